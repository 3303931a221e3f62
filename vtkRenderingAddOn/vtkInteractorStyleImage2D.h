// Mouse, wheel and keys of a 2-D slice view.  The style reads the view's
// style codes (left, middle, right button, wheel, and the overall code for
// the keys) and announces each request as an event on itself;
// vtkViewImage2DCommand observes them and applies them to the view and,
// through the synchronizing operations, to the linked views.  None of the
// base style's own bindings is used.
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKINTERACTORSTYLEIMAGE2D_H
#define LUMIVEX_VTKRENDERINGADDON_VTKINTERACTORSTYLEIMAGE2D_H

#include <vtkCommand.h>
#include <vtkInteractorStyleImage.h>

class vtkViewImage2D;

// States of the style beyond VTK's own.
#define VTKIS_MEASURE 5050
#define VTKIS_SLICE_MOVE 5051

class vtkInteractorStyleImage2D : public vtkInteractorStyleImage
{
public:
  static vtkInteractorStyleImage2D* New();
  vtkTypeMacro(vtkInteractorStyleImage2D, vtkInteractorStyleImage)
  static const char* GetRevisionText() { return "vtkInteractorStyleImage2D $Revision: 752 $"; }
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // Events fired on the style (not the view's events of the same numbers).
  enum StyleEvents
  {
    SliceMoveEvent = vtkCommand::UserEvent + 1,
    StartSliceMoveEvent = vtkCommand::UserEvent + 2,
    EndSliceMoveEvent = vtkCommand::UserEvent + 3,
    StartMeasureEvent = vtkCommand::UserEvent + 4,
    MeasureEvent = vtkCommand::UserEvent + 5,
    EndMeasureEvent = vtkCommand::UserEvent + 6,
    ButtonPressEvent = vtkCommand::UserEvent + 7,
    ResetPositionEvent = vtkCommand::UserEvent + 8,
    ZoomEvent = vtkCommand::UserEvent + 9,
    ResetZoomEvent = vtkCommand::UserEvent + 10
  };

  virtual vtkViewImage2D* GetView() { return this->View; }
  void SetView(vtkViewImage2D* view) { this->View = view; }
  vtkSetMacro(ZSliceStep, int)
  virtual int GetZSliceStep() { return this->ZSliceStep; }
  vtkSetMacro(WindowStep, double)
  virtual double GetWindowStep() { return this->WindowStep; }
  vtkSetMacro(LevelStep, double)
  virtual double GetLevelStep() { return this->LevelStep; }

  virtual void StartSliceMove();
  virtual void SliceMove();
  virtual void StepSliceForward();
  virtual void StepSliceBackward();
  virtual void EndSliceMove();
  virtual void NotifyButtonPress();
  virtual void StartMeasure();
  virtual void Measure();
  virtual void EndMeasure();
  virtual void StepLevelForward();
  virtual void StepLevelBackward();

  void OnChar() override;
  void OnMouseMove() override;
  void OnLeftButtonDown() override;
  void OnLeftButtonUp() override;
  void OnMiddleButtonDown() override;
  void OnMiddleButtonUp() override;
  void OnRightButtonDown() override;
  void OnRightButtonUp() override;
  void OnMouseWheelForward() override;
  void OnMouseWheelBackward() override;
  void WindowLevel() override;

protected:
  vtkInteractorStyleImage2D() = default;
  ~vtkInteractorStyleImage2D() override = default;

  void ButtonDown(int code);
  void ButtonUp();
  void Wheel(int direction);
  double RenderWindowHeight();
  double RenderWindowWidth();

  vtkViewImage2D* View = nullptr;
  int ZSliceStep = 0;
  double WindowStep = 0.0;
  double LevelStep = 0.0;

private:
  vtkInteractorStyleImage2D(const vtkInteractorStyleImage2D&) = delete;
  void operator=(const vtkInteractorStyleImage2D&) = delete;
};

#endif
