// Buffer conversion: the rounding and clamping table, refusals and the order
// of the checks.
#include "blockmatching/TRX_ConvertBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// One element of any buffer code, stored in its own type.
union Element {
  uint8_t u8;
  int8_t s8;
  uint16_t u16;
  int16_t s16;
  int32_t s32;
  float f;
  double d;
};

// The value is cast to the member the code selects, so an integer source in the tables must
// already fit its type; converting an out-of-range or NaN double to an integer is undefined in
// C++.
Element make(int code, double v)
{
  Element e;
  // Clears the whole union first, so the bytes beyond a narrow member have a defined value.
  std::memset(&e, 0, sizeof e);
  switch (code) {
    case TRX_BUF_U8: e.u8 = static_cast<uint8_t>(v); break;
    case TRX_BUF_S8: e.s8 = static_cast<int8_t>(v); break;
    case TRX_BUF_U16: e.u16 = static_cast<uint16_t>(v); break;
    case TRX_BUF_S16: e.s16 = static_cast<int16_t>(v); break;
    case TRX_BUF_S32: e.s32 = static_cast<int32_t>(v); break;
    case TRX_BUF_FLOAT: e.f = static_cast<float>(v); break;
    default: e.d = v; break;
  }
  return e;
}

// Must pick the same member as make for every code, the default included. Each of these types
// widens to double without loss, so results can be compared exactly.
double value(int code, const Element &e)
{
  switch (code) {
    case TRX_BUF_U8: return e.u8;
    case TRX_BUF_S8: return e.s8;
    case TRX_BUF_U16: return e.u16;
    case TRX_BUF_S16: return e.s16;
    case TRX_BUF_S32: return e.s32;
    case TRX_BUF_FLOAT: return e.f;
    default: return e.d;
  }
}

// The input is held as a double but goes through the source type first: 0.1 from a float code is
// really 0.1f, and the expected value has to be written the same way.
struct ConversionCase {
  int from;
  double in;
  int to;
  double expected;
};

// Used only with float and double sources, since make could not store it in an integer member.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const ConversionCase kConversions[] = {
    {TRX_BUF_FLOAT, 254.5, TRX_BUF_U8, 255},
    {TRX_BUF_FLOAT, 254.4, TRX_BUF_U8, 254},
    {TRX_BUF_FLOAT, -0.2, TRX_BUF_U8, 0},
    {TRX_BUF_FLOAT, 1e6, TRX_BUF_U8, 255},
    {TRX_BUF_DOUBLE, -127.5, TRX_BUF_S8, -128},
    {TRX_BUF_DOUBLE, -128.5, TRX_BUF_S8, -128},
    {TRX_BUF_DOUBLE, 126.5, TRX_BUF_S8, 127},
    {TRX_BUF_DOUBLE, 127.2, TRX_BUF_S8, 127},
    {TRX_BUF_FLOAT, -3.5, TRX_BUF_S16, -4},
    {TRX_BUF_FLOAT, -3.5, TRX_BUF_U16, 0},
    {TRX_BUF_DOUBLE, 65534.5, TRX_BUF_U16, 65535},
    {TRX_BUF_DOUBLE, -40000, TRX_BUF_S16, -32768},
    {TRX_BUF_FLOAT, 3.99, TRX_BUF_S32, 3},
    {TRX_BUF_FLOAT, -3.99, TRX_BUF_S32, -3},
    {TRX_BUF_U16, 40000, TRX_BUF_S16, 32767},
    {TRX_BUF_U16, 40000, TRX_BUF_U8, 255},
    {TRX_BUF_U16, 254, TRX_BUF_U8, 254},
    // Out-of-range and NaN values go to the bounds of the destination.
    {TRX_BUF_DOUBLE, 1e12, TRX_BUF_S32, 2147483647},
    {TRX_BUF_DOUBLE, -1e12, TRX_BUF_S32, -2147483648.0},
    {TRX_BUF_DOUBLE, 2147483647.9, TRX_BUF_S32, 2147483647},
    {TRX_BUF_DOUBLE, -2147483648.9, TRX_BUF_S32, -2147483648.0},
    {TRX_BUF_FLOAT, kNaN, TRX_BUF_S32, 2147483647},
    {TRX_BUF_DOUBLE, kNaN, TRX_BUF_U8, 255},
    {TRX_BUF_FLOAT, kNaN, TRX_BUF_S8, 127},
    {TRX_BUF_DOUBLE, kNaN, TRX_BUF_U16, 65535},
    {TRX_BUF_FLOAT, kNaN, TRX_BUF_S16, 32767},
    // Into float and double.
    {TRX_BUF_S32, 16777217, TRX_BUF_FLOAT, 16777216},
    {TRX_BUF_DOUBLE, 0.1, TRX_BUF_FLOAT, static_cast<double>(0.1f)},
    {TRX_BUF_S8, -5, TRX_BUF_DOUBLE, -5},
    {TRX_BUF_U8, 200, TRX_BUF_FLOAT, 200},
    {TRX_BUF_S16, -32768, TRX_BUF_FLOAT, -32768},
    {TRX_BUF_U16, 65535, TRX_BUF_DOUBLE, 65535},
    {TRX_BUF_S32, -2147483647, TRX_BUF_DOUBLE, -2147483647},
    {TRX_BUF_FLOAT, 0.1, TRX_BUF_DOUBLE, static_cast<double>(0.1f)},
};

