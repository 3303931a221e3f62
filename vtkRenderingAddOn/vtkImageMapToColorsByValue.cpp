#include "vtkRenderingAddOn/vtkImageMapToColorsByValue.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkScalarsToColors.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

vtkStandardNewMacro(vtkImageMapToColorsByValue);

namespace
{
int componentsOfFormat(int format)
{
  switch (format)
  {
    case VTK_RGBA: return 4;
    case VTK_RGB: return 3;
    case VTK_LUMINANCE_ALPHA: return 2;
    case VTK_LUMINANCE: return 1;
    default: return 0;
  }
}

// A voxel whose value lies outside the kept colours, asked of the table
// alone; kept out of the voxel loop so that the loop keeps its values in
// registers.
template <typename T>
[[gnu::noinline]] void mapThroughTable(const T* in, unsigned char* out, vtkScalarsToColors* table,
                                       int scalarType, int format)
{
  table->MapScalarsThroughTable2(const_cast<T*>(in), out, scalarType, 1, 1, format);
}

// `count` voxels `inStep` elements apart (next to each other unless
// Strided), to colours `outStep` bytes apart (N unless Strided).  Four
// voxels go at a time while all four have kept colours; up to the next four
// then go one by one, and a value outside the kept colours (the array
// changed without being marked modified, so its cached range is old) is
// asked of the table alone.
template <typename T, int N, bool Strided>
void mapRun(const T* in, vtkIdType inStep, unsigned char* out, vtkIdType outStep, int count,
            const unsigned char* colours, long long low, unsigned long long span,
            vtkScalarsToColors* table, int scalarType, int format)
{
  if (!Strided)
  {
    inStep = 1;
    outStep = N;
  }
  const auto offsetOf = [low](T value) {
    return static_cast<unsigned long long>(static_cast<long long>(value) - low);
  };
  while (true)
  {
    for (; count >= 4; count -= 4, in += 4 * inStep, out += 4 * outStep)
    {
      const auto o0 = offsetOf(in[0]), o1 = offsetOf(in[inStep]), o2 = offsetOf(in[2 * inStep]),
                 o3 = offsetOf(in[3 * inStep]);
      if (std::max(std::max(o0, o1), std::max(o2, o3)) > span) break;
      std::memcpy(out, colours + N * o0, N);
      std::memcpy(out + outStep, colours + N * o1, N);
      std::memcpy(out + 2 * outStep, colours + N * o2, N);
      std::memcpy(out + 3 * outStep, colours + N * o3, N);
    }
    // Up to four voxels one by one: all of them, or as far as the first
    // without a kept colour.
    const int group = std::min(count, 4);
    int k = 0;
    for (; k < group; ++k, in += inStep, out += outStep)
    {
      const auto offset = offsetOf(*in);
      if (offset > span) break;
      std::memcpy(out, colours + N * offset, N);
    }
    count -= k;
    if (count == 0) return;
    mapThroughTable(in, out, table, scalarType, format);
    --count;
    in += inStep;
    out += outStep;
  }
}

// Increments are in array elements, as vtkImageData gives them.  The runs
// follow x, or y when the extent is one voxel wide in x (a sagittal slice),
// so that a run is never a single voxel when a longer one is at hand.
template <typename T, int N>
void mapByValue(const T* in, const int ext[6], const vtkIdType inInc[3], unsigned char* out,
                const vtkIdType outInc[3], const unsigned char* colours, long long low,
                long long high, vtkScalarsToColors* table, int scalarType, int format)
{
  const int nx = ext[1] - ext[0] + 1;
  const int ny = ext[3] - ext[2] + 1;
  const bool alongY = nx == 1;
  const int runs = alongY ? 1 : ny;
  const int length = alongY ? ny : nx;
  const vtkIdType inStep = alongY ? inInc[1] : 1;
  const vtkIdType outStep = alongY ? outInc[1] : N;
  const auto span = static_cast<unsigned long long>(high - low);
  for (int k = ext[4]; k <= ext[5]; ++k)
  {
    const T* inRow = in + (k - ext[4]) * inInc[2];
    unsigned char* outRow = out + (k - ext[4]) * outInc[2];
    for (int r = 0; r < runs; ++r, inRow += inInc[1], outRow += outInc[1])
    {
      if (alongY)
        mapRun<T, N, true>(inRow, inStep, outRow, outStep, length, colours, low, span, table,
                           scalarType, format);
      else
        mapRun<T, N, false>(inRow, inStep, outRow, outStep, length, colours, low, span, table,
                            scalarType, format);
    }
  }
}

template <typename T>
void mapByValue(int components, const T* in, const int ext[6], const vtkIdType inInc[3],
                unsigned char* out, const vtkIdType outInc[3], const unsigned char* colours,
                long long low, long long high, vtkScalarsToColors* table, int scalarType,
                int format)
{
  switch (components)
  {
    case 4: mapByValue<T, 4>(in, ext, inInc, out, outInc, colours, low, high, table, scalarType, format); break;
    case 3: mapByValue<T, 3>(in, ext, inInc, out, outInc, colours, low, high, table, scalarType, format); break;
    case 2: mapByValue<T, 2>(in, ext, inInc, out, outInc, colours, low, high, table, scalarType, format); break;
    default: mapByValue<T, 1>(in, ext, inInc, out, outInc, colours, low, high, table, scalarType, format); break;
  }
}

// The integer types whose values all fit a long long and whose span of
// values can be kept; fn is called with a null pointer of the type.
template <typename Fn>
bool withIntegerType(int scalarType, Fn&& fn)
{
  switch (scalarType)
  {
    case VTK_CHAR: fn(static_cast<char*>(nullptr)); return true;
    case VTK_SIGNED_CHAR: fn(static_cast<signed char*>(nullptr)); return true;
    case VTK_UNSIGNED_CHAR: fn(static_cast<unsigned char*>(nullptr)); return true;
    case VTK_SHORT: fn(static_cast<short*>(nullptr)); return true;
    case VTK_UNSIGNED_SHORT: fn(static_cast<unsigned short*>(nullptr)); return true;
    case VTK_INT: fn(static_cast<int*>(nullptr)); return true;
    case VTK_UNSIGNED_INT: fn(static_cast<unsigned int*>(nullptr)); return true;
    default: return false;
  }
}

bool emptyExtent(const int ext[6])
{
  return ext[1] < ext[0] || ext[3] < ext[2] || ext[5] < ext[4];
}
} // namespace

