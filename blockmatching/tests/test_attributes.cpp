// Block attributes: threshold modes, validity, statistics with and without
// borders, the far-edge rule, and the dense (running-sum) pass against a
// block-by-block computation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "blockmatching/TRX_BlockAttributes.h"

namespace {

using trxtest::BlockSet;
using trxtest::Image;

// Runs the calculation with default parameters and passes its return value through: the number of
// blocks in the set on success, valid or not, 0 for a negative border and -2 for an unhandled
// voxel type.
int Attributes(Image &image, TRX_BlockSet *set, int low, int high, float fraction)
{
  TRX_BlockMatchingParameters p;
  TRX_InitBlockMatchingParameters(&p);
  return CalculAttributsBlocs(image.get(), set, low, high, fraction, &p);
}

// One 4 x 4 x 4 block (the only one of its set) at the corner of a
// 5 x 5 x 5 image, so that the far edge rule leaves it alone: every voxel `fill` except the first ones,
// which get `values`.
struct OneBlock {
  Image image;
  BlockSet blocks;
  // `values` fills the block with x fastest, then y, then z: entry 21 goes to (1, 1, 1). At most
  // 64 entries fit the block; voxels with a coordinate of 4 lie outside it and keep `fill`.
  OneBlock(int type, double fill, const std::vector<double> &values) : image(type, 5, 5, 5)
  {
    image.Fill(fill);
    for (size_t n = 0; n < values.size(); ++n)
      image.Set(static_cast<int>(n % 4), static_cast<int>(n / 4 % 4), static_cast<int>(n / 16),
                values[n]);
    ::testing::internal::CaptureStderr();
    // A step of 3 leaves room for position 0 alone, since (5 - 4) / 3 + 1 = 1; a step of 1 would
    // give two positions per axis and eight blocks.
    Allocate_Blocks(&blocks.set, 5, 5, 5, 4, 4, 4, 3, 3, 3, 0, 0, 0);
    ::testing::internal::GetCapturedStderr();
  }
  const TRX_Block &block() const { return blocks.set.blocks[0]; }
};

// Both bounds are strict. For the integer types, a bound beyond what the type can hold excludes
// nothing, so the defaults keep even the extreme values. For float the same defaults still act as
// real bounds, which is why 100000 and -100000 drop out there.
TEST(Thresholds, ModesAndStrictBounds)
{
  const struct {
    const char *name;
    int type, low, high;
    double fill, probe; // 63 voxels of fill, one of probe
    bool probeCounts;
  } rows[] = {
      {"u8 defaults", TRX_TYPE_U8, -100000, 100000, 7, 255, true},
      {"u8 low-only excludes the low value", TRX_TYPE_U8, 10, 100000, 20, 10, false},
      {"u8 low-only keeps the next value", TRX_TYPE_U8, 10, 100000, 20, 11, true},
      {"u8 two-sided excludes the high value", TRX_TYPE_U8, -1, 200, 20, 200, false},
      {"u8 two-sided keeps 0", TRX_TYPE_U8, -1, 200, 20, 0, true},
      {"u8 high 255 excludes 255", TRX_TYPE_U8, -1, 255, 20, 255, false},
      {"u16 high above the range", TRX_TYPE_U16, -1, 65536, 20, 65535, true},
      {"u16 high at the top", TRX_TYPE_U16, -1, 65535, 20, 65535, false},
      {"s16 low-only excludes its lowest", TRX_TYPE_S16, -32768, 40000, 20, -32768, false},
      {"s16 defaults", TRX_TYPE_S16, -100000, 100000, 20, -32768, true},
      {"float defaults exclude 100000", TRX_TYPE_FLOAT, -100000, 100000, 20, 100000.0, false},
      {"float defaults keep 99999.5", TRX_TYPE_FLOAT, -100000, 100000, 20, 99999.5, true},
      {"float defaults exclude -100000", TRX_TYPE_FLOAT, -100000, 100000, 20, -100000.0, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<double> values(64, row.fill);
    // Entry 5 is voxel (1, 1, 0), inside the block.
    values[5] = row.probe;
    OneBlock b(row.type, row.fill, values);
    ASSERT_EQ(Attributes(b.image, &b.blocks.set, row.low, row.high, 0.5f), 1);
    const TRX_Block &blk = b.block();
    // `inside` is set only when no voxel of the block fails the thresholds, so one excluded probe
    // clears it. `valid` tolerates that probe, as 1 is below the limit of 32 voxels.
    EXPECT_EQ(blk.inside, row.probeCounts ? 1 : 0);
    EXPECT_EQ(blk.valid, 1);
    const int k = row.probeCounts ? 64 : 63;
    // An excluded voxel leaves both the sum and the divisor. For the first row the mean is (7 * 63
    // + 255) / 64 = 10.875 and the squared deviations add up to 60543; with the probe excluded the
    // 63 equal voxels give exactly the fill and no deviation.
    const double mean = (row.fill * 63 + (row.probeCounts ? row.probe : 0)) / k;
    const double ssd = row.probeCounts ? 63 * (row.fill - mean) * (row.fill - mean) +
                                             (row.probe - mean) * (row.probe - mean)
                                       : 0.0;
    EXPECT_NEAR(blk.mean, mean, 1e-9 * std::fabs(mean));
    EXPECT_NEAR(blk.sum_sq_dev, ssd, 1e-9 * std::max(1.0, ssd));
    EXPECT_NEAR(blk.variance, ssd / k, 1e-9 * std::max(1.0, ssd));
  }
}

// A thresholded block is valid while its count of excluded voxels stays strictly below trunc(64 *
// fraction + 0.5). At 0.5 the limit is 32, so 31 passes and 32 fails; at 0 the limit is 0, so even
// a block with no excluded voxel fails.
TEST(Validity, OutsideCountAgainstTheFraction)
{
  const struct {
    int outside;
    float fraction;
    int low;
    bool valid;
  } rows[] = {
      {31, 0.5f, 10, true}, {32, 0.5f, 10, false}, {0, 0.0f, 10, false},
      // Unthresholded: valid whatever the fraction.
      {0, 0.0f, -100000, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.outside);
    std::vector<double> values(64, 50);
    for (int n = 0; n < row.outside; ++n)
      values[n] = 3; // below the low threshold
    // One kept voxel that differs from the others, so that a valid block has a variance above
    // zero.
    values[63] = 60;
    OneBlock b(TRX_TYPE_U8, 50, values);
    // A marker value: an invalid block gets its variance zeroed but its mean is not written.
    b.blocks.set.blocks[0].mean = 123.0; // kept when the block is not valid
    ASSERT_EQ(Attributes(b.image, &b.blocks.set, row.low, 100000, row.fraction), 1);
    const TRX_Block &blk = b.block();
    EXPECT_EQ(blk.valid, row.valid ? 1 : 0);
    EXPECT_EQ(blk.inside, row.outside == 0 ? 1 : 0);
    if (row.valid) {
      EXPECT_GT(blk.variance, 0.0);
      EXPECT_EQ(b.blocks.set.n_active, 1);
    } else {
      EXPECT_EQ(blk.variance, 0.0);
      EXPECT_EQ(blk.mean, 123.0);
      EXPECT_EQ(b.blocks.set.n_active, 0);
    }
  }
}

// Validity does not depend on texture: a flat block stays valid, and it is the later selection by
// variance that leaves it out.
TEST(Validity, UniformBlockIsValidWithZeroVariance)
{
  OneBlock b(TRX_TYPE_U16, 900, {});
  ASSERT_EQ(Attributes(b.image, &b.blocks.set, -100000, 100000, 0.5f), 1);
  EXPECT_EQ(b.block().valid, 1);
  EXPECT_EQ(b.block().variance, 0.0);
  EXPECT_EQ(b.block().mean, 900.0);
}

// A block is valid only if its corner lies strictly below dimension minus size, here 60. Step 1
// gives 61 x 61 = 3721 blocks, of which 60 x 60 = 3600 stay valid. The call returns the first
// number and stores the second in `n_active`. The z axis is not judged on a single plane, where a
// block size of 4 would otherwise reject every block.
TEST(FarEdge, BlocksTouchingTheLastPositionAreInvalid)
{
  Image image(TRX_TYPE_U8, 64, 64, 1);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      image.Set(x, y, 0, (x * 3 + y * 5) % 200);
  BlockSet s;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Allocate_Blocks(&s.set, 64, 64, 1, 4, 4, 4, 1, 1, 1, 0, 0, 0), 1);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(Attributes(image, &s.set, -100000, 100000, 0.5f), 3721);
  EXPECT_EQ(s.set.n_active, 3600);
  for (int n = 0; n < s.set.n_blocks; ++n) {
    const TRX_Block &b = s.set.blocks[n];
    EXPECT_EQ(b.valid, (b.x < 60 && b.y < 60) ? 1 : 0) << b.x << "," << b.y;
    if (!b.valid) {
      EXPECT_EQ(b.variance, 0.0);
    }
  }
}

// The two failures have different codes: -2 for a voxel type that is not handled, 0 for a negative
// border. Each writes its own message, which names the 2-D or 3-D routine according to the image's
// planes.
TEST(Failures, UnhandledTypeAndNegativeBorders)
{
  Image doubles(TRX_TYPE_DOUBLE, 5, 5, 5);
  BlockSet s;
  ::testing::internal::CaptureStderr();
  Allocate_Blocks(&s.set, 5, 5, 5, 4, 4, 4, 3, 3, 3, 0, 0, 0);
  ::testing::internal::GetCapturedStderr();
  // Shows that the refused call leaves the block attributes as they were.
  s.set.blocks[0].mean = 42.0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Attributes(doubles, &s.set, -100000, 100000, 0.5f), -2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "CalculAttributsBlocsWithNoBorders_3D: such image type is not handled yet\n");
  EXPECT_EQ(s.set.blocks[0].mean, 42.0);

