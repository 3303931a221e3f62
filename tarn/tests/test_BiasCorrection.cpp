/*
 * Checks BiasCorrection against fixtures whose answer is known, either in closed form or from a
 * second computation. Head builds a 16-bit image with two tissue segmentations and can divide it
 * by the cubic in kCubic, which the fit must then find again up to a scale. writtenFit repeats the
 * least squares fit voxel by voxel for overlaps, masks and zeros. The fitting tests construct a
 * correction, call unbias and then read its means, coefficients, field and image. Wrong images are
 * refused by the constructor already, unfittable ones by unbias.
 */
#include "tarn/BiasCorrection.h"

#include "tarn/EmMatrix.h"
#include "tarn/Progress.h"

#include "vox/Mat.h"
#include "vox/Parallel.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

using tarn::BiasCorrection;

namespace {

using Image = std::unique_ptr<vox::Kestrane>;

Image image16(unsigned x, unsigned y, unsigned z) { return std::make_unique<vox::Kestrane>(x, y, z, vox::WT_UNSIGNED_SHORT); }
Image image8(unsigned x, unsigned y, unsigned z) { return std::make_unique<vox::Kestrane>(x, y, z, vox::WT_UNSIGNED_CHAR); }
// The accessors cast without looking at wordType, so the caller must pick the one that matches how
// the image was made.
uint16_t* u16(const Image& i) { return static_cast<uint16_t*>(i->data); }
uint8_t* u8(const Image& i) { return static_cast<uint8_t*>(i->data); }
const float* f32(const vox::Kestrane& i) { return static_cast<const float*>(i.data); }
const uint16_t* u16(const vox::Kestrane& i) { return static_cast<const uint16_t*>(i.data); }

// Maps a voxel index to -1..1 across its axis: with n = 5, index 0 gives -1, 2 gives 0 and 4 gives
// 1. An axis of one voxel gives 0, which avoids dividing by zero.
double coordinate(unsigned i, unsigned n) { return n > 1 ? (i - (n - 1) / 2.0) / ((n - 1) / 2.0) : 0.0; }

// The 20 products of u, v and w up to total degree three. Their order is a contract: kCubic,
// writtenFit and the coefficients of BiasCorrection are compared index by index.
std::array<double, 20> monomials(double u, double v, double w)
{
  return {1, u, v, w, u * u, u * v, u * w, v * v, v * w, w * w,
          u * u * u, u * u * v, u * u * w, u * v * v, u * v * w, u * w * w, v * v * v, v * v * w, v * w * w, w * w * w};
}

// The field of the fixtures: p = the default cubic of the phantoms, within
// +-20 % over the volume.
const std::array<double, 20> kCubic = {1.0, 0.08, -0.06, 0.05, 0.03, 0.02, 0.0, -0.02, 0.01, 0.03,
                                       0.01, 0.0,  0.0,   0.0,  0.0,  0.0,  0.01, 0.0,  0.0,  -0.01};
double cubicAt(unsigned i, unsigned j, unsigned k, const vox::Kestrane& like)
{
  const auto phi = monomials(coordinate(i, like.xdim), coordinate(j, like.ydim), coordinate(k, like.zdim));
  double p = 0;
  for (int t = 0; t < 20; ++t) p += kCubic[t] * phi[t];
  return p;
}

// A small Gaussian noise of our own (Box-Muller over a 64-bit LCG), so that
// the fixtures are the same on every library.
struct Noise {
  // A fixed start value gives each new Noise the same sequence, so two heads built with equal
  // arguments are equal.
  uint64_t state = 12345;
  double uniform()
  {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps the top 53 bits, as many as a double holds exactly, and the divisor is 2^53.
    // Adding 0.5 keeps the result above zero, so the logarithm in gauss stays finite.
    return ((state >> 11) + 0.5) / 9007199254740992.0;
  }
  double gauss() { return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); }
};

