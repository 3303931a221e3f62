/*
 * Labels brain voxels by clustering three image contrasts, and turns a label map into three
 * byte-valued prior maps. The priors are built from smoothed class indicators and a smoothed,
 * dilated brain envelope, which are combined per voxel by an integer split that keeps the sum
 * exact. Smoothing and dilation both work one axis at a time through the same line helpers, each
 * pass reading what the previous axis wrote. Lines along one axis share no voxels, which is what
 * lets them be processed in parallel and written back in place. The public volume functions check
 * the grid and the array sizes before they index anything.
 */
#include "tools/phantom/TissuePriors.h"

#include "vox/Parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace phantom {

void checkGrid(const Grid& grid)
{
  if (grid.nx <= 0 || grid.ny <= 0 || grid.nz <= 0)
    throw std::invalid_argument("phantom grid: every dimension must be positive");
  // The negated comparison rejects NaN as well as zero and negative sizes; later code divides by
  // these spacings.
  for (double v : {grid.vx, grid.vy, grid.vz})
    if (!(v > 0.0) || !std::isfinite(v))
      throw std::invalid_argument("phantom grid: voxel sizes must be positive");
}

namespace {

void checkSize(const Grid& grid, std::size_t size, const char* what)
{
  if (size != grid.size())
    throw std::invalid_argument(std::string(what) + " does not match the grid");
}

// Lines of the volume along one axis: `count` lines of `length` voxels,
// `stride` apart inside a line; line k starts at start(k).
struct Lines {
  std::size_t count, length, stride;
  std::size_t (*startOf)(const Grid&, std::size_t);
  // Borrowed, not owned: the grid has to outlive the Lines value.
  const Grid* grid;
  std::size_t start(std::size_t k) const { return startOf(*grid, k); }
};

std::size_t startX(const Grid& g, std::size_t k) { return k * static_cast<std::size_t>(g.nx); }
std::size_t startY(const Grid& g, std::size_t k)
{
  const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny);
  return (k / nx) * nx * ny + k % nx;
}
// Lines along z start at the voxels of the first slice, whose indices are 0..nx*ny-1, so k is
// already the offset.
std::size_t startZ(const Grid&, std::size_t k) { return k; }

Lines linesAlong(const Grid& g, int axis)
{
  const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny),
                    nz = static_cast<std::size_t>(g.nz);
  // In each case count times length is the whole volume, and stride is the index step between
  // neighbours on that axis.
  if (axis == 0) return Lines{ny * nz, nx, 1, startX, &g};
  if (axis == 1) return Lines{nx * nz, ny, nx, startY, &g};
  return Lines{nx * ny, nz, nx * ny, startZ, &g};
}

double spacing(const Grid& g, int axis) { return axis == 0 ? g.vx : axis == 1 ? g.vy : g.vz; }

// Runs body(line start, lines) over every line along the axis, in fixed
// chunks of lines, so the result never depends on the thread count.
template <class Body> void forEachLine(const Lines& lines, Body body)
{
  vox::parallelFor(lines.count, 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) body(lines.start(k));
  });
}

}  // namespace

