// The "Processing" page of the atrophy module: the reference T2 image and
// the two measurement slices, the patient, the measurement type and, for
// the automatic measurement, the exam date and which pipeline results are
// shown as pages.  The panel keeps no data of its own: every choice goes to
// the configuration, the settings store, the measurement container, the
// process tools and the interactor's pages.
#pragma once

#include <wx/panel.h>

#include <string>
#include <utility>
#include <vector>

class FoldPanelBar;
class SortedChoice;
class wxBrainAtrophyEvaluatorConfig;
class wxBrainAtrophyEvaluatorInteractor;
class wxButton;
class wxCheckBox;
class wxRadioButton;
class wxSpinCtrl;
class wxSpinEvent;
class wxStaticText;

// Settings are written only under the product's own name.
bool IsLumivexApplication();

class wxBrainAtrophyEvaluatorProcessPanel : public wxPanel
{
public:
  enum {
    ChangeImaRefId = 0,
    SpinThirdId = 1,
    SpinLateralId = 2,
    RadioThirdId = 3,
    RadioBrainId = 4,
    RadioLateralId = 5,
    RadioAutoId = 6,
    PatientChoiceId = 7,
    DateChoiceId = 8,
    FirstViewCheckId = 9  // 9 to 14: the six view boxes
  };
  static constexpr const char* NoPatient = "No patient in the database";
  static constexpr const char* NoDate = "No date of exam in the database";

  // The panel is a child of parent (the control notebook) and works for
  // the interactor, which must be given (std::invalid_argument otherwise).
  wxBrainAtrophyEvaluatorProcessPanel(wxBrainAtrophyEvaluatorInteractor* interactor, wxWindowID id,
                                      const wxPoint& position, const wxSize& size, long style,
                                      const wxString& name, wxWindow* parent);

  void DoLayout();
  void UpdateCheckBoxes();
  void FillPatientChoice();
  void FillDateList();
  // The patient's dates that hold the three sequences, `kept` selected
  // while it is one of them (else the first).
  void FillDateChoice(const std::string& kept = std::string());
  // The lists follow the database folder as it is now, keeping what is
  // chosen while it exists, and the step tools and view boxes follow the
  // results.
  void ListDatabaseAgain();
  // In the automatic measurement with dates listed: each step tool is
  // enabled, and each view box disabled, while its results are missing,
  // do not read or were made from images changed since; the pages and
  // fractions of results that were current and are not any more close.
  void RefreshStepTools();
  void DisplaySelectedViews();
  void DisplayStats();
  void DisplayImaOri();
  void DisplayImaOnT2();
  void DisplayBrainMask();
  void DisplayUnbias();
  void DisplayClass();

  bool Get_RadioBrainWidth() const;
  bool Get_RadioLateralVentricleWidth() const;
  bool Get_RadioThirdVentricleWidth() const;
  bool Get_RadioAutoMeasurement() const;

  // The titles of the pages view i opens for the selected date.
  std::vector<std::string> ViewPageTitles(int view) const;
  // Whether a page of view i is open.
  bool ViewShown(int view) const;

  SortedChoice* GetPatientChoice() const { return m_PatientChoice; }
  SortedChoice* GetDateChoice() const { return m_DateChoice; }
  wxSpinCtrl* GetThirdSpin() const { return m_SpinThird; }
  wxSpinCtrl* GetLateralSpin() const { return m_SpinLateral; }
  wxStaticText* GetImaRefLabel() const { return m_ImaRefLabel; }
  wxCheckBox* GetViewCheckBox(int view) const { return m_ViewChecks[view]; }
  wxRadioButton* GetRadio(int id) const;
  FoldPanelBar* GetFoldPanelBar() const { return m_FoldBar; }
  // The note that names the stored results the steps will make again, and
  // why (hidden when there are none).
  wxStaticText* GetMadeAgainText() const { return m_MadeAgain; }

private:
  // The selected patient's date folders, each with what it lacks of the
  // three sequences (empty when it holds them), in listing order.
  std::vector<std::pair<std::string, std::string>> ScanDates() const;
  // The dates of a scan that hold the three sequences, in the list's order.
  static std::vector<std::string> MeasurableDates(const std::vector<std::pair<std::string, std::string>>& scanned);
  // No date holds the three sequences: no step tool, no view box.
  void NothingToMeasure();

  void OnPatientID(wxCommandEvent& event);
  void OnChoiceInstant(wxCommandEvent& event);
  void OnChangeImaRef(wxCommandEvent& event);
  void OnRadio(wxCommandEvent& event);
  // The six view boxes, 9 to 14; each shows or closes its view's pages
  // through OnCheckView.
  void OnCheckImaOri(wxCommandEvent& event);
  void OnCheckImaOnT2(wxCommandEvent& event);
  void OnCheckBrainMask(wxCommandEvent& event);
  void OnCheckUnbias(wxCommandEvent& event);
  void OnCheckClass(wxCommandEvent& event);
  void OnCheckStats(wxCommandEvent& event);
  void OnCheckView(int view, bool checked);
  void OnSpinThirdVentriculeSlice(wxSpinEvent& event);
  void OnSpinLateralVentriculeSlice(wxSpinEvent& event);
  void DisplayView(int view);
  // Runs the display calls of one view behind a "Please wait" dialog.
  struct DisplayCall;
  void RunDisplayCalls(const wxString& firstMessage, const std::vector<DisplayCall>& calls);
  std::string SelectedPatient() const;
  std::string SelectedDate() const;
  std::string FirstDate() const;
  // The reference image's path in its label.
  void ShowImaRef(const std::string& path);
  wxBrainAtrophyEvaluatorConfig& Config() const;

  wxBrainAtrophyEvaluatorInteractor* m_Interactor;
  FoldPanelBar* m_FoldBar = nullptr;
  wxPanel* m_RefPanel = nullptr;
  wxPanel* m_PatientPanel = nullptr;
  wxPanel* m_MeasurePanel = nullptr;
  wxPanel* m_ViewsPanel = nullptr;
  wxStaticText* m_ImaRefLabel = nullptr;
  wxButton* m_ChangeButton = nullptr;
  wxStaticText* m_ThirdLabel = nullptr;
  wxSpinCtrl* m_SpinThird = nullptr;
  wxStaticText* m_LateralLabel = nullptr;
  wxSpinCtrl* m_SpinLateral = nullptr;
  wxStaticText* m_PatientLabel = nullptr;
  SortedChoice* m_PatientChoice = nullptr;
  wxRadioButton* m_RadioBrain = nullptr;
  wxRadioButton* m_RadioLateral = nullptr;
  wxRadioButton* m_RadioThird = nullptr;
  wxRadioButton* m_RadioAuto = nullptr;
  wxCheckBox* m_ViewChecks[6] = {};
  wxStaticText* m_MadeAgain = nullptr;
  wxStaticText* m_DateLabel = nullptr;
  SortedChoice* m_DateChoice = nullptr;
};
