// Bringing images into the editor inside the program's main frame: the
// "Processing" page's choices over a scratch database, opening (with the
// aligned images built from their transformation files), the size and
// voxel-size checks, alignment on the T2 sequence, reorientation, and file
// mode.
#include "modules/LesionSegmentationEditor/tests/EditorTestSupport.h"

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "app/FoldPanelBar.h"
#include "app/SortedChoice.h"
#include "dicom/tests/DicomWizardSupport.h"
#include "itkAddOn/tests/OutsideImageFixtures.h"
#include "app/TabNotebook.h"
#include "app/wxLumivexDatabasePanel.h"
#include "blockmatching/TRX_Matrix.h"
#include "modules/LesionSegmentationEditor/RoiManager.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorProcessPanel.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "wxVtk/wxVtkImageFlip.h"
#include "wxVtk/wxVtkPageView.h"

#include <itkAffineTransform.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

#include <wx/config.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using editor_test::EditorFrame;
using editor_test::ExpectFlip;
using editor_test::ShownFlip;
using editor_test::examPrefix;
using editor_test::makeDatabase;
using editor_test::sendTool;
using lumivex_test::ExpectFile;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownFileDialog;
using lumivex_test::ShownMessage;
using Frame = wxLesionSegmentationEditorMainFrame;
using Panel = wxLesionSegmentationEditorProcessPanel;

// The test compares the whole message, so this text must match the program's wording to the
// letter, its grammar included.
const char* const SizeError =
    "The selected image does not share the same size or the same voxel size than the previous one and will not be "
    "loaded";

// All images written here share the 24 x 20 x 8 grid, so two of them can differ only in voxel size
// and grey level. A refusal between them therefore comes from the voxel sizes. The tests rely on a
// ramp of 10 per voxel along x that starts at base.
void writeImage(const std::string& name, float vx = 1.0f, float vy = 1.0f, float vz = 2.0f,
                unsigned short base = 100)
{
  editor_test::makeImage(24, 20, 8, vx, vy, vz, base)->write(name.c_str());
}

// One byte is enough where a test only looks at which file names exist. Such a file cannot be
// opened as an image.
void touch(const std::string& name) { std::ofstream(name) << "x"; }

// Chooses the item as the user does: selection, then the choice's event.
void pick(SortedChoice* choice, const std::string& text)
{
  // A failed ASSERT returns from this helper only; the calling test runs on with the old
  // selection. The text must be an item already in the list, so the choice has to be filled first.
  ASSERT_TRUE(choice->SetStringSelection(wxString::FromUTF8(text))) << text;
  // Selecting from code sends no choice event in wxWidgets, so the event is built by hand. Without
  // it the panel would not refill the dependent choices or update the configuration.
  wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
  event.SetEventObject(choice);
  event.SetInt(choice->GetSelection());
  event.SetString(choice->GetStringSelection());
  choice->ProcessWindowEvent(event);
}

// The items come back in display order, so comparing the vector with a literal list checks the
// sorting as well as the contents.
std::vector<std::string> items(SortedChoice* choice)
{
  std::vector<std::string> list;
  for (unsigned i = 0; i < choice->GetCount(); ++i) list.emplace_back(choice->GetString(i).utf8_str());
  return list;
}

// Page 0 is the "Delineation" page, so the titles of opened images start at index 1 and a count of
// 1 means that no image is open.
std::vector<std::string> pageTitles(wxLesionSegmentationEditorInteractor* editor)
{
  std::vector<std::string> titles;
  for (size_t i = 0; i < editor->GetTabNotebook()->GetPageCount(); ++i)
    titles.emplace_back(editor->GetTabNotebook()->GetPageText(i).utf8_str());
  return titles;
}

double voxel(vtkImageData* image, int x, int y, int z) { return image->GetScalarComponentAsDouble(x, y, z, 0); }

// With no exam folder at all, each choice must hold one placeholder, and the configuration must
// hold empty codes rather than the placeholder text.
TEST(ProcessPanel, EmptyDatabaseShowsPlaceholdersAndEmptyCodes)
{
  makeDatabase();
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  wxAuiNotebook* control = editor->GetControlNotebook();
  ASSERT_EQ(2u, control->GetPageCount());
  EXPECT_EQ("Processing", control->GetPageText(1));
  Panel* panel = editor->GetProcessPanel();
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(control->GetPage(1), panel);
  EXPECT_EQ(2u, panel->GetFoldBar()->GetCount());
  EXPECT_EQ("Sequence Selection", panel->GetFoldBar()->GetFoldPanel(0)->GetCaption());
  EXPECT_EQ("ROI Image Selection", panel->GetFoldBar()->GetFoldPanel(1)->GetCaption());
  EXPECT_TRUE(panel->GetFoldBar()->GetFoldPanel(0)->IsExpanded());
  EXPECT_TRUE(panel->GetFoldBar()->GetFoldPanel(1)->IsExpanded());
  for (int s : {1, 2}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(std::vector<std::string>{"No patient in the database"}, items(panel->GetPatientChoice(s)));
    EXPECT_EQ(std::vector<std::string>{"No date of exam in the database"}, items(panel->GetDateChoice(s)));
    EXPECT_EQ(s == 1 ? "No sequence in the database" : "No ROI image in the database",
              panel->GetTypeChoice(s)->GetStringSelection());
  }
  wxLesionSegmentationEditorConfig& config = editor->GetConfig();
  EXPECT_EQ("", config.GetImageType1());
  EXPECT_EQ("", config.GetImageType2());
  // With patient, date and type all empty, only the two separators and the extension remain, which
  // is 9 characters. The folder in front depends on where the test runs, so only the tail is
  // compared.
  EXPECT_EQ("__.kes.gz", config.GetImageFileName1().substr(config.GetImageFileName1().size() - 9));
  EXPECT_EQ("__.kes.gz", config.GetImageFileName2().substr(config.GetImageFileName2().size() - 9));
  // Opening with nothing selected shows nothing and opens nothing.
  sendTool(editor, Frame::OpenVolId);
  EXPECT_EQ(1u, editor->GetTabNotebook()->GetPageCount());
}

