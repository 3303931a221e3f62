/*
 * Exercises the dense matrix class, its covariance subclass and the sum-preserving rounding
 * through files, printed text and exact exception messages. Helpers fill matrices from value
 * lists, write and read raw bytes, and turn a thrown exception into the text that expectedPrint()
 * builds. Files go into the working directory, and in.txt is rewritten for one table row after
 * another. Process-wide settings such as the locale, the file size limit and a signal handler are
 * changed for a few lines and restored before the results are judged.
 */
#include "tarn/EmMatrix.h"
#include "CaptureStdout.h"

#include "vox/Mat.h"
#include "vox/imagefile/FileSystem.h"
#include "vox/tests/PrintedException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

using tarn::EmCovarianceMatrix;
using tarn::EmMatrix;

namespace {

// Binary mode keeps CR LF and missing final line feeds as given. The stream is a temporary, so the
// file is closed before the function returns.
void writeFile(const std::string& name, const std::string& bytes)
{
  std::ofstream(name, std::ios::binary) << bytes;
}

std::string readFile(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened adds no characters, so it reads as "" just like an empty one.
  text << in.rdbuf();
  return text.str();
}

// Fills row by row and does not check the count: there must be no more than rows * columns values.
// With fewer, the remaining cells stay as allocate() left them.
EmMatrix matrixOf(int rows, int columns, std::initializer_list<double> values)
{
  EmMatrix m;
  m.allocate(rows, columns);
  int k = 0;
  for (double v : values) m.data()[k++] = v;
  return m;
}

// The print() text of what `call` throws, or "" when it throws nothing of
// the expected class.
template <class E>
std::string thrownBy(const std::function<void()>& call)
{
  // An exception that is not an E or derived from it is not caught here; it passes on to the test
  // instead of giving "".
  try {
    call();
  } catch (const E& e) {
    return printedException(e);
  }
  return "";
}

// Captures what the standard output receives while it lives.

}  // namespace

TEST(EmMatrix, WritesFifteenSignificantDigitsCommaSeparated)
{
  const EmMatrix m = matrixOf(2, 3, {1.0, -0.5, 1.0 / 3.0, 1e-5, 123456789012345678.0, 0.0});
  m.write("m.txt");
  EXPECT_EQ("1,-0.5,0.333333333333333\n1e-05,1.23456789012346e+17,0\n", readFile("m.txt"));
  EmMatrix back;
  back.load("m.txt");
  ASSERT_EQ(2, back.rows());
  ASSERT_EQ(3, back.columns());
  // Fifteen digits leave a relative error of at most 5e-15, within the 1e-14 allowed. For the
  // value 0 the tolerance is 0 as well.
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(m.data()[k], back.data()[k], std::fabs(m.data()[k]) * 1e-14);

  // A matrix without cells can be written, although copying one is refused in the arithmetic test.
  EmMatrix().write("empty.txt");
  EXPECT_EQ("", readFile("empty.txt"));
}

TEST(EmMatrix, TextFilesStayInTheCLocale)
{
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The returned pointer refers to storage that a later setlocale() may overwrite, so the name is
  // copied first.
  const std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr) GTEST_SKIP() << "no German locale";
  // The C++ global locale is switched as well as the C one, to cover both streams and C functions.
  // A decimal comma would make 2.5 look like two values in a comma-separated file.
  std::locale::global(std::locale("de_DE.utf8"));
  const EmMatrix m = matrixOf(1, 2, {2.5, 1e-20});
  m.write("m.txt");
  EmMatrix back;
  back.load("m.txt");
  // Setting a named global C++ locale also resets the C locale, so LC_NUMERIC has to be restored
  // after this call, not before.
  std::locale::global(std::locale::classic());
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ("2.5,1e-20\n", readFile("m.txt"));
  EXPECT_DOUBLE_EQ(2.5, back(0, 1 - 1));
}

