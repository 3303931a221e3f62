// The render-window host in a real frame under Xvfb: first-paint gate,
// button pairing, the y flip, wheel and keys, timers, sizes, and what the
// render window draws.
#include "wxVtk/tests/ViewWindowSupport.h"

#include <vtkNew.h>
#include <vtkRenderer.h>
#include <vtkWeakPointer.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

namespace {

using viewwindow::observe;
using viewwindow::sendKey;
using viewwindow::sendMouse;

// Each test gets a new, still hidden frame whose single child is the host, with one empty renderer
// on a red background and a counter of finished renders. Tests that need drawing or input call
// showAndPaint() first. They then feed events to the host and compare the VTK events, state or
// pixels that come out. The host is given up through VTK's reference count and the frame through
// wx, so TearDown has to handle both.
class HostTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    frame = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(20, 20), wxDefaultSize);
    host = new wxVTKRenderWindowInteractor(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           wxWANTS_CHARS, wxEmptyString);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(host, 1, wxEXPAND);
    frame->SetSizer(box);
    frame->SetClientSize(300, 300);
    renderer->SetBackground(1, 0, 0);
    host->GetRenderWindow()->AddRenderer(renderer);
    // The counter is attached while the frame is still hidden, so the very first completed render
    // is counted too.
    renders = observe(host->GetRenderWindow(), vtkCommand::EndEvent);
    // VTK's default style grabs the event focus on a press, which would hide
    // the releases from the counters here.
    host->SetInteractorStyle(nullptr);
  }
  void TearDown() override
  {
    // The host is null when a test has already dropped the last reference itself. Otherwise the
    // fixture's reference goes first, while the parent frame still exists. Destroy() on a frame
    // only queues the deletion, so events are run afterwards to finish it before the next test.
    if (host) host->Delete();
    frame->Destroy();
    viewwindow::settle();
  }
  // A failed ASSERT returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well.
  void showAndPaint()
  {
    frame->Show();
    ASSERT_TRUE(viewwindow::settleUntil([this] { return host->GetBoundHandle() != nullptr; }));
    // The result is dropped because the assertion below checks the same count and prints it on a
    // timeout.
    viewwindow::settleUntil([this] { return renders->Count > 0; });
    ASSERT_GT(renders->Count, 0);
  }
  int clientHeight() const { return host->GetWindowClientSize().GetHeight(); }

  wxFrame* frame = nullptr;
  wxVTKRenderWindowInteractor* host = nullptr;
  vtkNew<vtkRenderer> renderer;
  vtkSmartPointer<viewwindow::EventCounter> renders;
};

TEST_F(HostTest, RendersOnlyAfterTheFirstPaintAndThenDrawsThroughTheInteractor)
{
  EXPECT_EQ(host->GetEnabled(), 0);
  EXPECT_EQ(host->GetInitialized(), 0);
  // Both routes to a render are tried, through the interactor and straight on the render window,
  // since the gate has to hold for either.
  host->Render();
  host->GetRenderWindow()->Render();  // a view's direct render before the paint
  EXPECT_EQ(renders->Count, 0);
  EXPECT_TRUE(host->GetRenderWindow()->GetNeverRendered());

  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  EXPECT_EQ(host->GetBoundHandle(), host->GetHandle());
  EXPECT_EQ(host->GetInitialized(), 1);  // the first render initialises the interactor
  EXPECT_EQ(host->GetEnabled(), 1);
  EXPECT_EQ(host->GetRenderWindow()->GetSize()[0], 300);
  EXPECT_EQ(host->GetRenderWindow()->GetSize()[1], 300);
  EXPECT_EQ(viewwindow::centrePixel(host->GetRenderWindow()), (std::array<int, 3>{255, 0, 0}));

  // The colour changes before each render, so a frame left over from the previous one cannot pass.
  // The renderer holds no props, so the centre pixel is the plain background: (0, 1, 0) reads back
  // as 0, 255, 0.
  renderer->SetBackground(0, 1, 0);
  host->Render();
  EXPECT_EQ(viewwindow::centrePixel(host->GetRenderWindow()), (std::array<int, 3>{0, 255, 0}));
  // A direct render, outside any paint, draws through the window observers.
  renderer->SetBackground(0, 0, 1);
  host->GetRenderWindow()->Render();
  EXPECT_EQ(viewwindow::centrePixel(host->GetRenderWindow()), (std::array<int, 3>{0, 0, 255}));
}

