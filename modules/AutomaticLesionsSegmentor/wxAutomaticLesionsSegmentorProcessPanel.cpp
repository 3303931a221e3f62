/*
 * Lets the user pick a patient and exam from the database folders and show or hide the exam's
 * images in six groups. A choice is written to the shared configuration, whose image prefix then
 * decides which group files are looked for. Groups that are complete, up to date and readable get
 * an enabled check box and lose their result tool; the rest keep the tool and have their pages
 * closed. One group index, 0 to 5, links labels, files, pages, tools and check boxes, so those
 * tables must keep the same order. Images and pages of the previous exam must be dropped before
 * availability is worked out, because the ticks are read from the open pages.
 */
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorProcessPanel.h"

#include "app/FolderEntries.h"
#include "app/FoldPanelBar.h"
#include "app/MadeAgainNote.h"
#include "app/SharedDialogs.h"
#include "app/SortedChoice.h"
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"
#include "modules/AutomaticLesionsSegmentor/StepsSupport.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorConfig.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorInteractor.h"
#include "tarn/StoredResult.h"
#include "vox/imagefile/FileSystem.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <iostream>
#include <vector>

namespace {

// These are real entries of the choices, so selection() has to compare with the same text to read
// them as nothing chosen.
const char* const NoPatient = "No patient in the database";
const char* const NoDate = "No date of exam in the database";

// Indexed by group. UpdateMadeAgain also builds its sentences from them, such as "BrainMask
// (aligned on T2) will be made again (...)".
const char* const CheckBoxLabels[6] = {
    "Available Original Images",
    "T1 and T2-Flair (aligned on T2)",
    "BrainMask (aligned on T2)",
    "Unbias T2, PD, T1 (aligned on T2)",
    "CSF, GM, WM repartition maps (aligned on T2)",
    "Lesion segmentation (aligned on T2)",
};

// The result tool a group's files make useless (none for the originals).
constexpr int GroupTool[6] = {-1, 8, 9, 10, 11, 12};

// The selected text as the configuration stores it: empty for the
// placeholder or no selection.
std::string selection(SortedChoice* choice, const char* placeholder)
{
  // Folder names are kept as UTF-8, which fillChoice turns back with FromUTF8; another encoding on
  // either side would lose names with accents.
  const wxString text = choice->GetStringSelection();
  if (text.empty() || text == placeholder) return std::string();
  return std::string(text.utf8_str());
}

// The entries, sorted, with `kept` selected while it is one of them.
void fillChoice(SortedChoice* choice, const std::vector<wxString>& entries, const std::string& kept)
{
  // The selection may end up on another entry than `kept`: with P1 and P2 listed and P3 kept, P1
  // is selected. Callers therefore read the selection back and store it.
  choice->Clear();
  wxArrayString items;
  for (const wxString& entry : entries) items.Add(entry);
  choice->Append(items);
  choice->SelectKeptOrFirst(wxString::FromUTF8(kept));
}

void showPlaceholder(SortedChoice* choice, const char* placeholder)
{
  // Leaves one selected entry, which selection() turns into an empty string.
  choice->Clear();
  choice->Append(placeholder);
  choice->SetSelection(0);
}

// A page to open for a result file. The name is both the tab's title and the key by which FindPage
// and RemovePage find it, so it must also stand in ResultPageNames, or ForgetExam would leave the
// page open.
struct ResultPage {
  const char* name;
  const char* file;
  int kind;  // as DisplayImage takes it
};

// The pages of each group in the order they open, and the order they close
// in when it differs.
struct GroupPages {
  // An empty closing list means that pages close in the order they open.
  std::vector<ResultPage> opened;
  std::vector<const char*> closing;
};

const GroupPages& PagesOf(ViewGroup group)
{
  // Built at the first call and kept for the program's life, so the returned reference stays
  // valid. Only the tissue maps close in another order: they open as CSF, WM, GM and close as CSF,
  // GM, WM.
  static const std::array<GroupPages, 6> groups = {{
      {{{"T1", "T13D.kes.gz", 0},
        {"T2", "FST2.kes.gz", 0},
        {"DP", "FSDP.kes.gz", 0},
        {"T1-GADO", "T1GD.kes.gz", 0},
        {"T2-FLAIR", "T2FL.kes.gz", 0}},
       {}},
      {{{"T1 on T2", "T13DonFST2.trsf", 2}, {"T2-FLAIR on T2", "T2FLonFST2.trsf", 2}}, {}},
      {{{"Brain mask", "MASKonFST2.kes.gz", 0}}, {}},
      {{{"T2 unbias", "FST2_unbias.kes.gz", 0},
        {"PD unbias", "FSDP_unbias.kes.gz", 0},
        {"T1 unbias", "T13DonFST2_unbias.kes.gz", 0}},
       {}},
      {{{"CSF", "FST2_CSF7.kes.gz", 0}, {"WM", "EM2_WM_bin.kes.gz", 0}, {"GM", "FST2_GM7.kes.gz", 0}},
       {"CSF", "GM", "WM"}},
      {{{"Lesions", "FST2ROIAUTO.kes.gz", 0}}, {}},
  }};
  // The enum value is used directly as the index, so it must follow the table's order.
  return groups[static_cast<size_t>(group)];
}

}  // namespace

