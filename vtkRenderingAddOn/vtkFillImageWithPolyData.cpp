#include "vtkRenderingAddOn/vtkFillImageWithPolyData.h"

#include "vox/RoundHalfTowardZero.h"
#include "vtkVisuManagement/vtkScalarTypeDispatch.h"
#include "vtkVisuManagement/vtkThreadedFilterSupport.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

vtkObjectFactoryNewMacro(vtkFillImageWithPolyData);

vtkCxxSetObjectMacro(vtkFillImageWithPolyData, PolyData, vtkPolyData);

namespace
{

const double Pi = 3.14159265358979;
const double TwoPi = 6.28318530717959;

/* The reference rule: the sum of the turning angles of the polygon seen
 * from (U, V); inside when its absolute value is at least pi.  For a point
 * on an edge the answer depends on the vertex order, which is kept. */
bool insideByAngleSum(const std::vector<double>& u, const std::vector<double>& v, double U, double V)
{
  const size_t n = u.size();
  double sum = 0;
  for (size_t k = 0; k < n; ++k)
  {
    const size_t next = (k + 1) % n;
    double theta = std::atan2(u[next] - U, v[next] - V) - std::atan2(u[k] - U, v[k] - V);
    while (theta > Pi)
      theta -= TwoPi;
    while (theta < -Pi)
      theta += TwoPi;
    sum += theta;
  }
  return std::fabs(sum) >= Pi;
}

/* The same answer, found faster along one row of the plane (V fixed).  Away
 * from the polygon's edges the angle sum is 2 pi times the winding number,
 * which the signed crossings of the edges with the row give directly.  A
 * point within a small tolerance of an edge (where rounding could tip the
 * result, and where the angle sum depends on the vertex order) is left to
 * the angle sum itself. */
class RowWinding
{
public:
  RowWinding(const std::vector<double>& u, const std::vector<double>& v, double V, double tolerance)
    : U_(u), V_(v), Row(V)
  {
    const size_t n = u.size();
    for (size_t k = 0; k < n; ++k)
    {
      const size_t next = (k + 1) % n;
      const double au = u[k], av = v[k], bu = u[next], bv = v[next];
      // Signed crossings, half-open in v so that a vertex on the row is
      // counted once.
      if (av <= V && bv > V)
        this->Crossings.emplace_back(au + (V - av) * (bu - au) / (bv - av), +1);
      else if (av > V && bv <= V)
        this->Crossings.emplace_back(au + (V - av) * (bu - au) / (bv - av), -1);

      const double vmin = std::min(av, bv), vmax = std::max(av, bv);
      if (V < vmin - tolerance || V > vmax + tolerance)
        continue;
      if (vmax - vmin <= tolerance)
      {
        this->Near.emplace_back(std::min(au, bu) - tolerance, std::max(au, bu) + tolerance);
      }
      else
      {
        const double t = std::min(1.0, std::max(0.0, (V - av) / (bv - av)));
        const double x = au + t * (bu - au);
        const double reach = std::fabs(bu - au) / (vmax - vmin) * tolerance + tolerance;
        this->Near.emplace_back(x - reach, x + reach);
      }
    }
  }

  bool Inside(double U) const
  {
    for (const auto& interval : this->Near)
      if (U >= interval.first && U <= interval.second)
        return insideByAngleSum(this->U_, this->V_, U, this->Row);
    int winding = 0;
    for (const auto& crossing : this->Crossings)
      if (crossing.first > U)
        winding += crossing.second;
    return winding != 0;
  }

private:
  const std::vector<double>& U_;
  const std::vector<double>& V_;
  double Row;
  std::vector<std::pair<double, int>> Crossings;
  std::vector<std::pair<double, double>> Near;
};

/* The low eight bits of the value truncated toward zero; NaN and infinities
 * (which have no integer) give 0. */
unsigned char lowByteOf(double value)
{
  if (!std::isfinite(value))
    return 0;
  double r = std::fmod(std::trunc(value), 256.0);
  if (r < 0)
    r += 256.0;
  return static_cast<unsigned char>(r);
}

} // namespace

vtkFillImageWithPolyData::vtkFillImageWithPolyData()
{
  // One piece per thread, the first reporting (vtkThreadedFilterSupport.h).
  this->SetEnableSMP(false);
}

vtkFillImageWithPolyData::~vtkFillImageWithPolyData()
{
  this->SetPolyData(nullptr);
}

void vtkFillImageWithPolyData::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  if (this->PolyData)
  {
    os << indent << "PolyData: \n";
    this->PolyData->PrintSelf(os, indent.GetNextIndent());
  }
}

int vtkFillImageWithPolyData::RequestInformation(vtkInformation*, vtkInformationVector**,
                                                 vtkInformationVector* outputVector)
{
  if (this->PolyData && this->PolyData->GetPoints())
    this->PolyData->GetPoints()->GetBounds(this->Bounds);
  vtkDataObject::SetPointDataActiveScalarInfo(outputVector->GetInformationObject(0),
                                              VTK_UNSIGNED_CHAR, 1);
  return 1;
}

