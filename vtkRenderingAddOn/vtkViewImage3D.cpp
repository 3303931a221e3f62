/*
 * Shows one image either as three orthogonal slices or as a ray-cast volume, with surfaces of
 * other datasets beside it. SetImage needs an interactor first; it selects the volume mapper,
 * feeds the slices directly or through colour mappers, and places the widgets. An overlay puts
 * blends between these sources and the actors until it is removed. Window and level are kept in
 * stored units and drive the table ranges, the opacity ramp and the colour function, whose
 * rebuilding can wait while the user drags. SetRenderingMode derives what is visible from the mode
 * and the separate visibility flags.
 */
#include "vtkRenderingAddOn/vtkViewImage3D.h"

#include "vtkRenderingAddOn/vtkImageMapToColorsByValue.h"
#include "vtkRenderingAddOn/vtkSlicePolygonMapper.h"

#include "vox/RoundHalfTowardZero.h"

#include <vtkActor.h>
#include <vtkBoxWidget.h>
#include <vtkCamera.h>
#include <vtkCellData.h>
#include <vtkColorTransferFunction.h>
#include <vtkDataSetSurfaceFilter.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkGPUVolumeRayCastMapper.h>
#include <vtkImageActor.h>
#include <vtkImageBlend.h>
#include <vtkImageData.h>
#include <vtkImageMapToColors.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageSliceMapper.h>
#include <vtkInteractorStyleSwitch.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPlane.h>
#include <vtkPlaneWidget.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataNormals.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkScalarBarActor.h>
#include <vtkSmartPointer.h>
#include <vtkTextProperty.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

vtkObjectFactoryNewMacro(vtkViewImage3D);