// The three exams are set up so that each shows a different case: only a transformation, a
// sequence with its ROI, and another patient. Files are created before the frame, because the
// choices are first filled when the editor is built.
TEST(ProcessPanel, ChoicesFollowTheFoldersAndFilesOfTheDatabase)
{
  const std::string database = makeDatabase();
  const std::string later = examPrefix(database, "P1", "20080115");
  const std::string earlier = examPrefix(database, "P1", "20060301");
  const std::string other = examPrefix(database, "P2", "20070707");
  touch(earlier + "T13DonFST2.trsf");
  touch(later + "FST2.kes.gz");
  touch(later + "FST2ROIMANU.kes.gz");
  touch(other + "T13D.kes.gz");
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  Panel* panel = editor->GetProcessPanel();
  wxLesionSegmentationEditorConfig& config = editor->GetConfig();
  EXPECT_EQ((std::vector<std::string>{"P1", "P2"}), items(panel->GetPatientChoice(1)));
  EXPECT_EQ("P1", panel->GetPatientChoice(1)->GetStringSelection());
  EXPECT_EQ((std::vector<std::string>{"20060301", "20080115"}), items(panel->GetDateChoice(1)));
  EXPECT_EQ("20060301", panel->GetDateChoice(1)->GetStringSelection());
  // Only the transformation file: the aligned type is offered.
  EXPECT_EQ(std::vector<std::string>{"T1 aligned on T2"}, items(panel->GetTypeChoice(1)));
  // The configuration names the aligned image although only its .trsf file exists; opening is what
  // builds that image.
  EXPECT_EQ(earlier + "T13DonFST2.kes.gz", config.GetImageFileName1());
  EXPECT_EQ(std::vector<std::string>{"No ROI image in the database"}, items(panel->GetTypeChoice(2)));
  // An exam that exists but has no ROI gives the code "ERROR", unlike the empty code of a database
  // without patients.
  EXPECT_EQ("ERROR", config.GetImageType2());

  pick(panel->GetDateChoice(1), "20080115");
  // Selection 1 offers ROI images next to sequences, while selection 2, checked below for the same
  // exam, offers the ROI alone.
  EXPECT_EQ((std::vector<std::string>{"Manual Seg on T2", "T2 sequence"}), items(panel->GetTypeChoice(1)));
  pick(panel->GetTypeChoice(1), "T2 sequence");
  EXPECT_EQ(later + "FST2.kes.gz", config.GetImageFileName1());
  pick(panel->GetDateChoice(2), "20080115");
  EXPECT_EQ(std::vector<std::string>{"Manual Seg on T2"}, items(panel->GetTypeChoice(2)));
  EXPECT_EQ(later + "FST2ROIMANU.kes.gz", config.GetImageFileName2());

  // Another patient in selection 1 refills selection 1 only.
  pick(panel->GetPatientChoice(1), "P2");
  EXPECT_EQ(std::vector<std::string>{"20070707"}, items(panel->GetDateChoice(1)));
  EXPECT_EQ(std::vector<std::string>{"T1 sequence"}, items(panel->GetTypeChoice(1)));
  EXPECT_EQ(other + "T13D.kes.gz", config.GetImageFileName1());
  EXPECT_EQ("20080115", panel->GetDateChoice(2)->GetStringSelection());
  EXPECT_EQ(later + "FST2ROIMANU.kes.gz", config.GetImageFileName2());

  // A type unknown to the table and a selection other than 1 or 2 add
  // nothing.
  EXPECT_FALSE(panel->AppendTypeIfExists(3, "T13D", "T1 sequence"));
  // Selection 1 is on P2, whose exam holds a T13D file. Selection 2 is still on the P1 exam of
  // 20080115, which holds only the two FST2 files, so the same call gives false there.
  EXPECT_TRUE(panel->AppendTypeIfExists(1, "T13D", "T1 sequence"));
  EXPECT_FALSE(panel->AppendTypeIfExists(2, "T13D", "T1 sequence"));

  // A database change shows once the page is chosen again, the patient
  // chosen kept.
  touch(other + "T2FL.kes.gz");
  // The event goes straight to the editor, so the refresh runs whether or not page 1 was already
  // the selected one.
  wxAuiNotebookEvent changed(wxEVT_AUINOTEBOOK_PAGE_CHANGED, editor->GetControlNotebook()->GetId());
  changed.SetSelection(1);
  changed.SetEventObject(editor->GetControlNotebook());
  editor->GetControlNotebook()->SetSelection(1);
  editor->ProcessWindowEvent(changed);
  EXPECT_EQ("P2", panel->GetPatientChoice(1)->GetStringSelection());
  EXPECT_EQ((std::vector<std::string>{"T1 sequence", "T2-FLAIR sequence"}), items(panel->GetTypeChoice(1)));
}

