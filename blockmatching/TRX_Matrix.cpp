// Matrices of the registration library and the transformation files.
#include "blockmatching/TRX_Matrix.h"

#include "vox/imagefile/FileSystem.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <locale.h>

extern "C" {
// Computes with row-major matrices of doubles and stores 4x4 transformations as text. The general
// operations compare the dimensions of their records, whereas the affine and rigid shortcuts and
// the inversions go straight to the values and rely on the caller for the layout. Inversion is a
// Gauss-Jordan elimination that returns a rank, so callers must look at the result before using
// the inverse. Files are written with six decimals and read back word by word, whatever locale the
// program has set. Zero here silences the messages sent through MATRIX_MESSAGE.
int matrix_verbose = 1;
}

namespace {

#define MATRIX_MESSAGE(...)                                \
  do {                                                     \
    if (matrix_verbose) std::fprintf(stderr, __VA_ARGS__); \
  } while (0)

// An absolute threshold, not scaled to the matrix: one whose entries are all around 1e-13 is
// treated as having rank 0.
constexpr double kPivotEpsilon = 1e-12;

bool holds4x4(const TRX_Matrix *m)
{
  return m != nullptr && m->data != nullptr && m->rows == 4 && m->cols == 4;
}

// The four rows as "%f %f %f %f\n" each, independent of the locale.
std::string formatRows(const double *v)
{
  std::string text;
  // The largest double has 309 digits before the point; with sign, point and six decimals that
  // makes 317 characters, so the conversion always fits.
  char number[400];
  for (int i = 0; i < 16; ++i) {
    const std::to_chars_result r =
        std::to_chars(number, number + sizeof number, v[i], std::chars_format::fixed, 6);
    text.append(number, r.ptr);
    text += (i % 4 == 3) ? '\n' : ' ';
  }
  return text;
}

// The C locale, for reading numbers whatever LC_NUMERIC the program set.
locale_t cLocale()
{
  // Created on the first call and kept for the life of the program. It is null if creation failed,
  // which parseNumber checks.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Reads the next word of white-space separated text; false at the end of
// the file or for a word too long to be a number of a transformation file.
bool nextWord(std::FILE *f, char *word, size_t capacity)
{
  int c;
  do {
    c = std::getc(f);
  } while (c != EOF && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'));
  if (c == EOF) return false;
  size_t n = 0;
  while (c != EOF && !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) {
    // Keeps one place for the terminator: a capacity of 128 accepts words of up to 127 characters.
    if (n + 1 >= capacity) return false;
    word[n++] = static_cast<char>(c);
    c = std::getc(f);
  }
  word[n] = '\0';
  return true;
}

bool parseNumber(const char *word, double *value)
{
  char *end = nullptr;
  const locale_t locale = cLocale();
  if (locale == static_cast<locale_t>(nullptr)) return false;
  const double v = strtod_l(word, &end, locale);
  // The whole word must be a finite number, so "1.0)", "0,5", "nan" and an overflowing "1e999" are
  // all refused.
  if (end == word || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Row-operation helpers of the Gauss-Jordan elimination on n x n arrays.
void addRow(double *m, int n, int from, int to)
{
  for (int c = 0; c < n; ++c) m[to * n + c] += m[from * n + c];
}

void subtractRow(double *m, int n, int from, int to, double f)
{
  for (int c = 0; c < n; ++c) m[to * n + c] -= f * m[from * n + c];
}

void divideRow(double *m, int n, int row, double d)
{
  for (int c = 0; c < n; ++c) m[row * n + c] /= d;
}

bool small(double v)
{
  return v > -kPivotEpsilon && v < kPivotEpsilon;
}

bool usable(double v)
{
  return v < -kPivotEpsilon || v > kPivotEpsilon;
}

// Reduces the copy w to the identity while applying the same row operations to b, which starts as
// the identity and ends as the inverse. A result below N means that some column had no usable
// pivot, and b is then not an inverse.
template <int N>
int inverse(const double *a, double *b)
{
  double w[N * N];
  std::memcpy(w, a, sizeof w);  // before b is written: b may be a
  for (int i = 0; i < N * N; ++i) b[i] = (i / N == i % N) ? 1.0 : 0.0;
  int rank = N;
  for (int i = 0; i < N; ++i) {
    if (small(w[i * N + i])) {
      int best = -1;
      double bestMagnitude = kPivotEpsilon;
      // Only rows below i are candidates: those above are already reduced, and adding one would
      // bring its leading 1 back into an earlier column.
      for (int k = i + 1; k < N; ++k) {
        const double magnitude = std::fabs(w[k * N + i]);
        if (magnitude > bestMagnitude) {
          best = k;
          bestMagnitude = magnitude;
        }
      }
      if (best < 0) {
        --rank;
      } else {
        // The row is added, not swapped, which repairs the pivot without tracking a permutation.
        // With a leading block of rows (0 1) and (1 0), row 0 becomes (1 1) and its pivot 1.
        addRow(w, N, best, i);
        addRow(b, N, best, i);
      }
    }
    const double pivot = w[i * N + i];
    if (usable(pivot)) {
      for (int j = 0; j < N; ++j) {
        if (j == i) continue;
        // The factor is taken before the subtraction clears w[j * N + i], and both arrays must use
        // the same one.
        const double f = w[j * N + i] / pivot;
        subtractRow(w, N, i, j, f);
        subtractRow(b, N, i, j, f);
      }
      // Row i is scaled last because the factors above were computed for the unscaled row.
      divideRow(w, N, i, pivot);
      divideRow(b, N, i, pivot);
    }
  }
  return rank;
}

}  // namespace

extern "C" int _alloc_mat(TRX_Matrix *matrix, int rows, int cols)
{
  if (matrix == nullptr) return -1;
  // The record is emptied first, so after a failure it can still be given to _free_mat. Any buffer
  // it held is not released.
  matrix->rows = matrix->cols = 0;
  matrix->data = nullptr;
  if (rows <= 0 || cols <= 0 ||
      static_cast<size_t>(rows) > std::numeric_limits<size_t>::max() / sizeof(double) / cols)
    return -1;
  matrix->data = static_cast<double *>(std::calloc(static_cast<size_t>(rows) * cols, sizeof(double)));
  if (matrix->data == nullptr) return -1;
  matrix->rows = rows;
  matrix->cols = cols;
  return 1;
}

extern "C" void _free_mat(TRX_Matrix *matrix)
{
  if (matrix == nullptr) return;
  std::free(matrix->data);
  matrix->data = nullptr;
  matrix->rows = matrix->cols = 0;
}

// C must already be allocated with the rows of A and the columns of B; its old contents are
// discarded.
extern "C" void _mult_mat(const TRX_Matrix *A, const TRX_Matrix *B, TRX_Matrix *C)
{
  if (A == nullptr || B == nullptr || C == nullptr) return;
  if (C->rows != A->rows || C->cols != B->cols || B->rows != A->cols) {
    MATRIX_MESSAGE("_mult_mat: bad matrix dimensions\n");
    return;
  }
  // Each element of C is cleared and accumulated while A and B are still being read. The test
  // compares records only, so separate records must also have separate buffers.
  if (C == A || C == B) {
    MATRIX_MESSAGE("_mult_mat: can not use one of the input matrix as output\n");
    return;
  }
  for (int i = 0; i < C->rows; ++i)
    for (int j = 0; j < C->cols; ++j) {
      double &c = C->data[i * C->cols + j];
      c = 0.0;
      for (int k = 0; k < A->cols; ++k) c += B->data[k * B->cols + j] * A->data[i * A->cols + k];
    }
}

extern "C" void _sub_mat(const TRX_Matrix *A, const TRX_Matrix *B, TRX_Matrix *C)
{
  if (A == nullptr || B == nullptr || C == nullptr) return;
  if (A->rows != B->rows || A->cols != B->cols || C->rows != A->rows || C->cols != A->cols ||
      A->data == nullptr || B->data == nullptr || C->data == nullptr) {
    MATRIX_MESSAGE("_sub_mat: bad matrix dimensions\n");
    return;
  }
  const int n = A->rows * A->cols;
  // Each element depends only on the same position in A and B, so C may be either of them.
  for (int i = 0; i < n; ++i) C->data[i] = A->data[i] - B->data[i];
}

extern "C" void _copy_mat(const TRX_Matrix *A, TRX_Matrix *B)
{
  if (A == nullptr || B == nullptr) return;
  if (A->rows != B->rows || A->cols != B->cols) {
    MATRIX_MESSAGE("_copy_mat: bad parameters\n");
    return;
  }
  const size_t n = static_cast<size_t>(A->rows) * A->cols;
  if (n > 0 && A->data != nullptr && B->data != nullptr && A->data != B->data)
    std::memmove(B->data, A->data, n * sizeof(double));
}

extern "C" int _write_mat(const char *filename, const TRX_Matrix *matrix)
{
  if (!holds4x4(matrix)) {
    MATRIX_MESSAGE("_write_mat: bad matrix dimensions\n");
    return -1;
  }
  const std::string rows = formatRows(matrix->data);
  // A null or empty name means the standard error stream, and the names "stderr" and "stdout"
  // select streams, not files. The streams receive the four rows without the file's header and
  // closing parenthesis.
  if (filename == nullptr || filename[0] == '\0' || std::strcmp(filename, "stderr") == 0 ||
      std::strcmp(filename, "stdout") == 0) {
    std::FILE *stream = (filename != nullptr && std::strcmp(filename, "stdout") == 0) ? stdout
                                                                                        : stderr;
    std::fputs(rows.c_str(), stream);
    std::fflush(stream);
    return 1;
  }
  // The whole file goes to a temporary beside the target, which replaces the
  // target only once it is complete on disk.
  switch (imagefile::WriteFileThroughTemporary(filename, "(\nO8\n" + rows + ")\n")) {
    case imagefile::WriteStatus::Written: break;
    case imagefile::WriteStatus::NotCreated:
      MATRIX_MESSAGE("_write_mat: unable to open '%s' for writing\n", filename);
      return -1;
    case imagefile::WriteStatus::NotWritten:
      MATRIX_MESSAGE("_write_mat: unable to write '%s'\n", filename);
      return -1;
  }
  return 1;
}

// The matrix must have room for sixteen doubles; its dimensions are neither checked nor set.
extern "C" int _read_mat(const char *filename, TRX_Matrix *matrix)
{
  if (filename == nullptr || filename[0] == '\0') {
    // This message goes to both streams whatever the value of matrix_verbose.
    std::fputs("error no file name to read matrix\n", stderr);
    std::fputs("error no file name to read matrix\n", stdout);
    return -1;
  }
  if (matrix == nullptr || matrix->data == nullptr) return -1;
  std::FILE *f = std::fopen(filename, "rb");
  if (f == nullptr) return -1;
  char word[128];
  double values[16];
  // Skips the two header words, "(" and "O8" as _write_mat writes them, without comparing them.
  // The closing parenthesis is never read.
  bool complete = nextWord(f, word, sizeof word) && nextWord(f, word, sizeof word);
  for (int i = 0; complete && i < 16; ++i)
    complete = nextWord(f, word, sizeof word) && parseNumber(word, &values[i]);
  std::fclose(f);
  if (!complete) return -1;
  // The values are copied only once all sixteen have parsed, so a failed read leaves the matrix as
  // it was.
  std::memcpy(matrix->data, values, sizeof values);
  return 1;
}

// Composes two affine transforms, B applied first, taking their last rows to be 0 0 0 1 without
// reading them. C needs its own buffer, since its elements are written while A and B are still in
// use.
extern "C" void _mult_affine_mat(TRX_Matrix A, TRX_Matrix B, TRX_Matrix C)
{
  const double *a = A.data, *b = B.data;
  double *c = C.data;
  if (a == nullptr || b == nullptr || c == nullptr) return;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      c[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] +
                     a[i * 4 + 2] * b[2 * 4 + j];
    c[i * 4 + 3] = a[i * 4 + 0] * b[3] + a[i * 4 + 1] * b[7] + a[i * 4 + 2] * b[11] + a[i * 4 + 3];
  }
  c[12] = c[13] = c[14] = 0.0;
  c[15] = 1.0;
}

// Works on sixteen contiguous row-major values; B may be A, as the input is copied before the
// output is written.
extern "C" int _inverse_mat(const double *A, double *B)
{
  return inverse<4>(A, B);
}

// Expects nine contiguous values, not the upper-left corner of a 4x4 matrix.
extern "C" int _inverse_mat3(const double *A, double *B)
{
  return inverse<3>(A, B);
}

// Inverts without elimination: a rotation's inverse is its transpose, and the translation t
// becomes minus that transpose times t. This holds only for a rigid A, and B must not share its
// buffer.
extern "C" void _inverse_rigid_mat(TRX_Matrix A, TRX_Matrix B)
{
  const double *a = A.data;
  double *b = B.data;
  if (a == nullptr || b == nullptr) return;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i * 4 + j] = a[j * 4 + i];
  for (int i = 0; i < 3; ++i)
    b[i * 4 + 3] = -(a[0 * 4 + i] * a[3] + a[1 * 4 + i] * a[7] + a[2 * 4 + i] * a[11]);
  b[12] = b[13] = b[14] = 0.0;
  b[15] = 1.0;
}

extern "C" void _rigid_mat_norms(TRX_Matrix M, double *rotation, double *translation)
{
  const double *m = M.data;
  if (m == nullptr) return;
  // For a rotation R this is the sum of squares of the elements of R - I. A quarter turn about z
  // has trace 1, giving 6 - 2 = 4 and a norm of 2. Rounding near the identity can make it slightly
  // negative, hence the clamp before the square root.
  const double radicand = 6.0 - 2.0 * (m[0] + m[5] + m[10]);
  if (rotation != nullptr) *rotation = radicand > 0.0 ? std::sqrt(radicand) : 0.0;
  if (translation != nullptr) *translation = std::sqrt(m[3] * m[3] + m[7] * m[7] + m[11] * m[11]);
}

extern "C" void ChangeGeometry(TRX_Matrix *M, int x1, int y1, int z1, double vx1, double vy1,
                               double vz1, int x2, int y2, int z2, double vx2, double vy2,
                               double vz2)
{
  if (!holds4x4(M)) {
    std::fputs("ChangeGeometry: bad matrix dimensions\n", stderr);
    return;
  }
  double *m = M->data;
  const int n1[3] = {x1, y1, z1}, n2[3] = {x2, y2, z2};
  const double v1[3] = {vx1, vy1, vz1}, v2[3] = {vx2, vy2, vz2};
  for (int i = 0; i < 16; ++i) m[i] = 0.0;
  m[15] = 1.0;
  for (int a = 0; a < 3; ++a) {
    m[a * 4 + a] = v2[a] / v1[a];
    // Makes the centres of the two grids coincide when mapping voxel indices of grid 2 to grid 1.
    // With 256 voxels of size 1 and 128 of size 2, the scale is 2 and the offset 127.5 - 127 =
    // 0.5, so index 63.5 goes to 127.5.
    m[a * 4 + 3] = (n1[a] - 1) * 0.5 - (n2[a] - 1) * m[a * 4 + a] * 0.5;
  }
  // For two single planes the offset is 0 already when the voxel size ratio is finite; otherwise 0
  // times the ratio would leave NaN here.
  if (z1 == 1 && z2 == 1) m[11] = 0.0;
}
