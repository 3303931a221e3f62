// The shared message boxes and file dialogs, answered through wx's testing
// hooks.
#include "app/tests/support/WxTestSupport.h"

#include "app/SharedDialogs.h"

#include "vox/BaseKestrane.h"

#include <wx/dialog.h>
#include <wx/filefn.h>

#include <clocale>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

using lumivex_test::ExpectFile;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownFileDialog;
using lumivex_test::ShownMessage;

namespace {

// Checks the shared message boxes, the guard that turns escaping exceptions into a report, and the
// file dialogs. Each dialog is answered by a testing hook, which also records its caption, message
// and style for the checks that follow. The guard tests throw from a piece of work and look at the
// resulting box or at the caller's report, and at which dialogs remain open. The file dialog tests
// start from a known working directory, because confirming a dialog changes it.
TEST(SharedDialogs, MessageBoxesCarryTheApplicationName)
{
  // One row per box and answer. Functions that return nothing are wrapped to give 0, so all rows
  // share one signature. The answer and the result can differ: closing the box must come back as
  // Cancel.
  struct Case {
    const char* name;
    int (*show)(const wxString&);
    int answer, result;
    const char* caption;
    long buttons, icon;
  } cases[] = {
      {"information", [](const wxString& m) { ShowInformationMessage(nullptr, m); return 0; }, wxID_OK, 0,
       "Lumivex Information", wxOK, wxICON_INFORMATION},
      {"error", [](const wxString& m) { ShowErrorMessage(nullptr, m); return 0; }, wxID_OK, 0, "Lumivex error",
       wxOK, wxICON_ERROR},
      {"be aware, OK", [](const wxString& m) { return ShowBeAwareMessage(nullptr, m); }, wxID_OK, wxID_OK,
       "Lumivex Be aware", wxOK | wxCANCEL, wxICON_INFORMATION},
      {"be aware, Cancel", [](const wxString& m) { return ShowBeAwareMessage(nullptr, m); }, wxID_CANCEL,
       wxID_CANCEL, "Lumivex Be aware", wxOK | wxCANCEL, wxICON_INFORMATION},
      // The close box of a box with Cancel.
      {"be aware, closed", [](const wxString& m) { return ShowBeAwareMessage(nullptr, m); }, wxID_CLOSE,
       wxID_CANCEL, "Lumivex Be aware", wxOK | wxCANCEL, wxICON_INFORMATION},
  };
  wxTheApp->SetAppName("Lumivex");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownMessage box;
    // A value that no row expects, so a call that did not return its result is noticed.
    int result = -1;
    wxTEST_DIALOG(result = c.show("Something to say"), ExpectMessage(c.answer, box));
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.caption, c.caption);
    EXPECT_EQ(box.message, "Something to say");
    // Buttons and icon are masked out separately, so other style flags do not disturb the
    // comparison.
    EXPECT_EQ(box.style & (wxOK | wxCANCEL), c.buttons);
    EXPECT_EQ(box.style & wxICON_MASK, c.icon);
    EXPECT_EQ(result, c.result);
  }
  // The name is read on every call.
  wxTheApp->SetAppName("Other");
  ShownMessage box;
  wxTEST_DIALOG(ShowErrorMessage(nullptr, "x"), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.caption, "Other error");
}

TEST(SharedDialogs, GuardedWorkShowsWhatEscapes)
{
  wxTheApp->SetAppName("Lumivex");
  ShownMessage box;
  wxTEST_DIALOG(RunGuarded(nullptr, [] { throw std::runtime_error("cannot list the folder"); }),
                ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.caption, "Lumivex error");
  EXPECT_EQ(box.message, "cannot list the folder");
  bool ran = false;
  // Runs outside the testing hook, as no dialog is to be answered.
  RunGuarded(nullptr, [&] { ran = true; });  // work that throws nothing shows no box
  EXPECT_TRUE(ran);
}

// An error-code type of a library the shell does not know, like VTK's.
enum class LibraryCode { CannotOpen = 20002 };

