// Block similarity measures: hand-computed values for every handled pair of
// image types, the degenerate pairs, the type messages and the dispatchers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "BlockTestSupport.h"
#include "blockmatching/Similarity.h"
#include "blockmatching/SimilarityKernels.hpp"
#include "blockmatching/TRX_BlockAttributes.h"

namespace {

using trxtest::Image;
using trxtest::MakeBlock;

using MeasureFn = double (*)(const TRX_Block *, const TRX_Block *, const TRX_Image *,
                             const TRX_Image *, const TRX_BlockMatchingParameters *);

// The variance divides by the number of counted values, not by one less: 1, 2, 3, 4 have ssd 5 and
// variance 1.25. When inside is false, the correlation rows often leave the numbers at 0, because
// that measure then works out its own from the counted pairs.
struct Stats {
  bool inside;
  double mean, variance, ssd;
};

// One hand-computed example, free of any voxel type. f and r must each hold dx * dy * dz values,
// since they are read by a running index with no length check. The statistics are given, not
// derived from f and r, so a row also fixes which of them a measure relies on.
struct HandCase {
  const char *name;
  MeasureFn measure;
  bool flat; // single-plane images
  int dx, dy, dz;
  std::vector<double> f, r; // block values in visiting order (x, then y, then z)
  Stats sf, sr;
  // Thresholds are exclusive at both ends: a value counts when low < value < high. With high 255 a
  // voxel of 255 is left out, and with 256 it is kept. A pair counts only if both of its values
  // do.
  int lowF, highF, lowR, highR;
  double expected;
};

// A case is named by its name in test listings.
void PrintTo(const HandCase &c, std::ostream *out) { *out << c.name; }

// Larger in size than any 8-bit or 16-bit value, so bounds of -kWide and kWide leave out nothing
// in the table.
constexpr int kWide = 100000;

// Floating values 1, 2, 3, 255 against 4, 3, 2, 1, all counted.
const double kCorrelationWith255 = (381.5 * 381.5) / (48008.75 * 5.0);

// First row: 200 fails the bound 100, leaving 1, 2, 3 against 2, 1, 4. Their cross sum is 2 and
// their squared deviations 2 and 14/3, so the score is 4 / (28/3) = 3/7. The square makes a
// falling line score 1 too. The extended measure keeps the block statistics: with 20 left out, S =
// 10 * 5 + 10 * 5 = 100 over 3 pairs, and 10000 / (9 * 50 * 50/3) = 4/3, so it can exceed 1.
const HandCase kHandCases[] = {
    {"CC2D_ReferenceThresholdDropsAPair", CorrelationCoefficient2D, true, 4, 1, 1,
     {1, 2, 3, 4}, {2, 1, 4, 200}, {true, 2.5, 1.25, 5}, {false, 0, 0, 0},
     -kWide, kWide, 0, 100, 3.0 / 7.0},
    {"CC2D_NegativeSlope", CorrelationCoefficient2D, true, 4, 1, 1,
     {1, 2, 3, 4}, {4, 3, 2, 1}, {true, 2.5, 1.25, 5}, {true, 2.5, 1.25, 5},
     -kWide, kWide, -kWide, kWide, 1.0},
    {"CC3D_ReferenceThresholdDropsAPair", CorrelationCoefficient3D, false, 1, 2, 2,
     {10, 20, 30, 40}, {5, 7, 250, 9}, {true, 25, 125, 500}, {false, 0, 0, 0},
     -kWide, kWide, 0, 100, 27.0 / 28.0},
    {"CC3D_FloatingHighThresholdDropsAPair", CorrelationCoefficient3D, false, 1, 2, 2,
     {10, 20, 210, 40}, {5, 7, 8, 9}, {false, 0, 0, 0}, {false, 0, 0, 0},
     0, 200, 0, kWide, 27.0 / 28.0},
    {"CC3D_HighThresholdEqualToValueExcludesIt", CorrelationCoefficient3D, false, 4, 1, 1,
     {1, 2, 3, 255}, {4, 3, 2, 1}, {false, 0, 0, 0}, {true, 2.5, 1.25, 5},
     -1, 255, -kWide, kWide, 1.0},
    {"CC3D_HighThresholdAboveValueKeepsIt", CorrelationCoefficient3D, false, 4, 1, 1,
     {1, 2, 3, 255}, {4, 3, 2, 1}, {false, 0, 0, 0}, {true, 2.5, 1.25, 5},
     -1, 256, -kWide, kWide, kCorrelationWith255},
    {"CC3D_NegativeSlopeFromBlockStatistics", CorrelationCoefficient3D, false, 2, 2, 2,
     {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, {true, 4.5, 5.25, 42},
     {true, 4.5, 5.25, 42}, -kWide, kWide, -kWide, kWide, 1.0},
    {"CC3D_LowThresholdEqualToValueExcludesIt", CorrelationCoefficient3D, false, 4, 1, 1,
     {1, 2, 3, 4}, {9, 3, 2, 1}, {true, 2.5, 1.25, 5}, {false, 0, 0, 0},
     -kWide, kWide, 1, 9, 1.0},
    {"ECC3D_ReferenceThresholdDropsAPair", ExtendedCorrelationCoefficient3D, false, 4, 1, 1,
     {0, 10, -10, 0}, {20, 5, -5, 0}, {true, 0, 50, 200}, {false, 0, 50.0 / 3, 50},
     -kWide, kWide, -10, 10, 4.0 / 3.0},
    {"ECC3D_ShiftedValues", ExtendedCorrelationCoefficient3D, false, 4, 1, 1,
     {20, 30, 10, 20}, {40, 25, 15, 20}, {true, 20, 50, 200}, {false, 20, 50.0 / 3, 50},
     -kWide, kWide, 10, 30, 4.0 / 3.0},
    {"ECC3D_BothInsideIsTheCorrelation", ExtendedCorrelationCoefficient3D, false, 2, 2, 2,
     {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, {true, 4.5, 5.25, 42},
     {true, 4.5, 5.25, 42}, -kWide, kWide, -kWide, kWide, 1.0},
    {"ECC2D_ReferenceThresholdDropsAPair", ExtendedCorrelationCoefficient2D, true, 4, 1, 1,
     {0, 10, -10, 0}, {20, 5, -5, 0}, {true, 0, 50, 200}, {false, 0, 50.0 / 3, 50},
     -kWide, kWide, -10, 10, 4.0 / 3.0},
    {"ECC2D_ShiftedValues", ExtendedCorrelationCoefficient2D, true, 2, 2, 1,
     {20, 30, 10, 20}, {40, 25, 15, 20}, {true, 20, 50, 200}, {false, 20, 50.0 / 3, 50},
     -kWide, kWide, 10, 30, 4.0 / 3.0},
    // Degenerate pairs: -2, not 0.
    {"CC3D_ConstantFloatingBlock", CorrelationCoefficient3D, false, 2, 2, 2,
     {5, 5, 5, 5, 5, 5, 5, 5}, {1, 2, 3, 4, 5, 6, 7, 8}, {true, 5, 0, 0},
     {true, 4.5, 5.25, 42}, -kWide, kWide, -kWide, kWide, -2.0},
    {"CC2D_ConstantReferenceBlock", CorrelationCoefficient2D, true, 4, 1, 1,
     {1, 2, 3, 4}, {7, 7, 7, 7}, {true, 2.5, 1.25, 5}, {true, 7, 0, 0},
     -kWide, kWide, -kWide, kWide, -2.0},
    {"ECC3D_ConstantBlock", ExtendedCorrelationCoefficient3D, false, 4, 1, 1,
     {1, 2, 3, 4}, {7, 7, 7, 7}, {true, 2.5, 1.25, 5}, {true, 7, 0, 0},
     -kWide, kWide, -kWide, kWide, -2.0},
    {"ECC2D_ConstantBlock", ExtendedCorrelationCoefficient2D, true, 4, 1, 1,
     {3, 3, 3, 3}, {1, 2, 3, 4}, {true, 3, 0, 0}, {true, 2.5, 1.25, 5},
     -kWide, kWide, -kWide, kWide, -2.0},
    {"CC3D_ThresholdsExcludeEveryPair", CorrelationCoefficient3D, false, 4, 1, 1,
     {200, 210, 220, 230}, {1, 2, 3, 4}, {false, 0, 0, 0}, {true, 2.5, 1.25, 5},
     -kWide, 200, -kWide, kWide, -2.0},
    {"CC2D_ThresholdsExcludeEveryPair", CorrelationCoefficient2D, true, 4, 1, 1,
     {1, 2, 3, 4}, {0, 0, 0, 0}, {true, 2.5, 1.25, 5}, {false, 0, 0, 0},
     -kWide, kWide, 0, kWide, -2.0},
    {"CC3D_OneCountedPair", CorrelationCoefficient3D, false, 4, 1, 1,
     {1, 2, 3, 4}, {9, 9, 5, 9}, {true, 2.5, 1.25, 5}, {false, 0, 0, 0},
     -kWide, kWide, 0, 9, -2.0},
    {"ECC3D_ThresholdsExcludeEveryPair", ExtendedCorrelationCoefficient3D, false, 4, 1, 1,
     {1, 2, 3, 4}, {50, 60, 70, 80}, {true, 2.5, 1.25, 5}, {false, 65, 125, 500},
     -kWide, kWide, 0, 50, -2.0},
    {"ECC2D_ThresholdsExcludeEveryPair", ExtendedCorrelationCoefficient2D, true, 4, 1, 1,
     {1, 2, 3, 4}, {1, 2, 3, 4}, {false, 2.5, 1.25, 5}, {false, 2.5, 1.25, 5},
     5, kWide, -kWide, kWide, -2.0},
    // A block of no voxel: both inside gives S^2 / D = 0.
    {"CC3D_EmptyBlockBothInside", CorrelationCoefficient3D, false, 0, 1, 1,
     {}, {}, {true, 0, 1, 1}, {true, 0, 1, 1}, -kWide, kWide, -kWide, kWide, 0.0},
    {"CC3D_EmptyBlockCounted", CorrelationCoefficient3D, false, 0, 1, 1,
     {}, {}, {false, 0, 1, 1}, {true, 0, 1, 1}, -kWide, kWide, -kWide, kWide, -2.0},
};

// Tells whether a type can store the values exactly enough for the case to apply; -10, for
// instance, rules out the unsigned types. An empty list is held by any type, so the empty-block
// rows run for all pairs.
bool AllHeld(int type, const std::vector<double> &values)
{
  for (double v : values)
    if (!trxtest::Holds(type, v))
      return false;
  return true;
}

// Writes the block values at corner (x0, y0, z0) of an image filled with
// another value, so that a wrong row or plane stride shows.
void PlaceBlock(Image &image, const HandCase &c, const std::vector<double> &values, int x0,
                int y0, int z0)
{
  image.Fill(77);
  // The running index moves fastest in x, then y, then z, which is the visiting order in which the
  // table lists its values.
  size_t n = 0;
  for (int k = 0; k < c.dz; ++k)
    for (int j = 0; j < c.dy; ++j)
      for (int i = 0; i < c.dx; ++i)
        image.Set(x0 + i, y0 + j, z0 + k, values[n++]);
}

// The kernel behind a measure, to run one instruction set's loops directly.
trx::SimilarityKernel KernelOf(const trx::SimilarityKernels &set, MeasureFn measure, bool *flat)
{
  *flat = measure == CorrelationCoefficient2D || measure == ExtendedCorrelationCoefficient2D;
  // The 2-D and 3-D forms of a measure share one kernel, told apart by the flat flag alone. Any
  // measure other than the two correlations falls through to the extended kernel, so a new measure
  // needs its own branch here.
  if (measure == CorrelationCoefficient2D || measure == CorrelationCoefficient3D)
    return set.correlation;
  return set.extended;
}

// Runs the case through its measure, or through the given set of kernels.
double RunCase(const HandCase &c, int tf, int tr, const trx::SimilarityKernels *kernels = nullptr)
{
  // A 3-D image gets one spare plane on each side of the block, which therefore starts at plane 1;
  // a flat image has plane 0 only.
  const int zdim = c.flat ? 1 : c.dz + 2;
  const int z0 = c.flat ? 0 : 1;
  // The two images differ in width and height, and the blocks in their corners, so using one
  // image's stride or origin for the other reads the filler value. The check is an EXPECT because
  // this function returns a double.
  Image fi(tf, c.dx + 3, c.dy + 3, zdim), ri(tr, c.dx + 4, c.dy + 2, zdim);
  EXPECT_TRUE(fi.ok() && ri.ok());
  PlaceBlock(fi, c, c.f, 1, 2, z0);
  PlaceBlock(ri, c, c.r, 2, 1, z0);
  // The 2-D measures never read z: give the blocks one that lies outside.
  const int zBlock = c.flat ? 3 : 1;
  // The x and y given here must equal the corners passed to PlaceBlock above, or the measure would
  // read filler voxels.
  const TRX_Block bf = MakeBlock(1, 2, zBlock, c.sf.inside, c.sf.mean, c.sf.variance, c.sf.ssd);
  const TRX_Block br = MakeBlock(2, 1, zBlock, c.sr.inside, c.sr.mean, c.sr.variance, c.sr.ssd);
  TRX_BlockMatchingParameters p;
  TRX_InitBlockMatchingParameters(&p);
  p.bl_dx = c.dx;
  p.bl_dy = c.dy;
  p.bl_dz = c.flat ? 4 : c.dz; // ignored by the 2-D measures
  p.low_threshold_flo = c.lowF;
  p.high_threshold_flo = c.highF;
  p.low_threshold_ref = c.lowR;
  p.high_threshold_ref = c.highR;
  // Without a set, the call goes through the public measure and so through its own choice of
  // kernels; with one, that choice is bypassed and the named set's loops run directly.
  if (kernels != nullptr) {
    bool flat = false;
    const trx::SimilarityKernel kernel = KernelOf(*kernels, c.measure, &flat);
    return kernel(&bf, &br, fi.get(), ri.get(), &p, flat);
  }
  return c.measure(&bf, &br, fi.get(), ri.get(), &p);
}

class HandComputed : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandComputed, HoldsForEveryPairOfTypesThatHoldsTheValues)
{
  const HandCase &c = GetParam();
  // Counts the type pairs really run, so that a case whose values fit no type cannot pass by doing
  // nothing.
  int pairs = 0;
  for (int tf : trxtest::kHandledTypes)
    for (int tr : trxtest::kHandledTypes) {
      if (!AllHeld(tf, c.f) || !AllHeld(tr, c.r))
        continue;
      ++pairs;
      SCOPED_TRACE(trxtest::TypeName(tf) + "/" + trxtest::TypeName(tr));
      ::testing::internal::CaptureStderr();
      const double got = RunCase(c, tf, tr);
      // A handled pair must be silent: the measures report an unhandled type on stderr.
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      // The sums are taken in partial sums: allow for the last bits.
      EXPECT_NEAR(got, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)));
    }
  // Four is the smallest count the table gives: a row with negative values in both blocks fits
  // only the signed 16-bit and float types, hence 2 * 2 pairs.
  EXPECT_GE(pairs, 4);
}

