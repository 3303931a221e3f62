/*
 * Runs a large tracer view beside a two-column grid of small image views. AddImage builds an item,
 * gives its view the image and makes that view a child of the big one, which carries synchronised
 * changes down to it. A pressed toggle goes through OnToggle to ShowInBigView, and ReleaseToggles
 * then leaves that toggle alone pressed. The items keep plain pointers to the big view, so its
 * replacement in ResetBigView has to be handed to each of them, and the items must be gone before
 * it is deleted.
 */
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"

#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <wx/sizer.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <iostream>

namespace
{

// A view drawn into a new renderer of the window's render window.
void AttachView(vtkSynchronizedView* view, wxVTKRenderWindowInteractor* window)
{
  // New() gives this function one reference and the render window takes its own, so the Delete()
  // at the end drops only the local one and the renderer lives on.
  vtkRenderer* renderer = vtkRenderer::New();
  window->GetRenderWindow()->AddRenderer(renderer);
  view->SetRenderWindow(window->GetRenderWindow());
  view->SetRenderer(renderer);
  renderer->Delete();
}

}  // namespace

// Every item's toggle has the same identifier; that causes no clash because a command event
// travels up from the button and meets its own item's table first.
wxBEGIN_EVENT_TABLE(wxToBigView, wxPanel)
  EVT_TOGGLEBUTTON(wxToBigView::ToggleId, wxToBigView::OnToggle)
wxEND_EVENT_TABLE()

wxToBigView::wxToBigView(wxLesionSegmentationEditorThumbnail* parent, wxWindowID id,
                         const wxPoint& position, const wxSize& size, long style, const wxString& name)
    : wxPanel(parent, id, position, size, style, name), m_Thumbnail(parent)
{
  m_Window = new wxVTKRenderWindowInteractor(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                             wxWANTS_CHARS, wxEmptyString);
  m_View = vtkViewImage2D::New();
  m_Toggle = new wxToggleButton(this, ToggleId, name, wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "check");
  AttachView(m_View, m_Window);
  m_View->SetBackground(0, 0, 0);
  m_View->SetLinkWindowLevel(false);
  m_View->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);
  m_View->SetOrientation(2);
  DoLayout();
}

wxToBigView::~wxToBigView()
{
  // The big view must drop this child while the child still exists. m_BigView is null as long as
  // no big view has been set.
  if (m_BigView) m_BigView->RemoveChild(m_View);
  m_View->Detach();
  // The view holds the last reference to the window: releasing both
  // destroys the window before wx would delete it as a child.
  m_Window->Delete();
  m_View->Delete();
}

void wxToBigView::SetImage(vtkImageData* image)
{
  // The image goes in first, so both resets run with the new image in the view.
  m_View->SetImage(image);
  m_View->ResetCurrentPoint();
  m_View->ResetWindowLevel();
}

void wxToBigView::SetBigView(vtkViewImage2DWithTracer* bigView)
{
  // When ResetBigView calls this, the former pointer refers to a view already released, so it is
  // overwritten here without being used. A null big view leaves the item unlinked.
  m_BigView = bigView;
  m_View->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);
  if (!m_BigView) return;
  m_BigView->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);
  std::cout << "ref count view1: " << m_View->GetReferenceCount() << std::endl;
  m_View->RemoveAllChildren();
  m_BigView->AddChild(m_View);
  m_BigView->SetLinkWindowLevel(false);
  std::cout << "ref count view1: " << m_View->GetReferenceCount() << std::endl;
}

void wxToBigView::SetSelectInteraction() { m_View->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION); }

void wxToBigView::SetWindowLevelInteraction()
{
  m_View->SetInteractionStyle(vtkViewImage2D::WINDOW_LEVEL_INTERACTION);
}

void wxToBigView::SetZoomInteraction() { m_View->SetInteractionStyle(vtkViewImage2D::ZOOM_INTERACTION); }

void wxToBigView::ShowInBigView()
{
  // Unlinking every item comes first, so that the window and level synchronised below cannot reach
  // the item pressed before. Only this item is linked again afterwards: with items 0 and 1,
  // pressing 1 leaves the contrast of 0 as it was.
  m_Thumbnail->SetItemsLinkWindowLevel(0);
  if (!m_BigView) return;
  m_BigView->SetImage(m_View->GetImage());
  // The big view gets its own lookup table back, so the mask changes while the table stays.
  m_BigView->SyncSetMaskImage(m_View->GetMaskImage(), m_BigView->GetLUT());
  m_BigView->SyncSetWindow(m_View->GetWindow());
  m_BigView->SyncSetLevel(m_View->GetLevel());
  m_BigView->SyncSetCurrentPoint(m_View->GetCurrentPoint());
  m_BigView->SetLinkZoom(true);
  m_View->SetLinkWindowLevel(true);
  m_BigView->Render();
}

