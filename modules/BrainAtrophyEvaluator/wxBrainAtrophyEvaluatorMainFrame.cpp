/*
 * Builds the atrophy module's window: tool bars and notebooks are created as children, docked by
 * an AUI manager, and their events routed to virtual handlers. The constructor fixes the order,
 * because binding and docking both need the controls to exist and test the optional ones for null.
 * A tool click or page event passes through a guarded lambda to a member function pointer, so a
 * derived class's override is what runs. The tool state methods take an id, find the bar that
 * holds it through the id ranges of the enum, and do nothing when there is no such bar.
 */
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorMainFrame.h"

#include "app/SharedDialogs.h"
#include "app/TabNotebook.h"

#include <vtkObject.h>

#include <wx/bitmap.h>
#include <wx/menu.h>

#include <iostream>

#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorIcons.xpm"

namespace {

// The style code the central notebook was designed with: tabs that the user
// cannot drag.
constexpr long CentralNotebookCode = 388;

void notImplemented(const char* handler)
{
  std::cout << "wxBrainAtrophyEvaluatorMainFrame::" << handler << " not implemented yet." << std::endl;
}

// The parent window owns the bar and destroys it. The caller adds its tools and then has to call
// Realize, without which they are not laid out.
wxToolBar* newToolBar(wxWindow* parent)
{
  auto* bar = new wxToolBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTB_HORIZONTAL | wxTB_FLAT | wxTB_NODIVIDER, "toolbar");
  // The bitmap size has to be known before tools are added and realized, so it is set here rather
  // than by the callers.
  bar->SetToolBitmapSize(wxSize(32, 32));
  return bar;
}

// The null bitmap stands in the place of the disabled image, which makes wxWidgets derive a greyed
// one from the normal bitmap.
void addTool(wxToolBar* bar, int id, const wxString& label, const char* const* xpm, wxItemKind kind,
             const wxString& shortHelp, const wxString& longHelp)
{
  bar->AddTool(id, label, wxBitmap(xpm), wxNullBitmap, kind, shortHelp, longHelp);
}

// Short form for tools whose label also serves as tool tip and as status bar help.
void addTool(wxToolBar* bar, int id, const wxString& label, const char* const* xpm, wxItemKind kind)
{
  addTool(bar, id, label, xpm, kind, label, label);
}

}  // namespace

// The warning switch below is global to VTK, so it silences warnings in the whole process and not
// just those of this window's views.
wxBrainAtrophyEvaluatorMainFrame::wxBrainAtrophyEvaluatorMainFrame(wxWindow* parent, wxWindowID id,
                                                                   const wxPoint& position, const wxSize& size,
                                                                   long style, const wxString& name)
    : wxWindow(parent, id, position, size, style, name)
{
  // The views' warnings would flood the log window.
  vtkObject::GlobalWarningDisplayOff();
  CreateViewToolBar();
  // m_Config is a member and so is already constructed here. Without ApplicationFlag the process
  // bar and the control notebook stay null, and those null pointers are what the later steps and
  // ToolBarOf test.
  if (m_Config.ApplicationFlag) CreateProcessToolBar();

  auto* popup = new wxMenu;
  popup->Append(CloseTabId, "Close Tab\tCtrl+F4", "Close Tab");
  // The notebook has to exist before BindHandlers and LayoutPanes, which use it without a null
  // check.
  m_Notebook = new TabNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               TabNotebook::StyleFromTabKitCode(CentralNotebookCode), "StyledNotebook");
  m_Notebook->SetRightClickMenu(popup);
  // The style has no close button, so the user cannot close these pages, and only the page change
  // is bound for this notebook.
  if (m_Config.ApplicationFlag)
    m_ControlNotebook =
        new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxAUI_NB_TOP | wxAUI_NB_SCROLL_BUTTONS);
  BindHandlers();
  LayoutPanes();
}

wxBrainAtrophyEvaluatorMainFrame::~wxBrainAtrophyEvaluatorMainFrame()
{
  // The manager hooks itself into this window's event handling and has to let go while the window
  // still exists. The member's own destructor does not replace this call.
  m_Manager.UnInit();
}

