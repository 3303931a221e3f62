/*
 * Mouse, wheel and key input becomes state changes and events here, and observers do most of the
 * work. A press starts the state its button's code asks for, OnMouseMove acts on the running
 * state, and ButtonUp ends it. Wheel and OnChar run a whole gesture, start to end, within one
 * call. ZSliceStep, WindowStep and LevelStep are written just before their event is invoked, so an
 * observer has to read them inside its callback, before the next step overwrites them.
 */
#include "vtkRenderingAddOn/vtkInteractorStyleImage2D.h"

#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include <vtkAbstractPropPicker.h>
#include <vtkAssemblyPath.h>
#include <vtkCamera.h>
#include <vtkObjectFactory.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

#include <cmath>
#include <cstring>

vtkObjectFactoryNewMacro(vtkInteractorStyleImage2D);

void vtkInteractorStyleImage2D::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "ZSliceStep: " << this->ZSliceStep << "\n";
  os << indent << "WindowStep: " << this->WindowStep << "\n";
  os << indent << "LevelStep: " << this->LevelStep << "\n";
}

// Falls back to 1 without an interactor, a window or a positive height, because the callers divide
// by the result.
double vtkInteractorStyleImage2D::RenderWindowHeight()
{
  vtkRenderWindow* window = this->Interactor ? this->Interactor->GetRenderWindow() : nullptr;
  const int h = window ? window->GetSize()[1] : 0;
  return h > 0 ? h : 1;
}

double vtkInteractorStyleImage2D::RenderWindowWidth()
{
  vtkRenderWindow* window = this->Interactor ? this->Interactor->GetRenderWindow() : nullptr;
  const int w = window ? window->GetSize()[0] : 0;
  return w > 0 ? w : 1;
}

// ---------------------------------------------------------------------------
// Requests

void vtkInteractorStyleImage2D::StartSliceMove()
{
  // A running pick may still turn into a slice move; any other running state makes the call do
  // nothing, and no start event is sent.
  if (this->State != VTKIS_NONE && this->State != VTKIS_PICK) return;
  this->StartState(VTKIS_SLICE_MOVE);
  this->InvokeEvent(StartSliceMoveEvent, this);
}

void vtkInteractorStyleImage2D::SliceMove()
{
  const int* now = this->Interactor->GetEventPosition();
  const int* last = this->Interactor->GetLastEventPosition();
  // Pixels moved up since the previous event, not since the press: y going from 200 to 203 gives
  // 3, and moving down gives a negative step.
  this->ZSliceStep = now[1] - last[1];
  this->InvokeEvent(SliceMoveEvent, this);
}

void vtkInteractorStyleImage2D::StepSliceForward()
{
  // The cast drops the fraction: a factor of 1.5 gives a step of 1, and one below 1 gives a step
  // of 0 with the event still sent.
  this->ZSliceStep = static_cast<int>(this->MouseWheelMotionFactor);
  this->InvokeEvent(SliceMoveEvent, this);
}

void vtkInteractorStyleImage2D::StepSliceBackward()
{
  this->ZSliceStep = -static_cast<int>(this->MouseWheelMotionFactor);
  this->InvokeEvent(SliceMoveEvent, this);
}

void vtkInteractorStyleImage2D::EndSliceMove()
{
  // An end without its start stays silent. Otherwise the event goes out first, while State is
  // still VTKIS_SLICE_MOVE, and StopState resets it afterwards.
  if (this->State != VTKIS_SLICE_MOVE) return;
  this->InvokeEvent(EndSliceMoveEvent, this);
  this->StopState();
}

void vtkInteractorStyleImage2D::StartMeasure()
{
  if (this->State != VTKIS_NONE) return;
  this->StartState(VTKIS_MEASURE);
  this->InvokeEvent(StartMeasureEvent, this);
}

void vtkInteractorStyleImage2D::Measure() { this->InvokeEvent(MeasureEvent, this); }

void vtkInteractorStyleImage2D::EndMeasure()
{
  if (this->State != VTKIS_MEASURE) return;
  this->InvokeEvent(EndMeasureEvent, this);
  this->StopState();
}

void vtkInteractorStyleImage2D::NotifyButtonPress() { this->InvokeEvent(ButtonPressEvent, this); }

