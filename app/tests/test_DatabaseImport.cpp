// The database panel's Import, Export and Rotate under Xvfb, the whole road:
// the DICOM wizard over generated series, the flip dialog, the data-import
// wizard and the files in a scratch database, every dialog answered
// through wx's testing hooks.
#include "app/tests/support/WxTestSupport.h"
#include "dicom/tests/StartupLog.h"
#include "itkAddOn/tests/DicomFixtures.h"

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "app/DatabasePaths.h"
#include "app/SortedChoice.h"
#include "app/wxDataImporter.h"
#include "app/wxLumivexDatabasePanel.h"
#include "dicom/DatabaseDicomHooks.h"
#include "dicom/wxVtkDICOMExporter.h"
#include "dicom/wxVtkDICOMImporter.h"
#include "dicom/wxVtkDICOMImporterPage2.h"
#include "vox/Kestrane.h"
#include "wxVtk/wxVtkImageFlip.h"

#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkNiftiImageIO.h>

#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using lumivex_test::ExpectDir;
using lumivex_test::ExpectFile;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownDirDialog;
using lumivex_test::ShownFileDialog;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;
namespace fs = std::filesystem;

namespace {

// Answers one modal dialog of type T with what the function returns.
template <typename T>
class Answer : public wxExpectModalBase<T, Answer<T>>
{
public:
  explicit Answer(std::function<int(T*)> act) : m_Act(std::move(act)) {}

protected:
  int OnInvoked(T* dialog) const override { return m_Act(dialog); }

private:
  std::function<int(T*)> m_Act;
};

void click(wxWindow* window, int id)
{
  wxWindow* button = window->FindWindow(id);
  ASSERT_NE(button, nullptr);
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

// Drives the DICOM wizard as a user would: Next, scan the folder, Finish.
Answer<wxVtkDICOMImporter> dicomWizard(const std::string& folder)
{
  return Answer<wxVtkDICOMImporter>([folder](wxVtkDICOMImporter* wizard) {
    click(wizard, wxID_FORWARD);
    wxVtkDICOMImporterPage2* page = wizard->GetSecondPage();
    page->GetImporter()->SetInputDirectory(folder);
    page->GetImporter()->Scan();
    page->RefreshTree();
    click(wizard, wxID_FORWARD);
    return wxID_OK;
  });
}

Answer<wxVtkImageFlip> flip(int answer, bool flipRL = false)
{
  return Answer<wxVtkImageFlip>([answer, flipRL](wxVtkImageFlip* dialog) {
    if (flipRL) click(dialog, wxVtkImageFlip::ID_FLIP_RL);
    return answer;
  });
}

struct Prefill {
  std::string id, day, month, year, type;
};

// Reads the prefilled fields, then finishes (or cancels) the data-import
// wizard.
Answer<wxDataImporter> dataImporter(bool finish, Prefill* seen = nullptr, const std::string& id = "F01")
{
  return Answer<wxDataImporter>([finish, seen, id](wxDataImporter* wizard) {
    wxDataImporterPage1* page = wizard->GetPage();
    if (seen)
      *seen = {page->m_IDText->GetValue().utf8_string(), page->m_Day->GetStringSelection().utf8_string(),
               page->m_Month->GetStringSelection().utf8_string(), page->m_Year->GetStringSelection().utf8_string(),
               page->m_Type->GetStringSelection().utf8_string()};
    if (!finish) return int(wxID_CANCEL);
    if (page->m_IDText->GetValue().empty()) page->m_IDText->ChangeValue(wxString::FromUTF8(id));
    click(wizard, wxID_FORWARD);
    return wizard->GetReturnCode();
  });
}

// Three slices of 8 x 8 pixels, pixel i of slice k holding base + 100 k + i;
// axial unless another orientation and slice positions are given.
void writeSeries(const std::string& folder, const std::string& prefix, const std::string& uid,
                 const std::string& description, int base, const std::string& orientation = "1\\0\\0\\0\\1\\0",
                 const std::function<std::string(int)>& position = nullptr, int rows = 8, int columns = 8)
{
  for (int i = 0; i < 3; ++i) {
    dicom_fixture::Slice slice;
    slice.rows = rows;
    slice.columns = columns;
    slice.text[{0x0020, 0x000E}] = uid;
    slice.text[{0x0008, 0x0021}] = "20240102";
    slice.text[{0x0008, 0x0020}] = "20070305";
    slice.text[{0x0008, 0x103E}] = description;
    slice.text[{0x0010, 0x0010}] = "DOE^JOHN 1";
    slice.text[{0x0008, 0x0060}] = "MR";
    slice.text[{0x0018, 0x0024}] = prefix;
    slice.text[{0x0020, 0x0013}] = std::to_string(i + 1);
    slice.text[{0x0020, 0x0037}] = orientation;
    slice.text[{0x0020, 0x0032}] = position ? position(i) : "0\\0\\" + std::to_string(2 * i);
    slice.pixelBase = base + 100 * i;
    ASSERT_TRUE(dicom_fixture::WriteSlice(folder + "/" + prefix + std::to_string(i) + ".dcm", slice));
  }
}

class DatabaseImportTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::setlocale(LC_ALL, "C");
    lumivex::InstallDatabaseDicomHooks();
    home = LUMIVEX_TEST_TMP_DIR;
    database = home + "/db/";
    fs::remove_all(database);
    fs::create_directories(database);
    paths.SetDatabasePath(database);
    frame = new wxFrame(nullptr, wxID_ANY, "database");
    panel = new wxLumivexDatabasePanel(frame, -1, &paths, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                                       wxEmptyString, frame);
    frame->Show();
  }
  void TearDown() override
  {
    frame->Destroy();
    lumivex_test::settle();
  }