void wxToBigView::OnToggle(wxCommandEvent&)
{
  // ReleaseToggles also clears the toggle just pressed, which is why it is set again last.
  // Clicking an already pressed toggle therefore leaves it pressed. SetValue sends no toggle
  // event, so this does not call itself.
  ShowInBigView();
  m_Thumbnail->ReleaseToggles();
  m_Toggle->SetValue(true);
}

void wxToBigView::DoLayout()
{
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_Window, 1, wxEXPAND, 0);
  sizer->Add(m_Toggle, 0, wxEXPAND, 0);
  SetSizer(sizer, true);
  sizer->Fit(this);
  SetAutoLayout(true);
  Layout();
}

wxLesionSegmentationEditorThumbnail::wxLesionSegmentationEditorThumbnail(wxWindow* parent,
                                                                         const wxPoint& position,
                                                                         const wxSize& size, long style)
    : wxPanel(parent, wxID_ANY, position, size, style, "Preview")
{
  m_BigWindow = new wxVTKRenderWindowInteractor(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                wxWANTS_CHARS, wxEmptyString);
  m_BigView = vtkViewImage2DWithTracer::New();
  AttachView(m_BigView, m_BigWindow);
  // Zero rows lets the grid grow downwards as items are added, two to a row. It must exist before
  // DoLayout, which puts it in the page's sizer and sets its minimum width.
  m_ItemsGrid = new wxGridSizer(0, 2, 5, 5);
  m_BigView->SetBackground(0, 0, 0);
  DoLayout();
  // Bound last because the handler uses m_ItemsGrid.
  Bind(wxEVT_SIZE, &wxLesionSegmentationEditorThumbnail::OnSize, this);
}

wxLesionSegmentationEditorThumbnail::~wxLesionSegmentationEditorThumbnail()
{
  // The items go first: their destructors still call RemoveChild on the big view, which is
  // released below.
  RemoveAllImages();
  m_BigView->Detach();
  m_BigWindow->Delete();
  m_BigView->Delete();
}

void wxLesionSegmentationEditorThumbnail::DoLayout()
{
  // The big view, in which lesions are painted, takes the page; the items
  // share a column beside it.
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(m_BigWindow, 1, wxEXPAND | wxALL, 5);
  sizer->Add(m_ItemsGrid, 0, wxEXPAND | wxALL, 5);
  FitItemsColumn();
  SetSizer(sizer, true);
  sizer->Fit(this);
  SetAutoLayout(true);
  Layout();
}

void wxLesionSegmentationEditorThumbnail::FitItemsColumn()
{
  // A big view narrower than tall cuts the image's sides (its slice fills
  // the view's height): it is made at least as wide as tall, the items
  // column keeping a width of its own.
  constexpr int Border = 5, NarrowestColumn = 120;
  const wxSize page = GetClientSize();
  // Subtracting one pair of borders makes the big view square: a 1600 by 900 page gives a column
  // of 690, and after both pairs of borders the view is 890 by 890. A 2400 by 900 page is limited
  // by the half, 1200 instead of 1490. At 800 by 900 the difference is negative and the column
  // stays at 120.
  const int column = std::max(NarrowestColumn, std::min(page.x - page.y - 2 * Border, page.x / 2));
  m_ItemsGrid->SetMinSize(wxSize(column, -1));
}

void wxLesionSegmentationEditorThumbnail::OnSize(wxSizeEvent& event)
{
  // The new minimum must be set before Skip() passes the event on, since the automatic layout that
  // follows uses it.
  FitItemsColumn();
  event.Skip();
}

void wxLesionSegmentationEditorThumbnail::AddImage(vtkImageData* image, const wxString& name)
{
  if (!image) return;
  auto* item = new wxToBigView(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, name);
  item->SetSizeHints(wxSize(0, 0), wxSize(10000, 10000), wxSize(0, 1));
  // A shaped sizer item keeps the proportions its window has when added, so this equal width and
  // height, set before Add, makes the item square.
  item->SetSize(wxDefaultCoord, wxDefaultCoord, 1000, 1000, wxSIZE_USE_EXISTING);
  // A grid sizer ignores proportions, and wx refuses one on a shaped item.
  m_ItemsGrid->Add(item, 0, wxEXPAND | wxSHAPED, 0);
  item->SetImage(image);
  item->SetBigView(m_BigView);
  item->GetView()->ResetCurrentPoint();
  item->GetView()->ResetWindowLevel();
  m_Items.push_back(item);
  Layout();
  Refresh(true);
}

