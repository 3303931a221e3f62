// The "Processing" page over a scratch patient database: patients, exam
// dates that hold the three sequences, measurement modes, the reference
// image and its slices, and the view boxes that open pipeline pages.
#include "modules/BrainAtrophyEvaluator/tests/GuiTestSupport.h"

#include "app/FoldPanelBar.h"
#include "app/tests/support/ModuleVisits.h"
#include "blockmatching/TRX_Matrix.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorData.h"
#include "tools/phantom/Exam.h"
#include "tools/phantom/Signal.h"
#include "tests/support/OtherUser.h"

#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

// Last: Xlib's macros would clash with names in the headers above.
#include "tests/support/ScreenGrab.h"

using namespace atrophy_test;
using lumivex_test::ExpectFile;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownFileDialog;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;

namespace {

const char* const NoDateMessage =
    "The selected patient hasn't any date of exam with the three sequences required (T1, T2 and DP). Please "
    "select an other Patient or import the sequences missing for the desired date.";

class ProcessPanelTest : public AtrophyGuiTest
{
protected:
  void writeExam(const std::string& patient, const std::string& date, std::vector<const char*> codes)
  {
    for (const char* code : codes)
      writeImage(examPrefix(patient, date) + code + ".kes.gz", 8, 8, 4, vox::WT_UNSIGNED_SHORT, 50);
  }
  bool toolEnabled(int id) const { return interactor->IsToolEnabled(id); }
  std::vector<bool> processTools() const
  {
    return {toolEnabled(Interactor::OpenVolId), toolEnabled(Interactor::RegOnT2Id), toolEnabled(Interactor::MaskId),
            toolEnabled(Interactor::UnbiasId), toolEnabled(Interactor::BrainSegId)};
  }
  std::vector<bool> boxesEnabled() const
  {
    std::vector<bool> enabled;
    for (int view = 0; view < 6; ++view) enabled.push_back(panel->GetViewCheckBox(view)->IsEnabled());
    return enabled;
  }
  // Two dates of a phantom patient "P1", the second moved, in automatic
  // measurement.
  const phantom::Grid phantomGrid{40, 40, 20, 1.5, 1.5, 2.0};
  const char* const dates[2] = {"20070101", "20080101"};
  void startOnTwoPhantomDates()
  {
    const phantom::RigidMotion motions[2] = {{}, {{0, 0, 2}, {1.5, -1, 0}}};
    for (int d = 0; d < 2; ++d)
      writePhantomExam(examPrefix("P1", dates[d]), phantomGrid, motions[d], {"FST2", "FSDP", "T13D"});
    start();
    choose(Panel::RadioAutoId);
  }
  void check(int view, bool checked)
  {
    wxCheckBox* box = panel->GetViewCheckBox(view);
    box->SetValue(checked);
    wxCommandEvent event(wxEVT_CHECKBOX, Panel::FirstViewCheckId + view);
    event.SetEventObject(box);
    event.SetInt(checked);
    box->ProcessWindowEvent(event);
  }
};

TEST_F(ProcessPanelTest, AutomaticModeListsOnlyDatesWithTheThreeSequences)
{
  writeExam("P1", "20080115", {"FST2", "FSDP", "T13D", "MASKonFST2_BAE"});
  writeExam("P1", "20060301", {"FST2", "FSDP"});
  std::ofstream(database + "P1/notes.txt") << "not an exam";
  std::ofstream(database + "readme.txt") << "not a patient";
  start();
  FoldPanelBar* folds = panel->GetFoldPanelBar();
  ASSERT_EQ(folds->GetCount(), 4u);
  EXPECT_EQ(folds->GetFoldPanel(3)->GetCaption(), "Views Selection");
  EXPECT_EQ((std::vector<bool>{folds->GetFoldPanel(0)->IsExpanded(), folds->GetFoldPanel(1)->IsExpanded(),
                               folds->GetFoldPanel(2)->IsExpanded(), folds->GetFoldPanel(3)->IsExpanded()}),
            (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(choiceItems(panel->GetPatientChoice()), (std::vector<std::string>{"P1", "readme.txt"}));
  wxBrainAtrophyEvaluatorConfig& config = interactor->GetConfig();
  EXPECT_EQ(config.GetPatientID(), "P1");
  EXPECT_EQ(config.ExamDateFolders, (std::vector<std::string>{"20060301", "20080115", "notes.txt"}));
  EXPECT_TRUE(panel->Get_RadioBrainWidth());
  EXPECT_FALSE(panel->GetDateChoice()->IsEnabled());

  {
    StreamCapture out(std::cout);
    choose(Panel::RadioAutoId);
    // The date without its T1 is named, with why, in the log ...
    EXPECT_NE(out.text().find("Exam date 20060301 is left out of the dates and the graph: no T1 image (T13D)"),
              std::string::npos);
    EXPECT_EQ(out.text().find("notes.txt is left out"), std::string::npos);
  }
  EXPECT_EQ(choiceItems(panel->GetDateChoice()), (std::vector<std::string>{"20080115"}));
  EXPECT_EQ(interactor->GetData()->ValidDates, (std::vector<std::string>{"20080115"}));
  EXPECT_EQ(config.GetExamDate2(), "20080115");
  EXPECT_EQ(config.GetImagePrefix2(), examPrefix("P1", "20080115"));
  EXPECT_TRUE(panel->GetDateChoice()->IsEnabled());
  EXPECT_TRUE(folds->GetFoldPanel(3)->IsExpanded());
  // Tool 10 off in this mode; the first date's mask exists: tool 14 off too.
  EXPECT_EQ(processTools(), (std::vector<bool>{false, true, false, true, true}));
  EXPECT_EQ(boxesEnabled(), (std::vector<bool>{true, false, true, false, false, false}));

  // ... and on the status page, below the values of the dates measured.
  interactor->GetData()->SetBPF("20080115", 0.85);
  ASSERT_TRUE(interactor->BPFPageCreation());
  std::string listed;
  for (wxWindow* box : interactor->GetCentralNotebook()->GetCurrentPage()->GetChildren())
    for (wxWindow* child : box->GetChildren())
      if (child->GetName() == "staticText" && listed.empty()) listed = child->GetLabel().utf8_str();
  EXPECT_EQ(listed, "\n- 20080115: 85%\n- 20060301: left out, no T1 image (T13D)\n");

  choose(Panel::RadioLateralId);
  EXPECT_FALSE(panel->GetDateChoice()->IsEnabled());
  EXPECT_FALSE(folds->GetFoldPanel(3)->IsExpanded());
  EXPECT_EQ(processTools(), (std::vector<bool>{true, false, false, false, false}));
}

TEST_F(ProcessPanelTest, PatientWithoutACompleteDateGetsTheErrorAndNoBoxes)
{
  writeExam("P2", "20070101", {"FST2", "FSDP"});
  start();
  ShownMessage box;
  wxTEST_DIALOG(choose(Panel::RadioAutoId), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.shown, 1);
  EXPECT_EQ(box.caption, "ERROR");
  EXPECT_EQ(box.message, NoDateMessage);
  EXPECT_EQ(processTools(), (std::vector<bool>{false, false, false, false, false}));
  EXPECT_EQ(boxesEnabled(), std::vector<bool>(6, false));
  EXPECT_TRUE(choiceItems(panel->GetDateChoice()).empty());
}

TEST_F(ProcessPanelTest, AnEmptyDatabaseHasNoPatient)
{
  start();
  EXPECT_EQ(choiceItems(panel->GetPatientChoice()), (std::vector<std::string>{Panel::NoPatient}));
  EXPECT_EQ(interactor->GetConfig().GetPatientID(), "");
  choose(Panel::RadioAutoId);
  EXPECT_EQ(choiceItems(panel->GetDateChoice()), (std::vector<std::string>{Panel::NoDate}));
}

// A name that is not UTF-8 can be neither shown nor joined back into a
// path: it is no patient and no date (it used to stand first in the sorted
// list as an empty item, and be chosen).
TEST_F(ProcessPanelTest, NamesThatAreNotUtf8AreNeitherPatientsNorDates)
{
  writeExam("P1", "20080115", {"FST2", "FSDP", "T13D"});
  makeFolders(database + "\xff\xfe");
  makeFolders(database + "P1/\xc3\x28");
  start();
  EXPECT_EQ(choiceItems(panel->GetPatientChoice()), (std::vector<std::string>{"P1"}));
  EXPECT_EQ(interactor->GetConfig().GetPatientID(), "P1");
  EXPECT_EQ(interactor->GetConfig().ExamDateFolders, (std::vector<std::string>{"20080115"}));
  choose(Panel::RadioAutoId);
  EXPECT_EQ(choiceItems(panel->GetDateChoice()), (std::vector<std::string>{"20080115"}));
  EXPECT_TRUE(interactor->GetData()->LeftOutDates.empty());
}

TEST_F(ProcessPanelTest, ReferenceImageAndSpinsWriteTheSettings)
{
  const std::string reference = scratch + "/ref_T2.kes.gz";
  writeImage(reference, 8, 8, 60, vox::WT_UNSIGNED_SHORT, 10);
  const std::string broken = scratch + "/broken.nii";
  std::ofstream(broken) << "not an image";
  start();
  wxBrainAtrophyEvaluatorConfig& config = interactor->GetConfig();
  wxConfigBase* store = wxConfigBase::Get();
  auto pressChange = [this] {
    wxCommandEvent click(wxEVT_BUTTON, Panel::ChangeImaRefId);
    panel->ProcessWindowEvent(click);
  };

  ShownFileDialog dialog;
  wxTEST_DIALOG(pressChange(), ExpectFile("", dialog));  // cancelled
  EXPECT_EQ(dialog.message, "Choose a T2 sequence to be used as reference image");
  EXPECT_EQ(dialog.name, "filedlg");
  EXPECT_EQ(dialog.style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR),
            wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR);
  EXPECT_EQ(config.GetImaRef(), " No Image have been selected ");

  // A file the image library cannot read changes nothing.
  ShownMessage error;
  wxTEST_DIALOG(pressChange(), ExpectFile(broken, dialog), ExpectMessage(wxID_OK, error));
  EXPECT_EQ(error.caption, "Lumivex error");
  EXPECT_NE(error.message.find(broken), std::string::npos);
  EXPECT_EQ(config.GetImaRef(), " No Image have been selected ");
  EXPECT_EQ(panel->GetThirdSpin()->GetMax(), 100);

  wxTEST_DIALOG(pressChange(), ExpectFile(reference, dialog));
  EXPECT_EQ(config.GetImaRef(), reference);
  EXPECT_EQ(panel->GetImaRefLabel()->GetLabel(), reference);
  for (wxSpinCtrl* spin : {panel->GetThirdSpin(), panel->GetLateralSpin()}) {
    EXPECT_EQ(spin->GetMin(), 0);
    EXPECT_EQ(spin->GetMax(), 60);
    EXPECT_EQ(spin->GetValue(), 30);
  }
  EXPECT_EQ(store->Read("/LumivexBAE/ImaRef", ""), reference);
  EXPECT_EQ(store->Read("/LumivexBAE/Max", 0L), 60);
  EXPECT_EQ(store->Read("/LumivexBAE/Third", 0L), 30);
  EXPECT_EQ(store->Read("/LumivexBAE/Lateral", 0L), 30);
  EXPECT_EQ(config.Max, 100);  // until the configuration is next loaded
  EXPECT_EQ(config.Third, 0);

  panel->GetLateralSpin()->SetValue(12);
  wxSpinEvent spun(wxEVT_SPINCTRL, Panel::SpinLateralId);
  spun.SetEventObject(panel->GetLateralSpin());
  spun.SetPosition(12);
  panel->GetLateralSpin()->ProcessWindowEvent(spun);
  EXPECT_EQ(config.Lateral, 12);
  EXPECT_EQ(store->Read("/LumivexBAE/Lateral", 0L), 12);
  module->Activate();
  EXPECT_EQ(config.Max, 60);
  EXPECT_EQ(config.GetImaRef(), reference);
}

// Showing the page again lists the folder as it is now and keeps what is
// chosen while it is there: the patient, with a date added to its folder,
// and its date; once the patient is gone, the first one and its dates.
TEST_F(ProcessPanelTest, ShowingTheProcessingPageAgainKeepsTheChoiceWhileItIsStored)
{
  writeExam("P1", "20080115", {"FST2", "FSDP", "T13D"});
  writeExam("P2", "20070101", {"FST2", "FSDP", "T13D"});
  writeExam("P2", "20090101", {"FST2", "FSDP", "T13D"});
  start();
  choose(Panel::RadioAutoId);
  pickPatient("P2");
  wxBrainAtrophyEvaluatorConfig& config = interactor->GetConfig();
  EXPECT_EQ(choiceItems(panel->GetDateChoice()), (std::vector<std::string>{"20070101", "20090101"}));
  EXPECT_EQ(config.GetExamDate2(), "20070101");
  SortedChoice* dates = panel->GetDateChoice();
  ASSERT_TRUE(dates->SetStringSelection("20090101"));
  wxCommandEvent picked(wxEVT_CHOICE, Panel::DateChoiceId);
  picked.SetEventObject(dates);
  dates->ProcessWindowEvent(picked);

  writeExam("P2", "20050101", {"FST2", "FSDP", "T13D"});
  interactor->GetControlNotebook()->SetSelection(1);
  lumivex_test::settle();
  EXPECT_EQ(panel->GetPatientChoice()->GetStringSelection(), "P2");
  EXPECT_EQ(config.GetPatientID(), "P2");
  EXPECT_EQ(config.ExamDateFolders, (std::vector<std::string>{"20050101", "20070101", "20090101"}));
  EXPECT_EQ(choiceItems(dates), (std::vector<std::string>{"20050101", "20070101", "20090101"}));
  EXPECT_EQ(dates->GetStringSelection(), "20090101");
  EXPECT_EQ(config.GetExamDate(), "20090101");
  EXPECT_EQ(config.GetExamDate2(), "20050101");
  EXPECT_EQ(interactor->GetData()->ValidDates, (std::vector<std::string>{"20050101", "20070101", "20090101"}));

  // The patient gone: the page stores the first, P1, with its dates.
  std::filesystem::remove_all(database + "P2");
  interactor->GetControlNotebook()->SetSelection(0);
  interactor->GetControlNotebook()->SetSelection(1);
  lumivex_test::settle();
  EXPECT_EQ(config.GetPatientID(), "P1");
  EXPECT_EQ(config.ExamDateFolders, (std::vector<std::string>{"20080115"}));
  EXPECT_EQ(choiceItems(panel->GetDateChoice()), (std::vector<std::string>{"20080115"}));
  EXPECT_EQ(config.GetExamDate2(), "20080115");
  EXPECT_EQ(interactor->GetData()->ValidDates, (std::vector<std::string>{"20080115"}));
}

// A patient written into the database folder while another module is shown
// is listed when this one is shown again, the patient chosen kept.
TEST_F(ProcessPanelTest, APatientAddedToTheFolderIsListedWhenTheModuleIsShown)
{
  writeExam("P1", "20080115", {"FST2", "FSDP", "T13D"});
  writeExam("P2", "20080115", {"FST2", "FSDP", "T13D"});
  start();
  frame->AddModule(new lumivex_test::OtherModule(frame));
  choose(Panel::RadioAutoId);
  pickPatient("P2");
  frame->SelectModule(1);
  lumivex_test::settle();
  writeExam("P0", "20080115", {"FST2", "FSDP", "T13D"});
  frame->SelectModule(0);
  lumivex_test::settle();
  EXPECT_EQ(choiceItems(panel->GetPatientChoice()), (std::vector<std::string>{"P0", "P1", "P2"}));
  EXPECT_EQ(panel->GetPatientChoice()->GetStringSelection(), "P2");
  EXPECT_EQ(interactor->GetConfig().GetPatientID(), "P2");
  EXPECT_EQ(interactor->GetConfig().GetImagePrefix(), examPrefix("P2", "20080115"));
}

TEST_F(ProcessPanelTest, ViewBoxesOpenAndCloseTheirPages)
{
  writeExam("P1", "20080115", {"FST2", "FSDP", "T13D", "MASKonFST2_BAE"});
  start();
  choose(Panel::RadioAutoId);
  check(0, true);
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"FST2_20080115", "T13D_20080115", "FSDP_20080115"}));
  check(2, true);
  EXPECT_EQ(pageTitles().back(), "MASKonFST2_20080115");
  EXPECT_EQ(interactor->GetConfig().GetExamDate(), "20080115");
  check(0, false);
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"MASKonFST2_20080115"}));
  // A box whose images are missing opens nothing and says so.
  ShownMessage box;
  wxTEST_DIALOG(check(3, true), ExpectMessage(wxID_OK, box), ExpectMessage(wxID_OK, box),
                ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.message, "Error When loading image ");
  EXPECT_EQ(pageTitles().size(), 1u);

  // Each box has its handler: unchecking runs it and closes that view only.
  const char* const handlers[6] = {"OnCheckImaOri", "OnCheckImaOnT2", "OnCheckBrainMask",
                                   "OnCheckUnbias", "OnCheckClass",   "OnCheckStats"};
  for (int view = 0; view < 6; ++view) {
    StreamCapture out(std::cout);
    check(view, false);
    EXPECT_NE(out.text().find(std::string("wxBrainAtrophyEvaluatorProcessPanel::") + handlers[view] + "()"),
              std::string::npos)
        << view;
    EXPECT_EQ(pageTitles().empty(), view >= 2) << view;
  }
}

