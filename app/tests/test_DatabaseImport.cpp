// The database panel's Import, Export and Rotate under Xvfb, the whole road:
// the DICOM wizard over generated series, the flip dialog, the data-import
// wizard and the files in a scratch database, every dialog answered
// through wx's testing hooks.
#include "app/tests/support/WxTestSupport.h"
#include "app/tests/support/KilledCommit.h"
#include "dicom/tests/StartupLog.h"
#include "itkAddOn/tests/DicomFixtures.h"
#include "itkAddOn/tests/OutsideImageFixtures.h"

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
#include "vox/StagedWrite.h"
#include "tests/support/Nibabel.h"
#include "app/tests/support/OneHeadThreeWays.h"
#include "wxVtk/wxVtkImageFlip.h"

#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkNiftiImageIO.h>

#include <wx/checklst.h>
#include <wx/combobox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <clocale>
#include <map>
#include <cmath>
#include <locale>
#include <set>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
                 const std::function<std::string(int)>& position = nullptr, int rows = 8, int columns = 8,
                 gdcm::TransferSyntax::TSType syntax = gdcm::TransferSyntax::ExplicitVRLittleEndian)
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
    ASSERT_TRUE(dicom_fixture::WriteSlice(folder + "/" + prefix + std::to_string(i) + ".dcm", slice, syntax));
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

// What one flip dialog of an import offered: whether its orientation choice
// could change, what it showed, and the orientation it kept.
struct OfferedFlip {
  bool choiceEnabled = true;
  std::string choice;
  int orientation = -1;
};

// Accepts every flip dialog as it opens, recording what it offered.
Answer<wxVtkImageFlip> recordedFlip(std::vector<OfferedFlip>& offered)
{
  return Answer<wxVtkImageFlip>([&offered](wxVtkImageFlip* dialog) {
    auto* box = wxStaticCast(dialog->FindWindow(wxVtkImageFlip::ID_ORIENTATION), wxComboBox);
    offered.push_back({box->IsEnabled(), box->GetValue().utf8_string(), dialog->GetOrientation()});
    return int(wxID_OK);
  });
}

// Stores every image under the next patient ID of the list, whatever the
// prefill.
Answer<wxDataImporter> storeAs(const std::vector<std::string>& ids, std::size_t& next)
{
  return Answer<wxDataImporter>([&ids, &next](wxDataImporter* wizard) {
    wizard->GetPage()->m_IDText->ChangeValue(wxString::FromUTF8(ids.at(next++)));
    click(wizard, wxID_FORWARD);
    return wizard->GetReturnCode();
  });
}

// Runs the action with its dialogs answered in this order: the testing
// macro takes fewer.
void withDialogs(const std::function<void()>& action, const std::vector<const wxModalExpectation*>& expected)
{
  lumivex_test::GTestModalHook hook(__FILE__, __LINE__, __func__);
  for (const wxModalExpectation* expectation : expected) hook.AddExpectation(*expectation);
  action();
  hook.CheckUnmetExpectations();
}

// A DICOM position: i times two millimetres along the normal.
std::function<std::string(int)> along(double x, double y, double z)
{
  return [x, y, z](int i) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << 2 * i * x << "\\" << 2 * i * y << "\\" << 2 * i * z;
    return text.str();
  };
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

