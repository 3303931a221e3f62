/*
 * Checks thresholding and binarising of small images, in place and into another word type. A case
 * builds an image from a list of doubles, wraps the bounds and replacement values in voxels, runs
 * the operation and compares the voxels read back as doubles. Bounds and compared values have the
 * source's type, replacement values the result's type. The tables run over the scalar types hold
 * only values from 0 to 120, which fit a signed byte too. Buffer addresses are saved before a call
 * where the test must tell whether the buffer was kept.
 */
#include "vox/kernels/Threshold.h"

#include "KernelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace vox;
using kerneltest::kScalarTypes;
using kerneltest::printedAs;
using kerneltest::printedBy;
using kerneltest::scalarImage;
using kerneltest::valuesOf;
using kerneltest::voxelOf;

namespace {

// NaN marks a missing bound, so it has to be recognised with std::isnan: it compares unequal even
// to itself. The call then gets a null pointer for the high bound.
const double kNoHigh = std::numeric_limits<double>::quiet_NaN();

struct ThresholdCase {
  const char* name;
  std::vector<double> values;
  double low, high;  // kNoHigh: no high bound
  std::vector<double> expected;  // with outside 0 and inside 99
};

// Both bounds are inclusive: with 10 and 20, the values 10 and 20 become 99 while 9 and 21 become
// 0. When low lies above high no value can meet both bounds, so the whole image goes to the
// outside value.
const ThresholdCase kThresholdCases[] = {
    {"closed range", {9, 10, 15, 20, 21}, 10, 20, {0, 99, 99, 99, 0}},
    {"no high bound", {9, 10, 21, 120}, 10, kNoHigh, {0, 99, 99, 99}},
    {"low above high", {9, 10, 15, 20, 21}, 20, 10, {0, 0, 0, 0, 0}},
};

}  // namespace

TEST(Threshold, InPlaceForEveryScalarType)
{
  for (WORD_TYPE type : kScalarTypes)
    for (const ThresholdCase& c : kThresholdCases) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << c.name);
      auto image = scalarImage(type, c.values);
      void* buffer = image->data;
      auto low = voxelOf(type, c.low), out = voxelOf(type, 0), in = voxelOf(type, 99);
      auto high = std::isnan(c.high) ? nullptr : voxelOf(type, c.high);
      threshold(image.get(), low.get(), high.get(), out.get(), in.get());
      EXPECT_EQ(c.expected, valuesOf(*image));
      EXPECT_EQ(type, image->wordType);
      EXPECT_EQ(buffer, image->data);
    }
}

TEST(Threshold, ComparesInTheSourceSignedness)
{
  struct Case {
    WORD_TYPE type;
    std::vector<double> values;
    double low;
    std::vector<double> expected;
  };
  // Each row goes wrong if the voxels are compared with the other signedness. Read as a signed
  // byte, 200 is -56 and falls below 100. Read as unsigned bytes, -5 is 251, so 100 would drop
  // below the bound. As signed 32-bit numbers, 3000000000 is -1294967296, and 5 would wrongly
  // pass.
  const Case cases[] = {
      {WT_SIGNED_CHAR, {-6, -5, 100}, -5, {0, 1, 1}},
      {WT_UNSIGNED_CHAR, {200, 99}, 100, {1, 0}},
      {WT_SIGNED_SHORT, {-300, -200}, -250, {0, 1}},
      {WT_SIGNED_INT, {-70000, 5}, -69999, {0, 1}},
      {WT_SIGNED_LONG, {-70000, 5}, -69999, {0, 1}},
      {WT_UNSIGNED_INT, {4000000000.0, 5}, 3000000000.0, {1, 0}},
      {WT_UNSIGNED_LONG, {4000000000.0, 5}, 3000000000.0, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    auto image = scalarImage(c.type, c.values);
    auto low = voxelOf(c.type, c.low), out = voxelOf(c.type, 0), in = voxelOf(c.type, 1);
    threshold(image.get(), low.get(), nullptr, out.get(), in.get());
    EXPECT_EQ(c.expected, valuesOf(*image));
  }
}

TEST(Threshold, NotANumberIsInsideAndNeverEqual)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (WORD_TYPE type : {WT_FLOAT, WT_DOUBLE}) {
    auto image = scalarImage(type, {nan, 0.0, -0.0, 5.0});
    auto low = voxelOf(type, 1), high = voxelOf(type, 4), out = voxelOf(type, 0),
         in = voxelOf(type, 7);
    // A NaN counts as inside because it is neither below low nor above high. Rewriting the test as
    // "at least low and at most high" would turn it into an outside voxel, since those comparisons
    // are false too.
    threshold(image.get(), low.get(), high.get(), out.get(), in.get());
    EXPECT_EQ((std::vector<double>{7, 0, 0, 0}), valuesOf(*image));

    // Equality follows floating-point rules: -0.0 equals the value 0.0 and takes the first
    // replacement, while NaN equals nothing and takes the second.
    image = scalarImage(type, {nan, -0.0, 3.0});
    auto zero = voxelOf(type, 0.0), one = voxelOf(type, 1), two = voxelOf(type, 2);
    binarize(image.get(), zero.get(), one.get(), two.get());
    EXPECT_EQ((std::vector<double>{2, 1, 2}), valuesOf(*image));
  }
}