// The measures run the loops of the processor's instruction set; every set
// gives the hand-computed values.
class HandComputedPerSet : public ::testing::TestWithParam<std::tuple<HandCase, const char *>> {};

// Each test runs one table row through one named kernel set. A set that the processor cannot run
// is skipped with the reason it lacks, not failed, because its instructions could not be executed
// there.
TEST_P(HandComputedPerSet, HoldsForEachInstructionSet)
{
  const HandCase &c = std::get<0>(GetParam());
  trx::SimilarityKernels set;
  std::string lacking;
  if (!trxtest::KernelSetOfThisProcessor(std::get<1>(GetParam()), &set, &lacking))
    GTEST_SKIP() << lacking;
  for (int tf : {TRX_TYPE_U16, TRX_TYPE_FLOAT, TRX_TYPE_S16, TRX_TYPE_U8})
    for (int tr : {TRX_TYPE_FLOAT, TRX_TYPE_U8, TRX_TYPE_U16, TRX_TYPE_S16}) {
      if (!AllHeld(tf, c.f) || !AllHeld(tr, c.r))
        continue;
      SCOPED_TRACE(trxtest::TypeName(tf) + "/" + trxtest::TypeName(tr));
      // The tolerance is 1e-12 for expected values up to 1 in size and grows in proportion above
      // that, as for the 4/3 rows.
      EXPECT_NEAR(RunCase(c, tf, tr, &set), c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)));
    }
}

