/*
 * Diagonalises a symmetric matrix in stages that hand their results on through two arrays. The
 * input is copied into the eigenvector matrix, which the Householder reduction overwrites with its
 * transformation while it fills the work array; the QL step then turns that array's diagonal into
 * eigenvalues and rotates the same matrix into eigenvectors. The reduction must therefore run
 * before the QL step. The sorted entry point finally orders the values, moves the columns to match
 * and rescales them. A QL step that does not converge makes both entry points return 0.
 */
#include "blockmatching/TRX_Eigen.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxQLIterations = 30;

// Column j of the accumulated transformation becomes the j-th basis vector
// of the tridiagonal form; rows are treated from the last to the second.
void reduceRows(int n, double *a, double *e, double *d)
{
  // Only the lower triangle of the input is read; the upper one serves as storage for the scaled
  // reflection vectors.
  auto A = [a, n](int i, int j) -> double & { return a[i * n + j]; };
  for (int i = n - 1; i > 0; --i) {
    const int l = i - 1;
    double h = 0.0;
    if (l > 0) {
      double scale = 0.0;
      // Dividing the row by this sum keeps the squares below from overflowing or underflowing. A
      // zero sum means there is nothing to eliminate, and h stays 0 to say so.
      for (int k = 0; k <= l; ++k) scale += std::fabs(A(i, k));
      if (scale == 0.0) {
        e[i] = A(i, l);
      } else {
        for (int k = 0; k <= l; ++k) {
          A(i, k) /= scale;
          h += A(i, k) * A(i, k);
        }
        double f = A(i, l);
        // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits. For a row
        // (3, 4), scale is 7, g is -5/7, e[i] is -5 and h becomes 45/49.
        double g = f > 0.0 ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        A(i, l) = f - g;
        f = 0.0;
        for (int j = 0; j <= l; ++j) {
          A(j, i) = A(i, j) / h;
          g = 0.0;
          // The product with the symmetric matrix is split in two so that both loops stay in the
          // lower triangle.
          for (int k = 0; k <= j; ++k) g += A(j, k) * A(i, k);
          for (int k = j + 1; k <= l; ++k) g += A(k, j) * A(i, k);
          e[j] = g / h;
          f += e[j] * A(i, j);
        }
        const double hh = f / (h + h);
        for (int j = 0; j <= l; ++j) {
          f = A(i, j);
          e[j] = g = e[j] - hh * f;
          // Symmetric rank-two update of the lower triangle. k stops at j because e[k] has been
          // corrected only that far.
          for (int k = 0; k <= j; ++k) A(j, k) -= f * e[k] + g * A(i, k);
        }
      }
    } else {
      e[i] = A(i, l);
    }
    // d[i] holds h for now; the accumulation below tests it to skip rows without a reflection,
    // then replaces it with the diagonal element.
    d[i] = h;
  }
  d[0] = 0.0;
  e[0] = 0.0;
  // Accumulate the reflections into a.
  for (int i = 0; i < n; ++i) {
    const int l = i - 1;
    if (d[i] != 0.0) {
      for (int j = 0; j <= l; ++j) {
        double g = 0.0;
        for (int k = 0; k <= l; ++k) g += A(i, k) * A(k, j);
        for (int k = 0; k <= l; ++k) A(k, j) -= g * A(k, i);
      }
    }
    d[i] = A(i, i);
    A(i, i) = 1.0;
    // Row and column i become those of the identity, so the next, larger block starts from a valid
    // transformation.
    for (int j = 0; j <= l; ++j) A(j, i) = A(i, j) = 0.0;
  }
}

} // namespace

extern "C" int _householder_tridiag(int n, double *a, double *work)
{
  if (n < 1)
    return 1;
  double *e = work;
  double *d = work + n;
  reduceRows(n, a, e, d);
  // e[i] coupled rows i-1 and i; store it where it couples rows i and i+1.
  for (int i = 1; i < n; ++i) e[i - 1] = e[i];
  e[n - 1] = 0.0;
  return 1;
}

