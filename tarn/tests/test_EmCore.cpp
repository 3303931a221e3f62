/*
 * Checks the EM building blocks against plain serial references computed inside the tests: the
 * exponential, the drawing of a sample, the weighted moments and the classification step. A
 * sample's channels of values and 16-bit weights go through weightedMoments(), while
 * classifySample() fills the sample's weight table and returns the log likelihood. Where results
 * must not depend on the thread count, several counts are tried and the setting is put back to 0,
 * since it belongs to no object and would carry over into later calls.
 */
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
  // Both ends stay within what a double can hold: exp(709) is about 8.2e307, and exp(-745) lies at
  // the bottom of the subnormals.
  for (double x = -745.0; x <= 709.0; x += 0.0137) {
    const double e = std::exp(x), ours = em::expInline(x);
    // Below about x = -708.4 the result is subnormal and has fewer bits, so a relative bound of a
    // few epsilons cannot hold there; that end is tested separately below.
    if (e > DBL_MIN) worst = std::max(worst, std::fabs(ours - e) / e);
  }
  EXPECT_LT(worst, 4 * DBL_EPSILON);
  EXPECT_EQ(1.0, em::expInline(0.0));
  EXPECT_EQ(0.0, em::expInline(-1e6));
  EXPECT_GT(em::expInline(-740.0), 0.0);  // subnormal results are kept
  // exp(-740) is about 85 times the smallest subnormal, so a thousandth of it rounds to 0 as a
  // tolerance and the two values must be equal.
  EXPECT_NEAR(std::exp(-740.0), em::expInline(-740.0), 1e-3 * std::exp(-740.0));
  EXPECT_TRUE(std::isnan(em::expInline(std::numeric_limits<double>::quiet_NaN())));
}

TEST(EmCore, SampleDrawsFollowTheSerialOrderForAnyThreadCount)
{
  // Candidates are the mask's voxels; one draw each, in index order.
  const size_t voxels = 100000;
  std::vector<uint8_t> mask(voxels);
  // 7919 leaves remainder 2 on division by 3, so exactly the multiples of 3 fall outside the mask,
  // 33334 of the 100000 voxels.
  for (size_t i = 0; i < voxels; ++i) mask[i] = (i * 7919) % 3 != 0;
  vox::Random15 serial(99);
  std::vector<size_t> expected;
  // The && stops at a zero mask, so such a voxel uses up no draw. A candidate is kept when next()
  // is below 8192, a quarter of 32768.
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
  // With no mask all voxels are candidates, and a ratio of 1 keeps a draw whenever 1 > next() /
  // 32768.
  EXPECT_EQ(voxels, em::drawSample(voxels, nullptr, 1, all).size());
}

