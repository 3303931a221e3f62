/*
 * Works the progress dialog by hand, calling Update and Pulse as a long operation would, and reads
 * the outcome from its labels, gauge, buttons and state. Clicks are posted to the event queue and
 * take effect when one of those calls, or a modal loop, pumps events. Time lines are tested with a
 * clock passed to the constructor. Where finishing blocks until the user closes the dialog, a
 * timer running inside that loop gives the answer. After each test no top-level window may be left
 * disabled.
 */
#include "wxVtk/wxProgressDialog2.h"

#include "WxTestEnvironment.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <functional>
#include <string>
#include <vector>

using wxvtk_test::disabledTopLevelWindows;
using wxvtk_test::settle;

namespace {

// "(none)" stands for a label that was not built, so one comparison covers both its absence and
// its text. GetLabelText drops mnemonic marks, so an ampersand comes back only if the dialog
// escaped it.
std::string text(wxStaticText* label)
{
  return label ? label->GetLabelText().ToStdString() : "(none)";
}

// The click is only queued, so the caller has to follow it with an Update, a Pulse or a running
// loop before its effect can be seen. The button must exist.
void clickButton(wxButton* button)
{
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  wxPostEvent(button, click);
}

// Runs check every few milliseconds of the event loop until it returns true.
// Used to answer the final modal run of a dialog from inside its loop.
class Poller : public wxTimer {
public:
  // Ticks start at construction but arrive only while events are pumped. What check refers to must
  // outlive the timer.
  explicit Poller(std::function<bool()> check) : m_check(std::move(check)) { Start(10); }
  void Notify() override
  {
    // Stopping after the first true makes the answer happen once, and lets a test see from
    // IsRunning whether it was given.
    if (m_check()) Stop();
  }

private:
  std::function<bool()> m_check;
};

// Every test has a shown main frame as parent, and ends with every top-level
// window enabled and every window gone.
class ProgressDialog2 : public ::testing::Test {
protected:
  void SetUp() override
  {
    frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(0, 0), wxSize(300, 200));
    // A second top-level window that is not the dialog's parent, so that disabling of unrelated
    // windows would show up as well.
    other = new wxFrame(nullptr, wxID_ANY, "other", wxPoint(400, 0), wxSize(200, 100));
    frame->Show();
    other->Show();
    settle();
  }
  void TearDown() override
  {
    settle();
    // Looked at before the frames are destroyed, as they are the windows a dialog could have left
    // disabled.
    EXPECT_EQ(std::vector<std::string>{}, disabledTopLevelWindows());
    frame->Destroy();
    other->Destroy();
    settle();
  }
  wxFrame* frame = nullptr;
  wxFrame* other = nullptr;
};

const int kAllTimes = wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME | wxPD_REMAINING_TIME;

}  // namespace

