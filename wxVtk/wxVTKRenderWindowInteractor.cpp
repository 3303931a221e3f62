/*
 * Runs VTK interaction inside a wx window. wx events arrive through handlers bound in the
 * constructor; most of them first store position, modifiers and key data in the interactor, then
 * invoke the matching VTK event. Drawing depends on the first paint: OnPaint calls BindContext,
 * which creates the GL context and records BoundHandle, and Render does nothing until that has
 * happened. In the other direction, OnWindowEvent answers the render window's requests to make the
 * context current, report on it and swap buffers. One wx timer serves both the CreateTimer path
 * and the VTK timer id path.
 */
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkObjectFactory.h>

#include <wx/dcclient.h>
#include <wx/utils.h>

#include <cctype>

// The abstract form registers wx class information without dynamic creation, since the constructor
// needs a parent.
wxIMPLEMENT_ABSTRACT_CLASS(wxVTKRenderWindowInteractor, wxWindow);

namespace {

// Built once, on the first call, by the lambda. The constructor passes the result to the
// wxGLCanvas base, so it has to exist before any member of the class does; a function-local static
// guarantees that.
const wxGLAttributes& canvasAttributes()
{
  static wxGLAttributes attributes = [] {
    wxGLAttributes a;
    a.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).EndList();
    return a;
  }();
  return attributes;
}

// The character a key types: wx reports letters in upper case on key down
// and key up, whatever Shift and Caps Lock say.
char typedCharacter(const wxKeyEvent& event)
{
  // Codes outside 0..255, such as the arrow keys, give 0, meaning no character.
  const int code = event.GetKeyCode();
  if (code < 0 || code >= 256) return 0;
  if (code >= 'A' && code <= 'Z') {
    // Shift and Caps Lock cancel each other, hence the inequality. For the A key (code 65), either
    // one alone gives 'A'; both or neither give 'a' (97).
    const bool upper = event.ShiftDown() != wxGetKeyState(WXK_CAPITAL);
    return static_cast<char>(upper ? code : std::tolower(code));
  }
  return static_cast<char>(code);
}

// Names the key for SetKeySym. Left and Right are named only on the way down and become "NoKey" on
// release; the other listed keys keep their name in both directions.
const char* keySymbol(int code, bool down)
{
  switch (code) {
    case WXK_LEFT: return down ? "Left" : "NoKey";
    case WXK_UP: return "Up";
    case WXK_RIGHT: return down ? "Right" : "NoKey";
    case WXK_DOWN: return "Down";
    case WXK_PAGEUP: return "Page_Up";
    case WXK_PAGEDOWN: return "Page_Down";
    default: return "NoKey";
  }
}

}  // namespace

