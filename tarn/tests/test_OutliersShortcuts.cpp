// The outlier classification leaves out the densities it knows to vanish
// (blocks whose atlas for a class is 0, q beyond the exponential's
// underflow): the bytes must be those of the classification that computes
// every density, on models whose densities are not the usual ones too.
#include "tarn/Outliers.h"

#include "CaptureStdout.h"

#include "tarn/EmCore.h"
#include "tarn/EmMatrix.h"
#include "vox/Parallel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>

namespace {

constexpr unsigned nx = 64, ny = 32, nz = 24;  // two chunks of the volume

uint8_t* u8(vox::Kestrane& k) { return static_cast<uint8_t*>(k.data); }
uint16_t* u16(vox::Kestrane& k) { return static_cast<uint16_t*>(k.data); }

// Three images, the atlases and a mask in bands along x: the white-matter
// atlas 0 in the first, grey matter and CSF 0 in the second, all three 0 on
// every other row of the third, random values with a few zeros in the last.
// The voxels lie near a random class, exactly on its mean, far from it (40
// in one image), or at the squared distances 1490 and 1491 from the grey
// matter mean (unit covariances).
struct Scene {
  std::unique_ptr<vox::Kestrane> image[3], gm, wm, csf, mask;
  tarn::EmMatrix means, prior, meansPVE, priorPVE;
  tarn::EmCovarianceMatrix::Set covs, covsPVE;
  size_t allZero = 0;

  Scene()
  {
    for (auto& i : image) i.reset(new vox::Kestrane(nx, ny, nz, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR));
    for (auto* a : {&gm, &wm, &csf, &mask}) a->reset(new vox::Kestrane(nx, ny, nz, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR));
    const double m[4][3] = {{100, 100, 100}, {130, 90, 110}, {160, 140, 80}, {50, 50, 50}};
    means.allocate(4, 3);
    for (int r = 0; r < 4; ++r)
      for (int i = 0; i < 3; ++i) means(r, i) = m[r][i];
    meansPVE.allocate(2, 3);
    for (int i = 0; i < 3; ++i) {
      meansPVE(0, i) = (2 * m[0][i] + m[2][i]) / 3;
      meansPVE(1, i) = (m[0][i] + 2 * m[2][i]) / 3;
    }
    covs = tarn::EmCovarianceMatrix::createSet(4, 3);
    covsPVE = tarn::EmCovarianceMatrix::createSet(2, 3);
    for (auto* set : {&covs, &covsPVE})
      for (auto& c : *set)
        for (int i = 0; i < 3; ++i) c(i, i) = 1.0;
    // Fractions in row 0, atlas indices in row 1.
    auto priors = [](tarn::EmMatrix& p, std::initializer_list<std::pair<double, int>> classes) {
      p.allocate(2, static_cast<int>(classes.size()));
      int c = 0;
      for (const auto& [fraction, atlas] : classes) {
        p(0, c) = fraction;
        p(1, c++) = atlas;
      }
    };
    priors(prior, {{0.6, 0}, {1.0, 1}, {0.3, 2}, {0.2, 2}});
    priors(priorPVE, {{0.2, 0}, {0.3, 2}});

    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 2.0);
    const double* centre[6] = {m[0], m[1], m[2], m[3]};
    double pve[2][3];
    for (int k = 0; k < 2; ++k) {
      for (int i = 0; i < 3; ++i) pve[k][i] = meansPVE(k, i);
      centre[4 + k] = pve[k];
    }
    size_t s = 0;
    for (unsigned z = 0; z < nz; ++z)
      for (unsigned y = 0; y < ny; ++y)
        for (unsigned x = 0; x < nx; ++x, ++s) {
          uint8_t atlas[3] = {static_cast<uint8_t>(1 + gen() % 255), static_cast<uint8_t>(1 + gen() % 255),
                              static_cast<uint8_t>(1 + gen() % 255)};
          const unsigned band = x / 16;
          if (band == 0) atlas[1] = 0;
          if (band == 1) atlas[0] = atlas[2] = 0;
          if (band == 2 && y % 2 == 0) atlas[0] = atlas[1] = atlas[2] = 0;
          if (band == 3)
            for (auto& v : atlas) v = gen() % 8 == 0 ? 0 : v;
          u8(*gm)[s] = atlas[0];
          u8(*wm)[s] = atlas[1];
          u8(*csf)[s] = atlas[2];
          u8(*mask)[s] = gen() % 6 != 0;
          allZero += u8(*mask)[s] && atlas[0] == 0 && atlas[1] == 0 && atlas[2] == 0;
          const double* c = centre[gen() % 6];
          double v[3];
          switch (gen() % 8) {
            case 0:  // on the mean
              for (int i = 0; i < 3; ++i) v[i] = std::round(c[i]);
              break;
            case 1:  // far from it
              for (int i = 0; i < 3; ++i) v[i] = std::round(c[i] + noise(gen));
              v[gen() % 3] += 40;
              break;
            case 2:  // 37^2 + 11^2 (+ 1^2) from the grey matter mean
              v[0] = m[0][0] + 37;
              v[1] = m[0][1] - 11;
              v[2] = m[0][2] + (gen() % 2);
              break;
            default:
              for (int i = 0; i < 3; ++i) v[i] = std::round(c[i] + noise(gen));
          }
          for (int i = 0; i < 3; ++i) u16(*image[i])[s] = static_cast<uint16_t>(std::max(0.0, v[i]));
        }
  }

