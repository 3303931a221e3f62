// Progress dialog of long steps: a message, a gauge, optional elapsed,
// estimated and remaining times, optional Skip and Cancel buttons.
//
// Unlike wx's own progress dialog it is built hidden and its clock starts
// each time it is shown, so that an owner can build it before the work and
// show it when the work really starts.  While the work runs the dialog is
// modeless and disables no other window; only the final run of a dialog
// without wxPD_AUTO_HIDE is modal.  Updates process pending events, so the
// owner's code must tolerate handlers (the dialog's Cancel and Skip among
// them) running inside Update and Pulse.  GUI thread only.
#ifndef WXVTK_WXPROGRESSDIALOG2_H
#define WXVTK_WXPROGRESSDIALOG2_H

#include "wxVtk/ProgressTimeEstimate.h"

#include <wx/dialog.h>
#include <wx/progdlg.h>
#include <wx/weakref.h>

class wxButton;
class wxGauge;
class wxStaticText;
class wxWindowDisabler;

class wxProgressDialog2 : public wxDialog
{
public:
  // Identifier of the Skip button.
  static constexpr int ID_SKIP = 32000;

  enum State { NotCancellable = -1, Cancelled = 0, Running = 1, Finished = 2 };

  // style: the wxPD_* flags (wxPD_CAN_ABORT, wxPD_APP_MODAL, wxPD_AUTO_HIDE,
  // wxPD_ELAPSED_TIME, wxPD_ESTIMATED_TIME, wxPD_SMOOTH, wxPD_REMAINING_TIME,
  // wxPD_CAN_SKIP).  A maximum below 1 gives no gauge.  clock: seconds; the
  // system clock unless a caller needs another.
  wxProgressDialog2(const wxString& title, const wxString& message, int maximum = 100,
                    wxWindow* parent = nullptr, int style = wxPD_APP_MODAL | wxPD_AUTO_HIDE,
                    ProgressTimeEstimate::Clock clock = ProgressTimeEstimate::SystemClock);
  ~wxProgressDialog2() override;

  // value between 0 and the maximum given to the constructor; the maximum
  // ends the work.  Returns false once the user has cancelled.  skip, when
  // given and false, is set to true by one update after a click on Skip.
  virtual bool Update(int value, const wxString& newMessage = wxEmptyString, bool* skip = nullptr);
  // Work of unknown amount: the gauge pulses.  Same result as Update.
  virtual bool Pulse(const wxString& newMessage = wxEmptyString, bool* skip = nullptr);
  // Clears a cancel or skip request and enables the buttons again.
  void Resume();

  bool Show(bool show = true) override;

  // wxWindow::Update (repaint now), hidden by the Update above otherwise.
  using wxDialog::Update;

  State GetState() const { return m_state; }
  wxGauge* GetGauge() const { return m_gauge; }
  wxStaticText* GetMessageLabel() const { return m_message; }
  wxStaticText* GetElapsedLabel() const { return m_elapsed; }
  wxStaticText* GetEstimatedLabel() const { return m_estimated; }
  wxStaticText* GetRemainingLabel() const { return m_remaining; }
  wxButton* GetCancelButton() const { return m_cancelButton; }
  wxButton* GetSkipButton() const { return m_skipButton; }
  int GetScaleFactor() const { return m_scaleFactor; }
  int GetProgressStyle() const { return m_style; }

protected:
  // Centres over the parent as asked, then keeps the dialog whole on the
  // parent's display.
  void DoCentre(int direction) override;

private:
  wxStaticText* CreateTimeLine(const wxString& caption, wxSizer* sizer);
  bool HasTimeLines() const { return m_elapsed || m_estimated || m_remaining; }
  void SetMessage(const wxString& message);
  void SetTimeLabel(unsigned long seconds, wxStaticText* label);
  void SetTimeLabels(const ProgressTimeEstimate::Times& times);
  bool AfterUpdate(bool* skip);
  void EnableButtons(bool enable);
  void ReenableOtherWindows();

  void OnCancel(wxCommandEvent& event);
  void OnSkip(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  wxGauge* m_gauge = nullptr;
  wxStaticText* m_message = nullptr;
  wxStaticText* m_elapsed = nullptr;
  wxStaticText* m_estimated = nullptr;
  wxStaticText* m_remaining = nullptr;
  wxWeakRef<wxWindow> m_parentTop;
  State m_state;
  bool m_skipRequested = false;
  wxButton* m_cancelButton = nullptr;
  wxButton* m_skipButton = nullptr;
  int m_maximum;
  int m_scaleFactor;
  ProgressTimeEstimate m_times;
  // The wxPD_* flags, kept apart from the window style, whose low bits mean
  // other things to a dialog (wxPD_SMOOTH is wxDIALOG_NO_PARENT).
  int m_style;
  wxWindowDisabler* m_windowDisabler = nullptr;

  wxDECLARE_CLASS(wxProgressDialog2);
  wxDECLARE_EVENT_TABLE();
};

#endif
