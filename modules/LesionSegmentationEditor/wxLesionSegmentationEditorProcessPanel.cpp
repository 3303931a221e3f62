/*
 * Fills two independent sets of patient, date and type lists from the folders and files of the
 * database, and keeps the interactor's configuration in step with what they show. Set 1 names the
 * image to open, set 2 a lesion mask. Data flows downwards: each level stores its value in the
 * configuration, then the level below builds its path from that stored value, so the order of the
 * steps matters. A user's choice enters at its own level and refills everything beneath it.
 */
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorProcessPanel.h"

#include "app/FoldPanelBar.h"
#include "app/FolderEntries.h"
#include "app/SharedDialogs.h"
#include "app/SortedChoice.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorInteractor.h"
#include "vox/imagefile/FileSystem.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include <array>
#include <functional>
#include <iostream>
#include <stdexcept>

namespace
{

// These texts also act as markers: SelectionValue compares the shown entry with them to tell
// "nothing there" from a real value, so a new placeholder must be added there too.
const char* const NoPatient = "No patient in the database";
const char* const NoDate = "No date of exam in the database";
const char* const NoSequence = "No sequence in the database";
const char* const NoRoiImage = "No ROI image in the database";

// The image types a lesion mask can be, in the order the table holds them.
const std::array<const char*, 10> RoiImageCodes = {
    "FST2ROIAUTO",    "FST2ROIMANU",       "FSDPROIMANU",       "T13DROIMANU",      "T2FLROIMANU",
    "T1GDROIMANU",    "FST2ROIAUTOImp",    "T13DonFST2ROIMANU", "T2FLonFST2ROIMANU", "T1GDonFST2ROIMANU"};

bool IsRoiImageCode(const std::string& code)
{
  // The whole code must match: "T13DROIMANU" is a mask, while "T13D" is not.
  for (const char* roi : RoiImageCodes)
    if (code == roi) return true;
  return false;
}

// Runs while the base class is being initialised, before the constructor's body, so a null
// interactor is caught here before anything uses it. With no parent given, the panel goes into the
// interactor's control notebook.
wxWindow* ParentOf(wxLesionSegmentationEditorInteractor* interactor, wxWindow* parent)
{
  if (!interactor) {
    std::cerr << "Error: Cannot reinterpret as wxLesionSegmentationEditorInteractor" << std::endl;
    throw std::invalid_argument("wxLesionSegmentationEditorProcessPanel needs its interactor");
  }
  return parent ? parent : interactor->GetControlNotebook();
}

}  // namespace

