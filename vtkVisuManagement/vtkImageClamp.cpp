/*
 * Maps image values linearly from an input window to an output range, choosing the window from a
 * histogram of the first component. RequestData does the shared work before the threads start: it
 * checks the scalar types, sets the bounds in ComputeWindow and, for suitable integer images,
 * fills a lookup table in BuildValueTable. ThreadedRequestData then only reads those results, each
 * thread writing its own extent. SkipDataPass carries a refused scalar type from the first stage
 * to the second.
 */
#include "vtkVisuManagement/vtkImageClamp.h"

#include "vtkVisuManagement/vtkScalarTypeDispatch.h"
#include "vtkVisuManagement/vtkThreadedFilterSupport.h"

#include <vtkDataArray.h>
#include <vtkImageAccumulate.h>
#include <vtkImageData.h>
#include <vtkImageExtractComponents.h>
#include <vtkImageIterator.h>
#include <vtkImageProgressIterator.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace lumivex
{
/* The values of a one-component integer image whose range fits in a table
 * are windowed once each, by the same rule, and then looked up. */
struct ClampValueTable
{
  // Kept as raw bytes so that one vector serves every output type; entry i starts at i x
  // sizeof(output type).
  std::vector<unsigned char> bytes;  // entries of the output type, for values low, low + 1, ...
  long long low = 0;
  // 0 means that no table is in use and the kernel computes each voxel directly.
  size_t entries = 0;
};
} // namespace lumivex

vtkStandardNewMacro(vtkImageClamp);

