// The ROI tool bar's commands inside the program's main frame, driven by
// their controls' own events.
#include "modules/LesionSegmentationEditor/tests/EditorTestSupport.h"

#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "app/TabNotebook.h"
#include "modules/LesionSegmentationEditor/RoiManager.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"

#include <wx/choice.h>
#include <wx/tglbtn.h>

#include <set>

namespace {

using editor_test::EditorFrame;

// Chooses the item of the label choice as a click does.
void chooseLabel(wxLesionSegmentationEditorInteractor* editor, int item)
{
  wxChoice* choice = editor->GetLabelChoice();
  choice->SetSelection(item);
  wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
  event.SetEventObject(choice);
  event.SetInt(item);
  event.SetString(choice->GetString(item));
  choice->ProcessWindowEvent(event);
}

TEST(RoiCommands, LabelChoiceSetsTheTracerLabelAndTheSwatchColour)
{
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  vtkViewImage2DWithTracer* big = editor->GetThumbnail()->GetBigView();
  EXPECT_EQ(1.0, big->GetCurrentLabel());
  struct Row {
    int item;
    double label;
    wxColour colour;
  };
  for (const Row& row : {Row{3, 3, wxColour(0, 0, 255)}, Row{0, 255, wxColour(0, 0, 0)},
                         Row{1, 1, wxColour(255, 0, 0)}, Row{6, 6, wxColour(255, 0, 255)}}) {
    SCOPED_TRACE(row.item);
    EXPECT_EQ(row.item == 0 ? "Eraser" : "Label " + std::to_string(row.item),
              editor->GetLabelChoice()->GetString(row.item).ToStdString());
    chooseLabel(editor, row.item);
    EXPECT_EQ(row.label, big->GetCurrentLabel());
    EXPECT_EQ(row.colour, editor->GetColourSwatch()->GetColour());
  }
  // What the screen shows of the swatch: its colour.
  chooseLabel(editor, 3);
  editor->GetColourSwatch()->Refresh();
  editor->GetColourSwatch()->Update();
  editor_test::pump(50);
  const wxImage shown = editor_test::grabWindow(editor->GetColourSwatch());
  ASSERT_TRUE(shown.IsOk());
  const int x = shown.GetWidth() / 2, y = shown.GetHeight() / 2;
  EXPECT_EQ(0, shown.GetRed(x, y));
  EXPECT_EQ(0, shown.GetGreen(x, y));
  EXPECT_EQ(255, shown.GetBlue(x, y));
}

// Presses the thumbnail item as a click does.
void pressItem(wxLesionSegmentationEditorInteractor* editor, int index)
{
  wxToggleButton* toggle = editor->GetThumbnail()->GetItem(index)->GetToggle();
  toggle->SetValue(true);
  wxCommandEvent pressed(wxEVT_TOGGLEBUTTON, toggle->GetId());
  pressed.SetEventObject(toggle);
  pressed.SetInt(1);
  toggle->ProcessWindowEvent(pressed);
}

void sendTool(wxWindow* window, int id)
{
  wxCommandEvent event(wxEVT_TOOL, id);
  event.SetEventObject(window);
  window->ProcessWindowEvent(event);
}

std::set<int> labelsOf(const unsigned char* voxels, size_t count) { return std::set<int>(voxels, voxels + count); }

TEST(RoiCommands, ValidateAddReloadAndResetMoveMasksBetweenViewAndEntry)
{
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  auto image = editor_test::makeImage(24, 20, 8);
  ASSERT_TRUE(editor_test::openImage(editor, *image, "P1_D_FST2"));
  editor->GetTabNotebook()->SetSelection(0);
  editor_test::pump(30);
  const size_t count = 24 * 20 * 8;
  auto* entry = static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(0)->labelVolume()->data);
  entry[100] = 1;
  pressItem(editor, 0);
  vtkViewImage2DWithTracer* big = editor->GetThumbnail()->GetBigView();

  sendTool(editor, wxLesionSegmentationEditorMainFrame::ReloadId);
  ASSERT_NE(nullptr, big->GetMaskImage());
  auto* mask = static_cast<unsigned char*>(big->GetMaskImage()->GetScalarPointer());
  EXPECT_EQ(1, mask[100]);
  EXPECT_TRUE(std::equal(entry, entry + count, mask));