// The choices keep what the user chose through a "Save" and a closed tab,
// follow a change of the database folder, and the commands work on what
// they show; a ROI is saved into the database its image came from.
TEST(ProcessPanel, ChoicesKeepTheUsersSelectionAndFollowTheDatabase)
{
  // P1 sorts first and is what a fresh fill selects. Choosing P2 therefore makes a lost selection
  // visible: a refill that forgot the user would show P1 again.
  const std::string database = makeDatabase();
  writeImage(examPrefix(database, "P1", "20080115") + "FST2.kes.gz");
  const std::string chosen = examPrefix(database, "P2", "20070707");
  writeImage(chosen + "FSDP.kes.gz");
  writeImage(chosen + "FST2.kes.gz");
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  Panel* panel = editor->GetProcessPanel();
  pick(panel->GetPatientChoice(1), "P2");
  pick(panel->GetTypeChoice(1), "PD sequence");
  // The lambda uses EXPECT, so one call reports every choice that differs, and it reads the panel
  // anew each time it is called.
  const auto shows = [&](const std::string& patient, const std::string& date, const std::string& type) {
    EXPECT_EQ(patient, panel->GetPatientChoice(1)->GetStringSelection());
    EXPECT_EQ(date, panel->GetDateChoice(1)->GetStringSelection());
    EXPECT_EQ(type, panel->GetTypeChoice(1)->GetStringSelection());
  };
  sendTool(editor, Frame::OpenVolId);
  ASSERT_EQ((std::vector<std::string>{"Delineation", "P2_20070707_FSDP"}), pageTitles(editor));
  sendTool(editor, Frame::SaveId);
  // The ROI's file name is that of its image with ROIMANU after the type code: FSDP gives
  // FSDPROIMANU.
  EXPECT_TRUE(fs::exists(chosen + "FSDPROIMANU.kes.gz"));
  shows("P2", "20070707", "PD sequence");
  // Opening the same image again adds a second page, at index 2. Closing that one leaves the first
  // page for the later "Save".
  sendTool(editor, Frame::OpenVolId);
  ASSERT_TRUE(editor->GetTabNotebook()->ClosePage(2));
  // Lets events left pending by the closed page run, so that a refill they cause would happen
  // before the choices are checked.
  editor_test::pump(50);
  shows("P2", "20070707", "PD sequence");

  // Another database folder, chosen on the "Database" page, holding the
  // same exam without its images: "Save" still writes beside the image it
  // was opened from, "Open" opens nothing the choices do not show.
  const std::string other = (fs::current_path() / "Other").string();
  // The folder lies in the working directory and may remain from an earlier run, so it is emptied
  // before it is built again.
  fs::remove_all(other);
  fs::create_directories(other + "/P2/20070707");
  wxLumivexDatabasePanel* databasePanel = editor->GetDatabasePanel();
  wxCommandEvent change(wxEVT_BUTTON, wxLumivexDatabasePanel::ChangeDatabaseId);
  change.SetEventObject(databasePanel);
  lumivex_test::ShownDirDialog shown;
  // wxTEST_DIALOG answers the modal dialog with the given expectation and fails the test if that
  // dialog does not appear. Without an answer the call would wait for a user.
  wxTEST_DIALOG(databasePanel->ProcessWindowEvent(change), lumivex_test::ExpectDir(wxString::FromUTF8(other), shown));
  ASSERT_EQ(other + "/", editor->GetConfig().GetDatabasePath());
  // The first "Save" already made this file. It is removed so that finding it again below proves
  // that the second "Save" wrote it.
  fs::remove(chosen + "FSDPROIMANU.kes.gz");
  editor->GetTabNotebook()->SetSelection(1);
  sendTool(editor, Frame::SaveId);
  EXPECT_TRUE(fs::exists(chosen + "FSDPROIMANU.kes.gz"));
  EXPECT_FALSE(fs::exists(other + "/P2/20070707/P2_20070707_FSDPROIMANU.kes.gz"));
  sendTool(editor, Frame::OpenVolId);
  // The two pages are "Delineation" and the image from the first database, which stays open
  // although its database is no longer the current one.
  EXPECT_EQ(2u, editor->GetTabNotebook()->GetPageCount()) << "nothing of the other database";
  shows("P2", "20070707", "No sequence in the database");
  // The exam folder exists but has no image, so patient and date stay in the name and only the
  // type becomes ERROR.
  EXPECT_EQ(other + "/P2/20070707/P2_20070707_ERROR.kes.gz", editor->GetConfig().GetImageFileName1());

  // An empty database folder: no patient, no date, no type, no name.
  const std::string empty = (fs::current_path() / "Empty").string();
  fs::remove_all(empty);
  fs::create_directories(empty);
  // The same event object is sent again; only the folder given to the dialog differs.
  wxTEST_DIALOG(databasePanel->ProcessWindowEvent(change), lumivex_test::ExpectDir(wxString::FromUTF8(empty), shown));
  sendTool(editor, Frame::OpenVolId);
  EXPECT_EQ(2u, editor->GetTabNotebook()->GetPageCount());
  EXPECT_EQ(std::vector<std::string>{"No date of exam in the database"}, items(panel->GetDateChoice(1)));
  EXPECT_EQ(std::vector<std::string>{"No date of exam in the database"}, items(panel->GetDateChoice(2)));
  EXPECT_EQ("", editor->GetConfig().GetPatientID1());
  EXPECT_EQ("", editor->GetConfig().GetExamDate1());
}

