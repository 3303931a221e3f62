/*
 * Checks rounding to the nearest int32_t with exact halves going toward zero, so 2.5 gives 2 and
 * -2.5 gives -2. Values beyond the range clamp to its nearer end, and NaN gives 0.
 */
#include "vox/RoundHalfTowardZero.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Case { double x; int32_t expected; };

TEST(RoundHalfTowardZero, NearestWithHalvesTowardZero)
{
  // 2.500001 lies just past the half, so it must reach 3.
  const Case cases[] = {
    {2.5, 2}, {-2.5, -2}, {0.5, 0}, {-0.5, 0}, {2.6, 3}, {-2.6, -3},
    {2.500001, 3}, {-0.4, 0}, {-0.7, -1}, {3.0, 3}, {-3.0, -3}, {0.0, 0},
    {1e-300, 0}, {1234567.49, 1234567}, {-1234567.51, -1234568},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundHalfTowardZero(c.x), c.expected) << "x = " << c.x;
}

TEST(RoundHalfTowardZero, OutOfRangeSaturatesAndNaNIsZero)
{
  EXPECT_EQ(RoundHalfTowardZero(1e12), INT32_MAX);
  EXPECT_EQ(RoundHalfTowardZero(-1e12), INT32_MIN);
  EXPECT_EQ(RoundHalfTowardZero(std::numeric_limits<double>::infinity()), INT32_MAX);
  EXPECT_EQ(RoundHalfTowardZero(std::nan("")), 0);
}

}  // namespace
