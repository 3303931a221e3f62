// The editor as the program runs it: tool bars, panes and label choice in
// database mode, the tool states that follow the image pages, closing tabs
// (the closing tab's own thumbnail and ROI entry go), and the view commands.
#include "modules/LesionSegmentationEditor/tests/EditorTestSupport.h"

#include "app/TabNotebook.h"
#include "modules/LesionSegmentationEditor/RoiManager.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "wxVtk/wxVtkPageView.h"

#include <vtkCornerAnnotation.h>
#include <vtkImageTracerWidget.h>

#include <wx/tglbtn.h>

#include <wx/choice.h>
#include <wx/settings.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <fstream>
#include <iterator>

namespace {

using editor_test::EditorFrame;
using editor_test::sendTool;
using Frame = wxLesionSegmentationEditorMainFrame;

// Tools that are embedded controls are listed as "control" and their id, so that an expected list
// fixes their place in the bar as well.
std::vector<std::string> toolLabels(wxToolBar* bar)
{
  std::vector<std::string> labels;
  for (size_t i = 0; i < bar->GetToolsCount(); ++i) {
    const wxToolBarToolBase* tool = bar->GetToolByPos(static_cast<int>(i));
    if (tool->IsControl())
      labels.push_back("control " + std::to_string(tool->GetId()));
    else
      labels.push_back(tool->GetLabel().ToStdString());
  }
  return labels;
}

// The tool's new state as a click gives it, then its command.
void clickTool(Frame* editor, int id)
{
  // A failed assertion leaves this helper but not the test that called it.
  wxToolBar* bar = editor->FindToolBarOf(id);
  ASSERT_NE(nullptr, bar);
  // The event alone does not move the button, so the bar is toggled first and the event then
  // carries the same state. Two calls in a row therefore press and release a check tool, unless a
  // handler changes its state in between.
  const bool pressed = !bar->GetToolState(id);
  bar->ToggleTool(id, pressed);
  sendTool(editor, id, pressed);
}

// Ids 12 and 13 are absent: they are the two controls in the ROI tool bar, not buttons.
const std::vector<int> AllTools = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 21, 24, 25, 26};

// The result keeps the order of AllTools, so expected lists must be written in ascending order.
std::vector<int> enabledTools(Frame* editor)
{
  std::vector<int> enabled;
  for (int id : AllTools)
    if (editor->IsToolEnabled(id)) enabled.push_back(id);
  return enabled;
}

