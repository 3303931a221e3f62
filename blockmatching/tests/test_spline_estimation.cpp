// Least-squares fit of splines to fields, bending energy and quadrature.
#include "blockmatching/TRX_BandCG.h"
#include "blockmatching/TRX_Spline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SplineTestSupport.h"

namespace {

// Control points reproducing the polynomial x^a y^b (a, b <= 3) by the
// blossom of the monomial at the knots t_(i+1), t_(i+2), t_(i+3).
double blossom(const double *t, int i, int degree)
{
  // With knots 0, 0, 0, 0, 10, 20, 30, ... and i = 2 the three values are 0, 10 and 20, giving 10
  // for degree 1, 200 / 3 for degree 2 and 0 for degree 3.
  const double a = t[i + 1], b = t[i + 2], c = t[i + 3];
  switch (degree) {
  case 0: return 1.0;
  case 1: return (a + b + c) / 3.0;
  case 2: return (a * b + a * c + b * c) / 3.0;
  default: return a * b * c;
  }
}

// Evaluates the quadratic form c'Mc, where M is the bending matrix with weight 1 and c holds the
// control points of x^degreeX y^degreeY. In 3-D the polynomial is constant along z. The result is
// the quadrature value of the energy, not its exact integral.
double bendingEnergy(const TRX_Spline *s, int dims, int degreeX, int degreeY)
{
  const int n = s->n_ctrl_points;
  const int N = dims == 2 ? n * n : n * n * n;
  // Two basis functions overlap only if their indices differ by at most 3 on each axis, so in the
  // flattened order coupled elements are at most 3n + 3 apart in 2-D. For n = 6 the half bandwidth
  // is 21, and 129 in 3-D.
  const int B = dims == 2 ? 3 * n + 3 : 3 * (n * n + n + 1);
  std::vector<double> m(Band_Storage_Size(N, B), 0.0), c(N), mc(N);
  if (dims == 2)
    EXPECT_EQ(Add_Bending_Energy2D(s, 1.0, m.data(), m.data()), 1);
  else
    EXPECT_EQ(Add_Bending_Energy3D(s, 1.0, m.data(), nullptr, nullptr), 1);
  for (int e = 0; e < N; ++e) {
    const int i = e % n, j = (e / n) % n;
    c[e] = blossom(s->knotsX, i, degreeX) * blossom(s->knotsY, j, degreeY);
  }
  Band_Mat_Vec(mc.data(), N, B, m.data(), c.data());
  double energy = 0.0;
  for (int e = 0; e < N; ++e) energy += c[e] * mc[e];
  return energy;
}

TEST(SplineQuadrature, FourPointGaussLegendre)
{
  // Only the positive half of the symmetric four-point rule is returned, so the two weights sum to
  // 1 and callers must mirror the nodes.
  double w[2], x[2];
  Gauss_Legendre(2, w, x);
  EXPECT_NEAR(x[0], 0.3399810436, 1e-9);
  EXPECT_NEAR(x[1], 0.8611363116, 1e-9);
  EXPECT_NEAR(w[0], 0.6521451549, 1e-9);
  EXPECT_NEAR(w[1], 0.3478548451, 1e-9);
}

TEST(SplineBendingEnergy, AffineIsFreeCubicSampledAtWholeOffsets)
{
  // Knots 10 apart: each span [a, a + 10] is sampled at a + 5 -+ 2 and
  // a + 5 -+ 4 with weights 5 x 0.6521451549 and 5 x 0.3478548451, so the
  // energy of x^3 (second derivative 6x) along x is this sum, times the
  // extent 30 along each other axis.
  const double w[2] = {0.6521451549, 0.3478548451};
  // The exact nodes 5 x 0.34 = 1.7 and 5 x 0.861 = 4.3 are rounded to 2 and 4. For x^3 the sum is
  // then about 323828 instead of the exact integral 324000, a gap far larger than the relative
  // tolerance of 1e-6, so the test tells the two rules apart.
  const int offset[2] = {2, 4};
  double along = 0.0;
  for (int a = 0; a < 30; a += 10)
    for (int g = 0; g < 2; ++g)
      for (int sign : {-1, 1}) {
        // The span from 0 to 10 is sampled at 3, 7, 1 and 9.
        const double x = a + 5 + sign * offset[g];
        along += 5.0 * w[g] * 36.0 * x * x;
      }
  SplinePtr s = makeSpline(6, 30.0f, 30.0f, 30.0f);
  EXPECT_NEAR(bendingEnergy(s.get(), 2, 3, 0), along * 30.0, 1e-6 * along * 30.0);
  EXPECT_NEAR(bendingEnergy(s.get(), 3, 3, 0), along * 900.0, 1e-6 * along * 900.0);
  EXPECT_NEAR(bendingEnergy(s.get(), 2, 1, 0), 0.0, 1e-6);
  EXPECT_NEAR(bendingEnergy(s.get(), 2, 0, 1), 0.0, 1e-6);
  // x y: only the twist term, 2 x 30 x 30.
  EXPECT_NEAR(bendingEnergy(s.get(), 2, 1, 1), 1800.0, 1e-6);
  EXPECT_NEAR(bendingEnergy(s.get(), 3, 1, 0), 0.0, 1e-6);
  EXPECT_NEAR(bendingEnergy(s.get(), 2, 0, 0), 0.0, 1e-9);
  // x^2: second derivative 2, constant, so 4 x 30 x 30 whatever the nodes.
  EXPECT_NEAR(bendingEnergy(s.get(), 2, 2, 0), 3600.0, 1e-6);
}

using Displacement = std::function<void(double, double, double, double *)>;

// Samples f at the whole positions 0 to size - 1 on both axes, with x in the outer loop, and gives
// each pair weight 1. In the plane f needs to set only d[0] and d[1].
std::vector<TRX_Pair2D> pairs2D(int size, const Displacement &f)
{
  std::vector<TRX_Pair2D> pairs;
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j) {
      double d[3];
      f(i, j, 0, d);
      pairs.push_back({double(i), double(j), d[0], d[1], 1.0});
    }
  return pairs;
}

