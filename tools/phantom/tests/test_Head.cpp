/*
 * Checks the geometric side of the phantom: the tissue fractions of the analytic head, the lesions
 * placed in it, the atrophy that shrinks it and the rigid motion that moves it. The tests share
 * one head built on first use and copy it before adding lesions, since addLesions and applyLesions
 * write into the fractions they are given. Most checks rest on conservation: fractions sum to 1 in
 * a voxel, and volume lost by one tissue turns up in another.
 */
#include "tools/phantom/Head.h"

#include "vox/Parallel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace phantom;

namespace {

const Grid kGrid{40, 48, 36, 4.0, 4.0, 4.5};

// Building the head is the costly part, so it is made once, on the first call, and handed out by
// const reference. A test that changes fractions must take a copy, or later tests would see its
// lesions.
const TissueFractions& baseline()
{
  static const TissueFractions head = analyticHead(kGrid);
  return head;
}

// CSF is left out on purpose: atrophy moves volume from these tissues into CSF, so a sum that
// included CSF would hide the loss.
double brainTissue(const std::array<double, kTissueCount>& v) { return v[Gm] + v[Wm] + v[DeepGm] + v[Lesion]; }

}  // namespace

TEST(AnalyticHead, FractionsAreSixtyFourthsAddingUpToOne)
{
  const TissueFractions& f = baseline();
  std::size_t mixed = 0;
  for (std::size_t i = 0; i < kGrid.size(); ++i) {
    float sum = 0.0f;
    int pure = 0;
    for (std::size_t t = 0; t < kTissueCount; ++t) {
      const float v = f.f[t][i];
      // Multiples of 1/64 are exact in float, and so are their sums up to 1. That is why both this
      // check and the sum below can compare with equality; 0.328125 is 21/64 and passes, 0.33
      // gives 21.12 and fails.
      ASSERT_EQ(v * 64.0f, std::floor(v * 64.0f)) << "voxel " << i;
      sum += v;
      pure += v == 1.0f;
    }
    ASSERT_EQ(1.0f, sum) << "voxel " << i;
    // Counts voxels in which no tissue reaches 1, which are the ones shared between tissues.
    mixed += pure == 0;
  }
  EXPECT_GT(mixed, 0u);  // boundaries carry partial volumes
  EXPECT_EQ(1.0f, f.at(Background, 0));
  // Adding the two fractions accepts white matter, grey matter or a mixture of both here, but
  // nothing else.
  EXPECT_EQ(1.0f, f.at(Wm, kGrid.index(20, 12, 18)) + f.at(Gm, kGrid.index(20, 12, 18)));
}

TEST(AnalyticHead, HoldsEveryTissueInPlausibleShares)
{
  const std::array<double, kTissueCount> v = tissueVolumes(baseline());
  const double brain = brainTissue(v) + v[Csf];
  for (Tissue t : {Fat, Skull, Csf, Gm, Wm, DeepGm}) {
    SCOPED_TRACE(tissueName(t));
    EXPECT_GT(v[t], 0.005 * brain);
  }
  EXPECT_EQ(0.0, v[Lesion]);
  EXPECT_GT(v[Gm], 0.25 * brain);
  EXPECT_GT(v[Wm], 0.25 * brain);
}

TEST(AnalyticHead, AtrophyTurnsBrainTissueIntoCsfOnly)
{
  const TissueFractions later = analyticHead(kGrid, HeadOptions{0.03});
  const std::array<double, kTissueCount> before = tissueVolumes(baseline()), after = tissueVolumes(later);
  const double lost = brainTissue(before) - brainTissue(after);
  // The loss must reach two thirds of the 0.03 asked for; the exact amount depends on how the grid
  // samples the surfaces.
  EXPECT_GT(lost, 0.02 * brainTissue(before));
  EXPECT_LT(after[Gm], before[Gm]);
  EXPECT_LT(after[Wm], before[Wm]);
  EXPECT_NEAR(lost, after[Csf] - before[Csf], 1e-6 * lost);  // the known volume went into CSF
  // Exact equality holds because the tissues outside the brain must not change at all, not even by
  // rounding.
  for (Tissue t : {Background, Fat, Skull}) EXPECT_EQ(before[t], after[t]) << tissueName(t);
  EXPECT_THROW(analyticHead(kGrid, HeadOptions{-0.01}), std::invalid_argument);
  EXPECT_THROW(analyticHead(Grid{0, 4, 4}), std::invalid_argument);
}