const std::vector<const char*>& ViewGroupFiles(int group)
{
  // The files whose presence decides whether a group is offered, which can be more than it shows:
  // group 1 needs six files but opens two pages, group 4 needs five and opens three.
  static const std::vector<const char*> files[6] = {
      {"T13D.kes.gz", "FST2.kes.gz", "FSDP.kes.gz", "T1GD.kes.gz", "T2FL.kes.gz"},
      {"T13DonFST2.trsf", "T2FLonFST2.trsf", "FST2.kes.gz", "FSDP.kes.gz", "T13D.kes.gz", "T2FL.kes.gz"},
      {"MASKonFST2.kes.gz"},
      {"FST2_unbias.kes.gz", "FSDP_unbias.kes.gz", "T13DonFST2_unbias.kes.gz"},
      {"EM2_CSF_bin.kes.gz", "EM2_GM_bin.kes.gz", "EM2_WM_bin.kes.gz", "FST2_GM7.kes.gz", "FST2_CSF7.kes.gz"},
      {"FST2ROIAUTO.kes.gz"}};
  // No range check: the group must be 0 to 5.
  return files[group];
}

std::array<bool, 6> AvailableViewGroups(const std::string& prefix,
                                        const std::function<bool(const std::string&)>& exists,
                                        const std::function<bool(int)>& current)
{
  // The originals need any one of their files, the results all of theirs. With FST2.kes.gz alone,
  // group 0 is available but group 1 is not, as its matrices are absent. The || and && stop asking
  // `exists` once a group is decided, and `current` is asked only about groups whose files are all
  // there.
  std::array<bool, 6> groups{};
  for (const char* name : ViewGroupFiles(0)) groups[0] = groups[0] || exists(prefix + name);
  for (int group = 1; group < 6; ++group) {
    groups[group] = true;
    for (const char* name : ViewGroupFiles(group)) groups[group] = groups[group] && exists(prefix + name);
  }
  // Results made from images written again since are not offered: their
  // tool makes them again.
  if (current)
    for (int group = 1; group < 6; ++group) groups[group] = groups[group] && current(group);
  return groups;
}

bool ViewGroupReads(int group, const std::string& prefix)
{
  // Stops at the first file that cannot be used. A missing file is an ordinary case and stays
  // silent; one that is there but does not read is reported on the console.
  for (const char* name : ViewGroupFiles(group)) {
    const tarn::StoredCheck check = tarn::CheckStoredResult(prefix + name);
    if (check.state == tarn::StoredState::Reads) continue;
    if (check.state != tarn::StoredState::Missing)
      std::cout << tarn::StoredResultNotRead(prefix + name, check.reason) << "; its tool makes it again."
                << std::endl;
    return false;
  }
  return true;
}

std::string ViewGroupStale(int group, const std::string& prefix, const std::string& neededFilesPath)
{
  using als::RecordedStep;
  // Gives the reason a step's results are out of date, or an empty string when they are current.
  const auto stale = [&](RecordedStep step) { return als::StepResultsStale(step, prefix, neededFilesPath); };
  switch (group) {
    // This group rests on two recorded steps. The T1 reason comes first, and the FLAIR one is
    // looked up only when T1 is current.
    case 1: {
      const std::string why = stale(RecordedStep::T1Matrix);
      return why.empty() ? stale(RecordedStep::FlairMatrix) : why;
    }
    case 2:
      return stale(RecordedStep::BrainMask);
    case 3:
      return stale(RecordedStep::Unbias);
    case 4:
      return stale(RecordedStep::Masks2);
    case 5:
      return stale(RecordedStep::Lesions);
    // The original images come from no recorded step, so they are never stale.
    default:
      return std::string();
  }
}

