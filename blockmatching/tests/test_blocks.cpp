// Block sets: counts and grid order, the diagnostic of the former count,
// the allocation of a level's sets and field, and the selection by variance.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "blockmatching/TRX_Block.h"
#include "blockmatching/TRX_Field.h"
#include "vox/Parallel.h"

namespace {

using trxtest::BlockSet;

// Builds the expected text in full, since the tests compare the whole of standard error with it.
std::string FormerCountMessage(int n, int former, int nx, int ny, int nz, int sx, int sy, int sz,
                               int tx, int ty, int tz)
{
  char text[512];
  snprintf(text, sizeof text,
           "Allocate_Blocks: allocate %d blocks instead of (formerly) %d\n"
           "\t image dims  = [%d %d %d] block sizes = [%d %d %d] block steps = [%d %d %d]\n",
           n, former, nx, ny, nz, sx, sy, sz, tx, ty, tz);
  return text;
}

// Each axis has (dim - size) / step + 1 positions, and a single plane has one whatever the z size.
// The former count rounds (dim - size) / step up instead: for 20, 12, 10 with size 4 and step 3
// the new count is 6 * 3 * 3 = 54 and the former 6 * 3 * 2 = 36. The message appears only when the
// two differ, as they do not for 65 x 65.
TEST(AllocateBlocks, CountsAndTheFormerCountDiagnostic)
{
  const struct {
    int dims[3], sizes[3], steps[3];
    int nx, ny, nz, former; // former < 0: no message
  } rows[] = {
      {{64, 64, 1}, {4, 4, 1}, {1, 1, 1}, 61, 61, 1, 3600},
      {{64, 64, 1}, {4, 4, 4}, {3, 3, 3}, 21, 21, 1, 400},
      {{65, 65, 1}, {4, 4, 4}, {3, 3, 3}, 21, 21, 1, -1},
      {{20, 12, 10}, {4, 4, 4}, {1, 1, 1}, 17, 9, 7, 16 * 8 * 6},
      {{20, 12, 10}, {4, 4, 4}, {3, 3, 3}, 6, 3, 3, 6 * 3 * 2},
      {{3, 12, 10}, {4, 4, 4}, {1, 1, 1}, 0, 9, 7, -1 * 8 * 6},
  };
  for (const auto &row : rows) {
    BlockSet s;
    ::testing::internal::CaptureStderr();
    // An image smaller than a block is no failure: the 3-voxel row yields zero blocks and still
    // returns 1.
    ASSERT_EQ(Allocate_Blocks(&s.set, row.dims[0], row.dims[1], row.dims[2], row.sizes[0],
                              row.sizes[1], row.sizes[2], row.steps[0], row.steps[1],
                              row.steps[2], 0, 0, 0),
              1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.set.n_x, row.nx);
    EXPECT_EQ(s.set.n_y, row.ny);
    EXPECT_EQ(s.set.n_z, row.nz);
    const int n = row.nx * row.ny * row.nz;
    EXPECT_EQ(s.set.n_blocks, n);
    EXPECT_EQ(s.set.n_active, 0);
    // Exactly -1 marks a row without a message. The last row has a former count of -48, which is
    // printed like any other.
    if (row.former == -1)
      EXPECT_EQ(err, "");
    else
      EXPECT_EQ(err, FormerCountMessage(n, row.former, row.dims[0], row.dims[1], row.dims[2],
                                        row.sizes[0], row.sizes[1], row.sizes[2], row.steps[0],
                                        row.steps[1], row.steps[2]));
  }
}

// Blocks are numbered with z fastest, then y, then x. For i = 1, j = 2, k = 1 the index is (1 * 3
// + 2) * 2 + 1 = 11 and the corner (3, 4, 5).
TEST(AllocateBlocks, GridOrderCornersAndPointers)
{
  BlockSet s;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Allocate_Blocks(&s.set, 11, 8, 9, 4, 4, 4, 3, 2, 5, 1, -2, 0), 1);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(s.set.n_x, 3);
  ASSERT_EQ(s.set.n_y, 3);
  ASSERT_EQ(s.set.n_z, 2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 2; ++k) {
        const int n = (i * 3 + j) * 2 + k;
        const TRX_Block &b = s.set.blocks[n];
        EXPECT_EQ(b.x, i * 3);
        EXPECT_EQ(b.y, j * 2);
        EXPECT_EQ(b.z, k * 5);
        EXPECT_EQ(b.inside | b.valid, 0);
        EXPECT_EQ(b.mean + b.variance + b.sum_sq_dev, 0.0);
        // The pointers start in grid order; the selection later reorders them and leaves the
        // blocks in place.
        EXPECT_EQ(s.set.pointers[n], &s.set.blocks[n]);
      }
  EXPECT_EQ(s.set.size_x + s.set.size_y + s.set.size_z, 12);
  // Packs the three steps into one number, so that swapped axes show: 3, 2 and 5 read as 325.
  EXPECT_EQ(s.set.step_x * 100 + s.set.step_y * 10 + s.set.step_z, 325);
  // A negative border is stored as 0.
  EXPECT_EQ(s.set.border_x, 1);
  EXPECT_EQ(s.set.border_y, 0);
  EXPECT_EQ(s.set.border_z, 0);
}