// The moments of several classes at once are those of one class at a time
// as the plain two-pass formula takes them (sums per chunk of samples, the
// chunks added in order), bit for bit: any other order of the additions
// would move the classification's files.
TEST(EmCore, MomentsOfSeveralClassesAreThoseOfOneClassAtATime)
{
  const size_t size = 3 * em::sampleChunk + 777;
  for (size_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    em::Sample sample;
    sample.index.resize(size);
    sample.values.assign(n, std::vector<double>(size));
    std::vector<std::vector<uint16_t>> weights(4, std::vector<uint16_t>(size));
    uint32_t state = 12345;
    // The arithmetic wraps at 32 bits. Callers take the upper half, because the low bits of such a
    // generator repeat after short periods.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (size_t s = 0; s < size; ++s) {
      // The factor 0.37 gives values that are not exact in binary, so a changed order of additions
      // can show in the last bits.
      for (size_t i = 0; i < n; ++i) sample.values[i][s] = (next() >> 16) * 0.37 + 100.0 * i;
      for (size_t c = 0; c < 3; ++c) weights[c][s] = static_cast<uint16_t>(next() >> 16);
      weights[3][s] = 0;  // a class of no weight
    }
    std::vector<const uint16_t*> pointers;
    for (const auto& w : weights) pointers.push_back(w.data());
    for (int threads : {1, 3}) {
      SCOPED_TRACE(threads);
      vox::setThreadCount(threads);
      const std::vector<em::Moments> all = em::weightedMoments(sample, pointers);
      ASSERT_EQ(4u, all.size());
      for (size_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const uint16_t* w = weights[c].data();
        // The reference: one class, one sum at a time, chunk by chunk.
        double weight = 0.0;
        std::vector<double> mean(n, 0.0), covariance(n * n, 0.0);
        for (size_t b = 0; b < size; b += em::sampleChunk) {
          const size_t e = std::min(size, b + em::sampleChunk);
          // A chunk gets its own sum before it joins the total. Adding samples straight to the
          // total would round differently and break the exact comparison.
          double sw = 0.0;
          for (size_t k = b; k < e; ++k) sw += w[k] / 65535.0;
          weight += sw;
          for (size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            for (size_t k = b; k < e; ++k) sum += w[k] / 65535.0 * sample.values[i][k];
            mean[i] += sum;
          }
        }
        EXPECT_EQ(weight, all[c].weight);
        // A class without weight must give zeros; dividing by it here would turn the reference
        // into NaN.
        if (weight == 0.0) {
          EXPECT_EQ(std::vector<double>(n, 0.0), all[c].mean);
          EXPECT_EQ(std::vector<double>(n * n, 0.0), all[c].covariance);
          continue;
        }
        for (size_t i = 0; i < n; ++i) mean[i] /= weight;
        for (size_t b = 0; b < size; b += em::sampleChunk) {
          const size_t e = std::min(size, b + em::sampleChunk);
          for (size_t i = 0; i < n; ++i)
            for (size_t j = i; j < n; ++j) {
              // Just the upper triangle is summed. Swapping i and j changes which factor meets the
              // weight first, so the mirrored product could differ in its last bit.
              double sum = 0.0;
              for (size_t k = b; k < e; ++k)
                sum += (sample.values[i][k] - mean[i]) * (w[k] / 65535.0) * (sample.values[j][k] - mean[j]);
              covariance[i * n + j] += sum;
            }
        }
        // The assignments run from right to left: one division, then the same quotient goes into
        // both mirrored cells.
        for (size_t i = 0; i < n; ++i)
          for (size_t j = i; j < n; ++j) covariance[i * n + j] = covariance[j * n + i] = covariance[i * n + j] / weight;
        EXPECT_EQ(mean, all[c].mean);
        EXPECT_EQ(covariance, all[c].covariance);
        const em::Moments one = em::weightedMoments(sample, w);
        EXPECT_EQ(all[c].mean, one.mean);
        EXPECT_EQ(all[c].covariance, one.covariance);
      }
    }
  }
  vox::setThreadCount(0);
  em::Sample five;
  five.index = {0};
  five.values.assign(5, std::vector<double>{1.0});
  const uint16_t w = 65535;
  EXPECT_THROW(em::weightedMoments(five, &w), tarn::EmCovarianceMatrix::SizeNotHandled);
}

TEST(EmCore, WeightedMomentsAndTheEStep)
{
  em::Sample sample;
  sample.index = {0, 1, 2, 3};
  // The fourth sample has weight 0, so the means are those of 1, 2, 3 and 2, 4, 6. The covariance
  // divides by the weight 3, not by 2: (1 + 0 + 1) / 3 = 2/3.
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
  // The fifth argument picks the atlas row that serves as prior; the trailing 0.5 scales the
  // second class, as the expected posteriors below show.
  const std::vector<em::Gaussian> classes = {em::makeGaussian(means, 0, inverse, 1.0, 0),
                                             em::makeGaussian(means, 1, inverse, 1.0, 1, 0.5)};
  const double logLikelihood = em::classifySample(s, classes);
  // n0 is the unit-variance density at a class's own mean, n1 the density at distance 10, where
  // the exponent is -10 * 10 / 2 = -50.
  const double n0 = 1 / std::sqrt(2 * M_PI), n1 = std::exp(-50.0) / std::sqrt(2 * M_PI);
  EXPECT_EQ(em::posterior16(n0 / (n0 + 0.5 * n1)), s.weight[0][0]);
  EXPECT_EQ(em::posterior16(0.5 * n0 / (n0 * 0.5 + n1)), s.weight[1][1]);
  // The far voxel underflows in every class: 0 everywhere, and left out of the sum.
  EXPECT_EQ(0, s.weight[0][2]);
  EXPECT_EQ(0, s.weight[1][2]);
  EXPECT_NEAR(std::log(n0 + 0.5 * n1) + std::log(n1 + 0.5 * n0), logLikelihood, 1e-12);
}