bool ViewGroupCurrent(int group, const std::string& prefix, const std::string& neededFilesPath)
{
  return ViewGroupStale(group, prefix, neededFilesPath).empty();
}

const std::array<const char*, 15>& wxAutomaticLesionsSegmentorProcessPanel::ResultPageNames()
{
  // Every page name of PagesOf, 5 + 2 + 1 + 3 + 3 + 1 = 15. A page added there needs its name here
  // and a larger array size.
  static const std::array<const char*, 15> names = {
      "T1",        "T2",        "DP",        "T1-GADO", "T2-FLAIR", "T1 on T2", "T2-FLAIR on T2", "Brain mask",
      "T2 unbias", "PD unbias", "T1 unbias", "CSF",     "GM",       "WM",       "Lesions"};
  return names;
}

// The interactor must already have its configuration, since the lists are filled from it before
// the constructor ends.
wxAutomaticLesionsSegmentorProcessPanel::wxAutomaticLesionsSegmentorProcessPanel(
    wxAutomaticLesionsSegmentorInteractor* interactor, wxWindowID id, const wxPoint& position,
    const wxSize& size, long style, const wxString& name, wxWindow* parent)
    : wxPanel(parent, id, position, size, style, name), m_Interactor(interactor)
{
  m_FoldBar = new FoldPanelBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
  FoldPanel* examFold = m_FoldBar->AddFoldPanel("Exam Selection", true);
  FoldPanel* viewsFold = m_FoldBar->AddFoldPanel("Views Selection", true);
  auto* examPanel =
      new wxPanel(examFold, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  m_FoldBar->AddFoldPanelWindow(examFold, examPanel);
  auto* viewsPanel =
      new wxPanel(viewsFold, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  m_FoldBar->AddFoldPanelWindow(viewsFold, viewsPanel);

  auto* patientLabel = new wxStaticText(examPanel, wxID_ANY, " Patient ID: ", wxDefaultPosition,
                                        wxDefaultSize, 0, "staticText");
  auto* dateLabel = new wxStaticText(examPanel, wxID_ANY, " Date of Exam:", wxDefaultPosition, wxDefaultSize, 0,
                                     "staticText");
  // Both choices start on their placeholder, so selection() reads as empty until a folder is
  // listed.
  m_PatientChoice = new SortedChoice(examPanel, PatientChoiceId, wxDefaultPosition, wxDefaultSize, "choice");
  m_DateChoice = new SortedChoice(examPanel, ExamDateChoiceId, wxDefaultPosition, wxDefaultSize, "choice");
  showPlaceholder(m_PatientChoice, NoPatient);
  showPlaceholder(m_DateChoice, NoDate);

  // Consecutive ids make the box number the group number. The boxes start disabled, and
  // UpdateViewsAvailability enables those with usable files.
  for (int i = 0; i < 6; ++i) {
    m_CheckBoxes[i] = new wxCheckBox(viewsPanel, FirstCheckBoxId + i, CheckBoxLabels[i], wxDefaultPosition,
                                     wxDefaultSize, 0, wxDefaultValidator, "check");
    m_CheckBoxes[i]->Disable();
  }
  m_MadeAgain = new wxStaticText(viewsPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                 "madeAgain");
  // Stays hidden until UpdateMadeAgain has something to say.
  m_MadeAgain->Hide();

  // The choices sit in nested panels; their command events travel up to this panel, where the id
  // tells them apart.
  Bind(wxEVT_CHOICE, &wxAutomaticLesionsSegmentorProcessPanel::OnPatientID, this, PatientChoiceId);
  Bind(wxEVT_CHOICE, &wxAutomaticLesionsSegmentorProcessPanel::OnExamDate, this, ExamDateChoiceId);
  using Panel = wxAutomaticLesionsSegmentorProcessPanel;
  // In group order: entry i answers check box i.
  const std::array<void (Panel::*)(), 6> displays = {&Panel::DisplayImaOri,    &Panel::DisplayImaOnT2,
                                                     &Panel::DisplayBrainMask, &Panel::DisplayUnbias,
                                                     &Panel::DisplayClass,     &Panel::DisplayLesions};
  // The method pointer is copied into each lambda because the table is gone once the constructor
  // returns. RunGuarded receives what ShowGroup throws again after a failed read.
  for (int i = 0; i < 6; ++i)
    Bind(
        wxEVT_CHECKBOX,
        [this, display = displays[i]](wxCommandEvent&) { RunGuarded(this, [&] { (this->*display)(); }); },
        FirstCheckBoxId + i);

  // Has to come after the check boxes and the note are created, since filling the lists also
  // updates them.
  FillPatientChoice();
  FillDateChoice();

  auto* examSizer = new wxBoxSizer(wxVERTICAL);
  // The labels and choices share the height equally.
  examSizer->Add(patientLabel, 1, wxFIXED_MINSIZE | wxALL, 5);
  examSizer->Add(m_PatientChoice, 1, wxEXPAND | wxALL, 5);
  examSizer->Add(dateLabel, 1, wxFIXED_MINSIZE | wxALL, 5);
  examSizer->Add(m_DateChoice, 1, wxEXPAND | wxALL, 5);
  examPanel->SetSizer(examSizer);
  auto* viewsSizer = new wxBoxSizer(wxVERTICAL);
  for (wxCheckBox* box : m_CheckBoxes) viewsSizer->Add(box, 1, wxEXPAND | wxALL, 5);
  // With proportion 0 the note takes just the height of its text.
  viewsSizer->Add(m_MadeAgain, 0, wxEXPAND | wxALL, 5);
  viewsPanel->SetSizer(viewsSizer);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_FoldBar, 1, wxEXPAND, 0);
  ApplyViewDefaults();
  SetSizer(sizer);
  m_FoldBar->Expand(0);
  m_FoldBar->Expand(1);
  SetAutoLayout(true);
  Layout();
}

void wxAutomaticLesionsSegmentorProcessPanel::ApplyViewDefaults()
{
  // Only adds ticks and clears none. SetValue sends no check box event, so no page opens from
  // here.
  const auto& defaults = m_Interactor->GetConfig().ViewDefaults;
  for (size_t i = 0; i < m_CheckBoxes.size(); ++i)
    if (defaults[i]) m_CheckBoxes[i]->SetValue(true);
}

void wxAutomaticLesionsSegmentorProcessPanel::ForgetExam()
{
  // The pages are asked for by name whether open or not, so this works from any state, even with
  // no exam held.
  m_Interactor->ClearImages();
  for (const char* page : ResultPageNames()) m_Interactor->RemovePage(page);
}

// The held images and pages belong to the image prefix and needed-files
// folder they were made for: another patient, date or folder forgets them.
void wxAutomaticLesionsSegmentorProcessPanel::SelectPatient(const std::string& patient)
{
  wxAutomaticLesionsSegmentorConfig& config = m_Interactor->GetConfig();
  // The date chosen was one of the previous patient's exams.
  if (patient != config.GetPatientID()) config.SetExamDate(std::string());
  config.SetPatientID(patient);
  // Asked after the configuration has changed, so the held images are compared with the new
  // selection. Choosing the same patient with the same exam keeps them.
  if (!m_Interactor->HoldsImagesOfTheSelectedExam()) ForgetExam();
}

void wxAutomaticLesionsSegmentorProcessPanel::SelectExamDate(const std::string& date)
{
  m_Interactor->GetConfig().SetExamDate(date);
  if (!m_Interactor->HoldsImagesOfTheSelectedExam()) ForgetExam();
}

// A refill keeps the patient and exam date chosen while they are listed:
// only one that is gone moves the selection (to the first entry), and with
// it the held images and pages go.
void wxAutomaticLesionsSegmentorProcessPanel::FillPatientChoice()
{
  const wxAutomaticLesionsSegmentorConfig& config = m_Interactor->GetConfig();
  const std::vector<wxString> patients = ShownFolderEntries(config.GetDatabasePath());
  // An empty list also empties the stored patient, and with it the exam date.
  if (patients.empty()) {
    showPlaceholder(m_PatientChoice, NoPatient);
    SelectPatient(std::string());
  } else {
    fillChoice(m_PatientChoice, patients, config.GetPatientID());
    SelectPatient(selection(m_PatientChoice, NoPatient));
  }
  // Must follow SelectPatient, because the dates are read from the folder of the patient stored in
  // the configuration.
  FillDateChoice();
}

void wxAutomaticLesionsSegmentorProcessPanel::ListNewDatabase()
{
  // The stored names are emptied first: a patient of the same name in the new database would
  // otherwise count as kept. With nothing kept, the refill takes the first entry.
  SelectPatient(std::string());
  SelectExamDate(std::string());
  showPlaceholder(m_DateChoice, NoDate);
  for (wxCheckBox* box : m_CheckBoxes) box->Disable();
  FillPatientChoice();
}

void wxAutomaticLesionsSegmentorProcessPanel::FillDateChoice()
{
  const wxAutomaticLesionsSegmentorConfig& config = m_Interactor->GetConfig();
  const std::string patient = config.GetPatientID();
  std::vector<wxString> dates;
  // The exam dates are the folder names inside the patient's folder; without a patient no folder
  // is listed and the placeholder is shown.
  if (!patient.empty()) dates = ShownFolderEntries(imagefile::JoinPath(config.GetDatabasePath(), patient));
  if (dates.empty()) {
    showPlaceholder(m_DateChoice, NoDate);
    // No exam: nothing of one gone stays to be shown.
    SelectExamDate(std::string());
    for (wxCheckBox* box : m_CheckBoxes) box->Disable();
    return;
  }
  fillChoice(m_DateChoice, dates, config.GetExamDate());
  // Stores the date that was really selected, which is the first one if the kept date is gone.
  // UpdateViewsAvailability needs it in place, as the image prefix is read from the configuration.
  SelectExamDate(selection(m_DateChoice, NoDate));
  ApplyViewDefaults();
  UpdateViewsAvailability();
}

void wxAutomaticLesionsSegmentorProcessPanel::OnPatientID(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    // A change of patient empties the date, FillDateChoice then selects the first exam of the new
    // patient, and ExamDateChosen starts it afresh.
    SelectPatient(selection(m_PatientChoice, NoPatient));
    FillDateChoice();
    ExamDateChosen();
  });
}

