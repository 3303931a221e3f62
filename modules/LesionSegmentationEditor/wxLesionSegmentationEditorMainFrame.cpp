/*
 * Builds the lesion editor's window and routes its events, leaving the actual work to a derived
 * class. The constructor makes four toolbars, the tab notebook and, in database mode, a control
 * notebook, then LayoutPanes hands them to the AUI manager. The event table sends tool and choice
 * events straight to virtual handlers, while notebook events first pass through a method that
 * sorts them by notebook. The handlers' default bodies only print a line to the console. Derived
 * classes reach tools by id through EnableTool, ToggleTool and their query counterparts, without
 * knowing which toolbar holds them.
 */
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorMainFrame.h"

#include "app/TabNotebook.h"
#include "modules/LesionSegmentationEditor/LesionEditorPictures.h"

#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/toolbar.h>

#include <iostream>

namespace
{

// Prefix for the console lines of the default handlers below.
const char* const FrameName = "wxLesionSegmentationEditorMainFrame";

// Prints the class name before the handler, for example
// "wxLesionSegmentationEditorMainFrame::OnToolBarFlip not implemented yet."
void NotImplemented(const char* handler)
{
  std::cout << FrameName << "::" << handler << " not implemented yet." << std::endl;
}

// Second form of the message, without the class name; the text passed in is printed as it stands,
// with its "()" where it has one.
void NotOverwritten(const char* handler) { std::cout << handler << " NOT overwritten" << std::endl; }

// One row of a toolbar table. The fields are filled by position in the brace lists below, so their
// order must not change without changing every row. mark and colour go into the drawn picture, the
// rest straight to the toolbar.
struct ToolText {
  int id;
  const char* label;
  const char* shortHelp;
  const char* longHelp;
  wxItemKind kind;
  const char* mark;
  wxColour colour;
};

// Appends the tools in list order. The caller still has to call Realize() afterwards, once the bar
// has all its tools and controls.
void AddTools(wxToolBar* bar, std::initializer_list<ToolText> tools)
{
  for (const ToolText& tool : tools) {
    // The Select picture is drawn at 21 pixels, the others at 32, the bitmap size NewToolBar sets.
    const int size = tool.id == wxLesionSegmentationEditorMainFrame::SelectId ? 21 : 32;
    bar->AddTool(tool.id, tool.label, MakeLesionToolPicture(tool.mark, tool.colour, size), wxNullBitmap,
                 tool.kind, tool.shortHelp, tool.longHelp, nullptr);
  }
}

// One colour for each toolbar, so that the tools of a group can be told apart from those of the
// next.
const wxColour OpenColour(40, 110, 190), ViewColour(70, 140, 70), RoiColour(180, 70, 50),
    Roi2Colour(130, 70, 160);

}  // namespace

// A plain coloured rectangle that shows the current label's colour. It paints itself from its
// background colour, so it needs no field of its own.
wxLesionColourSwatch::wxLesionColourSwatch(wxWindow* parent, wxWindowID id, const wxSize& size,
                                           const wxString& name)
    : wxControl(parent, id, wxDefaultPosition, size, wxBORDER_SIMPLE, wxDefaultValidator, name)
{
  // Tells wxWidgets that the paint handler covers the whole area, so the background is not erased
  // first and does not flicker.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Keeps a layout from shrinking the swatch below the size it was made with.
  SetMinSize(size);
  Bind(wxEVT_PAINT, &wxLesionColourSwatch::OnPaint, this);
}

// The colour is kept as the window's background colour. Refresh only queues a repaint; OnPaint
// reads the colour when it runs.
void wxLesionColourSwatch::SetColour(const wxColour& colour)
{
  SetBackgroundColour(colour);
  Refresh();
}

void wxLesionColourSwatch::OnPaint(wxPaintEvent&)
{
  // A paint handler has to create a wxPaintDC, even if it draws nothing; on some platforms the
  // area otherwise stays invalid and paint events keep coming.
  wxPaintDC dc(this);
  // Without a pen the rectangle has no outline, so the fill reaches the edges of the client area.
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(GetBackgroundColour()));
  const wxSize size = GetClientSize();
  dc.DrawRectangle(0, 0, size.x, size.y);
}

