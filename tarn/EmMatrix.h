// Dense matrices of doubles for the tissue classifications, and the text
// files that carry the classification parameters between the steps.
//
// EmMatrix holds class means, prior tables and the normal equations of the
// bias-field fit; EmCovarianceMatrix is its square form, with a determinant
// and an inverse for sizes 1 to 4, and the loading and writing of a set of p
// covariance matrices n x n kept side by side as one text matrix of n rows
// and n*p columns.
//
// Text format: one line per row, values in the %.15g form separated by ",",
// no separator after the last value.  Reading accepts any one separator
// character per file (a blank or a tab included), CR LF line ends, and
// exponents of any number of digits; numbers are read and written in the C
// locale whatever locale the program runs in.
#ifndef TARN_EMMATRIX_H
#define TARN_EMMATRIX_H

#include "vox/Exception.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace tarn {

class EmMatrix {
public:
  // "IO Error on file access"
  class IOError : public vox::Exception {
  public:
    explicit IOError(const std::string& location);
  };
  // "Invalid file format"
  class InvalidFileFormat : public vox::Exception {
  public:
    explicit InvalidFileFormat(const std::string& location);
  };
  // "Invalid matrix size"
  class InvalidSize : public vox::Exception {
  public:
    explicit InvalidSize(const std::string& location);
  };

  // The empty matrix: 0 x 0, no data.
  EmMatrix() = default;
  // Copies: a source of 0 rows or columns throws InvalidSize (from allocate).
  EmMatrix(const EmMatrix& source);
  EmMatrix& operator=(const EmMatrix& source);
  // Moves take the source's block and leave the source empty.
  EmMatrix(EmMatrix&& source) noexcept;
  EmMatrix& operator=(EmMatrix&& source) noexcept;
  ~EmMatrix();

  // rows x columns zeros in place of the old contents; a size of 0 or less
  // throws InvalidSize ("EmMatrix::allocate") and changes nothing.
  void allocate(int rows, int columns);
  void zero();
  void scale(double factor);
  // Adds b element by element; another size throws InvalidSize ("EmMatrix::add").
  void add(const EmMatrix& b);
  // This matrix becomes a x b, reallocated when its size differs; a's
  // columns other than b's rows throw InvalidSize ("EmMatrix::mul").  This
  // matrix may be a or b.
  void mul(const EmMatrix& a, const EmMatrix& b);

  // Replaces the matrix by the one of the text file; on failure the matrix
  // is unchanged.  Throws IOError (cannot open), InvalidFileFormat (the
  // detail appended to the location "EmMatrix::load (<name>)": unexpected
  // eof, double reading failed, lines should share the same size, wrong
  // separator) or InvalidSize (no row).
  void load(const std::string& fileName);
  // Writes the text file through a temporary name renamed into place, so an
  // older file survives a failed write; throws IOError ("EmMatrix::write").
  void write(const std::string& fileName) const;
  // The matrix for the log: fixed notation, 4 decimals, fields of 10; the
  // label before the first row, blanks of its length before the others.
  // The stream keeps that format afterwards.
  void print(std::ostream& out, const std::string& label) const;

  // Inverts this matrix in place when s is square of 20 x 20 (the bias-field
  // fit passes the matrix itself).  s not square throws InvalidSize
  // ("EmMatrix::gmm_inverse"); a square s of another size prints
  // "ERROR Matrix size not handle", leaves this matrix unchanged and throws
  // InvalidSize ("EmMatrix::gmm_inverse"), so that no caller goes on with
  // the matrix taken for its inverse.  A singular matrix throws
  // vox::ErrMatSingular.
  void gmm_inverse(const EmMatrix& s);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  bool empty() const { return rows_ == 0; }
  // Row i: columns() contiguous values; rows follow each other in one block.
  double* operator[](int i) { return block_.get() + static_cast<size_t>(i) * columns_; }
  const double* operator[](int i) const { return block_.get() + static_cast<size_t>(i) * columns_; }
  double& operator()(int i, int j) { return (*this)[i][j]; }
  double operator()(int i, int j) const { return (*this)[i][j]; }
  // The rows() * columns() values, row after row; null when empty.
  double* data() { return block_.get(); }
  const double* data() const { return block_.get(); }

private:
  void release() noexcept;

  std::unique_ptr<double[]> block_;
  int rows_ = 0;
  int columns_ = 0;
};

class EmCovarianceMatrix : public EmMatrix {
public:
  // "Determinant and inverse functions are only handled for a fixed size
  // (smaller or equal to 4)"
  class SizeNotHandled : public vox::Exception {
  public:
    explicit SizeNotHandled(const std::string& location);
  };

  // A set of p matrices of one size n x n.
  using Set = std::vector<EmCovarianceMatrix>;

  EmCovarianceMatrix() = default;

  void allocate(int n) { EmMatrix::allocate(n, n); }
  // For 1 to 4 rows; other sizes throw SizeNotHandled.  A singular 3 x 3 or
  // 4 x 4 matrix gives 0.
  double determinant() const;
  // This matrix becomes the inverse of s (1 to 4 rows); a singular s throws
  // vox::ErrMatSingular ("EmCovarianceMatrix::inverse"), more rows leave
  // this matrix zeroed and throw SizeNotHandled.  s may be this matrix.
  void inverse(const EmCovarianceMatrix& s);

  // p matrices of n x n zeros; n <= 0 throws EmMatrix::InvalidSize.
  static Set createSet(int p, int n);
  static Set copySet(const Set& source);
  // Reads a set from one text matrix of n rows and n*p columns; the column
  // count not a multiple of the row count throws InvalidFileFormat.
  static Set load(const std::string& fileName);
  // Writes the set side by side; matrices of different row counts (or an
  // empty set) throw EmMatrix::InvalidSize.
  static void writeCovarianceSet(const Set& set, const std::string& fileName);
};

// Rounds the values to integers in place so that their sum is the rounded
// sum of the inputs (nearest, exact halves toward zero); values all within
// 1e-10 of integers are left as they are.
void roundPreservingSum(double* values, int count);

// Writes the bytes through imagefile::WriteFileThroughTemporary (a temporary
// of this process and call beside the file, a checked close, a rename): the
// file is replaced whole or not at all.  A failure throws EmMatrix::IOError
// with the location and leaves no temporary.
void writeFileThroughTemporary(const std::string& fileName, const std::string& bytes, const char* location);

}  // namespace tarn

#endif
