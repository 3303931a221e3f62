// A small dialog showing one image in a single 2-D view, for a quick look.
#ifndef LUMIVEX_WXVTK_WXDIALOGVTKVIEWIMAGE2D_H
#define LUMIVEX_WXVTK_WXDIALOGVTKVIEWIMAGE2D_H

#include <wx/dialog.h>

class vtkViewImage2D;
class wxCloseEvent;
class wxVTKRenderWindowInteractor;

class wxDialogVtkViewImage2D : public wxDialog
{
public:
  wxDialogVtkViewImage2D(wxWindow* parent, wxWindowID id, const wxString& title,
                         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                         long style = wxDEFAULT_DIALOG_STYLE);
  ~wxDialogVtkViewImage2D() override;

  // A close that can be vetoed hides the dialog (ending a modal run); one
  // that cannot destroys it.
  virtual void OnClose(wxCloseEvent& event);

  wxVTKRenderWindowInteractor* Window = nullptr;
  vtkViewImage2D* View = nullptr;
};

#endif
