/*
 * Evens out slow brightness changes in a 16-bit volume by multiplying each voxel by a smooth cubic
 * field. The constructor checks the images and allocates the results; unbias() then takes the mean
 * of each segmentation, fits the field to the ratios of mean to voxel value by least squares, and
 * fills the field and the corrected image. The object keeps pointers to the caller's images, not
 * copies, so they must outlive unbias(). The write methods are meant to follow unbias(), as the
 * corrected image holds zeros until then.
 */
#include "tarn/BiasCorrection.h"

#include "tarn/Progress.h"

#include "vox/Parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace tarn {

namespace {

// The number of monomials in three variables of total degree 3 or less: 1 constant, 3 linear, 6
// quadratic and 10 cubic. It must match the rows of kExponents.
constexpr int kCubicTerms = 20;

// Exponents of u, v and w of the 20 monomials, in the order of the fit.
constexpr int kExponents[kCubicTerms][3] = {
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {1, 1, 0}, {1, 0, 1},
    {0, 2, 0}, {0, 1, 1}, {0, 0, 2}, {3, 0, 0}, {2, 1, 0}, {2, 0, 1}, {1, 2, 0},
    {1, 1, 1}, {1, 0, 2}, {0, 3, 0}, {0, 2, 1}, {0, 1, 2}, {0, 0, 3}};

// The normal matrix of the cubic fit only holds moments sum u^a v^b w^c of
// degree up to 6, and its right side moments sum F u^a v^b w^c of degree up
// to 3: the fit accumulates those (per row, then per plane) instead of 210
// products per voxel.
constexpr int kPowers = 7;  // exponents 0..6
// The arrays are full cubes for simple indexing, 343 and 64 entries, of which 84 and 20 are used;
// the rest stay zero. The zero initialisation matters, because the sums are added onto it and an
// empty Moments is the start of the reduction.
struct Moments {
  std::array<double, kPowers * kPowers * kPowers> m{};  // [a][b][c], a + b + c <= 6
  std::array<double, 4 * 4 * 4> f{};                    // [a][b][c], a + b + c <= 3
};

// Flat index with c running fastest: m3(3, 2, 0) is (3 * 7 + 2) * 7 + 0 = 161. Each exponent must
// stay below 7 here and below 4 in f3.
inline int m3(int a, int b, int c) { return (a * kPowers + b) * kPowers + c; }
inline int f3(int a, int b, int c) { return (a * 4 + b) * 4 + c; }

// powers[a][i] = t_i^a for the normalised coordinate t_i of index i along an
// axis of n voxels; an axis of one voxel has the coordinate 0.
std::vector<std::array<double, kPowers>> powerTable(unsigned n)
{
  std::vector<std::array<double, kPowers>> table(n);
  // Half the index range, which maps the axis onto -1 to 1: five voxels give h = 2 and coordinates
  // -1, -0.5, 0, 0.5, 1. No power then exceeds 1 in magnitude, whatever the image size. With one
  // voxel, only the power 0 entry is nonzero.
  const double h = (static_cast<double>(n) - 1.0) / 2.0;
  for (unsigned i = 0; i < n; ++i) {
    const double t = h > 0 ? (static_cast<double>(i) - h) / h : 0.0;
    double p = 1.0;
    for (int a = 0; a < kPowers; ++a, p *= t) table[i][static_cast<size_t>(a)] = p;
  }
  return table;
}

const char* const constructorLocation =
    "BiasCorrection::BiasCorrection(Kestrane *, Kestrane **, int, Kestrane *, int)";

// Prints the message as well as throwing it. It does not return, so the checks in the constructor
// may use a pointer right after the test that rejects null.
[[noreturn]] void fail(const std::string& message)
{
  std::cout << message << std::endl;
  throw vox::Exception(constructorLocation, message);
}

// All images are read with one shared linear index, so a different size would pair the wrong
// voxels or read past the end; the constructor therefore refuses it.
bool sameSize(const vox::Kestrane& a, const vox::Kestrane& b)
{
  return a.xdim == b.xdim && a.ydim == b.ydim && a.zdim == b.zdim;
}

// An exact comparison, without tolerance. A mismatch only leads to a warning, because the fit
// works on normalised indexes and not on physical distances.
bool sameVoxelSize(const vox::Kestrane& a, const vox::Kestrane& b)
{
  return a.vx == b.vx && a.vy == b.vy && a.vz == b.vz;
}

}  // namespace