// The tools carry the ids from SelectId (2) to VolumeRenderingId (9), the range that ToolBarOf
// maps to this bar. A tool added here with an id outside it could not be enabled or toggled
// through the frame.
void wxBrainAtrophyEvaluatorMainFrame::CreateViewToolBar()
{
  m_ToolBarView = newToolBar(this);
  // Neighbouring radio tools form one group, so Select and Windowing exclude each other. A tool of
  // another kind put between them would split the group.
  addTool(m_ToolBarView, SelectId, "Select", Select_xpm, wxITEM_RADIO, "Select a 2D slice", "Select a 2D slice");
  addTool(m_ToolBarView, WindowLevelId, "Windowing", Windowing_xpm, wxITEM_RADIO, "Change the window level",
          "Change the window level");
  addTool(m_ToolBarView, ZoomId, "Zoom", Zoom_xpm, wxITEM_CHECK);
  addTool(m_ToolBarView, AxialId, "Axial", Axial_xpm, wxITEM_CHECK, "Axial view", "Axial view");
  addTool(m_ToolBarView, CoronalId, "Coronal", Coronal_xpm, wxITEM_CHECK, "Coronal view", "Coronal view");
  addTool(m_ToolBarView, SagittalId, "Sagittal", Sagittal_xpm, wxITEM_CHECK, "Sagittal view", "Sagittal view");
  addTool(m_ToolBarView, FullScreen3DId, "3D", Full3D_xpm, wxITEM_CHECK, "3D view full screen",
          "3D view full screen");
  // A normal tool keeps no pressed state: IsToolDown tells nothing about the rendering mode, which
  // the handler has to track itself.
  addTool(m_ToolBarView, VolumeRenderingId, "MPR/VR", MPRVR_xpm, wxITEM_NORMAL, "3D rendering (toggle)",
          "Toggle the rendering mode of the 3D view");
  m_ToolBarView->Realize();
}

// Runs only with ApplicationFlag. Its ids go from OpenVolId (10) to BrainSegId (16), the second
// range in ToolBarOf.
void wxBrainAtrophyEvaluatorMainFrame::CreateProcessToolBar()
{
  m_ToolBarProcess = newToolBar(this);
  addTool(m_ToolBarProcess, OpenVolId, "Load selected Images from the database", Load_xpm, wxITEM_NORMAL);
  addTool(m_ToolBarProcess, LandmarkId, "Load Landmarks", Landmark_xpm, wxITEM_CHECK);
  addTool(m_ToolBarProcess, MeasureId, "Save the measurement", Measure_xpm, wxITEM_NORMAL);
  addTool(m_ToolBarProcess, RegOnT2Id, "Registration on FST2 sequence", Register_xpm, wxITEM_NORMAL);
  addTool(m_ToolBarProcess, MaskId, "Compute the Brain Mask", Mask_xpm, wxITEM_NORMAL);
  addTool(m_ToolBarProcess, UnbiasId, "Unbias all Sequences", Unbias_xpm, wxITEM_NORMAL);
  addTool(m_ToolBarProcess, BrainSegId, "Brain segmentation", Segment_xpm, wxITEM_NORMAL);
  m_ToolBarProcess->Realize();
}

// Hands the existing controls to the manager as named panes. The optional ones are tested for null
// first, so this has to run after all of them have been created.
void wxBrainAtrophyEvaluatorMainFrame::LayoutPanes()
{
  m_Manager.SetManagedWindow(this);
  if (!m_Config.ApplicationFlag && m_ToolBarROI)
    m_Manager.AddPane(m_ToolBarROI, wxAuiPaneInfo().Name("tb1").Caption("ROI ToolBar").ToolbarPane().Top()
                                        .LeftDockable(false).RightDockable(false).CloseButton(false));
  // The bars may dock at the top or bottom but not at the sides, and have no close button with
  // which the user could lose them.
  m_Manager.AddPane(m_ToolBarView, wxAuiPaneInfo().Name("tb2").Caption("View ToolBar").ToolbarPane().Top()
                                       .LeftDockable(false).RightDockable(false).CloseButton(false));
  if (m_ToolBarProcess)
    m_Manager.AddPane(m_ToolBarProcess, wxAuiPaneInfo().Name("tb3").Caption("Process ToolBar").ToolbarPane().Top()
                                            .LeftDockable(false).RightDockable(false).CloseButton(false));
  // Layer 1 places the control panel outside the centre pane's layer 0. It is at least 250 pixels
  // wide; the height of -1 sets no minimum.
  if (m_ControlNotebook)
    m_Manager.AddPane(m_ControlNotebook, wxAuiPaneInfo().Name("noteBook").Caption("Control Panel").Left().Layer(1)
                                             .Position(1).MinSize(wxSize(250, -1)).TopDockable(false)
                                             .BottomDockable(false).CloseButton(false));
  m_Manager.AddPane(m_Notebook, wxAuiPaneInfo().Name("MainWindow").CenterPane());
  // Pane changes take effect only with this call, so it comes after the last AddPane.
  m_Manager.Update();
}