vtkImageMapToColorsByValue::vtkImageMapToColorsByValue() = default;

vtkImageMapToColorsByValue::~vtkImageMapToColorsByValue() = default;

void vtkImageMapToColorsByValue::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Kept colours: " << (this->ColoursHigh - this->ColoursLow + 1) << " values from "
     << this->ColoursLow << ", refilled " << this->ColourRefills << " times\n";
}

void vtkImageMapToColorsByValue::KeepColours(int scalarType, long long low, long long high)
{
  vtkScalarsToColors* table = this->LookupTable;
  const bool same = table == this->ColoursTable && table->GetMTime() == this->ColoursTableTime &&
                    scalarType == this->ColoursScalarType &&
                    this->OutputFormat == this->ColoursFormat && low >= this->ColoursLow &&
                    high <= this->ColoursHigh;
  if (same) return;
  const int n = componentsOfFormat(this->OutputFormat);
  const vtkIdType count = static_cast<vtkIdType>(high - low + 1);
  this->Colours.assign(static_cast<std::size_t>(count) * n, 0);
  withIntegerType(scalarType, [&](auto* typed) {
    using T = std::remove_pointer_t<decltype(typed)>;
    std::vector<T> values(static_cast<std::size_t>(count));
    for (vtkIdType v = 0; v < count; ++v) values[v] = static_cast<T>(low + v);
    table->MapScalarsThroughTable2(values.data(), this->Colours.data(), scalarType,
                                   static_cast<int>(count), 1, this->OutputFormat);
  });
  this->ColoursTable = table;
  this->ColoursTableTime = table->GetMTime();
  this->ColoursScalarType = scalarType;
  this->ColoursFormat = this->OutputFormat;
  this->ColoursLow = low;
  this->ColoursHigh = high;
  ++this->ColourRefills;
}