BiasCorrection::BiasCorrection(vox::Kestrane* input, vox::Kestrane* const* segmentations, int count,
                               vox::Kestrane* mask, int biasType)
    : input_(input), mask_(mask)
{
  // A null mask is allowed and means that every voxel takes part. The type checks here matter
  // because the data pointers are later cast to 8-bit or 16-bit values with no further test.
  if (mask != nullptr && mask->wordType != vox::WT_UNSIGNED_CHAR)
    fail("Error: binary affine mask must be an uint8 image");
  if (input == nullptr || input->wordType != vox::WT_UNSIGNED_SHORT || input->vdim != 1)
    fail("Error: input image must be an uint16 image");
  if (count < 1 || segmentations == nullptr)
    fail("Error: at least one binary segmentation is needed");
  for (int j = 0; j < count; ++j) {
    const vox::Kestrane* s = segmentations[j];
    if (s == nullptr || s->wordType != vox::WT_UNSIGNED_CHAR || s->vdim != 1)
      fail("Error: binary segmentations must be uint8 images");
    if (!sameSize(*s, *input))
      fail("Error: input image and binary segmentations should have the same size");
    if (!sameVoxelSize(*s, *input))
      std::cout << "Warning: input image and binary segmentations should have the same voxel size"
                << std::endl;
    // The order is kept: means_[j] belongs to segmentation j, and the fit gives a voxel to the
    // first segmentation that contains it.
    segmentations_.push_back(s);
  }
  if (mask != nullptr) {
    if (!sameSize(*mask, *input) || mask->vdim != 1)
      fail("Error: input image and binary affine mask should have the same size");
    if (!sameVoxelSize(*mask, *input))
      std::cout << "Warning: input image and binary affine mask should have the same voxel size"
                << std::endl;
  }
  field_ = std::make_unique<vox::Kestrane>(input->xdim, input->ydim, input->zdim, vox::WT_FLOAT, 1,
                                           VM_SCALAR, input->vx, input->vy, input->vz);
  // A copy keeps the input's header (geometry, orientation); its values are
  // replaced by unbias().
  corrected_ = std::make_unique<vox::Kestrane>(*input);
  std::memset(corrected_->data, 0, input->voxelCount() * sizeof(uint16_t));
  means_.assign(static_cast<size_t>(count), 0.0);
  if (biasType == 4)
    coefficientCount_ = kCubicTerms;
  else
    std::cout << "Error: unhandled bias type. " << std::endl;
}

// Averages the input over each segmentation, inside the mask if there is one. A voxel in several
// segmentations counts in each of them, and voxels of value 0 count too, although the fit leaves
// them out.
void BiasCorrection::computeMeans()
{
  const size_t n = input_->voxelCount();
  const size_t s = segmentations_.size();
  const uint16_t* value = static_cast<const uint16_t*>(input_->data);
  const uint8_t* mask = mask_ != nullptr ? static_cast<const uint8_t*>(mask_->data) : nullptr;
  std::vector<const uint8_t*> seg(s);
  for (size_t j = 0; j < s; ++j) seg[j] = static_cast<const uint8_t*>(segmentations_[j]->data);

  // Counts and sums of 16-bit values are exact in 64 bits, whatever the
  // order of the chunks.
  struct Totals {
    std::vector<uint64_t> count, sum;
    uint64_t shared = 0;
  };
  // The vectors already have one entry per segmentation, because the chunks and the merging step
  // index them without resizing.
  const Totals zero{std::vector<uint64_t>(s, 0), std::vector<uint64_t>(s, 0), 0};
  const Totals totals = vox::parallelReduce(
      n, size_t(1) << 16, zero,
      [&](size_t begin, size_t end) {
        Totals t = zero;
        for (size_t k = begin; k < end; ++k) {
          if (mask != nullptr && mask[k] == 0) continue;
          unsigned in = 0;
          for (size_t j = 0; j < s; ++j)
            if (seg[j][k] != 0) {
              ++t.count[j];
              t.sum[j] += value[k];
              ++in;
            }
          // Counts the voxel once, however many segmentations share it.
          if (in >= 2) ++t.shared;
        }
        return t;
      },
      [&](Totals a, const Totals& b) {
        for (size_t j = 0; j < s; ++j) {
          a.count[j] += b.count[j];
          a.sum[j] += b.sum[j];
        }
        a.shared += b.shared;
        return a;
      });
  for (size_t j = 0; j < s; ++j)
    means_[j] = static_cast<double>(totals.sum[j]) / static_cast<double>(totals.count[j]);
  if (totals.shared > 0) {
    // Flushing both ways keeps the printf line in its place among the stream output.
    std::cout.flush();
    std::printf("Warning: %llu points across multiple segmentations\n",
                static_cast<unsigned long long>(totals.shared));
    std::fflush(stdout);
  }
  for (size_t j = 0; j < s; ++j) std::cout << "Mean value: " << means_[j] << std::endl;
}

