/*
 * Turns a contour drawn by hand on a slice into labels in a mask. When a drawing ends, the
 * callback copies the closed path and moves it to world coordinates; a later paint key makes
 * PaintContour rasterize that stored copy and merge it into the view's mask, or into a new one.
 * The view and its callback point at each other, and the callback ignores events once its view
 * pointer is cleared, which the destructor does before releasing it. The tracer gets its
 * interactor from SetRenderWindowInteractor and its input from SetImage.
 */
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"

#include "vtkRenderingAddOn/vtkFillImageWithPolyData.h"

#include <vtkGlyphSource2D.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkImageTracerWidget.h>
#include <vtkLookupTable.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cstdint>

vtkObjectFactoryNewMacro(vtkViewImage2DWithTracer);

namespace
{
// The tracer's 256 label colours: six plain colours, then three ramps
// (red to green, green to blue, blue to red), all at half opacity.
void fillLabelTable(vtkLookupTable* table)
{
  table->SetNumberOfTableValues(256);
  const double plain[7][3] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 },
                               { 1, 1, 0 }, { 0, 1, 1 }, { 1, 0, 1 } };
  // Entry 0 has no opacity at all, unlike the others, so it hides nothing beneath it.
  table->SetTableValue(0, 0, 0, 0, 0);
  for (int i = 1; i < 7; ++i) table->SetTableValue(i, plain[i][0], plain[i][1], plain[i][2], 0.5);
  // Runs from 50/255 = 0.196 at n = 0 to 250/255 = 0.980 at n = 85, so no ramp fades to black.
  // Entry 7 gets red ramp(77) = 0.907 and green ramp(7) = 0.261; entry 84 ends that blend with red
  // 0.196 and green 0.971.
  auto ramp = [](double n) { return (50.0 + 200.0 * n / 85.0) / 255.0; };
  for (int i = 7; i < 85; ++i) table->SetTableValue(i, ramp(84 - i), ramp(i), 0, 0.5);
  for (int i = 85; i < 170; ++i) table->SetTableValue(i, 0, ramp(169 - i), ramp(i - 85), 0.5);
  for (int i = 170; i < 256; ++i) table->SetTableValue(i, ramp(i - 170), 0, ramp(255 - i), 0.5);
}

// A mask that can be painted into: one unsigned 8-bit label per voxel, of
// the image's dimensions.
bool isPaintableMask(vtkImageData* mask, vtkImageData* image)
{
  // Equal dimensions and a single component make one flat index name the same voxel in mask and
  // image, which the loops of PaintContour rely on. Origin and spacing are not compared.
  if (!mask) return false;
  const int* md = mask->GetDimensions();
  const int* id = image->GetDimensions();
  return std::equal(md, md + 3, id) && mask->GetScalarType() == VTK_UNSIGNED_CHAR &&
         mask->GetNumberOfScalarComponents() == 1 && mask->GetScalarPointer();
}
} // namespace

// ---------------------------------------------------------------------------
// Callback

vtkImageTracerWidgetCallback::vtkImageTracerWidgetCallback() { this->Contour = vtkPolyData::New(); }

vtkImageTracerWidgetCallback::~vtkImageTracerWidgetCallback() { this->Contour->Delete(); }

// Serves two subjects: the tracer widget sends the end of an interaction, the interactor sends the
// key presses.
void vtkImageTracerWidgetCallback::Execute(vtkObject* caller, unsigned long event, void*)
{
  if (!this->View) return;
  if (event == vtkCommand::EndInteractionEvent)
    this->StoreContour(vtkImageTracerWidget::SafeDownCast(caller));
  else if (event == vtkCommand::KeyPressEvent)
    this->OnKey();
}

