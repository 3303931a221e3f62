/*
 * Turns the interactor style's events into changes of the view and its linked views. Execute picks
 * the action by event; the gesture helpers read a position or step from the style, work out a new
 * point, window, level or zoom, pass it on through the view's SyncSet calls and then render. A
 * window/level drag depends on order: its start event stores the values that the later drag events
 * are measured from.
 */
#include "vtkRenderingAddOn/vtkViewImage2DCommand.h"

#include "vtkRenderingAddOn/vtkInteractorStyleImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include <vtkAbstractPropPicker.h>
#include <vtkAssemblyPath.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

#include <cmath>
#include <iostream>

void vtkViewImage2DCommand::Execute(vtkObject* caller, unsigned long event, void*)
{
  vtkViewImage2D* view = this->View;
  // The helpers use the view without testing it again, so this check must stay ahead of the
  // dispatch.
  if (!view || !view->GetImage()) return;
  // A gesture reaches the linked views through several passes: each window
  // is drawn once, after all of them.
  vtkSynchronizedView::RenderBatch batch;
  switch (event)
  {
    case vtkCommand::StartPickEvent:
      this->Pick(vtkInteractorStyleImage::SafeDownCast(caller));
      break;
    case vtkCommand::KeyPressEvent:
    {
      vtkRenderWindowInteractor* rwi = view->GetRenderWindowInteractor();
      if (rwi && (rwi->GetKeyCode() == 'i' || rwi->GetKeyCode() == 'I'))
      {
        view->SetInterpolation((view->GetInterpolation() + 1) % 2);
        view->Render();
      }
      break;
    }
    case vtkCommand::WindowLevelEvent:
      this->ChangeWindowLevel(vtkInteractorStyleImage2D::SafeDownCast(caller));
      break;
    case vtkCommand::StartWindowLevelEvent:
      this->InitialWindow = view->GetColorWindow();
      this->InitialLevel = view->GetColorLevel();
      view->SyncSetWindowLevelDragging(true);
      break;
    case vtkCommand::EndWindowLevelEvent:
      view->SyncSetWindowLevelDragging(false);
      break;
    case vtkCommand::ResetWindowLevelEvent:
      // Reset first: the two Sync calls read back the window and level it leaves and hand them to
      // the linked views.
      view->ResetWindowLevel();
      view->SyncSetWindow(view->GetWindow());
      view->SyncSetLevel(view->GetLevel());
      view->Render();
      break;
    case vtkInteractorStyleImage2D::SliceMoveEvent:
      this->StepSlice(vtkInteractorStyleImage2D::SafeDownCast(caller));
      break;
    case vtkInteractorStyleImage2D::StartMeasureEvent:
      std::cout << "StartMeasureEvent\n";
      break;
    case vtkInteractorStyleImage2D::MeasureEvent:
      std::cout << "MeasureEvent\n";
      break;
    case vtkInteractorStyleImage2D::EndMeasureEvent:
      std::cout << "EndMeasureEvent\n";
      break;
    case vtkInteractorStyleImage2D::ResetPositionEvent:
      view->SyncResetCurrentPoint();
      view->Render();
      break;
    case vtkInteractorStyleImage2D::ZoomEvent:
      this->Zoom(vtkInteractorStyleImage2D::SafeDownCast(caller));
      break;
    case vtkInteractorStyleImage2D::ResetZoomEvent:
      view->SyncResetZoom();
      view->Render();
      break;
    default:
      break;
  }
}

void vtkViewImage2DCommand::Pick(vtkInteractorStyleImage* style)
{
  vtkViewImage2D* view = this->View;
  vtkRenderWindowInteractor* rwi = view->GetRenderWindowInteractor();
  if (!style || !rwi || !rwi->GetPicker()) return;
  const int* pos = rwi->GetEventPosition();
  style->FindPokedRenderer(pos[0], pos[1]);
  rwi->GetPicker()->Pick(pos[0], pos[1], 0.0, style->GetCurrentRenderer());
  auto* picker = vtkAbstractPropPicker::SafeDownCast(rwi->GetPicker());
  // With no path nothing was hit, so the pick position is not used and the current point stays.
  if (!picker || !picker->GetPath()) return;

  double picked[3], q[3];
  picker->GetPickPosition(picked);
  view->GetPointOfPickedPosition(picked, q);
  view->SyncSetCurrentPoint(q);
  view->Render();
}

void vtkViewImage2DCommand::ChangeWindowLevel(vtkInteractorStyleImage2D* style)
{
  if (!style) return;
  const double W0 = this->InitialWindow, L0 = this->InitialLevel;
  // Steps are fractions of the starting value, with a floor of 0.01 on its size so that a drag can
  // still leave zero.
  auto stepOf = [](double step, double initial) {
    if (std::fabs(initial) > 0.01) return step * initial;
    return step * (initial < 0 ? -0.01 : 0.01);
  };
  double dx = stepOf(style->GetWindowStep(), W0);
  double dy = stepOf(style->GetLevelStep(), L0);
  // For a negative start the product's sign is flipped back, so a positive step still raises the
  // window: -400 with step 0.5 gives dx 200 and a window of -200.
  if (W0 < 0) dx = -dx;
  if (L0 < 0) dy = -dy;
  auto awayFromZero = [](double v) {
    if (std::fabs(v) < 0.01) return v < 0 ? -0.01 : 0.01;
    return v;
  };
  // Worked from the start values, not the current ones, so repeated events do not compound. Window
  // 400 with step 0.5 becomes 600; level 40 with step 0.25 becomes 30, as dy is subtracted. A
  // result of 0 becomes 0.01.
  const double window = awayFromZero(W0 + dx);
  const double level = awayFromZero(L0 - dy);
  this->View->SyncSetWindow(window);
  this->View->SyncSetLevel(level);
  this->View->Render();
}

void vtkViewImage2DCommand::StepSlice(vtkInteractorStyleImage2D* style)
{
  if (!style) return;
  vtkViewImage2D* view = this->View;
  double p[3];
  // Moves the current point to the neighbouring slice's position instead of setting a slice
  // number, so linked views get the same point.
  view->GetPositionForSlice(view->GetSlice() + style->GetZSliceStep(), view->GetOrientation(), p);
  view->SyncSetCurrentPoint(p);
  view->Render();
}

void vtkViewImage2DCommand::Zoom(vtkInteractorStyleImage2D* style)
{
  vtkViewImage2D* view = this->View;
  vtkRenderWindowInteractor* rwi = view->GetRenderWindowInteractor();
  if (!style || !rwi) return;
  const int* pos = rwi->GetEventPosition();
  style->FindPokedRenderer(pos[0], pos[1]);
  vtkRenderer* renderer = style->GetCurrentRenderer();
  if (!renderer) return;
  const double centreY = renderer->GetCenter()[1];
  // Guards the division below; the negated test also rejects NaN.
  if (!(centreY > 0)) return;
  // With the centre at 200, moving up 20 pixels gives f = 1 and zoom times 1.1; moving back down
  // divides it out again.
  const double f = 10.0 * (pos[1] - rwi->GetLastEventPosition()[1]) / centreY;
  view->SyncSetZoom(view->GetZoom() * std::pow(1.1, f));
  view->Render();
}
