/*
 * Checks the voxel classes through the abstract Voxel interface and, where fields matter, through
 * the concrete classes. Most tests walk a table of cases: each row names a word type, make()
 * builds the voxel, one operation runs on it and the result is read back with getValue(). The
 * numeric tables pin two different roundings, one for setValue() and one for set(), and the wrap
 * to the low bits that follows both. Colours and vectors get tests of their own, because their
 * single value is derived from several components. Text goes out through printed() and comes in
 * through scan(), whose refusals must also name the class that threw.
 */
#include "vox/Voxel.h"

#include "vox/TclString.h"

#include "PrintedException.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

using vox::Voxel;

// Takes ownership of the raw pointer from createVoxel, so a null result stays testable as an empty
// unique_ptr. The argument v matters for the vector types, where it is the component count; the
// default of 1 therefore yields a scalar voxel for them.
std::unique_ptr<Voxel> make(vox::WORD_TYPE type, unsigned v = 1)
{
  return std::unique_ptr<Voxel>(vox::createVoxel(type, v));
}

// print() fills a TclString; the return converts its characters to a std::string, which outlives
// the local buffer.
std::string printed(const Voxel& voxel)
{
  TclString text;
  voxel.print(text);
  return text.c_str();
}

TEST(Voxel, CreateVoxelGivesTheClassOfEachWordType)
{
  // Rows with made false leave expected as {}, a filler that the loop skips before reading it.
  struct Case { vox::WORD_TYPE type; unsigned v; bool made; vox::WORD_TYPE expected; };
  // Scalar and colour types ignore v, hence the odd 0 and 7. A vector type with v 1 collapses to
  // the plain float or double class, and with v 0 gives null, as does the unlisted type 14.
  const Case cases[] = {
    {vox::WT_UNSIGNED_CHAR, 0, true, vox::WT_UNSIGNED_CHAR}, {vox::WT_SIGNED_CHAR, 7, true, vox::WT_SIGNED_CHAR},
    {vox::WT_UNSIGNED_SHORT, 1, true, vox::WT_UNSIGNED_SHORT}, {vox::WT_SIGNED_SHORT, 1, true, vox::WT_SIGNED_SHORT},
    {vox::WT_UNSIGNED_INT, 1, true, vox::WT_UNSIGNED_INT}, {vox::WT_SIGNED_INT, 1, true, vox::WT_SIGNED_INT},
    {vox::WT_UNSIGNED_LONG, 1, true, vox::WT_UNSIGNED_LONG}, {vox::WT_SIGNED_LONG, 1, true, vox::WT_SIGNED_LONG},
    {vox::WT_FLOAT, 1, true, vox::WT_FLOAT}, {vox::WT_DOUBLE, 1, true, vox::WT_DOUBLE},
    {vox::WT_RGB, 0, true, vox::WT_RGB}, {vox::WT_RGBA, 0, true, vox::WT_RGBA},
    {vox::WT_FLOAT_VECTOR, 3, true, vox::WT_FLOAT_VECTOR}, {vox::WT_FLOAT_VECTOR, 1, true, vox::WT_FLOAT},
    {vox::WT_FLOAT_VECTOR, 0, false, {}}, {vox::WT_DOUBLE_VECTOR, 2, true, vox::WT_DOUBLE_VECTOR},
    {vox::WT_DOUBLE_VECTOR, 1, true, vox::WT_DOUBLE}, {vox::WT_DOUBLE_VECTOR, 0, false, {}},
    {static_cast<vox::WORD_TYPE>(14), 1, false, {}},
  };
  for (const Case& c : cases) {
    auto voxel = make(c.type, c.v);
    ASSERT_EQ(voxel != nullptr, c.made) << "type " << c.type << " v " << c.v;
    // The assertion above has already matched null against made, so a null here is an expected
    // refusal.
    if (!voxel) continue;
    EXPECT_EQ(voxel->getType(), c.expected) << "type " << c.type << " v " << c.v;
    EXPECT_TRUE(voxel->isZero());
    EXPECT_EQ(voxel->getValue(), 0.0);
  }
  auto vector = make(vox::WT_DOUBLE_VECTOR, 5);
  // The downcast holds because a count above 1 yields the real vector class, unlike the count of 1
  // in the table.
  EXPECT_EQ(static_cast<vox::VoxelDV&>(*vector).count, 5u);
}