// The entries name this class's methods, but those are virtual, so a derived class's override runs
// without a table of its own. The two notebook entries use wxID_ANY and therefore catch events
// from both notebooks, which the methods they call tell apart.
wxBEGIN_EVENT_TABLE(wxLesionSegmentationEditorMainFrame, wxWindow)
  EVT_TOOL(OpenVolId, wxLesionSegmentationEditorMainFrame::OnToolBarOpenVol)
  EVT_TOOL(AlignId, wxLesionSegmentationEditorMainFrame::OnToolBarAlign)
  EVT_TOOL(OpenDicomId, wxLesionSegmentationEditorMainFrame::OnToolBarOpenDICOM)
  EVT_TOOL(FlipId, wxLesionSegmentationEditorMainFrame::OnToolBarFlip)
  EVT_AUINOTEBOOK_PAGE_CLOSE(wxID_ANY, wxLesionSegmentationEditorMainFrame::OnNotebookPageClose)
  EVT_AUINOTEBOOK_PAGE_CHANGED(wxID_ANY, wxLesionSegmentationEditorMainFrame::OnNotebookPageChanged)
  EVT_TOOL(SelectId, wxLesionSegmentationEditorMainFrame::OnSelectInteractionEvent)
  EVT_TOOL(WindowLevelId, wxLesionSegmentationEditorMainFrame::OnWindowLevelInteractionEvent)
  EVT_TOOL(ZoomId, wxLesionSegmentationEditorMainFrame::OnZoomInteractionEvent)
  EVT_TOOL(AxialId, wxLesionSegmentationEditorMainFrame::OnToolBarAxial)
  EVT_TOOL(CoronalId, wxLesionSegmentationEditorMainFrame::OnToolBarCoronal)
  EVT_TOOL(SagittalId, wxLesionSegmentationEditorMainFrame::OnToolBarSagittal)
  EVT_TOOL(FullScreen3DId, wxLesionSegmentationEditorMainFrame::OnFullScreen3D)
  EVT_TOOL(VolumeRenderingId, wxLesionSegmentationEditorMainFrame::On3DVolumeRendering)
  EVT_TOOL(Roi3DId, wxLesionSegmentationEditorMainFrame::On3DROI)
  EVT_CHOICE(LabelChoiceId, wxLesionSegmentationEditorMainFrame::OnToolBarSelectColor)
  EVT_TOOL(ValidateId, wxLesionSegmentationEditorMainFrame::OnToolBarValidateROI)
  EVT_TOOL(LoadRoiId, wxLesionSegmentationEditorMainFrame::OnToolBarLoadROI)
  EVT_TOOL(ReloadId, wxLesionSegmentationEditorMainFrame::OnToolBarSegRelROI)
  EVT_TOOL(SaveId, wxLesionSegmentationEditorMainFrame::OnToolBarSaveROI)
  EVT_TOOL(AddId, wxLesionSegmentationEditorMainFrame::OnToolBarSegAddROI)
  EVT_TOOL(ResetId, wxLesionSegmentationEditorMainFrame::OnToolBarResetROI)
  EVT_TOOL(StatsId, wxLesionSegmentationEditorMainFrame::OnToolBarROIStat)
  EVT_TOOL(SegManualId, wxLesionSegmentationEditorMainFrame::OnToolBarSegManual)
  EVT_TOOL(AutoSegId, wxLesionSegmentationEditorMainFrame::OnToolBarSegCrois)
  EVT_CHOICE(SegRId, wxLesionSegmentationEditorMainFrame::OnToolBarSegR)
  EVT_CHOICE(SegTxId, wxLesionSegmentationEditorMainFrame::OnToolBarSegTx)
wxEND_EVENT_TABLE()

