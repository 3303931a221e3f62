// Saving and loading ROI masks, their statistics, their 3-D surfaces and the
// page tracers, inside the program's main frame: tools through their
// command events, dialogs answered through wx's testing hooks, saved files
// read back by zlib and ITK, what the views draw read back from their
// render windows.
#include "modules/LesionSegmentationEditor/tests/EditorTestSupport.h"
#include "modules/LesionSegmentationEditor/tests/MaskFileSupport.h"

#include "app/TabNotebook.h"
#include "modules/LesionSegmentationEditor/RoiManager.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorProcessPanel.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorStatistics.h"
#include "app/SortedChoice.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "vtkVisuManagement/vtkImageToIsosurface.h"
#include "vtkVisuManagement/vtkIsosurfaceManager.h"
#include "wxVtk/wxVtkPageView.h"

#include <itkGiplImageIO.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkNiftiImageIO.h>

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkImageTracerWidget.h>
#include <vtkLookupTable.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>

#include <wx/stattext.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using editor_test::EditorFrame;
using editor_test::sendTool;
using lumivex_test::ExpectFile;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownFileDialog;
using lumivex_test::ShownMessage;
using mask_test::gunzip;
using mask_test::ItkMask;
using mask_test::readWithItk;
using Frame = wxLesionSegmentationEditorMainFrame;

constexpr unsigned NX = 24, NY = 20, NZ = 8;
// 24 * 20 * 8 = 3840 voxels, which is also the number of bytes of an 8-bit mask.
constexpr size_t Count = size_t(NX) * NY * NZ;
// The page title carries the patient and the date as its first two parts; the database folder and
// the name of the saved mask are built from it.
const char* const Title = "P1_20080115_T13DonFST2";
// Compared in full with both the save and the load dialog, so the order of the formats counts too.
const char* const RoiWildcard =
    "Kestrane (*.kes.gz)|*.kes.gz|Analyze (*.hdr)|*.hdr|Gipl (*.gipl)|*.gipl|All (*.*)|*.*";
const char* const MaskSizeError =
    "The selected mask does not share the same size or the same voxel size than the image and will not be loaded";

// Voxel index with x fastest: at(12, 10, 4) = (4 * 20 + 10) * 24 + 12 = 2172.
size_t at(unsigned x, unsigned y, unsigned z) { return (size_t(z) * NY + y) * NX + x; }

// Points straight into the manager's label volume, so writing through it changes the entry without
// any view or command. Call it again after a command that may have replaced the volume, as a flip
// or a load does.
unsigned char* entryLabels(wxLesionSegmentationEditorInteractor* editor, int index = 0)
{
  return static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(index)->labelVolume()->data);
}

// The distinct values, with the background 0 among them; an untouched entry gives {0}.
std::set<int> labelsOf(const unsigned char* voxels, size_t count) { return std::set<int>(voxels, voxels + count); }

// The voxels of a saved Kestrane mask, read with zlib alone: an unsigned
// 8-bit image whose voxels end the stream.
std::vector<unsigned char> savedKestraneVoxels(const std::string& name)
{
  bool compressed = false;
  const std::string content = gunzip(name, compressed);
  EXPECT_TRUE(compressed) << name;
  // With a start position of 0, rfind can match only at the very beginning, so this checks the
  // file's first bytes without searching the rest.
  EXPECT_EQ(0u, content.rfind("#KESTRANE-4#{", 0));
  EXPECT_NE(std::string::npos, content.find("TYPE=unsigned fixed\nPIXSIZE=8 bits\n"));
  EXPECT_NE(std::string::npos, content.find("XDIM=24\nYDIM=20\nZDIM=8\n"));
  // A shorter stream has no room for the voxels, and stepping back Count bytes from its end would
  // leave the buffer. Callers see the failure as an empty vector.
  if (content.size() < Count) return {};
  // Taken from the end backwards, so the length of the header does not matter.
  const auto* end = reinterpret_cast<const unsigned char*>(content.data()) + content.size();
  return std::vector<unsigned char>(end - Count, end);
}

// A GIPL mask written by ITK: label 1 in a box left of the middle, label 2
// in a box right of it.
void writeItkGipl(const std::string& name, double vz = 2.0)
{
  auto image = ItkMask::New();
  ItkMask::RegionType region;
  region.SetSize({{NX, NY, NZ}});
  image->SetRegions(region);
  image->Allocate();
  image->FillBuffer(0);
  // The default of 2.0 agrees with the opened image's slices, which a load demands.
  const double spacing[3] = {1.0, 1.0, vz};
  image->SetSpacing(spacing);
  unsigned char* v = image->GetBufferPointer();
  // The boxes span 4 slices and 8 rows. Label 1 fills x 3 to 10 and label 2 x 13 to 20, 256 voxels
  // each; x 11 and 12 stay 0, so the two never touch.
  for (unsigned z = 2; z < 6; ++z)
    for (unsigned y = 6; y < 14; ++y)
      for (unsigned x = 3; x < 21; ++x) v[at(x, y, z)] = x < 11 ? 1 : (x > 12 ? 2 : 0);
  auto writer = itk::ImageFileWriter<ItkMask>::New();
  writer->SetInput(image);
  writer->SetImageIO(itk::GiplImageIO::New());
  writer->SetFileName(name);
  // ITK does nothing until Update: only this call writes the file, and it throws if that fails.
  writer->Update();
}

