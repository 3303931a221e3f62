/*
 * Ties the image pages, the thumbnails and the ROI entries together and sets the tool states to
 * match. AcceptImage adds one of each for an opened image, and OnDeletePage removes them at the
 * same index. Page changes pass through OnChangePage, which picks one of three tool states: image
 * page, "Delineation" with images open, or nothing open. The view commands then act either on the
 * current image page or, on page 0, on the big view and its thumbnails. Event handlers run their
 * work inside RunGuarded, and the reference size and voxel size in m_Config are shared by all open
 * images.
 */
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorInteractor.h"

#include "app/ControlPane.h"
#include "app/DisplayCopy.h"
#include "app/SharedDialogs.h"
#include "app/TabNotebook.h"
#include "app/wxLumivexDatabasePanel.h"
#include "modules/LesionSegmentationEditor/RoiManager.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "vox/Kestrane.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "vtkVisuManagement/vtkIsosurfaceManager.h"
#include "wxVtk/wxVtkPageView.h"

#include <vtkImageData.h>
#include <vtkRenderWindow.h>

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/toolbar.h>

#if __has_include("modules/LesionSegmentationEditor/wxLesionSegmentationEditorProcessPanel.h")
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorProcessPanel.h"
// Set only when the panel's header exists. Without it the control notebook has just the "Database"
// page, and FollowDatabase and RefillProcessChoices compile to empty bodies.
#define LSE_HAVE_PROCESS_PANEL 1
#endif

#include <iostream>

namespace
{

// The numbers are those the toolbar handlers pass on: 0 sagittal, 1 coronal, 2 axial. Axial is
// reached through the default, so any other stored value also presses the axial button.
int OrientationTool(int orientation)
{
  switch (orientation) {
  case 1:
    return wxLesionSegmentationEditorMainFrame::CoronalId;
  case 0:
    return wxLesionSegmentationEditorMainFrame::SagittalId;
  default:
    return wxLesionSegmentationEditorMainFrame::AxialId;
  }
}

}  // namespace

// The base constructor has already built the toolbars and notebooks, so this one only fills them.
// The thumbnail page goes in first and takes index 0, which is why image pages start at 1 and
// their ROI entries at p - 1.
wxLesionSegmentationEditorInteractor::wxLesionSegmentationEditorInteractor(wxWindow* parent, wxWindowID id,
                                                                           const wxPoint& position,
                                                                           const wxSize& size, long style,
                                                                           const wxString& name)
    : wxLesionSegmentationEditorMainFrame(parent, id, position, size, style, name)
{
  m_Thumbnail = new wxLesionSegmentationEditorThumbnail(m_TabNotebook, position, size, style);
  m_Rois = std::make_unique<RoiManager>();
  if (m_Config.DatabaseMode && m_ControlNotebook) {
    // The panel receives the address of the configuration's paths, not a copy, so m_Config has to
    // outlive it.
    m_DatabasePanel = new wxLumivexDatabasePanel(this, wxID_ANY, &m_Config.GetDatabasePaths(), wxDefaultPosition,
                                                 wxDefaultSize, wxTAB_TRAVERSAL, wxEmptyString, m_ControlNotebook);
    m_ControlNotebook->AddPage(m_DatabasePanel, "Database", true);
    // A folder chosen on the Database page.
    Bind(LUMIVEX_EVT_DATABASE_FOLDERS_CHANGED,
         [this](wxCommandEvent&) { RunGuarded(this, [this] { FollowDatabase(); }); });
#ifdef LSE_HAVE_PROCESS_PANEL
    m_ProcessPanel = new wxLesionSegmentationEditorProcessPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                                wxTAB_TRAVERSAL, wxEmptyString);
    m_ControlNotebook->AddPage(m_ProcessPanel, "Processing", true);
#endif
    // Each AddPage above selects its own page, so the first one, "Database", is brought back to
    // the front here.
    m_ControlNotebook->SetSelection(0);
    PlaceControlPaneSash(GetAuiManager(), m_ControlNotebook);
  }
  m_TabNotebook->AddPage(m_Thumbnail, "Delineation", true);
  SetEmptyToolStates();
}