int vtkFillImageWithPolyData::RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                                          vtkInformationVector* outputVector)
{
  // The checks and the polygon run once, on the updating thread, before the
  // data pass is split; a refused input leaves the whole output zero.
  this->SkipDataPass = true;
  vtkImageData* input = vtkImageData::GetData(inputVector[0]);
  const vtkIdType points = this->PolyData ? this->PolyData->GetNumberOfPoints() : 0;
  if (!this->PolyData)
  {
    vtkErrorMacro("PolyData not set");
  }
  else if (points < 3)
  {
    vtkErrorMacro("PolyData must have more than 2 points.");
  }
  else
  {
    // The points as they are now (bounds included), in case they changed
    // since the information pass.
    vtkPoints* vertices = this->PolyData->GetPoints();
    vertices->GetBounds(this->Bounds);
    double spacing[3], origin[3];
    input->GetSpacing(spacing);
    input->GetOrigin(origin);
    double first[3];
    vertices->GetPoint(0, first);

    this->Direction = this->ExtractionDirection;
    if (this->Direction < 0 || this->Direction > 2)
    {
      vtkErrorMacro("Dont know extraction direction.");
      this->Direction = 0;
      this->Slice = 0;
    }
    else
    {
      const int d = this->Direction;
      this->Slice = RoundHalfTowardZero((first[d] - origin[d]) / spacing[d]);
    }

    if (!lumivex::isNumericVtkScalarType(input->GetScalarType()))
    {
      vtkErrorMacro("Execute: Unknown ScalarType");
    }
    else
    {
      const int u = this->Direction == 0 ? 1 : 0;
      const int v = this->Direction == 2 ? 1 : 2;
      this->PolygonU.resize(points);
      this->PolygonV.resize(points);
      for (vtkIdType k = 0; k < points; ++k)
      {
        double p[3];
        vertices->GetPoint(k, p);
        this->PolygonU[k] = p[u];
        this->PolygonV[k] = p[v];
      }
      this->InsideByte = lowByteOf(this->InsidePixelValue);
      this->SkipDataPass = false;
    }
  }

  auto superclassPass = [&] { return this->Superclass::RequestData(request, inputVector, outputVector); };
  // Most voxels are only zeroed (an eighth of a byte copy each); the rows of
  // the slice run the polygon test, about 8 bytes' worth per vertex.
  double voxelCost = 0.125;
  if (!this->SkipDataPass)
  {
    const int* e = input->GetExtent();
    const double n[3] = {e[1] - e[0] + 1.0, e[3] - e[2] + 1.0, e[5] - e[4] + 1.0};
    const double testedRows = this->Direction == 0 ? n[1] * n[2] : this->Direction == 1 ? n[2] : n[1];
    voxelCost += testedRows * 8.0 * static_cast<double>(points) / std::max(1.0, n[0] * n[1] * n[2]);
  }
  return lumivex::runThreadedDataPass(this->NumberOfThreads, outputVector, voxelCost, this->SkipDataPass,
                                      superclassPass);
}

void vtkFillImageWithPolyData::ThreadedRequestData(vtkInformation*, vtkInformationVector**,
                                                   vtkInformationVector*, vtkImageData*** inData,
                                                   vtkImageData** outData, int outExt[6], int threadId)
{
  if (this->SkipDataPass)
    return;
  if (outExt[0] > outExt[1] || outExt[2] > outExt[3] || outExt[4] > outExt[5])
    return;
  vtkImageData* input = inData[0][0];
  vtkImageData* output = outData[0];
  double spacing[3], origin[3];
  input->GetSpacing(spacing);
  input->GetOrigin(origin);

  const int d = this->Direction;
  const int u = d == 0 ? 1 : 0;
  const int v = d == 2 ? 1 : 2;
  double scale = 1.0;
  for (size_t k = 0; k < this->PolygonU.size(); ++k)
    scale = std::max({scale, std::fabs(this->PolygonU[k]), std::fabs(this->PolygonV[k])});
  const double tolerance = 1e-9 * scale;

  unsigned char* out = static_cast<unsigned char*>(output->GetScalarPointerForExtent(outExt));
  vtkIdType incX, incY, incZ;
  output->GetContinuousIncrements(outExt, incX, incY, incZ);

  const int nx = outExt[1] - outExt[0] + 1;
  const int rows = outExt[3] - outExt[2] + 1;
  const int slices = outExt[5] - outExt[4] + 1;
  const unsigned long target = static_cast<unsigned long>(rows) * slices / 50 + 1;
  unsigned long count = 0;

  for (int z = outExt[4]; z <= outExt[5]; ++z)
  {
    for (int y = outExt[2]; !this->AbortExecute && y <= outExt[3]; ++y)
    {
      if (threadId == 0)
      {
        if (count % target == 0)
          this->UpdateProgress(count / (50.0 * target));
        ++count;
      }
      std::memset(out, 0, nx);
      const int index[3] = {0, y, z};
      const bool rowHoldsSlice =
        d == 0 ? (this->Slice >= outExt[0] && this->Slice <= outExt[1]) : index[d] == this->Slice;
      const double V = index[v] * spacing[v] + origin[v];
      if (rowHoldsSlice && V >= this->Bounds[2 * v] && V <= this->Bounds[2 * v + 1])
      {
        const RowWinding row(this->PolygonU, this->PolygonV, V, tolerance);
        const int first = d == 0 ? this->Slice : outExt[0];
        const int last = d == 0 ? this->Slice : outExt[1];
        for (int x = first; x <= last; ++x)
        {
          const double U = (d == 0 ? y : x) * spacing[u] + origin[u];
          if (U >= this->Bounds[2 * u] && U <= this->Bounds[2 * u + 1] && row.Inside(U))
            out[x - outExt[0]] = this->InsideByte;
        }
      }
      out += nx + incY;
    }
    out += incZ;
  }
}
