// Recursive (infinite impulse response) smoothing and derivative filters.
//
// A RECURSIVE_FILTER holds the coefficients of a causal and an anti-causal
// recurrence; filtering a line runs both over it and adds the results, so
// that each output sample costs a fixed number of multiply-adds whatever the
// width.  Two filter types approximate the Gaussian and its derivatives with
// fourth-order recurrences, the third is the second-order exponential
// filter.  filterRecursiveImage runs a filter along one axis over every line
// of an image's region of interest.
#ifndef VOX_KERNELS_RECURSIVEFILTER_H
#define VOX_KERNELS_RECURSIVEFILTER_H

#include "vox/Exception.h"
#include "vox/WordType.h"

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace vox {

class Kestrane;

// Filter types.
enum {
  DERICHE_GAUSSIAN = 0,         // sigma in samples, normalised on the sampled kernel
  DERICHE_SCALED_GAUSSIAN = 1,  // sigma in samples, fixed coefficients divided by sigma
  DERICHE_EXPONENTIAL = 2       // width converted into the exponential decay
};

// Derivative orders: 0 none (no filter), 1 smoothing, 2 first, 3 second and
// 4 third derivative.
struct RECURSIVE_FILTER {
  int type;
  int derivative;
  int border;  // samples added at each end of a line by filterRecursiveImage
  double d1, d2, d3, d4;      // feedback, shared by both recurrences
  double p0, p1, p2, p3;      // input coefficients of the causal recurrence
  double m0, m1, m2, m3, m4;  // input coefficients of the anti-causal one
};

// "No 3rd derivatives available for DERICHE_GAUSSIAN"
class InvalidDericheArgument : public Exception {
public:
  InvalidDericheArgument(const std::string& location, const std::string& message);
};

// A required object was not made.
class Uninitialized : public Exception {
public:
  Uninitialized(const std::string& location, const std::string& message);
};

// A new record from plain allocation (release it with std::free, or hold it
// in a RecursiveFilterPtr), or null when derivative is 0.  Widths above 100
// become 100, widths of 0 or less 0.001.  A negative border is stored as 0.
// Throws InvalidDericheArgument for DERICHE_GAUSSIAN with derivative 4.
// A type outside 0 ... 2 or a derivative outside 1 ... 4 gives a record
// that leaves lines unchanged.
RECURSIVE_FILTER* InitRecursiveFilter(double x, int type, int derivative, int border);

struct RecursiveFilterRelease {
  void operator()(RECURSIVE_FILTER* filter) const { std::free(filter); }
};
using RecursiveFilterPtr = std::unique_ptr<RECURSIVE_FILTER, RecursiveFilterRelease>;

// Filters the `length` samples of `in` into `out` (a distinct array), with
// zero initial conditions at both ends; `work` (length doubles) receives the
// causal result.  Throws Uninitialized when rf is null.
void filterRecursiveLine(const RECURSIVE_FILTER* rf, const double* in, double* out, double* work,
                         int length);

// Filters every line of the image's region of interest along `direction`
// (0 x, 1 y, 2 or 3 z; larger values write nothing) into `out`, a float
// array laid out like a region-sized copy of the image (same components and
// layout).  Each line is extended by rf->border copies of its end samples.
// Along z, an image of one slice is copied (smoothing) or gives zeros
// (derivatives).  `out` may be the image's own buffer when the image is a
// float image whose region is the whole image.  A record that leaves lines
// unchanged writes nothing (beyond the single-slice case).  Throws
// Kestrane::InvalidArguments when out is null, Kestrane::UnknownType for the
// colour word types, which have no line loader.
void filterRecursiveImage(float* out, const Kestrane* image, const RECURSIVE_FILTER* rf,
                          unsigned direction);

// The same over a whole float volume of X x Y x Z voxels of v interlaced
// components, without an image object; out may be in.
void filterRecursiveVolume(float* out, const float* in, unsigned X, unsigned Y, unsigned Z,
                           unsigned v, const RECURSIVE_FILTER* rf, unsigned direction);

// Converts `count` elements of word type `type`, `stride` elements apart,
// to doubles or floats (exact values; types 4 and 6 as unsigned 32-bit, 5
// and 7 as signed 32-bit, 12 as float, 13 as double).  Throws
// Kestrane::UnknownType for the colour word types.
void loadLine(WORD_TYPE type, const void* source, double* destination, size_t count,
              ptrdiff_t stride);
void loadLineFloat(WORD_TYPE type, const void* source, float* destination, size_t count,
                   ptrdiff_t stride);

}  // namespace vox

#endif
