#include "tarn/FlairDebias.h"

#include "tarn/Progress.h"

#include "vox/Parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

namespace tarn {

namespace {

const char* const location =
    "void debiasFlairByBlocks(Kestrane *, Kestrane *, Kestrane *, Kestrane *, std::string, int, int, "
    "int, int, int, int, float, float)";

[[noreturn]] void fail(const std::string& message)
{
  std::cout << message << std::endl;
  throw vox::Exception(location, message);
}

// The block centres along one axis: c_i = h + i s for i < centres, every
// block [c - h, c + h] inside the axis.
struct Axis {
  int n = 0, h = 0, s = 1, centres = 0;

  Axis(int size, int block, int step) : n(size), h(block / 2), s(step)
  {
    centres = n > 2 * h ? (n - 2 * h - 1) / s + 1 : 0;
  }
  int centre(int i) const { return h + i * s; }
  // Indices of the centres whose blocks hold voxel x: first(x) .. last(x),
  // none when first > last.
  int first(int x) const
  {
    const int64_t a = static_cast<int64_t>(x) - 2 * static_cast<int64_t>(h);
    return a <= 0 ? 0 : static_cast<int>((a + s - 1) / s);
  }
  int last(int x) const { return std::min(centres - 1, x / s); }
};

// Voxel counts and value sums of the grey and white matter of one block,
// inside the working mask; exact in 64 bits.
struct BlockSums {
  int64_t g = 0, w = 0, sg = 0, sw = 0;
  BlockSums& operator+=(const BlockSums& o)
  {
    g += o.g;
    w += o.w;
    sg += o.sg;
    sw += o.sw;
    return *this;
  }
  BlockSums operator-(const BlockSums& o) const { return {g - o.g, w - o.w, sg - o.sg, sw - o.sw}; }
};

std::unique_ptr<vox::Kestrane> floatImage(const vox::Kestrane& like)
{
  return std::make_unique<vox::Kestrane>(like.xdim, like.ydim, like.zdim, vox::WT_FLOAT, 1, VM_SCALAR,
                                         like.vx, like.vy, like.vz);
}

void checkInput(const vox::Kestrane* image, const vox::Kestrane* flair, vox::WORD_TYPE type,
                const char* what)
{
  if (image == nullptr) fail(std::string("Error: missing ") + what);
  if (image->wordType != type || image->vdim != 1)
    fail(std::string("Error: ") + what +
         (type == vox::WT_UNSIGNED_SHORT ? " must be an uint16 image" : " must be an uint8 image"));
  if (flair != nullptr &&
      (image->xdim != flair->xdim || image->ydim != flair->ydim || image->zdim != flair->zdim))
    fail(std::string("Error: ") + what + " and FLAIR image should have the same size");
}

// The shared state of the passes: the inputs' voxels, the block lattice,
// the decision of each block and the images written at the end.  Each pass
// is one member, run in the order of debiasFlairByBlocks.
class BlockDebias
{
public:
  BlockDebias(const vox::Kestrane& flair, const vox::Kestrane& gm, const vox::Kestrane& wm,
              const vox::Kestrane& mask, int bx, int by, int bz, int sx, int sy, int sz);

  // Global tissue means over the working mask.
  void measureGlobalMeans();
  // The decision of each block: used or not, its tissue, mean and factor.
  void decideBlocks(float t);
  // Per working-mask voxel, the average factor of the used blocks covering it.
  void averageFactors();
  // Corrected value and bias of every voxel; the thresholds' offsets, k
  // standard deviations of each corrected tissue around its global mean.
  void correctAndMeasureSpread(float k);
  // Per voxel, the share of its used blocks in which it is above threshold.
  void countAboveThresholds();
  void write(const std::string& prefix);

private:
  // Adds (sign > 0) or subtracts the block sums of plane z to the window of
  // the current block plane.
  void addPlane(int z, int sign);

  static constexpr size_t chunk = size_t(1) << 16;

  const int bx, by, bz;
  const int X, Y, Z;
  const size_t row, plane, voxels;
  const uint16_t* value;
  const uint8_t* inGm;
  const uint8_t* inWm;
  const uint8_t* inMask;

  std::unique_ptr<vox::Kestrane> corrected, bias, count, thresholdCount, gmFraction, wmFraction;
  float* correctedValue;
  float* biasValue;
  float* countValue;
  float* thresholdValue;
  float* gmFractionValue;
  float* wmFractionValue;

