// The slice view with a contour tracer for drawing lesion outlines by hand:
// 'j' switches the tracer on and off, a closed contour drawn on the slice is
// kept, and '1', 'v' or 'V' paints its inside with the current label (255
// erases) into the view's label mask, which then shows in every linked view.
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKVIEWIMAGE2DWITHTRACER_H
#define LUMIVEX_VTKRENDERINGADDON_VTKVIEWIMAGE2DWITHTRACER_H

#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include <vtkCommand.h>

class vtkImageTracerWidget;
class vtkPolyData;
class vtkViewImage2DWithTracer;

// Keeps the last closed contour of the tracer (in world coordinates) and
// handles the tracer's keys.
class vtkImageTracerWidgetCallback : public vtkCommand
{
public:
  static vtkImageTracerWidgetCallback* New() { return new vtkImageTracerWidgetCallback; }
  vtkTypeMacro(vtkImageTracerWidgetCallback, vtkCommand)

  void SetView(vtkViewImage2DWithTracer* view) { this->View = view; }
  vtkViewImage2DWithTracer* GetView() { return this->View; }
  vtkPolyData* GetContour() { return this->Contour; }

  void Execute(vtkObject* caller, unsigned long event, void* callData) override;

protected:
  vtkImageTracerWidgetCallback();
  ~vtkImageTracerWidgetCallback() override;

  void StoreContour(vtkImageTracerWidget* widget);
  void OnKey();

  vtkPolyData* Contour = nullptr;
  vtkViewImage2DWithTracer* View = nullptr;
};

class vtkViewImage2DWithTracer : public vtkViewImage2D
{
public:
  static vtkViewImage2DWithTracer* New();
  vtkTypeMacro(vtkViewImage2DWithTracer, vtkViewImage2D)
  static const char* GetRevisionText() { return "vtkViewImage2DWithTracer $Revision: 477 $"; }
  void PrintSelf(ostream& os, vtkIndent indent) override;

  virtual double GetCurrentLabel() { return this->CurrentLabel; }
  virtual vtkImageData* GetTracing() { return this->Tracing; }
  virtual vtkLookupTable* GetLUT() { return this->LUT; }
  virtual vtkImageTracerWidget* GetTracerWidget() { return this->TracerWidget; }
  vtkImageTracerWidgetCallback* GetTracerCallback() { return this->TracerCallback; }
  void SetCurrentLabel(double label) { this->CurrentLabel = label; }

  // Paints the last closed contour into the mask and hands the mask to this
  // view and every linked view.
  void PaintContour();

  void SetRenderWindowInteractor(vtkRenderWindowInteractor* interactor) override;
  void SetImage(vtkImageData* image) override;
  void SetRadiologicalConventions() override;
  void SetNeurologicalConventions() override;

protected:
  vtkViewImage2DWithTracer();
  ~vtkViewImage2DWithTracer() override;

  vtkImageTracerWidgetCallback* TracerCallback = nullptr;
  vtkImageTracerWidget* TracerWidget = nullptr;
  vtkImageData* Tracing = nullptr;
  vtkLookupTable* LUT = nullptr;
  double CurrentLabel = 1.0;

  // The interactor whose key presses the callback observes, and the tag.
  vtkRenderWindowInteractor* ObservedInteractor = nullptr;
  unsigned long KeyObserverTag = 0;

private:
  vtkViewImage2DWithTracer(const vtkViewImage2DWithTracer&) = delete;
  void operator=(const vtkViewImage2DWithTracer&) = delete;
};

#endif