void gaussianSmooth(const Grid& grid, Volume& volume, double sigmaMm)
{
  checkGrid(grid);
  checkSize(grid, volume.size(), "volume");
  // A zero, negative or NaN sigma leaves the volume unchanged, which lets callers switch the
  // smoothing off.
  if (!(sigmaMm > 0.0)) return;
  for (int axis = 0; axis < 3; ++axis) {
    // The width is converted from mm to voxels per axis, so anisotropic grids are smoothed equally
    // in space. A sigma of 3 mm on 2 mm voxels is 1.5 voxels, with radius 6 and 13 weights.
    const double sigma = sigmaMm / spacing(grid, axis);
    const int radius = static_cast<int>(std::ceil(4.0 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    for (int i = -radius; i <= radius; ++i)
      kernel[static_cast<std::size_t>(i + radius)] = std::exp(-0.5 * (i / sigma) * (i / sigma));
    const double total = std::accumulate(kernel.begin(), kernel.end(), 0.0);
    for (double& k : kernel) k /= total;
    const Lines lines = linesAlong(grid, axis);
    forEachLine(lines, [&](std::size_t start) {
      const long n = static_cast<long>(lines.length);
      thread_local std::vector<double> in;
      in.resize(lines.length);
      // The line is copied first because the results overwrite the volume while later voxels still
      // need the original neighbours. The buffer is thread_local, so threads do not share it and
      // it is reused between lines.
      for (long i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = volume[start + static_cast<std::size_t>(i) * lines.stride];
      for (long i = 0; i < n; ++i) {
        double sum = 0.0;
        // The range is clipped to the line but the weights are not normalised again, so values
        // fall off towards the border: on a long line of ones, the end voxel keeps just over half.
        const long lo = std::max(-static_cast<long>(radius), -i), hi = std::min(static_cast<long>(radius), n - 1 - i);
        for (long d = lo; d <= hi; ++d) sum += kernel[static_cast<std::size_t>(d + radius)] * in[static_cast<std::size_t>(i + d)];
        volume[start + static_cast<std::size_t>(i) * lines.stride] = static_cast<float>(sum);
      }
    });
  }
}

Mask dilateBall(const Grid& grid, const Mask& mask, double radiusMm)
{
  checkGrid(grid);
  checkSize(grid, mask.size(), "mask");
  // Squared Euclidean distance transform in mm^2, one axis at a time (lower
  // envelope of parabolas), then a threshold at the radius.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> d(mask.size());
  // Mask voxels start at distance 0 and all others at infinity. An empty mask therefore stays
  // infinite throughout and gives an empty result for a finite radius.
  for (std::size_t i = 0; i < mask.size(); ++i) d[i] = mask[i] ? 0.0 : inf;
  for (int axis = 0; axis < 3; ++axis) {
    // Index differences are scaled by the squared voxel size, so d stays in mm^2 on anisotropic
    // grids.
    const double w2 = spacing(grid, axis) * spacing(grid, axis);
    const Lines lines = linesAlong(grid, axis);
    forEachLine(lines, [&](std::size_t start) {
      const std::size_t n = lines.length;
      thread_local std::vector<double> f, out, z;
      thread_local std::vector<std::size_t> v;
      f.resize(n);
      out.resize(n);
      z.resize(n + 1);
      v.resize(n);
      for (std::size_t i = 0; i < n; ++i) f[i] = d[start + i * lines.stride];
      // v[0..k] holds the apex positions of the parabolas on the lower envelope, and parabola j is
      // the lowest between z[j] and z[j + 1].
      std::size_t k = 0;
      bool any = false;
      for (std::size_t q = 0; q < n; ++q) {
        // A voxel without a finite distance adds no parabola; using it would put infinity minus
        // infinity into the intersection formula.
        if (f[q] == inf) continue;
        if (!any) {
          v[0] = q;
          z[0] = -inf;
          z[1] = inf;
          k = 0;
          any = true;
          continue;
        }
        double s;
        for (;;) {
          const double p = static_cast<double>(v[k]), qq = static_cast<double>(q);
          // Position where the new parabola crosses the last one kept. With w2 = 1 and both
          // heights 0, apexes at 2 and 6 give (36 - 4) / 8 = 4, the midpoint.
          s = ((f[q] + w2 * qq * qq) - (f[v[k]] + w2 * p * p)) / (2.0 * w2 * (qq - p));
          // If the crossing lies at or before the start of the last parabola's range, that
          // parabola is nowhere the lowest: drop it and compare with the one before.
          if (s <= z[k] && k > 0) {
            --k;
            continue;
          }
          break;
        }
        if (s <= z[k]) {  // k == 0 and the new parabola hides the first one
          v[0] = q;
          z[0] = -inf;
          z[1] = inf;
          continue;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = inf;
      }
      // A line with no finite entry keeps its infinities; a pass along a later axis can still
      // reach its voxels.
      if (!any) return;
      // The second pass reads the envelope from left to right. k only moves forward, so the cost
      // stays linear in the line length, and the infinite last z ends the search.
      k = 0;
      for (std::size_t q = 0; q < n; ++q) {
        while (z[k + 1] < static_cast<double>(q)) ++k;
        const double diff = static_cast<double>(q) - static_cast<double>(v[k]);
        out[q] = f[v[k]] + w2 * diff * diff;
      }
      for (std::size_t i = 0; i < n; ++i) d[start + i * lines.stride] = out[i];
    });
  }
  Mask result(mask.size());
  // The small relative margin keeps voxels lying exactly at the radius from being lost to
  // rounding. A radius of 0 returns the mask itself as 0 and 1.
  const double r2 = radiusMm * radiusMm * (1.0 + 1e-12);
  for (std::size_t i = 0; i < mask.size(); ++i) result[i] = d[i] <= r2 ? 1 : 0;
  return result;
}

std::array<uint8_t, 3> shareByLargestRemainder(double envelope, const std::array<double, 3>& fractions)
{
  // Smoothing in floating point may end slightly above 1; clamping keeps the total within 0..255
  // and so within a byte.
  const double clamped = std::min(1.0, std::max(0.0, envelope));
  // For an envelope of 0.5 the total is floor(128.0) = 128. Fractions 0.5, 0.3 and 0.2 then ask
  // for 64, 38.4 and 25.6, which floor to 64, 38 and 25; the one unit left goes to the third
  // class, giving 64, 38 and 26.
  const int total = static_cast<int>(std::floor(255.0 * clamped + 0.5));
  std::array<int, 3> part{};
  std::array<double, 3> remainder{};
  int given = 0;
  for (int c = 0; c < 3; ++c) {
    const double exact = total * std::min(1.0, std::max(0.0, fractions[static_cast<std::size_t>(c)]));
    // Capping at what is left keeps the parts from exceeding the total even if the fractions add
    // up to slightly more than 1.
    part[static_cast<std::size_t>(c)] = std::min(total - given, static_cast<int>(std::floor(exact)));
    remainder[static_cast<std::size_t>(c)] = exact - std::floor(exact);
    given += part[static_cast<std::size_t>(c)];
  }
  // The fractions sum to 1, so at most two units are left: give them to the
  // largest remainders, the lower class first on a tie.
  while (given < total) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < 3; ++c)
      if (remainder[c] > remainder[best]) best = c;
    ++part[best];
    // Below any real remainder, so the next unit goes to a different class.
    remainder[best] = -1.0;
    ++given;
  }
  return {static_cast<uint8_t>(part[0]), static_cast<uint8_t>(part[1]), static_cast<uint8_t>(part[2])};
}

TissuePriors tissuePriors(const Grid& grid, const Mask& labels, const Mask& brain, const PriorParameters& parameters)
{
  checkGrid(grid);
  checkSize(grid, labels.size(), "class labels");
  checkSize(grid, brain.size(), "brain mask");
  if (!(parameters.csfLayerMm >= 0.0) || !std::isfinite(parameters.csfLayerMm))
    throw std::invalid_argument("tissue priors: the CSF layer must be a distance of 0 mm or more");
  const std::size_t n = grid.size();
  // Works on a copy, so the caller's labels stay as they were.
  Mask layered = labels;
  if (parameters.csfLayerMm > 0.0) {
    // Only voxels outside the brain are relabelled, and any label they had is overwritten; labels
    // inside the brain are kept.
    const Mask layer = dilateBall(grid, brain, parameters.csfLayerMm);
    for (std::size_t i = 0; i < n; ++i)
      if (layer[i] && !brain[i]) layered[i] = ClassCsf;
  }
  std::array<Volume, 3> smooth;
  for (int c = 0; c < 3; ++c) {
    Volume& s = smooth[static_cast<std::size_t>(c)];
    s.assign(n, 0.0f);
    // Index c stands for label c + 1, so 0, 1 and 2 are CSF, grey and white matter. Voxels with
    // any other label count towards none of them.
    for (std::size_t i = 0; i < n; ++i) s[i] = layered[i] == c + 1 ? 1.0f : 0.0f;
    gaussianSmooth(grid, s, parameters.classSigmaMm);
  }
  // The envelope is grown from the brain mask itself, not from the CSF layer, so the layer changes
  // how a voxel is shared but not its total.
  const Mask dilated = dilateBall(grid, brain, parameters.dilationMm);
  Volume envelope(n);
  for (std::size_t i = 0; i < n; ++i) envelope[i] = dilated[i] ? 1.0f : 0.0f;
  gaussianSmooth(grid, envelope, parameters.envelopeSigmaMm);

  TissuePriors priors;
  priors.csf.assign(n, 0);
  priors.gm.assign(n, 0);
  priors.wm.assign(n, 0);
  vox::parallelFor(n, 1 << 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const double a = smooth[0][i], b = smooth[1][i], c = smooth[2][i];
      const double sum = a + b + c;
      // Dividing by the sum cancels the loss of weight near the edge of the labelled region: 0.1,
      // 0.3 and 0 become 0.25, 0.75 and 0. The threshold avoids dividing by a sum that is zero or
      // nearly so.
      const std::array<double, 3> fractions =
          sum > 1e-12 ? std::array<double, 3>{a / sum, b / sum, c / sum} : std::array<double, 3>{1.0, 0.0, 0.0};
      const std::array<uint8_t, 3> share = shareByLargestRemainder(envelope[i], fractions);
      priors.csf[i] = share[0];
      priors.gm[i] = share[1];
      priors.wm[i] = share[2];
    }
  });
  return priors;
}

