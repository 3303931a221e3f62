/*
 * Checks image registration, resampling and copying on synthetic volumes whose right answer is
 * known beforehand. Registration must recover the shift given to a moved copy of a smooth volume,
 * resampling must apply a hand-written matrix, and the 16-bit resampling is compared byte for byte
 * with resampleKes. Throughout, a matrix holds 16 doubles row by row, takes a result or reference
 * voxel to a floating voxel, and has its translation at indexes 3, 7 and 11. Word types are part
 * of the contract too: the calls convert the images they are given, and the tests check the type
 * each one ends with.
 */
#include "tarn/Registration.h"

#include "tarn/Progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <functional>
#include <memory>

using tarn::copyKes;
using tarn::registerKes;
using tarn::resampleKes;
using tarn::resampleKesFloat;
using tarn::resampleKesU16;

namespace {

// A smooth volume: a few broad bumps, values up to about 1500.
double smooth(double x, double y, double z)
{
  // A Gaussian of height 1, given the offsets from its centre and its spread s in voxels.
  auto bump = [](double dx, double dy, double dz, double s) {
    return std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * s * s));
  };
  return 1000 * bump(x - 30, y - 34, z - 15, 9) + 600 * bump(x - 18, y - 20, z - 10, 5) +
         500 * bump(x - 44, y - 22, z - 20, 6) + 300 * bump(x - 40, y - 46, z - 12, 4);
}

// The smooth volume moved by (tx, ty, tz) voxels, as float.
std::unique_ptr<vox::Kestrane> movedVolume(unsigned nx, unsigned ny, unsigned nz, double tx, double ty,
                                           double tz)
{
  // Sampling at (x - tx, y - ty, z - tz) moves the content forwards: with tx = 3 the peak at x =
  // 30 lands on x = 33. A single plane is cut at z = 15, through the highest bump, and ignores tz.
  auto image = std::make_unique<vox::Kestrane>(nx, ny, nz, vox::WT_FLOAT);
  float* v = static_cast<float*>(image->data);
  for (unsigned z = 0; z < nz; ++z)
    for (unsigned y = 0; y < ny; ++y)
      for (unsigned x = 0; x < nx; ++x)
        *v++ = static_cast<float>(smooth(x - tx, y - ty, nz == 1 ? 15 : z - tz));
  return image;
}

// Starts zeroed, so the data pointer is null until a call fills it; the tests of failing calls
// rely on that. The destructor frees the matrix even when a failed ASSERT leaves the test early.
struct OwnedMatrix {
  TRX_Matrix m{};
  ~OwnedMatrix() { _free_mat(&m); }
};

struct Counter : tarn::ProgressSink {
  int pulses = 0;
  void pulse() override { ++pulses; }
};

bool allWholeNumbers(const vox::Kestrane& image)
{
  // The buffer is read as float, so the answer means something only for a WT_FLOAT image. NaN
  // differs from its own floor and is refused; the accepted range is that of unsigned 16-bit.
  const float* v = static_cast<const float*>(image.data);
  for (size_t k = 0; k < image.voxelCount(); ++k)
    if (v[k] != std::floor(v[k]) || v[k] < 0 || v[k] > 65535) return false;
  return true;
}

}  // namespace