// Checks the editor before an image is opened. The lists are compared whole, so an added, renamed
// or moved tool or pane makes the test fail.
TEST(EditorFrame, DatabaseModeBuildsToolBarsPanesAndLabelChoice)
{
  EditorFrame frame;
  Frame* editor = frame.Editor;
  ASSERT_NE(nullptr, editor);
  EXPECT_EQ("Lesion Segmentation Edition", frame.Module->GetName());
  EXPECT_TRUE(frame.Module->GetIcon().IsOk());
  EXPECT_TRUE(editor->GetConfig().DatabaseMode);
  EXPECT_EQ((std::vector<std::string>{"Open the selected image", "Load the selected ROI",
                                      "Align available images on T2"}),
            toolLabels(editor->GetImageOpenToolBar()));
  // The DICOM tool is on none of the bars in database mode.
  EXPECT_EQ(nullptr, editor->FindToolBarOf(Frame::OpenDicomId));
  EXPECT_EQ((std::vector<std::string>{"Select", "Windowing", "Zoom", "Axial", "Coronal", "Sagittal", "3D", "MPR/VR"}),
            toolLabels(editor->GetViewerToolBar()));
  EXPECT_EQ((std::vector<std::string>{"Validate", "Add", "Reload", "Reset", "Auto Seg", "control 12", "control 13"}),
            toolLabels(editor->GetRoiToolBar()));
  EXPECT_EQ((std::vector<std::string>{"3D ROI", "Stats", "Save"}), toolLabels(editor->GetRoiToolBar2()));

  wxChoice* labels = editor->GetLabelChoice();
  // "Eraser" is item 0 and "Label 1" to "Label 6" follow, so an item's index is also its label
  // number.
  ASSERT_EQ(7u, labels->GetCount());
  EXPECT_EQ("Eraser", labels->GetString(0));
  for (unsigned i = 1; i < 7; ++i) EXPECT_EQ(wxString::Format("Label %u", i), labels->GetString(i));
  EXPECT_EQ("Label 1", labels->GetStringSelection());
  // The swatch is disabled and wears the plain button colour, although "Label 1" is already
  // selected.
  EXPECT_FALSE(editor->GetColourSwatch()->IsEnabled());
  EXPECT_EQ(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE), editor->GetColourSwatch()->GetColour());

  std::vector<std::string> panes;
  // The names come in the order of the pane manager's array, which need not be the order on the
  // screen.
  wxAuiPaneInfoArray& all = editor->GetAuiManager().GetAllPanes();
  for (size_t i = 0; i < all.GetCount(); ++i) panes.push_back((all[i].name + ":" + all[i].caption).ToStdString());
  EXPECT_EQ((std::vector<std::string>{"tb2:2D Viewer ToolBar", "tb1:Image Open ToolBar", "tb3:ROI ToolBar",
                                      "tb4:ROI ToolBar", "noteBook:Control Panel", "MainWindow:"}),
            panes);
  ASSERT_NE(nullptr, editor->GetControlNotebook());
  EXPECT_EQ("Database", editor->GetControlNotebook()->GetPageText(0));
  EXPECT_EQ(0, editor->GetControlNotebook()->GetSelection());
  // "Delineation" is page 0 from the start, which is why image pages count from 1 while ROI
  // entries and thumbnail items count from 0.
  EXPECT_EQ(1u, editor->GetTabNotebook()->GetPageCount());
  EXPECT_EQ("Delineation", editor->GetTabNotebook()->GetPageText(0));
  // Without an image page, the two tools that open images or load an ROI are the enabled ones
  // among those listed.
  EXPECT_EQ((std::vector<int>{0, 1}), enabledTools(editor));
  EXPECT_TRUE(labels->IsEnabled());

  // The default handlers of the frame only trace; the interactor
  // overrides them (with no image page, the page tracers stay as they are).
  {
    lumivex_test::StreamCapture out(std::cout);
    sendTool(editor, Frame::SegManualId, true);
    EXPECT_EQ("", out.text());
  }
  // An object of the base class itself, so that its own handler runs and prints the line the
  // interactor's override must not print.
  auto* bare = new Frame(frame.Frame, wxID_ANY, wxDefaultPosition, wxSize(400, 300), 0, "bare");
  {
    lumivex_test::StreamCapture out(std::cout);
    sendTool(bare, Frame::SegManualId);
    EXPECT_EQ("OnToolBarSegManual() NOT overwritten\n", out.text());
  }
  bare->Destroy();
}