TEST(Binarize, InPlaceForEveryScalarType)
{
  struct Case {
    double value, first, second;
    std::vector<double> expected;
  };
  // Voxels equal to value become first, the others second. In the last row only the 3 matches, so
  // it alone becomes 0.
  const Case cases[] = {
      {5, 5, 0, {5, 0, 5, 0}},    // the value kept
      {5, 1, 2, {1, 2, 1, 2}},
      {3, 0, 9, {9, 0, 9, 9}},
  };
  for (WORD_TYPE type : kScalarTypes)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", value " << c.value);
      auto image = scalarImage(type, {5, 3, 5, 100});
      auto value = voxelOf(type, c.value), first = voxelOf(type, c.first),
           second = voxelOf(type, c.second);
      binarize(image.get(), value.get(), first.get(), second.get());
      EXPECT_EQ(c.expected, valuesOf(*image));
    }
}

TEST(Binarize, ByValueKeepsTheValueAndTheType)
{
  auto image = scalarImage(WT_SIGNED_SHORT, {0, 3, 0, 7});
  // Voxels equal to the second argument stay as they are and the others take the third, so 3 and 7
  // become 1.
  binarizeByValue(image.get(), 0, 1);
  EXPECT_EQ((std::vector<double>{0, 1, 0, 1}), valuesOf(*image));
  EXPECT_EQ(WT_SIGNED_SHORT, image->wordType);

  image = scalarImage(WT_FLOAT, {2.5, 1, 2.5});
  binarizeByValue(image.get(), 2.5, -1);
  EXPECT_EQ((std::vector<double>{2.5, -1, 2.5}), valuesOf(*image));
}

// Short source thresholded or binarised into every result type: the image
// takes the result type, a new buffer of its width, one component.
TEST(Threshold, IntoEveryResultType)
{
  for (WORD_TYPE result : kScalarTypes) {
    SCOPED_TRACE(testing::Message() << "result type " << result);
    auto image = scalarImage(WT_SIGNED_SHORT, {-300, 10, 20, 21});
    const void* before = image->data;
    auto low = voxelOf(WT_SIGNED_SHORT, 10), high = voxelOf(WT_SIGNED_SHORT, 20);
    auto out = voxelOf(result, 0), in = voxelOf(result, 100);
    threshold(image.get(), result, low.get(), high.get(), out.get(), in.get());
    EXPECT_EQ(result, image->wordType);
    EXPECT_EQ(1u, image->vdim);
    EXPECT_EQ(VM_SCALAR, image->vectorialMode);
    EXPECT_EQ(4 * wordTypeSize(result), image->bufferBytes());
    // A result of the source's own type may keep the buffer, so the address is compared for the
    // other types only.
    if (result != WT_SIGNED_SHORT) {
      EXPECT_NE(before, image->data);
    }
    EXPECT_EQ((std::vector<double>{0, 100, 100, 0}), valuesOf(*image));

    image = scalarImage(WT_UNSIGNED_CHAR, {7, 3, 7});
    auto value = voxelOf(WT_UNSIGNED_CHAR, 7), first = voxelOf(result, 1),
         second = voxelOf(result, 50);
    binarize(image.get(), result, value.get(), first.get(), second.get());
    EXPECT_EQ(result, image->wordType);
    EXPECT_EQ((std::vector<double>{1, 50, 1}), valuesOf(*image));
  }
}

