/*
 * Drives the atrophy measurement from a folding panel: the user picks a reference image, a
 * patient, a kind of measurement and an exam date, and ticks the views to open. The choices go
 * into the configuration shared with the interactor, which does the loading and closes pages. A
 * change runs downwards: patient, then dates, then the state of the processing steps, then check
 * boxes and pages. The six views are known by an index from 0 to 5 throughout, and pages by their
 * titles. Availability, ticks and tools are derived again from files and open pages rather than
 * remembered.
 */
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorProcessPanel.h"

#include "modules/BrainAtrophyEvaluator/BrainAtrophyEvaluatorSteps.h"

#include "app/FolderEntries.h"
#include "app/FoldPanelBar.h"
#include "app/MadeAgainNote.h"
#include "app/PassedWheel.h"
#include "app/SharedDialogs.h"
#include "app/SortedChoice.h"
#include "app/TabNotebook.h"
#include "modules/BrainAtrophyEvaluator/StepsFiles.h"
#include "modules/BrainAtrophyEvaluator/StepsResults.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorConfig.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorData.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorInteractor.h"
#include "vox/Kestrane.h"
#include "vox/imagefile/FileSystem.h"
#include "wxVtk/wxProgressDialog2.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace {

const char* const ClassName = "wxBrainAtrophyEvaluatorProcessPanel::";

void trace(const char* method)
{
  std::cout << ClassName << method << "()" << std::endl;
}

// The position of each fold in the bar, which follows the order of the makeFold calls in the
// constructor. Changing one without the other would expand or collapse the wrong fold.
enum FoldIndex { RefFold = 0, PatientFold = 1, MeasureFold = 2, ViewsFold = 3 };

// Indexed by view. The same index picks the check box, its id, the entries of ImageSetAvailable
// and ImageSetShown, and the cases of ViewPageTitles and DisplayView.
const char* const ViewLabels[6] = {"Available Original Images",
                                   "Available images (aligned on T2)",
                                   "BrainMask (aligned on T2)",
                                   "Unbias T2, PD, T1 (aligned on T2)",
                                   "CSF, GM, WM repartition maps (aligned on T2)",
                                   "Show Status"};

// Pairs of description and pattern, separated by bars. The first pair joins many formats in one
// filter and is the one the dialog starts with.
const char* const ImageWildcard =
    "Image File "
    "(*.hdr;*.kes;*.kes.gz;*.gipl;*.gipl.gz;*.dim;*.ima;*.mha;*.mhd;*.vtk;*.nrrd;*.nhdr;*.nii;*.nii.gz;*.jpg;*.tif)|"
    "*.hdr;*.kes;*.kes.gz;*.gipl;*.gipl.gz;*.dim;*.ima;*.mha;*.mhd;*.vtk;*.nrrd;*.nhdr;*.nii;*.nii.gz;*.jpg;*.tif|"
    "Analyze (*.hdr)|*.hdr|Kestrane (*.kes;*.kes.gz)|*.kes;*.kes.gz|Gipl (*.gipl;*.gipl.gz)|*.gipl;*.gipl.gz|"
    "GIS (*.dim;*.ima)|*.dim;*.ima|Metafile (*.mha;*.mhd)|*.mha;*.mhd|VTK (*.vtk)|*.vtk|"
    "Nrrd (*.nrrd;*.nhdr)|*.nrrd;*.nhdr|NIfTI (*.nii;*.nii.gz)|*.nii;*.nii.gz|Jpeg (*.jpg;*.jpeg)|*.jpg;*.jpeg|"
    "Tiff (*.tif;*.tiff)|*.tif;*.tiff|All (*)|*";

}  // namespace

// Decides whether reference settings are written to the stored configuration. Under another
// application name, or with no application object, they last only as long as the configuration in
// memory.
bool IsLumivexApplication()
{
  return wxTheApp && wxTheApp->GetAppName() == "Lumivex";
}

// One page to open in RunDisplayCalls. The message is shown once the page has been opened, so it
// reports that page as done and announces the next one.
struct wxBrainAtrophyEvaluatorProcessPanel::DisplayCall {
  bool segmentation;  // DisplaySegFromAuto, else DisplayImaFromAuto
  std::string code, title;
  int mode;
  wxString messageAfter;
};

