// The "Delineation" page in the running editor: items laid out two per row,
// removal keeping order and links, toggles pressed with real clicks handing
// the item's image, mask, window, level and point to the big view, and the
// release of views and windows.
#include "modules/LesionSegmentationEditor/tests/EditorTestSupport.h"

#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"

#include <vtkLookupTable.h>
#include <vtkWeakPointer.h>

#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <sstream>

namespace {

using editor_test::EditorFrame;

// TakeReference adopts the count that NewDisplayCopy hands over. Plain assignment would add a
// second one, and the copy would outlive the smart pointer.
vtkSmartPointer<vtkImageData> displayOf(vox::Kestrane& image)
{
  vtkSmartPointer<vtkImageData> display;
  display.TakeReference(wxLesionSegmentationEditorInteractor::NewDisplayCopy(image));
  return display;
}

// A mask of the image's size holding `label` over the middle block.
vtkSmartPointer<vtkImageData> makeMask(vtkImageData* image, unsigned char label)
{
  auto mask = vtkSmartPointer<vtkImageData>::New();
  mask->SetDimensions(image->GetDimensions());
  mask->SetSpacing(image->GetSpacing());
  // Dimensions have to be set before this call, because the buffer is sized from them.
  mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
  int dims[3];
  image->GetDimensions(dims);
  auto* p = static_cast<unsigned char*>(mask->GetScalarPointer());
  // The pointer advances one voxel per step, so x must stay the innermost loop and z the outermost
  // to match VTK's memory layout. The comparisons are strict: for 32 columns the label fills x
  // from 9 to 23, and it does so in every slice.
  for (int z = 0; z < dims[2]; ++z)
    for (int y = 0; y < dims[1]; ++y)
      for (int x = 0; x < dims[0]; ++x)
        *p++ = (x > dims[0] / 4 && x < 3 * dims[0] / 4 && y > dims[1] / 4 && y < 3 * dims[1] / 4) ? label : 0;
  return mask;
}

// Moves the real pointer to the middle of the window and clicks there, so the window must be on
// screen and uncovered. The first pump lets the motion arrive before the button press, the second
// lets the toggle's handler finish before the caller checks anything.
void click(wxWindow* window)
{
  wxUIActionSimulator simulator;
  const wxRect rect = window->GetScreenRect();
  simulator.MouseMove(rect.x + rect.width / 2, rect.y + rect.height / 2);
  editor_test::pump(30);
  simulator.MouseClick();
  editor_test::pump(100);
}

// Each test gets its own editor frame and three volumes with different base values. The thumbnail
// pointer is borrowed from the frame's editor and is not to be used once the frame is destroyed.
// The display copies stay owned here, so tests can recognise an image by its address.
class ThumbnailTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    frame = std::make_unique<EditorFrame>();
    thumbnail = frame->Editor->GetThumbnail();
    for (unsigned short base : {100, 300, 500}) {
      images.push_back(editor_test::makeImage(32, 32, 6, 1.0f, 1.0f, 2.0f, base));
      displays.push_back(displayOf(*images.back()));
    }
  }
  void addThree()
  {
    for (int i = 0; i < 3; ++i) thumbnail->AddImage(displays[i], wxString::Format("image%d", i));
    editor_test::pump(100);
  }
  // Builds the list anew on each call, big view first, since adding or removing items changes it.
  std::vector<wxVTKRenderWindowInteractor*> windows() const
  {
    std::vector<wxVTKRenderWindowInteractor*> all{thumbnail->GetBigWindow()};
    for (auto* item : thumbnail->GetItems()) all.push_back(item->GetRenderWindowInteractor());
    return all;
  }

  std::unique_ptr<EditorFrame> frame;
  wxLesionSegmentationEditorThumbnail* thumbnail = nullptr;
  std::vector<std::unique_ptr<vox::Kestrane>> images;
  std::vector<vtkSmartPointer<vtkImageData>> displays;
};