// The page showing the opened image, current, with its views painted.
void showImagePage(wxLesionSegmentationEditorInteractor* editor)
{
  // Page 0 is "Delineation", so the first opened image is page 1.
  editor->GetTabNotebook()->SetSelection(1);
  editor_test::pump(30);
  wxVtkPageView* view = editor->GetPageView(1);
  ASSERT_NE(nullptr, view);
  // The tests take screenshots and switch widgets in these windows, which need to have been drawn
  // on the screen first.
  ASSERT_TRUE(editor_test::waitForPaint(
      {view->AxialWindow, view->CoronalWindow, view->SagittalWindow, view->Window3D}));
}

// Paints a closed 16-gon of radius r voxels around (cx, cy) on the big
// view's current slice with the tracer's fill.
void paintDisc(vtkViewImage2DWithTracer* big, double cx = 12, double cy = 10, double r = 4)
{
  // The tracer's own contour is overwritten, as if it had been drawn by hand, so the fill under
  // test runs without mouse events. The view's current point must be set before, because it
  // decides the slice.
  vtkPolyData* contour = big->GetTracerCallback()->GetContour();
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> lines;
  const int n = 16;
  // One more id than there are points: the line ends by naming point 0 again, which closes it
  // without a duplicate point.
  lines->InsertNextCell(n + 1);
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    // The z of the current point puts the contour in the plane of the shown slice.
    lines->InsertCellPoint(
        points->InsertNextPoint(cx + r * std::cos(a), cy + r * std::sin(a), big->GetCurrentPoint()[2]));
  }
  lines->InsertCellPoint(0);
  contour->SetPoints(points);
  contour->SetLines(lines);
  big->PaintContour();
}

// Gives each test its own database with a single exam image, and the same kind of image opened
// under Title and shown on page 1. Tests of file mode switch DatabaseMode off themselves.
class RoiFilesTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    database = editor_test::makeDatabase();
    prefix = editor_test::examPrefix(database, "P1", "20080115");
    // This file is of type FST2 while the page title says T13DonFST2, so a mask name can be seen
    // to follow the page and not the file in the folder.
    editor_test::makeImage(NX, NY, NZ)->write((prefix + "FST2.kes.gz").c_str());
    frame = std::make_unique<EditorFrame>();
    editor = frame->Editor;
    image = editor_test::makeImage(NX, NY, NZ);
    ASSERT_TRUE(editor_test::openImage(editor, *image, Title));
    showImagePage(editor);
  }
  // Needed after a mask has been written to the database behind the editor's back: the choices are
  // filled again from patient through date to type, so the new file can be selected.
  void refillRoiChoices()
  {
    wxLesionSegmentationEditorProcessPanel* panel = editor->GetProcessPanel();
    panel->FillPatients2();
    panel->FillDates2();
    panel->FillTypes2();
  }
  // Label 2 painted on slice 4 of the "Delineation" page's big view, the
  // image's item pressed.
  vtkViewImage2DWithTracer* paintLabel2(double cx = 12, double cy = 10, double r = 4)
  {
    // Leaves the "Delineation" page current; a test that saves afterwards must go back to the
    // image's page first.
    editor->GetTabNotebook()->SetSelection(0);
    editor_test::pump(30);
    editor_test::pressItem(editor, 0);
    vtkViewImage2DWithTracer* big = editor->GetThumbnail()->GetBigView();
    // In millimetres: 8.0 over 2 mm slices is slice 4. It has to come before paintDisc, which
    // reads its z from this point.
    big->SetCurrentPoint(12.0, 10.0, 8.0);
    editor_test::chooseLabel(editor, 2);
    paintDisc(big, cx, cy, r);
    return big;
  }
  std::vector<std::string> roiTypes() const
  {
    std::vector<std::string> list;
    // The choice whose selection the configuration reports as GetImageType2, the one that loading
    // a mask goes by.
    SortedChoice* choice = editor->GetProcessPanel()->GetTypeChoice(2);
    for (unsigned i = 0; i < choice->GetCount(); ++i) list.emplace_back(choice->GetString(i).utf8_str());
    return list;
  }

  std::string database, prefix;
  std::unique_ptr<EditorFrame> frame;
  wxLesionSegmentationEditorInteractor* editor = nullptr;
  std::unique_ptr<vox::Kestrane> image;
};