// The first image opened sets the reference dimensions and voxel sizes, and each later image is
// compared with them. The order of the steps matters: the T2 sequence with exact sizes has to come
// first.
TEST(OpenCommand, OpensDatabaseImagesAndRefusesOtherVoxelSizes)
{
  const std::string database = makeDatabase();
  const std::string prefix = examPrefix(database, "P1", "20080115");
  writeImage(prefix + "FST2.kes.gz");
  // Together with the next image this brackets the tolerance on voxel size. Against the reference
  // of 1.0, a difference of 0.0002 is refused and one of 0.00005 is accepted.
  writeImage(prefix + "T13D.kes.gz", 1.0002f);
  writeImage(prefix + "FSDP.kes.gz", 1.00005f);
  std::ofstream(prefix + "T2FL.kes.gz") << "not an image";
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  Panel* panel = editor->GetProcessPanel();
  pick(panel->GetTypeChoice(1), "T2 sequence");
  sendTool(editor, Frame::OpenVolId);
  EXPECT_EQ((std::vector<std::string>{"Delineation", "P1_20080115_FST2"}), pageTitles(editor));
  EXPECT_EQ(1, editor->GetCurrentPage());
  EXPECT_EQ(1, editor->GetThumbnail()->GetNumberOfItems());
  // Each opened page has its own ROI, so the ROI and thumbnail counts must grow with the pages and
  // stay unchanged after a refusal.
  EXPECT_EQ(1, editor->GetRoiManager()->GetNumberOfRois());
  for (int tool : {Frame::LoadRoiId, Frame::SelectId, Frame::AxialId, Frame::VolumeRenderingId})
    EXPECT_TRUE(editor->IsToolEnabled(tool)) << tool;
  for (int tool : {Frame::Roi3DId, Frame::StatsId, Frame::SaveId}) EXPECT_FALSE(editor->IsToolEnabled(tool)) << tool;
  EXPECT_EQ(24, editor->GetConfig().ReferenceDimensions[0]);
  EXPECT_FLOAT_EQ(2.0f, editor->GetConfig().ReferenceVoxelSizes[2]);
  // The page shows the file's voxels, origin at 0.
  vtkImageData* shown = editor->GetPageView(1)->GetImage();
  // At x = 3 the ramp gives 100 + 10 * 3 = 130.
  EXPECT_EQ(100 + 10 * 3, voxel(shown, 3, 1, 2));
  // The centre voxel stands out from the ramp, which alone would give 100 + 10 * 12 = 220. Finding
  // 1100 at this place also shows that y and z are not swapped or shifted.
  EXPECT_EQ(1100, voxel(shown, 12, 10, 4));
  EXPECT_EQ(0.0, shown->GetOrigin()[0]);

  pick(panel->GetTypeChoice(1), "T1 sequence");
  ShownMessage refused;
  wxTEST_DIALOG(sendTool(editor, Frame::OpenVolId), ExpectMessage(wxID_OK, refused));
  EXPECT_EQ("ERROR", refused.caption);
  EXPECT_EQ(SizeError, refused.message);
  EXPECT_EQ(2u, editor->GetTabNotebook()->GetPageCount());
  EXPECT_EQ(1, editor->GetRoiManager()->GetNumberOfRois());

  pick(panel->GetTypeChoice(1), "PD sequence");
  sendTool(editor, Frame::OpenVolId);
  EXPECT_EQ((std::vector<std::string>{"Delineation", "P1_20080115_FST2", "P1_20080115_FSDP"}), pageTitles(editor));
  EXPECT_EQ(2, editor->GetCurrentPage());
  EXPECT_EQ(2, editor->GetThumbnail()->GetNumberOfItems());
  EXPECT_EQ(2, editor->GetRoiManager()->GetNumberOfRois());

  // A database file ITK cannot read: the message, the pages stay.
  pick(panel->GetTypeChoice(1), "T2-FLAIR sequence");
  ShownMessage unreadable;
  wxTEST_DIALOG(sendTool(editor, Frame::OpenVolId), ExpectMessage(wxID_OK, unreadable));
  // The box gives only a general text, and it must differ from the size message: a file that
  // cannot be read has no sizes to compare.
  EXPECT_EQ("Error while reading file.\n(check the log window for more details)", unreadable.message);
  EXPECT_EQ(3u, editor->GetTabNotebook()->GetPageCount());
}

// The 4 x 4 result matrix: voxel of the aligned image -> voxel of the
// sequence; a rotation of 6 degrees about z and a translation.
std::array<double, 16> alignedMatrix()
{
  // The values are stored row by row, so the translation sits at indices 3, 7 and 11. Voxel (10,
  // 10, 2) of the aligned image maps to about (10.40, 10.24, 2.5) in the sequence: x is 9.945 -
  // 1.045 + 1.5.
  const double a = 6.0 * M_PI / 180.0;
  return {std::cos(a), -std::sin(a), 0, 1.5, std::sin(a), std::cos(a), 0, -0.75, 0, 0, 1, 0.5, 0, 0, 0, 1};
}