  Image u8(TRX_TYPE_U8, 5, 5, 5), plane(TRX_TYPE_U8, 5, 5, 1);
  // Written straight into the set, because Allocate_Blocks stores a negative border as 0 and could
  // not produce this state.
  s.set.border_y = -1;
  const struct {
    Image *image;
    const char *message;
  } rows[] = {{&u8, "CalculAttributsBlocs_3D: negative values of blocks borders\n"},
              {&plane, "CalculAttributsBlocs_2D: negative values of blocks borders\n"}};
  for (const auto &row : rows) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Attributes(*row.image, &s.set, -100000, 100000, 0.5f), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.message);
  }
  // The 2-D front tests x and y only.
  s.set.border_y = 0;
  // With a single plane the z border plays no part, so a negative one is accepted and the call
  // succeeds.
  s.set.border_z = -1;
  EXPECT_EQ(Attributes(plane, &s.set, -100000, 100000, 0.5f), s.set.n_blocks);
}

// The attributes of one block as the engine defines them, computed the
// plain way: judge the block's own voxels, then the mean and the squared
// deviations (two passes) over the box enlarged by the borders and clipped.
struct Expected {
  int inside, valid;
  double mean, ssd, variance;
  bool stats; // mean and ssd were computed
};

// `voxel` gives the value at a position, `keep` tells whether the thresholds accept it, and `flat`
// selects the 2-D rules: one plane at z 0, with the z size and z border ignored. The far edge rule
// is not applied here; the caller adds it.
Expected ComputePlainly(const std::function<double(int, int, int)> &voxel, int xdim, int ydim,
                        int zdim, const TRX_Block &b, int s[3], int border[3],
                        const std::function<bool(double)> &keep, bool unthresholded,
                        double fraction, bool flat)
{
  const int sz = flat ? 1 : s[2], bz = flat ? 0 : border[2], z0 = flat ? 0 : b.z;
  // The half added before truncation rounds to the nearest count: a 4 x 3 x 3 block at 0.5 gives
  // trunc(18.5) = 18, and a flat 4 x 3 one gives trunc(6.5) = 6.
  const double validCount =
      std::trunc((flat ? s[0] * fraction * s[1] : s[0] * fraction * s[1] * s[2]) + 0.5);
  int outside = 0;
  for (int k = 0; k < sz; ++k)
    for (int j = 0; j < s[1]; ++j)
      for (int i = 0; i < s[0]; ++i)
        outside += !keep(voxel(b.x + i, b.y + j, z0 + k));
  Expected e{outside == 0, unthresholded || outside < validCount, 0, 0, 0, false};
  if (!e.valid)
    return e;
  double sum = 0;
  long k = 0;
  // Visits the kept voxels of the enlarged box, skipping positions outside the image. Borders
  // widen the statistics only; the count of excluded voxels above looks at the block's own voxels.
  auto visit = [&](const std::function<void(double)> &f) {
    for (int z = z0 - bz; z < z0 + sz + bz; ++z)
      for (int y = b.y - border[1]; y < b.y + s[1] + border[1]; ++y)
        for (int x = b.x - border[0]; x < b.x + s[0] + border[0]; ++x)
          if (x >= 0 && y >= 0 && z >= 0 && x < xdim && y < ydim && z < (flat ? 1 : zdim)) {
            const double v = voxel(x, y, z);
            if (keep(v))
              f(v);
          }
  };
  visit([&](double v) {
    sum += v;
    ++k;
  });
  // Without a kept voxel there is no mean to divide out, so the block becomes invalid.
  if (k == 0) {
    e.valid = 0;
    return e;
  }
  e.mean = sum / k;
  visit([&](double v) { e.ssd += (v - e.mean) * (v - e.mean); });
  e.variance = e.ssd / k;
  e.stats = true;
  return e;
}