// The fit as written: per voxel, A += phi phi^T and b += F phi with
// EmMatrix temporaries; the first segmentation holding the voxel gives F.
std::vector<double> writtenFit(const vox::Kestrane& input, const std::vector<vox::Kestrane*>& segs,
                               const vox::Kestrane* mask, const std::vector<double>& means)
{
  // The two sums of the normal equations, A (20 x 20) and b (20 x 1). The other three are scratch,
  // filled anew for each voxel that counts.
  tarn::EmMatrix a, b, phi, phiT, outer;
  a.allocate(20, 20);
  b.allocate(20, 1);
  phi.allocate(20, 1);
  phiT.allocate(1, 20);
  size_t at = 0;
  for (unsigned k = 0; k < input.zdim; ++k)
    for (unsigned j = 0; j < input.ydim; ++j)
      for (unsigned i = 0; i < input.xdim; ++i, ++at) {
        size_t c = 0;
        while (c < segs.size() && static_cast<const uint8_t*>(segs[c]->data)[at] == 0) ++c;
        // Skipped voxels still advance the running index, because it is incremented in the loop
        // header.
        if (c == segs.size()) continue;
        const uint16_t v = u16(input)[at];
        // F = mean / value has no finite result for a zero voxel.
        if (v == 0) continue;
        if (mask != nullptr && static_cast<const uint8_t*>(mask->data)[at] == 0) continue;
        const auto m = monomials(coordinate(i, input.xdim), coordinate(j, input.ydim), coordinate(k, input.zdim));
        for (int t = 0; t < 20; ++t) phi(t, 0) = phiT(0, t) = m[t];
        outer.mul(phi, phiT);
        a.add(outer);
        // Scaling overwrites phi, so it has to follow the outer product, which needs the plain
        // monomials. A class mean of 1000 and a value of 800 give F = 1.25.
        phi.scale(means[c] / v);
        b.add(phi);
      }
  // Solves A c = b by way of the inverse, which replaces A in place. A must therefore be
  // invertible: the voxels used have to tell all 20 monomials apart.
  a.gmm_inverse(a);
  tarn::EmMatrix c;
  c.mul(a, b);
  return std::vector<double>(c.data(), c.data() + 20);
}

// Returns the printed text of a vox exception. The fallback text lets a call that throws nothing
// fail the caller's search with a readable message; other exception types pass through.
std::string messageOf(const std::function<void()>& call)
{
  try {
    call();
  } catch (const vox::Exception& e) {
    std::ostringstream out;
    e.print(out);
    return out.str();
  }
  return "(nothing thrown)";
}

// Standard deviation over mean inside the segmentation: 900 and 1100 give 100 / 1000 = 0.1. The
// ratio ignores overall scale, so images before and after correction compare directly. The image
// must be 16-bit and the segmentation must hold at least one voxel.
double coefficientOfVariation(const vox::Kestrane& image, const Image& seg)
{
  double s = 0, s2 = 0, n = 0;
  for (size_t v = 0; v < image.voxelCount(); ++v)
    if (u8(seg)[v] != 0) {
      const double x = u16(image)[v];
      s += x;
      s2 += x * x;
      ++n;
    }
  const double mean = s / n;
  return std::sqrt(s2 / n - mean * mean) / mean;
}

// White matter inside r^2 = wmR2, grey matter in a shell out to gmR2, a dark
// background (r the normalised radius).
struct Head {
  Image t2, gm, wm;
  // The two limits are squared radii: the default 0.5 ends the white matter at a radius of about
  // 0.71. A voxel goes to one tissue at most, so gm and wm never overlap.
  Head(unsigned x, unsigned y, unsigned z, double noise, bool biased, double wmR2 = 0.5, double gmR2 = 1.2)
      : t2(image16(x, y, z)), gm(image8(x, y, z)), wm(image8(x, y, z))
  {
    Noise n;
    size_t at = 0;
    for (unsigned k = 0; k < z; ++k)
      for (unsigned j = 0; j < y; ++j)
        for (unsigned i = 0; i < x; ++i, ++at) {
          const double u = coordinate(i, x), v = coordinate(j, y), w = coordinate(k, z);
          // Left squared, with no root taken, to match the limits it is compared with.
          const double r = u * u + v * v + w * w;
          double truth = 50;
          if (r < wmR2) {
            truth = 1000;
            u8(wm)[at] = 1;
          } else if (r < gmR2) {
            truth = 1400;
            u8(gm)[at] = 1;
          }
          double observed = truth * (1 + noise * n.gauss());
          // Dividing by the cubic makes the cubic itself the field that undoes the bias by
          // multiplication: a truth of 1000 where it is 0.8 is stored as 1250.
          if (biased) observed /= cubicAt(i, j, k, *t2);
          u16(t2)[at] = static_cast<uint16_t>(std::lround(observed));
        }
  }
};

}  // namespace