TEST(SharedDialogs, GuardedWorkTurnsEveryThrownKindIntoOneBox)
{
  wxTheApp->SetAppName("Lumivex");
  // A thrown scoped enum is not caught as an int, so its type has to be registered before the
  // guard can read the number.
  AddGuardedErrorCodeType<LibraryCode>();
  AddGuardedErrorCodeType<LibraryCode>();  // once is enough
  // Handlers match the thrown type without numeric conversion, so int and unsigned long are
  // separate rows. A code with a known text shows number and text, as 20001 does; 7 has none and
  // shows the number alone; a double is no code at all.
  struct Case {
    const char* name;
    std::function<void()> work;
    const char* message;
  } cases[] = {
      {"standard exception", [] { throw std::logic_error("bad header"); }, "bad header"},
      {"int code", [] { throw 20001; }, "Error code 20001: file not found"},
      {"unsigned long code", [] { throw 40000ul; }, "Error code 40000: user error"},
      {"registered code type", [] { throw LibraryCode::CannotOpen; }, "Error code 20002: cannot open file"},
      {"unknown code", [] { throw 7; }, "Error code 7"},
      {"anything else", [] { throw 2.5; }, "Unexpected error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownMessage box;
    wxTEST_DIALOG(RunGuarded(nullptr, c.work), ExpectMessage(wxID_OK, box));
    EXPECT_EQ(box.caption, "Lumivex error");
    EXPECT_EQ(box.message, c.message);
  }
}

TEST(SharedDialogs, GuardedWorkClosesTheDialogsItLeftOpen)
{
  auto* before = new wxDialog(nullptr, wxID_ANY, "open before");
  // Open before the guarded work starts, which is what must spare it.
  before->Show();
  wxDialog* progress = nullptr;
  ShownMessage box;
  wxTEST_DIALOG(RunGuarded(nullptr,
                           [&] {
                             // The pointer is kept outside the work so that the dialog can be
                             // checked after the exception has left it.
                             progress = new wxDialog(nullptr, wxID_ANY, "Please wait");
                             progress->Show();
                             throw std::runtime_error("failed half-way");
                           }),
                ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.message, "failed half-way");
  ASSERT_NE(progress, nullptr);
  EXPECT_FALSE(progress->IsShown());  // closed before the box showed
  EXPECT_TRUE(before->IsShown());     // not the work's: left alone
  lumivex_test::settle();
  // The closed dialog has been deleted by now, so its address is only compared with the remaining
  // windows and not followed.
  for (wxWindow* window : wxTopLevelWindows) EXPECT_NE(window, progress);
  before->Destroy();
  lumivex_test::settle();
}

// The boundary with the caller's own report: what escaped is handed over
// once, after the dialogs the work left open are closed; no box of its own.
TEST(SharedDialogs, GuardedWorkHandsWhatEscapesToTheCallersReport)
{
  // Registering again here does no harm and lets this test run without the one above.
  AddGuardedErrorCodeType<LibraryCode>();
  wxDialog* progress = nullptr;
  std::vector<std::string> reports;
  // This form takes a report function in place of a parent window. The function receives the
  // exception pointer, and GuardedErrorText makes the same kind of text from it that the box would
  // show.
  RunGuarded(
      [&] {
        progress = new wxDialog(nullptr, wxID_ANY, "Please wait");
        progress->Show();
        throw std::runtime_error("failed half-way");
      },
      [&](const std::exception_ptr& error) {
        // Checked inside the report, since the dialogs must be closed before it runs, not merely
        // afterwards.
        EXPECT_FALSE(progress->IsShown());
        reports.emplace_back(GuardedErrorText(error).utf8_str());
      });
  EXPECT_EQ(reports, std::vector<std::string>{"failed half-way"});
  RunGuarded([] { throw LibraryCode::CannotOpen; },
             [&](const std::exception_ptr& error) { reports.emplace_back(GuardedErrorText(error).utf8_str()); });
  EXPECT_EQ(reports.back(), "Error code 20002: cannot open file");
  // The image library's exceptions: the class, then why (what() alone is
  // the class name).
  RunGuarded([] { throw vox::BaseKestrane::UnableToWriteData("BaseKestrane::write", "cannot write 'm.kes.gz': No space left on device"); },
             [&](const std::exception_ptr& error) { reports.emplace_back(GuardedErrorText(error).utf8_str()); });
  EXPECT_EQ(reports.back(), "vox::BaseKestrane::UnableToWriteData: unable to write image data: "
                            "cannot write 'm.kes.gz': No space left on device");
  RunGuarded([] {}, [&](const std::exception_ptr&) { reports.emplace_back("called"); });
  // Four runs but three reports: work that throws nothing does not call the report function.
  EXPECT_EQ(reports.size(), 3u);
  // Lets the closed progress dialog be deleted before the next test.
  lumivex_test::settle();
}

// Gives each test an existing file in a folder with a non-ASCII name, and a working directory
// outside that folder.
class FileDialogTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // As the program runs: the C locale, a folder name that is not ASCII.
    std::setlocale(LC_ALL, "C");
    start = LUMIVEX_TEST_TMP_DIR;
    folder = start + "/j\xc3\xb6rg";
    ::mkdir(folder.c_str(), 0777);
    file = folder + "/Bilder.kes";
    std::ofstream(file) << "x";
    // The directory belongs to the whole process and an earlier test may have moved it, so it is
    // set anew each time.
    ASSERT_TRUE(wxSetWorkingDirectory(wxString::FromUTF8(start)));
  }
  std::string cwd() const { return std::string(wxGetCwd().utf8_str()); }
  std::string start, folder, file;
};