void vtkImageTracerWidgetCallback::StoreContour(vtkImageTracerWidget* widget)
{
  // An open path changes nothing, so the contour kept before it can still be painted.
  if (!widget || !widget->IsClosed()) return;
  vtkNew<vtkPolyData> path;
  widget->GetPath(path);
  this->Contour->Initialize();
  this->Contour->AllocateExact(1000, 1000);
  // GetPath shares the widget's own points. The deep copy lets the loop below move them without
  // shifting the line on screen.
  this->Contour->DeepCopy(path);
  vtkPoints* points = this->Contour->GetPoints();
  // The former contour is already overwritten here: an empty path leaves nothing to paint, and
  // PaintContour returns on it.
  if (!points || points->GetNumberOfPoints() == 0) return;
  // From the slice's frame back to world coordinates.
  vtkMatrix4x4* axes = this->View->GetImageReslice()->GetResliceAxes();
  // The first three columns of the reslice axes rotate the point and the last one adds their
  // origin. With no rotation and a last column of (0, 0, 12), the point (5, 7, 0.1) becomes (5, 7,
  // 12.1).
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3], w[3];
    points->GetPoint(i, p);
    for (int r = 0; r < 3; ++r)
      w[r] = axes->GetElement(r, 0) * p[0] + axes->GetElement(r, 1) * p[1] +
             axes->GetElement(r, 2) * p[2] + axes->GetElement(r, 3);
    points->SetPoint(i, w);
  }
  // SetPoint does not mark the points as changed, so it is done once after the loop.
  points->Modified();
}