// The interactor has to be complete enough to give its configuration and central notebook, since
// filling the panel already reads both.
wxBrainAtrophyEvaluatorProcessPanel::wxBrainAtrophyEvaluatorProcessPanel(
    wxBrainAtrophyEvaluatorInteractor* interactor, wxWindowID id, const wxPoint& position, const wxSize& size,
    long style, const wxString& name, wxWindow* parent)
    : wxPanel(parent, id, position, size, style, name), m_Interactor(interactor)
{
  // Tested before anything else, because Config() dereferences the interactor.
  if (!m_Interactor) {
    std::cerr << "Error: Cannot reinterpret as wxBrainAtrophyEvaluatorInteractor" << std::endl;
    throw std::invalid_argument("the process panel needs its interactor");
  }
  wxBrainAtrophyEvaluatorConfig& config = Config();

  m_FoldBar = new FoldPanelBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
  // Adds a fold and an inner panel that holds the controls. The inner panel is returned as the
  // parent for those controls and gets its own sizer in DoLayout.
  auto makeFold = [this](const wxString& caption) {
    FoldPanel* fold = m_FoldBar->AddFoldPanel(caption, true);
    auto* child = new wxPanel(fold, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
                              "panel");
    m_FoldBar->AddFoldPanelWindow(fold, child, 8, 5, 10);
    return child;
  };
  m_RefPanel = makeFold("Reference Image Selection");
  m_PatientPanel = makeFold("Patient Selection");
  m_MeasurePanel = makeFold("Measurement Selection");
  m_ViewsPanel = makeFold("Views Selection");

  // A path is usually wider than the panel, which it must not widen: the
  // label keeps the path's end (the file's own name) in view, with the whole
  // path as a tool tip.
  m_ImaRefLabel = new wxStaticText(m_RefPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
  ShowImaRef(config.GetImaRef());
  m_ChangeButton = new wxButton(m_RefPanel, ChangeImaRefId, "Change");
  m_ThirdLabel = new wxStaticText(m_RefPanel, wxID_ANY, " Third ventricle slice: ");
  // The box wraps: stepping up from config.Max goes to 0, and stepping down from 0 goes to
  // config.Max.
  m_SpinThird = new wxSpinCtrl(m_RefPanel, SpinThirdId, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxSP_ARROW_KEYS | wxSP_WRAP, 0, config.Max, config.Third);
  m_SpinThird->SetValue(config.Third);
  m_LateralLabel = new wxStaticText(m_RefPanel, wxID_ANY, " Lateral ventricles slice: ");
  m_SpinLateral = new wxSpinCtrl(m_RefPanel, SpinLateralId, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxSP_ARROW_KEYS | wxSP_WRAP, 0, config.Max, config.Lateral);
  m_SpinLateral->SetValue(config.Lateral);
  // The slice moves every measurement page: a wheel that scrolls the panel
  // past the boxes leaves it.
  PassWheelUnlessFocused(m_SpinThird);
  PassWheelUnlessFocused(m_SpinLateral);

  m_PatientLabel = new wxStaticText(m_PatientPanel, wxID_ANY, " Patient ID: ");
  m_PatientChoice = new SortedChoice(m_PatientPanel, PatientChoiceId);
  // A placeholder entry, which SelectedPatient turns into an empty string.
  m_PatientChoice->Append(NoPatient);
  m_PatientChoice->SetSelection(0);

  // wxRB_GROUP starts a group that the next three buttons join, so exactly these four exclude each
  // other. They have to be created one after another.
  m_RadioBrain = new wxRadioButton(m_MeasurePanel, RadioBrainId, "Brain Width", wxDefaultPosition, wxDefaultSize,
                                   wxRB_GROUP);
  m_RadioLateral = new wxRadioButton(m_MeasurePanel, RadioLateralId, "Lateral Ventricle Width");
  m_RadioThird = new wxRadioButton(m_MeasurePanel, RadioThirdId, "Third Ventricle Width");
  m_RadioAuto = new wxRadioButton(m_MeasurePanel, RadioAutoId, "Automatic Measurement");

  for (int view = 0; view < 6; ++view) {
    // The ids run on from FirstViewCheckId in view order, which the check box bindings below rely
    // on.
    m_ViewChecks[view] = new wxCheckBox(m_ViewsPanel, FirstViewCheckId + view, ViewLabels[view]);
    m_ViewChecks[view]->Disable();
  }
  m_MadeAgain = new wxStaticText(m_ViewsPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                 "madeAgain");
  // Stays hidden until RefreshStepTools has something to report through it.
  m_MadeAgain->Hide();
  m_DateLabel = new wxStaticText(m_ViewsPanel, wxID_ANY, "Date of Exam : ");
  m_DateChoice = new SortedChoice(m_ViewsPanel, DateChoiceId);

  // Every handler is an error boundary, and works on the database the
  // module holds: after a change of folders the panel lists the new one
  // and the choice is made again.
  auto guarded = [this](auto handler) {
    // The event type is left generic so that one wrapper fits the command handlers and the spin
    // handlers alike.
    return [this, handler](auto& event) {
      RunGuarded(m_Interactor, [&] {
        if (!m_Interactor->ForgetWorkOfChangedFolders()) (this->*handler)(event);
      });
    };
  };
  Bind(wxEVT_CHOICE, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnPatientID), PatientChoiceId);
  Bind(wxEVT_CHOICE, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnChoiceInstant), DateChoiceId);
  Bind(wxEVT_BUTTON, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnChangeImaRef), ChangeImaRefId);
  // Binds a range of ids. A radio button whose id lay outside RadioThirdId to RadioAutoId would
  // change its look without OnRadio being called.
  Bind(wxEVT_RADIOBUTTON, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnRadio), RadioThirdId, RadioAutoId);
  Bind(wxEVT_SPINCTRL, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnSpinThirdVentriculeSlice), SpinThirdId);
  Bind(wxEVT_SPINCTRL, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnSpinLateralVentriculeSlice), SpinLateralId);
  Bind(wxEVT_CHECKBOX, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnCheckImaOri), FirstViewCheckId);
  Bind(wxEVT_CHECKBOX, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnCheckImaOnT2), FirstViewCheckId + 1);
  Bind(wxEVT_CHECKBOX, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnCheckBrainMask), FirstViewCheckId + 2);
  Bind(wxEVT_CHECKBOX, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnCheckUnbias), FirstViewCheckId + 3);
  Bind(wxEVT_CHECKBOX, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnCheckClass), FirstViewCheckId + 4);
  Bind(wxEVT_CHECKBOX, guarded(&wxBrainAtrophyEvaluatorProcessPanel::OnCheckStats), FirstViewCheckId + 5);

  m_DateChoice->SetSelection(wxNOT_FOUND);
  UpdateCheckBoxes();
  m_DateChoice->Disable();
  // Set before the lists are filled: FillPatientChoice asks for the measurement kind, and with
  // Brain Width chosen it neither scans the exam dates nor opens pages. The views fold is likewise
  // left out of the expansions below.
  m_RadioBrain->SetValue(true);
  FillPatientChoice();
  FillDateList();
  DoLayout();
  m_FoldBar->Expand(RefFold);
  m_FoldBar->Expand(PatientFold);
  m_FoldBar->Expand(MeasureFold);
}

void wxBrainAtrophyEvaluatorProcessPanel::ShowImaRef(const std::string& path)
{
  m_ImaRefLabel->SetLabel(wxString::FromUTF8(path));
  m_ImaRefLabel->SetToolTip(wxString::FromUTF8(path));
}