// Scanners and archives pad slices with zero bytes after the Pixel Data:
// whatever the padding's length and the encoding, a series with such a
// slice imports whole through the wizard's Finish, its three slices stored
// with the voxels pydicom decodes.
TEST_F(DatabaseImportTest, DicomImportTakesZeroPaddedSlices)
{
  std::vector<std::size_t> tails;
  for (std::size_t zeros = 1; zeros <= 16; ++zeros) tails.push_back(zeros);
  tails.insert(tails.end(), {100, 300, 4096, 2400004});
  const std::vector<std::size_t> someTails = {5, 12, 2400004};
  struct Case {
    const char* encoding;
    gdcm::TransferSyntax::TSType syntax;
    const std::vector<std::size_t>& tails;
  };
  const Case cases[] = {
      {"explicit little endian", gdcm::TransferSyntax::ExplicitVRLittleEndian, tails},
      {"explicit big endian", gdcm::TransferSyntax::ExplicitVRBigEndian, tails},
      {"implicit little endian", gdcm::TransferSyntax::ImplicitVRLittleEndian, someTails},
      {"deflated", gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian, someTails},
  };

  std::vector<std::string> slices, names;
  std::vector<std::vector<int>> stored;
  for (const Case& c : cases)
    for (const std::size_t zeros : c.tails) {
      names.push_back(std::string(c.encoding) + ", " + std::to_string(zeros) + " zero bytes");
      SCOPED_TRACE(names.back());
      const std::string folder = dicom_fixture::FreshFolder(home + "/dicom-padded-" + std::to_string(stored.size()));
      writeSeries(folder, "A", "1.2.826.0.9." + std::to_string(stored.size() + 1), "T2 TSE", 10, "1\\0\\0\\0\\1\\0",
                  nullptr, 8, 8, c.syntax);
      ASSERT_TRUE(dicom_fixture::PadDataSet(folder + "/A1.dcm", zeros));
      fs::remove_all(database);
      fs::create_directories(database);
      wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                    dicomWizard(folder), flip(wxID_OK), dataImporter(true));
      unsigned dimensions[3] = {8, 8, 3};
      stored.push_back(storedVoxels(DatabaseImagePath(database, "DOEJOHN1", "20070305", "FST2"), dimensions));
      ASSERT_EQ(stored.back().size(), 3u * 64u);
      for (int k = 0; k < 3; ++k) slices.push_back(folder + "/A" + std::to_string(k) + ".dcm");
    }

  if (!dicom_fixture::HavePydicom()) GTEST_SKIP() << "pydicom is not installed";
  std::string text;
  const std::vector<std::vector<int>> pixels = dicom_fixture::PydicomPixels(home, slices, text);
  ASSERT_EQ(pixels.size(), slices.size()) << text;
  for (std::size_t c = 0; c < stored.size(); ++c)
    for (std::size_t k = 0; k < 3; ++k) {
      // The axial series is stored in its own voxel order, slice k at z = k.
      const std::vector<int> slice(stored[c].begin() + 64 * k, stored[c].begin() + 64 * (k + 1));
      ASSERT_EQ(slice, pixels[3 * c + k]) << names[c] << ", slice " << k;
    }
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
  // The box names the file and says why.
  EXPECT_EQ(error.message.rfind("Error while reading file.\n(check the log window for more details)\n\n" + broken, 0),
            0u)
      << error.message;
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

// The one head as nibabel writes it (R-A-S), in L-P-S and in P-I-R order,
// through the panel's import as through the comparison module's read: the
// same voxels are stored for all three, offered in the database's axes.
TEST_F(DatabaseImportTest, FileImportStoresOneHeadInThreeOrdersAlike)
{
  using lumivex_test::OneHead;
  const std::vector<lumivex_test::HeadFile> files = lumivex_test::WriteOneHeadThreeWays(home);
  ASSERT_GE(files.size(), 2u);
  setRadio(wxLumivexDatabasePanel::ImportOtherId);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < files.size(); ++i) ids.push_back("H" + std::to_string(i + 1));
  std::size_t next = 0;
  std::vector<OfferedFlip> offered;
  for (const lumivex_test::HeadFile& file : files) {
    SCOPED_TRACE(file.name);
    ShownFileDialog chosen;
    wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                  ExpectFile(wxString::FromUTF8(file.path), chosen), recordedFlip(offered), storeAs(ids, next));
    ASSERT_EQ(offered.size(), next);
    EXPECT_FALSE(offered.back().choiceEnabled);
    unsigned dimensions[3] = {OneHead::Size[0], OneHead::Size[1], OneHead::Size[2]};
    EXPECT_EQ(storedVoxels(DatabaseImagePath(database, ids[next - 1], "19850101", "T13D"), dimensions),
              OneHead::Voxels());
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

