// The database settings, the image-type table and the database panel over
// scratch databases.
#include "app/tests/support/WxTestSupport.h"
#include "app/tests/support/KilledCommit.h"

#include "app/DatabasePaths.h"
#include "app/FoldPanelBar.h"
#include "app/wxLumivexDatabasePanel.h"

#include "app/SortedChoice.h"
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <sys/stat.h>

using lumivex_test::ExpectDir;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownMessage;
using lumivex_test::ShownDirDialog;
using lumivex_test::StreamCapture;

namespace {

// The result of mkdir is ignored, so a folder that already exists is no error. Only one level is
// made: a parent has to come before its children, as "B2" comes before "B2/20090301" in SetUp.
void makeFolder(const std::string& path)
{
  ::mkdir(path.c_str(), 0777);
}

// Writes two bytes and no image, which is enough where only the name of the file matters. The
// stream is a temporary, so the file is closed before the next statement runs.
void touch(const std::string& path)
{
  std::ofstream(path) << "\x1f\x8b";
}

// A file that cannot be opened reads as an empty string, so a test can compare the settings before
// and after a step even if none were ever written.
std::string readFile(const std::string& path)
{
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps the order of the control, so comparing the result with a literal list checks the sorting
// as well as the content.
std::vector<std::string> itemsOf(SortedChoice* choice)
{
  std::vector<std::string> items;
  for (unsigned i = 0; i < choice->GetCount(); ++i) items.emplace_back(choice->GetString(i).utf8_str());
  return items;
}

std::string selected(SortedChoice* choice)
{
  return std::string(choice->GetStringSelection().utf8_str());
}

// Checks that the two lookups are inverse to each other over the whole table, and that an argument
// that matches no entry gives the text "ERROR" instead of failing.
TEST(DatabasePaths, ImageTypeTableLookups)
{
  DatabasePaths paths;
  ASSERT_EQ(paths.GetNumberOfImageTypes(), 22);
  EXPECT_EQ(paths.GetImageType(0).Code, "FST2");
  EXPECT_EQ(paths.GetImageType(18).Description, "Brain mask ALS (aligned on T2)");
  EXPECT_EQ(paths.GetImageType(21).Code, "EM2_WM_bin");
  // Sets drop duplicates, so they reach 22 only if no code and no description occurs twice. A
  // repeated one would make the lookup in the other direction ambiguous.
  std::set<std::string> codes, descriptions;
  for (int i = 0; i < paths.GetNumberOfImageTypes(); ++i) {
    const ImageTypeEntry& type = paths.GetImageType(i);
    codes.insert(type.Code);
    descriptions.insert(type.Description);
    EXPECT_EQ(paths.GetTypeCode(type.Description), type.Code);
    EXPECT_EQ(paths.GetTypeDescription(type.Code), type.Description);
  }
  EXPECT_EQ(codes.size(), 22u);
  EXPECT_EQ(descriptions.size(), 22u);

  // Each argument goes to both lookups. "T2 sequence" is a description, so GetTypeCode gives
  // "FST2" while GetTypeDescription, which expects a code, gives "ERROR". Case and a trailing
  // blank count: "fst2" and "T2 sequence " match nothing.
  struct Case {
    const char* argument;
    const char* code;
    const char* description;
  } cases[] = {
      {"T2 sequence", "FST2", "ERROR"},
      {"FST2", "ERROR", "T2 sequence"},
      {"t2 sequence", "ERROR", "ERROR"},
      {"fst2", "ERROR", "ERROR"},
      {"T2 sequence ", "ERROR", "ERROR"},
      {"", "ERROR", "ERROR"},
      {"FST2_GM7", "ERROR", "GM mask ALS (aligned on T2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(paths.GetTypeCode(c.argument), c.code);
    EXPECT_EQ(paths.GetTypeDescription(c.argument), c.description);
  }
}

TEST(DatabasePaths, ImagePrefixFollowsEveryChange)
{
  DatabasePaths paths;
  // The prefix is database, patient, "/", exam, "/", patient, "_", exam, "_". With patient and
  // exam still empty, only the two slashes and the two underscores follow the database path.
  EXPECT_EQ(paths.GetImagePrefix(), paths.GetDatabasePath() + "//__");
  EXPECT_EQ(paths.GetPatientID(), "");
  EXPECT_EQ(paths.GetExamDate(), "");

  paths.SetDatabasePath("D/");
  paths.SetPatientID("P01");
  paths.SetExamDate("20080115");
  EXPECT_EQ(paths.GetImagePrefix(), "D/P01/20080115/P01_20080115_");
  // The prefix and DatabaseImagePath have to build the same name, or images written through one
  // would not be found through the other.
  EXPECT_EQ(paths.GetImagePrefix() + "FST2.kes.gz", DatabaseImagePath("D/", "P01", "20080115", "FST2"));
  paths.SetNeededFilesPath("/atlases/");
  EXPECT_EQ(paths.GetNeededFilesPath(), "/atlases/");
  EXPECT_EQ(paths.GetImagePrefix(), "D/P01/20080115/P01_20080115_");
  // The setters add no separator.
  paths.SetDatabasePath("C:/db");
  // Without a closing slash the database folder and the patient run together as "dbP01", so
  // whoever sets the path has to end it with a slash.
  EXPECT_EQ(paths.GetImagePrefix(), "C:/dbP01/20080115/P01_20080115_");
  EXPECT_EQ(GetPathSeparator(), "/");
}

TEST(DatabasePaths, DefaultsUnderTheDocumentsAndProgramFolders)
{
  // An XDG documents folder of its own under a scratch home.
  const std::string home = LUMIVEX_TEST_TMP_DIR;
  // The environment has to be ready before DatabasePaths is constructed, since the defaults are
  // looked up then. XDG_CONFIG_HOME is unset so that the documents folder is read from .config
  // under the scratch home.
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  makeFolder(home + "/.config");
  makeFolder(home + "/Dokumente");
  std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  DatabasePaths paths;
  EXPECT_EQ(paths.GetDatabasePath(), home + "/Dokumente/.LumivexRep/Database/");
  const std::string exe(wxStandardPaths::Get().GetExecutablePath().utf8_str());
  // The program's folder is its path up to the last slash: "/a/b/prog" gives
  // "/a/b/.LumivexNeededFiles/".
  EXPECT_EQ(paths.GetNeededFilesPath(), exe.substr(0, exe.rfind('/')) + "/.LumivexNeededFiles/");
}

// A patient database: B2 and A1 (added in this order), a stray file, and
// in A1's first exam the files of types 1, 3 and 19 plus one of B2's.
class DatabasePanelTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The C locale holds for the whole process. It knows ASCII characters only, so the test with a
    // folder name that is not ASCII gets no help from a UTF-8 locale.
    std::setlocale(LC_ALL, "C");
    home = LUMIVEX_TEST_TMP_DIR;
    setenv("HOME", home.c_str(), 1);
    database = home + "/db/";
    makeFolder(database);
    // Parents stand before their exams because makeFolder makes a single level.
    for (const char* folder : {"B2", "B2/20090301", "A1", "A1/20070101", "A1/20080115"})
      makeFolder(database + folder);
    for (const char* code : {"FST2", "T13D", "MASKonFST2"}) touch(DatabaseImagePath(database, "A1", "20070101", code));
    // Two near misses for the "PD sequence" type: a file named after another patient, and one with
    // a further suffix. A1's image list must show neither, which holds only if the full file name
    // is matched.
    touch(database + "A1/20070101/B2_20070101_FSDP.kes.gz");
    touch(database + "A1/20070101/A1_20070101_FSDP.kes.gz.bak");
    touch(DatabaseImagePath(database, "B2", "20090301", "FSDP"));
    touch(database + "notes.txt");
    // Both paths are set before the panel is built, because the tests expect its lists and labels
    // to be filled without a further call.
    paths.SetDatabasePath(database);
    paths.SetNeededFilesPath(home + "/needed/");

    // The settings file is named after the application. The name is set anew for each test because
    // one of them changes it.
    wxTheApp->SetAppName("Lumivex");
    frame = new wxFrame(nullptr, wxID_ANY, "database");
    panel = new wxLumivexDatabasePanel(frame, -1, &paths, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                                       wxEmptyString, frame);
    frame->Show();
  }
  // Destroying the frame also destroys the panel, its child, so the fixture deletes neither
  // itself. A top-level window is only scheduled for deletion, hence the settling. The panel holds
  // the address of paths, which as a member of the fixture outlives this function.
  void TearDown() override
  {
    frame->Destroy();
    lumivex_test::settle();
  }
  // Stands in for a user's click. The event is handled before the call returns, so results can be
  // checked on the next line. It carries only type, id and sender, not the chosen text.
  void post(wxEventType type, int id)
  {
    wxCommandEvent event(type, id);
    event.SetEventObject(panel);
    panel->ProcessWindowEvent(event);
  }
  // Setting the selection from code sends no event in wxWidgets, so the event is posted
  // separately; id has to be that of the same list. An item that is not in the list fails the test
  // here, and no event is posted.
  void choose(SortedChoice* choice, const std::string& item, int id)
  {
    ASSERT_TRUE(choice->SetStringSelection(wxString::FromUTF8(item)));
    post(wxEVT_CHOICE, id);
  }
  // Presses a "Change" button and answers the folder dialog.
  ShownDirDialog change(int button, const std::string& folder)
  {
    // ExpectDir fills this record while the dialog is answered, so the caller can check message
    // and style afterwards. An empty folder name stands for a cancelled dialog.
    ShownDirDialog shown;
    wxTEST_DIALOG(post(wxEVT_BUTTON, button), ExpectDir(wxString::FromUTF8(folder), shown));
    return shown;
  }
  std::string home, database;
  DatabasePaths paths;
  wxFrame* frame = nullptr;
  wxLumivexDatabasePanel* panel = nullptr;
};

// The three lists depend on each other from top to bottom: the selected patient decides the exams,
// and the selected exam decides the images. Each list starts with its first entry selected.
TEST_F(DatabasePanelTest, ListsPatientsExamsAndTypesSorted)
{
  EXPECT_EQ(itemsOf(panel->GetPatientChoice()), (std::vector<std::string>{"A1", "B2", "notes.txt"}));
  EXPECT_EQ(selected(panel->GetPatientChoice()), "A1");
  EXPECT_EQ(itemsOf(panel->GetExamChoice()), (std::vector<std::string>{"20070101", "20080115"}));
  EXPECT_EQ(selected(panel->GetExamChoice()), "20070101");
  // The order is that of the descriptions, not of the type table, where "FST2" comes first but its
  // "T2 sequence" is shown last.
  EXPECT_EQ(itemsOf(panel->GetImageChoice()),
            (std::vector<std::string>{"Brain mask ALS (aligned on T2)", "T1 sequence", "T2 sequence"}));
  EXPECT_EQ(selected(panel->GetImageChoice()), "Brain mask ALS (aligned on T2)");
  EXPECT_EQ(panel->GetDatabaseLabel()->GetLabel(), wxString::FromUTF8("Database Path: " + database));
  EXPECT_EQ(panel->GetNeededFilesLabel()->GetLabel(), wxString::FromUTF8("Needed Files Path: " + home + "/needed/"));
  EXPECT_EQ(panel->GetFoldPanelBar()->GetCount(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(panel->GetFoldPanelBar()->GetFoldPanel(i)->IsExpanded());

  // An exam without any of the 22 files.
  choose(panel->GetExamChoice(), "20080115", wxLumivexDatabasePanel::ExamDateId);
  EXPECT_EQ(itemsOf(panel->GetImageChoice()), (std::vector<std::string>{"No image in the database"}));
  // Another patient.
  choose(panel->GetPatientChoice(), "B2", wxLumivexDatabasePanel::PatientId);
  // The exam selected for A1 does not exist for B2, so both lower lists are rebuilt and start from
  // their first entry.
  EXPECT_EQ(itemsOf(panel->GetExamChoice()), (std::vector<std::string>{"20090301"}));
  EXPECT_EQ(itemsOf(panel->GetImageChoice()), (std::vector<std::string>{"PD sequence"}));
  // A stray file as patient: its "folder" lists nothing, nor any type.
  choose(panel->GetPatientChoice(), "notes.txt", wxLumivexDatabasePanel::PatientId);
  EXPECT_EQ(itemsOf(panel->GetExamChoice()), (std::vector<std::string>{"No date of exam in the database"}));
  EXPECT_EQ(itemsOf(panel->GetImageChoice()), (std::vector<std::string>{"No image in the database"}));
}

// Listing again has to look up the old selection by its text. A0 sorts before A1, so keeping index
// 0 would silently switch the panel to another patient.
TEST_F(DatabasePanelTest, ListingAgainKeepsTheSelectionThatStillExists)
{
  choose(panel->GetPatientChoice(), "A1", wxLumivexDatabasePanel::PatientId);
  choose(panel->GetImageChoice(), "T2 sequence", wxLumivexDatabasePanel::ImageTypeId);
  makeFolder(database + "A0");
  makeFolder(database + "A0/20010101");
  panel->FillPatientChoice();
  EXPECT_EQ(itemsOf(panel->GetPatientChoice()), (std::vector<std::string>{"A0", "A1", "B2", "notes.txt"}));
  EXPECT_EQ(selected(panel->GetPatientChoice()), "A1");
  EXPECT_EQ(selected(panel->GetExamChoice()), "20070101");
  EXPECT_EQ(selected(panel->GetImageChoice()), "T2 sequence");
  // Gone from the disk: the first of each list.
  ::remove(DatabaseImagePath(database, "A1", "20070101", "FST2").c_str());
  // Filling the patients also rereads exams and images, so the removed file is noticed although
  // patient and exam stay the same.
  panel->FillPatientChoice();
  EXPECT_EQ(selected(panel->GetImageChoice()), "Brain mask ALS (aligned on T2)");
}

// Every file of the folder tree with its size and time of change.
std::vector<std::string> storedFiles(const std::string& folder)
{
  // Each entry is one line, such as a path ending in "notes.txt 2" and the time for a file of two
  // bytes. Folders are listed by path alone. Directory iteration has no fixed order, so the lines
  // are sorted to make two snapshots comparable.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string line = entry.path().string();
    if (entry.is_regular_file())
      line += " " + std::to_string(entry.file_size()) + " " +
              std::to_string(entry.last_write_time().time_since_epoch().count());
    files.push_back(line);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The wheel turned over a closed list, delivered as GTK does: to the window
// under the pointer, then to each parent in turn while none has used it.
void turnWheel(wxWindow* under, int rotation)
{
  wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
  wheel.SetPosition(wxPoint(under->GetClientSize().x / 2, under->GetClientSize().y / 2));
  // Rotation counts in units of the delta: -120 is one notch down and 120 one notch up.
  wheel.m_wheelRotation = rotation;
  wheel.m_wheelDelta = 120;
  wheel.m_linesPerAction = 3;
  for (wxWindow* window = under; window; window = window->GetParent()) {
    wheel.SetEventObject(window);
    // Wheel events are not command events and do not climb to the parent by themselves, so the
    // loop does it. ProcessEvent returns true once a handler has used the event, and the top-level
    // window is the last one asked.
    if (window->GetEventHandler()->ProcessEvent(wheel) || window->IsTopLevel()) break;
  }
}

// Scrolling the panel past its lists with the wheel leaves what they name,
// which Rotate and Export act on, and the database as they were: the wheel
// scrolls the panel.
TEST_F(DatabasePanelTest, TheWheelOverAClosedListScrollsThePanelAndChoosesNothing)
{
  // "T1 sequence" is the middle one of three entries, so a wheel step in either direction would
  // show as a changed selection. The capture begins only later because this choice prints lines of
  // its own.
  choose(panel->GetImageChoice(), "T1 sequence", wxLumivexDatabasePanel::ImageTypeId);
  frame->SetClientSize(300, 160);
  lumivex_test::settle();
  FoldPanelBar* bar = panel->GetFoldPanelBar();
  // Without enough hidden height the panel could not scroll, and the checks below would say
  // nothing about the wheel.
  ASSERT_GT(bar->GetVirtualSize().y, bar->GetClientSize().y + 200);
  const std::vector<std::string> stored = storedFiles(database);
  StreamCapture out(std::cout);
  for (SortedChoice* choice : {panel->GetPatientChoice(), panel->GetExamChoice(), panel->GetImageChoice()}) {
    SCOPED_TRACE(choice->GetId());
    // Each list starts from the top, so any offset after the notch down comes from that notch, and
    // the notch up has to bring the view back to 0.
    bar->Scroll(0, 0);
    lumivex_test::settle();
    turnWheel(choice, -120);
    const int down = bar->GetViewStart().y;
    EXPECT_GT(down, 0);
    turnWheel(choice, 120);
    EXPECT_EQ(bar->GetViewStart().y, 0);
    EXPECT_FALSE(choice->IsPopupShown());
    EXPECT_EQ(selected(panel->GetPatientChoice()), "A1");
    EXPECT_EQ(selected(panel->GetExamChoice()), "20070101");
    EXPECT_EQ(selected(panel->GetImageChoice()), "T1 sequence");
  }
  // Handling a choice of image type prints the selection, so empty output shows that no such event
  // was handled along the way.
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(storedFiles(database), stored);
}

TEST_F(DatabasePanelTest, ImageTypeAndExportRadiosWriteTheirLines)
{
  choose(panel->GetImageChoice(), "T1 sequence", wxLumivexDatabasePanel::ImageTypeId);
  // Capturing starts after choose(), whose own event prints too. The text then holds the three
  // selection lines once, one line for each export button, and nothing for the import button.
  StreamCapture output(std::cout);
  post(wxEVT_CHOICE, wxLumivexDatabasePanel::ImageTypeId);
  post(wxEVT_RADIOBUTTON, wxLumivexDatabasePanel::ExportOtherId);
  post(wxEVT_RADIOBUTTON, wxLumivexDatabasePanel::ExportDicomId);
  post(wxEVT_RADIOBUTTON, wxLumivexDatabasePanel::ImportOtherId);
  EXPECT_EQ(output.text(),
            "Selected Pat1 :A1\nSelected Ex1 :20070101\nSelected Ima1 :T1 sequence\n"
            "wxLumivexDatabasePanel::OnRadioExport() Not implemented yet\n"
            "wxLumivexDatabasePanel::OnRadioExportDicom() Not implemented yet\n");
}

TEST_F(DatabasePanelTest, ChosenDatabaseFolderIsStoredWithItsSlash)
{
  // A second database in a folder whose name is not ASCII.
  const std::string other = home + "/Datenbank j\xc3\xb6rg";
  makeFolder(other);
  makeFolder(other + "/C3");
  makeFolder(other + "/C3/20100505");
  // DatabaseImagePath puts the patient directly behind the folder, so the slash is added here.
  touch(DatabaseImagePath(other + "/", "C3", "20100505", "T2FL"));

  StreamCapture output(std::cout);
  const ShownDirDialog shown = change(wxLumivexDatabasePanel::ChangeDatabaseId, other);
  EXPECT_EQ(shown.message, "Choose the database directory");
  EXPECT_EQ(shown.style & wxDD_DIR_MUST_EXIST, wxDD_DIR_MUST_EXIST);
  // The console shows the folder as the dialog returned it, while the path in use, the label and
  // the settings have the closing slash.
  EXPECT_EQ(output.text(), other + "\n");
  EXPECT_EQ(paths.GetDatabasePath(), other + "/");
  EXPECT_EQ(panel->GetDatabaseLabel()->GetLabel(), wxString::FromUTF8("Database Path: " + other + "/"));
  // The long path is shortened on screen only: the label stays inside its
  // panel and its tool tip holds the whole path.
  EXPECT_LE(panel->GetDatabaseLabel()->GetSize().x, panel->GetDatabaseLabel()->GetParent()->GetClientSize().x);
  EXPECT_EQ(panel->GetDatabaseLabel()->GetToolTipText(), wxString::FromUTF8(other + "/"));
  EXPECT_EQ(itemsOf(panel->GetPatientChoice()), (std::vector<std::string>{"C3"}));
  EXPECT_EQ(itemsOf(panel->GetImageChoice()), (std::vector<std::string>{"T2-FLAIR sequence"}));
  const std::string settings = readFile(home + "/.Lumivex");
  EXPECT_NE(settings.find("[LumivexGlobal]"), std::string::npos) << settings;
  // The line break is part of the search, so the stored value has to end right after the slash.
  EXPECT_NE(settings.find("DatabasePath=" + other + "/\n"), std::string::npos) << settings;

  // An empty folder: no patient, and none of the previous patient's exams
  // and images.
  const std::string empty = home + "/empty";
  makeFolder(empty);
  // Changing from a filled database to an empty one shows that the lower lists are reset too and
  // do not keep entries of C3.
  change(wxLumivexDatabasePanel::ChangeDatabaseId, empty);
  EXPECT_EQ(itemsOf(panel->GetPatientChoice()), (std::vector<std::string>{"No patient in the database"}));
  EXPECT_EQ(itemsOf(panel->GetExamChoice()), (std::vector<std::string>{"No date of exam in the database"}));
  EXPECT_EQ(itemsOf(panel->GetImageChoice()), (std::vector<std::string>{"No image in the database"}));
  // "Rotate" names no path made of the placeholders.
  ShownMessage missing;
  // This capture starts after the folder was changed, so it holds only what the button prints.
  StreamCapture rotated(std::cout);
  wxTEST_DIALOG(post(wxEVT_BUTTON, wxLumivexDatabasePanel::RotateId), ExpectMessage(wxID_OK, missing));
  EXPECT_EQ(missing.caption, "ERROR");
  EXPECT_EQ(rotated.text().find("No patient in the database"), std::string::npos) << rotated.text();

  // Cancelled: nothing changes.
  change(wxLumivexDatabasePanel::ChangeDatabaseId, "");
  EXPECT_EQ(paths.GetDatabasePath(), empty + "/");
}

// A database folder chosen while the program runs is settled at once: a
// commit a crash cut short there is finished before its files are listed,
// and one that cannot be settled is named in a box.
TEST_F(DatabasePanelTest, AChosenDatabaseFolderIsSettled)
{
  const std::string other = home + "/settled";
  // Files left by an earlier run would spoil the check of the exact folder content below.
  std::filesystem::remove_all(other);
  // One exam gets a commit that can still be finished, the other one that cannot, so a single
  // change of folder covers both outcomes.
  const std::string cut = other + "/C3/20100505/", changed = other + "/C3/20110606/";
  std::filesystem::create_directories(cut);
  std::filesystem::create_directories(changed);
  const std::string t2 = DatabaseImagePath(other + "/", "C3", "20100505", "FST2"),
                    roi = DatabaseImagePath(other + "/", "C3", "20100505", "FST2ROIMANU");
  std::ofstream(t2) << "old t2";
  std::ofstream(roi) << "old roi";
  // The commit covers two files and is stopped at its second move, after the first file was
  // replaced. The streams are temporaries, closed at the end of their statements, so both staged
  // files are complete before Commit starts moving them.
  ASSERT_TRUE(lumivex_test::KilledAtMove(2, [&] {
    vox::StagedWrite staged(t2, lumivex_test::DyingRename);
    std::ofstream(staged.Name()) << "new t2";
    std::ofstream(staged.Stage(roi)) << "new roi";
    std::string error;
    staged.Commit(error);
  }));
  // Compares "new" with "old" by their first three letters, so it does not matter which of the two
  // files was moved first.
  ASSERT_NE(readFile(t2).substr(0, 3), readFile(roi).substr(0, 3));  // the mixed pair the crash left
  const std::string image = DatabaseImagePath(other + "/", "C3", "20110606", "T13D");
  ASSERT_TRUE(lumivex_test::CutCommitChangedSince(image, image + ".part"));

  ShownDirDialog shown;
  ShownMessage box;
  StreamCapture output(std::cout);
  // The expectations are met in this order: first the folder dialog, then the box about the commit
  // that could not be settled.
  wxTEST_DIALOG(post(wxEVT_BUTTON, wxLumivexDatabasePanel::ChangeDatabaseId),
                ExpectDir(wxString::FromUTF8(other), shown), ExpectMessage(wxID_OK, box));
  // The cut commit is carried forward, not rolled back: both files have the new text.
  EXPECT_EQ(readFile(t2), "new t2");
  EXPECT_EQ(readFile(roi), "new roi");
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(cut)) left.insert(entry.path().filename().string());
  // Only the two images remain, so finishing the commit also clears away whatever it had put
  // beside them.
  EXPECT_EQ(left, (std::set<std::string>{"C3_20100505_FST2.kes.gz", "C3_20100505_FST2ROIMANU.kes.gz"}));
  EXPECT_EQ(box.shown, 1);
  EXPECT_NE(box.message.find(image + ".part has been changed since"), std::string::npos) << box.message;
  // The box does not stop the change: the chosen folder is used and its patients are listed.
  EXPECT_EQ(itemsOf(panel->GetPatientChoice()), (std::vector<std::string>{"C3"}));
}

// A name typed into the folder dialog may be of no folder: it is refused
// with a message naming it, and neither used nor stored, for both folders.
TEST_F(DatabasePanelTest, AFolderThatDoesNotExistIsRefusedWithAMessage)
{
  // May be empty if no settings exist yet; the later comparison then shows that the refusal wrote
  // none.
  const std::string stored = readFile(home + "/.Lumivex");
  for (int button : {wxLumivexDatabasePanel::ChangeDatabaseId, wxLumivexDatabasePanel::ChangeNeededFilesId}) {
    SCOPED_TRACE(button == wxLumivexDatabasePanel::ChangeDatabaseId ? "database" : "needed files");
    const std::string missing = home + "/no such folder";
    ShownDirDialog shown;
    ShownMessage refused;
    StreamCapture output(std::cout);
    wxTEST_DIALOG(post(wxEVT_BUTTON, button), ExpectDir(wxString::FromUTF8(missing), shown),
                  ExpectMessage(wxID_OK, refused));
    EXPECT_EQ(refused.shown, 1);
    EXPECT_NE(refused.message.find(missing), std::string::npos) << refused.message;
    EXPECT_NE(refused.message.find("does not exist"), std::string::npos) << refused.message;
    // Both paths are checked for both buttons, so a refusal that touched the other folder's path
    // would be noticed as well.
    EXPECT_EQ(paths.GetDatabasePath(), database);
    EXPECT_EQ(paths.GetNeededFilesPath(), home + "/needed/");
    EXPECT_EQ(panel->GetDatabaseLabel()->GetLabel(), wxString::FromUTF8("Database Path: " + database));
    EXPECT_EQ(itemsOf(panel->GetPatientChoice()), (std::vector<std::string>{"A1", "B2", "notes.txt"}));
    EXPECT_EQ(readFile(home + "/.Lumivex"), stored);
    struct stat status;
    // The refused folder must not be created on the way either.
    EXPECT_NE(::stat(missing.c_str(), &status), 0);
  }
}

TEST_F(DatabasePanelTest, ChosenNeededFilesFolderRebuildsNoList)
{
  const std::string needed = home + "/atlases";
  makeFolder(needed);
  rmdir((database + "B2/20090301").c_str());  // on disk only: the lists are not reread
  const ShownDirDialog shown = change(wxLumivexDatabasePanel::ChangeNeededFilesId, needed);
  EXPECT_EQ(shown.message, "Choose the needed files directory");
  // The closing slash is added here just as for the database folder.
  EXPECT_EQ(paths.GetNeededFilesPath(), needed + "/");
  EXPECT_EQ(panel->GetNeededFilesLabel()->GetLabel(), wxString::FromUTF8("Needed Files Path: " + needed + "/"));
  EXPECT_EQ(itemsOf(panel->GetPatientChoice()), (std::vector<std::string>{"A1", "B2", "notes.txt"}));
  EXPECT_NE(readFile(home + "/.Lumivex").find("NeededFilesPath=" + needed + "/\n"), std::string::npos);
}

TEST_F(DatabasePanelTest, NothingIsStoredUnderAnotherName)
{
  // The name changes after the panel was built, so it has to be looked up when a folder is stored.
  // Under this name the chosen folders still take effect in paths; only the settings file is left
  // out.
  wxTheApp->SetAppName("LumivexTest");
  const std::string other = home + "/other";
  makeFolder(other);
  change(wxLumivexDatabasePanel::ChangeDatabaseId, other);
  change(wxLumivexDatabasePanel::ChangeNeededFilesId, other);
  EXPECT_EQ(paths.GetDatabasePath(), other + "/");
  EXPECT_EQ(paths.GetNeededFilesPath(), other + "/");
  struct stat status;
  EXPECT_NE(::stat((home + "/.LumivexTest").c_str(), &status), 0);
  // This needs a scratch home in which no other test has left its settings file.
  EXPECT_NE(::stat((home + "/.Lumivex").c_str(), &status), 0);
}

TEST_F(DatabasePanelTest, MissingDatabaseFolderShowsNoPatient)
{
  // The path is changed behind the panel's back. The panel reads it again on every filling, and a
  // folder that does not exist gives the same placeholder as an empty one.
  paths.SetDatabasePath(home + "/nowhere/");
  panel->FillPatientChoice();
  EXPECT_EQ(itemsOf(panel->GetPatientChoice()), (std::vector<std::string>{"No patient in the database"}));
}

// The constructor runs in a child process, which has to end with the given text on its error
// output. The threadsafe style starts the test program afresh for this instead of continuing in a
// forked copy, which matters when other threads are running.
TEST(DatabasePanelDeathTest, NullParentStopsTheProgram)
{
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  DatabasePaths paths;
  EXPECT_DEATH(new wxLumivexDatabasePanel(nullptr, -1, &paths, wxDefaultPosition, wxDefaultSize, 0, "", nullptr),
               "needs a parent window");
}

TEST(FoldPanelBar, FoldsAndUnfoldsItsWindows)
{
  auto* frame = new wxFrame(nullptr, wxID_ANY, "folds", wxDefaultPosition, wxSize(300, 400));
  auto* bar = new FoldPanelBar(frame);
  // A fold panel starts folded by default; the false passed for the second one makes it start
  // open.
  FoldPanel* first = bar->AddFoldPanel("First");
  FoldPanel* second = bar->AddFoldPanel("Second", false);
  auto* inner = new wxPanel(first, wxID_ANY, wxDefaultPosition, wxSize(50, 40));
  bar->AddFoldPanelWindow(first, inner);
  auto* other = new wxPanel(second, wxID_ANY, wxDefaultPosition, wxSize(50, 40));
  bar->AddFoldPanelWindow(second, other);
  frame->Show();
  lumivex_test::settle();

  EXPECT_FALSE(first->IsExpanded());
  EXPECT_FALSE(inner->IsShown());
  EXPECT_TRUE(second->IsExpanded());
  EXPECT_TRUE(other->IsShown());
  bar->Expand(0);
  bar->Collapse(1);
  // Only the indexes 0 and 1 exist; one beyond them must change nothing.
  bar->Expand(9);  // ignored
  EXPECT_TRUE(inner->IsShown());
  EXPECT_FALSE(other->IsShown());

  // Spacing: 8 under the caption, 5 on the left, 10 on the right.
  bar->SetSize(frame->GetClientSize());
  // Size and layout are set explicitly so that the rectangles read below are up to date.
  bar->RefreshLayout();
  const wxRect caption = first->GetCaptionBar()->GetRect();
  const wxRect placed = inner->GetRect();
  // GetBottom is the last row inside the caption, hence the 1: a caption from 0 with height 20 has
  // its bottom at 19, and the window starts at 28.
  EXPECT_EQ(placed.y, caption.GetBottom() + 1 + 8);
  EXPECT_EQ(placed.x, 5);
  // The 15 are the left 5 and the right 10: a panel 280 wide leaves 265 for the window.
  EXPECT_EQ(placed.width, first->GetClientSize().x - 15);

  // A click on a caption toggles its panel.
  wxMouseEvent click(wxEVT_LEFT_DOWN);
  click.SetEventObject(second->GetCaptionBar());
  // The second panel was collapsed above, so a single press has to open it; no release of the
  // button is needed.
  second->GetCaptionBar()->ProcessWindowEvent(click);
  EXPECT_TRUE(other->IsShown());
  EXPECT_TRUE(second->IsExpanded());
  frame->Destroy();
  lumivex_test::settle();
}

}  // namespace