void wxAutomaticLesionsSegmentorProcessPanel::OnExamDate(wxCommandEvent&)
{
  RunGuarded(this, [this] { ExamDateChosen(); });
}

void wxAutomaticLesionsSegmentorProcessPanel::ExamDateChosen()
{
  const std::string date = selection(m_DateChoice, NoDate);
  if (date.empty()) {
    // With the placeholder selected there is no exam to look for, so the availability step is
    // skipped.
    SelectExamDate(std::string());
    return;
  }
  // Choosing an exam, even the one already held, starts it afresh.
  m_Interactor->GetConfig().SetExamDate(date);
  // Before UpdateViewsAvailability, which ticks a box when its pages are open: pages of the
  // previous exam would tick the boxes of the new one.
  ForgetExam();
  ApplyViewDefaults();
  UpdateViewsAvailability();
}

void wxAutomaticLesionsSegmentorProcessPanel::Enable(ViewGroup group, bool enable)
{
  m_CheckBoxes[static_cast<int>(group)]->Enable(enable);
}

void wxAutomaticLesionsSegmentorProcessPanel::UpdateViewsAvailability()
{
  // Start with every result tool on and every box off, then switch over the groups that are
  // available. With a usable brain mask, box 2 is enabled and tool 9 disabled.
  for (int tool = 8; tool <= 12; ++tool) m_Interactor->EnableTool(tool, true);
  for (wxCheckBox* box : m_CheckBoxes) box->Disable();
  const wxAutomaticLesionsSegmentorConfig& config = m_Interactor->GetConfig();
  const std::string prefix = config.GetImagePrefix(), needed = config.GetNeededFilesPath();
  const std::array<bool, 6> available =
      AvailableViewGroups(prefix, &als::LesionsSegmentorSteps::FileExists, [&](int group) {
        // The order matters for the console: ViewGroupReads reports unreadable files, and it is
        // asked only about groups that are not already out of date.
        return ViewGroupCurrent(group, prefix, needed) && ViewGroupReads(group, prefix);
      });
  for (int i = 0; i < 6; ++i) {
    const auto group = static_cast<ViewGroup>(i);
    if (!available[i]) {
      // Its box is disabled: no page of it may stay that cannot be closed.
      ClosePages(group);
      continue;
    }
    m_CheckBoxes[i]->Enable();
    // Ticked while its pages are open (the exam kept by a refill).
    m_CheckBoxes[i]->SetValue(PagesOpen(group));
    // The originals have -1 here, as no tool makes them.
    if (GroupTool[i] >= 0) m_Interactor->EnableTool(GroupTool[i], false);
  }
  UpdateMadeAgain();
}