TEST(Voxel, SetValueRoundsAndKeepsTheLowBits)
{
  struct Case { vox::WORD_TYPE type; double x; double expected; };
  const double nan = std::nan("");
  // Signed char, short and int round halves away from zero: -2.5 gives -3. The unsigned rows add
  // 0.5, truncate, then wrap: 300.5 becomes 300, and 300 - 256 = 44; -1.0 + 0.5 = -0.5 truncates
  // to 0, while -1.6 + 0.5 = -1.1 truncates to -1, whose low byte is 255. At saturation, 1e30 ends
  // in one bits (255) and -1e30 in zero bits (0).
  const Case cases[] = {
    {vox::WT_SIGNED_CHAR, -2.7, -3}, {vox::WT_SIGNED_SHORT, -2.7, -3}, {vox::WT_SIGNED_INT, -2.7, -3},
    {vox::WT_SIGNED_CHAR, 2.5, 3}, {vox::WT_SIGNED_INT, -2.5, -3},
    // types 6 and 7 add 0.5 and truncate whatever the sign
    {vox::WT_SIGNED_LONG, -2.7, -2}, {vox::WT_UNSIGNED_CHAR, 2.5, 3},
    {vox::WT_UNSIGNED_CHAR, 300.0, 44}, {vox::WT_SIGNED_CHAR, 200.0, -56},
    {vox::WT_UNSIGNED_SHORT, 65536.4, 0}, {vox::WT_UNSIGNED_INT, 4294967296.0 + 7, 7},
    {vox::WT_UNSIGNED_LONG, 4294967295.0, 4294967295.0}, {vox::WT_SIGNED_LONG, 2147483648.0, -2147483648.0},
    {vox::WT_UNSIGNED_CHAR, -1.0, 0}, {vox::WT_UNSIGNED_CHAR, -1.6, 255},
    // beyond 64 bits the value saturates before the bits are kept; NaN is 0
    {vox::WT_UNSIGNED_CHAR, 1e30, 255}, {vox::WT_SIGNED_INT, -1e30, 0}, {vox::WT_UNSIGNED_SHORT, nan, 0},
    {vox::WT_SIGNED_INT, nan, 0},
    {vox::WT_FLOAT, 0.1, static_cast<double>(0.1f)}, {vox::WT_DOUBLE, -2.7, -2.7},
    {vox::WT_RGB, 12.5, 13}, {vox::WT_RGBA, 300.0, 44},
  };
  for (const Case& c : cases) {
    auto voxel = make(c.type);
    voxel->setValue(c.x);
    EXPECT_EQ(voxel->getValue(), c.expected) << "type " << c.type << " x " << c.x;
  }
}

TEST(Voxel, SetFromAnotherVoxelAddsAHalfAndTruncates)
{
  vox::VoxelDouble source(-2.7);
  for (vox::WORD_TYPE type : {vox::WT_SIGNED_CHAR, vox::WT_SIGNED_SHORT, vox::WT_SIGNED_INT, vox::WT_SIGNED_LONG}) {
    auto voxel = make(type);
    voxel->set(source);
    EXPECT_EQ(voxel->getValue(), -2.0) << "type " << type;
  }
  vox::Voxel32u big;
  big.set(vox::VoxelDouble(4000000000.2));
  EXPECT_EQ(big.value, 4000000000u);
  EXPECT_EQ(big.getIntValue(), static_cast<int>(4000000000u));  // reinterpreted
  vox::VoxelFloat f;
  f.set(vox::Voxel16s(-7));
  // A float target takes the source value as it is, with no half added.
  EXPECT_EQ(f.value, -7.0f);
  EXPECT_EQ(vox::VoxelFloat(-2.7f).getIntValue(), -2);
  EXPECT_EQ(vox::VoxelDouble(1e300).getIntValue(), -1);  // saturated to 64 bits, low 32 kept
}

