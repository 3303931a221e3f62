// Building blocks shared by the morphology kernels.  Include from the
// kernels' .cpp files only.
//
// Every extremum is a running value over an ordered list of operands: the
// next operand replaces the running value only when it is strictly smaller
// (erosion) or strictly greater (dilation).  For integers the order cannot
// show; for float and double it decides what comes out where a NaN or a
// signed zero takes part, since every comparison with a NaN is false.
#ifndef VOX_MORPHOLOGY_KERNELSUPPORT_H
#define VOX_MORPHOLOGY_KERNELSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vox {
namespace morpho {

struct Erode {
  template <class T> static T take(T running, T operand) { return operand < running ? operand : running; }
};

struct Dilate {
  template <class T> static T take(T running, T operand) { return running < operand ? operand : running; }
};

// d[i] = (a[i], b[i]) folded in that order.
template <class Op, class T>
inline void take2(T* __restrict d, const T* a, const T* b, size_t n)
{
  for (size_t i = 0; i < n; ++i) d[i] = Op::take(a[i], b[i]);
}

// d[i] = (a[i], b[i], c[i]) folded in that order.
template <class Op, class T>
inline void take3(T* __restrict d, const T* a, const T* b, const T* c, size_t n)
{
  for (size_t i = 0; i < n; ++i) d[i] = Op::take(Op::take(a[i], b[i]), c[i]);
}

// d[i] takes in a[i]; a never overlaps d.
template <class Op, class T>
inline void takeIn(T* __restrict d, const T* __restrict a, size_t n)
{
  for (size_t i = 0; i < n; ++i) d[i] = Op::take(d[i], a[i]);
}

// d[i] takes in a[i] then b[i]; a and b never overlap d.
template <class Op, class T>
inline void takeIn2(T* __restrict d, const T* __restrict a, const T* __restrict b, size_t n)
{
  for (size_t i = 0; i < n; ++i) d[i] = Op::take(Op::take(d[i], a[i]), b[i]);
}

// Row pass of a slice: each voxel over x+1, x, x-1 of its row (the
// neighbours that exist).  The interior of the whole slice is done in one
// stream and the two ends of every row are then redone on their own.
template <class Op, class T>
void rowPass(const T* __restrict s, T* __restrict d, size_t X, size_t Y)
{
  const size_t n = X * Y;
  if (X == 1) {
    std::memcpy(d, s, n * sizeof(T));
    return;
  }
  if (n > 2) take3<Op>(d + 1, s + 2, s + 1, s, n - 2);
  for (size_t row = 0; row < n; row += X) {
    d[row] = Op::take(s[row + 1], s[row]);
    d[row + X - 1] = Op::take(s[row + X - 2], s[row + X - 1]);
  }
}

// Column pass: each voxel over rows y+1, y, y-1 of r at its x.
template <class Op, class T>
void columnPass(const T* __restrict r, T* __restrict d, size_t X, size_t Y)
{
  if (Y == 1) {
    std::memcpy(d, r, X * sizeof(T));
    return;
  }
  take2<Op>(d, r + X, r, X);
  if (Y > 2) take3<Op>(d + X, r + 2 * X, r + X, r, X * (Y - 2));
  const size_t last = X * (Y - 1);
  take2<Op>(d + last, r + last - X, r + last, X);
}

// In-plane cross built from the source: each voxel over (x, y-1), (x, y),
// (x, y+1), (x-1, y), (x+1, y), in that order; on the first row (x, y+1)
// comes first and (x, y) second.
template <class Op, class T>
void crossPass(const T* __restrict s, T* __restrict d, size_t X, size_t Y)
{
  const size_t n = X * Y;
  if (Y == 1) {
    std::memcpy(d, s, n * sizeof(T));
  } else {
    take2<Op>(d, s + X, s, X);
    if (Y > 2) take3<Op>(d + X, s, s + X, s + 2 * X, X * (Y - 2));
    const size_t last = n - X;
    take2<Op>(d + last, s + last - X, s + last, X);
  }
  if (X == 1) return;
  // Along x, the running values of d take in x-1 then x+1.
  if (n > 2) takeIn2<Op>(d + 1, s, s + 2, n - 2);
  for (size_t row = 0; row < n; row += X) {
    // The ends of each row: undo the stream's wrong neighbour by redoing them.
    const size_t a = row, b = row + X - 1;
    T va, vb;
    if (Y == 1) {
      va = s[a];
      vb = s[b];
    } else if (row == 0) {
      va = Op::take(s[a + X], s[a]);
      vb = Op::take(s[b + X], s[b]);
    } else if (row == n - X) {
      va = Op::take(s[a - X], s[a]);
      vb = Op::take(s[b - X], s[b]);
    } else {
      va = Op::take(Op::take(s[a - X], s[a]), s[a + X]);
      vb = Op::take(Op::take(s[b - X], s[b]), s[b + X]);
    }
    d[a] = Op::take(va, s[a + 1]);
    d[b] = Op::take(vb, s[b - 1]);
  }
}

}  // namespace morpho
}  // namespace vox

#endif