// The handlers are stored as pointers to virtual members. Calling through them dispatches on the
// object's type at the time of the event, so overrides are reached although the binding is done in
// this base constructor.
void wxBrainAtrophyEvaluatorMainFrame::BindHandlers()
{
  // Every handler is an error boundary: nothing it throws may leave it.
  using PageHandler = void (wxBrainAtrophyEvaluatorMainFrame::*)(wxAuiNotebookEvent&);
  // Wraps one page handler for one notebook. The notebook pointer is captured to tell its own
  // events from those of its tab rows.
  auto bindPage = [this](wxWindow* notebook, const wxEventTypeTag<wxAuiNotebookEvent>& type, PageHandler handler) {
    notebook->Bind(type, [this, notebook, handler](wxAuiNotebookEvent& event) {
      // The notebook's tab rows send events of these types to the notebook
      // itself, which acts on them (a click on a tab selects it): those are
      // not the notebook's own and go on to it.
      if (event.GetEventObject() != notebook) {
        event.Skip();
        return;
      }
      RunGuarded(this, [&] { (this->*handler)(event); });
    });
  };
  bindPage(m_Notebook, wxEVT_AUINOTEBOOK_PAGE_CLOSE, &wxBrainAtrophyEvaluatorMainFrame::OnDeletePage);
  bindPage(m_Notebook, wxEVT_AUINOTEBOOK_PAGE_CHANGING, &wxBrainAtrophyEvaluatorMainFrame::OnChangingPage);
  bindPage(m_Notebook, wxEVT_AUINOTEBOOK_PAGE_CHANGED, &wxBrainAtrophyEvaluatorMainFrame::OnChangePage);
  if (m_ControlNotebook)
    bindPage(m_ControlNotebook, wxEVT_AUINOTEBOOK_PAGE_CHANGED, &wxBrainAtrophyEvaluatorMainFrame::OnChangeConfigTab);

  using ToolHandler = void (wxBrainAtrophyEvaluatorMainFrame::*)(wxCommandEvent&);
  // Tool events are command events and travel up from the bars to this window, so one table bound
  // here serves both bars. Entries for the process tools do no harm when that bar is absent.
  const std::pair<int, ToolHandler> tools[] = {
      {SelectId, &wxBrainAtrophyEvaluatorMainFrame::OnSelectInteractionEvent},
      {WindowLevelId, &wxBrainAtrophyEvaluatorMainFrame::OnWindowLevelInteractionEvent},
      {ZoomId, &wxBrainAtrophyEvaluatorMainFrame::OnZoomInteractionEvent},
      {AxialId, &wxBrainAtrophyEvaluatorMainFrame::OnToolBarAxial},
      {CoronalId, &wxBrainAtrophyEvaluatorMainFrame::OnToolBarCoronal},
      {SagittalId, &wxBrainAtrophyEvaluatorMainFrame::OnToolBarSagittal},
      {FullScreen3DId, &wxBrainAtrophyEvaluatorMainFrame::OnFullScreen3D},
      {VolumeRenderingId, &wxBrainAtrophyEvaluatorMainFrame::On3DVolumeRendering},
      {OpenVolOneId, &wxBrainAtrophyEvaluatorMainFrame::OnToolBarOpenVolOne},
      {OpenVolId, &wxBrainAtrophyEvaluatorMainFrame::OnToolBarOpenVol},
      {LandmarkId, &wxBrainAtrophyEvaluatorMainFrame::OnToolBarLandmark},
      {MeasureId, &wxBrainAtrophyEvaluatorMainFrame::OnToolBarMeasure},
      {RegOnT2Id, &wxBrainAtrophyEvaluatorMainFrame::OnToolBarRegOnT2},
      {MaskId, &wxBrainAtrophyEvaluatorMainFrame::OnToolBarMask},
      {UnbiasId, &wxBrainAtrophyEvaluatorMainFrame::OnToolBarUnbias},
      {BrainSegId, &wxBrainAtrophyEvaluatorMainFrame::OnToolBarBrainSeg},
  };
  // The init capture copies the handler, because a structured binding cannot be captured by its
  // plain name in C++17.
  for (const auto& [id, handler] : tools)
    Bind(wxEVT_TOOL, [this, handler = handler](wxCommandEvent& event) {
      RunGuarded(this, [&] { (this->*handler)(event); });
    }, id);
}

// Works on the numeric ranges of the enum: 9 gives the view bar, 10 the process bar, 0 and 1 none.
// The process bar may itself be null, so callers have to test the result in every case. New ids
// must keep each range unbroken.
wxToolBar* wxBrainAtrophyEvaluatorMainFrame::ToolBarOf(int id) const
{
  if (id >= SelectId && id <= VolumeRenderingId) return m_ToolBarView;
  if (id >= OpenVolId && id <= BrainSegId) return m_ToolBarProcess;
  return nullptr;
}

