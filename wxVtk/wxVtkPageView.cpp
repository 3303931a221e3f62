/*
 * Hosts four image views, each drawing into its own wx child window, and passes images, layouts
 * and interaction styles on to them. The constructor pairs views with windows by array position
 * and links the views in a ring, so a synchronized call made on AxialView reaches the others.
 * View3D and Window3D exist in both modes; with ViewMode 1 the window stays hidden and the view
 * receives no image. Showing or hiding windows takes effect through the sizer, which is why the
 * layout methods end in Layout().
 */
#include "wxVtk/wxVtkPageView.h"

#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <vtkCornerAnnotation.h>
#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkScalarBarActor.h>
#include <vtkTextProperty.h>

#include <wx/sizer.h>

#include <array>

wxVtkPageView::wxVtkPageView(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                             const wxSize& size, long style, const wxString& name, int viewMode,
                             int gap)
    : wxPanel(parent, id, pos, size, style, name)
{
  // The panel becomes the wx parent of each window, and wxWANTS_CHARS lets keys such as Tab and
  // Enter reach the window instead of being used for dialog navigation.
  const auto makeWindow = [this] {
    return new wxVTKRenderWindowInteractor(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           wxWANTS_CHARS, wxEmptyString);
  };
  AxialWindow = makeWindow();
  CoronalWindow = makeWindow();
  SagittalWindow = makeWindow();
  Window3D = makeWindow();

  AxialView = vtkViewImage2DWithTracer::New();
  CoronalView = vtkViewImage2DWithTracer::New();
  SagittalView = vtkViewImage2DWithTracer::New();
  View3D = vtkViewImage3D::New();
  std::array<vtkRenderer*, 4> renderers{};
  for (auto& renderer : renderers) renderer = vtkRenderer::New();

  const std::array<vtkViewImage*, 4> views{AxialView, CoronalView, SagittalView, View3D};
  const std::array<wxVTKRenderWindowInteractor*, 4> windows{AxialWindow, CoronalWindow,
                                                            SagittalWindow, Window3D};
  for (std::size_t i = 0; i < views.size(); ++i) views[i]->SetRenderWindow(windows[i]->GetRenderWindow());
  for (std::size_t i = 0; i < views.size(); ++i) views[i]->SetRenderer(renderers[i]);

  ViewMode = viewMode;
  SizerGap = gap;
  // New() left one reference per renderer with this constructor. It may be dropped only after the
  // SetRenderer loop, since from here on the views keep the renderers alive.
  for (auto* renderer : renderers) renderer->Delete();

  const std::array<vtkViewImage2DWithTracer*, 3> views2D{AxialView, CoronalView, SagittalView};
  for (auto* view : views2D) view->SetBackground(0, 0, 0);
  for (auto* view : views2D) view->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);
  // These numbers match the layout codes of SetLayout: 2 axial, 1 coronal, 0 sagittal.
  AxialView->SetOrientation(2);
  CoronalView->SetOrientation(1);
  SagittalView->SetOrientation(0);
  for (auto* view : views) view->GetScalarBar()->VisibilityOn();
  View3D->GetCornerAnnotation()->GetTextProperty()->SetColor(0, 0, 0);
  View3D->GetCornerAnnotation()->Modified();
  View3D->SetRenderingMode(vtkViewImage3D::PLANAR_RENDERING);

  // Axial leads to coronal and 3-D, coronal to sagittal, and sagittal back to axial. A change
  // begun in any 2-D view can thus reach all four; one begun in sagittal reaches View3D by way of
  // axial. View3D gets no child here.
  AxialView->AddChild(CoronalView);
  AxialView->AddChild(View3D);
  CoronalView->AddChild(SagittalView);
  SagittalView->AddChild(AxialView);

  wxFlexGridSizer* grid = nullptr;
  const auto growAll = [](wxFlexGridSizer* sizer, int rows, int cols) {
    for (int r = 0; r < rows; ++r) sizer->AddGrowableRow(r, 1);
    for (int c = 0; c < cols; ++c) sizer->AddGrowableCol(c, 1);
  };
  if (ViewMode != 1) {
    grid = new wxFlexGridSizer(2, 2, SizerGap, SizerGap);
    growAll(grid, 2, 2);
    // The grid fills row by row in array order: axial and coronal above, sagittal and 3-D below.
    for (auto* window : windows) grid->Add(window, 1, wxEXPAND, 0);
  } else {
    Window3D->Hide();
    grid = new wxFlexGridSizer(2, 1, SizerGap, SizerGap);
    grid->AddGrowableCol(0, 1);
    // Height beyond the rows' minimal sizes is shared 5 to 3: of 80 spare pixels, the axial row
    // gets 50 and the lower row 30.
    grid->AddGrowableRow(0, 5);
    grid->AddGrowableRow(1, 3);
    auto* top = new wxFlexGridSizer(1, 1, SizerGap, SizerGap);
    growAll(top, 1, 1);
    top->Add(AxialWindow, 1, wxEXPAND, 0);
    auto* bottom = new wxFlexGridSizer(1, 2, SizerGap, SizerGap);
    growAll(bottom, 1, 2);
    bottom->Add(CoronalWindow, 1, wxEXPAND, 0);
    bottom->Add(SagittalWindow, 1, wxEXPAND, 0);
    grid->Add(top, 1, wxEXPAND, 0);
    grid->Add(bottom, 1, wxEXPAND, 0);
  }
  SetSizer(grid, true);
  grid->SetSizeHints(this);
  // Fitting shrinks the page to the windows' minimal size: give it back the
  // size the caller asked for.
  if (size != wxDefaultSize) SetSize(size);
  SetAutoLayout(true);
  Layout();
}

