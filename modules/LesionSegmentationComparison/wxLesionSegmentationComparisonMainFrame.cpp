/*
 * Builds the comparison window: tool bars from static tables, a central tab notebook and, in
 * database mode, a second notebook at the left, placed by an AUI manager. The constructor reads
 * the mode once and creates the children, then CreatePanes docks those that exist. Tool clicks
 * arrive through the event table and notebook events through lambdas; both end in virtual
 * handlers, whose versions here just print a line. Code that wants to query or change a tool goes
 * by its number through FindTool, which searches the bars, so a tool number must be unique across
 * them.
 */
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonMainFrame.h"

#include "app/TabNotebook.h"

#include <wx/dcmemory.h>
#include <wx/menu.h>

#include <iostream>

// Tool clicks are command events, so they travel from a tool bar up to this window, its parent.
// The entries hold pointers to virtual members, so an override in a derived class is called
// without a table of its own. An entry whose tool is left out in the current mode simply gets no
// event.
wxBEGIN_EVENT_TABLE(wxLesionSegmentationComparisonMainFrame, wxWindow)
  EVT_TOOL(OpenVolOneId, wxLesionSegmentationComparisonMainFrame::OnToolBarOpenVolOne)
  EVT_TOOL(OpenVolTwoId, wxLesionSegmentationComparisonMainFrame::OnToolBarOpenVolTwo)
  EVT_TOOL(OpenVolId, wxLesionSegmentationComparisonMainFrame::OnToolBarOpenVol)
  EVT_TOOL(SelectId, wxLesionSegmentationComparisonMainFrame::OnSelectInteractionEvent)
  EVT_TOOL(WindowLevelId, wxLesionSegmentationComparisonMainFrame::OnWindowLevelInteractionEvent)
  EVT_TOOL(ZoomId, wxLesionSegmentationComparisonMainFrame::OnZoomInteractionEvent)
  EVT_TOOL(AxialId, wxLesionSegmentationComparisonMainFrame::OnToolBarAxial)
  EVT_TOOL(CoronalId, wxLesionSegmentationComparisonMainFrame::OnToolBarCoronal)
  EVT_TOOL(SagittalId, wxLesionSegmentationComparisonMainFrame::OnToolBarSagittal)
  EVT_TOOL(FullScreen3DId, wxLesionSegmentationComparisonMainFrame::OnFullScreen3D)
  EVT_TOOL(VolumeRenderingId, wxLesionSegmentationComparisonMainFrame::On3DVolumeRendering)
  EVT_TOOL(RegistrationId, wxLesionSegmentationComparisonMainFrame::OnToolBarOpenRegi)
  EVT_TOOL(DifferenceId, wxLesionSegmentationComparisonMainFrame::OnToolBarOpenDiff)
  EVT_TOOL(StatisticsId, wxLesionSegmentationComparisonMainFrame::OnToolBarStat)
  EVT_TOOL(FusionId, wxLesionSegmentationComparisonMainFrame::OnToolBarFusion)
wxEND_EVENT_TABLE()