TEST(AnalyticHead, AtrophyForAKnownLossLosesThatVolume)
{
  const Grid g{32, 36, 30, 5.0, 5.0, 5.5};
  const std::array<double, kTissueCount> before = tissueVolumes(analyticHead(g));
  const double target = 0.04 * (before[Gm] + before[Wm] + before[DeepGm]);
  // The third argument is the allowed error in volume, here 0.2 % of the target, and the check
  // below holds the result to that same bound.
  const double atrophy = atrophyForLoss(g, target, 0.002 * target);
  const std::array<double, kTissueCount> after = tissueVolumes(analyticHead(g, HeadOptions{atrophy}));
  EXPECT_NEAR(target, before[Gm] + before[Wm] + before[DeepGm] - after[Gm] - after[Wm] - after[DeepGm], 0.002 * target);
  // No loss asked for means exactly zero atrophy, whatever the tolerance.
  EXPECT_EQ(0.0, atrophyForLoss(g, 0.0, 1.0));
  // Asking for the whole brain tissue volume cannot be met and must throw rather than return the
  // nearest reachable value.
  EXPECT_THROW(atrophyForLoss(g, before[Gm] + before[Wm] + before[DeepGm], 1.0), std::invalid_argument);
}

TEST(Lesions, LieInPureWhiteMatterApartWithExactVolumes)
{
  TissueFractions f = baseline();
  // Works on the copy in f: the lesion fractions are written there, while the labels and the table
  // come back in truth.
  const LesionTruth truth = addLesions(f, LesionOptions{6, 4.0, 7.0, 3});
  ASSERT_EQ(6u, truth.table.size());
  const double voxel = kGrid.vx * kGrid.vy * kGrid.vz;
  for (const LesionRecord& lesion : truth.table) {
    SCOPED_TRACE(lesion.label);
    double sum = 0.0;
    int voxels = 0;
    for (std::size_t i = 0; i < kGrid.size(); ++i)
      if (truth.labels[i] == lesion.label) {
        sum += f.f[Lesion][i];
        ++voxels;
        // Lesion and remaining white matter fill the voxel together, so a partly covered edge
        // voxel, say 0.25 lesion, must keep 0.75 white matter and no third tissue.
        EXPECT_EQ(1.0f, f.f[Lesion][i] + f.f[Wm][i]);  // taken from pure white matter only
      }
    EXPECT_EQ(lesion.voxels, voxels);
    EXPECT_NEAR(lesion.volumeMm3, sum * voxel, 1e-6);
    EXPECT_NEAR(lesion.volumeMm3, lesion.ellipsoidMm3, 0.15 * lesion.ellipsoidMm3);  // supersampled ellipsoid
  }
  // At least two voxels of other tissue between any two lesions.
  for (int z = 0; z < kGrid.nz; ++z)
    for (int y = 0; y < kGrid.ny; ++y)
      for (int x = 0; x < kGrid.nx; ++x) {
        // Label 0 means no lesion, so the search around a voxel starts only from labelled ones.
        const uint16_t a = truth.labels[kGrid.index(x, y, z)];
        if (!a) continue;
        for (int dz = -2; dz <= 2; ++dz)
          for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
              const int xx = x + dx, yy = y + dy, zz = z + dz;
              if (xx < 0 || yy < 0 || zz < 0 || xx >= kGrid.nx || yy >= kGrid.ny || zz >= kGrid.nz) continue;
              const uint16_t b = truth.labels[kGrid.index(xx, yy, zz)];
              // The window reaches two voxels along each axis. Labels at x = 10 and x = 12 in the
              // same row would fail; at x = 10 and x = 13 they pass, with two free voxels between
              // them.
              ASSERT_TRUE(b == 0 || b == a) << "lesions " << a << " and " << b << " touch";
            }
      }
  for (std::size_t i = 0; i < kGrid.size(); ++i) {
    float sum = 0.0f;
    for (const Volume& v : f.f) sum += v[i];
    ASSERT_EQ(1.0f, sum);
  }
}

TEST(Lesions, FollowTheHeadToALaterDateAndFailWhenTheyCannotFit)
{
  TissueFractions first = baseline();
  const LesionTruth truth = addLesions(first, LesionOptions{4, 3.0, 5.0, 9});
  TissueFractions later = analyticHead(kGrid, HeadOptions{0.02});
  // Replays the recorded lesions in a head with atrophy. It needs a fresh head without lesions, as
  // they are written into its fractions.
  const LesionTruth again = applyLesions(later, truth.table);
  ASSERT_EQ(truth.table.size(), again.table.size());
  for (std::size_t k = 0; k < truth.table.size(); ++k) EXPECT_NEAR(truth.table[k].volumeMm3, again.table[k].volumeMm3, 1e-6);

  TissueFractions f = baseline();
  // A lesion of this size finds no place in the head, and addLesions must then throw instead of
  // returning a table with fewer entries than asked for.
  EXPECT_THROW(addLesions(f, LesionOptions{1, 60.0, 60.0, 1, 20}), std::runtime_error);
}