// Timer is constructed with TimerId and this as owner, which is what the wxEVT_TIMER binding below
// matches on.
wxVTKRenderWindowInteractor::wxVTKRenderWindowInteractor(wxWindow* parent, wxWindowID id,
                                                         const wxPoint& pos, const wxSize& size,
                                                         long style, const wxString& name)
    : wxGLCanvas(parent, canvasAttributes(), id, pos, size, style, name), Timer(this, TimerId)
{
  // Painting goes through OpenGL only; wx must not erase under it.
  wxGLCanvas::SetBackgroundStyle(wxBG_STYLE_PAINT);
  // The field starts at 0, so capturing is switched on here.
  this->SetUseCaptureMouse(1);

  vtkGenericOpenGLRenderWindow* window = vtkGenericOpenGLRenderWindow::New();
  // Nothing can draw before the first paint has bound a GL context.
  window->SetReadyForRendering(false);
  window->SetMultiSamples(0);
  // The observer holds a raw pointer to this object as client data, so the destructor has to
  // detach it from the render window, which other holders may keep alive longer.
  this->WindowObserver = vtkCallbackCommand::New();
  this->WindowObserver->SetCallback(&wxVTKRenderWindowInteractor::OnWindowEvent);
  this->WindowObserver->SetClientData(this);
  window->AddObserver(vtkCommand::WindowMakeCurrentEvent, this->WindowObserver);
  window->AddObserver(vtkCommand::WindowIsCurrentEvent, this->WindowObserver);
  window->AddObserver(vtkCommand::WindowFrameEvent, this->WindowObserver);
  // The interactor takes its own reference here, so the Delete that follows drops only the local
  // one and the window stays alive.
  this->SetRenderWindow(window);
  window->Delete();

  Bind(wxEVT_PAINT, &wxVTKRenderWindowInteractor::OnPaint, this);
  Bind(wxEVT_ERASE_BACKGROUND, &wxVTKRenderWindowInteractor::OnEraseBackground, this);
  Bind(wxEVT_MOTION, &wxVTKRenderWindowInteractor::OnMotion, this);
  Bind(wxEVT_LEFT_DOWN, &wxVTKRenderWindowInteractor::OnButtonDown, this);
  Bind(wxEVT_MIDDLE_DOWN, &wxVTKRenderWindowInteractor::OnButtonDown, this);
  Bind(wxEVT_RIGHT_DOWN, &wxVTKRenderWindowInteractor::OnButtonDown, this);
  Bind(wxEVT_LEFT_UP, &wxVTKRenderWindowInteractor::OnButtonUp, this);
  Bind(wxEVT_MIDDLE_UP, &wxVTKRenderWindowInteractor::OnButtonUp, this);
  Bind(wxEVT_RIGHT_UP, &wxVTKRenderWindowInteractor::OnButtonUp, this);
  Bind(wxEVT_ENTER_WINDOW, &wxVTKRenderWindowInteractor::OnEnter, this);
  Bind(wxEVT_LEAVE_WINDOW, &wxVTKRenderWindowInteractor::OnLeave, this);
  Bind(wxEVT_MOUSEWHEEL, &wxVTKRenderWindowInteractor::OnMouseWheel, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &wxVTKRenderWindowInteractor::OnCaptureLost, this);
  Bind(wxEVT_KEY_DOWN, &wxVTKRenderWindowInteractor::OnKeyDown, this);
  Bind(wxEVT_KEY_UP, &wxVTKRenderWindowInteractor::OnKeyUp, this);
  Bind(wxEVT_TIMER, &wxVTKRenderWindowInteractor::OnTimer, this, TimerId);
  Bind(wxEVT_SIZE, &wxVTKRenderWindowInteractor::OnSize, this);
}

// Teardown order matters. The timer stops first so that no expiry reaches a half-destroyed object,
// and the mouse is released because wx does not allow a window to be destroyed while it holds the
// capture. Finalize needs WindowObserver still attached, since VTK makes the context current
// through it.
wxVTKRenderWindowInteractor::~wxVTKRenderWindowInteractor()
{
  this->Timer.Stop();
  if (HasCapture()) ReleaseMouse();
  if (this->RenderWindow) {
    // The GL resources live in this window's context: free them while it is
    // still there, then cut the render window loose from the canvas.
    if (this->CanDraw()) this->RenderWindow->Finalize();
    this->RenderWindow->RemoveObserver(this->WindowObserver);
  }
  // Drops the reference obtained from New in the constructor, after the render window has let go
  // of the observer.
  this->WindowObserver->Delete();
}

void wxVTKRenderWindowInteractor::PrintSelf(ostream& os, vtkIndent indent)
{
  vtkObject::PrintSelf(os, indent);
}

// Takes over the render window's size, enables event handling and marks the interactor
// initialized. It draws nothing and starts no loop; without a render window the stored size is
// left as it was.
void wxVTKRenderWindowInteractor::Initialize()
{
  int* size = this->RenderWindow ? this->RenderWindow->GetSize() : nullptr;
  this->Enable();
  if (size) {
    this->Size[0] = size[0];
    this->Size[1] = size[1];
  }
  this->Initialized = 1;
}

