/*
 * Keeps the display state of an image view (window, level, zoom, current point, mask, data sets,
 * colour bar) and passes changes on to linked views. The setters for window, level, zoom and point
 * store the value and fire an event, but draw nothing. A Sync operation applies its change here,
 * then PassToChildren marks this view as processed and calls the same operation on each child that
 * accepts that kind of link. A pass draws children, not the view it starts from, so the caller
 * renders that one. Positions become voxel indices through the image's bounds, origin and spacing.
 * Data sets and actors sit in two lists paired by index, which must change together.
 */
#include "vtkRenderingAddOn/vtkViewImage.h"

#include "vtkRenderingAddOn/vtkScalarBarActorKeepingLabels.h"

#include "vox/RoundHalfTowardZero.h"

#include <vtkAbstractTransform.h>
#include <vtkActor.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkImageAccumulate.h>
#include <vtkImageData.h>
#include <vtkImageExtractComponents.h>
#include <vtkLookupTable.h>
#include <vtkMapper.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkScalarBarActor.h>
#include <vtkSmartPointer.h>
#include <vtkTextProperty.h>
#include <vtkThreadedImageAlgorithm.h>
#include <vtkWeakPointer.h>

#include <algorithm>
#include <cstdint>

vtkObjectFactoryNewMacro(vtkViewImage);

namespace
{
// Bounds of a view without an image: +-1e38 as single precision values.
const double kNoImageBound = static_cast<double>(1.0e38f);

// VTK_ID_TYPE needs its own case: an array of vtkIdType reports that code and not the code of the
// integer type behind it.
bool isIntegerType(int type)
{
  switch (type)
  {
    case VTK_CHAR: case VTK_SIGNED_CHAR: case VTK_UNSIGNED_CHAR:
    case VTK_SHORT: case VTK_UNSIGNED_SHORT: case VTK_INT: case VTK_UNSIGNED_INT:
    case VTK_LONG: case VTK_UNSIGNED_LONG: case VTK_LONG_LONG: case VTK_UNSIGNED_LONG_LONG:
    case VTK_ID_TYPE:
      return true;
    default:
      return false;
  }
}

// Such images carry their own colours, so ResetWindowLevel leaves them alone. Two components, or
// three of another type than unsigned char, do not count as colour.
bool isColourImage(vtkImageData* image)
{
  const int c = image->GetNumberOfScalarComponents();
  return image->GetScalarType() == VTK_UNSIGNED_CHAR && (c == 3 || c == 4);
}
} // namespace

vtkViewImage::vtkViewImage()
{
  this->ScalarBar = vtkScalarBarActorKeepingLabels::New();
  this->ScalarBar->GetLabelTextProperty()->SetColor(1, 1, 1);
  this->ScalarBar->GetTitleTextProperty()->SetColor(1, 1, 1);
  this->ScalarBar->GetLabelTextProperty()->BoldOff();
  this->ScalarBar->GetLabelTextProperty()->ShadowOff();
  this->ScalarBar->GetLabelTextProperty()->ItalicOff();
  this->ScalarBar->GetLabelTextProperty()->SetFontSize(1);
  this->ScalarBar->SetNumberOfLabels(3);
  // Position and size are fractions of the viewport: the bar starts at (0.9, 0.3) and measures 0.1
  // by 0.5, so it fills the right-hand tenth from height 0.3 to 0.8.
  this->ScalarBar->GetPositionCoordinate()->SetCoordinateSystemToNormalizedViewport();
  this->ScalarBar->SetWidth(0.1);
  this->ScalarBar->SetHeight(0.5);
  this->ScalarBar->SetPosition(0.9, 0.3);
  this->ScalarBar->VisibilityOff();

  this->InfoText.clear();
  this->SetDownLeftAnnotation("");

  // These two are static settings of vtkMapper, so they apply to every mapper in the process and
  // not only to those of this view.
  vtkMapper::SetResolveCoincidentTopologyToPolygonOffset();
  vtkMapper::SetResolveCoincidentTopologyPolygonOffsetParameters(10, 10);
}

vtkViewImage::~vtkViewImage()
{
  if (this->Transform) this->Transform->UnRegister(this);
  if (this->Image) this->Image->UnRegister(this);
  // The base destructor runs after this one, so the renderer is still there for the actors to be
  // removed from. It may also still hold the scalar bar, which then lives until the base
  // destructor empties the renderer.
  this->RemoveAllDataSets();
  this->ScalarBar->Delete();
}