TEST(EditorFrame, ClosingTabsRemovesTheirOwnThumbnailAndRoi)
{
  EditorFrame frame;
  auto* editor = frame.Editor;
  std::vector<std::unique_ptr<vox::Kestrane>> images;
  // Each base value is also part of the page title, so the titles show which images remain after a
  // close.
  for (unsigned short base : {100, 200, 300}) {
    images.push_back(editor_test::makeImage(24, 24, 4, 1.0f, 1.0f, 2.0f, base));
    ASSERT_TRUE(editor_test::openImage(editor, *images.back(), wxString::Format("P1_D_%u", base)));
  }
  TabNotebook* tabs = editor->GetTabNotebook();
  ASSERT_EQ(4u, tabs->GetPageCount());
  // The page opened last is the current one, so the first close below removes a page that is not
  // selected.
  EXPECT_EQ(3, tabs->GetSelection());
  EXPECT_EQ(24, editor->GetConfig().ReferenceDimensions[0]);
  // The ROI entry of image 200 gets a lesion, to follow it.
  static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(1)->labelVolume()->data)[5] = 4;

  // "Delineation" never closes.
  EXPECT_FALSE(tabs->ClosePage(0));
  EXPECT_EQ(4u, tabs->GetPageCount());

  // Close page 1 (image 100) while page 3 is the current one.
  ASSERT_TRUE(tabs->ClosePage(1));
  // Lets pending events run before the pages, ROI entries and thumbnail items are counted.
  editor_test::pump(50);
  ASSERT_EQ(3u, tabs->GetPageCount());
  EXPECT_EQ("P1_D_200", tabs->GetPageText(1));
  ASSERT_EQ(2, editor->GetRoiManager()->GetNumberOfRois());
  // Image 200 moved from entry 1 to entry 0. The value 4 in voxel 5 proves that its label image
  // moved with it; counting entries would not show that the wrong one had been removed.
  EXPECT_EQ(4, static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(0)->labelVolume()->data)[5])
      << "image 200 keeps its lesions";
  ASSERT_EQ(2, editor->GetThumbnail()->GetNumberOfItems());
  EXPECT_EQ("P1_D_200", editor->GetThumbnail()->GetItem(0)->GetToggle()->GetLabel());
  EXPECT_EQ("P1_D_300", editor->GetThumbnail()->GetItem(1)->GetToggle()->GetLabel());
  EXPECT_EQ(24, editor->GetConfig().ReferenceDimensions[0]) << "one image page remains";

  // "Delineation" tool states after page 1 closed with pages left.
  tabs->SetSelection(0);
  editor_test::pump(30);
  ASSERT_TRUE(tabs->ClosePage(1));
  editor_test::pump(50);
  EXPECT_FALSE(editor->IsToolEnabled(Frame::FlipId));
  EXPECT_FALSE(editor->IsToolEnabled(Frame::LoadRoiId));
  EXPECT_TRUE(editor->IsToolEnabled(Frame::ValidateId));
  EXPECT_FALSE(editor->IsToolEnabled(Frame::StatsId));
  EXPECT_TRUE(editor->IsToolPressed(Frame::AxialId));

  // The last image page: back to the empty state.
  ASSERT_TRUE(tabs->ClosePage(1));
  editor_test::pump(50);
  EXPECT_EQ(1u, tabs->GetPageCount());
  EXPECT_EQ(0, editor->GetRoiManager()->GetNumberOfRois());
  EXPECT_EQ(0, editor->GetThumbnail()->GetNumberOfItems());
  // Zero sizes mean "no reference" to RoiManager's size checks, which then accept an image of any
  // geometry.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, editor->GetConfig().ReferenceDimensions[i]);
    EXPECT_EQ(0.0f, editor->GetConfig().ReferenceVoxelSizes[i]);
  }
  EXPECT_EQ((std::vector<int>{0, 1}), enabledTools(editor));

  // A new image of another size is accepted now.
  auto other = editor_test::makeImage(16, 20, 3);
  // 16 x 20 x 3 differs from the earlier 24 x 24 x 4, so acceptance shows that the old reference
  // is gone.
  EXPECT_TRUE(editor_test::openImage(editor, *other, "P1_D_other"));
}