// Const only for the panel: the reference is to the interactor's own configuration, so writing
// through it is seen by the interactor at once.
wxBrainAtrophyEvaluatorConfig& wxBrainAtrophyEvaluatorProcessPanel::Config() const
{
  return m_Interactor->GetConfig();
}

// The first call is told from later ones by the panel having no sizer yet. It needs all the
// controls, so the constructor calls it after creating them.
void wxBrainAtrophyEvaluatorProcessPanel::DoLayout()
{
  // The sizers are built once; later calls lay the panels out again.
  if (GetSizer()) {
    // Each panel's minimum follows its texts again (a new reference path,
    // the dates listed), so that the fold bar never squeezes them.
    for (wxPanel* child : {m_RefPanel, m_PatientPanel, m_MeasurePanel, m_ViewsPanel}) {
      // Computes the minimum size again from the present contents; Layout alone would keep the old
      // minimum.
      child->GetSizer()->SetSizeHints(child);
      child->Layout();
    }
    m_FoldBar->RefreshLayout();
    Layout();
    return;
  }
  auto* ref = new wxBoxSizer(wxVERTICAL);
  ref->Add(m_ImaRefLabel, 0, wxEXPAND | wxALL, 5);
  ref->Add(m_ChangeButton, 0, wxRIGHT, 1);
  auto* thirdRow = new wxBoxSizer(wxHORIZONTAL);
  thirdRow->Add(m_ThirdLabel, 0, wxFIXED_MINSIZE | wxALL, 5);
  thirdRow->Add(m_SpinThird, 0, wxFIXED_MINSIZE | wxLEFT, 18);
  ref->Add(thirdRow, 1, wxEXPAND | wxALL, 5);
  auto* lateralRow = new wxBoxSizer(wxHORIZONTAL);
  lateralRow->Add(m_LateralLabel, 0, wxFIXED_MINSIZE | wxALL, 5);
  lateralRow->Add(m_SpinLateral, 0, wxFIXED_MINSIZE | wxRIGHT, 1);
  ref->Add(lateralRow, 1, wxEXPAND | wxALL, 5);
  m_RefPanel->SetSizerAndFit(ref);

  auto* patient = new wxBoxSizer(wxHORIZONTAL);
  patient->Add(m_PatientLabel, 0, wxFIXED_MINSIZE | wxALL, 5);
  patient->Add(m_PatientChoice, 1, wxALIGN_CENTER_VERTICAL, 0);  // stretches along the row
  m_PatientPanel->SetSizerAndFit(patient);

  auto* measure = new wxBoxSizer(wxVERTICAL);
  for (wxRadioButton* radio : {m_RadioBrain, m_RadioLateral, m_RadioThird, m_RadioAuto})
    measure->Add(radio, 1, wxFIXED_MINSIZE | wxALL, 5);
  m_MeasurePanel->SetSizerAndFit(measure);

  auto* views = new wxBoxSizer(wxVERTICAL);
  auto* dateRow = new wxBoxSizer(wxHORIZONTAL);
  dateRow->Add(m_DateLabel, 0, wxFIXED_MINSIZE | wxALL, 5);
  dateRow->Add(m_DateChoice, 0, wxLEFT, 18);  // as wide as the dates it lists
  views->Add(dateRow, 1, wxEXPAND | wxALL, 5);
  for (wxCheckBox* box : m_ViewChecks) views->Add(box, 1, wxEXPAND | wxALL, 5);
  views->Add(m_MadeAgain, 0, wxEXPAND | wxALL, 5);
  m_ViewsPanel->SetSizerAndFit(views);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_FoldBar, 1, wxEXPAND, 0);
  // From here on GetSizer is not null, so later calls take the short path above and
  // RefreshStepTools may ask for a layout.
  SetSizer(top);
  m_FoldBar->RefreshLayout();
  Layout();
}

bool wxBrainAtrophyEvaluatorProcessPanel::Get_RadioBrainWidth() const { return m_RadioBrain->GetValue(); }
bool wxBrainAtrophyEvaluatorProcessPanel::Get_RadioLateralVentricleWidth() const
{
  return m_RadioLateral->GetValue();
}
bool wxBrainAtrophyEvaluatorProcessPanel::Get_RadioThirdVentricleWidth() const { return m_RadioThird->GetValue(); }
bool wxBrainAtrophyEvaluatorProcessPanel::Get_RadioAutoMeasurement() const { return m_RadioAuto->GetValue(); }

// Gives null for an id that is none of the four radio buttons.
wxRadioButton* wxBrainAtrophyEvaluatorProcessPanel::GetRadio(int id) const
{
  switch (id) {
    case RadioThirdId: return m_RadioThird;
    case RadioBrainId: return m_RadioBrain;
    case RadioLateralId: return m_RadioLateral;
    case RadioAutoId: return m_RadioAuto;
    default: return nullptr;
  }
}

// Empty when nothing or the NoPatient placeholder is selected, so callers can test for a patient
// with empty().
std::string wxBrainAtrophyEvaluatorProcessPanel::SelectedPatient() const
{
  const std::string selected(m_PatientChoice->GetStringSelection().utf8_str());
  return selected == NoPatient ? std::string() : selected;
}

// Empty when no date is selected. The NoDate placeholder is returned as it stands, so whether
// there are usable dates is told by ValidDates and not by this string.
std::string wxBrainAtrophyEvaluatorProcessPanel::SelectedDate() const
{
  return std::string(m_DateChoice->GetStringSelection().utf8_str());
}

// The first entry of the list, whichever date is selected. It is the date whose T2 image serves as
// common frame for the aligned views. Empty for an empty list.
std::string wxBrainAtrophyEvaluatorProcessPanel::FirstDate() const
{
  return m_DateChoice->GetCount() ? std::string(m_DateChoice->GetString(0).utf8_str()) : std::string();
}