// Each mode is crossed with each layout. `unthresholded` is set by hand, and is false for float
// even at the default bounds, because float voxels are always compared with them.
TEST(AgainstPlainComputation, DenseSparseBordersTypesAndModes)
{
  const struct {
    int type, low, high;
    bool unthresholded;
  } modes[] = {
      {TRX_TYPE_U8, -100000, 100000, true}, {TRX_TYPE_U8, 30, 100000, false},
      {TRX_TYPE_U8, 20, 230, false},        {TRX_TYPE_U16, -100000, 100000, true},
      {TRX_TYPE_U16, 1000, 60000, false},   {TRX_TYPE_S16, -100000, 100000, true},
      {TRX_TYPE_S16, -20000, 25000, false}, {TRX_TYPE_FLOAT, -100000, 100000, false},
      {TRX_TYPE_FLOAT, -20000, 20000, false},
  };
  const struct {
    bool flat;
    int steps[3], borders[3];
  } layouts[] = {
      {false, {1, 1, 1}, {0, 0, 0}}, {false, {3, 2, 3}, {0, 0, 0}},
      {false, {1, 1, 1}, {1, 0, 2}}, {true, {1, 1, 1}, {0, 0, 0}},
      {true, {2, 3, 1}, {2, 1, 0}},
  };
  for (const auto &mode : modes)
    for (const auto &layout : layouts) {
      SCOPED_TRACE(trxtest::TypeName(mode.type) + " low " + std::to_string(mode.low) +
                   (layout.flat ? " 2-D" : " 3-D") + " step " +
                   std::to_string(layout.steps[0]) + " border " +
                   std::to_string(layout.borders[0]));
      const int xdim = 13, ydim = 11, zdim = layout.flat ? 1 : 9;
      const double scale = mode.type == TRX_TYPE_U8 ? 1.0 : 250.0;
      const double offset = mode.type == TRX_TYPE_S16 || mode.type == TRX_TYPE_FLOAT ? -30000 : 0;
      // The integer pattern runs from 0 to 240. U8 uses it as it is; the other types multiply it
      // by 250, giving 0 to 60000, and S16 and float shift that to start at -30000.
      auto value = [&](int x, int y, int z) {
        // Values spread over the range, with runs of equal values.
        double v = ((x * 37 + y * 101 + z * 53 + (x * y) % 7) % 241) * scale + offset;
        if (mode.type == TRX_TYPE_FLOAT)
          v += 0.25;
        if ((x + y + z) % 11 == 0)
          v = mode.low; // a voxel exactly at the low threshold
        // A value the type cannot hold, such as the low bound -100000 in U8, becomes 0 here, so
        // that the plain computation sees the number stored in the image.
        return trxtest::Holds(mode.type, v) ? v : 0.0;
      };
      Image image(mode.type, xdim, ydim, zdim);
      for (int z = 0; z < zdim; ++z)
        for (int y = 0; y < ydim; ++y)
          for (int x = 0; x < xdim; ++x)
            image.Set(x, y, z, value(x, y, z));
      auto keep = [&](double v) { return mode.unthresholded || (v > mode.low && v < mode.high); };
      int sizes[3] = {4, 3, layout.flat ? 4 : 3};
      BlockSet s;
      ::testing::internal::CaptureStderr();
      ASSERT_EQ(Allocate_Blocks(&s.set, xdim, ydim, zdim, sizes[0], sizes[1], sizes[2],
                                layout.steps[0], layout.steps[1], layout.steps[2],
                                layout.borders[0], layout.borders[1], layout.borders[2]),
                1);
      ::testing::internal::GetCapturedStderr();
      ASSERT_EQ(Attributes(image, &s.set, mode.low, mode.high, 0.5f), s.set.n_blocks);
      int active = 0;
      int borders[3] = {layout.borders[0], layout.borders[1], layout.borders[2]};
      for (int n = 0; n < s.set.n_blocks; ++n) {
        const TRX_Block &b = s.set.blocks[n];
        Expected e = ComputePlainly(value, xdim, ydim, zdim, b, sizes, borders, keep,
                                    mode.unthresholded, 0.5, layout.flat);
        // The z test must be skipped for a plane: with a block size of 4 and one plane, 0 >= 1 - 4
        // holds and every block would count as an edge block.
        const bool edge = b.x >= xdim - sizes[0] || b.y >= ydim - sizes[1] ||
                          (!layout.flat && b.z >= zdim - sizes[2]);
        // Only `valid` is overridden; `stats` stays set. An edge block that passed the voxel count
        // is therefore still compared on mean and squared deviations, while its variance must be
        // 0.
        if (edge)
          e.valid = 0;
        ASSERT_EQ(b.inside, e.inside) << n;
        ASSERT_EQ(b.valid, e.valid) << n;
        active += e.valid;
        if (e.stats) {
          EXPECT_NEAR(b.mean, e.mean, 1e-12 * std::max(1.0, std::fabs(e.mean))) << n;
          EXPECT_NEAR(b.sum_sq_dev, e.ssd, 1e-10 * std::max(1.0, e.ssd)) << n;
        }
        if (e.valid)
          EXPECT_NEAR(b.variance, e.variance, 1e-10 * std::max(1.0, e.variance)) << n;
        else
          EXPECT_EQ(b.variance, 0.0) << n;
      }
      EXPECT_EQ(s.set.n_active, active);
      // Keeps the comparison from passing on a layout where every block is invalid.
      EXPECT_GT(active, 0);
    }
}

} // namespace
