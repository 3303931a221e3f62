// Band storage, scaling and conjugate gradient of the spline estimation.
#include "blockmatching/TRX_BandCG.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Bound on the residual's length relative to the right-hand side's, not on an absolute error.
constexpr double kTolerance = 0.00005;
constexpr int kMinIterationLimit = 40;

// A band wider than the matrix is cut to its last diagonal: N = 4 with B = 10 gives 3.
int effectiveBand(int N, int B)
{
  return std::min(B, N - 1);
}

// The lower half is stored diagonal by diagonal, diagonal d holding N - d entries. For N = 5,
// diagonal 2 starts at 2 * (11 - 2) / 2 = 9, after the 5 + 4 entries before it.
size_t diagonalStart(int N, int d)
{
  return static_cast<size_t>(d) * static_cast<size_t>(2 * static_cast<long long>(N) + 1 - d) / 2;
}

// Calls f(r, c, value) for every non-zero stored entry (r >= c).
template <typename F> void forEachStored(int N, int B, const double *matrix, F f)
{
  const int band = effectiveBand(N, B);
  for (int d = 0; d <= band; ++d) {
    const double *diagonal = matrix + diagonalStart(N, d);
    for (int c = 0; c + d < N; ++c)
      if (diagonal[c] != 0.0) f(c + d, c, diagonal[c]);
  }
}

} // namespace

// Sums the diagonal lengths: N = 5, B = 2 gives 3 * 8 / 2 = 12 = 5 + 4 + 3.
extern "C" size_t Band_Storage_Size(int N, int B)
{
  if (N <= 0 || B < 0) return 0;
  const int band = effectiveBand(N, B);
  return static_cast<size_t>(band + 1) * static_cast<size_t>(2 * static_cast<long long>(N) - band) /
         2;
}

// The matrix is symmetric, so (1, 3) and (3, 1) share a slot: for N = 5 that is 9 + 1 = 10. The
// caller must keep the distance between r and c within the band; it is not checked.
extern "C" size_t Band_Index(int N, int r, int c)
{
  if (r < c) std::swap(r, c);
  return diagonalStart(N, r - c) + static_cast<size_t>(c);
}

// Replaces A by S A S and b by S b. The solution of the scaled system must then be multiplied by
// scale, as Mult_Vector does, to give that of the original one.
extern "C" void Scale_Band_System(int N, int B, double *matrix, double *rhs, double *scale)
{
  for (int i = 0; i < N; ++i) scale[i] = 0.0;
  forEachStored(N, B, matrix, [scale](int r, int c, double v) {
    // An off-diagonal entry stands for two elements, so it counts towards both rows; a diagonal
    // one counts once.
    scale[r] += v * v;
    if (r != c) scale[c] += v * v;
  });
  // The sum is a squared row length, so the power -0.25 is one over the root of that length. A row
  // holding just 4 on the diagonal gives 16, scale 0.5, and the entry becomes 4 * 0.5 * 0.5 = 1.
  // Near-empty rows keep scale 1 to avoid huge factors.
  for (int i = 0; i < N; ++i) scale[i] = scale[i] > 1e-5 ? std::pow(scale[i], -0.25) : 1.0;
  const int band = effectiveBand(N, B);
  for (int d = 0; d <= band; ++d) {
    double *diagonal = matrix + diagonalStart(N, d);
    for (int c = 0; c + d < N; ++c)
      if (diagonal[c] != 0.0) diagonal[c] *= scale[c + d] * scale[c];
  }
  for (int i = 0; i < N; ++i) rhs[i] *= scale[i];
}

// result is cleared first and filled while vector is still being read, so the two must be
// different arrays.
extern "C" void Band_Mat_Vec(double *result, int N, int B, const double *matrix,
                             const double *vector)
{
  for (int i = 0; i < N; ++i) result[i] = 0.0;
  forEachStored(N, B, matrix, [result, vector](int r, int c, double v) {
    result[r] += v * vector[c];
    if (r != c) result[c] += v * vector[r];
  });
}

extern "C" double Squared_Norm(int N, const double *vector)
{
  double sum = 0.0;
  for (int i = 0; i < N; ++i) sum += vector[i] * vector[i];
  return sum;
}

extern "C" void Mult_Vector(double *vector, int N, const double *factors)
{
  for (int i = 0; i < N; ++i) vector[i] *= factors[i];
}

// Expects a symmetric positive definite matrix. x brings the start and leaves with the solution;
// r, p, q and rNext are work arrays of N values. Returns 1 if the start is good enough, else the
// number of passes plus one, at most limit + 1.
extern "C" int ConjugateGradient_Procedure(int N, int B, const double *matrix, const double *rhs,
                                           double *x, double *r, double *p, double *q,
                                           double *rNext)
{
  std::printf("Calculating ConjugateGradient_Procedure\n");
  std::printf("eps=%f\n", kTolerance);
  const double f = Squared_Norm(N, rhs);
  Band_Mat_Vec(q, N, B, matrix, x);
  for (int i = 0; i < N; ++i) p[i] = r[i] = rhs[i] - q[i];
  // A quotient that is not a number (0 / 0) is not greater than the
  // tolerance: a zero system with a zero start is already solved.
  if (!(std::sqrt(Squared_Norm(N, r) / f) > kTolerance)) return 1;
  const int limit = std::max(kMinIterationLimit, N);
  for (int i = 1;; ) {
    if (i > limit) return i;
    ++i;
    Band_Mat_Vec(q, N, B, matrix, p);
    const double rr = Squared_Norm(N, r);
    double pq = 0.0;
    for (int j = 0; j < N; ++j) pq += p[j] * q[j];
    // The step length along p; a positive definite matrix keeps pq above zero for a non-zero p.
    const double alpha = rr / pq;
    for (int j = 0; j < N; ++j) {
      x[j] += alpha * p[j];
      rNext[j] = r[j] - alpha * q[j];
    }
    const double rn = Squared_Norm(N, rNext);
    const double e = std::sqrt(rn / f);
    // Needs the old rr, and makes the new direction conjugate to the previous one; r is
    // overwritten only after this.
    const double beta = rn / rr;
    for (int j = 0; j < N; ++j) {
      p[j] = rNext[j] + beta * p[j];
      r[j] = rNext[j];
    }
    if (!(e > kTolerance)) return i;
  }
}
