// Volumes and matrices for the registration tests: a smooth textured
// volume, a known motion applied to it, and the error of an estimate at the
// corners of the grid.
#ifndef LUMIVEX_BLOCKMATCHING_TESTS_REGISTRATIONTESTSUPPORT_H
#define LUMIVEX_BLOCKMATCHING_TESTS_REGISTRATIONTESTSUPPORT_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "blockmatching/TRX_Image.h"
#include "blockmatching/TRX_Matrix.h"
#include "blockmatching/TRX_Reech.h"

namespace trxtest {

using Mat4 = std::array<double, 16>;

inline Mat4 Multiply(const Mat4 &a, const Mat4 &b)
{
  Mat4 c{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) c[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
  return c;
}

// Rotation by az degrees about z then ax about x, around the centre c of a
// grid, followed by the translation t (all in voxels of an isotropic grid,
// or in millimetres when scaled by the voxel sizes v).
inline Mat4 RigidAboutCentre(double azDeg, double axDeg, const std::array<double, 3> &c,
                             const std::array<double, 3> &t,
                             const std::array<double, 3> &v = {1, 1, 1})
{
  const double a = azDeg * M_PI / 180, b = axDeg * M_PI / 180;
  const Mat4 rz{std::cos(a), -std::sin(a), 0, 0, std::sin(a), std::cos(a), 0, 0,
                0, 0, 1, 0, 0, 0, 0, 1};
  const Mat4 rx{1, 0, 0, 0, 0, std::cos(b), -std::sin(b), 0,
                0, std::sin(b), std::cos(b), 0, 0, 0, 0, 1};
  Mat4 r = Multiply(rx, rz);
  // In millimetres: x_mm = v x_vox; the voxel matrix is V^-1 (R (V x - V c) + V c + t_mm).
  Mat4 m{};
  for (int i = 0; i < 3; ++i) {
    double shift = c[i] * v[i] + t[i] * v[i];
    for (int j = 0; j < 3; ++j) {
      m[i * 4 + j] = r[i * 4 + j] * v[j] / v[i];
      shift -= r[i * 4 + j] * c[j] * v[j];
    }
    m[i * 4 + 3] = shift / v[i];
  }
  m[15] = 1;
  return m;
}

// Largest distance, in voxels of each axis scaled by the voxel sizes and
// divided by the smallest one, between the images of the grid's corners.
inline double CornerError(const double *a, const double *b, int nx, int ny, int nz,
                          const std::array<double, 3> &v = {1, 1, 1})
{
  const double vmin = std::min({v[0], v[1], v[2]});
  double worst = 0;
  for (int corner = 0; corner < 8; ++corner) {
    const double p[3] = {corner & 1 ? nx - 1.0 : 0.0, corner & 2 ? ny - 1.0 : 0.0,
                         corner & 4 ? nz - 1.0 : 0.0};
    double s = 0;
    for (int i = 0; i < 3; ++i) {
      double d = a[i * 4 + 3] - b[i * 4 + 3];
      for (int j = 0; j < 3; ++j) d += (a[i * 4 + j] - b[i * 4 + j]) * p[j];
      d *= v[i] / vmin;
      s += d * d;
    }
    worst = std::max(worst, std::sqrt(s));
  }
  return worst;
}

// Angle in degrees of the rotation between the linear parts of two rigid
// voxel matrices of an isotropic grid.
inline double AngleBetween(const double *a, const double *b)
{
  // trace(A^T B) = 1 + 2 cos(angle) for rotations A and B.
  double trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) trace += a[k * 4 + i] * b[k * 4 + i];
  const double c = std::clamp((trace - 1) / 2, -1.0, 1.0);
  return std::acos(c) * 180 / M_PI;
}

// A smooth textured volume: random Gaussian blobs of a few voxels filling
// the grid, unsigned 16-bit, grey levels up to 3000.
inline void FillSmoothVolume(TRX_Image *image, unsigned seed)
{
  const int nx = image->xdim, ny = image->ydim, nz = image->zdim;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> ux(0, nx), uy(0, ny), uz(0, nz), amp(-1, 1),
      width(2.5, 6);
  struct Blob {
    double x, y, z, a, w;
  };
  std::vector<Blob> blobs(static_cast<size_t>(nx) * ny * nz / 600 + 20);
  for (Blob &b : blobs) b = {ux(gen), uy(gen), uz(gen), amp(gen), width(gen)};
  std::vector<double> field(static_cast<size_t>(nx) * ny * nz, 0.0);
  for (const Blob &b : blobs) {
    const int r = static_cast<int>(3 * b.w);
    const double scaleZ = image->vx / image->vz;
    const int rz = std::max(1, static_cast<int>(r * scaleZ) + 1);
    for (int z = std::max(0, int(b.z) - rz); z < std::min(nz, int(b.z) + rz + 1); ++z)
      for (int y = std::max(0, int(b.y) - r); y < std::min(ny, int(b.y) + r + 1); ++y)
        for (int x = std::max(0, int(b.x) - r); x < std::min(nx, int(b.x) + r + 1); ++x) {
          const double dz = (z - b.z) / scaleZ;
          const double d2 = (x - b.x) * (x - b.x) + (y - b.y) * (y - b.y) + dz * dz;
          field[(static_cast<size_t>(z) * ny + y) * nx + x] +=
              b.a * std::exp(-d2 / (2 * b.w * b.w));
        }
  }
  uint16_t *out = static_cast<uint16_t *>(image->data);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const size_t i = (static_cast<size_t>(z) * ny + y) * nx + x;
        out[i] = static_cast<uint16_t>(std::clamp(1500 + 1000 * field[i], 0.0, 3000.0));
      }
}

} // namespace trxtest

#endif
