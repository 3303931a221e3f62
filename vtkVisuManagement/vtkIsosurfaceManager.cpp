/*
 * Builds one surface actor for each nonzero label found in an image and puts it into a renderer of
 * the interactor's window. GenerateData drives the work: it checks its inputs, drops the earlier
 * surfaces through ResetData, scans the voxels once, then configures, runs and registers a surface
 * per label. The interactor and the image must be set first, and the setters only store their
 * values, so a new image or table shows after the next GenerateData. Labels and Isosurfaces are
 * filled in the same order.
 */
#include "vtkVisuManagement/vtkIsosurfaceManager.h"

#include "vtkVisuManagement/vtkImageToIsosurface.h"
#include "vtkVisuManagement/vtkLookupTables.h"

#include <vtkActor.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <array>

vtkObjectFactoryNewMacro(vtkIsosurfaceManager);

namespace
{
// Swaps a counted reference; either side may be null. Registering the new object first keeps it
// alive even if releasing the old one would drop its last other reference.
template <typename T>
void hold(vtkObject* owner, T*& member, T* value)
{
  if (member == value) return;
  if (value) value->Register(owner);
  if (member) member->UnRegister(owner);
  member = value;
}

// Labels in order of first appearance and, for each byte value, the extent
// of its voxels, from one pass over the image.
struct LabelScan
{
  std::vector<int> labels;
  // Inclusive low and high index pairs for x, y and z, counted from 0 rather than from the image
  // extent. Only entries whose value is in labels are filled; the others must not be read.
  std::array<std::array<int, 6>, 256> box;
};

// Needs count readable bytes and, when count is above 0, nonzero dimensions. The index runs
// fastest along x, then y, then z: with dims 4 x 3 x 2, n = 17 gives i = 1, j = 4 % 3 = 1 and k =
// 17 / 12 = 1.
LabelScan scanLabels(const unsigned char* p, const int dims[3], vtkIdType count)
{
  LabelScan scan;
  std::array<bool, 256> seen{};
  const vtkIdType nx = dims[0], ny = dims[1];
  const vtkIdType plane = nx * ny;
  for (vtkIdType n = 0; n < count; ++n)
  {
    const unsigned char v = p[n];
    // Zero is background and gets neither a label nor a box.
    if (!v) continue;
    const int i = static_cast<int>(n % nx);
    const int j = static_cast<int>((n / nx) % ny);
    const int k = static_cast<int>(n / plane);
    auto& b = scan.box[v];
    if (!seen[v])
    {
      seen[v] = true;
      scan.labels.push_back(v);
      // The first voxel sets all six bounds, so the box needs no starting values.
      b = { i, i, j, j, k, k };
      continue;
    }
    b[0] = std::min(b[0], i);
    b[1] = std::max(b[1], i);
    b[2] = std::min(b[2], j);
    b[3] = std::max(b[3], j);
    b[4] = std::min(b[4], k);
    b[5] = std::max(b[5], k);
  }
  return scan;
}
} // namespace

vtkIsosurfaceManager::vtkIsosurfaceManager()
{
  this->LUT = CreateLabelLookupTable();
}

vtkIsosurfaceManager::~vtkIsosurfaceManager()
{
  // When an interactor is present this also empties the list, so the loop below deletes nothing
  // twice.
  this->ResetData();
  // Surfaces left when the interactor was released before: delete them.
  for (vtkImageToIsosurface* surface : this->Isosurfaces) surface->Delete();
  if (this->LUT) this->LUT->UnRegister(this);
  if (this->Input) this->Input->UnRegister(this);
  if (this->RenderWindowInteractor) this->RenderWindowInteractor->UnRegister(this);
}

void vtkIsosurfaceManager::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Visibility: " << this->Visibility << "\n";
  os << indent << "Surfaces: " << this->Isosurfaces.size() << "\n";
}

void vtkIsosurfaceManager::SetInput(vtkImageData* image)
{
  vtkDebugMacro(<< this->GetClassName() << " (" << this << "): setting Input to " << image);
  if (image == this->Input) return;
  hold(this, this->Input, image);
  this->Modified();
}

void vtkIsosurfaceManager::SetLUT(vtkLookupTable* table)
{
  vtkDebugMacro(<< this->GetClassName() << " (" << this << "): setting LUT to " << table);
  if (table == this->LUT) return;
  hold(this, this->LUT, table);
  this->Modified();
}

void vtkIsosurfaceManager::SetRenderWindowInteractor(vtkRenderWindowInteractor* interactor)
{
  vtkDebugMacro(<< this->GetClassName() << " (" << this
                << "): setting RenderWindowInteractor to " << interactor);
  if (interactor == this->RenderWindowInteractor) return;
  hold(this, this->RenderWindowInteractor, interactor);
  this->Modified();
}

