/*
 * Shows two sides of three linked 2-D views in one panel and switches the mouse mode or the
 * orientation of all six together. m_Windows and m_Views are parallel arrays in which 3 * side + i
 * names view i of a side. The constructor fills both before it calls SetupViews and DoLayout,
 * which use the entries without a null test. Teardown depends on the order of the reference
 * releases in the destructor.
 */
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonThumbnail.h"

#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <wx/sizer.h>
#include <wx/stattext.h>

wxLesionSegmentationComparisonThumbnail::wxLesionSegmentationComparisonThumbnail(wxWindow* parent,
                                                                                 const wxPoint& position,
                                                                                 const wxSize& size, long style)
    : wxPanel(parent, wxID_ANY, position, size, style, "Preview")
{
  for (auto& window : m_Windows)
    window = new wxVTKRenderWindowInteractor(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS,
                                             wxEmptyString);
  for (size_t i = 0; i < m_Views.size(); ++i) {
    m_Views[i] = vtkViewImage2D::New();
    vtkRenderer* renderer = vtkRenderer::New();
    m_Windows[i]->GetRenderWindow()->AddRenderer(renderer);
    m_Views[i]->SetRenderWindow(m_Windows[i]->GetRenderWindow());
    m_Views[i]->SetRenderer(renderer);
    // The window and the view have been given the renderer by now, so the reference from New is
    // dropped and the renderer's life no longer depends on this function.
    renderer->Delete();
  }
  m_ReferenceCaption = new wxStaticText(this, wxID_ANY, "Segmentation of reference:", wxDefaultPosition,
                                      wxDefaultSize, 0, "staticText");
  m_ComparedCaption = new wxStaticText(this, wxID_ANY, "Segmentation to be compared:", wxDefaultPosition,
                                     wxDefaultSize, 0, "staticText");
  SetupViews();
  DoLayout();
}

wxLesionSegmentationComparisonThumbnail::~wxLesionSegmentationComparisonThumbnail()
{
  // Three separate passes: every view is detached first, then the panel gives up its own reference
  // to each window, and the views go last.
  for (vtkViewImage2D* view : m_Views) view->Detach();
  for (wxVTKRenderWindowInteractor* window : m_Windows) window->Delete();
  // The views hold the last references to the windows: releasing them
  // destroys the windows before wx would delete them as children.
  for (vtkViewImage2D* view : m_Views) view->Delete();
}

void wxLesionSegmentationComparisonThumbnail::SetupViews()
{
  const int orientations[3] = {2, 1, 0};
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < 3; ++i) {
      vtkViewImage2D* view = m_Views[3 * side + i];
      view->SetOrientation(orientations[i]);
      view->SetBackground(0.0, 0.0, 0.0);
      view->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);
      view->SetInfoText("Powered by Lumivex");
      view->SetShowAnnotations(i == 0);
    }
    vtkViewImage2D* const* views = &m_Views[3 * side];
    // The three links close a ring, 0 to 1 to 2 and back to 0, so each view of a side can be
    // reached from the others. No link made here crosses to the other side.
    views[0]->AddChild(views[1]);
    views[1]->AddChild(views[2]);
    views[2]->AddChild(views[0]);
  }
}

void wxLesionSegmentationComparisonThumbnail::DoLayout()
{
  auto* captions = new wxBoxSizer(wxHORIZONTAL);
  captions->Add(m_ReferenceCaption, 1, wxEXPAND | wxALL, 2);
  captions->Add(m_ComparedCaption, 1, wxEXPAND | wxALL, 2);

  const auto column = [this](int side) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* large = new wxBoxSizer(wxHORIZONTAL);
    large->Add(m_Windows[3 * side], 1, wxEXPAND | wxALL, 1);
    auto* small = new wxBoxSizer(wxHORIZONTAL);
    small->Add(m_Windows[3 * side + 1], 1, wxEXPAND | wxALL, 1);
    small->Add(m_Windows[3 * side + 2], 1, wxEXPAND | wxALL, 1);
    // Proportions 3 and 2 share the height: of 500 pixels the large view's row gets about 300 and
    // the row of small views about 200.
    sizer->Add(large, 3, wxEXPAND, 0);
    sizer->Add(small, 2, wxEXPAND, 0);
    return sizer;
  };
  auto* views = new wxBoxSizer(wxHORIZONTAL);
  views->Add(column(0), 1, wxEXPAND | wxRIGHT, 1);
  views->Add(column(1), 1, wxEXPAND | wxLEFT, 1);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(captions, 0, wxEXPAND, 0);
  top->Add(views, 1, wxEXPAND, 0);
  // Read before Fit, which overwrites the size. A panel that has no size yet fails the test below
  // and keeps the fitted one.
  const wxSize asked = GetSize();
  SetSizer(top, true);
  top->Fit(this);
  // Fitting shrinks the panel to the windows' minimal size: keep the size
  // the notebook gave it.
  if (asked.x > 0 && asked.y > 0) SetSize(asked);
  SetAutoLayout(true);
  Layout();
}

void wxLesionSegmentationComparisonThumbnail::SetInteraction(int style)
{
  for (vtkViewImage2D* view : m_Views) view->SetInteractionStyle(style);
}

void wxLesionSegmentationComparisonThumbnail::SetSelectInteraction()
{
  SetInteraction(vtkViewImage2D::SELECT_INTERACTION);
}

void wxLesionSegmentationComparisonThumbnail::SetWindowLevelInteraction()
{
  SetInteraction(vtkViewImage2D::WINDOW_LEVEL_INTERACTION);
}

void wxLesionSegmentationComparisonThumbnail::SetZoomInteraction()
{
  SetInteraction(vtkViewImage2D::ZOOM_INTERACTION);
}

void wxLesionSegmentationComparisonThumbnail::SetViewOrientation(vtkViewImage2D* view, int orientation)
{
  if (!view) return;
  view->SetOrientation(orientation);
  // Marking the image as modified gives it a newer time stamp, so the VTK filters fed by it run
  // again on the next update although no voxel has changed.
  if (vtkImageData* image = view->GetImage()) image->Modified();
  view->Update();
  // The camera is reset only after the update, so that it frames the slice of the new orientation
  // rather than the former one.
  view->ResetCamera();
  vtkRenderWindow* window = view->GetRenderWindow();
  if (window && !window->GetOffScreenRendering()) view->Render();
}

void wxLesionSegmentationComparisonThumbnail::ShowFirst(int first, int second, int third)
{
  // The first value goes to the large view and the other two to the small ones, the same on both
  // sides.
  const int orientations[3] = {first, second, third};
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < 3; ++i) SetViewOrientation(m_Views[3 * side + i], orientations[i]);
}

// The three orders are rotations of the cycle 2, 1, 0. ShowCoronalFirst passes 1, 0, 2: the large
// view turns coronal, the small ones sagittal and axial.
void wxLesionSegmentationComparisonThumbnail::ShowAxialFirst() { ShowFirst(2, 1, 0); }
void wxLesionSegmentationComparisonThumbnail::ShowCoronalFirst() { ShowFirst(1, 0, 2); }
void wxLesionSegmentationComparisonThumbnail::ShowSagittalFirst() { ShowFirst(0, 2, 1); }