// The wx event loop does the dispatching, so this reports an error and returns instead of
// blocking.
void wxVTKRenderWindowInteractor::Start()
{
  vtkErrorMacro(<< "wxVTKRenderWindowInteractor::Start()     interactor cannot control event loop.");
}

// Returns early when already enabled, so the modification time changes only on a real transition.
// Most handlers test Enabled and drop their event when it is 0.
void wxVTKRenderWindowInteractor::Enable()
{
  if (this->Enabled) return;
  this->Enabled = 1;
  this->Modified();
}

void wxVTKRenderWindowInteractor::Disable()
{
  if (!this->Enabled) return;
  this->Enabled = 0;
  this->Modified();
}

// Keeps Size in step with the render window. Size[1] is also the height used to turn wx's downward
// y into VTK's upward y, so a stale value would shift every event position. An unchanged size
// returns early and leaves the render window untouched.
void wxVTKRenderWindowInteractor::UpdateSize(int width, int height)
{
  if (!this->RenderWindow || (width == this->Size[0] && height == this->Size[1])) return;
  this->Size[0] = width;
  this->Size[1] = height;
  this->RenderWindow->SetSize(width, height);
}

// Schedules a single shot after 10 ms, whatever timer type is asked for. OnTimer recognises it by
// LegacyTimerPending and sends TimerEvent with null call data.
int wxVTKRenderWindowInteractor::CreateTimer(int)
{
  this->LegacyTimerPending = true;
  this->Timer.Start(10, wxTIMER_ONE_SHOT);
  return 1;
}

int wxVTKRenderWindowInteractor::DestroyTimer()
{
  // A one-shot timer needs no stopping: its expiry still arrives.
  return 1;
}

int wxVTKRenderWindowInteractor::InternalCreateTimer(int timerId, int timerType,
                                                     unsigned long duration)
{
  // OnTimer hands this id back to VTK as call data, so observers can tell which timer expired.
  this->VtkTimerId = timerId;
  this->VtkTimerRepeats = timerType == RepeatingTimer;
  // The interval is clamped to what wxTimer's int can hold and to at least 1 ms: 0 becomes 1, and
  // 3000000000 becomes 2147483647.
  const int ms = duration > 0x7fffffffUL ? 0x7fffffff : static_cast<int>(duration);
  this->Timer.Start(ms < 1 ? 1 : ms, this->VtkTimerRepeats ? wxTIMER_CONTINUOUS : wxTIMER_ONE_SHOT);
  return TimerId;
}

// The wx timer is shared, so it keeps running when a CreateTimer shot is still pending. With
// VtkTimerId at -1, that expiry then sends only the event without an id.
int wxVTKRenderWindowInteractor::InternalDestroyTimer(int)
{
  this->VtkTimerId = -1;
  this->VtkTimerRepeats = false;
  if (!this->LegacyTimerPending) this->Timer.Stop();
  return 1;
}

// Draws only if a paint has bound the context, the native handle is still the one bound then, and
// the canvas can take its context. Otherwise the call is silently dropped.
void wxVTKRenderWindowInteractor::Render()
{
  if (!this->BoundHandle || this->BoundHandle != GetHandle() || !this->RenderWindow ||
      !this->CanDraw())
    return;
  this->RenderWindow->Render();
}

void wxVTKRenderWindowInteractor::SetStereo(int stereo)
{
  if (stereo == this->Stereo) return;
  this->Stereo = stereo;
  if (this->RenderWindow) {
    // Mesa and Xvfb offer no quad-buffer visual: the request has no effect.
    this->RenderWindow->StereoCapableWindowOn();
    this->RenderWindow->SetStereoTypeToCrystalEyes();
  }
  this->Modified();
}

void wxVTKRenderWindowInteractor::SetUseCaptureMouse(int use)
{
  vtkDebugMacro(<< "setting UseCaptureMouse to " << use);
  if (use == this->UseCaptureMouse) return;
  this->UseCaptureMouse = use;
  this->Modified();
}