void vtkViewImage::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Window = " << this->Window << "\n";
  os << indent << "Level = " << this->Level << "\n";
  os << indent << "Zoom = " << this->Zoom << "\n";
  os << indent << "CurrentPoint = (" << this->CurrentPoint[0] << ", " << this->CurrentPoint[1]
     << ", " << this->CurrentPoint[2] << ")\n";
}

// Runs again at each change of window, renderer or interactor, and each time a new grey table from
// black to white over 0 to 1 replaces the table in use. A caller's own table must be set after
// such a change.
void vtkViewImage::Initialize()
{
  this->Superclass::Initialize();
  vtkLookupTable* table = vtkLookupTable::New();
  table->SetTableRange(0, 1);
  table->SetSaturationRange(0, 0);
  table->SetHueRange(0, 0);
  table->SetValueRange(0, 1);
  table->Build();
  this->SetLookupTable(table);
  this->AddActor(this->ScalarBar);
  // Gives back the reference from New; the scalar bar holds its own since SetLookupTable.
  table->Delete();
}

// The actors are taken out while the renderer is still connected. As the base setters call this
// before swapping an object, a view loses its data sets when its window, renderer or interactor
// changes.
void vtkViewImage::Uninitialize()
{
  this->RemoveAllDataSets();
  this->Superclass::Uninitialize();
}

// Both settings are needed: with SMP enabled the filter divides its work through vtkSMPTools and
// the number of threads set here is not used.
void vtkViewImage::RunOnCallingThread(vtkThreadedImageAlgorithm* filter)
{
  filter->SetEnableSMP(false);
  filter->SetNumberOfThreads(1);
}

void vtkViewImage::SetImage(vtkImageData*)
{
  vtkErrorMacro(<< "You should not use this function here\n"
                   "Please use vtkViewImage2D or vtkViewImage3D classes instead");
}

// Takes a reference on the image and nothing more: no event and no drawing. Null is ignored, so an
// image cannot be cleared this way.
void vtkViewImage::RegisterImage(vtkImageData* image)
{
  if (!image || image == this->Image) return;
  image->Register(this);
  if (this->Image) this->Image->UnRegister(this);
  this->Image = image;
}

// Null is accepted and clears the transform. The new one is registered first, in case the old one
// holds the last reference to it.
void vtkViewImage::SetTransform(vtkAbstractTransform* transform)
{
  if (transform == this->Transform) return;
  if (transform) transform->Register(this);
  if (this->Transform) this->Transform->UnRegister(this);
  this->Transform = transform;
  this->Modified();
}

void vtkViewImage::SetLookupTable(vtkScalarsToColors* table)
{
  this->LookupTable = table;
  this->ScalarBar->SetLookupTable(table);
}

void vtkViewImage::SetWindow(double window)
{
  this->Window = window;
  this->InvokeEvent(WindowLevelChangedEvent);
}

void vtkViewImage::SetLevel(double level)
{
  this->Level = level;
  this->InvokeEvent(WindowLevelChangedEvent);
}

void vtkViewImage::SetZoom(double zoom)
{
  this->Zoom = zoom;
  this->InvokeEvent(ZoomChangedEvent);
}

void vtkViewImage::SetCurrentPoint(const double point[3])
{
  std::copy(point, point + 3, this->CurrentPoint);
  // The position is brought up to date before the event, so that observers find the view already
  // at the new point.
  this->UpdatePosition();
  this->InvokeEvent(CurrentPointChangedEvent);
}

void vtkViewImage::SetWindowLevelFrom(vtkViewImage* other)
{
  if (!other) return;
  this->SetWindow(other->GetColorWindow());
  this->SetLevel(other->GetColorLevel());
}

// Only stores the two; no event is fired and nothing is drawn from here.
void vtkViewImage::SetMaskImage(vtkImageData* mask, vtkLookupTable* table)
{
  this->MaskImage = mask;
  this->MaskLookupTable = table;
}