TEST(ConvertBuffer, TableOfRoundingAndClamping)
{
  for (const ConversionCase &c : kConversions) {
    const Element in = make(c.from, c.in);
    Element out = make(c.to, 0);
    testing::internal::CaptureStderr();
    ConvertBuffer(&in, c.from, &out, c.to, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(value(c.to, out), c.expected) << c.from << " " << c.in << " -> " << c.to;
  }
}

TEST(ConvertBuffer, RunsOfAnyLengthMatchElementByElement)
{
  // 2.5 must give 3, which tells rounding away from zero from rounding to even. -1.5 and 300 check
  // both clamps inside a run, and the odd length leaves a remainder for any grouping by two, four
  // or eight.
  const float in[7] = {-1.5f, 0.5f, 1.49f, 2.5f, 200.7f, 300.f, 7.f};
  const uint8_t expected[7] = {0, 1, 1, 3, 201, 255, 7};
  uint8_t out[7] = {};
  ConvertBuffer(in, TRX_BUF_FLOAT, out, TRX_BUF_U8, 7);
  EXPECT_EQ(0, std::memcmp(out, expected, sizeof out));
  const int16_t s[7] = {-7, 6, -5, 4, -3, 2, -1};
  double d[7] = {};
  ConvertBuffer(s, TRX_BUF_S16, d, TRX_BUF_DOUBLE, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(d[i], s[i]);
}

// The message is the complete stderr text, newline included, not a fragment to search for.
struct RefusalCase {
  int from, to;
  const char *message;
};

TEST(ConvertBuffer, RefusalsLeaveTheDestinationAndSayWhy)
{
  const char *notImplemented = " Error in ConvertBuffer: such conversion not yet implemented.\n";
  // A bad source code gets the "not yet implemented" message, while a bad destination code gets
  // the "output type" one.
  const RefusalCase cases[] = {
      {TRX_BUF_U8, TRX_BUF_U16, notImplemented},
      {TRX_BUF_S8, TRX_BUF_U8, notImplemented},
      {TRX_BUF_S16, TRX_BUF_U16, notImplemented},
      {TRX_BUF_S32, TRX_BUF_S16, notImplemented},
      {TRX_BUF_NONE, TRX_BUF_FLOAT, notImplemented},
      {TRX_BUF_FLOAT, TRX_BUF_NONE, " Error in ConvertBuffer: such output type not yet handled.\n"},
      {TRX_BUF_FLOAT, 9, " Error in ConvertBuffer: such output type not yet handled.\n"},
  };
  for (const RefusalCase &c : cases) {
    const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[8];
    // Eight bytes hold one element of any code, and the 0xAB pattern would show a write to any of
    // them.
    std::memset(out, 0xAB, sizeof out);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ConvertBufferStatus(in, c.from, out, c.to, 1)) << c.from << " -> " << c.to;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    for (uint8_t b : out) EXPECT_EQ(b, 0xAB);
  }
}

TEST(ConvertBuffer, OrderOfTheFirstChecks)
{
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {};
  // Same code and same buffer: nothing at all, whatever the length.
  testing::internal::CaptureStderr();
  ConvertBuffer(a, TRX_BUF_U8, a, TRX_BUF_U8, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  // The codes match but the buffers differ, so the silent exit above does not apply and the zero
  // length is reported.
  ConvertBuffer(a, TRX_BUF_U8, b, TRX_BUF_U8, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Fatal error in ConvertBuffer: buffer length is negative or zero.\n");
  testing::internal::CaptureStderr();
  ConvertBuffer(nullptr, TRX_BUF_U8, b, TRX_BUF_FLOAT, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " Fatal error in ConvertBuffer: NULL buffer(s).\n");
  // With equal codes, distinct buffers and a valid length, the call is a plain copy.
  ConvertBuffer(a, TRX_BUF_U8, b, TRX_BUF_U8, 4);
  EXPECT_EQ(0, std::memcmp(a, b, 4));
}

}  // namespace
