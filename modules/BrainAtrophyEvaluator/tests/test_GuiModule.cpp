// The atrophy module in a real main frame: panes, tool states, settings,
// command line, page closing and the view tools.
#include "modules/BrainAtrophyEvaluator/tests/GuiTestSupport.h"

#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "vtkVisuManagement/vtkLandmark.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"
#include "wxVtk/wxVtkPageView.h"

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <wx/fileconf.h>
#include <wx/uiaction.h>

#include <map>

using namespace atrophy_test;
using lumivex_test::StreamCapture;

namespace {

// A small volume of 2048 voxels whose grey values climb from 0 to 199 and start over, so the page
// has varying content to show: voxel 199 holds 199, voxel 200 holds 0 and the last one, 2047,
// holds 47.
vtkSmartPointer<vtkImageData> smallImage()
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(16, 16, 8);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* data = static_cast<unsigned short*>(image->GetScalarPointer());
  for (vtkIdType i = 0; i < 16 * 16 * 8; ++i) data[i] = static_cast<unsigned short>(i % 200);
  return image;
}

using ModuleTest = AtrophyGuiTest;

TEST_F(ModuleTest, StartsWithItsPanesOnlyTwoToolsAndTheDefaultSettings)
{
  start();
  EXPECT_EQ(module->GetTitle(), "Brain Atrophy Evaluation");
  EXPECT_EQ(module->GetName(), "Brain Atrophy Evaluation");
  EXPECT_EQ(module->GetMenu(), nullptr);
  EXPECT_TRUE(module->GetIcon().IsOk());
  for (const char* pane : {"tb2", "tb3", "noteBook", "MainWindow"})
    EXPECT_TRUE(interactor->GetAuiManager().GetPane(pane).IsOk()) << pane;
  EXPECT_EQ(interactor->GetAuiManager().GetPane("tb2").caption, "View ToolBar");
  EXPECT_EQ(interactor->GetAuiManager().GetPane("tb3").caption, "Process ToolBar");
  EXPECT_EQ(interactor->GetAuiManager().GetPane("noteBook").caption, "Control Panel");
  // Asking the manager for an unknown pane gives back an invalid entry rather than failing, so
  // IsOk is the test for absence.
  EXPECT_FALSE(interactor->GetAuiManager().GetPane("tb1").IsOk());
  wxAuiNotebook* control = interactor->GetControlNotebook();
  ASSERT_EQ(control->GetPageCount(), 2u);
  EXPECT_EQ(control->GetPageText(0), "Database");
  EXPECT_EQ(control->GetPageText(1), "Processing");
  EXPECT_EQ(control->GetSelection(), 0);
  EXPECT_EQ(interactor->GetCentralNotebook()->GetName(), "StyledNotebook");
  EXPECT_FALSE(interactor->GetCentralNotebook()->HasFlag(wxAUI_NB_TAB_MOVE));

  // The loop walks the tool numbers, so it relies on the identifiers from SelectId to BrainSegId
  // being consecutive. Of these, just opening volumes and zooming are enabled before any page
  // exists.
  for (int id = Interactor::SelectId; id <= Interactor::BrainSegId; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(interactor->IsToolEnabled(id), id == Interactor::OpenVolId || id == Interactor::ZoomId);
  }
  EXPECT_EQ(interactor->GetProcessToolBar()->GetToolShortHelp(Interactor::RegOnT2Id),
            "Registration on FST2 sequence");
  EXPECT_EQ(interactor->GetViewToolBar()->GetToolLongHelp(Interactor::VolumeRenderingId),
            "Toggle the rendering mode of the 3D view");

  // A fresh HOME: the defaults, written back into the store and its file.
  wxBrainAtrophyEvaluatorConfig& config = interactor->GetConfig();
  EXPECT_EQ(config.GetImaRef(), " No Image have been selected ");
  EXPECT_EQ(config.Max, 100);
  EXPECT_EQ(config.Third, 0);
  EXPECT_EQ(config.Lateral, 0);
  EXPECT_EQ(config.GetDatabasePath(), database);
  // wxFileConfig keeps changes in memory until it is flushed or destroyed, so without this the
  // file read next could lack the defaults.
  wxConfigBase::Get()->Flush();
  // The file is opened as a separate store by its full path; reading through the global one would
  // only show the values in memory.
  wxFileConfig written(wxEmptyString, wxEmptyString,
                       static_cast<wxFileConfig*>(wxConfigBase::Get())->GetLocalFile("Lumivex").GetFullPath());
  EXPECT_EQ(written.Read("/LumivexBAE/ImaRef", "absent"), " No Image have been selected ");
  EXPECT_EQ(written.Read("/LumivexBAE/Max", -1L), 100);
  EXPECT_EQ(written.Read("/LumivexBAE/Third", -1L), 0);
  EXPECT_EQ(written.Read("/LumivexBAE/Lateral", -1L), 0);

  const wxSize size = module->GetDefaultSize();
  // The height is three quarters of the width, cut to a whole number: a width of 800 gives 600,
  // and 1023 gives 767 from 767.25. The expected value must be cut in the same way.
  EXPECT_EQ(size.GetHeight(), static_cast<int>(size.GetWidth() * 3 * 0.25));
}