TEST_F(HostTest, AHiddenCanvasTakesItsContextWithoutAnAssertion)
{
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  // wx's canvas refuses (with an assertion box in the program) to be made
  // current while hidden, yet a view left out of a one-view layout still
  // renders and releases its resources in its own context.
  int asserts = 0;
  // wxAssertHandler_t is a plain function pointer, so the lambda cannot capture; it reaches the
  // local count through this static pointer. The pointer is stale once the test returns, so the
  // previous handler must be back in place by then.
  static int* counter = nullptr;
  counter = &asserts;
  wxAssertHandler_t previous =
      wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString&, const wxString&) { ++*counter; });
  host->Hide();
  viewwindow::settle();
  // Taken after the hide has settled, so renders finished before it do not count towards the final
  // comparison.
  const int before = renders->Count;
  host->Render();
  host->GetRenderWindow()->Render();
  wxSetAssertHandler(previous);
  EXPECT_EQ(asserts, 0);
  EXPECT_TRUE(host->CanDraw());
  host->Show();
  viewwindow::settle();
  renderer->SetBackground(0, 1, 0);
  host->Render();
  EXPECT_GT(renders->Count, before);
  EXPECT_EQ(viewwindow::centrePixel(host->GetRenderWindow()), (std::array<int, 3>{0, 255, 0}));
}

TEST_F(HostTest, PairsOneButtonAtATimeAndFlipsTheVerticalPosition)
{
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  auto leftDown = observe(host, vtkCommand::LeftButtonPressEvent);
  auto leftUp = observe(host, vtkCommand::LeftButtonReleaseEvent);
  auto rightDown = observe(host, vtkCommand::RightButtonPressEvent);
  auto rightUp = observe(host, vtkCommand::RightButtonReleaseEvent);
  const int h = clientHeight();

  // wx counts y from the top and VTK from the bottom, so y becomes h - 1 - y. With a height of
  // 300, the top row 0 turns into 299, and the release at 299 below turns into 0.
  sendMouse(host, wxEVT_LEFT_DOWN, 10, 0);
  EXPECT_EQ(leftDown->Count, 1);
  EXPECT_TRUE(host->HasCapture());
  EXPECT_EQ(host->GetPressedButton(), wxEVT_LEFT_DOWN);
  EXPECT_EQ(host->GetEventPosition()[0], 10);
  EXPECT_EQ(host->GetEventPosition()[1], h - 1);

  // The left button is still held, so the right press and its release are both dropped: no VTK
  // event, and x stays 10 instead of becoming 20.
  sendMouse(host, wxEVT_RIGHT_DOWN, 20, 20);
  sendMouse(host, wxEVT_RIGHT_UP, 20, 20);
  EXPECT_EQ(rightDown->Count, 0);
  EXPECT_EQ(rightUp->Count, 0);
  EXPECT_EQ(host->GetEventPosition()[0], 10);  // ignored entirely

  sendMouse(host, wxEVT_LEFT_UP, 10, h - 1);
  EXPECT_EQ(leftUp->Count, 1);
  EXPECT_FALSE(host->HasCapture());
  EXPECT_EQ(host->GetPressedButton(), wxEVT_NULL);
  EXPECT_EQ(host->GetEventPosition()[1], 0);
  // The last position is still that of the left press, which shows that the ignored right click
  // did not enter the position history either.
  EXPECT_EQ(host->GetLastEventPosition()[1], h - 1);

  // Without capture a release outside is never seen: the press stays held.
  host->UseCaptureMouseOff();
  sendMouse(host, wxEVT_RIGHT_DOWN, 5, 5);
  EXPECT_FALSE(host->HasCapture());
  // The right button is now the held one, so this left press is dropped and the count stays at 1
  // from the first part of the test.
  sendMouse(host, wxEVT_LEFT_DOWN, 5, 5);
  EXPECT_EQ(leftDown->Count, 1);
  sendMouse(host, wxEVT_RIGHT_UP, 5, 5);
  EXPECT_EQ(rightUp->Count, 1);
}

