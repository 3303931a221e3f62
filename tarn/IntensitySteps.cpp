/*
 * Computes intensity statistics and adjusts voxel values on 16-bit images, splitting the voxels
 * into chunks for the parallel helpers. The statistics step leaves its images unchanged and needs
 * them in the right word type beforehand, while the fit, the affine map and the masking convert
 * their arguments themselves. The fit gathers whole-number sums in PairSums, turns them into a
 * line with fitLine and repeats this on the voxels nearest the line. It returns the slope first
 * and then the intercept, the order in which ApplyAffineTRSF takes them, so applying them to the
 * first image brings it close to the second.
 */
#include "tarn/IntensitySteps.h"

#include "tarn/EmMatrix.h"
#include "tarn/Progress.h"

#include "vox/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

namespace tarn {

namespace {

// A constant size keeps the chunk boundaries independent of the thread count, so that double sums
// added in chunk order round the same way on each run. The fit also indexes its per-chunk arrays
// by these boundaries.
constexpr std::size_t chunkSize = 1 << 16;

}  // namespace

// ---------------------------------------------------------------------------
// Class statistics

void computeClassStatistics(vox::Kestrane* const* images, int n, const vox::Kestrane* mask,
                            std::string prefix)
{
  static const char* const location =
      "void computeClassStatistics(Kestrane **, int, Kestrane *, std::string)";
  if (images == nullptr || n <= 0 || mask == nullptr)
    throw vox::Exception(location, "No image or no mask");
  const size_t count = mask->voxelCount();
  std::cout << "nPoints:  " << count << std::endl;
  if (mask->wordType != vox::WT_UNSIGNED_CHAR || mask->vdim != 1)
    throw vox::Exception(location, "Argument type mismatch (the mask should be unsigned char)");
  std::vector<const uint16_t*> values(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const vox::Kestrane* image = images[i];
    if (image == nullptr) throw vox::Exception(location, "No image");
    // One index k must address the same voxel in the mask and in each image, so sizes have to
    // agree and a voxel may hold one value only.
    if (image->xdim != mask->xdim || image->ydim != mask->ydim || image->zdim != mask->zdim ||
        image->vdim != 1)
      throw vox::Exception(location, "Arguments size mismatch");
    if (image->wordType != vox::WT_UNSIGNED_SHORT)
      throw vox::Exception(location, "Argument type mismatch (the images should be unsigned short)");
    values[static_cast<size_t>(i)] = static_cast<const uint16_t*>(image->data);
  }
  const uint8_t* inMask = static_cast<const uint8_t*>(mask->data);
  const size_t images_ = static_cast<size_t>(n);

  // Sums of the values are whole numbers: exact in 64 bits, whatever the
  // order of the chunks.
  struct Totals {
    uint64_t voxels = 0;
    std::vector<uint64_t> sums;
  };
  Totals totals = vox::parallelReduce(
      count, chunkSize, Totals{0, std::vector<uint64_t>(images_, 0)},
      [&](size_t begin, size_t end) {
        Totals t{0, std::vector<uint64_t>(images_, 0)};
        for (size_t k = begin; k < end; ++k)
          if (inMask[k] != 0) {
            ++t.voxels;
            for (size_t i = 0; i < images_; ++i) t.sums[i] += values[i][k];
          }
        return t;
      },
      [&](Totals a, const Totals& b) {
        a.voxels += b.voxels;
        for (size_t i = 0; i < images_; ++i) a.sums[i] += b.sums[i];
        return a;
      });
  // Has to come before the divisions by c, which would otherwise be 0 / 0.
  if (totals.voxels == 0) throw vox::Exception(location, "Empty class mask");
  const double c = static_cast<double>(totals.voxels);
  EmMatrix means;
  means.allocate(1, n);
  for (int i = 0; i < n; ++i) means(0, i) = static_cast<double>(totals.sums[static_cast<size_t>(i)]) / c;
  std::cout << "classificationSum : " << totals.voxels << std::endl;

  // Products of deviations, per pair, summed chunk by chunk in chunk order.
  const size_t pairs = images_ * images_;
  // A second pass is needed because the deviations depend on the finished means.
  std::vector<double> cross = vox::parallelReduce(
      count, chunkSize, std::vector<double>(pairs, 0.0),
      [&](size_t begin, size_t end) {
        std::vector<double> s(pairs, 0.0);
        for (size_t k = begin; k < end; ++k)
          if (inMask[k] != 0)
            for (size_t i = 0; i < images_; ++i) {
              const double di = values[i][k] - means(0, static_cast<int>(i));
              // The matrix is symmetric, so only entries with j >= i are summed; the rest of s
              // stays 0 and is filled by mirroring below.
              for (size_t j = i; j < images_; ++j)
                s[i * images_ + j] += di * (values[j][k] - means(0, static_cast<int>(j)));
            }
        return s;
      },
      [&](std::vector<double> a, const std::vector<double>& b) {
        for (size_t p = 0; p < pairs; ++p) a[p] += b[p];
        return a;
      });
  EmMatrix covariance;
  covariance.allocate(n, n);
  // Divides by the voxel count, not the count less one: the values 2 and 4 have mean 3, squared
  // deviations adding up to 2, and variance 2 / 2 = 1.
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j)
      covariance(i, j) = covariance(j, i) = cross[static_cast<size_t>(i) * images_ + j] / c;

