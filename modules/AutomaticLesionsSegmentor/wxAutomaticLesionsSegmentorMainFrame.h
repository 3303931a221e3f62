// The window skeleton of the automatic lesion segmentation module: two tool
// bars (view tools 0 to 7, result tools 8 to 12), the control notebook on the
// left and the central tab notebook of image pages, docked by an AUI manager.
// Every command ends in a virtual handler; the bare frame's handlers only
// write a line on the standard output, and the interactor overrides them all.
#pragma once

#include <wx/aui/aui.h>
#include <wx/aui/auibook.h>
#include <wx/toolbar.h>
#include <wx/window.h>

class TabNotebook;

class wxAutomaticLesionsSegmentorMainFrame : public wxWindow
{
public:
  // Tool identifiers (the view tools, then the result tools).
  enum {
    SelectToolId = 0,
    WindowingToolId = 1,
    ZoomToolId = 2,
    AxialToolId = 3,
    CoronalToolId = 4,
    SagittalToolId = 5,
    FullScreen3DToolId = 6,
    RenderingToolId = 7,
    SequencesOnT2ToolId = 8,
    BrainMaskToolId = 9,
    UnbiasToolId = 10,
    BrainSegmentationToolId = 11,
    LesionSegmentationToolId = 12,
    // The central notebook's right-click item; no handler here.
    CloseTabMenuId = 13
  };

  // The central notebook: tabs that can be dragged, a close button on the
  // active tab.
  static long CentralNotebookStyle();

  wxAutomaticLesionsSegmentorMainFrame(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                       const wxSize& size, long style, const wxString& name);
  ~wxAutomaticLesionsSegmentorMainFrame() override;

  virtual void OnDeletePage(wxAuiNotebookEvent& event);
  virtual void OnChangePage(wxAuiNotebookEvent& event);
  virtual void OnChangeConfigTab(wxAuiNotebookEvent& event);
  virtual void OnSelectInteractionEvent(wxCommandEvent& event);
  virtual void OnWindowLevelInteractionEvent(wxCommandEvent& event);
  virtual void OnZoomInteractionEvent(wxCommandEvent& event);
  virtual void OnToolBarAxial(wxCommandEvent& event);
  virtual void OnToolBarCoronal(wxCommandEvent& event);
  virtual void OnToolBarSagittal(wxCommandEvent& event);
  virtual void OnFullScreen3D(wxCommandEvent& event);
  virtual void On3DVolumeRendering(wxCommandEvent& event);
  virtual void OnToolBarResuOnT2(wxCommandEvent& event);
  virtual void OnToolBarResuMask(wxCommandEvent& event);
  virtual void OnToolBarResuDebias(wxCommandEvent& event);
  virtual void OnToolBarResuSeg(wxCommandEvent& event);
  virtual void OnToolBarResuLes(wxCommandEvent& event);

  wxAuiManager& GetAuiManager() { return m_Manager; }
  wxToolBar* GetViewToolBar() const { return m_ViewToolBar; }
  wxToolBar* GetResultsToolBar() const { return m_ResultsToolBar; }
  TabNotebook* GetCentralNotebook() const { return m_Notebook; }
  wxAuiNotebook* GetControlNotebook() const { return m_ControlNotebook; }
  wxMenu* GetNotebookMenu() const;

  // The tool bar that holds the tool (view tools 0 to 7, result tools 8 to 12).
  wxToolBar* ToolBarOf(int toolId) const;
  void EnableTool(int toolId, bool enable);
  bool GetToolEnabled(int toolId) const;
  void ToggleTool(int toolId, bool toggle);
  bool GetToolState(int toolId) const;

protected:
  wxAuiManager m_Manager;
  wxToolBar* m_ViewToolBar = nullptr;
  wxToolBar* m_ResultsToolBar = nullptr;
  TabNotebook* m_Notebook = nullptr;
  wxAuiNotebook* m_ControlNotebook = nullptr;

private:
  void CreateToolBars();
  void BindEvents();
  void LayoutPanes();
  // The default body of a handler: one line on the standard output.
  static void NotImplemented(const char* handler);
  static void NotOverwritten(const char* handler);
};
