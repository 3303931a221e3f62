#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include "vtkRenderingAddOn/vtkImageBlendWithMask.h"
#include "vtkRenderingAddOn/vtkImageMapToColorsByValue.h"
#include "vtkRenderingAddOn/vtkInteractorStyleImage2D.h"
#include "vtkRenderingAddOn/vtkOrientationAnnotation.h"
#include "vtkRenderingAddOn/vtkSlicePolygonMapper.h"
#include "vtkRenderingAddOn/vtkViewImage2DCommand.h"

#include "vox/RoundHalfTowardZero.h"

#include <vtkAbstractTransform.h>
#include <vtkActor.h>
#include <vtkAlgorithmOutput.h>
#include <vtkBox.h>
#include <vtkCamera.h>
#include <vtkClipDataSet.h>
#include <vtkCornerAnnotation.h>
#include <vtkCutter.h>
#include <vtkDataSetMapper.h>
#include <vtkImageActor.h>
#include <vtkImageBlend.h>
#include <vtkImageData.h>
#include <vtkImageMapToColors.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageMapper3D.h>
#include <vtkImageReslice.h>
#include <vtkInformation.h>
#include <vtkLineSource.h>
#include <vtkLookupTable.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkPlane.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkTrivialProducer.h>

#include <algorithm>
#include <iostream>
#include <locale>
#include <sstream>

vtkObjectFactoryNewMacro(vtkViewImage2D);

namespace
{
int defaultConventions = 0;

bool isColourImage(vtkImageData* image)
{
  const int c = image->GetNumberOfScalarComponents();
  return image->GetScalarType() == VTK_UNSIGNED_CHAR && (c == 3 || c == 4);
}

std::ostringstream cStream()
{
  std::ostringstream os;
  os.imbue(std::locale::classic());
  return os;
}

// In-plane axes of each orientation, as image axes.
const int kInPlane[3][2] = { { 1, 2 }, { 0, 2 }, { 0, 1 } };
} // namespace

void vtkViewImage2D::SetDefaultConventions(int conventions)
{
  defaultConventions = conventions ? 1 : 0;
}

int vtkViewImage2D::GetDefaultConventions() { return defaultConventions; }

vtkViewImage2D::vtkViewImage2D()
{
  this->ColorProducer = vtkTrivialProducer::New();
  this->AnnotationWindowLevel = vtkImageMapToWindowLevelColors::New();
  this->WindowLevel = vtkImageMapToColorsByValue::New();
  this->ImageReslice = vtkImageReslice::New();
  this->BlendWithMask = vtkImageBlendWithMask::New();
  this->ImageBlend = vtkImageBlend::New();
  this->ImageBlend->SetBlendModeToNormal();
  this->ImageBlend->SetOpacity(0, 0.25);
  this->ImageBlend->SetOpacity(1, 0.75);
  this->ImageActor = vtkImageActor::New();
  vtkSlicePolygonMapper::InstallOn(this->ImageActor);
  // The slice is drawn in the opaque pass (its colours still blend by their
  // alpha), where the hardware picker of the interactor finds it.
  this->ImageActor->ForceOpaqueOn();
  this->HorizontalLineSource = vtkLineSource::New();
  this->HorizontalLineActor = vtkActor::New();
  this->VerticalLineSource = vtkLineSource::New();
  this->VerticalLineActor = vtkActor::New();
  this->CutPlane = vtkPlane::New();
  this->CutPlane->SetOrigin(0, 0, 0);
  this->CutPlane->SetNormal(0, 0, 1);
  this->ClipBox = vtkBox::New();
  this->ClipBox->SetBounds(0, 0, 0, 0, 0, 0);

  RunOnCallingThread(this->WindowLevel);
  RunOnCallingThread(this->ImageReslice);
  this->ImageReslice->SetOutputDimensionality(2);
  this->ImageReslice->SetInterpolationModeToNearestNeighbor();
  this->ImageReslice->SetInputConnection(this->WindowLevel->GetOutputPort());

  auto style = vtkSmartPointer<vtkInteractorStyleImage2D>::New();
  style->SetView(this);
  auto command = vtkSmartPointer<vtkViewImage2DCommand>::New();
  command->SetView(this);
  this->Command = command;
  const unsigned long events[] = {
    vtkCommand::KeyPressEvent,
    vtkCommand::WindowLevelEvent,
    vtkCommand::StartWindowLevelEvent,
    vtkCommand::EndWindowLevelEvent,
    vtkCommand::ResetWindowLevelEvent,
    vtkCommand::EndWindowLevelEvent,
    vtkCommand::PickEvent,
    vtkCommand::StartPickEvent,
    vtkCommand::EndPickEvent,
    vtkInteractorStyleImage2D::ResetZoomEvent,
    vtkInteractorStyleImage2D::ResetPositionEvent,
    vtkInteractorStyleImage2D::StartSliceMoveEvent,
    vtkInteractorStyleImage2D::SliceMoveEvent,
    vtkInteractorStyleImage2D::EndSliceMoveEvent,
    vtkInteractorStyleImage2D::StartMeasureEvent,
    vtkInteractorStyleImage2D::MeasureEvent,
    vtkInteractorStyleImage2D::EndMeasureEvent,
    vtkInteractorStyleImage2D::ButtonPressEvent,
    vtkInteractorStyleImage2D::ZoomEvent,
  };
  for (unsigned long event : events) style->AddObserver(event, command, 0.0);
  this->SetInteractorStyle(style);

  for (auto [source, actor] : { std::pair{ this->HorizontalLineSource, this->HorizontalLineActor },
                                std::pair{ this->VerticalLineSource, this->VerticalLineActor } })
  {
    vtkNew<vtkPolyDataMapper> mapper;
    mapper->SetInputConnection(source->GetOutputPort());
    actor->SetMapper(mapper);
    actor->GetProperty()->SetColor(1, 0, 0);
    actor->VisibilityOff();
  }
  this->CornerAnnotation->SetWindowLevel(this->AnnotationWindowLevel);
  this->SetOrientation(AXIAL);
  this->ConventionsValue = defaultConventions ? NEUROLOGICAL : RADIOLOGICAL;
  this->UpdateOrientation();
  this->UpdatePosition();
  this->RefitKeepingView();
}

