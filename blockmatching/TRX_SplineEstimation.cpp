// Weighted least-squares fit of a spline to a displacement field, with a
// bending-energy penalty, solved by the band conjugate gradient.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>
#include <vector>

#include "blockmatching/TRX_BandCG.h"
#include "blockmatching/TRX_Spline.h"
#include "vox/RoundHalfTowardZero.h"

namespace {

// Rule of 4 points (m = 2) for the bending-energy integrals.
constexpr int kGaussHalfPoints = 2;

// Access to the point, displacement and weight of a pair of D dimensions.
template <int D> struct PairOf;
// The two specializations let the fit and the error report be written once for both dimensions.
// Axis 0 is x and 1 is y; in the 3-D version 2 is z. The last axis is the fallback, so a has to
// stay below D.
template <> struct PairOf<2> {
  using Type = TRX_Pair2D;
  static double point(const Type &p, int a) { return a == 0 ? p.x : p.y; }
  static double shift(const Type &p, int a) { return a == 0 ? p.u : p.v; }
};
template <> struct PairOf<3> {
  using Type = TRX_Pair3D;
  static double point(const Type &p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }
  static double shift(const Type &p, int a) { return a == 0 ? p.u : a == 1 ? p.v : p.w; }
};

const double *knotsOf(const TRX_Spline *s, int axis)
{
  return axis == 0 ? s->knotsX : axis == 1 ? s->knotsY : s->knotsZ;
}

// Returns the spline's own array, so what the solver writes through it changes the spline
// directly.
double *ctrlOf(TRX_Spline *s, int axis)
{
  return axis == 0 ? s->ctrl_pointsX : axis == 1 ? s->ctrl_pointsY : s->ctrl_pointsZ;
}

long long powInt(long long n, int d)
{
  long long r = 1;
  for (int i = 0; i < d; ++i) r *= n;
  return r;
}

// Half-bandwidth of the normal matrix: the largest index distance of two
// control points whose indices differ by at most 3 on every axis.
long long halfBandwidth(long long n, int d)
{
  // The extreme case is 3 steps on each axis: 3 + 3n, plus 3n² in 3-D. For n = 20 that is 63 or
  // 1263.
  return d == 2 ? 3 * n + 3 : 3 * (n * n + n + 1);
}

// Position of (r, c), r >= c, in a band store of order N.
inline size_t bandAt(size_t N, size_t r, size_t c)
{
  // Diagonals are stored one after another, the main one first, and diagonal d holds N - d
  // entries. For N = 5, entry (3, 1) lies on diagonal 2, after 5 + 4 entries, at 9 + 1 = 10. The
  // subtraction is unsigned, so r below c would wrap.
  const size_t d = r - c;
  return d * (2 * N + 1 - d) / 2 + c;
}

// The products of d-th derivatives of basis functions i and j along one
// axis, integrated over the domain: Gram[d][band index of (i, j)].
struct Gram {
  int n = 0;
  std::vector<double> g[3];
  double at(int d, int i, int j) const
  {
    // Functions more than 3 apart share no span, so their product is 0. The stores keep only three
    // side diagonals, so the test must come before the lookup.
    if (std::abs(i - j) > 3) return 0.0;
    return g[d][Band_Index(n, i, j)];
  }
};

Gram buildGram(const double *t, int n)
{
  double weights[kGaussHalfPoints], nodes[kGaussHalfPoints];
  Gauss_Legendre(kGaussHalfPoints, weights, nodes);
  Gram gram;
  gram.n = n;
  for (auto &g : gram.g) g.assign(Band_Storage_Size(n, 3), 0.0);
  // Function i is non-zero on spans i to i + 3, so a pair with j <= i overlaps on spans i to j +
  // 3, cut to the domain's spans 3 to n - 1. For n = 7, i = 5 and j = 4 this leaves spans 5 and 6.
  // Only j <= i is stored, since the products are symmetric.
  for (int i = 0; i < n; ++i)
    for (int j = std::max(0, i - 3); j <= i; ++j)
      for (int k = std::max(i, 3); k <= std::min(j + 3, n - 1); ++k) {
        // Midpoint, half-length and node offsets are whole numbers.
        const double mid = RoundHalfTowardZero((t[k] + t[k + 1]) / 2.0);
        // For a span from 0 to 25, the midpoint and the half-length are both 12.5 and become 12.
        // The nodes 0.340 and 0.861 then give offsets 4 and 10, so the samples lie at 16, 8, 22
        // and 2.
        const double half = RoundHalfTowardZero((t[k + 1] - t[k]) / 2.0);
        double sum[3] = {0.0, 0.0, 0.0};
        for (int q = 0; q < kGaussHalfPoints; ++q) {
          const double offset = RoundHalfTowardZero(nodes[q] * half);
          // The rule lists positive nodes only; each stands for two points mirrored about the
          // midpoint with the same weight.
          for (double x : {mid + offset, mid - offset}) {
            double v[3][4];
            BSpline_Basis_Derivatives(x, k, t, v[0], v[1], v[2]);
            for (int d = 0; d < 3; ++d)
              sum[d] += weights[q] * v[d][i - (k - 3)] * v[d][j - (k - 3)];
          }
        }
        // The rule is defined on -1 to 1, so half scales its sum to the length of the span.
        for (int d = 0; d < 3; ++d) gram.g[d][Band_Index(n, i, j)] += half * sum[d];
      }
  return gram;
}

// coefficient x bending energy of D axes, added to every distinct matrix.
template <int D>
int addBendingEnergy(const TRX_Spline *s, double coefficient, double *const matrices[D])
{
  const int n = s->n_ctrl_points;
  if (n < 1) return 1;
  std::vector<Gram> gram;
  try {
    // One table per axis is enough, because integrals of tensor products split into products of
    // one-axis integrals.
    for (int a = 0; a < D; ++a) gram.push_back(buildGram(knotsOf(s, a), n));
  } catch (const std::bad_alloc &) {
    return -1;
  }
  const size_t N = static_cast<size_t>(powInt(n, D));
  int row[3] = {0, 0, 0}, col[3] = {0, 0, 0}, lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (size_t R = 0; R < N; ++R) {
    size_t rest = R;
    // Splits the matrix row into per-axis indices, x first: for n = 20, row 47 is x = 7, y = 2.
    // The column window is cut at the grid's borders.
    for (int a = 0; a < D; ++a, rest /= n) {
      row[a] = static_cast<int>(rest % n);
      lo[a] = std::max(0, row[a] - 3);
      hi[a] = std::min(n - 1, row[a] + 3);
      col[a] = lo[a];
    }
    // Every column of the 7 x 7 (x 7) window around the row, x fastest.
    for (bool more = true; more;) {
      // C is formed before the counter below advances, so the last column is still handled when
      // more turns false. It also lets the later continue statements skip work without stalling
      // the loop.
      size_t C = 0;
      for (int a = D - 1; a >= 0; --a) C = C * n + col[a];
      more = false;
      // Works like an odometer: an axis at its upper limit returns to its start and the carry goes
      // to the next axis. When no axis can advance, more stays false.
      for (int a = 0; a < D && !more; ++a) {
        if (col[a] < hi[a]) ++col[a], more = true;
        else col[a] = lo[a];
      }
      // The matrix is symmetric and only its lower half is stored; bandAt requires the row not to
      // be below the column.
      if (C > R) continue;
      int c[3];
      // The column's indices are recovered from C because col already points to the next column.
      for (int a = 0, r = static_cast<int>(C); a < D; ++a, r /= n) c[a] = r % n;
      double g[3][3];
      for (int a = 0; a < D; ++a)
        for (int d = 0; d < 3; ++d) g[a][d] = gram[a].at(d, row[a], c[a]);
      // Sums the squared second derivatives plus twice each mixed one. In 2-D this is xx(2) yy(0)
      // + yy(2) xx(0) + 2 xx(1) yy(1), the number being the derivative order of the Gram table; in
      // 3-D the remaining axis contributes its order 0 factor.
      double energy = 0.0;
      for (int a = 0; a < D; ++a) {
        double term = g[a][2];
        for (int b = 0; b < D; ++b)
          if (b != a) term *= g[b][0];
        energy += term;
        for (int b = a + 1; b < D; ++b) {
          double cross = 2.0 * g[a][1] * g[b][1];
          for (int o = 0; o < D; ++o)
            if (o != a && o != b) cross *= g[o][0];
          energy += cross;
        }
      }
      const double value = coefficient * energy;
      if (value == 0.0) continue;
      const size_t position = bandAt(N, R, C);
      for (int m = 0; m < D; ++m) {
        // Null matrices are skipped, and one passed in several slots receives the value once.
        // fitSpline depends on this, as it passes its single matrix for all components.
        bool seen = matrices[m] == nullptr;
        for (int p = 0; p < m && !seen; ++p) seen = matrices[p] == matrices[m];
        if (!seen) matrices[m][position] += value;
      }
    }
  }
  return 1;
}

void allocationFailure()
{
  std::printf("Matrix can't be allocated, there are probably too few ctrlpoints defined\n");
  std::printf("Alloc_CG_matrix_vector didn't work out!\n");
}

// The fit of D components.  The normal matrix is the same for every
// component, and so are its scales: it is built, scaled and stored once and
// serves the D right-hand sides in turn.
template <int D> int fitSpline(int nPairs, const typename PairOf<D>::Type *pairs, TRX_Spline *s)
{
  using P = PairOf<D>;
  std::printf(D == 2 ? "LS_Estimator_spline2D\n" : "LS_Estimator_spline3D\n");
  const int n = s != nullptr ? s->n_ctrl_points : 0;
  const long long N = powInt(n, D);
  const long long B = halfBandwidth(n, D);
  // The middle expression is the size of the band store, which is negative for fewer than 3
  // control points: in 2-D, n = 2 gives 10 x (8 - 9) / 2 = -5, while n = 3 gives 13 x 6 / 2 = 39.
  // A null spline arrives here as n = 0.
  if (n <= 0 || (B + 1) * (2 * N - B) / 2 < 0 || (nPairs > 0 && pairs == nullptr)) {
    allocationFailure();
    return 0;
  }
  const size_t count = static_cast<size_t>(std::max(nPairs, 0));
  std::vector<int> spans;
  std::vector<double> basis;
  std::vector<double> matrix, rhs, scale, work;
  try {
    // Spans and basis values of every pair, computed once.
    spans.assign(count * D, 0);
    basis.assign(count * D * 4, 0.0);
    for (size_t p = 0; p < count; ++p) {
      int k[3];
      bool inside = true;
      for (int a = 0; a < D && inside; ++a)
        inside = (k[a] = Find_Knot_Span(P::point(pairs[p], a), knotsOf(s, a), n)) != 0;
      // A pair outside the domain on one axis keeps spans of 0 on all axes, so testing its first
      // span is enough later on.
      if (!inside) continue;
      for (int a = 0; a < D; ++a) {
        spans[p * D + a] = k[a];
        BSpline_Basis(P::point(pairs[p], a), k[a], knotsOf(s, a), &basis[(p * D + a) * 4]);
      }
    }
    // All large buffers are obtained before the control points are touched, so running short of
    // memory here leaves the spline as it was. rhs holds D vectors one after another, and work
    // holds four scratch vectors for the solver.
    matrix.assign(Band_Storage_Size(static_cast<int>(N), static_cast<int>(B)), 0.0);
    rhs.assign(static_cast<size_t>(N) * D, 0.0);
    scale.assign(static_cast<size_t>(N), 0.0);
    work.assign(static_cast<size_t>(N) * 4, 0.0);
  } catch (const std::bad_alloc &) {
    allocationFailure();
    return 0;
  }
  if (D == 3) std::printf("Filling of M-matrix and vec-v\n");

  constexpr int kWindow = D == 2 ? 16 : 64;
  double sumRho = 0.0;
  size_t index[kWindow];
  double weight[kWindow];
  for (size_t p = 0; p < count; ++p) {
    const int *k = &spans[p * D];
    if (k[0] == 0) continue;
    const double *nb = &basis[p * D * 4];
    for (int e = 0; e < kWindow; ++e) {
      size_t idx = 0;
      double w = 1.0;
      for (int a = D - 1; a >= 0; --a) {
        // Each axis takes two bits of e, with x in the lowest. In 2-D, e = 6 means offset 2 along
        // x and 1 along y.
        const int o = (e >> (2 * a)) & 3;
        idx = idx * n + static_cast<size_t>(k[a] - 3 + o);
        w *= nb[a * 4 + o];
      }
      index[e] = idx;
      weight[e] = w;
    }
    const double rho = pairs[p].rho;
    for (int r = 0; r < kWindow; ++r) {
      const double a = rho * weight[r];
      for (int c = 0; c < D; ++c) rhs[c * N + index[r]] += a * P::shift(pairs[p], c);
      // Added once per window row, so a pair of weight 1 counts 16 times in 2-D and 64 times in
      // 3-D. Pairs outside the domain do not count.
      sumRho += rho;
      // The window's indices grow with e, so the columns not above the row
      // are the first r + 1.
      for (int c = 0; c <= r; ++c)
        matrix[bandAt(static_cast<size_t>(N), index[r], index[c])] += a * weight[c];
    }
  }

  std::printf(D == 2 ? "smoothing coefficient = %f\n" : "smooth = %f\n", s->smoothing);
  if (s->smoothing > 0.0) {
    double *targets[D];
    for (int a = 0; a < D; ++a) targets[a] = matrix.data();
    // Multiplying by the summed weights makes the penalty grow with the data term, so scaling all
    // rho by one factor does not shift the balance between them.
    if (addBendingEnergy<D>(s, s->smoothing * sumRho, targets) != 1) {
      allocationFailure();
      return 0;
    }
  }

  const int Ni = static_cast<int>(N), Bi = static_cast<int>(B);
  Scale_Band_System(Ni, Bi, matrix.data(), rhs.data(), scale.data());
  // The scaling call was given only the start of rhs, which is component 0; the other components
  // need the same factors before they are solved.
  for (int c = 1; c < D; ++c) Mult_Vector(&rhs[c * N], Ni, scale.data());
  // The solver works on scaled unknowns, so the present control points are divided by the scales
  // here and its result is multiplied by them after each solve. Dropping either step would leave
  // the displacements in the wrong units.
  for (int c = 0; c < D; ++c)
    for (long long i = 0; i < N; ++i) ctrlOf(s, c)[i] /= scale[i];

  int iterations[3] = {0, 0, 0};
  double *w = work.data();
  const std::clock_t start = std::clock();
  for (int c = 0; c < D; ++c) {
    double *ctrl = ctrlOf(s, c);
    iterations[c] = ConjugateGradient_Procedure(Ni, Bi, matrix.data(), &rhs[c * N], ctrl, w,
                                                w + N, w + 2 * N, w + 3 * N);
    Mult_Vector(ctrl, Ni, scale.data());
    if (D == 3 && c == 0)
      for (long long i = 0; i < std::min<long long>(n + 4, N); ++i)
        std::printf("ctrl = %f\n", ctrl[i]);
  }
  const std::clock_t end = std::clock();
  std::printf("CPU time in seconds for CG-procedure: %f\n",
              static_cast<double>(end - start) / CLOCKS_PER_SEC);
  if (D == 2)
    std::printf("iterX, iterY = %d,  %d\n", iterations[0], iterations[1]);
  else
    std::printf("iterX, iterY, iterZ = %d,  %d,  %d\n", iterations[0], iterations[1],
                iterations[2]);
  // The iteration counts are only printed; the result does not depend on them.
  return 1;
}

template <int D> int showError(const TRX_Spline *s, const TRX_Field *field)
{
  using P = PairOf<D>;
  std::printf(D == 2 ? "Show_estimate_error2D: Verify_Ctrlpoints\n"
                     : "Show_estimate_error3D: Verify_Ctrlpoints\n");
  double smallest[3] = {1000000.0, 1000000.0, 1000000.0}, largest[3] = {0.0, 0.0, 0.0};
  double sumSquares = 0.0;
  // A missing field or missing pairs count as zero pairs. The minima are then printed as their
  // starting value 1000000 and the maxima as 0.
  const int count = field != nullptr && field->pairs != nullptr ? field->n_pairs : 0;
  // The field's type is not consulted, so the caller has to choose the version that matches the
  // pairs stored in it.
  const auto *pairs = count > 0 ? static_cast<const typename P::Type *>(field->pairs) : nullptr;
  for (int p = 0; p < count; ++p) {
    double d[3];
    if (D == 2)
      Spline_Eval2D(P::point(pairs[p], 0), P::point(pairs[p], 1), s, &d[0], &d[1]);
    else
      Spline_Eval3D(P::point(pairs[p], 0), P::point(pairs[p], 1), P::point(pairs[p], 2), s,
                    &d[0], &d[1], &d[2]);
    for (int a = 0; a < D; ++a) {
      const double e = std::fabs(d[a] - P::shift(pairs[p], a));
      smallest[a] = std::min(smallest[a], e);
      largest[a] = std::max(largest[a], e);
      // Squares are summed over all components but later divided by the number of pairs, so the
      // printed norm is the root mean square vector length. One pair that is off by (3, 4) gives
      // 5.
      sumSquares += e * e;
    }
  }
  // A field without pairs has no residual to speak of.
  std::printf("sum_diff_total_norm=%f\n", count > 0 ? std::sqrt(sumSquares / count) : 0.0);
  const char *axes = "XYZ";
  for (int a = 0; a < D; ++a)
    std::printf("diff_min%c,diff_max%c = %f, %f\n", axes[a], axes[a], smallest[a], largest[a]);
  return 1;
}

} // namespace

