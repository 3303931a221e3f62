/*
 * Turns mouse events from the linked views and from sphere widgets into landmark creation,
 * selection and movement. Execute sorts an event by the class of its caller; interactor events are
 * then matched to a view, and the button and modifier keys choose the action. A 2-D drag spans two
 * events: the press stores the picked landmark in MovingLandmark, and a later button release
 * computes the new point and clears it.
 */
#include "vtkVisuManagement/vtkLandmarkManagerCallback.h"

#include "vtkRenderingAddOn/vtkViewImage.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkVisuManagement/vtkLandmark.h"
#include "vtkVisuManagement/vtkLandmarkManager.h"

#include <vtkAbstractPropPicker.h>
#include <vtkAssemblyPath.h>
#include <vtkCellPicker.h>
#include <vtkCollection.h>
#include <vtkInteractorStyle.h>
#include <vtkPoints.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSphereWidget.h>

namespace
{
vtkViewImage* firstView(vtkCollection* views)
{
  if (!views || views->GetNumberOfItems() == 0) return nullptr;
  return vtkViewImage::SafeDownCast(views->GetItemAsObject(0));
}

bool repeatedClick(vtkRenderWindowInteractor* interactor)
{
  return interactor && interactor->GetRepeatCount() != 0;
}
}

void vtkLandmarkManagerCallback::Execute(vtkObject* caller, unsigned long event, void*)
{
  if (!this->ViewList || !this->LandmarkManager || !caller) return;
  if (caller->IsA("vtkSphereWidget"))
    this->OnSphereWidget(caller, event);
  else if (caller->IsA("vtkRenderWindowInteractor"))
    this->OnInteractor(caller, event);
}

void vtkLandmarkManagerCallback::OnSphereWidget(vtkObject* caller, unsigned long event)
{
  auto* widget = vtkSphereWidget::SafeDownCast(caller);
  vtkLandmarkManager* manager = this->LandmarkManager;
  vtkLandmark* landmark = nullptr;
  // The event is traced to its landmark by comparing widget pointers; a widget that belongs to no
  // listed landmark is ignored.
  for (int i = 0; i < manager->GetNumberOfLandmarks() && !landmark; ++i)
    if (manager->GetLandmark(i)->GetSphereWidget() == widget) landmark = manager->GetLandmark(i);
  if (!landmark) return;
  vtkViewImage* first = firstView(this->ViewList);

  if (event == vtkCommand::StartInteractionEvent)
  {
    manager->SelectLandmark(landmark);
    manager->InvokeEvent(vtkLandmarkManager::SelectionChangedEvent, nullptr);
    if (repeatedClick(widget->GetInteractor()))
    {
      if (!first) return;
      first->SyncSetCurrentPoint(landmark->GetPosition());
    }
  }
  else if (event == vtkCommand::InteractionEvent)
  {
    // The landmark follows the sphere during the drag, not just at its end. Voxel coordinates need
    // a view for the conversion, so without a first view only the position changes.
    double center[3];
    widget->GetCenter(center);
    landmark->SetPosition(center);
    manager->InvokeEvent(vtkLandmarkManager::LandmarkMovedEvent, landmark);
    manager->UpdateHelperPolyData();
    if (!first) return;
    int voxel[3] = { 0, 0, 0 };
    first->GetVoxelCoordinates(landmark->GetPosition(), voxel);
    landmark->SetVoxelCoord(voxel);
  }
  if (first) first->SyncRender();
}

// The view maps the hit actor back to its data set, and the downcast gives null when that is not a
// landmark, so a hit on other geometry counts as no pick.
vtkLandmark* vtkLandmarkManagerCallback::PickLandmark(vtkViewImage* view)
{
  vtkRenderWindowInteractor* interactor = view->GetRenderWindowInteractor();
  const int* xy = interactor->GetEventPosition();
  vtkRenderer* renderer = interactor->FindPokedRenderer(xy[0], xy[1]);
  if (!renderer) return nullptr;
  vtkNew<vtkCellPicker> picker;
  // The tolerance is a fraction of the render window's diagonal: in an 800 by 600 window, diagonal
  // 1000, 0.01 allows about 10 pixels.
  picker->SetTolerance(0.01);
  picker->Pick(xy[0], xy[1], 0, renderer);
  vtkActor* actor = picker->GetActor();
  if (!actor) return nullptr;
  return vtkLandmark::SafeDownCast(view->FindActorDataSet(actor));
}

bool vtkLandmarkManagerCallback::MousePoint(vtkViewImage* view, bool requirePick,
                                            double point[3], int voxel[3])
{
  auto* view2D = vtkViewImage2D::SafeDownCast(view);
  // Each step yields null when the one before did, so one test covers a view that is not 2-D, has
  // no style or has no interactor.
  vtkInteractorStyle* style = view2D ? view2D->GetInteractorStyle() : nullptr;
  vtkRenderWindowInteractor* interactor = style ? style->GetInteractor() : nullptr;
  if (!interactor) return false;
  const int* xy = interactor->GetEventPosition();
  // Called for its side effect: it makes the renderer under the mouse the style's current
  // renderer, which the pick below uses.
  style->FindPokedRenderer(xy[0], xy[1]);
  auto* picker = vtkAbstractPropPicker::SafeDownCast(interactor->GetPicker());
  if (!picker || !style->GetCurrentRenderer()) return false;
  picker->Pick(xy[0], xy[1], 0.0, style->GetCurrentRenderer());
  // A null path means the pick hit no prop. Creating a landmark accepts that and uses the pick
  // position anyway; ending a drag does not.
  if (requirePick && !picker->GetPath()) return false;
  double q[3];
  picker->GetPickPosition(q);
  view2D->GetPointOfPickedPosition(q, point);
  view->GetVoxelCoordinates(point, voxel);
  return true;
}