void vtkImageTracerWidgetCallback::OnKey()
{
  vtkRenderWindowInteractor* rwi = this->View->GetRenderWindowInteractor();
  if (!rwi) return;
  switch (rwi->GetKeyCode())
  {
    case '1':
    case 'v':
    case 'V':
      this->View->PaintContour();
      this->View->Render();
      break;
    case 'j':
      // The widget toggles on the character event that follows this key
      // press: the text tells the state the key leads to.
      this->View->SetDownRightAnnotation(this->View->GetTracerWidget()->GetEnabled()
                                           ? "Tracer: Off"
                                           : "Tracer: On ");
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// View

vtkViewImage2DWithTracer::vtkViewImage2DWithTracer()
{
  this->TracerCallback = vtkImageTracerWidgetCallback::New();
  this->TracerCallback->SetView(this);

  vtkImageTracerWidget* w = vtkImageTracerWidget::New();
  this->TracerWidget = w;
  // Auto-closing joins the two ends only within the capture radius. A radius this large closes a
  // trace wherever it stops, and StoreContour keeps only closed paths.
  w->SetCaptureRadius(9999999.9);
  w->AutoCloseOn();
  w->GetGlyphSource()->SetScale(2.0);
  w->GetGlyphSource()->SetRotationAngle(45.0);
  w->GetGlyphSource()->Modified();
  w->GetHandleProperty()->SetColor(0.24, 0.56, 0.86);
  w->GetHandleProperty()->SetLineWidth(3);
  w->GetSelectedHandleProperty()->SetColor(1, 0.62, 0);
  w->GetSelectedHandleProperty()->SetLineWidth(3);
  w->GetLineProperty()->SetLineWidth(3);
  w->GetLineProperty()->SetColor(0.24, 0.86, 0.41);
  w->GetSelectedLineProperty()->SetLineWidth(3);
  w->ProjectToPlaneOn();
  w->SetProjectionNormal(2);
  w->SetProjectionPosition(0.1);
  w->SetViewProp(this->ImageActor);
  w->SetPriority(10);
  w->AddObserver(vtkCommand::EndInteractionEvent, this->TracerCallback, 0.0);
  // The same key is handled in OnKey, which announces the new state; the two must change together.
  w->SetKeyPressActivationValue('j');

  this->LUT = vtkLookupTable::New();
  fillLabelTable(this->LUT);

  this->SetDownRightAnnotation("Tracer: Off");
}

vtkViewImage2DWithTracer::~vtkViewImage2DWithTracer()
{
  if (this->ObservedInteractor)
  {
    this->ObservedInteractor->RemoveObserver(this->KeyObserverTag);
    this->ObservedInteractor->UnRegister(this);
  }
  // Observers hold references to the callback, so it can outlive this view; without a view it
  // ignores whatever the widget still sends while it is switched off.
  this->TracerCallback->SetView(nullptr);
  this->TracerCallback->Delete();
  if (this->TracerWidget->GetEnabled()) this->TracerWidget->Off();
  this->TracerWidget->SetInteractor(nullptr);
  this->TracerWidget->Delete();
  this->LUT->Delete();
}

void vtkViewImage2DWithTracer::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

void vtkViewImage2DWithTracer::SetRenderWindowInteractor(vtkRenderWindowInteractor* interactor)
{
  this->Superclass::SetRenderWindowInteractor(interactor);
  // The same interactor given twice must not get a second observer, or one key press would paint
  // twice.
  if (!interactor || interactor == this->ObservedInteractor) return;
  if (this->ObservedInteractor)
  {
    this->ObservedInteractor->RemoveObserver(this->KeyObserverTag);
    this->ObservedInteractor->UnRegister(this);
  }
  this->ObservedInteractor = interactor;
  // The reference keeps the interactor alive until its observer is removed, here or in the
  // destructor.
  interactor->Register(this);
  this->KeyObserverTag =
    interactor->AddObserver(vtkCommand::KeyPressEvent, this->TracerCallback, -10.0);
  this->TracerWidget->SetInteractor(interactor);
}

void vtkViewImage2DWithTracer::SetImage(vtkImageData* image)
{
  this->Superclass::SetImage(image);
  if (!this->Image) return;
  this->TracerWidget->SetInputData(this->Image);
  this->TracerWidget->PlaceWidget();
  // A new image leaves the tracer off; drawing has to be switched on again.
  if (this->TracerWidget->GetEnabled()) this->TracerWidget->Off();
}

void vtkViewImage2DWithTracer::SetRadiologicalConventions()
{
  // The tracer is off while the superclass changes the convention and comes back only if it was on
  // before.
  const int enabled = this->TracerWidget->GetEnabled();
  if (enabled) this->TracerWidget->Off();
  this->Superclass::SetRadiologicalConventions();
  if (enabled) this->TracerWidget->On();
}

void vtkViewImage2DWithTracer::SetNeurologicalConventions()
{
  const int enabled = this->TracerWidget->GetEnabled();
  if (enabled) this->TracerWidget->Off();
  this->Superclass::SetNeurologicalConventions();
  if (enabled) this->TracerWidget->On();
}

void vtkViewImage2DWithTracer::PaintContour()
{
  vtkPolyData* contour = this->TracerCallback->GetContour();
  // Fewer than three points enclose no area.
  if (!this->Image || !contour->GetPoints() || contour->GetNumberOfPoints() < 3) return;

  vtkNew<vtkFillImageWithPolyData> fill;
  fill->SetInputData(this->Image);
  fill->SetExtractionDirection(this->Orientation);
  fill->SetPolyData(contour);
  fill->SetInsidePixelValue(this->CurrentLabel);
  fill->Update();
  vtkImageData* filled = fill->GetOutput();

  // A mask of other dimensions, or one that is not one unsigned 8-bit label
  // per voxel, is not painted into: a new mask replaces it.
  vtkImageData* mask = this->GetMaskImage();
  this->Tracing = isPaintableMask(mask, this->Image) ? mask : nullptr;
  const vtkIdType n = this->Image->GetNumberOfPoints();
  const auto* in = static_cast<const uint8_t*>(filled->GetScalarPointer());
  if (this->Tracing)
  {
    auto* out = static_cast<uint8_t*>(this->Tracing->GetScalarPointer());
    // Zero in the filled image leaves the old label, 255 erases and other values overwrite. A mask
    // of 1, 0, 2 with a fill of 3, 3, 0 becomes 3, 3, 2; with a fill of 255, 255, 0 it becomes 0,
    // 0, 2.
    for (vtkIdType i = 0; i < n; ++i)
    {
      if (in[i] == 255)
        out[i] = 0;
      else if (in[i] != 0)
        out[i] = in[i];
    }
    // The labels were written through a raw pointer, which the pipeline cannot notice by itself.
    this->Tracing->Modified();
    this->SyncSetMaskImage(this->Tracing, this->LUT);
    return;
  }
  vtkNew<vtkImageData> created;
  created->DeepCopy(filled);
  auto* out = static_cast<uint8_t*>(created->GetScalarPointer());
  // A new mask has nothing to erase, so the erasing value must not stay behind as a label.
  for (vtkIdType i = 0; i < n; ++i)
    if (out[i] == 255) out[i] = 0;
  created->SetOrigin(this->Image->GetOrigin());
  this->SyncSetMaskImage(created, this->LUT);
  this->Tracing = created;
}
