// The four-view page in a real frame under Xvfb: what the four windows draw,
// the links between the views driven by mouse events, the layouts, the
// renders of hidden pages and the release of views and windows.
#include "wxVtk/tests/ViewWindowSupport.h"
#include "wxVtk/wxVtkPageView.h"

#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"

#include <vtkWeakPointer.h>

#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/sizer.h>

namespace {

using viewwindow::observe;

// Each voxel holds 10 * i + 5 * j + k, so the value rises along all three axes: a 32 x 32 x 24
// image runs from 0 to 310 + 155 + 23 = 488, well within unsigned short.
vtkSmartPointer<vtkImageData> makeImage(int nx, int ny, int nz)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(nx, ny, nz);
  image->SetSpacing(1, 1, 1.5);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  // The pointer walks the buffer with x fastest, then y, then z, the order in which VTK stores
  // scalars; the nesting of the loops must match it.
  auto* p = static_cast<unsigned short*>(image->GetScalarPointer());
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) *p++ = static_cast<unsigned short>(10 * i + 5 * j + k);
  return image;
}

// Returns a copy of the bytes, because p points into scalars that belong to the screenshot.
// Scalars of a type other than unsigned char give an empty vector.
std::vector<unsigned char> allPixels(vtkRenderWindow* window)
{
  auto shot = viewwindow::screenshot(window);
  auto* scalars = vtkUnsignedCharArray::SafeDownCast(shot->GetPointData()->GetScalars());
  if (!scalars) return {};
  const unsigned char* p = scalars->GetPointer(0);
  return std::vector<unsigned char>(p, p + scalars->GetNumberOfValues());
}

// The frame owns the page as its child, so the fixture destroys only the frame. A test that
// deletes the page itself must also clear the pointer.
class PageTest : public ::testing::Test {
protected:
  // Leaves the frame hidden, so that a test can set an image or a zoom before the first paint. The
  // tests use viewMode 0 for four views and 1 for the three 2-D ones.
  void makePage(int viewMode)
  {
    frame = new wxFrame(nullptr, wxID_ANY, "page", wxPoint(10, 10), wxDefaultSize);
    page = new wxVtkPageView(frame, wxID_ANY, wxDefaultPosition, wxSize(400, 400), 0,
                             wxEmptyString, viewMode, 0);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(page, 1, wxEXPAND);
    frame->SetSizer(box);
    // Sizes the client area rather than the frame, so that title bar and borders take nothing from
    // the page's 400 x 400.
    frame->SetClientSize(400, 400);
  }
  // A failing ASSERT_TRUE returns from this helper only, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void showAndPaint()
  {
    frame->Show();
    // Waits for a bound handle on each shown window. A window that the mode hides, such as the 3-D
    // one in mode 1, is left out of the wait.
    ASSERT_TRUE(viewwindow::settleUntil([this] {
      for (auto* w : windows())
        if (w->IsShown() && !w->GetBoundHandle()) return false;
      return true;
    }));
    viewwindow::settle();
  }
  // The order axial, coronal, sagittal, 3-D is shared with shown() and with the indices of the
  // counters and pixel arrays in the tests; change them together.
  std::array<wxVTKRenderWindowInteractor*, 4> windows() const
  {
    return {page->AxialWindow, page->CoronalWindow, page->SagittalWindow, page->Window3D};
  }
  std::array<bool, 4> shown() const
  {
    return {page->AxialWindow->IsShown(), page->CoronalWindow->IsShown(),
            page->SagittalWindow->IsShown(), page->Window3D->IsShown()};
  }
  void TearDown() override
  {
    // Destroy defers the deletion of a top-level window to idle time, hence the settling after it,
    // before the next test builds a frame.
    if (frame) frame->Destroy();
    viewwindow::settle();
  }

  wxFrame* frame = nullptr;
  wxVtkPageView* page = nullptr;
};