TEST_F(HostTest, ALostCaptureDeliversTheHeldButtonsRelease)
{
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  auto middleUp = observe(host, vtkCommand::MiddleButtonReleaseEvent);
  sendMouse(host, wxEVT_MIDDLE_DOWN, 30, 30);
  ASSERT_TRUE(host->HasCapture());
  // The event is built and processed by hand, so the handler has run by the time
  // ProcessWindowEvent returns and the checks can follow directly.
  wxMouseCaptureLostEvent lost(host->GetId());
  lost.SetEventObject(host);
  host->ProcessWindowEvent(lost);
  EXPECT_EQ(middleUp->Count, 1);
  EXPECT_EQ(host->GetPressedButton(), wxEVT_NULL);
  // The loss was only simulated, so wx may still record the capture. Destroying a window that
  // holds it raises a wx assertion.
  if (host->HasCapture()) host->ReleaseMouse();
}

TEST_F(HostTest, RealMouseClicksAndTypedKeysReachTheInteractor)
{
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  // The simulator sends input to the display, not to a window: keys go to whatever has the focus
  // and clicks to whatever lies under the pointer.
  frame->Raise();
  host->SetFocus();
  viewwindow::settle();
  auto press = observe(host, vtkCommand::LeftButtonPressEvent);
  auto release = observe(host, vtkCommand::LeftButtonReleaseEvent);
  std::vector<char> typed;
  auto keys = observe(host, vtkCommand::KeyPressEvent);
  // The key code is read inside the callback because the interactor keeps just the latest one.
  keys->OnEvent = [&] { typed.push_back(host->GetKeyCode()); };

  wxUIActionSimulator simulator;
  // The simulator takes screen coordinates. Client y 250 in a height of 300 is expected back as
  // 300 - 1 - 250 = 49.
  const wxPoint target = host->ClientToScreen(wxPoint(40, 250));
  simulator.MouseMove(target);
  simulator.MouseClick();
  ASSERT_TRUE(viewwindow::settleUntil([&] { return release->Count == 1; }));
  EXPECT_EQ(press->Count, 1);
  EXPECT_EQ(host->GetEventPosition()[0], 40);
  EXPECT_EQ(host->GetEventPosition()[1], clientHeight() - 1 - 250);

  // The J key types 'j' (the tracer's key); with Shift, 'J'.
  simulator.Char('j');
  simulator.Char('J', wxMOD_SHIFT);
  ASSERT_TRUE(viewwindow::settleUntil([&] { return typed.size() >= 2; }));
  EXPECT_EQ(typed[0], 'j');
  EXPECT_EQ(typed.back(), 'J');
}

