/*
 * Builds the module's docked window and routes its tool clicks and notebook events to virtual
 * handlers, which here just print a line. The constructor creates the tool bars and both notebooks
 * first, because the binding and docking steps read their pointers and ids. Tool ids tie
 * everything together: the button tables give them, the bindings listen for them, and the state
 * accessors pick a tool bar from them. The destructor cuts the notebook bindings and detaches the
 * docking manager before the base window goes.
 */
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorMainFrame.h"

#include "app/TabNotebook.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorToolImages.h"

#include <vtkObject.h>

#include <wx/menu.h>

#include <iostream>
#include <utility>

namespace {

// Prefix of both console messages. It is a fixed text, so a derived window that leaves a handler
// alone still prints this name.
const char* const ClassName = "wxAutomaticLesionsSegmentorMainFrame";

// One button of a tool bar. The id must equal the matching enum value of the class, since
// BindEvents listens for the enum values while makeToolBar creates the buttons from these rows.
struct ToolRow {
  int id;
  als_images::ToolImage image;
  const char* label;
  const char* shortHelp;
  const char* longHelp;
  wxItemKind kind;
};

// clang-format off
const ToolRow ViewTools[] = {
  {0, als_images::Select, "Select", "Select a 2D slice", "Select a 2D slice", wxITEM_RADIO},
  {1, als_images::Windowing, "Windowing", "Change the window level", "Change the window level", wxITEM_RADIO},
  {2, als_images::Zoom, "Zoom", "Zoom", "Zoom", wxITEM_RADIO},
  {3, als_images::Axial, "Axial", "Axial view", "Axial view", wxITEM_CHECK},
  {4, als_images::Coronal, "Coronal", "Coronal view", "Coronal view", wxITEM_CHECK},
  {5, als_images::Sagittal, "Sagittal", "Sagittal view", "Sagittal view", wxITEM_CHECK},
  {6, als_images::FullScreen3D, "3D", "3D view full screen", "3D view full screen", wxITEM_CHECK},
  {7, als_images::Rendering, "MPR/VR", "3D rendering (toggle)", "Toggle the rendering mode of the 3D view", wxITEM_NORMAL},
};
// These ids continue after the view tools' last one, 7. ToolBarOf separates the bars by that
// boundary, so a row with an id of 7 or less placed here would be looked up in the wrong bar.
const ToolRow ResultTools[] = {
  {8, als_images::SequencesOnT2, "Sequences on T2", "Sequences registering on T2", "Sequences registering on T2", wxITEM_NORMAL},
  {9, als_images::BrainMask, "Compute the Brain Mask", "Compute the Brain Mask", "Compute the Brain Mask", wxITEM_NORMAL},
  {10, als_images::Unbias, "Unbias Sequences", "Unbias Sequences", "Unbias Sequences", wxITEM_NORMAL},
  {11, als_images::BrainSegmentation, "Brain segmentation", "Brain segmentation", "Brain segmentation", wxITEM_NORMAL},
  {12, als_images::BrainMask, "Lesion segmentation", "Lesion segmentation", "Lesion segmentation", wxITEM_NORMAL},
};
// clang-format on

template <size_t N>
wxToolBar* makeToolBar(wxWindow* parent, const ToolRow (&rows)[N])
{
  // N is deduced from the table, so adding a row to a table is enough to get its button.
  auto* bar = new wxToolBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTB_FLAT | wxTB_HORIZONTAL | wxTB_NODIVIDER, "toolbar");
  // The bitmap size has to be known before Realize lays the buttons out.
  bar->SetToolBitmapSize(wxSize(32, 32));
  // Row order is button order, and it also forms the radio group: wxWidgets joins consecutive
  // radio tools, so Select, Windowing and Zoom exclude each other, and the check tool Axial that
  // follows ends the group.
  for (const ToolRow& row : rows)
    bar->AddTool(row.id, row.label, als_images::GetToolImage(row.image), wxNullBitmap, row.kind, row.shortHelp,
                 row.longHelp, nullptr);
  // Tools added to a bar take their place only with Realize, so it must follow the last AddTool.
  bar->Realize();
  return bar;
}

}  // namespace

