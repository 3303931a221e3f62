// The lesion editor's window: four tool bars (image open, 2-D viewer, two
// ROI bars with the label choice and its colour swatch), the control panel
// (database mode), the central tab notebook, and the handlers of every
// command with default bodies that only trace.  The interactor derives from
// it and overrides the handlers.
#ifndef LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORMAINFRAME_H
#define LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORMAINFRAME_H

#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorConfig.h"

#include <wx/aui/aui.h>
#include <wx/aui/auibook.h>
#include <wx/control.h>
#include <wx/window.h>

class TabNotebook;
class wxChoice;
class wxLesionSegmentationEditorProcessPanel;
class wxLumivexDatabasePanel;
class wxToolBar;

// The control beside the label choice that shows the current label's
// colour.  GTK 3 ignores most button backgrounds: it paints its colour
// itself.
class wxLesionColourSwatch : public wxControl
{
public:
  wxLesionColourSwatch(wxWindow* parent, wxWindowID id, const wxSize& size, const wxString& name);
  // Sets the colour and repaints.
  void SetColour(const wxColour& colour);
  wxColour GetColour() const { return GetBackgroundColour(); }

private:
  void OnPaint(wxPaintEvent& event);
};

class wxLesionSegmentationEditorMainFrame : public wxWindow
{
public:
  // Command identifiers of the tools and controls.
  enum {
    OpenVolId = 0,
    AlignId = 1,
    OpenDicomId = 2,
    FlipId = 3,
    SelectId = 4,
    WindowLevelId = 5,
    ZoomId = 6,
    AxialId = 7,
    CoronalId = 8,
    SagittalId = 9,
    FullScreen3DId = 10,
    VolumeRenderingId = 11,
    LabelChoiceId = 12,
    ColourSwatchId = 13,
    ValidateId = 14,
    AddId = 15,
    ReloadId = 16,
    LoadRoiId = 17,
    ResetId = 18,
    SegManualId = 20,
    AutoSegId = 21,
    SegRId = 22,
    SegTxId = 23,
    Roi3DId = 24,
    StatsId = 25,
    SaveId = 26,
    CloseTabId = 27
  };

  wxLesionSegmentationEditorMainFrame(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                      const wxSize& size, long style, const wxString& name);
  ~wxLesionSegmentationEditorMainFrame() override;

  void LayoutPanes();

  virtual void OnToolBarOpenVol(wxCommandEvent& event);
  virtual void OnToolBarAlign(wxCommandEvent& event);
  virtual void OnToolBarOpenDICOM(wxCommandEvent& event);
  virtual void OnToolBarFlip(wxCommandEvent& event);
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
  virtual void On3DROI(wxCommandEvent& event);
  virtual void OnToolBarSelectColor(wxCommandEvent& event);
  virtual void OnToolBarValidateROI(wxCommandEvent& event);
  virtual void OnToolBarLoadROI(wxCommandEvent& event);
  virtual void OnToolBarSegRelROI(wxCommandEvent& event);
  virtual void OnToolBarSaveROI(wxCommandEvent& event);
  virtual void OnToolBarSegAddROI(wxCommandEvent& event);
  virtual void OnToolBarResetROI(wxCommandEvent& event);
  virtual void OnToolBarROIStat(wxCommandEvent& event);
  virtual void OnToolBarSegManual(wxCommandEvent& event);
  virtual void OnToolBarSegCrois(wxCommandEvent& event);
  virtual void OnToolBarSegR(wxCommandEvent& event);
  virtual void OnToolBarSegTx(wxCommandEvent& event);

  // The tool bar holding the tool, or null.
  wxToolBar* FindToolBarOf(int id) const;
  // Enabling or toggling an id that no tool bar holds does nothing.
  void EnableTool(int id, bool enable);
  void ToggleTool(int id, bool pressed);
  bool IsToolEnabled(int id) const;
  bool IsToolPressed(int id) const;

  wxToolBar* GetImageOpenToolBar() const { return m_ImageOpenToolBar; }
  wxToolBar* GetViewerToolBar() const { return m_ViewerToolBar; }
  wxToolBar* GetRoiToolBar() const { return m_RoiToolBar; }
  wxToolBar* GetRoiToolBar2() const { return m_RoiToolBar2; }
  TabNotebook* GetTabNotebook() const { return m_TabNotebook; }
  wxAuiNotebook* GetControlNotebook() const { return m_ControlNotebook; }
  wxLumivexDatabasePanel* GetDatabasePanel() const { return m_DatabasePanel; }
  wxLesionSegmentationEditorProcessPanel* GetProcessPanel() const { return m_ProcessPanel; }
  wxLesionSegmentationEditorConfig& GetConfig() { return m_Config; }
  wxAuiManager& GetAuiManager() { return m_AuiManager; }
  wxChoice* GetLabelChoice() const { return m_LabelChoice; }
  wxLesionColourSwatch* GetColourSwatch() const { return m_ColourSwatch; }

protected:
  wxToolBar* m_ImageOpenToolBar = nullptr;
  wxToolBar* m_ViewerToolBar = nullptr;
  wxToolBar* m_RoiToolBar = nullptr;
  wxToolBar* m_RoiToolBar2 = nullptr;
  TabNotebook* m_TabNotebook = nullptr;
  wxAuiNotebook* m_ControlNotebook = nullptr;
  wxLumivexDatabasePanel* m_DatabasePanel = nullptr;
  wxLesionSegmentationEditorProcessPanel* m_ProcessPanel = nullptr;
  wxLesionSegmentationEditorConfig m_Config;
  wxAuiManager m_AuiManager;
  wxLesionColourSwatch* m_ColourSwatch = nullptr;
  wxChoice* m_LabelChoice = nullptr;

private:
  wxToolBar* NewToolBar();
  // The notebooks' events, sent to the handler of the notebook they come
  // from (both notebooks send the same event types).
  void OnNotebookPageClose(wxAuiNotebookEvent& event);
  void OnNotebookPageChanged(wxAuiNotebookEvent& event);

  wxDECLARE_EVENT_TABLE();
};

#endif
