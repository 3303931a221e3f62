// Recursive filtering of a three-dimensional buffer along x, y and z, and the
// smoothing of a registration image.
#include "blockmatching/TRX_RecursiveFilter.h"

#include "blockmatching/TRX_ConvertBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

extern "C" {
int recursive_buffer_verbose = 0;
}

namespace {

// The arguments are evaluated only while the switch is on, so they must not carry side effects;
// the do-while form lets the macro stand as one statement in an if without braces.
#define BUFFER_MESSAGE(...)                                          \
  do {                                                               \
    if (recursive_buffer_verbose) std::fprintf(stderr, __VA_ARGS__); \
  } while (0)

const char *const kBuffer = "RecursiveFilterOnBuffer";
const char *const kSmooth = "TRX_SmoothImageIntoImage";

// Only these two types can hold intermediate results; other types pass through a conversion.
bool isReal(int code)
{
  return code == TRX_BUF_FLOAT || code == TRX_BUF_DOUBLE;
}

// Owns what one call of the buffer filter obtains.
struct Resources {
  void *work = nullptr;  // allocated work buffer, null when it is the output
  // One block cut into three arrays of equal length: padded input, filtered output and scratch.
  double *lines = nullptr;
  RecursiveFilterCoefficients *coefficients = nullptr;
  ~Resources()
  {
    // std::free accepts null, so members that were never obtained need no test.
    std::free(work);
    std::free(lines);
    std::free(coefficients);
  }
};

// Geometry of the lines of one axis: line (u, v) starts at u * uStride +
// v * vStride and its d values are step apart.
struct Axis {
  const char *label;         // "X", "Y", "Z"
  const char *uName, *vName;  // the two other coordinates, for messages
  // Steps and strides count elements, not bytes; the typed pointers in readLine and writeLine do
  // the scaling.
  size_t length, step;
  size_t uCount, uStride, vCount, vStride;
};

template <typename S>
void readLine(const void *source, size_t start, const Axis &a, double *line)
{
  const S *s = static_cast<const S *>(source) + start;
  for (size_t i = 0; i < a.length; ++i) line[i] = static_cast<double>(s[i * a.step]);
}

// Writing over the source buffer is possible because readLine has already gathered the whole line
// into separate storage.
template <typename W>
void writeLine(void *work, size_t start, const Axis &a, const double *line)
{
  W *w = static_cast<W *>(work) + start;
  for (size_t i = 0; i < a.length; ++i) w[i * a.step] = static_cast<W>(line[i]);
}

// One pass along an axis, reading `source` (float or double) and writing the
// work buffer; false when a line is refused.
bool filterAxis(const void *source, int sourceType, void *work, int workType, const Axis &a,
                int border, const RecursiveFilterCoefficients *rfc, double *lines, size_t L)
{
  // L must be at least the axis length plus both borders, or the three arrays would overlap.
  double *in = lines, *out = lines + L, *scratch = lines + 2 * L;
  const size_t b = static_cast<size_t>(border);
  const int n = static_cast<int>(a.length + 2 * b);
  for (size_t v = 0; v < a.vCount; ++v)
    for (size_t u = 0; u < a.uCount; ++u) {
      const size_t start = u * a.uStride + v * a.vStride;
      if (sourceType == TRX_BUF_FLOAT)
        readLine<float>(source, start, a, in + b);
      else
        readLine<double>(source, start, a, in + b);
      std::fill(in, in + b, in[b]);
      std::fill(in + b + a.length, in + 2 * b + a.length, in[b + a.length - 1]);
      // out serves both as second work array and as result, which works because the final sum
      // reads each entry before overwriting it. in has to stay separate, since the backward pass
      // reads it again.
      if (RecursiveFilter1D(rfc, in, out, scratch, out, n) != 1) {
        BUFFER_MESSAGE(" Error in %s: unable to process %s line (%s=%d,%s=%d).\n", kBuffer,
                       a.label, a.uName, static_cast<int>(u), a.vName, static_cast<int>(v));
        return false;
      }
      // Starting at out + b drops the padding, so only the real positions are written back.
      if (workType == TRX_BUF_FLOAT)
        writeLine<float>(work, start, a, out + b);
      else
        writeLine<double>(work, start, a, out + b);
    }
  return true;
}

}  // namespace