// Both steps are totals since the press, not increments, so an observer adding them up would count
// the drag many times over. In a window 800 wide, 100 pixels to the right give a WindowStep of
// 0.5. LevelStep is start minus current, so dragging down raises it.
void vtkInteractorStyleImage2D::WindowLevel()
{
  const int* now = this->Interactor->GetEventPosition();
  this->WindowLevelCurrentPosition[0] = now[0];
  this->WindowLevelCurrentPosition[1] = now[1];
  this->WindowStep =
    4.0 * (this->WindowLevelCurrentPosition[0] - this->WindowLevelStartPosition[0]) /
    this->RenderWindowWidth();
  this->LevelStep = 4.0 *
                    (this->WindowLevelStartPosition[1] - this->WindowLevelCurrentPosition[1]) /
                    this->RenderWindowHeight();
  this->InvokeEvent(vtkCommand::WindowLevelEvent, this);
}

void vtkInteractorStyleImage2D::StepLevelForward()
{
  // The wheel changes the level alone; a WindowStep left by an earlier drag would otherwise be
  // applied again.
  this->WindowStep = 0.0;
  this->LevelStep = 4.0 * this->MouseWheelMotionFactor / this->RenderWindowHeight();
  this->InvokeEvent(vtkCommand::WindowLevelEvent, this);
}

void vtkInteractorStyleImage2D::StepLevelBackward()
{
  this->WindowStep = 0.0;
  this->LevelStep = -4.0 * this->MouseWheelMotionFactor / this->RenderWindowHeight();
  this->InvokeEvent(vtkCommand::WindowLevelEvent, this);
}

// ---------------------------------------------------------------------------
// Mouse

void vtkInteractorStyleImage2D::ButtonDown(int code)
{
  if (!this->Interactor) return;
  const int* pos = this->Interactor->GetEventPosition();
  this->FindPokedRenderer(pos[0], pos[1]);
  // Without a renderer the press is dropped before it can start a state.
  if (!this->CurrentRenderer) return;
  switch (code)
  {
    case vtkViewImage2D::SELECT_INTERACTION:
      this->StartPick();
      break;
    case vtkViewImage2D::WINDOW_LEVEL_INTERACTION:
      // WindowLevel measures the whole drag from this point, so it is stored before the state
      // starts.
      this->WindowLevelStartPosition[0] = pos[0];
      this->WindowLevelStartPosition[1] = pos[1];
      this->StartWindowLevel();
      break;
    case vtkViewImage2D::NOTIFY_INTERACTION:
      this->NotifyButtonPress();
      break;
    case vtkViewImage2D::MEASURE_INTERACTION:
      this->StartMeasure();
      break;
    case vtkViewImage2D::ZOOM_INTERACTION:
      // Shift is read at the press only; letting it go during the drag does not turn the pan into
      // a zoom.
      if (this->Interactor->GetShiftKey())
        this->StartPan();
      else
        this->StartDolly();
      break;
    default:
      break;
  }
}

// Goes by the state, not by the button released: with two buttons held, the first release ends the
// gesture and the second finds nothing to end.
void vtkInteractorStyleImage2D::ButtonUp()
{
  switch (this->State)
  {
    case VTKIS_PAN: this->EndPan(); break;
    case VTKIS_DOLLY: this->EndDolly(); break;
    case VTKIS_WINDOW_LEVEL: this->EndWindowLevel(); break;
    case VTKIS_PICK: this->EndPick(); break;
    case VTKIS_MEASURE: this->EndMeasure(); break;
    case VTKIS_SLICE_MOVE: this->EndSliceMove(); break;
    default: break;
  }
}

void vtkInteractorStyleImage2D::OnLeftButtonDown()
{
  this->ButtonDown(this->View ? this->View->GetLeftButtonInteractionStyle() : 0);
}
void vtkInteractorStyleImage2D::OnMiddleButtonDown()
{
  this->ButtonDown(this->View ? this->View->GetMiddleButtonInteractionStyle() : 0);
}
void vtkInteractorStyleImage2D::OnRightButtonDown()
{
  this->ButtonDown(this->View ? this->View->GetRightButtonInteractionStyle() : 0);
}
void vtkInteractorStyleImage2D::OnLeftButtonUp() { this->ButtonUp(); }
void vtkInteractorStyleImage2D::OnMiddleButtonUp() { this->ButtonUp(); }
void vtkInteractorStyleImage2D::OnRightButtonUp() { this->ButtonUp(); }