// View3D and Window3D are released in both modes, because the constructor creates them whatever
// the mode.
wxVtkPageView::~wxVtkPageView()
{
  const std::array<vtkViewImage*, 4> views{AxialView, CoronalView, SagittalView, View3D};
  for (auto* view : views) view->Detach();
  for (auto* window : {AxialWindow, CoronalWindow, SagittalWindow, Window3D}) window->Delete();
  // The views hold the last references to the windows: releasing them
  // destroys the windows, before wx would delete them as children.
  for (auto* view : views) view->Delete();
}

void wxVtkPageView::SetImage(vtkImageData* image, bool reset)
{
  // The resets reach the linked views twice: each window is drawn once.
  vtkSynchronizedView::RenderBatch batch;
  AxialView->SetImage(image);
  CoronalView->SetImage(image);
  SagittalView->SetImage(image);
  if (ViewMode != 1) View3D->SetImage(image);
  if (!reset) return;
  // These two resets start at AxialView and travel along the links, whereas the zoom is reset view
  // by view. In mode 1 that loop still includes View3D, although it has no image.
  AxialView->SyncResetCurrentPoint();
  AxialView->SyncResetWindowLevel();
  for (vtkViewImage* view : {static_cast<vtkViewImage*>(AxialView),
                             static_cast<vtkViewImage*>(CoronalView),
                             static_cast<vtkViewImage*>(SagittalView),
                             static_cast<vtkViewImage*>(View3D)})
    view->ResetZoom();
}

// The axial view answers for the page, as SetImage gives the same image to all 2-D views.
vtkImageData* wxVtkPageView::GetImage() { return AxialView->GetImage(); }

// Hidden windows take no room in the sizer, so the remaining one fills the page. Code 1, for
// example, leaves only the coronal window shown. Code 3 with ViewMode 1 changes no visibility.
void wxVtkPageView::SetLayout(int layout)
{
  const bool fourViews = ViewMode != 1;
  if (layout >= 0 && layout <= 2) {
    AxialWindow->Show(layout == 2);
    CoronalWindow->Show(layout == 1);
    SagittalWindow->Show(layout == 0);
    Window3D->Show(false);
  } else if (layout == 3 && fourViews) {
    AxialWindow->Hide();
    CoronalWindow->Hide();
    SagittalWindow->Hide();
    Window3D->Show();
  }
  Layout();
}

void wxVtkPageView::ShowAllViews()
{
  AxialWindow->Show();
  CoronalWindow->Show();
  SagittalWindow->Show();
  // In mode 1 the 3-D window belongs to no sizer, so showing it would put an unmanaged window over
  // the others.
  if (ViewMode != 1) Window3D->Show();
  Layout();
}

void wxVtkPageView::SetInteractionOf2DViews(int style)
{
  for (auto* view : {AxialView, CoronalView, SagittalView}) view->SetInteractionStyle(style);
}

void wxVtkPageView::SetSelectInteraction()
{
  SetInteractionOf2DViews(vtkViewImage2D::SELECT_INTERACTION);
}

void wxVtkPageView::SetWindowLevelInteraction()
{
  SetInteractionOf2DViews(vtkViewImage2D::WINDOW_LEVEL_INTERACTION);
}

void wxVtkPageView::SetZoomInteraction()
{
  SetInteractionOf2DViews(vtkViewImage2D::ZOOM_INTERACTION);
}

// Needed after pixels were edited in place: VTK compares modification times, so without Modified()
// the old picture could stay. An empty axial view ends the call, whatever the other views hold.
void wxVtkPageView::UpdateViews()
{
  if (!AxialView->GetImage()) return;
  for (auto* view : {AxialView, CoronalView, SagittalView})
    if (view->GetImage()) view->GetImage()->Modified();
  AxialView->Render();
}

// Unlike UpdateViews, this leaves the images' modification times alone. IsShownOnScreen is also
// false when a parent is hidden, so a page on an unselected tab draws nothing.
void wxVtkPageView::Render()
{
  const std::array<vtkViewImage*, 4> views{AxialView, CoronalView, SagittalView, View3D};
  const std::array<wxVTKRenderWindowInteractor*, 4> windows{AxialWindow, CoronalWindow,
                                                            SagittalWindow, Window3D};
  for (std::size_t i = 0; i < views.size(); ++i)
    if (windows[i]->IsShownOnScreen()) views[i]->Render();
}
