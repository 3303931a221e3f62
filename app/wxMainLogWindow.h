// The log window: two tabs showing what the program writes to std::cout and
// std::cerr from its creation to its destruction.
#pragma once

#include <wx/dialog.h>

#include <memory>

class wxAuiNotebook;
class wxPanel;
class wxStreamToTextRedirector;
class wxTextCtrl;

// Only the two stream objects are captured: what C code prints straight to
// file descriptors 1 and 2 never reaches it.  Its close box hides it (the
// toolkit's way with modeless dialogs) and it keeps collecting text.
class wxMainLogWindow : public wxDialog
{
public:
  wxMainLogWindow(wxWindow* parent, const wxString& title);
  ~wxMainLogWindow() override;

  wxTextCtrl* GetOutputText() const { return m_OutputText; }
  wxTextCtrl* GetErrorText() const { return m_ErrorText; }
  wxAuiNotebook* GetNotebook() const { return m_Notebook; }

private:
  wxTextCtrl* m_OutputText = nullptr;
  wxTextCtrl* m_ErrorText = nullptr;
  std::unique_ptr<wxStreamToTextRedirector> m_OutputRedirector;
  std::unique_ptr<wxStreamToTextRedirector> m_ErrorRedirector;
  wxAuiNotebook* m_Notebook = nullptr;
  wxPanel* m_OutputPanel = nullptr;
  wxPanel* m_ErrorPanel = nullptr;
};
