/*
 * Checks how tissue fractions become images: signal equations give one value per tissue,
 * synthesize mixes these values by the fractions, and bias and noise come on top. The tests take
 * one shared head with lesions and compare voxels with values worked out independently. Pure
 * voxels serve as the exact reference, since a single table entry decides them. The byte atlases
 * made from the same head are checked at the end.
 */
#include "tools/phantom/Signal.h"

#include "vox/Parallel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace phantom;

namespace {

const Grid kGrid{36, 40, 32, 4.5, 4.5, 5.0};

const TissueFractions& head()
{
  // A static local filled by a lambda, so the head and its lesions are computed once. The lesions
  // matter: without them no pure lesion voxel would exist for the mixing test.
  static const TissueFractions f = [] {
    TissueFractions h = analyticHead(kGrid);
    addLesions(h, LesionOptions{4, 4.0, 6.0, 11});
    return h;
  }();
  return f;
}

}  // namespace

TEST(SignalTable, FollowsTheSignalEquationsWithWhiteMatterAt1000)
{
  // The hand-computed values below take proton density, T1 and T2 from this table. White matter
  // under T2 comes to 0.70 * 0.9967 * 0.2865, about 0.200, before any scaling to 1000.
  const TissueTable t = relaxation15T();
  // WM 0.70/700/80 under spin echo TR 4000, TE 100, by hand.
  EXPECT_NEAR(0.70 * (1 - std::exp(-4000.0 / 700)) * std::exp(-100.0 / 80), tissueSignal(sequenceT2(), t[Wm]), 1e-12);
  // Inversion recovery with TI 2500, TR 9000 and TE 120. The magnitude is taken because the
  // bracket turns negative for tissues that have not yet recovered past zero at TI.
  EXPECT_NEAR(0.85 * std::fabs(1 - 2 * std::exp(-2500.0 / 1300) + std::exp(-9000.0 / 1300)) * std::exp(-120.0 / 180),
              tissueSignal(sequenceFlair(), t[Lesion]), 1e-12);
  // Spoiled gradient echo with a flip angle of 25 degrees, TR 20 and TE 5; the angle is turned
  // into radians for sin and cos.
  const double a = 25.0 * M_PI / 180, e1 = std::exp(-20.0 / 1000);
  EXPECT_NEAR(0.80 * std::sin(a) * (1 - e1) / (1 - std::cos(a) * e1) * std::exp(-5.0 / 100),
              tissueSignal(sequenceT1(), t[Gm]), 1e-12);

  struct Row {
    const char* name;
    Sequence sequence;
    Tissue brighter, darker;  // the contrast each sequence is made for
  };
  const Row rows[] = {{"T2", sequenceT2(), Csf, Gm},     {"T2", sequenceT2(), Gm, Wm},
                      {"PD", sequencePD(), Gm, Wm},      {"FLAIR", sequenceFlair(), Lesion, Gm},
                      {"FLAIR", sequenceFlair(), Wm, Csf}, {"T1", sequenceT1(), Wm, Gm},
                      {"T1", sequenceT1(), Gm, Csf}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.name << ": " << tissueName(r.brighter) << " over " << tissueName(r.darker));
    const auto table = signalTable(r.sequence);
    // White matter is the reference the table is scaled to, so it must come out as 1000 under each
    // of these sequences, while the background stays exactly 0.
    EXPECT_DOUBLE_EQ(1000.0, table[Wm]);
    EXPECT_EQ(0.0, table[Background]);
    EXPECT_GT(table[r.brighter], table[r.darker]);
  }
}

