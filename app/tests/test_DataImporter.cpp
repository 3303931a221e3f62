// The data-import wizard under Xvfb: its prefill rules, and Finish driven by
// the wizard's own Next button, writing into a scratch database that is
// read back with the image-file library and ITK.
#include "app/tests/support/WxTestSupport.h"
#include "dicom/tests/StartupLog.h"

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "app/wxDataImporter.h"
#include "vox/Kestrane.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include <itkImageFileReader.h>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <wx/choice.h>
#include <wx/datetime.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

using lumivex_test::ExpectMessage;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;
namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr own a wizard that has no parent window to delete it.
struct WizardDeleter {
  void operator()(wxWizard* wizard) const
  {
    // Destroy() only marks a top-level window for deletion, which happens in idle time. Settling
    // at once makes it happen here, so that no wizard lives on into the next test.
    wizard->Destroy();
    lumivex_test::settle();
  }
};

// A 6 x 5 x 4 image of the given VTK type: voxel i holds start + i * step.
vtkSmartPointer<vtkImageData> makeImage(int type, double start, double step = 1)
{
  // The 120 voxels are numbered with x fastest, from 0 to 119, so the last one holds start + 119 *
  // step. SetComponent takes a double and converts it to the image's type. The three spacings
  // differ, so axes mixed up on the way to the file would show.
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(6, 5, 4);
  image->SetSpacing(0.5, 1, 2);
  image->AllocateScalars(type, 1);
  for (vtkIdType i = 0; i < 6 * 5 * 4; ++i) image->GetPointData()->GetScalars()->SetComponent(i, 0, start + i * step);
  return image;
}

// Gives each test an empty database folder and the means to drive the wizard without a user:
// makeWizard builds it, run opens it, and within run's script fill sets the page and click presses
// a button.
class DataImporterTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The closing "/" is needed: the tests append relative names to this text directly.
    database = std::string(LUMIVEX_TEST_TMP_DIR) + "/db/";
    fs::remove_all(database);
    fs::create_directories(database);
  }

  // Several callers pass a temporary image whose smart pointer ends with the statement, so these
  // tests depend on the wizard holding its own reference to it. An empty name, date or description
  // leaves the page at its defaults.
  std::unique_ptr<wxDataImporter, WizardDeleter> makeWizard(vtkImageData* image, const std::string& name = "",
                                                            const std::string& date = "",
                                                            const std::string& description = "")
  {
    std::unique_ptr<wxDataImporter, WizardDeleter> wizard(new wxDataImporter(nullptr));
    wizard->SetData(image, database, name, date, description);
    return wizard;
  }

  // Runs the wizard modally with the script inside its modal loop; one it
  // leaves open is cancelled.
  static int run(wxDataImporter* wizard, const std::function<void()>& script)
  {
    // The script is queued before Run() because Run() blocks until the wizard closes; the modal
    // loop then picks it up. The script may refer to the test's local variables, since they
    // outlive that loop.
    wizard->CallAfter([wizard, script] {
      script();
      // After a refused Finish the wizard is still modal, and without this cancel Run() would
      // never return.
      if (wizard->IsModal()) click(wizard, wxID_CANCEL);
    });
    return wizard->Run();
  }

  // Sends the button's event directly and returns once it is handled, so a message box raised by
  // the click is opened and answered inside this call. On this wizard's page, wxID_FORWARD is
  // Finish.
  static void click(wxWizard* wizard, int id)
  {
    wxWindow* button = wizard->FindWindow(id);
    // A failed ASSERT leaves only this function; the calling script goes on.
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, id);
    // wxWizard tells Next from Back by the object the event comes from.
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
  }

  static void fill(wxDataImporter* wizard, const std::string& id, int day, int month, int year, int type)
  {
    wxDataImporterPage1* page = wizard->GetPage();
    // ChangeValue sends no text event, so the check made while typing does not run. An ID such as
    // "../x" thus reaches Finish, which has to refuse it itself.
    page->m_IDText->ChangeValue(wxString::FromUTF8(id));
    // The lists count from 0 and the years begin at 1985: 5 March 2007 is selections 4, 2 and 22.
    // The type is given as its index already.
    page->m_Day->SetSelection(day - 1);
    page->m_Month->SetSelection(month - 1);
    page->m_Year->SetSelection(year - 1985);
    page->m_Type->SetSelection(type);
  }

  // Everything under the database folder, relative to it.
  std::vector<std::string> contents() const
  {
    // Folders are listed as well as files, so an empty folder left behind also counts as something
    // created.
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(database))
      entries.push_back(fs::relative(entry.path(), database).string());
    // A directory is walked in no fixed order; sorting lets a test compare the whole list.
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  std::string database;
};

}  // namespace