// The block size of 4 exceeds the single plane, yet one layer of blocks at z 0 is made. Freeing
// clears the pointers and also the counts, sizes and steps.
TEST(AllocateBlocks, SinglePlaneImageHasOnePlaneOfBlocks)
{
  BlockSet s;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Allocate_Blocks(&s.set, 10, 10, 1, 4, 4, 4, 3, 3, 3, 0, 0, 0), 1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.set.n_z, 1);
  for (int n = 0; n < s.set.n_blocks; ++n)
    EXPECT_EQ(s.set.blocks[n].z, 0);
  Free_Blocks(&s.set);
  EXPECT_EQ(s.set.blocks, nullptr);
  EXPECT_EQ(s.set.pointers, nullptr);
  EXPECT_EQ(s.set.n_blocks + s.set.n_x + s.set.size_x + s.set.step_x, 0);
}

// Only the dimensions are filled in: allocating a level needs no voxel data.
struct LevelImages {
  TRX_Image floating{}, reference{};
  LevelImages(int fx, int fy, int fz, int rx, int ry, int rz)
  {
    floating.xdim = fx;
    floating.ydim = fy;
    floating.zdim = fz;
    reference.xdim = rx;
    reference.ydim = ry;
    reference.zdim = rz;
  }
};

// The field is 3-D only if the images have several planes and both the search step and the search
// size along z are nonzero. The estimator, 0 or 1, does not change the type.
TEST(AllocateLevel, FieldTypeFollowsTheImagesAndTheSearch)
{
  const struct {
    int planes, neighStepZ, neighSizeZ, estimator, expectedType;
  } rows[] = {
      {10, 1, 3, 1, TRX_FIELD_3D}, {10, 1, 0, 1, TRX_FIELD_2D}, {10, 0, 3, 0, TRX_FIELD_2D},
      {1, 1, 3, 1, TRX_FIELD_2D},  {10, 1, 3, 0, TRX_FIELD_3D},
  };
  for (const auto &row : rows) {
    TRX_BlockMatchingParameters p;
    TRX_InitBlockMatchingParameters(&p);
    p.bl_next_neigh_z = row.neighStepZ;
    p.bl_size_neigh_z = row.neighSizeZ;
    p.estimator_type = row.estimator;
    LevelImages images(16, 16, row.planes, 16, 16, row.planes);
    TRX_Field field{};
    BlockSet flo, ref;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(Allocate_Field_Blocs_Mesures(&field, &flo.set, &ref.set, &images.floating,
                                           &images.reference, &p),
              1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(field.type, row.expectedType);
    // One pair can be held per floating block, and none is in use yet.
    EXPECT_EQ(field.n_allocated, flo.set.n_blocks);
    EXPECT_EQ(field.n_pairs, 0);
    EXPECT_EQ(flo.set.step_x, 3);
    // The product is 1 only if the reference blocks sit at every voxel position, whereas the
    // floating ones are 3 apart by default.
    EXPECT_EQ(ref.set.step_x * ref.set.step_y * ref.set.step_z, 1);
    Free_Field_Blocs_Mesures(&field, &flo.set, &ref.set);
    EXPECT_EQ(field.pairs, nullptr);
    EXPECT_EQ(flo.set.blocks, nullptr);
    EXPECT_EQ(ref.set.blocks, nullptr);
  }
}

// Three floating columns are fewer than the default block size of 4, so the floating set is empty.
// Every refusal returns -1 and leaves no blocks or pairs behind.
TEST(AllocateLevel, RefusesUnknownEstimatorsAndEmptyFloatingSets)
{
  const struct {
    int estimator, floatingColumns;
    const char *message;
  } rows[] = {
      {2, 16, "Allocate_Field: field type not handled in switch\n"},
      {-1, 16, "Allocate_Field: field type not handled in switch\n"},
      {1, 3, ""}, // no floating block: no field, and no message of its own
  };
  for (const auto &row : rows) {
    TRX_BlockMatchingParameters p;
    TRX_InitBlockMatchingParameters(&p);
    p.estimator_type = row.estimator;
    LevelImages images(row.floatingColumns, 16, 10, 16, 16, 10);
    TRX_Field field{};
    BlockSet flo, ref;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Allocate_Field_Blocs_Mesures(&field, &flo.set, &ref.set, &images.floating,
                                           &images.reference, &p),
              -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string tail =
        std::string(row.message) + "Allocate_Field_Blocs_Mesures: unable to allocate field\n";
    // Only the end of the output is compared, because the block counts may be reported before it.
    // This check comes first since the subtraction below would wrap around if the output were
    // shorter.
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    EXPECT_EQ(flo.set.blocks, nullptr);
    EXPECT_EQ(ref.set.blocks, nullptr);
    EXPECT_EQ(field.pairs, nullptr);
  }
}

// On a 10 x 10 plane with blocks of 4, reference step 1 gives 7 x 7 = 49 blocks and floating step
// 3 gives 3 x 3 = 9.
TEST(AllocateLevel, TracesTheBlockCounts)
{
  FILE *trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  TRX_BlockMatchingParameters p;
  TRX_InitBlockMatchingParameters(&p);
  p.trace_file = trace;
  LevelImages images(10, 10, 1, 10, 10, 1);
  TRX_Field field{};
  BlockSet flo, ref;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Allocate_Field_Blocs_Mesures(&field, &flo.set, &ref.set, &images.floating,
                                         &images.reference, &p),
            1);
  ::testing::internal::GetCapturedStderr();
  // The stream was just written to, so it must be repositioned before it can be read.
  rewind(trace);
  char text[128] = {};
  EXPECT_GT(fread(text, 1, sizeof text - 1, trace), 0u);
  EXPECT_STREQ(text, "Blocs ref\t=\t49\nBlocs flo\t=\t9\n");
  fclose(trace);
  Free_Field(&field);
}