// Series at 45 degrees in plane (two directions equally near each patient
// axis), at 44.9 degrees, double oblique and tilted by 15 degrees, between
// two axial series: one Finish offers and stores all six, in the axis order
// nearest to each, and every flip dialog keeps AXIAL without a choice.
TEST_F(DatabaseImportTest, DicomImportStoresEveryObliqueSeriesBetweenTheOthers)
{
  const std::string folder = dicom_fixture::FreshFolder(home + "/dicom-oblique");
  struct Series {
    const char* prefix;
    std::string orientation;
    std::function<std::string(int)> position;
    int base;
    bool doubleOblique = false;
  } series[] = {
      {"BEFORE", "1\\0\\0\\0\\1\\0", along(0, 0, 1), 10},
      {"DEG45", "0.707107\\0.707107\\0\\-0.707107\\0.707107\\0", along(0, 0, 1), 1010},
      {"DEG449", "0.708340\\0.705872\\0\\-0.705872\\0.708340\\0", along(0, 0, 1), 2010},
      {"OBLIQUE", "0.663414\\0.383022\\-0.642788\\0.105040\\0.802872\\0.586824",
       along(0.740843, -0.456826, 0.492404), 3010, true},
      {"TILT15", "1\\0\\0\\0\\0.965926\\0.258819", along(0, -0.258819, 0.965926), 4010},
      {"AFTER", "1\\0\\0\\0\\1\\0", along(0, 0, 1), 5010},
  };
  int number = 0;
  for (const Series& s : series)
    writeSeries(folder, s.prefix, "1.2.826.0.2.20." + std::to_string(++number), "T1", s.base, s.orientation,
                s.position);
  const std::vector<std::string> ids = {"V1", "V2", "V3", "V4", "V5", "V6"};
  std::size_t next = 0;
  std::vector<OfferedFlip> offered;
  const auto flipped = recordedFlip(offered);
  const auto stored = storeAs(ids, next);
  ShownMessage beAware;
  const ExpectMessage accept(wxID_OK, beAware);
  const auto wizard = dicomWizard(folder);
  std::vector<const wxModalExpectation*> dialogs = {&accept, &wizard};
  for (std::size_t i = 0; i < ids.size(); ++i) dialogs.insert(dialogs.end(), {&flipped, &stored});
  withDialogs([&] { press(wxLumivexDatabasePanel::ImportId); }, dialogs);
  ASSERT_EQ(next, ids.size());
  for (const OfferedFlip& flip : offered) {
    EXPECT_FALSE(flip.choiceEnabled);
    EXPECT_EQ(flip.choice, "AXIAL");
    EXPECT_EQ(flip.orientation, 0);
  }
  // Each stored image is known by its smallest voxel, its series' base.
  std::set<int> seen;
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    vox::Kestrane image{TclString(DatabaseImagePath(database, id, "20070305", "T13D").c_str())};
    const auto* voxels = static_cast<const uint16_t*>(image.data);
    const std::size_t count = std::size_t(image.xdim) * image.ydim * image.zdim;
    const int base = *std::min_element(voxels, voxels + count);
    const Series* s = nullptr;
    for (const Series& candidate : series)
      if (candidate.base == base) s = &candidate;
    ASSERT_NE(s, nullptr) << base;
    seen.insert(base);
    SCOPED_TRACE(s->prefix);
    // Pixel (row r, column c) of slice k holds base + 100 k + 8 r + c.  In
    // plane, columns run towards the left and rows towards the back; the
    // double-oblique slices run most towards the left, their rows towards
    // the back and their columns most downwards.
    const unsigned expected[3] = {s->doubleOblique ? 3u : 8u, 8u, s->doubleOblique ? 8u : 3u};
    ASSERT_EQ(image.xdim, expected[0]);
    ASSERT_EQ(image.ydim, expected[1]);
    ASSERT_EQ(image.zdim, expected[2]);
    for (unsigned z = 0; z < image.zdim; ++z)
      for (unsigned y = 0; y < image.ydim; ++y)
        for (unsigned x = 0; x < image.xdim; ++x) {
          const int value = s->doubleOblique ? base + 100 * int(x) + 8 * int(y) + 7 - int(z)
                                             : base + 100 * int(z) + 8 * int(y) + int(x);
          ASSERT_EQ(voxels[x + image.xdim * (y + image.ydim * z)], value) << x << " " << y << " " << z;
        }
  }
  EXPECT_EQ(seen.size(), ids.size());
}

