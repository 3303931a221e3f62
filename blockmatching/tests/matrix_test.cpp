// Matrices, the 4 x 4 routines and the transformation files.
#include "blockmatching/TRX_Matrix.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Owns one matrix for the length of a test and frees it in the destructor. Pass it by reference,
// as the lambdas below do: a copy would share data, and both destructors would free it.
struct MatrixHolder {
  TRX_Matrix m{};
  // The values are read row by row and must number at least rows * cols. Without them the matrix
  // keeps the zeros that the allocation gives, which several tests use as their untouched state.
  MatrixHolder(int rows, int cols, const double *values = nullptr)
  {
    _alloc_mat(&m, rows, cols);
    if (values != nullptr) std::memcpy(m.data, values, sizeof(double) * rows * cols);
  }
  ~MatrixHolder() { _free_mat(&m); }
  double *data() { return m.data; }
};

std::string tmpPath(const std::string &name)
{
  return std::string(LUMIVEX_TEST_TMP_DIR) + "/" + name;
}

// Binary mode keeps carriage returns, so contents can be compared to the byte. A file that can't
// be opened gives an empty string and no error.
std::string slurp(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary destroyed at the end of the statement, so the text is flushed and the
// file closed before a test reads it. An existing file is replaced.
void spit(const std::string &path, const std::string &text)
{
  std::ofstream(path, std::ios::binary) << text;
}

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The entries exercise the six-decimal format: 12.3456789 is rounded to 12.345679, 1e-7 becomes
// 0.000000, and negative numbers and fractions are mixed in.
const double kSample[16] = {0.5, -0.25, 0, 12.3456789, 0.125, 1, 0, -7, 0, 0, 2, 1e-7, 0, 0, 0, 1};
// The rows alone, as they appear on the standard streams. A file also has "(" and "O8" before them
// and ")" after them, which the tests add where needed.
const char *kSampleRows =
    "0.500000 -0.250000 0.000000 12.345679\n"
    "0.125000 1.000000 0.000000 -7.000000\n"
    "0.000000 0.000000 2.000000 0.000000\n"
    "0.000000 0.000000 0.000000 1.000000\n";

// Sets LC_NUMERIC to a locale whose decimal separator is a comma, building
// one in the scratch folder when the system has none; false when impossible.
bool useCommaLocale()
{
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return true;
  const std::string dir = tmpPath("locale");
  // The C library looks for locales in the folder named by LOCPATH, so the second attempt finds
  // one built by an earlier run. The variable stays set for the rest of the process.
  setenv("LOCPATH", dir.c_str(), 1);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return true;
  const std::string command =
      "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  // localedef may be missing or lack the source of the locale. The caller then gets false and
  // carries on with the locale it had.
  if (std::system(command.c_str()) != 0) return false;
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(Matrix, AllocAndFree)
{
  TRX_Matrix m{};
  ASSERT_EQ(1, _alloc_mat(&m, 3, 2));
  EXPECT_EQ(m.rows, 3);
  EXPECT_EQ(m.cols, 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.data[i], 0.0);
  _free_mat(&m);
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.rows + m.cols, 0);
  EXPECT_EQ(-1, _alloc_mat(&m, 0, 4));
  // The request is about 2^62 values of 8 bytes, or 2^65 bytes, so the size must be checked before
  // it can wrap round to something small.
  EXPECT_EQ(-1, _alloc_mat(&m, 2147483647, 2147483647));  // more bytes than memory has addresses
  // After a refused allocation the matrix still counts as empty, with neither data nor dimensions.
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.rows, 0);
}

