/*
 * Exercises the fixed-size matrices: element access, LU-based inverse and determinant, transpose
 * and product, symmetric storage and the Jacobi eigenvalue solver. Inverses are judged by
 * multiplying back and measuring the distance to the identity, so no expected inverse has to be
 * stored. Failures are compared by their full printed text, which also fixes the locations that an
 * exception reports.
 */
#include "vox/Mat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace {

std::string printed(const vox::Exception& e) {
  std::ostringstream out;
  e.print(out);
  return out.str();
}

// Values are taken row by row: with D = 3, k = 5 goes to row 1, column 2. A short list leaves the
// remaining elements at zero, and one value too many makes setValue throw.
template <int D>
vox::Mat<D, D, double> fromRows(std::initializer_list<double> values) {
  vox::Mat<D, D, double> m;
  int k = 0;
  for (double v : values) m.setValue(k / D, k % D, v), ++k;
  return m;
}

// Sums straight into p, which works because a new Mat starts at zero. Being written out here, it
// checks Inv without relying on vox::Mul.
template <int D, class T>
vox::Mat<D, D, T> product(const vox::Mat<D, D, T>& a, const vox::Mat<D, D, T>& b) {
  vox::Mat<D, D, T> p;
  for (int i = 0; i < D; ++i)
    for (int j = 0; j < D; ++j)
      for (int k = 0; k < D; ++k) p(i, j) += a(i, k) * b(k, j);
  return p;
}

// Returns the largest absolute deviation of one element, so a single bad entry cannot be averaged
// away.
template <int D, class T>
double distanceToIdentity(const vox::Mat<D, D, T>& m) {
  double worst = 0;
  for (int i = 0; i < D; ++i)
    for (int j = 0; j < D; ++j) worst = std::max(worst, std::fabs(m(i, j) - (i == j ? 1.0 : 0.0)));
  return worst;
}

TEST(Mat, OutOfRangeAccessThrowsWithTheAccessorsLocationAndChangesNothing) {
  vox::Mat<3, 3, double> m;
  m.setValue(1, 1, 7.0);
  // Access through the const reference picks the const operator(), which reports a location of its
  // own.
  const vox::Mat<3, 3, double>& cm = m;
  vox::Mat<4, 4, double> m4;
  struct Case {
    std::function<void()> access;
    const char* location;
  };
  const Case cases[] = {
      {[&] { m.setValue(3, 0, 1.0); }, "Mat::setValue(Index,Index)"},
      {[&] { m.setValue(-1, 0, 1.0); }, "Mat::setValue(Index,Index)"},
      {[&] { m.setValue(0, 3, 1.0); }, "Mat::setValue(Index,Index)"},
      {[&] { (void)cm(0, -1); }, "Mat::operator()(Index,Index) const"},
      {[&] { (void)cm(3, 2); }, "Mat::operator()(Index,Index) const"},
      {[&] { m(2, 3) = 1.0; }, "Mat::operator()(Index,Index)"},
      {[&] { (void)m.getValue(-1, -1); }, "Mat::getValue(Index,Index)"},
      {[&] { (void)m4.getValue(4, 0); }, "Mat::getValue(Index,Index)"},
  };
  for (const auto& c : cases) {
    try {
      c.access();
      // ADD_FAILURE lets the loop go on to the remaining accessors, where FAIL would leave the
      // test.
      ADD_FAILURE() << "no exception for " << c.location;
    } catch (const vox::ErrRange& e) {
      EXPECT_EQ(printed(e), "Exception vox::ErrRange thrown\n  from: " + std::string(c.location) +
                                "\nRange error (access to an out-of-bound element)\n");
    }
  }
  // The earlier 7.0 and the zeros must survive the refused writes, so the range check has to come
  // before the store.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(cm(i, j), i == 1 && j == 1 ? 7.0 : 0.0);
}

TEST(Mat, DefaultIsZeroAndStorageIsRowMajor) {
  vox::Mat<4, 4, double> m;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(m.data()[k], 0.0);
  m.setValue(1, 2, 5.0);
  // Element (1, 2) sits at 1 * 4 + 2 = 6; column-major storage would put it at 2 * 4 + 1 = 9.
  EXPECT_EQ(m.data()[1 * 4 + 2], 5.0);
}

