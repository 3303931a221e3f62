// The ROI tool bar's commands inside the program's main frame, driven by
// their controls' own events.
#include "modules/LesionSegmentationEditor/tests/EditorTestSupport.h"

#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "app/TabNotebook.h"
#include "modules/LesionSegmentationEditor/RoiManager.h"
#include "tests/support/ViewPoint.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"

#include <vtkImageTracerWidget.h>
#include <vtkRenderer.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>

#include <wx/choice.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <cmath>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

namespace {

using editor_test::EditorFrame;
using editor_test::chooseLabel;
using editor_test::pressItem;
using editor_test::sendTool;

// Each choice goes through the control's own event and is then read back in two places, the
// tracer's label and the swatch. Item 0 is the one item whose index is not its label: it gives 255
// and a black swatch.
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
  // The order matters: the view starts with label 1, so the row for item 1 comes only after 3 and
  // 255 have been set and cannot pass on the starting value.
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
  // Refresh only marks the swatch as needing a repaint and Update paints it at once; the pump then
  // gives the screen time to show it before the pixels are grabbed.
  editor->GetColourSwatch()->Refresh();
  editor->GetColourSwatch()->Update();
  editor_test::pump(50);
  const wxImage shown = editor_test::grabWindow(editor->GetColourSwatch());
  ASSERT_TRUE(shown.IsOk());
  // The middle pixel is read so that a border around the swatch cannot decide the result.
  const int x = shown.GetWidth() / 2, y = shown.GetHeight() / 2;
  EXPECT_EQ(0, shown.GetRed(x, y));
  EXPECT_EQ(0, shown.GetGreen(x, y));
  EXPECT_EQ(255, shown.GetBlue(x, y));
}

// The distinct values among the first count voxels. Background 0 is part of the set, so a mask
// painted only with label 2 gives {0, 2}.
std::set<int> labelsOf(const unsigned char* voxels, size_t count) { return std::set<int>(voxels, voxels + count); }

// The editor with one 24 x 20 x 8 image open, on the "Delineation" page.
class DelineationTest : public ::testing::Test {
protected:
  // A failed assertion here keeps the test body from running, so the tests may rely on the image
  // being open and on page 0 being current.
  void SetUp() override
  {
    frame = std::make_unique<EditorFrame>();
    editor = frame->Editor;
    image = editor_test::makeImage(24, 20, 8);
    ASSERT_TRUE(editor_test::openImage(editor, *image, "P1_D_FST2"));
    editor->GetTabNotebook()->SetSelection(0);
    editor_test::pump(30);
  }

  std::unique_ptr<EditorFrame> frame;
  // Borrowed from frame, so it is valid only as long as frame lives.
  wxLesionSegmentationEditorInteractor* editor = nullptr;
  std::unique_ptr<vox::Kestrane> image;
};

// Follows two voxels through the commands: voxel 100 starts with label 1 in the entry, voxel 200
// gets label 2 in the paint mask. Reload copies the entry to the view, Reset clears the view
// alone, Add merges the view into the entry and Validate replaces the entry with it.
TEST_F(DelineationTest, ValidateAddReloadAndResetMoveMasksBetweenViewAndEntry)
{
  const size_t count = 24 * 20 * 8;
  auto* entry = static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(0)->labelVolume()->data);
  // Index 100 is voxel (4, 4, 0), since 4 * 24 + 4 = 100.
  entry[100] = 1;
  pressItem(editor, 0);
  vtkViewImage2DWithTracer* big = editor->GetThumbnail()->GetBigView();

  sendTool(editor, wxLesionSegmentationEditorMainFrame::ReloadId);
  ASSERT_NE(nullptr, big->GetMaskImage());
  auto* mask = static_cast<unsigned char*>(big->GetMaskImage()->GetScalarPointer());
  EXPECT_EQ(1, mask[100]);
  EXPECT_TRUE(std::equal(entry, entry + count, mask));

  sendTool(editor, wxLesionSegmentationEditorMainFrame::ResetId);
  // The pointer is fetched again because the command may have given the view another mask image.
  mask = static_cast<unsigned char*>(big->GetMaskImage()->GetScalarPointer());
  EXPECT_EQ(std::set<int>{0}, labelsOf(mask, count));
  EXPECT_EQ(1, entry[100]) << "the entry stays";
  ASSERT_NE(nullptr, editor->GetThumbnail()->GetItem(0)->GetView()->GetMaskImage());
  // The mask is reached through the thumbnail item instead of the big view; that Add then stores
  // label 2 shows that both work on the same paint.
  auto* itemMask = static_cast<unsigned char*>(editor->GetThumbnail()->GetItem(0)->GetView()->GetMaskImage()->GetScalarPointer());
  // Painting label 2 elsewhere, through the mask the item shares.
  itemMask[200] = 2;
  sendTool(editor, wxLesionSegmentationEditorMainFrame::AddId);
  entry = static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(0)->labelVolume()->data);
  // Label 1 survives although the paint mask holds 0 at voxel 100: Add lets unpainted voxels keep
  // what the entry had.
  EXPECT_EQ((std::set<int>{0, 1, 2}), labelsOf(entry, count));
  sendTool(editor, wxLesionSegmentationEditorMainFrame::ValidateId);
  entry = static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(0)->labelVolume()->data);
  // Validate also carries over the zeros of the paint mask, which is why the label 1 that Add kept
  // is now gone.
  EXPECT_EQ((std::set<int>{0, 2}), labelsOf(entry, count));
  EXPECT_EQ(0, entry[100]);
  EXPECT_EQ(2, entry[200]);

  // Reload after Reset brings the entry back exactly.
  sendTool(editor, wxLesionSegmentationEditorMainFrame::ResetId);
  sendTool(editor, wxLesionSegmentationEditorMainFrame::ReloadId);
  mask = static_cast<unsigned char*>(big->GetMaskImage()->GetScalarPointer());
  EXPECT_TRUE(std::equal(entry, entry + count, mask));
}

