/*
 * Checks convertType, which changes an image's word type in place, against tables of expected
 * elements. The table tests build a fresh image with imageOf, convert it, then compare the header
 * through expectDescribedAs and the contents through elementsOf and sameElements. Scalar sources
 * meet the whole range of destinations; colour and vector sources have one destination per row.
 * Three further tests cover a grey round trip through RGB, conversion to the type already held,
 * and voxel access after conversion. Expected values are doubles, which hold 32-bit words and
 * floats exactly.
 */
#include "vox/Interpolator.h"
#include "vox/Kestrane.h"
#include "vox/Voxel.h"

#include "ImageElements.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using vox::Kestrane;
using vox::WORD_TYPE;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// What convertType gives from a scalar source, for every scalar destination
// 0 to 9 (columns 6 and 7 hold the same 32-bit words as 4 and 5).
struct ScalarRow {
  WORD_TYPE source;
  std::vector<double> in;
  // The columns must follow the numeric order of WORD_TYPE. Columns 6 and 7 stay empty in the
  // initialisers below, since scalarRows fills them from 4 and 5.
  std::array<std::vector<double>, 10> out;  // indexed by destination word type
};

std::vector<ScalarRow> scalarRows()
{
  // The expected doubles must be values a float can hold. 3.9 has no exact float, so comparing
  // with the double 3.9 would fail even on an untouched element.
  const double f39 = static_cast<float>(3.9), f3007 = static_cast<float>(300.7);
  // The words are picked so that each narrowing shows: 70000 is 65536 + 4464, and 4464 is 17 * 256
  // + 112, so 16 bits keep 4464 and 8 bits keep 112. In the same way 65836 gives 300 and then 44.
  const std::vector<double> u32 = {4294967240.0, 70000, 5}, s32 = {-56, 65836, 2147483647};
  // 3.0e9 exceeds the signed 32-bit range but not the 64-bit one: its low 32 bits read as signed
  // give 3000000000 - 4294967296 = -1294967296, the low 16 give 24064, and the low 8 give 0.
  const std::vector<double> fromFloat = {f39, -1.5, f3007, -0.5, 3.0e9};
  // 1e20 saturates to the largest 64-bit integer, whose low bits are all ones, hence 255, -1 or
  // 65535 by destination. -2.5 is cut to -2 first, which an unsigned char holds as 254.
  const std::vector<double> fromDouble = {-2.5, 65536.75, 1e20, kNaN};
  std::vector<ScalarRow> rows = {
    {vox::WT_UNSIGNED_CHAR, {0, 200, 255},
     {{{0, 200, 255}, {0, -56, -1}, {0, 200, 255}, {0, 200, 255}, {0, 200, 255}, {0, 200, 255}, {}, {},
       {0, 200, 255}, {0, 200, 255}}}},
    {vox::WT_SIGNED_CHAR, {-56, -1, 127},
     {{{200, 255, 127}, {-56, -1, 127}, {65480, 65535, 127}, {-56, -1, 127},
       {4294967240.0, 4294967295.0, 127}, {-56, -1, 127}, {}, {}, {-56, -1, 127}, {-56, -1, 127}}}},
    {vox::WT_UNSIGNED_SHORT, {300, 65535, 7},
     {{{44, 255, 7}, {44, -1, 7}, {300, 65535, 7}, {300, -1, 7}, {300, 65535, 7}, {300, 65535, 7}, {}, {},
       {300, 65535, 7}, {300, 65535, 7}}}},
    {vox::WT_SIGNED_SHORT, {-1, 300, 32767},
     {{{255, 44, 255}, {-1, 44, -1}, {65535, 300, 32767}, {-1, 300, 32767}, {4294967295.0, 300, 32767},
       {-1, 300, 32767}, {}, {}, {-1, 300, 32767}, {-1, 300, 32767}}}},
    // the float nearest to 2^32 - 56 is 2^32
    {vox::WT_UNSIGNED_INT, u32,
     {{{200, 112, 5}, {-56, 112, 5}, {65480, 4464, 5}, {-56, 4464, 5}, u32, {-56, 70000, 5}, {}, {},
       {4294967296.0, 70000, 5}, u32}}},
    {vox::WT_SIGNED_INT, s32,
     {{{200, 44, 255}, {-56, 44, -1}, {65480, 300, 65535}, {-56, 300, -1},
       {4294967240.0, 65836, 2147483647}, s32, {}, {}, {-56, 65836, 2147483648.0}, s32}}},
    // truncation toward zero, then the low bits of the 64-bit integer
    {vox::WT_FLOAT, fromFloat,
     {{{3, 255, 44, 0, 0}, {3, -1, 44, 0, 0}, {3, 65535, 300, 0, 24064}, {3, -1, 300, 0, 24064},
       {3, 4294967295.0, 300, 0, 3000000000.0}, {3, -1, 300, 0, -1294967296.0}, {}, {}, fromFloat,
       fromFloat}}},
    // beyond the 64-bit range the integer saturates; NaN becomes 0
    {vox::WT_DOUBLE, fromDouble,
     {{{254, 0, 255, 0}, {-2, 0, -1, 0}, {65534, 0, 65535, 0}, {-2, 0, -1, 0},
       {4294967294.0, 65536, 4294967295.0, 0}, {-2, 65536, -1, 0}, {}, {},
       {-2.5, 65536.75, static_cast<float>(1e20), kNaN}, fromDouble}}},
  };
  // Types 6 and 7 hold the same words as 4 and 5, as sources and as
  // destinations.
  for (size_t r = 0, count = rows.size(); r < count; ++r) {
    // The row count was read before the loop, so the rows appended below are not visited
    // themselves; they need both columns filled here, before the copy.
    rows[r].out[vox::WT_UNSIGNED_LONG] = rows[r].out[vox::WT_UNSIGNED_INT];
    rows[r].out[vox::WT_SIGNED_LONG] = rows[r].out[vox::WT_SIGNED_INT];
    if (rows[r].source == vox::WT_UNSIGNED_INT || rows[r].source == vox::WT_SIGNED_INT) {
      ScalarRow wide = rows[r];
      wide.source = rows[r].source == vox::WT_UNSIGNED_INT ? vox::WT_UNSIGNED_LONG : vox::WT_SIGNED_LONG;
      rows.push_back(wide);
    }
  }
  return rows;
}

