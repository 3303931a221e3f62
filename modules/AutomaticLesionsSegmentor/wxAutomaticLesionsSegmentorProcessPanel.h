// The "Processing" page of the automatic lesion segmentation window: the
// choice of patient and exam date ("Exam Selection") and six check boxes that
// show or hide groups of result pages ("Views Selection").  It keeps the
// check boxes and the result tools in step with the files of the exam folder.
#pragma once

#include <wx/panel.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

class FoldPanelBar;
class SortedChoice;
class wxAutomaticLesionsSegmentorInteractor;
class wxCheckBox;
class wxStaticText;

// The six groups of result pages, in check-box order (window ids 2 to 7).
enum class ViewGroup { Original, OnT2, BrainMask, Unbias, Class, Lesions };

// The files of a group (0 to 5), after the image prefix: the originals
// (any one of them), then the files each group of results needs.
const std::vector<const char*>& ViewGroupFiles(int group);

// Which groups have their files in the exam folder whose image prefix is
// given; exists answers whether a path exists.  Only existence counts here;
// with `current` given, a group of results (1 to 5) also needs
// current(group) (its results made from the files now stored, and reading
// whole).  Entry i belongs to check box 2 + i.
std::array<bool, 6> AvailableViewGroups(const std::string& imagePrefix,
                                        const std::function<bool(const std::string&)>& exists,
                                        const std::function<bool(int)>& current = {});
// Whether every file of a group (1 to 5) reads whole: a result cut short, or
// one this user may not open, is not offered, and its tool makes it again.
bool ViewGroupReads(int group, const std::string& imagePrefix);
// Whether the results of a group (1 to 5) of this exam were made from the
// files now stored, with those of every step they were made from.
bool ViewGroupCurrent(int group, const std::string& imagePrefix, const std::string& neededFilesPath);
// Why they are not, naming the result and the file that changed; empty
// when they are.
std::string ViewGroupStale(int group, const std::string& imagePrefix, const std::string& neededFilesPath);

class wxAutomaticLesionsSegmentorProcessPanel : public wxPanel
{
public:
  enum { PatientChoiceId = 0, ExamDateChoiceId = 1, FirstCheckBoxId = 2 };

  // The names of every result page, in the order an exam change closes them.
  static const std::array<const char*, 15>& ResultPageNames();

  wxAutomaticLesionsSegmentorProcessPanel(wxAutomaticLesionsSegmentorInteractor* interactor, wxWindowID id,
                                          const wxPoint& position, const wxSize& size, long style,
                                          const wxString& name, wxWindow* parent);

  void FillPatientChoice();
  void FillDateChoice();
  // Lists another database folder: no patient, date, held image or page of
  // the old one stays, and only the views of the new selection's files can
  // be ticked.
  void ListNewDatabase();
  void ApplyViewDefaults();
  void UpdateViewsAvailability();
  // The note below the check boxes: the stored results their tools will
  // make again, and why; a step that ran updates it.
  void UpdateMadeAgain();
  // Empties the image sets (which then belong to the selected exam) and
  // closes the result pages.
  void ForgetExam();

  // Each enables its check box (but DisplayImaOri, reached only from its
  // own box) and opens the group's pages when the box is ticked, or closes
  // them when it is not.
  void DisplayImaOri();
  void DisplayImaOnT2();
  void DisplayBrainMask();
  void DisplayUnbias();
  void DisplayClass();
  void DisplayLesions();

  SortedChoice* GetPatientChoice() const { return m_PatientChoice; }
  SortedChoice* GetDateChoice() const { return m_DateChoice; }
  wxCheckBox* GetCheckBox(ViewGroup group) const { return m_CheckBoxes[static_cast<int>(group)]; }
  FoldPanelBar* GetFoldPanelBar() const { return m_FoldBar; }
  // The lines below the check boxes that name the results the tools will
  // make again, and why (hidden when there are none).
  wxStaticText* GetMadeAgainText() const { return m_MadeAgain; }

private:
  void OnPatientID(wxCommandEvent& event);
  void OnExamDate(wxCommandEvent& event);
  // The exam-date steps after a choice: a new exam empties the image sets
  // and closes the result pages, then the check boxes follow its files.
  void ExamDateChosen();

  // Store a new selection; then everything held for another exam (image
  // prefix or needed-files folder) is forgotten.
  void SelectPatient(const std::string& patient);
  void SelectExamDate(const std::string& date);

  // Shows (ticked) or closes the pages of one group.
  void ShowGroup(ViewGroup group, bool enableFirst);
  bool PagesOpen(ViewGroup group) const;
  void ClosePages(ViewGroup group);
  void Enable(ViewGroup group, bool enable);

  wxAutomaticLesionsSegmentorInteractor* m_Interactor;
  FoldPanelBar* m_FoldBar = nullptr;
  SortedChoice* m_PatientChoice = nullptr;
  SortedChoice* m_DateChoice = nullptr;
  std::array<wxCheckBox*, 6> m_CheckBoxes{};
  wxStaticText* m_MadeAgain = nullptr;
};
