// The three erosion / dilation kernel families against the neighbourhood
// rule, against each other, in place and with iterations.
#include "Reference.h"

#include "vox/morphology/ListKernels.h"
#include "vox/morphology/SeparableKernels.h"
#include "vox/morphology/VolumeKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace morphotest;

namespace {

// Chosen to reach the border cases: extents of 1 and 2 along each axis, a single slice, two slices
// with no middle one, and enough slices for the rotating buffers of the kernels to be reused.
const Dims kDims[] = {{1, 1, 1}, {1, 4, 3}, {4, 1, 3}, {2, 2, 2}, {3, 5, 1},
                      {5, 4, 3}, {2, 3, 4}, {7, 6, 5}, {6, 2, 7}};
const int kConnectivities[] = {4, 6, 8, 10, 18, 26};

enum class Family { Volume, Separable, List };

// Calls one kernel family with common arguments and returns its code. The list family builds its
// list from c, which must be one of the six connectivities or the element's constructor throws.
template <class T>
int run(Family f, bool erode, int c, const T* in, T* out, Dims d, int iterations)
{
  switch (f) {
    case Family::Volume:
      return erode ? vox::volumeErosion(c, in, out, d.X, d.Y, d.Z, iterations)
                   : vox::volumeDilation(c, in, out, d.X, d.Y, d.Z, iterations);
    case Family::Separable:
      // The separable kernels are instantiated for integers only, so the call must not even be
      // compiled for float and double. Those get 0, which is not a code of the kernels and fails
      // an assertion on 1.
      if constexpr (std::is_integral_v<T>)
        return erode ? vox::separableErosion(c, in, out, d.X, d.Y, d.Z, iterations)
                     : vox::separableDilation(c, in, out, d.X, d.Y, d.Z, iterations);
      return 0;
    case Family::List: {
      // Built anew for each call, since the kernel reorders the list and writes offsets into it.
      std::vector<Point> list = connectivityList(c);
      return erode ? vox::listErosion(in, out, d.X, d.Y, d.Z, list.data(), int(list.size()), iterations)
                   : vox::listDilation(in, out, d.X, d.Y, d.Z, list.data(), int(list.size()), iterations);
    }
  }
  return 0;
}

template <class T>
class KernelFamilies : public ::testing::Test {};

using AllTypes = ::testing::Types<uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, float, double>;
// Runs the typed tests below once for each voxel type, so a failure names the type it belongs to.
TYPED_TEST_SUITE(KernelFamilies, AllTypes);

// Every family, connectivity, extent and iteration count gives the extremum
// over the neighbours inside the volume, into a second array and in place,
// and a second array leaves the input unchanged.
TYPED_TEST(KernelFamilies, FollowTheNeighbourhoodRule)
{
  using T = TypeParam;
  std::vector<Family> families = {Family::Volume, Family::List};
  if (std::is_integral_v<T>) families.push_back(Family::Separable);
  unsigned seed = 1;
  for (Dims d : kDims)
    for (int c : kConnectivities)
      for (bool erode : {true, false})
        for (int iterations : {1, 2, 3}) {
          // A new seed for each combination, fixed by the loop order, so a failing case can be
          // repeated. The float volumes hold no NaN, which keeps the vector comparisons below
          // meaningful.
          const std::vector<T> in = randomVolume<T>(d, seed++);
          const std::vector<T> expected = reference(in, d, connectivityList(c), erode, iterations);
          for (Family f : families) {
            SCOPED_TRACE(::testing::Message() << "family " << int(f) << " dims " << d.X << "x" << d.Y
                                              << "x" << d.Z << " connectivity " << c << " erode "
                                              << erode << " iterations " << iterations);
            // The output starts with a value of its own, so voxels the kernel leaves out are
            // likely to show.
            std::vector<T> input = in, out(in.size(), T(7));
            ASSERT_EQ(1, run(f, erode, c, input.data(), out.data(), d, iterations));
            EXPECT_EQ(expected, out);
            EXPECT_EQ(in, input);
            // Reuses the input just shown to be unchanged, now as both source and destination.
            // This catches a pass that reads a slice it has already overwritten.
            ASSERT_EQ(1, run(f, erode, c, input.data(), input.data(), d, iterations));
            EXPECT_EQ(expected, input);
          }
        }
}

// Unknown connectivities run as 26; iterations below 1 touch nothing.
TYPED_TEST(KernelFamilies, ConnectivityAndIterationArguments)
{
  using T = TypeParam;
  const Dims d{4, 3, 3};
  const std::vector<T> in = randomVolume<T>(d, 99);
  const std::vector<T> expected = reference(in, d, connectivityList(26), true, 1);
  // The list family is left out because an element cannot be constructed with an unknown
  // connectivity.
  std::vector<Family> families = {Family::Volume};
  if (std::is_integral_v<T>) families.push_back(Family::Separable);
  for (Family f : families) {
    for (int c : {0, 5, 7, 27, 100, -1, -4}) {
      std::vector<T> out(in.size());
      ASSERT_EQ(1, run(f, true, c, in.data(), out.data(), d, 1));
      EXPECT_EQ(expected, out) << "connectivity " << c;
    }
    // The output holds 3 everywhere beforehand and must still do so after the refusal.
    for (int iterations : {0, -1}) {
      std::vector<T> out(in.size(), T(3));
      EXPECT_EQ(-1, run(f, true, 26, in.data(), out.data(), d, iterations));
      EXPECT_EQ(std::vector<T>(in.size(), T(3)), out);
    }
  }
}

// Signedness decides the extremum: the same bits erode and dilate
// differently in a signed and an unsigned volume.
TEST(KernelFamilies, CompareInTheirOwnSignedness)
{
  const Dims d{2, 1, 1};
  // -32768 has the bits of 32768 unsigned. An unsigned comparison would therefore take 32767 as
  // the minimum, where the signed one gives -32768.
  const std::vector<int16_t> s16 = {-32768, 32767};
  std::vector<int16_t> out16(2);
  vox::volumeErosion(4, s16.data(), out16.data(), 2, 1, 1, 1);
  EXPECT_EQ((std::vector<int16_t>{-32768, -32768}), out16);
  vox::separableDilation(4, s16.data(), out16.data(), 2, 1, 1, 1);
  EXPECT_EQ((std::vector<int16_t>{32767, 32767}), out16);

  // The first values of both arrays have the same bits, the largest unsigned number and -1. It is
  // thus the maximum of one volume and the minimum of the other.
  const std::vector<uint32_t> u32 = {4294967295u, 1u};
  const std::vector<int32_t> s32 = {-1, 1};
  std::vector<uint32_t> outU(2);
  std::vector<int32_t> outS(2);
  vox::volumeErosion(26, u32.data(), outU.data(), d.X, d.Y, d.Z, 1);
  EXPECT_EQ((std::vector<uint32_t>{1u, 1u}), outU);
  vox::volumeDilation(26, u32.data(), outU.data(), d.X, d.Y, d.Z, 1);
  EXPECT_EQ((std::vector<uint32_t>{4294967295u, 4294967295u}), outU);
  vox::volumeErosion(26, s32.data(), outS.data(), d.X, d.Y, d.Z, 1);
  EXPECT_EQ((std::vector<int32_t>{-1, -1}), outS);
  vox::volumeDilation(26, s32.data(), outS.data(), d.X, d.Y, d.Z, 1);
  EXPECT_EQ((std::vector<int32_t>{1, 1}), outS);
}

// Float operands are folded in a fixed order with strict comparisons: a NaN
// or a signed zero comes out exactly where it is the first operand.
template <class T>
class FloatOrder : public ::testing::Test {};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FloatOrder, FloatTypes);

