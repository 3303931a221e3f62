/*
 * Erodes or dilates a volume by repeated passes, with the operation and voxel type as template
 * parameters. The public functions pick the operation, volumeKernel checks the arguments and
 * allocates five slices of scratch, and volumePass runs one iteration slice by slice. Results wait
 * in the scratch slices until the source slices they would overwrite are no longer needed, which
 * is what lets input and output be the same array.
 */
#include "vox/morphology/VolumeKernels.h"

#include "vox/morphology/KernelSupport.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace vox {

int normaliseConnectivity(int c, int Z)
{
  // Unknown values must become 26 before the single-slice rule, so that 7 with Z = 1 ends as 8.
  if (c != 4 && c != 6 && c != 8 && c != 10 && c != 18 && c != 26) c = 26;
  if (Z == 1) {
    if (c == 6) c = 4;
    if (c == 10 || c == 18 || c == 26) c = 8;
  }
  return c;
}

namespace {

using namespace morpho;

// One pass of connectivity c from src into out (which may be src), with the
// five slice buffers b[0..4].  Output slice z is written only once no later
// step reads source slice z.
template <class Op, class T>
void volumePass(int c, const T* src, T* out, size_t X, size_t Y, size_t Z, T* const* b)
{
  const size_t n = X * Y;
  auto S = [&](size_t z) { return src + z * n; };
  auto O = [&](size_t z) { return out + z * n; };
  auto copy = [&](size_t z, const T* from) { std::memcpy(O(z), from, n * sizeof(T)); };

  switch (c) {
    case 4:
      for (size_t z = 0; z < Z; ++z) {
        // The cross reads neighbouring rows of the source, so in place it cannot be written
        // straight to the output slice; for connectivity 8 the column pass reads only b[0] and
        // can.
        crossPass<Op>(S(z), b[0], X, Y);
        copy(z, b[0]);
      }
      break;
    case 8:
      for (size_t z = 0; z < Z; ++z) {
        rowPass<Op>(S(z), b[0], X, Y);
        columnPass<Op>(b[0], O(z), X, Y);
      }
      break;
    case 6:
    case 10:
      for (size_t z = 0; z < Z; ++z) {
        // Two result slices alternate by parity; connectivity 10 shifts them up by one because
        // b[0] holds its row pass.
        T* r = (c == 6) ? b[z % 2] : b[1 + z % 2];
        if (c == 6) {
          crossPass<Op>(S(z), r, X, Y);
          if (z + 1 < Z) takeIn<Op>(r, S(z + 1), n);
          if (z > 0) takeIn<Op>(r, S(z - 1), n);
        } else {
          rowPass<Op>(S(z), b[0], X, Y);
          columnPass<Op>(b[0], r, X, Y);
          if (z > 0) takeIn<Op>(r, S(z - 1), n);
          if (z + 1 < Z) takeIn<Op>(r, S(z + 1), n);
        }
        // Slice z was the last to read source slice z - 1, so the waiting result may now overwrite
        // it.
        if (z > 0) copy(z - 1, (c == 6) ? b[(z - 1) % 2] : b[1 + (z - 1) % 2]);
      }
      copy(Z - 1, (c == 6) ? b[(Z - 1) % 2] : b[1 + (Z - 1) % 2]);
      break;
    case 18: {
      // Crosses in B((z+1) mod 3), squares in B3 / B4 by parity of z.
      auto C = [&](size_t z) { return b[(z + 1) % 3]; };
      auto Q = [&](size_t z) { return b[3 + z % 2]; };
      // Builds both in-plane results of slice z. The row pass in r first feeds the square Q(z),
      // then r takes in the source rows above and below and becomes the cross C(z); the square
      // must therefore come first.
      auto planes = [&](size_t z) {
        T* r = C(z);
        rowPass<Op>(S(z), r, X, Y);
        columnPass<Op>(r, Q(z), X, Y);
        if (Y > 1) {
          takeIn<Op>(r, S(z) + X, X);
          if (Y > 2) takeIn2<Op>(r + X, S(z) + 2 * X, S(z), n - 2 * X);
          takeIn<Op>(r + n - X, S(z) + n - 2 * X, X);
        }
      };
      planes(0);
      // The result is the square of slice z with the crosses of its two neighbours. For z = 4
      // these are Q(4) in b[3], C(3) in b[1] and C(5) in b[0], while C(4) waits in b[2] for z = 5.
      for (size_t z = 0; z < Z; ++z) {
        if (z + 1 < Z) planes(z + 1);
        if (z == 0)
          take2<Op>(O(0), C(1), Q(0), n);
        else if (z + 1 == Z)
          take2<Op>(O(z), C(z - 1), Q(z), n);
        else
          take3<Op>(O(z), C(z - 1), Q(z), C(z + 1), n);
      }
      break;
    }
    default: {  // 26: squares in B(1 + z mod 3), row passes in B0.
      auto Q = [&](size_t z) { return b[1 + z % 3]; };
      auto square = [&](size_t z) {
        rowPass<Op>(S(z), b[0], X, Y);
        columnPass<Op>(b[0], Q(z), X, Y);
      };
      square(0);
      // Slice 0 reads Q(1), so this needs at least two slices; normaliseConnectivity sends a
      // single slice to connectivity 8 instead.
      for (size_t z = 0; z < Z; ++z) {
        if (z + 1 < Z) square(z + 1);
        if (z == 0)
          take2<Op>(O(0), Q(1), Q(0), n);
        else if (z + 1 == Z)
          take2<Op>(O(z), Q(z - 1), Q(z), n);
        else
          take3<Op>(O(z), Q(z - 1), Q(z), Q(z + 1), n);
      }
      break;
    }
  }
}

template <class Op, class T>
int volumeKernel(int connectivity, const T* input, T* output, int X, int Y, int Z, int iterations)
{
  if (iterations < 1) return -1;
  if (X < 1 || Y < 1 || Z < 1) return 1;  // an empty volume: nothing to do
  const int c = normaliseConnectivity(connectivity, Z);
  // Widened before multiplying, so that the slice size is not computed in int.
  const size_t x = static_cast<size_t>(X), y = static_cast<size_t>(Y), z = static_cast<size_t>(Z);
  const size_t n = x * y;
  std::unique_ptr<T[]> block(new (std::nothrow) T[5 * n]);
  if (!block) return -2;
  T* const b[5] = {block.get(), block.get() + n, block.get() + 2 * n, block.get() + 3 * n,
                   block.get() + 4 * n};
  volumePass<Op>(c, input, output, x, y, z, b);
  // Later passes work in place on the output, which leaves a separate input unchanged.
  for (int i = 1; i < iterations; ++i) volumePass<Op>(c, output, output, x, y, z, b);
  return 1;
}

}  // namespace

template <class T>
int volumeErosion(int connectivity, const T* input, T* output, int X, int Y, int Z, int iterations)
{
  return volumeKernel<Erode>(connectivity, input, output, X, Y, Z, iterations);
}

template <class T>
int volumeDilation(int connectivity, const T* input, T* output, int X, int Y, int Z, int iterations)
{
  return volumeKernel<Dilate>(connectivity, input, output, X, Y, Z, iterations);
}

// The template bodies are in this source file, so other sources can link only against the types
// instantiated here.
#define VOX_VOLUME_KERNELS(T)                                                   \
  template int volumeErosion<T>(int, const T*, T*, int, int, int, int);         \
  template int volumeDilation<T>(int, const T*, T*, int, int, int, int)
VOX_VOLUME_KERNELS(uint8_t);
VOX_VOLUME_KERNELS(int8_t);
VOX_VOLUME_KERNELS(uint16_t);
VOX_VOLUME_KERNELS(int16_t);
VOX_VOLUME_KERNELS(uint32_t);
VOX_VOLUME_KERNELS(int32_t);
VOX_VOLUME_KERNELS(float);
VOX_VOLUME_KERNELS(double);
#undef VOX_VOLUME_KERNELS

}  // namespace vox
