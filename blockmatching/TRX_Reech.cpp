// Trilinear (bilinear for two single-plane images) resampling through a 4 x 4
// matrix: one kernel pair written once for every voxel type.
#include "blockmatching/TRX_Reech.h"

#include "vox/Parallel.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

extern "C" {
int reech_verbose = 0;
}

namespace {

const char *const kName = "TRX_Reech3DTriLin4x4";

// Calls plane(z) for every result plane.  Planes are independent (each
// writes only its own voxels), so they run on the worker threads; with the
// progress switch on they run in order, each after its progress line.
template <typename Plane>
void forEachPlane(int planes, Plane &&plane)
{
  if (reech_verbose) {
    for (int z = 0; z < planes; ++z) {
      std::fprintf(stderr, "Processing slice %d\r", z);
      plane(z);
    }
    return;
  }
  vox::parallelFor(static_cast<size_t>(planes > 0 ? planes : 0), 1,
                   [&](size_t begin, size_t end) {
                     for (size_t z = begin; z < end; ++z) plane(static_cast<int>(z));
                   });
}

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

// What the three-dimensional kernels need of the two grids.
template <typename T>
struct Grid3D {
  const T *in;
  int tdimx, tdimy, tdimz;
  ptrdiff_t row, plane;
  double endX, endY, endZ;  // interior: 0 <= c < dim - 1 on every axis
};

template <typename T>
Grid3D<T> grid3D(const TRX_Image *input)
{
  const int x = input->xdim, y = input->ydim, z = input->zdim;
  return {static_cast<const T *>(input->data), x, y, z, x, static_cast<ptrdiff_t>(x) * y,
          double(x - 1), double(y - 1), double(z - 1)};
}

template <typename T>
inline bool interior(const Grid3D<T> &g, double xp, double yp, double zp)
{
  return (xp >= 0) & (xp < g.endX) & (yp >= 0) & (yp < g.endY) & (zp >= 0) & (zp < g.endZ);
}

// One result voxel at input position (xp, yp, zp): interior, outside or on
// the border.  For an interior point, 0 <= c and trunc(c) < dim - 1 is
// 0 <= c < dim - 1.
template <typename T>
inline T voxel3D(const Grid3D<T> &g, double xp, double yp, double zp)
{
  if (interior(g, xp, yp, zp)) {
    const int ix = static_cast<int>(xp), iy = static_cast<int>(yp), iz = static_cast<int>(zp);
    return store<T>(trilinear(g.in + ix + iy * g.row + iz * g.plane, g.row, g.plane, xp - ix,
                              yp - iy, zp - iz));
  }
  if (!inside(xp, g.tdimx) || !inside(yp, g.tdimy) || !inside(zp, g.tdimz)) return 0;
  const int ix = static_cast<int>(xp), iy = static_cast<int>(yp), iz = static_cast<int>(zp);
  return borderValue3D(g.in + ix + iy * g.row + iz * g.plane, g.row, g.plane,
                       xp < 0 || ix == g.tdimx - 1, yp < 0 || iy == g.tdimy - 1,
                       zp < 0 || iz == g.tdimz - 1, xp - ix, yp - iy, zp - iz);
}

// Each coordinate is computed afresh at every voxel as
// m0 x + m1 y + m2 z + m3, summed left to right, so that every path gives
// the same value; two interior voxels are interpolated at once.
template <typename T>
void kernel3D(const TRX_Image *input, TRX_Image *result, const double *m)
{
  const Grid3D<T> g = grid3D<T>(input);
  const int rdimx = result->xdim, rdimy = result->ydim, rdimz = result->zdim;
  const double m0 = m[0], m3 = m[3], m4 = m[4], m7 = m[7], m8 = m[8], m11 = m[11];

  T *const first = static_cast<T *>(result->data);
  forEachPlane(rdimz, [&](int z) {
    T *out = first + static_cast<ptrdiff_t>(z) * rdimx * rdimy;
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
          const auto in2 = (xp >= 0) & (xp < g.endX) & (yp >= 0) & (yp < g.endY) & (zp >= 0) &
                           (zp < g.endZ);
          if (in2[0] & in2[1]) {
            const int ix0 = static_cast<int>(xp[0]), ix1 = static_cast<int>(xp[1]);
            const int iy0 = static_cast<int>(yp[0]), iy1 = static_cast<int>(yp[1]);
            const int iz0 = static_cast<int>(zp[0]), iz1 = static_cast<int>(zp[1]);
            const Pair dx = xp - Pair{static_cast<double>(ix0), static_cast<double>(ix1)};
            const Pair dy = yp - Pair{static_cast<double>(iy0), static_cast<double>(iy1)};
            const Pair dz = zp - Pair{static_cast<double>(iz0), static_cast<double>(iz1)};
            const T *a = g.in + ix0 + iy0 * g.row + iz0 * g.plane;
            const T *b = g.in + ix1 + iy1 * g.row + iz1 * g.plane;
            const ptrdiff_t r = g.row, p = g.plane;
            const Pair ex = 1 - dx, ey = 1 - dy, ez = 1 - dz;
            const Pair value =
                ez * (ey * (ex * corners(a, b, 0) + dx * corners(a, b, 1)) +
                      dy * (ex * corners(a, b, r) + dx * corners(a, b, r + 1))) +
                dz * (ey * (ex * corners(a, b, p) + dx * corners(a, b, p + 1)) +
                      dy * (ex * corners(a, b, p + r) + dx * corners(a, b, p + r + 1)));
            storePair(out, value);
            x += 2;
            X += 2.0;
            out += 2;
            continue;
          }
        }
        *out++ = voxel3D(g, m0 * X[0] + xy + xz + m3, m4 * X[0] + yy + yz + m7,
                         m8 * X[0] + zy + zz + m11);
        ++x;
        X += 1.0;
      }
    }
  });
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TRX_REECH_AVX2 1