using lumivex_test::locate;
using lumivex_test::ViewPoint;

TEST_F(DelineationTest, StrokesOnTheBigViewPaintTheLabelThatAddAndValidateStore)
{
  pressItem(editor, 0);
  wxVTKRenderWindowInteractor* window = editor->GetThumbnail()->GetBigWindow();
  // The mouse positions below are taken from the view's place on the screen, so the window has to
  // be painted first.
  ASSERT_TRUE(editor_test::waitForPaint({window}));
  vtkViewImage2DWithTracer* big = editor->GetThumbnail()->GetBigView();
  // The point is in millimetres: z 8.0 with slices 2 mm apart gives slice 4.
  big->SetCurrentPoint(12.0, 10.0, 8.0);  // slice 4
  big->Render();
  const size_t count = 24 * 20 * 8;
  // Voxel index with x running fastest, then y, then z: (12, 10, 4) gives (4 * 20 + 10) * 24 + 12
  // = 2172.
  const auto at = [](int x, int y, int z) { return (static_cast<size_t>(z) * 20 + y) * 24 + x; };
  // This label lies well outside the stroke, so whether it is still there tells Add, which keeps
  // it, from Validate, which drops it.
  editor->GetRoiManager()->GetRoi(0)->labelVolume()->row(0, 0)[at(2, 2, 4)] = 1;
  chooseLabel(editor, 2);

  // 'j' switches the tracer on; a closed 12-gon of radius 4 voxels around
  // voxel (12, 10) is drawn with the left button; 'v' paints it.
  wxUIActionSimulator simulator;
  const ViewPoint centre = locate(big, window, 12.0, 10.0);
  // The pointer is put over the view and the focus set before any key is sent, since simulated
  // keys go to the window that has the focus.
  simulator.MouseMove(centre.screen);
  window->SetFocus();
  editor_test::pump(50);
  simulator.Char('j');
  ASSERT_TRUE(editor_test::settleUntil([&] { return big->GetTracerWidget()->GetEnabled() != 0; }));
  std::vector<wxPoint> stroke;
  // Thirteen points for twelve corners: i % 12 turns the last angle back into exactly 0, so the
  // stroke ends on the very pixel where it began.
  for (int i = 0; i <= 12; ++i) {
    const double a = 2 * M_PI * (i % 12) / 12;
    stroke.push_back(locate(big, window, 12.0 + 4 * std::cos(a), 10.0 + 4 * std::sin(a)).screen);
  }
  // The pointer goes to the first corner before the button is pressed; otherwise the line would
  // start at the centre, where the pointer was left.
  simulator.MouseMove(stroke[0]);
  editor_test::pump(20);
  simulator.MouseDown();
  editor_test::pump(20);
  // Events are pumped after each move so that the tracer sees every corner instead of one jump to
  // the last position.
  for (size_t i = 1; i < stroke.size(); ++i) {
    simulator.MouseMove(stroke[i]);
    editor_test::pump(15);
  }
  simulator.MouseUp();
  editor_test::pump(50);
  simulator.Char('v');
  ASSERT_TRUE(editor_test::settleUntil([&] { return big->GetMaskImage() != nullptr; }));
  const auto* mask = static_cast<const unsigned char*>(big->GetMaskImage()->GetScalarPointer());
  EXPECT_EQ(2, mask[at(12, 10, 4)]);
  // Voxel 10 is 2 left of the centre and so inside the radius of 4; voxel 18, checked below, is 6
  // to the right and outside it.
  EXPECT_EQ(2, mask[at(10, 10, 4)]);
  EXPECT_EQ(0, mask[at(12, 10, 3)]) << "only the shown slice";
  EXPECT_EQ(0, mask[at(18, 10, 4)]) << "outside the stroke";
  const auto painted = static_cast<size_t>(std::count(mask, mask + count, 2));
  // A 12-gon of radius 4 has an area of 12 / 2 * 16 * sin(30°) = 48 voxels. The wide bounds leave
  // room for how voxels on the outline are counted.
  EXPECT_GT(painted, 30u);
  EXPECT_LT(painted, 70u);
  // Drawn over the grey block in label 2's green.
  big->Render();
  const auto shot = editor_test::screenshot(window->GetRenderWindow());
  const std::array<int, 3> rgb =
      editor_test::pixel(shot, static_cast<int>(centre.display[0]), static_cast<int>(centre.display[1]));
  // Grey has three equal components, so a lead of more than 30 for green over both others can only
  // come from the label's colour.
  EXPECT_GT(rgb[1], rgb[0] + 30);
  EXPECT_GT(rgb[1], rgb[2] + 30);

  const unsigned char* entry = editor->GetRoiManager()->GetRoi(0)->labelVolume()->row(0, 0);
  EXPECT_EQ(std::set<int>({0, 1}), labelsOf(entry, count)) << "painting alone leaves the entry";
  sendTool(editor, wxLesionSegmentationEditorMainFrame::AddId);
  EXPECT_EQ((std::set<int>{0, 1, 2}), labelsOf(entry, count));
  sendTool(editor, wxLesionSegmentationEditorMainFrame::ValidateId);
  EXPECT_EQ((std::set<int>{0, 2}), labelsOf(entry, count));
  // The counts match exactly: Validate neither loses nor adds a painted voxel.
  EXPECT_EQ(painted, static_cast<size_t>(std::count(entry, entry + count, 2)));
}