// Runs the whole way of a lesion: painted on the view, moved to the entry by Add or Validate,
// written by Save, and read back from the file without the editor's help.
TEST_F(RoiFilesTest, SaveInDatabaseModeStoresWhatValidateOrAddLeftAndOffersIt)
{
  const std::string saved = prefix + "T13DonFST2ROIMANU.kes.gz";
  EXPECT_EQ(saved, editor->DatabaseRoiFileName(Title));
  EXPECT_EQ(database + "P1/20080115/P1_20080115_T13DonFST2ROIMANU.kes.gz", saved);
  // With no mask in the database the choice is not empty but holds this one line.
  EXPECT_EQ(std::vector<std::string>{"No ROI image in the database"}, roiTypes());
  // Label 1 in the entry, away from where label 2 is painted.
  entryLabels(editor)[at(2, 2, 4)] = 1;
  vtkViewImage2DWithTracer* big = paintLabel2();
  ASSERT_NE(nullptr, big->GetMaskImage());
  const auto* painted = static_cast<const unsigned char*>(big->GetMaskImage()->GetScalarPointer());
  // The entry's label 1 is missing from the paint mask: only Add can bring the two together.
  EXPECT_EQ((std::set<int>{0, 2}), labelsOf(painted, Count));
  EXPECT_EQ(2, painted[at(12, 10, 4)]);

  struct Row {
    int tool;
    std::set<int> labels;
  };
  // Add must come first. It leaves {0, 1, 2}, which Validate then cuts down to {0, 2}; the other
  // way round, Validate would already have removed label 1 and both rows would give the same set.
  for (const Row& row : {Row{Frame::AddId, {0, 1, 2}}, Row{Frame::ValidateId, {0, 2}}}) {
    SCOPED_TRACE(row.tool);
    // Add and Validate are sent from the "Delineation" page and Save from the image's page, so
    // each round changes pages twice.
    editor->GetTabNotebook()->SetSelection(0);
    editor_test::pump(20);
    sendTool(editor, row.tool);
    editor->GetTabNotebook()->SetSelection(1);
    editor_test::pump(20);
    lumivex_test::StreamCapture out(std::cout);
    sendTool(editor, Frame::SaveId);
    // Save prints this line too, with the word "Loading".
    EXPECT_NE(std::string::npos, out.text().find("Loading: " + saved));
    const std::vector<unsigned char> voxels = savedKestraneVoxels(saved);
    ASSERT_EQ(Count, voxels.size());
    EXPECT_EQ(row.labels, labelsOf(voxels.data(), Count));
    EXPECT_EQ(2, voxels[at(12, 10, 4)]);
    // The file holds the entry as it is, voxel for voxel, not the view's paint mask.
    EXPECT_TRUE(std::equal(voxels.begin(), voxels.end(), entryLabels(editor)));
  }
  // The mask is offered under a readable name, without the choice being refilled by the test: Save
  // itself updates it.
  const std::vector<std::string> offered = roiTypes();
  EXPECT_NE(offered.end(), std::find(offered.begin(), offered.end(), "Manual Seg on T1 (aligned on T2)"));
  EXPECT_EQ(std::set<std::string>({"P1_20080115_FST2.kes.gz", "P1_20080115_T13DonFST2ROIMANU.kes.gz"}),
            [&] {
              std::set<std::string> names;
              for (const auto& entry : fs::directory_iterator(database + "P1/20080115"))
                names.insert(entry.path().filename().string());
              return names;
            }())
      << "no temporary left beside the mask";
}

// A saved mask that replaces one kept for a group keeps its permissions, in
// the database and in a file of the user's choice; a new one gets the image
// library's (the owner's alone for ".kes.gz").
TEST_F(RoiFilesTest, SaveKeepsThePermissionsOfTheMaskItReplaces)
{
  const auto mode = [](const std::string& name) { return fs::status(name).permissions(); };
  const std::string saved = prefix + "T13DonFST2ROIMANU.kes.gz";
  // The entry is still empty here; an empty mask is saved like any other.
  sendTool(editor, Frame::SaveId);
  EXPECT_EQ(fs::perms(0600), mode(saved));
  fs::permissions(saved, fs::perms(0640));
  // A new value in the second save shows that the file was really written again and not merely
  // left alone with its permissions.
  entryLabels(editor)[0] = 3;
  sendTool(editor, Frame::SaveId);
  EXPECT_EQ(3, savedKestraneVoxels(saved).at(0));
  EXPECT_EQ(fs::perms(0640), mode(saved));

  editor->GetConfig().DatabaseMode = false;
  // An absolute name, since a confirmed dialog changes the current folder and the second round
  // must reach the same file.
  const std::string gipl = fs::absolute("kept.gipl").string();
  // The first round creates the file and then opens it to the group; the second replaces it, and
  // the check after the loop sees what is left of that permission.
  for (unsigned char label : {4, 5}) {
    entryLabels(editor)[0] = label;
    ShownFileDialog shown;
    wxTEST_DIALOG(sendTool(editor, Frame::SaveId), ExpectFile(wxString::FromUTF8(gipl), shown));
    EXPECT_EQ(label, readWithItk(gipl, itk::GiplImageIO::New().GetPointer())->GetBufferPointer()[0]);
    if (label == 4) fs::permissions(gipl, fs::perms(0640));
  }
  EXPECT_EQ(fs::perms(0640), mode(gipl));
}