// Setting a check box from code sends no event, so this cannot open or close pages by itself.
void wxBrainAtrophyEvaluatorProcessPanel::UpdateCheckBoxes()
{
  wxBrainAtrophyEvaluatorConfig& config = Config();
  for (int view = 0; view < 6; ++view) {
    // A box is ticked while its view's pages are open, whatever closed or
    // kept them.
    config.ImageSetShown[view] = ViewShown(view);
    m_ViewChecks[view]->Enable(config.ImageSetAvailable[view]);
    m_ViewChecks[view]->SetValue(config.ImageSetShown[view]);
  }
}

// One open page is enough: with the T13D and FSDP originals closed and FST2 still open, view 0
// counts as shown. Titles are built from the selected date, so dated pages of another date do not
// count.
bool wxBrainAtrophyEvaluatorProcessPanel::ViewShown(int view) const
{
  const TabNotebook* pages = m_Interactor->GetCentralNotebook();
  for (const std::string& title : ViewPageTitles(view))
    for (size_t i = 0; i < pages->GetPageCount(); ++i)
      if (pages->GetPageText(i) == wxString::FromUTF8(title)) return true;
  return false;
}

// A refill keeps the patient chosen while the folder lists it; only one that
// is gone selects the first (or none), and its pages close.
void wxBrainAtrophyEvaluatorProcessPanel::FillPatientChoice()
{
  wxBrainAtrophyEvaluatorConfig& config = Config();
  // Read before the configuration is changed, because comparing with it later decides between a
  // full reset and keeping the open pages.
  const std::string previous = config.GetPatientID();
  const std::vector<std::string> entries = ListFolderEntries(config.GetDatabasePath());
  m_PatientChoice->Clear();
  if (!entries.empty()) {
    wxArrayString items;
    for (const std::string& entry : entries) items.push_back(wxString::FromUTF8(entry));
    m_PatientChoice->Append(items);
    m_PatientChoice->SelectKeptOrFirst(wxString::FromUTF8(previous));
    // Read back from the control, since the previous patient may be gone and the first one
    // selected in its place.
    config.SetPatientID(SelectedPatient());
  } else {
    m_PatientChoice->Append(NoPatient);
    m_PatientChoice->SetSelection(0);
    config.SetPatientID(std::string());
  }
  // Another patient than before: nothing of the previous one's dates may
  // stay (its dates, first-date prefix and tool states would mix patients).
  if (config.GetPatientID() != previous) {
    m_Interactor->CloseAllPages();
    FillDateList();
    if (Get_RadioAutoMeasurement()) {
      UpdateCheckBoxes();
      FillDateChoice();
    }
    return;
  }
  // The same patient: its dates as the folder holds them now.
  FillDateList();
  // Only the automatic measurement works on a list of dates. Both sides hold just the usable dates
  // in sorted order, so a new date folder that lacks a sequence does not count as a change, and
  // the open pages stay.
  if (!Get_RadioAutoMeasurement() || MeasurableDates(ScanDates()) == m_Interactor->GetData()->ValidDates) return;
  // Another set of dates makes another first date and other fractions; the
  // date chosen stays while it is listed.
  const std::string kept = SelectedDate();
  m_Interactor->CloseAllPages();
  UpdateCheckBoxes();
  FillDateChoice(kept);
}

// FillPatientChoice returns early when patient and dates are unchanged, so the step results are
// checked here in any case.
void wxBrainAtrophyEvaluatorProcessPanel::ListDatabaseAgain()
{
  FillPatientChoice();
  // An image may have been rotated or replaced since.
  RefreshStepTools();
}

// Fills the configuration with every entry of the patient's folder, without testing for sequences
// as ScanDates does. The patient is taken from the configuration, so SetPatientID has to come
// first.
void wxBrainAtrophyEvaluatorProcessPanel::FillDateList()
{
  wxBrainAtrophyEvaluatorConfig& config = Config();
  config.ExamDateFolders.clear();
  const std::string patient = config.GetPatientID();
  const std::vector<std::string> entries = ListFolderEntries(imagefile::JoinPath(config.GetDatabasePath(), patient));
  // The list was emptied above, so a missing patient or an empty folder leaves no dates rather
  // than those of the previous patient.
  if (entries.empty() || patient.empty()) return;
  config.ExamDateFolders = entries;
  std::sort(config.ExamDateFolders.begin(), config.ExamDateFolders.end());
}

// Pairs each entry of the patient's folder with what it lacks; an empty second part marks a usable
// date. For patient P01 and entry 20200115 the first file tried is
// 20200115/P01_20200115_FST2.kes.gz in that folder. With only that one readable, the text becomes
// "no PD image (FSDP), no T1 image (T13D)". The folder comes from the configuration and the
// patient from the control, so both must name the same patient.
std::vector<std::pair<std::string, std::string>> wxBrainAtrophyEvaluatorProcessPanel::ScanDates() const
{
  const std::string folder = Config().GetPatientFolder();
  const std::string patient = SelectedPatient();
  std::vector<std::pair<std::string, std::string>> dates;
  if (patient.empty()) return dates;
  static const std::pair<const char*, const char*> sequences[3] = {
      {"_FST2.kes.gz", "T2 image (FST2)"}, {"_FSDP.kes.gz", "PD image (FSDP)"}, {"_T13D.kes.gz", "T1 image (T13D)"}};
  for (const std::string& entry : ListFolderEntries(folder)) {
    const std::string base = imagefile::JoinPath(folder, entry) + "/" + patient + "_" + entry;
    std::string missing;
    for (const auto& [suffix, description] : sequences)
      if (!imagefile::IsReadableFile(base + suffix))
        missing += (missing.empty() ? "no " : ", no ") + std::string(description);
    // A plain file is no date at all; a date folder the measurement cannot
    // use is listed with what it lacks.
    if (missing.empty() || wxDirExists(wxString::FromUTF8(imagefile::JoinPath(folder, entry))))
      dates.emplace_back(entry, missing);
  }
  return dates;
}

