#include "wxVtk/wxProgressDialog2.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <utility>

namespace {

constexpr int Margin = 8;

// The work area of the display the window's parent (or the window) is on.
wxRect displayArea(const wxWindow* window)
{
  const wxWindow* placed = window->GetParent() ? window->GetParent() : window;
  const int display = wxDisplay::GetFromWindow(placed);
  return wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
}

}  // namespace

wxIMPLEMENT_CLASS(wxProgressDialog2, wxDialog);

wxBEGIN_EVENT_TABLE(wxProgressDialog2, wxDialog)
  EVT_BUTTON(wxID_CANCEL, wxProgressDialog2::OnCancel)
  EVT_BUTTON(wxProgressDialog2::ID_SKIP, wxProgressDialog2::OnSkip)
  EVT_CLOSE(wxProgressDialog2::OnClose)
wxEND_EVENT_TABLE()

wxProgressDialog2::wxProgressDialog2(const wxString& title, const wxString& message, int maximum,
                                     wxWindow* parent, int style, ProgressTimeEstimate::Clock clock)
  : m_parentTop(wxGetTopLevelParent(parent)),
    m_state((style & wxPD_CAN_ABORT) ? Running : NotCancellable),
    // A maximum below 1 has no gauge and needs no scaling (and a negative
    // one must not give a factor of 0).
    m_scaleFactor(maximum > 0 ? maximum / 65536 + 1 : 1),
    m_times(std::move(clock)),
    m_style(style)
{
  m_maximum = maximum / m_scaleFactor;

  // The dialog may disappear at any moment: never a parent for new windows.
  SetExtraStyle(GetExtraStyle() | wxWS_EX_TRANSIENT);
  Create(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
         wxDialogNameStr);

  int messageWidth = 0;
  const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  GetTextExtent(message, &messageWidth, nullptr, nullptr, nullptr, &font);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Messages are shown as they are: an '&' in a file name is no mnemonic.
  m_message = new wxStaticText(this, wxID_ANY, wxControl::EscapeMnemonics(message));
  sizer->Add(m_message, 0, wxLEFT | wxTOP, 2 * Margin);
  int height = m_message->GetSize().y + 2 * Margin;

  if (maximum > 0) {
    m_gauge = new wxGauge(this, wxID_ANY, m_maximum, wxDefaultPosition, wxDefaultSize,
                          wxGA_HORIZONTAL | ((style & wxPD_SMOOTH) ? wxGA_SMOOTH : 0));
    sizer->Add(m_gauge, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 2 * Margin);
    m_gauge->SetValue(0);
    height += m_gauge->GetSize().y + 2 * Margin;
  }

  wxStaticText* lastTimeLabel = nullptr;
  int timeLines = 0;
  if (style & wxPD_ELAPSED_TIME) lastTimeLabel = m_elapsed = CreateTimeLine("Elapsed time : ", sizer), ++timeLines;
  if (style & wxPD_ESTIMATED_TIME) lastTimeLabel = m_estimated = CreateTimeLine("Estimated time : ", sizer), ++timeLines;
  if (style & wxPD_REMAINING_TIME) lastTimeLabel = m_remaining = CreateTimeLine("Remaining time : ", sizer), ++timeLines;
  if (lastTimeLabel) height += timeLines * (lastTimeLabel->GetSize().y + Margin);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  if (style & wxPD_CAN_SKIP) {
    m_skipButton = new wxButton(this, ID_SKIP, "Skip");
    buttons->Add(m_skipButton, 0, wxALL, Margin);
  }
  if (style & wxPD_CAN_ABORT) {
    m_cancelButton = new wxButton(this, wxID_CANCEL);
    buttons->Add(m_cancelButton, 0, wxALL, Margin);
  } else {
    EnableCloseButton(false);
  }
  if (m_skipButton || m_cancelButton) height += wxButton::GetDefaultSize().y + 2 * Margin;
  sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, Margin);

  SetSizerAndFit(sizer);
  if (wxSystemSettings::GetScreenType() > wxSYS_SCREEN_PDA) {
    height += 2 * Margin;
    // A long message asks for a dialog wider than the screen: no wider than
    // the display's work area, frame included.
    const int width = 3 * std::max(2 * messageWidth, 4 * height / 3) / 2;
    const int frameWidth = GetSize().GetWidth() - GetClientSize().GetWidth();
    SetClientSize(std::min(width, displayArea(this).GetWidth() - frameWidth), height);
  }
  Centre(wxBOTH);

  // Other windows are disabled only while the dialog runs its final modal
  // loop (ShowModal does that itself): the disabler of the application-modal
  // style is released again before the dialog is first shown.
  if (style & wxPD_APP_MODAL) m_windowDisabler = new wxWindowDisabler(this);
  ReenableOtherWindows();
  Enable();

  if (m_elapsed) SetTimeLabel(0, m_elapsed);
}

wxProgressDialog2::~wxProgressDialog2()
{
  ReenableOtherWindows();
}