wxLesionSegmentationEditorProcessPanel::wxLesionSegmentationEditorProcessPanel(
    wxLesionSegmentationEditorInteractor* interactor, wxWindowID id, const wxPoint& position, const wxSize& size,
    long style, const wxString& name, wxWindow* parent)
    : wxPanel(ParentOf(interactor, parent), id, position, size, style, name.empty() ? wxString("panel") : name),
      m_Interactor(interactor)
{
  m_FoldBar = new FoldPanelBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
  FoldPanel* sequenceFold = m_FoldBar->AddFoldPanel("Sequence Selection", false);
  FoldPanel* roiFold = m_FoldBar->AddFoldPanel("ROI Image Selection", false);
  m_SequencePanel =
      new wxPanel(sequenceFold, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  m_RoiPanel = new wxPanel(roiFold, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
  m_FoldBar->AddFoldPanelWindow(sequenceFold, m_SequencePanel, 8, 5, 10);
  m_FoldBar->AddFoldPanelWindow(roiFold, m_RoiPanel, 8, 5, 10);

  const auto label = [](wxWindow* panel, const char* text) { return new wxStaticText(panel, wxID_ANY, text); };
  const auto choice = [](wxWindow* panel, int choiceId, const char* placeholder) {
    auto* control = new SortedChoice(panel, choiceId, wxDefaultPosition, wxDefaultSize, "choice");
    // The placeholder is only the starting content; FillChoices replaces it at the end of
    // construction or puts it back when nothing is found.
    control->Append(placeholder);
    control->SetSelection(0);
    return control;
  };
  m_PatientLabel1 = label(m_SequencePanel, " Patient ID: ");
  m_DateLabel1 = label(m_SequencePanel, " Date of Exam:");
  m_TypeLabel1 = label(m_SequencePanel, " Type of sequence: ");
  m_PatientChoice1 = choice(m_SequencePanel, PatientChoice1Id, NoPatient);
  m_DateChoice1 = choice(m_SequencePanel, DateChoice1Id, NoDate);
  m_TypeChoice1 = choice(m_SequencePanel, TypeChoice1Id, NoSequence);
  m_PatientLabel2 = label(m_RoiPanel, " Patient ID: ");
  m_DateLabel2 = label(m_RoiPanel, " Date of Exam: ");
  m_TypeLabel2 = label(m_RoiPanel, " Type of ROI Image: ");
  m_PatientChoice2 = choice(m_RoiPanel, PatientChoice2Id, NoPatient);
  m_DateChoice2 = choice(m_RoiPanel, DateChoice2Id, NoDate);
  m_TypeChoice2 = choice(m_RoiPanel, TypeChoice2Id, NoRoiImage);

  // These events come from the user only: in wxWidgets, filling a list or setting its selection
  // from code sends no wxEVT_CHOICE, so the Fill methods do not set off the handlers.
  m_PatientChoice1->Bind(wxEVT_CHOICE, &Self::OnPatientID1, this);
  m_DateChoice1->Bind(wxEVT_CHOICE, &Self::OnExamDate1, this);
  m_TypeChoice1->Bind(wxEVT_CHOICE, &Self::OnImageType1, this);
  m_PatientChoice2->Bind(wxEVT_CHOICE, &Self::OnPatientID2, this);
  m_DateChoice2->Bind(wxEVT_CHOICE, &Self::OnExamDate2, this);
  m_TypeChoice2->Bind(wxEVT_CHOICE, &Self::OnImageType2, this);

  // The lists are filled before the layout, so the sizers measure the controls with their real
  // entries.
  FillChoices();
  DoLayout();
  m_FoldBar->Expand(0);
  m_FoldBar->Expand(1);
  m_FoldBar->RefreshLayout();
}

void wxLesionSegmentationEditorProcessPanel::DoLayout()
{
  const auto rows = [](wxWindow* panel, std::array<wxWindow*, 6> controls) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The controls come as label and choice pairs, taken two at a time: 0 and 1, 2 and 3, 4 and 5.
    // Only the choice stretches over the width.
    for (size_t i = 0; i < controls.size(); i += 2) {
      sizer->Add(controls[i], 1, wxALL | wxFIXED_MINSIZE, 5);
      sizer->Add(controls[i + 1], 1, wxALL | wxEXPAND, 5);
    }
    panel->SetSizer(sizer, true);
    sizer->Fit(panel);
  };
  rows(m_SequencePanel, {m_PatientLabel1, m_PatientChoice1, m_DateLabel1, m_DateChoice1, m_TypeLabel1, m_TypeChoice1});
  rows(m_RoiPanel, {m_PatientLabel2, m_PatientChoice2, m_DateLabel2, m_DateChoice2, m_TypeLabel2, m_TypeChoice2});
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_FoldBar, 1, wxEXPAND, 0);
  SetAutoLayout(true);
  SetSizer(top, true);
  top->Fit(this);
  Layout();
}

std::string wxLesionSegmentationEditorProcessPanel::SelectionValue(SortedChoice* choice)
{
  const std::string value(choice->GetStringSelection().utf8_str());
  // A placeholder counts as empty, just as a list without a selection does, so callers test one
  // case only.
  if (value == NoPatient || value == NoDate || value == NoSequence || value == NoRoiImage) return std::string();
  return value;
}

void wxLesionSegmentationEditorProcessPanel::SetPatient(int selection, const std::string& value)
{
  // In these three setters 1 means the image set, and any other number falls to the mask set.
  if (selection == 1)
    m_Interactor->GetConfig().SetPatientID1(value);
  else
    m_Interactor->GetConfig().SetPatientID2(value);
}

void wxLesionSegmentationEditorProcessPanel::SetDate(int selection, const std::string& value)
{
  if (selection == 1)
    m_Interactor->GetConfig().SetExamDate1(value);
  else
    m_Interactor->GetConfig().SetExamDate2(value);
}

void wxLesionSegmentationEditorProcessPanel::SetType(int selection, const std::string& value)
{
  if (selection == 1)
    m_Interactor->GetConfig().SetImageType1(value);
  else
    m_Interactor->GetConfig().SetImageType2(value);
}