// Called from OnPaint while the canvas is on screen, because the canvas's SetCurrent needs a shown
// window. On failure the context is discarded and BoundHandle stays null, so a later paint tries
// again.
void wxVTKRenderWindowInteractor::BindContext()
{
  wxGLContextAttrs attributes;
  // VTK's OpenGL backend needs at least a 3.2 context.
  attributes.PlatformDefaults().CoreProfile().OGLVersion(3, 2).EndList();
  this->Context = std::make_unique<wxGLContext>(this, nullptr, &attributes);
  if (!this->Context->IsOK() || !SetCurrent(*this->Context)) {
    this->Context.reset();
    return;
  }
  auto* window = vtkGenericOpenGLRenderWindow::SafeDownCast(this->RenderWindow);
  if (window) {
    // Lifts the block set in the constructor. This and the current flag come before
    // InitializeFromCurrentContext, which loads the GL functions from the context just made
    // current.
    window->SetReadyForRendering(true);
    window->SetMapped(1);
    window->SetIsCurrent(true);
    window->InitializeFromCurrentContext();
    // The context belongs to this canvas's unique_ptr, so the render window is told that it is not
    // the owner.
    window->SetOwnContext(0);
  }
  this->BoundHandle = GetHandle();
}

// wx requires a wxPaintDC in every paint handler, even when nothing is drawn. The first paint on
// screen also binds the context and passes on the client size before rendering.
void wxVTKRenderWindowInteractor::OnPaint(wxPaintEvent&)
{
  wxPaintDC dc(this);
  if (!this->BoundHandle) {
    if (!IsShownOnScreen()) return;
    this->BindContext();
    if (this->RenderWindow) {
      const wxSize client = wxGLCanvas::GetClientSize();
      this->UpdateSize(client.GetWidth(), client.GetHeight());
    }
  }
  this->Render();
}

bool wxVTKRenderWindowInteractor::CanDraw() const
{
  // A canvas whose X window is gone (not realised, being destroyed) cannot
  // take its context.
  return this->Context && GetXWindow() != 0;
}

void wxVTKRenderWindowInteractor::Swap()
{
  if (this->BeforeSwap) this->BeforeSwap();
  SwapBuffers();
}

// Static because VTK calls it through a plain function pointer; clientData is the object
// registered in the constructor.
void wxVTKRenderWindowInteractor::OnWindowEvent(vtkObject*, unsigned long event, void* clientData,
                                                void* callData)
{
  auto* self = static_cast<wxVTKRenderWindowInteractor*>(clientData);
  switch (event) {
    case vtkCommand::WindowMakeCurrentEvent:
      // Through the context: the canvas's own SetCurrent asserts on a hidden
      // canvas (a view left out of a one-view layout), whose X window still
      // takes the context, and VTK must be able to release that view's
      // resources in its own context.
      if (self->CanDraw()) self->Context->SetCurrent(*self);
      break;
    case vtkCommand::WindowIsCurrentEvent:
      // VTK passes a bool to fill in; the answer is whether the canvas can take its context.
      if (callData) *static_cast<bool*>(callData) = self->CanDraw();
      break;
    case vtkCommand::WindowFrameEvent:
      if (self->CanDraw()) self->Swap();
      break;
    default: break;
  }
}

// Stores the state that observers read during the InvokeEvent that follows, so it must run before
// it. The old position is saved first, giving observers the movement since the previous event. wx
// counts y from the top and VTK from the bottom: at height 400, y = 0 becomes 399 and y = 399
// becomes 0.
void wxVTKRenderWindowInteractor::SetEventInformation(int x, int y, bool control, bool shift)
{
  this->LastEventPosition[0] = this->EventPosition[0];
  this->LastEventPosition[1] = this->EventPosition[1];
  this->EventPosition[0] = x;
  this->EventPosition[1] = this->Size[1] - y - 1;
  this->ControlKey = control ? 1 : 0;
  this->ShiftKey = shift ? 1 : 0;
  // Clears the character left by an earlier key event, so a mouse event does not carry it.
  this->KeyCode = 0;
  this->RepeatCount = 0;
  this->Modified();
}

