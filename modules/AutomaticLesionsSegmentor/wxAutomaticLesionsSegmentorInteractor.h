// The automatic lesion segmentation module's window, which does the module's
// work: it fills the control notebook with the database and process panels,
// answers every tool and notebook event, runs the pipeline steps and shows
// their results as pages of the central notebook, one page view per image.
#pragma once

#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorConfig.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorMainFrame.h"

#include <memory>
#include <string>

class LesionsSegmentorImages;
namespace als {
class LesionsSegmentorSteps;
}
class wxAutomaticLesionsSegmentorProcessPanel;
class wxLumivexDatabasePanel;
class wxVtkPageView;

class wxAutomaticLesionsSegmentorInteractor : public wxAutomaticLesionsSegmentorMainFrame
{
public:
  wxAutomaticLesionsSegmentorInteractor(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                        const wxSize& size, long style, const wxString& name);
  ~wxAutomaticLesionsSegmentorInteractor() override;

  void OnDeletePage(wxAuiNotebookEvent& event) override;
  void OnChangePage(wxAuiNotebookEvent& event) override;
  void OnChangeConfigTab(wxAuiNotebookEvent& event) override;
  void OnSelectInteractionEvent(wxCommandEvent& event) override;
  void OnWindowLevelInteractionEvent(wxCommandEvent& event) override;
  void OnZoomInteractionEvent(wxCommandEvent& event) override;
  void OnToolBarAxial(wxCommandEvent& event) override;
  void OnToolBarCoronal(wxCommandEvent& event) override;
  void OnToolBarSagittal(wxCommandEvent& event) override;
  void OnFullScreen3D(wxCommandEvent& event) override;
  void On3DVolumeRendering(wxCommandEvent& event) override;
  void OnToolBarResuOnT2(wxCommandEvent& event) override;
  void OnToolBarResuMask(wxCommandEvent& event) override;
  void OnToolBarResuDebias(wxCommandEvent& event) override;
  void OnToolBarResuSeg(wxCommandEvent& event) override;
  void OnToolBarResuLes(wxCommandEvent& event) override;

  // Opens the result page of that name, showing the exam-folder file (kind
  // 0: an image; kind 2: a transformation file through which the T1 or the
  // T2-FLAIR sequence is resampled onto FST2).  True when the page is shown,
  // newly or already open; false without a message when the file is
  // missing, the sequences cannot be loaded or the name or kind is not one
  // of these.  A file that cannot be opened or read throws, with its name
  // and why.
  bool DisplayImage(const std::string& pageName, const std::string& fileName, int kind);
  // Closes the page of that tab text through the notebook (the closing
  // event runs), after writing the text on the standard output.
  void RemovePage(const std::string& pageName);
  wxVtkPageView* CreatePageView();
  // Empties the six image sets (slot counts stay); they then belong to the
  // selected exam (image prefix and needed-files folder).
  void ClearImages();
  // True when the image sets belong to the selected exam, the current
  // database and needed-files folders, and none of the exam's sequences or
  // atlases was written again since they were emptied.
  bool HoldsImagesOfTheSelectedExam() const;
  // Empties the image sets and closes the result pages, as choosing an exam
  // does, unless they belong to the selected exam: a database or
  // needed-files folder changed here or in another module makes another
  // exam of the same patient and date, and so does a sequence turned by
  // Rotate or imported again.
  void ForgetOtherExam();
  // The pages follow the current folders: the database panel lists the
  // database again, and a database folder other than the one the process
  // panel lists makes it list the new one, nothing of the old one selected;
  // in the same folder the process panel lists it again, keeping its choice.
  // Activate runs it, and so does a folder chosen on the Database page.
  void FollowDatabase();
  // Deletes the file when it exists; a failed deletion is ignored.
  static void RemoveFileIfExists(const std::string& path);

  // The pipeline steps; each runs the step it depends on first and answers
  // true when its results are held.  A failing step has told the user why.
  bool LoadIma(const std::string& code);
  bool CheckImaOri();
  bool ImaOnT2();
  bool LoadAtlOri();
  bool AtlasesOnT2();
  bool MaskOnT2();
  bool FirstSeg();
  bool FirstOut();
  bool FirstBin();
  bool Unbias();
  bool SecondSeg();
  bool SecondOut();
  bool SecondBin();
  bool Seg();
  bool ComputeSeg();
  bool OnToolBarResuT1o();
  bool OnToolBarResuT2FL();

  wxAutomaticLesionsSegmentorConfig& GetConfig() { return m_Config; }
  LesionsSegmentorImages* GetImages() const { return m_Images.get(); }
  wxLumivexDatabasePanel* GetDatabasePanel() const { return m_DatabasePanel; }
  wxAutomaticLesionsSegmentorProcessPanel* GetProcessPanel() const { return m_ProcessPanel; }
  // The "Please wait" dialogs of the running step (none between steps).
  size_t GetNumberOfOpenProgressDialogs() const;
  // The index of the central notebook's page of that tab text, or -1.
  int FindPage(const std::string& pageName) const;
  // The page view of that tab text, or null.
  wxVtkPageView* GetPageView(const std::string& pageName) const;

private:
  // The current page of the central notebook when it is a page view.
  wxVtkPageView* CurrentPageView() const;
  void EnableViewTools(bool enable);
  // The interaction modes reach every open page, not only the current one.
  void ForEachPageView(void (wxVtkPageView::*action)());
  // The three single-view tools: layout code 2 axial, 1 coronal, 0 sagittal.
  void ShowSingleView(int toolId, int layout);
  // A result handler: the trace line, the step, then on success the first
  // groupCount display functions of the process panel and the result tools
  // 8 .. 8 + groupCount - 1 disabled.  An exception from the step is shown
  // in one error box and changes nothing else.
  void RunResultHandler(const char* handler, bool (wxAutomaticLesionsSegmentorInteractor::*step)(),
                        int groupCount);

  class StepDialogs;

  wxAutomaticLesionsSegmentorConfig m_Config;
  std::unique_ptr<LesionsSegmentorImages> m_Images;
  std::unique_ptr<StepDialogs> m_StepDialogs;
  std::unique_ptr<als::LesionsSegmentorSteps> m_Steps;
  wxLumivexDatabasePanel* m_DatabasePanel = nullptr;
  wxAutomaticLesionsSegmentorProcessPanel* m_ProcessPanel = nullptr;
  std::string m_ListedDatabase;  // the database folder the process panel lists
};