// Keeps the dates that lack nothing, sorted so that the result can be compared directly with
// ValidDates.
std::vector<std::string> wxBrainAtrophyEvaluatorProcessPanel::MeasurableDates(
    const std::vector<std::pair<std::string, std::string>>& scanned)
{
  std::vector<std::string> dates;
  for (const auto& [date, missing] : scanned)
    if (missing.empty()) dates.push_back(date);
  // In the list's order: UTF-8 bytes sort as their code points do.
  std::sort(dates.begin(), dates.end());
  return dates;
}

// Rebuilds the date list and everything that hangs on it for the current patient. The date passed
// in stays selected if it is still listed, otherwise the first is taken. Callers close the pages
// beforehand, because the first date, and with it the frame of the aligned images, may change.
void wxBrainAtrophyEvaluatorProcessPanel::FillDateChoice(const std::string& kept)
{
  trace("FillDateChoice");
  wxBrainAtrophyEvaluatorConfig& config = Config();
  wxBrainAtrophyEvaluatorData& data = *m_Interactor->GetData();
  m_DateChoice->Clear();
  // ValidDates and LeftOutDates are only appended to below, so they have to start empty.
  data.Clear();

  // With no patient or an empty folder the placeholder is shown and the steps are switched off. No
  // message box appears in this case, unlike for a patient whose dates all lack a sequence.
  if (ListFolderEntries(config.GetPatientFolder()).empty() || SelectedPatient().empty()) {
    m_DateChoice->Append(NoDate);
    m_DateChoice->SetSelection(0);
    NothingToMeasure();
    return;
  }
  wxArrayString dates;
  for (const auto& [entry, missing] : ScanDates()) {
    if (missing.empty()) {
      std::cout << "Exam date " << entry << " holds FST2, FSDP and T13D" << std::endl;
      dates.push_back(wxString::FromUTF8(entry));
    } else {
      // A date folder the measurement cannot use: said, not dropped silently.
      std::cout << "Exam date " << entry << " is left out of the dates and the graph: " << missing << std::endl;
      data.LeftOutDates.emplace_back(entry, missing);
    }
  }
  if (!dates.empty()) m_DateChoice->Append(dates);
  // The list was sized empty: it takes the width of its widest date.
  m_DateChoice->InvalidateBestSize();
  m_DateChoice->SetMinSize(wxSize(m_DateChoice->GetBestSize().x, -1));
  // Read back from the control so that ValidDates has the order of the list, which puts the date
  // at index 0 in both places.
  for (unsigned i = 0; i < m_DateChoice->GetCount(); ++i)
    data.ValidDates.emplace_back(m_DateChoice->GetString(i).utf8_str());

  if (!data.ValidDates.empty()) {
    m_FoldBar->Expand(ViewsFold);
    m_DateChoice->Enable();
    m_DateChoice->SelectKeptOrFirst(wxString::FromUTF8(kept));
    // Every listed date has its three sequences, so the original images can be shown at once.
    config.ImageSetAvailable[0] = true;
    // ExamDate is the date being looked at and ExamDate2 the first one. DisplayImaOnT2 compares
    // the two to choose its modes.
    config.SetExamDate(SelectedDate());
    config.SetExamDate2(FirstDate());

    data.BPFValues.clear();
    // The order matters: the step check needs ValidDates and a selected date, the check boxes need
    // the availability it sets, and the display reads the ticks of those boxes.
    RefreshStepTools();
    DoLayout();
    UpdateCheckBoxes();
    DisplaySelectedViews();
  } else {
    wxMessageDialog box(this,
                        "The selected patient hasn't any date of exam with the three sequences required (T1, T2 "
                        "and DP). Please select an other Patient or import the sequences missing for the desired "
                        "date.",
                        "ERROR", wxOK);
    box.ShowModal();
    NothingToMeasure();
  }
}

// Switches off the four step tools and all six views. UpdateCheckBoxes then disables the boxes,
// but a box stays ticked while a page of its view is still open.
void wxBrainAtrophyEvaluatorProcessPanel::NothingToMeasure()
{
  for (int id : {wxBrainAtrophyEvaluatorMainFrame::RegOnT2Id, wxBrainAtrophyEvaluatorMainFrame::MaskId,
                 wxBrainAtrophyEvaluatorMainFrame::UnbiasId, wxBrainAtrophyEvaluatorMainFrame::BrainSegId})
    m_Interactor->EnableTool(id, false);
  std::fill(std::begin(Config().ImageSetAvailable), std::end(Config().ImageSetAvailable), false);
  UpdateCheckBoxes();
}