// Four interior voxels at once with AVX2 (no fused multiply-add, so the
// arithmetic stays that of the other paths).  Each gather fetches a voxel
// and its neighbour along x together; only 16-bit and float voxels are read
// this way, both neighbours lying inside the buffer for an interior point.
typedef double Quad __attribute__((vector_size(32)));

template <typename T>
__attribute__((target("avx2"))) inline void neighboursAlongX(const T *in, __m128i offsets, Quad *lo,
                                                              Quad *hi)
{
  if constexpr (std::is_same_v<T, float>) {
    const __m256i pairs = _mm256_i32gather_epi64(reinterpret_cast<const long long *>(in), offsets, 4);
    const __m256 split = _mm256_permutevar8x32_ps(_mm256_castsi256_ps(pairs),
                                                  _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    *lo = _mm256_cvtps_pd(_mm256_castps256_ps128(split));
    *hi = _mm256_cvtps_pd(_mm256_extractf128_ps(split, 1));
  } else {
    const __m128i pairs = _mm_i32gather_epi32(reinterpret_cast<const int *>(in), offsets, 2);
    if constexpr (std::is_signed_v<T>) {
      *lo = _mm256_cvtepi32_pd(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
      *hi = _mm256_cvtepi32_pd(_mm_srai_epi32(pairs, 16));
    } else {
      *lo = _mm256_cvtepi32_pd(_mm_and_si128(pairs, _mm_set1_epi32(0xFFFF)));
      *hi = _mm256_cvtepi32_pd(_mm_srli_epi32(pairs, 16));
    }
  }
}

// The same from four neighbouring positions p[0 .. 3] of one row: lo
// holds p[0 .. 3], hi p[1 .. 4], read as two plain loads.
template <typename T>
__attribute__((target("avx2"))) inline void runAlongX(const T *p, Quad *lo, Quad *hi)
{
  if constexpr (std::is_same_v<T, float>) {
    *lo = _mm256_cvtps_pd(_mm_loadu_ps(p));
    *hi = _mm256_cvtps_pd(_mm_loadu_ps(p + 1));
  } else {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 1));
    if constexpr (std::is_signed_v<T>) {
      *lo = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(a));
      *hi = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(b));
    } else {
      *lo = _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(a));
      *hi = _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(b));
    }
  }
}

template <typename T>
__attribute__((target("avx2"))) inline void storeQuad(T *out, Quad v)
{
  if constexpr (std::is_same_v<T, float>) {
    _mm_storeu_ps(out, _mm256_cvtpd_ps(v));
  } else {
    // Halves away from zero, as store<T>; interpolated values fit the type.
    const Quad half = _mm256_blendv_pd(_mm256_set1_pd(-0.5), _mm256_set1_pd(0.5),
                                       _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GE_OQ));
    const __m128i n = _mm256_cvttpd_epi32(v + half);
    const __m128i packed = std::is_signed_v<T> ? _mm_packs_epi32(n, n) : _mm_packus_epi32(n, n);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
  }
}