// Files whose direction puts two of their axes equally near one patient
// axis, or nearly so, between a Kestrane file and an Analyze file: each is
// stored, the NIfTI files with the orientation kept at AXIAL, the two others
// (which arrive in their stored order) with the choice offered.
TEST_F(DatabaseImportTest, FileImportStoresObliqueFilesAndKeepsTheirOrientation)
{
  const std::string kestrane = storeImage("SRC", "20000101", "T13D");  // 5 x 4 x 3, voxel i holds i
  const std::string analyze = home + "/oblique-analyze.hdr";
  {
    vox::Kestrane copy{TclString(kestrane.c_str())};
    copy.write(analyze.c_str());
  }
  using ImageType = itk::Image<short, 3>;
  const double h = std::sqrt(0.5), c = std::cos(44.9 * M_PI / 180), s = std::sin(44.9 * M_PI / 180);
  const double t = std::cos(15 * M_PI / 180), u = std::sin(15 * M_PI / 180);
  struct File {
    const char* name;
    double columns[3][3];  // the direction's columns
    unsigned stored[3];    // the stored image's dimensions
  } files[] = {
      {"deg45.nii", {{h, h, 0}, {-h, h, 0}, {0, 0, 1}}, {0, 0, 0}},  // either axis order is as near
      {"deg449.nii", {{c, s, 0}, {-s, c, 0}, {0, 0, 1}}, {5, 4, 3}},
      {"oblique.nii",
       {{0.663414, 0.383022, -0.642788}, {0.105040, 0.802872, 0.586824}, {0.740843, -0.456826, 0.492404}},
       {3, 4, 5}},
      {"tilt15.nii", {{1, 0, 0}, {0, t, u}, {0, -u, t}}, {5, 4, 3}},
  };
  std::vector<std::string> order = {kestrane};
  for (const File& file : files) {
    auto image = ImageType::New();
    image->SetRegions(ImageType::SizeType{{5, 4, 3}});
    image->Allocate();
    image->FillBuffer(7);
    ImageType::DirectionType direction;
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) direction[r][col] = file.columns[col][r];
    image->SetDirection(direction);
    auto writer = itk::ImageFileWriter<ImageType>::New();
    writer->SetInput(image);
    writer->SetFileName(home + "/" + file.name);
    ASSERT_NO_THROW(writer->Update());
    order.push_back(home + "/" + file.name);
  }
  order.push_back(analyze);

  setRadio(wxLumivexDatabasePanel::ImportOtherId);
  const std::vector<std::string> ids = {"W1", "W2", "W3", "W4", "W5", "W6"};
  std::size_t next = 0;
  std::vector<OfferedFlip> offered;
  for (const std::string& file : order) {
    SCOPED_TRACE(file);
    ShownFileDialog chosen;
    wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                  ExpectFile(wxString::FromUTF8(file), chosen), recordedFlip(offered), storeAs(ids, next));
  }
  ASSERT_EQ(next, ids.size());
  ASSERT_EQ(offered.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(order[i]);
    const bool kept = i != 0 && i != ids.size() - 1;
    EXPECT_EQ(offered[i].choiceEnabled, !kept);
    EXPECT_EQ(offered[i].choice, "AXIAL");
    vox::Kestrane image{TclString(DatabaseImagePath(database, ids[i], "19850101", "T13D").c_str())};
    const unsigned* expected = kept ? files[i - 1].stored : nullptr;
    if (!kept || expected[0] == 0) {
      EXPECT_EQ(std::size_t(image.xdim) * image.ydim * image.zdim, 60u);
      continue;
    }
    EXPECT_EQ(image.xdim, expected[0]);
    EXPECT_EQ(image.ydim, expected[1]);
    EXPECT_EQ(image.zdim, expected[2]);
  }
}

// The file import with damaged files: DICOM slices with zero bytes after
// their Pixel Data are stored with their voxels, where GDCM's IO ended the
// process; files cut short, a slice cut short and DICOM files without an
// image end the import with the read error, the file and the reason on the
// log, and nothing is stored for them.
TEST_F(DatabaseImportTest, FileImportStoresPaddedSlicesAndRefusesDamagedFiles)
{
  const std::vector<outside_fixture::Case> cases = outside_fixture::WriteAllCases(home + "/outside");
  ASSERT_FALSE(cases.empty());
  setRadio(wxLumivexDatabasePanel::ImportOtherId);
  std::map<std::string, std::string> storedAs;
  for (const outside_fixture::Case& row : cases) {
    SCOPED_TRACE(row.name + ": " + row.path);
    ShownFileDialog chosen;
    if (row.readable) {
      const std::string id = "D" + std::to_string(storedAs.size() + 1);
      storedAs[row.path] = id;
      wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                    ExpectFile(wxString::FromUTF8(row.path), chosen), flip(wxID_OK), dataImporter(true, nullptr, id));
      EXPECT_TRUE(fs::exists(DatabaseImagePath(database, id, "19850101", "T13D")));
      continue;
    }
    const std::vector<std::string> before = contents();
    ShownMessage error;
    StreamCapture err(std::cerr);
    wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                  ExpectFile(wxString::FromUTF8(row.path), chosen), ExpectMessage(wxID_OK, error));
    // The box holds the file and the reason, as the log does, and neither
    // holds the place in the source that threw.
    EXPECT_EQ(error.message.rfind("Error while reading file.\n(check the log window for more details)\n\n", 0), 0u);
    for (const std::string& text : {error.message, err.text()}) {
      EXPECT_NE(text.find(row.path), std::string::npos) << text;
      EXPECT_NE(text.find(row.reason), std::string::npos) << text;
      EXPECT_EQ(text.find(".cpp:"), std::string::npos) << text;
    }
    EXPECT_EQ(contents(), before);
  }
  // The padded slices keep their voxels (pixel i holds 100 + i), and every
  // other whole file its own, a NIfTI file's scale slope applied.
  for (const outside_fixture::Case& row : cases)
    if (row.readable) {
      SCOPED_TRACE(row.name + ": " + row.path);
      const bool dicom = row.path.find("/dicom/") != std::string::npos;
      unsigned dimensions[3] = {dicom ? 8u : row.size[0], dicom ? 8u : row.size[1], dicom ? 1u : row.size[2]};
      std::vector<int> expected(static_cast<std::size_t>(dimensions[0]) * dimensions[1] * dimensions[2]);
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = dicom ? int(100 + i) : row.value(i);
      EXPECT_EQ(storedVoxels(DatabaseImagePath(database, storedAs[row.path], "19850101", "T13D"), dimensions),
                expected);
    }
}

