/*
 * Checks the conversion between rotation vectors, whose direction is the axis and whose length is
 * the angle, and 3 x 3 matrices. Round trips cover many axes and angles, and hand-written matrices
 * fix the sign conventions that a round trip alone could miss. Further tests cover the refusal of
 * matrices that are not rotations, the clamped angle and the small matrix and vector helpers.
 */
#include "vox/RotMat3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

const double kPi = 3.141592653589793;

// Fills the matrix row by row. A new RotMat3D is the identity, so a list shorter than nine would
// leave identity elements behind.
vox::RotMat3D fromRows(std::initializer_list<double> values) {
  vox::RotMat3D m;
  int k = 0;
  for (double v : values) m.setValue(k / 3, k % 3, v), ++k;
  return m;
}

double maxDifference(const vox::RotMat3D& a, const vox::RotMat3D& b) {
  double worst = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) worst = std::max(worst, std::fabs(a(i, j) - b(i, j)));
  return worst;
}

vox::RotMat3D matrixOf(const double r[3]) {
  vox::RotMat3D m;
  vox::RotVec3DToRotMat3D(r, m);
  return m;
}

TEST(RotMat3D, RoundTripOverAxesAndAngles) {
  const double axes[][3] = {
      {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, -1}, {-1, 0, 1},
      {1, -2, 3}, {-1, -1, -1}, {0.01, 1, -0.02}, {-3, 0.001, 0.5},
  };
  // The angles crowd towards 0 and pi, where the sine vanishes and the antisymmetric part of the
  // matrix says little about the axis.
  const double angles[] = {0, 1e-7, 1e-6, 1e-3, 0.5, kPi / 2, 2.0, kPi - 0.2,
                           kPi - 0.1, kPi - 0.05, kPi - 1e-3, kPi - 1e-6, kPi};
  for (const auto& axis : axes) {
    const double len = std::sqrt(vox::squaredNorm(axis, 3));
    for (double angle : angles) {
      SCOPED_TRACE(testing::Message() << "axis (" << axis[0] << ", " << axis[1] << ", " << axis[2]
                                      << ") angle " << angle);
      // The axis is scaled to unit length first, so that the vector's length is exactly the angle
      // wanted.
      const double r[3] = {axis[0] / len * angle, axis[1] / len * angle, axis[2] / len * angle};
      const vox::RotMat3D m = matrixOf(r);
      EXPECT_NEAR(m.angle(), angle, 1e-7);
      double back[3];
      vox::RotMat3DToRotVec3D(m, back);
      // The rotation comes back whole; at pi both senses of the axis are it.
      EXPECT_LT(maxDifference(matrixOf(back), m), 1e-7);
      // Well below pi the vector is unique and is compared by component. From pi - 1e-3 upwards
      // only its length is checked here, as r and -r describe the same half turn at pi; the matrix
      // comparison above covers the axis.
      if (angle < kPi - 1e-3) {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], r[i], 1e-7) << "component " << i;
      } else {
        EXPECT_NEAR(std::sqrt(vox::squaredNorm(back, 3)), angle, 1e-7);
      }
    }
  }
}

TEST(RotMat3D, AxisNearPiWithAZeroFirstComponentKeepsItsSigns) {
  // Rotation about (0, 1, -1)/sqrt 2 by pi - 0.05: the first component is 0,
  // so the signs of the others must not be taken relative to it.
  const double a = kPi - 0.05, s = a / std::sqrt(2.0);
  const double r[3] = {0, s, -s};
  double back[3];
  vox::RotMat3DToRotVec3D(matrixOf(r), back);
  EXPECT_NEAR(back[0], 0, 1e-7);
  EXPECT_NEAR(back[1], s, 1e-7);
  EXPECT_NEAR(back[2], -s, 1e-7);
}

TEST(RotMat3D, KnownMatricesAndVectors) {
  struct Case {
    const char* what;
    vox::RotMat3D m;
    double r[3];
  };
  // With h = pi / sqrt 2, the vector (h, h, 0) has length pi, a half turn.
  const double h = kPi / std::sqrt(2.0);
  const Case cases[] = {
      {"identity", vox::RotMat3D(), {0, 0, 0}},
      {"quarter turn about z", fromRows({0, -1, 0, 1, 0, 0, 0, 0, 1}), {0, 0, kPi / 2}},
      {"half turn about x", fromRows({1, 0, 0, 0, -1, 0, 0, 0, -1}), {kPi, 0, 0}},
      {"half turn about (1, 1, 0)", fromRows({0, 1, 0, 1, 0, 0, 0, 0, -1}), {h, h, 0}},
      {"half turn about (0, 1, -1)", fromRows({-1, 0, 0, 0, 0, -1, 0, -1, 0}), {0, h, -h}},
  };
  for (const auto& c : cases) {
    double r[3];
    vox::RotMat3DToRotVec3D(c.m, r);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], c.r[i], 1e-12) << c.what << " component " << i;
    EXPECT_LT(maxDifference(matrixOf(c.r), c.m), 1e-12) << c.what;
  }
}