// Help and an undeclared option both return -1, while a declared option with its value, or no
// argument at all, returns 0. Even the accepted -ima1 opens no page, which the last check confirms
// after all the cases have run.
TEST_F(ModuleTest, CommandLineParsesButOpensNothing)
{
  start();
  struct Case {
    std::vector<std::string> arguments;
    int result;
  } cases[] = {{{"-h"}, -1}, {{"--help"}, -1}, {{"--undeclared"}, -1}, {{"-ima1", "x"}, 0}, {{}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? std::string("none") : c.arguments[0]);
    std::vector<std::string> words{"Lumivex"};
    // The list of words must be complete before the pointers below are taken: a later insertion
    // could move the strings and leave argv pointing at freed memory.
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // By the convention for argv a null pointer ends the array; it is not counted in the argument
    // count, which comes from words.
    argv.push_back(nullptr);
    lumivex_test::StreamCapture out(std::cerr);
    EXPECT_EQ(module->ProcessCommandLine(static_cast<int>(words.size()), argv.data()), c.result);
  }
  EXPECT_TRUE(pageTitles().empty());
}

// Closing by the user and deletion by the program take separate ways. The notebook refuses the
// first, whereas DeletePage works by title: both pages called B go in one call, and an unknown
// title such as Z removes nothing.
TEST_F(ModuleTest, UsersCannotClosePagesWhileDeletePageRemovesEveryPageOfTheTitle)
{
  start();
  vtkSmartPointer<vtkImageData> image = smallImage();
  for (const char* title : {"A", "B", "B", "C"}) interactor->AddPageAutomaticBrainAtrophyMeasurement(image, title);
  lumivex_test::settle();
  TabNotebook* notebook = interactor->GetCentralNotebook();
  // The close control and "Close Tab" both ask, and are refused.
  EXPECT_FALSE(notebook->ClosePage(1));
  // The event is sent straight to the notebook, as if the menu entry had been chosen, so no menu
  // has to be opened.
  wxCommandEvent closeTab(wxEVT_MENU, Interactor::CloseTabId);
  notebook->ProcessWindowEvent(closeTab);
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"A", "B", "B", "C"}));
  ASSERT_NE(notebook->GetRightClickMenu(), nullptr);
  EXPECT_EQ(notebook->GetRightClickMenu()->GetLabel(Interactor::CloseTabId), "Close Tab\tCtrl+F4");

  lumivex_test::StreamCapture out(std::cout);
  interactor->DeletePage("Z");
  EXPECT_EQ(pageTitles().size(), 4u);
  interactor->DeletePage("B");
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"A", "C"}));
  // The trace is compared letter for letter, odd spelling included, so a change to the message's
  // wording has to be made here too.
  EXPECT_NE(out.text().find("Selected page : B, Page namae to be destroy :B"), std::string::npos);
  // The deleting state must be over once DeletePage has returned.
  EXPECT_FALSE(interactor->IsDeletingPages());
  // Tool 1 has no tool; its command only traces.
  wxCommandEvent one(wxEVT_TOOL, Interactor::OpenVolOneId);
  interactor->ProcessWindowEvent(one);
  EXPECT_NE(out.text().find("wxBrainAtrophyEvaluatorMainFrame::OnToolBarOpenVolOne not implemented yet."),
            std::string::npos);
}

