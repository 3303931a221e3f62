// Small fixed-size matrices of the image library.
//
// Mat<R, C, T> holds R x C elements of T row after row inside the object;
// every element access checks both indices and throws ErrRange.  LUMat is the
// LU decomposition of a square matrix (Crout, implicit row scaling, partial
// pivoting) on which Inv and Det rest; Sym is a symmetric matrix kept as its
// lower triangle, with the cyclic Jacobi diagonalisation.
//
// The algorithms are compiled once in Mat.cpp for the sizes the library
// uses: LUMat, Inv and Det for 3, 4 and 20 doubles; Transpose and Mul for
// 3 x 3 floats; Sym of 3 floats.
#ifndef VOX_MAT_H
#define VOX_MAT_H

#include "vox/Exception.h"

#include <string>

namespace vox {

// "Range error (access to an out-of-bound element)"
class ErrRange : public Exception {
public:
  explicit ErrRange(const std::string& location);
};

// "Singular matrix exception"
class ErrMatSingular : public Exception {
public:
  explicit ErrMatSingular(const std::string& location);
};

// "Algorithm did not converge"
class ErrConvergence : public Exception {
public:
  explicit ErrConvergence(const std::string& location);
};

[[noreturn]] void throwRangeError(const char* location);

template <int R, int C, class T>
class Mat {
  static_assert(R > 0 && C > 0, "a matrix has at least one element");

public:
  Mat() : e_{} {}  // every element 0

  T& operator()(int i, int j) {
    check(i, j, "Mat::operator()(Index,Index)");
    return e_[i * C + j];
  }
  T operator()(int i, int j) const {
    check(i, j, "Mat::operator()(Index,Index) const");
    return e_[i * C + j];
  }
  T getValue(int i, int j) const {
    check(i, j, "Mat::getValue(Index,Index)");
    return e_[i * C + j];
  }
  void setValue(int i, int j, T value) {
    check(i, j, "Mat::setValue(Index,Index)");
    e_[i * C + j] = value;
  }

  // The R * C elements, row-major, for loops that have checked their bounds.
  T* data() { return e_; }
  const T* data() const { return e_; }

private:
  static void check(int i, int j, const char* location) {
    if (i < 0 || i >= R || j < 0 || j >= C) throwRangeError(location);
  }

  T e_[R * C];
};

// LU decomposition of a D x D matrix, of its rows in pivoted order.
template <int D, class T>
class LUMat {
public:
  // Decomposes a copy of a; throws ErrMatSingular when a row's largest
  // magnitude is below 1000 times the double tolerance.
  explicit LUMat(const Mat<D, D, T>& a);

  // Replaces b (D values) by the solution x of a x = b.
  void solve(T* b) const;
  // The sign of the row permutation times the product of the diagonal.
  T determinant() const;

private:
  Mat<D, D, T> lu_;   // L below the diagonal (unit diagonal implied), U on and above
  int pivot_[D];      // row swapped with row j at step j
  int sign_;          // +1 or -1
  T scale_[D];        // 1 / largest magnitude of each input row
};

// y = inverse of a (a unchanged; y may be a).  A singular matrix throws
// ErrMatSingular with "Inv( Mat, Mat )" added to its stack.
template <int D, class T>
void Inv(Mat<D, D, T>& y, const Mat<D, D, T>& a);

// The determinant of a, or 0 when the decomposition finds a singular.
template <int D, class T>
T Det(const Mat<D, D, T>& a);

// out = a transposed, and out = a x b (sums over k in order); out may be
// one of the operands.
template <int D, class T>
void Transpose(Mat<D, D, T>& out, const Mat<D, D, T>& a);
template <int D, class T>
void Mul(Mat<D, D, T>& out, const Mat<D, D, T>& a, const Mat<D, D, T>& b);

// Symmetric D x D matrix stored as its lower triangle: element (a, b) at
// b + a (a + 1) / 2 when a >= b, and symmetrically.
template <int D, class T>
class Sym {
public:
  Sym() : e_{} {}

  T operator()(int a, int b) const {
    check(a, b, "T Sym::operator() const");
    return e_[position(a, b)];
  }
  T& operator()(int a, int b) {
    check(a, b, "T& Sym::operator()");
    return e_[position(a, b)];
  }

  // The full matrix, (i, j) and (j, i) both from the triangle.
  void toMat(Mat<D, D, T>& out) const;

  // Cyclic Jacobi rotations on a, a full copy of the symmetric matrix whose
  // upper triangle is destroyed.  The caller sets v to the identity and the
  // work vectors b and z to zero; on return d holds the eigenvalues
  // (unsorted) and column k of v the eigenvector of d[k].  Returns the number
  // of rotations; throws ErrConvergence after 50 sweeps.
  static int Diagonalize(Mat<D, D, T>& a, int n, Mat<D, D, T>& v, T* d, T* b, T* z);

private:
  static int position(int a, int b) { return a < b ? a + b * (b + 1) / 2 : b + a * (a + 1) / 2; }
  static void check(int a, int b, const char* location) {
    if (a < 0 || a >= D || b < 0 || b >= D) throwRangeError(location);
  }

  T e_[D * (D + 1) / 2];
};

}  // namespace vox

#endif