// The pages of the images on the first date's T2 and of the brain mask
// name the date chosen, as the other views' pages do.
TEST_F(ProcessPanelTest, AlignedPagesAreTitledWithTheChosenDate)
{
  writeExam("P1", "20080115", {"FST2", "FSDP", "T13D", "MASKonFST2_BAE"});
  writeExam("P1", "20090220", {"FST2", "FSDP", "T13D"});
  const auto identity = [](const std::string& name) {
    TRX_Matrix matrix{0, 0, nullptr};
    _alloc_mat(&matrix, 4, 4);
    for (int i = 0; i < 4; ++i) matrix.data[5 * i] = 1.0;
    EXPECT_EQ(_write_mat(name.c_str(), &matrix), 1) << name;
    _free_mat(&matrix);
  };
  for (const char* date : {"20080115", "20090220"}) identity(examPrefix("P1", date) + "T13DonFST2_BAE.trsf");
  identity(examPrefix("P1", "20090220") + "FST2rigT0.trsf");
  start();
  choose(Panel::RadioAutoId);
  SortedChoice* dates = panel->GetDateChoice();
  ASSERT_TRUE(dates->SetStringSelection("20090220"));
  wxCommandEvent picked(wxEVT_CHOICE, Panel::DateChoiceId);
  picked.SetEventObject(dates);
  dates->ProcessWindowEvent(picked);
  check(1, true);
  check(2, true);
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"FST2onFST2_20090220", "T13DonFST2_20090220",
                                                    "FSDPonFST2_20090220", "MASKonFST2_20090220"}));
  check(1, false);
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"MASKonFST2_20090220"}));
}