namespace {

// One tool as data, so that a bar can be filled by a loop over rows.
struct ToolRow {
  // Written as a plain number in the tables below; it must equal the matching identifier of the
  // class enum, or the click reaches another handler or none.
  int id;
  const char* label;
  // Shown as the tool tip, while longHelp is the text for a status bar.
  const char* shortHelp;
  const char* longHelp;
  wxItemKind kind;
  // One to three characters that MakeToolBitmap draws as the tool's picture, so no image file is
  // needed.
  const char* glyph;
};

// Added only outside database mode, where segmentations are opened directly.
const ToolRow RoiTools[] = {
    {1, "Open Segmentation Of Reference", "Open Segmentation Of Reference", "Open Segmentation Of Reference",
     wxITEM_NORMAL, "R"},
    {2, "Open Segmentation To Be Compared", "Open Segmentation To Be Compared",
     "Open Segmentation To Be Compared", wxITEM_NORMAL, "C"},
};

// Consecutive wxITEM_RADIO rows form one group with a single pressed button, so rows 3 to 5
// exclude one another. Putting a row of another kind between them would split the group. The
// wxITEM_CHECK rows 6 to 9 toggle independently.
const ToolRow ViewTools[] = {
    {3, "Select", "Select a 2D slice", "Select a 2D slice", wxITEM_RADIO, "+"},
    {4, "Windowing", "Change the window level", "Change the window level", wxITEM_RADIO, "W"},
    {5, "Zoom", "Zoom", "Zoom", wxITEM_RADIO, "Z"},
    {6, "Axial", "Axial view", "Axial view", wxITEM_CHECK, "A"},
    {7, "Coronal", "Coronal view", "Coronal view", wxITEM_CHECK, "C"},
    {8, "Sagittal", "Sagittal view", "Sagittal view", wxITEM_CHECK, "S"},
    {9, "3D", "3D view full screen", "3D view full screen", wxITEM_CHECK, "3D"},
    {10, "MPR/VR", "3D rendering (toggle)", "Toggle the rendering mode of the 3D view", wxITEM_NORMAL, "VR"},
};

// Added only in database mode, as the first tool of the process bar, and therefore kept out of
// ProcessTools.
const ToolRow LoadTool = {11, "Load selected Images from the database", "Load selected Images from the database",
                          "Load selected Images from the database", wxITEM_NORMAL, "DB"};

const ToolRow ProcessTools[] = {
    {12, "Place Image 2 in the Image 1 benchmark", "Place Image 2 in the Image 1 benchmark",
     "Place Image 2 in the Image 1 benchmark", wxITEM_NORMAL, "Reg"},
    {13, "Compute the diferrence image", "Compute the diferrence image", "Compute the diferrence image",
     wxITEM_NORMAL, "Dif"},
    {14, "Get Statistics", "Get Statistics", "Get Statistics", wxITEM_NORMAL, "%"},
};

// Kept apart from ProcessTools because the constructor adds it after that bar has already been
// realized once.
const ToolRow FusionTool = {15, "Image fusion", "Display both images in the same frame",
                            "Display both images in the same frame", wxITEM_NORMAL, "Fus"};

// Draws the picture and appends the tool; the caller must call Realize on the bar afterwards for
// it to show.
void addTool(wxToolBar* bar, const ToolRow& row)
{
  const int size = row.id == 3 ? 21 : 32;
  // The colour follows the number range: 1 and 2 are red, 3 to 10 blue and higher ones green. Tool
  // 7 fails the first test, passes the second and comes out blue. A new tool takes its colour from
  // its number, not from the bar it sits on.
  const wxColour colour = row.id <= 2 ? wxColour(180, 40, 40) : row.id <= 10 ? wxColour(40, 80, 160)
                                                                             : wxColour(40, 130, 60);
  bar->AddTool(row.id, row.label,
               wxLesionSegmentationComparisonMainFrame::MakeToolBitmap(row.glyph, size, colour), wxNullBitmap,
               row.kind, row.shortHelp, row.longHelp);
}

}  // namespace

// The bars and notebooks must exist before CreatePanes runs, since it docks whatever pointers are
// set by then. m_Config is a member, so it is already constructed when the body asks it for the
// mode.
wxLesionSegmentationComparisonMainFrame::wxLesionSegmentationComparisonMainFrame(wxWindow* parent, wxWindowID id,
                                                                                 const wxPoint& position,
                                                                                 const wxSize& size, long style,
                                                                                 const wxString& name)
    : wxWindow(parent, id, position, size, style, name)
{
  m_AuiManager.SetManagedWindow(this);
  m_AuiManager.SetFlags(wxAUI_MGR_DEFAULT);
  // Database mode has no segmentation bar: m_RoiToolBar stays null, and later code has to test it.
  if (!m_Config.GetDatabaseMode()) {
    m_RoiToolBar = makeToolBar();
    for (const ToolRow& row : RoiTools) addTool(m_RoiToolBar, row);
    m_RoiToolBar->Realize();
  }
  m_ViewToolBar = makeToolBar();
  for (const ToolRow& row : ViewTools) addTool(m_ViewToolBar, row);
  m_ViewToolBar->Realize();
  m_ProcessToolBar = makeToolBar();
  // Comes before the loop so that loading stands first on the bar.
  if (m_Config.GetDatabaseMode()) addTool(m_ProcessToolBar, LoadTool);
  for (const ToolRow& row : ProcessTools) addTool(m_ProcessToolBar, row);
  m_ProcessToolBar->Realize();
  addTool(m_ProcessToolBar, FusionTool);
  // A tool added after Realize is not laid out until Realize is called again.
  m_ProcessToolBar->Realize();

  auto* menu = new wxMenu;
  // The text after the tab character is the keyboard shortcut shown beside the menu entry.
  menu->Append(CloseTabId, "Close Tab\tCtrl+F4", "Close Tab", wxITEM_NORMAL);
  m_TabNotebook = new TabNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, TabNotebook::DefaultStyle,
                                  "StyledNotebook");
  m_TabNotebook->SetRightClickMenu(menu);
  // The lambdas call the virtual handlers through this, so overrides are reached here as well.
  // They also keep using this window for as long as the notebook sends events, which is why the
  // destructor silences the notebook.
  m_TabNotebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSED, [this](wxAuiNotebookEvent& event) { OnDeletePage(event); });
  m_TabNotebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, [this](wxAuiNotebookEvent& event) { OnChangePage(event); });

  // The left notebook exists only in database mode. It starts without pages, and the constructor
  // adds none.
  if (m_Config.GetDatabaseMode()) {
    m_ControlNotebook = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxAUI_NB_TOP | wxAUI_NB_SCROLL_BUTTONS);
    m_ControlNotebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED,
                            [this](wxAuiNotebookEvent& event) { OnChangeConfigTab(event); });
  }
  CreatePanes();
}