// The header fields that the word type decides.
void expectDescribedAs(const Kestrane& image, WORD_TYPE type, unsigned v, VECTORIAL_MODE mode)
{
  EXPECT_EQ(image.wordType, type);
  EXPECT_EQ(image.vdim, v);
  EXPECT_EQ(image.wordBytes, vox::wordTypeSize(type));
  EXPECT_EQ(image.vectorialMode, mode);
  EXPECT_NE(image.data, nullptr);
}

// Builds the expected elements of a grey colour image: each level three times, followed by an
// opaque 255 when there are four components. {36} gives 36, 36, 36 for RGB and 36, 36, 36, 255 for
// RGBA.
std::vector<double> replicated(const std::vector<double>& grey, unsigned components)
{
  std::vector<double> out;
  for (double g : grey) {
    for (unsigned c = 0; c < 3; ++c) out.push_back(g);
    if (components == 4) out.push_back(255);
  }
  return out;
}

TEST(ConvertType, ScalarSourcesFollowTheCastRulesForEveryDestination)
{
  for (const ScalarRow& row : scalarRows()) {
    // Destinations are walked by number, so WT_DOUBLE_VECTOR has to stay the last type and the
    // scalars have to come first, up to WT_DOUBLE. Types above that which are neither RGB nor RGBA
    // fall into the vector branch.
    for (unsigned d = 0; d <= vox::WT_DOUBLE_VECTOR; ++d) {
      const WORD_TYPE destination = static_cast<WORD_TYPE>(d);
      SCOPED_TRACE("from " + std::to_string(row.source) + " to " + std::to_string(d));
      // convertType overwrites the image, so each pair starts from a new one; otherwise a
      // narrowing would spoil the input of the next destination.
      auto image = imageOf(row.source, row.in);
      image->convertType(destination);
      if (d <= vox::WT_DOUBLE) {
        expectDescribedAs(*image, destination, 1, VM_SCALAR);
        EXPECT_TRUE(sameElements(elementsOf(*image), d == row.source ? row.in : row.out[d]));
      } else if (destination == vox::WT_RGB || destination == vox::WT_RGBA) {
        // the value as an unsigned char, in R, G and B
        const unsigned components = destination == vox::WT_RGB ? 3 : 4;
        expectDescribedAs(*image, destination, components, VM_INTERLACED);
        // Column 0 is reused: an unsigned short 300 becomes 44 as an unsigned char, so the voxel
        // is 44, 44, 44, with 255 added for RGBA.
        EXPECT_TRUE(sameElements(elementsOf(*image), replicated(row.out[vox::WT_UNSIGNED_CHAR], components)));
      } else {
        // one component per voxel: a float or double image
        const WORD_TYPE scalar = destination == vox::WT_FLOAT_VECTOR ? vox::WT_FLOAT : vox::WT_DOUBLE;
        expectDescribedAs(*image, scalar, 1, VM_SCALAR);
        EXPECT_TRUE(sameElements(elementsOf(*image), row.source == scalar ? row.in : row.out[scalar]));
      }
    }
  }
}