TEST_F(ProcessPanelTest, RegistrationToolRunsItsStepBehindItsDialogAndUpdatesTheBoxes)
{
  startOnTwoPhantomDates();
  ASSERT_TRUE(interactor->IsToolEnabled(Interactor::RegOnT2Id));
  EXPECT_FALSE(panel->GetViewCheckBox(1)->IsEnabled());
  StreamCapture out(std::cout);
  press(Interactor::RegOnT2Id);
  EXPECT_NE(out.text().find("Transformation matrix for registration on FST2 of the first date have been created"),
            std::string::npos);
  EXPECT_FALSE(interactor->IsToolEnabled(Interactor::RegOnT2Id));
  EXPECT_TRUE(panel->GetViewCheckBox(1)->IsEnabled());
  EXPECT_TRUE(exists(examPrefix("P1", dates[1]) + "FST2rigT0.trsf"));
  // The step walked the dates; the tool gives the panel's date back.
  EXPECT_EQ(interactor->GetConfig().GetExamDate(), dates[0]);
  // Its "Please wait" dialogs are gone.
  for (wxWindow* window : wxTopLevelWindows) EXPECT_FALSE(window->IsShown() && window->GetLabel() == "Please wait");
}

// Three patients, copies of one exam: the third chosen stays chosen when
// the "Database" page or another module was shown in between, and the
// first tool registers that patient's exam, leaving the others alone.
TEST_F(ProcessPanelTest, AVisitElsewhereKeepsThePatientChosenAndTheRunGoesToItsExam)
{
  const phantom::Grid grid{40, 40, 20, 1.5, 1.5, 2.0};
  const std::string date = "20070101";
  writePhantomExam(examPrefix("P1", date), grid, {}, {"FST2", "FSDP", "T13D"});
  for (const char* patient : {"P2", "P3"}) {
    makeFolders(database + patient + "/" + date);
    for (const char* code : {"FST2", "FSDP", "T13D"})
      std::filesystem::copy_file(examPrefix("P1", date) + code + ".kes.gz",
                                 examPrefix(patient, date) + code + ".kes.gz");
  }
  start();
  frame->AddModule(new lumivex_test::OtherModule(frame));
  choose(Panel::RadioAutoId);
  pickPatient("P3");
  check(0, true);
  const std::vector<std::string> originals = {"FST2_" + date, "T13D_" + date, "FSDP_" + date};
  ASSERT_EQ(pageTitles(), originals);

  for (const lumivex_test::Visit& visit : lumivex_test::visitsElsewhere(frame, interactor->GetControlNotebook())) {
    SCOPED_TRACE(visit.how);
    visit.go();
    EXPECT_EQ(panel->GetPatientChoice()->GetStringSelection(), "P3");
    EXPECT_EQ(interactor->GetConfig().GetPatientID(), "P3");
    EXPECT_EQ(panel->GetDateChoice()->GetStringSelection(), date);
    EXPECT_EQ(interactor->GetData()->ValidDates, std::vector<std::string>{date});
    EXPECT_EQ(pageTitles(), originals);
    EXPECT_TRUE(panel->GetViewCheckBox(0)->GetValue());
  }

  press(Interactor::RegOnT2Id);
  EXPECT_TRUE(exists(examPrefix("P3", date) + "T13DonFST2_BAE.trsf"));
  for (const char* patient : {"P1", "P2"})
    EXPECT_FALSE(exists(examPrefix(patient, date) + "T13DonFST2_BAE.trsf")) << patient;
  EXPECT_TRUE(panel->GetViewCheckBox(1)->IsEnabled());
  // The pages still open keep their box ticked.
  EXPECT_EQ(pageTitles(), originals);
  EXPECT_TRUE(panel->GetViewCheckBox(0)->GetValue());
}

