/*
 * Checks the statistics of masked classes, the robust straight-line fit between two images, the
 * affine change of grey values and the masking of one image by another. Small images are built
 * from literal values or a repeatable pseudo-random sequence, handed over as raw pointers and then
 * read back, because several of the functions change their arguments in place. The class
 * statistics come back through text files in the working directory, named by a prefix.
 */
#include "tarn/IntensitySteps.h"

#include "CaptureStdout.h"

#include "tarn/EmMatrix.h"
#include "tarn/Progress.h"

#include "vox/Parallel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include <unistd.h>

using tarn::ApplyAffineTRSF;
using tarn::BinaryInter;
using tarn::computeClassStatistics;
using tarn::Robust_Affine_equalization;

namespace {

// The bytes are copied unchecked, so T must have the size of the voxel type named by type, and
// values must hold no more than x * y * z items.
template <class T>
std::unique_ptr<vox::Kestrane> imageOf(vox::WORD_TYPE type, unsigned x, unsigned y, unsigned z,
                                       const std::vector<T>& values)
{
  auto image = std::make_unique<vox::Kestrane>(x, y, z, type);
  std::memcpy(image->data, values.data(), values.size() * sizeof(T));
  return image;
}

std::vector<uint16_t> valuesOf(const vox::Kestrane& image)
{
  const uint16_t* v = static_cast<const uint16_t*>(image.data);
  return std::vector<uint16_t>(v, v + image.voxelCount());
}

std::string thrownMessage(const std::function<void()>& call)
{
  try {
    call();
  } catch (const vox::Exception& e) {
    std::ostringstream out;
    e.print(out);
    return out.str();
  }
  return "";
}

bool exists(const char* name) { return ::access(name, F_OK) == 0; }

// A deterministic pseudo-random 16-bit image of n voxels.
std::unique_ptr<vox::Kestrane> texture(unsigned x, unsigned y, unsigned z, uint32_t seed)
{
  auto image = std::make_unique<vox::Kestrane>(x, y, z, vox::WT_UNSIGNED_SHORT);
  uint16_t* v = static_cast<uint16_t*>(image->data);
  for (size_t k = 0; k < image->voxelCount(); ++k) {
    // The state wraps modulo 2^32, and the voxel takes its upper 16 bits, since the low bits of
    // such a generator repeat quickly. From seed 7 the state becomes 1025555898, whose upper half
    // is 15648, so the first voxel is 100 + 648 = 748; values stay within 100 to 1099.
    seed = seed * 1664525u + 1013904223u;
    v[k] = static_cast<uint16_t>(100 + (seed >> 16) % 1000);
  }
  return image;
}

}  // namespace

TEST(ComputeClassStatistics, MeansAndPopulationCovariancesInsideTheMask)
{
  auto a = imageOf<uint16_t>(vox::WT_UNSIGNED_SHORT, 3, 2, 1, {1, 2, 3, 4, 100, 200});
  auto b = imageOf<uint16_t>(vox::WT_UNSIGNED_SHORT, 3, 2, 1, {2, 4, 6, 0, 7, 9});
  // A non-zero mask value selects a voxel whatever its size, so 1, 255 and 7 pick the first three
  // with equal weight: the means are (1 + 2 + 3) / 3 = 2 and (2 + 4 + 6) / 3 = 4.
  auto mask = imageOf<uint8_t>(vox::WT_UNSIGNED_CHAR, 3, 2, 1, {1, 255, 7, 0, 0, 0});
  vox::Kestrane* images[] = {a.get(), b.get()};
  computeClassStatistics(images, 2, mask.get(), "two_");
  tarn::EmMatrix means, covariance;
  means.load("two_mean.txt");
  covariance.load("two_covariance.txt");
  ASSERT_EQ(1, means.rows());
  ASSERT_EQ(2, means.columns());
  EXPECT_EQ(2, means(0, 0));
  EXPECT_EQ(4, means(0, 1));
  ASSERT_EQ(2, covariance.rows());
  // The sums are divided by the 3 voxels, not by 2: (1 + 0 + 1) / 3, (2 + 0 + 2) / 3 and (4 + 0 +
  // 4) / 3.
  EXPECT_NEAR(2.0 / 3, covariance(0, 0), 1e-14);
  EXPECT_NEAR(4.0 / 3, covariance(0, 1), 1e-14);
  EXPECT_NEAR(4.0 / 3, covariance(1, 0), 1e-14);
  EXPECT_NEAR(8.0 / 3, covariance(1, 1), 1e-14);

  computeClassStatistics(images, 1, mask.get(), "one_");
  covariance.load("one_covariance.txt");
  ASSERT_EQ(1, covariance.rows());
  ASSERT_EQ(1, covariance.columns());
  EXPECT_NEAR(2.0 / 3, covariance(0, 0), 1e-14);
}