// The mask image's address serves as the sign of a change: the same pointer, which may be null,
// means that nothing grew, and a grown region is expected to arrive as another image.
TEST_F(DelineationTest, AutoSegGrowsTheBlockInTheCurrentLabelAndTheEraserGrowsNothing)
{
  // Nothing pressed: nothing grows.
  vtkViewImage2DWithTracer* big = editor->GetThumbnail()->GetBigView();
  vtkImageData* before = big->GetMaskImage();
  sendTool(editor, wxLesionSegmentationEditorMainFrame::AutoSegId);
  EXPECT_EQ(before, big->GetMaskImage());
  pressItem(editor, 0);
  big->SetCurrentPoint(12.0, 10.0, 8.0);  // inside the bright block (mm; voxel 12, 10, 4)

  chooseLabel(editor, 0);
  // Taken again because pressing the item may have changed which mask the view holds.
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
  // The seed voxel (12, 10, 4) itself; the next check takes (1, 1, 4) in the same slice, so a
  // growth that flooded the whole slice would fail.
  EXPECT_EQ(3, mask[(4 * 20 + 10) * 24 + 12]);
  EXPECT_EQ(0, mask[(4 * 20 + 1) * 24 + 1]) << "the ramp outside the block";
}

// Choices 22 and 23 (a host window's controls: the frame has none) store
// their selection as the manager's SegR and SegTx, each its own; the label
// choice touches neither.
TEST(RoiCommands, SegRAndSegTxChoicesAreStoredInTheManager)
{
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  RoiManager* rois = editor->GetRoiManager();
  EXPECT_EQ(1, rois->GetSegR());
  EXPECT_EQ(1, rois->GetSegTx());
  struct Row {
    int id, item, segR, segTx;
  };
  // The rows build on each other: each changes one value and expects the other as the row before
  // left it. The last one stores 0, so an index of zero must not be taken for no selection.
  for (const Row& row : {Row{22, 3, 3, 1}, Row{23, 2, 3, 2}, Row{22, 0, 0, 2}}) {
    SCOPED_TRACE(row.id);
    const wxString items[] = {"a", "b", "c", "d"};
    auto* choice = new wxChoice(editor, row.id, wxDefaultPosition, wxDefaultSize, 4, items);
    choice->SetSelection(row.item);
    // Setting a selection from code sends no event in wxWidgets, so the event is built by hand
    // with the choice as its source.
    wxCommandEvent event(wxEVT_CHOICE, row.id);
    event.SetEventObject(choice);
    event.SetInt(row.item);
    event.SetString(choice->GetString(row.item));
    // The event climbs from the choice to its parent, the editor, and is handled before the call
    // returns, so the control can be destroyed right after it.
    choice->ProcessWindowEvent(event);
    choice->Destroy();
    EXPECT_EQ(row.segR, rois->GetSegR());
    EXPECT_EQ(row.segTx, rois->GetSegTx());
  }
  // Item 4 differs from both stored values, 0 and 2, so a label choice that leaked into either
  // would show.
  chooseLabel(editor, 4);
  EXPECT_EQ(0, rois->GetSegR());
  EXPECT_EQ(2, rois->GetSegTx());
}