// The big view follows its image: once the tab of the image it shows is
// closed, it shows no image, no mask and no running tracer.
TEST(EditorFrame, ClosingTheShownImageEmptiesTheBigView)
{
  // Paints an image with labels, starts the tracer and closes the tab, then checks both the view's
  // state and its pixels. The pixels are read before and after, so that a view that never drew
  // anything cannot pass.
  EditorFrame frame;
  auto* editor = frame.Editor;
  auto image = editor_test::makeImage(24, 24, 4);
  ASSERT_TRUE(editor_test::openImage(editor, *image, "P1_D_FST2"));
  auto* labels = static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(0)->labelVolume()->data);
  // Every voxel gets the label, so the centre pixel falls on it whichever slice is shown.
  std::fill(labels, labels + 24 * 24 * 4, 3);
  TabNotebook* tabs = editor->GetTabNotebook();
  tabs->SetSelection(0);
  editor_test::pump(30);
  editor_test::pressItem(editor, 0);
  sendTool(editor, Frame::ReloadId);
  wxLesionSegmentationEditorThumbnail* thumbnail = editor->GetThumbnail();
  wxVTKRenderWindowInteractor* window = thumbnail->GetBigWindow();
  // The key press below goes through the real window, which must exist and be on the screen first.
  ASSERT_TRUE(editor_test::waitForPaint({window}));
  // 'j' on the big window switches its tracer on.
  wxUIActionSimulator simulator;
  // The pointer is put 20 pixels inside the window and the focus set, so that the simulated key
  // reaches this window and no other.
  simulator.MouseMove(window->GetScreenRect().GetPosition() + wxPoint(20, 20));
  window->SetFocus();
  editor_test::pump(50);
  simulator.Char('j');
  // The key arrives through the event queue some time later, so the tracer is polled for up to
  // three seconds instead of being read once.
  ASSERT_TRUE(editor_test::settleUntil([&] { return thumbnail->GetBigView()->GetTracerWidget()->GetEnabled() != 0; }));
  const auto centreOf = [&] {
    // The screenshot does not render by itself, so without this call it could return an older
    // frame.
    thumbnail->GetBigView()->Render();
    auto shot = editor_test::screenshot(window->GetRenderWindow());
    int dims[3];
    shot->GetDimensions(dims);
    return editor_test::pixel(shot, dims[0] / 2, dims[1] / 2);
  };
  const std::array<int, 3> painted = centreOf();
  // A grey pixel has equal red, green and blue. Blue ahead of red by more than 60 therefore comes
  // from the label's colour and not from the image.
  ASSERT_GT(painted[2], painted[0] + 60) << "label 3 draws blue over the image";

  ASSERT_TRUE(tabs->ClosePage(1));
  editor_test::pump(50);
  vtkViewImage2DWithTracer* big = thumbnail->GetBigView();
  // Checks the view's own state before its pixels: a stale pointer to the closed image or mask
  // would show here even if the screen were black.
  EXPECT_EQ(nullptr, big->GetImage());
  EXPECT_EQ(nullptr, big->GetMaskImage());
  EXPECT_EQ(0, big->GetTracerWidget()->GetEnabled());
  EXPECT_STREQ("Tracer: Off", big->GetCornerAnnotation()->GetText(1));
  window->Refresh(false);
  editor_test::pump(50);
  // Exact black is expected, with no tolerance, because neither image nor mask may leave a trace
  // at the centre.
  EXPECT_EQ((std::array<int, 3>{0, 0, 0}), centreOf()) << "nothing is drawn where the image was";

  // The next image is painted on as the first was.
  auto next = editor_test::makeImage(16, 20, 3);
  // Another size than the closed image's, so this also needs the reference geometry to have been
  // reset.
  ASSERT_TRUE(editor_test::openImage(editor, *next, "P1_D_T13D"));
  tabs->SetSelection(0);
  editor_test::pump(30);
  editor_test::pressItem(editor, 0);
  // The item's view and the big view must hold the same image object, not equal copies.
  EXPECT_EQ(editor->GetThumbnail()->GetItem(0)->GetView()->GetImage(), thumbnail->GetBigView()->GetImage());
  // Label 1 is current again after the view was emptied and filled anew.
  EXPECT_EQ(1.0, thumbnail->GetBigView()->GetCurrentLabel());
}