// Defined here because the header only forward-declares RoiManager, and unique_ptr needs the
// complete type to delete it. The ROI entries go before the base class destroys the child windows.
wxLesionSegmentationEditorInteractor::~wxLesionSegmentationEditorInteractor() { m_Rois.reset(); }

// Brings the editor up to date when it is shown again. The configuration is reloaded first,
// because FollowDatabase compares the listed folder with the path just read. Under any other
// application name nothing happens.
void wxLesionSegmentationEditorInteractor::Activate()
{
  if (!wxTheApp || wxTheApp->GetAppName() != "Lumivex") return;
  m_Config.Load();
  // The lists show the database as it is now, whichever module changed its
  // folder or its files.
  RunGuarded(this, [this] {
    if (m_DatabasePanel) {
      m_DatabasePanel->UpdatePathLabels();
      m_DatabasePanel->FillPatientChoice();
    }
    FollowDatabase();
  });
}

void wxLesionSegmentationEditorInteractor::FollowDatabase()
{
#ifdef LSE_HAVE_PROCESS_PANEL
  // Refilling is skipped while the listed folder is still the configured one, so the user's
  // current choices survive a plain return to the module.
  if (m_ProcessPanel && m_ProcessPanel->GetListedDatabase() != m_Config.GetDatabasePath()) RefillProcessChoices();
#endif
}

wxVtkPageView* wxLesionSegmentationEditorInteractor::CreatePageView()
{
  wxSize pageSize = m_TabNotebook->GetClientSize();
  // The "Delineation" page has already been laid out, so its size is what a new page will get; the
  // notebook's client size serves only when there is no page yet.
  if (m_TabNotebook->GetPageCount() > 0) pageSize = m_TabNotebook->GetPage(0)->GetSize();
  return new wxVtkPageView(m_TabNotebook, wxID_ANY, wxDefaultPosition, pageSize, 0, wxEmptyString, 0, 0);
}

// Gives -1 when no page is selected. Callers need no separate test, since GetPageView turns
// everything below 1 into null.
int wxLesionSegmentationEditorInteractor::GetCurrentPage() const { return m_TabNotebook->GetSelection(); }

wxVtkPageView* wxLesionSegmentationEditorInteractor::GetPageView(int page) const
{
  if (page < 1 || page >= static_cast<int>(m_TabNotebook->GetPageCount())) return nullptr;
  return dynamic_cast<wxVtkPageView*>(m_TabNotebook->GetPage(static_cast<size_t>(page)));
}

// The caller owns one reference to the result and must call Delete() on it. Without the extra
// Register the image would die with the local smart pointer on return.
vtkImageData* wxLesionSegmentationEditorInteractor::NewDisplayCopy(vox::Kestrane& image)
{
  vtkSmartPointer<vtkImageData> copy = ZeroOriginDisplayCopy(image);
  copy->Register(nullptr);  // the caller's reference
  return copy;
}

// Checks first and changes nothing on refusal: no page, ROI entry or thumbnail is added and the
// reference stays. On success the steps run in a fixed order, because the thumbnail takes its
// picture from the page's axial view.
bool wxLesionSegmentationEditorInteractor::AcceptImage(const vox::Kestrane& image, vtkImageData* display,
                                                       const wxString& title)
{
  int* dims = m_Config.ReferenceDimensions;
  float* sizes = m_Config.ReferenceVoxelSizes;
  if (!(RoiManager::CheckImageSize(image, dims[0], dims[1], dims[2]) &&
        RoiManager::CheckVoxelSize(image, sizes[0], sizes[1], sizes[2]))) {
    wxMessageBox("The selected image does not share the same size or the same voxel size than the previous "
                 "one and will not be loaded",
                 "ERROR", wxOK, this);
    return false;
  }
  // dims and sizes point into m_Config, so these writes make the accepted image the reference for
  // the next one. OnDeletePage sets them back to zero when the last image closes.
  dims[0] = static_cast<int>(image.xdim);
  dims[1] = static_cast<int>(image.ydim);
  dims[2] = static_cast<int>(image.zdim);
  sizes[0] = image.vx;
  sizes[1] = image.vy;
  sizes[2] = image.vz;
  wxVtkPageView* page = CreatePageView();
  Freeze();
  m_TabNotebook->AddPage(page, title, true);
  // Keyed by the window, not the page index, because indices shift down when an earlier page
  // closes.
  m_PageDatabases[page] = m_Config.GetDatabasePath();
  m_Rois->AddRoi(&image);
  page->SetImage(display, true);
  Thaw();
  // Has to follow SetImage: the axial view holds no picture of this image before it.
  m_Thumbnail->AddImage(page->AxialView->GetImage(), title);
  for (int tool : {FlipId, LoadRoiId, SelectId, WindowLevelId, ZoomId, CoronalId, AxialId, SagittalId,
                   FullScreen3DId, VolumeRenderingId})
    EnableTool(tool, true);
  // Selecting the new page can run OnChangePage, which enables these three. Being set last, they
  // end up disabled here.
  for (int tool : {Roi3DId, StatsId, SaveId}) EnableTool(tool, false);
  return true;
}