namespace
{
// The window and level the histogram of an image's first component gives:
// from the 1 % lowest to the 1 % highest of 1000 bins over its range.
// False when the image has no histogram to read (one value, no voxels) or
// its counts cannot be read; `failed` then tells the second case.
bool histogramWindowLevel(vtkImageData* image, double& window, double& level, bool& failed)
{
  // Cleared first, so that a false result with `failed` unset means there was nothing to read.
  failed = false;
  double range[2];
  image->GetScalarRange(range);
  // Written as a negated test so that a range that is not a number is refused as well as a zero or
  // negative one.
  const double R = range[1] - range[0];
  // An image of one value, or without voxels, has no histogram to read:
  // bins of width 0 would mean nothing, so the window and level stay.
  if (!(R > 0.0) || image->GetNumberOfPoints() == 0) return false;

  vtkNew<vtkImageAccumulate> accumulate;
  vtkSmartPointer<vtkImageExtractComponents> first;
  // The accumulator bins each component along an axis of its own, so one component is extracted to
  // get a histogram along a single axis.
  if (image->GetNumberOfScalarComponents() > 1)
  {
    first = vtkSmartPointer<vtkImageExtractComponents>::New();
    first->SetInputData(image);
    first->SetComponents(0);
    accumulate->SetInputConnection(first->GetOutputPort());
  }
  else
  {
    accumulate->SetInputData(image);
  }
  // The extent 0 to 1000 makes 1001 bins of width R / 1000. For values from 0 to 2000 the width is
  // 2, a value of 1000 falls in bin 500, and the maximum falls in bin 1000 instead of outside.
  accumulate->SetComponentExtent(0, 1000, 0, 0, 0, 0);
  accumulate->SetComponentSpacing(R / 1000.0, 1.0, 1.0);
  accumulate->SetComponentOrigin(range[0], 0.0, 0.0);
  accumulate->Update();

  vtkDataArray* counts = accumulate->GetOutput()->GetPointData()->GetScalars();
  if (!counts || !isIntegerType(counts->GetDataType()))
  {
    failed = true;
    return false;
  }
  // This counts the voxels of bin 0 too, although neither loop below adds that bin. The 1 % is
  // thus a share of the whole image, and a large background at the lowest value does not by itself
  // end the search.
  const double N = static_cast<double>(accumulate->GetVoxelCount());
  if (!(N > 0.0)) return false;

  // Example with 10000 voxels valued 0 to 2000: if bins 1 to 49 hold 70 voxels and bin 50 holds
  // 40, the sum reaches 1.1 % at bin 50 and L has already moved on to 51.
  double percent = 0.0;
  int L = 1;
  while (L < 999)
  {
    percent += counts->GetComponent(L, 0) * 100.0 / N;
    ++L;
    if (percent >= 1.0) break;
  }
  // The same from the top. If bin 900 is the first to bring the sum to 1 %, U ends at 899. With L
  // = 51 the window is 2000 * 848 / 1000 = 1696 and the level 2000 * 950 / 2000 = 950, so the
  // values shown run from 102 to 1798.
  percent = 0.0;
  int U = 999;
  while (U > 0)
  {
    percent += counts->GetComponent(U, 0) * 100.0 / N;
    --U;
    if (percent >= 1.0) break;
  }
  window = R * (U - L) / 1000.0;
  level = range[0] + R * (U + L) / 2000.0;
  return true;
}

// The linked views of a page reset their window and level from the same
// image one after the other: the last image's answer is kept, keyed by the
// image, its voxel array and its modification time (which follows the
// array's and any Modified call), so the histogram is read once per image
// rather than once per view.
struct HistogramAnswer
{
  // Weak pointers turn null when their object is destroyed, so a new image placed at the same
  // address is not taken for the old one.
  vtkWeakPointer<vtkImageData> Image;
  vtkWeakPointer<vtkDataArray> Scalars;
  vtkMTimeType Time = 0;
  bool Found = false;
  bool Failed = false;
  double Window = 0.0;
  double Level = 0.0;
};

// The reference returned is to the single static answer, which a call for another image
// overwrites. There is no lock, so the calls must come from one thread.
const HistogramAnswer& cachedHistogramWindowLevel(vtkImageData* image)
{
  static HistogramAnswer last;
  vtkDataArray* scalars = image->GetPointData()->GetScalars();
  // A failed or empty answer is kept as well, so the histogram of such an image is not computed
  // again for each view.
  if (last.Image == image && last.Scalars == scalars && last.Time == image->GetMTime()) return last;
  HistogramAnswer answer;
  answer.Found = histogramWindowLevel(image, answer.Window, answer.Level, answer.Failed);
  answer.Image = image;
  answer.Scalars = scalars;
  // Read after the histogram: computing the scalar range leaves the time as
  // it is, and the next view compares with this one.
  answer.Time = image->GetMTime();
  last = answer;
  return last;
}
} // namespace