// A lesion painted on the left half before a right-left flip is saved on
// the same anatomy, now on the right half; the big view and the thumbnail
// show the flipped image, and the entry that held a lesion is empty.
TEST_F(RoiFilesTest, FlipKeepsThePaintedLesionOnItsAnatomy)
{
  // A label that lives only in the entry. It must be gone after the flip, which tells a replaced
  // entry from a mirrored one.
  entryLabels(editor)[at(20, 2, 4)] = 1;
  vtkViewImage2DWithTracer* big = paintLabel2(4, 10, 2);  // over the ramp, where voxel x holds 100 + 10 x
  ASSERT_NE(nullptr, big->GetMaskImage());
  const auto* painted = static_cast<const unsigned char*>(big->GetMaskImage()->GetScalarPointer());
  ASSERT_EQ(2, painted[at(4, 10, 4)]);
  // A copy, because the flip may change or free the mask's own buffer.
  const std::vector<unsigned char> before(painted, painted + Count);

  editor->GetTabNotebook()->SetSelection(1);
  editor_test::pump(30);
  editor_test::ShownFlip flipped;
  wxTEST_DIALOG(sendTool(editor, Frame::FlipId), editor_test::ExpectFlip(wxID_OK, true, flipped));
  ASSERT_EQ(1, flipped.shown);
  EXPECT_EQ(std::set<int>{0}, labelsOf(entryLabels(editor), Count)) << "the entry is replaced by an empty one";

  editor->GetTabNotebook()->SetSelection(0);
  editor_test::pump(30);
  vtkImageData* shown = editor->GetPageView(1)->GetImage();
  // A voxel x moves to 23 - x, so 19 now shows what was at 4: 100 + 10 * 4 = 140.
  EXPECT_EQ(140, shown->GetScalarComponentAsDouble(19, 10, 4, 0));
  // Compared by address: the page, the thumbnail and the big view have to share one image object,
  // not hold equal copies.
  EXPECT_EQ(shown, editor->GetThumbnail()->GetItem(0)->GetView()->GetImage());
  EXPECT_EQ(shown, big->GetImage()) << "the big view shows the flipped image";
  for (vtkViewImage* view : {static_cast<vtkViewImage*>(big), static_cast<vtkViewImage*>(
                                                                  editor->GetThumbnail()->GetItem(0)->GetView())}) {
    ASSERT_NE(nullptr, view->GetMaskImage());
    const auto* mask = static_cast<const unsigned char*>(view->GetMaskImage()->GetScalarPointer());
    // The paint was mirrored along with the image: label 2 is at 19 and its old place at 4 is
    // empty.
    EXPECT_EQ(2, mask[at(19, 10, 4)]);
    EXPECT_EQ(0, mask[at(4, 10, 4)]);
  }

  // The entry is empty after the flip, so Add stores exactly the mirrored paint.
  sendTool(editor, Frame::AddId);
  editor->GetTabNotebook()->SetSelection(1);
  editor_test::pump(20);
  sendTool(editor, Frame::SaveId);
  const std::vector<unsigned char> voxels = savedKestraneVoxels(prefix + "T13DonFST2ROIMANU.kes.gz");
  ASSERT_EQ(Count, voxels.size());
  EXPECT_EQ((std::set<int>{0, 2}), labelsOf(voxels.data(), Count));
  // Every saved voxel is compared with its mirror partner in the mask from before the flip. The
  // assertion ends the test at the first difference rather than reporting up to 3840 of them.
  for (unsigned z = 0; z < NZ; ++z)
    for (unsigned y = 0; y < NY; ++y)
      for (unsigned x = 0; x < NX; ++x)
        ASSERT_EQ(before[at(NX - 1 - x, y, z)], voxels[at(x, y, z)]) << x << " " << y << " " << z;
}