// Finds each node by Newton's method on the Legendre polynomial of degree 2m. For m = 2 the nodes
// are about 0.340 and 0.861 with weights 0.652 and 0.348. These add up to 1, half the length of
// the interval, so callers must also use the mirrored nodes.
extern "C" void Gauss_Legendre(int m, double *weights, double *nodes)
{
  const double pi = 3.141592654;
  const int points = 2 * m;
  for (int i = 0; i < m; ++i) {
    // The cosine gives a start close to the root, counted from the largest: for m = 2, i = 0 it is
    // cos(30°) = 0.866, near 0.861.
    double z = std::cos(pi * (i + 0.75) / (points + 0.5));
    double derivative = 0.0;
    for (;;) {
      double p1 = 1.0, p2 = 0.0;
      // After the three-term recurrence, p1 holds the polynomial of degree 2m at z and p2 the one
      // of degree 2m - 1; the derivative formula needs both.
      for (int j = 1; j <= points; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
      }
      derivative = points * (z * p1 - p2) / (z * z - 1.0);
      const double previous = z;
      z = previous - p1 / derivative;
      if (std::fabs(z - previous) <= 3e-11) break;
    }
    // The i-th node from the largest goes to the end: ascending order.
    nodes[m - 1 - i] = z;
    weights[m - 1 - i] = 2.0 / ((1.0 - z * z) * derivative * derivative);
  }
}

