// Spline record, knot vectors, cubic basis, evaluation and conversions.
#include "blockmatching/TRX_Spline.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "vox/RoundHalfTowardZero.h"

namespace {

// Turns a grid of control-point displacements into a smooth displacement at a real point, and
// samples that displacement over whole image grids. Init_Spline builds the knots and zeroed
// control points that everything else reads. An evaluation finds the knot span on each axis, takes
// the four cubic basis values there and sums the control points of a 4 x 4 (x 4) window weighted
// by their products. The conversions repeat this at each pixel or voxel. Span 0 means "outside"
// and has to be tested before the basis functions are called, because they index knots relative to
// the span.
constexpr double kKnotTolerance = 1e-6;
// n^3 control points per component must stay addressable by an int.
constexpr int kMaxCtrlPoints = 1290;

// Cox-de Boor recursion in span k.  level[q][m] holds N(k - 3 + m, q); the
// two extra entries stay 0 so that N(i + 1, q - 1) past k reads as 0.
void coxDeBoor(double x, int k, const double *t, double level[4][6])
{
  // The zero fill also covers level[q - 1][3 - q], which the recursion reads for the first
  // function of each degree although no pass writes it.
  for (int q = 0; q < 4; ++q)
    for (int m = 0; m < 6; ++m) level[q][m] = 0.0;
  level[0][3] = 1.0;
  for (int q = 1; q <= 3; ++q) {
    // Only q + 1 functions of degree q are non-zero in span k, so each pass starts one entry
    // lower. With knots 0 0 0 0 10 10 10 10, k = 3 and x = 5, the rows become 1/2 1/2, then 1/4
    // 1/2 1/4, then 1/8 3/8 3/8 1/8.
    for (int m = 3 - q; m <= 3; ++m) {
      const int i = k - 3 + m;
      const double left = t[i + q] - t[i];
      const double right = t[i + q + 1] - t[i + 1];
      // Clamped ends repeat knots, so these differences can be 0. In a span of positive width the
      // basis value multiplied by the fallback is then 0 too, so the fallback adds nothing.
      const double a = left > kKnotTolerance ? (x - t[i]) / left : 0.0;
      const double b = right > kKnotTolerance ? (t[i + q + 1] - x) / right : 1.0;
      level[q][m] = a * level[q - 1][m] + b * level[q - 1][m + 1];
    }
  }
}

// term / (d1 x d2), or 0 when a knot difference is not above the tolerance.
double guarded(double term, double d1, double d2)
{
  return d1 > kKnotTolerance && d2 > kKnotTolerance ? term / (d1 * d2) : 0.0;
}

int16_t toS16(double value)
{
  const int32_t r = RoundHalfTowardZero(value);
  // Clamping comes before the narrowing cast, which would otherwise wrap: 40000 gives 32767 here
  // instead of -25536.
  if (r > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  if (r < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(r);
}

// Compares voxel counts only. Images with different voxel sizes still pass, which is why the image
// conversions have to choose one image's sizes.
bool sameGrid(const TRX_Image *a, const TRX_Image *b)
{
  return a->xdim == b->xdim && a->ydim == b->ydim && a->zdim == b->zdim;
}

// The shared checks of the displacement images: one type, one size, s16
// with data.
bool displacementImagesFit(TRX_Image *const *images, int count)
{
  for (int c = 0; c < count; ++c) {
    // Image 0 passes this test in the first round, before its type and size are compared with
    // those of the others.
    if (images[c] == nullptr) return false;
    if (images[c]->type != images[0]->type) {
      std::printf("images have different types\n");
      return false;
    }
    if (!sameGrid(images[c], images[0])) {
      std::printf("images have different sizes\n");
      return false;
    }
  }
  if (images[0]->type != TRX_TYPE_S16 || images[0]->vdim != 1) {
    std::printf("displacement images must be signed 16-bit scalar images\n");
    return false;
  }
  for (int c = 0; c < count; ++c)
    if (images[c]->data == nullptr) return false;
  return true;
}

size_t voxelIndex(const TRX_Image *image, int i, int j, int l)
{
  // x runs fastest, then y, then z. With xdim = 10 and ydim = 5, voxel (2, 3, 1) is element (1 x 5
  // + 3) x 10 + 2 = 82. The widening comes before the products, so they are not formed in int.
  return (static_cast<size_t>(l) * static_cast<size_t>(image->ydim) + static_cast<size_t>(j)) *
             static_cast<size_t>(image->xdim) +
         static_cast<size_t>(i);
}

bool fieldHolds(const TRX_Field *field, int type, const TRX_Image *grid)
{
  if (field == nullptr || grid == nullptr || field->type != type || field->pairs == nullptr)
    return false;
  const long long count = static_cast<long long>(grid->xdim) * grid->ydim *
                          (type == TRX_FIELD_3D ? grid->zdim : 1);
  // The signs are tested as well as the count, because two negative dimensions would multiply to a
  // positive count.
  return grid->xdim >= 0 && grid->ydim >= 0 && grid->zdim >= 0 && count <= field->n_allocated;
}

} // namespace

extern "C" TRX_Spline *spline_new(void)
{
  return static_cast<TRX_Spline *>(std::calloc(1, sizeof(TRX_Spline)));
}

extern "C" void spline_clear(TRX_Spline *spline)
{
  if (spline == nullptr) return;
  double **arrays[] = {&spline->ctrl_pointsX, &spline->ctrl_pointsY, &spline->ctrl_pointsZ,
                       &spline->knotsX,       &spline->knotsY,       &spline->knotsZ};
  // Arrays are freed by pointer and not by count, because Init_Spline comes here with the count
  // still 0 when only some allocations succeeded. Nulling the pointers makes a repeated call
  // harmless.
  for (double **a : arrays) {
    std::free(*a);
    *a = nullptr;
  }
  spline->n_ctrl_points = 0;
}

extern "C" void spline_free(TRX_Spline *spline)
{
  spline_clear(spline);
  std::free(spline);
}

extern "C" int Init_Spline(TRX_Spline *spline, int n, float extentX, float extentY,
                           float extentZ)
{
  if (spline == nullptr) return 0;
  std::printf("Init_Spline\n");
  std::printf("dim = %f\n", static_cast<double>(extentX));
  // Clearing precedes the check of n, so a rejected n also leaves an empty spline and the former
  // control points are gone.
  spline_clear(spline);
  // 1290 cubed is 2146689000, just below the largest int 2147483647; 1291 cubed is 2151685171 and
  // would not fit.
  if (n < 1 || n > kMaxCtrlPoints) return 0;
  const size_t points = static_cast<size_t>(n) * n * n;
  spline->ctrl_pointsX = static_cast<double *>(std::calloc(points, sizeof(double)));
  spline->ctrl_pointsY = static_cast<double *>(std::calloc(points, sizeof(double)));
  spline->ctrl_pointsZ = static_cast<double *>(std::calloc(points, sizeof(double)));
  spline->knotsX = static_cast<double *>(std::calloc(n + 4, sizeof(double)));
  spline->knotsY = static_cast<double *>(std::calloc(n + 4, sizeof(double)));
  spline->knotsZ = static_cast<double *>(std::calloc(n + 4, sizeof(double)));
  if (spline->ctrl_pointsX == nullptr || spline->ctrl_pointsY == nullptr ||
      spline->ctrl_pointsZ == nullptr || spline->knotsX == nullptr || spline->knotsY == nullptr ||
      spline->knotsZ == nullptr) {
    spline_clear(spline);
    return 0;
  }
  // The count is set only once all six arrays exist. The evaluators test nothing but the count
  // before they read the arrays.
  spline->n_ctrl_points = n;
  std::printf("n_ctrl_points=%d\n", n);
  const float extents[3] = {extentX, extentY, extentZ};
  double *knots[3] = {spline->knotsX, spline->knotsY, spline->knotsZ};
  for (int axis = 0; axis < 3; ++axis) {
    // An extent of 99.7 gives e = 99, so points from 99 on lie outside the domain. An extent below
    // 1 gives e = 0 and an empty domain.
    const double e = lumivexTruncToInt32(extents[axis]);
    double *t = knots[axis];
    for (int i = 0; i <= 3; ++i) t[i] = 0.0;
    // For n = 7 and e = 100 the knots are 0 0 0 0 25 50 75 100 100 100 100. The loop has no rounds
    // for n below 5, so the division by n - 3 is never reached with n = 3.
    for (int i = 4; i <= n - 1; ++i) t[i] = (i - 3) * e / (n - 3);
    // With n = 3 this last fill overwrites t_3: the domain is then empty.
    for (int i = n; i <= n + 3; ++i) t[i] = e;
  }
  for (int i = 0; i <= n + 3; ++i) std::printf("spline->knotsX[%d]=%f\n", i, spline->knotsX[i]);
  return 1;
}

extern "C" int Find_Knot_Span(double x, const double *knots, int n)
{
  // The negated comparison also catches NaN. Valid spans start at 3, which leaves 0 free as the
  // failure value.
  if (knots == nullptr || n < 3 || !(x >= knots[3]) || x >= knots[n]) return 0;
  // The scan runs downward and stops at the last knot not above x, so it steps over repeated knots
  // to a span of positive width. With knots 0 0 0 0 25 50 75 100 and n = 7, x = 60 goes from 7 to
  // 6 to 5.
  int k = n;
  while (x < knots[k]) --k;
  return k;
}

// Reads knots[k - 3] to knots[k + 4], so k has to be a non-zero result of Find_Knot_Span for the
// same knots.
extern "C" void BSpline_Basis(double x, int k, const double *knots, double basis[4])
{
  double level[4][6];
  coxDeBoor(x, k, knots, level);
  for (int m = 0; m < 4; ++m) basis[m] = level[3][m];
}

extern "C" void BSpline_Basis_Derivatives(double x, int k, const double *t, double basis[4],
                                          double first[4], double second[4])
{
  double level[4][6];
  coxDeBoor(x, k, t, level);
  const double *n1 = level[1];
  const double *n2 = level[2];
  for (int m = 0; m < 4; ++m) {
    const int i = k - 3 + m;
    basis[m] = level[3][m];
    const double d30 = t[i + 3] - t[i], d41 = t[i + 4] - t[i + 1];
    double d = 0.0;
    // The first derivative is the difference of two quadratic basis values, each divided by its
    // support width. With knots 0 0 0 0 10 10 10 10 and x = 5, m = 0 skips the first term and gets
    // -3 x 0.25 / 10 = -0.075.
    if (d30 > kKnotTolerance) d += 3.0 * n2[m] / d30;
    if (d41 > kKnotTolerance) d -= 3.0 * n2[m + 1] / d41;
    first[m] = d;
    const double d20 = t[i + 2] - t[i], d31 = t[i + 3] - t[i + 1], d42 = t[i + 4] - t[i + 2];
    // Differentiating twice leads down to the linear functions. At m = 3 this reads n1[5], the
    // last of the extra zero entries.
    second[m] = 6.0 * (guarded(n1[m], d30, d20) - guarded(n1[m + 1], d30, d31) -
                       guarded(n1[m + 1], d31, d41) + guarded(n1[m + 2], d41, d42));
  }
}

extern "C" void Spline_Eval2D(double x, double y, const TRX_Spline *s, double *dx, double *dy)
{
  *dx = *dy = 0.0;
  if (s == nullptr || s->n_ctrl_points == 0) return;
  const int n = s->n_ctrl_points;
  const int kx = Find_Knot_Span(x, s->knotsX, n);
  const int ky = Find_Knot_Span(y, s->knotsY, n);
  // The outputs were zeroed on entry, so leaving here reports no displacement.
  if (kx == 0 || ky == 0) return;
  double nx[4], ny[4];
  BSpline_Basis(x, kx, s->knotsX, nx);
  BSpline_Basis(y, ky, s->knotsY, ny);
  double sx = 0.0, sy = 0.0;
  for (int b = 0; b < 4; ++b)
    for (int a = 0; a < 4; ++a) {
      // The window starts three control points below the span on each axis. For n = 7, kx = 3 and
      // ky = 5, its first element is 2 x 7 + 0 = 14.
      const size_t e = static_cast<size_t>(ky - 3 + b) * n + (kx - 3 + a);
      const double w = nx[a] * ny[b];
      sx += w * s->ctrl_pointsX[e];
      sy += w * s->ctrl_pointsY[e];
    }
  *dx = sx;
  *dy = sy;
}

extern "C" void Spline_Eval3D(double x, double y, double z, const TRX_Spline *s, double *dx,
                              double *dy, double *dz)
{
  *dx = *dy = *dz = 0.0;
  if (s == nullptr || s->n_ctrl_points == 0) return;
  const int n = s->n_ctrl_points;
  const int kx = Find_Knot_Span(x, s->knotsX, n);
  const int ky = Find_Knot_Span(y, s->knotsY, n);
  const int kz = Find_Knot_Span(z, s->knotsZ, n);
  if (kx == 0 || ky == 0 || kz == 0) return;
  double nx[4], ny[4], nz[4];
  BSpline_Basis(x, kx, s->knotsX, nx);
  BSpline_Basis(y, ky, s->knotsY, ny);
  BSpline_Basis(z, kz, s->knotsZ, nz);
  double sx = 0.0, sy = 0.0, sz = 0.0;
  for (int c = 0; c < 4; ++c)
    for (int b = 0; b < 4; ++b)
      for (int a = 0; a < 4; ++a) {
        // Nested in the order z, y, x to match the storage of the control points; the leading cast
        // keeps the arithmetic in size_t.
        const size_t e =
            (static_cast<size_t>(kz - 3 + c) * n + (ky - 3 + b)) * n + (kx - 3 + a);
        const double w = nx[a] * ny[b] * nz[c];
        sx += w * s->ctrl_pointsX[e];
        sy += w * s->ctrl_pointsY[e];
        sz += w * s->ctrl_pointsZ[e];
      }
  *dx = sx;
  *dy = sy;
  *dz = sz;
}

extern "C" int Spline_to_Field2D(const TRX_Spline *spline, const TRX_Image *grid,
                                 TRX_Field *field)
{
  if (!fieldHolds(field, TRX_FIELD_2D, grid)) return -1;
  TRX_Pair2D *pairs = static_cast<TRX_Pair2D *>(field->pairs);
  for (int i = 0; i < grid->xdim; ++i)
    for (int j = 0; j < grid->ydim; ++j) {
      // Here y runs fastest, unlike voxelIndex: with ydim = 5, pixel (2, 3) is pair 13. Code that
      // walks pairs and pixels together has to keep the two orders apart.
      TRX_Pair2D &p = pairs[static_cast<size_t>(i) * grid->ydim + j];
      p.x = i * grid->vx;
      p.y = j * grid->vy;
      Spline_Eval2D(p.x, p.y, spline, &p.u, &p.v);
    }
  return 1;
}

extern "C" int Spline_to_Field3D(const TRX_Spline *spline, const TRX_Image *grid,
                                 TRX_Field *field)
{
  if (grid != nullptr) {
    std::printf("Spline_to_Field3D\n");
    std::printf("colsrowsplanes = %d, %d, %d\n", grid->xdim, grid->ydim, grid->zdim);
  }
  // Nothing is written before this check. On success the field's n_pairs is left as it was, so
  // setting it is up to the caller.
  if (!fieldHolds(field, TRX_FIELD_3D, grid)) return -1;
  TRX_Pair3D *pairs = static_cast<TRX_Pair3D *>(field->pairs);
  for (int l = 0; l < grid->zdim; ++l)
    for (int j = 0; j < grid->ydim; ++j)
      for (int i = 0; i < grid->xdim; ++i) {
        TRX_Pair3D &p = pairs[voxelIndex(grid, i, j, l)];
        p.x = i * grid->vx;
        p.y = j * grid->vy;
        p.z = l * grid->vz;
        Spline_Eval3D(p.x, p.y, p.z, spline, &p.u, &p.v, &p.w);
      }
  return 1;
}

extern "C" int Spline_to_Images2D(const TRX_Spline *spline, TRX_Image *imageX, TRX_Image *imageY)
{
  TRX_Image *images[] = {imageX, imageY};
  // The check precedes all writes, so refused images keep their contents.
  if (!displacementImagesFit(images, 2)) return -1;
  int16_t *outX = static_cast<int16_t *>(imageX->data);
  int16_t *outY = static_cast<int16_t *>(imageY->data);
  for (int i = 0; i < imageY->xdim; ++i)
    for (int j = 0; j < imageY->ydim; ++j) {
      double dx, dy;
      Spline_Eval2D(i * imageY->vx, j * imageY->vy, spline, &dx, &dy);
      const size_t e = voxelIndex(imageY, i, j, 0);
      outX[e] = toS16(dx);
      outY[e] = toS16(dy);
    }
  return 1;
}

extern "C" int Spline_to_Images3D(const TRX_Spline *spline, TRX_Image *imageX, TRX_Image *imageY,
                                  TRX_Image *imageZ)
{
  TRX_Image *images[] = {imageX, imageY, imageZ};
  if (!displacementImagesFit(images, 3)) return -1;
  int16_t *outX = static_cast<int16_t *>(imageX->data);
  int16_t *outY = static_cast<int16_t *>(imageY->data);
  int16_t *outZ = static_cast<int16_t *>(imageZ->data);
  for (int i = 0; i < imageY->xdim; ++i)
    for (int j = 0; j < imageY->ydim; ++j)
      for (int l = 0; l < imageY->zdim; ++l) {
        double dx, dy, dz;
        Spline_Eval3D(i * imageY->vx, j * imageY->vy, l * imageY->vz, spline, &dx, &dy, &dz);
        // One index serves all three outputs because displacementImagesFit has required equal
        // dimensions.
        const size_t e = voxelIndex(imageY, i, j, l);
        outX[e] = toS16(dx);
        outY[e] = toS16(dy);
        outZ[e] = toS16(dz);
      }
  return 1;
}