// Combine makes the full product, every table row with every kernel set, so a new row is covered
// in each set without further change.
INSTANTIATE_TEST_SUITE_P(Measures, HandComputedPerSet,
                         ::testing::Combine(::testing::ValuesIn(kHandCases),
                                            ::testing::ValuesIn(trxtest::kKernelSetNames)),
                         [](const auto &info) {
                           // GoogleTest needs unique names made of letters, digits and
                           // underscores, which is why a table row's name must keep to those
                           // characters and not occur twice.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Measures, HandComputed, ::testing::ValuesIn(kHandCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A plain test beside the parameterised ones: those are listed under the Measures prefix, so the
// shared suite name does not mix the two kinds of fixture.
TEST(HandComputed, ValuesThatFitEveryTypeRunAllSixteenPairs)
{
  // 1, 2, 3, 255 against 4, 3, 2, 1 fits every type: the 0.6063 case runs
  // on all 16 pairs.
  const HandCase &c = kHandCases[5];
  int pairs = 0;
  for (int tf : trxtest::kHandledTypes)
    for (int tr : trxtest::kHandledTypes)
      pairs += AllHeld(tf, c.f) && AllHeld(tr, c.r);
  EXPECT_EQ(pairs, 16);
  // Guards the fixed index above: a row inserted earlier in the table would shift another case
  // into its place. The value is 381.5 squared over 48008.75 * 5, about 0.60632, which lies within
  // 5e-5 of 0.6063.
  EXPECT_NEAR(c.expected, 0.6063, 5e-5);
}

// Types are plain integers so that codes without a named constant, such as 3 and 5 below, can be
// tried as well.
struct TypeMessageCase {
  int floatingType, referenceType;
  const char *message; // after "<measure name>: "
};

// The row with both types unhandled expects the floating message alone, which fixes the order of
// the checks: floating image first, and no second message for the reference.
const TypeMessageCase kTypeMessages[] = {
    {TRX_TYPE_DOUBLE, TRX_TYPE_U8, "such floating image type is not handled yet\n"},
    {3, TRX_TYPE_U16, "such floating image type is not handled yet\n"},
    {TRX_TYPE_DOUBLE, TRX_TYPE_DOUBLE, "such floating image type is not handled yet\n"},
    {TRX_TYPE_U8, TRX_TYPE_DOUBLE, "such reference image type is not handled yet\n"},
    {TRX_TYPE_FLOAT, 5, "such reference image type is not handled yet\n"},
};

struct NamedMeasure {
  const char *name;
  MeasureFn measure;
};

const NamedMeasure kMeasures[] = {
    {"CorrelationCoefficient3D", CorrelationCoefficient3D},
    {"CorrelationCoefficient2D", CorrelationCoefficient2D},
    {"ExtendedCorrelationCoefficient3D", ExtendedCorrelationCoefficient3D},
    {"ExtendedCorrelationCoefficient2D", ExtendedCorrelationCoefficient2D},
};

TEST(TypeChecks, UnhandledTypesGiveMinusTwoAndOneMessageNamingTheMeasure)
{
  // Only the type is read before the refusal, so a record without buffer
  // serves for the types that cannot be allocated.
  for (const NamedMeasure &m : kMeasures)
    for (const TypeMessageCase &c : kTypeMessages) {
      SCOPED_TRACE(std::string(m.name) + " " + std::to_string(c.floatingType) + "/" +
                   std::to_string(c.referenceType));
      TRX_Image fi{}, ri{};
      fi.type = c.floatingType;
      ri.type = c.referenceType;
      fi.xdim = fi.ydim = fi.zdim = ri.xdim = ri.ydim = ri.zdim = 4;
      // The block is inside with a nonzero ssd, so its statistics do not describe a degenerate
      // pair; the refusal has to come from the type.
      const TRX_Block b = MakeBlock(0, 0, 0, true, 1, 1, 1);
      TRX_BlockMatchingParameters p;
      TRX_InitBlockMatchingParameters(&p);
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(m.measure(&b, &b, &fi, &ri, &p), -2.0);
      // Comparing the whole captured text, not a part of it, also proves that the message is
      // written just once and by the measure that was called.
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(m.name) + ": " + c.message);
    }
}

// Blocks and statistics as the engine makes them: a block against itself
// and against a decreasing linear function of itself in another type.
TEST(WithBlockAttributes, ExactLinearRelationsScoreOne)
{
  for (bool flat : {false, true})
    for (int tf : trxtest::kHandledTypes)
      for (int tr : trxtest::kHandledTypes) {
        SCOPED_TRACE(std::string(flat ? "2-D " : "3-D ") + trxtest::TypeName(tf) + "/" +
                     trxtest::TypeName(tr));
        const int zdim = flat ? 1 : 9;
        Image fi(tf, 11, 10, zdim), ri(tr, 11, 10, zdim);
        for (int z = 0; z < zdim; ++z)
          for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 11; ++x) {
              // Values run from 0 to 100, plus 90 in column 3, so they stay within 0 to 190, and
              // 250 - v within 60 to 250. Both are whole numbers that fit even 8 unsigned bits, so
              // storing them loses nothing and the linear relation stays exact in each type.
              const double v = (x * 7 + y * 13 + z * 29) % 101 + (x == 3 ? 90 : 0);
              fi.Set(x, y, z, v);
              ri.Set(x, y, z, 250 - v);
            }
        TRX_BlockMatchingParameters p;
        TRX_InitBlockMatchingParameters(&p);
        trxtest::BlockSet fs, rs;
        ::testing::internal::CaptureStderr(); // the former-count diagnostic
        // Both sets use the same image size, block size, step and border, so block n covers the
        // same voxels in both and the two can be paired by index.
        ASSERT_EQ(Allocate_Blocks(&fs.set, 11, 10, zdim, 4, 4, 4, 3, 3, 3, 0, 0, 0), 1);
        ASSERT_EQ(Allocate_Blocks(&rs.set, 11, 10, zdim, 4, 4, 4, 3, 3, 3, 0, 0, 0), 1);
        ::testing::internal::GetCapturedStderr();
        // Bounds of -1 and 1000 lie outside the range of the values, so each block has to come out
        // inside, and the later scores rest on whole-block statistics.
        ASSERT_EQ(CalculAttributsBlocs(fi.get(), &fs.set, -1, 1000, 0.5f, &p), fs.set.n_blocks);
        ASSERT_EQ(CalculAttributsBlocs(ri.get(), &rs.set, -1, 1000, 0.5f, &p), rs.set.n_blocks);
        int measured = 0;
        for (int n = 0; n < fs.set.n_blocks; ++n) {
          const TRX_Block &bf = fs.set.blocks[n], &br = rs.set.blocks[n];
          ASSERT_EQ(bf.inside, 1);
          if (!bf.valid) // the search measures valid blocks only
            continue;
          // Keeps the loop from passing without having compared a block, should none be valid.
          ++measured;
          for (int measure : {TRX_MEASURE_CC, TRX_MEASURE_EXTENDED_CC}) {
            p.measure_type = measure;
            const double self = flat ? Similarite2D(&bf, &bf, fi.get(), fi.get(), &p)
                                     : Similarite3D(&bf, &bf, fi.get(), fi.get(), &p);
            // Replacing v by 250 - v flips the sign of each deviation. The cross sum is then minus
            // the ssd, its square equals the product of the two ssd values, and the score is 1 as
            // for the block against itself. The extended measure agrees, since count times
            // variance is the ssd.
            const double inverted = flat ? Similarite2D(&bf, &br, fi.get(), ri.get(), &p)
                                         : Similarite3D(&bf, &br, fi.get(), ri.get(), &p);
            EXPECT_NEAR(self, 1.0, 1e-12);
            EXPECT_NEAR(inverted, 1.0, 1e-12);
          }
        }
        EXPECT_GT(measured, 0);
      }
}

