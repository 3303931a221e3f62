/*
 * Erodes or dilates a volume plane by plane, composing each neighbourhood from row, column and
 * slice steps instead of visiting every neighbour. separableKernel allocates five planes of
 * scratch, runs one separablePass from input to output and repeats any further passes on the
 * output in place. A pass builds its results in scratch and copies a plane out only when no later
 * step reads that plane of the source, which is why input and output may be one array.
 */
#include "vox/morphology/SeparableKernels.h"

#include "vox/morphology/KernelSupport.h"
#include "vox/morphology/VolumeKernels.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace vox {

namespace {

using namespace morpho;

template <class Op, class T>
int rowLine(const T* source, T* destination, unsigned X, unsigned Y)
{
  if (source == destination) return -1;
  rowPass<Op>(source, destination, X, Y);
  return 1;
}

// Combines each row of start with the source rows above and below it. Source and destination must
// differ, or rows already updated would feed the next ones; start may be the destination, and is
// then not copied. With X = 4 and Y = 3, row 0 takes source row 1, the four values of row 1 take
// source rows 0 and 2, and row 2 (from index 8) takes source row 1.
template <class Op, class T>
int columnLine(const T* source, const T* start, T* destination, unsigned X, unsigned Y)
{
  if (source == destination) return -1;
  const size_t x = X, n = size_t(X) * Y;
  if (start != destination) std::memcpy(destination, start, n * sizeof(T));
  // A single row has no neighbours, so the copy of start is already the result.
  if (Y < 2) return 1;
  takeIn<Op>(destination, source + x, x);
  if (Y > 2) takeIn2<Op>(destination + x, source, source + 2 * x, n - 2 * x);
  takeIn<Op>(destination + n - x, source + n - 2 * x, x);
  return 1;
}

template <class Op, class T>
int sliceLine(const T* a, const T* b, T* destination, unsigned X, unsigned Y)
{
  // The destination may be either operand; it then takes in the other one where it stands.
  const size_t n = size_t(X) * Y;
  if (destination == a)
    takeIn<Op>(destination, b, n);
  else if (destination == b)
    takeIn<Op>(destination, a, n);
  else
    take2<Op>(destination, a, b, n);
  return 1;
}

// The line operations of one sense, under the names the schemes use.
template <class Op> struct Lines;
// These wrappers drop the integer results. A row or column call whose source is its destination
// would therefore do nothing unnoticed, so the schemes must keep the two apart.
template <> struct Lines<Erode> {
  template <class T> static void row(const T* s, T* d, unsigned X, unsigned Y) { rowMin(s, d, X, Y); }
  template <class T> static void column(const T* s, const T* st, T* d, unsigned X, unsigned Y)
  {
    columnMin(s, st, d, X, Y);
  }
  template <class T> static void slice(const T* a, const T* b, T* d, unsigned X, unsigned Y)
  {
    sliceMin(a, b, d, X, Y);
  }
};
template <> struct Lines<Dilate> {
  template <class T> static void row(const T* s, T* d, unsigned X, unsigned Y) { rowMax(s, d, X, Y); }
  template <class T> static void column(const T* s, const T* st, T* d, unsigned X, unsigned Y)
  {
    columnMax(s, st, d, X, Y);
  }
  template <class T> static void slice(const T* a, const T* b, T* d, unsigned X, unsigned Y)
  {
    sliceMax(a, b, d, X, Y);
  }
};

// One pass of connectivity c from src into out (which may be src).
template <class Op, class T>
void separablePass(int c, const T* src, T* out, unsigned X, unsigned Y, size_t Z, T* const* b)
{
  using L = Lines<Op>;
  const size_t n = size_t(X) * Y;
  auto S = [&](size_t z) { return src + z * n; };
  auto copy = [&](size_t z, const T* from) { std::memcpy(out + z * n, from, n * sizeof(T)); };

  switch (c) {
    case 4:
    case 8:
      for (size_t z = 0; z < Z; ++z) {
        L::row(S(z), b[0], X, Y);
        // Starting from the row result, a column step over the source plane gives the cross of 4,
        // and one over the row result gives the full square of 8.
        L::column(c == 4 ? S(z) : b[0], b[0], b[1], X, Y);
        copy(z, b[1]);
      }
      break;
    case 6:
    case 10: {
      // Two result planes alternate, since plane z - 1 must wait in scratch while plane z is
      // built: z = 2 uses b[1] and z = 3 uses b[2].
      auto P = [&](size_t z) { return b[1 + z % 2]; };
      for (size_t z = 0; z < Z; ++z) {
        L::row(S(z), b[0], X, Y);
        L::column(c == 6 ? S(z) : b[0], b[0], P(z), X, Y);
        if (z > 0) L::slice(S(z - 1), P(z), P(z), X, Y);
        if (z + 1 < Z) L::slice(S(z + 1), P(z), P(z), X, Y);
        // Plane z has just read source plane z - 1, its last reader, so that plane may now be
        // overwritten.
        if (z > 0) copy(z - 1, P(z - 1));
      }
      copy(Z - 1, P(Z - 1));
      break;
    }
    case 18: {
      // C holds the cross of a plane and Q its square. Three crosses are kept because plane z
      // needs those of z - 1 and z + 1. The square of z with both crosses covers 9 + 5 + 5 = 19
      // voxels, the centre and its 18 neighbours.
      auto C = [&](size_t z) { return b[(z + 1) % 3]; };
      auto Q = [&](size_t z) { return b[3 + z % 2]; };
      auto planes = [&](size_t z) {
        L::row(S(z), C(z), X, Y);
        // The square must come first, while C still holds only the row result; the next step turns
        // C into the cross in place.
        L::column(C(z), C(z), Q(z), X, Y);
        L::column(S(z), C(z), C(z), X, Y);
      };
      planes(0);
      // Plane 1 is read without a test, so this case needs Z of at least 2, as does the default
      // case.
      planes(1);
      L::slice(Q(0), C(1), Q(0), X, Y);
      copy(0, Q(0));
      for (size_t z = 1; z + 1 < Z; ++z) {
        // Reads source plane z + 1 before plane z is written, and reuses the square of z - 1,
        // which is already copied out.
        planes(z + 1);
        L::slice(Q(z), C(z - 1), Q(z), X, Y);
        L::slice(Q(z), C(z + 1), Q(z), X, Y);
        copy(z, Q(z));
      }
      L::slice(Q(Z - 1), C(Z - 2), Q(Z - 1), X, Y);
      copy(Z - 1, Q(Z - 1));
      break;
    }
    default: {  // 26
      // Squares of three neighbouring planes rotate through b[1] to b[3]: planes 2, 3 and 4 use
      // b[3], b[1] and b[2]. b[0] serves in turn as row scratch and as result, so each result is
      // copied out before the next square.
      auto Q = [&](size_t z) { return b[1 + z % 3]; };
      auto square = [&](size_t z) {
        L::row(S(z), b[0], X, Y);
        L::column(b[0], b[0], Q(z), X, Y);
      };
      square(0);
      square(1);
      L::slice(Q(0), Q(1), b[0], X, Y);
      copy(0, b[0]);
      for (size_t z = 1; z + 1 < Z; ++z) {
        square(z + 1);
        L::slice(Q(z - 1), Q(z), b[0], X, Y);
        L::slice(Q(z + 1), b[0], b[0], X, Y);
        copy(z, b[0]);
      }
      L::slice(Q(Z - 2), Q(Z - 1), b[0], X, Y);
      copy(Z - 1, b[0]);
      break;
    }
  }
}

template <class Op, class T>
int separableKernel(int connectivity, const T* input, T* output, int X, int Y, int Z, int iterations)
{
  if (iterations < 1) return -1;
  if (X < 1 || Y < 1 || Z < 1) return 1;  // an empty volume: nothing to do
  const int c = normaliseConnectivity(connectivity, Z);
  const size_t n = size_t(X) * size_t(Y);
  // Five planes suit the largest user, 18, with three crosses and two squares. Failure returns
  // before the output is touched.
  std::unique_ptr<T[]> block(new (std::nothrow) T[5 * n]);
  if (!block) return -2;
  T* const b[5] = {block.get(), block.get() + n, block.get() + 2 * n, block.get() + 3 * n,
                   block.get() + 4 * n};
  const unsigned x = unsigned(X), y = unsigned(Y);
  separablePass<Op>(c, input, output, x, y, size_t(Z), b);
  // Three iterations make one pass from the input and two over the output, so a separate input
  // stays unchanged.
  for (int i = 1; i < iterations; ++i) separablePass<Op>(c, output, output, x, y, size_t(Z), b);
  return 1;
}

}  // namespace