void vtkLandmarkManagerCallback::SelectPicked(vtkViewImage* view, bool startDrag)
{
  vtkLandmark* landmark = this->PickLandmark(view);
  if (!landmark) return;
  // Outside a 2-D view the same gesture only selects, and a click that hits no landmark has
  // already returned with the selection untouched.
  if (startDrag && view->IsA("vtkViewImage2D")) this->MovingLandmark = landmark;
  this->LandmarkManager->SelectLandmark(landmark);
  this->LandmarkManager->InvokeEvent(vtkLandmarkManager::SelectionChangedEvent, nullptr);
  if (repeatedClick(view->GetRenderWindowInteractor()))
    view->SyncSetCurrentPoint(landmark->GetPosition());
  view->SyncRender();
}

void vtkLandmarkManagerCallback::OnInteractor(vtkObject* caller, unsigned long event)
{
  vtkViewImage* view = nullptr;
  for (int i = 0; i < this->ViewList->GetNumberOfItems(); ++i)
  {
    auto* v = vtkViewImage::SafeDownCast(this->ViewList->GetItemAsObject(i));
    if (v && v->GetRenderWindowInteractor() == caller) view = v;
  }
  if (!view) return;
  vtkRenderWindowInteractor* interactor = view->GetRenderWindowInteractor();
  vtkLandmarkManager* manager = this->LandmarkManager;

  // Shift is tested first, so Shift and Control together with the right button create a landmark
  // rather than start a drag.
  if (event == vtkCommand::RightButtonPressEvent && interactor->GetShiftKey())
  {
    if (view->IsA("vtkViewImage2D"))
    {
      double point[3];
      int voxel[3] = { 0, 0, 0 };
      if (!this->MousePoint(view, false, point, voxel)) return;
      // The manager places the new landmark at its trusted view's current point, or returns null;
      // the clicked point then replaces that position, so the helper line must be updated after
      // the move.
      if (vtkLandmark* landmark = manager->CreateAndAddLandmark())
      {
        landmark->SetPosition(point);
        landmark->SetVoxelCoord(voxel);
        manager->UpdateHelperPolyData();
      }
      view->SyncRender();
    }
    else if (view->IsA("vtkViewImage3D"))
    {
      const int* xy = interactor->GetEventPosition();
      vtkRenderer* renderer = interactor->FindPokedRenderer(xy[0], xy[1]);
      if (!renderer) return;
      vtkNew<vtkCellPicker> picker;
      picker->Pick(xy[0], xy[1], 0, renderer);
      if (picker->GetDataSet() && picker->GetPickedPositions()->GetNumberOfPoints() > 0)
      {
        if (vtkLandmark* landmark = manager->CreateAndAddLandmark())
        {
          double point[3];
          picker->GetPickedPositions()->GetPoint(0, point);
          landmark->SetPosition(point);
          int voxel[3] = { 0, 0, 0 };
          view->GetVoxelCoordinates(point, voxel);
          landmark->SetVoxelCoord(voxel);
          manager->UpdateHelperPolyData();
          view->SyncRender();
        }
      }
    }
  }
  else if ((event == vtkCommand::RightButtonPressEvent && interactor->GetControlKey()) ||
           event == vtkCommand::MiddleButtonPressEvent)
  {
    this->SelectPicked(view, true);
  }
  else if (event == vtkCommand::RightButtonPressEvent)
  {
    this->SelectPicked(view, false);
  }
  else if (event == vtkCommand::MiddleButtonReleaseEvent ||
           event == vtkCommand::RightButtonReleaseEvent)
  {
    // MovingLandmark is shared by all views, so the release may come from another view than the
    // press. A 2-D view supplies the new point; any other view drops the drag and unselects the
    // landmark without moving it.
    vtkLandmark* landmark = this->MovingLandmark;
    if (!landmark) return;
    if (!view->IsA("vtkViewImage2D"))
    {
      landmark->UnSelect();
      this->MovingLandmark = nullptr;
      return;
    }
    double point[3];
    int voxel[3] = { 0, 0, 0 };
    // A release where nothing is picked keeps the drag pending.
    if (!this->MousePoint(view, true, point, voxel)) return;
    landmark->SetPosition(point);
    landmark->SetVoxelCoord(voxel);
    manager->InvokeEvent(vtkLandmarkManager::LandmarkMovedEvent, landmark);
    manager->UpdateHelperPolyData();
    landmark->Modified();
    view->SyncRender();
    this->MovingLandmark = nullptr;
  }
}