TEST_F(HostTest, KeyCodesAndSymbolsFollowTheKey)
{
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  auto press = observe(host, vtkCommand::KeyPressEvent);
  auto chars = observe(host, vtkCommand::CharEvent);
  auto release = observe(host, vtkCommand::KeyReleaseEvent);
  // One key and what the interactor must report for it. The symbols for down and up are separate
  // because they differ for Left and Right, which give "NoKey" on release, while Up, Down and the
  // page keys keep their names. Keys without a character, such as 400 or the arrows, give key code
  // 0.
  struct Row {
    int wxCode;
    bool shift;
    char keyCode;
    const char* downSym;
    const char* upSym;
  };
  const Row rows[] = {
      {'A', true, 'A', "NoKey", "NoKey"},      {'J', false, 'j', "NoKey", "NoKey"},
      {400, false, 0, "NoKey", "NoKey"},       {WXK_LEFT, false, 0, "Left", "NoKey"},
      {WXK_UP, false, 0, "Up", "Up"},          {WXK_RIGHT, false, 0, "Right", "NoKey"},
      {WXK_DOWN, false, 0, "Down", "Down"},    {WXK_PAGEUP, false, 0, "Page_Up", "Page_Up"},
      {WXK_PAGEDOWN, false, 0, "Page_Down", "Page_Down"}, {'5', false, '5', "NoKey", "NoKey"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wxCode);
    const int before = press->Count;
    EXPECT_TRUE(sendKey(host, wxEVT_KEY_DOWN, row.wxCode, row.shift));  // passed on
    EXPECT_EQ(press->Count, before + 1);
    // Each key down raises a KeyPressEvent and a CharEvent, so both counts move in step and share
    // one starting value.
    EXPECT_EQ(chars->Count, before + 1);
    EXPECT_EQ(host->GetKeyCode(), row.keyCode);
    EXPECT_STREQ(host->GetKeySym(), row.downSym);
    EXPECT_EQ(host->GetShiftKey(), row.shift ? 1 : 0);
    EXPECT_TRUE(sendKey(host, wxEVT_KEY_UP, row.wxCode, row.shift));
    EXPECT_STREQ(host->GetKeySym(), row.upSym);
  }
  EXPECT_EQ(release->Count, static_cast<int>(std::size(rows)));

  // Disabled: consumed, not passed on, no VTK event.
  host->Disable();
  EXPECT_FALSE(sendKey(host, wxEVT_KEY_DOWN, 'J'));
  EXPECT_EQ(press->Count, static_cast<int>(std::size(rows)));
}

TEST_F(HostTest, WheelActsWhileDisabledAndCarriesThePointerPosition)
{
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  auto forward = observe(host, vtkCommand::MouseWheelForwardEvent);
  auto backward = observe(host, vtkCommand::MouseWheelBackwardEvent);
  auto moves = observe(host, vtkCommand::MouseMoveEvent);
  host->Disable();
  sendMouse(host, wxEVT_MOTION, 5, 5);
  EXPECT_EQ(moves->Count, 0);
  // A rotation of 0 counts as backward; the positive 120 below counts as forward.
  sendMouse(host, wxEVT_MOUSEWHEEL, 50, 100, 0);
  EXPECT_EQ(backward->Count, 1);
  EXPECT_EQ(forward->Count, 0);
  sendMouse(host, wxEVT_MOUSEWHEEL, 70, 10, 120);
  EXPECT_EQ(forward->Count, 1);
  EXPECT_EQ(host->GetEventPosition()[0], 70);
  // The wheel moves the event position even while disabled, with the same flip: 300 - 1 - 10 =
  // 289.
  EXPECT_EQ(host->GetEventPosition()[1], clientHeight() - 1 - 10);
  host->Enable();
  sendMouse(host, wxEVT_MOTION, 5, 5);
  EXPECT_EQ(moves->Count, 1);
}

TEST_F(HostTest, TimersFireOnceAndNotWhenDisabled)
{
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  auto timers = observe(host, vtkCommand::TimerEvent);
  EXPECT_EQ(host->CreateTimer(VTKI_TIMER_FIRST), 1);
  EXPECT_EQ(host->DestroyTimer(), 1);  // the shot still arrives
  ASSERT_TRUE(viewwindow::settleUntil([&] { return timers->Count == 1; }));
  viewwindow::pumpFor(150);  // let a second shot show up, if any
  EXPECT_EQ(timers->Count, 1);
  // This older kind of timer passes no call data, while the timers with an id below pass a pointer
  // to it. That is why the callback checks for null before reading.
  EXPECT_EQ(timers->LastCallData, nullptr);

  // VTK 9's timers through the same wx timer, with VTK's id handed back.
  const int id = host->CreateRepeatingTimer(10);
  int seenId = -1;
  timers->OnEvent = [&] {
    if (timers->LastCallData) seenId = *static_cast<int*>(timers->LastCallData);
  };
  // One count is left from the single shot, so reaching 3 takes at least two shots of the
  // repeating timer.
  ASSERT_TRUE(viewwindow::settleUntil([&] { return timers->Count >= 3; }));
  EXPECT_EQ(seenId, id);
  EXPECT_EQ(host->DestroyTimer(id), 1);
  viewwindow::settle();
  const int stopped = timers->Count;
  // The timer is armed before the interactor is disabled, so its shot falls due in the disabled
  // state and must be swallowed.
  host->CreateTimer(VTKI_TIMER_UPDATE);
  host->Disable();
  viewwindow::pumpFor(150);
  EXPECT_EQ(timers->Count, stopped);
}