wxLesionSegmentationEditorMainFrame::wxLesionSegmentationEditorMainFrame(wxWindow* parent, wxWindowID id,
                                                                         const wxPoint& position,
                                                                         const wxSize& size, long style,
                                                                         const wxString& name)
    : wxWindow(parent, id, position, size, style, name)
{
  m_AuiManager.SetFlags(wxAUI_MGR_DEFAULT);
  // Decides which opening tools exist and whether there is a control notebook. Both are settled
  // here, so changing the mode later does not rebuild them.
  const bool database = m_Config.DatabaseMode;

  m_ImageOpenToolBar = NewToolBar();
  // Database mode offers Align and no DICOM import; file mode has it the other way round. Code
  // that enables either id need not check the mode, since an id without a toolbar is ignored.
  if (database)
    AddTools(m_ImageOpenToolBar,
             {{OpenVolId, "Open the selected image", "Open the selected image", "Open the selected image",
               wxITEM_NORMAL, "Open", OpenColour},
              {LoadRoiId, "Load the selected ROI", "Load the selected ROI", "Load the selected ROI",
               wxITEM_NORMAL, "ROI", OpenColour},
              {AlignId, "Align available images on T2", "Align available images on T2",
               "Align available images on T2", wxITEM_NORMAL, "T2", OpenColour}});
  else
    AddTools(m_ImageOpenToolBar,
             {{OpenDicomId, "Import", "Import a DICOM folder", "Import a DICOM folder", wxITEM_NORMAL, "DCM",
               OpenColour},
              {OpenVolId, "Open", "Open an image", "Open an image.", wxITEM_NORMAL, "Open", OpenColour},
              {LoadRoiId, "Load", "Load ROIs", "Load ROIs", wxITEM_NORMAL, "ROI", OpenColour}});
  // Tools added to a toolbar are laid out only by Realize(), so each bar is realized after its
  // last tool or control.
  m_ImageOpenToolBar->Realize();

  m_ViewerToolBar = NewToolBar();
  // Select, Windowing and Zoom are neighbouring radio tools and so form one group in which the
  // toolbar keeps exactly one pressed. The orientation and 3D tools are check tools: all can be
  // up, and keeping them exclusive is left to the handlers.
  AddTools(m_ViewerToolBar,
           {{SelectId, "Select", "Select a 2D slice", "Select a 2D slice", wxITEM_RADIO, "S", ViewColour},
            {WindowLevelId, "Windowing", "Change the window level", "Change the window level", wxITEM_RADIO,
             "W/L", ViewColour},
            {ZoomId, "Zoom", "Zoom", "Zoom", wxITEM_RADIO, "Z", ViewColour},
            {AxialId, "Axial", "Axial view", "Axial view", wxITEM_CHECK, "AX", ViewColour},
            {CoronalId, "Coronal", "Coronal view", "Coronal view", wxITEM_CHECK, "COR", ViewColour},
            {SagittalId, "Sagittal", "Sagittal view", "Sagittal view", wxITEM_CHECK, "SAG", ViewColour},
            {FullScreen3DId, "3D", "3D view full screen", "3D view full screen", wxITEM_CHECK, "3D", ViewColour},
            {VolumeRenderingId, "MPR/VR", "3D rendering (toggle)", "Toggle the rendering mode of the 3D view",
             wxITEM_NORMAL, "VR", ViewColour}});
  m_ViewerToolBar->Realize();

  m_RoiToolBar = NewToolBar();
  // Created as a child of the bar, but it gets its place only through AddControl below, after the
  // label choice.
  m_ColourSwatch = new wxLesionColourSwatch(m_RoiToolBar, ColourSwatchId, wxSize(32, 32), "button");
  m_ColourSwatch->SetColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  // The swatch only displays a colour, so it takes no input.
  m_ColourSwatch->Enable(false);
  AddTools(m_RoiToolBar,
           {{ValidateId, "Validate", "Validate ROIs", "Validate ROIs", wxITEM_NORMAL, "OK", RoiColour},
            {AddId, "Add", "Add ROIs", "Add ROIs", wxITEM_NORMAL, "Add", RoiColour},
            {ReloadId, "Reload", "Reload ROIs", "Reload ROIs", wxITEM_NORMAL, "Rel", RoiColour},
            {ResetId, "Reset", "Reset ROIs", "Reset ROIs", wxITEM_NORMAL, "Rst", RoiColour},
            {AutoSegId, "Auto Seg", "Segmentation par croissance de region",
             "Segmentation par croissance de region", wxITEM_NORMAL, "RG", RoiColour}});
  // The position is meaningful: 0 is the eraser and position n is "Label n". The count of 7 passed
  // to wxChoice must match this array.
  const wxString labels[] = {"Eraser", "Label 1", "Label 2", "Label 3", "Label 4", "Label 5", "Label 6"};
  m_LabelChoice = new wxChoice(m_RoiToolBar, LabelChoiceId, wxDefaultPosition, wxDefaultSize, 7, labels, 0,
                               wxDefaultValidator, "choice");
  // Starts on "Label 1" rather than the eraser. Setting the selection from code sends no choice
  // event, so OnToolBarSelectColor does not run here.
  m_LabelChoice->SetSelection(1);
  m_RoiToolBar->AddControl(m_LabelChoice);
  m_RoiToolBar->AddControl(m_ColourSwatch);
  m_RoiToolBar->Realize();

  m_RoiToolBar2 = NewToolBar();
  // 3D ROI is a check tool because its pressed state shows whether the surfaces are visible; the
  // other two are plain commands.
  AddTools(m_RoiToolBar2,
           {{Roi3DId, "3D ROI", "Lesions 3D rendering (toggle)",
             "Toggle the rendering mode of the 3D view of lesions", wxITEM_CHECK, "3DR", Roi2Colour},
            {StatsId, "Stats", "Compute ROI Statistics", "Compute ROI Statistics", wxITEM_NORMAL, "Stat",
             Roi2Colour},
            {SaveId, "Save", "Save ROIs", "Save ROIs", wxITEM_NORMAL, "Save", Roi2Colour}});
  m_RoiToolBar2->Realize();

  auto* menu = new wxMenu;
  menu->Append(CloseTabId, "Close Tab\tCtrl+F4", "Close Tab", wxITEM_NORMAL);
  m_TabNotebook = new TabNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, TabNotebook::DefaultStyle,
                                  "StyledNotebook");
  m_TabNotebook->SetRightClickMenu(menu);

  // Made only in database mode, so code that uses it tests the pointer first.
  if (database)
    m_ControlNotebook = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxAUI_NB_TOP | wxAUI_NB_SCROLL_BUTTONS);
  // Comes last because it adds the windows made above as panes.
  LayoutPanes();
}

