// The module and its window inside the program's main frame: the panes, the
// tool table, the notebooks, the bare frame's handlers and activation.
#include "modules/AutomaticLesionsSegmentor/tests/GuiTestSupport.h"

#include "app/FoldPanelBar.h"
#include "app/wxLumivexDatabasePanel.h"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include <algorithm>
#include <iostream>

using als_test::ModuleTest;
using lumivex_test::StreamCapture;

namespace {

using GuiModule = ModuleTest;

// Checks the window as it stands after start, with an empty database and no page open. The tables
// below hold the expected values, and SCOPED_TRACE names the row in a failure message.
TEST_F(GuiModule, PanesToolsAndNotebooksOfTheWindow)
{
  start();
  EXPECT_EQ(module->GetTitle(), "Automatic Lesion Segmentation");
  EXPECT_EQ(module->GetName(), "Automatic Lesion Segmentation");
  EXPECT_EQ(module->GetMenu(), nullptr);
  EXPECT_TRUE(module->GetIcon().IsOk());
  // No menu of the module reaches the main frame's bar.
  EXPECT_EQ(frame->GetMenuBar()->GetMenuCount(), 3u);
  const wxSize size = module->GetDefaultSize();
  // Height is three quarters of the width. The product comes first, since 3 / 4 alone is 0 in
  // integer arithmetic.
  EXPECT_EQ(size.y, size.x * 3 / 4);
  EXPECT_GT(size.x, 0);

  wxAuiManager& manager = interactor->GetAuiManager();
  // One row for each pane, found by its name in the AUI manager. The window is compared by
  // pointer, so a pane must hold the very widget that the interactor hands out. Layer 10 puts the
  // tool bars outside the control panel's layer 1, so they span the full width above it.
  struct PaneCase {
    const char* name;
    const char* caption;
    wxWindow* window;
    bool toolbar, center;
    int direction, layer;
  } panes[] = {
      {"tb2", "2D Viewer ToolBar", interactor->GetViewToolBar(), true, false, wxAUI_DOCK_TOP, 10},
      {"tb3", "Resultats ToolBar", interactor->GetResultsToolBar(), true, false, wxAUI_DOCK_TOP, 10},
      {"noteBook", "Control Panel", interactor->GetControlNotebook(), false, false, wxAUI_DOCK_LEFT, 1},
      {"MainWindow", "MainWindow", interactor->GetCentralNotebook(), false, true, wxAUI_DOCK_CENTER, 0},
  };
  for (const PaneCase& c : panes) {
    SCOPED_TRACE(c.name);
    wxAuiPaneInfo& pane = manager.GetPane(c.name);
    // GetPane answers an unknown name with an invalid pane and not with an error, so the test
    // stops here before it reads meaningless fields.
    ASSERT_TRUE(pane.IsOk());
    EXPECT_EQ(pane.window, c.window);
    EXPECT_EQ(pane.caption, c.caption);
    EXPECT_EQ(pane.IsToolbar(), c.toolbar);
    EXPECT_EQ(pane.dock_direction, c.direction);
    EXPECT_EQ(pane.dock_layer, c.layer);
    EXPECT_FALSE(pane.HasCloseButton());
    // Tool bars can be dragged by the gripper but not docked at the left or right edge; both start
    // in row 0, side by side.
    if (c.toolbar) {
      EXPECT_TRUE(pane.HasGripper());
      EXPECT_FALSE(pane.IsResizable());
      EXPECT_FALSE(pane.IsLeftDockable());
      EXPECT_FALSE(pane.IsRightDockable());
      EXPECT_EQ(pane.dock_row, 0);
    }
  }
  wxAuiPaneInfo& controlPane = manager.GetPane("noteBook");
  // The control panel is the opposite case: at least 250 pixels wide, and kept from the top and
  // bottom edges.
  EXPECT_EQ(controlPane.min_size.x, 250);
  EXPECT_TRUE(controlPane.HasCaption());
  EXPECT_FALSE(controlPane.IsTopDockable());
  EXPECT_FALSE(controlPane.IsBottomDockable());
  EXPECT_FALSE(manager.GetPane("MainWindow").HasCaption());

  // The ids are split over two bars: 0 to 7 are on the view bar and 8 to 12 on the results bar.
  // Radio items exclude one another, check items toggle separately and normal items only fire.
  struct ToolCase {
    int id;
    const char* label;
    const char* shortHelp;
    const char* longHelp;
    wxItemKind kind;
  } tools[] = {
      {0, "Select", "Select a 2D slice", "Select a 2D slice", wxITEM_RADIO},
      {1, "Windowing", "Change the window level", "Change the window level", wxITEM_RADIO},
      {2, "Zoom", "Zoom", "Zoom", wxITEM_RADIO},
      {3, "Axial", "Axial view", "Axial view", wxITEM_CHECK},
      {4, "Coronal", "Coronal view", "Coronal view", wxITEM_CHECK},
      {5, "Sagittal", "Sagittal view", "Sagittal view", wxITEM_CHECK},
      {6, "3D", "3D view full screen", "3D view full screen", wxITEM_CHECK},
      {7, "MPR/VR", "3D rendering (toggle)", "Toggle the rendering mode of the 3D view", wxITEM_NORMAL},
      {8, "Sequences on T2", "Sequences registering on T2", "Sequences registering on T2", wxITEM_NORMAL},
      {9, "Compute the Brain Mask", "Compute the Brain Mask", "Compute the Brain Mask", wxITEM_NORMAL},
      {10, "Unbias Sequences", "Unbias Sequences", "Unbias Sequences", wxITEM_NORMAL},
      {11, "Brain segmentation", "Brain segmentation", "Brain segmentation", wxITEM_NORMAL},
      {12, "Lesion segmentation", "Lesion segmentation", "Lesion segmentation", wxITEM_NORMAL},
  };
  // The counts, 8 and 5, catch a tool added without a row in the table, which the loop below could
  // not notice.
  EXPECT_EQ(interactor->GetViewToolBar()->GetToolsCount(), 8u);
  EXPECT_EQ(interactor->GetResultsToolBar()->GetToolsCount(), 5u);
  for (const ToolCase& c : tools) {
    SCOPED_TRACE(c.label);
    wxToolBar* bar = c.id <= 7 ? interactor->GetViewToolBar() : interactor->GetResultsToolBar();
    wxToolBarToolBase* tool = bar->FindById(c.id);
    // The lines below dereference the tool, so a missing id must end the test here.
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->GetLabel(), c.label);
    EXPECT_EQ(tool->GetShortHelp(), c.shortHelp);
    EXPECT_EQ(tool->GetLongHelp(), c.longHelp);
    EXPECT_EQ(tool->GetKind(), c.kind);
    // The bitmap of tool 0 is 21 pixels wide and high and the others are 32, while the bar's own
    // bitmap size, checked below, is 32 by 32.
    const int side = c.id == 0 ? 21 : 32;
    EXPECT_EQ(tool->GetNormalBitmap().GetWidth(), side);
    EXPECT_EQ(tool->GetNormalBitmap().GetHeight(), side);
    // No page is open and the empty database holds no result.
    EXPECT_EQ(interactor->GetToolEnabled(c.id), c.id >= 8);
  }
  EXPECT_EQ(interactor->GetViewToolBar()->GetName(), "toolbar");
  EXPECT_EQ(interactor->GetViewToolBar()->GetToolBitmapSize(), wxSize(32, 32));

