// Band storage, scaling, band product and conjugate gradient.
#include "blockmatching/TRX_BandCG.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A band matrix held both in the band store and densely.
struct Band {
  int N, B;
  std::vector<double> store, dense;
  // N and B are declared before the vectors. The store keeps one triangle of the band, the dense
  // copy all n * n entries.
  Band(int n, int b) : N(n), B(b), store(Band_Storage_Size(n, b), 0.0), dense(n * n, 0.0) {}
  // Writes one stored entry and both mirrored dense ones. The entry must lie within B of the
  // diagonal: with N = 20 and B = 3, the fourth off-diagonal would start at 74, just past the
  // store.
  void set(int r, int c, double v)
  {
    store[Band_Index(N, r, c)] = v;
    dense[r * N + c] = dense[c * N + r] = v;
  }
};

// Diagonally dominant symmetric band matrix with distinct entries.
Band makeBand(int n, int b)
{
  // Off-diagonal entries have magnitude 1 at most and a row has no more than 2b of them, while the
  // diagonal is at least 4(b + 1). The matrix is thus positive definite, as conjugate gradient
  // requires.
  Band m(n, b);
  for (int r = 0; r < n; ++r)
    for (int c = std::max(0, r - b); c <= r; ++c)
      m.set(r, c, r == c ? 4.0 * (b + 1) + r % 3 : -1.0 / (1 + (r * 7 + c) % 5));
  return m;
}

// Diagonals are stored one after another, main diagonal first, each one shorter than the last. For
// order 20 they start at 0, 20, 39 and 57, and four of them take 20 + 19 + 18 + 17 = 74 entries.
TEST(BandLayout, DiagonalStartsAndStoreSize)
{
  EXPECT_EQ(Band_Index(20, 0, 0), 0u);
  EXPECT_EQ(Band_Index(20, 1, 0), 20u);
  EXPECT_EQ(Band_Index(20, 2, 0), 39u);
  EXPECT_EQ(Band_Index(20, 0, 3), 57u); // read symmetrically
  EXPECT_EQ(Band_Storage_Size(20, 3), 74u);
  // 3-D estimation with 20 points per axis.
  EXPECT_EQ(Band_Storage_Size(8000, 1263), 1264u * (16000 - 1263) / 2);
  // A half-bandwidth past the order holds the whole lower triangle, no less.
  EXPECT_EQ(Band_Storage_Size(9, 12), 45u);
  EXPECT_EQ(Band_Storage_Size(0, 3), 0u);
}

TEST(BandLayout, ProductMatchesDenseProduct)
{
  // From a pure diagonal (0) to a half-bandwidth beyond the order (30), where the product must
  // stop at the matrix edge.
  for (int b : {0, 2, 5, 30}) {
    const int n = 12;
    Band m = makeBand(n, b);
    std::vector<double> v(n), got(n);
    for (int i = 0; i < n; ++i) v[i] = std::sin(i + 1.0);
    Band_Mat_Vec(got.data(), n, b, m.store.data(), v.data());
    for (int r = 0; r < n; ++r) {
      double want = 0.0;
      for (int c = 0; c < n; ++c) want += m.dense[r * n + c] * v[c];
      EXPECT_NEAR(got[r], want, 1e-12) << "b " << b << " row " << r;
    }
  }
}