// Files of several values per voxel (NRRD files whose fourth or first axis
// is a list, an RGB NIfTI file) are stored with the first value of each
// voxel, saying so; grey stored as colour is stored without a word; a NIfTI
// file whose voxel sizes are 0 is stored with those of its sform.
TEST_F(DatabaseImportTest, FileImportStoresTheFirstValueOfEachVoxelAndTheVoxelSizesOfTheSform)
{
  const std::vector<outside_fixture::ComponentCase> rows = outside_fixture::WriteComponentCases(home + "/values");
  ASSERT_FALSE(rows.empty());
  setRadio(wxLumivexDatabasePanel::ImportOtherId);
  int patient = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + ": " + row.path);
    ShownFileDialog chosen;
    ShownMessage said;
    const std::string id = "C" + std::to_string(++patient);
    if (row.components > 1) {
      wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                    ExpectFile(wxString::FromUTF8(row.path), chosen), ExpectMessage(wxID_OK, said), flip(wxID_OK),
                    dataImporter(true, nullptr, id));
      EXPECT_EQ(said.message, row.path + " holds 3 values per voxel: only the first value of each voxel is imported.");
    } else {
      wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                    ExpectFile(wxString::FromUTF8(row.path), chosen), flip(wxID_OK), dataImporter(true, nullptr, id));
    }
    unsigned dimensions[3] = {outside_fixture::kSize[0], outside_fixture::kSize[1], outside_fixture::kSize[2]};
    std::vector<int> expected(static_cast<std::size_t>(dimensions[0]) * dimensions[1] * dimensions[2]);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = row.value(i);
    EXPECT_EQ(storedVoxels(DatabaseImagePath(database, id, "19850101", "T13D"), dimensions), expected);
  }
  const std::string zero = outside_fixture::WriteZeroVoxelSizeCase(home + "/sizes");
  ASSERT_FALSE(zero.empty());
  ShownFileDialog chosen;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                ExpectFile(wxString::FromUTF8(zero), chosen), flip(wxID_OK), dataImporter(true, nullptr, "Z1"));
  vox::Kestrane stored{TclString(DatabaseImagePath(database, "Z1", "19850101", "T13D").c_str())};
  EXPECT_FLOAT_EQ(stored.vx, 0.5f);
  EXPECT_FLOAT_EQ(stored.vy, 0.75f);
  EXPECT_FLOAT_EQ(stored.vz, 2.0f);
}

// A 4-D NIfTI file (ITK's and nibabel's example4d.nii.gz) is stored as its
// first volume, saying so, with the voxels a 3-D file of the same header
// gives: not in its raw voxel order, mirrored front to back.
TEST_F(DatabaseImportTest, FileImportStoresTheFirstVolumeOfA4DFileAsA3DFileOfItsHeader)
{
  const auto pairs = outside_fixture::WriteFourDimensionalPairs(home + "/four");
  ASSERT_FALSE(pairs.empty());
  setRadio(wxLumivexDatabasePanel::ImportOtherId);
  int patient = 0;
  for (const auto& [four, three] : pairs) {
    SCOPED_TRACE(four);
    ShownFileDialog chosen;
    ShownMessage said;
    const std::string fourId = "V" + std::to_string(++patient), threeId = "V" + std::to_string(++patient);
    wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                  ExpectFile(wxString::FromUTF8(four), chosen), ExpectMessage(wxID_OK, said), flip(wxID_OK),
                  dataImporter(true, nullptr, fourId));
    EXPECT_NE(said.message.find(four + " holds "), std::string::npos) << said.message;
    EXPECT_NE(said.message.find("only the first volume is imported"), std::string::npos) << said.message;
    wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                  ExpectFile(wxString::FromUTF8(three), chosen), flip(wxID_OK), dataImporter(true, nullptr, threeId));
    vox::Kestrane fromThree{TclString(DatabaseImagePath(database, threeId, "19850101", "T13D").c_str())};
    unsigned dimensions[3] = {fromThree.xdim, fromThree.ydim, fromThree.zdim};
    const auto* voxels = static_cast<const uint16_t*>(fromThree.data);
    const std::vector<int> expected(voxels, voxels + std::size_t(dimensions[0]) * dimensions[1] * dimensions[2]);
    EXPECT_EQ(storedVoxels(DatabaseImagePath(database, fourId, "19850101", "T13D"), dimensions), expected);
  }
}