int vtkImageMapToColorsByValue::RequestData(vtkInformation* request,
                                            vtkInformationVector** inputVector,
                                            vtkInformationVector* outputVector)
{
  this->UseColours = false;
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  auto* input = vtkImageData::SafeDownCast(inInfo->Get(vtkDataObject::DATA_OBJECT()));
  vtkDataArray* scalars = this->GetInputArrayToProcess(0, inputVector);
  const int n = componentsOfFormat(this->OutputFormat);
  if (!this->LookupTable || !input || !scalars || n == 0 ||
      scalars->GetNumberOfComponents() != 1 || scalars != input->GetPointData()->GetScalars())
    return this->Superclass::RequestData(request, inputVector, outputVector);

  // The table is built here as the generic path builds it, before its
  // colours are asked for.
  this->LookupTable->Build();
  int ext[6];
  outInfo->Get(vtkStreamingDemandDrivenPipeline::UPDATE_EXTENT(), ext);
  const int* have = input->GetExtent();
  for (int a = 0; a < 3; ++a)
  {
    ext[2 * a] = std::max(ext[2 * a], have[2 * a]);
    ext[2 * a + 1] = std::min(ext[2 * a + 1], have[2 * a + 1]);
  }
  if (!emptyExtent(ext))
  {
    const int type = scalars->GetDataType();
    // The array keeps its range until it is marked modified: no pass over
    // the voxels here.
    double range[2];
    scalars->GetRange(range, 0);
    const long long low = static_cast<long long>(std::floor(range[0]));
    const long long high = static_cast<long long>(std::ceil(range[1]));
    const bool integer = withIntegerType(type, [](auto*) {}) && low <= high;
    const long long voxels = static_cast<long long>(ext[1] - ext[0] + 1) * (ext[3] - ext[2] + 1) *
                             (ext[5] - ext[4] + 1);
    // Asking the table for many more values than the extent holds would
    // cost more than mapping the voxels themselves; a 16-bit span is
    // always kept, as a slice of a 16-bit image holds about as many voxels.
    if (integer && high - low + 1 <= std::max<long long>(voxels, 65536))
    {
      this->KeepColours(type, low, high);
      this->UseColours = true;
    }
  }
  return this->Superclass::RequestData(request, inputVector, outputVector);
}

void vtkImageMapToColorsByValue::ThreadedRequestData(vtkInformation* request,
                                                     vtkInformationVector** inputVector,
                                                     vtkInformationVector* outputVector,
                                                     vtkImageData*** inData, vtkImageData** outData,
                                                     int outExt[6], int id)
{
  if (!this->UseColours || emptyExtent(outExt))
  {
    this->Superclass::ThreadedRequestData(request, inputVector, outputVector, inData, outData,
                                          outExt, id);
    return;
  }
  vtkImageData* input = inData[0][0];
  vtkDataArray* scalars = this->GetInputArrayToProcess(0, inputVector);
  vtkIdType inc[3];
  input->GetIncrements(scalars, inc);
  auto* out = static_cast<unsigned char*>(outData[0]->GetScalarPointerForExtent(outExt));
  vtkIdType outInc[3];
  outData[0]->GetIncrements(outInc);
  const int n = componentsOfFormat(this->OutputFormat);
  withIntegerType(scalars->GetDataType(), [&](auto* typed) {
    using T = std::remove_pointer_t<decltype(typed)>;
    mapByValue(n, static_cast<const T*>(input->GetArrayPointerForExtent(scalars, outExt)), outExt,
               inc, out, outInc, this->Colours.data(), this->ColoursLow, this->ColoursHigh,
               this->LookupTable, scalars->GetDataType(), this->OutputFormat);
  });
}
