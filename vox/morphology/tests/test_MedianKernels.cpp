// The median kernels on raw volumes.
#include "Reference.h"

#include "vox/morphology/MedianKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace morphotest;

namespace {

// The selection in the filter's own steps, on the values in gathering
// order (the voxel itself, then the list's other points inside): with NaNs
// and signed zeros only this order tells which value comes out.
template <class T>
T selectInOrder(std::vector<T> v)
{
  const size_t k = v.size() / 2;
  size_t lo = 0, hi = v.size() - 1;
  for (;;) {
    std::swap(v[(lo + hi) / 2], v[lo]);
    size_t p = lo;
    for (size_t i = lo + 1; i <= hi; ++i)
      if (v[i] < v[lo]) std::swap(v[i], v[++p]);
    std::swap(v[lo], v[p]);
    if (p == k) return v[k];
    if (p > k)
      hi = p - 1;
    else
      lo = p + 1;
  }
}

// Each voxel's median by `pick` from the values in gathering order: the
// voxel itself, then the list's other points inside (a list that starts
// with the centre).
template <class T, class Pick>
std::vector<T> referenceMedian(const std::vector<T>& in, Dims d, const std::vector<Point>& list, Pick pick)
{
  std::vector<T> out(in.size());
  for (int z = 0; z < d.Z; ++z)
    for (int y = 0; y < d.Y; ++y)
      for (int x = 0; x < d.X; ++x) {
        const size_t i = size_t(x) + size_t(d.X) * (size_t(y) + size_t(d.Y) * size_t(z));
        std::vector<T> v = {in[i]};
        for (size_t j = 1; j < list.size(); ++j) {
          const Point& p = list[j];
          const int u = x + p.dx, w = y + p.dy, s = z + p.dz;
          if (u >= 0 && u < d.X && w >= 0 && w < d.Y && s >= 0 && s < d.Z)
            v.push_back(in[size_t(u) + size_t(d.X) * (size_t(w) + size_t(d.Y) * size_t(s))]);
        }
        out[i] = pick(v);
      }
  return out;
}

// Rank m/2 by sorting: the median wherever the order cannot show.
template <class T>
std::vector<T> referenceMedian(const std::vector<T>& in, Dims d, const std::vector<Point>& list)
{
  return referenceMedian(in, d, list, [](std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  });
}

template <class T>
class MedianKernels : public ::testing::Test {};
using AllTypes = ::testing::Types<uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, float, double>;
TYPED_TEST_SUITE(MedianKernels, AllTypes);

// Every connectivity and extent, into a second array and in place; the
// input of a second array is left unchanged; the element's points come back
// with the centre first and their linear offsets.
TYPED_TEST(MedianKernels, GiveTheMedianOfTheNeighboursInside)
{
  using T = TypeParam;
  // Rows of 66 and 140 voxels hold whole runs of interior voxels that
  // integer volumes filter by blocks, with a last block that overlaps.
  const Dims dims[] = {{1, 1, 1}, {4, 1, 1}, {1, 3, 4}, {2, 2, 2}, {5, 4, 1},
                       {5, 4, 3}, {6, 3, 5}, {66, 3, 3}, {140, 4, 3}};
  unsigned seed = 7;
  for (Dims d : dims)
    for (int c : {4, 6, 8, 10, 18, 26}) {
      SCOPED_TRACE(::testing::Message() << d.X << "x" << d.Y << "x" << d.Z << " connectivity " << c);
      const std::vector<T> in = randomVolume<T>(d, seed++);
      const std::vector<Point> list = connectivityList(c);
      const std::vector<T> expected = referenceMedian(in, d, list);
      for (bool inPlace : {false, true}) {
        std::vector<Point> points = list;
        std::vector<T> input = in, out(in.size(), T(3));
        T* target = inPlace ? input.data() : out.data();
        ASSERT_EQ(1, vox::medianKernel(input.data(), target, d.X, d.Y, d.Z, points.data(), int(points.size())));
        EXPECT_EQ(expected, inPlace ? input : out);
        if (!inPlace) {
          EXPECT_EQ(in, input);
        }
        for (const Point& p : points) EXPECT_EQ(p.dx + d.X * (p.dy + d.Y * p.dz), p.offset);
      }
    }
}

struct RowCase {
  const char* name;
  std::vector<Point> list;
  std::vector<int> in, expected;
};

TEST(MedianKernels, OneRowFixtures)
{
  const RowCase cases[] = {
      {"centre and both x neighbours", {{0, 0, 0, 0}, {-1, 0, 0, 0}, {1, 0, 0, 0}}, {5, 9, 1, 7}, {9, 5, 7, 7}},
      {"connectivity 4 on a row: upper of two at the ends",
       connectivityList(4),
       {3, 8, 2, 6},
       {8, 3, 6, 6}},
      {"centre not first", {{-1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}}, {5, 9, 1, 7}, {9, 5, 7, 7}},
      {"centre twice counts the own value twice", {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}}, {0, 10, 10}, {0, 10, 10}},
      {"centre once", {{0, 0, 0, 0}, {1, 0, 0, 0}}, {0, 10, 10}, {10, 10, 10}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point> list = c.list;
    std::vector<int32_t> in(c.in.begin(), c.in.end()), out(in.size());
    ASSERT_EQ(1, vox::medianKernel(in.data(), out.data(), int(in.size()), 1, 1, list.data(), int(list.size())));
    EXPECT_EQ(std::vector<int32_t>(c.expected.begin(), c.expected.end()), out);
  }
}

// A single slice under 26 uses the in-slice points only.
TEST(MedianKernels, SingleSliceUsesTheInSliceSquare)
{
  const Dims d{5, 4, 1};
  const std::vector<uint8_t> in = randomVolume<uint8_t>(d, 3);
  std::vector<Point> points = connectivityList(26);
  std::vector<uint8_t> out(in.size());
  ASSERT_EQ(1, vox::medianKernel(in.data(), out.data(), d.X, d.Y, d.Z, points.data(), int(points.size())));
  EXPECT_EQ(referenceMedian(in, d, connectivityList(8)), out);
}

TEST(MedianKernels, RefuseAListWithoutTheCentreOrEmpty)
{
  std::vector<Point> list = {{1, 0, 0, 5}, {-1, 0, 0, 6}};
  const std::vector<Point> before = list;
  std::vector<uint16_t> in = {1, 2, 3}, out = {7, 7, 7};
  EXPECT_EQ(-1, vox::medianKernel(in.data(), out.data(), 3, 1, 1, list.data(), 2));
  EXPECT_EQ(-1, vox::medianKernel(in.data(), out.data(), 3, 1, 1, list.data(), 0));
  EXPECT_EQ(-1, vox::medianKernel<uint16_t>(in.data(), out.data(), 3, 1, 1, nullptr, 2));
  EXPECT_EQ((std::vector<uint16_t>{7, 7, 7}), out);
  EXPECT_EQ(5, list[0].offset);
  EXPECT_EQ(6, list[1].offset);
}

// A NaN is never less than anything: the gathering order decides.
TEST(MedianKernels, NaNFollowsTheGatheringOrder)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> in;
    bool nanAt1;
    float otherwise;
  };
  const Case cases[] = {{{1.f, nan, 2.f}, true, 0.f}, {{nan, 1.f, 2.f}, false, 1.f}};
  for (const Case& c : cases) {
    std::vector<Point> list = {{0, 0, 0, 0}, {-1, 0, 0, 0}, {1, 0, 0, 0}};
    std::vector<float> out(3);
    ASSERT_EQ(1, vox::medianKernel(c.in.data(), out.data(), 3, 1, 1, list.data(), 3));
    EXPECT_EQ(c.nanAt1, std::isnan(out[1]));
    if (!c.nanAt1) {
      EXPECT_EQ(c.otherwise, out[1]);
    }
  }
}