// A write replaces the older file whole, through a file of its own renamed
// into place (a second name of the older file keeps the older bytes), or
// changes nothing when the bytes cannot all be written (a file size limit
// stands for a full disk): no temporary is left either way.
TEST(EmMatrix, WriteReplacesAnOlderFileWholeOrNotAtAll)
{
  const std::string folder = "replace";
  // Clears what an earlier run left, since the listing at the end expects exactly two names.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  const std::string name = folder + "/m.txt";
  const std::string older = "1,2,3,4,5,6,7,8,9\n10,11,12,13,14,15,16,17,18\n";
  writeFile(name, older);
  // Both names share one file on disk. Overwriting in place would change older.txt too, whereas a
  // rename just moves the name m.txt to a new file.
  std::filesystem::create_hard_link(name, folder + "/older.txt");
  // Another writer's file under the temporary name this write takes first
  // is neither used nor touched: the write takes the next name.
  const std::string probe = imagefile::TemporaryNameBeside(name);
  // The temporary name holds a number between '_' and '-'. If the probe got 41, the planted file
  // gets 42, the one the write will try next. find() takes the first '_' of the whole path, so the
  // folder name must not contain one.
  const std::string::size_type cut = probe.find('_') + 1;
  const std::string planted = probe.substr(0, cut) + std::to_string(std::stoul(probe.substr(cut)) + 1) + "-m.txt";
  writeFile(planted, "another writer's");
  const EmMatrix m = matrixOf(1, 2, {2.5, 4.0});
  m.write(name);
  EXPECT_EQ("2.5,4\n", readFile(name));
  EXPECT_EQ(older, readFile(folder + "/older.txt"));
  EXPECT_EQ("another writer's", readFile(planted));
  std::filesystem::remove(planted);

  // Its text takes at least 64 digits, 63 commas and a line feed, 128 bytes, far beyond the limit
  // of 16 set below.
  const EmMatrix wide = matrixOf(1, 64, {});
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Once ignored, a write past the limit fails with an error
  // that the code can report.
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowering just the soft limit lets an unprivileged process raise it again afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is stored and judged later, because the limit holds for the whole process,
  // including a test log redirected to a file.
  const std::string thrown = thrownBy<EmMatrix::IOError>([&] { wide.write(name); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_NE("", thrown);
  EXPECT_EQ("2.5,4\n", readFile(name));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
  // Directory iteration has no specified order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"m.txt", "older.txt"}));

  // A folder that does not exist: nothing written.
  EXPECT_NE("", thrownBy<EmMatrix::IOError>([&] { m.write("no/such/folder/m.txt"); }));
}

TEST(EmMatrix, LoadReadsTheFormatsOfTheParameterFiles)
{
  const struct {
    const char* name;
    const char* text;
    int rows, columns;
    std::vector<double> values;
  } rows[] = {
      {"as written", "1,2\n3,4\n", 2, 2, {1, 2, 3, 4}},
      {"no final line feed", "1,2\n3,4", 2, 2, {1, 2, 3, 4}},
      {"blank separator", "1 2\n3 4\n", 2, 2, {1, 2, 3, 4}},
      {"tab separator", "1\t2\n3\t4", 2, 2, {1, 2, 3, 4}},
      {"blanks after the separator", "1, 2\n3,   4\n", 2, 2, {1, 2, 3, 4}},
      {"CR LF", "1,2\r\n3,4\r\n", 2, 2, {1, 2, 3, 4}},
      {"three-digit exponents", "1e-020,2.5E+003\n", 1, 2, {1e-20, 2500}},
      {"empty lines between rows", "1,2\n\n\n3,4\n", 2, 2, {1, 2, 3, 4}},
      {"one value", "42", 1, 1, {42}},
      {"any one separator", "1;2;3\n", 1, 3, {1, 2, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile("in.txt", row.text);
    EmMatrix m;
    m.load("in.txt");
    // The sizes are asserted first, since the comparison below reads values.size() cells from the
    // matrix.
    ASSERT_EQ(row.rows, m.rows());
    ASSERT_EQ(row.columns, m.columns());
    EXPECT_EQ(row.values, std::vector<double>(m.data(), m.data() + row.values.size()));
  }
}

TEST(EmMatrix, LoadErrorsNameTheFileAndTheFault)
{
  // The capital letter in "Lines" matters: it marks a short last row that ends with the file,
  // while "lines" marks one that ends with a line feed. The separator between the first two values
  // binds the rest, so "1,2;3" fails though ';' alone is accepted.
  const struct {
    const char* text;  // null: no file at all
    const char* detail;
    const char* className;
  } rows[] = {
      {"1,2;3\n", " (wrong separator)", "tarn::EmMatrix::InvalidFileFormat"},
      {"1,2\n3\n", " (lines should share the same size)", "tarn::EmMatrix::InvalidFileFormat"},
      {"1,2\n3", " (Lines should share the same size)", "tarn::EmMatrix::InvalidFileFormat"},
      {"1,2\n\n", " (double reading failed)", "tarn::EmMatrix::InvalidFileFormat"},
      {"", " (double reading failed)", "tarn::EmMatrix::InvalidFileFormat"},
      {"1,x\n", " (double reading failed)", "tarn::EmMatrix::InvalidFileFormat"},
      {"1 ,2\n", " (double reading failed)", "tarn::EmMatrix::InvalidFileFormat"},
      {"1,nan\n", " (double reading failed)", "tarn::EmMatrix::InvalidFileFormat"},
      {"1,2,", " (double reading failed)", "tarn::EmMatrix::InvalidFileFormat"},
      {nullptr, "", "tarn::EmMatrix::IOError"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(missing file)");
    // Without this the row that has no text would load the file of the row before it.
    std::remove("in.txt");
    if (row.text) writeFile("in.txt", row.text);
    // A single 5 shows whether a failed load touched the matrix: both size and value must survive.
    EmMatrix m = matrixOf(1, 1, {5});
    std::string printed;
    // The base class is caught so that one handler serves both kinds of error; the printed class
    // name tells them apart. When nothing is thrown, printed stays empty and the comparison fails.
    try {
      m.load("in.txt");
    } catch (const vox::Exception& e) {
      printed = printedException(e);
    }
    const std::string location = std::string("EmMatrix::load (in.txt)") + row.detail;
    const char* message = row.text ? "Invalid file format" : "IO Error on file access";
    EXPECT_EQ(expectedPrint(row.className, {location.c_str()}, message), printed);
    ASSERT_EQ(1, m.rows());  // unchanged
    EXPECT_EQ(5, m(0, 0));
  }
}

TEST(EmMatrix, ArithmeticAndItsSizeChecks)
{
  EmMatrix a = matrixOf(2, 3, {1, 2, 3, 4, 5, 6});
  EmMatrix b = matrixOf(3, 1, {1, 0, -1});
  EmMatrix c;
  // The target starts empty and takes its size from the factors, 2 x 1 here. The first cell is 1*1
  // + 2*0 + 3*(-1) = -2.
  c.mul(a, b);
  ASSERT_EQ(2, c.rows());
  ASSERT_EQ(1, c.columns());
  EXPECT_EQ(-2, c(0, 0));
  EXPECT_EQ(-2, c(1, 0));
  EmMatrix square = matrixOf(2, 2, {1, 2, 3, 4});
  square.mul(square, square);  // aliasing is safe
  EXPECT_EQ(std::vector<double>({7, 10, 15, 22}), std::vector<double>(square.data(), square.data() + 4));
  // Halving gives 3.5, 5, 7.5, 11, and adding 1 to the cells gives the values expected below.
  square.scale(0.5);
  square.add(matrixOf(2, 2, {1, 1, 1, 1}));
  EXPECT_EQ(std::vector<double>({4.5, 6, 8.5, 12}), std::vector<double>(square.data(), square.data() + 4));
  EmMatrix copy(square);
  copy.zero();
  EXPECT_EQ(4.5, square(0, 0));
  EXPECT_EQ(0, copy(1, 1));

  EXPECT_EQ(expectedPrint("tarn::EmMatrix::InvalidSize", {"EmMatrix::mul"}, "Invalid matrix size"),
            thrownBy<EmMatrix::InvalidSize>([&] { c.mul(a, a); }));
  EXPECT_EQ(expectedPrint("tarn::EmMatrix::InvalidSize", {"EmMatrix::add"}, "Invalid matrix size"),
            thrownBy<EmMatrix::InvalidSize>([&] { a.add(b); }));
  EXPECT_EQ(expectedPrint("tarn::EmMatrix::InvalidSize", {"EmMatrix::allocate"}, "Invalid matrix size"),
            thrownBy<EmMatrix::InvalidSize>([&] { a.allocate(0, 3); }));
  EXPECT_EQ(2, a.rows());  // unchanged by the refused allocation
  EXPECT_NE("", thrownBy<EmMatrix::InvalidSize>([&] { EmMatrix empty; EmMatrix copied(empty); }));
}

TEST(EmMatrix, PrintIsFixedWithFourDecimalsAndKeepsTheFormat)
{
  std::ostringstream out;
  // Numbers are ten characters wide, and the second row is indented by the seven characters of the
  // label so that the columns line up.
  matrixOf(2, 2, {1, -2.5, 1234.56789, 0}).print(out, "means: ");
  EXPECT_EQ("means:     1.0000   -2.5000\n"
            "        1234.5679    0.0000\n",
            out.str());
  // str("") empties the text but keeps the stream's format flags, so 0.5 shows that print() leaves
  // fixed notation and four decimals set.
  out.str("");
  out << 0.5;
  EXPECT_EQ("0.5000", out.str());
}

TEST(EmMatrix, GmmInverseOnlyForTwentyByTwenty)
{
  EmMatrix m;
  m.allocate(20, 20);
  // The 30 on the diagonal outweighs the rest of a row, which sums to less than 4, so the matrix
  // is well conditioned and 1e-12 is within reach.
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) m(i, j) = (i == j ? 30.0 : 0.0) + 1.0 / (1 + i + j);
  // The inversion below overwrites m, so the product check needs this copy.
  const EmMatrix original = m;
  {
    CaptureStdout capture;
    m.gmm_inverse(m);
    EXPECT_EQ("Matrix size :20\n", capture.text());
  }
  EmMatrix identity;
  identity.mul(original, m);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) EXPECT_NEAR(i == j ? 1.0 : 0.0, identity(i, j), 1e-12);

  EmMatrix small = matrixOf(4, 4, {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4});
  CaptureStdout capture;
  // The size line is printed before the refusal, so the captured text holds both lines.
  EXPECT_EQ(expectedPrint("tarn::EmMatrix::InvalidSize", {"EmMatrix::gmm_inverse"}, "Invalid matrix size"),
            thrownBy<EmMatrix::InvalidSize>([&] { small.gmm_inverse(small); }));
  EXPECT_EQ("Matrix size :4\nERROR Matrix size not handle\n", capture.text());
  EXPECT_EQ(2, small(1, 1));  // unchanged
  EXPECT_NE("", thrownBy<EmMatrix::InvalidSize>([&] { small.gmm_inverse(matrixOf(2, 3, {})); }));

  EmMatrix singular;
  singular.allocate(20, 20);
  EXPECT_NE("", thrownBy<vox::ErrMatSingular>([&] { singular.gmm_inverse(singular); }));
}

TEST(EmCovarianceMatrix, DeterminantAndInverseForSizesOneToFour)
{
  const struct {
    int n;
    std::vector<double> values;
    double determinant;
  } rows[] = {
      {1, {4}, 4},
      {2, {2, 1, 1, 3}, 5},
      {3, {2, 0, 1, 0, 3, 0, 1, 0, 2}, 9},
      {4, {4, 1, 0, 0, 1, 3, 0, 0, 0, 0, 2, 1, 0, 0, 1, 2}, 33},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.n << " x " << row.n);
    EmCovarianceMatrix s;
    s.allocate(row.n);
    std::copy(row.values.begin(), row.values.end(), s.data());
    EXPECT_NEAR(row.determinant, s.determinant(), 1e-12);
    EmCovarianceMatrix inv;
    inv.inverse(s);
    EmMatrix product;
    product.mul(s, inv);
    for (int i = 0; i < row.n; ++i)
      for (int j = 0; j < row.n; ++j) EXPECT_NEAR(i == j ? 1.0 : 0.0, product(i, j), 1e-12);
    // Source and target are the same object here, so the inverse must not read cells it has
    // already replaced.
    EmCovarianceMatrix self = s;
    self.inverse(self);  // in place
    for (int k = 0; k < row.n * row.n; ++k) EXPECT_NEAR(inv.data()[k], self.data()[k], 1e-15);
  }
}

TEST(EmCovarianceMatrix, SingularAndUnhandledSizes)
{
  const std::string sizeMessage =
      "Determinant and inverse functions are only handled for a fixed size (smaller or equal to 4)";
  EmCovarianceMatrix five;
  five.allocate(5);
  EXPECT_EQ(expectedPrint("tarn::EmCovarianceMatrix::SizeNotHandled", {"EmCovarianceMatrix::determinant"},
                          sizeMessage.c_str()),
            thrownBy<EmCovarianceMatrix::SizeNotHandled>([&] { five.determinant(); }));

  // The test counts on allocate() leaving zeros: the middle row is not set, which makes the
  // determinant exactly 0.
  EmCovarianceMatrix zeroRow;
  zeroRow.allocate(3);
  zeroRow(0, 0) = 1;
  zeroRow(2, 2) = 1;
  EXPECT_EQ(0.0, zeroRow.determinant());

  for (int n : {1, 2, 3, 4}) {
    SCOPED_TRACE(n);
    EmCovarianceMatrix zero, out;
    zero.allocate(n);
    EXPECT_EQ(expectedPrint("vox::ErrMatSingular", {"EmCovarianceMatrix::inverse"}, "Singular matrix exception"),
              thrownBy<vox::ErrMatSingular>([&] { out.inverse(zero); }));
  }

  // An identity matrix is invertible, so the refusal can come from its size alone.
  EmCovarianceMatrix six, out;
  six.allocate(6);
  for (int i = 0; i < 6; ++i) six(i, i) = 1;
  out.allocate(6);
  // The 9 makes the clearing visible: unlike a refused EmMatrix::allocate(), a refused inverse()
  // does not keep the target's old contents.
  out(0, 0) = 9;
  EXPECT_EQ(expectedPrint("tarn::EmCovarianceMatrix::SizeNotHandled", {"EmCovarianceMatrix::inverseMatrix"},
                          sizeMessage.c_str()),
            thrownBy<EmCovarianceMatrix::SizeNotHandled>([&] { out.inverse(six); }));
  EXPECT_EQ(0, out(0, 0));  // zeroed
}

TEST(EmCovarianceMatrix, SetsAreSideBySideInOneTextMatrix)
{
  EmCovarianceMatrix::Set set = EmCovarianceMatrix::createSet(4, 3);
  ASSERT_EQ(4u, set.size());
  // The value encodes its place: 212 is matrix 2, row 1, column 2, found in the joint text matrix
  // at column 2 * 3 + 2 = 8.
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) set[k](i, j) = 100 * k + 10 * i + j;
  EmCovarianceMatrix::writeCovarianceSet(set, "cov.txt");
  EmMatrix whole;
  whole.load("cov.txt");
  EXPECT_EQ(3, whole.rows());
  EXPECT_EQ(12, whole.columns());
  EXPECT_EQ(212, whole(1, 2 * 3 + 2));
  // The number of matrices is not stored; it follows from the shape, 12 columns / 3 rows = 4.
  const EmCovarianceMatrix::Set back = EmCovarianceMatrix::load("cov.txt");
  ASSERT_EQ(4u, back.size());
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(set[k](i, j), back[k](i, j));
  EmCovarianceMatrix::Set copy = EmCovarianceMatrix::copySet(back);
  copy[0](0, 0) = -1;
  EXPECT_EQ(0, back[0](0, 0));

  // Ten columns cannot be split into 3 x 3 matrices, so the file itself loads but the set does
  // not.
  whole.allocate(3, 10);
  whole.write("bad.txt");
  EXPECT_EQ(expectedPrint("tarn::EmMatrix::InvalidFileFormat",
                          {"EmCovarianceMatrix::load (matrix dimension should be n * (n*p))"},
                          "Invalid file format"),
            thrownBy<EmMatrix::InvalidFileFormat>([] { EmCovarianceMatrix::load("bad.txt"); }));

  set[2].allocate(2);
  EXPECT_EQ(expectedPrint("tarn::EmMatrix::InvalidSize",
                          {"EmCovarianceMatrix::writeCovarianceSet (matrices within the set should share the same size"},
                          "Invalid matrix size"),
            thrownBy<EmMatrix::InvalidSize>([&] { EmCovarianceMatrix::writeCovarianceSet(set, "cov.txt"); }));
  EXPECT_NE("", thrownBy<EmMatrix::InvalidSize>([] { EmCovarianceMatrix::createSet(2, 0); }));
}

TEST(RoundPreservingSum, KeepsTheRoundedTotal)
{
  // Rounding one by one would turn 1.6, 1.6, 1.8 into 2, 2, 2 with sum 6, while the true sum is 5;
  // one entry therefore goes down to 1. The near-integer row must come back unaltered, not even
  // snapped to 3 and 4.
  const struct {
    std::vector<double> in, out;
  } rows[] = {
      {{0.5, 0.5, 0.5, 0.5}, {1, 1, 0, 0}},
      {{85.4, 84.8, 84.8}, {85, 85, 85}},
      {{1.6, 1.6, 1.8}, {1, 2, 2}},
      {{3 + 1e-12, 4 - 1e-12}, {3 + 1e-12, 4 - 1e-12}},  // all within 1e-10 of integers
      {{-0.5, -0.5, 2.2}, {-1, 0, 2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.in));
    std::vector<double> v = row.in;
    tarn::roundPreservingSum(v.data(), static_cast<int>(v.size()));
    EXPECT_EQ(row.out, v);
  }
}