void wxLesionSegmentationEditorInteractor::RefreshCurrentPage()
{
  const int p = GetCurrentPage();
  wxVtkPageView* view = GetPageView(p);
  // The second test covers the moment in AcceptImage when the page is selected but its ROI entry
  // is not yet added. For the first image p is 1 and there are 0 entries, so 0 >= 0 returns early.
  if (!view || p - 1 >= m_Rois->GetNumberOfRois()) return;
  RoiImage* roi = m_Rois->GetRoi(p - 1);
  if (roi->labelVolume()) {
    vtkImageData* mask = NewDisplayCopy(*roi->labelVolume());
    view->ShowAllViews();
    // The big view's lookup table is used so that a label has the same colour on the page as on
    // "Delineation".
    view->AxialView->SyncSetMaskImage(mask, m_Thumbnail->GetBigView()->GetLUT());
    mask->Delete();
    if (!view->AxialView->GetRenderWindow()->GetOffScreenRendering()) view->AxialView->Render();
    view->Layout();
    view->UpdateViews();
  }
  vtkIsosurfaceManager* surfaces = m_Rois->GetIsosurfaceManager(p - 1);
  // Surfaces are built only while they are shown; otherwise the button is released and the work is
  // skipped.
  if (!surfaces->GetVisibility()) {
    ToggleTool(Roi3DId, false);
    return;
  }
  ToggleTool(Roi3DId, true);
  // The surfaces are made from the mask the axial view holds, so the mask must be renewed above
  // before this.
  surfaces->SetInput(view->AxialView->GetMaskImage());
  surfaces->GenerateData();
}

void wxLesionSegmentationEditorInteractor::ApplyDelineationToolStates()
{
  EnableTool(LoadRoiId, false);
  for (int tool : {CoronalId, AxialId, SagittalId}) EnableTool(tool, true);
  for (int tool : {FullScreen3DId, VolumeRenderingId}) EnableTool(tool, false);
  for (int tool : {AddId, ReloadId, ValidateId, ResetId, AutoSegId}) EnableTool(tool, true);
  for (int tool : {Roi3DId, StatsId, SaveId}) EnableTool(tool, false);
  // Only presses the button of the stored orientation. OnChangePage has released all three before
  // it gets here.
  ToggleTool(OrientationTool(m_Config.ThumbnailOrientation), true);
}

void wxLesionSegmentationEditorInteractor::SetEmptyToolStates()
{
  // The tools for opening images are left out on purpose of this list, so that an image can still
  // be opened from the empty state. Ids that the current mode's toolbars lack are ignored by
  // EnableTool.
  for (int tool : {FlipId, LoadRoiId, SelectId, WindowLevelId, ZoomId, CoronalId, AxialId, SagittalId, FullScreen3DId,
                   VolumeRenderingId, AddId, ReloadId, ValidateId, ResetId, AutoSegId, Roi3DId, StatsId, SaveId})
    EnableTool(tool, false);
}

void wxLesionSegmentationEditorInteractor::SetDelineationToolStates()
{
  EnableTool(FlipId, false);
  ApplyDelineationToolStates();
}