// A stored registration made from a T1 written again since (a replacing
// import) is named below the view boxes with the file that changed, and
// drawn there; its tool makes it again, and the note goes.
TEST_F(ProcessPanelTest, TheNoteNamesTheResultsMadeAgainAndWhy)
{
  startOnTwoPhantomDates();
  press(Interactor::RegOnT2Id);
  ASSERT_TRUE(panel->GetViewCheckBox(1)->IsEnabled());
  wxStaticText* note = panel->GetMadeAgainText();
  EXPECT_FALSE(note->IsShown());

  writePhantomExam(examPrefix("P1", dates[1]), phantomGrid, {{0, 0, 3}, {1.0, -1, 0}}, {"T13D"});
  interactor->GetControlNotebook()->SetSelection(0);
  interactor->GetControlNotebook()->SetSelection(1);
  lumivex_test::settle();
  EXPECT_TRUE(note->IsShown());
  // Wrapped to the panel's width: the lines are one text.
  std::string shown(note->GetLabel().utf8_str());
  std::replace(shown.begin(), shown.end(), '\n', ' ');
  EXPECT_EQ(shown,
            "P1_20080101_T13DonFST2_BAE.trsf will be made again (P1_20080101_T13D.kes.gz was written again since).");
  EXPECT_FALSE(panel->GetViewCheckBox(1)->IsEnabled());
  EXPECT_TRUE(interactor->IsToolEnabled(Interactor::RegOnT2Id));
  // On the screen, the note's text is drawn: darker pixels than the panel's
  // background.
  const wxImage shot = lumivex_test::grabScreen(note);
  int dark = 0;
  for (int y = 0; y < shot.GetHeight(); ++y)
    for (int x = 0; x < shot.GetWidth(); ++x) dark += shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) < 300;
  EXPECT_GT(dark, 20);

  press(Interactor::RegOnT2Id);
  EXPECT_FALSE(note->IsShown());
  EXPECT_TRUE(panel->GetViewCheckBox(1)->IsEnabled());
}