vtkViewImage2D::~vtkViewImage2D()
{
  // Someone else may still hold the style: it must not reach a dead view.
  if (auto* style = vtkInteractorStyleImage2D::SafeDownCast(this->InteractorStyle))
    style->SetView(nullptr);
  if (this->Command) this->Command->SetView(nullptr);
  this->RemoveAllDataSets();
  this->ColorProducer->Delete();
  this->AnnotationWindowLevel->Delete();
  this->WindowLevel->Delete();
  this->ImageReslice->Delete();
  this->BlendWithMask->Delete();
  this->ImageBlend->Delete();
  this->ImageActor->Delete();
  this->HorizontalLineActor->Delete();
  this->HorizontalLineSource->Delete();
  this->VerticalLineActor->Delete();
  this->VerticalLineSource->Delete();
  this->CutPlane->Delete();
  this->ClipBox->Delete();
}

void vtkViewImage2D::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Orientation = " << this->Orientation << "\n";
  if (!this->Image) return;
  auto printImage = [&](const char* name, vtkImageData* image) {
    if (!image) return;
    const int* e = image->GetExtent();
    os << indent << name << ": points " << image->GetNumberOfPoints() << ", extent (" << e[0]
       << ", " << e[1] << ", " << e[2] << ", " << e[3] << ", " << e[4] << ", " << e[5] << ")\n";
  };
  printImage("Input", this->Image);
  printImage("Resliced", this->ImageReslice->GetOutput());
  printImage("WindowLevel", this->WindowLevel->GetOutput());
  const double* b = this->ImageActor->GetBounds();
  os << indent << "ImageActor bounds: (" << b[0] << ", " << b[1] << ", " << b[2] << ", " << b[3]
     << ", " << b[4] << ", " << b[5] << ")\n";
}

void vtkViewImage2D::Initialize()
{
  this->Superclass::Initialize();
  if (this->Renderer) this->Renderer->TwoSidedLightingOff();
}

// ---------------------------------------------------------------------------
// Settings

void vtkViewImage2D::SetInteractionStyle(const int& code)
{
  const int current = this->InteractionStyle;
  if (this->LeftButtonInteractionStyle == current) this->SetLeftButtonInteractionStyle(code);
  if (this->MiddleButtonInteractionStyle == current) this->SetMiddleButtonInteractionStyle(code);
  if (this->RightButtonInteractionStyle == current) this->SetRightButtonInteractionStyle(code);
  if (this->WheelInteractionStyle == current) this->SetWheelInteractionStyle(code);
  this->InteractionStyle = code;
}

