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

// Trilinear value of the eight voxels from v (its neighbours one column,
// one row and one plane further), weights (1 - d) and d per axis.
template <typename T>
inline double trilinear(const T *v, ptrdiff_t row, ptrdiff_t plane, double dx, double dy, double dz)
{
  const double ex = 1 - dx, ey = 1 - dy, ez = 1 - dz;
  const T *w = v + plane;
  return ez * (ey * (ex * v[0] + dx * v[1]) + dy * (ex * v[row] + dx * v[row + 1])) +
         dz * (ey * (ex * w[0] + dx * w[1]) + dy * (ex * w[row] + dx * w[row + 1]));
}

// The value of a point inside the input but on its border along at least
// one axis (bx, by, bz: that axis is at its border), from voxel v.
template <typename T>
inline T borderValue3D(const T *v, ptrdiff_t row, ptrdiff_t plane, bool bx, bool by, bool bz,
                       double dx, double dy, double dz)
{
  double value;
  if (bx && by && bz) return v[0];
  if (bx && by) {
    value = (1 - dz) * v[0] + dz * v[plane];
  } else if (bx && bz) {
    value = (1 - dy) * v[0] + dy * v[row];
  } else if (bx) {
    value = (1 - dz) * ((1 - dy) * v[0] + dy * v[row]) + dz * ((1 - dy) * v[plane] + dy * v[plane + row]);
  } else if (by && bz) {
    value = (1 - dx) * v[0] + dx * v[1];
  } else if (by) {
    value = (1 - dz) * ((1 - dx) * v[0] + dx * v[1]) + dz * ((1 - dx) * v[plane] + dx * v[plane + 1]);
  } else {
    value = (1 - dy) * ((1 - dx) * v[0] + dx * v[1]) + dy * ((1 - dx) * v[row] + dx * v[row + 1]);
  }
  return store<T>(value);
}

// Two neighbouring result voxels at once, lane by lane the same arithmetic
// as the scalar path.
typedef double Pair __attribute__((vector_size(16)));

template <typename T>
inline Pair corners(const T *a, const T *b, ptrdiff_t offset)
{
  return Pair{static_cast<double>(a[offset]), static_cast<double>(b[offset])};
}

template <typename T>
inline void storePair(T *out, Pair v)
{
  out[0] = store<T>(v[0]);
  out[1] = store<T>(v[1]);
}