extern "C" int RecursiveFilterOnBuffer(const void *input, int inputType, void *output,
                                       int outputType, const int *dimensions, const int *borders,
                                       const int *derivatives, const float *coefficients,
                                       int filterType)
{
  if (dimensions == nullptr || dimensions[0] < 1 || dimensions[1] < 1 || dimensions[2] < 1) {
    BUFFER_MESSAGE(" Fatal error in %s: improper buffer's dimension.\n", kBuffer);
    return 0;
  }
  if (input == nullptr || output == nullptr || derivatives == nullptr || coefficients == nullptr) {
    BUFFER_MESSAGE(" Fatal error in %s: NULL pointer on buffer.\n", kBuffer);
    return 0;
  }
  const size_t dimx = static_cast<size_t>(dimensions[0]), dimy = static_cast<size_t>(dimensions[1]),
               dimz = static_cast<size_t>(dimensions[2]);
  // Dividing instead of multiplying detects overflow before it happens. The second test may form
  // dimx * dimy only because the first has passed, and it leaves room for eight-byte values.
  if (dimx > std::numeric_limits<size_t>::max() / dimy ||
      dimx * dimy > std::numeric_limits<size_t>::max() / dimz / sizeof(double)) {
    BUFFER_MESSAGE(" Fatal error in %s: improper buffer's dimension.\n", kBuffer);
    return 0;
  }
  const size_t count = dimx * dimy * dimz;

  Resources owned;
  void *work = output;
  int workType = outputType;
  // An integer output would round after every pass, so the passes run in a float buffer and are
  // converted once at the end. A real output serves as the work buffer itself.
  if (!isReal(outputType)) {
    owned.work = std::malloc(count * sizeof(float));
    if (owned.work == nullptr) {
      BUFFER_MESSAGE(" Fatal error in %s: unable to allocate auxiliary buffer.\n", kBuffer);
      return 0;
    }
    work = owned.work;
    workType = TRX_BUF_FLOAT;
  }
  const void *source = input;
  int sourceType = inputType;
  // A real input is read directly by the first pass; other types are converted into the work
  // buffer, and that pass then runs in place.
  if (!isReal(inputType)) {
    if (ConvertBufferStatus(input, inputType, work, workType, count) != 1) return 0;
    source = work;
    sourceType = workType;
  }

  int b[3] = {0, 0, 0};
  // Null borders mean no padding, and negative ones count as 0.
  for (int i = 0; borders != nullptr && i < 3; ++i) b[i] = std::max(borders[i], 0);
  const int dims[3] = {dimensions[0], dimensions[1], dimensions[2]};
  int64_t longest = 0;
  // The sum is formed in 64 bits, as a length plus two borders can exceed int. The limit tested
  // next also keeps the int line length in filterAxis in range.
  for (int i = 0; i < 3; ++i) longest = std::max<int64_t>(longest, dims[i] + 2 * int64_t{b[i]});
  if (longest > std::numeric_limits<int>::max() / 3 ||
      (owned.lines = static_cast<double *>(std::malloc(3 * longest * sizeof(double)))) == nullptr) {
    BUFFER_MESSAGE(" Fatal error in %s: unable to allocate auxiliary work arrays.\n", kBuffer);
    return 0;
  }

  // Voxel (x, y, z) sits at x + y * dimx + z * dimx * dimy. In a 4 x 3 x 2 buffer the Y line for x
  // = 2, z = 1 starts at 2 + 12 = 14 and takes elements 14, 18 and 22.
  const Axis axes[3] = {
      {"X", "y", "z", dimx, 1, dimy, dimx, dimz, dimx * dimy},
      {"Y", "x", "z", dimy, dimx, dimx, 1, dimz, dimx * dimy},
      {"Z", "x", "y", dimz, dimx * dimy, dimx, 1, dimy, dimx},
  };
  bool anyPass = false;
  for (int i = 0; i < 3; ++i) {
    // Axes of four values or fewer are left unfiltered. The negated comparison also skips a
    // coefficient that is not a number.
    if (dims[i] <= 4 || derivatives[i] == -1 || !(coefficients[i] > 0.0f)) continue;
    BUFFER_MESSAGE(" %s: processing along %s.\n", kBuffer, axes[i].label);
    owned.coefficients = InitRecursiveCoefficients(coefficients[i], filterType, derivatives[i]);
    if (owned.coefficients == nullptr) {
      BUFFER_MESSAGE(" %s: unable to allocate coefficients\n", kBuffer);
      return 0;
    }
    if (!filterAxis(source, sourceType, work, workType, axes[i], b[i], owned.coefficients,
                    owned.lines, static_cast<size_t>(longest)))
      return 0;
    std::free(owned.coefficients);
    // Cleared after the free, or the destructor would release the same record again.
    owned.coefficients = nullptr;
    // Later axes have to read the work buffer, so that each pass filters the result of the one
    // before.
    source = work;
    sourceType = workType;
    anyPass = true;
  }

  // With no pass run, a real input has not reached the work buffer yet and is converted straight
  // to the output. Other inputs are already there, so the next step finishes them.
  if (!anyPass && isReal(inputType))
    return ConvertBufferStatus(input, inputType, output, outputType, count) == 1 ? 1 : 0;
  if (work != output && ConvertBufferStatus(work, workType, output, outputType, count) != 1)
    return 0;
  return 1;
}

extern "C" int TRX_SmoothImageIntoImage(const TRX_Image *input, TRX_Image *result, int filterType,
                                        double coefficient)
{
  if (input == nullptr || result == nullptr) return -1;
  // A result of another type receives the smoothed values converted to its
  // own type.
  const int code = TRX_ImageBufferType(input->type);
  const int resultCode = TRX_ImageBufferType(result->type);
  if (code == 0 || resultCode == 0) {
    if (trx_image_verbose) std::fprintf(stderr, "%s: unable to deal with such image type\n", kSmooth);
    return -1;
  }
  if (input->xdim != result->xdim || input->ydim != result->ydim || input->zdim != result->zdim) {
    if (trx_image_verbose)
      std::fprintf(stderr, "%s: images should have the same dimensions\n", kSmooth);
    return -1;
  }
  const double floored = std::floor(coefficient);
  // The padding is the whole part of the coefficient, so 3.46 pads 3 voxels at each end. The range
  // test keeps the cast defined: values that are negative, huge or not a number give 0.
  const int border = floored >= 0.0 && floored < 1e8 ? static_cast<int>(floored) : 0;
  const int dimensions[3] = {input->xdim, input->ydim, input->zdim};
  const int borders[3] = {border, border, border};
  // A single slice gets code -1 for z, which skips that axis.
  const int derivatives[3] = {0, 0, input->zdim > 1 ? 0 : -1};
  const float c = static_cast<float>(coefficient);
  const float coefficients[3] = {c, c, c};
  if (RecursiveFilterOnBuffer(input->data, code, result->data, resultCode, dimensions, borders,
                              derivatives, coefficients, filterType) != 1) {
    if (trx_image_verbose) std::fprintf(stderr, "%s: unable to smooth image\n", kSmooth);
    return -1;
  }
  return 1;
}