TEST_F(ProgressDialog2, IsBuiltHiddenWithTheRequestedParts)
{
  // The state is compared as a number: -1 in the row without Cancel, 1 in the two rows with it. A
  // maximum of 0 asks for a dialog without a gauge.
  const struct {
    const char* name;
    int maximum, style;
    bool gauge, cancel, skip, times;
    int state;
  } cases[] = {
      {"the system's use", 100, wxPD_AUTO_HIDE, true, false, false, false, -1},
      {"application-modal, every part", 100,
       wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_CAN_SKIP | wxPD_SMOOTH | kAllTimes, true, true, true,
       true, 1},
      {"no gauge", 0, wxPD_CAN_ABORT | wxPD_ELAPSED_TIME, false, true, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* dialog = new wxProgressDialog2("Please wait", "Adding files...", c.maximum, frame, c.style);
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_TRUE(dialog->IsEnabled());
    EXPECT_EQ(std::vector<std::string>{}, disabledTopLevelWindows());
    EXPECT_EQ(c.state, dialog->GetState());
    EXPECT_EQ("wxProgressDialog2", wxString(dialog->GetClassInfo()->GetClassName()));
    EXPECT_EQ("Adding files...", text(dialog->GetMessageLabel()));
    // This and the two similar checks below stop the test on a mismatch, because the lines after
    // them use the pointer.
    ASSERT_EQ(c.gauge, dialog->GetGauge() != nullptr);
    if (c.gauge) {
      EXPECT_EQ(100, dialog->GetGauge()->GetRange());
      EXPECT_EQ(0, dialog->GetGauge()->GetValue());
    }
    ASSERT_EQ(c.cancel, dialog->GetCancelButton() != nullptr);
    if (c.cancel) {
      EXPECT_EQ(wxID_CANCEL, dialog->GetCancelButton()->GetId());
    }
    ASSERT_EQ(c.skip, dialog->GetSkipButton() != nullptr);
    if (c.skip) {
      EXPECT_EQ(32000, dialog->GetSkipButton()->GetId());
      EXPECT_EQ("Skip", dialog->GetSkipButton()->GetLabel());
    }
    EXPECT_EQ(c.times ? "0:00:00" : "(none)", text(dialog->GetElapsedLabel()));
    // Before any progress the lines read "unknown" in lower case, unlike the "Unknown" that a
    // pulse puts there. The last row asks for the elapsed time only, so here it expects "(none)".
    EXPECT_EQ((c.style & wxPD_ESTIMATED_TIME) ? "unknown" : "(none)", text(dialog->GetEstimatedLabel()));
    EXPECT_EQ((c.style & wxPD_REMAINING_TIME) ? "unknown" : "(none)", text(dialog->GetRemainingLabel()));
    dialog->Destroy();
    settle();
  }
  EXPECT_NE(nullptr, wxClassInfo::FindClass("wxProgressDialog2"));
}

TEST_F(ProgressDialog2, ScalesLargeMaximaAndEndsOnlyAtTheMaximum)
{
  auto* dialog = new wxProgressDialog2("Please wait", "Scanning", 200000, frame, wxPD_AUTO_HIDE);
  wxGauge* gauge = dialog->GetGauge();
  dialog->Show();
  // A maximum of 200000 is divided by 4 to give a gauge range of 50000; values passed to Update
  // stay in the caller's units and are divided the same way.
  EXPECT_EQ(4, dialog->GetScaleFactor());
  EXPECT_EQ(50000, gauge->GetRange());

  EXPECT_TRUE(dialog->Update(100000));
  // 100000 / 4 = 25000, plus the one step.
  EXPECT_EQ(25001, gauge->GetValue());  // one step ahead
  EXPECT_TRUE(dialog->Update(300000));  // above the maximum: nothing
  EXPECT_EQ(25001, gauge->GetValue());
  EXPECT_TRUE(dialog->IsShown());
  EXPECT_EQ(wxProgressDialog2::NotCancellable, dialog->GetState());
  EXPECT_TRUE(dialog->Update(199999));
  // 199999 / 4 is cut to 49999, and the step ahead fills the gauge. The end is judged by the
  // unscaled value, so the dialog goes on.
  EXPECT_EQ(50000, gauge->GetValue());
  EXPECT_EQ(wxProgressDialog2::NotCancellable, dialog->GetState());

  EXPECT_TRUE(dialog->Update(200000));  // the end: full gauge, hidden
  EXPECT_EQ(50000, gauge->GetValue());
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(wxProgressDialog2::Finished, dialog->GetState());
  EXPECT_TRUE(dialog->Update(200000, "again"));  // harmless
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(wxProgressDialog2::Finished, dialog->GetState());
  dialog->Destroy();
}

TEST_F(ProgressDialog2, WithoutGaugeTheFirstUpdateEndsAndPulseOnlyChangesTheMessage)
{
  auto* dialog = new wxProgressDialog2("Please wait", "Saving", 0, frame, wxPD_AUTO_HIDE | kAllTimes);
  dialog->Show();
  EXPECT_TRUE(dialog->Pulse("Saving files..."));
  EXPECT_EQ("Saving files...", text(dialog->GetMessageLabel()));
  EXPECT_EQ("0:00:00", text(dialog->GetElapsedLabel()));
  EXPECT_EQ("unknown", text(dialog->GetEstimatedLabel()));
  // With a maximum of 0 the value 0 is already the end, so the first update finishes and hides the
  // dialog.
  EXPECT_TRUE(dialog->Update(0));
  EXPECT_EQ(wxProgressDialog2::Finished, dialog->GetState());
  EXPECT_FALSE(dialog->IsShown());
  dialog->Destroy();
}

TEST_F(ProgressDialog2, TimeLinesFollowTheClockFromShow)
{
  unsigned long now = 5000;
  auto* dialog = new wxProgressDialog2("Please wait", "Building volumes...", 100, frame,
                                       wxPD_AUTO_HIDE | kAllTimes, [&now] { return now; });
  now = 5100;  // the clock starts again when the dialog is shown
  dialog->Show();
  now = 5102;
  // An estimate divides by the value, so there is none to make at 0; even the elapsed line stays,
  // although two seconds have passed.
  EXPECT_TRUE(dialog->Update(0));  // value 0: the lines are not touched
  EXPECT_EQ("0:00:00", text(dialog->GetElapsedLabel()));
  EXPECT_EQ("unknown", text(dialog->GetEstimatedLabel()));
  EXPECT_EQ("unknown", text(dialog->GetRemainingLabel()));

  // Two seconds for 40 of 100 give 2 * 100 / 40 = 5 seconds in all and 3 remaining. The estimate
  // appears at once because the work is in its first seconds.
  EXPECT_TRUE(dialog->Update(40, "Building volume 2"));
  EXPECT_EQ("0:00:02", text(dialog->GetElapsedLabel()));
  EXPECT_EQ("0:00:05", text(dialog->GetEstimatedLabel()));
  EXPECT_EQ("0:00:03", text(dialog->GetRemainingLabel()));
  EXPECT_EQ("Building volume 2", text(dialog->GetMessageLabel()));

  // 3725 seconds are 1 hour, 2 minutes and 5 seconds, counted from the 5100 at which the dialog
  // was shown, not from the 5000 of its construction.
  now = 5100 + 3725;
  EXPECT_TRUE(dialog->Pulse());  // an empty message keeps the line as it is
  EXPECT_EQ("1:02:05", text(dialog->GetElapsedLabel()));
  EXPECT_EQ("Unknown", text(dialog->GetEstimatedLabel()));
  EXPECT_EQ("Unknown", text(dialog->GetRemainingLabel()));
  EXPECT_EQ("Building volume 2", text(dialog->GetMessageLabel()));

  // Without escaping, the ampersand would be taken for a mnemonic mark and lost from the label.
  EXPECT_TRUE(dialog->Update(60, "Saving R&D files"));  // shown as written
  EXPECT_EQ("Saving R&D files", text(dialog->GetMessageLabel()));
  dialog->Destroy();
}

TEST_F(ProgressDialog2, CancelHoldsUntilResume)
{
  auto* dialog = new wxProgressDialog2("Please wait", "Work", 100, frame,
                                       wxPD_AUTO_HIDE | wxPD_CAN_ABORT | wxPD_CAN_SKIP);
  dialog->Show();
  EXPECT_TRUE(dialog->Update(10));
  clickButton(dialog->GetCancelButton());
  EXPECT_FALSE(dialog->Update(20));  // the click is seen inside the update
  EXPECT_EQ(wxProgressDialog2::Cancelled, dialog->GetState());
  EXPECT_FALSE(dialog->GetCancelButton()->IsEnabled());
  EXPECT_FALSE(dialog->GetSkipButton()->IsEnabled());
  // The cancel is not used up by being reported once: each Pulse or Update below the maximum
  // returns false until Resume is called.
  EXPECT_FALSE(dialog->Pulse());
  EXPECT_FALSE(dialog->Update(99));

  dialog->Resume();
  EXPECT_EQ(wxProgressDialog2::Running, dialog->GetState());
  EXPECT_TRUE(dialog->GetCancelButton()->IsEnabled());
  EXPECT_TRUE(dialog->GetSkipButton()->IsEnabled());
  EXPECT_TRUE(dialog->Update(30));
  EXPECT_TRUE(dialog->Pulse());

  // A close request from the title bar is a cancel too; the end still ends.
  dialog->Close();
  // Unlike a posted click, Close is handled within the call, so the state has changed without an
  // update in between.
  EXPECT_EQ(wxProgressDialog2::Cancelled, dialog->GetState());
  EXPECT_FALSE(dialog->Update(40));
  // Reaching the maximum outranks a pending cancel: the call returns true and the state becomes
  // Finished instead of Cancelled.
  EXPECT_TRUE(dialog->Update(100));
  EXPECT_EQ(wxProgressDialog2::Finished, dialog->GetState());
  EXPECT_FALSE(dialog->IsShown());
  dialog->Destroy();
}

TEST_F(ProgressDialog2, CancelClickedWithTheMouse)
{
  // Away from where the other tests, which may share the X server, put
  // their windows.
  frame->Move(850, 650);
  auto* dialog = new wxProgressDialog2("Please wait", "Work", 100, frame,
                                       wxPD_AUTO_HIDE | wxPD_CAN_ABORT | wxPD_APP_MODAL);
  dialog->Show();
  dialog->Raise();
  // The button's place on the screen is known only after the window has been laid out and shown.
  settle();
  wxButton* cancel = dialog->GetCancelButton();
  const wxRect rect = cancel->GetScreenRect();
  wxUIActionSimulator mouse;
  mouse.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2);
  // The button must have seen the pointer come in before it takes a click.
  wxPoint pointer;
  // Waits about two seconds at most, pumping events so that the window under the pointer can
  // change.
  for (int i = 0; i < 400 && wxFindWindowAtPointer(pointer) != cancel; ++i) {
    wxYield();
    wxMilliSleep(5);
  }
  ASSERT_EQ(cancel, wxFindWindowAtPointer(pointer));
  for (int i = 0; i < 5; ++i) wxYield();
  mouse.MouseClick();
  // X delivers the click asynchronously: work on until an update sees it.
  int updates = 0;
  while (dialog->Update(updates % 100) && ++updates < 2000) wxMilliSleep(2);
  // updates % 100 stays between 0 and 99 and so never reaches the maximum; the loop can end only
  // by a cancel or after 2000 rounds. When Update returns false the counter is not raised, which
  // keeps it below 2000 on success.
  EXPECT_LT(updates, 2000) << "the click never reached the dialog";
  EXPECT_EQ(wxProgressDialog2::Cancelled, dialog->GetState());
  EXPECT_FALSE(cancel->IsEnabled());
  dialog->Destroy();
}