// The editor's own resampling is compared with ITK's for the same matrix, voxel by voxel. The
// sequence stays in memory as flair so that ITK starts from the very values that were written to
// the database.
TEST(OpenCommand, BuildsTheAlignedImageFromItsTransformationAndRemovesIt)
{
  const std::string database = makeDatabase();
  const std::string prefix = examPrefix(database, "P1", "20080115");
  writeImage(prefix + "FST2.kes.gz");
  auto flair = editor_test::makeImage(24, 20, 8, 1.0f, 1.0f, 2.0f, 300);
  flair->write((prefix + "T2FL.kes.gz").c_str());
  const std::array<double, 16> values = alignedMatrix();
  // The matrix borrows the array's memory instead of owning it, so values must outlive it and
  // _free_mat must not be called on it. The cast is needed because the data pointer is not const;
  // writing through it would be undefined behaviour.
  TRX_Matrix matrix{4, 4, const_cast<double*>(values.data())};
  ASSERT_EQ(1, _write_mat((prefix + "T2FLonFST2.trsf").c_str(), &matrix));
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  pick(editor->GetProcessPanel()->GetTypeChoice(1), "T2-FLAIR aligned on T2");
  ASSERT_EQ(prefix + "T2FLonFST2.kes.gz", editor->GetConfig().GetImageFileName1());
  sendTool(editor, Frame::OpenVolId);
  EXPECT_EQ((std::vector<std::string>{"Delineation", "P1_20080115_T2FLonFST2"}), pageTitles(editor));
  // The aligned image is a temporary product: it is deleted once loaded, and the transformation
  // remains so that it can be built again.
  EXPECT_FALSE(fs::exists(prefix + "T2FLonFST2.kes.gz"));
  EXPECT_TRUE(fs::exists(prefix + "T2FLonFST2.trsf"));

  // ITK's resampling of the sequence through the same transformation.
  using Image = itk::Image<float, 3>;
  auto floating = Image::New();
  Image::RegionType region;
  // The region starts at index 0, and ITK stores x fastest, then y, then z. The voxels can
  // therefore be copied in one run below.
  region.SetSize({24, 20, 8});
  floating->SetRegions(region);
  const double spacing[3] = {1.0, 1.0, 2.0};
  // Origin and directions keep ITK's defaults, zero and identity, so a physical point is simply
  // the index times the spacing. The conversion of the matrix below relies on this.
  floating->SetSpacing(spacing);
  floating->Allocate();
  const auto* source = static_cast<const unsigned short*>(flair->data);
  std::copy(source, source + 24 * 20 * 8, floating->GetBufferPointer());
  using Transform = itk::AffineTransform<double, 3>;
  auto transform = Transform::New();
  Transform::MatrixType linear;
  Transform::OutputVectorType offset;
  for (int i = 0; i < 3; ++i) {
    // ITK transforms work in physical units while the file holds voxel units, so each term is
    // multiplied by the spacing of its row and divided by that of its column. The z term is 2 * 1
    // / 2 = 1, and the z offset is 2 * 0.5 = 1.0.
    for (int j = 0; j < 3; ++j) linear(i, j) = spacing[i] * values[i * 4 + j] / spacing[j];
    offset[i] = spacing[i] * values[i * 4 + 3];
  }
  transform->SetMatrix(linear);
  // The transform's centre is left at zero, so the offset is the plain translation.
  transform->SetOffset(offset);
  auto resample = itk::ResampleImageFilter<Image, Image>::New();
  resample->SetInput(floating);
  // The filter's transform leads from output points to input points. That is also the direction of
  // the file's matrix, from aligned voxel to sequence voxel, so it is not inverted.
  resample->SetTransform(transform);
  resample->SetInterpolator(itk::LinearInterpolateImageFunction<Image, double>::New());
  resample->SetOutputParametersFromImage(floating);
  resample->SetDefaultPixelValue(0);
  resample->Update();
  vtkImageData* shown = editor->GetPageView(1)->GetImage();
  int compared = 0;
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x) {
        // Voxels whose source lies well inside the sequence: borders are
        // extrapolated differently.
        const double sx = values[0] * x + values[1] * y + values[3], sy = values[4] * x + values[5] * y + values[7],
                     sz = z + values[11];
        // Sources must lie at least one voxel inside the last indices 23, 19 and 7. Along z the
        // source is z + 0.5, so z = 0 gives 0.5 and z = 6 gives 6.5, both skipped; slices 1 to 5
        // remain.
        if (sx < 1 || sy < 1 || sz < 1 || sx > 22 || sy > 18 || sz > 6) continue;
        const float expected = resample->GetOutput()->GetPixel({x, y, z});
        // On a ramp of 10 per voxel, a tolerance of 1.0 corresponds to a shift of a tenth of a
        // voxel along x, so a wrong translation would not pass.
        ASSERT_NEAR(expected, voxel(shown, x, y, z), 1.0) << x << " " << y << " " << z;
        ++compared;
      }
  // If the condition above skipped everything, the loop would pass without comparing anything.
  // Five slices of 24 x 20 allow at most 2400 voxels, and more than 1000 must really have been
  // compared.
  EXPECT_GT(compared, 1000);
}

// Each row must fail before a page is made, and the message must name the file that stopped it.
TEST(OpenCommand, MissingSequenceOrUnreadableTransformationIsReported)
{
  const std::string database = makeDatabase();
  const std::string prefix = examPrefix(database, "P1", "20080115");
  writeImage(prefix + "FST2.kes.gz");
  // Both problems are present for this type, and the message is expected to name the missing
  // sequence, T13D.kes.gz.
  std::ofstream(prefix + "T13DonFST2.trsf") << "1 0 0\n";  // the sequence is missing too
  std::ofstream(prefix + "T2FLonFST2.trsf") << "1 0 0 0\n0 1 0\n";  // too few numbers
  writeImage(prefix + "T2FL.kes.gz");
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  Panel* panel = editor->GetProcessPanel();
  // Pairs the type chosen on the page with the path that has to appear in the message.
  struct Row {
    const char* type;
    std::string named;
  };
  for (const Row& row : {Row{"T1 aligned on T2", prefix + "T13D.kes.gz"}, Row{"T2-FLAIR aligned on T2", prefix + "T2FLonFST2.trsf"}}) {
    SCOPED_TRACE(row.type);
    pick(panel->GetTypeChoice(1), row.type);
    ShownMessage shown;
    wxTEST_DIALOG(sendTool(editor, Frame::OpenVolId), ExpectMessage(wxID_OK, shown));
    EXPECT_NE(std::string::npos, shown.message.find(row.named)) << shown.message;
    EXPECT_EQ(1u, editor->GetTabNotebook()->GetPageCount());
    // The configuration still names the aligned image of the chosen type, so this checks that no
    // partly built image stays in the database.
    EXPECT_FALSE(fs::exists(editor->GetConfig().GetImageFileName1()));
  }
}

