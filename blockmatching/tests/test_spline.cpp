// Spline record, knots, basis, evaluation, conversions and resampling.
#include "blockmatching/TRX_Spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "TestImage.h"

#include "SplineTestSupport.h"

namespace {

// Because the basis functions sum to one, giving all n^3 control points the same vector makes the
// spline displace each point inside its domain by exactly that vector. The resampling and
// evaluation tests rely on this to know the answer in advance.
void fill(TRX_Spline *s, double x, double y, double z)
{
  const int count = s->n_ctrl_points * s->n_ctrl_points * s->n_ctrl_points;
  for (int i = 0; i < count; ++i)
    s->ctrl_pointsX[i] = x, s->ctrl_pointsY[i] = y, s->ctrl_pointsZ[i] = z;
}

// A cubic spline with n control points per axis has n + 4 knots, so knots must hold n + 4 values.
struct KnotCase {
  int n;
  float extent;
  std::vector<double> knots;
};

TEST(SplineKnots, ClampedUniformVectors)
{
  std::vector<double> twenty = {0, 0, 0, 0};
  // Four clamped zeros, sixteen interior knots and four copies of the extent give 24 = 20 + 4
  // knots. The spacing is 170 / (20 - 3) = 10.
  for (int v = 10; v <= 160; v += 10) twenty.push_back(v);
  for (int i = 0; i < 4; ++i) twenty.push_back(170);
  // An extent of 0.7 truncates to 0, which collapses all nine knots of the n = 5 row to zero. With
  // n = 3 the four closing knots start at index 3, so they replace the last of the four opening
  // zeros.
  const KnotCase cases[] = {
      {20, 170.0f, twenty},
      {20, 170.9f, twenty}, // the extent is truncated
      {4, 30.0f, {0, 0, 0, 0, 30, 30, 30, 30}},
      {3, 30.0f, {0, 0, 0, 30, 30, 30, 30}}, // t3 overwritten: empty domain
      {5, 0.7f, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const KnotCase &c : cases) {
    SplinePtr s = makeSpline(c.n, c.extent, c.extent, c.extent);
    ASSERT_EQ(s->n_ctrl_points, c.n);
    for (int i = 0; i < c.n + 4; ++i) {
      EXPECT_EQ(s->knotsX[i], c.knots[i]) << "n " << c.n << " knot " << i;
      EXPECT_EQ(s->knotsZ[i], c.knots[i]);
    }
    for (int i = 0; i < c.n * c.n * c.n; ++i) EXPECT_EQ(s->ctrl_pointsY[i], 0.0);
  }
  // A new record has no control points until Init_Spline gives it some, and a request for zero
  // control points is reported with 0.
  SplinePtr empty(spline_new());
  EXPECT_EQ(empty->n_ctrl_points, 0);
  EXPECT_EQ(empty->ctrl_pointsX, nullptr);
  EXPECT_EQ(Init_Spline(empty.get(), 0, 10.0f, 10.0f, 10.0f), 0);
}

TEST(SplineKnots, SpanSearch)
{
  SplinePtr s = makeSpline(20, 170.0f, 170.0f, 1.0f);
  // The span k satisfies t_k <= x < t_(k+1), so a knot belongs to the span on its right: 10.0
  // gives 4 while 9.99 gives 3. For 95 the knot below is 90, at index 3 + 9 = 12. Valid spans
  // start at 3, which leaves 0 free to mean outside; the upper end 170 and NaN both get it.
  const struct {
    double x;
    int span;
  } cases[] = {{0.0, 3},     {9.99, 3},  {10.0, 4},   {95.0, 12},
               {169.9, 19},  {170.0, 0}, {-0.01, 0}, {std::nan(""), 0}};
  for (const auto &c : cases) EXPECT_EQ(Find_Knot_Span(c.x, s->knotsX, 20), c.span) << c.x;
}

TEST(SplineBasis, BernsteinOnOneSpanAndPartitionOfUnity)
{
  // Four control points leave a single span [0, 30), where the clamped cubic basis reduces to the
  // Bernstein polynomials in u = x / 30.
  SplinePtr one = makeSpline(4, 30.0f, 30.0f, 30.0f);
  for (double x : {0.0, 7.5, 15.0, 29.0}) {
    double n[4];
    BSpline_Basis(x, Find_Knot_Span(x, one->knotsX, 4), one->knotsX, n);
    const double u = x / 30.0;
    const double want[4] = {std::pow(1 - u, 3), 3 * u * (1 - u) * (1 - u), 3 * u * u * (1 - u),
                            u * u * u};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(n[i], want[i], 1e-12) << x;
  }
  SplinePtr s = makeSpline(8, 50.0f, 50.0f, 50.0f);
  for (double x = 0.0; x < 50.0; x += 3.7) {
    // The span found for x is reused for x - h and x + h below. At x = 0 the point x - h lies
    // outside the domain and a new search would return 0, whereas keeping k extends the same
    // polynomial piece past its end and the central difference stays valid.
    const int k = Find_Knot_Span(x, s->knotsX, 8);
    double n[4], d1[4], d2[4], lo[4], hi[4];
    BSpline_Basis(x, k, s->knotsX, n);
    BSpline_Basis_Derivatives(x, k, s->knotsX, lo, d1, d2);
    EXPECT_NEAR(n[0] + n[1] + n[2] + n[3], 1.0, 1e-12);
    // Derivatives against central differences of the same polynomial piece.
    const double h = 1e-4;
    double b0[4], b1[4];
    BSpline_Basis(x - h, k, s->knotsX, b0);
    BSpline_Basis(x + h, k, s->knotsX, b1);
    double e0[4], e1[4], unused[4];
    // The second derivative is checked against differences of the first derivative, so these calls
    // keep e0 and e1 and discard the values and second derivatives.
    BSpline_Basis_Derivatives(x - h, k, s->knotsX, unused, e0, hi);
    BSpline_Basis_Derivatives(x + h, k, s->knotsX, unused, e1, hi);
    for (int i = 0; i < 4; ++i) {
      // Both routines must give bit-identical basis values, hence the exact comparison; the
      // differences below need a tolerance.
      EXPECT_EQ(lo[i], n[i]);
      EXPECT_NEAR(d1[i], (b1[i] - b0[i]) / (2 * h), 1e-6) << x;
      EXPECT_NEAR(d2[i], (e1[i] - e0[i]) / (2 * h), 1e-5) << x;
    }
  }
}

TEST(SplineEval, ConstantControlPointsInsideTheDomainOnly)
{
  SplinePtr s = makeSpline(6, 30.0f, 20.0f, 10.0f);
  fill(s.get(), 1.5, -2.0, 0.25);
  // The domain is half open on each axis: x = 30 and y = 20 are already outside, and an outside
  // point gets a zero displacement instead of an extrapolated one.
  const struct {
    double x, y, z;
    bool inside;
  } cases[] = {{0, 0, 0, true},   {29.9, 19.9, 9.9, true}, {30, 5, 5, false},
               {5, 20, 5, false}, {5, 5, -0.1, false},     {12.3, 4.5, 6.7, true}};
  for (const auto &c : cases) {
    double dx, dy, dz;
    Spline_Eval3D(c.x, c.y, c.z, s.get(), &dx, &dy, &dz);
    EXPECT_NEAR(dx, c.inside ? 1.5 : 0.0, 1e-12);
    EXPECT_NEAR(dy, c.inside ? -2.0 : 0.0, 1e-12);
    EXPECT_NEAR(dz, c.inside ? 0.25 : 0.0, 1e-12);
    Spline_Eval2D(c.x, c.y, s.get(), &dx, &dy);
    // The planar evaluation ignores z, so the row with z = -0.1 is outside for the 3-D call but
    // still yields 1.5 here.
    const bool inPlane = c.x >= 0 && c.x < 30 && c.y >= 0 && c.y < 20;
    EXPECT_NEAR(dx, inPlane ? 1.5 : 0.0, 1e-12);
  }
  // Starting from 9 shows that the evaluation writes zeros for an empty spline and does not merely
  // leave its outputs untouched.
  double dx = 9, dy = 9, dz = 9;
  SplinePtr empty(spline_new());
  Spline_Eval3D(1, 1, 1, empty.get(), &dx, &dy, &dz);
  EXPECT_EQ(dx + dy + dz, 0.0);
  // With three control points t3 equals the extent, so the domain is empty and even control points
  // of 1 give no displacement at (1, 1).
  SplinePtr three = makeSpline(3, 30.0f, 30.0f, 30.0f);
  fill(three.get(), 1, 1, 1);
  Spline_Eval2D(1, 1, three.get(), &dx, &dy);
  EXPECT_EQ(dx, 0.0);
}

TEST(SplineEval, SingleControlPointWeightsByIndexLayout)
{
  // Control point (i, j, l) = (4, 2, 1) of n = 6: element (1 x 6 + 2) x 6 + 4.
  SplinePtr s = makeSpline(6, 30.0f, 30.0f, 30.0f);
  s->ctrl_pointsZ[(1 * 6 + 2) * 6 + 4] = 1.0;
  double dx, dy, dz;
  const double x = 21.0, y = 9.0, z = 2.0;
  Spline_Eval3D(x, y, z, s.get(), &dx, &dy, &dz);
  double nx[4], ny[4], nz[4];
  const int kx = Find_Knot_Span(x, s->knotsX, 6), ky = Find_Knot_Span(y, s->knotsY, 6),
            kz = Find_Knot_Span(z, s->knotsZ, 6);
  BSpline_Basis(x, kx, s->knotsX, nx);
  BSpline_Basis(y, ky, s->knotsY, ny);
  BSpline_Basis(z, kz, s->knotsZ, nz);
  // The four weights of span k belong to control points k - 3 to k. The interior knots are 10 and
  // 20, so x = 21 lies in span 5 and control point 4 takes nx[2]; y = 9 and z = 2 lie in span 3
  // and take ny[2] and nz[1].
  EXPECT_NEAR(dz, nx[4 - (kx - 3)] * ny[2 - (ky - 3)] * nz[1 - (kz - 3)], 1e-14);
  // Without this check the comparison above would also pass if both sides were zero.
  EXPECT_GT(dz, 0.0);
  EXPECT_EQ(dx, 0.0);
}

TEST(SplineConversions, FieldPairOrder)
{
  SplinePtr s = makeSpline(5, 40.0f, 40.0f, 40.0f);
  // X coefficients that change only with the x index make a mix-up of axes visible in u, while
  // constant Y coefficients must give v = 1 at any point inside.
  for (int i = 0; i < 125; ++i) s->ctrl_pointsX[i] = i % 5, s->ctrl_pointsY[i] = 1.0;
  TestImage grid(3, 2, 2, TRX_TYPE_U8);
  // Unequal voxel sizes show that pair positions are in real units: column 2, row 1, plane 1
  // becomes (4, 3, 4).
  grid.image.vx = 2.0, grid.image.vy = 3.0, grid.image.vz = 4.0;
  TRX_Field f2{}, f3{}, small{};
  ASSERT_EQ(Allocate_Field(&f2, TRX_FIELD_2D, 6), 1);
  ASSERT_EQ(Allocate_Field(&f3, TRX_FIELD_3D, 12), 1);
  ASSERT_EQ(Spline_to_Field2D(s.get(), &grid.image, &f2), 1);
  ASSERT_EQ(Spline_to_Field3D(s.get(), &grid.image, &f3), 1);
  const TRX_Pair2D &p = static_cast<TRX_Pair2D *>(f2.pairs)[2 * 2 + 1]; // columns outer
  EXPECT_EQ(p.x, 4.0);
  EXPECT_EQ(p.y, 3.0);
  double dx, dy, dz;
  Spline_Eval2D(4.0, 3.0, s.get(), &dx, &dy);
  EXPECT_EQ(p.u, dx);
  EXPECT_NEAR(p.v, 1.0, 1e-12);
  const TRX_Pair3D &q = static_cast<TRX_Pair3D *>(f3.pairs)[2 + 1 * 3 + 1 * 6]; // x fastest
  EXPECT_EQ(q.x, 4.0);
  EXPECT_EQ(q.y, 3.0);
  EXPECT_EQ(q.z, 4.0);
  Spline_Eval3D(4.0, 3.0, 4.0, s.get(), &dx, &dy, &dz);
  EXPECT_EQ(q.u, dx);
  // Wrong type or too few pairs are refused.
  EXPECT_EQ(Spline_to_Field2D(s.get(), &grid.image, &f3), -1);
  // The grid has 3 x 2 x 2 = 12 voxels, so a capacity of 11 is one pair short.
  ASSERT_EQ(Allocate_Field(&small, TRX_FIELD_3D, 11), 1);
  EXPECT_EQ(Spline_to_Field3D(s.get(), &grid.image, &small), -1);
  Free_Field(&f2);
  Free_Field(&f3);
  Free_Field(&small);
}

TEST(SplineConversions, ImagesRoundHalvesTowardZero)
{
  // Exact halves go toward zero, other values to the nearest integer, and values beyond the int16
  // range are clamped to its ends instead of wrapping.
  const struct {
    double value;
    int16_t stored;
  } cases[] = {{2.5, 2}, {-2.5, -2}, {-2.6, -3}, {2.51, 3}, {1e6, 32767}, {-1e6, -32768}};
  for (const auto &c : cases) {
    SplinePtr s = makeSpline(4, 10.0f, 10.0f, 10.0f);
    fill(s.get(), c.value, -c.value, c.value);
    TestImage x(3, 3, 2, TRX_TYPE_S16), y(3, 3, 2, TRX_TYPE_S16), z(3, 3, 2, TRX_TYPE_S16);
    ASSERT_EQ(Spline_to_Images3D(s.get(), &x.image, &y.image, &z.image), 1);
    EXPECT_EQ(x.voxels<int16_t>()[0], c.stored) << c.value; // basis (1, 0, 0, 0): exact
    EXPECT_EQ(z.voxels<int16_t>()[0], c.stored);
    ASSERT_EQ(Spline_to_Images2D(s.get(), &x.image, &y.image), 1);
    EXPECT_EQ(x.voxels<int16_t>()[0], c.stored);
  }
}

TEST(SplineConversions, ImagesOfDifferentKindsAreRefused)
{
  SplinePtr s = makeSpline(4, 10.0f, 10.0f, 10.0f);
  TestImage a(3, 3, 1, TRX_TYPE_S16), b(3, 3, 1, TRX_TYPE_S16), other(3, 3, 1, TRX_TYPE_U8),
      wide(4, 3, 1, TRX_TYPE_S16), u1(3, 3, 1, TRX_TYPE_U16), u2(3, 3, 1, TRX_TYPE_U16);
  EXPECT_EQ(Spline_to_Images2D(s.get(), &a.image, &other.image), -1);
  EXPECT_EQ(Spline_to_Images2D(s.get(), &a.image, &wide.image), -1);
  // Agreement between the images is not enough: two matching u16 images are refused as well.
  EXPECT_EQ(Spline_to_Images2D(s.get(), &u1.image, &u2.image), -1);
  EXPECT_EQ(Spline_to_Images3D(s.get(), &a.image, &b.image, &wide.image), -1);
  // The same spline with two matching s16 images succeeds, so the refusals above come from the
  // images and not from the spline.
  EXPECT_EQ(Spline_to_Images2D(s.get(), &a.image, &b.image), 1);
}

// ---- resampling ----

template <typename T> void ramp(TestImage &image)
{
  const size_t count = static_cast<size_t>(image.image.xdim) * image.image.ydim * image.image.zdim;
  // Starting at 1 keeps each voxel of these small volumes different from the 0 returned for
  // positions outside the image.
  for (size_t i = 0; i < count; ++i) image.voxels<T>()[i] = static_cast<T>(3 * i + 1);
}

TEST(SplineResampling, BilinearKernels)
{
  TestImage img(2, 2, 1, TRX_TYPE_U16);
  uint16_t *v = img.voxels<uint16_t>();
  v[0] = 10, v[1] = 20, v[2] = 30, v[3] = 40;
  // Positions are in voxels and the last voxel is included, so (1, 1) gives 40 while x = 1.01
  // gives 0. At (0.25, 0) the interpolated 12.5 becomes 12.
  const struct {
    double x, y;
    int value;
  } cases[] = {{0, 0, 10}, {1, 1, 40},  {0.5, 0, 15},  {0.5, 0.5, 25}, {0.25, 0, 12},
               {1, 0.5, 30}, {1.01, 0, 0}, {-0.01, 0, 0}, {0, 1.2, 0}};
  for (const auto &c : cases) EXPECT_EQ(biLinKes_u16(&img.image, c.x, c.y), c.value) << c.x << c.y;
  // A single row: only y = 0 lies inside, and the missing neighbour is not read.
  TestImage line(3, 1, 1, TRX_TYPE_S16);
  line.voxels<int16_t>()[0] = -5, line.voxels<int16_t>()[1] = 5, line.voxels<int16_t>()[2] = 6;
  EXPECT_EQ(biLinKes_s16(&line.image, 0.5, 0.0), 0);
  EXPECT_EQ(biLinKes_s16(&line.image, 1.5, 0.0), 5); // 5.5 rounds toward zero
  EXPECT_EQ(biLinKes_s16(&line.image, 2.0, 0.0), 6);
  EXPECT_EQ(biLinKes_s16(&line.image, 1.0, 0.5), 0);
  TestImage cube(2, 2, 2, TRX_TYPE_S16);
  ramp<int16_t>(cube);
  EXPECT_EQ(triLinKes_s16(&cube.image, 0.5, 0.5, 0.5), 11); // mean of 1..22 step 3 = 11.5
  EXPECT_EQ(triLinKes_s16(&cube.image, 1, 1, 1), 22);
  EXPECT_EQ(triLinKes_s16(&cube.image, 1, 1, 1.5), 0);
}

TEST(SplineResampling, ZeroSplineReproducesAndEmptySplineCopies)
{
  for (int zdim : {1, 3}) {
    TestImage in(5, 4, zdim, TRX_TYPE_S16), out(5, 4, zdim, TRX_TYPE_S16);
    ramp<int16_t>(in);
    // The first call below writes its result over its own input, so the original values have to be
    // saved here.
    std::vector<int16_t> before(in.voxels<int16_t>(), in.voxels<int16_t>() + 20 * zdim);
    SplinePtr zero = makeSpline(5, 5.0f, 4.0f, 3.0f);
    SplinePtr empty(spline_new());
    auto reech = zdim == 1 ? Reech2D_Spline : Reech3D_Spline;
    ASSERT_EQ(reech(&in.image, &in.image, zero.get()), 1);
    ASSERT_EQ(reech(&in.image, &out.image, empty.get()), 1);
    for (int i = 0; i < 20 * zdim; ++i) {
      EXPECT_EQ(in.voxels<int16_t>()[i], before[i]);
      EXPECT_EQ(out.voxels<int16_t>()[i], before[i]);
    }
  }
}

TEST(SplineResampling, ShiftSameRecordEqualsDistinctRecords)
{
  // A displacement of +1 along x everywhere: output (c, r) = input (c + 1, r),
  // and the last column falls outside the input.
  for (int type : {TRX_TYPE_U8, TRX_TYPE_U16, TRX_TYPE_S16}) {
    TestImage in(6, 3, 1, type), out(6, 3, 1, type);
    for (int i = 0; i < 18; ++i) {
      if (type == TRX_TYPE_U8) in.voxels<uint8_t>()[i] = static_cast<uint8_t>(i + 1);
      else in.voxels<uint16_t>()[i] = static_cast<uint16_t>(i + 1);
    }
    SplinePtr s = makeSpline(4, 6.0f, 3.0f, 1.0f);
    fill(s.get(), 1.0, 0.0, 0.0);
    ASSERT_EQ(Reech2D_Spline(&in.image, &out.image, s.get()), 1);
    // The in-place call must come second, because it destroys the input that the call with a
    // separate output still needs.
    ASSERT_EQ(Reech2D_Spline(&in.image, &in.image, s.get()), 1);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 6; ++c) {
        const int i = r * 6 + c;
        // Voxel i holds i + 1, so its right neighbour holds i + 2: at c = 2, r = 1, i is 8 and the
        // result 10. Column 5 would read column 6 and gets 0.
        const int want = c < 5 ? i + 2 : 0;
        const int got = type == TRX_TYPE_U8 ? out.voxels<uint8_t>()[i] : out.voxels<uint16_t>()[i];
        const int same = type == TRX_TYPE_U8 ? in.voxels<uint8_t>()[i] : in.voxels<uint16_t>()[i];
        EXPECT_EQ(got, want) << type << " " << c << "," << r;
        EXPECT_EQ(same, want);
      }
  }
}

TEST(SplineResampling, VolumeShiftWritesItsFiles)
{
  // Files left by an earlier run would satisfy the existence checks at the end, so they are
  // deleted first.
  std::remove("image_in.kes");
  std::remove("image_out.kes");
  TestImage in(4, 3, 5, TRX_TYPE_S16);
  ramp<int16_t>(in);
  std::vector<int16_t> before(in.voxels<int16_t>(), in.voxels<int16_t>() + 60);
  SplinePtr s = makeSpline(4, 4.0f, 3.0f, 5.0f);
  fill(s.get(), 0.0, 0.0, 1.0);
  ASSERT_EQ(Reech3D_Spline(&in.image, &in.image, s.get()), 1);
  for (int z = 0; z < 5; ++z)
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(in.voxels<int16_t>()[z * 12 + i], z < 4 ? before[(z + 1) * 12 + i] : 0);
  EXPECT_TRUE(fileExists("image_in.kes"));
  EXPECT_TRUE(fileExists("image_out.kes"));
}

TEST(SplineResampling, RefusalsLeaveTheOutputAlone)
{
  SplinePtr s = makeSpline(4, 4.0f, 4.0f, 4.0f);
  TestImage u8(4, 4, 2, TRX_TYPE_U8), u16(4, 4, 2, TRX_TYPE_U16), s16(4, 4, 2, TRX_TYPE_S16),
      flat(4, 4, 1, TRX_TYPE_S16), f1(4, 4, 1, TRX_TYPE_FLOAT), f2(4, 4, 1, TRX_TYPE_FLOAT);
  // The marker values must be set before the table below, since the resampling calls run while its
  // rows are being initialised.
  u8.voxels<uint8_t>()[0] = 7;
  f2.voxels<float>()[0] = 7.0f;
  const struct {
    const char *what;
    int result;
  } cases[] = {
      {"3-D u8 not implemented", Reech3D_Spline(&u8.image, &u8.image, s.get())},
      {"3-D u16 not implemented", Reech3D_Spline(&u16.image, &u16.image, s.get())},
      {"3-D float", Reech3D_Spline(&f1.image, &f2.image, s.get())},
      {"types differ", Reech3D_Spline(&u8.image, &s16.image, s.get())},
      {"2-D sizes differ", Reech2D_Spline(&s16.image, &flat.image, s.get())},
      {"2-D of several planes", Reech2D_Spline(&s16.image, &s16.image, s.get())},
      {"2-D float", Reech2D_Spline(&f1.image, &f2.image, s.get())},
  };
  for (const auto &c : cases) EXPECT_EQ(c.result, -1) << c.what;
  EXPECT_EQ(u8.voxels<uint8_t>()[0], 7);
  EXPECT_EQ(f2.voxels<float>()[0], 7.0f);
}

} // namespace