// Files that state no orientation (a NIfTI file with both orientation codes
// 0, an NRRD file without space directions, an Analyze file, a DICOM slice
// without Image Orientation (Patient)) keep the acquisition choice of the
// flip dialog; files that state one are offered in the database's axes.
TEST_F(DatabaseImportTest, FileImportKeepsTheAcquisitionChoiceOfFilesThatStateNoOrientation)
{
  const std::vector<outside_fixture::OrientationCase> rows = outside_fixture::WriteOrientationCases(home + "/axes");
  ASSERT_FALSE(rows.empty());
  setRadio(wxLumivexDatabasePanel::ImportOtherId);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) ids.push_back("A" + std::to_string(i + 1));
  std::size_t next = 0;
  std::vector<OfferedFlip> offered;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    ShownFileDialog chosen;
    wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                  ExpectFile(wxString::FromUTF8(row.path), chosen), recordedFlip(offered), storeAs(ids, next));
    ASSERT_EQ(offered.size(), next);
    EXPECT_EQ(offered.back().choiceEnabled, !row.states);
  }
}

// A DICOM series without Image Orientation (Patient) keeps the acquisition
// choice in the DICOM import as well.
TEST_F(DatabaseImportTest, DicomImportKeepsTheAcquisitionChoiceOfASeriesWithoutOrientation)
{
  const std::string folder = dicom_fixture::FreshFolder(home + "/dicom-unoriented");
  writeSeries(folder, "UN", "1.2.3.77", "T2 TSE", 0, "");
  setRadio(wxLumivexDatabasePanel::ImportDicomId);
  std::vector<OfferedFlip> offered;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                dicomWizard(folder), recordedFlip(offered), dataImporter(true));
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_TRUE(offered[0].choiceEnabled);
}

// An axial, a sagittal and a coronal series saved by the DICOM wizard ("Save
// All" and "Save selected volumes as...") and imported again as files are
// stored voxel for voxel as their DICOM import; nibabel, reading the saved
// files by their direction, finds the voxels where the views show them (x
// towards the left, y towards the back, z upwards).
TEST_F(DatabaseImportTest, VolumesSavedByTheDicomWizardComeBackAsTheirDicomImport)
{
  const std::string folder = dicom_fixture::FreshFolder(home + "/dicom-saved");
  writeSeries(folder, "AX", "1.2.826.0.2.30.1", "T1", 10);
  writeSeries(folder, "SAG", "1.2.826.0.2.30.2", "T1", 1010, "0\\1\\0\\0\\0\\-1", along(1.5, 0, 0), 4, 6);
  writeSeries(folder, "COR", "1.2.826.0.2.30.3", "T1", 2010, "1\\0\\0\\0\\0\\-1", along(0, 1, 0), 5, 7);
  const std::string all = dicom_fixture::FreshFolder(home + "/saved-all");
  const std::string selected = dicom_fixture::FreshFolder(home + "/saved-selected");
  // Next, scan, both saves, Finish.
  const Answer<wxVtkDICOMImporter> saveThenFinish([&](wxVtkDICOMImporter* wizard) {
    click(wizard, wxID_FORWARD);
    wxVtkDICOMImporterPage2* page = wizard->GetSecondPage();
    page->GetImporter()->SetInputDirectory(folder);
    page->GetImporter()->Scan();
    page->RefreshTree();
    ShownDirDialog chooser;
    wxTEST_DIALOG(click(page, wxVtkDICOMImporterPage2::ID_SaveAll), ExpectDir(wxString::FromUTF8(all), chooser));
    wxTreeCtrl* tree = page->GetTree();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie); item.IsOk();
         item = tree->GetNextChild(tree->GetRootItem(), cookie))
      tree->SelectItem(item);
    wxCommandEvent menu(wxEVT_MENU, wxVtkDICOMImporterPage2::ID_SaveSelected);
    wxTEST_DIALOG(page->ProcessWindowEvent(menu), ExpectDir(wxString::FromUTF8(selected), chooser));
    click(wizard, wxID_FORWARD);
    return int(wxID_OK);
  });
  const std::vector<std::string> ids = {"D1", "D2", "D3", "A1", "A2", "A3", "S1", "S2", "S3"};
  std::size_t next = 0;
  std::vector<OfferedFlip> offered;
  const auto flipped = recordedFlip(offered);
  const auto stored = storeAs(ids, next);
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage), saveThenFinish,
                flipped, stored, flipped, stored, flipped, stored);
  ASSERT_EQ(next, 3u);

  // The stored images by their smallest voxel, the series' base.
  const auto storedImage = [&](const std::string& id) {
    vox::Kestrane image{TclString(DatabaseImagePath(database, id, id[0] == 'D' ? "20070305" : "19850101", "T13D").c_str())};
    const auto* voxels = static_cast<const uint16_t*>(image.data);
    std::vector<int> values(voxels, voxels + std::size_t(image.xdim) * image.ydim * image.zdim);
    values.push_back(int(image.xdim));
    values.push_back(int(image.ydim));
    values.push_back(int(image.zdim));
    return values;
  };
  std::map<int, std::vector<int>> fromDicom;
  for (const char* id : {"D1", "D2", "D3"}) {
    std::vector<int> values = storedImage(id);
    fromDicom[*std::min_element(values.begin(), values.end() - 3)] = values;
  }
  ASSERT_EQ(fromDicom.size(), 3u);

  std::vector<std::string> saved;
  for (const std::string& savedFolder : {all, selected})
    for (const auto& entry : fs::directory_iterator(savedFolder))
      if (entry.path().extension() == ".hdr") saved.push_back(entry.path().string());
  std::sort(saved.begin(), saved.end());
  ASSERT_EQ(saved.size(), 6u);
  setRadio(wxLumivexDatabasePanel::ImportOtherId);
  for (const std::string& file : saved) {
    SCOPED_TRACE(file);
    const std::string id = ids.at(next);
    ShownFileDialog chosen;
    wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                  ExpectFile(wxString::FromUTF8(file), chosen), flipped, stored);
    ASSERT_EQ(ids.at(next - 1), id);
    const std::vector<int> values = storedImage(id);
    const int base = *std::min_element(values.begin(), values.end() - 3);
    ASSERT_EQ(fromDicom.count(base), 1u) << base;
    EXPECT_EQ(values, fromDicom[base]);

    if (!lumivex_test::HaveNibabel()) continue;
    // nibabel's own reorientation of the saved file into x towards the
    // left, y towards the back, z upwards, with x running fastest.
    const std::string printed = lumivex_test::RunNibabel(
        file,
        "img = nib.load(path)\n"
        "ornt = nib.orientations.ornt_transform(nib.io_orientation(img.affine), "
        "nib.orientations.axcodes2ornt((\"L\", \"P\", \"S\")))\n"
        "data = nib.orientations.apply_orientation(np.asanyarray(img.dataobj), ornt)\n"
        "print(\" \".join(str(int(v)) for v in list(data.flatten(order=\"F\")) + list(data.shape)))");
    std::istringstream numbers(printed);
    std::vector<int> read;
    for (int v; numbers >> v;) read.push_back(v);
    EXPECT_EQ(read, fromDicom[base]) << printed;
  }
  EXPECT_EQ(next, ids.size());
  for (const OfferedFlip& flip : offered) EXPECT_FALSE(flip.choiceEnabled);
}