  void press(int id)
  {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(panel->FindWindow(id));
    panel->ProcessWindowEvent(event);
  }
  void setRadio(int id)
  {
    wxStaticCast(panel->FindWindow(id), wxRadioButton)->SetValue(true);
  }
  // A stored image and the panel showing it.
  std::string storeImage(const std::string& patient, const std::string& exam, const std::string& code)
  {
    fs::create_directories(database + patient + "/" + exam);
    vox::Kestrane image(5, 4, 3, vox::WT_SIGNED_SHORT);
    auto* voxels = static_cast<int16_t*>(image.data);
    for (int i = 0; i < 5 * 4 * 3; ++i) voxels[i] = static_cast<int16_t>(i);
    const std::string path = DatabaseImagePath(database, patient, exam, code);
    image.write(path.c_str());
    panel->FillPatientChoice();
    return path;
  }
  std::vector<std::string> contents() const
  {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(database))
      entries.push_back(fs::relative(entry.path(), database).string());
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  std::string home, database;
  DatabasePaths paths;
  wxFrame* frame = nullptr;
  wxLumivexDatabasePanel* panel = nullptr;
};

// The voxels of a stored image, in file order.
std::vector<int> storedVoxels(const std::string& path, unsigned expectedDimensions[3])
{
  vox::Kestrane stored{TclString(path.c_str())};
  EXPECT_EQ(stored.wordType, vox::WT_UNSIGNED_SHORT);
  const unsigned dimensions[3] = {stored.xdim, stored.ydim, stored.zdim};
  for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(dimensions[axis], expectedDimensions[axis]) << "axis " << axis;
  const auto* voxels = static_cast<const uint16_t*>(stored.data);
  return std::vector<int>(voxels, voxels + size_t(stored.xdim) * stored.ydim * stored.zdim);
}

const char* const Missing = "The selected image does not exist in the database. Please select an existing image first.";

}  // namespace