TEST(Voxel, ColourAndVectorConversions)
{
  // A zero in one channel is enough for a colour to count as zero here, even when the others are
  // set; for RGBA a zero alpha does it.
  EXPECT_TRUE(vox::VoxelRGB(0, 10, 20).isZero());
  EXPECT_FALSE(vox::VoxelRGB(1, 1, 1).isZero());
  EXPECT_EQ(vox::VoxelRGB(1, 1, 1).getValue(), 1.0);
  EXPECT_TRUE(vox::VoxelRGBA(1, 1, 1, 0).isZero());
  EXPECT_EQ(vox::VoxelRGBA(3, 4, 4, 0).getIntValue(), 4);

  vox::VoxelRGBA rgba;
  // The source has no alpha, so the target's becomes 255, opaque.
  rgba.set(vox::VoxelRGB(1, 2, 3));
  EXPECT_EQ((std::array<int, 4>{rgba.r, rgba.g, rgba.b, rgba.a}), (std::array<int, 4>{1, 2, 3, 255}));
  rgba.setValue(7.4);
  EXPECT_EQ((std::array<int, 4>{rgba.r, rgba.g, rgba.b, rgba.a}), (std::array<int, 4>{7, 7, 7, 255}));
  // The norm is sqrt(3 * 9) = 5.196, stored as 5; alpha is overwritten too, unlike in the two
  // steps above.
  rgba.set(vox::VoxelFV(3.0f, 3));  // three components: the norm in all four bytes
  EXPECT_EQ((std::array<int, 4>{rgba.r, rgba.g, rgba.b, rgba.a}), (std::array<int, 4>{5, 5, 5, 5}));

  vox::VoxelRGB rgb;
  const float components[3] = {1.4f, 2.6f, 300.0f};
  vox::VoxelFV three;
  three.setValues(components, 3);
  // Exactly three components map one to each channel, each rounded and wrapped: 300 becomes 44.
  rgb.set(three);
  EXPECT_EQ((std::array<int, 3>{rgb.r, rgb.g, rgb.b}), (std::array<int, 3>{1, 3, 44}));
  // sqrt(9 + 9) = 4.243 is stored as 4 in the channels.
  rgb.set(vox::VoxelDV(3.0, 2));  // two components: their norm
  EXPECT_EQ(rgb.r, 4);
  EXPECT_EQ(rgb.b, 4);

  vox::VoxelDV vector;
  // A vector target takes its count from the source: four for RGBA, one for a scalar, three for
  // the float vector below.
  vector.set(vox::VoxelRGBA(1, 2, 3, 4));
  ASSERT_EQ(vector.count, 4u);
  EXPECT_EQ(vector.values[3], 4.0);
  vector.set(vox::Voxel16s(-5));
  ASSERT_EQ(vector.count, 1u);
  EXPECT_EQ(vector.values[0], -5.0);
  vector.set(three);
  ASSERT_EQ(vector.count, 3u);
  // The expected value is the float 2.6f widened to double; the double literal 2.6 would differ by
  // more than the comparison allows.
  EXPECT_DOUBLE_EQ(vector.values[1], 2.6f);
  // setValue() keeps the count of 3 and fills each component, so the value is sqrt(3 * 4) = 3.464
  // and the integer 3.
  vector.setValue(2.0);
  EXPECT_EQ(vector.getValue(), std::sqrt(12.0));
  EXPECT_EQ(vector.getIntValue(), 3);
  EXPECT_FALSE(vector.isZero());

  // Copies own their components: writing to the copy must leave the source alone, both after
  // construction and after assignment.
  vox::VoxelFV copy(three);
  copy.values[0] = 9.0f;
  EXPECT_EQ(three.values[0], 1.4f);
  copy = three;
  EXPECT_EQ(copy.values[0], 1.4f);
}