TEST(ComputeClassStatistics, RefusesWrongImagesAndAnEmptyMaskBeforeWriting)
{
  auto image = imageOf<uint16_t>(vox::WT_UNSIGNED_SHORT, 2, 2, 1, {1, 2, 3, 4});
  auto floatImage = std::make_unique<vox::Kestrane>(2, 2, 1, vox::WT_FLOAT);
  auto bigger = std::make_unique<vox::Kestrane>(4, 2, 1, vox::WT_UNSIGNED_SHORT);
  auto mask = imageOf<uint8_t>(vox::WT_UNSIGNED_CHAR, 2, 2, 1, {1, 1, 0, 0});
  auto empty = std::make_unique<vox::Kestrane>(2, 2, 1, vox::WT_UNSIGNED_CHAR);
  auto shortMask = std::make_unique<vox::Kestrane>(2, 2, 1, vox::WT_UNSIGNED_SHORT);
  const struct {
    const char* name;
    vox::Kestrane* image;
    vox::Kestrane* mask;
    const char* message;
  } rows[] = {
      {"empty mask", image.get(), empty.get(), "Empty class mask"},
      {"float image", floatImage.get(), mask.get(), "Argument type mismatch (the images should be unsigned short)"},
      {"16-bit mask", image.get(), shortMask.get(), "Argument type mismatch (the mask should be unsigned char)"},
      {"bigger image", bigger.get(), mask.get(), "Arguments size mismatch"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vox::Kestrane* images[] = {row.image};
    EXPECT_EQ(std::string("Exception vox::Exception thrown\n  from: void computeClassStatistics(Kestrane **, "
                          "int, Kestrane *, std::string)\n") +
                  row.message + "\n",
              thrownMessage([&] { computeClassStatistics(images, 1, row.mask, "bad_"); }));
    EXPECT_FALSE(exists("bad_mean.txt"));
    EXPECT_FALSE(exists("bad_covariance.txt"));
  }
}

TEST(RobustAffineEqualization, FindsTheLineThroughOutliers)
{
  auto x = texture(64, 64, 40, 7);  // more voxels than one chunk of the parallel loop
  auto y = std::make_unique<vox::Kestrane>(64, 64, 40, vox::WT_FLOAT);
  const uint16_t* xs = static_cast<const uint16_t*>(x->data);
  float* ys = static_cast<float*>(y->data);
  // The outliers all lie above the line, by 800 at k = 3 for example, so a plain least-squares fit
  // would be pulled upwards.
  for (size_t k = 0; k < x->voxelCount(); ++k)
    ys[k] = 2.0f * xs[k] + 10.0f + ((k % 10 == 3) ? 500.0f + (k % 7) * 100.0f : 0.0f);  // 10 % outliers
  // Copied before the first fit, which turns y into 16-bit voxels in place; the second run needs
  // the float values again.
  const vox::Kestrane xCopy(*x), yCopy(*y);

  vox::setThreadCount(1);
  const auto serial = Robust_Affine_equalization(x.get(), y.get());
  ASSERT_TRUE(serial.has_value());
  EXPECT_NEAR(2.0, (*serial)[0], 1e-9);
  EXPECT_NEAR(10.0, (*serial)[1], 1e-6);
  EXPECT_EQ(vox::WT_UNSIGNED_SHORT, y->wordType);

  // The same bytes on many threads.
  vox::Kestrane x2(xCopy), y2(yCopy);
  vox::setThreadCount(8);
  const auto parallel = Robust_Affine_equalization(&x2, &y2);
  // Put back before the assertions, since a failing ASSERT leaves the test at once and later tests
  // would keep 8 threads.
  vox::setThreadCount(0);
  ASSERT_TRUE(parallel.has_value());
  // Compares the bits of slope and intercept, so even a last-digit change from summing the chunks
  // in another order is caught.
  EXPECT_EQ(0, std::memcmp(serial->data(), parallel->data(), sizeof(double) * 2));

  auto same = texture(16, 16, 4, 3);
  vox::Kestrane copy(*same);
  const auto identity = Robust_Affine_equalization(same.get(), &copy);
  ASSERT_TRUE(identity.has_value());
  EXPECT_DOUBLE_EQ(1.0, (*identity)[0]);
  EXPECT_NEAR(0.0, (*identity)[1], 1e-9);
}

TEST(RobustAffineEqualization, ReportsUnusableInputsAndReturnsNothing)
{
  auto a = texture(8, 8, 2, 1);
  auto b = texture(8, 8, 3, 2);
  // Never filled, so it is constant: without any spread in the first image no slope can be
  // determined.
  auto flat = std::make_unique<vox::Kestrane>(8, 8, 2, vox::WT_UNSIGNED_SHORT);
  const struct {
    const char* name;
    vox::Kestrane *first, *second;
    const char* message;
  } rows[] = {
      {"no image 1", nullptr, a.get(), "unable to read input image #1\n"},
      {"no image 2", a.get(), nullptr, "unable to read input image #2\n"},
      {"other dimensions", a.get(), b.get(), "images should have the same dimension\n"},
      {"no covariance", flat.get(), a.get(), "no line is fitted\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text;
    {
      CaptureStdout captured;
      EXPECT_FALSE(Robust_Affine_equalization(row.first, row.second).has_value());
      text = captured.text();
    }
    EXPECT_EQ(0u, text.find("Robust_Affine_equalization()\n"));
    EXPECT_EQ(text.size() - std::strlen(row.message), text.rfind(row.message));
  }
}

TEST(RobustAffineEqualization, PulsesOncePerRefit)
{
  struct Counter : tarn::ProgressSink {
    int pulses = 0;
    void pulse() override { ++pulses; }
  } counter;
  auto x = texture(16, 16, 4, 5);
  vox::Kestrane y(*x);
  {
    tarn::ProgressScope scope(&counter);
    Robust_Affine_equalization(x.get(), &y);
    {
      // A null sink hides the outer counter until this block ends; if it did not, the second fit
      // would add its pulses to the count.
      tarn::ProgressScope silence(nullptr);
      Robust_Affine_equalization(x.get(), &y);
    }
  }
  EXPECT_EQ(1, counter.pulses);  // a perfect fit settles at the first refit
  tarn::pulseProgress();         // no sink installed any more
  EXPECT_EQ(1, counter.pulses);
}

TEST(ApplyAffineTRSF, RoundsAndClampsToSixteenBits)
{
  // Each row expects a * v + b rounded to nearest, halves upwards, then limited to 0..65535.
  // Without the limit 65535.6 would round to 65536 and wrap to 0 in 16 bits. C++ defines no
  // integer conversion for NaN or 2e300, so both must be dealt with before the cast.
  const struct {
    double a, b;
    uint16_t in, out;
  } rows[] = {
      {1, 0, 1234, 1234},
      {1, 65535.4, 0, 65535},
      {1, 65535.6, 0, 65535},
      {1, -3, 0, 0},
      {1, 2.5, 0, 3},
      {1, 2.4999, 0, 2},
      {2, 1, 100, 201},
      {-1, 10, 20, 0},
      {1, std::numeric_limits<double>::quiet_NaN(), 5, 0},
      {1e300, 0, 2, 65535},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.a << " v + " << row.b << ", v = " << row.in);
    auto image = imageOf<uint16_t>(vox::WT_UNSIGNED_SHORT, 1, 1, 1, {row.in});
    EXPECT_EQ(image.get(), ApplyAffineTRSF(row.a, row.b, image.get()));
    EXPECT_EQ(row.out, valuesOf(*image)[0]);
  }
  auto floats = imageOf<float>(vox::WT_FLOAT, 2, 1, 1, {3.7f, 70000.0f});
  ApplyAffineTRSF(1, 0, floats.get());
  EXPECT_EQ(vox::WT_UNSIGNED_SHORT, floats->wordType);
}

TEST(BinaryInter, MasksByTheTruthOfTheMaskValue)
{
  const std::vector<uint16_t> values = {10, 20, 30, 40, 50, 60};
  const std::vector<uint8_t> maskValues = {0, 1, 255, 0, 2, 1};
  // Choice 1 keeps the voxels whose mask is non-zero, 2 keeps those whose mask is zero, and 3
  // leaves the image as it was.
  const struct {
    int which;
    std::vector<uint16_t> expected;
  } rows[] = {
      {1, {0, 20, 30, 0, 50, 60}},
      {2, {10, 0, 0, 40, 0, 0}},
      {3, values},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.which);
    auto image = imageOf<uint16_t>(vox::WT_UNSIGNED_SHORT, 3, 2, 1, values);
    auto mask = imageOf<uint8_t>(vox::WT_UNSIGNED_CHAR, 6, 1, 1, maskValues);  // same count, other shape
    EXPECT_TRUE(BinaryInter(image.get(), mask.get(), row.which));
    EXPECT_EQ(row.expected, valuesOf(*image));
    // The call converts the mask to 16 bits in place, so it could not serve the next row as 8-bit
    // data.
    EXPECT_EQ(vox::WT_UNSIGNED_SHORT, mask->wordType);
  }
  auto image = imageOf<uint16_t>(vox::WT_UNSIGNED_SHORT, 3, 2, 1, values);
  auto small = std::make_unique<vox::Kestrane>(5, 1, 1, vox::WT_UNSIGNED_CHAR);
  EXPECT_FALSE(BinaryInter(image.get(), small.get(), 1));
  EXPECT_EQ(values, valuesOf(*image));
}