TEST(DataImporterRules, PatientIdDateAndTypeGuesses)
{
  EXPECT_EQ(wxDataImporter::FilterPatientID("DOE^JOHN 1"), "DOEJOHN1");
  EXPECT_EQ(wxDataImporter::FilterPatientID("../../x"), "x");
  // The accented letter is two bytes in UTF-8 and both are dropped: what stays is A to Z, a to z
  // and 0 to 9.
  EXPECT_EQ(wxDataImporter::FilterPatientID("M\xC3\xBCller"), "Mller");

  // The expected numbers are list indices, so "20080115" gives 23, 0 and 14. Fewer than eight
  // characters give 0 throughout. Otherwise each part falls back to 0 by itself: 1980 lies before
  // the first year offered, yet its month and day are still read, and month 13 or day 32 does not
  // spoil the year.
  struct DateCase {
    const char* date;
    int year, month, day;
  } dates[] = {
      {"20080115", 2008 - 1985, 0, 14}, {"2008011", 0, 0, 0},       {"", 0, 0, 0},
      {"19800512", 0, 4, 11},          {"19851231", 0, 11, 30},     {"20071332", 2007 - 1985, 0, 0},
      {"2007AB05", 2007 - 1985, 0, 4}, {"ABCDEFGH", 0, 0, 0},       {"20070305 extra", 2007 - 1985, 2, 4},
  };
  for (const DateCase& row : dates) {
    SCOPED_TRACE(row.date);
    EXPECT_EQ(wxDataImporter::GetYearIndex(row.date), row.year);
    EXPECT_EQ(wxDataImporter::GetMonthIndex(row.date), row.month);
    EXPECT_EQ(wxDataImporter::GetDayIndex(row.date), row.day);
  }

  // Index 0 is also the answer when nothing is recognised. Capitals matter, as "t2 flair" shows,
  // and T2 together with PD or DP gives 2, where T2 alone gives 1.
  struct TypeCase {
    const char* description;
    int type;
  } types[] = {{"", 0},       {"AX FLAIR", 4}, {"T1 post Gado", 3}, {"PD/T2", 2},
               {"T2 TSE", 1}, {"t2 flair", 0}, {"MPRAGE", 0},       {"T2 DP", 2}};
  for (const TypeCase& row : types) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(wxDataImporter::GuessImageType(row.description), row.type);
  }
}

TEST_F(DataImporterTest, PageControlsAndPrefill)
{
  auto image = makeImage(VTK_SHORT, 0);
  auto wizard = makeWizard(image, "DOE^JOHN 1", "20080115", "AX FLAIR");
  EXPECT_EQ(wizard->GetTitle(), "Data Importer Wizard");
  wxDataImporterPage1* page = wizard->GetPage();
  EXPECT_EQ(page->m_IDLabel->GetLabel(), "Patient's ID :");
  EXPECT_EQ(page->m_IDLabel->GetId(), 0);
  EXPECT_EQ(page->m_Day->GetCount(), 31u);
  EXPECT_EQ(page->m_Month->GetString(11), "December");
  EXPECT_EQ(page->m_Year->GetString(0), "1985");
  // The list ends with the current year, so the expected text is worked out when the test runs.
  EXPECT_EQ(page->m_Year->GetString(page->m_Year->GetCount() - 1), wxString::Format("%d", wxDateTime::GetCurrentYear()));
  EXPECT_EQ(page->m_Type->GetString(4), "T2-FLAIR sequence");
  // The page is sized four to three from its best width, and the cast drops the fraction.
  EXPECT_EQ(wizard->GetPageSize().GetHeight(), static_cast<int>(page->GetBestSize().GetWidth() * 0.75));
  // Prefill.
  EXPECT_EQ(page->m_IDText->GetValue(), "DOEJOHN1");
  EXPECT_EQ(page->m_Day->GetStringSelection(), "15");
  EXPECT_EQ(page->m_Month->GetStringSelection(), "January");
  EXPECT_EQ(page->m_Year->GetStringSelection(), "2008");
  EXPECT_EQ(page->m_Type->GetStringSelection(), "T2-FLAIR sequence");
  // Pointers are compared: the view shows the very image it was given.
  EXPECT_EQ(page->m_Views[1]->GetImage(), image.Get());
  // A year after the last one offered shows the last one.
  wizard->SetData(image, database, "", "29990101", "");
  // SetData may be called again on the same wizard and fills the page anew.
  EXPECT_EQ(page->m_Year->GetSelection(), static_cast<int>(page->m_Year->GetCount()) - 1);
}