TEST_F(ProgressDialog2, SkipSetsTheFlagOfExactlyOneUpdate)
{
  auto* dialog = new wxProgressDialog2("Please wait", "Work", 100, frame,
                                       wxPD_AUTO_HIDE | wxPD_CAN_SKIP);
  dialog->Show();
  EXPECT_EQ(wxProgressDialog2::NotCancellable, dialog->GetState());
  clickButton(dialog->GetSkipButton());
  EXPECT_TRUE(dialog->Update(10));  // no flag passed: the request waits
  // A disabled Skip button is the visible sign of a request that no caller has received yet.
  EXPECT_FALSE(dialog->GetSkipButton()->IsEnabled());
  bool already = true;
  EXPECT_TRUE(dialog->Update(15, "", &already));  // a flag already set: waits too
  EXPECT_FALSE(dialog->GetSkipButton()->IsEnabled());

  bool first = false, second = false, third = false;
  EXPECT_TRUE(dialog->Update(20, "", &first));
  // Handing the request over clears it and enables the button again, which is why the Pulse that
  // follows leaves its flag false.
  EXPECT_TRUE(first);
  EXPECT_TRUE(dialog->GetSkipButton()->IsEnabled());
  EXPECT_TRUE(dialog->Pulse("", &second));
  EXPECT_FALSE(second);
  clickButton(dialog->GetSkipButton());
  // The second click is picked up and delivered by Pulse alone, so both calls carry skip requests.
  EXPECT_TRUE(dialog->Pulse("", &third));
  EXPECT_TRUE(third);

  // Without Cancel the title bar cannot close it either.
  EXPECT_FALSE(dialog->Close());
  // The refused close request leaves no trace: it does not turn into a cancel, and the dialog can
  // still be used.
  EXPECT_EQ(wxProgressDialog2::NotCancellable, dialog->GetState());
  dialog->Destroy();
}