void wxLesionSegmentationEditorInteractor::OnChangePage(wxAuiNotebookEvent& event)
{
  RunGuarded(this, [&] {
    // Pressed orientation buttons belong to the page being left, so all three are released before
    // the new page's state is set.
    for (int tool : {CoronalId, SagittalId, AxialId}) ToggleTool(tool, false);
    const int p = event.GetSelection();
    if (p >= 1) {
      for (int tool : {FlipId, LoadRoiId, CoronalId, AxialId, SagittalId, FullScreen3DId, VolumeRenderingId})
        EnableTool(tool, true);
      for (int tool : {AddId, ReloadId, ValidateId, ResetId, AutoSegId}) EnableTool(tool, false);
      for (int tool : {Roi3DId, StatsId, SaveId}) EnableTool(tool, true);
      RefreshCurrentPage();
    } else if (p == 0 && m_TabNotebook->GetPageCount() <= 1) {
      // The notebook comes back to "Delineation" after its last image page
      // closed: the empty state stays.
      SetEmptyToolStates();
    } else if (p == 0) {
      SetDelineationToolStates();
    }
  });
}

void wxLesionSegmentationEditorInteractor::OnDeletePage(wxAuiNotebookEvent& event)
{
  RunGuarded(this, [&] {
    // The closing page is the one the event names: a tab other than the
    // current one may close through its own close control.
    const int p = event.GetSelection();
    std::cout << "Selection: " << p << std::endl;
    // Vetoing keeps "Delineation" open. An index below 0 is refused in the same way.
    if (p <= 0) {
      event.Veto();
    } else {
      m_Thumbnail->RemoveImage(p - 1);
      m_Rois->RemoveRoi(p - 1);
      // The close event comes before the notebook drops the page, so GetPage(p) still returns the
      // window used as the key.
      m_PageDatabases.erase(m_TabNotebook->GetPage(static_cast<size_t>(p)));
      m_PageFiles.erase(m_TabNotebook->GetPage(static_cast<size_t>(p)));
    }
    Layout();
    // When a page after the first closes, page 1 stays open, so the empty state cannot arise and
    // the tools are left alone. A vetoed close also returns here.
    if (p != 1) return;
    EnableTool(FlipId, false);
    // The closing page is still counted: 2 means "Delineation" plus the image now going away, so
    // no image will be left.
    if (m_TabNotebook->GetPageCount() == 2) {
      SetEmptyToolStates();
      for (int i = 0; i < 3; ++i) {
        m_Config.ReferenceDimensions[i] = 0;
        m_Config.ReferenceVoxelSizes[i] = 0.0f;
      }
    } else {
      ApplyDelineationToolStates();
    }
  });
}

void wxLesionSegmentationEditorInteractor::OnChangeConfigTab(wxAuiNotebookEvent& event)
{
  RunGuarded(this, [&] {
    // Index 1 is "Processing", added after "Database" in the constructor.
    if (event.GetSelection() == 1) RefillProcessChoices();
  });
}

void wxLesionSegmentationEditorInteractor::RefillProcessChoices()
{
#ifdef LSE_HAVE_PROCESS_PANEL
  if (!m_ProcessPanel) return;
  m_ProcessPanel->FillChoices();
#endif
}

void wxLesionSegmentationEditorInteractor::OnSelectInteractionEvent(wxCommandEvent&)
{
  RunGuarded(this, [&] {
    m_Thumbnail->SetSelectInteraction();
    // The interaction mode is common to all pages, so each image page is switched, not just the
    // current one. Page 0 is covered by the thumbnail call above.
    for (int p = 1; p < static_cast<int>(m_TabNotebook->GetPageCount()); ++p)
      if (wxVtkPageView* view = GetPageView(p)) view->SetSelectInteraction();
  });
}

void wxLesionSegmentationEditorInteractor::OnWindowLevelInteractionEvent(wxCommandEvent&)
{
  RunGuarded(this, [&] {
    m_Thumbnail->SetWindowLevelInteraction();
    for (int p = 1; p < static_cast<int>(m_TabNotebook->GetPageCount()); ++p)
      if (wxVtkPageView* view = GetPageView(p)) view->SetWindowLevelInteraction();
  });
}