TEST(Synthesize, PureVoxelsEqualTheTableAndMixturesMix)
{
  const TissueFractions& f = head();
  const auto table = signalTable(sequenceFlair());
  const Volume image = synthesize(f, table);
  std::array<int, kTissueCount> pureSeen{};
  for (std::size_t i = 0; i < kGrid.size(); ++i) {
    double expected = 0.0;
    for (std::size_t t = 0; t < kTissueCount; ++t) {
      // The expected value is summed in double from the fractions, independently of how synthesize
      // does it in float.
      expected += f.f[t][i] * table[t];
      if (f.f[t][i] == 1.0f) {
        ASSERT_EQ(static_cast<float>(table[t]), image[i]) << tissueName(static_cast<Tissue>(t));
        ++pureSeen[t];
      }
    }
    // The tolerance is relative for bright voxels and falls back to an absolute 0.001 where the
    // expected signal is below 1, as in background.
    ASSERT_NEAR(expected, image[i], 1e-3 * std::max(1.0, expected));
  }
  // Guards against a test that passes because no pure voxel of a tissue was ever met.
  for (Tissue t : {Background, Csf, Gm, Wm, Lesion}) EXPECT_GT(pureSeen[t], 0) << tissueName(t);
  // As unsigned 16-bit, pure voxels hold the rounded table value.
  const auto kes = toKestrane(kGrid, image, vox::WT_UNSIGNED_SHORT);
  const auto* v = static_cast<const uint16_t*>(kes->data);
  for (std::size_t i = 0; i < kGrid.size(); ++i)
    if (f.f[Wm][i] == 1.0f) {
      ASSERT_EQ(1000, v[i]);
    }
  EXPECT_EQ(kGrid.nx, static_cast<int>(kes->xdim));
  EXPECT_FLOAT_EQ(5.0f, kes->vz);
}

TEST(Synthesize, CubicInverseBiasDividesByThePolynomial)
{
  SignalOptions options;
  options.bias = BiasKind::CubicInverse;
  // The first four coefficients belong to 1, u, v and w, the sixth to u * v and the last to w
  // cubed; poly below writes the same polynomial out.
  options.cubic = {1.0, 0.1, -0.05, 0.2, 0, 0.05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.04};
  const Volume field = biasField(kGrid, options);
  struct Probe {
    int x, y, z;
    double u, v, w;
  };
  // Coordinates run from -1 at the first voxel to +1 at the last along each axis. At the far
  // corner the polynomial is 1 + 0.1 - 0.05 + 0.2 + 0.05 + 0.04 = 1.34, so the field is about
  // 0.746.
  const Probe probes[] = {{0, 0, 0, -1, -1, -1}, {35, 39, 31, 1, 1, 1}, {35, 0, 0, 1, -1, -1}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y << "," << p.z);
    const double poly = 1.0 + 0.1 * p.u - 0.05 * p.v + 0.2 * p.w + 0.05 * p.u * p.v + 0.04 * p.w * p.w * p.w;
    EXPECT_NEAR(1.0 / poly, field[kGrid.index(p.x, p.y, p.z)], 1e-6);
  }
  const Volume plain = synthesize(head(), signalTable(sequenceT2()));
  const Volume biased = synthesize(head(), signalTable(sequenceT2()), options);
  // The bias multiplies the finished mixture. A step of 97, a prime that divides none of the
  // grid's dimensions, spreads the samples over rows and slices.
  for (std::size_t i = 0; i < kGrid.size(); i += 97) ASSERT_NEAR(plain[i] * field[i], biased[i], 1e-3f * (1 + plain[i]));

  options.bias = BiasKind::Smooth;
  const Volume smooth = biasField(kGrid, options);
  // The smooth field stays within exp(-0.15) and exp(0.15), about 0.861 to 1.162, with a small
  // margin for float rounding.
  for (float b : smooth) ASSERT_TRUE(b >= std::exp(-0.15f) - 1e-6f && b <= std::exp(0.15f) + 1e-6f);
  options.bias = BiasKind::CubicInverse;
  // The polynomial is 0.1 + u, which is zero at u = -0.1. Its inverse has no finite value there,
  // so the field must be refused.
  options.cubic = {0.1, 1.0};  // crosses zero inside the grid
  EXPECT_THROW(biasField(kGrid, options), std::invalid_argument);
}