void wxLesionSegmentationEditorProcessPanel::FillFromFolder(SortedChoice* choice, const std::string& folderName,
                                                            bool usable, const char* placeholder,
                                                            const std::function<void(const std::string&)>& chosen)
{
  // The user's choice stays chosen while the folder still holds it.
  const wxString kept = choice->GetStringSelection();
  // The folder is read only if usable; FillDates passes false when no patient is chosen, since
  // there is then no exam folder to list.
  const std::vector<wxString> entries = usable ? ShownFolderEntries(folderName) : std::vector<wxString>();
  choice->Clear();
  if (entries.empty()) {
    choice->Append(placeholder);
    choice->SetSelection(0);
    // Nothing chosen: the configuration names nothing the list no longer
    // shows.
    chosen(std::string());
    return;
  }
  for (const wxString& entry : entries) choice->Append(entry);
  choice->SelectKeptOrFirst(kept);
  // The callback runs last, once the selection stands: it stores the value and fills the next
  // level. The empty branch calls it too, so the lists below are emptied rather than left with old
  // entries.
  chosen(SelectionValue(choice));
}

void wxLesionSegmentationEditorProcessPanel::FillPatients(int selection)
{
  // Remembers which database the lists were read from.
  m_ListedDatabase = m_Interactor->GetConfig().GetDatabasePath();
  FillFromFolder(GetPatientChoice(selection), m_Interactor->GetConfig().GetDatabasePath(), true, NoPatient,
                 [this, selection](const std::string& patient) {
                   // The patient must be stored first, because FillDates reads it from the
                   // configuration and not from the list.
                   SetPatient(selection, patient);
                   FillDates(selection);
                 });
}

void wxLesionSegmentationEditorProcessPanel::FillDates(int selection)
{
  wxLesionSegmentationEditorConfig& config = m_Interactor->GetConfig();
  const std::string patient = selection == 1 ? config.GetPatientID1() : config.GetPatientID2();
  FillFromFolder(GetDateChoice(selection), imagefile::JoinPath(config.GetDatabasePath(), patient), !patient.empty(),
                 NoDate, [this, selection](const std::string& date) {
                   SetDate(selection, date);
                   FillTypes(selection);
                 });
}

void wxLesionSegmentationEditorProcessPanel::FillTypes(int selection)
{
  SortedChoice* choice = GetTypeChoice(selection);
  const char* placeholder = selection == 1 ? NoSequence : NoRoiImage;
  // Read before Clear, which would lose it; a type that exists for the new exam as well can then
  // stay chosen.
  const wxString kept = choice->GetStringSelection();
  choice->Clear();
  // Without an exam there are no files to look for, so the type is emptied in the configuration
  // too and the placeholder is shown.
  if (SelectionValue(GetDateChoice(selection)).empty()) {
    SetType(selection, std::string());
    choice->Append(placeholder);
    choice->SetSelection(0);
    return;
  }
  const DatabasePaths& paths = m_Interactor->GetConfig().GetDatabasePaths();
  bool appended = false;
  for (int i = 0; i < paths.GetNumberOfImageTypes(); ++i) {
    const ImageTypeEntry& row = paths.GetImageType(i);
    // The mask set lists mask types only; the image set offers every type of the table that has a
    // file.
    if (selection == 2 && !IsRoiImageCode(row.Code)) continue;
    // The call must stand on the left of the ||: the other way round, the first type found would
    // short-circuit the test and the remaining ones would never be added.
    appended = AppendTypeIfExists(selection, row.Code, row.Description) || appended;
  }
  if (!appended) choice->Append(placeholder);
  choice->SelectKeptOrFirst(kept);
  // The list shows descriptions while the configuration holds codes, so the selection is
  // translated back.
  SetType(selection, paths.GetTypeCode(std::string(choice->GetStringSelection().utf8_str())));
}

bool wxLesionSegmentationEditorProcessPanel::AppendTypeIfExists(int selection, const std::string& code,
                                                                const std::string& description)
{
  const wxLesionSegmentationEditorConfig& config = m_Interactor->GetConfig();
  bool present = false;
  if (selection == 1) {
    // The prefix comes from the stored patient and date, so both must be set before the types are
    // filled.
    const std::string prefix = config.GetImagePrefix1();
    // A transformation alone is enough for the image set, because OnToolBarOpenVol can build the
    // image from it; "T13DonFST2" may exist only as a ".trsf" file. The mask set needs the stored
    // image itself.
    present =
        imagefile::IsReadableFile(prefix + code + ".kes.gz") || imagefile::IsReadableFile(prefix + code + ".trsf");
  } else if (selection == 2) {
    present = imagefile::IsReadableFile(config.GetImagePrefix2() + code + ".kes.gz");
  }
  if (present) GetTypeChoice(selection)->Append(wxString::FromUTF8(description));
  return present;
}