void vtkViewImage::ResetWindowLevel()
{
  // Does nothing while this view is marked by a running pass. SyncResetWindowLevel must therefore
  // call it before PassToChildren raises the flag.
  if (this->IsProcessed || !this->Image) return;
  vtkImageData* image = this->Image;
  if (isColourImage(image)) return;

  const HistogramAnswer& answer = cachedHistogramWindowLevel(image);
  // Tested before Found, which is false in this case too; otherwise the error would go unreported.
  if (answer.Failed)
  {
    vtkErrorMacro(<< "Error: Cannot cast point data to integers.");
    return;
  }
  if (!answer.Found) return;
  this->SetWindow((answer.Window - this->Shift) / this->Scale);
  this->SetLevel((answer.Level - this->Shift) / this->Scale);
}

// Takes the middle of the bounds, which need not lie on a voxel: ten voxels of spacing 1 from 0
// have bounds 0 to 9 and give 4.5.
void vtkViewImage::ResetCurrentPoint()
{
  if (!this->Image) return;
  double b[6];
  this->Image->GetBounds(b);
  const double p[3] = { (b[0] + b[1]) * 0.5, (b[2] + b[3]) * 0.5, (b[4] + b[5]) * 0.5 };
  this->SetCurrentPoint(p);
}

void vtkViewImage::ResetZoom()
{
  this->ResetCamera();
  // Written directly and not through SetZoom, so no ZoomChangedEvent is fired.
  this->Zoom = 1.0;
}

void vtkViewImage::Reset()
{
  this->ResetWindowLevel();
  this->ResetCurrentPoint();
  this->ResetZoom();
}

void vtkViewImage::SetSliceOfOrientation(int orientation, int slice)
{
  // Without an image GetPositionForSlice would leave p unset, so this test must come before it.
  if (!this->Image) return;
  double p[3];
  this->GetPositionForSlice(slice, orientation, p);
  this->SetCurrentPoint(p);
}

// Any value other than CORONAL and AXIAL gives axis 0.
int vtkViewImage::GetAxisOfOrientation(int orientation)
{
  switch (orientation)
  {
    case CORONAL: return 1;
    case AXIAL: return 2;
    default: return 0;
  }
}

double vtkViewImage::GetWholeMinPosition(int axis)
{
  if (!this->Image) return -kNoImageBound;
  return this->Image->GetBounds()[2 * axis];
}

double vtkViewImage::GetWholeMaxPosition(int axis)
{
  if (!this->Image) return kNoImageBound;
  return this->Image->GetBounds()[2 * axis + 1];
}

// Only the coordinate along the orientation's axis is used. The result may lie outside the image,
// so callers that read voxels must check it against the extent, as GetCurrentPointDoubleValue
// does.
int vtkViewImage::GetVoxelIndexOfPosition(const double point[3], int orientation)
{
  if (!this->Image) return 0;
  const int a = GetAxisOfOrientation(orientation);
  double c = point[a];
  const double* bounds = this->Image->GetBounds();
  const double min = bounds[2 * a], max = bounds[2 * a + 1];
  // The margin is in the units of the position, not in voxels. With origin 0, spacing 2 and upper
  // bound 18, a point at 18 becomes 17.995, which divided by 2 is 8.9975 and rounds to voxel 9.
  const double e = 0.005;
  // A position lying on a bound is pulled just inside, so that it picks the
  // voxel of that bound; farther outside there is no clamp.
  if (c > max - e && c < max + e) c = max - e;
  if (c > min - e && c < min + e) c = min + e;
  const double* origin = this->Image->GetOrigin();
  const double* spacing = this->Image->GetSpacing();
  return RoundHalfTowardZero((c - origin[a]) / spacing[a]);
}

// The loop index is passed as an orientation, so out is in i, j, k order only as long as
// orientations 0, 1 and 2 map to axes 0, 1 and 2. Without an image out is left as it was.
void vtkViewImage::GetVoxelCoordinates(const double point[3], int out[3])
{
  if (!this->Image) return;
  for (int i = 0; i < 3; ++i) out[i] = this->GetVoxelIndexOfPosition(point, i);
}

