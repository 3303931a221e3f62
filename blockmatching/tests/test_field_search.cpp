// The displacement field search against a search written pair by pair from
// the measures' own entry points, and the compact reference records of a
// level against the reference blocks they stand for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "blockmatching/Similarity.h"
#include "blockmatching/SimilarityKernels.hpp"
#include "blockmatching/TRX_BlockAttributes.h"
#include "blockmatching/TRX_BlockMatching.h"
#include "blockmatching/TRX_FieldSearch.h"
#include "blockmatching/TRX_ReferenceRecords.hpp"

namespace {

using trxtest::Image;

// A textured pair: the floating image is the reference moved by (1, -1, 1)
// voxels with a little change of contrast; values of 3 or less (a corner
// region of each image) fall outside the thresholds of the cases that set
// them.
void FillPair(Image &floating, Image &reference, int xdim, int ydim, int zdim)
{
  // For the coordinates used here the values run from 40 to 40 + 60 + 36 = 136, well above the low
  // threshold of 3 and within the range of 8 bits.
  auto texture = [](int x, int y, int z) {
    return 40 + (x * 7 + y * 13 + z * 29) % 61 + ((x / 3 + y / 2 + z) % 5) * 9;
  };
  for (int z = 0; z < zdim; ++z)
    for (int y = 0; y < ydim; ++y)
      for (int x = 0; x < xdim; ++x) {
        // The same corner is dark in both images at every z: 0 to 3 in the reference, 0 to 2 in
        // the floating image. With a low threshold of 3 all these voxels are left out, and blocks
        // overlapping the corner are only partly inside.
        const bool dark = x < 5 && y < 6;
        reference.Set(x, y, z, dark ? (x + y + z) % 4 : texture(x, y, z));
        // The floating voxel at (x, y, z) shows what the reference has at (x + 1, y - 1, z + 1),
        // so the best displacement is (1, -1, 1). The factor 0.9 and the offset 3 keep the values
        // between 39 and about 125.
        floating.Set(x, y, z, dark ? (x + 2 * y) % 3 : texture(x + 1, y - 1, z + 1) * 0.9 + 3);
      }
}

struct SearchRow {
  const char *name;
  bool flat;
  int tf, tr;
  int measure;
  // The value -100000 in the rows lies below every voxel written here, so it leaves none out.
  int low;  // low threshold of both images
  int step; // search step along every axis
  bool periodic = false; // a pattern of period 2: equal measures, whose first one is the best
};

// The search as the measures define it, candidate by candidate through the
// dispatchers.
void PairByPair(TRX_Field *field, const TRX_Image *fi, const TRX_BlockSet *floating,
                const TRX_Image *ri, const TRX_BlockSet *reference,
                const TRX_BlockMatchingParameters *p, bool flat)
{
  // For a plane, a half-size of 0 and a step of 1 along z reduce the innermost loop to the single
  // position 0.
  const int hx = p->bl_size_neigh_x, hy = p->bl_size_neigh_y, hz = flat ? 0 : p->bl_size_neigh_z;
  const int sx = p->bl_next_neigh_x, sy = p->bl_next_neigh_y, sz = flat ? 1 : p->bl_next_neigh_z;
  const int nz = flat ? 1 : reference->n_z;
  // Blocks are stored with z running fastest and x slowest. With n_y = 5 and nz = 3, the block (1,
  // 2, 1) is at (1 * 5 + 2) * 3 + 1 = 22.
  auto at = [&](int X, int Y, int Z) -> const TRX_Block & {
    return reference->blocks[(static_cast<size_t>(X) * reference->n_y + Y) * nz + Z];
  };
  auto measure = [&](const TRX_Block &bf, const TRX_Block &br) {
    return flat ? Similarite2D(&bf, &br, fi, ri, p) : Similarite3D(&bf, &br, fi, ri, p);
  };
  // A start below zero is moved up by whole steps, not clamped to 0, so the candidates stay on the
  // grid that begins at corner - half. Corner 2, half 3 and step 2 give -1, then 1, and the search
  // goes on with 3 and 5.
  auto lowest = [](int corner, int half, int step) {
    int low = corner - half;
    while (low < 0) low += step;
    return low;
  };
  field->n_pairs = 0;
  for (int i = 0; i < floating->n_active; ++i) {
    // The first n_active pointers are the selection, and the pairs are written in that order.
    const TRX_Block &bf = *floating->pointers[i];
    const int A = bf.x, B = bf.y, C = flat ? 0 : bf.z;
    // The zero displacement is measured first, even when the step keeps it off the grid, and it
    // wins ties because a later candidate must be strictly better. An invalid reference block
    // there leaves -2.0, the value used for a candidate that is not measured.
    double best = at(A, B, C).valid == 1 ? measure(bf, at(A, B, C)) : -2.0;
    int bx = A, by = B, bz = C;
    // The nesting order is part of the result: among equal measures the first one met is kept,
    // with X outermost and Z innermost. A search that visits candidates in another order must
    // still settle ties this way.
    for (int X = lowest(A, hx, sx); X <= std::min(A + hx, reference->n_x - 1); X += sx)
      for (int Y = lowest(B, hy, sy); Y <= std::min(B + hy, reference->n_y - 1); Y += sy)
        for (int Z = lowest(C, hz, sz); Z <= std::min(C + hz, nz - 1); Z += sz) {
          if (at(X, Y, Z).valid != 1)
            continue;
          const double m = measure(bf, at(X, Y, Z));
          if (m > best)
            best = m, bx = X, by = Y, bz = Z;
        }
    // A best measure equal to measure_min gives no pair, and neither does a NaN, since the
    // comparison is then false.
    if (!(best > p->measure_min))
      continue;
    // The pair starts at the middle of the floating block, its corner plus half the block size:
    // corner 6 with a width of 4 gives 8.0. The displacement is the difference between the two
    // corners, in whole voxels.
    const double cx = A + p->bl_dx * 0.5, cy = B + p->bl_dy * 0.5, cz = C + p->bl_dz * 0.5;
    if (field->type == TRX_FIELD_3D)
      static_cast<TRX_Pair3D *>(field->pairs)[field->n_pairs++] = {
          cx, cy, flat ? 0.0 : cz, double(bx - A), double(by - B), double(bz - C), best};
    else
      static_cast<TRX_Pair2D *>(field->pairs)[field->n_pairs++] = {cx, cy, double(bx - A),
                                                                   double(by - B), best};
  }
}

// The destructor releases the three parts even when a fatal assertion leaves the test early. The
// members start zeroed, so a level of which only the field was allocated can go through the same
// call.
struct Level {
  TRX_Field field{};
  TRX_BlockSet floating{}, reference{};
  ~Level() { Free_Field_Blocs_Mesures(&field, &floating, &reference); }
};

// Comparing bytes is stricter than comparing doubles: 0.0 and -0.0 differ, and a NaN equals only
// the same NaN. Just the first n_pairs pairs are taken, so leftovers from a longer search play no
// part.
std::vector<unsigned char> PairBytes(const TRX_Field &field)
{
  const size_t size = field.type == TRX_FIELD_3D ? sizeof(TRX_Pair3D) : sizeof(TRX_Pair2D);
  const unsigned char *bytes = static_cast<const unsigned char *>(field.pairs);
  return std::vector<unsigned char>(bytes, bytes + size * static_cast<size_t>(field.n_pairs));
}

// Every pair, bit for bit, in the order of the selection: through the
// public search (reference blocks) and through the level's (reference
// records), for both measures, blocks inside and partly outside the
// thresholds, the zero displacement on and off the candidate grid, mixed
// types, volumes and single planes.
TEST(FieldSearch, PairsAreThoseOfASearchPairByPair)
{
  // With a half-size of 3, step 1 has the zero displacement among its candidates, while step 2
  // visits -3, -1, 1 and 3 and misses it.
  const SearchRow rows[] = {
      {"cc u16", false, TRX_TYPE_U16, TRX_TYPE_U16, TRX_MEASURE_CC, -100000, 1},
      {"cc thresholds", false, TRX_TYPE_U16, TRX_TYPE_U16, TRX_MEASURE_CC, 3, 1},
      {"cc u8/float step 2", false, TRX_TYPE_U8, TRX_TYPE_FLOAT, TRX_MEASURE_CC, -100000, 2},
      {"extended s16/u16", false, TRX_TYPE_S16, TRX_TYPE_U16, TRX_MEASURE_EXTENDED_CC, -100000,
       1},
      {"extended thresholds", false, TRX_TYPE_FLOAT, TRX_TYPE_S16, TRX_MEASURE_EXTENDED_CC, 3, 1},
      {"plane cc", true, TRX_TYPE_U16, TRX_TYPE_U8, TRX_MEASURE_CC, 3, 1},
      {"plane extended", true, TRX_TYPE_U16, TRX_TYPE_U16, TRX_MEASURE_EXTENDED_CC, -100000, 1},
      {"plane step 2", true, TRX_TYPE_FLOAT, TRX_TYPE_U16, TRX_MEASURE_CC, -100000, 2},
      {"cc ties", false, TRX_TYPE_U16, TRX_TYPE_U16, TRX_MEASURE_CC, -100000, 1, true},
      {"plane ties", true, TRX_TYPE_U16, TRX_TYPE_U16, TRX_MEASURE_CC, -100000, 1, true},
  };
  for (const SearchRow &row : rows) {
    SCOPED_TRACE(row.name);
    const int xdim = 23, ydim = 21, zdim = row.flat ? 1 : 17;
    Image fi(row.tf, xdim, ydim, zdim), ri(row.tr, xdim, ydim, zdim);
    FillPair(fi, ri, xdim, ydim, zdim);
    // These values replace those of FillPair. Moving by 2 in x or in z changes nothing in the
    // pattern, so several reference blocks hold the same voxels and only the tie rule decides
    // which displacement is reported.
    if (row.periodic)
      for (int z = 0; z < zdim; ++z)
        for (int y = 0; y < ydim; ++y)
          for (int x = 0; x < xdim; ++x) {
            ri.Set(x, y, z, 40 + 30 * ((x + y / 3 + z) % 2) + y % 3);
            fi.Set(x, y, z, 40 + 30 * ((x + 1 + y / 3 + z) % 2) + (y + 1) % 3);
          }
    TRX_BlockMatchingParameters p;
    TRX_InitBlockMatchingParameters(&p);
    p.measure_type = row.measure;
    p.low_threshold_flo = p.low_threshold_ref = row.low;
    p.bl_next_neigh_x = p.bl_next_neigh_y = p.bl_next_neigh_z = row.step;
    p.bl_next_x = p.bl_next_y = p.bl_next_z = 2;
    PrepareBlockMatchingParameters(&p, ri.get());
    Level level;
    testing::internal::CaptureStderr(); // the former-count diagnostic
    ASSERT_EQ(Allocate_Field_Blocs_Mesures(&level.field, &level.floating, &level.reference,
                                           fi.get(), ri.get(), &p),
              1);
    testing::internal::GetCapturedStderr();
    // The order matters: attributes first, then the selection, then the searches, which all walk
    // the selected pointers and read the attributes of the blocks.
    ASSERT_GT(CalculAttributsBlocs(ri.get(), &level.reference, p.low_threshold_ref,
                                   p.high_threshold_ref, 0.5f, &p),
              0);
    ASSERT_GT(CalculAttributsBlocs(fi.get(), &level.floating, p.low_threshold_flo,
                                   p.high_threshold_flo, 0.5f, &p),
              0);
    Select_Blocks_By_Variance(&level.floating, &p);
    // The bounds on the selection here and on the number of expected pairs below keep the
    // comparisons from passing on empty or nearly empty fields.
    ASSERT_GT(level.floating.n_active, 20);
    if (row.low > 0) {
      // Some blocks on each side are partly outside the thresholds.
      int outside = 0;
      for (int i = 0; i < level.floating.n_active; ++i)
        outside += !level.floating.pointers[i]->inside;
      ASSERT_GT(outside, 0);
    }

    Level expected;
    expected.field.type = level.field.type;
    // A selected block yields at most one pair, so room for n_blocks pairs is enough for any
    // selection.
    ASSERT_EQ(Allocate_Field(&expected.field, level.field.type, level.floating.n_blocks), 1);
    PairByPair(&expected.field, fi.get(), &level.floating, ri.get(), &level.reference, &p,
               row.flat);
    ASSERT_GT(expected.field.n_pairs, 10);

    // The percent lines and the 2-D pair count are not what is compared.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    CalculChampVecteur(&level.field, fi.get(), &level.floating, ri.get(), &level.reference, &p);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(level.field.n_pairs, expected.field.n_pairs);
    EXPECT_EQ(PairBytes(level.field), PairBytes(expected.field));

    trx::ReferenceRecords records;
    // The measure is given here because it decides which spread the records keep, the variance or
    // the sum of squared deviations.
    ASSERT_TRUE(records.Reset(level.reference, p.measure_type));
    ASSERT_EQ(trx::CalculAttributsRecords(ri.get(), &records, p.low_threshold_ref,
                                          p.high_threshold_ref, 0.5f, &p),
              level.reference.n_blocks);
    // The count of the previous search is cleared so that it cannot pass for the result of this
    // one.
    level.field.n_pairs = 0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    trx::SearchField(&level.field, fi.get(), &level.floating, ri.get(), records, &p);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(level.field.n_pairs, expected.field.n_pairs);
    EXPECT_EQ(PairBytes(level.field), PairBytes(expected.field));

    // Through a memo: the first half of the selection searched, then the
    // whole of it, the later blocks in another order; then, the floating
    // image changed and the memo forgotten, the pairs of the new image.
    auto searchWithMemo = [&](trx::SearchMemo *memo) {
      testing::internal::CaptureStderr();
      testing::internal::CaptureStdout();
      trx::SearchField(&level.field, fi.get(), &level.floating, ri.get(), records, &p, memo);
      testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
    };
    trx::SearchMemo memo;
    const int active = level.floating.n_active;
    // Lowering n_active is enough to hide the later blocks, since the searches stop there; with 41
    // selected blocks the first 20 are searched.
    level.floating.n_active = active / 2;
    searchWithMemo(&memo);
    level.floating.n_active = active;
    // Only the blocks the memo has not met yet change places. The pairs follow the order of the
    // selection, so the expected field is computed again.
    std::reverse(level.floating.pointers + active / 2, level.floating.pointers + active);
    PairByPair(&expected.field, fi.get(), &level.floating, ri.get(), &level.reference, &p,
               row.flat);
    searchWithMemo(&memo);
    ASSERT_EQ(level.field.n_pairs, expected.field.n_pairs);
    EXPECT_EQ(PairBytes(level.field), PairBytes(expected.field));

    // The new values, 40 to 92, have nothing to do with the reference texture and also cover the
    // dark corner. Attributes and selection are computed again because both came from the old
    // voxels.
    for (int z = 0; z < zdim; ++z)
      for (int y = 0; y < ydim; ++y)
        for (int x = 0; x < xdim; ++x) fi.Set(x, y, z, 40 + (x * 5 + y * 11 + z * 3) % 53);
    ASSERT_GT(CalculAttributsBlocs(fi.get(), &level.floating, p.low_threshold_flo,
                                   p.high_threshold_flo, 0.5f, &p),
              0);
    Select_Blocks_By_Variance(&level.floating, &p);
    PairByPair(&expected.field, fi.get(), &level.floating, ri.get(), &level.reference, &p,
               row.flat);
    // What the memo holds was found with the old floating voxels, so it is emptied after the image
    // has changed and before the next search. The expected pairs come from PairByPair, which uses
    // no memo.
    memo.Forget();
    searchWithMemo(&memo);
    ASSERT_EQ(level.field.n_pairs, expected.field.n_pairs);
    EXPECT_EQ(PairBytes(level.field), PairBytes(expected.field));
  }
}

// Each instruction set's neighbourhood kernel gives every candidate the bits
// that the set's own measure gives the pair alone, and those the baseline
// set gives, for candidate rows whose neighbours four voxels apart are
// measured together (steps 1, 2 and 4) or not (step 3), inside and partly
// outside the thresholds, in neighbourhoods of the default half-size 3
// (rows of seven, also with blocks of odd height and depth) and of
// half-size 8, on unsigned 16-bit and float images.
class NeighbourhoodKernels : public trxtest::PerKernelSet {};

TEST_P(NeighbourhoodKernels, GiveEachCandidateTheBitsOfItsOwnMeasureAndOfTheBaseline)
{
  const trx::SimilarityKernels baseline = trx::SimilarityKernelsBaseline();
  // Half-size 8 with step 3 visits -8, -5, -2, 1, 4 and 7, so the zero displacement is not among
  // the candidates; with step 4 it is.
  const struct {
    int measure, low, step, half;
    int dy = 4, dz = 4; // block height and depth (width 4)
  } rows[] = {
      {TRX_MEASURE_CC, -100000, 1, 8},          {TRX_MEASURE_CC, 3, 1, 8},
      {TRX_MEASURE_CC, -100000, 2, 8},          {TRX_MEASURE_CC, -100000, 3, 8},
      {TRX_MEASURE_CC, 3, 4, 8},                {TRX_MEASURE_EXTENDED_CC, -100000, 1, 8},
      {TRX_MEASURE_EXTENDED_CC, 3, 2, 8},       {TRX_MEASURE_CC, -100000, 1, 3},
      {TRX_MEASURE_CC, 3, 1, 3},                {TRX_MEASURE_EXTENDED_CC, -100000, 1, 3},
      {TRX_MEASURE_EXTENDED_CC, 3, 1, 3},       {TRX_MEASURE_CC, -100000, 1, 3, 5, 3},
      {TRX_MEASURE_EXTENDED_CC, 3, 1, 3, 3, 5},
  };
  const int xdim = 30, ydim = 21, zdim = 17;
  for (int type : {TRX_TYPE_U16, TRX_TYPE_FLOAT})
    for (const auto &row : rows) {
    SCOPED_TRACE(trxtest::TypeName(type) + " measure " + std::to_string(row.measure) + " low " +
                 std::to_string(row.low) + " step " + std::to_string(row.step) + " half-size " +
                 std::to_string(row.half) + " block 4x" + std::to_string(row.dy) + "x" +
                 std::to_string(row.dz));
    Image fi(type, xdim, ydim, zdim), ri(type, xdim, ydim, zdim);
    FillPair(fi, ri, xdim, ydim, zdim);
    const int half = row.half;
    TRX_BlockMatchingParameters p;
    TRX_InitBlockMatchingParameters(&p);
    p.measure_type = row.measure;
    p.low_threshold_flo = p.low_threshold_ref = row.low;
    p.bl_dy = row.dy, p.bl_dz = row.dz;
    TRX_BlockSet dense{};
    testing::internal::CaptureStderr();
    // Blocks one voxel apart and without a border make a block's index along an axis equal to its
    // corner, which the index computations below rely on.
    ASSERT_EQ(Allocate_Blocks(&dense, xdim, ydim, zdim, 4, row.dy, row.dz, 1, 1, 1, 0, 0, 0), 1);
    testing::internal::GetCapturedStderr();
    trx::ReferenceRecords records;
    ASSERT_TRUE(records.Reset(dense, p.measure_type));
    // The records need only the layout of this set, whose attributes are never computed. It can be
    // freed at once because the rest of the test reads the shape kept in the records.
    Free_Blocks(&dense);
    ASSERT_GT(trx::CalculAttributsRecords(ri.get(), &records, row.low, 100000, 0.5f, &p), 0);
    const TRX_BlockSet &shape = records.shape;
    // Floating blocks whose neighbourhoods reach the dark corner, or not.
    for (const auto &corner : {std::array<int, 3>{6, 7, 3}, std::array<int, 3>{13, 9, 8}}) {
      TRX_BlockSet one{};
      testing::internal::CaptureStderr();
      ASSERT_EQ(Allocate_Blocks(&one, xdim, ydim, zdim, 4, row.dy, row.dz, 1, 1, 1, 0, 0, 0), 1);
      testing::internal::GetCapturedStderr();
      CalculAttributsBlocs(fi.get(), &one, row.low, 100000, 0.5f, &p);
      // The block is copied by value, so it outlives the set freed on the next line.
      const TRX_Block bf = one.blocks[(static_cast<size_t>(corner[0]) * one.n_y + corner[1]) * one.n_z + corner[2]];
      Free_Blocks(&one);
      ASSERT_TRUE(bf.inside);
      auto lowest = [&](int c) {
        int low = c - half;
        while (low < 0) low += row.step;
        return low;
      };
      // This is the number of grid positions along an axis before any cut at the border: 2 * 8 / 3
      // + 1 = 6 for half-size 8 and step 3.
      const int m = 2 * half / row.step + 1;
      const int x0 = lowest(bf.x), y0 = lowest(bf.y), z0 = lowest(bf.z);
      const int x1 = std::min(bf.x + half, shape.n_x - 1), y1 = std::min(bf.y + half, shape.n_y - 1),
                z1 = std::min(bf.z + half, shape.n_z - 1);
      // Each axis gives its first and last candidate, the step, and the grid position of the first
      // candidate: corner 6, half-size 8 and step 3 start at -2, are moved up to 1, and so begin
      // at position 1. The strides n_x and n_x * n_y mean that x runs fastest in these arrays,
      // unlike in the order of the blocks. The two final m are the row and plane sizes of the
      // output.
      const trx::Neighbourhood nb{records.flags.get(),
                                  records.moments.get(),
                                  static_cast<ptrdiff_t>(shape.n_x),
                                  static_cast<ptrdiff_t>(shape.n_x) * shape.n_y,
                                  records.spreadIsVariance,
                                  x0, x1, row.step, (x0 - (bf.x - half)) / row.step,
                                  y0, y1, row.step, (y0 - (bf.y - half)) / row.step,
                                  z0, z1, row.step, (z0 - (bf.z - half)) / row.step,
                                  m, m};
      // Both arrays start with the same 7.0, so positions cut off at the border, which the kernel
      // has no candidate for, can still be compared between the two sets.
      std::vector<double> measures(static_cast<size_t>(m) * m * m, 7.0), ofBaseline = measures;
      const bool cc = row.measure == TRX_MEASURE_CC;
      ASSERT_TRUE((cc ? set.correlationOfNeighbourhood : set.extendedOfNeighbourhood)(
          &bf, nb, fi.get(), ri.get(), &p, false, measures.data()));
      if (!IsBaseline()) {
        ASSERT_TRUE((cc ? baseline.correlationOfNeighbourhood : baseline.extendedOfNeighbourhood)(
            &bf, nb, fi.get(), ri.get(), &p, false, ofBaseline.data()));
      }
      // The reference for each bit is the same set's candidate function, called with a list of one
      // block.
      const auto alone = cc ? set.correlationOfCandidates : set.extendedOfCandidates;
      int mismatches = 0, measured = 0;
      for (int Z = z0; Z <= z1; Z += row.step)
        for (int Y = y0; Y <= y1; Y += row.step)
          for (int X = x0; X <= x1; X += row.step) {
            // The output index counts from the uncut start of the grid, with x fastest. For corner
            // 6, half-size 8 and step 3, the candidate X = 4 is at (4 + 2) / 3 = 2 along x.
            const size_t at = (X - (bf.x - half)) / row.step +
                              m * ((Y - (bf.y - half)) / row.step +
                                   static_cast<size_t>(m) * ((Z - (bf.z - half)) / row.step));
            // Block() takes a position in the order of the blocks, z fastest, and returns a block
            // built from the records. It is held in a local because the call below needs its
            // address.
            const TRX_Block br =
                records.Block((static_cast<long long>(X) * shape.n_y + Y) * shape.n_z + Z);
            // The kernel must itself write -2.0 for an invalid candidate, as the initial 7.0 would
            // not match.
            double expected = -2.0;
            if (br.valid == 1) {
              const TRX_Block *candidate = &br;
              alone(&bf, &candidate, 1, fi.get(), ri.get(), &p, false, &expected);
              ++measured;
            }
            // Differences are counted and checked once after the loops, so a faulty kernel gives
            // one failure and not thousands.
            mismatches += std::memcmp(&expected, &measures[at], sizeof expected) != 0;
          }
      EXPECT_EQ(mismatches, 0);
      EXPECT_GT(measured, 20);
      if (!IsBaseline()) {
        // Whole arrays are compared, including the positions without a candidate, so a write
        // outside the cut ranges by one set alone would show up here.
        EXPECT_EQ(std::memcmp(measures.data(), ofBaseline.data(), measures.size() * sizeof(double)), 0)
            << "against the baseline set";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, NeighbourhoodKernels, testing::ValuesIn(trxtest::kKernelSetNames),
                         trxtest::KernelSetName);

// Binary mode keeps the bytes from being translated. A file that cannot be opened gives an empty
// string.
std::string FileBytes(const char *name)
{
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The records of a dense reference set hold, position by position, the
// flags, mean and spread of its blocks, with the same result and active
// count, for every type, with and without borders and thresholds; the
// active-voxel image made from them is the one made from the blocks.
TEST(ReferenceRecords, HoldWhatTheBlocksHold)
{
  const struct {
    const char *name;
    bool flat;
    int border;
    int low;
    int measure;
  } rows[] = {
      {"volume", false, 0, -100000, TRX_MEASURE_CC},
      {"volume thresholds", false, 0, 3, TRX_MEASURE_EXTENDED_CC},
      {"volume borders", false, 1, 3, TRX_MEASURE_CC},
      {"plane", true, 0, 3, TRX_MEASURE_CC},
      {"plane borders", true, 2, -100000, TRX_MEASURE_EXTENDED_CC},
  };
  for (const auto &row : rows)
    for (int type : trxtest::kHandledTypes) {
      SCOPED_TRACE(std::string(row.name) + " " + trxtest::TypeName(type));
      const int xdim = 19, ydim = 17, zdim = row.flat ? 1 : 13;
      Image other(type, xdim, ydim, zdim), image(type, xdim, ydim, zdim);
      FillPair(other, image, xdim, ydim, zdim);
      TRX_BlockSet set{};
      testing::internal::CaptureStderr();
      ASSERT_EQ(Allocate_Blocks(&set, xdim, ydim, zdim, 4, 4, 4, 1, 1, 1, row.border, row.border,
                                row.border),
                1);
      testing::internal::GetCapturedStderr();
      const int result = CalculAttributsBlocs(image.get(), &set, row.low, 100000, 0.5f, nullptr);
      trx::ReferenceRecords records;
      ASSERT_TRUE(records.Reset(set, row.measure));
      EXPECT_EQ(trx::CalculAttributsRecords(image.get(), &records, row.low, 100000, 0.5f, nullptr),
                result);
      EXPECT_EQ(records.shape.n_active, set.n_active);
      ASSERT_EQ(records.count, static_cast<size_t>(set.n_blocks));
      int mismatches = 0;
      for (int n = 0; n < set.n_blocks; ++n) {
        const TRX_Block &b = set.blocks[n];
        const TRX_Block r = records.Block(n);
        // The records keep a single spread, chosen by the measure passed to Reset: the variance
        // for the extended measure, the sum of squared deviations otherwise. Only that one can be
        // compared with the block.
        const double spread = row.measure == TRX_MEASURE_EXTENDED_CC ? b.variance : b.sum_sq_dev;
        const double kept = row.measure == TRX_MEASURE_EXTENDED_CC ? r.variance : r.sum_sq_dev;
        // The mean and the spread are compared as bits, because the search must give identical
        // pairs from blocks and from records.
        mismatches += r.x != b.x || r.y != b.y || r.z != b.z || r.valid != b.valid ||
                      r.inside != b.inside || std::memcmp(&r.mean, &b.mean, sizeof r.mean) != 0 ||
                      std::memcmp(&kept, &spread, sizeof kept) != 0;
      }
      EXPECT_EQ(mismatches, 0);
      if (type != TRX_TYPE_FLOAT) {
        WriteImageVoxelsActifs(nullptr, set.n_blocks, &set, image.get(), "blocks.kes", row.low,
                               100000);
        trx::WriteRecordVoxels(records, image.get(), "records.kes", row.low, 100000);
        const std::string blocks = FileBytes("blocks.kes");
        // Two missing files would both read as empty and compare equal, so the file made from the
        // blocks must first be shown to hold something.
        EXPECT_FALSE(blocks.empty());
        EXPECT_EQ(FileBytes("records.kes"), blocks);
      }
      Free_Blocks(&set);
    }
}

} // namespace