// Asks the interactor which step results are current, then gives each view its check box or its
// tool. A current mask, for example, enables the mask view and disables the mask tool, and a mask
// that is not current does the reverse.
void wxBrainAtrophyEvaluatorProcessPanel::RefreshStepTools()
{
  trace("RefreshStepTools");
  wxBrainAtrophyEvaluatorConfig& config = Config();
  // Outside the automatic measurement the step tools stay as OnRadio left them, and without usable
  // dates there is nothing to check.
  if (!Get_RadioAutoMeasurement() || m_Interactor->GetData()->ValidDates.empty()) return;
  const std::string date = SelectedDate();
  bool available[6] = {true, false, false, false, false, false};
  // Results that are stored but were made from files written since: the
  // note names them and why, before their tool makes them again.
  baesteps::StaleResults stale;
  available[1] = m_Interactor->Checkmatrices();
  available[2] = m_Interactor->GetSteps()->MaskCurrent();
  available[3] = m_Interactor->CheckUnBias();
  // The tissue maps and the status graph both depend on the segmentation, so one check answers for
  // both.
  available[4] = available[5] = m_Interactor->CheckGlobalSegmentation();
  ShowMadeAgainNote(m_MadeAgain, stale.Lines());
  // The note may have changed the height of the views panel. Before the first DoLayout there is no
  // sizer and nothing to lay out again.
  if (GetSizer()) DoLayout();
  config.SetExamDate(date);  // the checks walk the dates
  config.ImageSetAvailable[0] = true;
  // Indexed by view. Entry 0 is a filler, as the original images need no step and the loop starts
  // at 1. Views 4 and 5 share a tool, which is consistent because they share their availability.
  const int tools[6] = {0, wxBrainAtrophyEvaluatorMainFrame::RegOnT2Id, wxBrainAtrophyEvaluatorMainFrame::MaskId,
                        wxBrainAtrophyEvaluatorMainFrame::UnbiasId, wxBrainAtrophyEvaluatorMainFrame::BrainSegId,
                        wxBrainAtrophyEvaluatorMainFrame::BrainSegId};
  for (int view = 1; view < 6; ++view) {
    m_Interactor->EnableTool(tools[view], !available[view]);
    // Pages of results made from images changed since are not shown as
    // current: they close, and the fractions are computed again.
    if (config.ImageSetAvailable[view] && !available[view]) {
      for (const std::string& title : ViewPageTitles(view)) m_Interactor->DeletePage(title);
      m_ViewChecks[view]->SetValue(false);
      // View 5 is the graph, the one view drawn from the stored fractions, so they are dropped
      // with it and not with the others.
      if (view == 5) m_Interactor->GetData()->BPFValues.clear();
    }
    // Stored after the test above, which needs the earlier value to notice that a result has just
    // ceased to be current.
    config.ImageSetAvailable[view] = available[view];
    m_ViewChecks[view]->Enable(available[view]);
  }
}

// The configuration gets the patient before the dates are listed, since FillDateList and ScanDates
// take the folder from it. The dates are checked for their sequences only in the automatic
// measurement.
void wxBrainAtrophyEvaluatorProcessPanel::OnPatientID(wxCommandEvent&)
{
  trace("OnPatientID");
  m_Interactor->CloseAllPages();
  Config().SetPatientID(SelectedPatient());
  FillDateList();
  if (Get_RadioAutoMeasurement()) {
    UpdateCheckBoxes();
    FillDateChoice();
  }
}

// Entering the automatic measurement closes the pages and scans the dates again. Choosing a manual
// width instead turns the step tools off and puts the date list and the views fold away, without
// closing pages here. Either way the measurement slice is set last, from the new choice.
void wxBrainAtrophyEvaluatorProcessPanel::OnRadio(wxCommandEvent&)
{
  trace("OnRadio");
  if (Get_RadioAutoMeasurement()) {
    m_Interactor->CloseAllPages();
    std::cout << ClassName << "Check if T1,T2 and DP are present" << std::endl;
    FillDateChoice();
  } else {
    for (int id : {wxBrainAtrophyEvaluatorMainFrame::RegOnT2Id, wxBrainAtrophyEvaluatorMainFrame::MaskId,
                   wxBrainAtrophyEvaluatorMainFrame::UnbiasId, wxBrainAtrophyEvaluatorMainFrame::BrainSegId})
      m_Interactor->EnableTool(id, false);
    m_DateChoice->Disable();
    m_FoldBar->Collapse(ViewsFold);
  }
  m_Interactor->SetMeasurementSlice();
}

// The views ticked are opened again for the new date. Those of index 0 to 4 set the exam date
// themselves; it is set again below so that it is right even when no box is ticked.
void wxBrainAtrophyEvaluatorProcessPanel::OnChoiceInstant(wxCommandEvent&)
{
  trace("OnChoiceInstant");
  m_Interactor->CloseAllPages();
  DisplaySelectedViews();
  Config().SetExamDate(SelectedDate());
  Config().SetExamDate2(FirstDate());
}

// Replaces the reference image after a trial read. Cancelling the dialog or choosing an unreadable
// file leaves the configuration, the label and the slice boxes as they were.
void wxBrainAtrophyEvaluatorProcessPanel::OnChangeImaRef(wxCommandEvent&)
{
  trace("OnChangeImaRef");
  wxBrainAtrophyEvaluatorConfig& config = Config();
  // wxFD_CHANGE_DIR also moves the working directory of the process to the chosen file's folder.
  wxFileDialog dialog(m_Interactor, "Choose a T2 sequence to be used as reference image",
                      wxString::FromUTF8(config.GetDatabasePath()), wxEmptyString, ImageWildcard,
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR, wxDefaultPosition, wxDefaultSize,
                      "filedlg");
  dialog.SetName("filedlg");  // GTK's dialog names itself otherwise
  if (dialog.ShowModal() != wxID_OK) return;
  const std::string path(dialog.GetPath().utf8_str());
  // Read first: a file the image library cannot read changes nothing.
  int slices = 0;
  // The image is opened only for its number of slices and is released at the end of the block,
  // before the configuration changes.
  try {
    vox::Kestrane image{TclString(path.c_str())};
    slices = static_cast<int>(image.zdim);
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    ShowErrorMessage(m_Interactor, wxString::FromUTF8("The file " + path + " cannot be read as an image."));
    return;
  }
  config.SetImaRef(path);
  ShowImaRef(path);
  for (wxSpinCtrl* spin : {m_SpinThird, m_SpinLateral}) {
    spin->SetRange(0, slices);
    // Starts at the middle slice by integer division: 181 slices give 90.
    spin->SetValue(slices / 2);
  }
  if (IsLumivexApplication()) {
    wxConfigBase* store = wxConfigBase::Get();
    store->Write("/LumivexBAE/ImaRef", wxString::FromUTF8(path));
    store->Write("/LumivexBAE/Max", slices);
    store->Write("/LumivexBAE/Third", m_SpinThird->GetValue());
    store->Write("/LumivexBAE/Lateral", m_SpinLateral->GetValue());
  }
  // The new path may need another layout of the reference panel.
  DoLayout();
}

