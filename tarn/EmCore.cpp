/*
 * Draws a random sample of voxels, copies the images into per-sample arrays and classifies the
 * sample by expectation maximisation. The voxel index comes first, since the gather functions read
 * through it and size their arrays from it. For an iteration, weightedMoments turns the current
 * posteriors into class means and covariances, makeGaussian packs a mean and an inverted
 * covariance for evaluation, and classifySample overwrites the posteriors in the same Sample.
 * scatterWeights then copies them back to whole class images. Parallel chunks write disjoint
 * ranges or return sums of their own, so the loops need no locks.
 */
#include "tarn/EmCore.h"

#include <algorithm>
#include <cstring>

namespace tarn {
namespace em {

namespace {

// The number of bytes not 0 among the eight of w: the high bit of
// ((b & 0x7f) + 0x7f) | b is set exactly when byte b is not 0, and no byte
// carries into the next.
inline std::size_t bytesNotZero(uint64_t w)
{
  // The shift leaves a 1 in the lowest bit of each marked byte, and multiplying by ones adds the
  // eight bytes into the top one. That sum is at most 8, so it cannot overflow: with three marked
  // bytes the top byte is 3.
  constexpr uint64_t low7 = 0x7f7f7f7f7f7f7f7full, high = 0x8080808080808080ull, ones = 0x0101010101010101ull;
  const uint64_t set = ((((w & low7) + low7) | w) & high) >> 7;
  return static_cast<std::size_t>((set * ones) >> 56);
}

}  // namespace

std::vector<std::size_t> candidatesPerChunk(std::size_t voxels, const uint8_t* mask)
{
  // Rounds up without forming voxels + chunkSize, which could wrap: 32768 voxels give 32767 /
  // 32768 + 1 = 1 chunk and 32769 give 2. Zero needs its own case because voxels - 1 would wrap.
  const std::size_t chunks = voxels == 0 ? 0 : (voxels - 1) / chunkSize + 1;
  std::vector<std::size_t> counts(chunks);
  // With a chunk length of 1 the first argument is the chunk number itself, so the second is
  // ignored.
  vox::parallelFor(chunks, 1, [&](std::size_t k, std::size_t) {
    const std::size_t begin = k * chunkSize, end = std::min(voxels, begin + chunkSize);
    if (mask == nullptr) {
      counts[k] = end - begin;
      return;
    }
    // Eight bytes at a time, sixty-four where they all are 0.
    std::size_t c = 0, s = begin;
    // These counts must agree with the mask test in forEachCandidate, which derives the first draw
    // of each chunk from them; a miscount would shift the random numbers of the later chunks.
    for (; s + 64 <= end; s += 64) {
      uint64_t words[8], any = 0;
      // memcpy because mask + s need not be aligned for a 64-bit read.
      std::memcpy(words, mask + s, sizeof words);
      for (uint64_t w : words) any |= w;
      if (any == 0) continue;
      for (uint64_t w : words) c += bytesNotZero(w);
    }
    // chunkSize is a multiple of 64, so this loop and the bytewise one below find work only in a
    // last chunk that is cut short by voxels.
    for (; s + 8 <= end; s += 8) {
      uint64_t word;
      std::memcpy(&word, mask + s, sizeof word);
      c += bytesNotZero(word);
    }
    for (; s < end; ++s) c += mask[s] != 0;
    counts[k] = c;
  });
  return counts;
}

std::vector<std::size_t> drawSample(std::size_t voxels, const uint8_t* mask, double ratio,
                                    vox::Random15& gen)
{
  // The test below is strict: a ratio of 4 gives 0.25 and accepts draws 0 to 8191, while 8192 /
  // 32768 equals 0.25 and is refused.
  const double keep = 1.0 / ratio;
  const std::size_t chunks = voxels == 0 ? 0 : (voxels - 1) / chunkSize + 1;
  // One list per chunk lets threads append without sharing. The chunk count has to match the one
  // in candidatesPerChunk, because k from forEachCandidate indexes this vector.
  std::vector<std::vector<std::size_t>> taken(chunks);
  // The argument 1 promises one draw per candidate, so next() must be called exactly once here,
  // whether or not the voxel is kept.
  forEachCandidate(voxels, mask, 1, gen, [&](std::size_t k, std::size_t i, vox::Random15& g) {
    if (keep > g.next() / 32768.0) taken[k].push_back(i);
  });
  std::size_t total = 0;
  for (const auto& t : taken) total += t.size();
  std::vector<std::size_t> index;
  index.reserve(total);
  // Joining the lists in chunk order keeps the index increasing and independent of which thread
  // finished first.
  for (const auto& t : taken) index.insert(index.end(), t.begin(), t.end());
  return index;
}

void gatherValues(Sample& sample, const std::vector<const uint16_t*>& images)
{
  // Any earlier values are discarded. The images must reach at least to the largest sampled index,
  // which is not checked.
  sample.values.assign(images.size(), std::vector<double>(sample.size()));
  vox::parallelFor(sample.size(), sampleChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = 0; i < images.size(); ++i) {
      const uint16_t* image = images[i];
      double* out = sample.values[i].data();
      for (std::size_t s = begin; s < end; ++s) out[s] = image[sample.index[s]];
    }
  });
}