// At the size the program gives the frame, the "Delineation" page's big
// view is wider than tall, so the whole image shows in it: its first and
// last columns, both drawn grey on black.
TEST(EditorFrame, BigViewTakesThePageAndShowsTheWholeImage)
{
  EditorFrame frame;
  auto* editor = frame.Editor;
  // The frame class in the tests opens at 1200 x 900; the module's own default size is what this
  // test is about.
  frame.Frame->SetSize(frame.Module->GetDefaultSize());
  editor_test::pump(100);
  vox::Kestrane image(40, 40, 3, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1.0f, 1.0f, 2.0f);
  auto* voxels = static_cast<unsigned short*>(image.data);
  // Grey first and last columns on a light image; the one black voxel lies
  // on another slice.
  for (size_t i = 0; i < 40 * 40 * 3; ++i) voxels[i] = i % 40 == 0 || i % 40 == 39 ? 1000 : 2000;
  // Stretches the image's values to 0 to 2000, which puts the columns' 1000 halfway. Without it
  // 1000 would be the darkest value, hard to tell from the black margin.
  voxels[0] = 0;
  ASSERT_TRUE(editor_test::openImage(editor, image, "P1_D_FST2"));
  editor->GetTabNotebook()->SetSelection(0);
  editor_test::pump(50);
  editor_test::pressItem(editor, 0);
  wxLesionSegmentationEditorThumbnail* thumbnail = editor->GetThumbnail();
  wxVTKRenderWindowInteractor* window = thumbnail->GetBigWindow();
  ASSERT_TRUE(editor_test::waitForPaint({window}));
  // The window class inherits from both wxWindow and VTK's interactor, and each has a GetSize; the
  // cast selects the one of wxWindow.
  const wxSize page = thumbnail->GetClientSize(), big = static_cast<wxWindow*>(window)->GetSize();
  EXPECT_GE(big.x, big.y);
  EXPECT_GT(big.x, page.x / 2 + 50) << "more than half the page";
  thumbnail->GetBigView()->Render();
  auto shot = editor_test::screenshot(window->GetRenderWindow());
  int dims[3];
  shot->GetDimensions(dims);
  // Along a row, from each side inwards: dark margin (or none),
  // then the grey column, then the light image.
  const int row = dims[1] / 3;  // off the cursor's line
  // Returns -1 or dims[0] when the row is dark to its end, which the caller must test before
  // reading the pixel. The bounds are checked first in the loop because pixel() does not check
  // them.
  const auto firstNonBlack = [&](int from, int step) {
    int x = from;
    while (x >= 0 && x < dims[0] && editor_test::pixel(shot, x, row)[0] < 60) x += step;
    return x;
  };
  // Each pair is a start and a step. With a shot 800 pixels wide the scans run from 0 upwards and
  // from 799 downwards.
  for (const auto& [from, step] : {std::pair<int, int>{0, 1}, {dims[0] - 1, -1}}) {
    SCOPED_TRACE(from);
    const int x = firstNonBlack(from, step);
    ASSERT_TRUE(x >= 0 && x < dims[0]);
    const std::array<int, 3> rgb = editor_test::pixel(shot, x, row);
    // Had the side been cut off, the first pixel that is not dark would belong to the light image
    // and be brighter than 200.
    EXPECT_TRUE(rgb[0] > 60 && rgb[0] < 200) << "the image's side is cut: " << rgb[0];
  }
}

TEST(EditorFrame, RefusesAnImageOfAnotherGeometry)
{
  EditorFrame frame;
  auto first = editor_test::makeImage(16, 16, 4, 0.9f, 0.9f, 3.0f);
  ASSERT_TRUE(editor_test::openImage(frame.Editor, *first, "first"));
  // Differs from the first image by 0.00005 mm in x, below the 0.0001 mm limit, so it is accepted.
  // The next image differs by 0.0002 mm in y and is refused.
  auto close = editor_test::makeImage(16, 16, 4, 0.90005f, 0.9f, 3.0f);
  EXPECT_TRUE(editor_test::openImage(frame.Editor, *close, "close"));
  auto far = editor_test::makeImage(16, 16, 4, 0.9f, 0.9002f, 3.0f);
  lumivex_test::ShownMessage shown;
  // The refusal opens a modal message box. The hook answers it and records its text; otherwise the
  // test would wait for a user.
  wxTEST_DIALOG(EXPECT_FALSE(editor_test::openImage(frame.Editor, *far, "far")),
                lumivex_test::ExpectMessage(wxID_OK, shown));
  EXPECT_EQ("ERROR", shown.caption);
  EXPECT_EQ("The selected image does not share the same size or the same voxel size than the previous one and will "
            "not be loaded",
            shown.message);
  // "Delineation" and the two accepted images: the refused one leaves neither a page nor an ROI
  // entry behind.
  EXPECT_EQ(3u, frame.Editor->GetTabNotebook()->GetPageCount());
  EXPECT_EQ(2, frame.Editor->GetRoiManager()->GetNumberOfRois());
}