TEST(Matrix, ProductDifferenceCopy)
{
  const double a[6] = {1, 2, 3, 4, 5, 6};     // 2 x 3
  const double b[6] = {7, 8, 9, 10, 11, 12};  // 3 x 2
  MatrixHolder A(2, 3, a), B(3, 2, b), C(2, 2), D(2, 2), E(2, 2);
  _mult_mat(&A.m, &B.m, &C.m);
  // The first entry is 1 * 7 + 2 * 9 + 3 * 11 = 58. The inputs are not square, so mixing up rows
  // and columns would give other numbers or read past a row.
  const double product[4] = {58, 64, 139, 154};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(C.data()[i], product[i]);
  _copy_mat(&C.m, &D.m);
  // Subtracting the copy from its source must give exact zeros, which checks the copy and the
  // difference together. D is compared afterwards, so the subtraction must not alter its input
  // either.
  _sub_mat(&C.m, &D.m, &E.m);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(D.data()[i], product[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(E.data()[i], 0.0);
}

TEST(Matrix, MisuseIsReportedAndLeavesTheOutput)
{
  MatrixHolder A(4, 4, kSample), B(4, 4, kIdentity), C(3, 4), S(4, 4, kSample);
  struct Case {
    const char *what;
    // The parameters stand for A, B, C and S in that order. The lambdas capture nothing, which is
    // what lets them convert to this plain function pointer.
    void (*call)(MatrixHolder &, MatrixHolder &, MatrixHolder &, MatrixHolder &);
    const char *message;
  };
  const Case cases[] = {
      {"product into an input", [](MatrixHolder &a, MatrixHolder &b, MatrixHolder &, MatrixHolder &) {
         _mult_mat(&a.m, &b.m, &a.m);
       }, "_mult_mat: can not use one of the input matrix as output\n"},
      {"sizes before aliasing", [](MatrixHolder &, MatrixHolder &, MatrixHolder &c, MatrixHolder &) {
         // A 3 x 4 matrix times itself breaks both rules, the sizes and the separate output. The
         // expected message fixes the order of the checks: sizes come first.
         _mult_mat(&c.m, &c.m, &c.m);
       }, "_mult_mat: bad matrix dimensions\n"},
      {"difference sizes", [](MatrixHolder &a, MatrixHolder &b, MatrixHolder &c, MatrixHolder &) {
         _sub_mat(&a.m, &b.m, &c.m);
       }, "_sub_mat: bad matrix dimensions\n"},
      {"copy sizes", [](MatrixHolder &a, MatrixHolder &, MatrixHolder &c, MatrixHolder &) {
         _copy_mat(&c.m, &a.m);
       }, "_copy_mat: bad parameters\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    c.call(A, B, C, S);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
    EXPECT_EQ(0, std::memcmp(A.data(), kSample, sizeof kSample)) << c.what;
    // C has a size that fits none of these operations, and its 12 zeros from the allocation show
    // that nothing was stored before the refusal.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(C.data()[i], 0.0) << c.what;
  }
  matrix_verbose = 0;
  testing::internal::CaptureStderr();
  _mult_mat(&A.m, &B.m, &A.m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // matrix_verbose is shared by the whole program, so it is set back for the tests that run later
  // in the same process.
  matrix_verbose = 1;
}

TEST(TransformationFile, WrittenToTheByte)
{
  MatrixHolder M(4, 4, kSample);
  const std::string path = tmpPath("sample.trsf");
  ASSERT_EQ(1, _write_mat(path.c_str(), &M.m));
  EXPECT_EQ(slurp(path), std::string("(\nO8\n") + kSampleRows + ")\n");

  MatrixHolder I(4, 4, kIdentity);
  // The second write goes to the same path. The identity takes 151 bytes and the sample 154, so a
  // writer that did not shorten the file would leave 3 old bytes at the end.
  ASSERT_EQ(1, _write_mat(path.c_str(), &I.m));
  EXPECT_EQ(slurp(path),
            "(\nO8\n1.000000 0.000000 0.000000 0.000000\n0.000000 1.000000 0.000000 0.000000\n"
            "0.000000 0.000000 1.000000 0.000000\n0.000000 0.000000 0.000000 1.000000\n)\n");
}

TEST(TransformationFile, OnlyFourByFourMatricesAreWrittenOrRead)
{
  MatrixHolder W(3, 4, kSample);
  const std::string path = tmpPath("never.trsf");
  // A file left by an earlier run would hide what this write does, so it is removed first.
  std::remove(path.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, _write_mat(path.c_str(), &W.m));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "_write_mat: bad matrix dimensions\n");
  EXPECT_EQ(slurp(path), "");
  // The file is now complete and valid, so the refusal below can only come from the matrix that
  // has no storage.
  spit(path, std::string("(\nO8\n") + kSampleRows + ")\n");
  TRX_Matrix empty{};
  EXPECT_EQ(-1, _read_mat(path.c_str(), &empty));  // no room for the values
}

TEST(TransformationFile, StandardStreamNames)
{
  MatrixHolder M(4, 4, kSample);
  // A null name goes to stderr just as the name "stderr" does. The streams get the four rows
  // without the bracket and "O8" lines of a file.
  for (const char *name : {"stderr", "", static_cast<const char *>(nullptr)}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, _write_mat(name, &M.m));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kSampleRows);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, _write_mat("stdout", &M.m));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kSampleRows);
  // A longer name is an ordinary file.
  const std::string path = tmpPath("stdout.trsf");
  std::remove(path.c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, _write_mat(path.c_str(), &M.m));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The first five characters are the header lines, which mark the output as a file's and not a
  // stream's.
  EXPECT_EQ(slurp(path).substr(0, 5), "(\nO8\n");
}