void vtkInteractorStyleImage2D::OnMouseMove()
{
  if (!this->Interactor) return;
  const int x = this->Interactor->GetEventPosition()[0];
  const int y = this->Interactor->GetEventPosition()[1];
  switch (this->State)
  {
    case VTKIS_PICK:
      // A click picks; a drag then scrolls through the slices.
      this->StopState();
      // The pick was stopped by StopState and not by EndPick, so observers get no EndPickEvent for
      // a press that became a drag. Falling through lets this same move already count as a slice
      // step.
      this->StartSliceMove();
      VTK_FALLTHROUGH;
    case VTKIS_SLICE_MOVE:
      this->FindPokedRenderer(x, y);
      this->SliceMove();
      this->InvokeEvent(vtkCommand::InteractionEvent, nullptr);
      break;
    case VTKIS_PAN:
      this->FindPokedRenderer(x, y);
      this->Pan();
      // Pan has already moved the camera, so the result is read back from it and handed on to the
      // linked views.
      if (this->View && this->View->GetRenderer())
      {
        double focal[3], position[3];
        vtkCamera* camera = this->View->GetRenderer()->GetActiveCamera();
        camera->GetFocalPoint(focal);
        camera->GetPosition(position);
        // The panned view keeps its camera as the pan left it.
        const bool link = this->View->GetLinkCameraFocalAndPosition();
        // The flag is off for this one call and then gets its former value back, whether that was
        // on or off.
        this->View->SetLinkCameraFocalAndPosition(false);
        this->View->SyncSetCameraFocalAndPosition(focal, position);
        this->View->SetLinkCameraFocalAndPosition(link);
      }
      this->InvokeEvent(vtkCommand::InteractionEvent, nullptr);
      break;
    case VTKIS_DOLLY:
      this->FindPokedRenderer(x, y);
      // The base Dolly is not called: the zooming is left to whoever observes ZoomEvent, and no
      // InteractionEvent follows as it does after a pan or a slice move.
      this->InvokeEvent(ZoomEvent, this);
      break;
    case VTKIS_WINDOW_LEVEL:
      this->FindPokedRenderer(x, y);
      this->WindowLevel();
      this->InvokeEvent(vtkCommand::InteractionEvent, nullptr);
      break;
    default:
      break;
  }
}

// Direction is +1 or -1. While a pan is running, StartSliceMove and EndSliceMove do nothing, so a
// slice step then goes out without its start and end events.
void vtkInteractorStyleImage2D::Wheel(int direction)
{
  if (!this->Interactor || !this->View) return;
  const int* pos = this->Interactor->GetEventPosition();
  this->FindPokedRenderer(pos[0], pos[1]);
  if (!this->CurrentRenderer) return;
  switch (this->View->GetWheelInteractionStyle())
  {
    case vtkViewImage2D::SELECT_INTERACTION:
      this->StartSliceMove();
      direction > 0 ? this->StepSliceForward() : this->StepSliceBackward();
      this->EndSliceMove();
      break;
    case vtkViewImage2D::WINDOW_LEVEL_INTERACTION:
      this->StartWindowLevel();
      direction > 0 ? this->StepLevelForward() : this->StepLevelBackward();
      this->EndWindowLevel();
      break;
    case vtkViewImage2D::ZOOM_INTERACTION:
      this->StartDolly();
      // With a wheel factor of 1 a forward step multiplies the zoom by 1.1 squared, 1.21, and a
      // backward step divides by the same, so one of each cancels out.
      this->View->SyncSetZoom(this->View->GetZoom() *
                              std::pow(1.1, 2.0 * direction * this->MouseWheelMotionFactor));
      this->EndDolly();
      break;
    default:
      break;
  }
}

void vtkInteractorStyleImage2D::OnMouseWheelForward() { this->Wheel(+1); }
void vtkInteractorStyleImage2D::OnMouseWheelBackward() { this->Wheel(-1); }

// ---------------------------------------------------------------------------
// Keys