// Two DICOM volumes: cancelling the first reorientation still offers the
// second, which is stored under the prefilled patient, date and type.
TEST_F(DatabaseImportTest, DicomImportSkipsACancelledReorientation)
{
  const std::string folder = dicom_fixture::FreshFolder(home + "/dicom-two");
  writeSeries(folder, "A", "1.2.826.0.2.1", "AX FLAIR", 10);
  writeSeries(folder, "B", "1.2.826.0.2.2", "T2 TSE", 20);
  ShownMessage beAware;
  Prefill seen;
  StreamCapture output(std::cout);
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, beAware), dicomWizard(folder),
                flip(wxID_CANCEL), flip(wxID_OK), dataImporter(true, &seen));
  EXPECT_EQ(beAware.message,
            "The importation of your dicom files will be realized in 3 steps:\n\n"
            "\t- Dicom importation of images  \n"
            "\t- Reorientation of each image to radiological convention \n"
            "\t- Specification of Patient ID, Exam Date and Image Type for each image");
  EXPECT_EQ(seen.id, "DOEJOHN1");
  EXPECT_EQ(seen.day + " " + seen.month + " " + seen.year, "5 March 2007");
  EXPECT_EQ(seen.type, "T2 sequence");
  EXPECT_EQ(contents(), (std::vector<std::string>{"DOEJOHN1", "DOEJOHN1/20070305",
                                                  "DOEJOHN1/20070305/DOEJOHN1_20070305_FST2.kes.gz"}));
  const std::string text = output.text();
  EXPECT_NE(("\n" + text).find("\n2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Name : DOE^JOHN 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Type : T2 TSE\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DOEJOHN1_20070305_FST2.kes.gz has been created in the database\n"), std::string::npos);
  // The stored voxels are the second series' (bases 20, 120, 220), unsigned.
  vox::Kestrane stored{TclString((database + "DOEJOHN1/20070305/DOEJOHN1_20070305_FST2.kes.gz").c_str())};
  EXPECT_EQ(stored.wordType, vox::WT_UNSIGNED_SHORT);
  EXPECT_EQ(stored.zdim, 3u);
  std::vector<int> firstVoxels;
  const auto* voxels = static_cast<const uint16_t*>(stored.data);
  for (unsigned z = 0; z < 3; ++z) firstVoxels.push_back(voxels[z * stored.xdim * stored.ydim]);
  std::sort(firstVoxels.begin(), firstVoxels.end());
  EXPECT_EQ(firstVoxels, (std::vector<int>{20, 120, 220}));
}

// Cancelling the data-import wizard of the first image ends the import: the
// second is not offered (an unexpected dialog would fail the test).
TEST_F(DatabaseImportTest, CancelledDataImportEndsTheImport)
{
  const std::string folder = dicom_fixture::FreshFolder(home + "/dicom-cancel");
  writeSeries(folder, "A", "1.2.826.0.3.1", "AX FLAIR", 10);
  writeSeries(folder, "B", "1.2.826.0.3.2", "T2 TSE", 20);
  Prefill seen;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                dicomWizard(folder), flip(wxID_OK), dataImporter(false, &seen));
  EXPECT_EQ(seen.type, "T2-FLAIR sequence");
  EXPECT_TRUE(contents().empty());
  // Declining the first box imports nothing either.
  ShownMessage declined;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_CANCEL, declined));
  EXPECT_TRUE(contents().empty());
}

