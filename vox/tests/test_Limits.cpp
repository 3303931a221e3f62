/*
 * Pins the ranges that vox::Limits gives for the component types and the two vox::epsilon
 * tolerances. The ranges are collected as doubles and compared exactly, by position, with a table
 * of literals.
 */
#include "vox/Limits.h"

#include <gtest/gtest.h>

namespace {

TEST(Limits, RangeOfEachComponentType) {
  struct Case {
    const char* type;
    // A double holds every 32-bit integer and every float exactly, so the comparisons need no
    // tolerance.
    double min, max;
  };
  const Case cases[] = {
      {"unsigned char", vox::Limits<unsigned char>::min(), vox::Limits<unsigned char>::max()},
      {"char", vox::Limits<char>::min(), vox::Limits<char>::max()},
      {"unsigned short", vox::Limits<unsigned short>::min(), vox::Limits<unsigned short>::max()},
      {"short", vox::Limits<short>::min(), vox::Limits<short>::max()},
      {"unsigned int", vox::Limits<unsigned int>::min(), vox::Limits<unsigned int>::max()},
      {"int", vox::Limits<int>::min(), vox::Limits<int>::max()},
      {"float", vox::Limits<float>::min(), vox::Limits<float>::max()},
      {"double", vox::Limits<double>::min(), vox::Limits<double>::max()},
  };
  // Rows follow the order of cases, and both tables must grow together. The float and double
  // minimum is the most negative value, unlike std::numeric_limits<T>::min(), which is the
  // smallest positive normal number.
  const double expected[][2] = {
      {0, 255},
      {-128, 127},
      {0, 65535},
      {-32768, 32767},
      {0, 4294967295.0},
      {-2147483648.0, 2147483647.0},
      {-3.4028234663852886e38, 3.4028234663852886e38},
      {-1.7976931348623157e308, 1.7976931348623157e308},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].min, expected[i][0]) << cases[i].type;
    EXPECT_EQ(cases[i].max, expected[i][1]) << cases[i].type;
  }
  EXPECT_EQ(vox::Limits<float>::min(), -vox::Limits<float>::max());
}

TEST(Limits, Tolerances) {
  EXPECT_EQ(vox::epsilon<double>, 1e-12);
  EXPECT_EQ(vox::epsilon<float>, 1e-6f);
}

}  // namespace
