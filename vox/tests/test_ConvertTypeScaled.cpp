/*
 * Checks convertTypeScaled, which stretches the range of the source values over the range of the
 * destination type while converting in place. The first test runs a table of type pairs, including
 * pairs that fall back to the plain cast rules and sources without any range. The second asks for
 * the type the image already has, where scalars are stretched within their buffer and colours and
 * vectors stay as they are. Signed integer destinations start at lowest + 1, so their range is
 * symmetric about 0.
 */
#include "vox/Kestrane.h"

#include "ImageElements.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using vox::WORD_TYPE;

const double kFloatMax = std::numeric_limits<float>::max();
const double kDoubleMax = std::numeric_limits<double>::max();

struct Row {
  const char* what;
  WORD_TYPE source;
  unsigned v;
  std::vector<double> in;
  WORD_TYPE destination;
  unsigned vAfter;
  std::vector<double> out;
  // Absolute, and 0 except for RGB to double, where neighbouring doubles near the maximum lie
  // about 2e292 apart and the result can be a few of those steps off.
  double tolerance;
};

TEST(ConvertTypeScaled, SpreadsTheSourceRangeOverTheDestinationRange)
{
  const std::vector<double> fv = {0, 0, 3, 4, 6, 8};
  // The means are 4/3, 255 and 0. For short, 4/3 * 257 - 32767.5 = -32424.8, cut toward zero to
  // -32424.
  const std::vector<double> rgb = {1, 1, 2, 255, 255, 255, 0, 0, 0};
  // Same colours with other alpha values: the expected shorts equal those of rgb, so alpha takes
  // no part in the mean.
  const std::vector<double> rgba = {1, 1, 2, 0, 255, 255, 255, 9, 0, 0, 0, 255};
  // Scalars are taken relative to the middle of their range, scaled, and for integers rounded down
  // after adding one half: -0.2 into short gives -0.2 * 32767 + 0.5 = -6552.9 and so -6553. The
  // same half appears as the 0.5 in the middle of the float and double results.
  const std::vector<Row> rows = {
    // A: scale 127.5, offset 128
    {"float to unsigned char", vox::WT_FLOAT, 1, {0, 1, 2}, vox::WT_UNSIGNED_CHAR, 1, {0, 128, 255}, 0},
    // A into a signed type: the minimum gives lowest + 1, the middle 0
    {"unsigned char to char", vox::WT_UNSIGNED_CHAR, 1, {0, 127, 128, 255}, vox::WT_SIGNED_CHAR, 1,
     {-127, 0, 0, 127}, 0},
    {"int to float", vox::WT_SIGNED_INT, 1, {-1000, 0, 1000}, vox::WT_FLOAT, 1, {-kFloatMax, 0.5, kFloatMax}, 0},
    {"unsigned short to unsigned int", vox::WT_UNSIGNED_SHORT, 1, {100, 200, 300}, vox::WT_UNSIGNED_INT, 1,
     {0, 2147483648.0, 4294967295.0}, 0},
    {"short to long", vox::WT_SIGNED_SHORT, 1, {0, 5, 10}, vox::WT_SIGNED_LONG, 1, {-2147483647, 0, 2147483647},
     0},
    {"double to short", vox::WT_DOUBLE, 1, {-1, -0.2, 1}, vox::WT_SIGNED_SHORT, 1, {-32767, -6553, 32767}, 0},
    // A into double over a range narrower than 2: no overflow
    {"float to double", vox::WT_FLOAT, 1, {0, 0.25, 0.5}, vox::WT_DOUBLE, 1, {-kDoubleMax, 0.5, kDoubleMax}, 0},
    {"unsigned char to double", vox::WT_UNSIGNED_CHAR, 1, {0, 1}, vox::WT_DOUBLE, 1, {-kDoubleMax, kDoubleMax}, 0},
    // B: grey from [min, max]
    {"short to RGBA", vox::WT_SIGNED_SHORT, 1, {-10, 10, 30}, vox::WT_RGBA, 4,
     {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}, 0},
    {"float to RGB", vox::WT_FLOAT, 1, {2, 3}, vox::WT_RGB, 3, {0, 0, 0, 255, 255, 255}, 0},
    // C: mean of R, G, B from [0, 255]; slope 257 and base -32767.5 for short
    {"RGB to unsigned char", vox::WT_RGB, 3, rgb, vox::WT_UNSIGNED_CHAR, 1, {1, 255, 0}, 0},
    {"RGB to short", vox::WT_RGB, 3, rgb, vox::WT_SIGNED_SHORT, 1, {-32424, 32767, -32767}, 0},
    {"RGBA to short", vox::WT_RGBA, 4, rgba, vox::WT_SIGNED_SHORT, 1, {-32424, 32767, -32767}, 0},
    // (the slope times 255 exceeds the double range)
    {"RGB to double", vox::WT_RGB, 3, rgb, vox::WT_DOUBLE, 1, {kDoubleMax * (8.0 / 765 - 1), kDoubleMax, -kDoubleMax},
     kDoubleMax * 1e-15},
    // D: the norm from [0, largest norm]
    {"float vector to unsigned char", vox::WT_FLOAT_VECTOR, 2, fv, vox::WT_UNSIGNED_CHAR, 1, {0, 128, 255}, 0},
    {"float vector to char", vox::WT_FLOAT_VECTOR, 2, fv, vox::WT_SIGNED_CHAR, 1, {-127, 0, 127}, 0},
    {"double vector to double", vox::WT_DOUBLE_VECTOR, 2, {0, 0, 0.3, 0.4}, vox::WT_DOUBLE, 1,
     {-kDoubleMax, kDoubleMax}, 0},
    // the pairs without a range mapping take the cast rules
    {"scalar to vector", vox::WT_SIGNED_SHORT, 1, {-3, 7}, vox::WT_FLOAT_VECTOR, 1, {-3, 7}, 0},
    {"RGB to RGBA", vox::WT_RGB, 3, {1, 2, 3}, vox::WT_RGBA, 4, {1, 2, 3, 255}, 0},
    {"vector grey", vox::WT_FLOAT_VECTOR, 2, fv, vox::WT_RGB, 3, {0, 0, 0, 128, 128, 128, 255, 255, 255}, 0},
    // no range: every voxel takes the bottom of the destination range
    {"constant to unsigned char", vox::WT_FLOAT, 1, {5, 5}, vox::WT_UNSIGNED_CHAR, 1, {0, 0}, 0},
    {"constant to short", vox::WT_UNSIGNED_CHAR, 1, {9}, vox::WT_SIGNED_SHORT, 1, {-32767}, 0},
    {"constant to RGB", vox::WT_SIGNED_INT, 1, {-4, -4}, vox::WT_RGB, 3, {0, 0, 0, 0, 0, 0}, 0},
    {"zero vectors", vox::WT_DOUBLE_VECTOR, 2, {0, 0, 0, 0}, vox::WT_UNSIGNED_SHORT, 1, {0, 0}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto image = imageOf(row.source, row.in, row.v);
    image->convertTypeScaled(row.destination);
    // A float vector of one component is described as a plain float image, so the requested type
    // cannot be compared directly in that row.
    const WORD_TYPE described = row.destination == vox::WT_FLOAT_VECTOR && row.vAfter == 1 ? vox::WT_FLOAT
                                                                                             : row.destination;
    EXPECT_EQ(image->wordType, described);
    EXPECT_EQ(image->vdim, row.vAfter);
    EXPECT_EQ(image->wordBytes, vox::wordTypeSize(described));
    EXPECT_TRUE(sameElements(elementsOf(*image), row.out, row.tolerance));
  }
}

// With its own type a constant image keeps its value, whereas the first test sends a constant to
// the bottom of another type's range. For the stretched float, 0 lies a quarter of the way from -1
// to 3, which gives -kFloatMax / 2; the added 0.5 is lost at that size.
TEST(ConvertTypeScaled, OwnTypeStretchesScalarsInPlace)
{
  struct Case {
    const char* what;
    WORD_TYPE type;
    unsigned v;
    std::vector<double> in, out;
  };
  const std::vector<Case> cases = {
    {"stretched", vox::WT_UNSIGNED_CHAR, 1, {10, 15, 20}, {0, 128, 255}},
    {"stretched, signed", vox::WT_SIGNED_LONG, 1, {0, 5, 10}, {-2147483647, 0, 2147483647}},
    {"stretched, float", vox::WT_FLOAT, 1, {-1, 0, 3}, {-kFloatMax, -kFloatMax / 2 + 0.5, kFloatMax}},
    {"already full", vox::WT_UNSIGNED_CHAR, 1, {0, 7, 255}, {0, 7, 255}},
    {"already full, float", vox::WT_FLOAT, 1, {-kFloatMax, 2, kFloatMax}, {-kFloatMax, 2, kFloatMax}},
    {"no range", vox::WT_UNSIGNED_CHAR, 1, {7, 7}, {7, 7}},
    {"colour", vox::WT_RGB, 3, {1, 2, 3}, {1, 2, 3}},
    {"vector", vox::WT_DOUBLE_VECTOR, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = imageOf(c.type, c.in, c.v);
    // Taken before the call, so that equality afterwards shows the elements were rewritten in the
    // same buffer.
    const void* buffer = image->data;
    const auto mode = image->vectorialMode;
    image->convertTypeScaled(c.type);
    EXPECT_EQ(image->data, buffer);
    EXPECT_EQ(image->wordType, c.type);
    EXPECT_EQ(image->vectorialMode, mode);
    EXPECT_TRUE(sameElements(elementsOf(*image), c.out));
  }
}

}  // namespace