  means.print(std::cout, "");
  // The prefix is joined as it is, without a separator: "run1_" gives "run1_mean.txt".
  means.write(prefix + "mean.txt");
  covariance.write(prefix + "covariance.txt");
}

// ---------------------------------------------------------------------------
// Robust equalisation

namespace {

// Exact sums over a set of voxel pairs: values below 2^16, squares below
// 2^32, so 2^32 voxels fit in 64 bits.
struct PairSums {
  uint64_t count = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
  void add(uint64_t a, uint64_t b)
  {
    ++count;
    x += a;
    y += b;
    xx += a * a;
    yy += b * b;
    xy += a * b;
  }
  PairSums& operator+=(const PairSums& o)
  {
    count += o.count;
    x += o.x;
    y += o.y;
    xx += o.xx;
    yy += o.yy;
    xy += o.xy;
    return *this;
  }
};

// The orthogonal regression line of the pairs; false without covariance.
bool fitLine(const PairSums& s, double& a, double& b)
{
  // The count must be above 0, which the callers ensure.
  const double m = static_cast<double>(s.count);
  const double mx = s.x / m, my = s.y / m;
  const double mxx = s.xx / m, myy = s.yy / m, mxy = s.xy / m;
  const double covariance = mxy - mx * my;
  // The same quantity, negated, is the divisor of e, so this test also prevents a division by
  // zero. On false, a and b keep their earlier values.
  if (covariance == 0.0) return false;
  const double e = ((myy - my * my) - (mxx - mx * mx)) * 0.5 / (mx * my - mxy);
  // The two roots are the slopes of the two principal axes; the one with the covariance's sign is
  // the long axis. For (0,1), (1,3), (2,5), the covariance is 4/3 and e is -0.75, so a = 1.25 +
  // 0.75 = 2 and b = 3 - 2 * 1 = 1.
  a = covariance > 0 ? std::sqrt(e * e + 1.0) - e : -e - std::sqrt(e * e + 1.0);
  b = my - a * mx;
  return true;
}

}  // namespace

