// Block-matching parameters: defaults, the preparation before the first
// pyramid level and the update at every further level, with their traces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blockmatching/TRX_BlockMatchingParameters.h"

namespace {

// The check is an EXPECT because ASSERT macros return void and cannot stand in a function that
// returns a value. The record comes back by value, so a test may change its copy without touching
// another's.
TRX_BlockMatchingParameters Defaults()
{
  TRX_BlockMatchingParameters p;
  EXPECT_EQ(TRX_InitBlockMatchingParameters(&p), &p);
  return p;
}

TEST(Defaults, EveryFieldHasItsDefault)
{
  TRX_BlockMatchingParameters p;
  // Poison the record first: every field must be written.
  memset(&p, 0x5a, sizeof p);
  // ASSERT stops the test here on failure, since the table below would otherwise read a record
  // still holding the 0x5a bytes.
  ASSERT_EQ(TRX_InitBlockMatchingParameters(&p), &p);
  // Widening to double lets integer and real fields share one table, and the comparison is exact.
  // That matters for bl_pourcent_var_dec: a field kept in single precision would widen to a value
  // different from the double 0.2 and fail.
  const struct {
    const char *field;
    double value, expected;
  } rows[] = {
      {"low_threshold_flo", double(p.low_threshold_flo), -100000},
      {"high_threshold_flo", double(p.high_threshold_flo), 100000},
      {"low_threshold_ref", double(p.low_threshold_ref), -100000},
      {"high_threshold_ref", double(p.high_threshold_ref), 100000},
      {"bl_pourcent_out_ref", p.bl_pourcent_out_ref, 0.5},
      {"bl_pourcent_out_flo", p.bl_pourcent_out_flo, 0.5},
      {"transformation_type", double(p.transformation_type), 1},
      {"estimator_type", double(p.estimator_type), 1},
      {"trimmed_estimation", double(p.trimmed_estimation), 1},
      {"lts_cut", p.lts_cut, 0.5},
      {"measure_type", double(p.measure_type), 0},
      {"measure_min", p.measure_min, 0.0},
      {"iterations", double(p.iterations), 4},
      {"bl_dx", double(p.bl_dx), 4},
      {"bl_dy", double(p.bl_dy), 4},
      {"bl_dz", double(p.bl_dz), 4},
      {"bl_border_x", double(p.bl_border_x), 0},
      {"bl_border_y", double(p.bl_border_y), 0},
      {"bl_border_z", double(p.bl_border_z), 0},
      {"bl_next_x", double(p.bl_next_x), 3},
      {"bl_next_y", double(p.bl_next_y), 3},
      {"bl_next_z", double(p.bl_next_z), 3},
      {"bl_next_neigh_x", double(p.bl_next_neigh_x), 1},
      {"bl_next_neigh_y", double(p.bl_next_neigh_y), 1},
      {"bl_next_neigh_z", double(p.bl_next_neigh_z), 1},
      {"bl_size_neigh_x", double(p.bl_size_neigh_x), 3},
      {"bl_size_neigh_y", double(p.bl_size_neigh_y), 3},
      {"bl_size_neigh_z", double(p.bl_size_neigh_z), 3},
      {"bl_pourcent_var", p.bl_pourcent_var, 1.0},
      {"bl_pourcent_var_min", p.bl_pourcent_var_min, 0.5},
      {"bl_pourcent_var_dec", p.bl_pourcent_var_dec, 0.2},
      {"pyn", double(p.pyn), 1},
      {"pys", double(p.pys), 0},
      {"sub", double(p.sub), 0},
      {"verbose", double(p.verbose), 0},
      {"write_def", double(p.write_def), 0},
      {"write_images", double(p.write_images), 0},
      {"rms_test", double(p.rms_test), 0},
      {"smooth_pyramid", double(p.smooth_pyramid), 0},
      {"rotation_angle", p.rotation_angle, 0.0},
  };
  for (const auto &row : rows)
    EXPECT_EQ(row.value, row.expected) << row.field;
  EXPECT_EQ(p.trace_file, nullptr);
  // A null record is accepted and handed back as null, without a write.
  EXPECT_EQ(TRX_InitBlockMatchingParameters(nullptr), nullptr);
}

// Only the dimensions are set; the braces zero the rest, so the image has no voxels and serves
// only code that reads its size.
TRX_Image ImageOfPlanes(int zdim)
{
  TRX_Image image{};
  image.xdim = image.ydim = 64;
  image.zdim = zdim;
  return image;
}

TEST(Prepare, BoundsTheSearchStepsByTheHalfSizes)
{
  // The expected steps agree with a third of the window width 2 * halfSize + 1, rounded down and
  // at least 1. Half-size 3 gives 7 / 3 = 2, so step 3 drops to 2 while 2 and 1 stay; 6 gives 13 /
  // 3 = 4; 2 gives 5 / 3 = 1; 0 would give 0 and is held at 1.
  const struct {
    int halfSize, step, expected;
  } rows[] = {{3, 3, 2}, {3, 2, 2}, {3, 1, 1}, {0, 1, 1}, {1, 1, 1}, {6, 5, 4}, {2, 9, 1}};
  for (const auto &row : rows) {
    TRX_BlockMatchingParameters p = Defaults();
    p.bl_size_neigh_x = p.bl_size_neigh_y = p.bl_size_neigh_z = row.halfSize;
    p.bl_next_neigh_x = p.bl_next_neigh_y = p.bl_next_neigh_z = row.step;
    // Several planes keep the single-plane rule out of play, which the unchanged bl_dz below
    // confirms.
    const TRX_Image volume = ImageOfPlanes(10);
    PrepareBlockMatchingParameters(&p, &volume);
    EXPECT_EQ(p.bl_next_neigh_x, row.expected) << row.halfSize << " " << row.step;
    EXPECT_EQ(p.bl_next_neigh_y, row.expected);
    EXPECT_EQ(p.bl_next_neigh_z, row.expected);
    EXPECT_EQ(p.bl_dz, 4);
  }
}

TEST(Prepare, SinglePlaneReferenceMakesBlocksAndSearchFlat)
{
  TRX_BlockMatchingParameters p = Defaults();
  const TRX_Image plane = ImageOfPlanes(1);
  PrepareBlockMatchingParameters(&p, &plane);
  EXPECT_EQ(p.bl_dz, 1);
  EXPECT_EQ(p.bl_next_z, 1);
  EXPECT_EQ(p.bl_next_neigh_z, 1);
  EXPECT_EQ(p.bl_size_neigh_z, 0);
  EXPECT_EQ(p.bl_dx, 4);
  // From the second level on the halving rule gives bl_dz 4 again.
  UpdateBlockMatchingParameters(&p);
  EXPECT_EQ(p.bl_dz, 4);
  // A half-size of 0 is not lifted to the floor of 3, so the search stays within the plane at
  // further levels.
  EXPECT_EQ(p.bl_size_neigh_z, 0);
}

TEST(Update, HalvesSizesWithFloorsLevelByLevel)
{
  // Both sizes are halved at each update, then raised to a floor: 4 for blocks, 3 for half-sizes.
  // From 10, the block goes 5, then 2 raised to 4; the half-size goes 5, then 2 raised to 3. A
  // start below the floor, such as 1, is raised at the first update.
  const struct {
    int start;
    std::vector<int> blockSizes, halfSizes; // after levels 1, 2, 3
  } rows[] = {
      {4, {4, 4, 4}, {3, 3, 3}},
      {10, {5, 4, 4}, {5, 3, 3}},
      {2, {4, 4, 4}, {3, 3, 3}},
      {8, {4, 4, 4}, {4, 3, 3}},
      {1, {4, 4, 4}, {3, 3, 3}},
  };
  for (const auto &row : rows) {
    TRX_BlockMatchingParameters p = Defaults();
    p.bl_dx = p.bl_dy = p.bl_dz = row.start;
    p.bl_size_neigh_x = p.bl_size_neigh_y = p.bl_size_neigh_z = row.start;
    for (size_t level = 0; level < 3; ++level) {
      UpdateBlockMatchingParameters(&p);
      EXPECT_EQ(p.bl_dx, row.blockSizes[level]) << row.start << " level " << level + 1;
      EXPECT_EQ(p.bl_dy, row.blockSizes[level]);
      EXPECT_EQ(p.bl_dz, row.blockSizes[level]);
      EXPECT_EQ(p.bl_size_neigh_x, row.halfSizes[level]);
      EXPECT_EQ(p.bl_size_neigh_z, row.halfSizes[level]);
      // The steps stay bounded by the new half-sizes.
      EXPECT_LE(3 * p.bl_next_neigh_x, 2 * p.bl_size_neigh_x + 2);
    }
  }
  TRX_BlockMatchingParameters p = Defaults();
  p.bl_size_neigh_z = 0;
  UpdateBlockMatchingParameters(&p);
  EXPECT_EQ(p.bl_size_neigh_z, 0);
}

TEST(Update, LowersTheFractionOfBlocksDownToItsFloor)
{
  // Starting at 1.0 with decrement 0.2, the fraction goes 0.8, 0.6, then 0.4 is raised to the
  // floor 0.5 and stays there. A zero or negative decrement leaves the fraction as it is, so it
  // cannot grow.
  const struct {
    double start, dec, min;
    std::vector<double> levels; // level 0, then after each update
  } rows[] = {
      {1.0, 0.2, 0.5, {1.0, 0.8, 0.6, 0.5, 0.5}},
      {1.0, 0.0, 0.5, {1.0, 1.0, 1.0}},
      {0.7, -0.1, 0.5, {0.7, 0.7, 0.7}},
  };
  for (const auto &row : rows) {
    TRX_BlockMatchingParameters p = Defaults();
    p.bl_pourcent_var = row.start;
    p.bl_pourcent_var_dec = row.dec;
    p.bl_pourcent_var_min = row.min;
    EXPECT_DOUBLE_EQ(p.bl_pourcent_var, row.levels[0]);
    // The length of the list sets the number of updates: five entries mean four calls. The
    // comparison allows a few last bits because repeated subtraction of 0.2 does not land exactly
    // on 0.6.
    for (size_t level = 1; level < row.levels.size(); ++level) {
      UpdateBlockMatchingParameters(&p);
      EXPECT_DOUBLE_EQ(p.bl_pourcent_var, row.levels[level]) << "level " << level;
    }
  }
}

TEST(Update, AdvancesTheLevelAndTellsWhetherItIsTheLast)
{
  TRX_BlockMatchingParameters p = Defaults();
  p.pyn = 4;
  p.pys = 0;
  // The return value speaks of the level just entered: sub goes 0, 1, 2, 3, and the third call
  // returns 0 because level 3 is the last of four.
  EXPECT_EQ(UpdateBlockMatchingParameters(&p), 1);
  EXPECT_EQ(p.sub, 1);
  EXPECT_EQ(UpdateBlockMatchingParameters(&p), 1);
  EXPECT_EQ(UpdateBlockMatchingParameters(&p), 0);
  EXPECT_EQ(p.sub, 3);
}

std::string Read(FILE *f)
{
  // Rewinding goes back to the first byte and is also what C requires between writing and reading
  // on one stream. Afterwards the position is at the end of the file.
  rewind(f);
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    text.append(buffer, n);
  return text;
}

TEST(Traces, PreparationAndUpdateWriteTheBlockSettings)
{
  FILE *trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  TRX_BlockMatchingParameters p = Defaults();
  p.trace_file = trace;
  p.pyn = 3;
  const TRX_Image volume = ImageOfPlanes(10);
  PrepareBlockMatchingParameters(&p, &volume);
  EXPECT_EQ(Read(trace), "\tDimensions du bloc : 4 4 4\n"
                         "\tPas de progression du bloc dans l'image fixe en x, y, z : 3 3 3\n"
                         "\tPas de progression dans le voisinage d'un bloc en x, y, z : 1 1 1\n"
                         "\tDimension du voisinage d'exploration autour d'un bloc : 3 3 3\n");
  // Closing deletes the temporary file and leaves p.trace_file dangling, so it must be set again
  // before the next call that may write a trace.
  fclose(trace);

  // A fresh file makes the second comparison see the update's text alone.
  trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  p.trace_file = trace;
  UpdateBlockMatchingParameters(&p);
  EXPECT_EQ(Read(trace), "\n*** A partir du 2e passage\n"
                         "\tpyramide : 1\n"
                         "\tparam->sub : 1\n"
                         "\tparam->bl_pourcent_var : 0.800000\n"
                         "\tDimensions du bloc : 4 4 4\n"
                         "\tPas de progression dans le voisinage d'un bloc en x, y, z : 1 1 1\n"
                         "\tDimension du voisinage d'exploration autour d'un bloc : 3 3 3\n");
  fclose(trace);
}

} // namespace