TEST(BiasCorrection, FlatClassesGiveTheUnitFieldAndTheSameImage)
{
  // Without noise or bias each voxel equals its class mean, so F is 1 throughout and only the
  // constant term should remain.
  Head head(20, 18, 12, 0.0, false);
  vox::Kestrane* segs[] = {head.gm.get(), head.wm.get()};
  BiasCorrection correction(head.t2.get(), segs, 2, nullptr, 4);
  correction.unbias();
  ASSERT_EQ(2u, correction.means().size());
  EXPECT_DOUBLE_EQ(1400.0, correction.means()[0]);
  EXPECT_DOUBLE_EQ(1000.0, correction.means()[1]);
  ASSERT_EQ(20u, correction.coefficients().size());
  EXPECT_NEAR(1.0, correction.coefficients()[0], 1e-9);
  for (int t = 1; t < 20; ++t) EXPECT_NEAR(0.0, correction.coefficients()[t], 1e-9) << "coefficient " << t;
  const vox::Kestrane& field = correction.biasField();
  const vox::Kestrane& out = correction.unbiasedImage();
  ASSERT_EQ(vox::WT_FLOAT, field.wordType);
  ASSERT_EQ(vox::WT_UNSIGNED_SHORT, out.wordType);
  for (size_t v = 0; v < out.voxelCount(); ++v) {
    ASSERT_NEAR(1.0f, f32(field)[v], 1e-6f) << v;
    // trunc(value * (1 +- rounding)) is the value or one below.
    ASSERT_LE(u16(out)[v], u16(head.t2)[v]) << v;
    ASSERT_GE(u16(out)[v] + 1, u16(head.t2)[v]) << v;
  }
}

TEST(BiasCorrection, RecoversACubicInverseField)
{
  // One segmentation, no noise: F = mean / (truth / p) = c p, c the mean of
  // 1 / p over the segmentation.
  Head head(24, 22, 16, 0.0, true);
  // The white matter value that Head writes, before the bias is applied.
  const double truth = 1000;
  double sumInverse = 0, n = 0;
  size_t at = 0;
  for (unsigned k = 0; k < head.t2->zdim; ++k)
    for (unsigned j = 0; j < head.t2->ydim; ++j)
      for (unsigned i = 0; i < head.t2->xdim; ++i, ++at)
        if (u8(head.wm)[at] != 0) {
          sumInverse += 1.0 / cubicAt(i, j, k, *head.t2);
          ++n;
        }
  const double c = sumInverse / n;
  vox::Kestrane* segs[] = {head.wm.get()};
  BiasCorrection correction(head.t2.get(), segs, 1, nullptr, 4);
  correction.unbias();
  // F is itself a cubic here, so the fit should return its coefficients scaled by c. The tolerance
  // leaves room for the intensities having been rounded to integers.
  for (int t = 0; t < 20; ++t) EXPECT_NEAR(c * kCubic[t], correction.coefficients()[t], 1e-3) << "coefficient " << t;
  const double mean = correction.means()[0];
  EXPECT_NEAR(truth * c, mean, 0.5);
  const vox::Kestrane& out = correction.unbiasedImage();
  double worst = 0;
  // Adding 0.5 takes the middle of the unit step lost by cutting: 999.7 is stored as 999 and
  // compared as 999.5.
  for (size_t v = 0; v < out.voxelCount(); ++v)
    if (u8(head.wm)[v] != 0) worst = std::max(worst, std::fabs(u16(out)[v] + 0.5 - mean));
  // Corrected values are cut to integers: the value below mean +- 1.
  EXPECT_LE(worst, 1.5);
}

TEST(BiasCorrection, HalvesTheWhiteMatterVariationUnderNoise)
{
  // These limits carry the white matter past the centres of the volume's faces, where the squared
  // radius is 1, so the variation is measured over most of the field's range.
  Head head(32, 30, 20, 0.03, true, 1.3, 2.2);
  vox::Kestrane* segs[] = {head.gm.get(), head.wm.get()};
  const double before = coefficientOfVariation(*head.t2, head.wm);
  BiasCorrection correction(head.t2.get(), segs, 2, nullptr, 4);
  correction.unbias();
  const double after = coefficientOfVariation(correction.unbiasedImage(), head.wm);
  EXPECT_LE(after, before / 2) << "before " << before << " after " << after;
  EXPECT_LE(after, 0.035);  // about the noise alone
}

