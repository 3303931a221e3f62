// Applies the requests of a slice view's interaction style to the view and,
// through the synchronizing operations, to the views linked to it: picking
// the current point, slice steps, window/level, zoom and the resets.
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKVIEWIMAGE2DCOMMAND_H
#define LUMIVEX_VTKRENDERINGADDON_VTKVIEWIMAGE2DCOMMAND_H

#include <vtkCommand.h>

class vtkViewImage2D;
class vtkInteractorStyleImage;
class vtkInteractorStyleImage2D;

class vtkViewImage2DCommand : public vtkCommand
{
public:
  static vtkViewImage2DCommand* New() { return new vtkViewImage2DCommand; }
  vtkTypeMacro(vtkViewImage2DCommand, vtkCommand)

  void SetView(vtkViewImage2D* view) { this->View = view; }
  vtkViewImage2D* GetView() { return this->View; }
  double GetInitialWindow() const { return this->InitialWindow; }
  double GetInitialLevel() const { return this->InitialLevel; }

  void Execute(vtkObject* caller, unsigned long event, void* callData) override;

protected:
  vtkViewImage2DCommand() = default;
  ~vtkViewImage2DCommand() override = default;

  void Pick(vtkInteractorStyleImage* style);
  void ChangeWindowLevel(vtkInteractorStyleImage2D* style);
  void StepSlice(vtkInteractorStyleImage2D* style);
  void Zoom(vtkInteractorStyleImage2D* style);

  vtkViewImage2D* View = nullptr;
  double InitialWindow = 0.0;
  double InitialLevel = 0.0;
};

#endif