void gatherAtlases(Sample& sample, const std::vector<const uint8_t*>& atlases)
{
  sample.atlas.assign(atlases.size(), std::vector<uint8_t>(sample.size()));
  vox::parallelFor(sample.size(), sampleChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t a = 0; a < atlases.size(); ++a)
      for (std::size_t s = begin; s < end; ++s) sample.atlas[a][s] = atlases[a][sample.index[s]];
  });
}

void gatherWeights(Sample& sample, const std::vector<uint16_t*>& classImages)
{
  // Gives weightedMoments its starting posteriors when the class images already hold some;
  // classifySample later overwrites these arrays in place.
  sample.weight.assign(classImages.size(), std::vector<uint16_t>(sample.size()));
  vox::parallelFor(sample.size(), sampleChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = 0; c < classImages.size(); ++c)
      for (std::size_t s = begin; s < end; ++s) sample.weight[c][s] = classImages[c][sample.index[s]];
  });
}

// Voxels outside the sample keep what they held in the class images. The indices from drawSample
// are distinct, so no two threads write the same voxel. sample.weight must hold at least as many
// classes as classImages.
void scatterWeights(const Sample& sample, const std::vector<uint16_t*>& classImages)
{
  vox::parallelFor(sample.size(), sampleChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = 0; c < classImages.size(); ++c)
      for (std::size_t s = begin; s < end; ++s) classImages[c][sample.index[s]] = sample.weight[c][s];
  });
}

namespace {

// Chunked sums in chunk order of `width` values per sample.
template <class Body>
std::vector<double> chunkedSums(std::size_t samples, std::size_t width, Body&& body)
{
  // Floating-point addition is not associative, so the fixed chunk bounds and the fixed order of
  // combination are what make the result repeatable to the bit.
  return vox::parallelReduce(
      samples, sampleChunk, std::vector<double>(width, 0.0),
      [&](std::size_t begin, std::size_t end) {
        // The body relies on starting from zeros: secondMomentSums skips weightless classes and
        // leaves their slots untouched.
        std::vector<double> s(width, 0.0);
        body(begin, end, s.data());
        return s;
      },
      [&](std::vector<double> a, const std::vector<double>& b) {
        for (std::size_t i = 0; i < width; ++i) a[i] += b[i];
        return a;
      });
}

}  // namespace

