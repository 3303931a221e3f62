#include "vox/morphology/MedianKernels.h"

#include "vox/morphology/PointList.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace vox {

namespace {

using namespace morpho;

// Reorders v[0..m) until the value of rank m/2 stands at index m/2 and
// returns it.  The pivot is the middle value of the current range, moved to
// its front; values less than the pivot are gathered behind it.
template <class T>
T selectMedian(T* v, ptrdiff_t m)
{
  const ptrdiff_t k = m / 2;
  ptrdiff_t lo = 0, hi = m - 1;
  for (;;) {
    std::swap(v[(lo + hi) / 2], v[lo]);
    const T pivot = v[lo];
    ptrdiff_t p = lo;
    for (ptrdiff_t i = lo + 1; i <= hi; ++i)
      if (v[i] < pivot) std::swap(v[i], v[++p]);
    std::swap(v[lo], v[p]);
    if (p > k)
      hi = p - 1;
    else if (p < k)
      lo = p + 1;
    else
      return v[k];
  }
}

}  // namespace

template <class T>
int medianKernel(const T* input, T* output, int X, int Y, int Z, Point* points, int n)
{
  if (n < 1 || points == nullptr) return -1;
  if (!centreToFront(points, n)) return -1;
  if (X < 1 || Y < 1 || Z < 1) return 1;  // an empty volume: nothing to do

  const size_t voxels = size_t(X) * size_t(Y) * size_t(Z);
  const bool inPlace = input == output;
  const size_t scratchSize = size_t(n) + (inPlace ? voxels : 0);
  std::unique_ptr<T[]> scratch(new (std::nothrow) T[scratchSize]);
  if (!scratch) return -2;
  const ListGeometry g(points, n, X, Y, Z);
  T* gather = scratch.get();
  T* result = inPlace ? scratch.get() + n : output;
  const ptrdiff_t* off = g.offset.data();

  for (ptrdiff_t z = 0; z < g.Z; ++z)
    for (ptrdiff_t y = 0; y < g.Y; ++y)
      forEachInRow(g, points, y, z, (z * g.Y + y) * g.X, [&](ptrdiff_t, ptrdiff_t p, auto inside) {
        ptrdiff_t m = 0;
        gather[m++] = input[p];
        for (int i = 1; i < n; ++i)
          if (inside(points[i])) gather[m++] = input[p + off[i]];
        result[p] = selectMedian(gather, m);
      });

  if (inPlace) std::memcpy(output, result, voxels * sizeof(T));
  return 1;
}

#define VOX_MEDIAN_KERNEL(T) template int medianKernel<T>(const T*, T*, int, int, int, Point*, int)
VOX_MEDIAN_KERNEL(uint8_t);
VOX_MEDIAN_KERNEL(int8_t);
VOX_MEDIAN_KERNEL(uint16_t);
VOX_MEDIAN_KERNEL(int16_t);
VOX_MEDIAN_KERNEL(uint32_t);
VOX_MEDIAN_KERNEL(int32_t);
VOX_MEDIAN_KERNEL(float);
VOX_MEDIAN_KERNEL(double);
#undef VOX_MEDIAN_KERNEL

}  // namespace vox