// Other formats: the file is read through ITK and stored with empty
// prefills; an unreadable file ends the import with the read error.
TEST_F(DatabaseImportTest, FileImportReadsThroughItk)
{
  const std::string source = storeImage("SRC", "20000101", "T13D");
  setRadio(wxLumivexDatabasePanel::ImportOtherId);
  ShownFileDialog files;
  ShownMessage beAware;
  Prefill seen;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, beAware),
                ExpectFile(wxString::FromUTF8(source), files), flip(wxID_OK), dataImporter(true, &seen));
  EXPECT_EQ(beAware.message,
            "The importation of your files will be realized in 3 steps:\n\n"
            "\t- Selection of the file(s)  \n"
            "\t- Reorientation of each image to radiological convention \n"
            "\t- Specification of Patient ID, Exam Date and image type for each image");
  EXPECT_EQ(files.message, "Choose an image");
  EXPECT_EQ(seen.id, "");
  EXPECT_EQ(seen.day + " " + seen.month + " " + seen.year + " " + seen.type, "1 January 1985 T1 sequence");
  EXPECT_TRUE(fs::exists(database + "F01/19850101/F01_19850101_T13D.kes.gz"));
  // The lists show what was stored.
  EXPECT_EQ(panel->GetPatientChoice()->GetStringSelection(), "F01");
  EXPECT_EQ(panel->GetPatientChoice()->GetCount(), 2u);
  EXPECT_EQ(panel->GetExamChoice()->GetStringSelection(), "19850101");
  EXPECT_EQ(panel->GetImageChoice()->GetStringSelection(), "T1 sequence");

  const std::string broken = home + "/broken.hdr";
  std::ofstream(broken) << "not an image";
  ShownMessage error;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                ExpectFile(wxString::FromUTF8(broken), files), ExpectMessage(wxID_OK, error));
  EXPECT_EQ(error.message, "Error while reading file.\n(check the log window for more details)");
}

// One head in four files: a stored image (no direction), a NIfTI file in its
// voxel order (affine diag(-1, -1, 1) in the file's RAS terms, ITK's
// identity), a NIfTI file with the voxels flipped in x and y and an
// identity affine, and an Analyze file (no direction) in its voxel order:
// all four are stored with the same voxels.
TEST_F(DatabaseImportTest, FileImportStoresEveryOrientationAlike)
{
  const unsigned size[3] = {5, 4, 3};
  const std::string source = storeImage("SRC", "20000101", "T13D");  // voxel i holds i
  using ImageType = itk::Image<short, 3>;
  auto head = ImageType::New();
  head->SetRegions(ImageType::SizeType{{size[0], size[1], size[2]}});
  head->Allocate();
  auto flipped = ImageType::New();
  flipped->SetRegions(head->GetLargestPossibleRegion());
  flipped->Allocate();
  for (unsigned z = 0; z < size[2]; ++z)
    for (unsigned y = 0; y < size[1]; ++y)
      for (unsigned x = 0; x < size[0]; ++x) {
        const short value = static_cast<short>(x + size[0] * (y + size[1] * z));
        head->SetPixel({{x, y, z}}, value);
        flipped->SetPixel({{size[0] - 1 - x, size[1] - 1 - y, z}}, value);
      }
  ImageType::DirectionType flips;
  flips.SetIdentity();
  flips[0][0] = flips[1][1] = -1;
  flipped->SetDirection(flips);
  const std::string nifti = home + "/head.nii", niftiFlipped = home + "/head-flipped.nii",
                    analyze = home + "/head-analyze.hdr";
  for (const auto& [image, file] : {std::pair<ImageType*, std::string>{head, nifti}, {flipped, niftiFlipped}}) {
    auto writer = itk::ImageFileWriter<ImageType>::New();
    writer->SetInput(image);
    writer->SetFileName(file);
    ASSERT_NO_THROW(writer->Update());
  }
  {
    vox::Kestrane copy{TclString(source.c_str())};
    copy.write(analyze.c_str());
  }
  ASSERT_EQ(itk::NiftiImageIO::New()->DetermineFileType(analyze.c_str()),
            itk::NiftiImageIOEnums::NiftiFileEnum::Analyze75);

  setRadio(wxLumivexDatabasePanel::ImportOtherId);
  std::vector<int> expected(size[0] * size[1] * size[2]);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i);
  int patient = 0;
  for (const std::string& file : {source, nifti, niftiFlipped, analyze}) {
    SCOPED_TRACE(file);
    const std::string id = "O" + std::to_string(++patient);
    ShownFileDialog files;
    wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                  ExpectFile(wxString::FromUTF8(file), files), flip(wxID_OK), dataImporter(true, nullptr, id));
    unsigned dimensions[3] = {size[0], size[1], size[2]};
    EXPECT_EQ(storedVoxels(DatabaseImagePath(database, id, "19850101", "T13D"), dimensions), expected);
  }
}