namespace {

// One chunk's sums of the first moments of every class: per class the
// weight, then the weighted sum of each intensity.  Each weight is divided
// once and the n + 1 running sums of a class advance together, so that they
// do not wait on one another; every sum still adds its terms in sample order.
template <int N>
void firstMomentSums(const Sample& sample, const std::vector<const uint16_t*>& weights, std::size_t begin,
                     std::size_t end, double* out)
{
  const double* x[N];
  for (int i = 0; i < N; ++i) x[i] = sample.values[static_cast<std::size_t>(i)].data();
  for (std::size_t c = 0; c < weights.size(); ++c) {
    const uint16_t* w = weights[c];
    double total = 0.0, sum[N] = {};
    for (std::size_t k = begin; k < end; ++k) {
      const double wk = w[k] / 65535.0;
      total += wk;
#pragma GCC unroll 4
      for (int i = 0; i < N; ++i) sum[i] += wk * x[i][k];
    }
    // A class takes N + 1 slots, the sums first and the weight last: for N = 2, class 1 has its
    // sums in slots 3 and 4 and its weight in slot 5. momentsOfClasses reads the same layout.
    double* o = out + c * (N + 1);
    for (int i = 0; i < N; ++i) o[i] = sum[i];
    o[N] = total;
  }
}

// One chunk's weighted products of the deviations from the class means, the
// upper triangle (i <= j) row by row, for the classes of non-zero weight.
template <int N>
void secondMomentSums(const Sample& sample, const std::vector<const uint16_t*>& weights,
                      const std::vector<Moments>& moments, std::size_t begin, std::size_t end, double* out)
{
  constexpr int pairs = N * (N + 1) / 2;
  const double* x[N];
  for (int i = 0; i < N; ++i) x[i] = sample.values[static_cast<std::size_t>(i)].data();
  for (std::size_t c = 0; c < weights.size(); ++c) {
    // Such a class has no mean to deviate from, and its covariance stays 0 in momentsOfClasses.
    if (moments[c].weight == 0.0) continue;
    const uint16_t* w = weights[c];
    double m[N], sum[pairs] = {};
    for (int i = 0; i < N; ++i) m[i] = moments[c].mean[static_cast<std::size_t>(i)];
    for (std::size_t k = begin; k < end; ++k) {
      const double wk = w[k] / 65535.0;
      double d[N];
#pragma GCC unroll 4
      for (int i = 0; i < N; ++i) d[i] = x[i][k] - m[i];
      // Row i of the upper triangle starts at i N - i (i - 1) / 2.
#pragma GCC unroll 4
      for (int i = 0; i < N; ++i)
#pragma GCC unroll 4
        for (int j = i; j < N; ++j) sum[i * N - i * (i - 1) / 2 + (j - i)] += d[i] * wk * d[j];
    }
    // For N = 3 the six slots are (0,0), (0,1), (0,2), (1,1), (1,2), (2,2), the order in which
    // momentsOfClasses unpacks them.
    double* o = out + c * pairs;
    for (int p = 0; p < pairs; ++p) o[p] = sum[p];
  }
}

// The second pass needs the finished means of the first, so the two cannot be merged. N is a
// template argument to give the inner loops a fixed length.
template <int N>
std::vector<Moments> momentsOfClasses(const Sample& sample, const std::vector<const uint16_t*>& weights)
{
  const std::size_t K = weights.size();
  constexpr std::size_t n = N, pairs = n * (n + 1) / 2;
  std::vector<Moments> moments(K);
  for (Moments& m : moments) {
    m.mean.assign(n, 0.0);
    m.covariance.assign(n * n, 0.0);
  }
  // Pass 1: the weights and the weighted sums of the intensities.
  const std::vector<double> first = chunkedSums(sample.size(), K * (n + 1), [&](std::size_t begin, std::size_t end, double* s) {
    firstMomentSums<N>(sample, weights, begin, end, s);
  });
  bool any = false;
  for (std::size_t c = 0; c < K; ++c) {
    Moments& m = moments[c];
    m.weight = first[c * (n + 1) + n];
    // Skipping here avoids 0 / 0, which would put NaN into the mean.
    if (m.weight == 0.0) continue;
    any = true;
    for (std::size_t i = 0; i < n; ++i) m.mean[i] = first[c * (n + 1) + i] / m.weight;
  }
  // With no weight anywhere, as for an empty sample, the second pass would add nothing.
  if (!any) return moments;
  // Pass 2: the weighted products of the deviations.
  const std::vector<double> second = chunkedSums(sample.size(), K * pairs, [&](std::size_t begin, std::size_t end, double* s) {
    secondMomentSums<N>(sample, weights, moments, begin, end, s);
  });
  for (std::size_t c = 0; c < K; ++c) {
    Moments& m = moments[c];
    if (m.weight == 0.0) continue;
    // p advances with the upper triangle, and each entry is stored at (i, j) and (j, i), so the
    // covariance is exactly symmetric.
    std::size_t p = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i; j < n; ++j, ++p)
        m.covariance[i * n + j] = m.covariance[j * n + i] = second[c * pairs + p] / m.weight;
  }
  return moments;
}

}  // namespace