std::optional<std::array<double, 2>> Robust_Affine_equalization(vox::Kestrane* image1,
                                                                vox::Kestrane* image2)
{
  std::cout << "Robust_Affine_equalization()" << std::endl;
  if (image1 == nullptr) {
    std::cout << "unable to read input image #1" << std::endl;
    return std::nullopt;
  }
  if (image2 == nullptr) {
    std::cout << "unable to read input image #2" << std::endl;
    return std::nullopt;
  }
  if (image1->xdim != image2->xdim || image1->ydim != image2->ydim || image1->zdim != image2->zdim) {
    std::cout << "images should have the same dimension" << std::endl;
    return std::nullopt;
  }
  image1->convertType(vox::WT_UNSIGNED_SHORT);
  image2->convertType(vox::WT_UNSIGNED_SHORT);
  const size_t n = image1->voxelCount();
  // Taken after the conversions, since the data is only then known to hold 16-bit values.
  const uint16_t* xs = static_cast<const uint16_t*>(image1->data);
  const uint16_t* ys = static_cast<const uint16_t*>(image2->data);
  // Rounds up, so a partial last chunk counts: 65537 voxels make 2 chunks, and chunkEnd stops the
  // second at 65537.
  const size_t chunks = n == 0 ? 0 : (n - 1) / chunkSize + 1;
  auto chunkEnd = [&](size_t k) { return std::min(n, (k + 1) * chunkSize); };

  auto noCovariance = [] {
    std::cout << "Robust_Affine_equalization: the intensities have no covariance, no line is fitted"
              << std::endl;
    return std::nullopt;
  };
  // The starting line is fitted to all voxels, as there are no residuals to select by yet.
  PairSums all = vox::parallelReduce(
      n, chunkSize, PairSums{},
      [&](size_t begin, size_t end) {
        PairSums s;
        for (size_t k = begin; k < end; ++k) s.add(xs[k], ys[k]);
        return s;
      },
      [](PairSums a, const PairSums& b) { return a += b; });
  double a = 0.0, b = 0.0;
  // The test of n comes first so that fitLine never divides by a zero count.
  if (n == 0 || !fitLine(all, a, b)) return noCovariance();

  // Three quarters of n, rounded half up: 10 voxels keep 8. It is at least 1 for any n above 0, so
  // m - 1 below is a valid position.
  const size_t m = std::min(n, static_cast<size_t>(0.75 * static_cast<double>(n) + 0.5));
  if (m == 0) {
    std::cout << "no points are kept" << std::endl;
    return std::nullopt;
  }

  // The selection reorders its input, so it works on the copy in order, while residual stays
  // indexed by voxel.
  std::vector<double> residual(n), order(n);
  std::vector<PairSums> below(chunks);
  std::vector<uint64_t> ties(chunks);
  for (int refit = 0; refit < 100; ++refit) {
    vox::parallelFor(n, chunkSize, [&](size_t begin, size_t end) {
      // The vertical distance ranks voxels as the orthogonal one would, since for a given line the
      // two differ by the constant factor sqrt(a * a + 1).
      for (size_t k = begin; k < end; ++k) residual[k] = std::fabs(ys[k] - (a * xs[k] + b));
    });
    // The m-th smallest residual is the cut-off: every voxel below it is
    // kept, and of those at it, the first ones in index order.
    std::copy(residual.begin(), residual.end(), order.begin());
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(m - 1), order.end());
    const double cut = order[m - 1];
    vox::parallelFor(chunks, 1, [&](size_t c, size_t) {
      PairSums s;
      uint64_t atCut = 0;
      for (size_t k = c * chunkSize, end = chunkEnd(c); k < end; ++k) {
        if (residual[k] < cut)
          s.add(xs[k], ys[k]);
        else if (residual[k] == cut)
          ++atCut;
      }
      below[c] = s;
      ties[c] = atCut;
    });
    PairSums kept;
    for (const PairSums& s : below) kept += s;
    // At most m - 1 residuals lie below the m-th smallest, so this cannot wrap, and the ties
    // suffice to fill the gap. With residuals 0, 1, 1, 1, m is 3 and the cut 1: one voxel is below
    // it and 2 of the 3 ties are wanted.
    uint64_t wanted = m - kept.count;
    std::vector<uint64_t> quota(chunks, 0);
    // Quotas are handed out in chunk order before the parallel pass, so which ties are kept does
    // not depend on thread timing.
    for (size_t c = 0; c < chunks && wanted > 0; ++c) {
      quota[c] = std::min(wanted, ties[c]);
      wanted -= quota[c];
    }
    vox::parallelFor(chunks, 1, [&](size_t c, size_t) {
      PairSums s;
      uint64_t left = quota[c];
      for (size_t k = c * chunkSize, end = chunkEnd(c); k < end && left > 0; ++k)
        if (residual[k] == cut) {
          s.add(xs[k], ys[k]);
          --left;
        }
      // Reuses below for the sums of the accepted ties; the earlier contents are already in kept.
      below[c] = s;
    });
    for (const PairSums& s : below) kept += s;

    const double previous = a;
    if (!fitLine(kept, a, b)) return noCovariance();
    pulseProgress();
    // Only the slope is tested, not the intercept. If it has not settled after 100 refits, the
    // last line is returned.
    if (std::fabs(a - previous) <= 0.0001) break;
  }
  std::cout << "Computed coefficient A=" << a << std::endl;
  std::cout << "Computed coefficient B=" << b << std::endl;
  return std::array<double, 2>{a, b};
}

