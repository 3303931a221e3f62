/*
 * Solves, inverts and diagonalises small square matrices. Inv and Det both build an LUMat, whose
 * constructor factors a copy of the matrix; Inv then calls solve once per unit vector, while Det
 * multiplies the diagonal. Sym::Diagonalize is independent of this and works by Jacobi rotations
 * on a full matrix, such as toMat produces. The templates are defined here, so callers can link
 * only to the instantiations at the end.
 */
#include "vox/Mat.h"

#include "vox/Limits.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vox {

ErrRange::ErrRange(const std::string& location)
    : Exception(location, "Range error (access to an out-of-bound element)") {}

ErrMatSingular::ErrMatSingular(const std::string& location)
    : Exception(location, "Singular matrix exception") {}

ErrConvergence::ErrConvergence(const std::string& location)
    : Exception(location, "Algorithm did not converge") {}

void throwRangeError(const char* location) { throw ErrRange(location); }

// Element (i, j) of an n x n row-major array whose indices the loop keeps in
// range.
#define AT(m, i, j) (m)[(i) * D + (j)]

template <int D, class T>
LUMat<D, T>::LUMat(const Mat<D, D, T>& matrix) : lu_(matrix), pivot_{}, sign_(1), scale_{} {
  const T eps = static_cast<T>(epsilon<double>);
  T* a = lu_.data();
  for (int i = 0; i < D; ++i) {
    T big = 0;
    for (int j = 0; j < D; ++j) big = std::max(big, std::fabs(AT(a, i, j)));
    // The limit is absolute: a row whose largest magnitude is under 1e-9 counts as singular, so
    // even 1e-10 times the identity is rejected.
    if (big / 1000 < eps) throw ErrMatSingular("LUMat<D,T>( Matrix<D,T>& )");
    scale_[i] = 1 / big;
  }
  // Works column by column: the entries above the diagonal come first, because the sums for the
  // rows below use them.
  for (int j = 0; j < D; ++j) {
    for (int i = 0; i < j; ++i) {
      T sum = AT(a, i, j);
      for (int k = 0; k < i; ++k) sum -= AT(a, i, k) * AT(a, k, j);
      AT(a, i, j) = sum;
    }
    T best = 0;
    int p = j;
    for (int i = j; i < D; ++i) {
      T sum = AT(a, i, j);
      for (int k = 0; k < j; ++k) sum -= AT(a, i, k) * AT(a, k, j);
      AT(a, i, j) = sum;
      // Scaling compares candidates relative to their rows: a 1 in a row whose largest input was
      // 1000 has merit 0.001 and loses to a 1 in a row whose largest was 1.
      const T merit = scale_[i] * std::fabs(sum);
      if (merit > best) {
        best = merit;
        p = i;
      }
    }
    if (p != j) {
      for (int k = 0; k < D; ++k) std::swap(AT(a, p, k), AT(a, j, k));
      sign_ = -sign_;
      // Row j is finished, so only the scale of the row moved down to p is still needed.
      scale_[p] = scale_[j];
    }
    pivot_[j] = p;
    // A pivot that vanished after the elimination is replaced by a tiny one,
    // so that a nearly singular matrix still gives a (huge) result.
    if (std::fabs(AT(a, j, j)) < eps) AT(a, j, j) = 2 * eps;
    for (int i = j + 1; i < D; ++i) AT(a, i, j) /= AT(a, j, j);
  }
}

template <int D, class T>
void LUMat<D, T>::solve(T* b) const {
  const T* a = lu_.data();
  int first = -1;  // first row with a non-zero right-hand side
  for (int i = 0; i < D; ++i) {
    // Replays the row swaps on b while substituting forward: with pivot_[0] = 2, b[2] moves to the
    // front and b[0] takes its place. Rows before the first non-zero value contribute nothing and
    // are skipped.
    const int p = pivot_[i];
    T t = b[p];
    b[p] = b[i];
    if (first >= 0) {
      for (int k = first; k < i; ++k) t -= AT(a, i, k) * b[k];
    } else if (t != 0) {
      first = i;
    }
    b[i] = t;
  }
  for (int i = D - 1; i >= 0; --i) {
    T t = b[i];
    for (int k = i + 1; k < D; ++k) t -= AT(a, i, k) * b[k];
    b[i] = t / AT(a, i, i);
  }
}

template <int D, class T>
T LUMat<D, T>::determinant() const {
  T det = static_cast<T>(sign_);
  for (int i = 0; i < D; ++i) det *= lu_.data()[i * D + i];
  return det;
}

template <int D, class T>
void Inv(Mat<D, D, T>& y, const Mat<D, D, T>& a) {
  try {
    // The factors are a separate copy, finished before y is written; hence y may be a, and a
    // singular matrix leaves y unchanged.
    const LUMat<D, T> lu(a);
    T* out = y.data();
    for (int i = 0; i < D; ++i) {
      T b[D] = {};
      b[i] = 1;
      lu.solve(b);
      for (int k = 0; k < D; ++k) AT(out, k, i) = b[k];
    }
  } catch (ErrMatSingular& e) {
    e.addStack("Inv( Mat, Mat )");
    throw e;
  }
}

template <int D, class T>
T Det(const Mat<D, D, T>& a) {
  try {
    return LUMat<D, T>(a).determinant();
  } catch (const ErrMatSingular&) {
    // Reached only for a nearly zero row. Dependent rows get a tiny pivot instead: (1,0,0),
    // (0,1,0), (0,1,0) gives 2e-12, not 0.
    return 0;
  }
}