TEST(Dispatch, MeasureCodesChooseTheMeasure)
{
  Image fi(TRX_TYPE_U16, 6, 6, 6), ri(TRX_TYPE_FLOAT, 6, 6, 6);
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        fi.Set(x, y, z, (x * 5 + y * y + z * 3) % 17);
        ri.Set(x, y, z, (x * x + y * 7 + z) % 13 + 0.5);
      }
  // Statistics that differ from the blocks' own, so that the two measures
  // give different values.
  const TRX_Block bf = MakeBlock(1, 0, 2, true, 6.0, 20.0, 900.0);
  // Marking this block as not inside matters: the correlation then takes fresh statistics from the
  // counted pairs, while the extended measure keeps the ones given here.
  const TRX_Block br = MakeBlock(0, 2, 1, false, 5.0, 15.0, 700.0);
  TRX_BlockMatchingParameters p;
  TRX_InitBlockMatchingParameters(&p);
  // Reference values run in steps of 1 from 0.5 to 12.5, so bounds of 1 and 12 leave out the two
  // extremes.
  p.low_threshold_ref = 1;
  p.high_threshold_ref = 12;

  struct Row {
    MeasureFn dispatcher, cc, ecc;
  } rows[] = {{Similarite3D, CorrelationCoefficient3D, ExtendedCorrelationCoefficient3D},
              {Similarite2D, CorrelationCoefficient2D, ExtendedCorrelationCoefficient2D}};
  for (const Row &row : rows) {
    p.measure_type = TRX_MEASURE_CC;
    const double cc = row.cc(&bf, &br, fi.get(), ri.get(), &p);
    // Exact equality is right here, as the dispatcher should reach the same function with the same
    // arguments.
    EXPECT_EQ(row.dispatcher(&bf, &br, fi.get(), ri.get(), &p), cc);
    p.measure_type = TRX_MEASURE_EXTENDED_CC;
    const double ecc = row.ecc(&bf, &br, fi.get(), ri.get(), &p);
    EXPECT_EQ(row.dispatcher(&bf, &br, fi.get(), ri.get(), &p), ecc);
    // If both measures gave the same value, the checks above would pass even with the two codes
    // swapped.
    EXPECT_NE(cc, ecc);
  }
}