// ---------------------------------------------------------------------------
// Affine intensity map and masking

vox::Kestrane* ApplyAffineTRSF(double a, double b, vox::Kestrane* image)
{
  if (image == nullptr)
    throw vox::Exception("Kestrane *ApplyAffineTRSF(double, double, Kestrane *)", "No image");
  std::cout << "ApplyAffineTRSF()" << std::endl;
  std::cout << "a:" << a << std::endl;
  std::cout << "b:" << b << std::endl;
  image->convertType(vox::WT_UNSIGNED_SHORT);
  uint16_t* v = static_cast<uint16_t*>(image->data);
  vox::parallelFor(image->voxelCount(), chunkSize, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      const double c = b + a * v[k];
      // Rounded half up inside, clamped outside; NaN fails both tests and
      // gives 0.  Written without branches so that the loop vectorises.
      double r = c > 0.0 ? c + 0.5 : 0.0;
      r = c > 65535.0 ? 65535.0 : r;
      // The clamps must come first, because converting an out-of-range double to an integer is
      // undefined. With a = 0.5 and b = 0, the value 3 gives 1.5, then 2.0, and is stored as 2.
      v[k] = static_cast<uint16_t>(static_cast<int32_t>(r));
    }
  });
  // The caller's own image, changed in place, not a new one.
  return image;
}

bool BinaryInter(vox::Kestrane* image, vox::Kestrane* mask, int which)
{
  if (image == nullptr || mask == nullptr)
    throw vox::Exception("bool BinaryInter(Kestrane *, Kestrane *, int)", "No image or no mask");
  std::cout << "BinaryInter()" << std::endl;
  image->convertType(vox::WT_UNSIGNED_SHORT);
  mask->convertType(vox::WT_UNSIGNED_SHORT);
  // Equal counts make each index of the loop below valid in both arrays. Both images stay
  // converted even when this fails.
  if (image->voxelCount() != mask->voxelCount()) {
    std::cout << " Error : Images do not share the same size. " << std::endl;
    return false;
  }
  // An unknown case still reports success, with the voxels not masked.
  if (which != 1 && which != 2) return true;
  std::cout << (which == 1 ? " 1st case : ima_ref*ima_float" : " 2nd case : ima_ref*(1-ima_float)")
            << std::endl;
  // The mask is taken as true where it is not 0, whatever value it holds there.
  const bool keepInside = which == 1;
  uint16_t* v = static_cast<uint16_t*>(image->data);
  const uint16_t* m = static_cast<const uint16_t*>(mask->data);
  // A voxel is cleared when its mask state differs from the one to keep: in case 2, a mask value
  // of 7 clears it and 0 leaves it.
  vox::parallelFor(image->voxelCount(), chunkSize, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k)
      if ((m[k] != 0) != keepInside) v[k] = 0;
  });
  return true;
}

}  // namespace tarn