void wxVTKRenderWindowInteractor::SetKeyInformation(const wxKeyEvent& event, bool down)
{
  // Key events carry no useful position: take the pointer's.
  const wxPoint pointer = ScreenToClient(wxGetMousePosition());
  this->LastEventPosition[0] = this->EventPosition[0];
  this->LastEventPosition[1] = this->EventPosition[1];
  this->EventPosition[0] = pointer.x;
  this->EventPosition[1] = this->Size[1] - pointer.y - 1;
  this->ControlKey = event.ControlDown() ? 1 : 0;
  this->ShiftKey = event.ShiftDown() ? 1 : 0;
  this->KeyCode = typedCharacter(event);
  this->RepeatCount = 0;
  this->SetKeySym(keySymbol(event.GetKeyCode(), down));
  this->Modified();
}

void wxVTKRenderWindowInteractor::OnMotion(wxMouseEvent& event)
{
  if (!this->Enabled) return;
  this->SetEventInformation(event.GetX(), event.GetY(), event.ControlDown(), event.ShiftDown());
  this->InvokeEvent(vtkCommand::MouseMoveEvent, nullptr);
}

// Only one button is tracked at a time. A right press while the left is held is ignored, and its
// release is ignored too because it does not match PressedButton.
void wxVTKRenderWindowInteractor::OnButtonDown(wxMouseEvent& event)
{
  if (!this->Enabled || this->PressedButton != wxEVT_NULL) return;
  this->PressedButton = event.GetEventType();
  SetFocus();
  this->SetEventInformation(event.GetX(), event.GetY(), event.ControlDown(), event.ShiftDown());
  if (this->PressedButton == wxEVT_LEFT_DOWN)
    this->InvokeEvent(vtkCommand::LeftButtonPressEvent, nullptr);
  else if (this->PressedButton == wxEVT_MIDDLE_DOWN)
    this->InvokeEvent(vtkCommand::MiddleButtonPressEvent, nullptr);
  else
    this->InvokeEvent(vtkCommand::RightButtonPressEvent, nullptr);
  if (this->UseCaptureMouse && !HasCapture()) CaptureMouse();
}

// Shared by a normal release and a lost capture. PressedButton is cleared before the event is
// sent, so if an observer causes the capture to be lost meanwhile, the release is not delivered
// twice.
void wxVTKRenderWindowInteractor::ReleaseHeldButton()
{
  const wxEventType held = this->PressedButton;
  this->PressedButton = wxEVT_NULL;
  if (held == wxEVT_LEFT_DOWN)
    this->InvokeEvent(vtkCommand::LeftButtonReleaseEvent, nullptr);
  else if (held == wxEVT_MIDDLE_DOWN)
    this->InvokeEvent(vtkCommand::MiddleButtonReleaseEvent, nullptr);
  else if (held == wxEVT_RIGHT_DOWN)
    this->InvokeEvent(vtkCommand::RightButtonReleaseEvent, nullptr);
}

void wxVTKRenderWindowInteractor::OnButtonUp(wxMouseEvent& event)
{
  if (!this->Enabled) return;
  const wxEventType type = event.GetEventType();
  const bool matches = (type == wxEVT_LEFT_UP && this->PressedButton == wxEVT_LEFT_DOWN) ||
                       (type == wxEVT_MIDDLE_UP && this->PressedButton == wxEVT_MIDDLE_DOWN) ||
                       (type == wxEVT_RIGHT_UP && this->PressedButton == wxEVT_RIGHT_DOWN);
  if (!matches) return;
  this->SetEventInformation(event.GetX(), event.GetY(), event.ControlDown(), event.ShiftDown());
  // The capture goes before the VTK event, whose observers may open a
  // dialog; PressedButton is cleared by ReleaseHeldButton.
  if (this->UseCaptureMouse && HasCapture()) ReleaseMouse();
  this->ReleaseHeldButton();
}

