/*
 * Checks the steps that lead from images to tissue priors: classifying voxels, growing the brain
 * mask, smoothing, and sharing a byte budget among three classes. The building blocks are tested
 * first against brute force or known moments. The whole chain is then run on a ball-shaped brain
 * whose labels follow from the distance to its centre. The rule that recurs is that the three
 * priors of a voxel add up to the rounded envelope.
 */
#include "tools/phantom/TissuePriors.h"

#include "tools/phantom/Signal.h"

#include "vox/Parallel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace phantom;

TEST(ShareByLargestRemainder, SharesRound255EExactly)
{
  struct Row {
    double envelope;
    std::array<double, 3> fractions;
    std::array<int, 3> expected;
  };
  // Shares are rounded down first and the units left over go to the largest remainders. In the
  // fourth row 63.75, 63.75 and 127.5 become 63, 63 and 127, which is 253; the two missing units
  // go to the first two classes. In the fifth, 12, 57 and 57 leave two units: one goes to
  // remainder 0.8, the other to the lower of the two tied classes.
  const Row rows[] = {
      {1.0, {1.0, 0.0, 0.0}, {255, 0, 0}},
      {1.0, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {85, 85, 85}},
      {1.0, {0.5, 0.5, 0.0}, {128, 127, 0}},        // tie: the lower class first
      {1.0, {0.25, 0.25, 0.5}, {64, 64, 127}},      // 63.75 + 63.75 + 127.5
      {0.5, {0.1, 0.45, 0.45}, {13, 58, 57}},       // round(127.5) = 128; 12.8 + 57.6 + 57.6
      {0.0, {0.2, 0.3, 0.5}, {0, 0, 0}},
      {1.7, {0.0, 0.0, 1.0}, {0, 0, 255}},          // the envelope is clamped
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.envelope << ": " << r.fractions[0] << " " << r.fractions[1] << " " << r.fractions[2]);
    const std::array<uint8_t, 3> got = shareByLargestRemainder(r.envelope, r.fractions);
    const int total = got[0] + got[1] + got[2];
    // Adding 0.5 before floor rounds halves up, so 127.5 becomes 128. The envelope is capped at 1
    // first, which keeps the total within a byte.
    EXPECT_EQ(static_cast<int>(std::floor(255 * std::min(1.0, r.envelope) + 0.5)), total);
    EXPECT_EQ(r.expected, (std::array<int, 3>{got[0], got[1], got[2]}));
  }
}

TEST(DilateBall, MatchesTheBruteForceBallOnAnAnisotropicGrid)
{
  // Three different spacings, so that mixing up axes or measuring in voxels instead of mm shows
  // up.
  const Grid g{17, 13, 9, 1.0, 1.5, 2.0};
  Mask mask(g.size(), 0);
  mask[g.index(8, 6, 4)] = 1;
  mask[g.index(2, 2, 1)] = 1;
  // Lies in the last slice and one voxel from the far x and y borders, so the ball is cut off by
  // the grid.
  mask[g.index(15, 11, 8)] = 1;
  // Radius 0 must return the mask itself. The others land exactly on voxel distances: 1.5 is one
  // step in y, 3.0 is three in x or two in y, and 4.0 is two in z.
  for (double radius : {0.0, 1.5, 3.0, 4.0}) {
    SCOPED_TRACE(radius);
    const Mask got = dilateBall(g, mask, radius);
    for (int z = 0; z < g.nz; ++z)
      for (int y = 0; y < g.ny; ++y)
        for (int x = 0; x < g.nx; ++x) {
          bool near = false;
          for (int zz = 0; zz < g.nz; ++zz)
            for (int yy = 0; yy < g.ny; ++yy)
              for (int xx = 0; xx < g.nx; ++xx)
                if (mask[g.index(xx, yy, zz)]) {
                  const double d2 = std::pow((x - xx) * g.vx, 2) + std::pow((y - yy) * g.vy, 2) + std::pow((z - zz) * g.vz, 2);
                  // The small margin counts voxels lying exactly on the sphere as inside, despite
                  // rounding.
                  near = near || d2 <= radius * radius + 1e-9;
                }
          ASSERT_EQ(near ? 1 : 0, got[g.index(x, y, z)]) << x << "," << y << "," << z;
        }
  }
  // An empty mask must stay empty, with no seed to measure distances from.
  EXPECT_EQ(Mask(g.size(), 0), dilateBall(g, Mask(g.size(), 0), 3.0));
}