// The manager hooks itself into the window it manages, so it must be detached before that window
// is destroyed.
wxLesionSegmentationEditorMainFrame::~wxLesionSegmentationEditorMainFrame() { m_AuiManager.UnInit(); }

// The frame is the parent and so destroys the bar. Every toolbar is made here to share the same
// style and the 32 pixel bitmap size that AddTools draws for.
wxToolBar* wxLesionSegmentationEditorMainFrame::NewToolBar()
{
  auto* bar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTB_HORIZONTAL | wxTB_FLAT | wxTB_NODIVIDER, "toolbar");
  bar->SetToolBitmapSize(wxSize(32, 32));
  return bar;
}

void wxLesionSegmentationEditorMainFrame::LayoutPanes()
{
  // The manager needs its window before Update() can lay out any pane.
  m_AuiManager.SetManagedWindow(this);
  // Common settings for the four toolbars: docked at the top, never at the sides, and without a
  // close button, since nothing here would bring a closed bar back. Layer 10 lies outside the
  // control panel's layer 1, so the bars run across the full width above it.
  const auto toolBarPane = [](const char* name, const char* caption) {
    return wxAuiPaneInfo()
        .Name(name)
        .Caption(caption)
        .ToolbarPane()
        .Top()
        .Layer(10)
        .LeftDockable(false)
        .RightDockable(false)
        .CloseButton(false);
  };
  // Both modes add the same two bars with the same names; only the order of adding differs.
  if (m_Config.DatabaseMode) {
    m_AuiManager.AddPane(m_ViewerToolBar, toolBarPane("tb2", "2D Viewer ToolBar"));
    m_AuiManager.AddPane(m_ImageOpenToolBar, toolBarPane("tb1", "Image Open ToolBar"));
  } else {
    m_AuiManager.AddPane(m_ImageOpenToolBar, toolBarPane("tb1", "Image Open ToolBar"));
    m_AuiManager.AddPane(m_ViewerToolBar, toolBarPane("tb2", "2D Viewer ToolBar"));
  }
  m_AuiManager.AddPane(m_RoiToolBar, toolBarPane("tb3", "ROI ToolBar"));
  // Shares its caption with the bar before it, but the pane name must be unique, because the
  // manager identifies panes by name.
  m_AuiManager.AddPane(m_RoiToolBar2, toolBarPane("tb4", "ROI ToolBar"));
  if (m_Config.DatabaseMode && m_ControlNotebook)
    m_AuiManager.AddPane(m_ControlNotebook, wxAuiPaneInfo()
                                            .Name("noteBook")
                                            .Caption("Control Panel")
                                            .Left()
                                            .Layer(1)
                                            .Position(1)
                                            .MinSize(wxSize(250, -1))
                                            .TopDockable(false)
                                            .BottomDockable(false)
                                            .CloseButton(false));
  // The centre pane takes whatever room the docked panes leave.
  m_AuiManager.AddPane(m_TabNotebook, wxAuiPaneInfo().Name("MainWindow").CenterPane());
  // AddPane only records the settings; the windows are placed when Update() runs.
  m_AuiManager.Update();
}