// The layout tools exclude one another: pressing one releases the others and leaves a single view,
// and releasing the active one brings all four back. The rendering tool is disabled while the
// axial view stands alone and enabled again when the 3D view is shown.
TEST_F(ModuleTest, LayoutZoomAndRenderingToolsFollowTheirRules)
{
  start();
  // No page: the tools change only their own states.
  press(Interactor::SelectId);
  press(Interactor::ZoomId);
  press(Interactor::FullScreen3DId);
  press(Interactor::VolumeRenderingId);
  press(Interactor::FullScreen3DId, false);
  // Full screen and zoom are released again before the page is added, so neither is still down
  // when the layout checks begin.
  press(Interactor::ZoomId, false);

  interactor->AddPageAutomaticBrainAtrophyMeasurement(smallImage(), "page");
  lumivex_test::settle();
  wxVtkPageView* page = interactor->GetCurrentPageView();
  ASSERT_NE(page, nullptr);
  // The flags come in the order sagittal, coronal, axial, 3D, and the expected lists below follow
  // it: {false, true, false, false} means that only the coronal window is shown.
  auto shown = [page] {
    return std::vector<bool>{page->SagittalWindow->IsShown(), page->CoronalWindow->IsShown(),
                             page->AxialWindow->IsShown(), page->Window3D->IsShown()};
  };

  press(Interactor::CoronalId);
  EXPECT_EQ(shown(), (std::vector<bool>{false, true, false, false}));
  press(Interactor::AxialId);
  EXPECT_FALSE(interactor->IsToolDown(Interactor::CoronalId));
  EXPECT_FALSE(interactor->IsToolDown(Interactor::SagittalId));
  EXPECT_FALSE(interactor->IsToolDown(Interactor::FullScreen3DId));
  EXPECT_FALSE(interactor->IsToolEnabled(Interactor::VolumeRenderingId));
  EXPECT_EQ(shown(), (std::vector<bool>{false, false, true, false}));
  press(Interactor::AxialId, false);
  EXPECT_TRUE(interactor->IsToolEnabled(Interactor::VolumeRenderingId));
  EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true}));

  press(Interactor::SagittalId);
  press(Interactor::FullScreen3DId);
  EXPECT_FALSE(interactor->IsToolDown(Interactor::SagittalId));
  EXPECT_TRUE(interactor->IsToolEnabled(Interactor::VolumeRenderingId));
  EXPECT_EQ(shown(), (std::vector<bool>{false, false, false, true}));
  press(Interactor::FullScreen3DId, false);
  EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true}));

  const int mode = page->View3D->GetRenderingMode();
  press(Interactor::VolumeRenderingId);
  // The two modes are 0 and 1, so 1 - mode is the other one whichever the view started in, and a
  // second press returns to the first.
  EXPECT_EQ(page->View3D->GetRenderingMode(), 1 - mode);
  press(Interactor::VolumeRenderingId);
  EXPECT_EQ(page->View3D->GetRenderingMode(), mode);

  // Zoom acts on the axial view only; Select and Windowing on all three.
  press(Interactor::WindowLevelId);
  for (vtkViewImage2D* view : {page->AxialView, page->CoronalView, page->SagittalView})
    EXPECT_EQ(view->GetInteractionStyle(), vtkViewImage2D::WINDOW_LEVEL_INTERACTION);
  press(Interactor::ZoomId);
  EXPECT_EQ(page->AxialView->GetInteractionStyle(), vtkViewImage2D::ZOOM_INTERACTION);
  // The coronal view still has the windowing style set on all three views just before, which shows
  // that zooming left it alone.
  EXPECT_EQ(page->CoronalView->GetInteractionStyle(), vtkViewImage2D::WINDOW_LEVEL_INTERACTION);
  press(Interactor::ZoomId, false);
  press(Interactor::SelectId);
  for (vtkViewImage2D* view : {page->AxialView, page->CoronalView, page->SagittalView})
    EXPECT_EQ(view->GetInteractionStyle(), vtkViewImage2D::SELECT_INTERACTION);
}

