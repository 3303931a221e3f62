/*
 * Pins down the text TclString holds and the capacity it reports, which counts the closing NUL.
 * The formatting tests run printf-style directives, well formed and broken, through format and
 * compare the resulting text; one of them hands over pointers for the count conversions to fill.
 * The others build strings by construction, assignment, joining and cutting. In their tables the
 * capacities are exact numbers, so a change in how the buffer grows or shrinks fails here even
 * when the text stays right.
 */
#include "vox/TclString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Several formats below are malformed on purpose.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {

// text already holds the finished result when the table is built, so every directive has run
// before the first comparison.
struct FormatCase {
  const char* what;
  std::string text;
  std::string expected;
};

template <class... Args>
std::string formatted(const char* fmt, Args... args) {
  // The string starts with content so that a format which appended, or left a tail behind, would
  // show.
  TclString s("old content");
  s.format(fmt, args...);
  return s.c_str();
}

TEST(TclString, FormatConversions) {
  const FormatCase cases[] = {
      {"width pads a number", formatted("%5d", 42), "   42"},
      {"width on s is ignored", formatted("%10s", "ab"), "ab"},
      {"width on c is ignored", formatted("%10c", 'x'), "x"},
      {"low byte of c", formatted("%c", 0x141), "A"},
      {"null s", formatted("[%s]", static_cast<const char*>(nullptr)), "[(null)]"},
      {"S is a plain text", formatted("%S", "wide"), "wide"},
      {"two percent signs", formatted("100%%"), "100%"},
      {"lone percent at end", formatted("abc%"), "abc"},
      {"percent and width at end", formatted("abc%12"), "abc"},
      {"voxel int", formatted("%11i", -5), "         -5"},
      {"voxel unsigned", formatted("%10u", 4000000000u), "4000000000"},
      {"voxel long", formatted("%20li", -9000000000L), "         -9000000000"},
      {"voxel unsigned long", formatted("%19lu", 18000000000000000000UL), "18000000000000000000"},
      {"voxel float", formatted("%+11E", 1.5), "+1.500000E+00"},
      {"voxel colour", formatted("#%02X%02X%02X", 10, 11, 255), "#0A0BFF"},
      {"voxel vector", formatted("|%+.1E|", -0.25), "|-2.5E-01|"},
      {"star width and precision", formatted("%*.*f|%d", 8, 2, 3.14159, 7), "    3.14|7"},
      {"long long and size_t", formatted("%lld %zu", -1LL, size_t(3)), "-1 3"},
      {"long double", formatted("%.1Lf", 2.25L), "2.2"},
      // Nineteen characters without a letter are dropped whole; the text
      // after them is copied.
      {"no letter within 19", formatted("%000000000000000000qq"), "qq"},
      {"letter as 19th character", formatted("%00000000000000005d", 7), "00007"},
      {"letter as 20th character", formatted("%000000000000000005d", 7), "d"},
      // A stray character in the middle must not reach printf: the
      // directive takes its argument and the next one still lines up.
      {"stray character", formatted("<%ad>%d", 1, 2), "<>2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(TclString, WideFieldIsNotCut) {
  // Wider than any fixed scratch area.
  TclString s;
  // 42 is padded on the left with 498 spaces to 500 characters. 1.000 has five characters and is
  // padded on the right with 595 to make 600.
  s.format("%500d|%-600.3f|", 42, 1.0);
  const std::string text = s.c_str();
  // Two fields and two bars make 1102 characters, so the capacity checked below must be at least
  // 1103.
  ASSERT_EQ(text.size(), 500u + 1 + 600 + 1);
  EXPECT_EQ(text.substr(0, 500), std::string(498, ' ') + "42");
  EXPECT_EQ(text.substr(501), "1.000" + std::string(595, ' ') + "|");
  EXPECT_GE(s.getCapacity(), text.size() + 1);
}

TEST(TclString, CountConversionStoresLengthAndAppendsNothing) {
  int n = -1;
  long ln = -1;
  TclString s;
  // Each count covers the whole result so far, not the part since the last directive: 2 after
  // "ab", then 4 after "cd".
  s.format("ab%ncd%ln", &n, &ln);
  EXPECT_STREQ(s.c_str(), "abcd");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ln, 4);
}

TEST(TclString, CapacityRules) {
  struct Case {
    const char* what;
    TclString s;
    const char* text;
    uint32_t capacity;
  };
  TclString abc("abc");
  TclString shrunk("abcdef");
  // A capacity of 4 leaves room for three characters and the NUL, so "abcdef" is cut to "abc".
  shrunk.setCapacity(4);
  TclString fitted;
  fitted.format("xy");
  fitted.setCapacity(0);
  TclString chopped("abcdef");
  chopped.chop(2);
  TclString overChopped("ab");
  overChopped.chop(10);
  TclString sum("ab");
  sum += TclString("cde");
  TclString self("ab");
  // Source and target are one object here, so the text must still be readable while its own buffer
  // grows.
  self += self;
  TclString grown("ab");
  grown.append('c');
  TclString plus = abc + "de";
  TclString plusNull = abc + nullptr;
  TclString formatted25;
  formatted25.format("0123456789012345678901234");
  TclString assigned("zz");
  assigned = nullptr;
  // Named strings are copied into their rows, so their capacities come through only because a copy
  // keeps the capacity of its source, even where that exceeds the text, as with 40 for 25
  // characters.
  const Case cases[] = {
      {"default", TclString(), "", 1},
      {"from null", TclString(nullptr), "", 1},
      {"from text", abc, "abc", 4},
      {"copy keeps capacity", TclString(formatted25), "0123456789012345678901234", 40},
      {"setCapacity cuts", shrunk, "abc", 4},
      {"setCapacity 0 fits", fitted, "xy", 3},
      {"chop", chopped, "abcd", 5},
      {"chop keeps the NUL", overChopped, "", 1},
      {"+= sums capacities", sum, "abcde", 6},
      {"+= itself", self, "abab", 5},
      {"append doubles", grown, "abc", 6},
      {"+ adds the length", plus, "abcde", 6},
      {"+ null copies", plusNull, "abc", 4},
      {"25 characters formatted", formatted25, "0123456789012345678901234", 40},
      {"assign null", assigned, "", 1},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.s.c_str(), c.text) << c.what;
    EXPECT_EQ(c.s.getCapacity(), c.capacity) << c.what;
  }
}