TEST(BiasCorrection, MatchesTheWrittenFitWithMasksOverlapsAndZeros)
{
  Head head(17, 14, 9, 0.03, true);
  // A second segmentation overlapping the first, a mask cutting a corner,
  // and zeros inside the segmentations (skipped: F would be infinite).
  auto overlap = image8(17, 14, 9), mask = image8(17, 14, 9);
  for (size_t v = 0; v < head.t2->voxelCount(); ++v) {
    // Covers all the white matter and every seventh voxel elsewhere, so it also shares voxels with
    // the grey matter. Which of the two is listed first then decides whose mean gives F.
    u8(overlap)[v] = (v % 7 == 0 || u8(head.wm)[v] != 0) ? 1 : 0;
    // Rows are 17 voxels long, so v % 17 is the x index and the mask drops x = 14, 15 and 16.
    u8(mask)[v] = v % 17 < 14 ? 255 : 0;
    if (v % 23 == 0) u16(head.t2)[v] = 0;
  }
  const struct {
    const char* name;
    std::vector<vox::Kestrane*> segs;
    vox::Kestrane* mask;
  } rows[] = {
      {"gm, wm, no mask", {head.gm.get(), head.wm.get()}, nullptr},
      {"overlap first, mask", {overlap.get(), head.gm.get()}, mask.get()},
      {"gm first, overlap, mask", {head.gm.get(), overlap.get()}, mask.get()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BiasCorrection correction(head.t2.get(), row.segs.data(), static_cast<int>(row.segs.size()), row.mask, 4);
    correction.unbias();
    // The means come from the object under test, so this comparison covers the fit alone.
    const auto expected = writtenFit(*head.t2, row.segs, row.mask, correction.means());
    for (int t = 0; t < 20; ++t)
      EXPECT_NEAR(expected[t], correction.coefficients()[t], 1e-9 * (1 + std::fabs(expected[t]))) << t;
  }
}

TEST(BiasCorrection, SharedVoxelsCountInEveryMeanAndAreReported)
{
  auto t2 = image16(6, 5, 4), a = image8(6, 5, 4), b = image8(6, 5, 4);
  for (size_t v = 0; v < t2->voxelCount(); ++v) {
    // Of 120 voxels the first 60 hold 400 and the rest 800. The first segmentation has them all,
    // mean 600; the second has the 70 from index 50 on, ten of them at 400, mean about 742.9.
    // Those 70 are the shared ones.
    u16(t2)[v] = v < 60 ? 400 : 800;
    u8(a)[v] = 1;
    u8(b)[v] = v >= 50;
  }
  vox::Kestrane* segs[] = {a.get(), b.get()};
  BiasCorrection correction(t2.get(), segs, 2, nullptr, 4);
  testing::internal::CaptureStdout();
  correction.unbias();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("Warning: 70 points across multiple segmentations\n")) << log;
  EXPECT_NE(std::string::npos, log.find("Mean value: ")) << log;
  EXPECT_DOUBLE_EQ((60 * 400 + 60 * 800) / 120.0, correction.means()[0]);
  EXPECT_DOUBLE_EQ((10 * 400 + 60 * 800) / 70.0, correction.means()[1]);
}