extern "C" int E_DMVVpropMatTriDiag(double *work, double *z, int n)
{
  double *e = work;
  double *d = work + n;
  for (int l = 0; l < n; ++l) {
    int iterations = 0;
    for (;;) {
      int m = l;
      for (; m < n - 1; ++m) {
        const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        // e[m] is negligible when adding it no longer changes the sum in double precision. If no
        // such position exists, m ends at n - 1 and the whole remainder is one block.
        if (std::fabs(e[m]) + dd == dd)
          break;
      }
      if (m == l)
        break;
      if (iterations == kMaxQLIterations) {
        std::fputs("E_DMVVpropMatTriDiag : Too many iterations\n", stderr);
        return 0;
      }
      ++iterations;
      // e[l] is not zero here, or the scan would have stopped at m == l. The shift is an
      // eigenvalue of the leading 2 x 2 block: for diagonal (2, 2) and off-diagonal 1, g is 0, r
      // is 1 and the shift is 2 - 1 = 1. If that block is the whole matrix, one sweep leaves 1 and
      // 3 on the diagonal.
      double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
      double r = std::sqrt(g * g + 1.0);
      g = d[m] - d[l] + e[l] / (g + (g >= 0.0 ? r : -r));
      double s = 1.0, c = 1.0, p = 0.0;
      for (int i = m - 1; i >= l; --i) {
        double f = s * e[i];
        const double b = c * e[i];
        // Dividing by the larger of the two keeps the ratio within 1, so its square cannot
        // overflow.
        if (std::fabs(f) >= std::fabs(g)) {
          c = g / f;
          r = std::sqrt(c * c + 1.0);
          e[i + 1] = f * r;
          s = 1.0 / r;
          c *= s;
        } else {
          s = f / g;
          r = std::sqrt(s * s + 1.0);
          e[i + 1] = g * r;
          c = 1.0 / r;
          s *= c;
        }
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2.0 * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
        // The same rotation is applied to columns i and i + 1 of z, which keeps the columns
        // matched to the diagonal.
        for (int k = 0; k < n; ++k) {
          f = z[k * n + i + 1];
          z[k * n + i + 1] = s * z[k * n + i] + c * f;
          z[k * n + i] = c * z[k * n + i] - s * f;
        }
      }
      d[l] -= p;
      e[l] = g;
      e[m] = 0.0;
    }
  }
  return 1;
}

extern "C" int _eigen_sym_mat(int n, const double *A, double *values, double *vectors)
{
  for (int i = 0; i < n * n; ++i) vectors[i] = A[i];
  std::vector<double> work(2 * static_cast<size_t>(n));
  _householder_tridiag(n, vectors, work.data());
  // On failure values is not written, but vectors already holds partly rotated columns.
  if (E_DMVVpropMatTriDiag(work.data(), vectors, n) != 1)
    return 0;
  for (int i = 0; i < n; ++i) values[i] = work[n + i];
  return 1;
}

extern "C" void _sort_values_with_index(double *values, int *index, int first, int last)
{
  auto swap = [values, index](int i, int j) {
    std::swap(values[i], values[j]);
    std::swap(index[i], index[j]);
  };
  while (first < last) {
    // The middle element becomes the pivot, so input already in order still splits evenly. The
    // left part is sorted by recursion, the right part by the loop.
    swap(first, (first + last) / 2);
    int left = first;
    for (int i = first + 1; i <= last; ++i)
      if (values[i] < values[first])
        swap(++left, i);
    swap(first, left);
    _sort_values_with_index(values, index, first, left - 1);
    first = left + 1;
  }
}

extern "C" void _swap_mat_columns(int n, double *M, int i, int j)
{
  for (int k = 0; k < n; ++k) std::swap(M[k * n + i], M[k * n + j]);
}

extern "C" int _sorted_eigen_sym_mat(const double *A, double *values, double *vectors, int n)
{
  if (n < 1)
    return 1;
  if (_eigen_sym_mat(n, A, values, vectors) != 1)
    return 0;
  // order[i]: unsorted column of the i-th smallest value; column[j]: the
  // unsorted column sitting at position j of vectors.
  std::vector<int> order(n), column(n);
  for (int i = 0; i < n; ++i) order[i] = column[i] = i;
  _sort_values_with_index(values, order.data(), 0, n - 1);
  for (int i = 0; i < n; ++i) {
    // Positions before i are settled, so the search starts at i. For order (2, 0, 1), column goes
    // from (0, 1, 2) to (2, 1, 0) and then (2, 0, 1).
    int j = i;
    while (j < n && column[j] != order[i]) ++j;
    if (j != i && j < n) {
      std::swap(column[i], column[j]);
      _swap_mat_columns(n, vectors, i, j);
    }
  }
  // Rotations preserve length except for rounding, which this pass removes; the threshold avoids
  // dividing by a length close to zero.
  for (int j = 0; j < n; ++j) {
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += vectors[k * n + j] * vectors[k * n + j];
    if (sum < 1e-12)
      continue;
    const double norm = std::sqrt(sum);
    for (int k = 0; k < n; ++k) vectors[k * n + j] /= norm;
  }
  return 1;
}
