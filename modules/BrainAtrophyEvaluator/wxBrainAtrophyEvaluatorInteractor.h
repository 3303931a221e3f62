// The atrophy module's window and worker: the main frame with the module's
// behaviour.  It owns the measurement container, builds the "Database" and
// "Processing" pages, handles the view and page commands, opens the
// measurement and pipeline pages, runs the landmark measures and hands the
// four processing tools, and the reading and registration of the time
// points, to the steps.
#pragma once

#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorMainFrame.h"

#include <vtkCommand.h>
#include <vtkSmartPointer.h>

#include <memory>
#include <string>

class vtkImageData;
class vtkLandmark;
class vtkLandmarkManager;
class vtkViewImage2D;
class wxBrainAtrophyEvaluatorData;
class wxBrainAtrophyEvaluatorInteractor;
class wxBrainAtrophyEvaluatorProcessPanel;
class wxLumivexDatabasePanel;
class wxVtkPageView;
namespace bae {
class BrainAtrophyEvaluatorSteps;
}
namespace vox {
class Kestrane;
}

// Observer of both landmark managers: a landmark moved with the mouse brings
// the measure landmarks back onto the bisector of the reference landmarks.
class wxBrainAtrophyEvaluatorInteractorCallback : public vtkCommand
{
public:
  static wxBrainAtrophyEvaluatorInteractorCallback* New() { return new wxBrainAtrophyEvaluatorInteractorCallback; }
  void SetInteractor(wxBrainAtrophyEvaluatorInteractor* interactor) { m_Interactor = interactor; }
  void Execute(vtkObject* caller, unsigned long eventId, void* callData) override;

private:
  wxBrainAtrophyEvaluatorInteractor* m_Interactor = nullptr;
};

class wxBrainAtrophyEvaluatorInteractor : public wxBrainAtrophyEvaluatorMainFrame
{
public:
  wxBrainAtrophyEvaluatorInteractor(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                                    long style, const wxString& name);
  ~wxBrainAtrophyEvaluatorInteractor() override;

  // Under the name "Lumivex": reloads the settings and the database panel's
  // folder labels.
  void Activate();
  // See wxBrainAtrophyEvaluatorModule::ProcessCommandLine.
  int ProcessCommandLine(int argc, char** argv);

  void OnDeletePage(wxAuiNotebookEvent& event) override;
  void OnChangePage(wxAuiNotebookEvent& event) override;
  void OnChangingPage(wxAuiNotebookEvent& event) override;
  void OnChangeConfigTab(wxAuiNotebookEvent& event) override;
  void OnSelectInteractionEvent(wxCommandEvent& event) override;
  void OnWindowLevelInteractionEvent(wxCommandEvent& event) override;
  void OnZoomInteractionEvent(wxCommandEvent& event) override;
  void OnToolBarAxial(wxCommandEvent& event) override;
  void OnToolBarCoronal(wxCommandEvent& event) override;
  void OnToolBarSagittal(wxCommandEvent& event) override;
  void OnFullScreen3D(wxCommandEvent& event) override;
  void On3DVolumeRendering(wxCommandEvent& event) override;
  void OnToolBarOpenVol(wxCommandEvent& event) override;
  void OnToolBarLandmark(wxCommandEvent& event) override;
  void OnToolBarMeasure(wxCommandEvent& event) override;
  void OnToolBarRegOnT2(wxCommandEvent& event) override;
  void OnToolBarMask(wxCommandEvent& event) override;
  void OnToolBarUnbias(wxCommandEvent& event) override;
  void OnToolBarBrainSeg(wxCommandEvent& event) override;

  // Everything the module holds (pages, time points, landmarks, BPF values,
  // dates, the panel's choices) was read from one database and needed-files
  // folder.  When either has changed since (the database panel's "Change",
  // or another module and the activation), all of it is let go and the
  // panel lists the new database, so that nothing read from one database is
  // saved under the other's exam folders; answers whether that happened.
  bool ForgetWorkOfChangedFolders();