void vtkViewImage::GetCurrentVoxelCoordinates(int out[3])
{
  // Cleared first because GetVoxelCoordinates writes nothing without an image.
  out[0] = out[1] = out[2] = 0;
  this->GetVoxelCoordinates(this->CurrentPoint, out);
}

int vtkViewImage::GetSliceForOrientation(int orientation)
{
  return this->GetVoxelIndexOfPosition(this->CurrentPoint, orientation);
}

// The slice is limited to the range from 0 to the upper extent: with an upper extent of 9, slice
// 12 gives slice 9 and slice -3 gives slice 0. The other two coordinates come from the current
// point, so changing the slice moves the point along one axis only.
void vtkViewImage::GetPositionForSlice(int slice, int orientation, double out[3])
{
  if (!this->Image) return;
  const int a = GetAxisOfOrientation(orientation);
  const int n = this->Image->GetExtent()[2 * a + 1];
  int s = slice;
  if (s > n) s = n;
  if (s < 0) s = 0;
  std::copy(this->CurrentPoint, this->CurrentPoint + 3, out);
  out[a] = this->Image->GetOrigin()[a] + s * this->Image->GetSpacing()[a];
}

// Returns -1 when there is no image, when the point lies outside it or when its type is not
// handled. A voxel may itself hold -1, so the result alone does not tell these cases apart. Of
// several components the first is read.
double vtkViewImage::GetCurrentPointDoubleValue()
{
  if (!this->Image) return -1.0;
  int ijk[3];
  this->GetCurrentVoxelCoordinates(ijk);
  const int* ext = this->Image->GetExtent();
  // The index is not limited to the image, and GetScalarPointer must not be asked for a voxel
  // beyond the extent.
  for (int i = 0; i < 3; ++i)
    if (ijk[i] < ext[2 * i] || ijk[i] > ext[2 * i + 1]) return -1.0;
  void* p = this->Image->GetScalarPointer(ijk);
  if (!p) return -1.0;
  switch (this->Image->GetScalarType())
  {
    case VTK_CHAR: return *static_cast<const int8_t*>(p);
    case VTK_UNSIGNED_CHAR: return *static_cast<const uint8_t*>(p);
    case VTK_SHORT: return *static_cast<const int16_t*>(p);
    case VTK_UNSIGNED_SHORT: return *static_cast<const uint16_t*>(p);
    case VTK_INT: return *static_cast<const int32_t*>(p);
    case VTK_UNSIGNED_INT: return *static_cast<const uint32_t*>(p);
    case VTK_LONG: return static_cast<double>(*static_cast<const long*>(p));
    case VTK_UNSIGNED_LONG: return static_cast<double>(*static_cast<const unsigned long*>(p));
    case VTK_FLOAT: return *static_cast<const float*>(p);
    case VTK_DOUBLE: return *static_cast<const double*>(p);
    default: return -1.0;
  }
}

// ---------------------------------------------------------------------------
// Datasets

vtkActor* vtkViewImage::AddDataSet(vtkDataSet*, vtkProperty*)
{
  vtkErrorMacro(<< "You should not use this function here\n"
                   "Please use vtkViewImage2D or vtkViewImage3D classes instead (or any derived "
                   "class).");
  return nullptr;
}

bool vtkViewImage::HasDataSet(vtkDataSet* dataset)
{
  if (!dataset) return false;
  return std::find(this->DataSetList.begin(), this->DataSetList.end(), dataset) !=
         this->DataSetList.end();
}

vtkActor* vtkViewImage::FindDataSetActor(vtkDataSet* dataset)
{
  if (!dataset) return nullptr;
  auto it = std::find(this->DataSetList.begin(), this->DataSetList.end(), dataset);
  if (it == this->DataSetList.end()) return nullptr;
  // The same index serves both lists, which is why they must always be changed together.
  return this->ActorList[static_cast<std::size_t>(it - this->DataSetList.begin())];
}

vtkDataSet* vtkViewImage::FindActorDataSet(vtkActor* actor)
{
  auto it = std::find(this->ActorList.begin(), this->ActorList.end(), actor);
  if (!actor || it == this->ActorList.end()) return nullptr;
  return this->DataSetList[static_cast<std::size_t>(it - this->ActorList.begin())];
}