TEST(Synthesize, RicianNoiseHasTheStatisticsOfItsSigma)
{
  SignalOptions options;
  options.noiseSigma = 40.0;
  options.seed = 77;
  const TissueFractions& f = head();
  const Volume image = synthesize(f, signalTable(sequenceT2()), options);
  double wmSum = 0.0, wmSum2 = 0.0, bgSum = 0.0;
  std::size_t wm = 0, bg = 0;
  for (std::size_t i = 0; i < kGrid.size(); ++i) {
    // Pure voxels alone are used, so the spread measured is that of the noise and not of tissue
    // mixtures.
    if (f.f[Wm][i] == 1.0f) {
      wmSum += image[i];
      wmSum2 += image[i] * image[i];
      ++wm;
    } else if (f.f[Background][i] == 1.0f) {
      bgSum += image[i];
      ++bg;
    }
  }
  // With more than 1000 voxels the standard error of the mean is below 40 / sqrt(1000), about 1.3,
  // well inside the tolerance of 5.
  ASSERT_GT(wm, 1000u);
  ASSERT_GT(bg, 1000u);
  const double mean = wmSum / wm, sd = std::sqrt(wmSum2 / wm - mean * mean);
  EXPECT_NEAR(1000.0, mean, 5.0);             // nearly Gaussian at this signal-to-noise ratio
  EXPECT_NEAR(40.0, sd, 2.0);
  // The mean of Rayleigh noise is sigma * sqrt(pi / 2), here about 50.1: taking a magnitude lifts
  // an empty background above zero.
  EXPECT_NEAR(40.0 * std::sqrt(M_PI / 2), bgSum / bg, 2.0);  // Rayleigh where there is no signal

  // Another seed or sequence draws other noise; the same draws the same.
  SignalOptions other = options;
  other.sequenceId = 1;
  EXPECT_NE(image, synthesize(f, signalTable(sequenceT2()), other));
  EXPECT_EQ(image, synthesize(f, signalTable(sequenceT2()), options));
}

TEST(Synthesize, SameBytesForOneAndEightThreads)
{
  SignalOptions options;
  options.noiseSigma = 25.0;
  options.bias = BiasKind::CubicInverse;
  // Both runs read the same shared head, so a difference can come only from synthesize or
  // phantomAtlases.
  vox::setThreadCount(1);
  const Volume one = synthesize(head(), signalTable(sequenceT1()), options);
  const auto atlasesOne = phantomAtlases(head());
  vox::setThreadCount(8);
  const Volume eight = synthesize(head(), signalTable(sequenceT1()), options);
  const auto atlasesEight = phantomAtlases(head());
  vox::setThreadCount(0);
  EXPECT_EQ(one, eight);
  for (std::size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const auto* a = static_cast<const uint8_t*>(atlasesOne[k]->data);
    const auto* b = static_cast<const uint8_t*>(atlasesEight[k]->data);
    EXPECT_TRUE(std::equal(a, a + kGrid.size(), b));
  }
}

TEST(PhantomAtlases, AreSixByteImagesWithPriorsThatFitTheBrain)
{
  const auto atlases = phantomAtlases(head());
  for (const auto& a : atlases) {
    EXPECT_EQ(vox::WT_UNSIGNED_CHAR, a->wordType);
    EXPECT_EQ(static_cast<unsigned>(kGrid.nz), a->zdim);
  }
  // Atlases 3, 4 and 5 are the CSF, grey and white matter priors, one byte per voxel.
  const auto* csf = static_cast<const uint8_t*>(atlases[3]->data);
  const auto* gm = static_cast<const uint8_t*>(atlases[4]->data);
  const auto* wm = static_cast<const uint8_t*>(atlases[5]->data);
  const HeadClasses classes = headClasses(head());
  for (std::size_t i = 0; i < kGrid.size(); ++i) {
    const int sum = csf[i] + gm[i] + wm[i];
    // The three bytes share a budget of 255. Inside the brain at least half of it must be given
    // out, so that no brain voxel is left nearly without a prior.
    ASSERT_LE(sum, 255);
    if (classes.brain[i]) {
      ASSERT_GE(sum, 128);
    }
  }
  // Deep white matter is mostly white matter in the prior.
  const std::size_t centre = kGrid.index(kGrid.nx / 2, kGrid.ny / 4, kGrid.nz / 2);
  // Makes sure the probed voxel (18, 10, 16) is pure white matter, without which the next check
  // would mean nothing.
  ASSERT_EQ(1.0f, head().at(Wm, centre));
  EXPECT_GT(wm[centre], 128);
}