TEST(SplineFit, RecoversTheSplineThatMadeTheField2D)
{
  SplinePtr truth = makeSpline(6, 30.0f, 30.0f, 1.0f);
  // A planar spline uses only the first n x n control points, here 36 of the 216 allocated.
  for (int e = 0; e < 36; ++e)
    truth->ctrl_pointsX[e] = std::sin(e * 0.7), truth->ctrl_pointsY[e] = 0.1 * (e % 7) - 0.2;
  const auto pairs = pairs2D(30, [&](double x, double y, double, double *d) {
    Spline_Eval2D(x, y, truth.get(), &d[0], &d[1]);
  });
  // The fit starts from zero control points, and the 900 samples at 0 to 29 all lie inside [0,
  // 30), so the 36 unknowns per component are well overdetermined.
  SplinePtr fit = makeSpline(6, 30.0f, 30.0f, 1.0f);
  ASSERT_EQ(LS_Estimator_spline(static_cast<int>(pairs.size()), static_cast<int>(pairs.size()),
                                TRX_FIELD_2D, pairs.data(), fit.get()),
            1);
  for (int e = 0; e < 36; ++e) {
    EXPECT_NEAR(fit->ctrl_pointsX[e], truth->ctrl_pointsX[e], 5e-3) << e; // the solver stops at a relative residual of 5e-5
    EXPECT_NEAR(fit->ctrl_pointsY[e], truth->ctrl_pointsY[e], 5e-3) << e; // the solver stops at a relative residual of 5e-5
  }
}