  // Closes every page of the central notebook with that title.
  void DeletePage(const std::string& title);
  // The process panel's boxes follow the availability flags; the exam date
  // goes back to the panel's date.
  void RefreshCheckBox();
  // A new four-view page, child of the central notebook; the caller adds it.
  wxVtkPageView* CreatePageView();
  void SetupLandmarkManager(vtkLandmarkManager* manager, wxVtkPageView* page);
  static double LandmarkDistance(vtkLandmark* a, vtkLandmark* b);
  // 0 for a text that does not begin with a number.
  static double StringToDouble(const std::string& text);
  // Six significant digits, general notation, C locale.
  static std::string DoubleToString(double value);

  // The measurement pages, one per time point.
  void AddPage(vox::Kestrane* image, const std::string& title);
  // A four-view page of a pipeline image; the page keeps its own reference.
  void AddPageAutomaticBrainAtrophyMeasurement(vtkImageData* image, const std::string& title);
  void CloseAllPages();
  void SetMeasurementSlice();
  void LoadLandmarkFiles();
  void UpdateLandmark();
  void DeleteLandmarkManager(vtkLandmarkManager* manager);

  // Pipeline images of the configuration's exam date.
  bool DisplayImaFromAuto(const std::string& code, const std::string& title, int type);
  bool DisplaySegFromAuto(const std::string& code, const std::string& title, int type);

  // Whether a step's results already exist, and the status page.
  bool Checkmatrices();
  bool CheckUnBias();
  bool CheckGlobalSegmentation();
  // The mask without outliers, the BPF values and the "BPF_Graph" page.
  bool CheckStats();
  // Adds a "BPF_Graph" page of the stored values and selects it.
  bool BPFPageCreation();

  wxBrainAtrophyEvaluatorData* GetData() const { return m_Data.get(); }
  bae::BrainAtrophyEvaluatorSteps* GetSteps() const { return m_Steps.get(); }
  wxLumivexDatabasePanel* GetDatabasePanel() const { return m_DatabasePanel; }
  wxBrainAtrophyEvaluatorProcessPanel* GetProcessPanel() const { return m_ProcessPanel; }
  vtkLandmarkManager* GetReferenceLandmarkManager() const { return m_ReferenceManager; }
  vtkLandmarkManager* GetMeasureLandmarkManager() const { return m_MeasureManager; }
  // The selected page of the central notebook when it is a page view.
  wxVtkPageView* GetCurrentPageView() const;

private:
  // The three landmark measures, or the automatic one.
  struct Measure;
  // The measure the panel's radio buttons select; null with "Automatic
  // Measurement" (or without panel).
  const Measure* SelectedMeasure() const;
  bool IsAutomaticMeasurement() const;
  // The slice of the measure, as its slice box reads.
  int MeasureSlice(const Measure& measure) const;
  static void SetMeasurementInteraction(vtkViewImage2D* view);
  std::string DateFolder(const std::string& date) const;
  std::string PageDate(size_t index) const;
  void LayoutTool(int layout, int toolId);
  void CreateLandmarkManagers();
  void DeleteLandmarkManagers();
  wxVtkPageView* PageView(size_t index) const;
  // Closes page i with the program's own closing events.
  void RemovePage(size_t index);

  // The steps' "Please wait" dialogs and message boxes.
  class StepsDialogs;
  // Runs a step tool; on success disables the tools from 13 to lastTool
  // and refreshes the check boxes.  The exam date goes back to the panel's.
  void RunStepTool(bool (bae::BrainAtrophyEvaluatorSteps::*tool)(), int lastTool);

  std::unique_ptr<wxBrainAtrophyEvaluatorData> m_Data;
  std::unique_ptr<StepsDialogs> m_StepsDialogs;
  std::unique_ptr<bae::BrainAtrophyEvaluatorSteps> m_Steps;
  vtkLandmarkManager* m_ReferenceManager = nullptr;
  vtkLandmarkManager* m_MeasureManager = nullptr;
  wxBrainAtrophyEvaluatorInteractorCallback* m_Callback = nullptr;
  vtkLandmark* m_Landmarks[4] = {nullptr, nullptr, nullptr, nullptr};
  bool FoldersChanged() const;
  std::string m_HeldDatabase, m_HeldNeededFiles;
  wxLumivexDatabasePanel* m_DatabasePanel = nullptr;
  wxBrainAtrophyEvaluatorProcessPanel* m_ProcessPanel = nullptr;
};