extern "C" int Add_Bending_Energy2D(const TRX_Spline *spline, double coefficient, double *matrixX,
                                    double *matrixY)
{
  if (spline == nullptr) return -1;
  double *const matrices[2] = {matrixX, matrixY};
  return addBendingEnergy<2>(spline, coefficient, matrices);
}

extern "C" int Add_Bending_Energy3D(const TRX_Spline *spline, double coefficient, double *matrixX,
                                    double *matrixY, double *matrixZ)
{
  if (spline == nullptr) return -1;
  double *const matrices[3] = {matrixX, matrixY, matrixZ};
  return addBendingEnergy<3>(spline, coefficient, matrices);
}

extern "C" int LS_Estimator_spline2D(int n_pairs, const TRX_Pair2D *pairs, TRX_Spline *spline)
{
  return fitSpline<2>(n_pairs, pairs, spline);
}

extern "C" int LS_Estimator_spline3D(int n_pairs, const TRX_Pair3D *pairs, TRX_Spline *spline)
{
  return fitSpline<3>(n_pairs, pairs, spline);
}

extern "C" int LS_Estimator_spline(int n_pairs, int n_allocated, int type, const void *pairs,
                                   TRX_Spline *spline)
{
  std::printf("LS_Estimator_spline in estimateur_spline\n");
  // Refuses a pair count beyond the allocated room before the untyped pointer is cast and read.
  if (n_pairs > n_allocated) return 0;
  if (type == TRX_FIELD_2D)
    return LS_Estimator_spline2D(n_pairs, static_cast<const TRX_Pair2D *>(pairs), spline);
  return LS_Estimator_spline3D(n_pairs, static_cast<const TRX_Pair3D *>(pairs), spline);
}

extern "C" double Spline_Trsf_Estimation(TRX_Spline *spline, TRX_Field *field)
{
  if (spline == nullptr || field == nullptr) return 0.0;
  std::printf("Estimate Spline Transformation\n");
  std::printf("number of vectors = %d\n", field->n_pairs);
  // The caller's field stays reversed even when the fit fails, so repeating the call with the same
  // field would reverse it again.
  invert_field(field);
  if (LS_Estimator_spline(field->n_pairs, field->n_allocated, field->type, field->pairs,
                          spline) != 0)
    return 1.0;
  std::printf("LS_Estimator_spline-Function didn't work out.\n");
  return 0.0;
}

extern "C" int Show_estimate_error2D(const TRX_Spline *spline, const TRX_Field *field)
{
  return showError<2>(spline, field);
}

extern "C" int Show_estimate_error3D(const TRX_Spline *spline, const TRX_Field *field)
{
  return showError<3>(spline, field);
}