TEST_F(ThumbnailTest, ItemsSitTwoPerRowAndStartAsAxialSelectViews)
{
  // A null image must be ignored without leaving an empty item behind; otherwise the indices used
  // below would be shifted.
  thumbnail->AddImage(nullptr, "none");
  EXPECT_EQ(0, thumbnail->GetNumberOfItems());
  addThree();
  ASSERT_EQ(3, thumbnail->GetNumberOfItems());
  const wxRect r0 = thumbnail->GetItem(0)->GetScreenRect();
  const wxRect r1 = thumbnail->GetItem(1)->GetScreenRect();
  const wxRect r2 = thumbnail->GetItem(2)->GetScreenRect();
  EXPECT_EQ(r0.y, r1.y);
  // GetRight is the last column inside the rectangle, so strictly greater means no overlap: an
  // item at x 0 with width 100 ends at 99, and a neighbour at 100 passes.
  EXPECT_GT(r1.x, r0.GetRight());
  EXPECT_EQ(r0.x, r2.x);
  EXPECT_GT(r2.y, r0.GetBottom());
  EXPECT_GT(r0.x, thumbnail->GetBigWindow()->GetScreenRect().GetRight()) << "items right of the big view";

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    wxToBigView* item = thumbnail->GetItem(i);
    vtkViewImage2D* view = item->GetView();
    EXPECT_EQ(2, view->GetOrientation());
    EXPECT_EQ(vtkViewImage2D::SELECT_INTERACTION, view->GetInteractionStyle());
    EXPECT_FALSE(view->GetLinkWindowLevel());
    EXPECT_TRUE(thumbnail->GetBigView()->HasChild(view));
    EXPECT_EQ(displays[i].GetPointer(), view->GetImage());
    EXPECT_EQ("check", item->GetToggle()->GetName());
    EXPECT_EQ(wxString::Format("image%d", i), item->GetToggle()->GetLabel());
    EXPECT_FALSE(item->GetToggle()->GetValue());
  }
  EXPECT_FALSE(thumbnail->GetBigView()->GetLinkWindowLevel());

  // Every view draws black around its image.
  ASSERT_TRUE(editor_test::waitForPaint(windows()));
  // The corner pixel read below lies outside the image, so it shows the view's background.
  thumbnail->GetItem(0)->GetView()->Render();
  auto shot = editor_test::screenshot(thumbnail->GetItem(0)->GetRenderWindowInteractor()->GetRenderWindow());
  EXPECT_EQ((std::array<int, 3>{0, 0, 0}), editor_test::pixel(shot, 0, 0));
}

TEST_F(ThumbnailTest, RemovingKeepsTheOthersInOrderAndReleasesTheItem)
{
  addThree();
  // With three items the valid indices are 0 to 2, so these are the nearest values on either side.
  // The capture is created inside the loop so that its text holds the message of one call only.
  for (int outside : {-1, 3}) {
    SCOPED_TRACE(outside);
    lumivex_test::StreamCapture out(std::cout);
    thumbnail->RemoveImage(outside);
    EXPECT_EQ("wxImageThumbnail::RemoveImage()\n", out.text());
    EXPECT_EQ(3, thumbnail->GetNumberOfItems());
  }
  // Weak pointers hold no reference and turn null when the object is deleted. Smart pointers here
  // would keep the view and window alive and make the release checks fail.
  vtkWeakPointer<vtkViewImage2D> removedView = thumbnail->GetItem(0)->GetView();
  vtkWeakPointer<vtkRenderWindow> removedWindow =
      thumbnail->GetItem(0)->GetRenderWindowInteractor()->GetRenderWindow();
  // Compared by address afterwards, which shows that the remaining items are kept and shifted, not
  // built again.
  wxToBigView* former1 = thumbnail->GetItem(1);
  wxToBigView* former2 = thumbnail->GetItem(2);
  thumbnail->RemoveImage(0);
  editor_test::pump(50);
  ASSERT_EQ(2, thumbnail->GetNumberOfItems());
  EXPECT_EQ(former1, thumbnail->GetItem(0));
  EXPECT_EQ(former2, thumbnail->GetItem(1));
  // The item list, the grid and the big view's children must all drop to two together.
  EXPECT_EQ(2u, thumbnail->GetItemsGrid()->GetItemCount());
  for (auto* item : thumbnail->GetItems()) EXPECT_TRUE(thumbnail->GetBigView()->HasChild(item->GetView()));
  EXPECT_EQ(2u, thumbnail->GetBigView()->GetChildren().size());
  EXPECT_FALSE(removedView) << "the removed item's view is released";
  EXPECT_FALSE(removedWindow) << "and so is its render window";
  // The remaining items moved up into the first row.
  EXPECT_EQ(thumbnail->GetItem(0)->GetScreenRect().y, thumbnail->GetItem(1)->GetScreenRect().y);
}