// A float NIfTI file with an interpolation rim below 0 and a few voxels
// above 65535 is stored after Yes to the question asked when it is read,
// those voxels at 0 and 65535; so is nibabel's own test image, where it is
// installed.  No, and nothing is stored.
TEST_F(DatabaseImportTest, FileImportStoresAFloatImageWithValuesOutsideTheStoredRangeAfterYes)
{
  using ImageType = itk::Image<float, 3>;
  auto image = ImageType::New();
  image->SetRegions(ImageType::SizeType{{5, 4, 3}});
  image->Allocate();
  float* voxels = image->GetBufferPointer();
  for (int i = 0; i < 60; ++i) voxels[i] = 100.25f * i;
  voxels[0] = -610.5f;
  voxels[1] = -0.25f;
  voxels[59] = 70000.f;
  const std::string nifti = home + "/rim.nii";
  {
    auto writer = itk::ImageFileWriter<ImageType>::New();
    writer->SetInput(image);
    writer->SetFileName(nifti);
    ASSERT_NO_THROW(writer->Update());
  }
  struct Case {
    std::string file, id, counts;
  } cases[] = {
      {nifti, "R1", "-610.5 and 70000, and the program holds images as unsigned 16-bit whole numbers from 0 to "
                    "65535: 2 voxels are below 0 and 1 voxel is above 65535."},
      {"/usr/lib/python3/dist-packages/nibabel/tests/data/anatomical.nii", "R2",
       "-610 and 30393, and the program holds images as unsigned 16-bit whole numbers from 0 to 65535: 26 voxels "
       "are below 0 and 0 voxels are above 65535."},
  };
  setRadio(wxLumivexDatabasePanel::ImportOtherId);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.file);
    if (!fs::exists(row.file)) continue;  // nibabel's test data is an extra check
    ShownFileDialog chosen;
    ShownMessage question, declined;
    const std::vector<std::string> before = contents();
    wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                  ExpectFile(wxString::FromUTF8(row.file), chosen), ExpectMessage(wxID_NO, declined));
    EXPECT_EQ(contents(), before);
    wxTEST_DIALOG(press(wxLumivexDatabasePanel::ImportId), ExpectMessage(wxID_OK, *new ShownMessage),
                  ExpectFile(wxString::FromUTF8(row.file), chosen), ExpectMessage(wxID_YES, question), flip(wxID_OK),
                  dataImporter(true, nullptr, row.id));
    EXPECT_EQ(question.caption, "Warning");
    EXPECT_EQ(question.message.rfind("The values of " + row.file + " lie between " + row.counts, 0), 0u)
        << question.message;
    EXPECT_EQ(declined.message, question.message);
    vox::Kestrane stored{TclString(DatabaseImagePath(database, row.id, "19850101", "T13D").c_str())};
    const auto* values = static_cast<const uint16_t*>(stored.data);
    const std::vector<uint16_t> all(values, values + std::size_t(stored.xdim) * stored.ydim * stored.zdim);
    if (row.id == "R1") {
      // The stored order is the file's: its direction is the identity.
      ASSERT_EQ(all.size(), 60u);
      EXPECT_EQ(all[0], 0);
      EXPECT_EQ(all[1], 0);
      EXPECT_EQ(all[2], 200);
      EXPECT_EQ(all[58], 5814);
      EXPECT_EQ(all[59], 65535);
    } else {
      EXPECT_EQ(all.size(), 33825u);
      EXPECT_EQ(*std::max_element(all.begin(), all.end()), 30393);
    }
  }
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