void wxBrainAtrophyEvaluatorMainFrame::EnableTool(int id, bool enable)
{
  if (wxToolBar* bar = ToolBarOf(id)) bar->EnableTool(id, enable);
}

// False means either that the tool is disabled or that no bar holds it.
bool wxBrainAtrophyEvaluatorMainFrame::IsToolEnabled(int id) const
{
  wxToolBar* bar = ToolBarOf(id);
  return bar && bar->GetToolEnabled(id);
}

bool wxBrainAtrophyEvaluatorMainFrame::IsToolDown(int id) const
{
  wxToolBar* bar = ToolBarOf(id);
  return bar && bar->GetToolState(id);
}

// Changes the look of the tool without sending a tool event, so its handler does not run.
void wxBrainAtrophyEvaluatorMainFrame::ToggleTool(int id, bool down)
{
  if (wxToolBar* bar = ToolBarOf(id)) bar->ToggleTool(id, down);
}

// The event is not vetoed, so without an override the page still closes. The same holds for
// OnChangingPage, which lets the change go on.
void wxBrainAtrophyEvaluatorMainFrame::OnDeletePage(wxAuiNotebookEvent&) { notImplemented("OnDeletePage"); }
void wxBrainAtrophyEvaluatorMainFrame::OnChangePage(wxAuiNotebookEvent&) { notImplemented("OnChangePage"); }
void wxBrainAtrophyEvaluatorMainFrame::OnChangingPage(wxAuiNotebookEvent&) { notImplemented("OnChangingPage"); }
void wxBrainAtrophyEvaluatorMainFrame::OnChangeConfigTab(wxAuiNotebookEvent&)
{
  std::cout << " wxBrainAtrophyEvaluatorMainFrame::OnChangeConfigTab not implemented yet." << std::endl;
}
void wxBrainAtrophyEvaluatorMainFrame::OnSelectInteractionEvent(wxCommandEvent&)
{
  notImplemented("OnSelectInteractionEvent");
}
void wxBrainAtrophyEvaluatorMainFrame::OnWindowLevelInteractionEvent(wxCommandEvent&)
{
  notImplemented("OnWindowLevelInteractionEvent");
}
void wxBrainAtrophyEvaluatorMainFrame::OnZoomInteractionEvent(wxCommandEvent&)
{
  notImplemented("OnZoomInteractionEvent");
}
void wxBrainAtrophyEvaluatorMainFrame::OnToolBarAxial(wxCommandEvent&) { notImplemented("OnToolBarAxial"); }
void wxBrainAtrophyEvaluatorMainFrame::OnToolBarCoronal(wxCommandEvent&) { notImplemented("OnToolBarCoronal"); }
void wxBrainAtrophyEvaluatorMainFrame::OnToolBarSagittal(wxCommandEvent&) { notImplemented("OnToolBarSagittal"); }
void wxBrainAtrophyEvaluatorMainFrame::OnFullScreen3D(wxCommandEvent&) { notImplemented("OnFullScreen3D"); }
void wxBrainAtrophyEvaluatorMainFrame::On3DVolumeRendering(wxCommandEvent&) { notImplemented("On3DVolumeRendering"); }
void wxBrainAtrophyEvaluatorMainFrame::OnToolBarOpenVolOne(wxCommandEvent&) { notImplemented("OnToolBarOpenVolOne"); }
void wxBrainAtrophyEvaluatorMainFrame::OnToolBarOpenVol(wxCommandEvent&) { notImplemented("OnToolBarOpenVol"); }
// The landmark tool is a check tool, so an override can read the state just reached with
// IsToolDown(LandmarkId).
void wxBrainAtrophyEvaluatorMainFrame::OnToolBarLandmark(wxCommandEvent&) { notImplemented("OnToolBarLandmark"); }
void wxBrainAtrophyEvaluatorMainFrame::OnToolBarMeasure(wxCommandEvent&) { notImplemented("OnToolBarMeasure"); }
void wxBrainAtrophyEvaluatorMainFrame::OnToolBarRegOnT2(wxCommandEvent&) { notImplemented("OnToolBarRegOnT2"); }
void wxBrainAtrophyEvaluatorMainFrame::OnToolBarMask(wxCommandEvent&) { notImplemented("OnToolBarMask"); }
void wxBrainAtrophyEvaluatorMainFrame::OnToolBarUnbias(wxCommandEvent&) { notImplemented("OnToolBarUnbias"); }
void wxBrainAtrophyEvaluatorMainFrame::OnToolBarBrainSeg(wxCommandEvent&) { notImplemented("OnToolBarBrainSeg"); }