  sendTool(editor, wxLesionSegmentationEditorMainFrame::ResetId);
  mask = static_cast<unsigned char*>(big->GetMaskImage()->GetScalarPointer());
  EXPECT_EQ(std::set<int>{0}, labelsOf(mask, count));
  EXPECT_EQ(1, entry[100]) << "the entry stays";
  ASSERT_NE(nullptr, editor->GetThumbnail()->GetItem(0)->GetView()->GetMaskImage());
  auto* itemMask = static_cast<unsigned char*>(editor->GetThumbnail()->GetItem(0)->GetView()->GetMaskImage()->GetScalarPointer());
  // Painting label 2 elsewhere, through the mask the item shares.
  itemMask[200] = 2;
  sendTool(editor, wxLesionSegmentationEditorMainFrame::AddId);
  entry = static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(0)->labelVolume()->data);
  EXPECT_EQ((std::set<int>{0, 1, 2}), labelsOf(entry, count));
  sendTool(editor, wxLesionSegmentationEditorMainFrame::ValidateId);
  entry = static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(0)->labelVolume()->data);
  EXPECT_EQ((std::set<int>{0, 2}), labelsOf(entry, count));
  EXPECT_EQ(0, entry[100]);
  EXPECT_EQ(2, entry[200]);

  // Reload after Reset brings the entry back exactly.
  sendTool(editor, wxLesionSegmentationEditorMainFrame::ResetId);
  sendTool(editor, wxLesionSegmentationEditorMainFrame::ReloadId);
  mask = static_cast<unsigned char*>(big->GetMaskImage()->GetScalarPointer());
  EXPECT_TRUE(std::equal(entry, entry + count, mask));
}

TEST(RoiCommands, AutoSegGrowsTheBlockInTheCurrentLabelAndTheEraserGrowsNothing)
{
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  auto image = editor_test::makeImage(24, 20, 8);
  ASSERT_TRUE(editor_test::openImage(editor, *image, "P1_D_FST2"));
  editor->GetTabNotebook()->SetSelection(0);
  editor_test::pump(30);
  // Nothing pressed: nothing grows.
  vtkViewImage2DWithTracer* big = editor->GetThumbnail()->GetBigView();
  vtkImageData* before = big->GetMaskImage();
  sendTool(editor, wxLesionSegmentationEditorMainFrame::AutoSegId);
  EXPECT_EQ(before, big->GetMaskImage());
  pressItem(editor, 0);
  big->SetCurrentPoint(12.0, 10.0, 8.0);  // inside the bright block (mm; voxel 12, 10, 4)

  chooseLabel(editor, 0);
  before = big->GetMaskImage();
  sendTool(editor, wxLesionSegmentationEditorMainFrame::AutoSegId);
  EXPECT_EQ(before, big->GetMaskImage()) << "the eraser leaves the paint mask";

  chooseLabel(editor, 3);
  sendTool(editor, wxLesionSegmentationEditorMainFrame::AutoSegId);
  ASSERT_NE(nullptr, big->GetMaskImage());
  ASSERT_NE(before, big->GetMaskImage());
  const auto* mask = static_cast<const unsigned char*>(big->GetMaskImage()->GetScalarPointer());
  const size_t count = 24 * 20 * 8;
  EXPECT_EQ((std::set<int>{0, 3}), labelsOf(mask, count));
  EXPECT_EQ(3, mask[(4 * 20 + 10) * 24 + 12]);
  EXPECT_EQ(0, mask[(4 * 20 + 1) * 24 + 1]) << "the ramp outside the block";
}

TEST(RoiCommands, SegRAndSegTxChoicesAreStoredInTheManager)
{
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  for (int id : {wxLesionSegmentationEditorMainFrame::SegRId, wxLesionSegmentationEditorMainFrame::SegTxId}) {
    wxCommandEvent event(wxEVT_CHOICE, id);
    event.SetEventObject(editor);
    event.SetInt(id == wxLesionSegmentationEditorMainFrame::SegRId ? 4 : 2);
    editor->ProcessWindowEvent(event);
  }
  EXPECT_EQ(4, editor->GetRoiManager()->GetSegR());
  EXPECT_EQ(2, editor->GetRoiManager()->GetSegTx());
}

}  // namespace