TEST_F(ThumbnailTest, PressingAToggleHandsTheItemToTheBigView)
{
  addThree();
  ASSERT_TRUE(editor_test::waitForPaint(windows()));
  wxToBigView* item0 = thumbnail->GetItem(0);
  wxToBigView* item1 = thumbnail->GetItem(1);
  wxToBigView* item2 = thumbnail->GetItem(2);
  auto mask1 = makeMask(displays[1], 2);
  // The mask uses the big view's own lookup table. The window and level set next are specific to
  // this item, so finding them in the big view later proves that they were handed over.
  item1->GetView()->SetMaskImage(mask1, thumbnail->GetBigView()->GetLUT());
  item1->GetView()->SetWindow(150);
  item1->GetView()->SetLevel(1250);

  // Item 0 is pressed first so that the next press is a switch, which also has to release a
  // toggle.
  click(item0->GetToggle());
  EXPECT_TRUE(item0->GetToggle()->GetValue());
  EXPECT_EQ(displays[0].GetPointer(), thumbnail->GetBigView()->GetImage());
  // Item 0's point reached every item; item 1 gets its own again.
  const double point[3] = {20.0, 12.0, 4.0};
  item1->GetView()->SetCurrentPoint(point);

  click(item1->GetToggle());
  EXPECT_FALSE(item0->GetToggle()->GetValue());
  EXPECT_TRUE(item1->GetToggle()->GetValue());
  EXPECT_EQ(1, thumbnail->GetPressedItem());
  vtkViewImage2DWithTracer* big = thumbnail->GetBigView();
  EXPECT_EQ(displays[1].GetPointer(), big->GetImage());
  EXPECT_EQ(mask1.GetPointer(), big->GetMaskImage());
  EXPECT_DOUBLE_EQ(150, big->GetWindow());
  EXPECT_DOUBLE_EQ(1250, big->GetLevel());
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(point[a], big->GetCurrentPoint()[a], 1.0) << a;
  // The window and level link follows the pressed item, which is why the later SyncSet calls reach
  // item 1 alone.
  EXPECT_TRUE(item1->GetView()->GetLinkWindowLevel());
  EXPECT_FALSE(item0->GetView()->GetLinkWindowLevel());
  EXPECT_TRUE(big->GetLinkZoom());

  // The big view draws item 1's block (level 1250, window 150: 1300 is
  // white) under its green label at half opacity.
  big->Render();
  auto shot = editor_test::screenshot(thumbnail->GetBigWindow()->GetRenderWindow());
  int dims[3];
  shot->GetDimensions(dims);
  const auto centre = editor_test::pixel(shot, dims[0] / 2, dims[1] / 2);
  // Blending with green lowers red and blue equally, so those two stay close while green stands
  // out.
  EXPECT_GT(centre[1], centre[0] + 60);
  EXPECT_NEAR(centre[0], centre[2], 3);
  EXPECT_GT(centre[0], 60) << "the grey block shows through";

  // A plain toggle button would pop up on a second click; here one item stays selected, as with
  // radio buttons.
  click(item1->GetToggle());
  EXPECT_TRUE(item1->GetToggle()->GetValue()) << "pressing again keeps it pressed";
  EXPECT_FALSE(item0->GetToggle()->GetValue());

  // Window and level reach the pressed item only; the point every item.
  const double window0 = item0->GetView()->GetWindow(), window2 = item2->GetView()->GetWindow();
  big->SyncSetWindow(77);
  big->SyncSetLevel(333);
  EXPECT_DOUBLE_EQ(77, item1->GetView()->GetWindow());
  EXPECT_DOUBLE_EQ(333, item1->GetView()->GetLevel());
  EXPECT_DOUBLE_EQ(window0, item0->GetView()->GetWindow());
  EXPECT_DOUBLE_EQ(window2, item2->GetView()->GetWindow());
  // Differs from the earlier point (20, 12, 4) by at least 2 on each axis, so an item left at the
  // old point would exceed the tolerance of 1.
  const double moved[3] = {8.0, 24.0, 6.0};
  big->SyncSetCurrentPoint(moved);
  for (auto* item : thumbnail->GetItems())
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(moved[a], item->GetView()->GetCurrentPoint()[a], 1.0);
}

TEST_F(ThumbnailTest, InteractionStylesAndTheItemImage)
{
  addThree();
  thumbnail->SetWindowLevelInteraction();
  EXPECT_EQ(vtkViewImage2D::WINDOW_LEVEL_INTERACTION, thumbnail->GetBigView()->GetInteractionStyle());
  for (auto* item : thumbnail->GetItems())
    EXPECT_EQ(vtkViewImage2D::WINDOW_LEVEL_INTERACTION, item->GetView()->GetInteractionStyle());
  thumbnail->SetZoomInteraction();
  for (auto* item : thumbnail->GetItems())
    EXPECT_EQ(vtkViewImage2D::ZOOM_INTERACTION, item->GetView()->GetInteractionStyle());
  thumbnail->SetSelectInteraction();
  EXPECT_EQ(vtkViewImage2D::SELECT_INTERACTION, thumbnail->GetBigView()->GetInteractionStyle());

  // Item 2 was added with the third display, so finding the first one proves the replacement.
  thumbnail->SetItemImage(2, displays[0]);
  EXPECT_EQ(displays[0].GetPointer(), thumbnail->GetItem(2)->GetView()->GetImage());
  thumbnail->SetItemsLinkWindowLevel(1);
  for (auto* item : thumbnail->GetItems()) EXPECT_TRUE(item->GetView()->GetLinkWindowLevel());
}

TEST_F(ThumbnailTest, DestroyingThePageReleasesEveryViewAndWindow)
{
  addThree();
  ASSERT_TRUE(editor_test::waitForPaint(windows()));
  // Filled before the frame goes, because the items cannot be asked afterwards. It holds eight
  // entries: the big view and its window at 0 and 1, then a view and window pair per item, so a
  // failing index tells which object survived.
  std::vector<vtkWeakPointer<vtkObject>> released;
  released.emplace_back(thumbnail->GetBigView());
  released.emplace_back(thumbnail->GetBigWindow()->GetRenderWindow());
  for (auto* item : thumbnail->GetItems()) {
    released.emplace_back(item->GetView());
    released.emplace_back(item->GetRenderWindowInteractor()->GetRenderWindow());
  }
  frame->Destroy();
  for (size_t i = 0; i < released.size(); ++i) EXPECT_FALSE(released[i]) << i;
}

}  // namespace