void wxLesionSegmentationEditorProcessPanel::FillChoices()
{
  // This call already runs down to the dates and types; the ones that follow read the same folders
  // again and keep the selections made.
  FillPatients1();
  FillDates1();
  FillTypes1();
  FillPatients2();
  FillDates2();
  FillTypes2();
}

void wxLesionSegmentationEditorProcessPanel::FillPatients1() { FillPatients(1); }
void wxLesionSegmentationEditorProcessPanel::FillPatients2() { FillPatients(2); }
void wxLesionSegmentationEditorProcessPanel::FillDates1() { FillDates(1); }
void wxLesionSegmentationEditorProcessPanel::FillDates2() { FillDates(2); }
void wxLesionSegmentationEditorProcessPanel::FillTypes1() { FillTypes(1); }
void wxLesionSegmentationEditorProcessPanel::FillTypes2() { FillTypes(2); }

void wxLesionSegmentationEditorProcessPanel::OnPatientID(int selection)
{
  // Stored before FillDates, which takes the patient from the configuration to find the exam
  // folder.
  SetPatient(selection, SelectionValue(GetPatientChoice(selection)));
  // Another patient starts on its first exam and type.
  GetDateChoice(selection)->SetSelection(wxNOT_FOUND);
  // With the selection cleared, the Fill methods have no text to keep and take the first entry.
  // Otherwise a date or type that both patients have would stay chosen.
  GetTypeChoice(selection)->SetSelection(wxNOT_FOUND);
  FillDates(selection);
  // Goes on as if the user had picked the date now shown, which refills the types and ends in the
  // trace of OnImageType.
  OnExamDate(selection);
}

void wxLesionSegmentationEditorProcessPanel::OnExamDate(int selection)
{
  SetDate(selection, SelectionValue(GetDateChoice(selection)));
  // Another exam starts on its first type for the same reason; the clearing must come before
  // FillTypes, which reads the old selection.
  GetTypeChoice(selection)->SetSelection(wxNOT_FOUND);
  FillTypes(selection);
  OnImageType(selection);
}

void wxLesionSegmentationEditorProcessPanel::OnImageType(int selection)
{
  wxLesionSegmentationEditorConfig& config = m_Interactor->GetConfig();
  const std::string description = SelectionValue(GetTypeChoice(selection));
  // A placeholder gives an empty code without a lookup in the table, since it is no description of
  // a type.
  SetType(selection, description.empty() ? std::string() : config.GetDatabasePaths().GetTypeCode(description));
  if (selection == 1) {
    std::cout << "Selected Pat1 :" << config.GetPatientID1() << std::endl;
    std::cout << "Selected Ex1 :" << config.GetExamDate1() << std::endl;
    std::cout << "Selected Ima1 :" << config.GetImageType1() << std::endl;
  } else {
    std::cout << "Selected Pat2 :" << config.GetPatientID2() << std::endl;
    std::cout << "Selected Ex2 :" << config.GetExamDate2() << std::endl;
    std::cout << "Selected Ima2 :" << config.GetImageType2() << std::endl;
  }
}

void wxLesionSegmentationEditorProcessPanel::Handle(const char* handler, void (Self::*step)(int), int selection)
{
  std::cout << "wxLesionSegmentationEditorProcessPanel::" << handler << " not implemented yet." << std::endl;
  // The line above is only a trace: the step does run, through RunGuarded like the tool bar
  // commands. The six handlers below differ just in the step and the set number they pass.
  RunGuarded(this, [this, step, selection] { (this->*step)(selection); });
}

void wxLesionSegmentationEditorProcessPanel::OnPatientID1(wxCommandEvent&) { Handle("OnPatientID1", &Self::OnPatientID, 1); }
void wxLesionSegmentationEditorProcessPanel::OnExamDate1(wxCommandEvent&) { Handle("OnExamDate1", &Self::OnExamDate, 1); }
void wxLesionSegmentationEditorProcessPanel::OnImageType1(wxCommandEvent&) { Handle("OnImageType1", &Self::OnImageType, 1); }
void wxLesionSegmentationEditorProcessPanel::OnPatientID2(wxCommandEvent&) { Handle("OnPatientID2", &Self::OnPatientID, 2); }
void wxLesionSegmentationEditorProcessPanel::OnExamDate2(wxCommandEvent&) { Handle("OnExamDate2", &Self::OnExamDate, 2); }
void wxLesionSegmentationEditorProcessPanel::OnImageType2(wxCommandEvent&) { Handle("OnImageType2", &Self::OnImageType, 2); }