template <int D, class T>
void Transpose(Mat<D, D, T>& out, const Mat<D, D, T>& a) {
  Mat<D, D, T> t;
  for (int i = 0; i < D; ++i)
    for (int j = 0; j < D; ++j) AT(t.data(), i, j) = AT(a.data(), j, i);
  out = t;
}

template <int D, class T>
void Mul(Mat<D, D, T>& out, const Mat<D, D, T>& a, const Mat<D, D, T>& b) {
  Mat<D, D, T> t;
  for (int i = 0; i < D; ++i)
    for (int j = 0; j < D; ++j) {
      T sum = 0;
      for (int k = 0; k < D; ++k) sum += AT(a.data(), i, k) * AT(b.data(), k, j);
      AT(t.data(), i, j) = sum;
    }
  out = t;
}

template <int D, class T>
void Sym<D, T>::toMat(Mat<D, D, T>& out) const {
  for (int i = 0; i < D; ++i)
    for (int j = 0; j <= i; ++j) {
      const T v = e_[position(i, j)];
      AT(out.data(), i, j) = v;
      AT(out.data(), j, i) = v;
    }
}

// Between sweeps b holds the diagonal and z gathers the changes of the current sweep, while d is
// kept up to date for choosing the rotations. Only the first n rows and columns are used, so n may
// not exceed D.
template <int D, class T>
int Sym<D, T>::Diagonalize(Mat<D, D, T>& a, int n, Mat<D, D, T>& v, T* d, T* b, T* z) {
  const T eps = epsilon<T>;
  // Replaces (g, h) by (g - s (h + g tau), h + s (g - h tau)).
  auto rotate = [](T& g, T& h, T s, T tau) {
    const T gg = g, hh = h;
    g = gg - s * (hh + gg * tau);
    h = hh + s * (gg - hh * tau);
  };
  for (int i = 0; i < n; ++i) {
    b[i] = d[i] = a(i, i);
    z[i] = 0;
  }
  int rotations = 0;
  for (int sweep = 0; sweep < 50; ++sweep) {
    T sm = 0;
    for (int p = 0; p < n - 1; ++p)
      for (int q = p + 1; q < n; ++q) sm += std::fabs(a(p, q));
    // A matrix that is already diagonal returns 0 here. A NaN above the diagonal never passes this
    // test and ends in ErrConvergence.
    if (sm < eps) return rotations;
    // The first four sweeps rotate only the larger elements: with n = 3 and sm = 0.9 the threshold
    // is 0.02.
    const T tresh = sweep < 4 ? static_cast<T>(0.2) * sm / static_cast<T>(n * n) : 0;
    for (int p = 0; p < n - 1; ++p) {
      for (int q = p + 1; q < n; ++q) {
        const T g = 100 * std::fabs(a(p, q));
        if (sweep >= 4 && g < eps * std::fabs(d[p]) && g < eps * std::fabs(d[q])) {
          a(p, q) = 0;
          continue;
        }
        // Also keeps a zero element from reaching the divisions by a(p, q) below.
        if (!(std::fabs(a(p, q)) > tresh)) continue;
        T h = d[q] - d[p];
        T t;
        if (g < eps * std::fabs(h)) {
          t = a(p, q) / h;
        } else {
          // t is the tangent of the smaller rotation angle. With d[p] = d[q] = 2 and a(p, q) = 1,
          // theta is 0 and t is 1, so the diagonal becomes 1 and 3.
          const T theta = static_cast<T>(0.5) * h / a(p, q);
          t = 1 / (std::fabs(theta) + std::sqrt(theta * theta + 1));
          if (theta < 0) t = -t;
        }
        const T c = 1 / std::sqrt(t * t + 1);
        const T s = t * c;
        const T tau = s / (1 + c);
        h = t * a(p, q);
        z[p] -= h;
        z[q] += h;
        d[p] -= h;
        d[q] += h;
        a(p, q) = 0;
        // Three ranges of k, so that each access stays in the upper triangle.
        for (int k = 0; k < p; ++k) rotate(a(k, p), a(k, q), s, tau);
        for (int k = p + 1; k < q; ++k) rotate(a(p, k), a(k, q), s, tau);
        for (int k = q + 1; k < n; ++k) rotate(a(p, k), a(q, k), s, tau);
        for (int k = 0; k < n; ++k) rotate(v(k, p), v(k, q), s, tau);
        ++rotations;
      }
    }
    for (int i = 0; i < n; ++i) {
      // Rebuilding d from the summed changes limits the rounding error that many small updates
      // would leave.
      b[i] += z[i];
      d[i] = b[i];
      z[i] = 0;
    }
  }
  // Convergence is tested only at the start of a sweep, so the result of the fiftieth is not
  // examined.
  throw ErrConvergence("Sym<D,T>::Diagonalize(...) [Jacobi]");
}

#undef AT

// Another size or type needs its own instantiation here, or its callers fail to link.
#define VOX_MAT_SQUARE(D, T)                                       \
  template class LUMat<D, T>;                                      \
  template void Inv<D, T>(Mat<D, D, T>&, const Mat<D, D, T>&);     \
  template T Det<D, T>(const Mat<D, D, T>&);
VOX_MAT_SQUARE(3, double)
VOX_MAT_SQUARE(4, double)
VOX_MAT_SQUARE(20, double)
#undef VOX_MAT_SQUARE

template void Transpose<3, float>(Mat<3, 3, float>&, const Mat<3, 3, float>&);
template void Mul<3, float>(Mat<3, 3, float>&, const Mat<3, 3, float>&, const Mat<3, 3, float>&);
template class Sym<3, float>;

}  // namespace vox