// A sagittal series (rows along the patient's back, columns downwards,
// slices towards the left) is stored as an axial one is: x towards the
// left, y towards the back, z upwards, with the spacing following its axis.
TEST_F(DatabaseImportTest, DicomImportStoresASagittalSeriesInTheAxialOrder)
{
  const std::string folder = dicom_fixture::FreshFolder(home + "/dicom-sagittal");
  const int rows = 4, columns = 6;
  writeSeries(
      folder, "S", "1.2.826.0.2.9", "SAG T2", 10, "0\\1\\0\\0\\0\\-1",
      [](int i) { return std::to_string(3 * i) + "\\0\\0"; }, rows, columns);
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                dicomWizard(folder), flip(wxID_OK), dataImporter(true));
  const std::string path = DatabaseImagePath(database, "DOEJOHN1", "20070305", "FST2");
  unsigned dimensions[3] = {3, columns, rows};
  const std::vector<int> voxels = storedVoxels(path, dimensions);
  ASSERT_EQ(voxels.size(), size_t(3 * columns * rows));
  for (int z = 0; z < rows; ++z)
    for (int y = 0; y < columns; ++y)
      for (int x = 0; x < 3; ++x) {
        // Pixel (row r, column c) of slice k holds 10 + 100 k + r * columns + c; row 0 is the top.
        const int r = rows - 1 - z;
        ASSERT_EQ(voxels[x + 3 * (y + columns * z)], 10 + 100 * x + r * columns + y) << x << " " << y << " " << z;
      }
  vox::Kestrane stored{TclString(path.c_str())};
  EXPECT_FLOAT_EQ(stored.vx, 3.f);
}

// Rotate replaces the stored image by its flipped copy, same word type; a
// cancelled dialog and a missing image change nothing.
TEST_F(DatabaseImportTest, RotateReplacesTheStoredImage)
{
  const std::string path = storeImage("R01", "20100101", "FST2");
  ASSERT_EQ(panel->GetImageChoice()->GetStringSelection(), "T2 sequence");
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::RotateId), flip(wxID_CANCEL, true));
  {
    vox::Kestrane unchanged{TclString(path.c_str())};
    EXPECT_EQ(static_cast<const int16_t*>(unchanged.data)[0], 0);
  }
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::RotateId), flip(wxID_OK, true));
  vox::Kestrane rotated{TclString(path.c_str())};
  EXPECT_EQ(rotated.wordType, vox::WT_SIGNED_SHORT);
  std::vector<int16_t> values(static_cast<const int16_t*>(rotated.data),
                              static_cast<const int16_t*>(rotated.data) + 60);
  EXPECT_NE(values[0], 0);  // mirrored
  std::sort(values.begin(), values.end());
  for (int i = 0; i < 60; ++i) EXPECT_EQ(values[i], i);  // the same voxels

  fs::remove(path);
  ShownMessage box;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::RotateId), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.caption, "ERROR");
  EXPECT_EQ(box.message, Missing);
}

// The flip dialog of Rotate holds voxels of its own: they outlive the
// handler until the dialog's deferred destruction.
TEST_F(DatabaseImportTest, RotateGivesTheDialogAnImageOfItsOwn)
{
  storeImage("R01", "20100101", "FST2");
  wxVtkImageFlip* shown = nullptr;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::RotateId), Answer<wxVtkImageFlip>([&shown](wxVtkImageFlip* dialog) {
                  shown = dialog;
                  return int(wxID_CANCEL);
                }));
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(wxPendingDelete.Member(shown));  // not destroyed yet
  ASSERT_NE(shown->GetImage(), nullptr);
  const auto* voxels = static_cast<const int16_t*>(shown->GetImage()->GetScalarPointer());
  for (int i = 0; i < 60; ++i) EXPECT_EQ(voxels[i], i) << i;
}