TEST(GaussianSmooth, KeepsMassAndWidthAwayFromTheEdges)
{
  const Grid g{41, 41, 41, 1.0, 1.0, 2.0};
  Volume v(g.size(), 0.0f);
  // A single unit voxel in the middle turns the smoothed volume into the kernel itself. The
  // nearest border is 20 mm away, over six sigmas, so practically no mass is cut off.
  v[g.index(20, 20, 20)] = 1.0f;
  gaussianSmooth(g, v, 3.0);
  const double mass = std::accumulate(v.begin(), v.end(), 0.0);
  EXPECT_NEAR(1.0, mass, 1e-5);
  double m2x = 0.0, m2z = 0.0;
  for (int z = 0; z < g.nz; ++z)
    for (int y = 0; y < g.ny; ++y)
      for (int x = 0; x < g.nx; ++x) {
        // Because the mass is 1, the sum of value times squared distance is already the variance,
        // expected at 3 * 3 = 9 square mm.
        m2x += v[g.index(x, y, z)] * std::pow((x - 20) * g.vx, 2);
        m2z += v[g.index(x, y, z)] * std::pow((z - 20) * g.vz, 2);
      }
  EXPECT_NEAR(9.0, m2x, 0.05);  // sigma in mm along every axis
  // The margin is wider in z, where sigma spans only 1.5 voxels and the kernel is sampled more
  // coarsely.
  EXPECT_NEAR(9.0, m2z, 0.3);
  EXPECT_FLOAT_EQ(v[g.index(17, 20, 20)], v[g.index(23, 20, 20)]);
}

TEST(ClassifyTissues, RecoversThePhantomsClassesFromNoisyImages)
{
  const Grid g{48, 56, 44, 3.5, 3.5, 4.0};
  const TissueFractions f = analyticHead(g);
  SignalOptions noisy;
  noisy.noiseSigma = 20.0;
  Volume images[3];
  const Sequence sequences[3] = {sequenceT1(), sequenceT2(), sequencePD()};
  for (int k = 0; k < 3; ++k) {
    // A different id per image draws different noise, so the three channels do not share their
    // errors.
    noisy.sequenceId = static_cast<uint64_t>(k);
    images[k] = synthesize(f, signalTable(sequences[k]), noisy);
  }
  const HeadClasses truth = headClasses(f);
  const TissueClassification c = classifyTissues(g, images[0], images[1], images[2], truth.brain);
  EXPECT_TRUE(c.converged);
  std::size_t pure = 0, agree = 0;
  for (std::size_t i = 0; i < g.size(); ++i) {
    if (!truth.brain[i]) {
      ASSERT_EQ(ClassNone, c.labels[i]);
      continue;
    }
    // A mixed voxel has no single right label, so agreement is counted over pure ones. Deep grey
    // matter is not among them.
    const bool isPure = f.f[Csf][i] == 1.0f || f.f[Gm][i] == 1.0f || f.f[Wm][i] == 1.0f;
    if (!isPure) continue;
    ++pure;
    agree += c.labels[i] == truth.labels[i];
  }
  EXPECT_GT(static_cast<double>(agree), 0.97 * static_cast<double>(pure));
  EXPECT_NEAR(1.0, c.share[0] + c.share[1] + c.share[2], 1e-12);
  // The first index is the class and the second the image, 0 being T1. CSF, grey and white matter
  // must therefore come in rising T1 brightness, whatever order the clustering found them in.
  EXPECT_LT(c.centres[0][0], c.centres[1][0]);  // named by T1, darkest first
  EXPECT_LT(c.centres[1][0], c.centres[2][0]);

  // With no brain voxel there is nothing to cluster, and an image whose size does not match the
  // grid cannot be indexed; both must be refused.
  EXPECT_THROW(classifyTissues(g, images[0], images[1], images[2], Mask(g.size(), 0)), std::invalid_argument);
  EXPECT_THROW(classifyTissues(g, images[0], Volume(3), images[2], truth.brain), std::invalid_argument);
}

// A ball of 9 voxels' radius on a 30^3 grid of 2 mm: white matter within
// wmRadius voxels of the centre, grey matter within gmRadius, CSF beyond.
namespace {

struct BallBrain {
  Mask brain, labels;
};

// The centre 14.5 lies between voxels 14 and 15, which makes the ball symmetric on 30 voxels.
// Voxels farther than 9 stay 0 in both masks. A gmRadius above 9 gives a brain without any CSF
// label.
BallBrain ballBrain(const Grid& g, double wmRadius, double gmRadius)
{
  BallBrain b{Mask(g.size(), 0), Mask(g.size(), 0)};
  for (int z = 0; z < g.nz; ++z)
    for (int y = 0; y < g.ny; ++y)
      for (int x = 0; x < g.nx; ++x) {
        const double r = std::sqrt(std::pow(x - 14.5, 2) + std::pow(y - 14.5, 2) + std::pow(z - 14.5, 2));
        if (r > 9.0) continue;
        const std::size_t i = g.index(x, y, z);
        b.brain[i] = 1;
        b.labels[i] = r < wmRadius ? ClassWm : r < gmRadius ? ClassGm : ClassCsf;
      }
  return b;
}

}  // namespace