// Closes the gaps in both lists in one walk and removes every entry of the data set, not just the
// first. With data sets A, B, A, removing A moves B to index 0, and both lists shrink to one
// entry.
void vtkViewImage::RemoveDataSet(vtkDataSet* dataset)
{
  if (!dataset) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < this->DataSetList.size(); ++i)
  {
    if (this->DataSetList[i] == dataset)
    {
      this->RemoveActor(this->ActorList[i]);
      continue;
    }
    this->DataSetList[kept] = this->DataSetList[i];
    this->ActorList[kept] = this->ActorList[i];
    ++kept;
  }
  this->DataSetList.resize(kept);
  this->ActorList.resize(kept);
}

void vtkViewImage::RemoveAllDataSets()
{
  for (vtkActor* actor : this->ActorList) this->RemoveActor(actor);
  this->DataSetList.clear();
  this->ActorList.clear();
}

void vtkViewImage::SetDataSetColorByCells(vtkDataSet* dataset, bool byCells)
{
  vtkActor* actor = this->FindDataSetActor(dataset);
  if (!actor || !actor->GetMapper()) return;
  vtkMapper* mapper = actor->GetMapper();
  // Marks the mapper as changed even when the mode stays the same, so that the colours are
  // computed again, for instance after the array's values were edited.
  mapper->Modified();
  mapper->SetScalarMode(byCells ? VTK_SCALAR_MODE_USE_CELL_DATA : VTK_SCALAR_MODE_USE_POINT_DATA);
}

// Cell data is searched before point data, so a name present in both colours by cells. With a null
// or unknown name the mapper returns to its default scalar mode and keeps the table it had.
void vtkViewImage::ColorDataSetByArray(vtkDataSet* dataset, const char* arrayName,
                                       vtkScalarsToColors* table)
{
  vtkActor* actor = this->FindDataSetActor(dataset);
  // A null data set has no actor and also ends here, so the data set can be used below without
  // another test.
  if (!actor || !actor->GetMapper()) return;
  vtkMapper* mapper = actor->GetMapper();
  mapper->Modified();
  vtkDataArray* array = arrayName ? dataset->GetCellData()->GetArray(arrayName) : nullptr;
  if (array)
  {
    mapper->SetScalarMode(VTK_SCALAR_MODE_USE_CELL_FIELD_DATA);
  }
  else
  {
    array = arrayName ? dataset->GetPointData()->GetArray(arrayName) : nullptr;
    if (array) mapper->SetScalarMode(VTK_SCALAR_MODE_USE_POINT_FIELD_DATA);
  }
  if (!array)
  {
    mapper->SetScalarMode(VTK_SCALAR_MODE_DEFAULT);
    mapper->InterpolateScalarsBeforeMappingOff();
    return;
  }
  mapper->SetLookupTable(table);
  double range[2];
  // Component 0 alone sets the range that is spread over the table.
  array->GetRange(range, 0);
  mapper->SetScalarRange(range);
  mapper->InterpolateScalarsBeforeMappingOn();
  // The two field-data modes read the array chosen by name here, not the active scalars.
  mapper->SelectColorArray(arrayName);
}

// ---------------------------------------------------------------------------
// Synchronizing operations

template <typename F>
void vtkViewImage::PassToChildren(Link link, bool renderChildren, F onChild)
{
  // Raised before any child is called: in a ring the pass comes back to this view, whose Sync
  // operation then returns at once. With views A and B linked both ways, A passes to B, B calls A
  // without effect, and B may still draw A.
  this->IsProcessedOn();
  // The list is re-read at each step: a call below may change it.
  for (std::size_t i = 0; i < this->Children.size(); ++i)
  {
    vtkSynchronizedView* entry = this->Children[i];
    // Views of other kinds can be in the same list; this test is what makes the cast below valid.
    if (!entry || !entry->IsA("vtkViewImage")) continue;
    auto* child = static_cast<vtkViewImage*>(entry);
    bool accepts = true;
    switch (link)
    {
      case Link::Position: accepts = child->GetLinkPosition(); break;
      case Link::WindowLevel: accepts = child->GetLinkWindowLevel(); break;
      case Link::Zoom: accepts = child->GetLinkZoom(); break;
      case Link::Any: break;
    }
    // A child that refuses the link also cuts off every view below it, since only the child's own
    // operation would pass the change on.
    if (!accepts) continue;
    // The child runs its whole pass in here, so the views below it are changed and drawn before
    // the child itself is drawn.
    onChild(child);
    if (renderChildren && HasBeenRendered(child->GetRenderWindow())) child->Render();
  }
  this->IsProcessedOff();
}