// Rotate turns the image's manual ROI with it, through the same reslice;
// the ROIs of other images stay as they were.
TEST_F(DatabaseImportTest, RotateTurnsTheManualRoiOfTheImage)
{
  const std::string path = storeImage("R02", "20100101", "FST2");
  const auto storeMask = [&](const std::string& code) {
    vox::Kestrane mask(5, 4, 3, vox::WT_UNSIGNED_CHAR);
    auto* labels = static_cast<uint8_t*>(mask.data);
    std::fill(labels, labels + 60, uint8_t(0));
    labels[0 + 5 * (1 + 4 * 2)] = 1;  // x 0, y 1, z 2
    const std::string name = DatabaseImagePath(database, "R02", "20100101", code);
    mask.write(name.c_str());
    return name;
  };
  const std::string roi = storeMask("FST2ROIMANU"), other = storeMask("FSDPROIMANU");
  panel->FillPatientChoice();
  ASSERT_TRUE(panel->GetImageChoice()->SetStringSelection("T2 sequence"));
  const std::vector<std::string> before = contents();

  wxTEST_DIALOG(press(wxLumivexDatabasePanel::RotateId), flip(wxID_OK, true));
  EXPECT_EQ(contents(), before);  // nothing staged stays
  vox::Kestrane turned{TclString(roi.c_str())};
  EXPECT_EQ(turned.wordType, vox::WT_UNSIGNED_CHAR);
  ASSERT_EQ(turned.xdim * turned.ydim * turned.zdim, 60u);
  const auto* labels = static_cast<const uint8_t*>(turned.data);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(labels[i], i == 4 + 5 * (1 + 4 * 2) ? 1 : 0) << i;  // x 4 now
  vox::Kestrane image{TclString(path.c_str())};
  EXPECT_EQ(static_cast<const int16_t*>(image.data)[4 + 5 * (1 + 4 * 2)], 0 + 5 * (1 + 4 * 2));
  vox::Kestrane untouched{TclString(other.c_str())};
  EXPECT_EQ(static_cast<const uint8_t*>(untouched.data)[0 + 5 * (1 + 4 * 2)], 1);
}

// Rotate replaces the image and its manual ROI with files of the same
// permissions, kept for a group here.
TEST_F(DatabaseImportTest, RotateKeepsThePermissionsOfTheFilesItReplaces)
{
  const std::string path = storeImage("R03", "20100101", "FST2");
  const std::string roi = DatabaseImagePath(database, "R03", "20100101", "FST2ROIMANU");
  vox::Kestrane(5, 4, 3, vox::WT_UNSIGNED_CHAR).write(roi.c_str());
  fs::permissions(path, fs::perms(0640));
  fs::permissions(roi, fs::perms(0660));
  panel->FillPatientChoice();
  ASSERT_TRUE(panel->GetImageChoice()->SetStringSelection("T2 sequence"));

  wxTEST_DIALOG(press(wxLumivexDatabasePanel::RotateId), flip(wxID_OK, true));
  vox::Kestrane rotated{TclString(path.c_str())};
  EXPECT_NE(static_cast<const int16_t*>(rotated.data)[0], 0);  // mirrored
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(roi).permissions(), fs::perms(0660));
}