// One result plane z, written from out on.
template <typename T>
__attribute__((target("avx2"))) void plane3DAvx2(const Grid3D<T> &g, T *out, int z, int rdimx,
                                                 int rdimy, const double *m)
{
  const double m0 = m[0], m3 = m[3], m4 = m[4], m7 = m[7], m8 = m[8], m11 = m[11];
  const __m128i row = _mm_set1_epi32(static_cast<int>(g.row));
  const __m128i plane = _mm_set1_epi32(static_cast<int>(g.plane));
  const __m128i rowPlane = _mm_add_epi32(row, plane);
  const double xz = m[2] * z, yz = m[6] * z, zz = m[10] * z;
  for (int y = 0; y < rdimy; ++y) {
    const double xy = m[1] * y, yy = m[5] * y, zy = m[9] * y;
    int x = 0;
    Quad X = {0.0, 1.0, 2.0, 3.0};
    while (x < rdimx) {
      if (x + 3 < rdimx) {
        const Quad xp = m0 * X + xy + xz + m3;
        const Quad yp = m4 * X + yy + yz + m7;
        const Quad zp = m8 * X + zy + zz + m11;
        const auto in4 = (xp >= 0) & (xp < g.endX) & (yp >= 0) & (yp < g.endY) & (zp >= 0) &
                         (zp < g.endZ);
        if (_mm256_movemask_pd(reinterpret_cast<__m256d>(in4)) == 0xF) {
          const __m128i ix = _mm256_cvttpd_epi32(xp), iy = _mm256_cvttpd_epi32(yp),
                        iz = _mm256_cvttpd_epi32(zp);
          const Quad dx = xp - _mm256_cvtepi32_pd(ix), dy = yp - _mm256_cvtepi32_pd(iy),
                     dz = zp - _mm256_cvtepi32_pd(iz);
          const __m128i o = _mm_add_epi32(
              ix, _mm_add_epi32(_mm_mullo_epi32(iy, row), _mm_mullo_epi32(iz, plane)));
          Quad v000, v100, v010, v110, v001, v101, v011, v111;
          // Four voxels whose corners are four neighbouring positions of
          // one row (most, when the map moves little but along x) read
          // their rows with plain loads; the others gather them.
          if (_mm_movemask_epi8(_mm_cmpeq_epi32(
                  o, _mm_add_epi32(_mm_shuffle_epi32(o, 0), _mm_setr_epi32(0, 1, 2, 3)))) ==
              0xFFFF) {
            const T *a = g.in + _mm_cvtsi128_si32(o);
            runAlongX(a, &v000, &v100);
            runAlongX(a + g.row, &v010, &v110);
            runAlongX(a + g.plane, &v001, &v101);
            runAlongX(a + g.row + g.plane, &v011, &v111);
          } else {
            neighboursAlongX(g.in, o, &v000, &v100);
            neighboursAlongX(g.in, _mm_add_epi32(o, row), &v010, &v110);
            neighboursAlongX(g.in, _mm_add_epi32(o, plane), &v001, &v101);
            neighboursAlongX(g.in, _mm_add_epi32(o, rowPlane), &v011, &v111);
          }
          const Quad ex = 1 - dx, ey = 1 - dy, ez = 1 - dz;
          storeQuad(out, ez * (ey * (ex * v000 + dx * v100) + dy * (ex * v010 + dx * v110)) +
                             dz * (ey * (ex * v001 + dx * v101) + dy * (ex * v011 + dx * v111)));
          x += 4;
          X += 4.0;
          out += 4;
          continue;
        }
      }
      *out++ = voxel3D(g, m0 * X[0] + xy + xz + m3, m4 * X[0] + yy + yz + m7,
                       m8 * X[0] + zy + zz + m11);
      ++x;
      X += 1.0;
    }
  }
}

template <typename T>
void kernel3DAvx2(const TRX_Image *input, TRX_Image *result, const double *m)
{
  const Grid3D<T> g = grid3D<T>(input);
  const int rdimx = result->xdim, rdimy = result->ydim, rdimz = result->zdim;
  T *const first = static_cast<T *>(result->data);
  forEachPlane(rdimz, [&](int z) {
    plane3DAvx2(g, first + static_cast<ptrdiff_t>(z) * rdimx * rdimy, z, rdimx, rdimy, m);
  });
}

// The gathers take 32-bit element offsets.
bool avx2Usable(const TRX_Image *input)
{
  static const bool cpu = __builtin_cpu_supports("avx2");
  return cpu && static_cast<int64_t>(input->xdim) * input->ydim * input->zdim < (int64_t{1} << 31) - 1;
}
#endif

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
  if (input->zdim == 1 && result->zdim == 1) {
    kernel2D<T>(input, result, m);
    return;
  }
#ifdef TRX_REECH_AVX2
  if constexpr (!std::is_same_v<T, uint8_t>) {
    if (avx2Usable(input)) {
      kernel3DAvx2<T>(input, result, m);
      return;
    }
  }
#endif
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
