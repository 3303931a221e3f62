// The "Processing" page of the comparison module: the patient, exam date and
// image type of each of the two images, and the controls of the fusion page
// (blend opacity and its animation).
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

#include <string>

class FoldPanelBar;
class SortedChoice;
class wxButton;
class wxScrollEvent;
class wxSlider;
class wxStaticText;
class wxLesionSegmentationComparisonInteractor;

class wxLesionSegmentationComparisonProcessPanel : public wxPanel
{
public:
  enum {
    PatientChoice1Id = 0,
    DateChoice1Id = 1,
    TypeChoice1Id = 2,
    PatientChoice2Id = 3,
    DateChoice2Id = 4,
    TypeChoice2Id = 5,
    OpacitySliderId = 6,
    AnimateButtonId = 7
  };

  // A null interactor is a programming error and ends the program.
  wxLesionSegmentationComparisonProcessPanel(wxLesionSegmentationComparisonInteractor* interactor, wxWindowID id,
                                             const wxPoint& position, const wxSize& size, long style,
                                             const wxString& name, wxWindow* parent);
  ~wxLesionSegmentationComparisonProcessPanel() override;

  // Lists both selections' patients, dates and types again.
  void FillChoices();
  // The same, keeping each selection's patient, date and type where the
  // database still holds them (the first item otherwise); a database
  // without patients leaves no selection.
  void RefreshChoices();
  void FillPatients1();
  void FillPatients2();
  void FillDates1();
  void FillDates2();
  void FillTypes1();
  void FillTypes2();
  // True, appending the description to the type choice of selection n, when
  // that selection's exam holds the image of that code.
  bool AppendTypeIfExists(int selection, const std::string& code, const std::string& description);

  void OnChoicePatient1(wxCommandEvent& event);
  void OnChoiceDate1(wxCommandEvent& event);
  void OnChoiceType1(wxCommandEvent& event);
  void OnChoicePatient2(wxCommandEvent& event);
  void OnChoiceDate2(wxCommandEvent& event);
  void OnChoiceType2(wxCommandEvent& event);

  // Enables and unfolds the fusion controls once a fusion exists.
  bool FuseModeAvaibility();
  void OnFuseImage(wxScrollEvent& event);
  // Starts the opacity animation, or stops a running one.
  void OnFuseAnimate(wxCommandEvent& event);
  // Stops a running animation (the fusion page it drives has closed).
  void StopAnimation();
  void DoLayout();

  bool IsAnimating() const { return m_Animating; }
  SortedChoice* GetPatientChoice(int selection) const { return selection == 1 ? m_PatientChoice1 : m_PatientChoice2; }
  SortedChoice* GetDateChoice(int selection) const { return selection == 1 ? m_DateChoice1 : m_DateChoice2; }
  SortedChoice* GetTypeChoice(int selection) const { return selection == 1 ? m_TypeChoice1 : m_TypeChoice2; }
  wxSlider* GetOpacitySlider() const { return m_OpacitySlider; }
  wxButton* GetAnimateButton() const { return m_AnimateButton; }
  FoldPanelBar* GetFoldBar() const { return m_FoldBar; }

  // One frame of the animation: the slider's position from the fraction,
  // the opacity applied, the fraction moved one step.  The time spent in
  // the frame counts toward the two-minute limit.
  void AnimationStep();
  double GetAnimationFraction() const { return m_Fraction; }

private:
  struct Controls;
  // Each selects the configuration's current value when `keep` and listed,
  // else the first item.
  void FillPatients(int selection, bool keep = false);
  void FillDates(int selection, bool keep = false);
  void FillTypes(int selection, bool keep = false);
  void OnChoicePatient(int selection);
  void OnChoiceDate(int selection);
  void OnChoiceType(int selection);
  void ApplyOpacity(int position);
  void OnAnimationTimer(wxTimerEvent& event);
  static std::string SelectionValue(SortedChoice* choice);

  wxLesionSegmentationComparisonInteractor* m_Interactor;
  wxPanel* m_Image1Panel = nullptr;
  wxPanel* m_Image2Panel = nullptr;
  wxPanel* m_FusionPanel = nullptr;
  wxStaticText* m_PatientLabel1 = nullptr;
  wxStaticText* m_DateLabel1 = nullptr;
  wxStaticText* m_TypeLabel1 = nullptr;
  wxStaticText* m_OpacityLabel = nullptr;
  wxButton* m_AnimateButton = nullptr;
  wxSlider* m_OpacitySlider = nullptr;
  SortedChoice* m_PatientChoice1 = nullptr;
  SortedChoice* m_DateChoice1 = nullptr;
  SortedChoice* m_TypeChoice1 = nullptr;
  wxStaticText* m_PatientLabel2 = nullptr;
  wxStaticText* m_DateLabel2 = nullptr;
  wxStaticText* m_TypeLabel2 = nullptr;
  SortedChoice* m_PatientChoice2 = nullptr;
  SortedChoice* m_DateChoice2 = nullptr;
  SortedChoice* m_TypeChoice2 = nullptr;
  bool m_Animating = false;
  FoldPanelBar* m_FoldBar = nullptr;

  wxTimer m_AnimationTimer;
  double m_Fraction = 0.0;
  double m_Direction = 1.0;
  double m_AnimationSeconds = 0.0;
};