// The child windows are destroyed later, by the base class destructor, when the derived part and
// the members of this class are gone. The notebooks are therefore disabled first: a page event
// raised during their destruction would otherwise run a lambda on a half-destroyed object.
wxLesionSegmentationComparisonMainFrame::~wxLesionSegmentationComparisonMainFrame()
{
  m_TabNotebook->SetEvtHandlerEnabled(false);
  if (m_ControlNotebook) m_ControlNotebook->SetEvtHandlerEnabled(false);
  // The manager hooks itself into the window's event handling and must be detached before the
  // window goes.
  m_AuiManager.UnInit();
}

// Returns an empty bar that is a child of this window, which therefore owns and destroys it. The
// caller adds the tools and realizes it.
wxToolBar* wxLesionSegmentationComparisonMainFrame::makeToolBar()
{
  auto* bar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTB_FLAT | wxTB_HORIZONTAL | wxTB_NODIVIDER, "toolbar");
  bar->SetToolBitmapSize(wxSize(32, 32));
  return bar;
}

// Tests the pointers rather than the mode, so it follows what the constructor really created. The
// pane names identify the panes to the AUI manager and must stay distinct.
void wxLesionSegmentationComparisonMainFrame::CreatePanes()
{
  m_AuiManager.SetManagedWindow(this);
  // Layer 10 lies farther from the centre than layer 1 of the control panel, so the bars run
  // across the full width above it. Docking left or right is off because the bars are horizontal.
  const auto toolBarPane = [](const char* name, const char* caption) {
    return wxAuiPaneInfo().Name(name).Caption(caption).ToolbarPane().Top().Layer(10).LeftDockable(false)
        .RightDockable(false);
  };
  if (m_RoiToolBar) m_AuiManager.AddPane(m_RoiToolBar, toolBarPane("tb1", "ROI ToolBar"));
  m_AuiManager.AddPane(m_ViewToolBar, toolBarPane("tb2", "View ToolBar"));
  m_AuiManager.AddPane(m_ProcessToolBar, toolBarPane("tb3", "Process ToolBar"));
  if (m_ControlNotebook)
    m_AuiManager.AddPane(m_ControlNotebook, wxAuiPaneInfo().Name("noteBook").Caption("Control Panel").Left()
                                                .Layer(1).Position(1).MinSize(wxSize(250, -1))
                                                .TopDockable(false).BottomDockable(false).CloseButton(false));
  m_AuiManager.AddPane(m_TabNotebook, wxAuiPaneInfo().Name("MainWindow").CenterPane());
  // AddPane only records the panes; nothing is placed until Update.
  m_AuiManager.Update();
}