  std::string bytes(const ComputeOutliers& out) const
  {
    std::string all;
    for (const vox::Kestrane* k : {out.gm(), out.wm(), out.csf(), out.pve(), out.light(), out.dark(),
                                   out.pveClass(0), out.pveClass(1)})
      all.append(static_cast<const char*>(k->data), k->voxelCount());
    return all;
  }

  // The bytes of a classification on `threads` threads, with or without the shortcuts.
  std::string classify(double threshold, int threads, bool shortcuts)
  {
    vox::setThreadCount(threads);
    vox::Kestrane* images[] = {image[0].get(), image[1].get(), image[2].get()};
    CaptureStdout capture;
    ComputeOutliers out(wm.get(), gm.get(), csf.get(), mask.get(), images, 3, means, covs, prior, meansPVE,
                        covsPVE, priorPVE, threshold);
    EXPECT_TRUE(out.initialized());
    if (shortcuts)
      out.computeClassification();
    else
      out.computeClassificationInFull();
    vox::setThreadCount(0);
    return bytes(out);
  }
};

void diagonal(tarn::EmCovarianceMatrix& c, double a, double b, double d)
{
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c(i, j) = 0.0;
  c(0, 0) = a;
  c(1, 1) = b;
  c(2, 2) = d;
}

}  // namespace

TEST(OutlierShortcuts, ExponentialIsZeroFromTheUnderflowBound)
{
  // q >= 1491 is taken for a density of exactly +0: -q/2 <= -745.5.
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> x(-746.0, -745.5);
  for (int k = 0; k < 200000; ++k) {
    const double v = tarn::em::expInline(x(gen));
    ASSERT_TRUE(v == 0.0 && !std::signbit(v));
  }
  for (double v : {-745.5, -746.0, std::nextafter(-745.5, 0.0) - 1e-9, -1e6, -1491.0 / 2, -HUGE_VAL})
    EXPECT_EQ(tarn::em::expInline(v), 0.0) << v;
  EXPECT_GT(tarn::em::expInline(-1490.0 / 2), 0.0);  // the bound is not loose by a whole unit
}