TEST(TclString, Before) {
  struct Case {
    const char* text;
    const char* expected;
    uint32_t capacity;
  };
  // The cut is at the first dot, and without a dot the whole text is returned. The capacity fits
  // the result and not the source: "brain" takes 5 characters and the NUL, hence 6.
  const Case cases[] = {
      {"brain.kes.gz", "brain", 6},
      {"nodot", "nodot", 6},
      {".hidden", "", 1},
      {"", "", 1},
  };
  for (const auto& c : cases) {
    const TclString r = TclString(c.text).before('.');
    EXPECT_STREQ(r.c_str(), c.expected) << c.text;
    EXPECT_EQ(r.getCapacity(), c.capacity) << c.text;
  }
}

TEST(TclString, AssignmentFromOwnTextAndCopiesAreIndependent) {
  TclString s("image.kes");
  // The assigned pointer lies inside the string's own buffer, at the "k" of "kes". Releasing or
  // overwriting that buffer before the text is copied would lose it.
  s = s.c_str() + 6;
  EXPECT_STREQ(s.c_str(), "kes");
  // Each copy is changed after it is made. Were a buffer shared, the added "!" or "?" would turn
  // up in the string it was copied from.
  TclString t(s);
  t.append("!");
  TclString u;
  u = t;
  u.append('?');
  EXPECT_STREQ(s.c_str(), "kes");
  EXPECT_STREQ(t.c_str(), "kes!");
  EXPECT_STREQ(u.c_str(), "kes!?");
}

}  // namespace