TEST(AlignCommand, RegistersOnceAndNeedsTheT2Sequence)
{
  const std::string database = makeDatabase();
  const std::string prefix = examPrefix(database, "P1", "20080115");
  const std::string noT2 = examPrefix(database, "P2", "20080115");
  writeImage(noT2 + "T13D.kes.gz");
  writeImage(prefix + "FST2.kes.gz");
  // The three images have the same shape and position as the T2 sequence and differ from it only
  // in grey level, 200 instead of 100. The right registration is therefore the identity.
  for (const char* code : {"T13D", "T1GD", "T2FL"}) writeImage(prefix + code + ".kes.gz", 1.0f, 1.0f, 2.0f, 200);
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  Panel* panel = editor->GetProcessPanel();
  // The command works on the exam shown in selection 1, so choosing P2 leads it to an exam without
  // the T2 sequence.
  pick(panel->GetPatientChoice(1), "P2");
  ShownMessage missing;
  wxTEST_DIALOG(sendTool(editor, Frame::AlignId), ExpectMessage(wxID_OK, missing));
  EXPECT_EQ("Please import the T2 sequence first into the database", missing.message);
  EXPECT_FALSE(fs::exists(noT2 + "T13DonFST2.trsf"));

  pick(panel->GetPatientChoice(1), "P1");
  sendTool(editor, Frame::AlignId);
  for (const char* code : {"T13D", "T1GD", "T2FL"}) {
    const std::string name = prefix + code + "onFST2.trsf";
    ASSERT_TRUE(fs::exists(name)) << name;
    // This matrix starts empty and gets its memory from _alloc_mat, so it is released with
    // _free_mat once its values are checked.
    TRX_Matrix matrix{0, 0, nullptr};
    ASSERT_EQ(1, _alloc_mat(&matrix, 4, 4));
    EXPECT_EQ(1, _read_mat(name.c_str(), &matrix));
    // The same image: the identity within a tenth of a voxel.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(i % 5 == 0 ? 1.0 : 0.0, matrix.data[i], 0.1) << name << " " << i;
    _free_mat(&matrix);
    std::ofstream(name, std::ios::app) << "\n";  // marks the file: a second run must not rewrite it
  }
  // Only the transformations stay; the aligned types are now offered.
  EXPECT_FALSE(fs::exists(prefix + "T13DonFST2.kes.gz"));
  // Choosing the same date again refills the type list, which was last filled before the
  // transformations existed.
  pick(panel->GetDateChoice(1), "20080115");
  const std::vector<std::string> offered = items(panel->GetTypeChoice(1));
  EXPECT_NE(offered.end(), std::find(offered.begin(), offered.end(), "T1 aligned on T2"));

  lumivex_test::StreamCapture out(std::cout);
  sendTool(editor, Frame::AlignId);
  // The whole output is compared, so one line must stand for all three existing files and nothing
  // else may be printed.
  EXPECT_EQ("wxLesionSegmentationEditorInteractor::OnToolBarAlign() NOT overwritten\n", out.text());
  for (const char* code : {"T13D", "T1GD", "T2FL"}) {
    std::ifstream file(prefix + code + "onFST2.trsf");
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The file already ended with a line break, and the one appended after the first run makes
    // two. A second run that wrote the file again would have lost the extra one.
    EXPECT_EQ("\n\n", content.substr(content.size() - 2)) << code;
  }
}

// Page 2 is selected while the label is painted in the ROI of page 1. The test thus shows that a
// confirmed flip reaches the pages that are not selected as well.
TEST(FlipCommand, CancelKeepsEverythingAndOkReorientsEveryPage)
{
  makeDatabase();
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  std::vector<std::unique_ptr<vox::Kestrane>> images;
  for (unsigned short base : {100, 200, 300}) {
    // The bases 100, 200 and 300 follow the page order, so 100 * page below tells whether each
    // page still holds its own image.
    images.push_back(editor_test::makeImage(24, 20, 8, 1.0f, 1.0f, 2.0f, base));
    ASSERT_TRUE(editor_test::openImage(editor, *images.back(), wxString::Format("image %d", base)));
  }
  editor->GetTabNotebook()->SetSelection(2);
  // ROIs are numbered from 0 and image pages from 1, so page p goes with ROI p - 1. The pointer is
  // used only up to the cancelled flip; afterwards the label volumes are fetched again, since a
  // flip may replace them.
  auto* labels = static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(0)->labelVolume()->data);
  labels[5] = 1;
  const double before = voxel(editor->GetPageView(1)->GetImage(), 0, 1, 3);

  ShownFlip cancelled;
  wxTEST_DIALOG(sendTool(editor, Frame::FlipId), ExpectFlip(wxID_CANCEL, true, cancelled));
  EXPECT_EQ("Radiologic conventions", cancelled.title);
  EXPECT_EQ(before, voxel(editor->GetPageView(1)->GetImage(), 0, 1, 3));
  EXPECT_EQ(1, labels[5]);

  ShownFlip confirmed;
  wxTEST_DIALOG(sendTool(editor, Frame::FlipId), ExpectFlip(wxID_OK, true, confirmed));
  EXPECT_EQ(1, confirmed.shown);
  EXPECT_EQ(4u, editor->GetTabNotebook()->GetPageCount());
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const unsigned short base = static_cast<unsigned short>(100 * page);
    vtkImageData* shown = editor->GetPageView(page)->GetImage();
    int dims[3];
    shown->GetDimensions(dims);
    EXPECT_EQ(24, dims[0]);
    EXPECT_EQ(20, dims[1]);
    // Mirrored right-left: the ramp along x runs the other way.
    EXPECT_EQ(base + 10 * 23, voxel(shown, 0, 1, 3));
    EXPECT_EQ(base, voxel(shown, 23, 1, 3));
    // The thumbnail must show the very same image object as the page, not a second copy that could
    // stay unflipped.
    EXPECT_EQ(shown, editor->GetThumbnail()->GetItem(page - 1)->GetView()->GetImage());
    RoiImage* roi = editor->GetRoiManager()->GetRoi(page - 1);
    // The index is that of x 0, y 1, z 3, the voxel checked on the page, so the ROI's own image
    // must have turned with it.
    EXPECT_EQ(base + 10 * 23, static_cast<unsigned short*>(roi->image()->data)[(3 * 20 + 1) * 24]);
    const auto* cleared = static_cast<unsigned char*>(roi->labelVolume()->data);
    // find_if returns the end pointer only when all 3840 labels are zero. On page 1 this shows
    // that the label painted earlier is gone.
    EXPECT_EQ(cleared + 24 * 20 * 8, std::find_if(cleared, cleared + 24 * 20 * 8, [](unsigned char v) { return v; }));
  }
  EXPECT_EQ(24, editor->GetConfig().ReferenceDimensions[0]);

  // On the "Delineation" page the dialog is made and dropped, unseen.
  editor->GetTabNotebook()->SetSelection(0);
  // There is no wxTEST_DIALOG here on purpose: if the dialog were shown, nothing would answer it.
  sendTool(editor, Frame::FlipId);
}