// Finds the cubic P(u, v, w) that minimises the sum of (F - P)^2, where F is the segmentation mean
// divided by the voxel value. The means must be computed first because F depends on them. The
// field is then evaluated over the whole volume, including voxels outside the mask and the
// segmentations.
void BiasCorrection::unbias()
{
  computeMeans();
  pulseProgress();

  EmMatrix a;
  EmMatrix b;
  a.allocate(coefficientCount_, coefficientCount_);
  b.allocate(coefficientCount_, 1);

  const unsigned X = input_->xdim, Y = input_->ydim, Z = input_->zdim;
  const auto pu = powerTable(X), pv = powerTable(Y), pw = powerTable(Z);
  const size_t s = segmentations_.size();
  const uint16_t* value = static_cast<const uint16_t*>(input_->data);
  const uint8_t* mask = mask_ != nullptr ? static_cast<const uint8_t*>(mask_->data) : nullptr;
  std::vector<const uint8_t*> seg(s);
  for (size_t j = 0; j < s; ++j) seg[j] = static_cast<const uint8_t*>(segmentations_[j]->data);
  const size_t row = X, plane = size_t(X) * Y;

  // Fit: moments per plane, added in plane order.
  const Moments moments = vox::parallelReduce(
      size_t(Z), 1, Moments{},
      [&](size_t k0, size_t k1) {
        Moments out;
        for (size_t k = k0; k < k1; ++k) {
          // q[a][b]: sum over the plane's rows of S_a v^b, r[a][b] likewise for F.
          double q[kPowers][kPowers] = {};
          double r[4][4] = {};
          for (size_t j = 0; j < Y; ++j) {
            // Along a row v and w are constant, so a voxel adds only to these 7 + 4 sums. The
            // powers of v are multiplied in once per row and those of w once per plane.
            double su[kPowers] = {};
            double fu[4] = {};
            const size_t base = k * plane + j * row;
            for (size_t i = 0; i < X; ++i) {
              const size_t at = base + i;
              if (mask != nullptr && mask[at] == 0) continue;
              const uint16_t v = value[at];
              if (v == 0) continue;  // F would be infinite
              size_t c = 0;
              while (c < s && seg[c][at] == 0) ++c;
              if (c == s) continue;
              // The factor that would bring this voxel to its segmentation's mean: a mean of 1000
              // and a value of 800 give 1.25. With overlapping segmentations the lowest index
              // supplies the mean.
              const double F = means_[c] / v;
              const auto& p = pu[i];
              for (int e = 0; e < kPowers; ++e) su[e] += p[static_cast<size_t>(e)];
              for (int e = 0; e < 4; ++e) fu[e] += F * p[static_cast<size_t>(e)];
            }
            const auto& pj = pv[j];
            // The bound on e + g drops products above degree 6, which the normal matrix does not
            // use; the loops for F stop at degree 3 in the same way.
            for (int e = 0; e < kPowers; ++e)
              for (int g = 0; e + g < kPowers; ++g) q[e][g] += su[e] * pj[static_cast<size_t>(g)];
            for (int e = 0; e < 4; ++e)
              for (int g = 0; e + g < 4; ++g) r[e][g] += fu[e] * pj[static_cast<size_t>(g)];
          }
          const auto& pk = pw[k];
          for (int e = 0; e < kPowers; ++e)
            for (int g = 0; e + g < kPowers; ++g)
              for (int h = 0; e + g + h < kPowers; ++h)
                out.m[static_cast<size_t>(m3(e, g, h))] += q[e][g] * pk[static_cast<size_t>(h)];
          for (int e = 0; e < 4; ++e)
            for (int g = 0; e + g < 4; ++g)
              for (int h = 0; e + g + h < 4; ++h)
                out.f[static_cast<size_t>(f3(e, g, h))] += r[e][g] * pk[static_cast<size_t>(h)];
        }
        return out;
      },
      [](Moments x, const Moments& y) {
        for (size_t t = 0; t < x.m.size(); ++t) x.m[t] += y.m[t];
        for (size_t t = 0; t < x.f.size(); ++t) x.f[t] += y.f[t];
        return x;
      });
  for (int p = 0; p < kCubicTerms; ++p) {
    const int* ep = kExponents[p];
    for (int q = 0; q < kCubicTerms; ++q) {
      const int* eq = kExponents[q];
      // Multiplying two monomials adds their exponents: u v (row 5) times u^2 v (column 11) needs
      // the sum of u^3 v^2, the entry m3(3, 2, 0). Two cubic terms reach degree 6, the highest
      // stored.
      a(p, q) = moments.m[static_cast<size_t>(m3(ep[0] + eq[0], ep[1] + eq[1], ep[2] + eq[2]))];
    }
    b(p, 0) = moments.f[static_cast<size_t>(f3(ep[0], ep[1], ep[2]))];
  }
  pulseProgress();

  // The matrix is both argument and target, so from here on a is the inverse and c = a b solves
  // the normal equations.
  a.gmm_inverse(a);
  EmMatrix c;
  c.mul(a, b);
  // The coefficients stay in the order of kExponents, on which the evaluation below relies.
  coefficients_.assign(c.data(), c.data() + kCubicTerms);

  // Evaluation: per row, the field is a cubic in u whose coefficients come
  // from v and w.  Calls voxel(at, f) for every voxel of planes k0 to k1.
  auto evaluate = [&](size_t k0, size_t k1, auto&& voxel) {
    for (size_t k = k0; k < k1; ++k)
      for (size_t j = 0; j < Y; ++j) {
        double d[4] = {0.0, 0.0, 0.0, 0.0};
        for (int p = 0; p < kCubicTerms; ++p) {
          const int* e = kExponents[p];
          // The exponent of u selects the slot and the other two are evaluated at once: the term
          // u^2 v adds its coefficient times v to d[2].
          d[e[0]] += coefficients_[static_cast<size_t>(p)] * pv[j][static_cast<size_t>(e[1])] *
                     pw[k][static_cast<size_t>(e[2])];
        }
        const size_t base = k * plane + j * row;
        for (size_t i = 0; i < X; ++i) {
          const auto& p = pu[i];
          voxel(base + i, d[0] + d[1] * p[1] + d[2] * p[2] + d[3] * p[3]);
        }
      }
  };
  // The corrected value, computed wide and clamped instead of wrapping in
  // 16 bits.
  auto clamped = [](double t) { return static_cast<uint16_t>(t > 0 ? std::min(t, 65535.0) : 0.0); };
  float* field = static_cast<float*>(field_->data);
  uint16_t* out = static_cast<uint16_t*>(corrected_->data);
  // Starts from 0, so the result is the most negative product, or 0 if there is none.
  const double lowest = vox::parallelReduce(
      size_t(Z), 1, 0.0,
      [&](size_t k0, size_t k1) {
        double m = 0.0;
        evaluate(k0, k1, [&](size_t at, double f) {
          field[at] = static_cast<float>(f);
          // Uses the double f, not the float stored in the field, so the second pass can reproduce
          // the same product.
          const double product = value[at] * f;
          m = std::min(m, product);
          // Truncates towards zero: 100.9 becomes 100. A product of -3.7 becomes -3 and is clamped
          // to 0, which loses its size; the pass below therefore starts again from the input.
          out[at] = clamped(std::trunc(product));
        });
        return m;
      },
      [](double x, double y) { return std::min(x, y); });
  pulseProgress();

  if (lowest < 0) {
    // Shift every value up by the truncated magnitude of the most negative
    // product.
    std::cout << "Unbias Image is normalized to be positive" << std::endl;
    // The shift is zero or negative, so subtracting it raises the values. With a lowest product of
    // -3.7 it is -3: that voxel becomes -3 + 3 = 0 and a product of 100.9 becomes 103. A lowest
    // product of -0.5 truncates to zero and moves nothing. The field itself is not shifted.
    const double shift = std::trunc(lowest);
    vox::parallelFor(size_t(Z), 1, [&](size_t k0, size_t k1) {
      evaluate(k0, k1, [&](size_t at, double f) { out[at] = clamped(std::trunc(value[at] * f) - shift); });
    });
    pulseProgress();
  }
}

// The file holds the multiplicative factor for each voxel, without the shift that unbias() may
// have added to the corrected image.
void BiasCorrection::writeBiasField(const std::string& fileName)
{
  std::cout << "Writing " << fileName << " ..." << std::endl;
  field_->write(fileName.c_str());
}

// Writes 16-bit values under the header copied from the input.
void BiasCorrection::writeUnbiasedImage(const std::string& fileName)
{
  std::cout << "Writing " << fileName << " ..." << std::endl;
  corrected_->write(fileName.c_str());
}

}  // namespace tarn