TEST(Voxel, RangesOfEachClass)
{
  struct Case { vox::WORD_TYPE type; double lowest, highest; };
  // The long types have 32-bit ranges here. For float and double the lowest value is the negated
  // maximum, not the smallest positive number.
  const Case cases[] = {
    {vox::WT_UNSIGNED_CHAR, 0, 255}, {vox::WT_SIGNED_CHAR, -128, 127},
    {vox::WT_UNSIGNED_SHORT, 0, 65535}, {vox::WT_SIGNED_SHORT, -32768, 32767},
    {vox::WT_UNSIGNED_INT, 0, 4294967295.0}, {vox::WT_SIGNED_INT, -2147483648.0, 2147483647.0},
    {vox::WT_UNSIGNED_LONG, 0, 4294967295.0}, {vox::WT_SIGNED_LONG, -2147483648.0, 2147483647.0},
    {vox::WT_FLOAT, -3.4028234663852886e38, 3.4028234663852886e38},
    {vox::WT_DOUBLE, -1.7976931348623157e308, 1.7976931348623157e308},
    {vox::WT_RGB, 0, 255}, {vox::WT_RGBA, 0, 255},
  };
  for (const Case& c : cases) {
    auto voxel = make(c.type);
    EXPECT_EQ(voxel->minValue(), c.lowest) << "type " << c.type;
    EXPECT_EQ(voxel->maxValue(), c.highest) << "type " << c.type;
    voxel->setMin();
    // Colours are left out of the read-back after setMin(), but not of the one after setMax().
    if (c.type != vox::WT_RGB && c.type != vox::WT_RGBA) {
      EXPECT_EQ(voxel->getValue(), c.lowest);
    }
    voxel->setMax();
    EXPECT_EQ(voxel->getValue(), c.highest) << "type " << c.type;
  }
  // Looking at the last component shows that setMin() reaches the whole vector.
  vox::VoxelDV vector(0.0, 3);
  vector.setMin();
  EXPECT_EQ(vector.values[2], -1.7976931348623157e308);
}

TEST(Voxel, PrintFormats)
{
  struct Case { std::unique_ptr<Voxel> voxel; const char* expected; };
  // Integers are padded to a fixed width, with one more column for a signed type: 3 and 4 for 8
  // bits, 5 and 6 for 16 bits. Vectors of one or two components are listed in parentheses; the one
  // with four prints its norm between bars, sqrt(4 * 4) = 4. An empty vector prints just the
  // opening parenthesis.
  Case cases[] = {
    {std::make_unique<vox::Voxel8u>(7), "  7"}, {std::make_unique<vox::Voxel8s>(-7), "  -7"},
    {std::make_unique<vox::Voxel16u>(42), "   42"}, {std::make_unique<vox::Voxel16s>(-42), "   -42"},
    {std::make_unique<vox::Voxel32u>(4294967295u), "4294967295"},
    {std::make_unique<vox::Voxel32s>(-5), "         -5"},
    {std::make_unique<vox::Voxel64u>(4294967295u), "         4294967295"},
    {std::make_unique<vox::Voxel64s>(-2147483647 - 1), "         -2147483648"},
    {std::make_unique<vox::VoxelFloat>(1.5f), "+1.500000E+00"},
    {std::make_unique<vox::VoxelDouble>(-0.25), "-2.500000E-01"},
    {std::make_unique<vox::VoxelRGB>(10, 171, 255), "#0AABFF"},
    {std::make_unique<vox::VoxelRGBA>(1, 2, 3, 4), "#01020304"},
    {std::make_unique<vox::VoxelDV>(0.0, 0), "("},
    {std::make_unique<vox::VoxelFV>(2.0f, 4), "|+4.0E+00|"},
    {std::make_unique<vox::VoxelDV>(-3.0, 1), "(-3.0E+00)"},
  };
  // Rows own their voxel through a unique_ptr and can't be copied, so the loop must bind by
  // reference.
  for (const Case& c : cases) EXPECT_EQ(printed(*c.voxel), c.expected);
  const float components[2] = {1.0f, -2.0f};
  vox::VoxelFV two;
  two.setValues(components, 2);
  EXPECT_EQ(printed(two), "(+1.0E+00 -2.0E+00)");
}

