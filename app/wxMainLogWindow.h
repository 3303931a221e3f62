// The log window: two tabs showing what the program writes to std::cout and
// std::cerr from its creation to its destruction.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstddef>
#include <memory>

class wxAuiNotebook;
class wxIdleEvent;
class wxPanel;
class wxTextCtrl;

// Only the two stream objects are captured: what C code prints straight to
// file descriptors 1 and 2 never reaches it.  Its close box hides it (the
// toolkit's way with modeless dialogs) and it keeps collecting text.
// A library may print hundreds of thousands of lines in one call: past a few
// appends, what arrives is gathered and appended in one piece when the
// program is idle, at most once a second, and each text keeps only its last
// MaxKeptCharacters characters.  A line longer than MaxLineCharacters is
// shown as several lines of that many characters, the text kept whole.
class wxMainLogWindow : public wxDialog
{
public:
  static constexpr long MaxKeptCharacters = 64 * 1024;
  static constexpr std::size_t MaxLineCharacters = 1000;

  wxMainLogWindow(wxWindow* parent, const wxString& title);
  ~wxMainLogWindow() override;

  wxTextCtrl* GetOutputText() const { return m_OutputText; }
  wxTextCtrl* GetErrorText() const { return m_ErrorText; }
  wxAuiNotebook* GetNotebook() const { return m_Notebook; }

private:
  class Redirector;
  void OnIdle(wxIdleEvent& event);
  void AppendWaitingText();

  wxTextCtrl* m_OutputText = nullptr;
  wxTextCtrl* m_ErrorText = nullptr;
  std::unique_ptr<Redirector> m_OutputRedirector;
  std::unique_ptr<Redirector> m_ErrorRedirector;
  wxAuiNotebook* m_Notebook = nullptr;
  wxPanel* m_OutputPanel = nullptr;
  wxPanel* m_ErrorPanel = nullptr;
  wxTimer m_Timer;  // appends what still waits when no idle event comes
};