void vtkViewImage2D::SetShowSliceNumber(bool show)
{
  if (this->ShowSliceNumber != show)
  {
    this->ShowSliceNumber = show;
    this->Modified();
  }
  if (!show) this->SetUpRightAnnotation("");
}

void vtkViewImage2D::SetShowCurrentPoint(bool show)
{
  if (this->ShowCurrentPoint == show) return;
  this->ShowCurrentPoint = show;
  this->HorizontalLineActor->SetVisibility(show && this->Image);
  this->VerticalLineActor->SetVisibility(show && this->Image);
  this->Modified();
}

void vtkViewImage2D::SetCursorVisibility(const bool& visible)
{
  this->HorizontalLineActor->SetVisibility(visible);
  this->VerticalLineActor->SetVisibility(visible);
}

void vtkViewImage2D::SetVisibility(int visible) { this->ImageActor->SetVisibility(visible); }
int vtkViewImage2D::GetVisibility() { return this->ImageActor->GetVisibility(); }
void vtkViewImage2D::SetInterpolation(int interpolation)
{
  this->ImageActor->SetInterpolate(interpolation);
}
int vtkViewImage2D::GetInterpolation() { return this->ImageActor->GetInterpolate(); }

void vtkViewImage2D::SetTransform(vtkAbstractTransform* transform)
{
  this->ImageReslice->SetResliceTransform(transform);
}

void vtkViewImage2D::SetOrientation(int orientation)
{
  if (orientation < SAGITTAL || orientation > AXIAL) return;
  this->Orientation = orientation;
  if (!this->Image) return;
  this->UpdateOrientation();
  const int a = GetAxisOfOrientation(orientation);
  double normal[3] = { 0, 0, 0 };
  normal[a] = 1;
  this->CutPlane->SetNormal(normal);
  this->ImageReslice->Modified();
  this->Update();
}

void vtkViewImage2D::SetRadiologicalConventions() { this->ChangeConventions(RADIOLOGICAL); }

void vtkViewImage2D::SetNeurologicalConventions() { this->ChangeConventions(NEUROLOGICAL); }

void vtkViewImage2D::ChangeConventions(int conventions)
{
  const bool mirrored = conventions != this->ConventionsValue && this->Orientation != SAGITTAL;
  this->ConventionsValue = conventions;
  this->UpdateOrientation();
  this->UpdatePosition();
  // The slice's X axis has turned round, and so has the slice in the
  // slice's frame: the camera follows it, so that the same part of the
  // image stays in view, mirrored.
  if (mirrored && this->Renderer && this->Image)
  {
    vtkCamera* camera = this->Renderer->GetActiveCamera();
    double focal[3], position[3];
    camera->GetFocalPoint(focal);
    camera->GetPosition(position);
    camera->SetFocalPoint(-focal[0], focal[1], focal[2]);
    camera->SetPosition(-position[0], position[1], position[2]);
  }
  this->RefitKeepingView();
}

void vtkViewImage2D::GetResliceAxes(double axes[3][3])
{
  const double c = this->ConventionsValue == NEUROLOGICAL ? -1.0 : 1.0;
  const double table[3][3][3] = {
    { { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 0 } },
    { { c, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 } },
    { { c, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } },
  };
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) axes[r][k] = table[this->Orientation][r][k];
}