template <class T> int rowMin(const T* s, T* d, unsigned X, unsigned Y) { return rowLine<Erode>(s, d, X, Y); }
template <class T> int rowMax(const T* s, T* d, unsigned X, unsigned Y) { return rowLine<Dilate>(s, d, X, Y); }
template <class T> int columnMin(const T* s, const T* st, T* d, unsigned X, unsigned Y)
{
  return columnLine<Erode>(s, st, d, X, Y);
}
template <class T> int columnMax(const T* s, const T* st, T* d, unsigned X, unsigned Y)
{
  return columnLine<Dilate>(s, st, d, X, Y);
}
template <class T> int sliceMin(const T* a, const T* b, T* d, unsigned X, unsigned Y)
{
  return sliceLine<Erode>(a, b, d, X, Y);
}
template <class T> int sliceMax(const T* a, const T* b, T* d, unsigned X, unsigned Y)
{
  return sliceLine<Dilate>(a, b, d, X, Y);
}

template <class T>
int separableErosion(int connectivity, const T* input, T* output, int X, int Y, int Z, int iterations)
{
  return separableKernel<Erode>(connectivity, input, output, X, Y, Z, iterations);
}

template <class T>
int separableDilation(int connectivity, const T* input, T* output, int X, int Y, int Z, int iterations)
{
  return separableKernel<Dilate>(connectivity, input, output, X, Y, Z, iterations);
}

#define VOX_SEPARABLE_KERNELS(T)                                                      \
  template int separableErosion<T>(int, const T*, T*, int, int, int, int);            \
  template int separableDilation<T>(int, const T*, T*, int, int, int, int);           \
  template int rowMin<T>(const T*, T*, unsigned, unsigned);                           \
  template int rowMax<T>(const T*, T*, unsigned, unsigned);                           \
  template int columnMin<T>(const T*, const T*, T*, unsigned, unsigned);              \
  template int columnMax<T>(const T*, const T*, T*, unsigned, unsigned);              \
  template int sliceMin<T>(const T*, const T*, T*, unsigned, unsigned);               \
  template int sliceMax<T>(const T*, const T*, T*, unsigned, unsigned)
// Only these six integer types can be linked against; another voxel type needs its own line here.
VOX_SEPARABLE_KERNELS(uint8_t);
VOX_SEPARABLE_KERNELS(int8_t);
VOX_SEPARABLE_KERNELS(uint16_t);
VOX_SEPARABLE_KERNELS(int16_t);
VOX_SEPARABLE_KERNELS(uint32_t);
VOX_SEPARABLE_KERNELS(int32_t);
#undef VOX_SEPARABLE_KERNELS

}  // namespace vox