TEST_F(RoiFilesTest, PaintingAfterReloadReachesTheEntryOnlyThroughValidateOrAdd)
{
  unsigned char* labels = entryLabels(editor);
  labels[at(2, 2, 4)] = 1;
  // A copy for comparison, since a pointer into the entry would follow any change made to it.
  const std::vector<unsigned char> before(labels, labels + Count);
  editor->GetTabNotebook()->SetSelection(0);
  editor_test::pump(20);
  editor_test::pressItem(editor, 0);
  vtkViewImage2DWithTracer* big = editor->GetThumbnail()->GetBigView();
  big->SetCurrentPoint(12.0, 10.0, 8.0);
  // Reset and then Reload start the paint mask as an exact copy of the entry, label 1 included.
  sendTool(editor, Frame::ResetId);
  sendTool(editor, Frame::ReloadId);
  editor_test::chooseLabel(editor, 4);
  paintDisc(big);
  const auto* painted = static_cast<const unsigned char*>(big->GetMaskImage()->GetScalarPointer());
  EXPECT_EQ(4, painted[at(12, 10, 4)]);
  EXPECT_EQ(1, painted[at(2, 2, 4)]) << "the reloaded entry under the paint";
  // Reload must copy: if the view worked on the entry's own voxels, label 4 would already be in it
  // here, before any Add.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), entryLabels(editor))) << "the entry is untouched";
  sendTool(editor, Frame::AddId);
  EXPECT_EQ((std::set<int>{0, 1, 4}), labelsOf(entryLabels(editor), Count));
}

TEST_F(RoiFilesTest, SaveInDatabaseModeRefusesAPageTitleWithoutPatientAndDate)
{
  ASSERT_TRUE(editor_test::openImage(editor, *image, "scan"));
  // Page 2 is the second image; Save goes by the current page, so its title "scan" is the one
  // being judged.
  editor->GetTabNotebook()->SetSelection(2);
  editor_test::pump(20);
  EXPECT_EQ("", editor->DatabaseRoiFileName("scan"));
  // One part before the underscore is not enough: without a date there is no folder to save to,
  // and the name comes back empty.
  EXPECT_EQ("", editor->DatabaseRoiFileName("P1_scan"));
  ShownMessage refused;
  wxTEST_DIALOG(sendTool(editor, Frame::SaveId), ExpectMessage(wxID_OK, refused));
  EXPECT_EQ("Lumivex error", refused.caption);
  EXPECT_NE(std::string::npos, refused.message.find("\"scan\""));
  size_t files = 0;
  // Walks all folders and adds 1 for each regular file, so a mask saved anywhere in the database
  // would be counted.
  for (auto it = fs::recursive_directory_iterator(database); it != fs::recursive_directory_iterator(); ++it)
    files += it->is_regular_file();
  EXPECT_EQ(1u, files) << "only the exam's image";
}