// A strict comparison with NaN is false either way, so a NaN met later never replaces the running
// value, and one met first is never replaced. The cases put the first operand at (0,-1,0) for
// connectivities 4 and 6, (1,1,0) for 8 and 10, (1,0,-1) for 18 and (1,1,-1) for 26. Changing the
// order of the passes in the kernel changes these results.
TYPED_TEST(FloatOrder, NaNReachesAVoxelOnlyAsItsFirstOperand)
{
  using T = TypeParam;
  const T nan = std::numeric_limits<T>::quiet_NaN();
  // The voxel looked at is the centre of a 5x5x5 volume, so none of its neighbours fall outside
  // and the border order does not matter.
  const Dims d{5, 5, 5};
  const int cx = 2, cy = 2, cz = 2;
  struct Case {
    int connectivity;
    int dx, dy, dz;  // where the NaN is, relative to the voxel looked at
    bool reaches;
  };
  const Case cases[] = {
      {4, 0, -1, 0, true},  {4, 0, 0, 0, false},  {4, 1, 0, 0, false},  {6, 0, -1, 0, true},
      {6, 0, 0, -1, false}, {8, 1, 1, 0, true},   {8, 0, 0, 0, false},  {8, -1, -1, 0, false},
      {10, 1, 1, 0, true},  {10, 0, 0, 1, false}, {18, 1, 0, -1, true}, {18, 0, 0, 0, false},
      {26, 1, 1, -1, true}, {26, 1, 1, 1, false}, {26, 0, 0, 0, false},
  };
  for (const Case& c : cases)
    for (bool erode : {true, false}) {
      std::vector<T> in(125, T(1));
      // The only NaN in a volume of ones, at x + 5*(y + 5*z) for the shifted position.
      in[size_t(cx + c.dx + 5 * (cy + c.dy + 5 * (cz + c.dz)))] = nan;
      std::vector<T> out(in.size());
      ASSERT_EQ(1, erode ? vox::volumeErosion(c.connectivity, in.data(), out.data(), d.X, d.Y, d.Z, 1)
                         : vox::volumeDilation(c.connectivity, in.data(), out.data(), d.X, d.Y, d.Z, 1));
      EXPECT_EQ(c.reaches, std::isnan(out[size_t(cx + 5 * (cy + 5 * cz))]))
          << "connectivity " << c.connectivity << " NaN at " << c.dx << "," << c.dy << "," << c.dz;
    }
}