TEST(RegisterKes, RecoversATranslationInVolumeAndInPlane)
{
  const struct {
    const char* name;
    unsigned nz;
    double tx, ty, tz;
  } rows[] = {
      {"volume", 32, 3, -2, 1},
      {"one plane", 1, 3, -2, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto reference = movedVolume(64, 64, row.nz, 0, 0, 0);
    auto floating = movedVolume(64, 64, row.nz, row.tx, row.ty, row.tz);
    // Starts as 8-bit, so finding it float afterwards shows that registerKes converted it.
    vox::Kestrane result(64, 64, row.nz, vox::WT_UNSIGNED_CHAR);
    OwnedMatrix matrix;
    Counter counter;
    {
      // The scope ends with this block, before the counter it points to is read or destroyed.
      tarn::ProgressScope scope(&counter);
      registerKes(reference.get(), floating.get(), &result, &matrix.m, 5, 0, 7, 1);
    }
    EXPECT_GT(counter.pulses, 0);
    // A fatal check, since the indexes up to 11 below need a 4 x 4 matrix.
    ASSERT_EQ(4, matrix.m.rows);
    ASSERT_EQ(4, matrix.m.cols);
    const double* m = matrix.m.data;
    // Reference voxel to floating voxel: the moved copy is found where it was moved to.
    EXPECT_NEAR(row.tx, m[3], 1.0);
    EXPECT_NEAR(row.ty, m[7], 1.0);
    EXPECT_NEAR(row.tz, m[11], row.nz == 1 ? 1e-9 : 1.0);  // in plane: no z translation
    // Steps of 5 visit the diagonal, 0, 5 and 10: the motion is a pure shift, so scale stays near
    // 1.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(1.0, m[i * 5], 0.02);
    // All three images end float, holding whole numbers.
    for (const vox::Kestrane* image : {reference.get(), floating.get(), &result}) {
      EXPECT_EQ(vox::WT_FLOAT, image->wordType);
      EXPECT_TRUE(allWholeNumbers(*image));
    }
    // The resampled floating image lies over the reference.
    const float* r = static_cast<const float*>(reference->data);
    const float* s = static_cast<const float*>(result.data);
    // The centre of the highest bump, where the generator gives about 1004; in the single plane it
    // lies at z = 0.
    const unsigned cx = 30, cy = 34, cz = row.nz == 1 ? 0 : 15;
    const size_t centre = (static_cast<size_t>(cz) * 64 + cy) * 64 + cx;
    EXPECT_NEAR(r[centre], s[centre], 0.05 * r[centre]);
  }
}

TEST(RegisterKes, RegistersAnImageIntoItselfAndRefusesAResultOfAnotherSize)
{
  auto reference = movedVolume(32, 32, 16, 0, 0, 0);
  auto floating = movedVolume(32, 32, 16, 1, 0, 0);
  OwnedMatrix matrix;
  // The floating image is also the result, so the call must cope with writing over its own input.
  registerKes(reference.get(), floating.get(), floating.get(), &matrix.m, 3, 0, 4, 1);
  EXPECT_EQ(vox::WT_FLOAT, floating->wordType);
  EXPECT_NEAR(1.0, matrix.m.data[3], 1.0);

  vox::Kestrane wrong(32, 32, 15, vox::WT_FLOAT);
  OwnedMatrix untouched;
  // Caught by hand rather than with EXPECT_THROW because the printed text is examined as well.
  try {
    registerKes(reference.get(), floating.get(), &wrong, &untouched.m, 3, 0, 4, 1);
    ADD_FAILURE() << "no exception";
  } catch (const vox::Exception& e) {
    std::ostringstream out;
    e.print(out);
    EXPECT_NE(std::string::npos, out.str().find("Arguments size mismatch"));
    EXPECT_NE(std::string::npos, out.str().find("void registerKes("));
  }
  // The size check comes before any matrix is allocated.
  EXPECT_EQ(nullptr, untouched.m.data);
}

TEST(RegisterKes, AFailedRegistrationHandsBackNoMatrix)
{
  // An image of one voxel gives the engine no block to match.
  vox::Kestrane reference(1, 1, 1, vox::WT_UNSIGNED_SHORT), floating(1, 1, 1, vox::WT_UNSIGNED_SHORT),
      result(1, 1, 1, vox::WT_UNSIGNED_SHORT);
  OwnedMatrix matrix;
  EXPECT_THROW(registerKes(&reference, &floating, &result, &matrix.m, 5, 0, 7, 1), vox::Exception);
  EXPECT_EQ(nullptr, matrix.m.data);
  // The conversion to float happens before the failure, so a caller finds the word types changed
  // even though the call threw.
  for (const vox::Kestrane* image : {&reference, &floating, &result}) EXPECT_EQ(vox::WT_FLOAT, image->wordType);
}

TEST(ResampleKes, AppliesAStoredMatrixInWholeNumbersOrInFloat)
{
  OwnedMatrix matrix;
  // _alloc_mat returns 1 on success; stopping here otherwise keeps the copy below from writing
  // through a null pointer.
  ASSERT_EQ(1, _alloc_mat(&matrix.m, 4, 4));
  // Result voxel (x, y, z) takes floating voxel (x + 2, y, z).
  const double shift[16] = {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::copy(shift, shift + 16, matrix.m.data);

  const struct {
    const char* name;
    std::function<void(vox::Kestrane*, vox::Kestrane*, const TRX_Matrix*)> step;
    bool whole;
  } rows[] = {{"resampleKes", resampleKes, true}, {"resampleKesFloat", resampleKesFloat, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vox::Kestrane floating(8, 3, 2, vox::WT_FLOAT, 1, VM_SCALAR, 1, 1, 1);
    float* f = static_cast<float*>(floating.data);
    // Rows are 8 wide, so k % 8 is x and voxel x holds x + 0.25; the quarter tells the
    // whole-number result from the float one.
    for (size_t k = 0; k < floating.voxelCount(); ++k) f[k] = static_cast<float>(k % 8) + 0.25f;
    // Voxels twice the size of the floating image's: the expected shift is still 2 voxels, so the
    // matrix acts on indexes, not millimetres.
    vox::Kestrane result(8, 3, 2, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 2, 2, 2);
    row.step(&floating, &result, &matrix.m);
    EXPECT_EQ(vox::WT_FLOAT, floating.wordType);
    ASSERT_EQ(vox::WT_FLOAT, result.wordType);
    EXPECT_EQ(2.0f, result.vx);  // the result keeps its geometry
    const float* r = static_cast<const float*>(result.data);
    for (unsigned x = 0; x < 8; ++x) {
      SCOPED_TRACE(x);
      // For example x = 5 reads voxel 7, giving 7 or 7.25, while x = 6 would read voxel 8, past
      // the row, and gives 0.
      const float expected = x + 2 < 8 ? (row.whole ? x + 2.0f : x + 2.25f) : 0.0f;  // outside: 0
      EXPECT_EQ(expected, r[8 + x]);
    }
  }

  vox::Kestrane a(2, 2, 2, vox::WT_FLOAT), b(2, 2, 2, vox::WT_FLOAT);
  TRX_Matrix none{};
  EXPECT_THROW(resampleKes(&a, &b, &none), vox::Exception);
  // The matrix is valid here, so the null result alone must cause the exception.
  EXPECT_THROW(resampleKesFloat(&a, nullptr, &matrix.m), vox::Exception);
}

// The 16-bit resampling runs the kernel on the images' own buffers: its
// voxels must be those of resampleKes converted to 16 bits, for shifts and
// turns that fall between voxels and for floating images of either type.
TEST(ResampleKes, SixteenBitResamplingGivesResampleKesValues)
{
  // The third matrix turns in plane (0.96² + 0.28² = 1) and stretches z by 1.1, so its sample
  // points fall between voxels on all axes.
  const struct {
    const char* name;
    double matrix[16];
  } rows[] = {
      {"whole shift", {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"half-voxel shift", {1, 0, 0, 0.5, 0, 1, 0, -1.25, 0, 0, 1, 0.75, 0, 0, 0, 1}},
      {"turn and scale", {0.96, -0.28, 0, 6.1, 0.28, 0.96, 0, -3.7, 0, 0, 1.1, 0.4, 0, 0, 0, 1}},
  };
  for (const auto& row : rows)
    for (const vox::WORD_TYPE floatingType : {vox::WT_FLOAT, vox::WT_UNSIGNED_SHORT}) {
      SCOPED_TRACE(std::string(row.name) + (floatingType == vox::WT_FLOAT ? ", float" : ", 16-bit"));
      OwnedMatrix matrix;
      ASSERT_EQ(1, _alloc_mat(&matrix.m, 4, 4));
      std::copy(row.matrix, row.matrix + 16, matrix.m.data);
      std::unique_ptr<vox::Kestrane> floating = movedVolume(24, 20, 9, 1.5, -2, 0.5);
      floating->convertType(floatingType);
      // resampleKes gets its own copy, so nothing it does to its floating image can reach the
      // input of the 16-bit call.
      vox::Kestrane expectedFloating(*floating), expected(20, 18, 7, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1, 1, 1);
      resampleKes(&expectedFloating, &expected, &matrix.m);
      // Both buffers must hold 16-bit voxels before their bytes can be compared.
      expected.convertType(vox::WT_UNSIGNED_SHORT);

      vox::Kestrane result(20, 18, 7, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1, 1, 1);
      resampleKesU16(floating.get(), &result, &matrix.m);
      EXPECT_EQ(vox::WT_UNSIGNED_SHORT, floating->wordType);
      ASSERT_EQ(vox::WT_UNSIGNED_SHORT, result.wordType);
      EXPECT_EQ(0, std::memcmp(expected.data, result.data, result.voxelCount() * sizeof(uint16_t)));
    }
  vox::Kestrane a(2, 2, 2, vox::WT_FLOAT), b(2, 2, 2, vox::WT_FLOAT);
  TRX_Matrix none{};
  EXPECT_THROW(resampleKesU16(&a, &b, &none), vox::Exception);
  EXPECT_THROW(resampleKesU16(&a, nullptr, &none), vox::Exception);
}

TEST(CopyKes, CopiesVoxelsAndVoxelSizesOfMatchingImagesOnly)
{
  vox::Kestrane source(3, 2, 2, vox::WT_SIGNED_SHORT, 1, VM_SCALAR, 0.5f, 0.75f, 3.0f);
  // Twelve values from -500 to 600, so negative voxels are covered.
  for (size_t k = 0; k < source.voxelCount(); ++k) static_cast<int16_t*>(source.data)[k] = int16_t(k * 100 - 500);
  vox::Kestrane destination(3, 2, 2, vox::WT_SIGNED_SHORT);
  copyKes(&source, &destination);
  EXPECT_EQ(0, std::memcmp(source.data, destination.data, source.bufferBytes()));
  EXPECT_EQ(0.75f, destination.vy);
  EXPECT_EQ(3.0f, destination.vz);

  // The second row differs in word type as well as components, yet expects the size message: the
  // size check must come before the type check.
  const struct {
    const char* name;
    vox::Kestrane image;
    const char* message;
  } rows[] = {
      {"other dimensions", vox::Kestrane(3, 2, 3, vox::WT_SIGNED_SHORT), "Arguments size mismatch"},
      {"other components", vox::Kestrane(3, 2, 2, vox::WT_FLOAT_VECTOR, 2), "Arguments size mismatch"},
      {"other word type", vox::Kestrane(3, 2, 2, vox::WT_UNSIGNED_SHORT), "Argument type mismatch (Type_in <> type_out)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vox::Kestrane target(row.image);
    // Stays empty if nothing is thrown, which makes the comparison below fail.
    std::string printed;
    try {
      copyKes(&source, &target);
    } catch (const vox::Exception& e) {
      std::ostringstream out;
      e.print(out);
      printed = out.str();
    }
    EXPECT_EQ(std::string("Exception vox::Exception thrown\n  from: void copyKes(const Kestrane *, Kestrane *)\n") +
                  row.message + "\n",
              printed);
    // The source has 0.5 here, so a refused copy must not have passed on the voxel size.
    EXPECT_EQ(1.0f, target.vx);  // unchanged
  }
}
