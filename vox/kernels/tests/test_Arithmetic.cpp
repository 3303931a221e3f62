/*
 * Checks fill, mulByScalar, divByScalar, add, sub and div on small images, comparing the results
 * with values worked out by hand. Most tests are tables: a row picks an operation through a
 * function pointer, the image is built from a list of doubles, the operation changes it in place
 * and its elements are read back. Together the rows fix how results are truncated and wrapped,
 * what a zero divisor gives, and when a second operand is rounded before use. The last test checks
 * that a refused pair leaves the first image unchanged.
 */
#include "vox/kernels/Arithmetic.h"

#include "KernelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace vox;
using kerneltest::imageOf;
using kerneltest::kScalarTypes;
using kerneltest::printedAs;
using kerneltest::printedBy;
using kerneltest::scalarImage;
using kerneltest::valuesOf;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

using NumberOp = void (*)(Kestrane*, double);
using ImageOp = void (*)(Kestrane*, const Kestrane*);

}  // namespace

// The expected integer results are the real result cut toward zero, then reduced to the width of
// the word type. Dividing an integer image by the number 0 gives 0, while a float image gets
// signed infinities; div with a second image follows another rule, tested below.
TEST(Arithmetic, WithANumber)
{
  // Values and results are doubles for every word type. A double holds each float and each integer
  // of up to 32 bits exactly, so the comparison itself loses nothing.
  struct Case {
    const char* name;
    NumberOp op;
    WORD_TYPE type;
    std::vector<double> values;
    double number;
    std::vector<double> expected;
  };
  // Some rows traced: 300.7 is cut to 300 and 300 - 256 = 44; 70000 - 65536 = 4464; -3 * 0.5 =
  // -1.5 is cut to -1, not lowered to -2; 2147483647 * 2 = 4294967294 reads as -2 in a signed
  // 32-bit int. The unsigned long row expects 4294967295 for -1, so that word type is 32 bits wide
  // here.
  const Case cases[] = {
      {"fill wraps", fill, WT_UNSIGNED_CHAR, {1, 2}, 300.7, {44, 44}},
      {"fill -1", fill, WT_UNSIGNED_CHAR, {1}, -1, {255}},
      {"fill char", fill, WT_SIGNED_CHAR, {1}, 200, {-56}},
      {"fill short", fill, WT_SIGNED_SHORT, {1}, -2.9, {-2}},
      {"fill unsigned short", fill, WT_UNSIGNED_SHORT, {1}, 70000, {4464}},
      {"fill unsigned int", fill, WT_UNSIGNED_INT, {1, 2}, 4000000000.0, {4000000000.0, 4000000000.0}},
      {"fill unsigned long -1", fill, WT_UNSIGNED_LONG, {1}, -1, {4294967295.0}},
      {"fill float", fill, WT_FLOAT, {1}, 0.1, {double(0.1f)}},
      {"mul wraps", mulByScalar, WT_UNSIGNED_CHAR, {200, 3}, 2, {144, 6}},
      {"mul truncates", mulByScalar, WT_UNSIGNED_CHAR, {3}, 0.5, {1}},
      {"mul char", mulByScalar, WT_SIGNED_CHAR, {-3}, 0.5, {-1}},
      {"mul unsigned int", mulByScalar, WT_UNSIGNED_INT, {4000000000.0}, 0.5, {2000000000.0}},
      {"mul int wraps", mulByScalar, WT_SIGNED_INT, {2147483647.0}, 2, {-2}},
      {"mul double", mulByScalar, WT_DOUBLE, {1.5}, -3, {-4.5}},
      {"div short", divByScalar, WT_SIGNED_SHORT, {-7, 7}, 2, {-3, 3}},
      {"div long", divByScalar, WT_SIGNED_LONG, {-7}, 2, {-3}},
      {"integer by zero", divByScalar, WT_SIGNED_SHORT, {-7, 7, 0}, 0, {0, 0, 0}},
      {"unsigned int by zero", divByScalar, WT_UNSIGNED_INT, {7}, 0, {0}},
      {"float by zero", divByScalar, WT_FLOAT, {-7, 7}, 0, {-kInf, kInf}},
  };
  for (const Case& c : cases) {
    // All rows share the assertion below, so the name is what tells which row failed.
    SCOPED_TRACE(c.name);
    auto image = scalarImage(c.type, c.values);
    c.op(image.get(), c.number);
    EXPECT_EQ(c.expected, valuesOf(*image));
  }
}