// A file system that numbers its files anew after a remount (sshfs without
// use_ino, CIFS with noserverino) shows an image opened before the remount
// with another inode and nothing else changed: its ROI is saved, no refusal.
// The remount is two copies of the image with the same size, modification
// and change times, the database name a link to the first, then to the
// second.
TEST(SaveCommand, AnotherInodeAloneIsNoChangeOfTheImage)
{
  namespace fs = std::filesystem;
  const std::string database = editor_test::makeDatabase();
  const std::string prefix = editor_test::examPrefix(database, "P1", "20080115");
  const std::string folder = (fs::current_path() / "remount").string();
  fs::create_directories(folder);
  const std::string first = folder + "/first.kes.gz", second = folder + "/second.kes.gz";
  // Modification and change time as whole nanoseconds, so that two files can be compared exactly.
  const auto times = [](const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return std::make_pair(info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                          info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec);
  };
  // Both written, then stamped within one tick of the coarse file clock
  // (neither looked at in between: a file system may stamp a file whose
  // times were read with the fine clock).
  for (int attempt = 0; attempt < 20 && (attempt == 0 || times(first) != times(second)); ++attempt) {
    for (const std::string& copy : {first, second})
      editor_test::makeImage(24, 20, 8, 1.0f, 1.0f, 2.0f, 100)->write(copy.c_str());
    // Waits for the coarse clock to move on, so that both stamps below start at the beginning of a
    // tick and most likely share it. The change time cannot be set, only brought about by changing
    // the file, hence the attempts.
    struct timespec tick {}, now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
    do ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    while (now.tv_sec == tick.tv_sec && now.tv_nsec == tick.tv_nsec);
    // The two elements are the access and the modification time; both files get the same pair.
    const struct timespec stamp[2] = {{1700000000, 5}, {1700000000, 5}};
    ::utimensat(AT_FDCWD, first.c_str(), stamp, 0);
    ::utimensat(AT_FDCWD, second.c_str(), stamp, 0);
  }
  // If no attempt gave equal times the test stops here, since a difference in time would hide what
  // the inode alone does.
  ASSERT_EQ(times(first), times(second));
  const std::string image = prefix + "FST2.kes.gz";
  fs::create_symlink(first, image);
  // Opened well after the files last changed.
  wxMilliSleep(1300);

  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  sendTool(editor, wxLesionSegmentationEditorMainFrame::OpenVolId);
  ASSERT_EQ(2u, editor->GetTabNotebook()->GetPageCount());
  editor->GetTabNotebook()->SetSelection(1);
  // Sets one voxel, (2, 10, 4), straight in the entry, so there is a label to save.
  static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(0)->labelVolume()->data)[(4 * 20 + 10) * 24 + 2] = 1;

  // A link cannot be created over an existing name, so it is made beside it and renamed over it;
  // the image's name exists at every moment.
  fs::create_symlink(second, image + ".new");
  fs::rename(image + ".new", image);
  // Proves the precondition: the name now leads to a file other than the first.
  ASSERT_NE(fs::equivalent(first, image), true);
  lumivex_test::ShownMessage refused;
  // Optional lets the save pass without a dialog. If one does appear it is answered and counted,
  // and the check below prints its message instead of the test hanging.
  wxTEST_DIALOG(sendTool(editor, wxLesionSegmentationEditorMainFrame::SaveId),
                lumivex_test::ExpectMessage(wxID_OK, refused).Optional());
  EXPECT_EQ(0, refused.shown) << refused.message;
  EXPECT_TRUE(fs::exists(prefix + "FST2ROIMANU.kes.gz"));
}

}  // namespace