// A result another user's file mode keeps from this user is not taken for
// missing and made again over it: the tool names it, with the system's
// reason, before any work.
TEST_F(ProcessPanelTest, AResultThisUserMayNotOpenIsNamedBeforeAnyWork)
{
  const phantom::Grid grid{40, 40, 20, 1.5, 1.5, 2.0};
  const phantom::RigidMotion motions[2] = {{}, {{0, 0, 2}, {1.5, -1, 0}}};
  const char* dates[2] = {"20070101", "20080101"};
  for (int d = 0; d < 2; ++d) writePhantomExam(examPrefix("P1", dates[d]), grid, motions[d], {"FST2", "FSDP", "T13D"});
  for (const char* date : dates)
    for (const auto& entry : std::filesystem::directory_iterator(database + "P1/" + date))
      ::chmod(entry.path().c_str(), 0644);
  const std::string matrix = examPrefix("P1", dates[1]) + "FST2rigT0.trsf";
  std::ofstream(matrix) << "(\nO8\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n)\n";
  ASSERT_EQ(::chmod(matrix.c_str(), 0600), 0);
  struct stat before {};
  ASSERT_EQ(::stat(matrix.c_str(), &before), 0);
  start();
  {
    lumivex_test::AsOtherUser nobody;
    if (!nobody.taken()) GTEST_SKIP() << "the test cannot take another user";
    choose(Panel::RadioAutoId);
    ASSERT_TRUE(interactor->IsToolEnabled(Interactor::RegOnT2Id));
    StreamCapture out(std::cout);
    ShownMessage box;
    wxTEST_DIALOG(press(Interactor::RegOnT2Id), ExpectMessage(wxID_OK, box));
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.message, "The file " + matrix + " cannot be read: Permission denied.");
    EXPECT_EQ(out.text().find("have been created"), std::string::npos) << out.text();
    EXPECT_TRUE(interactor->IsToolEnabled(Interactor::RegOnT2Id));
  }
  struct stat after {};
  ASSERT_EQ(::stat(matrix.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

}  // namespace

// At the module's default size the date list of the automatic measurement
// shows the chosen date whole: on the screen its text is as wide as the
// date's text, left of the list's arrow, and the list lies inside the
// panel's visible area.
TEST_F(ProcessPanelTest, TheDateListShowsADateWholeAtTheDefaultSize)
{
  writeExam("P1", "20080115", {"FST2", "FSDP", "T13D"});
  start();
  frame->SetSize(module->GetDefaultSize());
  interactor->GetControlNotebook()->SetSelection(1);
  lumivex_test::settle();
  choose(Panel::RadioAutoId);
  SortedChoice* choice = panel->GetDateChoice();
  ASSERT_EQ(choice->GetStringSelection(), "20080115");
  const auto drawn = [this] {
    frame->Layout();
    frame->Raise();
    for (int i = 0; i < 20; ++i) {
      wxMilliSleep(20);
      wxTheApp->Yield(true);
    }
  };
  drawn();
  FoldPanelBar* bar = panel->GetFoldPanelBar();
  const wxRect client(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
  const wxRect visible = wxRect(bar->ClientToScreen(wxPoint(0, 0)), bar->GetClientSize()).Intersect(client);
  if (!visible.Contains(choice->GetScreenRect())) {
    int unitY = 1;
    bar->GetScrollPixelsPerUnit(nullptr, &unitY);
    const wxPoint at = bar->CalcUnscrolledPosition(bar->ScreenToClient(choice->GetScreenPosition()));
    bar->Scroll(-1, at.y / std::max(unitY, 1));
    drawn();
  }
  ASSERT_TRUE(choice->IsShownOnScreen());
  EXPECT_TRUE(visible.Contains(choice->GetScreenRect()));
  EXPECT_GE(choice->GetSize().x, choice->GetBestSize().x);

  const wxImage shot = lumivex_test::grabScreen(choice);
  const int textArea = shot.GetWidth() - choice->GetButtonSize().x;
  int first = -1, last = -1;
  for (int x = 0; x < textArea; ++x)
    for (int y = shot.GetHeight() / 4; y < shot.GetHeight() * 3 / 4; ++y)
      if (shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) < 3 * 100) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  ASSERT_GE(first, 0) << "no text drawn";
  EXPECT_GE(last - first + 1, choice->GetTextExtent("20080115").x - 3)
      << "the date is cut: " << choice->GetSize().x << " px wide";
}