TEST(Dispatch, UnknownMeasureCodeGivesMinusTenAndAMessagePerCall)
{
  // The measures refuse double images with -2, so a result of -10 shows that the dispatcher gave
  // up before reaching one.
  Image fi(TRX_TYPE_DOUBLE, 4, 4, 4);
  const TRX_Block b = MakeBlock(0, 0, 0, true, 1, 1, 1);
  TRX_BlockMatchingParameters p;
  TRX_InitBlockMatchingParameters(&p);
  struct Row {
    MeasureFn dispatcher;
    const char *name;
  } rows[] = {{Similarite3D, "Similarite3D"}, {Similarite2D, "Similarite2D"}};
  for (const Row &row : rows)
    for (int code : {2, -1}) {
      p.measure_type = code;
      ::testing::internal::CaptureStderr();
      // The image type is never looked at: the measures are not called.
      EXPECT_EQ(row.dispatcher(&b, &b, fi.get(), fi.get(), &p), -10.0);
      EXPECT_EQ(row.dispatcher(&b, &b, fi.get(), fi.get(), &p), -10.0);
      const std::string line = std::string(row.name) + ": such measure is not implemented yet\n";
      // Two calls must leave two identical lines: the message is repeated each time and not held
      // back after the first.
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line);
    }
}

} // namespace