void vtkViewImage2D::UpdateOrientation()
{
  if (!this->Image) return;
  double axes[3][3];
  this->GetResliceAxes(axes);
  this->ImageReslice->SetResliceAxesDirectionCosines(axes[0], axes[1], axes[2]);

  const int u = kInPlane[this->Orientation][0], v = kInPlane[this->Orientation][1];
  const int* dims = this->Image->GetDimensions();
  const double* spacing = this->Image->GetSpacing();
  std::ostringstream os = cStream();
  os << "Image Size: " << dims[u] << " x " << dims[v] << "\n"
     << "Voxel Size: " << spacing[u] << " x " << spacing[v] << " mm";

  // Red for an axial plane, green for a coronal one, blue for a sagittal one.
  static const double colours[3][2][3] = { { { 1, 0, 0 }, { 0, 1, 0 } },
                                           { { 1, 0, 0 }, { 0, 0, 1 } },
                                           { { 0, 1, 0 }, { 0, 0, 1 } } };
  const double(*pair)[3] = colours[this->Orientation];
  this->HorizontalLineActor->GetProperty()->SetColor(pair[0][0], pair[0][1], pair[0][2]);
  this->VerticalLineActor->GetProperty()->SetColor(pair[1][0], pair[1][1], pair[1][2]);

  if (this->ShowDirections)
  {
    const bool neuro = this->ConventionsValue == NEUROLOGICAL;
    const char* letters[3][4] = {
      // top, bottom, right, left
      { "S", "I", "P", "A" },
      { "S", "I", neuro ? "R" : "L", neuro ? "L" : "R" },
      { "A", "P", neuro ? "R" : "L", neuro ? "L" : "R" },
    };
    const char* const* l = letters[this->Orientation];
    this->SetNorthAnnotation(l[0]);
    this->SetSouthAnnotation(l[1]);
    this->SetEastAnnotation(l[2]);
    this->SetWestAnnotation(l[3]);
  }
  this->SetImageDescription(os.str().c_str());
  if (this->GetShowAnnotations()) this->SetUpLeftAnnotation(this->GetImageDescription());
  this->SetDownLeftAnnotation(this->GetInfoText());
}

// ---------------------------------------------------------------------------
// Position

int vtkViewImage2D::GetSlice() { return this->GetSliceForOrientation(this->Orientation); }

void vtkViewImage2D::GetPointOfPickedPosition(const double picked[3], double point[3])
{
  const double X = picked[0], Y = picked[1];
  const double c = this->ConventionsValue == NEUROLOGICAL ? -1.0 : 1.0;
  for (int i = 0; i < 3; ++i) point[i] = this->CurrentPoint[i];
  switch (this->Orientation)
  {
    case AXIAL: point[0] = c * X; point[1] = -Y; break;
    case CORONAL: point[0] = c * X; point[2] = Y; break;
    default: point[1] = X; point[2] = Y; break;
  }
  for (int i = 0; i < 3; ++i)
  {
    const double min = this->GetWholeMinPosition(i), max = this->GetWholeMaxPosition(i);
    if (point[i] < min) point[i] = min + 0.0005;
    if (point[i] > max) point[i] = max - 0.0005;
  }
}

void vtkViewImage2D::SetSlice(int slice) { this->SetSliceOfOrientation(this->Orientation, slice); }

// A position update runs four stages over the current point snapped to its
// voxel: the slice, the cursor lines, the corner text, and the cut and clip
// shapes of the overlays.  Nothing happens while the point is outside the
// image.
void vtkViewImage2D::UpdatePosition()
{
  PositionState state;
  if (!this->SnapCurrentPoint(state)) return;
  this->MoveSlice(state);
  this->PlaceCursor(state);
  this->UpdateCornerText(state);
  this->PlaceOverlays(state);
}

bool vtkViewImage2D::SnapCurrentPoint(PositionState& state)
{
  if (!this->Image) return false;
  double* p = state.Point;
  std::copy(this->CurrentPoint, this->CurrentPoint + 3, p);
  this->Image->GetBounds(state.Bounds);
  for (int i = 0; i < 3; ++i)
    if (p[i] < state.Bounds[2 * i] || p[i] > state.Bounds[2 * i + 1]) return false;
  const double* origin = this->Image->GetOrigin();
  const double* spacing = this->Image->GetSpacing();
  for (int i = 0; i < 3; ++i)
    p[i] = RoundHalfTowardZero((p[i] - origin[i]) / spacing[i]) * spacing[i] + origin[i];
  state.Axis = GetAxisOfOrientation(this->Orientation);
  return true;
}

void vtkViewImage2D::MoveSlice(const PositionState& state)
{
  double sliceOrigin[3] = { 0, 0, 0 };
  sliceOrigin[state.Axis] = state.Point[state.Axis];
  this->ImageReslice->SetResliceAxesOrigin(sliceOrigin);
  this->ImageReslice->Update();
}