TEST(Voxel, ScanParsesTheValueOrThrowsWithItsLocation)
{
  struct Case { vox::WORD_TYPE type; const char* text; double expected; };
  // Out-of-range text wraps as in setValue(), "300" giving 44; hexadecimal and leading blanks are
  // accepted.
  const Case cases[] = {
    {vox::WT_UNSIGNED_CHAR, "300", 44}, {vox::WT_SIGNED_CHAR, "0x7f", 127}, {vox::WT_UNSIGNED_SHORT, " 65535", 65535},
    {vox::WT_SIGNED_SHORT, "-12", -12}, {vox::WT_UNSIGNED_INT, "4294967295", 4294967295.0},
    {vox::WT_SIGNED_INT, "-2147483648", -2147483648.0}, {vox::WT_UNSIGNED_LONG, "4294967295", 4294967295.0},
    {vox::WT_SIGNED_LONG, "-77", -77}, {vox::WT_FLOAT, "2.5", 2.5}, {vox::WT_DOUBLE, "-1e300", -1e300},
  };
  for (const Case& c : cases) {
    auto voxel = make(c.type);
    voxel->scan(TclString(c.text));
    EXPECT_EQ(voxel->getValue(), c.expected) << c.text;
  }

  struct Failure { vox::WORD_TYPE type; unsigned v; const char* text; const char* location; };
  // Colour text must have the exact length: five digits, or a trailing blank after six, are
  // refused for RGB, and six digits for RGBA. Both 8-bit classes report the same location,
  // "Voxel8::scan".
  const Failure failures[] = {
    {vox::WT_UNSIGNED_CHAR, 1, "x", "Voxel8::scan"}, {vox::WT_SIGNED_CHAR, 1, "", "Voxel8::scan"},
    {vox::WT_UNSIGNED_SHORT, 1, "-", "Voxel16u::scan"}, {vox::WT_SIGNED_SHORT, 1, "a", "Voxel16s::scan"},
    {vox::WT_UNSIGNED_INT, 1, "z", "Voxel32u::scan"}, {vox::WT_SIGNED_INT, 1, "z", "Voxel32s::scan"},
    {vox::WT_UNSIGNED_LONG, 1, "z", "Voxel64u::scan"}, {vox::WT_SIGNED_LONG, 1, "z", "Voxel64s::scan"},
    {vox::WT_FLOAT, 1, "z", "VoxelFloat::scan"}, {vox::WT_DOUBLE, 1, "z", "VoxelDouble::scan"},
    {vox::WT_RGB, 1, "#0A0B0", "VoxelRGB::scan"}, {vox::WT_RGB, 1, "#0A0B0C ", "VoxelRGB::scan"},
    {vox::WT_RGBA, 1, "#0A0B0C", "VoxelRGBA::scan"}, {vox::WT_FLOAT_VECTOR, 2, "1", "VoxelFV::scan"},
    {vox::WT_DOUBLE_VECTOR, 2, "x 1", "VoxelDV::scan"},
  };
  for (const Failure& f : failures) {
    auto voxel = make(f.type, f.v);
    // A known value stored first makes a partial write by a failing scan visible.
    voxel->setValue(9.0);
    const double before = voxel->getValue();
    try {
      voxel->scan(TclString(f.text));
      ADD_FAILURE() << "no exception for '" << f.text << "'";
    } catch (const Voxel::InvalidValue& e) {
      EXPECT_EQ(printedException(e), expectedPrint("vox::Voxel::InvalidValue", {f.location},
                                                   "invalid voxel value transmitted to Voxel::scan"));
    }
    // Types numbered from WT_FLOAT_VECTOR up are exempt, since a vector scan stores components as
    // it goes and may fail after changing some.
    if (f.type < vox::WT_FLOAT_VECTOR) {
      EXPECT_EQ(voxel->getValue(), before) << f.text;
    }
  }
}

TEST(Voxel, ScanColoursAndVectors)
{
  vox::VoxelRGB rgb;
  rgb.scan(TclString("#0A0B0C"));
  EXPECT_EQ((std::array<int, 3>{rgb.r, rgb.g, rgb.b}), (std::array<int, 3>{10, 11, 12}));
  vox::VoxelRGBA rgba;
  rgba.scan(TclString("#0a0B0cFF"));
  EXPECT_EQ(rgba.a, 255);

  vox::VoxelFV vector(0.0f, 3);
  // Two numbers for three components: the scan throws at the third, with the first two already
  // stored and the last still at 0.
  EXPECT_THROW(vector.scan(TclString("1.5 -2")), Voxel::InvalidValue);
  EXPECT_EQ(vector.values[0], 1.5f);
  EXPECT_EQ(vector.values[1], -2.0f);
  EXPECT_EQ(vector.values[2], 0.0f);
  vox::VoxelDV doubles(0.0, 2);
  // Blanks and tabs both separate components, and text after the last one needed is ignored.
  doubles.scan(TclString(" 0.25\t1e-3 ignored"));
  EXPECT_EQ(doubles.values[1], 1e-3);
  vox::VoxelDV empty;
  // A default-built vector accepts text without a number, whereas the two-component one in the
  // failure table refuses "x 1".
  EXPECT_NO_THROW(empty.scan(TclString("nothing")));
}

}  // namespace