// Returns the first bar that holds the id, so an id must not be used on two bars. The null test
// lets it work with a bar that was not made.
wxToolBar* wxLesionSegmentationEditorMainFrame::FindToolBarOf(int id) const
{
  for (wxToolBar* bar : {m_ImageOpenToolBar, m_ViewerToolBar, m_RoiToolBar, m_RoiToolBar2})
    if (bar && bar->FindById(id)) return bar;
  // Reached for ids the current mode has no tool for, such as AlignId in file mode or OpenDicomId
  // in database mode.
  return nullptr;
}

// An id found on no bar is silently ignored, so callers can pass fixed lists of ids in either
// mode.
void wxLesionSegmentationEditorMainFrame::EnableTool(int id, bool enable)
{
  if (wxToolBar* bar = FindToolBarOf(id)) bar->EnableTool(id, enable);
}

// Changes only the look of the button: wxToolBar sends no event for it, so the tool's handler does
// not run and the caller must update the view itself.
void wxLesionSegmentationEditorMainFrame::ToggleTool(int id, bool pressed)
{
  if (wxToolBar* bar = FindToolBarOf(id)) bar->ToggleTool(id, pressed);
}

// False can mean either a disabled tool or one that is on no toolbar.
bool wxLesionSegmentationEditorMainFrame::IsToolEnabled(int id) const
{
  wxToolBar* bar = FindToolBarOf(id);
  return bar && bar->GetToolEnabled(id);
}

// Like IsToolEnabled, gives false for an id without a toolbar. It is of use for check and radio
// tools, as plain ones do not stay pressed.
bool wxLesionSegmentationEditorMainFrame::IsToolPressed(int id) const
{
  wxToolBar* bar = FindToolBarOf(id);
  return bar && bar->GetToolState(id);
}

// Only the tab notebook's closes reach OnDeletePage, which can veto the event to keep the page.
// Others are skipped so that normal handling goes on.
void wxLesionSegmentationEditorMainFrame::OnNotebookPageClose(wxAuiNotebookEvent& event)
{
  if (event.GetEventObject() == m_TabNotebook)
    OnDeletePage(event);
  else
    event.Skip();
}

// Page numbers mean different things in the two notebooks: 1 is the first image in one and the
// second tab in the control panel. The sender is therefore checked before the number is used.
void wxLesionSegmentationEditorMainFrame::OnNotebookPageChanged(wxAuiNotebookEvent& event)
{
  if (event.GetEventObject() == m_TabNotebook)
    OnChangePage(event);
  else if (m_ControlNotebook && event.GetEventObject() == m_ControlNotebook)
    OnChangeConfigTab(event);
  else
    event.Skip();
}