// A set of blocks with the given (valid, variance) attributes.
void SetAttributes(TRX_BlockSet *set, const std::vector<std::pair<int, double>> &attributes)
{
  // Entries follow the grid numbering of the blocks, not the working order of the pointers. The
  // set must have at least as many blocks as there are entries.
  for (size_t n = 0; n < attributes.size(); ++n) {
    set->blocks[n].valid = attributes[n].first;
    set->blocks[n].variance = attributes[n].second;
  }
}

// The fraction applies to the valid blocks of nonzero variance, four here, and the product is
// truncated: 0.5 keeps 2, 0.25 keeps 1, and 0.2 gives 0.8 and keeps none.
TEST(Select, KeepsTheValidBlocksOfHighestVariance)
{
  const struct {
    double fraction;
    int selected;
  } rows[] = {{1.0, 4}, {0.5, 2}, {0.25, 1}, {0.2, 0}, {0.0, 0},
              // Fractions outside [0, 1] are taken at the nearest end.
              {1.7, 4}, {-0.5, 0}};
  for (const auto &row : rows) {
    BlockSet s;
    ASSERT_EQ(Allocate_Blocks(&s.set, 9, 6, 1, 3, 3, 1, 3, 3, 1, 0, 0, 0), 1);
    ASSERT_EQ(s.set.n_blocks, 6);
    // A uniform valid block (variance 0) and an invalid one are never kept.
    SetAttributes(&s.set, {{1, 2.0}, {1, 0.0}, {0, 9.0}, {1, 7.0}, {1, 5.0}, {1, 1.0}});
    // Reverse the working order first: it must not matter.
    std::swap(s.set.pointers[0], s.set.pointers[5]);
    TRX_BlockMatchingParameters p;
    TRX_InitBlockMatchingParameters(&p);
    p.bl_pourcent_var = row.fraction;
    Select_Blocks_By_Variance(&s.set, &p);
    ASSERT_EQ(s.set.n_active, row.selected) << row.fraction;
    const double decreasing[] = {7.0, 5.0, 2.0, 1.0};
    for (int i = 0; i < row.selected && i < 4; ++i)
      EXPECT_EQ(s.set.pointers[i]->variance, decreasing[i]);
    // Every block is still referenced once.
    std::vector<int> seen(6, 0);
    // The distance from the start of the block array is the block's index, so a count of 1
    // everywhere means that sorting only permuted the pointers.
    for (int i = 0; i < 6; ++i)
      ++seen[s.set.pointers[i] - s.set.blocks];
    EXPECT_EQ(seen, std::vector<int>(6, 1));
  }
}