// The two lines through the point, across the whole image, in the slice's
// frame (x mirrored under neurological conventions, y down in axial).
void vtkViewImage2D::PlaceCursor(const PositionState& state)
{
  if (!this->ShowCurrentPoint) return;
  const double* p = state.Point;
  const double c = this->ConventionsValue == NEUROLOGICAL ? -1.0 : 1.0;
  double X = 0, Y = 0, xr[2] = { 0, 0 }, yr[2] = { 0, 0 };
  switch (this->Orientation)
  {
    case SAGITTAL:
      X = p[1];
      Y = p[2];
      xr[0] = this->GetWholeMinPosition(1), xr[1] = this->GetWholeMaxPosition(1);
      yr[0] = this->GetWholeMinPosition(2), yr[1] = this->GetWholeMaxPosition(2);
      break;
    case CORONAL:
      X = c * p[0];
      Y = p[2];
      xr[0] = c * this->GetWholeMinPosition(0), xr[1] = c * this->GetWholeMaxPosition(0);
      yr[0] = this->GetWholeMinPosition(2), yr[1] = this->GetWholeMaxPosition(2);
      break;
    default:
      X = c * p[0];
      Y = -p[1];
      xr[0] = c * this->GetWholeMinPosition(0), xr[1] = c * this->GetWholeMaxPosition(0);
      yr[0] = -this->GetWholeMinPosition(1), yr[1] = -this->GetWholeMaxPosition(1);
      break;
  }
  this->HorizontalLineSource->SetPoint1(xr[0], Y, 0.001);
  this->HorizontalLineSource->SetPoint2(xr[1], Y, 0.001);
  this->VerticalLineSource->SetPoint1(X, yr[0], 0.001);
  this->VerticalLineSource->SetPoint2(X, yr[1], 0.001);
}

void vtkViewImage2D::UpdateCornerText(const PositionState& state)
{
  if (this->GetShowAnnotations() && this->ShowSliceNumber)
  {
    const int a = state.Axis;
    int ijk[3];
    this->GetCurrentVoxelCoordinates(ijk);
    std::ostringstream os = cStream();
    os << "Slice: " << ijk[a] << " / " << this->Image->GetDimensions()[a] - 1 << "\n"
       << "Value: " << this->GetCurrentPointDoubleValue() << "\n"
       << "<window>\n<level>";
    this->SetUpRightAnnotation(os.str().c_str());
  }
  this->SetDownLeftAnnotation(this->GetInfoText());
}

// Cut datasets follow the slice's plane, clipped ones a slab of the
// thickness above it.
void vtkViewImage2D::PlaceOverlays(const PositionState& state)
{
  const int a = state.Axis;
  const double* p = state.Point;
  double origin3[3] = { 0, 0, 0 }, normal[3] = { 0, 0, 0 };
  origin3[a] = p[a];
  normal[a] = 1;
  this->CutPlane->SetOrigin(origin3);
  this->CutPlane->SetNormal(normal);
  double box[6];
  std::copy(state.Bounds, state.Bounds + 6, box);
  box[2 * a] = p[a];
  box[2 * a + 1] = p[a] + this->Thickness;
  this->ClipBox->SetBounds(box);
  if (!this->ActorList.empty())
  {
    this->RefitKeepingView();
    // The dataset actors live in the slice's frame: their depth is the
    // frame's z, put in front of the slice.
    for (vtkActor* actor : this->ActorList)
    {
      double position[3];
      actor->GetPosition(position);
      position[2] = 1.0 - p[a];
      actor->SetPosition(position);
    }
  }
}

// ---------------------------------------------------------------------------
// Image, window and level

vtkAlgorithmOutput* vtkViewImage2D::ColoredPort()
{
  return this->ColorImageInput ? this->ColorProducer->GetOutputPort()
                               : this->WindowLevel->GetOutputPort();
}

void vtkViewImage2D::ConnectReslice()
{
  if (this->MaskImage && this->BlendWithMask->GetNumberOfInputConnections(1) > 0)
    this->ImageReslice->SetInputConnection(this->BlendWithMask->GetOutputPort());
  else if (this->OverlappingImage)
    this->ImageReslice->SetInputConnection(this->ImageBlend->GetOutputPort());
  else
    this->ImageReslice->SetInputConnection(this->ColoredPort());
}