// Each coordinate is computed afresh at every voxel as
// m0 x + m1 y + m2 z + m3, summed left to right; the interior, where all
// eight neighbours exist, is tested first since most voxels lie there, and
// two interior voxels are interpolated at once.
template <typename T>
void kernel3D(const TRX_Image *input, TRX_Image *result, const double *m)
{
  const T *in = static_cast<const T *>(input->data);
  T *out = static_cast<T *>(result->data);
  const int tdimx = input->xdim, tdimy = input->ydim, tdimz = input->zdim;
  const int rdimx = result->xdim, rdimy = result->ydim, rdimz = result->zdim;
  const ptrdiff_t row = tdimx, plane = static_cast<ptrdiff_t>(tdimx) * tdimy;
  const int lastX = tdimx - 1, lastY = tdimy - 1, lastZ = tdimz - 1;
  // Interior: 0 <= c and trunc(c) < dim - 1, that is 0 <= c < dim - 1.
  const double endX = lastX, endY = lastY, endZ = lastZ;
  const double m0 = m[0], m3 = m[3], m4 = m[4], m7 = m[7], m8 = m[8], m11 = m[11];

  for (int z = 0; z < rdimz; ++z) {
    if (reech_verbose) std::fprintf(stderr, "Processing slice %d\r", z);
    const double xz = m[2] * z, yz = m[6] * z, zz = m[10] * z;
    for (int y = 0; y < rdimy; ++y) {
      const double xy = m[1] * y, yy = m[5] * y, zy = m[9] * y;
      int x = 0;
      Pair X = {0.0, 1.0};  // x and x + 1, exact
      while (x < rdimx) {
        if (x + 1 < rdimx) {
          const Pair xp = m0 * X + xy + xz + m3;
          const Pair yp = m4 * X + yy + yz + m7;
          const Pair zp = m8 * X + zy + zz + m11;
          const auto interior =
              (xp >= 0) & (xp < endX) & (yp >= 0) & (yp < endY) & (zp >= 0) & (zp < endZ);
          if (interior[0] & interior[1]) {
            const int ix0 = static_cast<int>(xp[0]), ix1 = static_cast<int>(xp[1]);
            const int iy0 = static_cast<int>(yp[0]), iy1 = static_cast<int>(yp[1]);
            const int iz0 = static_cast<int>(zp[0]), iz1 = static_cast<int>(zp[1]);
            const Pair dx = xp - Pair{static_cast<double>(ix0), static_cast<double>(ix1)};
            const Pair dy = yp - Pair{static_cast<double>(iy0), static_cast<double>(iy1)};
            const Pair dz = zp - Pair{static_cast<double>(iz0), static_cast<double>(iz1)};
            const T *a = in + ix0 + iy0 * row + iz0 * plane;
            const T *b = in + ix1 + iy1 * row + iz1 * plane;
            const Pair ex = 1 - dx, ey = 1 - dy, ez = 1 - dz;
            const Pair value =
                ez * (ey * (ex * corners(a, b, 0) + dx * corners(a, b, 1)) +
                      dy * (ex * corners(a, b, row) + dx * corners(a, b, row + 1))) +
                dz * (ey * (ex * corners(a, b, plane) + dx * corners(a, b, plane + 1)) +
                      dy * (ex * corners(a, b, plane + row) + dx * corners(a, b, plane + row + 1)));
            storePair(out, value);
            x += 2;
            X += 2.0;
            out += 2;
            continue;
          }
        }
        const double xp = m0 * X[0] + xy + xz + m3;
        const double yp = m4 * X[0] + yy + yz + m7;
        const double zp = m8 * X[0] + zy + zz + m11;
        ++x;
        X += 1.0;
        if ((xp >= 0) & (xp < endX) & (yp >= 0) & (yp < endY) & (zp >= 0) & (zp < endZ)) {
          const int ix = static_cast<int>(xp), iy = static_cast<int>(yp), iz = static_cast<int>(zp);
          *out++ = store<T>(trilinear(in + ix + iy * row + iz * plane, row, plane, xp - ix,
                                      yp - iy, zp - iz));
        } else if (!inside(xp, tdimx) || !inside(yp, tdimy) || !inside(zp, tdimz)) {
          *out++ = 0;
        } else {
          const int ix = static_cast<int>(xp), iy = static_cast<int>(yp), iz = static_cast<int>(zp);
          *out++ = borderValue3D(in + ix + iy * row + iz * plane, row, plane,
                                 xp < 0 || ix == lastX, yp < 0 || iy == lastY,
                                 zp < 0 || iz == lastZ, xp - ix, yp - iy, zp - iz);
        }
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
  const ptrdiff_t row = tdimx;
  const int lastX = tdimx - 1, lastY = tdimy - 1;
  const double endX = lastX, endY = lastY;

  if (reech_verbose) std::fprintf(stderr, "Processing slice %d\r", 0);
  for (int y = 0; y < rdimy; ++y) {
    const double xy = m[1] * y, yy = m[5] * y;
    for (int x = 0; x < rdimx; ++x, ++out) {
      const double xp = m[0] * x + xy + m[3];
      const double yp = m[4] * x + yy + m[7];
      const bool interior = (xp >= 0) & (xp < endX) & (yp >= 0) & (yp < endY);
      if (!interior && (!inside(xp, tdimx) || !inside(yp, tdimy))) {
        *out = 0;
        continue;
      }
      const int ix = static_cast<int>(xp), iy = static_cast<int>(yp);
      const double dx = xp - ix, dy = yp - iy;
      const T *v = in + ix + iy * row;
      if (interior) {
        *out = store<T>((1 - dy) * ((1 - dx) * v[0] + dx * v[1]) +
                        dy * ((1 - dx) * v[row] + dx * v[row + 1]));
      } else if ((xp < 0 || ix == lastX) && (yp < 0 || iy == lastY)) {
        *out = v[0];
      } else if (xp < 0 || ix == lastX) {
        *out = store<T>((1 - dy) * v[0] + dy * v[row]);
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