long wxAutomaticLesionsSegmentorMainFrame::CentralNotebookStyle()
{
  // The kit's code 260: tabs on top, close button, tabs that can be dragged.
  return TabNotebook::StyleFromTabKitCode(260);
}

wxAutomaticLesionsSegmentorMainFrame::wxAutomaticLesionsSegmentorMainFrame(wxWindow* parent, wxWindowID id,
                                                                           const wxPoint& position,
                                                                           const wxSize& size, long style,
                                                                           const wxString& name)
    : wxWindow(parent, id, position, size, style, name), m_Manager(this, wxAUI_MGR_DEFAULT)
{
  // VTK's warnings would otherwise open VTK's own output window.
  vtkObject::GlobalWarningDisplayOff();

  CreateToolBars();

  // The frame keeps no pointer to this menu: GetNotebookMenu asks the notebook for it.
  auto* menu = new wxMenu;
  // The text after the tab character is the shortcut shown beside the item.
  menu->Append(CloseTabMenuId, "Close Tab\tCtrl+F4", "Close Tab", wxITEM_NORMAL);
  m_Notebook = new TabNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, CentralNotebookStyle(),
                               "StyledNotebook");
  m_Notebook->SetRightClickMenu(menu);

  // No close style is given, so these tabs carry no close button; accordingly BindEvents listens
  // for page closing on the central notebook alone.
  m_ControlNotebook = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxAUI_NB_TOP | wxAUI_NB_SCROLL_BUTTONS);

  // Both calls use the tool bars and notebooks made above: BindEvents reads the notebooks' ids and
  // LayoutPanes hands all four windows to the manager.
  BindEvents();
  LayoutPanes();
}

wxAutomaticLesionsSegmentorMainFrame::~wxAutomaticLesionsSegmentorMainFrame()
{
  // The notebooks change pages while they are destroyed after this body:
  // those events must not reach a window that is going away.
  using Frame = wxAutomaticLesionsSegmentorMainFrame;
  // Unbind finds a binding only when event type, method, object and id all match, so these three
  // lines must stay in step with the Bind calls of BindEvents.
  Unbind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &Frame::OnDeletePage, this, m_Notebook->GetId());
  Unbind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &Frame::OnChangePage, this, m_Notebook->GetId());
  Unbind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &Frame::OnChangeConfigTab, this, m_ControlNotebook->GetId());
  // The manager hooks itself into this window's event handling and must be detached while the
  // window still exists; the base class is destroyed only after this body and the members.
  m_Manager.UnInit();
}

void wxAutomaticLesionsSegmentorMainFrame::CreateToolBars()
{
  // One table per bar, the same split that ToolBarOf relies on.
  m_ViewToolBar = makeToolBar(this, ViewTools);
  m_ResultsToolBar = makeToolBar(this, ResultTools);
}