// Colour and vector sources: each row converts one image to one destination.
struct Row {
  const char* what;
  WORD_TYPE source;
  // v and vAfter count the components of a voxel before and after. The element lists are in
  // storage order, which for planes means all first components, then all second ones.
  unsigned v;
  VECTORIAL_MODE mode;
  std::vector<double> in;
  WORD_TYPE destination;
  unsigned vAfter;
  VECTORIAL_MODE modeAfter;
  std::vector<double> out;
  double tolerance;
};

TEST(ConvertType, ColourAndVectorSourcesFollowTheirRules)
{
  const auto I = VM_INTERLACED, P = VM_NON_INTERLACED, S = VM_SCALAR;
  // red, green, blue, white, grey 128, grey 1: the luminance sums of the
  // two greys fall just below 128 and 1
  const std::vector<double> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 128, 128, 128, 1, 1, 1};
  // The colours of rgb again with differing alpha values, so that sharing luma and lumaReal shows
  // alpha has no influence.
  const std::vector<double> rgba = {255, 0, 0, 9, 0, 255, 0, 0, 0, 0, 255, 255,
                                    255, 255, 255, 1, 128, 128, 128, 7, 1, 1, 1, 200};
  // The weights are 0.299, 0.587 and 0.114, and the sum is cut, not rounded: green gives 255 *
  // 0.587 = 149.685 and so 149. As a signed char that wraps to 149 - 256 = -107.
  const std::vector<double> luma = {76, 149, 29, 255, 127, 0};
  const std::vector<double> lumaReal = {76.245, 149.685, 29.07, 255, 128 - 1e-9, 1 - 1e-9};
  const std::vector<double> fv2 = {3, 4, 1, 1, 0, 0, 6, 8};
  const std::vector<double> planes3 = {1, 2, 3, 4, 5, 6};  // voxels (1, 3, 5) and (2, 4, 6)
  // A vector whose component count matches the colour type is copied component by component,
  // keeping the low 8 bits: 300.7 gives 44 and -1 gives 255. With another count the voxel becomes
  // a grey of its norm, scaled by the largest norm, so a single non-zero voxel gives 255. The
  // voxel (1, 3, 5) stored in planes has the norm 5.9, cut to 5.
  const std::vector<Row> rows = {
    {"luminance", vox::WT_RGB, 3, I, rgb, vox::WT_UNSIGNED_CHAR, 1, S, luma, 0},
    {"luminance, low bits", vox::WT_RGB, 3, I, rgb, vox::WT_SIGNED_CHAR, 1, S, {76, -107, 29, -1, 127, 0}, 0},
    {"luminance", vox::WT_RGB, 3, I, rgb, vox::WT_UNSIGNED_SHORT, 1, S, luma, 0},
    {"luminance", vox::WT_RGB, 3, I, rgb, vox::WT_SIGNED_INT, 1, S, luma, 0},
    {"luminance", vox::WT_RGB, 3, I, rgb, vox::WT_UNSIGNED_LONG, 1, S, luma, 0},
    {"luminance", vox::WT_RGB, 3, I, rgb, vox::WT_FLOAT, 1, S, lumaReal, 1e-5},
    {"luminance", vox::WT_RGB, 3, I, rgb, vox::WT_DOUBLE, 1, S, lumaReal, 1e-8},
    {"alpha added", vox::WT_RGB, 3, I, {1, 2, 3, 4, 5, 6}, vox::WT_RGBA, 4, I, {1, 2, 3, 255, 4, 5, 6, 255}, 0},
    {"components", vox::WT_RGB, 3, I, {1, 2, 255}, vox::WT_FLOAT_VECTOR, 3, I, {1, 2, 255}, 0},
    {"components", vox::WT_RGB, 3, I, {1, 2, 255}, vox::WT_DOUBLE_VECTOR, 3, I, {1, 2, 255}, 0},
    {"alpha ignored", vox::WT_RGBA, 4, I, rgba, vox::WT_UNSIGNED_CHAR, 1, S, luma, 0},
    {"alpha ignored", vox::WT_RGBA, 4, I, rgba, vox::WT_SIGNED_SHORT, 1, S, luma, 0},
    {"alpha ignored", vox::WT_RGBA, 4, I, rgba, vox::WT_FLOAT, 1, S, lumaReal, 1e-5},
    {"alpha dropped", vox::WT_RGBA, 4, I, {1, 2, 3, 4, 5, 6, 7, 8}, vox::WT_RGB, 3, I, {1, 2, 3, 5, 6, 7}, 0},
    {"components", vox::WT_RGBA, 4, I, {1, 2, 3, 4}, vox::WT_FLOAT_VECTOR, 4, I, {1, 2, 3, 4}, 0},
    {"components", vox::WT_RGBA, 4, I, {1, 2, 3, 4}, vox::WT_DOUBLE_VECTOR, 4, I, {1, 2, 3, 4}, 0},
    {"norm", vox::WT_FLOAT_VECTOR, 2, I, fv2, vox::WT_UNSIGNED_CHAR, 1, S, {5, 1, 0, 10}, 0},
    {"norm", vox::WT_FLOAT_VECTOR, 2, I, fv2, vox::WT_SIGNED_INT, 1, S, {5, 1, 0, 10}, 0},
    {"norm", vox::WT_FLOAT_VECTOR, 2, I, fv2, vox::WT_FLOAT, 1, S, {5, 1.41421353816986083984375, 0, 10}, 0},
    {"norm", vox::WT_DOUBLE_VECTOR, 2, I, fv2, vox::WT_DOUBLE, 1, S, {5, std::sqrt(2.0), 0, 10}, 0},
    {"norm, low bits", vox::WT_DOUBLE_VECTOR, 2, I, {300, 400}, vox::WT_UNSIGNED_CHAR, 1, S, {244}, 0},
    {"norm of each voxel's planes", vox::WT_FLOAT_VECTOR, 3, P, planes3, vox::WT_UNSIGNED_CHAR, 1, S, {5, 7}, 0},
    // factor 255 / 10: 5 * 25.5 + 0.5 = 128, 1.414 * 25.5 + 0.5 = 36.56
    {"grey of the norms", vox::WT_FLOAT_VECTOR, 2, I, fv2, vox::WT_RGB, 3, I,
     replicated({128, 36, 0, 255}, 3), 0},
    {"grey of the norms", vox::WT_DOUBLE_VECTOR, 2, I, fv2, vox::WT_RGBA, 4, I,
     replicated({128, 36, 0, 255}, 4), 0},
    {"grey of no norm", vox::WT_FLOAT_VECTOR, 2, I, {0, 0, 0, 0}, vox::WT_RGB, 3, I, replicated({0, 0}, 3), 0},
    {"components, truncated", vox::WT_FLOAT_VECTOR, 3, I, {1.9, 256.5, -1}, vox::WT_RGB, 3, I, {1, 0, 255}, 0},
    {"grey of three components", vox::WT_FLOAT_VECTOR, 3, I, {1.9, 256.5, -1}, vox::WT_RGBA, 4, I,
     replicated({255}, 4), 0},
    {"components, truncated", vox::WT_DOUBLE_VECTOR, 4, I, {1, 2, 3, 300.7}, vox::WT_RGBA, 4, I, {1, 2, 3, 44}, 0},
    {"grey of four components", vox::WT_DOUBLE_VECTOR, 4, I, {1, 2, 3, 300.7}, vox::WT_RGB, 3, I,
     replicated({255}, 3), 0},
    {"planes written interlaced", vox::WT_FLOAT_VECTOR, 3, P, planes3, vox::WT_RGB, 3, I, {1, 3, 5, 2, 4, 6}, 0},
    {"element-wise, planes kept", vox::WT_FLOAT_VECTOR, 3, P, planes3, vox::WT_DOUBLE_VECTOR, 3, P, planes3, 0},
    {"element-wise, rounded", vox::WT_DOUBLE_VECTOR, 2, I, {0.1, -2}, vox::WT_FLOAT_VECTOR, 2, I,
     {static_cast<float>(0.1), -2}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + ": from " + std::to_string(row.source) + " v " + std::to_string(row.v) +
                 " to " + std::to_string(row.destination));
    auto image = imageOf(row.source, row.in, row.v, row.mode);
    image->convertType(row.destination);
    expectDescribedAs(*image, row.destination, row.vAfter, row.modeAfter);
    EXPECT_TRUE(sameElements(elementsOf(*image), row.out, row.tolerance));
  }
}

