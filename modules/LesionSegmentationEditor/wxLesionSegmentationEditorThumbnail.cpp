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
  vtkRenderer* renderer = vtkRenderer::New();
  window->GetRenderWindow()->AddRenderer(renderer);
  view->SetRenderWindow(window->GetRenderWindow());
  view->SetRenderer(renderer);
  renderer->Delete();
}

}  // namespace

wxBEGIN_EVENT_TABLE(wxToBigView, wxPanel)
  EVT_TOGGLEBUTTON(wxToBigView::ToggleId, wxToBigView::OnToggle)
wxEND_EVENT_TABLE()

wxToBigView::wxToBigView(wxLesionSegmentationEditorThumbnail* parent, wxWindowID id,
                         const wxPoint& position, const wxSize& size, long style, const wxString& name)
    : wxPanel(parent, id, position, size, style, name), Thumbnail(parent)
{
  Window = new wxVTKRenderWindowInteractor(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           wxWANTS_CHARS, wxEmptyString);
  View = vtkViewImage2D::New();
  Toggle = new wxToggleButton(this, ToggleId, name, wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "check");
  AttachView(View, Window);
  View->SetBackground(0, 0, 0);
  View->SetLinkWindowLevel(false);
  View->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);
  View->SetOrientation(2);
  DoLayout();
}

wxToBigView::~wxToBigView()
{
  if (BigView) BigView->RemoveChild(View);
  View->Detach();
  // The view holds the last reference to the window: releasing both
  // destroys the window before wx would delete it as a child.
  Window->Delete();
  View->Delete();
}

void wxToBigView::SetImage(vtkImageData* image)
{
  View->SetImage(image);
  View->ResetCurrentPoint();
  View->ResetWindowLevel();
}

void wxToBigView::SetBigView(vtkViewImage2DWithTracer* bigView)
{
  BigView = bigView;
  View->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);
  if (!BigView) return;
  BigView->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);
  std::cout << "ref count view1: " << View->GetReferenceCount() << std::endl;
  View->RemoveAllChildren();
  BigView->AddChild(View);
  BigView->SetLinkWindowLevel(false);
  std::cout << "ref count view1: " << View->GetReferenceCount() << std::endl;
}

void wxToBigView::SetSelectInteraction() { View->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION); }

void wxToBigView::SetWindowLevelInteraction()
{
  View->SetInteractionStyle(vtkViewImage2D::WINDOW_LEVEL_INTERACTION);
}

void wxToBigView::SetZoomInteraction() { View->SetInteractionStyle(vtkViewImage2D::ZOOM_INTERACTION); }

void wxToBigView::ShowInBigView()
{
  Thumbnail->SetItemsLinkWindowLevel(0);
  if (!BigView) return;
  BigView->SetImage(View->GetImage());
  BigView->SyncSetMaskImage(View->GetMaskImage(), BigView->GetLUT());
  BigView->SyncSetWindow(View->GetWindow());
  BigView->SyncSetLevel(View->GetLevel());
  BigView->SyncSetCurrentPoint(View->GetCurrentPoint());
  BigView->SetLinkZoom(true);
  View->SetLinkWindowLevel(true);
  BigView->Render();
}

void wxToBigView::OnToggle(wxCommandEvent&)
{
  ShowInBigView();
  Thumbnail->ReleaseToggles();
  Toggle->SetValue(true);
}

void wxToBigView::DoLayout()
{
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(Window, 1, wxEXPAND, 0);
  sizer->Add(Toggle, 0, wxEXPAND, 0);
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
  BigWindow = new wxVTKRenderWindowInteractor(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                              wxWANTS_CHARS, wxEmptyString);
  BigView = vtkViewImage2DWithTracer::New();
  AttachView(BigView, BigWindow);
  ItemsGrid = new wxGridSizer(0, 2, 5, 5);
  BigView->SetBackground(0, 0, 0);
  DoLayout();
  Bind(wxEVT_SIZE, &wxLesionSegmentationEditorThumbnail::OnSize, this);
}

wxLesionSegmentationEditorThumbnail::~wxLesionSegmentationEditorThumbnail()
{
  RemoveAllImages();
  BigView->Detach();
  BigWindow->Delete();
  BigView->Delete();
}