void wxAutomaticLesionsSegmentorMainFrame::BindEvents()
{
  using Frame = wxAutomaticLesionsSegmentorMainFrame;
  // The two notebooks send the same event types: tell them apart by id.
  Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &Frame::OnDeletePage, this, m_Notebook->GetId());
  // A page change in the central notebook comes here and one in the control notebook goes to
  // OnChangeConfigTab; without the id, each handler would receive both.
  Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &Frame::OnChangePage, this, m_Notebook->GetId());
  Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &Frame::OnChangeConfigTab, this, m_ControlNotebook->GetId());

  using ToolHandler = void (Frame::*)(wxCommandEvent&);
  // Tool events are command events, so they travel up from either tool bar to this window, and a
  // single table can serve both bars.
  const std::pair<int, ToolHandler> tools[] = {
      {SelectToolId, &Frame::OnSelectInteractionEvent},
      {WindowingToolId, &Frame::OnWindowLevelInteractionEvent},
      {ZoomToolId, &Frame::OnZoomInteractionEvent},
      {AxialToolId, &Frame::OnToolBarAxial},
      {CoronalToolId, &Frame::OnToolBarCoronal},
      {SagittalToolId, &Frame::OnToolBarSagittal},
      {FullScreen3DToolId, &Frame::OnFullScreen3D},
      {RenderingToolId, &Frame::On3DVolumeRendering},
      {SequencesOnT2ToolId, &Frame::OnToolBarResuOnT2},
      {BrainMaskToolId, &Frame::OnToolBarResuMask},
      {UnbiasToolId, &Frame::OnToolBarResuDebias},
      {BrainSegmentationToolId, &Frame::OnToolBarResuSeg},
      {LesionSegmentationToolId, &Frame::OnToolBarResuLes},
  };
  // Each entry calls the virtual handler, so a derived window's overrides
  // receive the clicks.
  for (const auto& [id, handler] : tools) Bind(wxEVT_TOOL, handler, this, id);
}

void wxAutomaticLesionsSegmentorMainFrame::LayoutPanes()
{
  // The pane name is the manager's key for the pane and must differ from the others. With left and
  // right docking off, this horizontal bar can dock at the top or bottom edge, or float.
  m_Manager.AddPane(m_ViewToolBar, wxAuiPaneInfo()
                                       .Name("tb2")
                                       .Caption("2D Viewer ToolBar")
                                       .ToolbarPane()
                                       .Top()
                                       .Row(0)
                                       .Position(0)
                                       .LeftDockable(false)
                                       .RightDockable(false)
                                       .CloseButton(false));
  // Asks for the same row as the view bar, so the two lie along one line at the top.
  m_Manager.AddPane(m_ResultsToolBar, wxAuiPaneInfo()
                                          .Name("tb3")
                                          .Caption("Resultats ToolBar")
                                          .ToolbarPane()
                                          .Top()
                                          .Row(0)
                                          .Position(0)
                                          .LeftDockable(false)
                                          .RightDockable(false)
                                          .CloseButton(false));
  // Docks at the left or right, or floats. The minimum is 250 pixels wide, and -1 leaves the
  // height free.
  m_Manager.AddPane(m_ControlNotebook, wxAuiPaneInfo()
                                           .Name("noteBook")
                                           .Caption("Control Panel")
                                           .Left()
                                           .Layer(1)
                                           .Position(1)
                                           .MinSize(wxSize(250, -1))
                                           .CloseButton(false)
                                           .TopDockable(false)
                                           .BottomDockable(false));
  // The centre pane takes whatever space the docked panes leave.
  m_Manager.AddPane(m_Notebook, wxAuiPaneInfo().Name("MainWindow").Caption("MainWindow").CenterPane());
  // AddPane only records the panes; nothing is placed on screen until Update.
  m_Manager.Update();
}

wxMenu* wxAutomaticLesionsSegmentorMainFrame::GetNotebookMenu() const
{
  return m_Notebook->GetRightClickMenu();
}

wxToolBar* wxAutomaticLesionsSegmentorMainFrame::ToolBarOf(int toolId) const
{
  // RenderingToolId is the last view tool: 7 gives the view bar, 8 the results bar. The id is
  // expected to be one of 0 to 12, as no other check is made.
  return toolId <= RenderingToolId ? m_ViewToolBar : m_ResultsToolBar;
}

void wxAutomaticLesionsSegmentorMainFrame::EnableTool(int toolId, bool enable)
{
  // Callers need just the tool id, not the bar: tool 9 goes to the results bar, tool 3 to the view
  // bar.
  ToolBarOf(toolId)->EnableTool(toolId, enable);
}

bool wxAutomaticLesionsSegmentorMainFrame::GetToolEnabled(int toolId) const
{
  return ToolBarOf(toolId)->GetToolEnabled(toolId);
}