std::vector<Moments> weightedMoments(const Sample& sample, const std::vector<const uint16_t*>& weights)
{
  // Turns the run-time number of images into the compile-time N. A sample whose values were not
  // gathered has size 0 and also throws.
  switch (sample.values.size()) {
    case 1: return momentsOfClasses<1>(sample, weights);
    case 2: return momentsOfClasses<2>(sample, weights);
    case 3: return momentsOfClasses<3>(sample, weights);
    case 4: return momentsOfClasses<4>(sample, weights);
    default: throw EmCovarianceMatrix::SizeNotHandled("em::weightedMoments");
  }
}

std::vector<Moments> weightedMoments(const Sample& sample)
{
  std::vector<const uint16_t*> weights;
  for (const std::vector<uint16_t>& w : sample.weight) weights.push_back(w.data());
  return weightedMoments(sample, weights);
}

Moments weightedMoments(const Sample& sample, const uint16_t* weights)
{
  return weightedMoments(sample, std::vector<const uint16_t*>{weights}).front();
}

Gaussian makeGaussian(const EmMatrix& means, int row, const EmCovarianceMatrix& inverse,
                      double determinant, int atlas, double priorScale)
{
  Gaussian g;
  // The dimension comes from the means, and the inverse must agree with it. The limit of 4
  // protects the fixed arrays of Gaussian. The row is not checked.
  g.n = means.columns();
  if (g.n < 1 || g.n > 4 || inverse.rows() != g.n)
    throw EmCovarianceMatrix::SizeNotHandled("em::makeGaussian");
  for (int i = 0; i < g.n; ++i) g.mean[i] = means(row, i);
  for (int i = 0; i < g.n * g.n; ++i) g.inverse[i] = inverse.data()[i];
  const double pi = 3.14159265358979323846;
  // The determinant is that of the covariance, not of its inverse. For n = 1 and determinant 4 the
  // factor is 1 / (2.5066 * 2), about 0.1995. Dividing by 2.0 keeps the half power for odd n.
  g.factor = 1.0 / (std::pow(2.0 * pi, g.n / 2.0) * std::sqrt(determinant));
  g.atlas = atlas;
  g.priorScale = priorScale;
  return g;
}