// With s the scale vector, entry (r, c) becomes s[r] * s[c] times itself and the right-hand side
// s[r] times itself, which keeps the matrix symmetric. Entry (0, 0) goes from 3 to 3 / sqrt(25) =
// 0.6.
TEST(BandScaling, RowNormsAndSmallRows)
{
  // Row 0: 3 and 4 -> g = 25 -> scale 25^-1/4; row 1: 4 and 2 -> g = 20;
  // row 2: all zero -> 1; row 3: diagonal 0.003 -> g = 9e-6 <= 1e-5 -> 1.
  Band m(4, 1);
  m.set(0, 0, 3.0);
  m.set(1, 0, 4.0);
  m.set(1, 1, 2.0);
  m.set(3, 3, 0.003);
  std::vector<double> rhs = {1.0, 1.0, 1.0, 1.0}, scale(4);
  Scale_Band_System(4, 1, m.store.data(), rhs.data(), scale.data());
  const double s0 = std::pow(25.0, -0.25), s1 = std::pow(20.0, -0.25);
  const double want[4] = {s0, s1, 1.0, 1.0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(scale[i], want[i], 1e-15);
    EXPECT_NEAR(rhs[i], want[i], 1e-15);
  }
  EXPECT_NEAR(m.store[Band_Index(4, 1, 0)], 4.0 * s0 * s1, 1e-15);
  EXPECT_NEAR(m.store[Band_Index(4, 0, 0)], 3.0 * s0 * s0, 1e-15);
  EXPECT_EQ(m.store[Band_Index(4, 3, 3)], 0.003);
}

TEST(ConjugateGradient, SolvesScaledSystem)
{
  const int n = 50, b = 4;
  Band m = makeBand(n, b);
  // `w` holds the four work vectors of n entries that the solver takes.
  std::vector<double> want(n), rhs(n), x(n, 0.0), scale(n), w(4 * n);
  for (int i = 0; i < n; ++i) want[i] = std::cos(0.3 * i);
  Band_Mat_Vec(rhs.data(), n, b, m.store.data(), want.data());
  Scale_Band_System(n, b, m.store.data(), rhs.data(), scale.data());
  const int iterations = ConjugateGradient_Procedure(n, b, m.store.data(), rhs.data(), x.data(),
                                                     w.data(), w.data() + n, w.data() + 2 * n,
                                                     w.data() + 3 * n);
  // The solver returns the unknown of the scaled system; multiplying by the scale gives that of
  // the original one.
  Mult_Vector(x.data(), n, scale.data());
  EXPECT_GT(iterations, 1);
  // For this order the limit would return 51, so a count up to 41 means the tolerance ended the
  // loop.
  EXPECT_LE(iterations, 41);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], want[i], 1e-4);
}

struct LimitCase {
  const char *what;
  int n;
  double start;
  int expected;
};

// The limit is the larger of 40 and N, and a run that reaches it returns one more: 41 for N = 30,
// 46 for N = 45. In the zero case the ratio is NaN, the comparison is false, and the count is 1.
TEST(ConjugateGradient, StopsAtToleranceOrLimit)
{
  // A zero right-hand side makes every relative residual infinite, unless
  // the residual itself is zero (0 / 0 is not above the tolerance).
  const LimitCase cases[] = {
      {"zero system, zero start", 30, 0.0, 1},
      {"zero right-hand side, limit 40", 30, 1.0, 41},
      {"zero right-hand side, limit N", 45, 1.0, 46},
  };
  for (const LimitCase &c : cases) {
    Band m = makeBand(c.n, 1);
    std::vector<double> rhs(c.n, 0.0), x(c.n), w(4 * c.n);
    for (int i = 0; i < c.n; ++i) x[i] = c.start * (1.0 + i % 7);
    const int got = ConjugateGradient_Procedure(c.n, 1, m.store.data(), rhs.data(), x.data(),
                                                w.data(), w.data() + c.n, w.data() + 2 * c.n,
                                                w.data() + 3 * c.n);
    EXPECT_EQ(got, c.expected) << c.what;
    if (c.start == 0.0) {
      for (double v : x) EXPECT_EQ(v, 0.0);
    }
  }
}

TEST(BandVectors, NormAndElementwiseProduct)
{
  // The squares add up to 1 + 4 + 9 = 14. The product overwrites its first argument, and all
  // values are exact in binary, so equality is tested.
  std::vector<double> v = {1.0, -2.0, 3.0}, f = {2.0, 0.5, -1.0};
  EXPECT_EQ(Squared_Norm(3, v.data()), 14.0);
  Mult_Vector(v.data(), 3, f.data());
  EXPECT_EQ(v, (std::vector<double>{2.0, -1.0, -3.0}));
}

} // namespace