TEST(BiasCorrection, NegativeFieldShiftsAndBrightValuesClampInsteadOfWrapping)
{
  // The class covers the middle third along x with F rising steeply, so the
  // fitted field is negative at the low x end and about 4 at the high end.
  const unsigned X = 33, Y = 5, Z = 5;
  auto t2 = image16(X, Y, Z), seg = image8(X, Y, Z);
  size_t at = 0;
  for (unsigned k = 0; k < Z; ++k)
    for (unsigned j = 0; j < Y; ++j)
      for (unsigned i = 0; i < X; ++i, ++at) {
        const double u = coordinate(i, X);
        // With 33 columns this selects 12 to 20, where u runs from -0.25 to 0.25 and the intensity
        // falls from 4000 to 571.
        if (std::fabs(u) <= 0.26) {
          u8(seg)[at] = 1;
          u16(t2)[at] = static_cast<uint16_t>(std::lround(1000 / (1 + 3 * u)));
        } else {
          // Outside the class, so these do not steer the fit, only meet its extrapolation. With a
          // class mean near 1433 the field is about -2.9 at the low end, turning 100 into roughly
          // -290, and about 5.7 at the high end, taking 60000 far past 65535.
          u16(t2)[at] = i == 0 ? 100 : (i == X - 1 ? 60000 : 10);
        }
      }
  vox::Kestrane* segs[] = {seg.get()};
  BiasCorrection correction(t2.get(), segs, 1, nullptr, 4);
  testing::internal::CaptureStdout();
  correction.unbias();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("Unbias Image is normalized to be positive\n")) << log;
  const vox::Kestrane& field = correction.biasField();
  const vox::Kestrane& out = correction.unbiasedImage();
  // Starting at zero means a field without negative products would fail the assertion below, not
  // pass unnoticed.
  double lowest = 0;
  for (size_t v = 0; v < out.voxelCount(); ++v) lowest = std::min(lowest, u16(t2)[v] * double(f32(field)[v]));
  ASSERT_LT(lowest, -150);
  // Cut toward zero like the pixel values: a lowest product of -286.6 gives a shift of 286, and
  // that voxel ends at 0.
  const double shift = -std::trunc(lowest);
  uint16_t smallest = 65535;
  for (size_t v = 0; v < out.voxelCount(); ++v) {
    smallest = std::min(smallest, u16(out)[v]);
    const double expected = std::trunc(u16(t2)[v] * double(f32(field)[v])) + shift;
    if (expected > 65535) {
      ASSERT_EQ(65535, u16(out)[v]) << v;  // wrapped to a dark value before
    } else {
      ASSERT_NEAR(expected, u16(out)[v], 1.0) << v;
    }
  }
  // The darkest voxel must land at the bottom of the range, so the shift is no larger than needed.
  EXPECT_LE(smallest, 1);
}

TEST(BiasCorrection, RefusesWrongImagesWithTheirMessage)
{
  auto t2 = image16(4, 4, 4), seg = image8(4, 4, 4), small = image8(4, 4, 3), mask16 = image16(4, 4, 4);
  auto floatInput = std::make_unique<vox::Kestrane>(4, 4, 4, vox::WT_FLOAT);
  // Each row departs from a valid call in one image only, so the message can be tied to that
  // image.
  const struct {
    const char* name;
    vox::Kestrane* input;
    vox::Kestrane* seg;
    vox::Kestrane* mask;
    const char* message;
  } rows[] = {
      {"16-bit mask", t2.get(), seg.get(), mask16.get(), "Error: binary affine mask must be an uint8 image"},
      {"small segmentation", t2.get(), small.get(), nullptr,
       "Error: input image and binary segmentations should have the same size"},
      {"small mask", t2.get(), seg.get(), small.get(), "Error: input image and binary affine mask should have the same size"},
      {"float input", floatInput.get(), seg.get(), nullptr, "Error: input image must be an uint16 image"},
      {"16-bit segmentation", t2.get(), mask16.get(), nullptr, "Error: binary segmentations must be uint8 images"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vox::Kestrane* segs[] = {row.seg};
    testing::internal::CaptureStdout();
    const std::string thrown = messageOf([&] { BiasCorrection(row.input, segs, 1, row.mask, 4); });
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, thrown.find(row.message)) << thrown;
    // Exact equality: the refusal prints its message once and nothing else before it throws.
    EXPECT_EQ(std::string(row.message) + "\n", log);
  }

  // A different voxel size only warns.
  auto coarse = std::make_unique<vox::Kestrane>(4, 4, 4, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 2.0f, 1.0f, 1.0f);
  // The same image, with a spacing of 2 along x, serves as segmentation and as mask, so one
  // construction must give both warnings.
  vox::Kestrane* segs[] = {coarse.get()};
  testing::internal::CaptureStdout();
  BiasCorrection warned(t2.get(), segs, 1, coarse.get(), 4);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("Warning: input image and binary segmentations should have the same voxel size"));
  EXPECT_NE(std::string::npos, log.find("Warning: input image and binary affine mask should have the same voxel size"));
}