TEST_F(RoiFilesTest, SaveInFileModeWritesTheFormatOfTheName)
{
  editor->GetConfig().DatabaseMode = false;
  // Absolute: a confirmed dialog makes the file's folder the current one.
  const fs::path out = fs::absolute("out");
  fs::create_directories(out);
  unsigned char* labels = entryLabels(editor);
  // The labels repeat 0 to 4 along x. As neither 24 nor 480 is a multiple of 5, a file shifted by
  // a voxel, a row or a slice would not compare equal.
  for (size_t i = 0; i < Count; ++i) labels[i] = static_cast<unsigned char>(i % 5);
  struct Row {
    // The name typed in the dialog, which need not have an ending: "x" is written as Analyze,
    // "x.hdr".
    const char* answer;
    const char* written;  // the file ITK reads back, or a Kestrane file
    itk::ImageIOBase::Pointer io;
  };
  for (const Row& row : {Row{"x", "x.hdr", itk::NiftiImageIO::New().GetPointer()},
                         Row{"y.gipl", "y.gipl", itk::GiplImageIO::New().GetPointer()},
                         Row{"z.kes.gz", "z.kes.gz", nullptr}}) {
    SCOPED_TRACE(row.answer);
    const fs::path answer = out / row.answer;
    ShownFileDialog shown;
    wxTEST_DIALOG(sendTool(editor, Frame::SaveId), ExpectFile(wxString::FromUTF8(answer.string()), shown));
    EXPECT_EQ("Save ROI Mask Image as", shown.message);
    EXPECT_EQ(RoiWildcard, shown.wildcard);
    const std::string written = (out / row.written).string();
    // A null reader marks the Kestrane row, which is checked without ITK.
    if (row.io) {
      ItkMask::Pointer back = readWithItk(written, row.io);
      const auto size = back->GetLargestPossibleRegion().GetSize();
      EXPECT_EQ(NX, size[0]);
      EXPECT_EQ(NY, size[1]);
      EXPECT_EQ(NZ, size[2]);
      // The spacing gets a tolerance because it passes through the file's own number format; the
      // labels have to be exact.
      EXPECT_NEAR(2.0, back->GetSpacing()[2], 1e-6);
      EXPECT_TRUE(std::equal(labels, labels + Count, back->GetBufferPointer()));
    } else {
      const std::vector<unsigned char> voxels = savedKestraneVoxels(written);
      EXPECT_TRUE(std::equal(voxels.begin(), voxels.end(), labels));
    }
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.insert(entry.path().filename().string());
  // An Analyze image is a pair, so three saves leave four files; any other name would be a
  // leftover.
  EXPECT_EQ((std::set<std::string>{"x.hdr", "x.img", "y.gipl", "z.kes.gz"}), names);
  // A cancelled dialog writes nothing.
  ShownFileDialog cancelled;
  // An empty name stands for Cancel.
  wxTEST_DIALOG(sendTool(editor, Frame::SaveId), ExpectFile("", cancelled));
  EXPECT_EQ(1, cancelled.shown);
}

TEST_F(RoiFilesTest, LoadInDatabaseModeChecksTheSelectionTheGeometryAndTheFile)
{
  wxLesionSegmentationEditorConfig& config = editor->GetConfig();
  // The value while no mask is selected; the load must turn it into a warning and not into a file
  // name.
  ASSERT_EQ("ERROR", config.GetImageType2());
  ShownMessage none;
  wxTEST_DIALOG(sendTool(editor, Frame::LoadRoiId), ExpectMessage(wxID_OK, none));
  EXPECT_EQ("WARNING", none.caption);
  EXPECT_EQ("Please select a mask image first in the Process Tab", none.message);
  // Masked to the button flags, so the icon is ignored and only a lone OK button passes.
  EXPECT_EQ(wxOK, none.style & (wxOK | wxCANCEL | wxYES_NO));

  // A mask 0.001 mm thicker than the image's slices.
  const std::string maskName = prefix + "FST2ROIMANU.kes.gz";
  // Two things differ from the entry, 16 bits instead of 8 and 2.001 mm instead of 2. The first
  // load has to fail on the size alone; the second, with the size corrected, shows that the bits
  // are no obstacle.
  vox::Kestrane mask(NX, NY, NZ, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1.0f, 1.0f, 2.001f);
  auto* m = static_cast<unsigned short*>(mask.data);
  m[at(12, 10, 4)] = 3;
  m[at(13, 10, 4)] = 3;
  mask.write(maskName.c_str());
  refillRoiChoices();
  ASSERT_EQ("FST2ROIMANU", config.GetImageType2());
  // A mark in the entry: it must survive the refused load and vanish with the accepted one.
  entryLabels(editor)[at(1, 1, 1)] = 5;
  ShownMessage refused;
  wxTEST_DIALOG(sendTool(editor, Frame::LoadRoiId), ExpectMessage(wxID_OK, refused));
  EXPECT_EQ("ERROR", refused.caption);
  EXPECT_EQ(MaskSizeError, refused.message);
  EXPECT_EQ((std::set<int>{0, 5}), labelsOf(entryLabels(editor), Count)) << "the entry keeps its labels";
  // A refused load must not switch on the tools that a loaded mask enables.
  EXPECT_FALSE(editor->IsToolEnabled(Frame::Roi3DId));

  // The right geometry, in 16 bits: cast to the entry's 8 bits.
  mask.setVoxelSize(1.0f, 1.0f, 2.0f);
  mask.write(maskName.c_str());
  {
    lumivex_test::StreamCapture out(std::cout);
    sendTool(editor, Frame::LoadRoiId);
    // The progress lines are looked up one by one, so other output may stand between them; their
    // order is not checked.
    for (const std::string& line : std::vector<std::string>{"OnToolBarLoadROI() NOT overwritten2\n", maskName + "\n",
                                   "Loading: " + maskName + "\n", "Loading2: " + maskName + "\n",
                                   "Loading3: " + maskName + "\n"})
      EXPECT_NE(std::string::npos, out.text().find(line)) << line;
  }
  // Label 5 is gone: a load replaces the entry and does not merge into it.
  EXPECT_EQ((std::set<int>{0, 3}), labelsOf(entryLabels(editor), Count));
  EXPECT_EQ(3, entryLabels(editor)[at(12, 10, 4)]);
  for (int tool : {Frame::Roi3DId, Frame::StatsId, Frame::SaveId}) EXPECT_TRUE(editor->IsToolEnabled(tool)) << tool;
  // The page shows it as its mask, in label 3's colour (blue) over the
  // grey block.
  wxVtkPageView* view = editor->GetPageView(1);
  vtkImageData* shown = view->AxialView->GetMaskImage();
  ASSERT_NE(nullptr, shown);
  EXPECT_EQ(3, static_cast<const unsigned char*>(shown->GetScalarPointer())[at(12, 10, 4)]);

  // A damaged file: an error naming it, and the entry stays.
  std::ofstream(maskName, std::ios::binary | std::ios::trunc) << "#KESTRANE-4#{ damaged";
  ShownMessage unreadable;
  wxTEST_DIALOG(sendTool(editor, Frame::LoadRoiId), ExpectMessage(wxID_OK, unreadable));
  EXPECT_EQ("Lumivex error", unreadable.caption);
  EXPECT_NE(std::string::npos, unreadable.message.find(maskName));
  // The file is found to be unreadable before anything in the entry is touched, so the labels of
  // the last good load remain.
  EXPECT_EQ((std::set<int>{0, 3}), labelsOf(entryLabels(editor), Count));
}

TEST_F(RoiFilesTest, LoadInFileModeReadsAGiplMaskThatItkWrote)
{
  editor->GetConfig().DatabaseMode = false;
  const std::string name = fs::absolute("itk.gipl").string();
  writeItkGipl(name);
  ShownFileDialog cancelled;
  // The cancelled dialog comes first, while the entry is still empty, so anything it loaded would
  // show.
  wxTEST_DIALOG(sendTool(editor, Frame::LoadRoiId), ExpectFile("", cancelled));
  EXPECT_EQ((std::set<int>{0}), labelsOf(entryLabels(editor), Count));
  ShownFileDialog chosen;
  wxTEST_DIALOG(sendTool(editor, Frame::LoadRoiId), ExpectFile(wxString::FromUTF8(name), chosen));
  EXPECT_EQ("Add an ROI Image", chosen.message);
  EXPECT_EQ(RoiWildcard, chosen.wildcard);
  // ITK reads the same file on its own, so the editor's reader is compared with another
  // implementation and not with itself.
  const ItkMask::Pointer expected = readWithItk(name, itk::GiplImageIO::New());
  EXPECT_TRUE(std::equal(entryLabels(editor), entryLabels(editor) + Count, expected->GetBufferPointer()));
  EXPECT_EQ((std::set<int>{0, 1, 2}), labelsOf(entryLabels(editor), Count));
}

// Pixels of the shot tinted towards the given component (the surfaces are
// half transparent).
int dominantPixels(vtkImageData* shot, int component)
{
  int dims[3];
  shot->GetDimensions(dims);
  int count = 0;
  for (int y = 0; y < dims[1]; ++y)
    for (int x = 0; x < dims[0]; ++x) {
      const std::array<int, 3> rgb = editor_test::pixel(shot, x, y);
      // The modulo steps below pick the two other components: for blue, 2, they are (3 % 3) = 0
      // and (4 % 3) = 1.
      const int c = rgb[static_cast<size_t>(component)];
      const int others = std::max(rgb[static_cast<size_t>((component + 1) % 3)],
                                  rgb[static_cast<size_t>((component + 2) % 3)]);
      // Grey pixels have equal components and never pass the margin of 30, so only clearly tinted
      // ones count.
      if (c > others + 30) ++count;
    }
  return count;
}

TEST_F(RoiFilesTest, RoiSurfacesShowTheLoadedLabelsInTheirColours)
{
  wxVtkPageView* view = editor->GetPageView(1);
  vtkIsosurfaceManager* surfaces = editor->GetRoiManager()->GetIsosurfaceManager(0);
  vtkRenderWindow* window3D = view->View3D->GetRenderWindow();
  // The button's state and its event are two separate things here: ToggleTool sets the first and
  // sendTool delivers the second, and a click would do both.
  editor->ToggleTool(Frame::Roi3DId, true);
  sendTool(editor, Frame::Roi3DId, true);
  // The manager is switched to visible even though there is nothing to show.
  EXPECT_EQ(1, surfaces->GetVisibility());
  EXPECT_TRUE(surfaces->GetIsosurfaces().empty()) << "an empty entry has no surface";
  // Kept as the baseline for the later counts, so the scene's own colours do not matter.
  const vtkSmartPointer<vtkImageData> empty = editor_test::screenshot(window3D);
  EXPECT_EQ(0, dominantPixels(empty, 0)) << "the grey image alone";
  editor->ToggleTool(Frame::Roi3DId, false);
  sendTool(editor, Frame::Roi3DId, false);
  EXPECT_EQ(0, surfaces->GetVisibility());

  editor->GetConfig().DatabaseMode = false;
  const std::string name = fs::absolute("labels.gipl").string();
  writeItkGipl(name);
  ShownFileDialog chosen;
  wxTEST_DIALOG(sendTool(editor, Frame::LoadRoiId), ExpectFile(wxString::FromUTF8(name), chosen));
  // The surfaces were switched off before the load and are switched on again after it; two of them
  // now stand for the two labels in the file.
  editor->ToggleTool(Frame::Roi3DId, true);
  sendTool(editor, Frame::Roi3DId, true);
  ASSERT_EQ(2u, surfaces->GetIsosurfaces().size());
  EXPECT_EQ((std::set<int>{1, 2}), std::set<int>(surfaces->GetLabels().begin(), surfaces->GetLabels().end()));
  vtkLookupTable* table = view->AxialView->GetLUT();
  for (size_t i = 0; i < surfaces->GetIsosurfaces().size(); ++i) {
    SCOPED_TRACE(i);
    double expected[4];
    // Surface i belongs to label i of GetLabels; the two lists run in parallel, and the colour
    // comes from the table that the slices use.
    table->GetTableValue(surfaces->GetLabels()[i], expected);
    const double* colour = surfaces->GetIsosurfaces()[i]->GetActor()->GetProperty()->GetColor();
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(expected[c], colour[c], 1e-6);
  }
  // Drawn in red (label 1) and green (label 2) where the empty entry drew
  // neither.
  const vtkSmartPointer<vtkImageData> shown = editor_test::screenshot(window3D);
  // The margin of 50 pixels keeps a few stray pixels from passing for a surface.
  EXPECT_GT(dominantPixels(shown, 0), dominantPixels(empty, 0) + 50);
  EXPECT_GT(dominantPixels(shown, 1), dominantPixels(empty, 1) + 50);
  editor->ToggleTool(Frame::Roi3DId, false);
  sendTool(editor, Frame::Roi3DId, false);
  const vtkSmartPointer<vtkImageData> hidden = editor_test::screenshot(window3D);
  EXPECT_LT(dominantPixels(hidden, 0), dominantPixels(shown, 0) - 50);
}

// The statistics dialogs the editor opened, oldest first.
std::vector<wxLesionSegmentationEditorStatistics*> statisticsDialogs()
{
  std::vector<wxLesionSegmentationEditorStatistics*> dialogs;
  // wxWidgets lists every top-level window here, the main frame included; the cast gives null for
  // those of another class.
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<wxLesionSegmentationEditorStatistics*>(window)) dialogs.push_back(dialog);
  return dialogs;
}