TEST_F(PageTest, FourLinkedViewsDrawTheImageAndFollowAWindowLevelDrag)
{
  makePage(0);
  auto image = makeImage(32, 32, 24);
  page->SetImage(image, true);
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  EXPECT_EQ(page->GetImage(), image.Get());
  EXPECT_EQ(page->View3D->GetImage(), image.Get());
  for (auto* window : windows()) {
    SCOPED_TRACE(window == page->Window3D ? "3-D" : "2-D");
    EXPECT_GT(viewwindow::litPixels(window->GetRenderWindow()), 100);
  }
  // The 2-D views form a ring, axial to coronal to sagittal and back to axial, and the 3-D view
  // hangs off the axial one.
  EXPECT_TRUE(page->AxialView->HasChild(page->CoronalView));
  EXPECT_TRUE(page->AxialView->HasChild(page->View3D));
  EXPECT_TRUE(page->CoronalView->HasChild(page->SagittalView));
  EXPECT_TRUE(page->SagittalView->HasChild(page->AxialView));
  EXPECT_EQ(page->View3D->GetRenderingMode(), vtkViewImage3D::PLANAR_RENDERING);

  // A window/level drag in the axial window reaches the other two views,
  // and the coronal window draws it without a paint of its own.
  page->SetWindowLevelInteraction();
  const double window = page->AxialView->GetWindow();
  const auto before = viewwindow::centrePixel(page->CoronalWindow->GetRenderWindow());
  auto* axial = page->AxialWindow;
  const wxSize size = axial->GetWindowClientSize();
  viewwindow::sendMouse(axial, wxEVT_LEFT_DOWN, size.x / 2, size.y / 2);
  viewwindow::sendMouse(axial, wxEVT_MOTION, size.x / 2 + 60, size.y / 2 + 40);
  viewwindow::sendMouse(axial, wxEVT_LEFT_UP, size.x / 2 + 60, size.y / 2 + 40);
  EXPECT_NE(page->AxialView->GetWindow(), window);
  EXPECT_EQ(page->CoronalView->GetWindow(), page->AxialView->GetWindow());
  EXPECT_EQ(page->SagittalView->GetLevel(), page->AxialView->GetLevel());
  EXPECT_NE(viewwindow::centrePixel(page->CoronalWindow->GetRenderWindow()), before);
}

TEST_F(PageTest, AWindowLevelStepAndANewImageDrawEachWindowOnceInItsFinalState)
{
  makePage(0);
  page->SetImage(makeImage(32, 32, 24), true);
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  page->SetWindowLevelInteraction();
  std::vector<vtkSmartPointer<viewwindow::EventCounter>> renders;
  // A render window fires EndEvent as a Render finishes, so each counter holds the number of
  // renders of its window.
  for (auto* window : windows()) renders.push_back(observe(window->GetRenderWindow(), vtkCommand::EndEvent));

  // One step changes the window and the level of the four linked views.
  auto* axial = page->AxialWindow;
  const wxSize size = axial->GetWindowClientSize();
  viewwindow::sendMouse(axial, wxEVT_LEFT_DOWN, size.x / 2, size.y / 2);
  // Cleared after the button press, so that only the renders caused by the motion count.
  for (auto& counter : renders) counter->Count = 0;
  viewwindow::sendMouse(axial, wxEVT_MOTION, size.x / 2 + 40, size.y / 2 - 30);
  for (std::size_t i = 0; i < renders.size(); ++i) {
    SCOPED_TRACE(i);
    // A count of 2 would mean a window was also drawn in a passing state, for example with the new
    // window but the old level.
    EXPECT_EQ(renders[i]->Count, 1);
  }
  // What was drawn is what a new render draws.
  std::array<std::vector<unsigned char>, 4> drawn;
  // Taken before page->Render(): had a window been drawn before the last change reached its view,
  // the fresh render would give other pixels.
  for (std::size_t i = 0; i < drawn.size(); ++i) drawn[i] = allPixels(windows()[i]->GetRenderWindow());
  page->Render();
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(allPixels(windows()[i]->GetRenderWindow()), drawn[i]);
  }
  viewwindow::sendMouse(axial, wxEVT_LEFT_UP, size.x / 2 + 40, size.y / 2 - 30);

  // A new image resets the point and then the window/level along the links.
  for (auto& counter : renders) counter->Count = 0;
  page->SetImage(makeImage(32, 32, 24), true);
  for (std::size_t i = 0; i < renders.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(renders[i]->Count, 1);
  }
}