void wxVTKRenderWindowInteractor::OnCaptureLost(wxMouseCaptureLostEvent&)
{
  // Another window took the mouse (a dialog, a menu): the held button's
  // release will never arrive here, so deliver it now.
  if (this->PressedButton != wxEVT_NULL) this->ReleaseHeldButton();
}

void wxVTKRenderWindowInteractor::OnEnter(wxMouseEvent& event)
{
  if (!this->Enabled) return;
  this->SetEventInformation(event.GetX(), event.GetY(), event.ControlDown(), event.ShiftDown());
  this->InvokeEvent(vtkCommand::EnterEvent, nullptr);
}

void wxVTKRenderWindowInteractor::OnLeave(wxMouseEvent& event)
{
  if (!this->Enabled) return;
  this->SetEventInformation(event.GetX(), event.GetY(), event.ControlDown(), event.ShiftDown());
  this->InvokeEvent(vtkCommand::LeaveEvent, nullptr);
}

void wxVTKRenderWindowInteractor::OnMouseWheel(wxMouseEvent& event)
{
  // Wheel events carry the pointer position so that the style finds the
  // renderer under it.  They are acted on even while disabled.
  this->SetEventInformation(event.GetX(), event.GetY(), event.ControlDown(), event.ShiftDown());
  if (event.GetWheelRotation() > 0)
    this->InvokeEvent(vtkCommand::MouseWheelForwardEvent, nullptr);
  else
    this->InvokeEvent(vtkCommand::MouseWheelBackwardEvent, nullptr);
}

// Sends KeyPressEvent and then CharEvent from the same stored key data. Skip lets wx continue its
// own processing of the key.
void wxVTKRenderWindowInteractor::OnKeyDown(wxKeyEvent& event)
{
  if (!this->Enabled) return;
  this->SetKeyInformation(event, true);
  this->InvokeEvent(vtkCommand::KeyPressEvent, nullptr);
  this->InvokeEvent(vtkCommand::CharEvent, nullptr);
  event.Skip();
}

void wxVTKRenderWindowInteractor::OnKeyUp(wxKeyEvent& event)
{
  if (!this->Enabled) return;
  this->SetKeyInformation(event, false);
  this->InvokeEvent(vtkCommand::KeyReleaseEvent, nullptr);
  event.Skip();
}

// Pending state is copied and cleared before any event goes out, so an observer can start a new
// timer from inside the handler without it being wiped afterwards. A repeating timer keeps its id;
// a one-shot gives it up. An expiry while disabled is used up without an event.
void wxVTKRenderWindowInteractor::OnTimer(wxTimerEvent&)
{
  const bool legacy = this->LegacyTimerPending;
  this->LegacyTimerPending = false;
  int vtkId = this->VtkTimerId;
  if (vtkId >= 0 && !this->VtkTimerRepeats) this->VtkTimerId = -1;
  if (!this->Enabled) return;
  if (legacy) this->InvokeEvent(vtkCommand::TimerEvent, nullptr);
  if (vtkId >= 0) this->InvokeEvent(vtkCommand::TimerEvent, &vtkId);
}

// Uses the client size, which leaves out the border. The size is recorded even while disabled;
// only ConfigureEvent depends on Enabled.
void wxVTKRenderWindowInteractor::OnSize(wxSizeEvent&)
{
  const wxSize client = wxGLCanvas::GetClientSize();
  this->UpdateSize(client.GetWidth(), client.GetHeight());
  if (this->Enabled) this->InvokeEvent(vtkCommand::ConfigureEvent, nullptr);
}