// The value goes into the configuration first, because SetMeasurementSlice takes no argument and
// works from shared state. Under the Lumivex application it is also stored for later sessions.
void wxBrainAtrophyEvaluatorProcessPanel::OnSpinThirdVentriculeSlice(wxSpinEvent&)
{
  trace("OnSpinThirdVentriculeSlice");
  Config().Third = m_SpinThird->GetValue();
  if (IsLumivexApplication()) wxConfigBase::Get()->Write("/LumivexBAE/Third", Config().Third);
  m_Interactor->SetMeasurementSlice();
}

// Works as the handler for the third ventricle does, with its own configuration field and key.
void wxBrainAtrophyEvaluatorProcessPanel::OnSpinLateralVentriculeSlice(wxSpinEvent&)
{
  trace("OnSpinLateralVentriculeSlice");
  Config().Lateral = m_SpinLateral->GetValue();
  if (IsLumivexApplication()) wxConfigBase::Get()->Write("/LumivexBAE/Lateral", Config().Lateral);
  m_Interactor->SetMeasurementSlice();
}

// The titles act as keys: ViewShown looks pages up by them, and OnCheckView and RefreshStepTools
// close pages by them. Views 0, 3 and 4 spell the same titles again in their display methods, so
// the two places have to be changed together. For view 1 and date 20200115 the first title is
// FST2onFST2_20200115. An unknown view gives an empty list.
std::vector<std::string> wxBrainAtrophyEvaluatorProcessPanel::ViewPageTitles(int view) const
{
  // The pages on the first date's T2 show the chosen date's images (the
  // brain mask serves every date): each title names the chosen date.
  const std::string date = SelectedDate();
  switch (view) {
    case 0: return {"FST2_" + date, "T13D_" + date, "FSDP_" + date};
    case 1: return {"FST2onFST2_" + date, "T13DonFST2_" + date, "FSDPonFST2_" + date};
    case 2: return {"MASKonFST2_" + date};
    case 3: return {"FST2_unbias_" + date, "T13DonFST2_unbias_" + date, "FSDP_unbias_" + date};
    case 4: return {"WM_RM_" + date, "GM_RM_" + date, "CSF_RM_" + date};
    // The graph covers the patient's dates together, so its title carries none and its page is
    // found whichever date is selected.
    case 5: return {"BPF_Graph"};
    default: return {};
  }
}

// This and the five handlers after it differ only in the view index, which has to equal the offset
// of the check box id bound to them in the constructor.
void wxBrainAtrophyEvaluatorProcessPanel::OnCheckImaOri(wxCommandEvent& event)
{
  trace("OnCheckImaOri");
  OnCheckView(0, event.IsChecked());
}

void wxBrainAtrophyEvaluatorProcessPanel::OnCheckImaOnT2(wxCommandEvent& event)
{
  trace("OnCheckImaOnT2");
  OnCheckView(1, event.IsChecked());
}

void wxBrainAtrophyEvaluatorProcessPanel::OnCheckBrainMask(wxCommandEvent& event)
{
  trace("OnCheckBrainMask");
  OnCheckView(2, event.IsChecked());
}

void wxBrainAtrophyEvaluatorProcessPanel::OnCheckUnbias(wxCommandEvent& event)
{
  trace("OnCheckUnbias");
  OnCheckView(3, event.IsChecked());
}

void wxBrainAtrophyEvaluatorProcessPanel::OnCheckClass(wxCommandEvent& event)
{
  trace("OnCheckClass");
  OnCheckView(4, event.IsChecked());
}

void wxBrainAtrophyEvaluatorProcessPanel::OnCheckStats(wxCommandEvent& event)
{
  trace("OnCheckStats");
  OnCheckView(5, event.IsChecked());
}

// Unticking closes the view's pages by title for the selected date; ticking opens them again.
void wxBrainAtrophyEvaluatorProcessPanel::OnCheckView(int view, bool checked)
{
  if (checked) {
    DisplayView(view);
    return;
  }
  for (const std::string& title : ViewPageTitles(view)) m_Interactor->DeletePage(title);
}

void wxBrainAtrophyEvaluatorProcessPanel::DisplayView(int view)
{
  switch (view) {
    case 0: DisplayImaOri(); break;
    case 1: DisplayImaOnT2(); break;
    case 2: DisplayBrainMask(); break;
    case 3: DisplayUnbias(); break;
    case 4: DisplayClass(); break;
    case 5: DisplayStats(); break;
    default: break;
  }
}

// Reads the ticks as they stand, so callers that have changed which pages are open bring the boxes
// up to date first if those should count. The graph comes after the image pages.
void wxBrainAtrophyEvaluatorProcessPanel::DisplaySelectedViews()
{
  trace("DisplaySelectedViews");
  for (int view = 0; view < 5; ++view)
    if (m_ViewChecks[view]->GetValue()) DisplayView(view);
  if (m_ViewChecks[5]->GetValue()) DisplayStats();
}

void wxBrainAtrophyEvaluatorProcessPanel::DisplayStats()
{
  trace("DisplayStats");
  // A result found stale or unreadable on the way gets its tool back.
  if (!m_Interactor->CheckStats()) RefreshStepTools();
}

// Opens the pages one by one behind a modal progress window. The bar counts finished pages: three
// calls move it through 0, 1, 2 and 3, and reaching the maximum hides it. The window is a local
// object, so it also goes away when a display call throws, and the error then reaches the guard
// around the event handler.
void wxBrainAtrophyEvaluatorProcessPanel::RunDisplayCalls(const wxString& firstMessage,
                                                          const std::vector<DisplayCall>& calls)
{
  wxProgressDialog2 progress("Please wait", firstMessage, static_cast<int>(calls.size()), this,
                             wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH);
  progress.Show();
  progress.Update(0);
  int done = 0;
  for (const DisplayCall& call : calls) {
    if (call.segmentation)
      m_Interactor->DisplaySegFromAuto(call.code, call.title, call.mode);
    else
      m_Interactor->DisplayImaFromAuto(call.code, call.title, call.mode);
    progress.Update(++done, call.messageAfter);
  }
}