// Wide float rows with NaNs and zeros of both signs: bit for bit the
// result of the selection steps in gathering order.
template <class T>
class FloatMedian : public ::testing::Test {};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FloatMedian, FloatTypes);

TYPED_TEST(FloatMedian, NaNsAndSignedZerosInWideRows)
{
  using T = TypeParam;
  const Dims d{40, 4, 3};
  std::vector<T> in = randomVolume<T>(d, 21);
  for (size_t i = 0; i < in.size(); ++i) {
    if (i % 97 == 5) in[i] = std::numeric_limits<T>::quiet_NaN();
    if (i % 11 == 3) in[i] = T(-0.0);
    if (i % 13 == 4) in[i] = T(0.0);
  }
  for (size_t i = 0; i < 40; ++i) in[i + 40 * 4] = (i % 2) ? T(-0.0) : T(0.0);  // a row of zeros only
  for (int c : {6, 26}) {
    const std::vector<Point> list = connectivityList(c);
    const std::vector<T> expected = referenceMedian(in, d, list, selectInOrder<T>);
    std::vector<Point> points = list;
    std::vector<T> out(in.size());
    ASSERT_EQ(1, vox::medianKernel(in.data(), out.data(), d.X, d.Y, d.Z, points.data(), int(points.size())));
    EXPECT_EQ(0, std::memcmp(expected.data(), out.data(), out.size() * sizeof(T))) << "connectivity " << c;
  }
}

}  // namespace