TEST_F(DatabaseImportTest, ExportToFilesAndToDicom)
{
  const std::string path = storeImage("P01", "20070305", "FST2");
  // Other formats: "out" gains ".hdr" and is read back by ITK's NIfTI IO.
  setRadio(wxLumivexDatabasePanel::ExportOtherId);
  ShownFileDialog save;
  const std::string out = home + "/out";
  fs::remove(out + ".hdr");
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ExportId), ExpectFile(wxString::FromUTF8(out), save));
  EXPECT_EQ(save.message, "Save ROI Mask Image as");
  ASSERT_TRUE(fs::exists(out + ".hdr"));
  auto reader = itk::ImageFileReader<itk::Image<short, 3>>::New();
  reader->SetImageIO(itk::NiftiImageIO::New());
  reader->SetFileName(out + ".hdr");
  ASSERT_NO_THROW(reader->Update());
  EXPECT_EQ(reader->GetOutput()->GetLargestPossibleRegion().GetSize()[0], 5u);

  // DICOM: the export dialog lists the image's file name.
  setRadio(wxLumivexDatabasePanel::ExportDicomId);
  std::vector<std::string> lines;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ExportId), Answer<wxVtkDICOMExporter>([&](wxVtkDICOMExporter* dialog) {
                  auto* list = wxStaticCast(dialog->FindWindow(wxVtkDICOMExporter::ID_List), wxCheckListBox);
                  for (unsigned i = 0; i < list->GetCount(); ++i) lines.push_back(list->GetString(i).utf8_string());
                  return wxID_CANCEL;
                }));
  EXPECT_EQ(lines, (std::vector<std::string>{"P01_20070305_FST2.kes.gz"}));

  // No image selected: "ERROR" box; "No image in the database" has no code.
  fs::remove(path);
  panel->FillPatientChoice();
  ShownMessage box;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ExportId), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.caption, "ERROR");
  EXPECT_EQ(box.message, Missing);
}

// The DICOM export of a database image, whose file holds no DICOM
// attributes: the slices carry Pixel Spacing, Slice Thickness and Image
// Orientation from the image's geometry, and Patient ID and Study Date from
// its place in the database, as pydicom reads them back.
TEST_F(DatabaseImportTest, DicomExportCarriesGeometryPatientAndExamDate)
{
  fs::create_directories(database + "P02/20110917");
  vox::Kestrane image(5, 4, 3, vox::WT_SIGNED_SHORT, 1, VM_INTERLACED, 0.5f, 1.25f, 3.0f);
  auto* voxels = static_cast<int16_t*>(image.data);
  for (int i = 0; i < 5 * 4 * 3; ++i) voxels[i] = static_cast<int16_t>(i);
  image.write(DatabaseImagePath(database, "P02", "20110917", "FST2").c_str());
  panel->FillPatientChoice();
  setRadio(wxLumivexDatabasePanel::ExportDicomId);
  const std::string out = home + "/dicom-out";
  fs::remove_all(out);
  fs::create_directories(out);
  ShownDirDialog chooser;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ExportId), Answer<wxVtkDICOMExporter>([](wxVtkDICOMExporter* dialog) {
                  click(dialog, wxVtkDICOMExporter::ID_Write);
                  return dialog->GetReturnCode();
                }),
                ExpectDir(wxString::FromUTF8(out), chooser));
  ASSERT_TRUE(fs::exists(out + "/IMG_3.dcm"));
  if (!dicom_fixture::HavePydicom()) GTEST_SKIP() << "pydicom is not installed";
  int status = 0;
  const std::string text = dicom_fixture::RunPython(
      home + "/exported.py",
      "import pydicom, sys\n"
      "for n in (1, 2, 3):\n"
      "    d = pydicom.dcmread(sys.argv[1] + '/IMG_%d.dcm' % n)\n"
      "    print(d.PatientID, d.StudyDate, [float(v) for v in d.PixelSpacing], float(d.SliceThickness),\n"
      "          [float(v) for v in d.ImageOrientationPatient], d.pixel_array.shape)\n",
      "'" + out + "'", status);
  ASSERT_EQ(status, 0) << text;
  const std::string line = "P02 20110917 [1.25, 0.5] 3.0 [1.0, 0.0, 0.0, 0.0, 1.0, 0.0] (4, 5)\n";
  EXPECT_EQ(text, line + line + line);
}