// A number applies to each component, not to each voxel: two voxels of three components give six
// changed elements.
TEST(Arithmetic, NumberOperationsCoverEveryComponent)
{
  auto rgb = imageOf<uint8_t>(WT_RGB, {1, 2, 3, 4, 5, 6}, 2, 1, 1, 3);
  fill(rgb.get(), 128.9);
  EXPECT_EQ(std::vector<uint8_t>(6, 128), kerneltest::elementsOf<uint8_t>(*rgb));
  mulByScalar(rgb.get(), 2.5);
  EXPECT_EQ(std::vector<uint8_t>(6, 64), kerneltest::elementsOf<uint8_t>(*rgb));  // 320 wraps

  auto vectors = imageOf<float>(WT_FLOAT_VECTOR, {1, 2, 3, 4, 5, 6}, 2, 1, 1, 3);
  fill(vectors.get(), 0.5);
  EXPECT_EQ(std::vector<float>(6, 0.5f), kerneltest::elementsOf<float>(*vectors));
  // 0.5 / 0.25 = 2 has no rounding, so the floats can be compared for equality.
  divByScalar(vectors.get(), 0.25);
  EXPECT_EQ(std::vector<float>(6, 2.0f), kerneltest::elementsOf<float>(*vectors));
}

// The second operand is first brought to the type the first image computes in, and only then
// combined; several rows differ in their result if that order is reversed.
TEST(Arithmetic, ScalarImages)
{
  struct Case {
    const char* name;
    ImageOp op;
    WORD_TYPE first;
    std::vector<double> a;
    WORD_TYPE second;
    std::vector<double> b;
    std::vector<double> expected;
  };
  // tiny is 2^-24, half the gap between 1 and the next float, so 1 + tiny is a tie that rounds
  // back to 1. tinier is 2^-50, enough to push the sum past the tie, but lost when tiny + tinier
  // is itself rounded to float.
  const double tiny = std::ldexp(1.0, -24), tinier = std::ldexp(1.0, -50);
  // Rows where the order shows: 7 / 2.9 cuts the divisor to 2 and gives 3; 256 and 512 become 0 as
  // unsigned char, so they count as zero divisors and give 0; 16777217 rounds to the float
  // 16777216, whose inverse is exactly tiny. A quotient that does not fit wraps: -128 / -1 = 128
  // reads as -128 in a signed char.
  const Case cases[] = {
      {"add wraps", add, WT_UNSIGNED_CHAR, {200, 1}, WT_UNSIGNED_CHAR, {100, 1}, {44, 2}},
      {"sub wraps", sub, WT_UNSIGNED_CHAR, {10}, WT_UNSIGNED_CHAR, {20}, {246}},
      {"char sign-extends", add, WT_UNSIGNED_SHORT, {0, 5}, WT_SIGNED_CHAR, {-1, -1}, {65535, 4}},
      {"short cut to a byte", add, WT_UNSIGNED_CHAR, {0}, WT_SIGNED_SHORT, {300}, {44}},
      {"real truncated first", add, WT_UNSIGNED_CHAR, {10}, WT_FLOAT, {-1.5}, {9}},
      {"real divisor truncated", div, WT_SIGNED_SHORT, {7}, WT_FLOAT, {2.9}, {3}},
      {"signed division", div, WT_SIGNED_SHORT, {-7}, WT_SIGNED_SHORT, {2}, {-3}},
      {"char quotient wraps", div, WT_SIGNED_CHAR, {-128}, WT_SIGNED_CHAR, {-1}, {-128}},
      {"int quotient wraps", div, WT_SIGNED_INT, {-2147483648.0}, WT_SIGNED_INT, {-1}, {-2147483648.0}},
      {"long quotient wraps", div, WT_SIGNED_LONG, {-2147483648.0}, WT_SIGNED_LONG, {-1}, {-2147483648.0}},
      {"unsigned division", div, WT_UNSIGNED_INT, {4000000000.0}, WT_UNSIGNED_LONG, {3}, {1333333333}},
      {"divisors cut to zero", div, WT_UNSIGNED_CHAR, {9, 9, 9, 9}, WT_SIGNED_SHORT, {256, 512, 3, 0}, {0, 0, 3, 0}},
      {"real divisors below one", div, WT_UNSIGNED_CHAR, {9, 9, 9}, WT_FLOAT, {0.5, -0.9, 512}, {0, 0, 0}},
      {"float by zero", div, WT_FLOAT, {4, 4}, WT_FLOAT, {0, 2}, {0, 2}},
      {"double by -0", div, WT_DOUBLE, {4}, WT_DOUBLE, {-0.0}, {0}},
      {"unsigned int into float exactly", add, WT_FLOAT, {0}, WT_UNSIGNED_INT, {4294967295.0}, {4294967296.0}},
      {"int divisor rounded into float", div, WT_FLOAT, {1}, WT_SIGNED_INT, {16777217}, {tiny}},
      {"double rounded into float", add, WT_FLOAT, {1}, WT_DOUBLE, {tiny + tinier}, {1}},
      {"double exactly into double", add, WT_DOUBLE, {1}, WT_DOUBLE, {tinier}, {1 + tinier}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = scalarImage(c.first, c.a);
    auto other = scalarImage(c.second, c.b);
    c.op(image.get(), other.get());
    EXPECT_EQ(c.expected, valuesOf(*image));
  }
}

// Runs the 100 ordered pairs of scalar word types, since the zero rule has to hold whichever type
// each side has. The second element, 6 / 3 = 2, shows that the division still takes place beside a
// zero divisor.
TEST(Arithmetic, ZeroDivisorGivesZeroForEveryPair)
{
  for (WORD_TYPE first : kScalarTypes)
    for (WORD_TYPE second : kScalarTypes) {
      SCOPED_TRACE(testing::Message() << first << " / " << second);
      auto image = scalarImage(first, {6, 6});
      auto other = scalarImage(second, {0, 3});
      div(image.get(), other.get());
      EXPECT_EQ((std::vector<double>{0, 2}), valuesOf(*image));
      // 0.0 and -0.0 compare equal, so the check above would accept a negative zero; the sign bit
      // tells them apart.
      EXPECT_FALSE(std::signbit(valuesOf(*image)[0]));
    }
}

// Colour and vector images: a scalar second image is broadcast over the
// components of each voxel in either layout; colour and vector second
// images pair element by element.
TEST(Arithmetic, ComponentImages)
{
  auto rgb = imageOf<uint8_t>(WT_RGB, {1, 2, 3, 4, 5, 6}, 2, 1, 1, 3);
  auto bytes = imageOf<uint8_t>(WT_UNSIGNED_CHAR, {10, 20}, 2);
  add(rgb.get(), bytes.get());
  EXPECT_EQ((std::vector<uint8_t>{11, 12, 13, 24, 25, 26}), kerneltest::elementsOf<uint8_t>(*rgb));
  // The same image serves as both operands, so each element must be read before it is overwritten;
  // any element minus itself is 0.
  sub(rgb.get(), rgb.get());
  EXPECT_EQ(std::vector<uint8_t>(6, 0), kerneltest::elementsOf<uint8_t>(*rgb));

  const std::vector<float> components = {2, 4, 6, 8, 10, 12};
  for (VECTORIAL_MODE mode : {VM_INTERLACED, VM_NON_INTERLACED}) {
    SCOPED_TRACE(mode);
    auto vectors = imageOf<float>(WT_FLOAT_VECTOR, components, 2, 1, 1, 3, mode);
    auto scalars = imageOf<float>(WT_FLOAT, {1, 2}, 2);
    add(vectors.get(), scalars.get());
    // Interlaced, the first three elements are voxel 0 and get 1, the next three are voxel 1 and
    // get 2. Non-interlaced, the buffer holds three planes of two voxels, so 1 and 2 alternate:
    // 2+1, 4+2, 6+1, 8+2, 10+1, 12+2.
    const std::vector<float> added = mode == VM_INTERLACED
                                         ? std::vector<float>{3, 5, 7, 10, 12, 14}
                                         : std::vector<float>{3, 6, 7, 10, 11, 14};
    EXPECT_EQ(added, kerneltest::elementsOf<float>(*vectors));
    auto divisors = imageOf<float>(WT_FLOAT, {0, 2}, 2);
    div(vectors.get(), divisors.get());
    // Divides the sums from above by 0 for voxel 0 and 2 for voxel 1. The zero divisor clears all
    // components of its voxel: three neighbours when interlaced, every second element otherwise.
    const std::vector<float> divided = mode == VM_INTERLACED
                                           ? std::vector<float>{0, 0, 0, 5, 6, 7}
                                           : std::vector<float>{0, 3, 0, 5, 0, 7};
    EXPECT_EQ(divided, kerneltest::elementsOf<float>(*vectors));
  }

  auto three = imageOf<float>(WT_FLOAT_VECTOR, {1, 1, 1}, 1, 1, 1, 3);
  auto colour = imageOf<uint8_t>(WT_RGB, {1, 2, 3}, 1, 1, 1, 3);
  add(three.get(), colour.get());
  EXPECT_EQ((std::vector<float>{2, 3, 4}), kerneltest::elementsOf<float>(*three));

  // A float vector takes double vectors exactly and a double scalar rounded
  // to float first; 32-bit integers enter exactly, also in the division.
  const double tiny = std::ldexp(1.0, -24), tinier = std::ldexp(1.0, -50);
  // Here tinier survives: 1 + tiny + tinier lies just above the tie and rounds up to the next
  // float, 1 + 2^-23.
  auto pair = imageOf<float>(WT_FLOAT_VECTOR, {1, 1}, 1, 1, 1, 2);
  auto doubles = imageOf<double>(WT_DOUBLE_VECTOR, {tiny + tinier, tiny + tinier}, 1, 1, 1, 2);
  add(pair.get(), doubles.get());
  EXPECT_EQ(std::vector<float>(2, float(1 + 2 * tiny)), kerneltest::elementsOf<float>(*pair));
  // A fresh image is needed because add changed the previous one. The same double, now a scalar
  // image, is rounded to tiny first, and the tie goes back to 1.
  pair = imageOf<float>(WT_FLOAT_VECTOR, {1, 1}, 1, 1, 1, 2);
  auto oneDouble = imageOf<double>(WT_DOUBLE, {tiny + tinier}, 1);
  add(pair.get(), oneDouble.get());
  EXPECT_EQ(std::vector<float>(2, 1.0f), kerneltest::elementsOf<float>(*pair));
  pair = imageOf<float>(WT_FLOAT_VECTOR, {1, 1}, 1, 1, 1, 2);
  // 16777217 is 2^24 + 1, which no float holds. Used exactly, its inverse rounds to the float just
  // below 2^-24; the scalar float image above gives 2^-24 itself.
  auto oneInt = imageOf<int32_t>(WT_SIGNED_INT, {16777217}, 1);
  div(pair.get(), oneInt.get());
  EXPECT_EQ(std::vector<float>(2, float(1.0 / 16777217)), kerneltest::elementsOf<float>(*pair));
}

// Images that do not combine are refused before anything changes.
TEST(Arithmetic, RefusesImagesThatDoNotCombine)
{
  auto bytes = imageOf<uint8_t>(WT_UNSIGNED_CHAR, {1, 2}, 2);
  auto deeper = imageOf<uint8_t>(WT_UNSIGNED_CHAR, {1, 2, 3, 4}, 2, 1, 2);
  auto rgb = imageOf<uint8_t>(WT_RGB, {1, 2, 3, 4, 5, 6}, 2, 1, 1, 3);
  auto rgba = imageOf<uint8_t>(WT_RGBA, {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 1, 4);
  auto two = imageOf<float>(WT_FLOAT_VECTOR, {1, 2, 3, 4}, 2, 1, 1, 2);
  auto three = imageOf<float>(WT_FLOAT_VECTOR, {1, 2, 3, 4, 5, 6}, 2, 1, 1, 3);
  auto doubles = imageOf<double>(WT_DOUBLE_VECTOR, {1, 2, 3, 4}, 2, 1, 1, 2);
  // The image pointers are borrowed from the owners above, which must outlive the table.
  struct Case {
    const char* name;
    ImageOp op;
    const char* location;
    Kestrane* image;
    const Kestrane* other;
  };
  // Each row breaks one condition: the sizes differ, a scalar first image meets a colour or vector
  // one, or the component counts differ. The location is the signature printed for the operation
  // in that row, so op and location have to change together.
  const Case cases[] = {
      {"other z size", sub, "vox::sub(const Kestrane *)", bytes.get(), deeper.get()},
      {"scalar with colour", add, "vox::add(const Kestrane *)", bytes.get(), rgb.get()},
      {"scalar with vector", div, "vox::div(const Kestrane *)", bytes.get(), three.get()},
      {"colour with the other colour", add, "vox::add(const Kestrane *)", rgb.get(), rgba.get()},
      {"colour with vector", add, "vox::add(const Kestrane *)", rgb.get(), three.get()},
      {"two components with RGB", add, "vox::add(const Kestrane *)", two.get(), rgb.get()},
      {"three components with RGBA", div, "vox::div(const Kestrane *)", three.get(), rgba.get()},
      {"vectors of other lengths", sub, "vox::sub(const Kestrane *)", three.get(), doubles.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the call, so that the bytes can be compared after the exception.
    const Kestrane before(*c.image);
    EXPECT_EQ(printedAs("vox::Kestrane::InvalidArguments", {c.location},
                        "another image type was expected in this method"),
              printedBy<Kestrane::InvalidArguments>([&] { c.op(c.image, c.other); }));
    EXPECT_EQ(0, std::memcmp(before.data, c.image->data, before.bufferBytes()));
  }
}