TYPED_TEST(FloatOrder, BorderAndPartialResults)
{
  using T = TypeParam;
  const T nan = std::numeric_limits<T>::quiet_NaN();
  // First row of a slice, connectivity 4: (x, 1) is the first operand of (x, 0).
  {
    std::vector<T> in(9, T(1)), out(9);
    // Voxel (1, 1), directly below the voxel (1, 0) that is checked.
    in[1 + 3 * 1] = nan;
    vox::volumeErosion(4, in.data(), out.data(), 3, 3, 1, 1);
    EXPECT_TRUE(std::isnan(out[1]));
  }
  // Connectivity 8: the NaN makes the row pass at (x, y) NaN, which the
  // square then passes over together with the -100 it stands for.
  for (bool erode : {true, false}) {
    // The row pass at (2, 2) starts from the NaN at (3, 2) and cannot leave it, so the -100 is
    // lost there. The column pass starts from a neighbouring row with 5 and skips the NaN, giving
    // 5 although -100 is the true minimum. Dilation with 100 behaves the same way.
    std::vector<T> in(25, T(5)), out(25);
    in[2 + 5 * 2] = erode ? T(-100) : T(100);
    in[3 + 5 * 2] = nan;
    erode ? vox::volumeErosion(8, in.data(), out.data(), 5, 5, 1, 1)
          : vox::volumeDilation(8, in.data(), out.data(), 5, 5, 1, 1);
    EXPECT_EQ(T(5), out[2 + 5 * 2]);
  }
}

// The two zeros compare equal, so a strict comparison keeps whichever came first. Only the sign
// bit tells them apart; an ordinary equality check would pass for both.
TYPED_TEST(FloatOrder, SignedZeroOfTheFirstOperandWins)
{
  using T = TypeParam;
  for (bool firstNegative : {false, true})
    for (bool erode : {true, false}) {
      std::vector<T> in(9, firstNegative ? T(0.0) : T(-0.0)), out(9);
      in[1 + 3 * 0] = firstNegative ? T(-0.0) : T(0.0);  // (x, y-1) of voxel (1, 1)
      erode ? vox::volumeErosion(4, in.data(), out.data(), 3, 3, 1, 1)
            : vox::volumeDilation(4, in.data(), out.data(), 3, 3, 1, 1);
      EXPECT_EQ(firstNegative, std::signbit(out[1 + 3 * 1]));
    }
}

TYPED_TEST(FloatOrder, InfinitiesAndSubnormalsAreOrdinaryValues)
{
  using T = TypeParam;
  const T sub = std::numeric_limits<T>::denorm_min();
  std::vector<T> in(27, T(1)), out(27);
  // Index 13 is the centre of the 3x3x3 volume, and each voxel has it within its 26 neighbours or
  // is the centre itself. The whole output must therefore be the subnormal, which would fail if it
  // were flushed to zero.
  in[13] = sub;
  vox::volumeErosion(26, in.data(), out.data(), 3, 3, 3, 1);
  EXPECT_EQ(std::vector<T>(27, sub), out);
  in[13] = std::numeric_limits<T>::infinity();
  vox::volumeDilation(6, in.data(), out.data(), 3, 3, 3, 1);
  // Index 22 is the voxel one slice above the centre, a face neighbour. Index 0 is a corner of the
  // volume, which connectivity 6 does not link to the centre.
  EXPECT_EQ(std::numeric_limits<T>::infinity(), out[13 + 9]);
  EXPECT_EQ(T(1), out[0]);
}