// A grey g gives 0.299 g + 0.587 g + 0.114 g, which in binary arithmetic can land just under g;
// cutting the fraction then yields g - 1.
TEST(ConvertType, GreyLevelsThroughRgbComeBackOneLowerWhereTheLuminanceFallsShort)
{
  std::vector<double> levels(256);
  for (int g = 0; g < 256; ++g) levels[g] = g;
  auto image = imageOf(vox::WT_UNSIGNED_CHAR, levels);
  image->convertType(vox::WT_RGB);
  image->convertType(vox::WT_UNSIGNED_CHAR);
  const std::vector<double> back = elementsOf(*image);
  int lower = 0;
  for (int g = 0; g < 256; ++g) {
    ASSERT_TRUE(back[g] == g || back[g] == g - 1) << g;
    lower += back[g] == g - 1;
  }
  // The count depends on the order and precision of the luminance sum, so rearranging that sum can
  // change it.
  EXPECT_EQ(lower, 65);
  // Multiplying by two only shifts the binary exponent, so powers of two share the rounding of
  // level 1 and fall short with it.
  for (int g : {1, 2, 4, 8, 128}) EXPECT_EQ(back[g], g - 1) << g;
  for (int g : {0, 3, 7, 255}) EXPECT_EQ(back[g], g) << g;
}