TEST_F(RoiFilesTest, StatsOpenAModelessDialogOfTheEntry)
{
  sendTool(editor, Frame::StatsId);
  std::vector<wxLesionSegmentationEditorStatistics*> dialogs = statisticsDialogs();
  ASSERT_EQ(1u, dialogs.size());
  wxLesionSegmentationEditorStatistics* first = dialogs[0];
  EXPECT_EQ(std::string("Lesions Statistics: ") + Title, first->GetTitle().utf8_str());
  EXPECT_TRUE(first->IsShown());
  EXPECT_FALSE(first->IsModal());
  // An empty mask gives two zeros and an error text, and the dialog opens all the same.
  EXPECT_EQ((std::vector<int>{0, 0}), first->GetStatistics());
  ASSERT_FALSE(first->GetTexts().empty());
  EXPECT_EQ("Error: No label in the mask", first->GetTexts()[0]->GetLabel());
  // Label colours of the big view's table.
  for (int label = 1; label <= 6; ++label) {
    double expected[4], given[4];
    editor->GetThumbnail()->GetBigView()->GetLUT()->GetTableValue(label, expected);
    first->GetLUT()->GetTableValue(label, given);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(expected[c], given[c]) << label;
  }
  EXPECT_TRUE(first->HasFlag(wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxCAPTION));

  // Two lesions of label 2 (4 and 1 voxels of 2 mm3).
  unsigned char* labels = entryLabels(editor);
  // Voxels x 3 and 4 in rows 3 and 4 touch and form one lesion of 4; the single voxel at (15, 15,
  // 6) is far from them and forms the second.
  for (unsigned x : {3u, 4u}) labels[at(x, 3, 2)] = labels[at(x, 4, 2)] = 2;
  labels[at(15, 15, 6)] = 2;
  sendTool(editor, Frame::StatsId);
  dialogs = statisticsDialogs();
  ASSERT_EQ(2u, dialogs.size()) << "the first stays open";
  // Finds the new dialog by excluding the known one, so the order of the list does not matter.
  wxLesionSegmentationEditorStatistics* second = dialogs[0] == first ? dialogs[1] : dialogs[0];
  // Five voxels of 2 mm3 make the 10 at the end.
  EXPECT_EQ((std::vector<int>{2, 2, 0, 0, 2, 10}), second->GetStatistics());
  // Destroying a top-level window is put off until the program is idle, so settle runs the events
  // that really delete them before the frame goes.
  for (auto* dialog : dialogs) dialog->Destroy();
  lumivex_test::settle();
}

TEST_F(RoiFilesTest, SegManualSwitchesThePageTracers)
{
  wxVtkPageView* view = editor->GetPageView(1);
  // On and then off, so the second round proves that the tool can also release the tracers.
  for (bool pressed : {true, false}) {
    SCOPED_TRACE(pressed);
    sendTool(editor, Frame::SegManualId, pressed);
    // One button acts on all three planes, and on each both the tracer widget and the view's
    // interaction must follow it.
    for (vtkViewImage2DWithTracer* plane : {view->AxialView, view->CoronalView, view->SagittalView}) {
      EXPECT_EQ(pressed ? 1 : 0, plane->GetTracerWidget()->GetEnabled());
      EXPECT_EQ(pressed, plane->GetInteractionOn());
    }
  }
}

}  // namespace