vtkRenderer* vtkIsosurfaceManager::FindRenderer()
{
  vtkRenderWindowInteractor* rwi = this->RenderWindowInteractor;
  // The callers take null to mean that there is no renderer to add actors to or remove them from.
  if (!rwi || !rwi->GetRenderWindow()) return nullptr;
  const int* position = rwi->GetLastEventPosition();
  return rwi->FindPokedRenderer(position[0], position[1]);
}

void vtkIsosurfaceManager::ResetData()
{
  if (!this->RenderWindowInteractor) return;
  // The renderer holds its own reference to each actor and would keep drawing it after the surface
  // is deleted, so the actors are removed first.
  if (vtkRenderer* renderer = this->FindRenderer())
    for (vtkImageToIsosurface* surface : this->Isosurfaces)
      renderer->RemoveActor(surface->GetActor());
  for (vtkImageToIsosurface* surface : this->Isosurfaces) surface->Delete();
  this->Isosurfaces.clear();
  this->Labels.clear();
}

void vtkIsosurfaceManager::GenerateData()
{
  if (!this->RenderWindowInteractor)
  {
    vtkErrorMacro(<< "Error: The interactor must be set prior to calling GenerateData()!");
    return;
  }
  if (!this->Input)
  {
    vtkErrorMacro(<< "Error: Input is not set!");
    return;
  }
  vtkDataArray* scalars = this->Input->GetPointData()->GetScalars();
  const vtkIdType count = this->Input->GetNumberOfPoints();
  // Reading one byte per point needs at least that many bytes of scalars.
  if (count > 0 && (!scalars || scalars->GetDataType() == VTK_BIT ||
                    scalars->GetDataTypeSize() * scalars->GetNumberOfValues() < count))
  {
    vtkErrorMacro(<< "Error: Input has no scalars to read labels from!");
    return;
  }

  // Placed after the checks, so a refused call leaves the earlier surfaces on show.
  this->ResetData();

  const int* dims = this->Input->GetDimensions();
  const int* extent = this->Input->GetExtent();
  LabelScan scan;
  // An empty image gives no labels, and the call ends with the old surfaces gone and none added.
  if (count > 0)
    scan = scanLabels(static_cast<const unsigned char*>(scalars->GetVoidPointer(0)), dims, count);
  this->Labels = scan.labels;
  // The boxes are voxel boxes only when each point holds exactly one byte.
  const bool cropToBoxes = scalars && scalars->GetNumberOfComponents() == 1 &&
                           scalars->GetDataTypeSize() == 1;

  vtkRenderer* renderer = this->FindRenderer();
  for (int v : this->Labels)
  {
    double colour[4] = { this->DefaultColor[0], this->DefaultColor[1], this->DefaultColor[2],
                         this->DefaultColor[3] };
    // A label beyond the table, or a null table, keeps the default colour.
    if (this->LUT && v < this->LUT->GetNumberOfTableValues()) this->LUT->GetTableValue(v, colour);
    vtkImageToIsosurface* surface = vtkImageToIsosurface::New();
    surface->SetParameters(v, colour);
    surface->SetInput(this->Input);
    if (cropToBoxes)
    {
      const auto& b = scan.box[static_cast<std::size_t>(v)];
      int voi[6];
      for (int a = 0; a < 3; ++a)
      {
        // The one-voxel margin gives the contour background to close against. Clamping happens in
        // 0-based indices, then the extent's start is added: with 100 voxels starting at 10, a box
        // of 0 to 20 becomes 0 to 21, then 10 to 31.
        voi[2 * a] = std::max(0, b[2 * a] - 1) + extent[2 * a];
        voi[2 * a + 1] = std::min(dims[a] - 1, b[2 * a + 1] + 1) + extent[2 * a];
      }
      surface->SetCropExtent(voi);
    }
    surface->Update();
    if (renderer) renderer->AddActor(surface->GetActor());
    // The list keeps the reference from New, which ResetData or the destructor gives back.
    this->Isosurfaces.push_back(surface);
  }
  for (vtkImageToIsosurface* surface : this->Isosurfaces)
    surface->GetActor()->SetVisibility(this->Visibility);
}

void vtkIsosurfaceManager::SetVisibility(int visible)
{
  // Stored as well as applied, so that surfaces generated later start with the same visibility. No
  // render is triggered here.
  this->Visibility = visible;
  for (vtkImageToIsosurface* surface : this->Isosurfaces)
    surface->GetActor()->SetVisibility(visible);
}