void wxAutomaticLesionsSegmentorProcessPanel::UpdateMadeAgain()
{
  // Results whose files are there but that were made from other files
  // than those now stored are made again by their tool: the note says
  // which, and why.
  const wxAutomaticLesionsSegmentorConfig& config = m_Interactor->GetConfig();
  const std::string prefix = config.GetImagePrefix(), needed = config.GetNeededFilesPath();
  // Called without `current`, this tells only whether the files exist, so out-of-date groups are
  // still included.
  const std::array<bool, 6> stored = AvailableViewGroups(prefix, &als::LesionsSegmentorSteps::FileExists);
  std::vector<std::string> lines;
  for (int group = 1; group < 6; ++group) {
    if (!stored[static_cast<size_t>(group)]) continue;
    // The same test that withdrew the group in UpdateViewsAvailability, this time for its reason.
    const std::string why = ViewGroupStale(group, prefix, needed);
    if (!why.empty()) lines.push_back(std::string(CheckBoxLabels[group]) + " will be made again (" + why + ").");
  }
  // Called even with no lines, so that a note about the previous exam does not stay.
  ShowMadeAgainNote(m_MadeAgain, lines);
  // The note may have changed height, which moves its neighbours.
  Layout();
}

bool wxAutomaticLesionsSegmentorProcessPanel::PagesOpen(ViewGroup group) const
{
  // One open page is enough: with two of a group's three tabs closed, its box remains ticked.
  for (const ResultPage& page : PagesOf(group).opened)
    if (m_Interactor->FindPage(page.name) >= 0) return true;
  return false;
}