void wxAutomaticLesionsSegmentorMainFrame::ToggleTool(int toolId, bool toggle)
{
  // Affects radio and check tools only, here 0 to 6; the others are plain buttons with no pressed
  // state to set.
  ToolBarOf(toolId)->ToggleTool(toolId, toggle);
}

bool wxAutomaticLesionsSegmentorMainFrame::GetToolState(int toolId) const
{
  // Meaningful for the same tools, 0 to 6, as ToggleTool.
  return ToolBarOf(toolId)->GetToolState(toolId);
}

void wxAutomaticLesionsSegmentorMainFrame::NotImplemented(const char* handler)
{
  // std::endl flushes, so the line appears at once even when the output is buffered.
  std::cout << ClassName << "::" << handler << " not implemented yet." << std::endl;
}

void wxAutomaticLesionsSegmentorMainFrame::NotOverwritten(const char* handler)
{
  // Same output with another wording, used by the handlers of result tools 9 to 12.
  std::cout << ClassName << "::" << handler << "() NOT overwritten" << std::endl;
}

// clang-format off
void wxAutomaticLesionsSegmentorMainFrame::OnDeletePage(wxAuiNotebookEvent&) { NotImplemented("OnDeletePage"); }
// None of these default handlers calls Skip, so an event handled here goes no further up the
// window tree. An override replaces the message completely unless it calls the base.
void wxAutomaticLesionsSegmentorMainFrame::OnChangePage(wxAuiNotebookEvent&) { NotImplemented("OnChangePage"); }
void wxAutomaticLesionsSegmentorMainFrame::OnChangeConfigTab(wxAuiNotebookEvent&) { NotImplemented("OnChangeConfigTab"); }
void wxAutomaticLesionsSegmentorMainFrame::OnSelectInteractionEvent(wxCommandEvent&) { NotImplemented("OnSelectInteractionEvent"); }
void wxAutomaticLesionsSegmentorMainFrame::OnWindowLevelInteractionEvent(wxCommandEvent&) { NotImplemented("OnWindowLevelInteractionEvent"); }
void wxAutomaticLesionsSegmentorMainFrame::OnZoomInteractionEvent(wxCommandEvent&) { NotImplemented("OnZoomInteractionEvent"); }
// For the check tools the button has already changed state when the handler runs, so GetToolState
// gives the new state.
void wxAutomaticLesionsSegmentorMainFrame::OnToolBarAxial(wxCommandEvent&) { NotImplemented("OnToolBarAxial"); }
void wxAutomaticLesionsSegmentorMainFrame::OnToolBarCoronal(wxCommandEvent&) { NotImplemented("OnToolBarCoronal"); }
void wxAutomaticLesionsSegmentorMainFrame::OnToolBarSagittal(wxCommandEvent&) { NotImplemented("OnToolBarSagittal"); }
void wxAutomaticLesionsSegmentorMainFrame::OnFullScreen3D(wxCommandEvent&) { NotImplemented("OnFullScreen3D"); }
void wxAutomaticLesionsSegmentorMainFrame::On3DVolumeRendering(wxCommandEvent&) { NotImplemented("On3DVolumeRendering"); }
void wxAutomaticLesionsSegmentorMainFrame::OnToolBarResuOnT2(wxCommandEvent&) { NotImplemented("OnToolBarResuOnT2"); }
// From here on the message is the NotOverwritten one.
void wxAutomaticLesionsSegmentorMainFrame::OnToolBarResuMask(wxCommandEvent&) { NotOverwritten("OnToolBarResuMask"); }
void wxAutomaticLesionsSegmentorMainFrame::OnToolBarResuDebias(wxCommandEvent&) { NotOverwritten("OnToolBarResuDebias"); }
void wxAutomaticLesionsSegmentorMainFrame::OnToolBarResuSeg(wxCommandEvent&) { NotOverwritten("OnToolBarResuSeg"); }
void wxAutomaticLesionsSegmentorMainFrame::OnToolBarResuLes(wxCommandEvent&) { NotOverwritten("OnToolBarResuLes"); }
// clang-format on