// The bodies from here on are fallbacks that run only where a derived class does not override the
// handler. They change no state, so the tool then has no effect beyond the console line.
void wxLesionSegmentationEditorMainFrame::OnToolBarOpenVol(wxCommandEvent&) { NotImplemented("OnToolBarOpenVol"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarAlign(wxCommandEvent&) { NotImplemented("OnToolBarAlign"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarOpenDICOM(wxCommandEvent&) { NotImplemented("OnToolBarOpenDICOM"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarFlip(wxCommandEvent&) { NotImplemented("OnToolBarFlip"); }
void wxLesionSegmentationEditorMainFrame::OnDeletePage(wxAuiNotebookEvent&) { NotImplemented("OnDeletePage"); }
void wxLesionSegmentationEditorMainFrame::OnChangePage(wxAuiNotebookEvent&) { NotImplemented("OnChangePage"); }
// Writes its line itself, because this message begins with a space that NotImplemented does not
// print.
void wxLesionSegmentationEditorMainFrame::OnChangeConfigTab(wxAuiNotebookEvent&)
{
  std::cout << " " << FrameName << "::OnChangeConfigTab not implemented yet." << std::endl;
}
void wxLesionSegmentationEditorMainFrame::OnSelectInteractionEvent(wxCommandEvent&)
{
  NotImplemented("OnSelectInteractionEvent");
}
void wxLesionSegmentationEditorMainFrame::OnWindowLevelInteractionEvent(wxCommandEvent&)
{
  NotImplemented("OnWindowLevelInteractionEvent");
}
void wxLesionSegmentationEditorMainFrame::OnZoomInteractionEvent(wxCommandEvent&)
{
  NotImplemented("OnZoomInteractionEvent");
}
void wxLesionSegmentationEditorMainFrame::OnToolBarAxial(wxCommandEvent&) { NotImplemented("OnToolBarAxial"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarCoronal(wxCommandEvent&) { NotImplemented("OnToolBarCoronal"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarSagittal(wxCommandEvent&) { NotImplemented("OnToolBarSagittal"); }
void wxLesionSegmentationEditorMainFrame::OnFullScreen3D(wxCommandEvent&) { NotImplemented("OnFullScreen3D"); }
void wxLesionSegmentationEditorMainFrame::On3DVolumeRendering(wxCommandEvent&) { NotImplemented("On3DVolumeRendering"); }
// Last of the handlers that report through NotImplemented; those below use the shorter message.
void wxLesionSegmentationEditorMainFrame::On3DROI(wxCommandEvent&) { NotImplemented("On3DROI"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarSelectColor(wxCommandEvent&) { NotOverwritten("OnToolBarSelectColor"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarValidateROI(wxCommandEvent&) { NotOverwritten("OnToolBarValidateROI()"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarLoadROI(wxCommandEvent&) { NotOverwritten("OnToolBarLoadROI()"); }
// Reached from the "Reload" tool, ReloadId, despite the different name.
void wxLesionSegmentationEditorMainFrame::OnToolBarSegRelROI(wxCommandEvent&) { NotOverwritten("OnToolBarSegRelROI()"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarSaveROI(wxCommandEvent&) { NotOverwritten("OnToolBarSaveROI()"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarSegAddROI(wxCommandEvent&) { NotOverwritten("OnToolBarSegAddROI()"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarResetROI(wxCommandEvent&) { NotOverwritten("OnToolBarResetROI()"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarROIStat(wxCommandEvent&) { NotOverwritten("OnToolBarROIStat()"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarSegManual(wxCommandEvent&) { NotOverwritten("OnToolBarSegManual()"); }
// Reached from the "Auto Seg" tool, AutoSegId.
void wxLesionSegmentationEditorMainFrame::OnToolBarSegCrois(wxCommandEvent&) { NotOverwritten("OnToolBarSegCrois()"); }
// This one and the next are bound to choice events, not tool events, so an override reads the
// chosen entry from the event.
void wxLesionSegmentationEditorMainFrame::OnToolBarSegR(wxCommandEvent&) { NotOverwritten("OnToolBarSegR()"); }
void wxLesionSegmentationEditorMainFrame::OnToolBarSegTx(wxCommandEvent&) { NotOverwritten("OnToolBarSegTx()"); }
