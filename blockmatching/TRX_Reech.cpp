// Trilinear (bilinear for two single-plane images) resampling through a 4 x 4
// matrix: one kernel pair written once for every voxel type.
#include "blockmatching/TRX_Reech.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
int reech_verbose = 0;
}

namespace {

const char *const kName = "TRX_Reech3DTriLin4x4";

// Integer voxels take the nearest integer, halves away from zero; an
// interpolated value is a convex combination of voxels of the type, so it
// needs no clamping.
template <typename T>
inline T store(double v)
{
  return static_cast<T>(v >= 0.0 ? static_cast<int32_t>(v + 0.5) : static_cast<int32_t>(v - 0.5));
}

template <>
inline float store<float>(double v)
{
  return static_cast<float>(v);
}

// True when c lies inside [-0.5, dim - 0.5] (NaN lies outside).
inline bool inside(double c, int dim)
{
  return c >= -0.5 && c <= dim - 0.5;
}

template <typename T>
void kernel3D(const TRX_Image *input, TRX_Image *result, const double *m)
{
  const T *in = static_cast<const T *>(input->data);
  T *out = static_cast<T *>(result->data);
  const int tdimx = input->xdim, tdimy = input->ydim, tdimz = input->zdim;
  const int rdimx = result->xdim, rdimy = result->ydim, rdimz = result->zdim;
  const ptrdiff_t tdimxy = static_cast<ptrdiff_t>(tdimx) * tdimy;
  const int lastX = tdimx - 1, lastY = tdimy - 1, lastZ = tdimz - 1;

  for (int z = 0; z < rdimz; ++z) {
    if (reech_verbose) std::fprintf(stderr, "Processing slice %d\r", z);
    for (int y = 0; y < rdimy; ++y) {
      for (int x = 0; x < rdimx; ++x, ++out) {
        const double xp = m[0] * x + m[1] * y + m[2] * z + m[3];
        if (!inside(xp, tdimx)) { *out = 0; continue; }
        const double yp = m[4] * x + m[5] * y + m[6] * z + m[7];
        if (!inside(yp, tdimy)) { *out = 0; continue; }
        const double zp = m[8] * x + m[9] * y + m[10] * z + m[11];
        if (!inside(zp, tdimz)) { *out = 0; continue; }

        const int ix = static_cast<int>(xp), iy = static_cast<int>(yp), iz = static_cast<int>(zp);
        const double dx = xp - ix, dy = yp - iy, dz = zp - iz;
        const T *v = in + ix + static_cast<ptrdiff_t>(iy) * tdimx + iz * tdimxy;

        if (xp >= 0 && ix < lastX && yp >= 0 && iy < lastY && zp >= 0 && iz < lastZ) {
          const double ex = 1 - dx, ey = 1 - dy, ez = 1 - dz;
          const T *w = v + tdimxy;
          *out = store<T>(ez * (ey * (ex * v[0] + dx * v[1]) + dy * (ex * v[tdimx] + dx * v[tdimx + 1])) +
                          dz * (ey * (ex * w[0] + dx * w[1]) + dy * (ex * w[tdimx] + dx * w[tdimx + 1])));
          continue;
        }

        const bool bx = xp < 0 || ix == lastX;
        const bool by = yp < 0 || iy == lastY;
        const bool bz = zp < 0 || iz == lastZ;
        double value;
        if (bx && by && bz) {
          *out = v[0];
          continue;
        } else if (bx && by) {
          value = (1 - dz) * v[0] + dz * v[tdimxy];
        } else if (bx && bz) {
          value = (1 - dy) * v[0] + dy * v[tdimx];
        } else if (bx) {
          value = (1 - dz) * ((1 - dy) * v[0] + dy * v[tdimx]) +
                  dz * ((1 - dy) * v[tdimxy] + dy * v[tdimxy + tdimx]);
        } else if (by && bz) {
          value = (1 - dx) * v[0] + dx * v[1];
        } else if (by) {
          value = (1 - dz) * ((1 - dx) * v[0] + dx * v[1]) +
                  dz * ((1 - dx) * v[tdimxy] + dx * v[tdimxy + 1]);
        } else {
          value = (1 - dy) * ((1 - dx) * v[0] + dx * v[1]) +
                  dy * ((1 - dx) * v[tdimx] + dx * v[tdimx + 1]);
        }
        *out = store<T>(value);
      }
    }
  }
}

template <typename T>
void kernel2D(const TRX_Image *input, TRX_Image *result, const double *m)
{
  const T *in = static_cast<const T *>(input->data);
  T *out = static_cast<T *>(result->data);
  const int tdimx = input->xdim, tdimy = input->ydim;
  const int rdimx = result->xdim, rdimy = result->ydim;
  const int lastX = tdimx - 1, lastY = tdimy - 1;

  if (reech_verbose) std::fprintf(stderr, "Processing slice %d\r", 0);
  for (int y = 0; y < rdimy; ++y) {
    for (int x = 0; x < rdimx; ++x, ++out) {
      const double xp = m[0] * x + m[1] * y + m[3];
      if (!inside(xp, tdimx)) { *out = 0; continue; }
      const double yp = m[4] * x + m[5] * y + m[7];
      if (!inside(yp, tdimy)) { *out = 0; continue; }

      const int ix = static_cast<int>(xp), iy = static_cast<int>(yp);
      const double dx = xp - ix, dy = yp - iy;
      const T *v = in + ix + static_cast<ptrdiff_t>(iy) * tdimx;

      const bool bx = xp < 0 || ix == lastX;
      const bool by = yp < 0 || iy == lastY;
      if (!bx && !by) {
        *out = store<T>((1 - dy) * ((1 - dx) * v[0] + dx * v[1]) +
                        dy * ((1 - dx) * v[tdimx] + dx * v[tdimx + 1]));
      } else if (bx && by) {
        *out = v[0];
      } else if (bx) {
        *out = store<T>((1 - dy) * v[0] + dy * v[tdimx]);
      } else {
        *out = store<T>((1 - dx) * v[0] + dx * v[1]);
      }
    }
  }
}

template <typename T>
void resample(const TRX_Image *input, TRX_Image *result, const double *m)
{
  if (input->zdim == 1 && result->zdim == 1)
    kernel2D<T>(input, result, m);
  else
    kernel3D<T>(input, result, m);
}

}  // namespace

extern "C" int TRX_Reech3DTriLin4x4(const TRX_Image *input, TRX_Image *result, const double *m)
{
  if (input == nullptr || result == nullptr || m == nullptr) return -1;
  if (input->type != result->type) {
    if (trx_image_verbose) std::fprintf(stderr, "%s: images have different types\n", kName);
    return -1;
  }
  switch (input->type) {
    case TRX_TYPE_U8: resample<uint8_t>(input, result, m); return 1;
    case TRX_TYPE_U16: resample<uint16_t>(input, result, m); return 1;
    case TRX_TYPE_S16: resample<int16_t>(input, result, m); return 1;
    case TRX_TYPE_FLOAT: resample<float>(input, result, m); return 1;
    default:
      if (trx_image_verbose) std::fprintf(stderr, "%s: such type not handled yet\n", kName);
      return -1;
  }
}