namespace
{
// Every one of the 27 cropping regions but the central one: the inside of
// the box is not drawn.
const int kCroppingRegionFlags = 0x7ffdfff;

// Both kinds of mapper pass through here, so exchanging one for the other keeps cropping and
// sampling alike. Regions are numbered x + 3y + 9z, which makes the central one 1 + 3 + 9 = 13,
// the only bit cleared in the flags. The sample distance is set per class because the common base
// has no setter for it.
void configureMapper(vtkVolumeMapper* mapper)
{
  mapper->CroppingOn();
  mapper->SetCroppingRegionFlags(kCroppingRegionFlags);
  if (auto* fixed = vtkFixedPointVolumeRayCastMapper::SafeDownCast(mapper))
    fixed->SetSampleDistance(0.5);
  else if (auto* gpu = vtkGPUVolumeRayCastMapper::SafeDownCast(mapper))
    gpu->SetSampleDistance(0.5);
}

// Software rasterizers draw the fixed-point ray caster's image faster than
// they run the GPU ray caster's shaders.
bool rendersOnHardware(vtkRenderWindow* window)
{
  auto* gl = vtkOpenGLRenderWindow::SafeDownCast(window);
  // The capabilities come from a live OpenGL context, so a window that has never rendered counts
  // as not being on hardware. An image set before the first render gets the fixed-point mapper; a
  // later SetImage can still switch to the GPU.
  if (!gl || window->GetNeverRendered()) return false;
  const char* report = gl->ReportCapabilities();
  if (!report) return false;
  const std::string text = report;
  for (const char* software : { "llvmpipe", "softpipe", "swrast", "Software Rasterizer" })
    if (text.find(software) != std::string::npos) return false;
  return true;
}

// The RGB colours of a table's entries, three values an entry.
std::vector<double> tableColours(vtkLookupTable* table)
{
  // Alpha is left out. The result is a copy, so later edits of the table do not reach colours that
  // are waiting to be used.
  const vtkIdType n = table->GetNumberOfTableValues();
  std::vector<double> rgb(3 * static_cast<std::size_t>(n));
  for (vtkIdType i = 0; i < n; ++i)
    std::copy(table->GetTableValue(i), table->GetTableValue(i) + 3, rgb.begin() + 3 * i);
  return rgb;
}

// One RGB point per colour, spread evenly over (lo, hi); a single colour
// sits at lo.  Added one by one, every point would sort the function again:
// evenly spread distinct points are built in one pass, and the few that
// pass's rounded step puts an ulp away from lo + i (hi - lo) / (n - 1) are
// set back to it.
void fillColorFunction(vtkColorTransferFunction* function, std::vector<double> rgb, double lo,
                       double hi)
{
  const auto n = static_cast<vtkIdType>(rgb.size() / 3);
  std::vector<double> xs(static_cast<std::size_t>(n));
  // The one-pass build takes an int count and needs strictly rising positions. A window of zero
  // makes lo equal hi, which fails the test below and leads to the point-by-point path, as does a
  // reversed or non-finite range.
  bool increasing = n > 1 && n <= std::numeric_limits<int>::max();
  for (vtkIdType i = 0; i < n; ++i)
  {
    // Three colours over (0, 100) land at 0, 50 and 100. A single colour is kept apart because n -
    // 1 would divide by zero.
    xs[i] = n > 1 ? lo + static_cast<double>(i) * (hi - lo) / static_cast<double>(n - 1) : lo;
    increasing = increasing && std::isfinite(xs[i]) && (i == 0 || xs[i - 1] < xs[i]);
  }
  if (increasing)
  {
    function->BuildFunctionFromTable(lo, hi, static_cast<int>(n), rgb.data());
    // Nodes are matched to colours by index, which holds only if the build kept every one of them;
    // otherwise the points are added singly below.
    if (function->GetSize() == n)
    {
      for (int i = 0; i < static_cast<int>(n); ++i)
      {
        // A node is x, red, green, blue, midpoint and sharpness. Reading it whole and replacing
        // only x keeps the other five.
        double node[6];
        function->GetNodeValue(i, node);
        if (node[0] == xs[i]) continue;
        node[0] = xs[i];
        function->SetNodeValue(i, node);
      }
      return;
    }
  }
  function->RemoveAllPoints();
  for (vtkIdType i = 0; i < n; ++i)
    function->AddRGBPoint(xs[i], rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

// The view's own table is ranged in the units windows and levels are given
// in; (lo, hi) are in the stored units.
void setRangeInGivenUnits(vtkScalarsToColors* table, double lo, double hi, double shift,
                          double scale)
{
  // Shift is added to both window and level, so lo = shift/2 + scale (l - w/2) and hi = 3 shift/2
  // + scale (l + w/2); this solves for the brackets. With shift 10, scale 2, window 100 and level
  // 50, the stored pair is 210 and 110, lo is 5 and hi is 215, and the range comes out as 0 to
  // 100. The scale must not be zero.
  table->SetRange((lo - shift / 2.0) / scale, (hi - 3.0 * shift / 2.0) / scale);
}

bool isRgba(vtkImageData* image)
{
  // Four unsigned bytes are a layout the volume mappers can take as one colour with opacity
  // instead of four separate channels.
  return image->GetNumberOfScalarComponents() == 4 && image->GetScalarType() == VTK_UNSIGNED_CHAR;
}

int clampIndex(int value, int low, int high) { return std::max(low, std::min(value, high)); }

vtkAlgorithmOutput* outputOf(vtkAlgorithm* algorithm) { return algorithm->GetOutputPort(); }
} // namespace

// ---------------------------------------------------------------------------
// Callbacks

void vtkImage3DCroppingBoxCallback::Execute(vtkObject* caller, unsigned long, void*)
{
  auto* widget = vtkBoxWidget::SafeDownCast(caller);
  if (!this->VolumeMapper || !widget) return;
  vtkNew<vtkPolyData> box;
  widget->GetPolyData(box);
  // The box's polydata lists eight corners and then the six face centres, points 8 to 13, in the
  // order -x, +x, -y, +y, -z, +z.
  if (box->GetNumberOfPoints() < 14) return;
  double b[6];
  this->VolumeMapper->GetBounds(b);
  double face[6][3];
  for (int i = 0; i < 6; ++i) box->GetPoint(8 + i, face[i]);
  // The box cannot rotate, so one coordinate of each face centre gives its plane. The planes are
  // held inside the volume: with x bounds 0 to 200, faces at -10 and 120 give planes at 0 and 120.
  this->VolumeMapper->SetCroppingRegionPlanes(
    std::max(b[0], face[0][0]), std::min(b[1], face[1][0]), std::max(b[2], face[2][1]),
    std::min(b[3], face[3][1]), std::max(b[4], face[4][2]), std::min(b[5], face[5][2]));
}

vtkDataSet3DCroppingPlaneCallback::vtkDataSet3DCroppingPlaneCallback()
{
  this->Plane = vtkPlane::New();
}

vtkDataSet3DCroppingPlaneCallback::~vtkDataSet3DCroppingPlaneCallback()
{
  this->Plane->Delete();
}

void vtkDataSet3DCroppingPlaneCallback::Execute(vtkObject*, unsigned long, void*)
{
  // Updates the same vtkPlane object in place, so whoever holds it sees the new position without
  // being handed another plane.
  if (this->PlaneWidget) this->PlaneWidget->GetPlane(this->Plane);
}

// ---------------------------------------------------------------------------
// Construction

vtkViewImage3D::vtkViewImage3D()
{
  // A plain ramp over byte values serves until UpdateWindowLevel replaces the points. The
  // functions and most objects made below are owned through raw pointers and released in the
  // destructor.
  this->OpacityFunction = vtkPiecewiseFunction::New();
  this->OpacityFunction->AddPoint(0, 0);
  this->OpacityFunction->AddPoint(255, 1);
  this->ColorFunction = vtkColorTransferFunction::New();
  this->ColorFunction->AddRGBPoint(0, 0, 0, 0);
  this->ColorFunction->AddRGBPoint(255, 1, 1, 1);

  this->VolumeProperty = vtkVolumeProperty::New();
  this->VolumeProperty->IndependentComponentsOff();
  this->VolumeProperty->SetColor(this->ColorFunction);
  this->VolumeProperty->SetScalarOpacity(0, this->OpacityFunction);
  this->VolumeProperty->SetInterpolationTypeToLinear();
  this->VolumeProperty->ShadeOff();
  this->VolumeProperty->SetDiffuse(0.9);
  this->VolumeProperty->SetAmbient(0.2);
  this->VolumeProperty->SetSpecular(0.3);
  this->VolumeProperty->SetSpecularPower(15);

  this->VolumeMapper = vtkFixedPointVolumeRayCastMapper::New();
  configureMapper(this->VolumeMapper);
  this->VolumeActor = vtkVolume::New();
  this->VolumeActor->SetProperty(this->VolumeProperty);
  this->VolumeActor->SetMapper(this->VolumeMapper);
  this->VolumeActor->VisibilityOff();
  this->VolumeActor->PickableOff();

  for (int i = 0; i < 3; ++i)
  {
    this->SliceColorMapper[i] = vtkImageMapToColorsByValue::New();
    RunOnCallingThread(this->SliceColorMapper[i]);
    this->SliceBlend[i] = vtkImageBlend::New();
  }
  this->VolumeBlend = vtkImageBlend::New();
  for (vtkImageBlend* blend : this->AllBlends())
  {
    blend->SetBlendModeToNormal();
    // Input 0 must be the image and input 1 the overlay, the order in which SetOverlappingImage
    // adds them. The overlay is laid over the image with weight 0.75: without alpha, an image
    // value of 100 under an overlay value of 200 gives 25 + 150 = 175.
    blend->SetOpacity(0, 0.25);
    blend->SetOpacity(1, 0.75);
  }
  this->ActorSagittal = vtkImageActor::New();
  this->ActorCoronal = vtkImageActor::New();
  this->ActorAxial = vtkImageActor::New();
  for (vtkImageActor* actor : { this->ActorSagittal, this->ActorCoronal, this->ActorAxial })
    vtkSlicePolygonMapper::InstallOn(actor);

  this->BoxWidget = vtkBoxWidget::New();
  this->BoxWidget->RotationEnabledOff();
  // The box is placed at half the image's size about its centre: an image from 0 to 200 starts
  // with a box from 50 to 150.
  this->BoxWidget->SetPlaceFactor(0.5);
  this->BoxWidget->SetKeyPressActivationValue('b');
  this->PlaneWidget = vtkPlaneWidget::New();
  this->PlaneWidget->SetKeyPressActivationValue('p');

  this->CroppingBoxCallback = vtkImage3DCroppingBoxCallback::New();
  this->CroppingBoxCallback->SetVolumeMapper(this->VolumeMapper);
  // The event comes only from dragging the box, so SetImage runs the callback itself after placing
  // it.
  this->BoxWidget->AddObserver(vtkCommand::InteractionEvent, this->CroppingBoxCallback);
  this->DataSetCallback = vtkDataSet3DCroppingPlaneCallback::New();
  this->DataSetCallback->SetPlaneWidget(this->PlaneWidget);

  auto style = vtkSmartPointer<vtkInteractorStyleSwitch>::New();
  style->SetCurrentStyleToTrackballCamera();
  this->SetInteractorStyle(style);

  this->ScalarBar->GetLabelTextProperty()->SetColor(0, 0, 0);
  this->ScalarBar->GetTitleTextProperty()->SetColor(0, 0, 0);
}

vtkViewImage3D::~vtkViewImage3D()
{
  // The callback is detached before anything is released, so switching the box off cannot reach a
  // mapper that is going away.
  this->BoxWidget->RemoveObserver(this->CroppingBoxCallback);
  // A 3-D widget reports an error when it is switched without an interactor, hence the test here
  // and wherever the widgets are turned off.
  if (this->BoxWidget->GetInteractor()) this->BoxWidget->Off();
  if (this->PlaneWidget->GetInteractor()) this->PlaneWidget->Off();
  this->BoxWidget->Delete();
  this->PlaneWidget->Delete();
  this->CroppingBoxCallback->Delete();
  this->DataSetCallback->Delete();
  this->VolumeActor->Delete();
  this->VolumeMapper->Delete();
  this->VolumeProperty->Delete();
  this->OpacityFunction->Delete();
  this->ColorFunction->Delete();
  for (int i = 0; i < 3; ++i)
  {
    this->SliceColorMapper[i]->Delete();
    this->SliceBlend[i]->Delete();
  }
  this->VolumeBlend->Delete();
  this->ActorSagittal->Delete();
  this->ActorCoronal->Delete();
  this->ActorAxial->Delete();
}

void vtkViewImage3D::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Rendering mode: " << this->RenderingMode << "\n";
}

void vtkViewImage3D::Initialize()
{
  this->Superclass::Initialize();
  // The widgets draw in this view's renderer even when the interactor's
  // window holds the renderers of other views too.
  this->BoxWidget->SetDefaultRenderer(this->Renderer);
  this->PlaneWidget->SetDefaultRenderer(this->Renderer);
}

void vtkViewImage3D::SetRenderWindowInteractor(vtkRenderWindowInteractor* interactor)
{
  // Null is ignored entirely: the view and both widgets keep the interactor they have.
  if (!interactor) return;
  this->Superclass::SetRenderWindowInteractor(interactor);
  this->BoxWidget->SetInteractor(interactor);
  this->PlaneWidget->SetInteractor(interactor);
}

// ---------------------------------------------------------------------------
// Image

void vtkViewImage3D::ChooseVolumeMapper()
{
  vtkVolumeMapper* chosen = nullptr;
  if (rendersOnHardware(this->RenderWindow))
  {
    vtkNew<vtkGPUVolumeRayCastMapper> gpu;
    // The probing mapper ends with this block. Afterwards the pointer is only compared with null
    // and must not be dereferenced; the mapper that stays is created further down.
    if (gpu->IsRenderSupported(this->RenderWindow, this->VolumeProperty)) chosen = gpu;
  }
  const bool wantGpu = chosen != nullptr;
  const bool haveGpu = this->VolumeMapper->IsA("vtkGPUVolumeRayCastMapper") != 0;
  // An existing mapper of the right kind is kept, together with its cropping planes.
  if (wantGpu == haveGpu) return;
  vtkVolumeMapper* mapper = wantGpu ? static_cast<vtkVolumeMapper*>(vtkGPUVolumeRayCastMapper::New())
                                    : vtkFixedPointVolumeRayCastMapper::New();
  configureMapper(mapper);
  // The new mapper takes over the current cut, and the actor and the box callback are pointed at
  // it before the old one is released. It has no input yet; SetImage connects one right after this
  // call.
  mapper->SetCroppingRegionPlanes(this->VolumeMapper->GetCroppingRegionPlanes());
  this->VolumeActor->SetMapper(mapper);
  this->CroppingBoxCallback->SetVolumeMapper(mapper);
  this->VolumeMapper->Delete();
  this->VolumeMapper = mapper;
}

void vtkViewImage3D::ConnectSlicesToImage()
{
  vtkImageActor* actors[3] = { this->ActorSagittal, this->ActorCoronal, this->ActorAxial };
  // Byte images are drawn as they are, so neither the window nor the colour tables of the slice
  // mappers affect their slices. Other types go through a colour mapper per slice.
  const bool direct = this->Image->GetScalarType() == VTK_UNSIGNED_CHAR;
  for (int i = 0; i < 3; ++i)
  {
    if (direct)
    {
      actors[i]->GetMapper()->SetInputData(this->Image);
    }
    else
    {
      this->SliceColorMapper[i]->SetInputData(this->Image);
      actors[i]->GetMapper()->SetInputConnection(outputOf(this->SliceColorMapper[i]));
    }
  }
}

void vtkViewImage3D::SetImage(vtkImageData* image)
{
  // Without an interactor the call does nothing, and the image has to be set again once there is
  // one.
  if (!image || !this->GetRenderWindowInteractor()) return;
  this->RegisterImage(image);
  // The mapper is chosen before any input is connected, because choosing may replace it with one
  // that has no input.
  this->ChooseVolumeMapper();
  this->VolumeMapper->SetInputData(image);
  // Grey images of one or two components render only with independent
  // components; the four-component blend of an overlay turns them off.
  this->VolumeProperty->SetIndependentComponents(!isRgba(image));

  // An overlay belongs to the former image. When there is none this call does nothing, so the
  // slices are connected separately in the next line.
  this->RemoveOverlappingImage();
  this->ConnectSlicesToImage();
  this->VolumeActor->SetProperty(this->VolumeProperty);

  this->BoxWidget->SetInputData(image);
  this->BoxWidget->PlaceWidget();
  // Without this the cropping planes would still be those of the former image until the user moved
  // the box.
  this->CroppingBoxCallback->Execute(this->BoxWidget, vtkCommand::InteractionEvent, nullptr);
  this->BoxWidget->SetEnabled(this->RenderingMode == VOLUME_RENDERING && this->Visibility &&
                              this->BoxWidgetVisibility);

  this->PlaneWidget->SetInputData(image);
  // The orientation is set first because PlaceWidget uses it to lay the plane into the new bounds.
  this->PlaneWidget->NormalToZAxisOn();
  this->PlaneWidget->PlaceWidget();

  // The point is copied so that the setter does not read from the member it may be writing.
  const double point[3] = { this->CurrentPoint[0], this->CurrentPoint[1], this->CurrentPoint[2] };
  this->vtkViewImage::SetCurrentPoint(point);

  this->AddActor(this->ActorSagittal);
  this->AddActor(this->ActorCoronal);
  this->AddActor(this->ActorAxial);
  this->AddActor(this->VolumeActor);

  // Only the first image resets the camera; later ones keep the viewpoint the user has chosen.
  if (this->FirstImage)
  {
    this->ResetCameraView();
    this->FirstImage = 0;
  }
}

void vtkViewImage3D::UpdatePosition()
{
  if (!this->Image) return;
  const double* origin = this->Image->GetOrigin();
  const double* spacing = this->Image->GetSpacing();
  const int* e = this->Image->GetExtent();
  int index[3];
  for (int a = 0; a < 3; ++a)
  {
    // A zero spacing counts as 1 to avoid dividing by it. With origin -100 and spacing 2, a
    // coordinate of 30.4 gives 65.2 and so index 65; an extent ending at 63 holds it at 63, so a
    // point outside the image shows the border slice.
    const double s = spacing[a] != 0.0 ? spacing[a] : 1.0;
    index[a] = clampIndex(RoundHalfTowardZero((this->CurrentPoint[a] - origin[a]) / s), e[2 * a],
                          e[2 * a + 1]);
  }
  // Each actor's extent collapses to a single index along its own axis, x, y and z in turn, and
  // spans the whole image along the other two.
  this->ActorSagittal->SetDisplayExtent(index[0], index[0], e[2], e[3], e[4], e[5]);
  this->ActorCoronal->SetDisplayExtent(e[0], e[1], index[1], index[1], e[4], e[5]);
  this->ActorAxial->SetDisplayExtent(e[0], e[1], e[2], e[3], index[2], index[2]);
}

// ---------------------------------------------------------------------------
// Modes

void vtkViewImage3D::SetRenderingMode(int mode)
{
  // Also called again with the current mode to reapply the visibility flags. An unknown mode
  // prints a message and changes nothing.
  switch (mode)
  {
    case PLANAR_RENDERING:
      this->RenderingMode = mode;
      this->VolumeActor->VisibilityOff();
      if (this->BoxWidget->GetInteractor()) this->BoxWidget->Off();
      this->ActorSagittal->SetVisibility(this->Visibility && this->ShowSagittal);
      this->ActorCoronal->SetVisibility(this->Visibility && this->ShowCoronal);
      this->ActorAxial->SetVisibility(this->Visibility && this->ShowAxial);
      break;
    case VOLUME_RENDERING:
      // Colours postponed while the volume was hidden are built before it appears; otherwise it
      // would be drawn with those of an earlier window.
      this->MakePendingColorPoints();
      this->RenderingMode = mode;
      this->ActorSagittal->VisibilityOff();
      this->ActorCoronal->VisibilityOff();
      this->ActorAxial->VisibilityOff();
      this->VolumeActor->SetVisibility(this->Visibility);
      // The mode is already stored here, as SetBoxWidgetVisibility tests it. A hidden view
      // switches the box off without clearing its flag, so the choice returns when the view is
      // shown.
      if (HasBeenRendered(this->RenderWindow))
      {
        if (this->Visibility)
          this->SetBoxWidgetVisibility(this->BoxWidgetVisibility);
        else if (this->BoxWidget->GetInteractor())
          this->BoxWidget->Off();
      }
      break;
    default:
      std::cerr << "Unknown rendering mode!" << std::endl;
      break;
  }
}

void vtkViewImage3D::SetRenderingModeToVolume() { this->SetRenderingMode(VOLUME_RENDERING); }

void vtkViewImage3D::SetRenderingModeToThreePlanes()
{
  this->SetRenderingMode(PLANAR_RENDERING);
  // Besides the switch to planes, the plane widget is put away, which SetRenderingMode alone does
  // not do.
  if (this->PlaneWidget->GetInteractor()) this->PlaneWidget->Off();
}

void vtkViewImage3D::SetShowFlag(int& flag, int value)
{
  // The flag refers to one of the view's own members. Reapplying the mode makes it count at once
  // for planes; in volume mode it is only remembered until the planes return.
  flag = value;
  this->SetRenderingMode(this->RenderingMode);
}

void vtkViewImage3D::SetBoxWidgetVisibility(bool visible)
{
  this->BoxWidgetVisibility = visible;
  // A widget without an interactor cannot be switched; it follows the flag
  // when the next image arrives.
  if (!this->BoxWidget->GetInteractor()) return;
  // Asking for the box in planar mode only records the wish, which the volume case of
  // SetRenderingMode later carries out.
  if (!visible)
    this->BoxWidget->Off();
  else if (this->Visibility && this->RenderingMode == VOLUME_RENDERING)
    this->BoxWidget->On();
}

// ---------------------------------------------------------------------------
// Camera

void vtkViewImage3D::ResetCameraView()
{
  if (!this->Renderer) return;
  // Seen from the feet with the image's y growing downwards, as the 2-D
  // axial view shows its slice: the anterior side is at the top and the
  // image's x runs to the right in both views.
  vtkCamera* camera = this->Renderer->GetActiveCamera();
  // Only the direction matters here, since ResetCamera keeps it and moves the camera to fit the
  // visible props. Looking along (0, 0, 1) with (0, -1, 0) up gives (1, 0, 0) as the right-hand
  // side.
  camera->SetFocalPoint(0, 0, 0);
  camera->SetPosition(0, 0, -1);
  camera->SetViewUp(0, -1, 0);
  this->Renderer->ResetCameraClippingRange();
  this->Renderer->ResetCamera();
}

void vtkViewImage3D::SetCameraPosition(double x, double y, double z)
{
  // Before the first render the position is dropped, not remembered; the focal point and view-up
  // setters behave the same way.
  if (HasBeenRendered(this->RenderWindow) && this->Renderer)
    this->Renderer->GetActiveCamera()->SetPosition(x, y, z);
}

void vtkViewImage3D::SetCameraFocalPoint(double x, double y, double z)
{
  if (HasBeenRendered(this->RenderWindow) && this->Renderer)
    this->Renderer->GetActiveCamera()->SetFocalPoint(x, y, z);
}

void vtkViewImage3D::SetCameraViewUp(double x, double y, double z)
{
  if (HasBeenRendered(this->RenderWindow) && this->Renderer)
    this->Renderer->GetActiveCamera()->SetViewUp(x, y, z);
}

// ---------------------------------------------------------------------------
// Window, level and colours

void vtkViewImage3D::SetWindow(double window)
{
  if (window < 0) window = 0;
  // With shift 10 and scale 2, a window of 100 is stored as 210. The event goes out before the
  // tables are updated, so an observer already reads the new window while the colours are still
  // the old ones.
  this->Window = this->Shift + this->Scale * window;
  this->InvokeEvent(WindowLevelChangedEvent);
  this->UpdateWindowLevel();
}

void vtkViewImage3D::SetLevel(double level)
{
  this->Level = this->Shift + this->Scale * level;
  this->InvokeEvent(WindowLevelChangedEvent);
  this->UpdateWindowLevel();
}

void vtkViewImage3D::UpdateWindowLevel()
{
  double lo = this->Level - this->Window / 2.0;
  double hi = this->Level + this->Window / 2.0;
  // Without a table of its own the view skips all colour work and only rebuilds the opacity ramp.
  if (this->LookupTable)
  {
    // The range is set before the table's modification time is recorded below, so this change does
    // not later pass for an edit of the colours.
    setRangeInGivenUnits(this->LookupTable, lo, hi, this->Shift, this->Scale);
    for (vtkImageMapToColors* mapper : this->SliceColorMapper)
      if (vtkScalarsToColors* table = mapper->GetLookupTable()) table->SetRange(lo, hi);
    auto* table = vtkLookupTable::SafeDownCast(this->LookupTable);
    // Points still waiting were taken for this table and range, and the
    // function is unchanged since: handing it out makes them first.
    const bool same = table && table == this->ColorPointsTable &&
                      table->GetMTime() == this->ColorPointsTableTime &&
                      (this->ColorPointsPending ||
                       this->ColorFunction->GetMTime() == this->ColorPointsTime) &&
                      lo == this->ColorPointsRange[0] && hi == this->ColorPointsRange[1];
    // Calling again with the same window, level and table costs no rebuild. A change to the table,
    // the range or the colour function by someone else does lead to one.
    if (table && !same)
    {
      // The table's colours are taken now, as the points would take them.
      this->PendingColours = tableColours(table);
      this->ColorPointsPending = true;
      this->ColorPointsTable = table;
      this->ColorPointsTableTime = table->GetMTime();
      this->ColorPointsRange[0] = lo;
      this->ColorPointsRange[1] = hi;
      // While dragging with the volume hidden, each step merely replaces the waiting colours, so
      // twenty steps cost one build. The end of the drag or the switch to volume mode makes it.
      if (!this->WindowLevelDragging || this->VolumeActor->GetVisibility())
        this->MakePendingColorPoints();
    }
  }

  this->OpacityFunction->RemoveAllPoints();
  if (this->OverlappingImage && this->Image)
  {
    // The overlay's volume carries the grey value mapped to 0..255 as its
    // opacity component; a flat image has no range to map, so its window
    // maps to 0.
    double range[2];
    this->Image->GetScalarRange(range);
    const double width = range[1] - range[0];
    // For a range of 0 to 1000, limits of 250 and 750 become 63.75 and 191.25. Values outside the
    // range are clamped first. The tables above have already used lo and hi in stored units, so
    // both can be overwritten here.
    auto toByte = [&](double v) {
      if (!(width > 0.0)) return 0.0;
      v = std::max(range[0], std::min(v, range[1]));
      return 255.0 * (v - range[0]) / width;
    };
    lo = toByte(lo);
    hi = toByte(hi);
  }
  // Opacity climbs from 0 at lo to 1 at hi and stays at 1 above. The point at 0 matters when lo is
  // negative: with lo = -50 and hi = 150 the climb begins at 0 instead of -50.
  this->OpacityFunction->AddPoint(0, 0);
  this->OpacityFunction->AddPoint(lo, 0);
  this->OpacityFunction->AddPoint(hi, 1);
}

void vtkViewImage3D::SetLookupTable(vtkScalarsToColors* table)
{
  if (!table) return;
  this->vtkViewImage::SetLookupTable(table);
  const double lo = this->Level - this->Window / 2.0;
  const double hi = this->Level + this->Window / 2.0;
  setRangeInGivenUnits(table, lo, hi, this->Shift, this->Scale);
  auto* lut = vtkLookupTable::SafeDownCast(table);
  // A table of another class stays the view's table, but the slices and the colour function keep
  // their previous colours.
  if (!lut)
  {
    std::cerr << "Error: Cannot cast vtkScalarsToColors to vtkLookupTable." << std::endl;
    return;
  }
  // One table cannot hold both ranges: the caller's is in given units, this copy in stored units.
  // The three slice mappers share the copy, so later edits of the caller's entries do not show in
  // the slices until the table is set again.
  vtkNew<vtkLookupTable> copy;
  copy->DeepCopy(lut);
  copy->SetRange(lo, hi);
  for (vtkImageMapToColors* mapper : this->SliceColorMapper) mapper->SetLookupTable(copy);
  // Colours still waiting come from an earlier table or range and would overwrite the ones built
  // here.
  this->ColorPointsPending = false;
  fillColorFunction(this->ColorFunction, tableColours(copy), lo, hi);
}

void vtkViewImage3D::MakePendingColorPoints()
{
  if (!this->ColorPointsPending) return;
  // The flag is cleared first, so a second call finds nothing to do and cannot use the colours
  // that are moved away.
  this->ColorPointsPending = false;
  fillColorFunction(this->ColorFunction, std::move(this->PendingColours), this->ColorPointsRange[0],
                    this->ColorPointsRange[1]);
  this->PendingColours.clear();
  // Taken after the fill, this time lets UpdateWindowLevel tell whether the function has been
  // altered since.
  this->ColorPointsTime = this->ColorFunction->GetMTime();
}

void vtkViewImage3D::SetWindowLevelDragging(bool dragging)
{
  this->WindowLevelDragging = dragging;
  // The end of a drag builds the colours of its last step, even if the volume is still hidden.
  if (!dragging) this->MakePendingColorPoints();
}

// ---------------------------------------------------------------------------
// Overlapping image

void vtkViewImage3D::SetOverlappingImage(vtkImageData* image)
{
  if (!this->Image || !image) return;
  this->OverlappingImage = image;
  // Old inputs are cleared so that a second overlay replaces the first instead of stacking on it,
  // and the input numbers keep matching the opacities.
  for (vtkImageBlend* blend : this->AllBlends())
    blend->RemoveAllInputs();

  bool fourComponents = false;
  if (this->Image->GetScalarType() == VTK_UNSIGNED_CHAR)
  {
    for (vtkImageBlend* blend : this->SliceBlend) blend->AddInputData(this->Image);
    this->VolumeBlend->AddInputData(this->Image);
    fourComponents = isRgba(this->Image);
  }
  else
  {
    for (int i = 0; i < 3; ++i)
      this->SliceBlend[i]->AddInputConnection(outputOf(this->SliceColorMapper[i]));
    // The volume gets a grey RGBA image computed once for the present window and level. It is
    // handed on as data, not as a pipeline connection, so a later change of window does not
    // recompute it.
    vtkNew<vtkImageMapToWindowLevelColors> grey;
    grey->SetInputData(this->Image);
    grey->SetWindow(this->Window);
    grey->SetLevel(this->Level);
    grey->SetOutputFormatToRGBA();
    grey->Update();
    vtkImageData* rgba = grey->GetOutput();
    // Opacity follows the grey value.
    auto* p = static_cast<unsigned char*>(rgba->GetScalarPointer());
    const vtkIdType n = rgba->GetNumberOfPoints();
    // Each point has four bytes; the first, a grey level equal to the next two, is copied into the
    // fourth.
    for (vtkIdType i = 0; i < n; ++i, p += 4) p[3] = p[0];
    this->VolumeBlend->AddInputData(rgba);
    fourComponents = true;
  }
  for (vtkImageBlend* blend : this->AllBlends())
    blend->AddInputData(image);

  this->ActorSagittal->GetMapper()->SetInputConnection(outputOf(this->SliceBlend[0]));
  this->ActorCoronal->GetMapper()->SetInputConnection(outputOf(this->SliceBlend[1]));
  this->ActorAxial->GetMapper()->SetInputConnection(outputOf(this->SliceBlend[2]));
  this->VolumeMapper->SetInputConnection(outputOf(this->VolumeBlend));
  // A blend has as many components as its first input, so the base image, not the overlay, decides
  // this setting.
  this->VolumeProperty->SetIndependentComponents(fourComponents ? 0 : 1);
}

void vtkViewImage3D::RemoveOverlappingImage()
{
  if (!this->Image || !this->OverlappingImage) return;
  // Mapper, slices and component setting return to the plain image before the overlay is
  // forgotten. Without an overlay nothing is touched.
  this->VolumeMapper->SetInputData(this->Image);
  this->ConnectSlicesToImage();
  this->VolumeProperty->SetIndependentComponents(!isRgba(this->Image));
  this->OverlappingImage = nullptr;
}

// ---------------------------------------------------------------------------
// Datasets

vtkActor* vtkViewImage3D::AddDataSet(vtkDataSet* dataset, vtkProperty* property)
{
  if (!dataset) return nullptr;
  // An image replaces the view's image instead of becoming a surface, and the property is not used
  // for it.
  if (dataset->IsA("vtkImageData"))
  {
    this->SetImage(static_cast<vtkImageData*>(dataset));
    return this->FindDataSetActor(dataset);
  }
  // The renderer holds the actor (and the actor its pipeline): without one
  // there is nothing to keep it alive.
  if (!this->HasDataSet(dataset) && this->Renderer)
  {
    vtkNew<vtkDataSetSurfaceFilter> surface;
    surface->SetInputData(dataset);
    vtkNew<vtkPolyDataNormals> normals;
    // Only edges sharper than 90 degrees are split, so gentler ones are shaded smoothly.
    normals->SetFeatureAngle(90);
    normals->SetInputConnection(surface->GetOutputPort());
    vtkNew<vtkPolyDataMapper> mapper;
    mapper->SetInputConnection(normals->GetOutputPort());
    vtkNew<vtkActor> actor;
    actor->SetMapper(mapper);
    if (property) actor->SetProperty(property);
    this->AddActor(actor);
    // The two lists run in parallel: a dataset and its actor share one index, so both must grow
    // and shrink together.
    this->DataSetList.push_back(dataset);
    this->ActorList.push_back(actor);
  }
  return this->FindDataSetActor(dataset);
}

void vtkViewImage3D::RebuildDataSet(vtkDataSet* dataset)
{
  vtkActor* actor = this->FindDataSetActor(dataset);
  if (!actor) return;
  // The reference keeps the property alive while its actor is removed, so the new surface looks
  // like the old one. Actor pointers obtained earlier no longer belong to the dataset.
  vtkSmartPointer<vtkProperty> property = actor->GetProperty();
  this->RemoveDataSet(dataset);
  this->AddDataSet(dataset, property);
}

void vtkViewImage3D::ColorDataSetByArray(vtkDataSet* dataset, const char* arrayName,
                                         vtkScalarsToColors* table)
{
  vtkActor* actor = this->FindDataSetActor(dataset);
  if (actor && arrayName && actor->GetMapper())
  {
    // Cell data wins when both kinds hold an array of this name.
    const bool inCells = dataset->GetCellData()->GetArray(arrayName) != nullptr;
    const bool inPoints = !inCells && dataset->GetPointData()->GetArray(arrayName) != nullptr;
    // The mapper's input is the extracted surface, not the dataset, so an array can exist in one
    // and be absent from the other.
    vtkDataSet* shown = actor->GetMapper()->GetInput();
    if ((inCells || inPoints) && shown)
    {
      const bool present = inCells ? shown->GetCellData()->GetArray(arrayName) != nullptr
                                   : shown->GetPointData()->GetArray(arrayName) != nullptr;
      // The surface was made before the array was added: make it again.
      if (!present) this->RebuildDataSet(dataset);
    }
  }
  // A rebuild leaves the local actor and surface pointers stale, so the dataset is passed on, not
  // the actor.
  this->Superclass::ColorDataSetByArray(dataset, arrayName, table);
}