TEST(TissuePriors, AddUpToTheRoundedEnvelope)
{
  const Grid g{30, 30, 30, 2.0, 2.0, 2.0};
  const BallBrain ball = ballBrain(g, 4.0, 7.5);
  const Mask &brain = ball.brain, &labels = ball.labels;
  const TissuePriors p = tissuePriors(g, labels, brain);
  // Rebuild the envelope independently: dilate, smooth, round.
  Volume e(g.size());
  // 4 mm of dilation and a sigma of 2 mm must match what tissuePriors uses when called without
  // parameters; changing those defaults breaks this test.
  const Mask dilated = dilateBall(g, brain, 4.0);
  for (std::size_t i = 0; i < g.size(); ++i) e[i] = dilated[i];
  gaussianSmooth(g, e, 2.0);
  for (std::size_t i = 0; i < g.size(); ++i) {
    const int sum = p.csf[i] + p.gm[i] + p.wm[i];
    // Smoothing can push the envelope slightly above 1 through rounding, so it is capped before
    // being scaled to 255.
    ASSERT_EQ(static_cast<int>(std::floor(255.0 * std::min(1.0f, e[i]) + 0.5)), sum) << i;
    if (brain[i]) {
      ASSERT_GE(sum, 128);
    }
  }
  // The shell voxel lies sqrt(0.5 + 6.5 * 6.5), about 6.5 voxels, from the centre. That is between
  // the radii 4 and 7.5, hence grey matter.
  const std::size_t centre = g.index(15, 15, 15), shell = g.index(15, 15, 21);
  EXPECT_GT(p.wm[centre], p.gm[centre]);
  EXPECT_GT(p.gm[shell], p.wm[shell]);
  EXPECT_EQ(0, p.csf[0] + p.gm[0] + p.wm[0]);
}

// A brain mask that ends at the cortex (no CSF label at its edge): the CSF
// layer gives the rim outside it to CSF and leaves the sums, and everything
// beyond the smoothing's reach, as they were.
TEST(TissuePriors, CsfLayerTakesTheRimOutsideTheBrain)
{
  const Grid g{30, 30, 30, 2.0, 2.0, 2.0};
  const BallBrain ball = ballBrain(g, 5.0, 10.0);
  const Mask &brain = ball.brain, &labels = ball.labels;
  // Distances decide the roles: the rim at z = 24 is about 9.53 voxels out, just beyond the ball's
  // 9, while the cortex at z = 23 is about 8.53 and still inside.
  const std::size_t centre = g.index(15, 15, 15), rim = g.index(15, 15, 24), cortex = g.index(15, 15, 23);
  ASSERT_TRUE(brain[cortex]);
  ASSERT_FALSE(brain[rim]);
  PriorParameters parameters;
  // The reference without a layer: the rim has grey matter but no CSF, so any CSF found there
  // later comes from the layer.
  const TissuePriors plain = tissuePriors(g, labels, brain, parameters);
  EXPECT_EQ(0, plain.csf[rim]);
  EXPECT_GT(plain.gm[rim], 0);
  int previous = 0;
  for (double layer : {2.0, 4.0}) {
    parameters.csfLayerMm = layer;
    const TissuePriors p = tissuePriors(g, labels, brain, parameters);
    for (std::size_t i = 0; i < g.size(); ++i)
      ASSERT_EQ(plain.csf[i] + plain.gm[i] + plain.wm[i], p.csf[i] + p.gm[i] + p.wm[i]) << layer << " " << i;
    EXPECT_LT(p.gm[rim], plain.gm[rim]) << layer;
    // previous carries the result of the thinner layer, so 4 mm must give the rim strictly more
    // CSF than 2 mm did.
    EXPECT_GT(p.csf[rim], previous) << layer;
    EXPECT_GT(p.csf[cortex], 0) << layer;
    EXPECT_EQ(plain.wm[centre], p.wm[centre]) << layer;  // 18 mm in, beyond the 12 mm kernel
    EXPECT_EQ(0, p.csf[centre]) << layer;
    previous = p.csf[rim];
  }
  // NaN needs its own case because comparisons with it are false, so a plain test for negative
  // values would let it through.
  for (double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    parameters.csfLayerMm = bad;
    EXPECT_THROW(tissuePriors(g, labels, brain, parameters), std::invalid_argument) << bad;
  }
}
