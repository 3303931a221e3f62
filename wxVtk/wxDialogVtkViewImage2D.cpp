/*
 * Puts a VTK 2-D view and its render window into a wx dialog: the constructor makes and joins
 * them, closing hides or destroys the dialog, and the destructor releases both.
 */
#include "wxVtk/wxDialogVtkViewImage2D.h"

#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <wx/sizer.h>

wxDialogVtkViewImage2D::wxDialogVtkViewImage2D(wxWindow* parent, wxWindowID id,
                                               const wxString& title, const wxPoint& pos,
                                               const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog")
{
  Window = new wxVTKRenderWindowInteractor(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           wxWANTS_CHARS, title);
  View = vtkViewImage2D::New();
  vtkRenderer* renderer = vtkRenderer::New();
  Window->GetRenderWindow()->AddRenderer(renderer);
  View->SetRenderWindow(Window->GetRenderWindow());
  View->SetRenderer(renderer);
  // The render window holds its own reference, so the renderer outlives this one.
  renderer->Delete();
  View->SetBackground(0, 0, 0);
  View->SetInteractionStyle(vtkViewImage2D::SELECT_INTERACTION);

  auto* box = new wxBoxSizer(wxHORIZONTAL);
  box->Add(Window, 1, wxEXPAND | wxALL, 5);
  SetSizer(box);
  SetSize(500, 500);
  Layout();
  Bind(wxEVT_CLOSE_WINDOW, &wxDialogVtkViewImage2D::OnClose, this);
}

wxDialogVtkViewImage2D::~wxDialogVtkViewImage2D()
{
  // The view lets go of the render window first, while that window still exists.
  View->Detach();
  Window->Delete();
  View->Delete();
}

void wxDialogVtkViewImage2D::OnClose(wxCloseEvent& event)
{
  if (event.CanVeto()) {
    event.Veto();
    // View and Window survive hiding, so the dialog can be shown again.
    Hide();
  } else {
    Destroy();
  }
}