TEST(RotMat3D, SeriesMatchesClosedFormForTinyVectors) {
  // 6, 8 and 10 form a right triangle, so the length is 1e-6 without a square root.
  const double r[3] = {6e-7, -8e-7, 0};  // length 1e-6
  const vox::RotMat3D m = matrixOf(r);
  // This is Rodrigues' formula for a vector that is not normalised, hence the divisions by a * a
  // and a. The subtraction 1 - c loses digits, but its absolute error of about 1e-16 stays under
  // the 1e-15 allowed.
  const double a = 1e-6, c = std::cos(a), k = (1 - c) / (a * a), s = std::sin(a) / a;
  const double skew[3][3] = {{0, -r[2], r[1]}, {r[2], 0, -r[0]}, {-r[1], r[0], 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(m(i, j), (i == j ? c : 0) + k * r[i] * r[j] + s * skew[i][j], 1e-15);
}

TEST(RotMat3D, RefusesWhatIsNoRotation) {
  vox::RotMat3D scaled = fromRows({1.001, 0, 0, 0, 1.001, 0, 0, 0, 1.001});
  // Marker values: they must still be there after the exception, so the output is written only
  // once the matrix is accepted.
  double r[3] = {7, 8, 9};
  testing::internal::CaptureStderr();
  try {
    vox::RotMat3DToRotVec3D(scaled, r);
    ADD_FAILURE() << "no exception";
  } catch (const vox::RotMat3D::ErrNonRotMat& e) {
    const std::string diagnostic = testing::internal::GetCapturedStderr();
    // The figure is the deviation on the diagonal of R Rt: 1.001 * 1.001 - 1 = 0.002001.
    EXPECT_EQ(diagnostic, "RotMat3DToRotVec3D : R.Rt <> Id : 0.002001>1e-06\n");
    std::ostringstream out;
    e.print(out);
    EXPECT_EQ(out.str(),
              "Exception vox::RotMat3D::ErrNonRotMat thrown\n  from: RotMat3DToRotVec3D : R.Rt <> Id\n"
              "Non rotation matrix exception\n");
  }
  EXPECT_EQ(r[0], 7);
  EXPECT_EQ(r[1], 8);
  EXPECT_EQ(r[2], 9);

  // A deviation of 5e-7 in R Rt is within the tolerance.
  const vox::RotMat3D nearly = fromRows({1 + 2.5e-7, 0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_NO_THROW(vox::RotMat3DToRotVec3D(nearly, r));
}

TEST(RotMat3D, AngleClampsTheCosine) {
  // The cosine is (trace - 1) / 2. Rounding can push it just past 1, or past -1 as in the next
  // line, where acos would give NaN; clamping yields exactly 0 and pi.
  EXPECT_EQ(fromRows({1 + 1e-15, 0, 0, 0, 1, 0, 0, 0, 1}).angle(), 0.0);
  EXPECT_EQ(fromRows({1, 0, 0, 0, -1 - 1e-12, 0, 0, 0, -1}).angle(), std::acos(-1.0));
  EXPECT_DOUBLE_EQ(fromRows({0, -1, 0, 1, 0, 0, 0, 0, 1}).angle(), kPi / 2);
}

TEST(RotMat3D, SmallMatrixAndVectorRoutines) {
  // Not a rotation: setValue checks only the indices, so the class also serves as plain 3 x 3
  // storage.
  vox::RotMat3D m = fromRows({1, 2, 3, 4, 5, 6, 7, 8, 9});
  vox::transpose(m, m);
  EXPECT_EQ(m(0, 1), 4);
  EXPECT_EQ(m(2, 0), 3);
  double u[3] = {1, 0, -1};
  // After the transpose the rows are (1, 4, 7), (2, 5, 8) and (3, 6, 9), so each result is -6. All
  // of u must be read before any of it is written, or the second row would use the new u[0].
  EXPECT_EQ(vox::multiply(u, m, u), u);  // in place
  EXPECT_EQ(u[0], 1 - 7);
  EXPECT_EQ(u[1], 2 - 8);
  EXPECT_EQ(u[2], 3 - 9);
  double out[2];
  const double a[] = {5, 1}, b[] = {2, 4};
  vox::subtract(out, 2, a, b);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], -3);
  EXPECT_EQ(vox::squaredNorm(a, 2), 26);
  // All nine elements are replaced, including the off-diagonal values left from the transpose.
  vox::scaledIdentity(m, 2.5);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m(i, j), i == j ? 2.5 : 0.0);
  EXPECT_THROW(m.setValue(3, 0, 1.0), vox::ErrRange);
}

}  // namespace