// Static and free of window state, so it can serve other callers than addTool. Sizes above 24 get
// a 10 point font and smaller ones 8 point.
wxBitmap wxLesionSegmentationComparisonMainFrame::MakeToolBitmap(const wxString& glyph, int size,
                                                                 const wxColour& colour)
{
  wxBitmap bitmap(size, size, 24);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetPen(wxPen(colour, 2));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  // The pen is 2 pixels wide, so the frame is set in by one pixel to keep its outer half on the
  // bitmap. For size 32 the rectangle starts at 1,1 and measures 30 by 30.
  dc.DrawRectangle(1, 1, size - 2, size - 2);
  wxFont font(wxFontInfo(size > 24 ? 10 : 8).Bold());
  dc.SetFont(font);
  dc.SetTextForeground(colour);
  const wxSize extent = dc.GetTextExtent(glyph);
  // Centres the text: a glyph 12 pixels wide on a 32 pixel picture starts at x = 10.
  dc.DrawText(glyph, (size - extent.x) / 2, (size - extent.y) / 2);
  // The bitmap must be released from the drawing context before it is handed out, as a bitmap
  // still selected there may not be usable elsewhere.
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

// Skips bars that were not created. In database mode tools 1 and 2 give null, and outside it tool
// 11 does.
wxToolBarToolBase* wxLesionSegmentationComparisonMainFrame::FindTool(int id) const
{
  for (wxToolBar* bar : {m_RoiToolBar, m_ViewToolBar, m_ProcessToolBar})
    if (bar)
      if (wxToolBarToolBase* tool = bar->FindById(id)) return tool;
  return nullptr;
}

// An absent tool counts as disabled, so callers need not know the mode.
bool wxLesionSegmentationComparisonMainFrame::IsToolEnabled(int id) const
{
  wxToolBarToolBase* tool = FindTool(id);
  return tool && tool->IsEnabled();
}

bool wxLesionSegmentationComparisonMainFrame::IsToolChecked(int id) const
{
  wxToolBarToolBase* tool = FindTool(id);
  return tool && tool->IsToggled();
}

// Goes through the owning tool bar instead of the tool object, so that the button on screen
// changes too. An absent tool is ignored.
void wxLesionSegmentationComparisonMainFrame::EnableTool(int id, bool enable)
{
  if (wxToolBarToolBase* tool = FindTool(id)) tool->GetToolBar()->EnableTool(id, enable);
}

void wxLesionSegmentationComparisonMainFrame::ToggleTool(int id, bool checked)
{
  if (wxToolBarToolBase* tool = FindTool(id)) tool->GetToolBar()->ToggleTool(id, checked);
}

// The name is passed as text by each handler, so it has to be changed along with the handler's own
// name.
void wxLesionSegmentationComparisonMainFrame::trace(const char* handler) const
{
  std::cout << "wxLesionSegmentationComparisonMainFrame::" << handler << " not implemented yet." << std::endl;
}

// Fallbacks that run when a derived class does not override them. They do not call Skip, so the
// event counts as handled and goes no further.
void wxLesionSegmentationComparisonMainFrame::OnDeletePage(wxAuiNotebookEvent&) { trace("OnDeletePage"); }
void wxLesionSegmentationComparisonMainFrame::OnChangePage(wxAuiNotebookEvent&) { trace("OnChangePage"); }
void wxLesionSegmentationComparisonMainFrame::OnChangeConfigTab(wxAuiNotebookEvent&) { trace("OnChangeConfigTab"); }
void wxLesionSegmentationComparisonMainFrame::OnToolBarOpenVolOne(wxCommandEvent&) { trace("OnToolBarOpenVolOne"); }
void wxLesionSegmentationComparisonMainFrame::OnToolBarOpenVolTwo(wxCommandEvent&) { trace("OnToolBarOpenVolTwo"); }
void wxLesionSegmentationComparisonMainFrame::OnToolBarOpenVol(wxCommandEvent&) { trace("OnToolBarOpenVol"); }
void wxLesionSegmentationComparisonMainFrame::OnSelectInteractionEvent(wxCommandEvent&)
{
  trace("OnSelectInteractionEvent");
}
void wxLesionSegmentationComparisonMainFrame::OnWindowLevelInteractionEvent(wxCommandEvent&)
{
  trace("OnWindowLevelInteractionEvent");
}
void wxLesionSegmentationComparisonMainFrame::OnZoomInteractionEvent(wxCommandEvent&)
{
  trace("OnZoomInteractionEvent");
}
void wxLesionSegmentationComparisonMainFrame::OnToolBarAxial(wxCommandEvent&) { trace("OnToolBarAxial"); }
void wxLesionSegmentationComparisonMainFrame::OnToolBarCoronal(wxCommandEvent&) { trace("OnToolBarCoronal"); }
void wxLesionSegmentationComparisonMainFrame::OnToolBarSagittal(wxCommandEvent&) { trace("OnToolBarSagittal"); }
void wxLesionSegmentationComparisonMainFrame::OnFullScreen3D(wxCommandEvent&) { trace("OnFullScreen3D"); }
void wxLesionSegmentationComparisonMainFrame::On3DVolumeRendering(wxCommandEvent&) { trace("On3DVolumeRendering"); }
void wxLesionSegmentationComparisonMainFrame::OnToolBarOpenRegi(wxCommandEvent&) { trace("OnToolBarOpenRegi"); }
void wxLesionSegmentationComparisonMainFrame::OnToolBarOpenDiff(wxCommandEvent&) { trace("OnToolBarOpenDiff"); }
void wxLesionSegmentationComparisonMainFrame::OnToolBarStat(wxCommandEvent&) { trace("OnToolBarStat"); }
void wxLesionSegmentationComparisonMainFrame::OnToolBarFusion(wxCommandEvent&) { trace("OnToolBarFusion"); }