TEST_F(DataImporterTest, TypingAcceptsOnlyLettersAndDigitsAtTheEnd)
{
  auto wizard = makeWizard(makeImage(VTK_SHORT, 0));
  wxTextCtrl* text = wizard->GetPage()->m_IDText;
  // SetValue, unlike ChangeValue, sends the text event that typing would, so the wizard's check
  // runs.
  text->SetValue("ab");
  ShownMessage box;
  // The refused character is taken back as well as reported: the field returns to "ab".
  wxTEST_DIALOG(text->SetValue("ab-"), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.caption, "ERROR");
  EXPECT_EQ(box.message, "Please enter only following characters (A->Z) (a->z) (0->9) ");
  EXPECT_EQ(text->GetValue(), "ab");
  // Only the last character is examined while typing.
  text->SetValue("a-b");
  // "a-b" ends in a letter and is taken over as it stands, so Finish has to examine the whole ID
  // again.
  EXPECT_EQ(wizard->GetPage()->m_PatientID, "a-b");
}

// Day 5, March, 2007, "T2 sequence", P01: the file, its voxels cast to
// unsigned 16 bits, and the question before replacing it.
TEST_F(DataImporterTest, FinishWritesTheImageAndAsksBeforeReplacing)
{
  auto image = makeImage(VTK_SHORT, 3);
  auto wizard = makeWizard(image);
  std::string printed;
  int code = run(wizard.get(), [&] {
    fill(wizard.get(), "P01", 5, 3, 2007, 1);
    StreamCapture output(std::cout);
    click(wizard.get(), wxID_FORWARD);
    // The captured text is read while the capture still exists, hence inside the script.
    printed = output.text();
  });
  EXPECT_EQ(code, wxID_OK);
  EXPECT_EQ(printed, "P01_20070305_FST2.kes.gz has been created in the database\n");
  // The path is made of the ID, the date and a file name that joins both with the type: FST2 for
  // type 1, T13D for type 0.
  const std::string file = database + "P01/20070305/P01_20070305_FST2.kes.gz";
  ASSERT_TRUE(fs::exists(file));
  {
    vox::Kestrane stored{TclString(file.c_str())};
    EXPECT_EQ(stored.wordType, vox::WT_UNSIGNED_SHORT);
    const auto* voxels = static_cast<const uint16_t*>(stored.data);
    EXPECT_EQ(voxels[0], 3);
    EXPECT_EQ(voxels[10], 13);
  }
  // Read back by ITK through the Kestrane image IO.
  itk::KestraneImageIOFactory::RegisterOneFactory();
  // ITK chooses a reader among its registered factories, so the registration has to come before
  // Update().
  auto reader = itk::ImageFileReader<itk::Image<unsigned short, 3>>::New();
  reader->SetFileName(file);
  ASSERT_NO_THROW(reader->Update());
  EXPECT_EQ(reader->GetOutput()->GetLargestPossibleRegion().GetSize()[0], 6u);
  EXPECT_FLOAT_EQ(reader->GetOutput()->GetSpacing()[2], 2.f);
  const auto written = fs::last_write_time(file);

  // Again: No keeps the wizard open and the file; Yes replaces it.
  auto again = makeWizard(makeImage(VTK_FLOAT, 1000.75));
  // Both answers are given in one run: the No must leave the wizard in a state from which a second
  // Finish works.
  ShownMessage question, yes;
  bool stayedOpen = false;
  code = run(again.get(), [&] {
    fill(again.get(), "P01", 5, 3, 2007, 1);
    wxTEST_DIALOG(click(again.get(), wxID_FORWARD), ExpectMessage(wxID_NO, question));
    // Noted inside the script, because the wizard is no longer modal once run() has returned.
    stayedOpen = again->IsModal();
    StreamCapture output(std::cout);
    wxTEST_DIALOG(click(again.get(), wxID_FORWARD), ExpectMessage(wxID_YES, yes));
    printed = output.text();
  });
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(question.caption, "Warning");
  EXPECT_EQ(question.message,
            "There is already an image with these parameters in the database. Do you want to replace it ?");
  EXPECT_TRUE(question.style & wxNO_DEFAULT);
  EXPECT_TRUE(question.style & wxICON_WARNING);
  EXPECT_EQ(code, wxID_OK);
  EXPECT_EQ(printed, "P01_20070305_FST2.kes.gz has been replaced in the database\n");
  vox::Kestrane replaced{TclString(file.c_str())};
  EXPECT_EQ(static_cast<const uint16_t*>(replaced.data)[0], 1000);  // float cast, truncated
  // Equal times are allowed, since two quick writes can get the same stamp; the voxel value above
  // is what proves the replacement.
  EXPECT_GE(fs::last_write_time(file), written);
}