TEST_F(ProgressDialog2, FinishingWithoutAutoHideWaitsForClose)
{
  // Neither style has wxPD_AUTO_HIDE, so reaching the maximum starts a modal run. The second row
  // has no Cancel button and can be closed only by a close request.
  const struct {
    const char* name;
    int style;
    bool byCloseRequest;
  } cases[] = {
      {"Close button", wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_CAN_SKIP, false},
      {"title bar", wxPD_CAN_SKIP, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* dialog = new wxProgressDialog2("Please wait", "Work", 100, frame, c.style);
    dialog->Show();
    EXPECT_TRUE(dialog->Update(50));
    std::string message, cancelLabel;
    // Both start at the opposite of what is expected later, so a final run that was never looked
    // into fails the checks.
    bool cancelEnabled = false, skipEnabled = true;
    // Seen and answered from inside the final modal run.
    Poller answer([&] {
      // The timer may also tick during ordinary updates; returning false keeps it polling until
      // the final run has begun.
      if (!dialog->IsModal()) return false;
      message = text(dialog->GetMessageLabel());
      if (wxButton* cancel = dialog->GetCancelButton()) {
        cancelLabel = cancel->GetLabel().ToStdString();
        cancelEnabled = cancel->IsEnabled();
      }
      // No null check is needed, as both rows ask for a Skip button.
      skipEnabled = dialog->GetSkipButton()->IsEnabled();
      if (c.byCloseRequest)
        dialog->Close();
      else
        clickButton(dialog->GetCancelButton());
      return true;
    });
    // Blocks in the modal loop until the poller has answered from within it.
    EXPECT_TRUE(dialog->Update(100));
    EXPECT_FALSE(answer.IsRunning()) << "Update returned before the dialog was closed";
    answer.Stop();
    EXPECT_EQ("Done.", message);
    if (dialog->GetCancelButton()) {
      // The former Cancel button is reused to close the finished dialog, with a new label and
      // enabled.
      EXPECT_EQ("Close", cancelLabel);
      EXPECT_TRUE(cancelEnabled);
    }
    EXPECT_FALSE(skipEnabled);
    EXPECT_FALSE(dialog->IsModal());
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(wxProgressDialog2::Finished, dialog->GetState());
    dialog->Destroy();
    settle();
  }
}

TEST_F(ProgressDialog2, HidingAndDestructionReenableOtherWindows)
{
  // Without the application-modal style the top-level parent is enabled
  // again whenever the dialog hides or goes.
  wxWindow* child = new wxWindow(frame, wxID_ANY);
  // The parent is a plain child window, so the dialog has to find the frame above it to enable the
  // right one.
  auto* dialog = new wxProgressDialog2("Please wait", "Work", 100, child, wxPD_AUTO_HIDE);
  dialog->Show();
  // Disabled by hand before each step, so that the frame can be found enabled afterwards only if
  // hiding, finishing or deleting the dialog did it.
  frame->Disable();
  dialog->Hide();
  EXPECT_TRUE(frame->IsEnabled());
  frame->Disable();
  EXPECT_TRUE(dialog->Update(100));  // auto-hide at the end
  EXPECT_TRUE(frame->IsEnabled());
  frame->Disable();
  // Deleted directly, since Destroy would put the destructor off until idle time and the next line
  // checks its effect at once.
  delete dialog;
  EXPECT_TRUE(frame->IsEnabled());

  // An application-modal dialog holds no disabler while the work runs.
  auto* modal = new wxProgressDialog2("Please wait", "Work", 100, frame,
                                      wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_CAN_ABORT);
  modal->Show();
  EXPECT_TRUE(modal->Update(30));
  // Checked while the dialog is still shown and the work is at 30, where a window disabler kept
  // between updates would be visible.
  EXPECT_EQ(std::vector<std::string>{}, disabledTopLevelWindows());
  modal->Destroy();
}