TEST_F(HostTest, SizeEventsResizeOnlyOnChangeAndAlwaysConfigure)
{
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  auto configures = observe(host, vtkCommand::ConfigureEvent);
  // vtkRenderWindow marks itself modified when its size changes, so an unchanged time shows that
  // the equal size was not applied again.
  auto modified = host->GetRenderWindow()->GetMTime();
  // GetSize is qualified because the wx and the VTK base class each have one.
  wxSizeEvent same(host->wxGLCanvas::GetSize(), host->GetId());
  same.SetEventObject(host);
  host->ProcessWindowEvent(same);
  EXPECT_EQ(configures->Count, 1);
  EXPECT_EQ(host->GetRenderWindow()->GetMTime(), modified);

  frame->SetClientSize(200, 150);
  ASSERT_TRUE(viewwindow::settleUntil([&] { return host->GetRenderWindow()->GetSize()[1] == 150; }));
  EXPECT_EQ(host->GetRenderWindow()->GetSize()[0], 200);
  // A lower bound, since one resize may arrive as several size events.
  EXPECT_GE(configures->Count, 2);
}

TEST_F(HostTest, StartRefusesAndStereoRequestsAQuadBufferWindow)
{
  // With an ErrorEvent observer attached, VTK hands the error text to it instead of the output
  // window, so the message can be compared.
  auto errors = vtkSmartPointer<viewwindow::EventCounter>::New();
  errors->KeepText = true;
  host->AddObserver(vtkCommand::ErrorEvent, errors);
  host->Start();
  ASSERT_EQ(errors->Texts.size(), 1u);
  EXPECT_NE(errors->Texts[0].find(
                "wxVTKRenderWindowInteractor::Start()     interactor cannot control event loop."),
            std::string::npos);

  EXPECT_TRUE(host->IsA("vtkRenderWindowInteractor"));
  EXPECT_STREQ(host->GetClassName(), "wxVTKRenderWindowInteractor");
  EXPECT_TRUE(host->IsKindOf(wxClassInfo::FindClass("wxVTKRenderWindowInteractor")));
  // The frame is not shown in this test, so these are checks of the requested settings, not of a
  // stereo picture.
  host->StereoOn();
  EXPECT_EQ(host->GetStereo(), 1);
  EXPECT_EQ(host->GetRenderWindow()->GetStereoCapableWindow(), 1);
  EXPECT_EQ(host->GetRenderWindow()->GetStereoType(), VTK_STEREO_CRYSTAL_EYES);
}

TEST_F(HostTest, TheLastReleaseDestroysTheWindowAndItsRenderWindow)
{
  ASSERT_NO_FATAL_FAILURE(showAndPaint());
  // Weak pointers hold no reference and turn null when their object dies, so they can watch the
  // destruction without delaying it.
  vtkWeakPointer<vtkRenderWindowInteractor> interactor = host;
  vtkWeakPointer<vtkRenderWindow> window = host->GetRenderWindow();
  host->Register(nullptr);  // a second holder, like a view
  // This drops one of two references, so the interactor lives on and is still the frame's child.
  // The UnRegister below drops the other, which also removes the wx window from the frame.
  host->Delete();
  EXPECT_NE(interactor, nullptr);
  EXPECT_EQ(frame->GetChildren().GetCount(), 1u);
  host->UnRegister(nullptr);
  // Cleared so that TearDown does not call Delete() on the destroyed host.
  host = nullptr;
  EXPECT_EQ(interactor, nullptr);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(frame->GetChildren().GetCount(), 0u);
}

}  // namespace