namespace
{

// The bins run from 0 to 1000, and a bin is a thousandth of the value range wide, so the maximum
// falls into bin 1000.
const int HistogramLastBin = 1000;

/* What the kernel needs of the filter, read once before the walk. */
struct ClampWindow
{
  double lower, upper;   // window in input values
  double minimum, maximum, span;
  // Limits the result to typeMin..typeMax while it is still a double.
  bool overflow;
  double typeMin, typeMax;  // output scalar type's range
};

// With a window of 2..998 and an output of 0..255, 500 gives 498 x 255 / 996 = 127.5. The upper
// bound is tested first, which decides the result if the bounds cross. A NaN fails every
// comparison and passes through the linear branch as NaN, unless the window has zero width, where
// it becomes the minimum.
double clampValue(double v, const ClampWindow& w)
{
  double r;
  if (v > w.upper)
    r = w.maximum;
  else if (v < w.lower)
    r = w.minimum;
  else if (w.upper == w.lower)
    r = w.minimum;  // a window of zero width: the linear branch would divide by 0
  else
    r = w.minimum + (v - w.lower) * w.span / (w.upper - w.lower);
  if (w.overflow)
  {
    if (r > w.typeMax) r = w.typeMax;
    if (r < w.typeMin) r = w.typeMin;
  }
  return r;
}

/* Integer types: truncation toward zero, saturating outside the type's range
 * (a plain cast would be undefined there), NaN as 0.  Float: rounding,
 * saturating at the largest finite float.  Double: unchanged. */
template <class OT> OT storeAs(double r)
{
  if constexpr (std::is_integral_v<OT>)
  {
    // NaN fails both range checks below and would otherwise reach the cast.
    if (!(r == r)) return 0;
    // The comparison must include equality: the largest 64-bit integer rounds up to 2^63 as a
    // double, and casting that value back would be undefined.
    if (r >= static_cast<double>(std::numeric_limits<OT>::max())) return std::numeric_limits<OT>::max();
    if (r <= static_cast<double>(std::numeric_limits<OT>::lowest())) return std::numeric_limits<OT>::lowest();
    return static_cast<OT>(r);
  }
  else if constexpr (std::is_same_v<OT, float>)
  {
    // Infinities end up here as well; NaN passes both checks and stays NaN.
    if (r > FLT_MAX) return FLT_MAX;
    if (r < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(r);
  }
  else
  {
    return r;
  }
}

// Enough for the full range of a 16-bit type (65536 values), while a table of doubles stays at 2
// MiB.
const double MostTableEntries = 262144;

// Walks input and output span by span over the same extent. The table only saves work: a value it
// does not cover goes through the same clampValue and storeAs as an image without a table.
template <class IT, class OT>
void vtkImageClampExecute(vtkImageClamp* self, vtkImageData* inData, vtkImageData* outData,
                          int outExt[6], int threadId, const ClampWindow& window,
                          const lumivex::ClampValueTable& table)
{
  vtkImageIterator<IT> inIt(inData, outExt);
  vtkImageProgressIterator<OT> outIt(outData, outExt, self, threadId);
  while (!outIt.IsAtEnd())
  {
    const IT* in = inIt.BeginSpan();
    OT* out = outIt.BeginSpan();
    OT* outEnd = outIt.EndSpan();
    // A floating-point value cannot index the table, so this branch is compiled for integer input
    // only.
    if constexpr (std::is_integral_v<IT>)
    {
      if (table.entries)
      {
        for (; out != outEnd; ++out, ++in)
        {
          // The unsigned cast turns a value below low into a huge number, so the single comparison
          // rejects both sides. With low = -5, the value 3 gives entry 8, while -7 gives -2, which
          // wraps far past the last entry.
          const auto entry = static_cast<unsigned long long>(static_cast<long long>(*in) - table.low);
          if (entry < table.entries)
            std::memcpy(out, table.bytes.data() + entry * sizeof(OT), sizeof(OT));
          else
            *out = storeAs<OT>(clampValue(static_cast<double>(*in), window));
        }
        inIt.NextSpan();
        outIt.NextSpan();
        continue;
      }
    }
    for (; out != outEnd; ++out, ++in)
      *out = storeAs<OT>(clampValue(static_cast<double>(*in), window));
    inIt.NextSpan();
    outIt.NextSpan();
  }
}

// Second half of a two-step dispatch: the input type is already fixed as IT, and this step picks
// the output type, so the kernel runs with both known at compile time.
template <class IT>
void vtkImageClampDispatchOutput(vtkImageClamp* self, vtkImageData* inData, vtkImageData* outData,
                                 int outExt[6], int threadId, const ClampWindow& window,
                                 const lumivex::ClampValueTable& table)
{
  lumivex::dispatchVtkScalarType(outData->GetScalarType(), [&](auto tag) {
    using OT = typename decltype(tag)::type;
    vtkImageClampExecute<IT, OT>(self, inData, outData, outExt, threadId, window, table);
  });
}

// Used for both the table and the direct path, so they work from the same numbers as long as
// outType is the same. The bounds must already have been set by ComputeWindow.
ClampWindow windowOf(vtkImageClamp* self, int outType)
{
  ClampWindow window;
  window.lower = self->GetInputLowerBound();
  window.upper = self->GetInputUpperBound();
  window.minimum = self->GetClampMinimumValue();
  window.maximum = self->GetClampMaximumValue();
  window.span = window.maximum - window.minimum;
  window.overflow = self->GetClampOverflow() != 0;
  window.typeMin = vtkDataArray::GetDataTypeMin(outType);
  window.typeMax = vtkDataArray::GetDataTypeMax(outType);
  return window;
}

} // namespace

// An OutputScalarType of -1 keeps the input's type. ClampRatio is a percentage of the voxels, so
// 0.01 means one in ten thousand. The two input bounds are placeholders until ComputeWindow
// replaces them.
vtkImageClamp::vtkImageClamp()
  : ClampRatio(0.01)
  , ClampMinimumValue(0.0)
  , ClampMaximumValue(255.0)
  , OutputScalarType(-1)
  , ClampOverflow(0)
  , InputLowerBound(0.0)
  , InputUpperBound(255.0)
  , Table(new lumivex::ClampValueTable)
{
  // One piece per thread, the first reporting (vtkThreadedFilterSupport.h).
  this->SetEnableSMP(false);
}

vtkImageClamp::~vtkImageClamp() = default;

void vtkImageClamp::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

int vtkImageClamp::RequestInformation(vtkInformation*, vtkInformationVector**,
                                      vtkInformationVector* outputVector)
{
  // Only a type the kernels handle is declared; another one is refused by
  // the data pass, which then leaves the output (of the input's type) zero.
  if (this->OutputScalarType != -1 && lumivex::isNumericVtkScalarType(this->OutputScalarType))
  {
    // The last argument, -1, leaves the number of components as it is.
    vtkDataObject::SetPointDataActiveScalarInfo(outputVector->GetInformationObject(0),
                                                this->OutputScalarType, -1);
  }
  return 1;
}

// Sets InputLowerBound and InputUpperBound. False means that an error was reported and RequestData
// must stop; an empty image returns true and keeps the previous bounds.
bool vtkImageClamp::ComputeWindow(vtkImageData* input)
{
  vtkDataArray* scalars = input->GetPointData()->GetScalars();
  if (!scalars || scalars->GetNumberOfTuples() == 0)
    return true;  // nothing to window; the data pass writes nothing

  double range[2];
  scalars->GetRange(range, 0);
  const double lo = range[0], hi = range[1];
  // Testing the difference also catches two finite doubles too far apart to subtract, such as
  // -1.5e308 and 1.5e308, which would make the bin width infinite.
  if (!std::isfinite(hi - lo))
  {
    vtkErrorMacro("Error: the input's values span no finite range.");
    return false;
  }
  if (hi == lo)
  {
    // One value only: a histogram of bins of width 0 would divide by 0.
    this->InputLowerBound = lo;
    // Equal bounds send every voxel holding this value to the zero-width branch of clampValue, so
    // the whole image becomes ClampMinimumValue.
    this->InputUpperBound = lo;
    return true;
  }

  vtkNew<vtkImageAccumulate> histogram;
  vtkNew<vtkImageExtractComponents> firstComponent;
  if (input->GetNumberOfScalarComponents() > 1)
  {
    // The window follows the first component alone.
    firstComponent->SetInputData(input);
    firstComponent->SetComponents(0);
    histogram->SetInputConnection(firstComponent->GetOutputPort());
  }
  else
  {
    histogram->SetInputData(input);
  }
  // For values 0..1000 the width is 1 and the bin number equals the value.
  const double width = (hi - lo) / HistogramLastBin;
  histogram->SetComponentExtent(0, HistogramLastBin, 0, 0, 0, 0);
  histogram->SetComponentOrigin(lo, 0.0, 0.0);
  histogram->SetComponentSpacing(width, 1.0, 1.0);
  histogram->Update();

  vtkDataArray* counts = histogram->GetOutput()->GetPointData()->GetScalars();
  // The loops below read bins by index up to 999, so a shorter array must be turned away first.
  if (!counts || !lumivex::isIntegerVtkScalarType(counts->GetDataType()) ||
      counts->GetNumberOfTuples() < HistogramLastBin + 1)
  {
    vtkErrorMacro("Error: Cannot cast point data to integers.");
    return false;
  }

  const double perPercent = static_cast<double>(histogram->GetVoxelCount()) / 100.0;
  // These starting points also serve as the result when ClampRatio is 0 or less: the window then
  // leaves out a thousandth of the range at each end.
  int d = 1;
  int e = HistogramLastBin - 1;
  if (this->ClampRatio > 0 && perPercent > 0)
  {
    // Bins 0 and 1000 (the extreme values themselves) are never counted.
    double sum = 0;
    // The index moves on before the sum is tested, so the bound lies one bin past the one that
    // reached the ratio. With 2002 voxels, two per bin, bin 1 alone holds 0.0999 percent, so d
    // stops at 2 and e at 998. If the inner bins are empty, d runs to 999 and e to 0; for an image
    // of 0 and 1 the bounds become 0.999 and 0, and clampValue still sends 0 to the minimum and 1
    // to the maximum.
    while (d < HistogramLastBin - 1)
    {
      sum += counts->GetComponent(d, 0) / perPercent;
      ++d;
      if (sum >= this->ClampRatio) break;
    }
    sum = 0;
    while (e > 0)
    {
      sum += counts->GetComponent(e, 0) / perPercent;
      --e;
      if (sum >= this->ClampRatio) break;
    }
  }
  // Turns bin numbers back into input values: with a range of -1000..3000, d = 2 gives -1000 +
  // 4000 x 2 / 1000 = -992.
  this->InputLowerBound = lo + (hi - lo) * d / HistogramLastBin;
  this->InputUpperBound = lo + (hi - lo) * e / HistogramLastBin;
  return true;
}

// Must run after ComputeWindow, because the entries are computed from the current bounds. The
// 2002-voxel ramp 0..1000 needs 1001 entries and gets a table.
void vtkImageClamp::BuildValueTable(vtkImageData* input, int outType)
{
  lumivex::ClampValueTable& table = *this->Table;
  // Cleared first, so that an early return cannot leave the table of an earlier run in use.
  table.entries = 0;
  vtkDataArray* scalars = input->GetPointData()->GetScalars();
  if (!scalars || !lumivex::isIntegerVtkScalarType(scalars->GetDataType()) ||
      scalars->GetNumberOfComponents() != 1)
    return;
  double range[2];
  scalars->GetRange(range, 0);
  const double entries = range[1] - range[0] + 1;
  // Worth it only when the image holds more voxels than the table entries;
  // values within +-2^62 keep every index computation inside long long.
  const double limit = 4.6e18;
  // Written as a negated conjunction so that a NaN, which fails every comparison, also means no
  // table.
  if (!(entries >= 1 && entries <= MostTableEntries && entries <= scalars->GetNumberOfTuples() &&
        std::fabs(range[0]) < limit && std::fabs(range[1]) < limit))
    return;
  const ClampWindow window = windowOf(this, outType);
  lumivex::dispatchVtkScalarType(outType, [&](auto tag) {
    using OT = typename decltype(tag)::type;
    table.low = static_cast<long long>(range[0]);
    table.entries = static_cast<size_t>(entries);
    table.bytes.resize(table.entries * sizeof(OT));
    for (size_t i = 0; i < table.entries; ++i)
    {
      const double v = static_cast<double>(table.low + static_cast<long long>(i));
      const OT value = storeAs<OT>(clampValue(v, window));
      std::memcpy(table.bytes.data() + i * sizeof(OT), &value, sizeof(OT));
    }
  });
}

// The order matters: the types are checked before the window is computed, and the table is filled
// before the threads start, since they read it without a lock. A refused type still goes through
// the pass with SkipDataPass set, whereas a failed window ends the request with 0.
int vtkImageClamp::RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                               vtkInformationVector* outputVector)
{
  vtkImageData* input = vtkImageData::GetData(inputVector[0]);
  if (!input) return 0;

  // Reset on each request, so that one refused type does not silence later runs.
  this->SkipDataPass = false;
  if (!lumivex::isNumericVtkScalarType(input->GetScalarType()))
  {
    vtkErrorMacro("ThreadedRequestData: Unknown input ScalarType");
    this->SkipDataPass = true;
  }
  else if (this->OutputScalarType != -1 && !lumivex::isNumericVtkScalarType(this->OutputScalarType))
  {
    vtkErrorMacro("ThreadedRequestData: Unknown output ScalarType");
    this->SkipDataPass = true;
  }
  else if (!this->ComputeWindow(input))
  {
    return 0;
  }

  const int outType = vtkImageData::GetScalarType(outputVector->GetInformationObject(0));
  if (!this->SkipDataPass)
    this->BuildValueTable(input, outType);
  const int voxelBytes = vtkAbstractArray::GetDataTypeSize(outType) * input->GetNumberOfScalarComponents();
  // The superclass call splits the output extent and runs ThreadedRequestData on the pieces.
  auto superclassPass = [&] { return this->Superclass::RequestData(request, inputVector, outputVector); };
  return lumivex::runThreadedDataPass(this->NumberOfThreads, outputVector, voxelBytes, this->SkipDataPass,
                                      superclassPass);
}

// Runs in several threads at once, so it changes no member: each call makes its own ClampWindow
// and takes the bounds and the table as RequestData left them.
void vtkImageClamp::ThreadedRequestData(vtkInformation*, vtkInformationVector**,
                                        vtkInformationVector*, vtkImageData*** inData,
                                        vtkImageData** outData, int outExt[6], int threadId)
{
  if (this->SkipDataPass) return;
  vtkImageData* input = inData[0][0];
  vtkImageData* output = outData[0];

  const ClampWindow window = windowOf(this, output->GetScalarType());
  lumivex::dispatchVtkScalarType(input->GetScalarType(), [&](auto tag) {
    using IT = typename decltype(tag)::type;
    vtkImageClampDispatchOutput<IT>(this, input, output, outExt, threadId, window, *this->Table);
  });
}