// Another process died inside the commit of a new image and its manual ROI
// (the image moved in, the ROI not yet): Rotate settles the exam folder
// before it reads them, so the new image and the new ROI turn together and
// nothing of the dead process stays.
TEST_F(DatabaseImportTest, RotateFirstSettlesACommitACrashCutShort)
{
  const std::string path = storeImage("R05", "20100101", "FST2");
  const std::string roi = DatabaseImagePath(database, "R05", "20100101", "FST2ROIMANU");
  const int at = 5 * (1 + 4 * 2);  // y 1, z 2
  const auto writeMask = [&](const std::string& name, int x) {
    vox::Kestrane mask(5, 4, 3, vox::WT_UNSIGNED_CHAR);
    auto* labels = static_cast<uint8_t*>(mask.data);
    std::fill(labels, labels + 60, uint8_t(0));
    labels[x + at] = 1;
    mask.write(name.c_str());
  };
  writeMask(roi, 0);
  panel->FillPatientChoice();
  ASSERT_TRUE(panel->GetImageChoice()->SetStringSelection("T2 sequence"));
  const std::vector<std::string> before = contents();

  // Killed after the commit's record and the image's move.
  ASSERT_TRUE(lumivex_test::KilledAtMove(2, [&] {
    vox::StagedWrite staged(path, lumivex_test::DyingRename);
    vox::Kestrane image(5, 4, 3, vox::WT_SIGNED_SHORT);
    for (int i = 0; i < 60; ++i) static_cast<int16_t*>(image.data)[i] = static_cast<int16_t>(100 + i);
    image.write(staged.Name().c_str());
    writeMask(staged.Stage(roi), 1);
    std::string error;
    staged.Commit(error);
  }));
  {
    vox::Kestrane image{TclString(path.c_str())}, mask{TclString(roi.c_str())};
    ASSERT_EQ(static_cast<const int16_t*>(image.data)[0], 100);  // the new image
    ASSERT_EQ(static_cast<const uint8_t*>(mask.data)[at], 1);     // beside the old ROI
  }

  wxTEST_DIALOG(press(wxLumivexDatabasePanel::RotateId), flip(wxID_OK, true));
  EXPECT_EQ(contents(), before);
  vox::Kestrane image{TclString(path.c_str())}, mask{TclString(roi.c_str())};
  EXPECT_EQ(static_cast<const int16_t*>(image.data)[4 + at], 100 + at);  // x 0 of the new image, at x 4
  const auto* labels = static_cast<const uint8_t*>(mask.data);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(labels[i], i == 3 + at ? 1 : 0) << i;  // x 1 of the new ROI, at x 3
}

std::string readBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A commit cut short in the exam folder and changed since does not settle:
// Rotate says so, naming the files, and turns nothing over the mixed set.
TEST_F(DatabaseImportTest, RotateRefusesAFolderThatDoesNotSettle)
{
  const std::string exam = database + "R06/20100101/";
  fs::create_directories(exam);
  const std::string path = DatabaseImagePath(database, "R06", "20100101", "FST2");
  const std::string roi = DatabaseImagePath(database, "R06", "20100101", "FST2ROIMANU");
  ASSERT_TRUE(lumivex_test::CutCommitChangedSince(path, roi));
  panel->FillPatientChoice();
  ASSERT_TRUE(panel->GetImageChoice()->SetStringSelection("T2 sequence"));
  const std::vector<std::string> before = contents();
  const std::string image = readBytes(path), mask = readBytes(roi);

  ShownMessage box;
  wxTEST_DIALOG(press(wxLumivexDatabasePanel::RotateId), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.shown, 1);
  EXPECT_NE(box.message.find(path + " is not turned"), std::string::npos) << box.message;
  EXPECT_NE(box.message.find(roi + " has been changed since"), std::string::npos) << box.message;
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(readBytes(path), image);
  EXPECT_EQ(readBytes(roi), mask);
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
