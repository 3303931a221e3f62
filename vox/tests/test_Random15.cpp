/*
 * Checks a generator with a 32-bit state and 15-bit outputs: its known sequence, reseeding,
 * jumping ahead and the choice of the initial seed. Jumps are verified against a second generator
 * stepped one draw at a time.
 */
#include "vox/Random15.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

namespace {

TEST(Random15, SeededWithOneGivesTheCStandardSequence)
{
  const std::vector<int> expected = {16838, 5758, 10113, 17515, 31051};
  vox::Random15 seeded(1);
  vox::Random15 unseeded;  // the default state is the C library's seed 1
  for (int value : expected) {
    EXPECT_EQ(value, seeded.next());
    EXPECT_EQ(value, unseeded.next());
  }
}

TEST(Random15, SeedRestartsTheSequenceAndValuesStayInFifteenBits)
{
  vox::Random15 gen(12345u);
  std::vector<int> first;
  // With 32768 possible values, 200000 draws give each about six chances, enough to meet both ends
  // of the range.
  bool sawMax = false, sawZero = false;
  for (int i = 0; i < 200000; ++i) {
    const int v = gen.next();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, vox::Random15::max);
    sawMax = sawMax || v == vox::Random15::max;
    sawZero = sawZero || v == 0;
    if (i < 10) first.push_back(v);
  }
  EXPECT_TRUE(sawMax);
  EXPECT_TRUE(sawZero);
  gen.seed(12345u);
  for (int v : first) EXPECT_EQ(v, gen.next());
  vox::Random15 fraction(1);
  // The divisor is 32768, one more than the largest output, so a fraction stays below 1.
  EXPECT_DOUBLE_EQ(16838 / 32768.0, fraction.nextFraction());
}

TEST(Random15, JumpEqualsThatManyDraws)
{
  const struct { std::uint32_t seed; std::uint64_t draws; } rows[] = {
      {1u, 0}, {1u, 1}, {1u, 2}, {7u, 1000}, {0xFFFFFFFFu, 65537}, {42u, 1u << 20}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "seed " << row.seed << ", draws " << row.draws);
    vox::Random15 stepped(row.seed), jumped(row.seed);
    for (std::uint64_t i = 0; i < row.draws; ++i) stepped.next();
    jumped.jump(row.draws);
    // The whole state is compared because an output shows only 15 bits of it.
    EXPECT_EQ(stepped.state(), jumped.state());
    EXPECT_EQ(stepped.next(), jumped.next());
  }
  // The state has period 2^32: a whole period brings it back.
  vox::Random15 full(99u);
  // The cast comes before the shift because 1 << 32 does not fit an int.
  full.jump(std::uint64_t(1) << 32);
  EXPECT_EQ(99u, full.state());
}

TEST(Random15, InitialSeedIsTheClockUnlessFixed)
{
  vox::Random15::useFixedSeed(77u);
  EXPECT_EQ(77u, vox::Random15::initialSeed());
  // Zero is a seed like any other and must not be read as "no fixed seed".
  vox::Random15::useFixedSeed(0u);
  EXPECT_EQ(0u, vox::Random15::initialSeed());
  vox::Random15::useClockSeed();
  // Clock readings before and after bracket the seed, since the second may change in between.
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  const std::uint32_t seed = vox::Random15::initialSeed();
  const auto after = static_cast<std::uint32_t>(std::time(nullptr));
  EXPECT_GE(seed, before);
  EXPECT_LE(seed, after);
}

}  // namespace