// Opens the three sequences as they were acquired, each in mode 1. The exam date is set first
// because the display calls receive a code and a title but no separate date.
void wxBrainAtrophyEvaluatorProcessPanel::DisplayImaOri()
{
  trace("DisplayImaOri");
  const std::string date = SelectedDate();
  Config().SetExamDate(date);
  const wxString head = "Opening T13D, FST2 and FSDP original sequences of the selected patient.\n";
  RunDisplayCalls(
      "Opening  T13D, FST2 and FSDP original sequences of the selected patient.\n- Opening FST2 sequence...",
      {{false, "FST2", "FST2_" + date, 1, head + "- Opening FST2 sequence...done......- Opening T13D sequence..."},
       {false, "T13D", "T13D_" + date, 1,
        head + "- Opening FST2 sequence...done......- Opening T13D sequence...Done......- Opening FSDP sequence..."},
       {false, "FSDP", "FSDP_" + date, 1,
        head +
            "- Opening FST2 sequence...done......- Opening T13D sequence...Done......- Opening FSDP "
            "sequence...done!"}});
  m_Interactor->Refresh();
}

void wxBrainAtrophyEvaluatorProcessPanel::DisplayImaOnT2()
{
  trace("DisplayImaOnT2");
  const std::string date = SelectedDate();
  Config().SetExamDate(date);
  // Relies on ExamDate2 holding the first date, as set by FillDateChoice and OnChoiceInstant.
  const bool firstDate = date == Config().GetExamDate2();
  std::cout << (firstDate ? "First date" : "other date") << std::endl;
  // FST2 and FSDP share a mode while T13D has its own. On the first date they are 1 and 2, on a
  // later date 3 and 4, so a later date opens FST2, T13D and FSDP with 3, 4 and 3.
  const int fst2Mode = firstDate ? 1 : 3, t13dMode = firstDate ? 2 : 4;
  const std::vector<std::string> titles = ViewPageTitles(1);
  const wxString head = "Opening FST2, T13D and FSDP sequences on FST2 reference frame of the first date.\n";
  RunDisplayCalls(head + " -Opening FST2_T0...",
                  {{false, "FST2", titles[0], fst2Mode,
                    head + " -Opening FST2_T0...done......- Opening T13DonFST2_T0..."},
                   {false, "T13D", titles[1], t13dMode,
                    head + " -Opening FST2_T0...done......- Opening T13DonFST2_T0...done......- Opening FSDPonFST2_T0..."},
                   {false, "FSDP", titles[2], fst2Mode,
                    head +
                        " -Opening FST2_T0...done......- Opening T13DonFST2_T0...done......- Opening "
                        "FSDPonFST2_T0...done"}});
}

// One mask serves every date and is looked up under the first one, so the exam date is moved there
// for the call. The page title still carries the selected date, which is how ViewShown finds it.
void wxBrainAtrophyEvaluatorProcessPanel::DisplayBrainMask()
{
  trace("DisplayBrainMask");
  const std::string date = SelectedDate(), first = FirstDate();
  Config().SetExamDate(date);
  Config().SetExamDate(first);
  RunDisplayCalls("Opening  Brain Mask...",
                  {{false, bae::BrainMaskCode, ViewPageTitles(2)[0], 1, "Opening  Brain Mask...done"}});
  // Puts the selected date back, as later work reads the exam date from the shared configuration.
  Config().SetExamDate(date);
}

// The codes passed here name the stored results and are the same for every date; the exam date set
// above tells which date's files are meant. All three open as plain images in mode 1.
void wxBrainAtrophyEvaluatorProcessPanel::DisplayUnbias()
{
  trace("DisplayUnbias");
  const std::string date = SelectedDate();
  Config().SetExamDate(date);
  const wxString head = "Opening T13DonFST2, FST2 and FSDP unbias sequences of the selected patient.\n";
  RunDisplayCalls(head + "- Opening FST2 sequence...",
                  {{false, "FST2_unbias_on_T2_T0", "FST2_unbias_" + date, 1,
                    head + "- Opening FST2 sequence...done......- Opening T13DonFST2 sequence..."},
                   {false, "T13DonFST2_unbias_on_T2_T0", "T13DonFST2_unbias_" + date, 1,
                    head + "- Opening FST2 sequence...done......- Opening T13DonFST2 sequence...Done......- Opening "
                           "FSDP sequence..."},
                   {false, "FSDP_unbias_on_T2_T0", "FSDP_unbias_" + date, 1,
                    head + "- Opening FST2 sequence...done......- Opening T13DonFST2 sequence...Done......- Opening "
                           "FSDP sequence...done!"}});
}

// White matter opens as an image, while grey matter and CSF go through the segmentation display,
// with modes 1 and 2. The page titles have to match those of view 4 in ViewPageTitles, or
// unticking the box would not close them.
void wxBrainAtrophyEvaluatorProcessPanel::DisplayClass()
{
  trace("DisplayClass");
  const std::string date = SelectedDate();
  Config().SetExamDate(date);
  const wxString head = "Opening WM, GM and CSF brain classifications of the selected patient.\n";
  RunDisplayCalls(head + "- Opening WM classification...",
                  {{false, "EM_global_WM_bin", "WM_RM_" + date, 1,
                    head + "- Opening WM classification...done......- GM classification..."},
                   {true, "EM_global_GM_bin", "GM_RM_" + date, 1,
                    head + "- Opening WM classification...done......- GM classification...Done......- Opening CSF "
                           "classification..."},
                   {true, "EM_global_CSF_bin", "CSF_RM_" + date, 2,
                    head + "- Opening WM classification...done......- GM classification...Done......- Opening CSF "
                           "classification...done!"}});
}