void wxAutomaticLesionsSegmentorProcessPanel::ClosePages(ViewGroup group)
{
  const GroupPages& pages = PagesOf(group);
  // A closing order of its own is used when the group has one.
  if (!pages.closing.empty()) {
    for (const char* name : pages.closing) m_Interactor->RemovePage(name);
    return;
  }
  for (const ResultPage& page : pages.opened) m_Interactor->RemovePage(page.name);
}

void wxAutomaticLesionsSegmentorProcessPanel::ShowGroup(ViewGroup group, bool enableFirst)
{
  // For the results the box is enabled before its value is read, so a group can be shown even if
  // its box was still disabled.
  if (enableFirst) Enable(group, true);
  if (m_CheckBoxes[static_cast<int>(group)]->GetValue()) {
    // A ticked box opens the pages in table order, and the first failure ends the loop.
    for (const ResultPage& page : PagesOf(group).opened) {
      try {
        m_Interactor->DisplayImage(page.name, page.file, page.kind);
      } catch (const std::exception& error) {
        // A result that no longer reads is offered no more: its tool comes
        // back to make it again.
        const int tool = GroupTool[static_cast<int>(group)];
        // The originals have no tool to make them again, so their box stays enabled.
        if (tool >= 0) {
          Enable(group, false);
          m_Interactor->EnableTool(tool, true);
        }
        // The same exception goes on to the caller, so the failure can still be reported.
        throw;
      }
    }
  } else {
    ClosePages(group);
  }
}

// No enabling for the originals: whether their box can be used stays as UpdateViewsAvailability
// left it.
void wxAutomaticLesionsSegmentorProcessPanel::DisplayImaOri() { ShowGroup(ViewGroup::Original, false); }
void wxAutomaticLesionsSegmentorProcessPanel::DisplayImaOnT2() { ShowGroup(ViewGroup::OnT2, true); }
void wxAutomaticLesionsSegmentorProcessPanel::DisplayBrainMask() { ShowGroup(ViewGroup::BrainMask, true); }
void wxAutomaticLesionsSegmentorProcessPanel::DisplayUnbias() { ShowGroup(ViewGroup::Unbias, true); }
void wxAutomaticLesionsSegmentorProcessPanel::DisplayClass() { ShowGroup(ViewGroup::Class, true); }
void wxAutomaticLesionsSegmentorProcessPanel::DisplayLesions() { ShowGroup(ViewGroup::Lesions, true); }
