// The "Processing" page of the lesion editor: the patient, exam date and
// image type of the sequence to open (selection 1) and of the lesion mask to
// load (selection 2).  The panel keeps nothing of its own: every choice goes
// at once into the interactor's configuration, whose file names the open
// and load commands use.
#ifndef LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORPROCESSPANEL_H
#define LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORPROCESSPANEL_H

#include <wx/panel.h>

#include <functional>
#include <string>

class FoldPanelBar;
class SortedChoice;
class wxStaticText;
class wxLesionSegmentationEditorInteractor;

class wxLesionSegmentationEditorProcessPanel : public wxPanel
{
public:
  enum {
    PatientChoice1Id = 0,
    DateChoice1Id = 1,
    TypeChoice1Id = 2,
    PatientChoice2Id = 3,
    DateChoice2Id = 4,
    TypeChoice2Id = 5
  };

  // The panel belongs to the interactor's control notebook unless another
  // parent is given.  A null interactor is a programming error and ends the
  // program.
  wxLesionSegmentationEditorProcessPanel(wxLesionSegmentationEditorInteractor* interactor, wxWindowID id,
                                         const wxPoint& position, const wxSize& size, long style,
                                         const wxString& name, wxWindow* parent = nullptr);

  // Lists both selections' patients, dates and types again.
  void FillChoices();
  void FillPatients1();
  void FillPatients2();
  void FillDates1();
  void FillDates2();
  void FillTypes1();
  void FillTypes2();
  // Appends the description to the type choice of selection 1 or 2 when
  // that selection's exam holds the image of that code (selection 1 also
  // counts its transformation file); true when it did.
  bool AppendTypeIfExists(int selection, const std::string& code, const std::string& description);

  void OnPatientID1(wxCommandEvent& event);
  void OnExamDate1(wxCommandEvent& event);
  void OnImageType1(wxCommandEvent& event);
  void OnPatientID2(wxCommandEvent& event);
  void OnExamDate2(wxCommandEvent& event);
  void OnImageType2(wxCommandEvent& event);

  SortedChoice* GetPatientChoice(int selection) const { return selection == 1 ? m_PatientChoice1 : m_PatientChoice2; }
  SortedChoice* GetDateChoice(int selection) const { return selection == 1 ? m_DateChoice1 : m_DateChoice2; }
  SortedChoice* GetTypeChoice(int selection) const { return selection == 1 ? m_TypeChoice1 : m_TypeChoice2; }
  FoldPanelBar* GetFoldBar() const { return m_FoldBar; }
  // The database folder the patient lists were last filled from.
  const std::string& GetListedDatabase() const { return m_ListedDatabase; }

private:
  using Self = wxLesionSegmentationEditorProcessPanel;
  // Traces the handler's name, then runs the step for the selection under
  // the handler error boundary.
  void Handle(const char* handler, void (Self::*step)(int), int selection);
  // Refills the choice with the folder's entries, keeping the selected one
  // when it is still there (else the first), and hands the selection to
  // `chosen`; the placeholder alone, and an empty selection, when the
  // folder is empty or not usable.
  void FillFromFolder(SortedChoice* choice, const std::string& folder, bool usable, const char* placeholder,
                      const std::function<void(const std::string&)>& chosen);
  void FillPatients(int selection);
  void FillDates(int selection);
  void FillTypes(int selection);
  void OnPatientID(int selection);
  void OnExamDate(int selection);
  void OnImageType(int selection);
  void SetPatient(int selection, const std::string& value);
  void SetDate(int selection, const std::string& value);
  void SetType(int selection, const std::string& value);
  void DoLayout();
  // The selected item's text; a placeholder or no selection is empty.
  static std::string SelectionValue(SortedChoice* choice);

  wxLesionSegmentationEditorInteractor* m_Interactor;
  std::string m_ListedDatabase;
  FoldPanelBar* m_FoldBar = nullptr;
  wxPanel* m_SequencePanel = nullptr;
  wxPanel* m_RoiPanel = nullptr;
  wxStaticText* m_PatientLabel1 = nullptr;
  wxStaticText* m_DateLabel1 = nullptr;
  wxStaticText* m_TypeLabel1 = nullptr;
  wxStaticText* m_PatientLabel2 = nullptr;
  wxStaticText* m_DateLabel2 = nullptr;
  wxStaticText* m_TypeLabel2 = nullptr;
  SortedChoice* m_PatientChoice1 = nullptr;
  SortedChoice* m_DateChoice1 = nullptr;
  SortedChoice* m_TypeChoice1 = nullptr;
  SortedChoice* m_PatientChoice2 = nullptr;
  SortedChoice* m_DateChoice2 = nullptr;
  SortedChoice* m_TypeChoice2 = nullptr;
};

#endif
