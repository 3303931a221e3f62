// The window of the atrophy module: the view and process tool bars, the
// central notebook of image pages, the control notebook ("Database",
// "Processing") laid out by an AUI manager, the module's configuration, and
// the command handlers that the interactor overrides.  The default handlers
// only trace that they are not implemented.
#pragma once

#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorConfig.h"

#include <wx/aui/aui.h>
#include <wx/aui/auibook.h>
#include <wx/toolbar.h>
#include <wx/window.h>


class TabNotebook;

class wxBrainAtrophyEvaluatorMainFrame : public wxWindow
{
public:
  // Tool identifiers (1 is bound but no tool carries it).
  enum {
    OpenVolOneId = 1,
    SelectId = 2,
    WindowLevelId = 3,
    ZoomId = 4,
    AxialId = 5,
    CoronalId = 6,
    SagittalId = 7,
    FullScreen3DId = 8,
    VolumeRenderingId = 9,
    OpenVolId = 10,
    LandmarkId = 11,
    MeasureId = 12,
    RegOnT2Id = 13,
    MaskId = 14,
    UnbiasId = 15,
    BrainSegId = 16,
    CloseTabId = 0
  };

  wxBrainAtrophyEvaluatorMainFrame(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                                   long style, const wxString& name);
  ~wxBrainAtrophyEvaluatorMainFrame() override;

  virtual void OnDeletePage(wxAuiNotebookEvent& event);
  virtual void OnChangePage(wxAuiNotebookEvent& event);
  virtual void OnChangingPage(wxAuiNotebookEvent& event);
  virtual void OnChangeConfigTab(wxAuiNotebookEvent& event);
  virtual void OnSelectInteractionEvent(wxCommandEvent& event);
  virtual void OnWindowLevelInteractionEvent(wxCommandEvent& event);
  virtual void OnZoomInteractionEvent(wxCommandEvent& event);
  virtual void OnToolBarAxial(wxCommandEvent& event);
  virtual void OnToolBarCoronal(wxCommandEvent& event);
  virtual void OnToolBarSagittal(wxCommandEvent& event);
  virtual void OnFullScreen3D(wxCommandEvent& event);
  virtual void On3DVolumeRendering(wxCommandEvent& event);
  virtual void OnToolBarOpenVolOne(wxCommandEvent& event);
  virtual void OnToolBarOpenVol(wxCommandEvent& event);
  virtual void OnToolBarLandmark(wxCommandEvent& event);
  virtual void OnToolBarMeasure(wxCommandEvent& event);
  virtual void OnToolBarRegOnT2(wxCommandEvent& event);
  virtual void OnToolBarMask(wxCommandEvent& event);
  virtual void OnToolBarUnbias(wxCommandEvent& event);
  virtual void OnToolBarBrainSeg(wxCommandEvent& event);

  wxToolBar* GetViewToolBar() const { return m_ToolBarView; }
  // None unless the configuration's ApplicationFlag is set.
  wxToolBar* GetProcessToolBar() const { return m_ToolBarProcess; }
  TabNotebook* GetCentralNotebook() const { return m_Notebook; }
  wxAuiNotebook* GetControlNotebook() const { return m_ControlNotebook; }
  wxAuiManager& GetAuiManager() { return m_Manager; }
  wxBrainAtrophyEvaluatorConfig& GetConfig() { return m_Config; }
  bool IsDeletingPages() const { return m_DeletingPages; }

  // Tool states of either tool bar, by id; a tool of the absent process
  // tool bar is left alone and reads as disabled and up.
  void EnableTool(int id, bool enable);
  bool IsToolEnabled(int id) const;
  bool IsToolDown(int id) const;
  void ToggleTool(int id, bool down);

protected:
  // The tool bar that holds the tool, or none.
  wxToolBar* ToolBarOf(int id) const;

  wxToolBar* m_ToolBarROI = nullptr;  // never created by this module
  wxToolBar* m_ToolBarView = nullptr;
  wxToolBar* m_ToolBarProcess = nullptr;
  TabNotebook* m_Notebook = nullptr;
  wxAuiNotebook* m_ControlNotebook = nullptr;
  wxBrainAtrophyEvaluatorConfig m_Config;
  wxAuiManager m_Manager;
  bool m_DeletingPages = false;

private:
  void CreateViewToolBar();
  void CreateProcessToolBar();
  void LayoutPanes();
  void BindHandlers();

};
