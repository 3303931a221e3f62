/*
 * Erodes or dilates a volume over a list of points, one full pass per iteration. listErosion and
 * listDilation differ only in the operator they give listKernel, which checks the arguments,
 * prepares the list and its offsets, and alternates between two arrays. Each pass folds a voxel's
 * neighbours in list order, so the order of the points must stay fixed between passes.
 */
#include "vox/morphology/ListKernels.h"

#include "vox/morphology/KernelSupport.h"
#include "vox/morphology/PointList.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace vox {

namespace {

using namespace morpho;

// One pass over the whole volume from src into dst (distinct arrays).
template <class Op, class T>
void listPass(const ListGeometry& g, const Point* points, int count, bool centre, const T* src, T* dst)
{
  const ptrdiff_t slice = g.X * g.Y;
  const ptrdiff_t* off = g.offset.data();
  for (ptrdiff_t z = 0; z < g.Z; ++z) {
    T* out = dst + z * slice;
    if (z < -g.maxZ || z >= g.Z - g.minZ) {  // no point reaches into the volume
      std::memset(static_cast<void*>(out), 0, size_t(slice) * sizeof(T));
      continue;
    }
    for (ptrdiff_t y = 0; y < g.Y; ++y) {
      const ptrdiff_t row = (z * g.Y + y) * g.X;
      forEachInRow(g, points, y, z, row, [&](ptrdiff_t, ptrdiff_t p, auto inside) {
        // The centre point is at index 0 and inside the volume for each voxel, so it can seed the
        // fold unchecked.
        if (centre) {
          T r = src[p];
          for (int i = 1; i < count; ++i)
            if (inside(points[i])) r = Op::take(r, src[p + off[i]]);
          dst[p] = r;
          return;
        }
        // Without a centre the first point inside seeds the fold. Starting from 0 instead would
        // make the erosion of 5 and 7 come out as 0.
        int i = 0;
        while (i < count && !inside(points[i])) ++i;
        if (i == count) {
          dst[p] = T(0);
          return;
        }
        T r = src[p + off[i]];
        for (++i; i < count; ++i)
          if (inside(points[i])) r = Op::take(r, src[p + off[i]]);
        dst[p] = r;
      });
    }
  }
}

template <class Op, class T>
int listKernel(const T* input, T* output, int X, int Y, int Z, Point* points, int count, int iterations)
{
  if (iterations < 1 || count < 1 || points == nullptr) return -1;
  if (X < 1 || Y < 1 || Z < 1) return 1;  // an empty volume: nothing to do
  const size_t voxels = size_t(X) * size_t(Y) * size_t(Z);
  std::unique_ptr<T[]> scratch;
  // A pass reads neighbours while it writes, so source and destination must differ.
  if (iterations > 1 || input == output) {
    scratch.reset(new (std::nothrow) T[voxels]);
    if (!scratch) return -2;
  }
  // Reordering must come before the geometry is built, because offset i is used with point i.
  const bool centre = centreToFront(points, count);
  const ListGeometry g(points, count, X, Y, Z);

  const T* src = input;
  T* dst = scratch ? scratch.get() : output;
  for (int pass = 0; pass < iterations; ++pass) {
    listPass<Op>(g, points, count, centre, src, dst);
    src = dst;
    // With scratch, three passes go input, scratch, output, scratch, and the copy below delivers
    // the result.
    dst = (dst == scratch.get()) ? output : scratch.get();
  }
  if (src != output) std::memcpy(output, src, voxels * sizeof(T));
  return 1;
}

}  // namespace

template <class T>
int listErosion(const T* input, T* output, int X, int Y, int Z, Point* points, int count, int iterations)
{
  return listKernel<Erode>(input, output, X, Y, Z, points, count, iterations);
}

template <class T>
int listDilation(const T* input, T* output, int X, int Y, int Z, Point* points, int count, int iterations)
{
  return listKernel<Dilate>(input, output, X, Y, Z, points, count, iterations);
}

#define VOX_LIST_KERNELS(T)                                                           \
  template int listErosion<T>(const T*, T*, int, int, int, Point*, int, int);         \
  template int listDilation<T>(const T*, T*, int, int, int, Point*, int, int)
VOX_LIST_KERNELS(uint8_t);
VOX_LIST_KERNELS(int8_t);
VOX_LIST_KERNELS(uint16_t);
VOX_LIST_KERNELS(int16_t);
VOX_LIST_KERNELS(uint32_t);
VOX_LIST_KERNELS(int32_t);
VOX_LIST_KERNELS(float);
VOX_LIST_KERNELS(double);
#undef VOX_LIST_KERNELS

}  // namespace vox