  TabNotebook* notebook = interactor->GetCentralNotebook();
  EXPECT_EQ(notebook->GetName(), "StyledNotebook");
  EXPECT_TRUE(notebook->HasFlag(wxAUI_NB_TAB_MOVE));  // tabs can be dragged
  wxMenu* menu = notebook->GetRightClickMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->GetMenuItemCount(), 1u);
  wxMenuItem* close = menu->FindItemByPosition(0);
  // Id 13 follows directly on the tool ids 0 to 12, so the menu entry and a tool cannot be taken
  // for each other.
  EXPECT_EQ(close->GetId(), 13);
  // GetItemLabel returns the raw label, and the part after the tab character is the keyboard
  // shortcut.
  EXPECT_EQ(close->GetItemLabel(), "Close Tab\tCtrl+F4");
  EXPECT_EQ(close->GetHelp(), "Close Tab");
  EXPECT_EQ(close->GetKind(), wxITEM_NORMAL);

  wxAuiNotebook* control = interactor->GetControlNotebook();
  // An assertion, because the pages are read by index below.
  ASSERT_EQ(control->GetPageCount(), 2u);
  EXPECT_EQ(control->GetPageText(0), "Database");
  EXPECT_EQ(control->GetPageText(1), "Processing");
  EXPECT_EQ(control->GetPage(0), interactor->GetDatabasePanel());
  EXPECT_EQ(control->GetPage(1), panel);
  EXPECT_EQ(control->GetSelection(), 0);

  // The process panel: two fold panels, open, with their controls.
  FoldPanelBar* folds = panel->GetFoldPanelBar();
  ASSERT_EQ(folds->GetCount(), 2u);
  EXPECT_EQ(folds->GetFoldPanel(0)->GetCaption(), "Exam Selection");
  EXPECT_EQ(folds->GetFoldPanel(1)->GetCaption(), "Views Selection");
  EXPECT_TRUE(folds->GetFoldPanel(0)->IsExpanded());
  EXPECT_TRUE(folds->GetFoldPanel(1)->IsExpanded());
  const char* labels[] = {"Available Original Images",
                          "T1 and T2-Flair (aligned on T2)",
                          "BrainMask (aligned on T2)",
                          "Unbias T2, PD, T1 (aligned on T2)",
                          "CSF, GM, WM repartition maps (aligned on T2)",
                          "Lesion segmentation (aligned on T2)"};
  // The index is the ViewGroup value, so the labels must stay in the order of that enumeration.
  // The ids run from 2 to 7, after 0 for the patient choice and 1 for the date choice checked
  // below.
  for (int i = 0; i < 6; ++i) {
    wxCheckBox* box = panel->GetCheckBox(static_cast<ViewGroup>(i));
    EXPECT_EQ(box->GetLabel(), labels[i]);
    EXPECT_EQ(box->GetId(), 2 + i);
    EXPECT_FALSE(box->IsEnabled());
  }
  // An empty database leaves one explanatory entry in each choice instead of an empty list.
  EXPECT_EQ(als_test::textsOf(panel->GetPatientChoice()), std::vector<std::string>{"No patient in the database"});
  EXPECT_EQ(als_test::textsOf(panel->GetDateChoice()),
            std::vector<std::string>{"No date of exam in the database"});
  EXPECT_EQ(panel->GetPatientChoice()->GetId(), 0);
  EXPECT_EQ(panel->GetDateChoice()->GetId(), 1);
}