wxStaticText* wxProgressDialog2::CreateTimeLine(const wxString& caption, wxSizer* sizer)
{
  // Proportion 1 each: the caption's text is right-aligned in the left half,
  // the value's left-aligned in the right half.
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  auto* captionLabel = new wxStaticText(this, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                                        wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
  auto* value = new wxStaticText(this, wxID_ANY, "unknown", wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_LEFT | wxST_NO_AUTORESIZE);
  line->Add(captionLabel, 1);
  line->Add(value, 1, wxLEFT, Margin);
  sizer->Add(line, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, Margin);
  return value;
}

bool wxProgressDialog2::Update(int value, const wxString& newMessage, bool* skip)
{
  value /= m_scaleFactor;
  if (m_gauge && value <= m_maximum)
    // One step ahead below the maximum, so that the last step shows; full at it.
    m_gauge->SetValue(value < m_maximum ? std::max(value + 1, 0) : m_maximum);
  SetMessage(newMessage);
  if (HasTimeLines() && value != 0) SetTimeLabels(m_times.Update(value, m_maximum));
  if (value != m_maximum) return AfterUpdate(skip);

  if (m_state == Finished) return true;
  m_state = Finished;
  if (m_style & wxPD_AUTO_HIDE) {
    ReenableOtherWindows();
    Hide();
  } else {
    if (m_cancelButton) {
      m_cancelButton->Enable();
      m_cancelButton->SetLabel("Close");
    }
    if (m_skipButton) m_skipButton->Disable();
    EnableCloseButton(true);
    if (newMessage.empty() && m_message->GetLabelText() != "Done.") m_message->SetLabelText("Done.");
    wxYieldIfNeeded();
    ShowModal();
  }
  wxDialog::Update();
  return m_state != Cancelled;
}

bool wxProgressDialog2::Pulse(const wxString& newMessage, bool* skip)
{
  // Without a gauge there is nothing to pulse: only the message changes.
  SetMessage(newMessage);
  if (m_gauge) {
    m_gauge->Pulse();
    if (HasTimeLines()) SetTimeLabels(m_times.Pulse());
  }
  return AfterUpdate(skip);
}

bool wxProgressDialog2::AfterUpdate(bool* skip)
{
  // Lets the clicks on Cancel and Skip through, and repaints.
  wxYieldIfNeeded();
  wxDialog::Update();
  if (m_skipRequested && skip && !*skip) {
    *skip = true;
    m_skipRequested = false;
    if (m_skipButton) m_skipButton->Enable();
  }
  return m_state != Cancelled;
}

void wxProgressDialog2::Resume()
{
  m_state = Running;
  m_times.Resume();
  EnableButtons(true);
  m_skipRequested = false;
}

void wxProgressDialog2::DoCentre(int direction)
{
  wxDialog::DoCentre(direction);
  const wxRect area = displayArea(this);
  wxRect rect = GetRect();
  rect.x = std::max(area.x, std::min(rect.x, area.GetRight() + 1 - rect.width));
  rect.y = std::max(area.y, std::min(rect.y, area.GetBottom() + 1 - rect.height));
  if (rect.GetPosition() != GetPosition()) Move(rect.GetPosition());
}

bool wxProgressDialog2::Show(bool show)
{
  // Before hiding, so that the focus can go back to the window that had it.
  if (!show)
    ReenableOtherWindows();
  else if (HasTimeLines())
    m_times.Start();
  return wxDialog::Show(show);
}

void wxProgressDialog2::SetMessage(const wxString& message)
{
  if (!message.empty() && message != m_message->GetLabelText()) {
    m_message->SetLabelText(message);
    wxYieldIfNeeded();
  }
}

void wxProgressDialog2::SetTimeLabel(unsigned long seconds, wxStaticText* label)
{
  if (!label) return;
  const wxString text = ProgressTimeEstimate::Format(seconds);
  if (label->GetLabel() != text) label->SetLabel(text);
}

void wxProgressDialog2::SetTimeLabels(const ProgressTimeEstimate::Times& times)
{
  SetTimeLabel(times.elapsed, m_elapsed);
  SetTimeLabel(times.estimated, m_estimated);
  SetTimeLabel(times.remaining, m_remaining);
}

void wxProgressDialog2::EnableButtons(bool enable)
{
  if (m_cancelButton) m_cancelButton->Enable(enable);
  if (m_skipButton) m_skipButton->Enable(enable);
}

void wxProgressDialog2::ReenableOtherWindows()
{
  if (m_style & wxPD_APP_MODAL) {
    delete m_windowDisabler;
    m_windowDisabler = nullptr;
  } else if (m_parentTop) {
    m_parentTop->Enable();
  }
}

void wxProgressDialog2::OnCancel(wxCommandEvent& event)
{
  if (m_state == Finished) {
    // The final modal run: the dialog's own cancel handling ends it.
    event.Skip();
    return;
  }
  // Taken at once, seen by the owner at its next Update or Pulse.
  m_state = Cancelled;
  EnableButtons(false);
}

void wxProgressDialog2::OnSkip(wxCommandEvent&)
{
  if (m_skipButton) m_skipButton->Disable();
  m_skipRequested = true;
}

void wxProgressDialog2::OnClose(wxCloseEvent& event)
{
  if (m_state == NotCancellable && event.CanVeto()) {
    event.Veto();
  } else if (m_state == Finished || !event.CanVeto()) {
    event.Skip();
  } else {
    m_state = Cancelled;
    EnableButtons(false);
  }
}