TEST(TransformationFile, RoundTripKeepsSixDecimalsInAnyLocale)
{
  const bool comma = useCommaLocale();
  MatrixHolder M(4, 4, kSample), R(4, 4);
  const std::string path = tmpPath("roundtrip.trsf");
  ASSERT_EQ(1, _write_mat(path.c_str(), &M.m));
  const std::string text = slurp(path);
  // The file is rewritten with known text, so the reading is judged on its own even if the write
  // above used decimal commas.
  spit(path, std::string("(\nO8\n") + kSampleRows + ")\n");
  const int status = _read_mat(path.c_str(), &R.m);
  // The locale holds for the whole process. It is reset before the first ASSERT, which could leave
  // the test and pass the comma on to others.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(text, std::string("(\nO8\n") + kSampleRows + ")\n");
  ASSERT_EQ(status, 1);
  // Six decimals lose at most half a unit of the last one, 5e-7. The entry 1e-7 comes back as 0
  // and is within that bound.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(R.data()[i], kSample[i], 5e-7) << i;
  // Reading that stopped at the point, as it would with a decimal comma in force, would give 12
  // here.
  EXPECT_EQ(R.data()[3], 12.345679);
  // The skip comes last, so without a comma locale the checks above have still run and the test
  // says that the locale part was not covered.
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma could be set";
}

TEST(TransformationFile, CarriageReturnLineEndsReadTheSame)
{
  const std::string path = tmpPath("crlf.trsf");
  std::string text = std::string("(\r\nO8\r\n") + kSampleRows + ")\r\n";
  // After a replacement "0\r\n" takes three characters, so the search goes on at p + 3. The first
  // row ends in 9 and keeps its plain line feed, so the file mixes both kinds of line end.
  for (size_t p = text.find("0\n"); p != std::string::npos; p = text.find("0\n", p + 3))
    text.replace(p, 2, "0\r\n");
  spit(path, text);
  MatrixHolder R(4, 4);
  ASSERT_EQ(1, _read_mat(path.c_str(), &R.m));
  EXPECT_EQ(R.data()[4], 0.125);
  EXPECT_EQ(R.data()[7], -7.0);
  EXPECT_EQ(R.data()[15], 1.0);
}

TEST(TransformationFile, IncompleteFilesLeaveTheMatrixAlone)
{
  struct Case {
    const char *what;
    const char *text;  // null: no file
  };
  // The cases differ in how far the reader gets: no file, no header, too few numbers, or words it
  // can't take as numbers. In "0x" the leading 0 is a valid number, so the whole word has to be
  // consumed. C number parsing accepts "nan", so a successful conversion is not enough and the
  // value must also be finite.
  const Case cases[] = {
      {"missing file", nullptr},
      {"empty file", ""},
      {"header and five numbers", "(\nO8\n1 2 3 4\n5\n"},
      {"third word not a number", "(\nO8\nabc 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n)\n"},
      {"a number with trailing garbage", "(\nO8\n1 0 0 0x\n0 1 0 0\n0 0 1 0\n0 0 0 1\n)\n"},
      {"fifteen numbers", "(\nO8\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0\n)\n"},
      {"not a finite number", "(\nO8\n1 0 0 nan\n0 1 0 0\n0 0 1 0\n0 0 0 1\n)\n"},
  };
  for (const Case &c : cases) {
    const std::string path = tmpPath("incomplete.trsf");
    // The cases share one path. Without the removal, the case with no text would find a file from
    // an earlier run.
    std::remove(path.c_str());
    if (c.text != nullptr) spit(path, c.text);
    // The matrix starts with known values. Several cases hold good numbers before the bad one, so
    // the reader must collect all sixteen before it stores any.
    MatrixHolder R(4, 4, kSample);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, _read_mat(path.c_str(), &R.m)) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_EQ(0, std::memcmp(R.data(), kSample, sizeof kSample)) << c.what;
  }
}