TEST(EditorFrame, OrientationAndLayoutCommands)
{
  // Two images are opened, so that a command given on one page can be checked on the other one
  // too.
  EditorFrame frame;
  auto* editor = frame.Editor;
  std::vector<std::unique_ptr<vox::Kestrane>> images;
  for (int i = 0; i < 2; ++i) {
    images.push_back(editor_test::makeImage(20, 20, 6));
    ASSERT_TRUE(editor_test::openImage(editor, *images.back(), wxString::Format("img%d", i)));
  }
  TabNotebook* tabs = editor->GetTabNotebook();
  tabs->SetSelection(0);
  editor_test::pump(30);
  EXPECT_TRUE(editor->IsToolPressed(Frame::AxialId));
  // Compared with the image-page list further down, tools 14, 15, 16, 18 and 21 are enabled on
  // this page alone, and 10, 11, 17, 24, 25 and 26 on image pages alone.
  EXPECT_EQ((std::vector<int>{0, 1, 4, 5, 6, 7, 8, 9, 14, 15, 16, 18, 21}), enabledTools(editor));

  // On "Delineation" the orientation tools turn the big view and the thumbnails together. The
  // click sets the coronal button; the editor itself has to release the axial one.
  clickTool(editor, Frame::CoronalId);
  EXPECT_EQ(1, editor->GetConfig().ThumbnailOrientation);
  EXPECT_EQ(1, editor->GetThumbnail()->GetBigView()->GetOrientation());
  for (auto* item : editor->GetThumbnail()->GetItems()) EXPECT_EQ(1, item->GetView()->GetOrientation());
  EXPECT_FALSE(editor->IsToolPressed(Frame::AxialId));

  tabs->SetSelection(2);
  editor_test::pump(30);
  // Tool 3 has no control in this mode.
  EXPECT_EQ((std::vector<int>{0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 17, 24, 25, 26}), enabledTools(editor));
  // The same buttons mean something else on an image page, so the coronal choice is not shown
  // there, and it has to come back with page 0.
  EXPECT_FALSE(editor->IsToolPressed(Frame::CoronalId));
  tabs->SetSelection(0);
  editor_test::pump(30);
  EXPECT_TRUE(editor->IsToolPressed(Frame::CoronalId));

  // "Axial" on an image page shows the axial view alone.
  tabs->SetSelection(1);
  editor_test::pump(30);
  wxVtkPageView* page = editor->GetPageView(1);
  ASSERT_NE(nullptr, page);
  clickTool(editor, Frame::AxialId);
  EXPECT_TRUE(page->AxialWindow->IsShown());
  EXPECT_FALSE(page->CoronalWindow->IsShown());
  EXPECT_FALSE(page->SagittalWindow->IsShown());
  EXPECT_FALSE(page->Window3D->IsShown());
  // With the 3-D window hidden, the tools for volume rendering and the 3-D ROI are disabled. The
  // second click on "Axial" releases the button, shows the four windows and enables both tools
  // again.
  EXPECT_FALSE(editor->IsToolEnabled(Frame::VolumeRenderingId));
  EXPECT_FALSE(editor->IsToolEnabled(Frame::Roi3DId));
  clickTool(editor, Frame::AxialId);
  for (auto* window : {page->AxialWindow, page->CoronalWindow, page->SagittalWindow, page->Window3D})
    EXPECT_TRUE(window->IsShown());
  EXPECT_TRUE(editor->IsToolEnabled(Frame::VolumeRenderingId));
  EXPECT_TRUE(editor->IsToolEnabled(Frame::Roi3DId));

  // Full-screen 3-D and the rendering mode.
  clickTool(editor, Frame::FullScreen3DId);
  EXPECT_TRUE(page->Window3D->IsShown());
  EXPECT_FALSE(page->AxialWindow->IsShown());
  EXPECT_FALSE(editor->IsToolEnabled(Frame::Roi3DId));
  // The mode is compared with its earlier value, so the test needs no knowledge of which mode a
  // page starts in.
  const int mode = page->View3D->GetRenderingMode();
  sendTool(editor, Frame::VolumeRenderingId);
  EXPECT_NE(mode, page->View3D->GetRenderingMode());
  clickTool(editor, Frame::FullScreen3DId);
  EXPECT_TRUE(page->AxialWindow->IsShown());

  // Interaction styles reach the thumbnails and every image page.
  clickTool(editor, Frame::WindowLevelId);
  // Page 1 is current here. The style is read from the thumbnails' big view and from page 2, which
  // shows that the command goes beyond the visible page.
  EXPECT_EQ(vtkViewImage2D::WINDOW_LEVEL_INTERACTION, editor->GetThumbnail()->GetBigView()->GetInteractionStyle());
  EXPECT_EQ(vtkViewImage2D::WINDOW_LEVEL_INTERACTION, editor->GetPageView(2)->SagittalView->GetInteractionStyle());
  clickTool(editor, Frame::ZoomId);
  EXPECT_EQ(vtkViewImage2D::ZOOM_INTERACTION, editor->GetPageView(1)->AxialView->GetInteractionStyle());
}