TEST_F(GuiModule, FoldersAreMadeWhenMissing)
{
  // Set before start, so that the module already finds this path when it reads its settings. The
  // folder is nested, "new" and then "db".
  setGlobalPath("DatabasePath", home + "/new/db/");
  // Captured from before start, since the messages are printed while the module is being set up.
  StreamCapture out(std::cout);
  start();
  EXPECT_NE(out.text().find("Creation of Database Directory\n"), std::string::npos);
  EXPECT_NE(out.text().find("Creation of Needed Files Directory\n"), std::string::npos);
  struct stat info;
  // stat returns 0 only if the path exists, so this checks the disk and not just the messages.
  EXPECT_EQ(::stat((home + "/new/db/").c_str(), &info), 0);
  EXPECT_EQ(::stat(needed.c_str(), &info), 0);
}

TEST_F(GuiModule, BareFrameHandlersOnlyTrace)
{
  auto* host = new wxFrame(nullptr, wxID_ANY, "bare");
  // The frame class is created directly, without the interactor, so its own default handlers
  // answer. The host owns it as its parent, and neither is deleted by hand.
  auto* bare = new wxAutomaticLesionsSegmentorMainFrame(host, -1, wxDefaultPosition, wxDefaultSize, 0, "bare");
  host->Show();
  StreamCapture out(std::cout);
  for (int id = 0; id <= 12; ++id) {
    wxCommandEvent event(wxEVT_TOOL, id);
    event.SetEventObject(bare->ToolBarOf(id));
    // The event is sent to the bar that holds the tool; as a command event it climbs from there to
    // the parent windows until a handler takes it.
    bare->ToolBarOf(id)->ProcessWindowEvent(event);
  }
  // Adding the page with selection fires the page change handler, and closing it fires the delete
  // handler. These are the last two lines expected below.
  bare->GetCentralNotebook()->AddPage(new wxPanel(bare->GetCentralNotebook()), "page", true);
  bare->GetCentralNotebook()->ClosePage(0);
  const std::string text = out.text();
  const char* expected[] = {
      "wxAutomaticLesionsSegmentorMainFrame::OnSelectInteractionEvent not implemented yet.\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnWindowLevelInteractionEvent not implemented yet.\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnZoomInteractionEvent not implemented yet.\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnToolBarAxial not implemented yet.\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnToolBarCoronal not implemented yet.\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnToolBarSagittal not implemented yet.\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnFullScreen3D not implemented yet.\n",
      "wxAutomaticLesionsSegmentorMainFrame::On3DVolumeRendering not implemented yet.\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnToolBarResuOnT2 not implemented yet.\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnToolBarResuMask() NOT overwritten\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnToolBarResuDebias() NOT overwritten\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnToolBarResuSeg() NOT overwritten\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnToolBarResuLes() NOT overwritten\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnChangePage not implemented yet.\n",
      "wxAutomaticLesionsSegmentorMainFrame::OnDeletePage not implemented yet.\n",
  };
  // Each search starts where the previous line was found, so the order counts as well. As the
  // lines all differ, starting at the match itself cannot find the same line twice. A missing line
  // leaves the position unchanged, and the remaining ones are still checked.
  size_t from = 0;
  for (const char* line : expected) {
    SCOPED_TRACE(line);
    const size_t at = text.find(line, from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) from = at;
  }
  // Thirteen tools, one page added and one closed: nothing else is said.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15) << text;
  // Destroys the bare frame too, as a child of the host.
  host->Destroy();
}