TEST(Mat, InverseAndDeterminant) {
  struct Case {
    const char* what;
    vox::Mat<3, 3, double> a;
    double det;
  };
  // Both permutations have a zero first pivot, so rows must be swapped, and the determinant's sign
  // follows the swaps: +1 for the three-cycle, -1 for the single exchange. The 2e-9 row is small
  // but still accepted; SingularMatrices has a 5e-10 row that is refused.
  const Case cases[] = {
      {"diagonal", fromRows<3>({2, 0, 0, 0, 4, 0, 0, 0, 0.5}), 4.0},
      {"needs pivoting", fromRows<3>({0, 1, 0, 0, 0, 1, 1, 0, 0}), 1.0},
      {"odd permutation", fromRows<3>({0, 1, 0, 1, 0, 0, 0, 0, 1}), -1.0},
      {"general", fromRows<3>({2, -1, 0, -1, 2, -1, 0, -1, 2}), 4.0},
      {"row limit passes", fromRows<3>({1, 0, 0, 0, 2e-9, 0, 0, 0, 1}), 2e-9},
  };
  for (const auto& c : cases) {
    // The tolerance scales with the determinant; a fixed 1e-12 would be loose for the expected
    // value 2e-9.
    EXPECT_NEAR(vox::Det(c.a), c.det, 1e-12 * std::fabs(c.det)) << c.what;
    vox::Mat<3, 3, double> y;
    vox::Inv(y, c.a);
    EXPECT_LT(distanceToIdentity(product(c.a, y)), 1e-12) << c.what;
  }

  const auto a4 = fromRows<4>({4, 1, 0, 2, 1, 3, 1, 0, 0, 1, 5, 1, 2, 0, 1, 6});
  vox::Mat<4, 4, double> y4 = a4;
  // Input and output are the same matrix, so Inv must be done with its input before overwriting
  // it. The untouched a4 serves for the check.
  vox::Inv(y4, y4);  // in place
  EXPECT_LT(distanceToIdentity(product(a4, y4)), 1e-12);
  EXPECT_NEAR(vox::Det(a4), (vox::LUMat<4, double>(a4).determinant()), 1e-12);
  EXPECT_NEAR(vox::Det(a4), 235.0, 1e-10);
}

TEST(Mat, TwentyByTwenty) {
  vox::Mat<20, 20, double> a, y;
  for (int i = 0; i < 20; ++i) a(i, i) = 2.0;
  vox::Inv(y, a);
  // Halves and twos are exact in binary, so this inverse is compared without a tolerance.
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) EXPECT_EQ(y(i, j), i == j ? 0.5 : 0.0);

  // A normal-equations-like matrix: symmetric, dominant diagonal.
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) a(i, j) = i == j ? 30.0 + i : 1.0 / (1 + i + j);
  // y still holds the previous inverse, so this also shows that Inv replaces old contents.
  vox::Inv(y, a);
  EXPECT_LT(distanceToIdentity(product(a, y)), 1e-12);
}

TEST(Mat, SingularMatrices) {
  const auto zeroRow = fromRows<3>({1, 2, 3, 0, 0, 0, 4, 5, 6});
  // For a zero row Det returns 0, while Inv throws for the same matrix.
  EXPECT_EQ(vox::Det(zeroRow), 0.0);
  try {
    vox::Mat<3, 3, double> y;
    vox::Inv(y, zeroRow);
    FAIL() << "no exception";
  } catch (const vox::ErrMatSingular& e) {
    // The trail lists the outer function first: Inv adds its own location to the error raised in
    // LUMat.
    EXPECT_EQ(printed(e),
              "Exception vox::ErrMatSingular thrown\n  from: Inv( Mat, Mat )\n"
              "  from: LUMat<D,T>( Matrix<D,T>& )\nSingular matrix exception\n");
  }
  using LU3 = vox::LUMat<3, double>;
  EXPECT_THROW(LU3(fromRows<3>({1, 0, 0, 0, 5e-10, 0, 0, 0, 1})), vox::ErrMatSingular);

  // Rows of ordinary size that are linearly dependent pass the row test:
  // the vanished pivot is replaced and the results are huge or tiny.
  const auto dependent = fromRows<3>({1, 2, 3, 2, 4, 6, 1, 1, 1});
  EXPECT_LT(std::fabs(vox::Det(dependent)), 1e-10);
  vox::Mat<3, 3, double> y;
  // Inv does not throw here, so a caller cannot take the lack of ErrMatSingular as proof that a
  // matrix is invertible.
  EXPECT_NO_THROW(vox::Inv(y, dependent));
  double largest = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) largest = std::max(largest, std::fabs(y(i, j)));
  EXPECT_GT(largest, 1e10);
}