void vtkViewImage2D::SetImage(vtkImageData* image)
{
  if (!image) return;
  this->RegisterImage(image);
  if (this->MaskImage)
  {
    const int* md = this->MaskImage->GetDimensions();
    const int* id = image->GetDimensions();
    const double* ms = this->MaskImage->GetSpacing();
    const double* is = image->GetSpacing();
    if (!std::equal(md, md + 3, id) || !std::equal(ms, ms + 3, is)) this->RemoveMaskImage();
  }
  this->ColorImageInput = isColourImage(image);
  if (this->ColorImageInput)
  {
    this->ColorProducer->SetOutput(image);
  }
  else
  {
    this->WindowLevel->SetInputData(image);
    if (vtkScalarsToColors* table = this->WindowLevel->GetLookupTable())
      table->SetRange(image->GetScalarRange());
  }
  if (this->OverlappingImage)
  {
    this->ImageBlend->RemoveAllInputConnections(0);
    this->ImageBlend->AddInputConnection(this->ColoredPort());
    this->ImageBlend->AddInputData(this->OverlappingImage);
  }
  else if (this->MaskImage && this->BlendWithMask->GetNumberOfInputConnections(1) > 0)
  {
    this->BlendWithMask->SetInputConnection(0, this->ColoredPort());
  }
  this->ConnectReslice();

  this->ImageActor->GetMapper()->SetInputConnection(this->ImageReslice->GetOutputPort());
  this->AddActor(this->HorizontalLineActor);
  this->AddActor(this->VerticalLineActor);
  this->AddActor(this->ImageActor);

  double focal[3] = { 0, 0, 0 }, position[3] = { 0, 0, 0 };
  if (this->Renderer)
  {
    this->Renderer->GetActiveCamera()->GetFocalPoint(focal);
    this->Renderer->GetActiveCamera()->GetPosition(position);
  }
  const double zoom = this->GetZoom();
  this->SetOrientation(this->Orientation);
  this->SetWindow(this->GetWindow());
  this->SetLevel(this->GetLevel());
  if (!this->FirstImage)
  {
    this->SetZoom(zoom);
    this->SetCameraFocalAndPosition(focal, position);
  }
  this->FirstImage = 0;
}

void vtkViewImage2D::UpdateLookupTableRanges()
{
  const double low = this->Level - this->Window / 2.0;
  const double high = this->Level + this->Window / 2.0;
  if (this->LookupTable)
    this->LookupTable->SetRange((low - 0.5 * this->Shift) / this->Scale,
                                (high - 1.5 * this->Shift) / this->Scale);
  if (vtkScalarsToColors* table = this->WindowLevel->GetLookupTable()) table->SetRange(low, high);
}

void vtkViewImage2D::SetWindow(double window)
{
  if (window < 0) window = 0;
  this->Window = this->Shift + this->Scale * window;
  this->InvokeEvent(WindowLevelChangedEvent);
  this->AnnotationWindowLevel->SetWindow(this->Window);
  this->UpdateLookupTableRanges();
}

void vtkViewImage2D::SetLevel(double level)
{
  this->Level = this->Shift + this->Scale * level;
  this->InvokeEvent(WindowLevelChangedEvent);
  this->AnnotationWindowLevel->SetLevel(this->Level);
  this->UpdateLookupTableRanges();
}

void vtkViewImage2D::SetLookupTable(vtkScalarsToColors* table)
{
  if (!table) return;
  this->vtkViewImage::SetLookupTable(table);
  const double low = this->Level - this->Window / 2.0;
  const double high = this->Level + this->Window / 2.0;
  table->SetRange((low - 0.5 * this->Shift) / this->Scale, (high - 1.5 * this->Shift) / this->Scale);
  if (auto* lut = vtkLookupTable::SafeDownCast(table))
  {
    vtkNew<vtkLookupTable> copy;
    copy->DeepCopy(lut);
    copy->SetRange(low, high);
    this->WindowLevel->SetLookupTable(copy);
  }
  else
  {
    std::cerr << "Error: Cannot cast vtkScalarsToColors to vtkLookupTable." << std::endl;
  }
}

// ---------------------------------------------------------------------------
// Camera

void vtkViewImage2D::Update()
{
  this->ImageReslice->UpdateInformation();
  int extent[6];
  this->ImageReslice->GetOutputInformation(0)->Get(
    vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent);
  this->ImageActor->SetDisplayExtent(extent);
  this->CameraResetPending = 1;
  this->UpdatePosition();
  this->InitializeCamera();
}

void vtkViewImage2D::InitializeCamera()
{
  if (!this->Image || !this->CameraResetPending) return;
  this->ImageReslice->Update();
  if (this->Renderer)
  {
    vtkCamera* camera = this->Renderer->GetActiveCamera();
    camera->OrthogonalizeViewUp();
    camera->ParallelProjectionOn();
  }
  const double* b = this->ImageActor->GetBounds();
  const double dx = b[1] - b[0], dy = b[3] - b[2];
  this->InitialParallelScale = 0.5 * (dx >= dy ? dx : dy);
  this->SetCursorVisibility(false);
  this->ResetZoom();
  this->SetCursorVisibility(this->ShowCurrentPoint);
  this->CameraResetPending = 0;
}