TEST(AtrophyConversions, DistancesAndNumberTexts)
{
  vtkNew<vtkLandmark> a, b;
  a->SetPosition(0, 0, 0);
  b->SetPosition(3, 4, 12);
  // The distance is the straight line in three dimensions: 9 + 16 + 144 = 169, whose root is 13.
  EXPECT_DOUBLE_EQ(Interactor::LandmarkDistance(a, b), 13.0);
  struct Case {
    const char* text;
    // Leading blanks are skipped and text after the number is ignored, so "  7e-1 rest" gives 0.7.
    // Text without a number gives 0, so a caller cannot tell it from a real zero.
    double value;
  } cases[] = {{"12.5", 12.5}, {"  7e-1 rest", 0.7}, {"-3", -3.0}, {"no number", 0.0}, {"", 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(Interactor::StringToDouble(c.text), c.value);
  }
  // The text keeps six significant digits, so large values lose precision: 1234567 becomes
  // 1.23457e+06, which reads back as 1234570.
  EXPECT_EQ(Interactor::DoubleToString(1.0 / 3.0), "0.333333");
  EXPECT_EQ(Interactor::DoubleToString(1234567.0), "1.23457e+06");
  EXPECT_EQ(Interactor::DoubleToString(40.0), "40");
}

TEST_F(ModuleTest, TabClicksChangePagesButTheCloseControlLeavesThePage)
{
  start();
  for (const char* title : {"first", "second"}) interactor->AddPageAutomaticBrainAtrophyMeasurement(smallImage(), title);
  TabNotebook* notebook = interactor->GetCentralNotebook();
  // The first page is selected so that the later click on the second tab is a real page change.
  notebook->SetSelection(0);
  lumivex_test::settle();
  wxAuiTabCtrl* tabs = notebook->GetActiveTabCtrl();
  ASSERT_NE(tabs, nullptr);
  // A point of each tab, found along the middle of the tab row.
  const int y = tabs->GetClientSize().GetHeight() / 2;
  // The tabs' places are known once the row has been painted.
  auto anyTab = [tabs, y] {
    wxWindow* hit = nullptr;
    for (int x = 0; x < tabs->GetClientSize().GetWidth(); x += 4)
      if (tabs->TabHitTest(x, y, &hit)) return true;
    return false;
  };
  tabs->Refresh();
  tabs->Update();
  ASSERT_TRUE(settleUntil(anyTab));
  std::map<wxWindow*, std::pair<int, int>> spans;  // first and last x of each tab
  for (int x = 0; x < tabs->GetClientSize().GetWidth(); ++x) {
    wxWindow* hit = nullptr;
    if (!tabs->TabHitTest(x, y, &hit) || !hit) continue;
    auto found = spans.find(hit);
    // Since x only grows, the first hit on a tab sets both ends of its span and each later hit
    // moves the right end.
    if (found == spans.end()) spans[hit] = {x, x};
    else found->second.second = x;
  }
  ASSERT_EQ(spans.size(), 2u);
  wxUIActionSimulator mouse;
  frame->Raise();
  // Other test programs may share the display and cover the frame for a
  // moment: a click that did not arrive is tried again.
  auto click = [&](int x, const std::function<bool()>& arrived) {
    for (int attempt = 0; attempt < 5 && !arrived(); ++attempt) {
      frame->Raise();
      mouse.MouseMove(tabs->ClientToScreen(wxPoint(x, y)));
      // The tab row must have seen the pointer come in before it takes a click.
      wxPoint pointer;
      if (!settleUntil([&] { return wxFindWindowAtPointer(pointer) == tabs; })) continue;
      mouse.MouseClick();
      settleUntil(arrived);  // X delivers the click asynchronously
    }
  };
  // The capture starts before the clicks because the notebook's traces are part of the evidence,
  // and the second click waits for one of them.
  StreamCapture out(std::cout);
  const auto second = spans[notebook->GetPage(1)];
  // The click lands 10 pixels left of the tab's middle, away from the close control at its right
  // end: a span from 60 to 140 is clicked at 90.
  click((second.first + second.second) / 2 - 10, [&] { return notebook->GetSelection() == 1; });
  EXPECT_EQ(notebook->GetSelection(), 1);
  EXPECT_NE(out.text().find("OnChangePage() NOT overwritten"), std::string::npos);
  // The active tab's close control sits at its right end.
  click(second.second - 8, [&] { return out.text().find("OnDeletePage()") != std::string::npos; });
  EXPECT_NE(out.text().find("OnDeletePage() NOT overwritten"), std::string::npos);
  // The close control was reached, as the trace shows, yet both pages are still there.
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