TEST(EditorFrame, ImagePageShowsItsRoiAsMask)
{
  EditorFrame frame;
  auto* editor = frame.Editor;
  auto image = editor_test::makeImage(24, 24, 4);
  ASSERT_TRUE(editor_test::openImage(editor, *image, "P1_D_FST2"));
  vox::Kestrane* labels = editor->GetRoiManager()->GetRoi(0)->labelVolume();
  auto* voxels = static_cast<unsigned char*>(labels->data);
  // A uniform label means the centre pixel of any slice must show its colour.
  for (size_t i = 0; i < labels->voxelCount(); ++i) voxels[i] = 3;
  TabNotebook* tabs = editor->GetTabNotebook();
  // Opening leaves the image's page selected, so the test goes to page 0 first to make the return
  // a real page change.
  tabs->SetSelection(0);
  editor_test::pump(30);
  tabs->SetSelection(1);
  wxVtkPageView* page = editor->GetPageView(1);
  ASSERT_TRUE(editor_test::waitForPaint({page->AxialWindow, page->CoronalWindow}));
  editor->RefreshCurrentPage();
  ASSERT_NE(nullptr, page->AxialView->GetMaskImage());
  // The views must share one mask object, so that a change to the labels reaches both of them.
  EXPECT_EQ(page->AxialView->GetMaskImage(), page->CoronalView->GetMaskImage());
  EXPECT_FALSE(editor->IsToolPressed(Frame::Roi3DId));
  page->AxialView->Render();
  auto shot = editor_test::screenshot(page->AxialWindow->GetRenderWindow());
  int dims[3];
  shot->GetDimensions(dims);
  const auto centre = editor_test::pixel(shot, dims[0] / 2, dims[1] / 2);
  // Blue is compared with red here and with green below, which rules out a cyan or magenta tint as
  // well as plain grey.
  EXPECT_GT(centre[2], centre[0] + 60) << "label 3 draws blue over the image";
  EXPECT_GT(centre[2], centre[1] + 60);
}

TEST(EditorFrame, ProgramStartsTheEditorAlone)
{
#ifdef LUMIVEX_PROGRAM
  if (!std::ifstream(LUMIVEX_PROGRAM).good()) GTEST_SKIP() << "the program is not built";
  // The program runs with the test folder as its home and working directory, so its settings and
  // output stay there.
  const std::string home = LUMIVEX_TEST_TMP_DIR;
  // The timeout ends a program that hangs after 60 seconds, and the error stream is joined to the
  // output so that a message on either one is found.
  const std::string command = "cd '" + home + "' && HOME='" + home + "' timeout 60 '" LUMIVEX_PROGRAM
                              "' -mod LSE extra > out.txt 2>&1";
  const int status = std::system(command.c_str());
  // -1 means that no child process could be created. The program's own exit code is not judged;
  // the printed message is.
  EXPECT_NE(-1, status);
  std::ifstream out(home + "/out.txt");
  // A missing output file gives an empty text, which fails the search below.
  std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("No command line implemented yet for this module.")) << text;
#else
  GTEST_SKIP() << "the program is not built with the tests";
#endif
}

}  // namespace