// 41 * 0.5 = 20.5 keeps 20, and a single valid block at 0.5 keeps none. Of the 50 blocks, those
// past `valid` stay invalid, so the first traced count is 41 and not 50.
TEST(Select, FractionOfOddCountsIsTruncated)
{
  const struct {
    int valid;
    double fraction;
    int selected;
  } rows[] = {{41, 0.5, 20}, {1, 0.5, 0}, {41, 1.0, 41}};
  for (const auto &row : rows) {
    BlockSet s;
    ASSERT_EQ(Allocate_Blocks(&s.set, 50 * 3, 3, 1, 3, 3, 1, 3, 3, 1, 0, 0, 0), 1);
    for (int n = 0; n < row.valid; ++n) {
      s.set.blocks[n].valid = 1;
      s.set.blocks[n].variance = 1.0 + n;
    }
    TRX_BlockMatchingParameters p;
    TRX_InitBlockMatchingParameters(&p);
    p.bl_pourcent_var = row.fraction;
    FILE *trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    p.trace_file = trace;
    Select_Blocks_By_Variance(&s.set, &p);
    EXPECT_EQ(s.set.n_active, row.selected);
    rewind(trace);
    char text[256] = {};
    EXPECT_GT(fread(text, 1, sizeof text - 1, trace), 0u);
    EXPECT_EQ(std::string(text),
              "Nombre de blocs_flo avec variances non nulles = " + std::to_string(row.valid) +
                  "\nNombre de blocs_flo avec les plus fortes variances : " +
                  std::to_string(row.selected) + "\n");
    fclose(trace);
  }
}

// The selection keeps blocks of equal variance in their order: the search
// pairs, and so the matrices, follow that order.  Sets larger than one run
// of the parallel sort, on several thread counts, with variances that
// differ in their last bits too.
TEST(Select, EqualVariancesKeepTheirOrder)
{
  const struct {
    int nx, ny, threads;
  } rows[] = {{60, 50, 0}, {250, 200, 1}, {250, 200, 3}, {250, 200, 8}};
  for (const auto &row : rows) {
    SCOPED_TRACE(std::to_string(row.nx * row.ny) + " blocks, threads " +
                 std::to_string(row.threads));
    vox::setThreadCount(row.threads);
    BlockSet s;
    ASSERT_EQ(Allocate_Blocks(&s.set, row.nx * 3, row.ny * 3, 1, 3, 3, 1, 3, 3, 1, 0, 0, 0), 1);
    ASSERT_EQ(s.set.n_blocks, row.nx * row.ny);
    for (int n = 0; n < s.set.n_blocks; ++n) {
      s.set.blocks[n].valid = 1;
      // The values repeat every 15 blocks: five levels times three factors that differ by 1e-12.
      // Each value thus recurs many times, and a sort that compared in lower precision would merge
      // the three factors and give another order.
      s.set.blocks[n].variance = (1.0 + (n * 7) % 5) * (1.0 + ((n * 13) % 3) * 1e-12);
    }
    // Copied before the selection, which reorders the pointers of the set. A serial stable sort of
    // this copy defines the one accepted order, ties included.
    std::vector<TRX_Block *> expected(s.set.pointers, s.set.pointers + s.set.n_blocks);
    std::stable_sort(expected.begin(), expected.end(), [](const TRX_Block *a, const TRX_Block *b) {
      return a->variance > b->variance;
    });
    TRX_BlockMatchingParameters p;
    TRX_InitBlockMatchingParameters(&p);
    Select_Blocks_By_Variance(&s.set, &p);
    // The default fraction keeps all the blocks, so the whole order is compared.
    EXPECT_EQ(s.set.n_active, s.set.n_blocks);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), s.set.pointers));
  }
  // Puts the setting back, so that the last thread count does not carry over to later tests.
  vox::setThreadCount(0);
}

// The comparator follows the qsort convention on an array of block pointers, so it receives the
// address of each pointer. The larger variance comes first, and equal ones must give 0.
TEST(Select, ComparatorOrdersByDecreasingVariance)
{
  TRX_Block a{}, b{};
  a.variance = 3.0;
  b.variance = 1.0;
  const TRX_Block *pa = &a, *pb = &b;
  EXPECT_EQ(Compare_Blocks_Variance(&pa, &pb), -1);
  EXPECT_EQ(Compare_Blocks_Variance(&pb, &pa), 1);
  EXPECT_EQ(Compare_Blocks_Variance(&pa, &pa), 0);
}

} // namespace
