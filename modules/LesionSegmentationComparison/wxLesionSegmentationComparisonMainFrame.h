// The comparison module's window: its tool bars, the "Control Panel"
// (database mode), the central tab notebook of image pages, and one virtual
// handler per command.  The default handlers only say that they are not
// implemented; wxLesionSegmentationComparisonInteractor does the work.
#pragma once

#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonConfig.h"

#include <wx/aui/aui.h>
#include <wx/aui/auibook.h>
#include <wx/toolbar.h>
#include <wx/window.h>

class TabNotebook;
class wxLumivexDatabasePanel;
class wxLesionSegmentationComparisonProcessPanel;

// Meant to be derived from: the handlers are virtual and the window pointers protected. The
// children belong to wxWidgets through their parent window, so the raw pointers here are never
// deleted by hand.
class wxLesionSegmentationComparisonMainFrame : public wxWindow
{
public:
  // Tool identifiers.
  enum {
    // The tool tables in the source file repeat these numbers as literals, and the picture colour
    // depends on their range, so renumbering must be done in both places.
    OpenVolOneId = 1,
    OpenVolTwoId = 2,
    SelectId = 3,
    WindowLevelId = 4,
    ZoomId = 5,
    AxialId = 6,
    CoronalId = 7,
    SagittalId = 8,
    FullScreen3DId = 9,
    VolumeRenderingId = 10,
    OpenVolId = 11,
    RegistrationId = 12,
    DifferenceId = 13,
    StatisticsId = 14,
    FusionId = 15,
    // An entry of the tab notebook's right-click menu, not a tool; FindTool does not find it.
    CloseTabId = 0
  };

  wxLesionSegmentationComparisonMainFrame(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                          const wxSize& size, long style, const wxString& name);
  ~wxLesionSegmentationComparisonMainFrame() override;

  // Called at the end of the constructor, once the bars and notebooks exist.
  void CreatePanes();

  // The three notebook handlers are called from lambdas bound in the constructor; the others are
  // named in the event table.
  virtual void OnDeletePage(wxAuiNotebookEvent& event);
  virtual void OnChangePage(wxAuiNotebookEvent& event);
  virtual void OnChangeConfigTab(wxAuiNotebookEvent& event);
  virtual void OnToolBarOpenVolOne(wxCommandEvent& event);
  virtual void OnToolBarOpenVolTwo(wxCommandEvent& event);
  virtual void OnToolBarOpenVol(wxCommandEvent& event);
  virtual void OnSelectInteractionEvent(wxCommandEvent& event);
  virtual void OnWindowLevelInteractionEvent(wxCommandEvent& event);
  virtual void OnZoomInteractionEvent(wxCommandEvent& event);
  virtual void OnToolBarAxial(wxCommandEvent& event);
  virtual void OnToolBarCoronal(wxCommandEvent& event);
  virtual void OnToolBarSagittal(wxCommandEvent& event);
  virtual void OnFullScreen3D(wxCommandEvent& event);
  virtual void On3DVolumeRendering(wxCommandEvent& event);
  virtual void OnToolBarOpenRegi(wxCommandEvent& event);
  virtual void OnToolBarOpenDiff(wxCommandEvent& event);
  virtual void OnToolBarStat(wxCommandEvent& event);
  virtual void OnToolBarFusion(wxCommandEvent& event);

  // Null in database mode.
  wxToolBar* GetRoiToolBar() const { return m_RoiToolBar; }
  wxToolBar* GetViewToolBar() const { return m_ViewToolBar; }
  wxToolBar* GetProcessToolBar() const { return m_ProcessToolBar; }
  TabNotebook* GetTabNotebook() const { return m_TabNotebook; }
  // Null outside database mode.
  wxAuiNotebook* GetControlNotebook() const { return m_ControlNotebook; }
  wxLumivexDatabasePanel* GetDatabasePanel() const { return m_DatabasePanel; }
  wxLesionSegmentationComparisonProcessPanel* GetProcessPanel() const { return m_ProcessPanel; }
  // Points at the member itself, so changes through it are seen by everyone using this window, and
  // it is valid only as long as the window.
  wxLesionSegmentationComparisonConfig* GetConfig() { return &m_Config; }
  wxAuiManager& GetAuiManager() { return m_AuiManager; }

  // The tool of that id, on whichever tool bar holds it; null when absent.
  wxToolBarToolBase* FindTool(int id) const;
  bool IsToolEnabled(int id) const;
  // False for a tool that is absent as well as for one that is not pressed.
  bool IsToolChecked(int id) const;
  void EnableTool(int id, bool enable);
  // Does nothing when the tool is absent in the current mode.
  void ToggleTool(int id, bool checked);
  // Built-in picture of a tool: a framed square with a short glyph.
  static wxBitmap MakeToolBitmap(const wxString& glyph, int size, const wxColour& colour);

protected:
  wxToolBar* m_RoiToolBar = nullptr;
  wxToolBar* m_ViewToolBar = nullptr;
  wxToolBar* m_ProcessToolBar = nullptr;
  TabNotebook* m_TabNotebook = nullptr;
  wxAuiNotebook* m_ControlNotebook = nullptr;
  // Left null by the constructor of this class, like m_ProcessPanel, so users of the getters must
  // expect null.
  wxLumivexDatabasePanel* m_DatabasePanel = nullptr;
  wxLesionSegmentationComparisonProcessPanel* m_ProcessPanel = nullptr;
  // Its database mode is read while the window is built; changing it later does not add or remove
  // bars.
  wxLesionSegmentationComparisonConfig m_Config;
  // Must be released with UnInit while the managed window still exists; the destructor does so.
  wxAuiManager m_AuiManager;

private:
  void trace(const char* handler) const;
  wxToolBar* makeToolBar();

  wxDECLARE_EVENT_TABLE();
};
