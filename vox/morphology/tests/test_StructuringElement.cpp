/*
 * Checks that an element built from a connectivity number expands into the expected list of
 * points, and that bad numbers and mismatched fields end in an exception. An element starts
 * without a list; convertToList() fills points and pointCount, so the tests call it before they
 * read either. offsetsOf() turns the list into tuples that can be compared with lists built by
 * hand. The refusals are checked by exception type, location text and message together, and the
 * last test covers the plain error classes and a copied exception.
 */
#include "ExceptionText.h"

#include "vox/morphology/MorphologyErrors.h"
#include "vox/morphology/StructuringElement.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using vox::StructuringElement;
using Point = StructuringElement::Point;
using Offset = std::tuple<int, int, int>;

std::vector<Offset> offsetsOf(const StructuringElement& e)
{
  std::vector<Offset> v;
  for (int i = 0; i < e.pointCount; ++i) {
    // The linear offset depends on the dimensions of a volume, which the element does not know, so
    // a fresh list holds 0 here. ASSERT_EQ would not compile in a function that returns a value.
    EXPECT_EQ(0, e.points[i].offset);
    v.emplace_back(e.points[i].dx, e.points[i].dy, e.points[i].dz);
  }
  return v;
}

TEST(StructuringElement, ConnectivityListsStartWithTheCentreThenRasterOrder)
{
  struct Case {
    int connectivity;
    std::vector<Offset> expected;
  };
  // Raster order: dx runs fastest, then dy, then dz, so all26 starts at (-1, -1, -1). The centre
  // is left out because it goes in front of the whole list.
  std::vector<Offset> in8, all26;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx || dy) in8.emplace_back(dx, dy, 0);
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dx || dy || dz) all26.emplace_back(dx, dy, dz);
  auto with = [](Offset first, std::vector<Offset> v, std::vector<Offset> tail = {}) {
    v.insert(v.begin(), first);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  const Offset centre{0, 0, 0};
  const std::vector<Offset> ring = {{0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Offset> ringBelow = {{0, -1, -1}, {-1, 0, -1}, {0, 0, -1}, {1, 0, -1}, {0, 1, -1}};
  const std::vector<Offset> ringAbove = {{0, -1, 1}, {-1, 0, 1}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  std::vector<Offset> l6 = {centre, {0, 0, -1}};
  l6.insert(l6.end(), ring.begin(), ring.end());
  l6.emplace_back(0, 0, 1);
  std::vector<Offset> l10 = {centre, {0, 0, -1}};
  l10.insert(l10.end(), in8.begin(), in8.end());
  l10.emplace_back(0, 0, 1);
  // 1 + 5 + 8 + 5 = 19 points: the centre, then the slices from dz = -1 up to dz = 1.
  std::vector<Offset> l18 = {centre};
  l18.insert(l18.end(), ringBelow.begin(), ringBelow.end());
  l18.insert(l18.end(), in8.begin(), in8.end());
  l18.insert(l18.end(), ringAbove.begin(), ringAbove.end());

  const Case cases[] = {
      {4, with(centre, ring)}, {6, l6}, {8, with(centre, in8)}, {10, l10}, {18, l18}, {26, with(centre, all26)},
  };
  for (const Case& c : cases) {
    StructuringElement e(c.connectivity);
    EXPECT_FALSE(e.hasList());
    e.convertToList();
    // Connectivity counts the neighbours alone; the centre adds one.
    EXPECT_EQ(c.connectivity + 1, e.pointCount);
    EXPECT_EQ(c.expected, offsetsOf(e)) << "connectivity " << c.connectivity;
  }
}

TEST(StructuringElement, RefusesOtherConnectivities)
{
  for (int c : {0, 5, 7, 27, -4, 100})
    EXPECT_THROWN(StructuringElement::InvalidElement, StructuringElement e(c),
                  "StructuringElement::StructuringElement( int )", "structuring element is not valid");
}

TEST(StructuringElement, ConvertingAListChangesNothing)
{
  StructuringElement e(6);
  e.convertToList();
  Point* before = e.points;
  // A rebuilt list would hold 0 here again, so the marker shows that the second call left the
  // entries alone, which an equal pointer by itself would not prove.
  e.points[2].offset = 1234;
  e.convertToList();
  EXPECT_EQ(before, e.points);
  EXPECT_EQ(7, e.pointCount);
  EXPECT_EQ(1234, e.points[2].offset);
}

TEST(StructuringElement, CopiesShareNothing)
{
  StructuringElement withList(4);
  withList.convertToList();
  StructuringElement copy(withList);
  ASSERT_NE(withList.points, copy.points);
  copy.points[1].offset = 99;
  copy.points[1].dx = 5;
  EXPECT_EQ(0, withList.points[1].offset);
  EXPECT_EQ(0, withList.points[1].dx);

  // Without a list the copy still carries the connectivity, enough to build its own 19 points.
  StructuringElement withoutList(18);
  StructuringElement copy2(withoutList);
  copy2.convertToList();
  EXPECT_EQ(19, copy2.pointCount);
  EXPECT_FALSE(withoutList.hasList());
  EXPECT_EQ(18, copy2.connectivity);
}

// Count and array that do not go together: refused by convertToList, and a
// copy of such an element stays refused instead of reading a missing array.
TEST(StructuringElement, InconsistentElementsAreRefused)
{
  struct Case {
    const char* name;
    int count;
    bool array;
  };
  const Case cases[] = {{"count without array", 3, false},
                        {"negative count", -2, false},
                        {"negative count with array", -2, true},
                        {"array without count", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructuringElement e(26);
    e.pointCount = c.count;
    if (c.array) e.points = new Point[2]{{0, 0, 0, 0}, {1, 0, 0, 0}};
    EXPECT_THROWN(StructuringElement::InvalidElement, e.convertToList(), "StructuringElement::convertToList()",
                  "structuring element is not valid");
    // A copy has a null array, so a nonzero count still contradicts it. With count 0 the two would
    // agree, and there would be nothing to refuse.
    if (c.count != 0) {
      StructuringElement copy(e);
      EXPECT_EQ(nullptr, copy.points);
      EXPECT_THROWN(StructuringElement::InvalidElement, copy.convertToList(),
                    "StructuringElement::convertToList()", "structuring element is not valid");
    }
  }
}

TEST(MorphologyErrors, CarryTheirFixedMessages)
{
  EXPECT_THROWN(vox::ErrMemFull, throw vox::ErrMemFull("here"), "here", "Memory full: cannot allocate");
  EXPECT_THROWN(vox::ErrUnknown, throw vox::ErrUnknown("there"), "there", "Unknown error...");
  // The copy has to keep both the custom message and the location.
  const StructuringElement::InvalidElement e("a", "own message");
  const StructuringElement::InvalidElement copy(e);
  EXPECT_EQ("own message", morphotest::textOf(copy).message);
  EXPECT_EQ(std::vector<std::string>{"a"}, morphotest::textOf(copy).locations);
}

}  // namespace