// The line operations refuse a destination that is their source.
TEST(LineOperations, RefuseTheirSourceAsDestination)
{
  std::vector<uint8_t> a = {1, 2, 3, 4}, b(4, 9);
  // Both refused calls would write over the array they read. In the second it is the source that
  // equals the destination, whereas the start array may do so.
  EXPECT_EQ(-1, vox::rowMin(a.data(), a.data(), 2, 2));
  EXPECT_EQ(-1, vox::columnMax(a.data(), b.data(), a.data(), 2, 2));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), a);
  // The start values are all 9, so each voxel takes the one in the other row of a: 3 4 for the
  // first row and 1 2 for the second.
  EXPECT_EQ(1, vox::columnMin(a.data(), b.data(), b.data(), 2, 2));
  EXPECT_EQ((std::vector<uint8_t>{3, 4, 1, 2}), b);
  // The larger of 1 2 3 4 and 3 4 1 2, voxel by voxel, written over the second operand.
  EXPECT_EQ(1, vox::sliceMax(a.data(), b.data(), b.data(), 2, 2));
  EXPECT_EQ((std::vector<uint8_t>{3, 4, 3, 4}), b);
}

// Point lists of the caller's own.
struct ListCase {
  const char* name;
  std::vector<Point> list;
};

// Covers lists a connectivity cannot produce: without the centre, with the centre late or
// repeated, or reaching past the volume. Where no point falls inside, the kernel must give 0, as
// the reference does; the last case has that at every voxel.
TYPED_TEST(KernelFamilies, ArbitraryPointListsFollowTheRule)
{
  using T = TypeParam;
  const std::vector<ListCase> cases = {
      {"centre only", {{0, 0, 0, 0}}},
      {"shift +x", {{1, 0, 0, 0}}},
      {"centre and +x", {{0, 0, 0, 0}, {1, 0, 0, 0}}},
      {"two slices up", {{0, 0, 2, 0}}},
      {"centre third", {{1, 1, 0, 0}, {0, -1, 1, 0}, {0, 0, 0, 0}, {-2, 0, 0, 0}}},
      {"centre twice", {{0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {3, 0, -1, 0}}},
      {"wider than the volume", {{-9, 0, 0, 0}, {0, 0, 0, 0}, {8, 1, 0, 0}}},
      {"beyond the volume", {{0, 0, 50, 0}, {0, -60, 0, 0}}},
  };
  unsigned seed = 500;
  for (const ListCase& c : cases)
    for (Dims d : {Dims{5, 4, 3}, Dims{1, 3, 4}, Dims{6, 1, 1}})
      for (bool erode : {true, false})
        for (int iterations : {1, 2, 3}) {
          SCOPED_TRACE(::testing::Message() << c.name << " dims " << d.X << "x" << d.Y << "x" << d.Z
                                            << " erode " << erode << " iterations " << iterations);
          const std::vector<T> in = randomVolume<T>(d, seed++);
          // Only the first centre found is swapped to the front, and the point it displaces takes
          // its old place. In the case "centre third" the points (1,1,0) and (0,0,0) trade places
          // and the others stay. After the swap the second half of the condition fails, so a
          // repeated centre is not moved.
          std::vector<Point> sorted = c.list;
          // The reference reads the list as the kernel leaves it: centre first.
          for (size_t i = 1; i < sorted.size(); ++i)
            if (sorted[i].dx == 0 && sorted[i].dy == 0 && sorted[i].dz == 0 &&
                !(sorted[0].dx == 0 && sorted[0].dy == 0 && sorted[0].dz == 0))
              std::swap(sorted[0], sorted[i]);
          const std::vector<T> expected = reference(in, d, sorted, erode, iterations);
          for (bool inPlace : {false, true}) {
            // Each run starts from the caller's order again, because the previous one may have
            // reordered its list.
            std::vector<Point> list = c.list;
            std::vector<T> input = in, out(in.size(), T(5));
            T* target = inPlace ? input.data() : out.data();
            const int r = erode ? vox::listErosion(input.data(), target, d.X, d.Y, d.Z, list.data(),
                                                   int(list.size()), iterations)
                                : vox::listDilation(input.data(), target, d.X, d.Y, d.Z, list.data(),
                                                    int(list.size()), iterations);
            ASSERT_EQ(1, r);
            // In place the result is in the input array, so that is the one compared.
            EXPECT_EQ(expected, inPlace ? input : out);
            if (!inPlace) {
              EXPECT_EQ(in, input);
            }
            for (size_t i = 0; i < list.size(); ++i) {
              EXPECT_EQ(sorted[i].dx, list[i].dx);
              EXPECT_EQ(sorted[i].dy, list[i].dy);
              EXPECT_EQ(sorted[i].dz, list[i].dz);
              // The offsets must fit the volume just processed: point (0,-1,1) in a 5x4x3 volume
              // gives 0 + 5*(-1 + 4*1) = 15.
              EXPECT_EQ(list[i].dx + d.X * (list[i].dy + d.Y * list[i].dz), list[i].offset);
            }
          }
        }
}

TEST(ListKernels, RefuseBadParametersWithoutTouchingAnything)
{
  std::vector<uint8_t> in(8, 1), out(8, 2);
  // The centre is second and the offsets are markers, so reordering or writing offsets before the
  // parameters are checked would show.
  std::vector<Point> list = {{1, 0, 0, 77}, {0, 0, 0, 88}};
  const std::vector<uint8_t> untouched = out;
  // Refused in turn for 0 iterations, an empty list and a null list.
  EXPECT_EQ(-1, vox::listErosion(in.data(), out.data(), 2, 2, 2, list.data(), 2, 0));
  EXPECT_EQ(-1, vox::listDilation(in.data(), out.data(), 2, 2, 2, list.data(), 0, 1));
  EXPECT_EQ(-1, vox::listDilation<uint8_t>(in.data(), out.data(), 2, 2, 2, nullptr, 2, 1));
  EXPECT_EQ(untouched, out);
  EXPECT_EQ(1, list[0].dx);
  EXPECT_EQ(77, list[0].offset);
  EXPECT_EQ(88, list[1].offset);
}

// -128 and 128 are the same byte. Next to 127 it is the minimum when signed and the maximum when
// unsigned, so erosion gives -128 and 127, and dilation 127 and 128.
TEST(ListKernels, CharAndUnsignedCharRowsOfTheSameBytes)
{
  std::vector<Point> list = {{0, 0, 0, 0}, {1, 0, 0, 0}};
  const std::vector<int8_t> s = {-128, 127};
  const std::vector<uint8_t> u = {128, 127};
  std::vector<int8_t> so(2);
  std::vector<uint8_t> uo(2);
  vox::listErosion(s.data(), so.data(), 2, 1, 1, list.data(), 2, 1);
  EXPECT_EQ(-128, so[0]);
  vox::listDilation(s.data(), so.data(), 2, 1, 1, list.data(), 2, 1);
  EXPECT_EQ(127, so[0]);
  vox::listErosion(u.data(), uo.data(), 2, 1, 1, list.data(), 2, 1);
  EXPECT_EQ(127, uo[0]);
  vox::listDilation(u.data(), uo.data(), 2, 1, 1, list.data(), 2, 1);
  EXPECT_EQ(128, uo[0]);
}

// The running value starts from the voxel itself when the list holds the centre, otherwise from
// the first point inside the volume. A NaN there stays to the end, and one met later is passed
// over. The last two cases hold the same points in opposite order and differ for that reason
// alone.
TEST(ListKernels, FloatNaNFollowsTheStartingValue)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<Point> list;
    std::vector<float> in;
    bool nanAt0;
  };
  const Case cases[] = {
      {{{0, 0, 0, 0}, {1, 0, 0, 0}}, {nan, 1.f, 2.f}, true},   // the voxel itself
      {{{0, 0, 0, 0}, {1, 0, 0, 0}}, {1.f, nan, 2.f}, false},  // a neighbour never spreads
      {{{1, 0, 0, 0}, {2, 0, 0, 0}}, {0.f, nan, 2.f}, true},   // first inside point
      {{{2, 0, 0, 0}, {1, 0, 0, 0}}, {0.f, nan, 2.f}, false},
  };
  for (const Case& c : cases)
    for (bool erode : {true, false}) {
      // A copy, since the kernel may reorder the list and the same case is used again for
      // dilation.
      std::vector<Point> list = c.list;
      std::vector<float> out(3);
      erode ? vox::listErosion(c.in.data(), out.data(), 3, 1, 1, list.data(), int(list.size()), 1)
            : vox::listDilation(c.in.data(), out.data(), 3, 1, 1, list.data(), int(list.size()), 1);
      EXPECT_EQ(c.nanAt0, std::isnan(out[0]));
    }
}

}  // namespace