TEST(OutlierShortcuts, SameBytesAsEveryDensityComputed)
{
  // Models whose densities are not the usual ones: factors above 2, q
  // below 0 (exponentials clamped at e^709), a NaN factor, huge q.
  struct Row {
    const char* name;
    std::function<void(Scene&)> models;
  };
  const Row rows[] = {
      {"unit covariances", [](Scene&) {}},
      {"factor above 2 (white matter)", [](Scene& s) { diagonal(s.covs[1], 0.01, 0.01, 0.01); }},
      {"q below 0, determinant above 0 (CSF)", [](Scene& s) { diagonal(s.covs[2], -4, -4, 4); }},
      {"q below 0, factor above 2 (PVE 1)", [](Scene& s) { diagonal(s.covsPVE[1], -0.01, -0.01, 0.01); }},
      {"negative determinant: NaN factor (PVE 0)", [](Scene& s) { diagonal(s.covsPVE[0], -1, 1, 1); }},
      {"q in the hundred millions (grey matter)", [](Scene& s) { diagonal(s.covs[0], 1e-8, 1e8, 1); }},
      {"negative fraction (white matter)", [](Scene& s) { s.prior(0, 1) = -1.0; }},
  };
  const double thresholds[] = {6.0, 0.5, HUGE_VAL};
  for (const Row& row : rows) {
    Scene scene;
    row.models(scene);
    ASSERT_GT(scene.allZero, 100u);
    for (double threshold : thresholds) {
      SCOPED_TRACE(testing::Message() << row.name << ", threshold " << threshold);
      const std::string full = scene.classify(threshold, 1, false);
      EXPECT_TRUE(scene.classify(threshold, 1, true) == full);
      EXPECT_TRUE(scene.classify(threshold, 3, true) == full);
      const size_t voxels = size_t(nx) * ny * nz;
      if (threshold == 6.0) {  // some outliers in the Light and Dark images
        EXPECT_NE(full.substr(4 * voxels, 2 * voxels).find('\xff'), std::string::npos);
      }
    }
  }
}

TEST(OutlierShortcuts, CountsEveryMaskByteNotZero)
{
  // Mask values of every bit pattern, long runs of 0 and a volume that is
  // not a whole number of 8- or 64-byte words.
  Scene scene;
  std::mt19937 gen(9);
  size_t expected = 0;
  const size_t voxels = scene.mask->voxelCount();
  for (size_t s = 0; s < voxels; ++s) {
    const bool empty = (s / 200) % 3 == 0;
    const uint8_t v = empty ? 0 : static_cast<uint8_t>(gen() % 4 == 0 ? gen() % 256 : 0);
    u8(*scene.mask)[s] = v;
    expected += v != 0;
  }
  vox::Kestrane* images[] = {scene.image[0].get(), scene.image[1].get(), scene.image[2].get()};
  for (unsigned z : {nz, 1u}) {
    SCOPED_TRACE(testing::Message() << z << " slices");
    // The whole scene (one chunk and a half), or 61 x 31 voxels of its first slice.
    const unsigned x = z == 1 ? nx - 3 : nx, y = z == 1 ? ny - 1 : ny;
    auto crop = [&](const vox::Kestrane& k) {
      auto c = std::make_unique<vox::Kestrane>(x, y, z, k.wordType, 1, VM_SCALAR);
      const size_t bytes = k.wordType == vox::WT_UNSIGNED_SHORT ? 2 : 1;
      for (unsigned j = 0; j < y * z; ++j)
        std::memcpy(static_cast<char*>(c->data) + j * x * bytes,
                    static_cast<const char*>(k.data) + (j / y * ny + j % y) * nx * bytes, x * bytes);
      return c;
    };
    auto gm = crop(*scene.gm), wm = crop(*scene.wm), csf = crop(*scene.csf), mask = crop(*scene.mask);
    std::unique_ptr<vox::Kestrane> image[3] = {crop(*images[0]), crop(*images[1]), crop(*images[2])};
    vox::Kestrane* cropped[] = {image[0].get(), image[1].get(), image[2].get()};
    size_t count = 0;
    for (size_t s = 0; s < mask->voxelCount(); ++s) count += u8(*mask)[s] != 0;
    if (z == nz) {
      EXPECT_EQ(count, expected);
    }
    CaptureStdout capture;
    ComputeOutliers out(wm.get(), gm.get(), csf.get(), mask.get(), cropped, 3, scene.means, scene.covs,
                        scene.prior, scene.meansPVE, scene.covsPVE, scene.priorPVE, 6.0);
    out.computeClassification();
    EXPECT_NE(capture.text().find("Number of points within the mask: " + std::to_string(count) + "\n"),
              std::string::npos);
  }
}