void wxLesionSegmentationEditorThumbnail::DoLayout()
{
  // The big view, in which lesions are painted, takes the page; the items
  // share a column beside it.
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(BigWindow, 1, wxEXPAND | wxALL, 5);
  sizer->Add(ItemsGrid, 0, wxEXPAND | wxALL, 5);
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
  const int column = std::max(NarrowestColumn, std::min(page.x - page.y - 2 * Border, page.x / 2));
  ItemsGrid->SetMinSize(wxSize(column, -1));
}

void wxLesionSegmentationEditorThumbnail::OnSize(wxSizeEvent& event)
{
  FitItemsColumn();
  event.Skip();
}

void wxLesionSegmentationEditorThumbnail::AddImage(vtkImageData* image, const wxString& name)
{
  if (!image) return;
  auto* item = new wxToBigView(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, name);
  item->SetSizeHints(wxSize(0, 0), wxSize(10000, 10000), wxSize(0, 1));
  item->SetSize(wxDefaultCoord, wxDefaultCoord, 1000, 1000, wxSIZE_USE_EXISTING);
  // A grid sizer ignores proportions, and wx refuses one on a shaped item.
  ItemsGrid->Add(item, 0, wxEXPAND | wxSHAPED, 0);
  item->SetImage(image);
  item->SetBigView(BigView);
  item->GetView()->ResetCurrentPoint();
  item->GetView()->ResetWindowLevel();
  Items.push_back(item);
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
    wxToBigView* item = Items[static_cast<size_t>(i)];
    if (i != index) {
      kept.push_back(item);
      continue;
    }
    if (!ItemsGrid->Detach(item)) std::cerr << "warning: child was not found." << std::endl;
    BigView->RemoveChild(item->GetView());
    item->Destroy();
  }
  Items = kept;
  if (shown) ResetBigView();
  Layout();
  BigWindow->Refresh(true);
}

void wxLesionSegmentationEditorThumbnail::ResetBigView()
{
  vtkViewImage2DWithTracer* old = BigView;
  const int orientation = old->GetOrientation();
  const int style = old->GetInteractionStyle();
  const double label = old->GetCurrentLabel();
  old->Detach();
  BigWindow->GetRenderWindow()->RemoveRenderer(old->GetRenderer());
  // The old view lets go of the window's interactor as it goes: it goes
  // before the new one takes it.
  old->Delete();
  BigView = vtkViewImage2DWithTracer::New();
  AttachView(BigView, BigWindow);
  BigView->SetBackground(0, 0, 0);
  BigView->SetOrientation(orientation);
  BigView->SetInteractionStyle(style);
  BigView->SetCurrentLabel(label);
  for (wxToBigView* item : Items) item->SetBigView(BigView);
  ReleaseToggles();
}

void wxLesionSegmentationEditorThumbnail::RemoveAllImages()
{
  BigView->Detach();
  for (wxToBigView* item : Items) {
    ItemsGrid->Detach(item);
    item->Destroy();
  }
  Items.clear();
  ItemsGrid->Layout();
}

void wxLesionSegmentationEditorThumbnail::SetItemImage(int index, vtkImageData* image)
{
  if (index < 0 || index >= GetNumberOfItems()) return;
  Items[static_cast<size_t>(index)]->SetImage(image);
  BigView->Render();
}

void wxLesionSegmentationEditorThumbnail::ReleaseToggles()
{
  for (wxToBigView* item : Items) item->GetToggle()->SetValue(false);
}

void wxLesionSegmentationEditorThumbnail::SetItemsLinkWindowLevel(int link)
{
  for (wxToBigView* item : Items) item->GetView()->SetLinkWindowLevel(link != 0);
}

void wxLesionSegmentationEditorThumbnail::SetInteractionStyle(int style)
{
  BigView->SetInteractionStyle(style);
  for (wxToBigView* item : Items) item->GetView()->SetInteractionStyle(style);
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
  vtkImageData* shown = BigView->GetImage();
  for (size_t i = 0; shown && i < Items.size(); ++i)
    if (Items[i]->GetView()->GetImage() == shown) return static_cast<int>(i);
  return -1;
}

int wxLesionSegmentationEditorThumbnail::GetPressedItem() const
{
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i]->GetToggle()->GetValue()) return static_cast<int>(i);
  return -1;
}
