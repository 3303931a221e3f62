#include "tarn/EmCore.h"

#include "vox/Parallel.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace em = tarn::em;

TEST(EmCore, ExpInlineFollowsTheLibraryExponential)
{
  double worst = 0.0;
  for (double x = -745.0; x <= 709.0; x += 0.0137) {
    const double e = std::exp(x), ours = em::expInline(x);
    if (e > DBL_MIN) worst = std::max(worst, std::fabs(ours - e) / e);
  }
  EXPECT_LT(worst, 4 * DBL_EPSILON);
  EXPECT_EQ(1.0, em::expInline(0.0));
  EXPECT_EQ(0.0, em::expInline(-1e6));
  EXPECT_GT(em::expInline(-740.0), 0.0);  // subnormal results are kept
  EXPECT_NEAR(std::exp(-740.0), em::expInline(-740.0), 1e-3 * std::exp(-740.0));
  EXPECT_TRUE(std::isnan(em::expInline(std::numeric_limits<double>::quiet_NaN())));
}

TEST(EmCore, SampleDrawsFollowTheSerialOrderForAnyThreadCount)
{
  // Candidates are the mask's voxels; one draw each, in index order.
  const size_t voxels = 100000;
  std::vector<uint8_t> mask(voxels);
  for (size_t i = 0; i < voxels; ++i) mask[i] = (i * 7919) % 3 != 0;
  vox::Random15 serial(99);
  std::vector<size_t> expected;
  for (size_t i = 0; i < voxels; ++i)
    if (mask[i] && 1.0 / 4 > serial.next() / 32768.0) expected.push_back(i);
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    vox::setThreadCount(threads);
    vox::Random15 gen(99);
    EXPECT_EQ(expected, em::drawSample(voxels, mask.data(), 4, gen));
    EXPECT_EQ(serial.state(), gen.state());  // the generator ends past every draw
  }
  vox::setThreadCount(0);
  vox::Random15 all(5);
  EXPECT_EQ(voxels, em::drawSample(voxels, nullptr, 1, all).size());
}

TEST(EmCore, WeightedMomentsAndTheEStep)
{
  em::Sample sample;
  sample.index = {0, 1, 2, 3};
  sample.values = {{1, 2, 3, 10}, {2, 4, 6, 0}};
  const std::vector<uint16_t> weights = {65535, 65535, 65535, 0};
  const em::Moments m = em::weightedMoments(sample, weights.data());
  EXPECT_DOUBLE_EQ(3.0, m.weight);
  EXPECT_DOUBLE_EQ(2.0, m.mean[0]);
  EXPECT_DOUBLE_EQ(4.0, m.mean[1]);
  EXPECT_DOUBLE_EQ(2.0 / 3, m.covariance[0]);
  EXPECT_DOUBLE_EQ(4.0 / 3, m.covariance[1]);
  EXPECT_DOUBLE_EQ(4.0 / 3, m.covariance[2]);
  EXPECT_DOUBLE_EQ(8.0 / 3, m.covariance[3]);
  const std::vector<uint16_t> none(4, 0);
  const em::Moments empty = em::weightedMoments(sample, none.data());
  EXPECT_EQ(0.0, empty.weight);
  EXPECT_EQ(std::vector<double>(4, 0.0), empty.covariance);  // singular: the inversion reports it

  // Two one-dimensional classes around 0 and 10, priors from two atlases.
  em::Sample s;
  s.index = {0, 1, 2};
  s.values = {{0.0, 10.0, 1e6}};
  s.atlas = {{255, 255, 255}, {255, 255, 0}};
  tarn::EmMatrix means;
  means.allocate(2, 1);
  means(1, 0) = 10;
  tarn::EmCovarianceMatrix inverse;
  inverse.allocate(1);
  inverse(0, 0) = 1;
  const std::vector<em::Gaussian> classes = {em::makeGaussian(means, 0, inverse, 1.0, 0),
                                             em::makeGaussian(means, 1, inverse, 1.0, 1, 0.5)};
  const double logLikelihood = em::classifySample(s, classes);
  const double n0 = 1 / std::sqrt(2 * M_PI), n1 = std::exp(-50.0) / std::sqrt(2 * M_PI);
  EXPECT_EQ(em::posterior16(n0 / (n0 + 0.5 * n1)), s.weight[0][0]);
  EXPECT_EQ(em::posterior16(0.5 * n0 / (n0 * 0.5 + n1)), s.weight[1][1]);
  // The far voxel underflows in every class: 0 everywhere, and left out of the sum.
  EXPECT_EQ(0, s.weight[0][2]);
  EXPECT_EQ(0, s.weight[1][2]);
  EXPECT_NEAR(std::log(n0 + 0.5 * n1) + std::log(n1 + 0.5 * n0), logLikelihood, 1e-12);
}