void vtkViewImage2D::SetZoom(double zoom)
{
  if (!this->Renderer) return;
  this->Zoom = zoom;
  this->InvokeEvent(ZoomChangedEvent);
  this->Renderer->GetActiveCamera()->SetParallelScale(this->InitialParallelScale / zoom);
  if (this->RenderWindowInteractor && this->RenderWindowInteractor->GetLightFollowCamera())
    this->Renderer->UpdateLightsGeometryToFollowCamera();
}

void vtkViewImage2D::ResetZoom()
{
  this->vtkViewImage::ResetZoom();
  this->SetZoom(1.0);
}

void vtkViewImage2D::RefitKeepingView()
{
  if (!this->Renderer || !this->Image) return;
  vtkCamera* camera = this->Renderer->GetActiveCamera();
  const double zoom = this->GetZoom();
  double position[3], focal[3];
  camera->GetPosition(position);
  camera->GetFocalPoint(focal);
  this->ResetZoom();
  double newPosition[3], newFocal[3];
  camera->GetPosition(newPosition);
  camera->GetFocalPoint(newFocal);
  camera->SetFocalPoint(focal[0], focal[1], newFocal[2]);
  camera->SetPosition(position[0], position[1], newPosition[2]);
  this->SetZoom(zoom / this->GetZoom());
}

void vtkViewImage2D::SetCameraFocalAndPosition(const double focal[3], const double position[3])
{
  if (!this->Renderer) return;
  vtkCamera* camera = this->Renderer->GetActiveCamera();
  double f[3], p[3];
  camera->GetFocalPoint(f);
  camera->GetPosition(p);
  camera->SetFocalPoint(focal[0], focal[1], f[2]);
  camera->SetPosition(position[0], position[1], p[2]);
}

void vtkViewImage2D::SyncSetCameraFocalAndPosition(const double focal[3], const double position[3])
{
  if (this->GetIsProcessed()) return;
  if (this->LinkCameraFocalAndPosition) this->SetCameraFocalAndPosition(focal, position);
  this->IsProcessedOn();
  for (std::size_t i = 0; i < this->Children.size(); ++i)
  {
    auto* child = vtkViewImage2D::SafeDownCast(this->Children[i]);
    if (!child) continue;
    child->SyncSetCameraFocalAndPosition(focal, position);
    if (HasBeenRendered(child->GetRenderWindow())) child->Render();
  }
  this->IsProcessedOff();
}

// ---------------------------------------------------------------------------
// Overlays

void vtkViewImage2D::SetMaskImage(vtkImageData* mask, vtkLookupTable* table)
{
  if (!this->Image || !mask || !table) return;
  // Recorded before any check: a refused mask stays the view's mask.
  this->vtkViewImage::SetMaskImage(mask, table);
  const int* md = mask->GetDimensions();
  const int* id = this->Image->GetDimensions();
  if (!std::equal(md, md + 3, id))
  {
    vtkErrorMacro(<< "Dimensions of the mask image do not match");
    return;
  }
  const double largest = mask->GetScalarRange()[1];
  if (table->GetNumberOfTableValues() < static_cast<vtkIdType>(lumivexTruncToInt32(largest)) + 1)
  {
    vtkErrorMacro(<< "The number of LUT entries is less than the range of the mask.");
    return;
  }
  if (this->OverlappingImage)
    this->BlendWithMask->SetInputConnection(0, this->ImageBlend->GetOutputPort());
  else
    this->BlendWithMask->SetInputConnection(0, this->ColoredPort());
  this->BlendWithMask->SetInputData(1, mask);
  this->BlendWithMask->SetLookupTable(table);
  // Only the information: the reslice then asks for the one slice it shows.
  this->BlendWithMask->UpdateInformation();
  this->ImageReslice->SetInputConnection(this->BlendWithMask->GetOutputPort());
}

void vtkViewImage2D::RemoveMaskImage()
{
  this->BlendWithMask->RemoveAllInputConnections(1);
  this->vtkViewImage::SetMaskImage(nullptr, nullptr);
  this->ConnectReslice();
}