TEST(TransformationFile, MissingNameIsReportedOnBothStreams)
{
  MatrixHolder R(4, 4, kSample);
  for (const char *name : {"", static_cast<const char *>(nullptr)}) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The same text is expected on stdout and on stderr, so both streams are captured around a
    // single call.
    EXPECT_EQ(-1, _read_mat(name, &R.m));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error no file name to read matrix\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error no file name to read matrix\n");
  }
  EXPECT_EQ(0, std::memcmp(R.data(), kSample, sizeof kSample));
}

TEST(TransformationFile, FailedWritesAreReportedAndKeepTheOldFile)
{
  MatrixHolder M(4, 4, kSample), I(4, 4, kIdentity);
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, _write_mat("/nonexistent-folder/a.trsf", &M.m));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "_write_mat: unable to open '/nonexistent-folder/a.trsf' for writing\n");

  // A file-size limit makes the write itself fail, as a full disk would.  The
  // limit also holds for the captured message, so the name is kept short: a
  // relative one, in the test's own scratch folder.
  const std::string path = "kept.trsf";
  ASSERT_EQ(1, _write_mat(path.c_str(), &I.m));
  // The identity is in place before the failing write. It differs from the sample, so the
  // comparison at the end can tell the old file from a new one.
  const std::string before = slurp(path);
  struct rlimit old {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write call returns an error that the code under test can report.
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, since an unprivileged process could not raise the hard limit
  // again. The sample needs 154 bytes and the message 40, so 100 stops the first and lets the
  // second through.
  small.rlim_cur = 100;  // below the file's size, above the message's
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  testing::internal::CaptureStderr();
  const int status = _write_mat(path.c_str(), &M.m);
  const std::string message = testing::internal::GetCapturedStderr();
  // No assertion stands between lowering and restoring the limit, because an early return would
  // leave the limit and the ignored signal in force for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(message, "_write_mat: unable to write '" + path + "'\n");
  // The old contents must survive in full, so the writer can't empty the target before the new
  // text has been written out successfully.
  EXPECT_EQ(slurp(path), before);
}

TEST(Inverse, RanksAndPivoting)
{
  struct Case {
    const char *what;
    double a[16];
    int rank;
  };
  // The second matrix has no pivot in its first column but rank 3 in the rest, so the elimination
  // must go on after a column it can't use. In the third, column 0 holds 0, 1, 2, 0, so the
  // largest pivot is in row 2 and rows have to be swapped.
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 4},
      {"zero first column", {0, 1, 2, 3, 0, 2, 0, 1, 0, 0, 3, 1, 0, 1, 1, 5}, 3},
      {"pivot taken from row 2", {0, 1, 0, 2, 1, 0, 0, 3, 2, 1, 1, 0, 0, 0, 0, 1}, 4},
      {"affine", {2, 0.5, 0, 10, -0.3, 1.5, 0.2, -4, 0.1, 0, 3, 7, 0, 0, 0, 1}, 4},
  };
  for (const Case &c : cases) {
    double b[16];
    EXPECT_EQ(_inverse_mat(c.a, b), c.rank) << c.what;
    // Below full rank there is no inverse to check, so only the returned rank counts.
    if (c.rank != 4) continue;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double s = 0;
        // The product of a and b is formed by hand, so the check does not depend on _mult_mat.
        for (int k = 0; k < 4; ++k) s += c.a[i * 4 + k] * b[k * 4 + j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << c.what;
      }
    double inPlace[16];
    std::memcpy(inPlace, c.a, sizeof inPlace);
    // Input and output may be the same array. The result has to match the separate one to the bit,
    // so the routine can't read an input value that it has already overwritten.
    EXPECT_EQ(_inverse_mat(inPlace, inPlace), 4);
    EXPECT_EQ(0, std::memcmp(inPlace, b, sizeof b)) << c.what;
  }
  // a3 starts with a zero on the diagonal, so it can't be inverted without a row swap. In
  // singular3 the second row is twice the first, which leaves rank 2.
  const double a3[9] = {0, 2, 0, 1, 0, 0, 0, 0, 4}, singular3[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  double b3[9];
  EXPECT_EQ(_inverse_mat3(a3, b3), 3);
  const double expected3[9] = {0, 1, 0, 0.5, 0, 0, 0, 0, 0.25};
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(b3[i], expected3[i]);
  EXPECT_EQ(_inverse_mat3(singular3, b3), 2);
}