TEST(RigidMotion, MovesFractionsAndLabelsAlike)
{
  TissueFractions f = baseline();
  const LesionTruth truth = addLesions(f, LesionOptions{3, 4.0, 6.0, 5});
  // A whole-voxel shift moves every voxel exactly.
  const RigidMotion shift{{0.0, 0.0, 0.0}, {2 * kGrid.vx, -kGrid.vy, 0.0}};
  const TissueFractions moved = moveFractions(f, shift);
  const std::vector<uint16_t> labels = moveLabels(kGrid, truth.labels, shift);
  for (int z = 0; z < kGrid.nz; ++z)
    for (int y = 1; y < kGrid.ny; ++y)
      for (int x = 0; x < kGrid.nx - 2; ++x) {
        // The shift is +2 voxels in x and -1 in y, so voxel (5, 7, z) lands on (7, 6, z). The loop
        // bounds leave out sources whose target would fall off the grid.
        const std::size_t to = kGrid.index(x + 2, y - 1, z), from = kGrid.index(x, y, z);
        ASSERT_EQ(truth.labels[from], labels[to]);
        for (std::size_t t = 0; t < kTissueCount; ++t) ASSERT_EQ(f.f[t][from], moved.f[t][to]);
      }
  // A rotation keeps the fractions adding up to 1 and the lesion volume.
  const RigidMotion turn{{3.0, -2.0, 5.0}, {1.5, 0.5, -2.0}};
  // Unlike the whole-voxel shift, a rotation has to interpolate, so the sums and the lesion volume
  // are compared with tolerances instead of equality.
  const TissueFractions turned = moveFractions(f, turn);
  for (std::size_t i = 0; i < kGrid.size(); ++i) {
    double sum = 0.0;
    for (const Volume& v : turned.f) sum += v[i];
    ASSERT_NEAR(1.0, sum, 1e-5);
  }
  EXPECT_NEAR(tissueVolumes(f)[Lesion], tissueVolumes(turned)[Lesion], 0.03 * tissueVolumes(f)[Lesion]);
  // The matrix takes a moved point back to where it came from.
  const std::array<double, 16> m = motionMatrix(kGrid, shift);
  // Elements 3 and 7 are the x and y offsets of a matrix stored row by row. They are the negated
  // shift: +2 voxels becomes -2 * vx, and -vy becomes +vy.
  EXPECT_DOUBLE_EQ(-2 * kGrid.vx, m[3]);
  EXPECT_DOUBLE_EQ(kGrid.vy, m[7]);
  EXPECT_DOUBLE_EQ(1.0, m[0]);
}

TEST(AnalyticHead, SameBytesForOneAndEightThreads)
{
  vox::setThreadCount(1);
  TissueFractions one = analyticHead(kGrid, HeadOptions{0.01});
  const LesionTruth l1 = addLesions(one, LesionOptions{3, 3.0, 5.0, 2});
  // The motion mixes rotation with shifts of fractions of a voxel, so interpolation is part of
  // what must not depend on the thread count.
  const TissueFractions m1 = moveFractions(one, RigidMotion{{2.0, 1.0, -3.0}, {0.7, 0.0, 1.1}});
  vox::setThreadCount(8);
  TissueFractions eight = analyticHead(kGrid, HeadOptions{0.01});
  const LesionTruth l8 = addLesions(eight, LesionOptions{3, 3.0, 5.0, 2});
  const TissueFractions m8 = moveFractions(eight, RigidMotion{{2.0, 1.0, -3.0}, {0.7, 0.0, 1.1}});
  // Resets the count after the last threaded call, so that the fixed 8 does not carry over into
  // tests that run later.
  vox::setThreadCount(0);
  for (std::size_t t = 0; t < kTissueCount; ++t) {
    EXPECT_EQ(one.f[t], eight.f[t]) << tissueName(static_cast<Tissue>(t));
    EXPECT_EQ(m1.f[t], m8.f[t]) << tissueName(static_cast<Tissue>(t));
  }
  EXPECT_EQ(l1.labels, l8.labels);
}