void vtkViewImage2D::SetOverlappingImage(vtkImageData* image)
{
  if (!image || !this->Image) return;
  this->OverlappingImage = image;
  this->ImageBlend->RemoveAllInputConnections(0);
  this->ImageBlend->AddInputConnection(this->ColoredPort());
  this->ImageBlend->AddInputData(image);
  if (this->MaskImage && this->BlendWithMask->GetNumberOfInputConnections(1) > 0)
    this->BlendWithMask->SetInputConnection(0, this->ImageBlend->GetOutputPort());
  else
    this->ImageReslice->SetInputConnection(this->ImageBlend->GetOutputPort());
}

vtkMatrix4x4* vtkViewImage2D::NewSliceFrameMatrix()
{
  double axes[3][3];
  this->GetResliceAxes(axes);
  vtkMatrix4x4* matrix = vtkMatrix4x4::New();
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) matrix->SetElement(r, k, axes[r][k]);
  return matrix;
}

vtkActor* vtkViewImage2D::AddDataSet(vtkDataSet* dataset, vtkProperty* property)
{
  if (auto* image = vtkImageData::SafeDownCast(dataset))
  {
    this->SetImage(image);
    return nullptr;
  }
  // The renderer holds the actor (and the actor its pipeline): without one
  // there is nothing to keep it alive.
  if (!this->Image || !dataset || !this->Renderer || this->HasDataSet(dataset))
    return this->FindDataSetActor(dataset);

  vtkSmartPointer<vtkMatrix4x4> matrix = vtkSmartPointer<vtkMatrix4x4>::Take(this->NewSliceFrameMatrix());
  vtkNew<vtkCutter> cutter;
  cutter->SetInputData(dataset);
  cutter->SetCutFunction(this->CutPlane);
  cutter->Update();
  if (!cutter->GetOutput())
  {
    vtkWarningMacro(<< "Unable to cut this dataset...");
    return nullptr;
  }
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputConnection(cutter->GetOutputPort());
  vtkNew<vtkActor> actor;
  actor->SetMapper(mapper);
  actor->SetUserMatrix(matrix);
  if (property) actor->SetProperty(property);
  actor->PickableOff();
  this->AddActor(actor);
  this->DataSetList.push_back(dataset);
  this->ActorList.push_back(actor);
  this->RefitKeepingView();
  return this->FindDataSetActor(dataset);
}

vtkActor* vtkViewImage2D::AddClippedDataSet(vtkDataSet* dataset, vtkProperty* property,
                                            double thickness)
{
  if (!this->Image || !dataset || !this->Renderer || this->HasDataSet(dataset)) return nullptr;
  if (thickness != 0.0) this->Thickness = thickness;
  const int a = GetAxisOfOrientation(this->Orientation);
  double box[6];
  this->Image->GetBounds(box);
  const double s = this->CutPlane->GetOrigin()[a];
  box[2 * a] = s - this->Thickness / 2.0;
  box[2 * a + 1] = s + this->Thickness / 2.0;
  this->ClipBox->SetBounds(box);

  vtkNew<vtkClipDataSet> clipper;
  clipper->SetInputData(dataset);
  clipper->SetClipFunction(this->ClipBox);
  clipper->InsideOutOn();
  clipper->GenerateClippedOutputOff();
  clipper->Update();
  vtkSmartPointer<vtkMatrix4x4> matrix = vtkSmartPointer<vtkMatrix4x4>::Take(this->NewSliceFrameMatrix());
  vtkNew<vtkDataSetMapper> mapper;
  mapper->SetInputConnection(clipper->GetOutputPort());
  vtkNew<vtkActor> actor;
  actor->SetMapper(mapper);
  actor->SetUserMatrix(matrix);
  if (property) actor->SetProperty(property);
  this->AddActor(actor);
  this->DataSetList.push_back(dataset);
  this->ActorList.push_back(actor);
  this->RefitKeepingView();
  return actor;
}

vtkActor* vtkViewImage2D::SyncAddClippedDataSet(vtkDataSet* dataset, vtkProperty* property,
                                                double thickness)
{
  if (this->GetIsProcessed()) return nullptr;
  vtkActor* actor = this->AddClippedDataSet(dataset, property, thickness);
  this->IsProcessedOn();
  for (std::size_t i = 0; i < this->Children.size(); ++i)
    if (auto* child = vtkViewImage2D::SafeDownCast(this->Children[i]))
      child->SyncAddClippedDataSet(dataset, property, thickness);
  this->IsProcessedOff();
  return actor;
}