TEST(ConvertType, OwnWordTypeKeepsTheBufferAndRenewsTheDescription)
{
  auto image = imageOf(vox::WT_SIGNED_SHORT, {-1, 300, 32767});
  const void* buffer = image->data;
  const vox::Interpolator* before = image->interpolator.get();
  // Spoiled on purpose, so that the later checks pass only if convertType writes these fields even
  // when no element changes.
  image->wordKind = WK_UNKNOWN;
  image->sign = SGN_UNKNOWN;
  image->convertType(vox::WT_SIGNED_SHORT);
  EXPECT_EQ(image->data, buffer);
  EXPECT_EQ(image->wordKind, WK_FIXED);
  EXPECT_EQ(image->sign, SGN_SIGNED);
  EXPECT_NE(image->interpolator.get(), before);
  EXPECT_TRUE(sameElements(elementsOf(*image), {-1, 300, 32767}));

  // a float image asked to become a float vector image is already one
  auto real = imageOf(vox::WT_FLOAT, {2.5});
  const void* realBuffer = real->data;
  real->convertType(vox::WT_FLOAT_VECTOR);
  EXPECT_EQ(real->data, realBuffer);
  expectDescribedAs(*real, vox::WT_FLOAT, 1, VM_SCALAR);
}

TEST(ConvertType, ConvertedImageIsAddressedThroughItsNewRowsAndInterpolator)
{
  // 2 x 2 x 2 voxels: the row index and the interpolator follow the new type
  auto image = imageOf(vox::WT_FLOAT, {0, 1, 2, 3, 4, 5, 6, 7.9}, 1, VM_INTERLACED, 2, 2);
  image->convertType(vox::WT_UNSIGNED_SHORT);
  using Typed = vox::TypedTrilinInterpolator<vox::Voxel16u, uint16_t>;
  // The cast gives null unless the interpolator is the one typed for 16-bit unsigned words; one
  // left from the float image would read the buffer with the wrong word size.
  EXPECT_NE(dynamic_cast<Typed*>(image->interpolator.get()), nullptr);
  vox::Voxel16u voxel;
  // x runs fastest, so (1, 1, 1) is element 1 + 2 + 4 = 7, whose 7.9 was cut to 7.
  image->getVoxel(1, 1, 1, &voxel);
  EXPECT_EQ(voxel.value, 7);
  image->convertType(vox::WT_RGBA);
  vox::VoxelRGBA colour;
  image->getVoxel(0, 1, 1, &colour);
  EXPECT_EQ(colour.r, 6);
  EXPECT_EQ(colour.a, 255);
  EXPECT_NE(dynamic_cast<vox::TrilinVectInterpolator*>(image->interpolator.get()), nullptr);
}

}  // namespace