namespace {

// Sizes the stack arrays of the density code, so no count may exceed it; a full sampleChunk is 16
// blocks.
constexpr std::size_t block = 256;

// N_c for the samples [begin, begin + count) of one class: the quadratic
// form, the exponential and the prior, each a loop over the block.
template <int N>
void weightedDensities(const Sample& sample, const Gaussian& g, std::size_t begin, std::size_t count,
                       double* out)
{
  double q[block];
  for (std::size_t s = 0; s < count; ++s) q[s] = 0.0;
  for (int i = 0; i < N; ++i) {
    const double* xi = sample.values[static_cast<std::size_t>(i)].data() + begin;
    for (int j = 0; j < N; ++j) {
      const double* xj = sample.values[static_cast<std::size_t>(j)].data() + begin;
      // The sum runs over the full matrix, so an off-diagonal term enters once as (i, j) and once
      // as (j, i), as the quadratic form requires.
      const double a = g.inverse[i * N + j], mi = g.mean[i], mj = g.mean[j];
      for (std::size_t s = 0; s < count; ++s) q[s] += a * (xi[s] - mi) * (xj[s] - mj);
    }
  }
  // g.atlas selects a sampled atlas, so gatherAtlases must have run. A prior byte of 51 with a
  // priorScale of 1 multiplies the density by 0.2.
  const uint8_t* prior = sample.atlas[static_cast<std::size_t>(g.atlas)].data() + begin;
  for (std::size_t s = 0; s < count; ++s)
    out[s] = expInline(-q[s] / 2) * g.factor * (prior[s] / 255.0 * g.priorScale);
}

void weightedDensities(const Sample& sample, const Gaussian& g, std::size_t begin, std::size_t count,
                       double* out)
{
  // makeGaussian admits n from 1 to 4, so the default case stands for 4.
  switch (g.n) {
    case 1: weightedDensities<1>(sample, g, begin, count, out); break;
    case 2: weightedDensities<2>(sample, g, begin, count, out); break;
    case 3: weightedDensities<3>(sample, g, begin, count, out); break;
    default: weightedDensities<4>(sample, g, begin, count, out); break;
  }
}

}  // namespace

double classifySample(Sample& sample, const std::vector<Gaussian>& classes)
{
  const std::size_t K = classes.size();
  // The arrays are reallocated only when the shape changed, so repeated iterations reuse them.
  // This has to happen before the parallel part, which writes through pointers into them.
  if (sample.weight.size() != K || (K > 0 && sample.weight[0].size() != sample.size()))
    sample.weight.assign(K, std::vector<uint16_t>(sample.size()));
  return vox::parallelReduce(
      sample.size(), sampleChunk, 0.0,
      [&](std::size_t begin, std::size_t end) {
        double logLikelihood = 0.0;
        // Laid out class by class, a block each, so that density s of class c is at c * block + s.
        std::vector<double> N(K * block);
        double V[block];
        for (std::size_t b = begin; b < end; b += block) {
          const std::size_t count = std::min(block, end - b);
          for (std::size_t c = 0; c < K; ++c) weightedDensities(sample, classes[c], b, count, &N[c * block]);
          for (std::size_t s = 0; s < count; ++s) V[s] = 0.0;
          for (std::size_t c = 0; c < K; ++c)
            for (std::size_t s = 0; s < count; ++s) V[s] += N[c * block + s];
          for (std::size_t s = 0; s < count; ++s)
            if (V[s] != 0.0) logLikelihood += std::log(V[s]);
          for (std::size_t c = 0; c < K; ++c) {
            // posterior16 of N / V, 0 where V is 0, without branches.
            uint16_t* w = sample.weight[c].data() + b;
            const double* Nc = &N[c * block];
            // Where V is 0 the division gives NaN, which the next line replaces before the integer
            // conversion. Densities 0.03 of 0.04 give 49151.25, stored as 49151. Truncation can
            // leave a voxel's posteriors short of 65535: two equal classes get 32767 each.
            for (std::size_t s = 0; s < count; ++s) {
              double v = Nc[s] / V[s] * 65535.0;
              v = V[s] != 0.0 && v > 0.0 ? v : 0.0;
              v = v < 65535.0 ? v : 65535.0;
              w[s] = static_cast<uint16_t>(static_cast<int32_t>(v));
            }
          }
        }
        return logLikelihood;
      },
      [](double a, double b) { return a + b; });
}

}  // namespace em
}  // namespace tarn