TEST_F(PageTest, LayoutsShowOneViewAndRenderDrawsOnlyWhatIsOnScreen)
{
  makePage(0);
  page->SetImage(makeImage(16, 16, 12), true);
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  using Shown = std::array<bool, 4>;
  // The flags follow the order of windows(), so code 0 is sagittal, 1 coronal and 2 axial. Codes 4
  // and -1 check that values outside 0 to 3 end in the 3-D view.
  const struct {
    int code;
    Shown shown;
  } rows[] = {
      {0, {false, false, true, false}}, {1, {false, true, false, false}},
      {2, {true, false, false, false}}, {3, {false, false, false, true}},
      {4, {false, false, false, true}}, {-1, {false, false, false, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    page->SetLayout(row.code);
    EXPECT_EQ(shown(), row.shown);
  }
  page->SetLayout(2);
  viewwindow::settle();
  // The qualifier picks the wx size; the window is also a VTK interactor, which has a GetSize of
  // its own.
  EXPECT_EQ(page->AxialWindow->wxGLCanvas::GetSize(), page->GetClientSize());  // fills the page
  std::vector<vtkSmartPointer<viewwindow::EventCounter>> renders;
  for (auto* window : windows()) renders.push_back(observe(window->GetRenderWindow(), vtkCommand::EndEvent));
  page->Render();
  EXPECT_EQ(renders[0]->Count, 1);
  // Indices 1 to 3 are the windows that layout 2 hides.
  EXPECT_EQ(renders[1]->Count + renders[2]->Count + renders[3]->Count, 0);

  page->ShowAllViews();
  viewwindow::settle();
  EXPECT_EQ(shown(), (Shown{true, true, true, true}));
  EXPECT_EQ(page->AxialWindow->wxGLCanvas::GetSize(), page->Window3D->wxGLCanvas::GetSize());
}

TEST_F(PageTest, APageOnAHiddenNotebookTabRendersNothing)
{
  frame = new wxFrame(nullptr, wxID_ANY, "tabs", wxPoint(10, 10), wxSize(420, 420));
  auto* notebook = new wxNotebook(frame, wxID_ANY);
  // This tab is the selected one, so the page added next starts out hidden.
  notebook->AddPage(new wxPanel(notebook), "first", true);
  page = new wxVtkPageView(notebook, wxID_ANY, wxDefaultPosition, wxSize(300, 300));
  notebook->AddPage(page, "image", false);
  page->SetImage(makeImage(16, 16, 12), true);
  frame->Show();
  viewwindow::settle();
  std::vector<vtkSmartPointer<viewwindow::EventCounter>> renders;
  for (auto* window : windows()) renders.push_back(observe(window->GetRenderWindow(), vtkCommand::EndEvent));
  page->Render();
  page->UpdateViews();  // never painted: nothing to render
  for (auto& counter : renders) EXPECT_EQ(counter->Count, 0);

  notebook->SetSelection(1);
  ASSERT_TRUE(viewwindow::settleUntil([&] { return page->Window3D->GetBoundHandle() != nullptr; }));
  viewwindow::settle();
  // Showing the tab may already have rendered the windows; from here only the explicit Render
  // counts.
  for (auto& counter : renders) counter->Count = 0;
  page->Render();
  for (auto& counter : renders) EXPECT_EQ(counter->Count, 1);
}

TEST_F(PageTest, TwoDimensionalModeLeavesTheThreeDimensionalViewOut)
{
  makePage(1);
  auto image = makeImage(16, 16, 12);
  // Set away from 1 beforehand, so that the check below sees a real reset although this view gets
  // no image.
  page->View3D->SetZoom(3.0);
  page->SetImage(image, true);
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  EXPECT_EQ(page->View3D->GetImage(), nullptr);
  EXPECT_EQ(page->View3D->GetZoom(), 1.0);  // reset in every mode
  using Shown = std::array<bool, 4>;
  EXPECT_EQ(shown(), (Shown{true, true, true, false}));
  // Code 3 asks for the 3-D view alone; in this mode the three 2-D windows stay as they are.
  page->SetLayout(3);
  EXPECT_EQ(shown(), (Shown{true, true, true, false}));
  page->SetLayout(0);
  page->ShowAllViews();
  EXPECT_EQ(shown(), (Shown{true, true, true, false}));
  viewwindow::settle();
  // The axial view takes the upper five eighths.
  const int axial = page->AxialWindow->wxGLCanvas::GetSize().y;
  const int coronal = page->CoronalWindow->wxGLCanvas::GetSize().y;
  // Heights of 250 and 150, for example, give 250 / 400 = 0.625. The tolerance accepts 242 to 258
  // of those 400 pixels, which leaves room for rounding and borders.
  EXPECT_NEAR(static_cast<double>(axial) / (axial + coronal), 5.0 / 8.0, 0.02);
}

TEST_F(PageTest, UpdateWithoutImageDoesNothingAndASecondImageWithoutResetKeepsPointWindowLevelAndZoom)
{
  makePage(0);
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  auto renders = observe(page->AxialWindow->GetRenderWindow(), vtkCommand::EndEvent);
  page->UpdateViews();
  EXPECT_EQ(renders->Count, 0);

  page->SetImage(makeImage(32, 32, 24), true);
  // Lies inside the image and on a slice: with a z spacing of 1.5, z = 9 is slice 6 of 0 to 23.
  const double point[3] = {3, 20, 9};
  // Point, window and level are set on the axial view only and read back from the sagittal view
  // too, so they must have travelled along the links. The zoom is set on each view by itself.
  page->AxialView->SyncSetCurrentPoint(point);
  page->AxialView->SyncSetWindow(77);
  page->AxialView->SyncSetLevel(33);
  for (vtkViewImage* view : {static_cast<vtkViewImage*>(page->AxialView),
                             static_cast<vtkViewImage*>(page->SagittalView)})
    view->SetZoom(2.5);
  page->SetImage(makeImage(32, 32, 24), false);
  for (vtkViewImage* view : {static_cast<vtkViewImage*>(page->AxialView),
                             static_cast<vtkViewImage*>(page->SagittalView)}) {
    EXPECT_DOUBLE_EQ(view->GetCurrentPoint()[0], 3);
    EXPECT_DOUBLE_EQ(view->GetCurrentPoint()[1], 20);
    EXPECT_DOUBLE_EQ(view->GetCurrentPoint()[2], 9);
    EXPECT_DOUBLE_EQ(view->GetWindow(), 77);
    EXPECT_DOUBLE_EQ(view->GetLevel(), 33);
    EXPECT_DOUBLE_EQ(view->GetZoom(), 2.5);
  }
  page->UpdateViews();
  EXPECT_GE(renders->Count, 1);
}

TEST_F(PageTest, DestroyingThePageReleasesItsViewsAndWindows)
{
  makePage(0);
  page->SetImage(makeImage(16, 16, 12), true);
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  // Weak pointers hold no reference and turn null when their object dies, so they show whether the
  // ring of linked views keeps anything alive.
  std::vector<vtkWeakPointer<vtkObject>> weak;
  for (vtkObject* object : std::initializer_list<vtkObject*>{
           page->AxialView, page->CoronalView, page->SagittalView, page->View3D,
           page->AxialWindow, page->CoronalWindow, page->SagittalWindow, page->Window3D,
           page->AxialWindow->GetRenderWindow(), page->Window3D->GetRenderWindow()})
    weak.emplace_back(object);
  // Deleted directly, so that the release is complete before the checks, with no event loop in
  // between.
  delete page;
  page = nullptr;
  for (std::size_t i = 0; i < weak.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(weak[i], nullptr);
  }
  // The page has left its parent's child list, so TearDown can destroy the frame without deleting
  // the page twice.
  EXPECT_EQ(frame->GetChildren().GetCount(), 0u);
}

}  // namespace