TEST(Mat, TransposeAndProductOfFloatMatrices) {
  vox::Mat<3, 3, float> a, b;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      a(i, j) = float(3 * i + j);
      b(i, j) = i == j ? 2.0f : 0.0f;
    }
  vox::Mat<3, 3, float> t;
  vox::Transpose(t, a);
  // b starts as twice the identity and must end as 2 * a. Writing results straight into b would
  // spoil factors still to be read.
  vox::Mul(b, a, b);  // out aliases the second operand
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(t(i, j), a(j, i));
      EXPECT_EQ(b(i, j), 2 * a(i, j));
    }
  // Transposing in place comes last because the loop above still reads a. Element (0, 2) then
  // holds the old (2, 0), 3 * 2 + 0 = 6.
  vox::Transpose(a, a);
  EXPECT_EQ(a(0, 2), 6.0f);
}

TEST(Sym, TriangleIsReadFromBothSides) {
  vox::Sym<3, float> s;
  // One element is written above the diagonal and the next below it; each must be readable with
  // its indices swapped.
  s(0, 2) = 4.0f;
  s(1, 0) = 2.0f;
  s(2, 2) = 9.0f;
  EXPECT_EQ(s(2, 0), 4.0f);
  EXPECT_EQ(s(0, 1), 2.0f);
  vox::Mat<3, 3, float> m;
  s.toMat(m);
  EXPECT_EQ(m(0, 2), 4.0f);
  EXPECT_EQ(m(2, 0), 4.0f);
  EXPECT_EQ(m(1, 0), 2.0f);
  EXPECT_EQ(m(2, 2), 9.0f);
  EXPECT_EQ(m(1, 1), 0.0f);
  const auto& cs = s;
  EXPECT_THROW((void)cs(3, 0), vox::ErrRange);
}

// Bundles the arguments of Diagonalize. The matrix is copied into a, so the caller's original
// stays available for checking, and v starts as the identity.
struct Jacobi {
  vox::Mat<3, 3, float> a, v;
  float d[3] = {}, b[3] = {}, z[3] = {};
  explicit Jacobi(const vox::Mat<3, 3, float>& m) : a(m) {
    for (int i = 0; i < 3; ++i) v(i, i) = 1.0f;
  }
  int run() { return vox::Sym<3, float>::Diagonalize(a, 3, v, d, b, z); }
};

TEST(Sym, DiagonalizeGivesEigenpairs) {
  // The first matrix has eigenvalues 1, 3 and 3. A repeated eigenvalue leaves its eigenvectors
  // free to turn, so the test checks their properties instead of fixed vectors.
  const float rows[][9] = {
      {2, 1, 0, 1, 2, 0, 0, 0, 3},
      {4, 1, 2, 1, 3, 0.5f, 2, 0.5f, 5},
      {100, 0.01f, -3, 0.01f, 1, 0.2f, -3, 0.2f, 0.001f},
  };
  for (const auto& r : rows) {
    vox::Mat<3, 3, float> m;
    for (int k = 0; k < 9; ++k) m(k / 3, k % 3) = r[k];
    Jacobi j(m);
    EXPECT_GT(j.run(), 0);
    // m v_k = d_k v_k, and v orthonormal.
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) {
        float mv = 0;
        for (int l = 0; l < 3; ++l) mv += m(i, l) * j.v(l, k);
        // Eigenvectors are the columns of v. The tolerance grows with the eigenvalue: near 100 it
        // is about 2e-3.
        EXPECT_NEAR(mv, j.d[k] * j.v(i, k), 2e-5f * (1 + std::fabs(j.d[k])));
      }
    vox::Mat<3, 3, float> vt, vtv;
    vox::Transpose(vt, j.v);
    vox::Mul(vtv, vt, j.v);
    EXPECT_LT(distanceToIdentity(vtv), 1e-5);
  }
}

TEST(Sym, DiagonalMatrixNeedsNoRotation) {
  vox::Mat<3, 3, float> m;
  m(0, 0) = 1.0f;
  m(1, 1) = 1.0f;
  m(2, 2) = 1.0f;
  Jacobi j(m);
  // The return value is 0 when nothing had to be rotated, yet d must still receive the diagonal.
  EXPECT_EQ(j.run(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(j.d[i], 1.0f);
}

TEST(Sym, NonConvergenceThrows) {
  // A NaN off the diagonal never falls below the tolerance.
  vox::Mat<3, 3, float> m;
  m(0, 0) = m(1, 1) = m(2, 2) = 1.0f;
  // Both halves are set to keep the matrix symmetric.
  m(0, 1) = m(1, 0) = std::numeric_limits<float>::quiet_NaN();
  Jacobi j(m);
  try {
    j.run();
    FAIL() << "no exception";
  } catch (const vox::ErrConvergence& e) {
    EXPECT_EQ(printed(e),
              "Exception vox::ErrConvergence thrown\n  from: Sym<D,T>::Diagonalize(...) [Jacobi]\n"
              "Algorithm did not converge\n");
  }
}

}  // namespace