TEST(SplineFit, RecoversTheSplineThatMadeTheField3D)
{
  SplinePtr truth = makeSpline(5, 8.0f, 8.0f, 8.0f);
  for (int e = 0; e < 125; ++e)
    truth->ctrl_pointsX[e] = std::cos(e * 0.3), truth->ctrl_pointsZ[e] = 0.01 * e;
  std::vector<TRX_Pair3D> pairs;
  for (int l = 0; l < 8; ++l)
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) {
        TRX_Pair3D p{double(i), double(j), double(l), 0, 0, 0, 1.0};
        // The pair's displacement is taken from the true spline, so a perfect fit would leave no
        // residual.
        Spline_Eval3D(p.x, p.y, p.z, truth.get(), &p.u, &p.v, &p.w);
        pairs.push_back(p);
      }
  SplinePtr fit = makeSpline(5, 8.0f, 8.0f, 8.0f);
  ASSERT_EQ(LS_Estimator_spline3D(static_cast<int>(pairs.size()), pairs.data(), fit.get()), 1);
  // The solver stops at a relative residual of 5e-5: the fitted
  // displacements, not every control point, match closely.
  double worst = 0.0;
  for (const TRX_Pair3D &p : pairs) {
    double d[3];
    Spline_Eval3D(p.x, p.y, p.z, fit.get(), &d[0], &d[1], &d[2]);
    worst = std::max({worst, std::fabs(d[0] - p.u), std::fabs(d[1] - p.v), std::fabs(d[2] - p.w)});
  }
  EXPECT_LT(worst, 5e-3);
  // The control points get a tolerance ten times wider because the samples stop at 7 while the
  // domain runs to 8. At 7 the last basis function is only (3/4)^3 = 0.42 per axis, or 0.075 in
  // the corner, so an error there barely shows in the displacements.
  for (int e = 0; e < 125; ++e) {
    EXPECT_NEAR(fit->ctrl_pointsX[e], truth->ctrl_pointsX[e], 5e-2) << e;
    EXPECT_NEAR(fit->ctrl_pointsZ[e], truth->ctrl_pointsZ[e], 5e-2) << e;
  }
}

TEST(SplineFit, SmoothingKeepsAnAffineField)
{
  const auto pairs = pairs2D(30, [](double x, double y, double, double *d) {
    d[0] = 0.1 * x - 0.05 * y + 2.0;
    d[1] = -0.2 * y + 1.0;
  });
  SplinePtr fit = makeSpline(6, 30.0f, 30.0f, 1.0f);
  // An affine field has no bending energy, so even a strong smoothing term must not pull the fit
  // away from it.
  fit->smoothing = 0.5;
  ASSERT_EQ(LS_Estimator_spline2D(static_cast<int>(pairs.size()), pairs.data(), fit.get()), 1);
  for (double x : {0.5, 12.0, 29.0})
    for (double y : {3.0, 17.5}) {
      double dx, dy;
      Spline_Eval2D(x, y, fit.get(), &dx, &dy);
      EXPECT_NEAR(dx, 0.1 * x - 0.05 * y + 2.0, 1e-3);
      EXPECT_NEAR(dy, -0.2 * y + 1.0, 1e-3);
    }
}

TEST(SplineFit, PairsWithoutWeightOrOutsideLeaveTheControlPoints)
{
  // Three ways to have no usable data: positions outside the half-open domain (y = 30 is already
  // out), zero weights, and no pairs at all. Each counts as success, not failure.
  const std::vector<TRX_Pair2D> cases[] = {
      {{40.0, 5.0, 1.0, 1.0, 1.0}, {-1.0, 5.0, 1.0, 1.0, 1.0}, {5.0, 30.0, 1.0, 1.0, 1.0}},
      {{5.0, 5.0, 3.0, 3.0, 0.0}, {7.0, 9.0, -3.0, 3.0, 0.0}},
      {},
  };
  for (const auto &pairs : cases) {
    SplinePtr fit = makeSpline(6, 30.0f, 30.0f, 1.0f);
    // Nonzero starting values distinguish control points that were left alone from ones reset to
    // zero.
    for (int e = 0; e < 36; ++e) fit->ctrl_pointsX[e] = 0.5 * e;
    ASSERT_EQ(LS_Estimator_spline2D(static_cast<int>(pairs.size()), pairs.data(), fit.get()), 1);
    for (int e = 0; e < 36; ++e) EXPECT_EQ(fit->ctrl_pointsX[e], 0.5 * e);
  }
}