TEST_F(FileDialogTest, CancelledDialogsReturnNothingAndStayPut)
{
  ShownFileDialog open, many, save;
  // Starting from "unset" shows that the empty results were really returned and not just left
  // over.
  std::string one = "unset", saved = "unset";
  std::vector<std::string> list{"unset"};
  wxTEST_DIALOG(one = ShowOpenFileDialog(nullptr, "Open one", "*.*|*.*"), ExpectFile("", open));
  wxTEST_DIALOG(list = ShowOpenFilesDialog(nullptr, "Open many", "*.kes|*.kes"), ExpectFile("", many));
  wxTEST_DIALOG(saved = ShowSaveFileDialog(nullptr, "Save", "*.*|*.*"), ExpectFile("", save));
  EXPECT_EQ(one, "");
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(saved, "");
  EXPECT_EQ(cwd(), start);

  struct Case {
    const char* name;
    // A reference to the record filled in above, so the table is built only after the dialogs have
    // run.
    const ShownFileDialog& shown;
    const char* message;
    const char* wildcard;
    long style;
  } cases[] = {
      {"open", open, "Open one", "*.*|*.*", wxFD_OPEN | wxFD_CHANGE_DIR},
      {"open many", many, "Open many", "*.kes|*.kes", wxFD_OPEN | wxFD_MULTIPLE | wxFD_CHANGE_DIR},
      {"save", save, "Save", "*.*|*.*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.shown.shown, 1);
    EXPECT_EQ(c.shown.name, "filedlg");
    EXPECT_EQ(c.shown.message, c.message);
    EXPECT_EQ(c.shown.wildcard, c.wildcard);
    // Only these flags are compared. A flag in the mask but not in the row must be absent: "open"
    // may not allow several files.
    const long mask = wxFD_OPEN | wxFD_SAVE | wxFD_MULTIPLE | wxFD_CHANGE_DIR | wxFD_OVERWRITE_PROMPT;
    EXPECT_EQ(c.shown.style & mask, c.style);
  }
}

TEST_F(FileDialogTest, ConfirmedOpenReturnsUtf8AndEntersTheFolder)
{
  ShownFileDialog shown;
  std::string chosen;
  wxTEST_DIALOG(chosen = ShowOpenFileDialog(nullptr, "Open", "*.*|*.*"),
                ExpectFile(wxString::FromUTF8(file), shown));
  // Compared byte by byte, so the folder's two-byte letter must come back unchanged.
  EXPECT_EQ(chosen, file);
  EXPECT_EQ(cwd(), folder);
}

TEST_F(FileDialogTest, ConfirmedOpenManyReturnsTheList)
{
  ShownFileDialog shown;
  std::vector<std::string> chosen;
  wxTEST_DIALOG(chosen = ShowOpenFilesDialog(nullptr, "Open", "*.*|*.*"),
                ExpectFile(wxString::FromUTF8(file), shown));
  // The multiple form returns a list even for a single file.
  EXPECT_EQ(chosen, std::vector<std::string>{file});
  EXPECT_EQ(cwd(), folder);
}

TEST_F(FileDialogTest, ConfirmedSaveReturnsTheNewName)
{
  ShownFileDialog shown;
  std::string chosen;
  // This file does not exist yet; saving returns the chosen name, and its folder becomes the
  // working directory all the same.
  const std::string target = folder + "/new image.kes.gz";
  wxTEST_DIALOG(chosen = ShowSaveFileDialog(nullptr, "Save", "*.*|*.*"),
                ExpectFile(wxString::FromUTF8(target), shown));
  EXPECT_EQ(chosen, target);
  EXPECT_EQ(cwd(), folder);
}

}  // namespace
