/*
 * Implements a dense row-major matrix of doubles with text input and output, a covariance matrix
 * with determinants and inverses up to 4 x 4, and a rounding that keeps a sum. Sizes and storage
 * change together through allocate, release and the moves, so a matrix without storage is 0 x 0.
 * Matrix sets travel through the same text format, laid side by side in one wide matrix that load
 * splits and writeCovarianceSet joins. Failures are reported by exceptions that carry the name of
 * the operation.
 */
#include "tarn/EmMatrix.h"

#include "vox/Mat.h"
#include "vox/RoundHalfTowardZero.h"
#include "vox/imagefile/FileSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>

namespace tarn {

EmMatrix::IOError::IOError(const std::string& location)
    : vox::Exception(location, "IO Error on file access") {}
EmMatrix::InvalidFileFormat::InvalidFileFormat(const std::string& location)
    : vox::Exception(location, "Invalid file format") {}
EmMatrix::InvalidSize::InvalidSize(const std::string& location)
    : vox::Exception(location, "Invalid matrix size") {}
EmCovarianceMatrix::SizeNotHandled::SizeNotHandled(const std::string& location)
    : vox::Exception(location,
                     "Determinant and inverse functions are only handled for a fixed size "
                     "(smaller or equal to 4)") {}

// allocate refuses empty sizes, so copying a 0 x 0 matrix throws InvalidSize, whereas moving one
// is allowed.
EmMatrix::EmMatrix(const EmMatrix& source)
{
  allocate(source.rows_, source.columns_);
  std::copy_n(source.data(), static_cast<size_t>(rows_) * columns_, data());
}

EmMatrix& EmMatrix::operator=(const EmMatrix& source)
{
  // Without this test a self-assignment would replace the block with zeros before reading it.
  if (this != &source) {
    allocate(source.rows_, source.columns_);
    std::copy_n(source.data(), static_cast<size_t>(rows_) * columns_, data());
  }
  return *this;
}

EmMatrix::EmMatrix(EmMatrix&& source) noexcept
    : block_(std::move(source.block_)), rows_(source.rows_), columns_(source.columns_)
{
  // The block has moved away, so the sizes must drop to 0 as well, or later loops over the source
  // would run through a null pointer.
  source.rows_ = source.columns_ = 0;
}

EmMatrix& EmMatrix::operator=(EmMatrix&& source) noexcept
{
  if (this != &source) {
    block_ = std::move(source.block_);
    rows_ = source.rows_;
    columns_ = source.columns_;
    source.rows_ = source.columns_ = 0;
  }
  return *this;
}

EmMatrix::~EmMatrix() { release(); }

void EmMatrix::release() noexcept
{
  block_.reset();
  rows_ = columns_ = 0;
}

// Discards the old contents even when the size stays the same; the new elements are 0.
void EmMatrix::allocate(int rows, int columns)
{
  if (rows <= 0 || columns <= 0) throw InvalidSize("EmMatrix::allocate");
  // The new block is obtained before the old one is dropped, so a failed allocation leaves the
  // matrix unchanged. The cast makes the product size_t, where int could overflow.
  std::unique_ptr<double[]> block(new double[static_cast<size_t>(rows) * columns]());
  block_ = std::move(block);
  rows_ = rows;
  columns_ = columns;
}

void EmMatrix::zero()
{
  std::fill_n(data(), static_cast<size_t>(rows_) * columns_, 0.0);
}

void EmMatrix::scale(double factor)
{
  double* values = data();
  for (size_t i = 0, n = static_cast<size_t>(rows_) * columns_; i < n; ++i) values[i] *= factor;
}

void EmMatrix::add(const EmMatrix& b)
{
  if (rows_ != b.rows_ || columns_ != b.columns_) throw InvalidSize("EmMatrix::add");
  double* values = data();
  const double* other = b.data();
  for (size_t i = 0, n = static_cast<size_t>(rows_) * columns_; i < n; ++i) values[i] += other[i];
}

// A 2 x 3 matrix times a 3 x 4 one gives 2 x 4. The target may be one of the operands: the product
// is then built aside, because writing in place would spoil elements still to be read.
void EmMatrix::mul(const EmMatrix& a, const EmMatrix& b)
{
  if (a.columns_ != b.rows_) throw InvalidSize("EmMatrix::mul");
  EmMatrix product;
  EmMatrix* out = (this == &a || this == &b) ? &product : this;
  // A block of the right shape is reused without clearing, since the loops below assign each
  // element.
  if (out->rows_ != a.rows_ || out->columns_ != b.columns_) out->allocate(a.rows_, b.columns_);
  for (int i = 0; i < a.rows_; ++i)
    for (int j = 0; j < b.columns_; ++j) {
      double sum = 0.0;
      for (int k = 0; k < a.columns_; ++k) sum += a(i, k) * b(k, j);
      (*out)(i, j) = sum;
    }
  if (out == &product) *this = std::move(product);
}

namespace {

// Reads the whole file, a carriage return before a line feed dropped.
bool readText(const std::string& fileName, std::string& text)
{
  // Binary mode leaves the line ends untouched, so the removal below treats them the same way on
  // every platform. A carriage return elsewhere in a line is kept.
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return false;
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return false;
  text.clear();
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text.push_back(raw[i]);
  return true;
}

}  // namespace

// Each turn of the loop reads one number and the character after it. A line feed ends the row; the
// first other character becomes the separator that later ones must match. So "1,2" followed by
// "3;4" fails at the semicolon.
void EmMatrix::load(const std::string& fileName)
{
  const std::string location = "EmMatrix::load (" + fileName + ")";
  std::string text;
  if (!readText(fileName, text)) throw IOError(location);

  std::istringstream in(text);
  // The classic locale keeps the point as decimal sign, whatever the global locale is.
  in.imbue(std::locale::classic());
  std::vector<double> values;
  char separator = 0;
  bool haveSeparator = false;
  long long rowLength = -1;
  long long rowCount = 0;
  long long inRow = 0;
  // A row is complete: the first sets the length every later one must have.
  auto endRow = [&](const char* detail) {
    if (rowCount == 0)
      rowLength = inRow;
    else if (inRow != rowLength)
      throw InvalidFileFormat(location + detail);
    ++rowCount;
    inRow = 0;
  };
  for (;;) {
    if (in.eof()) throw InvalidFileFormat(location + " (unexpected eof)");
    double value;
    if (!(in >> value)) throw InvalidFileFormat(location + " (double reading failed)");
    values.push_back(value);
    ++inRow;
    // The last number touched the end of the file, so a final row without a line feed is still
    // complete and its length is checked.
    if (in.eof()) {
      endRow(" (Lines should share the same size)");
      break;
    }
    const int c = in.get();
    if (c == '\n') {
      endRow(" (lines should share the same size)");
      // eof is not set until a read goes past the last character. Peeking here lets a final line
      // feed end the file instead of starting another row.
      in.peek();
      if (in.eof()) break;
    } else if (!haveSeparator) {
      separator = static_cast<char>(c);
      haveSeparator = true;
    } else if (static_cast<char>(c) != separator) {
      throw InvalidFileFormat(location + " (wrong separator)");
    }
    if (!in.good()) break;
  }
  // Checked before the counts are narrowed to the int sizes of the matrix.
  if (rowCount > std::numeric_limits<int>::max() || rowLength > std::numeric_limits<int>::max())
    throw InvalidSize(location);
  // Built aside and moved in at the end, so a file that is refused leaves this matrix as it was.
  EmMatrix loaded;
  loaded.allocate(static_cast<int>(rowCount), static_cast<int>(rowLength));
  std::copy(values.begin(), values.end(), loaded.data());
  *this = std::move(loaded);
}

void EmMatrix::write(const std::string& fileName) const
{
  std::ostringstream text;
  // A decimal comma from another locale would be indistinguishable from the separator written
  // below.
  text.imbue(std::locale::classic());
  text.precision(15);
  for (int i = 0; i < rows_; ++i) {
    for (int j = 0; j < columns_; ++j) {
      if (j > 0) text << ',';
      text << (*this)(i, j);
    }
    text << '\n';
  }
  // The whole text is composed first, so the file receives it in one operation.
  writeFileThroughTemporary(fileName, text.str(), "EmMatrix::write");
}

void writeFileThroughTemporary(const std::string& fileName, const std::string& bytes, const char* location)
{
  // Any status other than Written becomes an IOError; location names the calling operation.
  if (imagefile::WriteFileThroughTemporary(fileName, bytes) != imagefile::WriteStatus::Written)
    throw EmMatrix::IOError(location);
}

void EmMatrix::print(std::ostream& out, const std::string& label) const
{
  // This replaces the stream's format flags and precision, and they stay that way after the
  // return.
  out.flags(std::ios::fixed | std::ios::right);
  out.precision(4);
  const std::string indent(label.size(), ' ');
  for (int i = 0; i < rows_; ++i) {
    out << (i == 0 ? label : indent);
    for (int j = 0; j < columns_; ++j) {
      // A width applies to the next output only, so it is set again for each value.
      out.width(10);
      out << (*this)(i, j);
    }
    out << std::endl;
  }
}

void EmMatrix::gmm_inverse(const EmMatrix& s)
{
  if (s.rows_ != s.columns_) throw InvalidSize("EmMatrix::gmm_inverse");
  std::cout << "Matrix size :" << s.rows_ << std::endl;
  constexpr int size = 20;
  if (s.rows_ != size || rows_ != size || columns_ != size) {
    std::cout << "ERROR Matrix size not handle" << std::endl;
    throw InvalidSize("EmMatrix::gmm_inverse");
  }
  vox::Mat<size, size, double> m;
  std::copy_n(data(), size * size, m.data());
  vox::Inv(m, m);
  std::copy_n(m.data(), size * size, data());
}

// The dimension is taken from the rows, and the matrix is expected to be square. For rows (4, 1)
// and (1, 3) the result is 3 * 4 - 1 * 1 = 11.
double EmCovarianceMatrix::determinant() const
{
  const EmMatrix& a = *this;
  switch (rows()) {
    case 1: return a(0, 0);
    case 2: return a(1, 1) * a(0, 0) - a(0, 1) * a(1, 0);
    case 3: {
      vox::Mat<3, 3, double> m;
      std::copy_n(data(), 9, m.data());
      return vox::Det(m);
    }
    case 4: {
      vox::Mat<4, 4, double> m;
      std::copy_n(data(), 16, m.data());
      return vox::Det(m);
    }
    default: throw SizeNotHandled("EmCovarianceMatrix::determinant");
  }
}

namespace {

// D is a template argument because the size of vox::Mat is fixed at compile time. The work is done
// on a copy, and out is written only once the inversion has succeeded.
template <int D>
void invertFixed(const EmCovarianceMatrix& s, EmCovarianceMatrix& out)
{
  vox::Mat<D, D, double> m;
  std::copy_n(s.data(), D * D, m.data());
  try {
    vox::Inv(m, m);
  } catch (const vox::ErrMatSingular&) {
    // Thrown anew so that the exception names this operation, as it does for sizes 1 and 2.
    throw vox::ErrMatSingular("EmCovarianceMatrix::inverse");
  }
  std::copy_n(m.data(), D * D, out.data());
}

}  // namespace

// Stores the inverse of source in this matrix. An empty source changes nothing. If the source is
// singular or larger than 4, this matrix has already been resized and zeroed when the exception
// leaves.
void EmCovarianceMatrix::inverse(const EmCovarianceMatrix& source)
{
  const int n = source.rows();
  if (n <= 0) return;
  // The source may be this matrix, which the zeroing below would clear.
  const EmCovarianceMatrix s = (&source == this) ? source : EmCovarianceMatrix();
  const EmCovarianceMatrix& in = (&source == this) ? s : source;
  if (rows() != n || columns() != n) allocate(n);
  zero();
  switch (n) {
    case 1:
      if (in(0, 0) == 0.0) throw vox::ErrMatSingular("EmCovarianceMatrix::inverse");
      (*this)(0, 0) = 1.0 / in(0, 0);
      break;
    case 2: {
      // Rows (4, 1) and (1, 3) have d = 11, so the inverse is (3, -1) / 11 and (-1, 4) / 11.
      const double d = in.determinant();
      if (d == 0.0) throw vox::ErrMatSingular("EmCovarianceMatrix::inverse");
      (*this)(0, 0) = in(1, 1) / d;
      (*this)(0, 1) = -in(0, 1) / d;
      (*this)(1, 0) = -in(1, 0) / d;
      (*this)(1, 1) = in(0, 0) / d;
      break;
    }
    case 3: invertFixed<3>(in, *this); break;
    case 4: invertFixed<4>(in, *this); break;
    default: throw SizeNotHandled("EmCovarianceMatrix::inverseMatrix");
  }
}

// Returns p zero matrices of n x n. A negative p counts as 0 and gives an empty set, but n must be
// positive even then.
EmCovarianceMatrix::Set EmCovarianceMatrix::createSet(int p, int n)
{
  if (n <= 0) throw EmMatrix::InvalidSize("EmCovarianceMatrix::createSet");
  Set set(static_cast<size_t>(std::max(p, 0)));
  for (EmCovarianceMatrix& m : set) m.allocate(n);
  return set;
}

EmCovarianceMatrix::Set EmCovarianceMatrix::copySet(const Set& source)
{
  return source;
}

EmCovarianceMatrix::Set EmCovarianceMatrix::load(const std::string& fileName)
{
  EmMatrix m;
  m.load(fileName);
  const int n = m.rows();
  const int c = m.columns();
  // EmMatrix::load never yields 0 rows, so the remainder is defined. Two rows and six columns give
  // p = 3; two rows and five columns are refused.
  if (c % n != 0)
    throw EmMatrix::InvalidFileFormat("EmCovarianceMatrix::load (matrix dimension should be n * (n*p))");
  const int p = c / n;
  Set set = createSet(p, n);
  // Matrix k occupies columns k * n to k * n + n - 1: for n = 2, element (1, 0) of matrix 2 is
  // read from row 1, column 4.
  for (int k = 0; k < p; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) set[k](i, j) = m(i, k * n + j);
  return set;
}

void EmCovarianceMatrix::writeCovarianceSet(const Set& set, const std::string& fileName)
{
  static const char* const location =
      "EmCovarianceMatrix::writeCovarianceSet (matrices within the set should share the same size";
  // An empty set has no first matrix to take n from.
  if (set.empty()) throw EmMatrix::InvalidSize(location);
  const int n = set[0].rows();
  for (const EmCovarianceMatrix& m : set)
    if (m.rows() != n || m.columns() != n) throw EmMatrix::InvalidSize(location);
  const int p = static_cast<int>(set.size());
  EmMatrix m;
  m.allocate(n, n * p);
  for (int k = 0; k < p; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) m(i, k * n + j) = set[k](i, j);
  m.write(fileName);
}

// Rounds the values in place so that they add up to the rounded total. For 0.4, 0.4, 0.4 the total
// 1.2 gives a target of 1, but the roundings add up to 0; the first value is raised and the result
// is 1, 0, 0. For 1.6, 1.6 the target is 3 and the roundings give 4, so the first is lowered to 1.
void roundPreservingSum(double* v, int count)
{
  auto rounded = [](double x) { return static_cast<double>(RoundHalfTowardZero(x)); };
  double total = 0.0;
  for (int i = 0; i < count; ++i) total += v[i];
  const double target = rounded(total);
  // Each value's rounding, taken once: only a value moved below is rounded
  // again (to itself, being whole then).
  double small[64];
  std::vector<double> large;
  // Up to 64 values use the stack buffer; r points to whichever buffer is in use.
  double* r = small;
  if (count > 64) {
    large.resize(static_cast<size_t>(count));
    r = large.data();
  }
  int k = 0;
  for (int i = 0; i < count; ++i) {
    r[i] = rounded(v[i]);
    // k counts the values that rounding really moved. A value can be chosen below at most once, as
    // it is whole afterwards, so k also bounds the number of corrections.
    if (std::fabs(r[i] - v[i]) > 1e-10) ++k;
  }
  if (k == 0) return;
  auto roundedSum = [&] {
    double s = 0.0;
    for (int i = 0; i < count; ++i) s += r[i];
    return s;
  };
  double s = roundedSum();
  for (;;) {
    // Exact comparison works because both sides are sums or roundings to whole numbers, which
    // doubles hold exactly up to 2^53.
    if (s == target) {
      for (int i = 0; i < count; ++i) v[i] = r[i];
      return;
    }
    // The value whose rounding moved it most in the direction of the excess
    // goes the other way; the first one wins a tie.
    int chosen = -1;
    double best = 0.0;
    for (int i = 0; i < count; ++i) {
      const double d = r[i] - v[i];
      if (std::fabs(d) < 1e-10) continue;
      // A sum above the target calls for the value rounded up the furthest, one below it for the
      // value rounded down the furthest. The strict comparisons keep the first of equals.
      if (chosen < 0 || (s > target ? d > best : d < best)) {
        chosen = i;
        best = d;
      }
    }
    if (chosen < 0) return;
    v[chosen] = r[chosen] + (s > target ? -1.0 : 1.0);
    r[chosen] = rounded(v[chosen]);
    // Once k reaches 0, each value that had a fraction has been corrected directly in v, so
    // nothing is left to copy from r.
    if (--k == 0) return;
    s = roundedSum();
  }
}

}  // namespace tarn