TEST(SplineFit, TooFewControlPointsFail)
{
  TRX_Pair2D pair{1.0, 1.0, 1.0, 1.0, 1.0};
  testing::internal::CaptureStdout();
  SplinePtr two = makeSpline(2, 10.0f, 10.0f, 10.0f);
  // A marker that must survive the failed fit.
  two->ctrl_pointsX[0] = 4.0;
  EXPECT_EQ(LS_Estimator_spline2D(1, &pair, two.get()), 0);
  SplinePtr empty(spline_new());
  EXPECT_EQ(LS_Estimator_spline3D(0, nullptr, empty.get()), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Matrix can't be allocated, there are probably too few ctrlpoints defined\n"
                     "Alloc_CG_matrix_vector didn't work out!\n"),
            std::string::npos);
  EXPECT_EQ(two->ctrl_pointsX[0], 4.0);
  // Three control points are enough for the allocation. Their domain is empty, so the pair
  // contributes nothing, yet the call still reports success.
  SplinePtr three = makeSpline(3, 10.0f, 10.0f, 10.0f);
  EXPECT_EQ(LS_Estimator_spline2D(1, &pair, three.get()), 1);
}

TEST(SplineFit, EstimationStepReversesTheFieldInPlace)
{
  TRX_Field field{};
  ASSERT_EQ(Allocate_Field(&field, TRX_FIELD_2D, 4), 1);
  // The field has room for four pairs, but only the one that is set may be processed.
  field.n_pairs = 1;
  static_cast<TRX_Pair2D *>(field.pairs)[0] = {5.0, 6.0, 1.0, -2.0, 1.0};
  SplinePtr s = makeSpline(6, 30.0f, 30.0f, 1.0f);
  EXPECT_EQ(Spline_Trsf_Estimation(s.get(), &field), 1.0);
  // Each pair is turned round to start at its arrival point: (5, 6) + (1, -2) = (6, 4), with
  // displacement (-1, 2). The copy is taken before the second call, which works on the same field.
  const TRX_Pair2D p = static_cast<TRX_Pair2D *>(field.pairs)[0];
  EXPECT_EQ(p.x, 6.0);
  EXPECT_EQ(p.y, 4.0);
  EXPECT_EQ(p.u, -1.0);
  EXPECT_EQ(p.v, 2.0);
  SplinePtr two = makeSpline(2, 30.0f, 30.0f, 1.0f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Spline_Trsf_Estimation(two.get(), &field), 0.0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "LS_Estimator_spline-Function didn't work out.\n"),
            std::string::npos);
  Free_Field(&field);
}

TEST(SplineFit, ResidualReport)
{
  SplinePtr s = makeSpline(4, 10.0f, 10.0f, 10.0f);
  // The spline moves points by (1, 0, 0), which leaves residuals (0, 0, 3) and (1, 0, 0). The
  // reported norm is the root of the mean squared length, sqrt((9 + 1) / 2) = 2.236068.
  for (int e = 0; e < 64; ++e) s->ctrl_pointsX[e] = 1.0;
  TRX_Field field{};
  ASSERT_EQ(Allocate_Field(&field, TRX_FIELD_3D, 2), 1);
  field.n_pairs = 2;
  TRX_Pair3D *p = static_cast<TRX_Pair3D *>(field.pairs);
  p[0] = {1, 1, 1, 1.0, 0.0, 3.0, 1.0}; // z off by 3
  p[1] = {2, 2, 2, 2.0, 0.0, 0.0, 1.0}; // x off by 1
  testing::internal::CaptureStdout();
  EXPECT_EQ(Show_estimate_error3D(s.get(), &field), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("sum_diff_total_norm=2.236068\n"), std::string::npos) << out;
  EXPECT_NE(out.find("diff_minX,diff_maxX = 0.000000, 1.000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("diff_minZ,diff_maxZ = 0.000000, 3.000000\n"), std::string::npos) << out;
  Free_Field(&field);
}

} // namespace
