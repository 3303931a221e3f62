// The pieces every EM classification of the tissue steps is made of: the
// random sample of voxels, the sampled intensities kept as one array per
// image, the weighted class moments, the Gaussian class densities and the
// pass that turns densities and priors into posteriors.
//
// Every loop runs through vox::parallelFor / vox::parallelReduce on chunks
// whose bounds do not depend on the thread count, sums are combined in chunk
// order, and the random draws are the serial ones (each chunk starts from
// the generator jumped to its first draw), so a classification gives the
// same bytes on any number of threads.
//
// Include from .cpp files only.
#ifndef TARN_EMCORE_H
#define TARN_EMCORE_H

#include "tarn/EmMatrix.h"
#include "vox/Kestrane.h"

#include "vox/Parallel.h"
#include "vox/Random15.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarn {
namespace em {

// The grid checks the classifications make of their inputs: the same
// dimensions (else refused), the same voxel sizes (else a warning).
inline bool sameDimensions(const vox::Kestrane& a, const vox::Kestrane& b)
{
  return a.xdim == b.xdim && a.ydim == b.ydim && a.zdim == b.zdim;
}

inline bool sameVoxelSize(const vox::Kestrane& a, const vox::Kestrane& b)
{
  return a.vx == b.vx && a.vy == b.vy && a.vz == b.vz;
}

// Voxels per chunk of the loops over the volume, and samples per chunk of
// the loops over the sample.
constexpr std::size_t chunkSize = 1 << 15;
constexpr std::size_t sampleChunk = 1 << 12;

// Number of candidate voxels (all voxels, or those where mask is not 0) in
// each chunk of the volume.
std::vector<std::size_t> candidatesPerChunk(std::size_t voxels, const uint8_t* mask);

// Calls body(chunk, voxel, generator) for every candidate voxel in
// increasing index order within each chunk, each candidate with a generator
// placed exactly where a serial loop drawing `drawsPerCandidate` values per
// candidate would be; body must draw exactly that many.  gen ends past all
// the draws.
template <class Body>
void forEachCandidate(std::size_t voxels, const uint8_t* mask, unsigned drawsPerCandidate,
                      vox::Random15& gen, Body&& body)
{
  const std::vector<std::size_t> counts = candidatesPerChunk(voxels, mask);
  std::vector<uint64_t> firstDraw(counts.size() + 1, 0);
  for (std::size_t k = 0; k < counts.size(); ++k)
    firstDraw[k + 1] = firstDraw[k] + static_cast<uint64_t>(counts[k]) * drawsPerCandidate;
  const vox::Random15 start = gen;
  vox::parallelFor(counts.size(), 1, [&](std::size_t k, std::size_t) {
    vox::Random15 g = start;
    g.jump(firstDraw[k]);
    const std::size_t end = std::min(voxels, (k + 1) * chunkSize);
    for (std::size_t i = k * chunkSize; i < end; ++i)
      if (mask == nullptr || mask[i] != 0) body(k, i, g);
  });
  gen.jump(firstDraw.back());
}

// The sample, kept as one array per quantity so that the loops over it read
// memory in order: voxel indices in increasing order; per input image the
// sampled intensities (values[i][s] is image i at index[s]); per atlas the
// sampled prior (atlas[a][s]); per class the posterior of the sample times
// 65535 (weight[c][s]).
struct Sample {
  std::vector<std::size_t> index;
  std::vector<std::vector<double>> values;
  std::vector<std::vector<uint8_t>> atlas;
  std::vector<std::vector<uint16_t>> weight;
  std::size_t size() const { return index.size(); }
};

// Takes every candidate voxel, in increasing index order, for which
// 1 / ratio > next() / 32768: one draw per candidate.  A ratio of 1 takes
// them all.
std::vector<std::size_t> drawSample(std::size_t voxels, const uint8_t* mask, double ratio,
                                    vox::Random15& gen);

// Fill the per-sample arrays from whole images, and the class images back
// from the per-sample posteriors.
void gatherValues(Sample& sample, const std::vector<const uint16_t*>& images);
void gatherAtlases(Sample& sample, const std::vector<const uint8_t*>& atlases);
void gatherWeights(Sample& sample, const std::vector<uint16_t*>& classImages);
void scatterWeights(const Sample& sample, const std::vector<uint16_t*>& classImages);

// Weighted moments of one class over the sample, the weight of sample s
// being weights[s] / 65535: W = sum of the weights; mean i = sum of
// weight * x_i / W; covariance (i, j) = sum of (x_i - mean i) weight
// (x_j - mean j) / W.  A class of weight 0 keeps means and covariances of 0
// (its covariance is then singular, which the inversion reports).
struct Moments {
  double weight = 0.0;
  std::vector<double> mean;        // n
  std::vector<double> covariance;  // n x n, row-major
};
Moments weightedMoments(const Sample& sample, const uint16_t* weights);

// The same for several classes at once, in two passes over the sample: the
// same sums in the same order, so the same bits as one class at a time.
// Samples of 1 to 4 intensities; others throw EmCovarianceMatrix::SizeNotHandled.
std::vector<Moments> weightedMoments(const Sample& sample, const std::vector<const uint16_t*>& weights);
// ... of every class of sample.weight.
std::vector<Moments> weightedMoments(const Sample& sample);

// A Gaussian class model ready for evaluation: the mean, the inverse
// covariance and the normaliser 1 / ((2 pi)^(n/2) sqrt(det)), computed once
// per class and iteration; and its prior: the sampled atlas `atlas` / 255
// times `priorScale`.
struct Gaussian {
  int n = 0;
  double mean[4] = {};
  double inverse[16] = {};
  double factor = 0.0;
  int atlas = 0;
  double priorScale = 1.0;
};
Gaussian makeGaussian(const EmMatrix& means, int row, const EmCovarianceMatrix& inverse,
                      double determinant, int atlas, double priorScale = 1.0);

// e^x, to within a unit or two of the last place of std::exp, written
// without calls or branches so that loops over arrays of it vectorise.
// Results below the smallest double are 0; NaN stays NaN.  (The loops
// vectorise where floating-point traps are not assumed: -fno-trapping-math.)
inline double expInline(double x)
{
  x = x < -746.0 ? -746.0 : x;
  x = x > 709.0 ? 709.0 : x;
  const double shifter = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
  const double n = (x * 1.4426950408889634 + shifter) - shifter;
  const double r = (x - n * 6.93147180369123816490e-01) - n * 1.90821492927058770002e-10;  // ln 2, split
  // Taylor series of e^r, |r| <= ln 2 / 2, to the 13th power.
  double p = 1.0 / 6227020800.0;
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  // 2^n in two factors, so that results down to the subnormals are reached;
  // each exponent field is built from the integer held in a double.
  const double n1 = (n * 0.5 + shifter) - shifter;
  const double n2 = n - n1;
  const double e1 = n1 + 1023.0 + shifter, e2 = n2 + 1023.0 + shifter;
  uint64_t b1, b2, bs;
  std::memcpy(&b1, &e1, sizeof b1);
  std::memcpy(&b2, &e2, sizeof b2);
  std::memcpy(&bs, &shifter, sizeof bs);
  b1 = (b1 - bs) << 52;
  b2 = (b2 - bs) << 52;
  double s1, s2;
  std::memcpy(&s1, &b1, sizeof s1);
  std::memcpy(&s2, &b2, sizeof s2);
  return p * s1 * s2;
}

// A posterior in [0, 1] as a 16-bit probability: times 65535, truncated;
// NaN gives 0 and values outside are clamped.
inline uint16_t posterior16(double p)
{
  const double v = p * 65535.0;
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<uint16_t>(v);
}

// The E step over the sample: for every sample s, N_c = density of class c
// times its prior, V = the sum over the classes, weight[c][s] = N_c / V as a
// 16-bit posterior (0 in every class when V is 0).  Returns the sum of ln V
// over the samples whose V is not 0, added chunk by chunk in chunk order (a
// voxel whose every weighted density underflows would make it minus
// infinity).
double classifySample(Sample& sample, const std::vector<Gaussian>& classes);

}  // namespace em
}  // namespace tarn

#endif