void vtkViewImage::SyncSetCurrentPoint(const double point[3])
{
  if (this->GetIsProcessed()) return;
  // Copied because the caller may pass an array belonging to a view that this pass, or an observer
  // of it, rewrites.
  const double p[3] = { point[0], point[1], point[2] };
  this->SetCurrentPoint(p);
  this->PassToChildren(Link::Position, true, [&](vtkViewImage* c) { c->SyncSetCurrentPoint(p); });
}

// Hands down the slice number, not a position: each view computes the position from its own image
// and keeps its own other two coordinates. A view without an image does not move but still passes
// the call on.
void vtkViewImage::SyncSetSlice(int orientation, int slice)
{
  if (this->GetIsProcessed()) return;
  this->SetSliceOfOrientation(orientation, slice);
  this->PassToChildren(Link::Position, true,
                       [&](vtkViewImage* c) { c->SyncSetSlice(orientation, slice); });
}

// Each view goes to the centre of its own image, so views with different images may end at
// different points.
void vtkViewImage::SyncResetCurrentPoint()
{
  if (this->GetIsProcessed()) return;
  this->ResetCurrentPoint();
  this->PassToChildren(Link::Position, true, [](vtkViewImage* c) { c->SyncResetCurrentPoint(); });
}

void vtkViewImage::SyncSetWindow(double window)
{
  if (this->GetIsProcessed()) return;
  this->SetWindow(window);
  this->PassToChildren(Link::WindowLevel, true, [&](vtkViewImage* c) { c->SyncSetWindow(window); });
}

void vtkViewImage::SyncSetLevel(double level)
{
  if (this->GetIsProcessed()) return;
  this->SetLevel(level);
  this->PassToChildren(Link::WindowLevel, true, [&](vtkViewImage* c) { c->SyncSetLevel(level); });
}

// Follows the window/level links but draws no child.
void vtkViewImage::SyncSetWindowLevelDragging(bool dragging)
{
  if (this->GetIsProcessed()) return;
  this->SetWindowLevelDragging(dragging);
  this->PassToChildren(Link::WindowLevel, false,
                       [&](vtkViewImage* c) { c->SyncSetWindowLevelDragging(dragging); });
}

// Each view computes the values from its own image; views that share one image share a single
// histogram reading.
void vtkViewImage::SyncResetWindowLevel()
{
  if (this->GetIsProcessed()) return;
  this->ResetWindowLevel();
  this->PassToChildren(Link::WindowLevel, true, [](vtkViewImage* c) { c->SyncResetWindowLevel(); });
}

void vtkViewImage::SyncSetZoom(double zoom)
{
  if (this->GetIsProcessed()) return;
  this->SetZoom(zoom);
  this->PassToChildren(Link::Zoom, true, [&](vtkViewImage* c) { c->SyncSetZoom(zoom); });
}

void vtkViewImage::SyncResetZoom()
{
  if (this->GetIsProcessed()) return;
  this->ResetZoom();
  this->PassToChildren(Link::Zoom, true, [](vtkViewImage* c) { c->SyncResetZoom(); });
}

// Returns this view's actor alone, and null when a running pass has already reached the view. The
// actors of the children are found through their own FindDataSetActor. No child is drawn, so the
// caller renders.
vtkActor* vtkViewImage::SyncAddDataSet(vtkDataSet* dataset, vtkProperty* property)
{
  if (this->GetIsProcessed()) return nullptr;
  vtkActor* actor = this->AddDataSet(dataset, property);
  this->PassToChildren(Link::Any, false,
                       [&](vtkViewImage* c) { c->SyncAddDataSet(dataset, property); });
  return actor;
}

void vtkViewImage::SyncRemoveDataSet(vtkDataSet* dataset)
{
  if (this->GetIsProcessed()) return;
  this->RemoveDataSet(dataset);
  this->PassToChildren(Link::Any, false, [&](vtkViewImage* c) { c->SyncRemoveDataSet(dataset); });
}

// Passed to every child that is an image view, whatever its link settings, and each of them is
// drawn.
void vtkViewImage::SyncSetMaskImage(vtkImageData* mask, vtkLookupTable* table)
{
  if (this->GetIsProcessed()) return;
  this->SetMaskImage(mask, table);
  this->PassToChildren(Link::Any, true, [&](vtkViewImage* c) { c->SyncSetMaskImage(mask, table); });
}