  const Axis ax, ay, az;
  const size_t ncx, ncy, ncz, lattice, latticePlane;

  double gmMean = 0.0, wmMean = 0.0;
  double gmOffset = 0.0, wmOffset = 0.0;

  // Block sums, separably and in exact integers: windows along x at the
  // centres of each row, along y at the centres of each plane, and a window
  // along z that slides from one block plane to the next (planes entering
  // added, planes leaving subtracted).  The buffers are a few planes of the
  // centre lattice, reused.
  std::vector<BlockSums> rowWindows, window;

  // The decision of each block, at its lattice index.
  std::vector<uint8_t> label;
  std::vector<double> factor, blockMean;
};

BlockDebias::BlockDebias(const vox::Kestrane& flair, const vox::Kestrane& gm, const vox::Kestrane& wm,
                         const vox::Kestrane& mask, int bx_, int by_, int bz_, int sx, int sy, int sz)
    : bx(bx_), by(by_), bz(bz_),
      X(static_cast<int>(flair.xdim)), Y(static_cast<int>(flair.ydim)), Z(static_cast<int>(flair.zdim)),
      row(static_cast<size_t>(X)), plane(row * static_cast<size_t>(Y)), voxels(flair.voxelCount()),
      value(static_cast<const uint16_t*>(flair.data)), inGm(static_cast<const uint8_t*>(gm.data)),
      inWm(static_cast<const uint8_t*>(wm.data)), inMask(static_cast<const uint8_t*>(mask.data)),
      corrected(floatImage(flair)), bias(floatImage(flair)), count(floatImage(flair)),
      thresholdCount(floatImage(flair)), gmFraction(floatImage(flair)), wmFraction(floatImage(flair)),
      correctedValue(static_cast<float*>(corrected->data)), biasValue(static_cast<float*>(bias->data)),
      countValue(static_cast<float*>(count->data)), thresholdValue(static_cast<float*>(thresholdCount->data)),
      gmFractionValue(static_cast<float*>(gmFraction->data)), wmFractionValue(static_cast<float*>(wmFraction->data)),
      ax(X, bx, sx), ay(Y, by, sy), az(Z, bz, sz),
      ncx(static_cast<size_t>(ax.centres)), ncy(static_cast<size_t>(ay.centres)),
      ncz(static_cast<size_t>(az.centres)), lattice(ncx * ncy * ncz), latticePlane(ncx * ncy)
{
}

void BlockDebias::measureGlobalMeans()
{
  const BlockSums global = vox::parallelReduce(
      voxels, chunk, BlockSums{},
      [&](size_t begin, size_t end) {
        BlockSums s;
        for (size_t v = begin; v < end; ++v)
          if (inMask[v] != 0) {
            if (inGm[v] != 0) {
              ++s.g;
              s.sg += value[v];
            }
            if (inWm[v] != 0) {
              ++s.w;
              s.sw += value[v];
            }
          }
        return s;
      },
      [](BlockSums a, const BlockSums& b) { return a += b; });
  gmMean = static_cast<double>(global.sg) / static_cast<double>(global.g);
  wmMean = static_cast<double>(global.sw) / static_cast<double>(global.w);
  std::cout << "target gm mean: " << gmMean << std::endl;
  std::cout << "target wm mean: " << wmMean << std::endl;
}

void BlockDebias::addPlane(int z, int sign)
{
  vox::parallelFor(static_cast<size_t>(Y), 16, [&](size_t y0, size_t y1) {
    std::vector<BlockSums> prefix(row + 1);
    for (size_t y = y0; y < y1; ++y) {
      const size_t base = static_cast<size_t>(z) * plane + y * row;
      for (size_t x = 0; x < row; ++x) {
        BlockSums q = prefix[x];
        const size_t v = base + x;
        if (inMask[v] != 0) {
          if (inGm[v] != 0) {
            ++q.g;
            q.sg += value[v];
          }
          if (inWm[v] != 0) {
            ++q.w;
            q.sw += value[v];
          }
        }
        prefix[x + 1] = q;
      }
      BlockSums* out = &rowWindows[y * ncx];
      for (size_t i = 0; i < ncx; ++i) {
        const int c = ax.centre(static_cast<int>(i));
        out[i] = prefix[static_cast<size_t>(c + ax.h + 1)] - prefix[static_cast<size_t>(c - ax.h)];
      }
    }
  });
  vox::parallelFor(ncy, 16, [&](size_t j0, size_t j1) {
    for (size_t j = j0; j < j1; ++j) {
      const int c = ay.centre(static_cast<int>(j));
      for (size_t i = 0; i < ncx; ++i) {
        BlockSums sum;
        for (int y = c - ay.h; y <= c + ay.h; ++y) sum += rowWindows[static_cast<size_t>(y) * ncx + i];
        BlockSums& w = window[j * ncx + i];
        if (sign > 0)
          w += sum;
        else
          w = w - sum;
      }
    }
  });
}

void BlockDebias::decideBlocks(float t)
{
  rowWindows.assign(static_cast<size_t>(Y) * ncx, BlockSums{});
  window.assign(latticePlane, BlockSums{});
  label.assign(lattice, 0);
  factor.assign(lattice, 0.0);
  blockMean.assign(lattice, 0.0);
  // With a centre, every block size is within the image's: no overflow.
  const int64_t needed = lattice > 0 ? static_cast<int64_t>(bx) * by * bz / 8 : 0;
  int low = 0, high = -1;  // planes in the window
  for (size_t l = 0; l < ncz; ++l) {
    std::cout << "." << std::flush;
    const int cz = az.centre(static_cast<int>(l));
    if (cz - az.h > high) {
      std::fill(window.begin(), window.end(), BlockSums{});
      low = cz - az.h;
      high = low - 1;
    }
    for (; low < cz - az.h; ++low) addPlane(low, -1);
    for (; high < cz + az.h; ++high) addPlane(high + 1, +1);
    vox::parallelFor(latticePlane, 256, [&](size_t b0, size_t b1) {
      for (size_t b = b0; b < b1; ++b) {
        const BlockSums& s = window[b];
        const size_t at = l * latticePlane + b;
        const size_t j = b / ncx, i = b % ncx;
        const size_t centre = static_cast<size_t>(cz) * plane +
                              static_cast<size_t>(ay.centre(static_cast<int>(j))) * row +
                              static_cast<size_t>(ax.centre(static_cast<int>(i)));
        double gFraction = 0.0;
        if (s.g + s.w > 0) {
          gFraction = static_cast<double>(s.g) / static_cast<double>(s.g + s.w);
          gmFractionValue[centre] = static_cast<float>(gFraction);
          wmFractionValue[centre] = static_cast<float>(static_cast<double>(s.w) / static_cast<double>(s.g + s.w));
        }
        const bool grey = gFraction > t;
        const double target = grey ? gmMean : wmMean;
        const int64_t n = grey ? s.g : s.w;
        const int64_t sum = grey ? s.sg : s.sw;
        if (n <= needed || sum == 0) continue;
        const double m = static_cast<double>(sum) / static_cast<double>(n);
        double ratio = m / target;
        if (ratio < 1) ratio = target / m;
        if (!(ratio < 3)) continue;
        label[at] = s.w > s.g ? 1 : 2;
        blockMean[at] = m;
        factor[at] = target / m;
      }
    });
    pulseProgress();
  }
}

void BlockDebias::averageFactors()
{
  // Over the used blocks that cover each voxel: the sum of the factors and
  // their number; separably, along z, then y, then x.
  if (lattice > 0)
    vox::parallelFor(static_cast<size_t>(Z), 1, [&](size_t z0, size_t z1) {
      std::vector<double> gz(latticePlane), hy(ncx);
      std::vector<uint32_t> nz(latticePlane), ny(ncx);
      for (size_t z = z0; z < z1; ++z) {
        const int zf = az.first(static_cast<int>(z)), zl = az.last(static_cast<int>(z));
        if (zf > zl) continue;
        for (size_t b = 0; b < latticePlane; ++b) {
          double f = 0.0;
          uint32_t n = 0;
          for (int l = zf; l <= zl; ++l) {
            const size_t at = static_cast<size_t>(l) * latticePlane + b;
            f += factor[at];
            n += label[at] != 0;
          }
          gz[b] = f;
          nz[b] = n;
        }
        for (int y = 0; y < Y; ++y) {
          const int yf = ay.first(y), yl = ay.last(y);
          if (yf > yl) continue;
          for (size_t i = 0; i < ncx; ++i) {
            double f = 0.0;
            uint32_t n = 0;
            for (int j = yf; j <= yl; ++j) {
              f += gz[static_cast<size_t>(j) * ncx + i];
              n += nz[static_cast<size_t>(j) * ncx + i];
            }
            hy[i] = f;
            ny[i] = n;
          }
          const size_t base = z * plane + static_cast<size_t>(y) * row;
          for (int x = 0; x < X; ++x) {
            const size_t v = base + static_cast<size_t>(x);
            if (inMask[v] == 0) continue;
            double f = 0.0;
            uint32_t n = 0;
            for (int i = ax.first(x), il = ax.last(x); i <= il; ++i) {
              f += hy[static_cast<size_t>(i)];
              n += ny[static_cast<size_t>(i)];
            }
            if (n == 0) continue;
            countValue[v] = static_cast<float>(n);
            correctedValue[v] = static_cast<float>(value[v] * (f / n));
          }
        }
      }
    });
  pulseProgress();
}

void BlockDebias::correctAndMeasureSpread(float k)
{
  struct Spread {
    double gm = 0.0, wm = 0.0;
    uint64_t ng = 0, nw = 0;
  };
  const Spread spread = vox::parallelReduce(
      voxels, chunk, Spread{},
      [&](size_t begin, size_t end) {
        Spread s;
        for (size_t v = begin; v < end; ++v) {
          if (countValue[v] != 0) {
            biasValue[v] = value[v] != 0 ? correctedValue[v] / static_cast<float>(value[v]) : 0.0f;
          } else {
            correctedValue[v] = value[v];
            biasValue[v] = 1.0f;
          }
          if (inMask[v] == 0) continue;
          if (inGm[v] != 0) {
            const double d = correctedValue[v] - gmMean;
            s.gm += d * d;
            ++s.ng;
          }
          if (inWm[v] != 0) {
            const double d = correctedValue[v] - wmMean;
            s.wm += d * d;
            ++s.nw;
          }
        }
        return s;
      },
      [](Spread a, const Spread& b) {
        a.gm += b.gm;
        a.wm += b.wm;
        a.ng += b.ng;
        a.nw += b.nw;
        return a;
      });
  pulseProgress();
  const double gmSd = std::sqrt(spread.gm / static_cast<double>(spread.ng));
  const double wmSd = std::sqrt(spread.wm / static_cast<double>(spread.nw));
  std::cout << "Wm std dev: " << wmSd << std::endl;
  std::cout << "Gm std dev: " << gmSd << std::endl;
  std::cout << "factor: " << k << std::endl;
  gmOffset = k * gmSd;
  wmOffset = k * wmSd;
  std::cout << "Gm Threshold: " << gmMean + gmOffset << std::endl;
  std::cout << "Wm Threshold: " << wmMean + wmOffset << std::endl;
}

void BlockDebias::countAboveThresholds()
{
  // The block thresholds first.  The lowest and highest thresholds over the
  // blocks of a voxel (separable, as the sums) settle most voxels: at or
  // below the lowest it is above none, above the highest above all; only the
  // others count their blocks.
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> lowThreshold(lattice, inf), highThreshold(lattice, -inf);
  for (size_t l = 0; l < lattice; ++l)
    if (label[l] != 0)
      lowThreshold[l] = highThreshold[l] =
          static_cast<float>(blockMean[l] + (label[l] == 1 ? wmOffset : gmOffset));
  for (size_t l = 0; l < ncz; ++l) {
    std::cout << "." << std::flush;
    pulseProgress();
  }
  if (lattice > 0)
    vox::parallelFor(static_cast<size_t>(Z), 1, [&](size_t z0, size_t z1) {
      std::vector<float> gzLow(latticePlane), gzHigh(latticePlane), hyLow(ncx), hyHigh(ncx);
      for (size_t z = z0; z < z1; ++z) {
        const int zf = az.first(static_cast<int>(z)), zl = az.last(static_cast<int>(z));
        if (zf > zl) continue;
        for (size_t b = 0; b < latticePlane; ++b) {
          float lo = inf, hi = -inf;
          for (int l = zf; l <= zl; ++l) {
            lo = std::min(lo, lowThreshold[static_cast<size_t>(l) * latticePlane + b]);
            hi = std::max(hi, highThreshold[static_cast<size_t>(l) * latticePlane + b]);
          }
          gzLow[b] = lo;
          gzHigh[b] = hi;
        }
        for (int y = 0; y < Y; ++y) {
          const int yf = ay.first(y), yl = ay.last(y);
          if (yf > yl) continue;
          for (size_t i = 0; i < ncx; ++i) {
            float lo = inf, hi = -inf;
            for (int j = yf; j <= yl; ++j) {
              lo = std::min(lo, gzLow[static_cast<size_t>(j) * ncx + i]);
              hi = std::max(hi, gzHigh[static_cast<size_t>(j) * ncx + i]);
            }
            hyLow[i] = lo;
            hyHigh[i] = hi;
          }
          const size_t base = z * plane + static_cast<size_t>(y) * row;
          for (int x = 0; x < X; ++x) {
            const size_t v = base + static_cast<size_t>(x);
            if (countValue[v] == 0) continue;
            const int xf = ax.first(x), xl = ax.last(x);
            float lo = inf, hi = -inf;
            for (int i = xf; i <= xl; ++i) {
              lo = std::min(lo, hyLow[static_cast<size_t>(i)]);
              hi = std::max(hi, hyHigh[static_cast<size_t>(i)]);
            }
            const float f = value[v];
            if (!(f > lo)) continue;
            const unsigned covering = static_cast<unsigned>(countValue[v]);
            unsigned above = covering;
            if (!(f > hi)) {
              above = 0;
              for (int l = zf; l <= zl; ++l)
                for (int j = yf; j <= yl; ++j) {
                  const float* th = &lowThreshold[(static_cast<size_t>(l) * ncy + static_cast<size_t>(j)) * ncx];
                  for (int i = xf; i <= xl; ++i) above += f > th[i];
                }
            }
            // 1 / count added once per block, as the blocks come.
            const float share = 1.0f / countValue[v];
            float sum = 0.0f;
            for (unsigned a = 0; a < above; ++a) sum += share;
            thresholdValue[v] = sum;
          }
        }
      }
    });
  pulseProgress();
}

void BlockDebias::write(const std::string& prefix)
{
  std::cout << "Writing back the FLAIR image..." << std::endl;
  // Values up to three times the input's: clamp before the cut to 16 bits.
  vox::parallelFor(voxels, chunk, [&](size_t begin, size_t end) {
    for (size_t v = begin; v < end; ++v)
      correctedValue[v] = std::min(std::max(correctedValue[v], 0.0f), 65535.0f);
  });
  corrected->convertType(vox::WT_UNSIGNED_SHORT);
  corrected->write((prefix + "_nobias.kes.gz").c_str());
  count->write((prefix + "_quotient.kes.gz").c_str());
  thresholdCount->write((prefix + "_threshold.kes.gz").c_str());
  gmFraction->write((prefix + "_gmNumber.kes.gz").c_str());
  wmFraction->write((prefix + "_wmNumber.kes.gz").c_str());
  bias->write((prefix + "_bias.kes.gz").c_str());
}

}  // namespace

void debiasFlairByBlocks(const vox::Kestrane* flair, const vox::Kestrane* gm, const vox::Kestrane* wm,
                         const vox::Kestrane* mask, std::string prefix, int bx, int by, int bz,
                         int sx, int sy, int sz, float k, float t)
{
  std::cout << "gm fraction thr " << t << std::endl;
  if (bx % 2 == 0 || by % 2 == 0 || bz % 2 == 0) fail("Error: bx or by or bz is not odd");
  if (bx < 1 || by < 1 || bz < 1) fail("Error: bx, by and bz must be at least 1");
  if (sx < 1 || sy < 1 || sz < 1) fail("Error: sx, sy and sz must be at least 1");
  checkInput(flair, nullptr, vox::WT_UNSIGNED_SHORT, "FLAIR image");
  checkInput(gm, flair, vox::WT_UNSIGNED_CHAR, "grey-matter mask");
  checkInput(wm, flair, vox::WT_UNSIGNED_CHAR, "white-matter mask");
  checkInput(mask, flair, vox::WT_UNSIGNED_CHAR, "working mask");

  BlockDebias passes(*flair, *gm, *wm, *mask, bx, by, bz, sx, sy, sz);
  passes.measureGlobalMeans();
  std::cout << bx << ", " << by << ", " << bz << std::endl;
  std::cout << bx / 2 << ", " << by / 2 << ", " << bz / 2 << std::endl;
  std::cout << sx << ", " << sy << ", " << sz << std::endl;
  passes.decideBlocks(t);
  passes.averageFactors();
  passes.correctAndMeasureSpread(k);
  passes.countAboveThresholds();
  passes.write(prefix);
}

}  // namespace tarn