TissueClassification classifyTissues(const Grid& grid, const Volume& t1, const Volume& t2, const Volume& pd,
                                     const Mask& brain, int maxIterations)
{
  checkGrid(grid);
  checkSize(grid, t1.size(), "T1 image");
  checkSize(grid, t2.size(), "T2 image");
  checkSize(grid, pd.size(), "PD image");
  checkSize(grid, brain.size(), "brain mask");
  // Row s of the feature table belongs to grid voxel voxels[s]; the labels are written back
  // through the same list at the end.
  std::vector<std::size_t> voxels;
  for (std::size_t i = 0; i < brain.size(); ++i)
    if (brain[i]) voxels.push_back(i);
  const std::size_t count = voxels.size();
  if (count < 30) throw std::invalid_argument("tissue classification: the brain mask holds too few voxels");

  // Standardised features, one row per brain voxel.
  const Volume* channels[3] = {&t1, &t2, &pd};
  std::vector<std::array<double, 3>> x(count);
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0, sum2 = 0.0;
    for (std::size_t s = 0; s < count; ++s) {
      const double v = (*channels[c])[voxels[s]];
      sum += v;
      sum2 += v * v;
    }
    const double mean = sum / static_cast<double>(count);
    // Rounding can push the difference slightly below zero for a nearly constant channel, and the
    // square root would then give NaN.
    const double var = std::max(0.0, sum2 / static_cast<double>(count) - mean * mean);
    // A channel with zero variance is divided by 1, so it is merely centred and hardly affects the
    // distances. Otherwise each channel gets unit spread and weighs equally, whatever its
    // intensity scale.
    const double sd = var > 0.0 ? std::sqrt(var) : 1.0;
    for (std::size_t s = 0; s < count; ++s) x[s][static_cast<std::size_t>(c)] = ((*channels[c])[voxels[s]] - mean) / sd;
  }

  // Start from the T1 quantiles: voxels ranked by T1 (ties by position).
  std::vector<std::size_t> rank(count);
  std::iota(rank.begin(), rank.end(), std::size_t{0});
  std::stable_sort(rank.begin(), rank.end(), [&](std::size_t a, std::size_t b) { return x[a][0] < x[b][0]; });
  std::array<std::array<double, 3>, 3> centre{};
  const double quantiles[3] = {0.10, 0.50, 0.90};
  for (int k = 0; k < 3; ++k) {
    const double n = static_cast<double>(count);
    // With the minimum of 30 voxels, the 10 % window runs from floor(1.5) = 1 up to but not
    // including ceil(4.5) = 5, so four voxels are averaged. The minimum count keeps hi above lo,
    // which the division below relies on.
    const std::size_t lo = static_cast<std::size_t>(std::max(0.0, std::floor((quantiles[k] - 0.05) * n)));
    const std::size_t hi = std::min(count, static_cast<std::size_t>(std::ceil((quantiles[k] + 0.05) * n)));
    std::array<double, 3> sum{};
    for (std::size_t r = lo; r < hi; ++r)
      for (std::size_t c = 0; c < 3; ++c) sum[c] += x[rank[r]][c];
    for (std::size_t c = 0; c < 3; ++c) centre[static_cast<std::size_t>(k)][c] = sum[c] / static_cast<double>(hi - lo);
  }

  // 255 is no cluster number, so the first iteration counts every voxel as changed and cannot
  // report convergence.
  std::vector<uint8_t> label(count, 255);
  TissueClassification result;
  for (int iteration = 0; iteration < maxIterations; ++iteration) {
    std::size_t changed = 0;
    std::array<std::array<double, 3>, 3> sum{};
    std::array<std::size_t, 3> members{};
    for (std::size_t s = 0; s < count; ++s) {
      uint8_t best = 0;
      double bestDistance = std::numeric_limits<double>::infinity();
      for (uint8_t k = 0; k < 3; ++k) {
        double d = 0.0;
        for (std::size_t c = 0; c < 3; ++c) {
          const double e = x[s][c] - centre[k][c];
          d += e * e;
        }
        // The strict comparison gives a tie to the lower cluster number, which keeps the result
        // deterministic.
        if (d < bestDistance) {
          bestDistance = d;
          best = k;
        }
      }
      if (label[s] != best) ++changed;
      label[s] = best;
      ++members[best];
      for (std::size_t c = 0; c < 3; ++c) sum[best][c] += x[s][c];
    }
    // A cluster that lost all its voxels keeps its previous centre, since it has no mean to move
    // to.
    for (std::size_t k = 0; k < 3; ++k)
      if (members[k] > 0)
        for (std::size_t c = 0; c < 3; ++c) centre[k][c] = sum[k][c] / static_cast<double>(members[k]);
    result.iterations = iteration + 1;
    // Tested after the centres are updated: unchanged labels give the same means, so labels and
    // centres agree on leaving the loop here. If the iteration limit ends it instead, converged
    // stays false and the centres have moved once since the labels were assigned.
    if (changed == 0) {
      result.converged = true;
      break;
    }
  }

  // Name the classes by their T1 centre, darkest first.
  std::array<uint8_t, 3> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return centre[a][0] < centre[b][0]; });
  std::array<uint8_t, 3> name{};
  // Inverts the ranking, from cluster number to class label. T1 centres of 0.9, -1.2 and 0.1 give
  // the order 1, 2, 0 and so the names 3, 1, 2: cluster 1 becomes CSF and cluster 0 white matter.
  for (uint8_t k = 0; k < 3; ++k) name[order[k]] = static_cast<uint8_t>(k + 1);
  result.labels.assign(grid.size(), ClassNone);
  std::array<std::size_t, 3> members{};
  for (std::size_t s = 0; s < count; ++s) {
    const uint8_t cls = name[label[s]];
    result.labels[voxels[s]] = cls;
    ++members[cls - 1u];
  }
  for (std::size_t k = 0; k < 3; ++k) {
    result.share[k] = static_cast<double>(members[k]) / static_cast<double>(count);
    // The centres are reordered like the labels, so entry k of share and of centres both describe
    // class k + 1.
    result.centres[k] = centre[order[k]];
  }
  return result;
}

}  // namespace phantom