// Refusals at Finish: no ID, an ID that is not only letters and digits
// (pasted "../x"), one too long for a folder name, a day the month does not
// have, values the cast to unsigned 16 bits would lose, and an image that
// cannot be stored: nothing is created.
TEST_F(DataImporterTest, FinishRefusalsCreateNothing)
{
  const std::string longId(300, 'L');
  const char* const lost = "The image cannot be stored: its values lie between ";
  struct Case {
    const char* name;
    std::string id;
    int vtkType;
    // Voxel 119 gives the upper end of the range in the message: -1000 + 119 = -881, 70000 + 119 =
    // 70119, 119 / 200 = 0.595 and -0.75 + 0.595 = -0.155. The cast drops fractions towards 0, so
    // values between -1 and 1 all become 0.
    double start, step;
    const char* caption;
    std::string message;  // start of the box's text
    // The defaults are the first entry of each list and give 19850101 in the file names.
    int day = 1, month = 1, year = 1985;
  } cases[] = {
      {"empty ID", "", VTK_SHORT, 1, 1, "ERROR", "Please enter a Patient's ID"},
      {"pasted path", "../x", VTK_SHORT, 1, 1, "ERROR", "Please enter only following characters (A->Z) (a->z) (0->9) "},
      {"pasted slash", "a/b", VTK_SHORT, 1, 1, "ERROR", "Please enter only following characters (A->Z) (a->z) (0->9) "},
      {"ID too long for a folder name", longId, VTK_SHORT, 1, 1, "Lumivex error",
       "The image " + longId + "_19850101_T13D.kes.gz could not be written in the database."},
      {"31 February", "P02", VTK_SHORT, 1, 1, "ERROR",
       "February 2025 has no day 31. Please choose an existing exam date.", 31, 2, 2025},
      {"29 February of a common year", "P02", VTK_SHORT, 1, 1, "ERROR", "February 2023 has no day 29.", 29, 2, 2023},
      {"31 April", "P02", VTK_SHORT, 1, 1, "ERROR", "April 2020 has no day 31.", 31, 4, 2020},
      {"values all below 0", "P02", VTK_SHORT, -1000, 1, "Lumivex error",
       std::string(lost) + "-1000 and -881, and the database stores unsigned 16-bit whole numbers from 0 to 65535, "
                           "which would make them all 0."},
      {"values all above the stored type's", "P02", VTK_INT, 70000, 1, "Lumivex error",
       std::string(lost) + "70000 and 70119, and the database stores unsigned 16-bit whole numbers from 0 to 65535, "
                           "which would make them all 65535."},
      {"fractions that would all become 0", "P02", VTK_FLOAT, 0, 1.0 / 200, "Lumivex error",
       std::string(lost) + "0 and 0.595, and the database stores unsigned 16-bit whole numbers from 0 to 65535, "
                           "which would make them all 0."},
      {"fractions between -1 and 0", "P02", VTK_FLOAT, -0.75, 1.0 / 200, "Lumivex error",
       std::string(lost) + "-0.75 and -0.155, and the database stores unsigned 16-bit whole numbers from 0 to "
                           "65535, which would make them all 0."},
      {"image that cannot be stored", "P02", VTK_LONG_LONG, 1, 1, "Lumivex error",
       "The image P02_19850101_T13D.kes.gz"},
  };
  // The rows share one database without clearing it, because each must leave it empty.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    auto wizard = makeWizard(makeImage(row.vtkType, row.start, row.step));
    ShownMessage box;
    bool stayedOpen = false;
    std::string printed;
    run(wizard.get(), [&] {
      fill(wizard.get(), row.id, row.day, row.month, row.year, 0);
      StreamCapture output(std::cout);
      wxTEST_DIALOG(click(wizard.get(), wxID_FORWARD), ExpectMessage(wxID_OK, box));
      stayedOpen = wizard->IsModal();
      printed = output.text();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(box.caption, row.caption);
    // Searching backwards from position 0 can match only there, so this compares the start of the
    // message.
    EXPECT_EQ(box.message.rfind(row.message, 0), 0u) << box.message;
    EXPECT_EQ(printed, "");
    // front() on an empty list would be invalid, but the streamed text is evaluated only when the
    // expectation fails, and then there is an entry.
    EXPECT_TRUE(contents().empty()) << contents().front();
    // From the database folder "../x" leads to its parent, where contents() does not look.
    EXPECT_FALSE(fs::exists(std::string(LUMIVEX_TEST_TMP_DIR) + "/x"));
  }
}

// Values the cast keeps are stored as before: whole numbers in range, and
// fractions dropped where the values stay apart; the last day of a month
// and 29 February of a leap year are dates.
TEST_F(DataImporterTest, FinishStoresWhatTheCastKeeps)
{
  struct Case {
    const char* name;
    int vtkType;
    double start, step;
    int day, month, year;
    const char* file;
    // The values of voxels 0 and 119. With start -0.5 and step 0.5 the last is -0.5 + 59.5 = 59,
    // and the first becomes 0 by losing its fraction; 65416 + 119 is exactly 65535.
    uint16_t first, last;
  } cases[] = {
      {"signed values from 0", VTK_SHORT, 0, 1, 29, 2, 2024, "P04/20240229/P04_20240229_T13D.kes.gz", 0, 119},
      {"fractions apart", VTK_FLOAT, -0.5, 0.5, 31, 12, 2020, "P04/20201231/P04_20201231_T13D.kes.gz", 0, 59},
      {"up to the stored type's top", VTK_INT, 65416, 1, 30, 4, 2021, "P04/20210430/P04_20210430_T13D.kes.gz", 65416,
       65535},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    auto wizard = makeWizard(makeImage(row.vtkType, row.start, row.step));
    const int code = run(wizard.get(), [&] {
      fill(wizard.get(), "P04", row.day, row.month, row.year, 0);
      // No box is expected here, not even for -0.5: the cast makes it 0, so it does not count as
      // below the range.
      click(wizard.get(), wxID_FORWARD);
    });
    EXPECT_EQ(code, wxID_OK);
    const std::string file = database + row.file;
    ASSERT_TRUE(fs::exists(file));
    vox::Kestrane stored{TclString(file.c_str())};
    const auto* voxels = static_cast<const uint16_t*>(stored.data);
    EXPECT_EQ(voxels[0], row.first);
    EXPECT_EQ(voxels[119], row.last);
  }
}

// Values outside 0 to 65535: Finish asks, No by default, with the numbers of
// voxels below and above and the range.  No keeps the wizard open and
// stores nothing; Yes stores those voxels as 0 and 65535, the others as the
// plain cast makes them.
TEST_F(DataImporterTest, ValuesOutsideTheStoredRangeAreClampedWhenTheUserAgrees)
{
  struct Case {
    const char* name;
    int vtkType;
    double start, step;
    int answer;
    // From -1000 in steps of 20, voxels 0 to 49 are negative and voxel 50 is 0, hence 50 below.
    // From 65500 in steps of 1, voxels 36 to 119 pass 65535, hence 84 above. From -610.5 in steps
    // of 600, voxels 0 and 1 are below and 111 to 119 above.
    std::string counts;  // the question's text after the range
    // The fiftieth voxel has index 49: -610.5 + 49 * 600 = 28789.5 is stored as 28789. The row
    // answered No stores nothing, so its three values are not read.
    uint16_t first, fiftieth, last;
  } cases[] = {
      {"negative values", VTK_SHORT, -1000, 20, wxID_YES,
       "-1000 and 1380, and the database stores unsigned 16-bit whole numbers from 0 to 65535: 50 voxels are "
       "below 0 and 0 voxels are above 65535.",
       0, 0, 1380},
      {"values above the stored type's", VTK_INT, 65500, 1, wxID_YES,
       "65500 and 65619, and the database stores unsigned 16-bit whole numbers from 0 to 65535: 0 voxels are "
       "below 0 and 84 voxels are above 65535.",
       65500, 65535, 65535},
      {"floats on both sides", VTK_FLOAT, -610.5, 600, wxID_YES,
       "-610.5 and 70789.5, and the database stores unsigned 16-bit whole numbers from 0 to 65535: 2 voxels are "
       "below 0 and 9 voxels are above 65535.",
       0, 28789, 65535},
      {"one voxel below 0", VTK_FLOAT, -1, 1, wxID_YES,
       "-1 and 118, and the database stores unsigned 16-bit whole numbers from 0 to 65535: 1 voxel is below 0 and "
       "0 voxels are above 65535.",
       0, 48, 118},
      {"answered No", VTK_SHORT, -1000, 20, wxID_NO, "-1000 and 1380,", 0, 0, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // A row answered Yes leaves its file, and the next row uses the same ID, date and type;
    // without clearing, the question about replacing would come up too.
    fs::remove_all(database);
    fs::create_directories(database);
    auto wizard = makeWizard(makeImage(row.vtkType, row.start, row.step));
    ShownMessage question;
    bool stayedOpen = false;
    const int code = run(wizard.get(), [&] {
      fill(wizard.get(), "P05", 1, 1, 1985, 0);
      wxTEST_DIALOG(click(wizard.get(), wxID_FORWARD), ExpectMessage(row.answer, question));
      stayedOpen = wizard->IsModal();
    });
    EXPECT_EQ(question.caption, "Warning");
    EXPECT_EQ(question.message.rfind("The image's values lie between " + row.counts, 0), 0u) << question.message;
    EXPECT_TRUE(question.style & wxYES_NO);
    EXPECT_TRUE(question.style & wxNO_DEFAULT);
    const std::string file = database + "P05/19850101/P05_19850101_T13D.kes.gz";
    if (row.answer == wxID_NO) {
      EXPECT_TRUE(stayedOpen);
      // The cancel comes from run(), which closes the wizard that the No left open.
      EXPECT_EQ(code, wxID_CANCEL);
      EXPECT_TRUE(contents().empty());
      continue;
    }
    const std::string ending = " They will be stored as 0 and 65535.\nDo you want to store the image ?";
    // The min keeps the start at 0 for a message shorter than the ending; a plain subtraction
    // would wrap round and make substr throw.
    EXPECT_EQ(question.message.substr(question.message.size() - std::min(ending.size(), question.message.size())),
              ending);
    EXPECT_EQ(code, wxID_OK);
    ASSERT_TRUE(fs::exists(file));
    vox::Kestrane stored{TclString(file.c_str())};
    const auto* voxels = static_cast<const uint16_t*>(stored.data);
    EXPECT_EQ(voxels[0], row.first);
    EXPECT_EQ(voxels[49], row.fiftieth);
    EXPECT_EQ(voxels[119], row.last);
  }
}

// A write that fails into an existing exam keeps that exam's folder and its
// other images.
TEST_F(DataImporterTest, FailedWriteKeepsAnExistingExam)
{
  // The exam's date is the one an empty prefill gives, 1 January 1985, so the new image goes into
  // this folder. Its type is 0, T13D, while the file present is FST2, so no question about
  // replacing comes before the failure.
  fs::create_directories(database + "P03/19850101");
  {
    std::ofstream(database + "P03/19850101/P03_19850101_FST2.kes.gz") << "kept";
  }
  auto wizard = makeWizard(makeImage(VTK_LONG_LONG, 1));
  ShownMessage box;
  run(wizard.get(), [&] {
    // Only the ID is set; date and type stay as prefilled.
    wizard->GetPage()->m_IDText->ChangeValue("P03");
    wxTEST_DIALOG(click(wizard.get(), wxID_FORWARD), ExpectMessage(wxID_OK, box));
  });
  EXPECT_EQ(box.caption, "Lumivex error");
  // The folder, the exam and the old file remain, and no part of the failed T13D file is left
  // beside them. Names are compared here, not the file's text.
  EXPECT_EQ(contents(), (std::vector<std::string>{"P03", "P03/19850101", "P03/19850101/P03_19850101_FST2.kes.gz"}));
}