void wxLesionSegmentationEditorInteractor::OnZoomInteractionEvent(wxCommandEvent&)
{
  RunGuarded(this, [&] {
    m_Thumbnail->SetZoomInteraction();
    for (int p = 1; p < static_cast<int>(m_TabNotebook->GetPageCount()); ++p)
      if (wxVtkPageView* view = GetPageView(p)) view->SetZoomInteraction();
  });
}

// Keeps the orientation buttons exclusive, then acts by page. On an image page the button switches
// between one layout and all views; on "Delineation" it turns the big view and every thumbnail to
// the given orientation.
void wxLesionSegmentationEditorInteractor::OnOrientationTool(int tool, int orientation, int layout, bool pressed)
{
  // The orientation tools are check tools, so the toolbar does not release the others itself.
  // ToggleTool sends no event, so this does not call the handlers again.
  for (int other : {AxialId, CoronalId, SagittalId})
    if (other != tool) ToggleTool(other, false);
  ToggleTool(FullScreen3DId, false);
  const int p = GetCurrentPage();
  if (p >= 1) {
    wxVtkPageView* view = GetPageView(p);
    if (!view) return;
    if (pressed) {
      view->SetLayout(layout);
      EnableTool(VolumeRenderingId, false);
      EnableTool(Roi3DId, false);
    } else {
      view->ShowAllViews();
      EnableTool(VolumeRenderingId, true);
      EnableTool(Roi3DId, true);
    }
    view->Layout();
    view->UpdateViews();
    return;
  }
  // Kept so that ApplyDelineationToolStates can press the matching button when the user returns to
  // this page.
  m_Config.ThumbnailOrientation = orientation;
  vtkViewImage2DWithTracer* big = m_Thumbnail->GetBigView();
  big->SetOrientation(orientation);
  // The big view can be without an image, in which case only the orientation is set and nothing is
  // drawn.
  if (big->GetImage()) {
    big->Update();
    big->Render();
  }
  for (wxToBigView* item : m_Thumbnail->GetItems()) {
    item->GetView()->SetOrientation(orientation);
    item->GetView()->Update();
    item->GetView()->Render();
  }
}

void wxLesionSegmentationEditorInteractor::OnToolBarAxial(wxCommandEvent& event)
{
  // Orientation and layout share one number for each tool: 2 here, 1 for coronal, 0 for sagittal.
  // OrientationTool must agree with them.
  RunGuarded(this, [&] { OnOrientationTool(AxialId, 2, 2, event.IsChecked()); });
}

void wxLesionSegmentationEditorInteractor::OnToolBarCoronal(wxCommandEvent& event)
{
  RunGuarded(this, [&] { OnOrientationTool(CoronalId, 1, 1, event.IsChecked()); });
}

void wxLesionSegmentationEditorInteractor::OnToolBarSagittal(wxCommandEvent& event)
{
  RunGuarded(this, [&] { OnOrientationTool(SagittalId, 0, 0, event.IsChecked()); });
}

void wxLesionSegmentationEditorInteractor::OnFullScreen3D(wxCommandEvent& event)
{
  RunGuarded(this, [&] {
    EnableTool(VolumeRenderingId, true);
    EnableTool(Roi3DId, false);
    wxVtkPageView* view = GetPageView(GetCurrentPage());
    if (event.IsChecked()) {
      for (int tool : {AxialId, CoronalId, SagittalId}) ToggleTool(tool, false);
      // Layouts 0 to 2 are taken by the orientation tools; 3 is the one for the 3-D view.
      if (view) view->SetLayout(3);
    } else if (view) {
      view->ShowAllViews();
    }
  });
}

void wxLesionSegmentationEditorInteractor::On3DVolumeRendering(wxCommandEvent&)
{
  RunGuarded(this, [&] {
    wxVtkPageView* view = GetPageView(GetCurrentPage());
    if (!view || !view->View3D) return;
    const int mode = view->View3D->GetRenderingMode();
    // Planar goes to volume rendering, and any other mode goes back to planar.
    view->View3D->SetRenderingMode(mode == vtkViewImage3D::PLANAR_RENDERING ? vtkViewImage3D::VOLUME_RENDERING
                                                                            : vtkViewImage3D::PLANAR_RENDERING);
    view->View3D->Render();
  });
}