namespace {

// Rows of several groups of four and a remainder, through each kernel set,
// against the formulas summed plainly in long double.
class WideBlocks : public trxtest::PerKernelSet {};

TEST_P(WideBlocks, MatchThePlainFormulas)
{
  // A row of 11 voxels makes two groups of four and a remainder of 3, so both the grouped loop and
  // its tail add to the result. The block has 66 voxels in all.
  const int dx = 11, dy = 3, dz = 2, n = dx * dy * dz;
  std::vector<double> f(n), r(n);
  for (int i = 0; i < n; ++i) {
    // Floating values lie between 3 and 52. Reference values are at most 40, except at multiples
    // of 7, where the added 60 brings them to between 60 and 100. All fit 8 bits.
    f[i] = (i * 37) % 50 + 3;
    r[i] = (i * 11) % 41 + ((i % 7) ? 0 : 60);
  }
  // Statistics of the whole blocks.
  auto stats = [&](const std::vector<double> &v) {
    long double m = 0, s = 0;
    for (double x : v)
      m += x;
    m /= n;
    for (double x : v)
      s += (x - m) * (x - m);
    // The variance is the ssd divided by n, the same convention as in the hand-computed table.
    return Stats{true, static_cast<double>(m), static_cast<double>(s / n), static_cast<double>(s)};
  };
  const Stats sf = stats(f), sr = stats(r);
  const int highR = 60; // leaves out the values above 60 when tested
  // Plain sums of the counted pairs.
  long double S = 0, A = 0, B = 0, C = 0, mf = 0, mr = 0;
  // Of the 66 pairs, the 10 whose index is a multiple of 7 have a reference value of 60 or more
  // and drop out, so k ends at 56.
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (r[i] < highR) {
      ++k;
      mf += f[i];
      mr += r[i];
      // S measures deviations from the whole-block means, as the extended formula needs, and can
      // be summed at once. A, B and C need the means of the counted pairs, which are known only
      // after this loop, hence the second pass.
      S += (f[i] - sf.mean) * (r[i] - sr.mean);
    }
  mf /= k;
  mr /= k;
  for (int i = 0; i < n; ++i)
    if (r[i] < highR) {
      A += (f[i] - mf) * (f[i] - mf);
      B += (r[i] - mr) * (r[i] - mr);
      C += (f[i] - mf) * (r[i] - mr);
    }
  // This sum takes all 66 pairs, including those above the threshold, for the row where both
  // blocks are marked inside.
  long double Sall = 0;
  for (int i = 0; i < n; ++i)
    Sall += (f[i] - sf.mean) * (r[i] - sr.mean);
  Stats srOut = sr;
  srOut.inside = false;
  // The first row marks the reference block inside although ten of its values fail the threshold.
  // Its expected value still sums every pair, so it holds only if the kernel trusts the flag and
  // does not test the voxels. The other two rows clear the flag and use the 56 counted pairs.
  const struct {
    MeasureFn measure;
    Stats reference;
    double expected;
  } rows[] = {
      {CorrelationCoefficient3D, sr, static_cast<double>(Sall * Sall / (sf.ssd * sr.ssd))},
      {CorrelationCoefficient3D, srOut, static_cast<double>(C * C / (A * B))},
      {ExtendedCorrelationCoefficient3D, srOut,
       static_cast<double>(S * S / ((long double)k * k * sf.variance * sr.variance))},
  };
  for (const auto &row : rows) {
    const HandCase c{"wide", row.measure, false, dx, dy, dz, f, r, sf, row.reference,
                     -kWide, kWide, -kWide, highR, row.expected};
    EXPECT_NEAR(RunCase(c, TRX_TYPE_U8, TRX_TYPE_FLOAT, &set), row.expected,
                1e-12 * std::fabs(row.expected));
    EXPECT_NEAR(RunCase(c, TRX_TYPE_S16, TRX_TYPE_U16, &set), row.expected,
                1e-12 * std::fabs(row.expected));
    // This last pair passes no set, so it checks the public measure with the kernels it picks by
    // itself.
    EXPECT_NEAR(RunCase(c, TRX_TYPE_U16, TRX_TYPE_U8), row.expected,
                1e-12 * std::fabs(row.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, WideBlocks, ::testing::ValuesIn(trxtest::kKernelSetNames),
                         trxtest::KernelSetName);

} // namespace

namespace {

// The search measures all the candidates of a floating block in one call:
// each value is the bits the measure gives that pair alone, for blocks
// inside and partly outside the thresholds, blocks too large to keep their
// widened deviations on the stack, both measures, 3-D and single-plane
// images and mixed types; an unknown measure code still gives -10 and one
// message per pair.
TEST(Candidates, OneCallGivesEveryPairTheBitsOfItsOwnMeasure)
{
  const struct {
    bool flat;
    int size; // block edge (x and y; z too in 3-D)
    int tf, tr;
  } rows[] = {
      {false, 4, TRX_TYPE_U16, TRX_TYPE_U16},  {false, 4, TRX_TYPE_U8, TRX_TYPE_FLOAT},
      {false, 9, TRX_TYPE_S16, TRX_TYPE_U16},  {true, 4, TRX_TYPE_U16, TRX_TYPE_U8},
      {true, 5, TRX_TYPE_FLOAT, TRX_TYPE_S16},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.flat ? "2-D " : "3-D ") + std::to_string(row.size) + " " +
                 trxtest::TypeName(row.tf) + "/" + trxtest::TypeName(row.tr));
    // Height is one less than width, so exchanging the two dimensions would show in the results.
    const int xdim = 3 * row.size, ydim = 3 * row.size - 1, zdim = row.flat ? 1 : 2 * row.size;
    Image fi(row.tf, xdim, ydim, zdim), ri(row.tr, xdim, ydim, zdim);
    for (int z = 0; z < zdim; ++z)
      for (int y = 0; y < ydim; ++y)
        for (int x = 0; x < xdim; ++x) {
          // Low values left of x = size only.
          const int lift = x < row.size ? 0 : 10;
          // Left of x = size, values can fall to 4 or below and be left out. From there on they
          // are at least 10, and at least 12 in the reference, so blocks lying wholly on that side
          // are inside. The largest value, 110, fits each type used.
          fi.Set(x, y, z, (x * 7 + y * 13 + z * 29) % 101 + lift);
          ri.Set(x, y, z, (x * 5 + y * 3 + z * 17) % 89 + 2 + lift);
        }
    TRX_BlockMatchingParameters p;
    TRX_InitBlockMatchingParameters(&p);
    p.bl_dx = p.bl_dy = p.bl_dz = row.size;
    // Values of 4 or less are left out: some blocks are inside, some not.
    p.low_threshold_flo = p.low_threshold_ref = 4;
    p.high_threshold_flo = p.high_threshold_ref = 1000;
    trxtest::BlockSet fs, rs;
    ::testing::internal::CaptureStderr(); // the former-count diagnostic
    // Floating blocks start at every second voxel, reference blocks at every voxel, which gives
    // many candidates at odd offsets.
    ASSERT_EQ(Allocate_Blocks(&fs.set, xdim, ydim, zdim, row.size, row.size, row.size, 2, 2, 2,
                              0, 0, 0),
              1);
    ASSERT_EQ(Allocate_Blocks(&rs.set, xdim, ydim, zdim, row.size, row.size, row.size, 1, 1, 1,
                              0, 0, 0),
              1);
    ::testing::internal::GetCapturedStderr();
    // The bounds given here must be those set in p: the inside flag is worked out from these,
    // while the kernels test single voxels against the ones in p.
    CalculAttributsBlocs(fi.get(), &fs.set, 4, 1000, 0.5f, &p);
    CalculAttributsBlocs(ri.get(), &rs.set, 4, 1000, 0.5f, &p);
    // Some 150 candidates, from every part of the reference image.
    std::vector<const TRX_Block *> candidates;
    int insideCount = 0;
    // The stride spreads the choice over the whole set: 1000 blocks give 1 + 6 = 7, hence up to
    // 143 candidates. With fewer than 150 blocks the stride is 1 and all are taken.
    for (int n = 0; n < rs.set.n_blocks; n += 1 + rs.set.n_blocks / 150)
      if (rs.set.blocks[n].valid == 1) {
        candidates.push_back(&rs.set.blocks[n]);
        insideCount += rs.set.blocks[n].inside;
      }
    ASSERT_GT(insideCount, 0);
    // Together with the line above, this demands candidates of both kinds, inside and partly
    // outside, so that both paths of the kernels are compared. It also means the list is not
    // empty, which the later read of its first result needs.
    ASSERT_LT(insideCount, static_cast<int>(candidates.size()));
    const int count = static_cast<int>(candidates.size());
    int floatingInside = 0, floatingValid = 0;
    for (int n = 0; n < fs.set.n_blocks; ++n) {
      floatingValid += fs.set.blocks[n].valid == 1;
      floatingInside += fs.set.blocks[n].valid == 1 && fs.set.blocks[n].inside;
    }
    // The same demand for the floating blocks; without it, one of the two paths might never be
    // taken from this side.
    ASSERT_GT(floatingInside, 0);
    ASSERT_LT(floatingInside, floatingValid);
    // The casts give the list a single element type, since 7 is a plain integer and not one of the
    // measure codes.
    for (int measure : {int(TRX_MEASURE_CC), int(TRX_MEASURE_EXTENDED_CC), 7}) {
      p.measure_type = measure;
      // Every valid floating block; one for the unknown code.
      const int last = measure == 7 ? 1 : fs.set.n_blocks;
      for (int n = 0; n < last; ++n) {
        const TRX_Block *bf = &fs.set.blocks[n];
        // Blocks that are not valid are passed over for the real measures. The unknown code takes
        // block 0 whatever its state, since the dispatchers refuse that code before measuring.
        if (measure != 7 && bf->valid != 1)
          continue;
        std::vector<double> together(candidates.size());
        if (measure == 7)
          ::testing::internal::CaptureStderr();
        trx::SimilarityOfCandidates(bf, candidates.data(), count, fi.get(), ri.get(), &p,
                                    row.flat, together.data());
        std::string togetherMessages;
        // GoogleTest allows one capture of stderr at a time, so the text of the joint call is
        // collected before capturing starts again for the single calls.
        if (measure == 7) {
          togetherMessages = ::testing::internal::GetCapturedStderr();
          ::testing::internal::CaptureStderr();
        }
        for (int c = 0; c < count; ++c) {
          const double alone = row.flat ? Similarite2D(bf, candidates[c], fi.get(), ri.get(), &p)
                                        : Similarite3D(bf, candidates[c], fi.get(), ri.get(), &p);
          // Comparing bytes is stricter than ==: it tells 0.0 from -0.0, and it accepts a NaN only
          // when its bits agree.
          ASSERT_EQ(std::memcmp(&alone, &together[c], sizeof alone), 0)
              << "measure " << measure << " block " << n << " candidate " << c << ": " << alone
              << " " << together[c];
        }
        if (measure == 7) {
          // Equal texts mean the joint call wrote as many messages as the single calls did
          // together, one for each candidate.
          EXPECT_EQ(togetherMessages, ::testing::internal::GetCapturedStderr());
          EXPECT_EQ(together[0], -10.0);
        }
      }
    }
  }
}

} // namespace

namespace {

// Float blocks of values that are not whole numbers, in 3-D and single-plane
// images, inside and partly outside the thresholds: each kernel set gives
// every pair, alone and among candidates, the baseline set's bits, so that
// the processor does not change a matrix.
class FloatBlocks : public trxtest::PerKernelSet {};

TEST_P(FloatBlocks, GetTheBaselineBitsFromEachSet)
{
  // The baseline set is the yardstick for all the others; when it is itself the set under test,
  // only its joint and single results are compared.
  const trx::SimilarityKernels baseline = trx::SimilarityKernelsBaseline();
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "2-D" : "3-D");
    const int xdim = 23, ydim = 19, zdim = flat ? 1 : 15;
    Image fi(TRX_TYPE_FLOAT, xdim, ydim, zdim), ri(TRX_TYPE_FLOAT, xdim, ydim, zdim);
    for (int z = 0; z < zdim; ++z)
      for (int y = 0; y < ydim; ++y)
        for (int x = 0; x < xdim; ++x) {
          // With fractional values the sums are rounded, so adding in another order may change the
          // last bits, which whole numbers could hide. The formula stays between 6.1 and 114.1, so
          // the bound of 30 cuts through the data.
          fi.Set(x, y, z, std::sin(0.37 * x + 0.23 * y) * 40.7 + std::cos(0.41 * z - 0.17 * x) * 13.3 + 60.1);
          ri.Set(x, y, z, std::sin(0.35 * x + 0.29 * y + 0.2) * 38.9 + std::cos(0.43 * z) * 11.9 + 59.7);
        }
    TRX_BlockMatchingParameters p;
    TRX_InitBlockMatchingParameters(&p);
    // An edge of 5 gives each row one group of four and a single voxel left over.
    p.bl_dx = p.bl_dy = p.bl_dz = 5;
    // Values of 30 or less are left out: some blocks are inside, some not.
    p.low_threshold_flo = p.low_threshold_ref = 30;
    p.high_threshold_flo = p.high_threshold_ref = 1000;
    trxtest::BlockSet fs, rs;
    ::testing::internal::CaptureStderr(); // the former-count diagnostic
    ASSERT_EQ(Allocate_Blocks(&fs.set, xdim, ydim, zdim, 5, 5, 5, 2, 2, 2, 0, 0, 0), 1);
    ASSERT_EQ(Allocate_Blocks(&rs.set, xdim, ydim, zdim, 5, 5, 5, 1, 1, 1, 0, 0, 0), 1);
    ::testing::internal::GetCapturedStderr();
    CalculAttributsBlocs(fi.get(), &fs.set, 30, 1000, 0.5f, &p);
    CalculAttributsBlocs(ri.get(), &rs.set, 30, 1000, 0.5f, &p);
    // Some 100 candidates, from every part of the reference image.
    std::vector<const TRX_Block *> candidates;
    for (int n = 0; n < rs.set.n_blocks; n += 1 + rs.set.n_blocks / 100)
      if (rs.set.blocks[n].valid == 1)
        candidates.push_back(&rs.set.blocks[n]);
    const int count = static_cast<int>(candidates.size());
    // Differences are counted rather than reported one by one, so a failing set gives one line
    // with its total instead of thousands.
    int pairs = 0, mismatches = 0;
    for (int measure : {int(TRX_MEASURE_CC), int(TRX_MEASURE_EXTENDED_CC)}) {
      p.measure_type = measure;
      const bool cc = measure == TRX_MEASURE_CC;
      for (int n = 0; n < fs.set.n_blocks; ++n) {
        const TRX_Block *bf = &fs.set.blocks[n];
        if (bf->valid != 1)
          continue;
        std::vector<double> together(candidates.size()), ofBaseline(candidates.size());
        (cc ? set.correlationOfCandidates : set.extendedOfCandidates)(
            bf, candidates.data(), count, fi.get(), ri.get(), &p, flat, together.data());
        // For the baseline set this second vector stays at zero, and the loop below skips the
        // comparison that would read it.
        if (!IsBaseline())
          (cc ? baseline.correlationOfCandidates : baseline.extendedOfCandidates)(
              bf, candidates.data(), count, fi.get(), ri.get(), &p, flat, ofBaseline.data());
        for (int c = 0; c < count; ++c) {
          const double alone =
              (cc ? set.correlation : set.extended)(bf, candidates[c], fi.get(), ri.get(), &p, flat);
          ++pairs;
          // Every set, the baseline too, gives a pair the same bits alone and
          // among candidates; the others give the baseline's bits as well.
          mismatches += std::memcmp(&together[c], &alone, sizeof alone) != 0;
          if (IsBaseline())
            continue;
          const double aloneOfBaseline = (cc ? baseline.correlation : baseline.extended)(
              bf, candidates[c], fi.get(), ri.get(), &p, flat);
          // Adds at most one for each pair, beside the possible one above, so a pair can count
          // twice: once for differing between its joint and single results, once for departing
          // from the baseline in either form.
          mismatches += std::memcmp(&alone, &aloneOfBaseline, sizeof alone) != 0 ||
                        std::memcmp(&together[c], &ofBaseline[c], sizeof alone) != 0;
        }
      }
    }
    // A result of no mismatches means little if few pairs were compared, for example when hardly
    // any block is valid; this sets a lower limit for each image shape.
    EXPECT_GT(pairs, 1000);
    EXPECT_EQ(mismatches, 0) << "of " << pairs << " pairs";
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, FloatBlocks, ::testing::ValuesIn(trxtest::kKernelSetNames),
                         trxtest::KernelSetName);

} // namespace