// An image turned by Rotate on the "Database" page after its page was
// opened: Save writes nothing over its ROI and says why; the page opened
// again saves.
TEST(SaveCommand, RefusesARoiWhoseImageWasRotatedSinceItWasOpened)
{
  const std::string database = makeDatabase();
  const std::string prefix = examPrefix(database, "P1", "20080115");
  writeImage(prefix + "FST2.kes.gz");
  const std::string roi = prefix + "FST2ROIMANU.kes.gz";
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  sendTool(editor, Frame::OpenVolId);
  ASSERT_EQ((std::vector<std::string>{"Delineation", "P1_20080115_FST2"}), pageTitles(editor));
  editor->GetTabNotebook()->SetSelection(1);
  const auto paintLesion = [&](int page) {
    unsigned char* labels = static_cast<unsigned char*>(editor->GetRoiManager()->GetRoi(page - 1)->labelVolume()->data);
    // The index is (4 * 20 + 10) * 24 + 2 = 2162. The voxel lies off the centre, so a right-left
    // turn moves it, to x = 21, and changes the ROI file.
    labels[(size_t(4) * 20 + 10) * 24 + 2] = 1;  // x 2, y 10, z 4: the left side
  };
  paintLesion(1);
  sendTool(editor, Frame::SaveId);
  ASSERT_TRUE(fs::exists(roi));

  // Rotate on the editor's own "Database" page turns the image and its ROI.
  wxLumivexDatabasePanel* databasePanel = editor->GetDatabasePanel();
  // Fills the page's choices from the database, so that the T2 sequence can be selected for the
  // rotation.
  databasePanel->FillPatientChoice();
  ASSERT_TRUE(databasePanel->GetImageChoice()->SetStringSelection("T2 sequence"));
  ShownFlip flip;
  wxCommandEvent rotate(wxEVT_BUTTON, wxLumivexDatabasePanel::RotateId);
  rotate.SetEventObject(databasePanel);
  wxTEST_DIALOG(databasePanel->ProcessWindowEvent(rotate), ExpectFlip(wxID_OK, true, flip));
  ASSERT_EQ(1, flip.shown);
  const auto roiBytes = [&] {
    std::ifstream file(roi, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // Read after the rotation and before the refused "Save", so that any write by that "Save" would
  // show as a difference.
  const std::string turned = roiBytes();

  editor->GetTabNotebook()->SetSelection(1);
  ShownMessage refused;
  wxTEST_DIALOG(sendTool(editor, Frame::SaveId), ExpectMessage(wxID_OK, refused));
  EXPECT_EQ("Lumivex error", refused.caption);
  EXPECT_EQ("The image P1_20080115_FST2 was changed in the database since it was opened: it must be reopened "
            "before its ROI is saved",
            refused.message);
  EXPECT_EQ(turned, roiBytes()) << "the turned ROI stays";

  // Opened again, the page holds the turned image and saves.
  sendTool(editor, Frame::OpenVolId);
  // The page with the old orientation stays open at index 1, and the reopened image is at index 2.
  // The page must be selected explicitly because "Save" works on the current one.
  ASSERT_EQ(3u, editor->GetTabNotebook()->GetPageCount());
  editor->GetTabNotebook()->SetSelection(2);
  paintLesion(2);
  sendTool(editor, Frame::SaveId);
  // The new label is painted at x = 2 of the turned image, so the ROI differs from the turned file
  // and changed bytes prove that it was written.
  EXPECT_NE(turned, roiBytes());
}

TEST(OpenCommand, FileModeOpensTheChosenFilesWithTheirNames)
{
  makeDatabase();
  // The blank in the name checks that the path passes through unchanged. In file mode the page
  // title is the file name with its extension.
  const std::string good = (fs::current_path() / "scan one.kes.gz").string();
  writeImage(good);
  const std::string bad = (fs::current_path() / "broken.hdr").string();
  std::ofstream(bad) << "no header here";
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  // With this switch off, the open command asks for a file instead of using the "Processing"
  // page's choices.
  editor->GetConfig().DatabaseMode = false;
  ShownFileDialog chosen;
  wxTEST_DIALOG(sendTool(editor, Frame::OpenVolId), ExpectFile(wxString::FromUTF8(good), chosen));
  EXPECT_EQ("Choose an image", chosen.message);
  // A result of 0 means that the filter list begins with this entry, which makes it the one first
  // offered; further entries may follow.
  EXPECT_EQ(0u, chosen.wildcard.find("Image File (*.kes;*.kes.gz;*.hdr;*.gipl;*.mha;*.jpg;*.tif)|"));
  EXPECT_EQ((std::vector<std::string>{"Delineation", "scan one.kes.gz"}), pageTitles(editor));

  ShownFileDialog second;
  ShownMessage error;
  // The expectations are met in the order given: first the file dialog, then the error box.
  wxTEST_DIALOG(sendTool(editor, Frame::OpenVolId), ExpectFile(wxString::FromUTF8(bad), second),
                ExpectMessage(wxID_OK, error));
  EXPECT_EQ("Error while reading file.\n(check the log window for more details)", error.message);
  EXPECT_EQ(2u, editor->GetTabNotebook()->GetPageCount());

  // Cancelling the file dialog opens nothing.
  ShownFileDialog cancelled;
  // An empty path makes the expected dialog answer as if it were cancelled.
  wxTEST_DIALOG(sendTool(editor, Frame::OpenVolId), ExpectFile("", cancelled));
  EXPECT_EQ(2u, editor->GetTabNotebook()->GetPageCount());
}

// Damaged files through the editor's file open: DICOM slices with zero bytes
// after their Pixel Data open as pages, files cut short, a slice cut short
// and DICOM files without an image give the read error box with the reason
// on the log, and the program goes on.
TEST(OpenCommand, FileModeOpensPaddedSlicesAndRefusesDamagedFiles)
{
  makeDatabase();
  const std::vector<outside_fixture::Case> cases =
      outside_fixture::WriteAllCases((fs::current_path() / "outside").string());
  // An empty list would let the loop below pass without testing a file.
  ASSERT_FALSE(cases.empty());
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  editor->GetConfig().DatabaseMode = false;
  for (const outside_fixture::Case& row : cases) {
    SCOPED_TRACE(row.name + ": " + row.path);
    // Counted again for every file, because each padded slice that opens adds a page.
    const size_t pages = editor->GetTabNotebook()->GetPageCount();
    ShownFileDialog chosen;
    if (row.readable) {
      // The pages share one geometry: the padded slices (8 x 8 x 1) are
      // opened, the whole files of the other formats read elsewhere.
      if (row.path.find("/dicom/") == std::string::npos) continue;
      wxTEST_DIALOG(sendTool(editor, Frame::OpenVolId), ExpectFile(wxString::FromUTF8(row.path), chosen));
      EXPECT_EQ(pages + 1, editor->GetTabNotebook()->GetPageCount());
      continue;
    }
    ShownMessage error;
    // The capture lives for one file only, so the path and reason found in it cannot come from an
    // earlier one.
    lumivex_test::StreamCapture err(std::cerr);
    wxTEST_DIALOG(sendTool(editor, Frame::OpenVolId), ExpectFile(wxString::FromUTF8(row.path), chosen),
                  ExpectMessage(wxID_OK, error));
    EXPECT_EQ("Error while reading file.\n(check the log window for more details)", error.message);
    EXPECT_NE(err.text().find(row.path), std::string::npos) << err.text();
    EXPECT_NE(err.text().find(row.reason), std::string::npos) << err.text();
    EXPECT_EQ(pages, editor->GetTabNotebook()->GetPageCount());
  }
}

// The wizard among the open windows (it runs modally inside the command).
wxVtkDICOMImporter* runningWizard()
{
  // A window that was destroyed can stay in wxWidgets' list until its delayed deletion. Skipping
  // those pending deletion means that a closed wizard is not taken for a running one.
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* wizard = dynamic_cast<wxVtkDICOMImporter*>(window))
      if (!wxPendingDelete.Member(wizard)) return wizard;
  return nullptr;
}

TEST(OpenDicomCommand, OpensOnePagePerVolumeNamedByTheWizard)
{
  makeDatabase();
  const std::string folder = dicom_fixture::FreshFolder((fs::current_path() / "dicom").string());
  dicom_wizard_test::WriteSeries(folder, "b", "1.2.826.0.1.2", "B", 3, 8, 10, 200);
  dicom_wizard_test::WriteSeries(folder, "c", "1.2.826.0.1.3", "C", 3, 8, 10, 300);
  EditorFrame frame;
  wxLesionSegmentationEditorInteractor* editor = frame.Editor;
  editor->GetConfig().DatabaseMode = false;

  std::vector<std::string> names;
  // Queued before the command starts, because sendTool returns only when the modal wizard has
  // closed; the wizard's own event loop runs the lambda. Capturing local variables by reference
  // works for the same reason: they are still alive at that time.
  editor->CallAfter([&] {
    wxVtkDICOMImporter* wizard = runningWizard();
    ASSERT_NE(nullptr, wizard);
    dicom_wizard_test::Forward(wizard);
    dicom_wizard_test::OpenFolder(wizard->GetSecondPage(), folder);
    // The names are read before Finish, while the wizard and its importer still exist, and are
    // compared with the page titles afterwards.
    names = dicom_wizard_test::VolumeNames(wizard->GetImporter().GetPointer());
    dicom_wizard_test::Forward(wizard);  // Finish
  });
  sendTool(editor, Frame::OpenDicomId);
  // This must be an ASSERT, since the next line reads names[0] and names[1].
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ((std::vector<std::string>{"Delineation", names[0], names[1]}), pageTitles(editor));
  EXPECT_EQ(2, editor->GetCurrentPage());
  EXPECT_EQ(2, editor->GetRoiManager()->GetNumberOfRois());
  EXPECT_EQ(nullptr, runningWizard());
  // Signed 16-bit voxels of the series, origin at 0.
  vtkImageData* shown = editor->GetPageView(1)->GetImage();
  EXPECT_EQ(VTK_SHORT, shown->GetScalarType());
  EXPECT_EQ(0.0, shown->GetOrigin()[2]);
  int dims[3];
  shown->GetDimensions(dims);
  EXPECT_EQ(3, dims[2]);
  // The product 8 * 10 * 3 = 240 is compared, so the check does not depend on which of 8 and 10 is
  // the width.
  EXPECT_EQ(8 * 10 * 3, editor->GetConfig().ReferenceDimensions[0] * editor->GetConfig().ReferenceDimensions[1] *
                            editor->GetConfig().ReferenceDimensions[2]);

  // Cancelled: nothing opens.
  editor->CallAfter([] {
    // The test for null keeps the lambda from clicking in a wizard that did not open.
    if (wxVtkDICOMImporter* wizard = runningWizard()) dicom_wizard_test::Click(wizard, wxID_CANCEL);
  });
  sendTool(editor, Frame::OpenDicomId);
  EXPECT_EQ(3u, editor->GetTabNotebook()->GetPageCount());
}

}  // namespace
