// The mouse handling of a landmark manager's views: Shift with the right
// button creates a landmark where the user clicks, the right button selects
// one, the middle button (or Control with the right button) drags one in a
// 2-D view from the press to the release, a double click sends the linked
// views to it, and dragging a type-1 landmark's sphere in a 3-D view moves it.
#ifndef LUMIVEX_VTKVISUMANAGEMENT_VTKLANDMARKMANAGERCALLBACK_H
#define LUMIVEX_VTKVISUMANAGEMENT_VTKLANDMARKMANAGERCALLBACK_H

#include <vtkCommand.h>

class vtkCollection;
class vtkLandmark;
class vtkLandmarkManager;
class vtkObject;
class vtkViewImage;

class vtkLandmarkManagerCallback : public vtkCommand
{
public:
  static vtkLandmarkManagerCallback* New() { return new vtkLandmarkManagerCallback; }
  vtkTypeMacro(vtkLandmarkManagerCallback, vtkCommand)

  void Execute(vtkObject* caller, unsigned long event, void* callData) override;

  void SetViewList(vtkCollection* views) { this->ViewList = views; }
  vtkCollection* GetViewList() { return this->ViewList; }
  void SetLandmarkManager(vtkLandmarkManager* manager) { this->LandmarkManager = manager; }
  vtkLandmarkManager* GetLandmarkManager() { return this->LandmarkManager; }
  vtkLandmark* GetMovingLandmark() { return this->MovingLandmark; }
  // Forgets a drag still pending: its landmark is leaving the manager.
  void CancelDrag() { this->MovingLandmark = nullptr; }

protected:
  vtkLandmarkManagerCallback() = default;
  ~vtkLandmarkManagerCallback() override = default;

private:
  void OnSphereWidget(vtkObject* widget, unsigned long event);
  void OnInteractor(vtkObject* interactor, unsigned long event);
  vtkLandmark* PickLandmark(vtkViewImage* view);
  // The point under the mouse in a 2-D view, taken as the view's pick takes
  // it.
  bool MousePoint(vtkViewImage* view, bool requirePick, double point[3], int voxel[3]);
  void SelectPicked(vtkViewImage* view, bool startDrag);

  vtkCollection* ViewList = nullptr;
  vtkLandmark* MovingLandmark = nullptr;
  vtkLandmarkManager* LandmarkManager = nullptr;
};

#endif