TEST_F(GuiModule, ActivationShowsAFolderChangedInAnotherModule)
{
  start();
  // A second module is needed so that the first can be left and activated again.
  frame->AddModule(new als_test::OtherModule(frame));
  wxStaticText* label = interactor->GetDatabasePanel()->GetDatabaseLabel();
  EXPECT_EQ(label->GetLabel(), wxString::FromUTF8("Database Path: " + database));

  // Module menu ids count up from FirstModuleId in the order of adding: + 1 selects the other
  // module, and + 0, used below, returns to the one under test.
  wxCommandEvent other(wxEVT_MENU, wxMainFrame::FirstModuleId + 1);
  frame->ProcessWindowEvent(other);
  // Another module's database panel stores a new folder.
  const std::string moved = home + "/moved/";
  // The folder exists before the path is stored, so the return finds it in place.
  als_test::makeFolder(moved);
  setGlobalPath("DatabasePath", moved);
  wxCommandEvent back(wxEVT_MENU, wxMainFrame::FirstModuleId);
  frame->ProcessWindowEvent(back);
  EXPECT_EQ(frame->GetCurrentModule(), module);
  // Both the configuration and the label must follow. The label pointer was taken before the
  // switch, so the same control has to be updated in place.
  EXPECT_EQ(interactor->GetConfig().GetDatabasePath(), moved);
  EXPECT_EQ(label->GetLabel(), wxString::FromUTF8("Database Path: " + moved));
}

}  // namespace