TEST(Threshold, TypedIntoItsOwnTypeKeepsTheBuffer)
{
  auto image = scalarImage(WT_SIGNED_SHORT, {1, 5});
  const void* before = image->data;
  auto low = voxelOf(WT_SIGNED_SHORT, 2), out = voxelOf(WT_SIGNED_SHORT, 0),
       in = voxelOf(WT_SIGNED_SHORT, 9);
  threshold(image.get(), WT_SIGNED_SHORT, low.get(), nullptr, out.get(), in.get());
  EXPECT_EQ(before, image->data);
  EXPECT_EQ((std::vector<double>{0, 9}), valuesOf(*image));
  // The voxels are now {0, 9} and the earlier voxels serve in new roles: value 9, first 0, second
  // 2. The 0 does not match and becomes 2; the 9 matches and becomes 0.
  binarize(image.get(), WT_SIGNED_SHORT, in.get(), out.get(), low.get());
  EXPECT_EQ(before, image->data);
  EXPECT_EQ((std::vector<double>{2, 0}), valuesOf(*image));
}

// Colour and vector images are refused before anything changes, and the
// location names the operation that found the type unsupported.
TEST(Threshold, RefusesOtherTypesWithItsLocation)
{
  auto rgb = kerneltest::imageOf<uint8_t>(WT_RGB, {1, 2, 3, 4, 5, 6}, 2, 1, 1, 3);
  auto shortImage = scalarImage(WT_SIGNED_SHORT, {1, 2});
  VoxelRGB c;
  Voxel8u u0, u1;
  Voxel16s s0;
  VoxelFV f0(0.0f, 3);
  struct Case {
    Kestrane* image;
    std::function<void()> call;
    const char* location;
  };
  Kestrane* r = rgb.get();
  Kestrane* s = shortImage.get();
  // The expected location depends on where the type is refused. An RGB source with an RGB result
  // reports the in-place threshold, an RGB source with a byte result reports the buffer function,
  // and a scalar source with an unsupported result reports the typed overload. binarizeByValue
  // reports binarize.
  const Case cases[] = {
      {r, [&] { threshold(r, &c, &c, &c, &c); },
       "threshold(Kestrane *, Voxel *, Voxel *, Voxel *, Voxel *)"},
      {r, [&] { threshold(r, WT_RGB, &c, &c, &c, &c); },
       "threshold(Kestrane *, Voxel *, Voxel *, Voxel *, Voxel *)"},
      {r, [&] { threshold(r, WT_UNSIGNED_CHAR, &c, &c, &u0, &u1); },
       "thresholdImageToBuffer( TYPE2*, Kestrane*, Kestrane::WORD_TYPE, Voxel*, Voxel*, V2*, V2* )"},
      {s, [&] { threshold(s, WT_FLOAT_VECTOR, &s0, nullptr, &f0, &f0); },
       "threshold( Kestrane *, Kestrane::WORD_TYPE, Voxel *, Voxel *, Voxel *, Voxel * )"},
      {r, [&] { binarize(r, &c, &c, &c); }, "binarize( Kestrane *, Voxel *, Voxel *, Voxel * )"},
      {r, [&] { binarizeByValue(r, 0, 1); }, "binarize( Kestrane *, Voxel *, Voxel *, Voxel * )"},
      {r, [&] { binarize(r, WT_UNSIGNED_CHAR, &c, &u0, &u1); },
       "binarizeImageToBuffer( TYPE2*, Kestrane*, Kestrane::WORD_TYPE, Voxel*, V2*, V2* )"},
      {s, [&] { binarize(s, WT_RGBA, &s0, &c, &c); },
       "binarize( Kestrane *, Kestrane::WORD_TYPE, Voxel *, Voxel *, Voxel * )"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.location);
    // Taken before the call as the reference for the checks below. The cases share two images, so
    // a change made by one would carry into the next.
    const Kestrane before(*k.image);
    EXPECT_EQ(printedAs("vox::ErrTypeMismatch", {k.location}, "Type mismatch"),
              printedBy<ErrTypeMismatch>(k.call));
    EXPECT_EQ(before.wordType, k.image->wordType);
    EXPECT_EQ(0, std::memcmp(before.data, k.image->data, before.bufferBytes()));
  }
}