TEST(Matrix, AffineProductRigidInverseAndNorms)
{
  // A rotation of 90 degrees about z with a translation.
  const double r[16] = {0, -1, 0, 3, 1, 0, 0, 4, 0, 0, 1, 0, 9, 9, 9, 9};
  MatrixHolder R(4, 4, r), Ri(4, 4), P(4, 4);
  _inverse_rigid_mat(R.m, Ri.m);
  _mult_affine_mat(Ri.m, R.m, P.m);  // the bottom row of r is not read
  for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(P.data()[i], kIdentity[i]) << i;
  // The inverse translation is the transposed rotation applied to (3, 4, 0) and negated: (4, -3,
  // 0) becomes (-4, 3, 0).
  EXPECT_EQ(Ri.data()[3], -4.0);
  EXPECT_EQ(Ri.data()[7], 3.0);
  // Both results start at -1, a value no norm can have, so an output that was left unset would be
  // noticed.
  double rotation = -1, translation = -1;
  _rigid_mat_norms(R.m, &rotation, &translation);
  // The value agrees with sqrt(2 * (3 - trace)): the trace is 1 for this rotation, giving sqrt(4)
  // = 2. The translation norm is sqrt(3 * 3 + 4 * 4) = 5.
  EXPECT_DOUBLE_EQ(rotation, 2.0);
  EXPECT_DOUBLE_EQ(translation, 5.0);
  MatrixHolder I(4, 4, kIdentity);
  _rigid_mat_norms(I.m, &rotation, &translation);
  EXPECT_EQ(rotation, 0.0);
  EXPECT_EQ(translation, 0.0);
  // The trace is 6, so 2 * (3 - trace) is -6. Its square root would be NaN and would spread
  // through later sums.
  const double scaled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  MatrixHolder S(4, 4, scaled);
  _rigid_mat_norms(S.m, &rotation, &translation);
  EXPECT_EQ(rotation, 0.0);  // a negative radicand counts as 0
}

TEST(Matrix, ChangeGeometryAlignsTheCentres)
{
  MatrixHolder M(4, 4);
  // The first grid is 256 x 256 x 1 with voxels of 1, the second 128 x 128 x 1 with voxels of 2.
  // The matrix takes voxels of the second to voxels of the first. The centres are at 127.5 and
  // 63.5 * 2 = 127, hence the offset of 0.5.
  ChangeGeometry(&M.m, 256, 256, 1, 1, 1, 1, 128, 128, 1, 2, 2, 2);
  const double flat[16] = {2, 0, 0, 0.5, 0, 2, 0, 0.5, 0, 0, 2, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(M.data()[i], flat[i]) << i;
  ChangeGeometry(&M.m, 10, 20, 30, 1, 1, 2, 5, 10, 10, 2, 2, 3);
  EXPECT_EQ(M.data()[10], 1.5);
  // Along z the scale is 3 / 2 = 1.5 and the centres are at 14.5 and 9 * 0.5 = 4.5 voxels, so the
  // offset is 14.5 - 6.75 = 7.75.
  EXPECT_EQ(M.data()[11], 14.5 - 9 * 1.5 * 0.5);
  // Three rows are too few, and the twelve values taken from flat must survive the refusal.
  MatrixHolder W(3, 4, flat);
  testing::internal::CaptureStderr();
  ChangeGeometry(&W.m, 2, 2, 2, 1, 1, 1, 2, 2, 2, 1, 1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ChangeGeometry: bad matrix dimensions\n");
  EXPECT_EQ(0, std::memcmp(W.data(), flat, 12 * sizeof(double)));
}

}  // namespace