void vtkInteractorStyleImage2D::OnChar()
{
  vtkRenderWindowInteractor* rwi = this->Interactor;
  if (!rwi) return;
  if (this->View)
  {
    // GetKeySym may return null, which strcmp must not be given.
    const char* sym = rwi->GetKeySym() ? rwi->GetKeySym() : "";
    // Keypad keys carry a prefix of three characters; skipping it lets KP_Up match Up.
    auto is = [sym](const char* name) {
      return std::strcmp(sym, name) == 0 ||
             (std::strncmp(sym, "KP_", 3) == 0 && std::strcmp(sym + 3, name) == 0);
    };
    // Step of each key: slices (code 1), level or window (code 2, in units
    // of 4 / h), zoom exponent (code 5).
    struct Key { const char* name; int slices; double level; double window; double zoom; };
    static const Key keys[] = {
      { "Up", 1, 4, 0, 2 },          { "Down", -1, -4, 0, -2 },
      { "Page_Up", 10, 40, 0, 20 },  { "Page_Down", -10, -40, 0, -20 },
      { "Right", 0, 0, 4, 0 },       { "Left", 0, 0, -4, 0 },
    };
    for (const Key& key : keys)
    {
      if (!is(key.name)) continue;
      const double h = this->RenderWindowHeight();
      switch (this->View->GetInteractionStyle())
      {
        case vtkViewImage2D::SELECT_INTERACTION:
          // Left and Right have no slice step, so no empty start and end pair is sent. This break
          // leaves the switch only; the one after it ends the search through the keys.
          if (key.slices == 0) break;
          this->StartSliceMove();
          // The event is invoked directly, since SliceMove would overwrite the step with the
          // mouse's movement.
          this->ZSliceStep = key.slices;
          this->InvokeEvent(SliceMoveEvent, this);
          this->EndSliceMove();
          break;
        case vtkViewImage2D::WINDOW_LEVEL_INTERACTION:
          this->StartWindowLevel();
          // Both steps are set, so the one this key does not use is 0. In a window 400 high, Up
          // gives a LevelStep of 0.01, as a wheel step of factor 1 does. The window step is
          // divided by the height too, where a drag uses the width.
          this->LevelStep = key.level / h;
          this->WindowStep = key.window / h;
          this->InvokeEvent(vtkCommand::WindowLevelEvent, this);
          this->EndWindowLevel();
          break;
        case vtkViewImage2D::ZOOM_INTERACTION:
          if (key.zoom == 0) break;
          this->StartDolly();
          // Up multiplies the zoom by 1.21, like a wheel step of factor 1; Page_Up multiplies it
          // by 1.1 to the 20th, about 6.7.
          this->View->SyncSetZoom(this->View->GetZoom() * std::pow(1.1, key.zoom));
          this->EndDolly();
          break;
        default:
          break;
      }
      break;
    }
  }

  switch (rwi->GetKeyCode())
  {
    case 'f':
    case 'F':
    {
      // AnimState has to be off again at the end, so a return added in between would leave it on.
      this->AnimState = VTKIS_ANIM_ON;
      const int* pos = rwi->GetEventPosition();
      this->FindPokedRenderer(pos[0], pos[1]);
      rwi->GetPicker()->Pick(pos[0], pos[1], 0.0, this->CurrentRenderer);
      auto* picker = vtkAbstractPropPicker::SafeDownCast(rwi->GetPicker());
      // The path is null when the pick hit nothing, and the cast gives null for a picker of
      // another kind; the camera then stays where it is.
      if (picker && picker->GetPath()) rwi->FlyToImage(this->CurrentRenderer, pos[0], pos[1]);
      this->AnimState = VTKIS_ANIM_OFF;
      break;
    }
    case 'r':
    case 'R':
    {
      if (!this->View) break;
      // Only what a button or the wheel can change is reset; the code for the keys is not looked
      // at. With select on the left button and zoom on the wheel, the position and zoom events are
      // sent and the window and level stay. The tests are independent, so one key press can send
      // all three.
      const int codes[4] = { this->View->GetLeftButtonInteractionStyle(),
                             this->View->GetRightButtonInteractionStyle(),
                             this->View->GetMiddleButtonInteractionStyle(),
                             this->View->GetWheelInteractionStyle() };
      auto any = [&codes](int code) {
        for (int c : codes)
          if (c == code) return true;
        return false;
      };
      if (any(vtkViewImage2D::WINDOW_LEVEL_INTERACTION))
        this->InvokeEvent(vtkCommand::ResetWindowLevelEvent, this);
      if (any(vtkViewImage2D::SELECT_INTERACTION)) this->InvokeEvent(ResetPositionEvent, this);
      if (any(vtkViewImage2D::ZOOM_INTERACTION)) this->InvokeEvent(ResetZoomEvent, this);
      break;
    }
    default:
      break;
  }
}