void wxLesionSegmentationEditorThumbnail::RemoveImage(int index)
{
  std::cout << "wxImageThumbnail::RemoveImage()" << std::endl;
  if (index < 0 || index >= GetNumberOfItems()) return;
  // The big view would go on showing, and painting on, an image that is
  // no longer open.
  const bool shown = GetShownItem() == index;
  std::vector<wxToBigView*> kept;
  for (int i = 0; i < GetNumberOfItems(); ++i) {
    wxToBigView* item = m_Items[static_cast<size_t>(i)];
    if (i != index) {
      kept.push_back(item);
      continue;
    }
    if (!m_ItemsGrid->Detach(item)) std::cerr << "warning: child was not found." << std::endl;
    m_BigView->RemoveChild(item->GetView());
    item->Destroy();
  }
  // The list must lose the destroyed item before ResetBigView, which walks m_Items and calls into
  // each entry.
  m_Items = kept;
  if (shown) ResetBigView();
  Layout();
  m_BigWindow->Refresh(true);
}

void wxLesionSegmentationEditorThumbnail::ResetBigView()
{
  vtkViewImage2DWithTracer* old = m_BigView;
  // These settings are read now because the old view is released before the new one is made.
  const int orientation = old->GetOrientation();
  const int style = old->GetInteractionStyle();
  const double label = old->GetCurrentLabel();
  old->Detach();
  // The render window holds its own reference to the old renderer and would otherwise keep it next
  // to the new one.
  m_BigWindow->GetRenderWindow()->RemoveRenderer(old->GetRenderer());
  // The old view lets go of the window's interactor as it goes: it goes
  // before the new one takes it.
  old->Delete();
  m_BigView = vtkViewImage2DWithTracer::New();
  AttachView(m_BigView, m_BigWindow);
  m_BigView->SetBackground(0, 0, 0);
  m_BigView->SetOrientation(orientation);
  m_BigView->SetInteractionStyle(style);
  m_BigView->SetCurrentLabel(label);
  for (wxToBigView* item : m_Items) item->SetBigView(m_BigView);
  // The new view has no image yet, so no toggle may stay pressed.
  ReleaseToggles();
}

void wxLesionSegmentationEditorThumbnail::RemoveAllImages()
{
  m_BigView->Detach();
  // Destroying an item runs its destructor, which calls the big view once more; the big view must
  // therefore still exist here. The pointers left in m_Items are stale until the clear() below.
  for (wxToBigView* item : m_Items) {
    m_ItemsGrid->Detach(item);
    item->Destroy();
  }
  m_Items.clear();
  m_ItemsGrid->Layout();
}

void wxLesionSegmentationEditorThumbnail::SetItemImage(int index, vtkImageData* image)
{
  if (index < 0 || index >= GetNumberOfItems()) return;
  m_Items[static_cast<size_t>(index)]->SetImage(image);
  m_BigView->Render();
}

void wxLesionSegmentationEditorThumbnail::ReleaseToggles()
{
  for (wxToBigView* item : m_Items) item->GetToggle()->SetValue(false);
}

void wxLesionSegmentationEditorThumbnail::SetItemsLinkWindowLevel(int link)
{
  for (wxToBigView* item : m_Items) item->GetView()->SetLinkWindowLevel(link != 0);
}

void wxLesionSegmentationEditorThumbnail::SetInteractionStyle(int style)
{
  m_BigView->SetInteractionStyle(style);
  for (wxToBigView* item : m_Items) item->GetView()->SetInteractionStyle(style);
}

void wxLesionSegmentationEditorThumbnail::SetSelectInteraction()
{
  SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);
}

void wxLesionSegmentationEditorThumbnail::SetWindowLevelInteraction()
{
  SetInteractionStyle(vtkViewImage2D::WINDOW_LEVEL_INTERACTION);
}

void wxLesionSegmentationEditorThumbnail::SetZoomInteraction()
{
  SetInteractionStyle(vtkViewImage2D::ZOOM_INTERACTION);
}

int wxLesionSegmentationEditorThumbnail::GetShownItem() const
{
  // Compares image pointers, which works because ShowInBigView passes the item's own image on. An
  // empty big view ends the loop at once, so an item without an image is not taken for a match. If
  // two items share an image, the lower index is returned.
  vtkImageData* shown = m_BigView->GetImage();
  for (size_t i = 0; shown && i < m_Items.size(); ++i)
    if (m_Items[i]->GetView()->GetImage() == shown) return static_cast<int>(i);
  return -1;
}

int wxLesionSegmentationEditorThumbnail::GetPressedItem() const
{
  // OnToggle leaves one toggle pressed at most, so the first hit is the answer.
  for (size_t i = 0; i < m_Items.size(); ++i)
    if (m_Items[i]->GetToggle()->GetValue()) return static_cast<int>(i);
  return -1;
}