TEST(BiasCorrection, UnfittableCasesFailClearly)
{
  // A single slice makes w zero everywhere, so the ten monomials containing w vanish and leave
  // zero rows in the normal matrix, which cannot be inverted.
  Head head(8, 8, 1, 0.0, false);
  vox::Kestrane* segs[] = {head.gm.get(), head.wm.get()};
  {
    SCOPED_TRACE("unhandled bias type");
    testing::internal::CaptureStdout();
    // An unknown type is only reported by the constructor; the exception comes when unbias is
    // called.
    BiasCorrection correction(head.t2.get(), segs, 2, nullptr, 3);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Error: unhandled bias type. "));
    EXPECT_THROW(correction.unbias(), tarn::EmMatrix::InvalidSize);
  }
  {
    SCOPED_TRACE("an axis of one voxel");
    BiasCorrection correction(head.t2.get(), segs, 2, nullptr, 4);
    EXPECT_THROW(correction.unbias(), vox::ErrMatSingular);
  }
  {
    SCOPED_TRACE("no voxel in the mask");
    // Full depth on every axis, so that the failure comes from the mask: no voxel adds to the sums
    // and the matrix stays zero.
    Head cube(8, 8, 8, 0.0, false);
    auto empty = image8(8, 8, 8);
    vox::Kestrane* cubeSegs[] = {cube.wm.get()};
    BiasCorrection correction(cube.t2.get(), cubeSegs, 1, empty.get(), 4);
    EXPECT_THROW(correction.unbias(), vox::ErrMatSingular);
  }
}

TEST(BiasCorrection, SameBytesForAnyThreadCountAndPulsesAndFiles)
{
  struct Counter : tarn::ProgressSink {
    int pulses = 0;
    void pulse() override { ++pulses; }
  };
  Head head(30, 26, 18, 0.03, true);
  vox::Kestrane* segs[] = {head.gm.get(), head.wm.get()};
  // Copies of each round's results, since the correction that owns them ends with its loop pass.
  std::vector<float> field[2];
  std::vector<uint16_t> out[2];
  const int threads[] = {1, 4};
  for (int r = 0; r < 2; ++r) {
    vox::setThreadCount(threads[r]);
    Counter counter;
    // Declared after the counter, so it is destroyed first and never outlives the sink it points
    // to.
    tarn::ProgressScope scope(&counter);
    BiasCorrection correction(head.t2.get(), segs, 2, nullptr, 4);
    correction.unbias();
    EXPECT_GE(counter.pulses, 3);
    const auto& f = correction.biasField();
    const auto& o = correction.unbiasedImage();
    field[r].assign(f32(f), f32(f) + f.voxelCount());
    out[r].assign(u16(o), u16(o) + o.voxelCount());
    if (r == 1) {
      testing::internal::CaptureStdout();
      correction.writeBiasField("t2_FIELD.kes.gz");
      correction.writeUnbiasedImage("t2_unbias.kes.gz");
      EXPECT_EQ("Writing t2_FIELD.kes.gz ...\nWriting t2_unbias.kes.gz ...\n", testing::internal::GetCapturedStdout());
    }
  }
  // The setting outlasts the loop, so it is changed back from 4 before other tests run.
  vox::setThreadCount(0);
  // Compared as bytes, not within a tolerance, so even a last-bit difference from another order of
  // summing would show.
  EXPECT_EQ(0, std::memcmp(field[0].data(), field[1].data(), field[0].size() * sizeof(float)));
  EXPECT_EQ(out[0], out[1]);

  // Reads both files back to show that writing keeps the word type and every value. They were
  // written in the second round, hence the comparison with index 1.
  vox::Kestrane readField("t2_FIELD.kes.gz"), readImage("t2_unbias.kes.gz");
  ASSERT_EQ(vox::WT_FLOAT, readField.wordType);
  ASSERT_EQ(vox::WT_UNSIGNED_SHORT, readImage.wordType);
  ASSERT_EQ(head.t2->voxelCount(), readImage.voxelCount());
  EXPECT_EQ(0, std::memcmp(readField.data, field[1].data(), field[1].size() * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(readImage.data, out[1].data(), out[1].size() * sizeof(uint16_t)));
}
