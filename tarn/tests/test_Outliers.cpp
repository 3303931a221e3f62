/*
 * Checks the sorting of voxels into tissue classes, PVE classes and outliers, and the turning of
 * class images into masks. ComputeOutliers takes images, atlases and class models when it is
 * built, computes on a separate call, and its result images are then read or written to files; a
 * failed construction shows through initialized() and printed messages. One test compares each
 * voxel with a plain serial calculation, another compares runs on different thread counts. Tests
 * that set the thread count put it back to 0 once their runs are done.
 */
#include "tarn/Outliers.h"

#include "CaptureStdout.h"

#include "tarn/EmCore.h"
#include "tarn/EmMatrix.h"
#include "tarn/KestraneSet.h"
#include "vox/Parallel.h"
#include "vox/RoundHalfTowardZero.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <random>

namespace {

// Three 16-bit images and the atlases of a small volume, with class models
// of unit covariance: the Mahalanobis distance is the Euclidean one.
struct Scene {
  static constexpr unsigned nx = 8, ny = 4, nz = 2;
  std::unique_ptr<vox::Kestrane> image[3], gm, wm, csf, mask;
  tarn::EmMatrix means, prior, meansPVE, priorPVE;
  tarn::EmCovarianceMatrix::Set covs, covsPVE;

  Scene()
  {
    for (auto& i : image) i.reset(new vox::Kestrane(nx, ny, nz, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR));
    for (auto* a : {&gm, &wm, &csf, &mask}) a->reset(new vox::Kestrane(nx, ny, nz, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR));
    for (size_t s = 0; s < voxels(); ++s) {
      u8(*gm)[s] = 100;
      u8(*wm)[s] = 100;
      u8(*csf)[s] = 55;
      u8(*mask)[s] = 1;
      for (auto& i : image) u16(*i)[s] = 1000;  // the grey-matter mean
    }
    // Rows are grey matter, white matter and two candidates for CSF. The CSF class is the
    // candidate with the larger mean in the first image: 1000 against 900 selects row 2.
    const double m[4][3] = {{1000, 1000, 1000}, {1010, 1000, 1000}, {1000, 1010, 1000}, {900, 900, 900}};
    means.allocate(4, 3);
    for (int r = 0; r < 4; ++r)
      for (int i = 0; i < 3; ++i) means(r, i) = m[r][i];
    covs = tarn::EmCovarianceMatrix::createSet(4, 3);
    for (auto& c : covs)
      for (int i = 0; i < 3; ++i) c(i, i) = 1.0;
    prior.allocate(2, 4);
    // Row 0 of a prior holds the class fraction and row 1 the index of the atlas that weights it,
    // so both CSF rows point to atlas 2.
    const double f[4] = {0.5, 1.0, 0.4, 0.1}, a[4] = {0, 1, 2, 2};
    for (int c = 0; c < 4; ++c) {
      prior(0, c) = f[c];
      prior(1, c) = a[c];
    }
    meansPVE.allocate(2, 3);
    for (int i = 0; i < 3; ++i) {
      meansPVE(0, i) = 1003;
      meansPVE(1, i) = 1006;
    }
    covsPVE = tarn::EmCovarianceMatrix::createSet(2, 3);
    for (auto& c : covsPVE)
      for (int i = 0; i < 3; ++i) c(i, i) = 1.0;
    priorPVE.allocate(2, 2);
    priorPVE(0, 0) = priorPVE(0, 1) = 0.25;
    priorPVE(1, 0) = 0;
    priorPVE(1, 1) = 2;
  }
  size_t voxels() const { return nx * ny * nz; }
  static uint8_t* u8(vox::Kestrane& k) { return static_cast<uint8_t*>(k.data); }
  static uint16_t* u16(vox::Kestrane& k) { return static_cast<uint16_t*>(k.data); }
  std::unique_ptr<ComputeOutliers> make(double threshold = 6.0)
  {
    // The array lives only until make returns, while the computation is called later, so the
    // object must not depend on the array itself, just on the images it points to.
    vox::Kestrane* images[] = {image[0].get(), image[1].get(), image[2].get()};
    return std::make_unique<ComputeOutliers>(wm.get(), gm.get(), csf.get(), mask.get(), images, 3, means, covs,
                                             prior, meansPVE, covsPVE, priorPVE, threshold);
  }
};

uint8_t at(const vox::Kestrane* k, size_t s) { return static_cast<const uint8_t*>(k->data)[s]; }

}  // namespace

TEST(ComputeOutliers, ClassifiesAndFindsOutliers)
{
  Scene scene;
  // Voxel 1: exactly 6.0 from the grey-matter mean and farther from every
  // other class, its image 1 value at the grey-matter mean: an outlier, Dark.
  // Voxel 2: far, image 1 above the mean: Light.  Voxel 3: far, below: Dark.
  // Voxel 4: outside the mask.
  uint16_t* i0 = Scene::u16(*scene.image[0]);
  uint16_t* i1 = Scene::u16(*scene.image[1]);
  uint16_t* i2 = Scene::u16(*scene.image[2]);
  // The distance is sqrt((994 - 1000)^2) = 6, and a class is near only when the distance is below
  // the threshold, so equality makes an outlier. The next class, the first PVE one, is sqrt(9 + 9
  // + 81), about 9.95, away.
  i2[1] = 994;
  i0[2] = 2000;
  i1[2] = 1500;
  i0[3] = 2000;
  i1[3] = 500;
  Scene::u8(*scene.mask)[4] = 0;
  CaptureStdout capture;
  auto out = scene.make();
  ASSERT_TRUE(out->initialized());
  EXPECT_EQ(out->csfClass(), 2);
  EXPECT_EQ(out->pveCount(), 2);
  out->computeClassification();
  EXPECT_NE(capture.text().find("Number of points within the mask: 63"), std::string::npos);

  EXPECT_EQ(at(out->dark(), 1), 255);
  EXPECT_EQ(at(out->light(), 1), 0);
  EXPECT_EQ(at(out->light(), 2), 255);
  EXPECT_EQ(at(out->dark(), 2), 0);
  EXPECT_EQ(at(out->dark(), 3), 255);
  for (size_t s : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(s);
    // Bytes cannot be negative, so a sum of 0 means that all four are 0: outliers and voxels
    // outside the mask get no tissue.
    EXPECT_EQ(at(out->gm(), s) + at(out->wm(), s) + at(out->csf(), s) + at(out->pve(), s), 0);
  }
  EXPECT_EQ(at(out->light(), 4) + at(out->dark(), 4), 0);
  // Every other mask voxel sits on the GM mean: its values add up to 255.
  for (size_t s = 5; s < scene.voxels(); ++s) {
    const int pve = at(out->pveClass(0), s) + at(out->pveClass(1), s);
    // Separate rounding could give 254 or 256; the sum holds because the rounding corrects the
    // class values together.
    ASSERT_EQ(at(out->gm(), s) + at(out->wm(), s) + at(out->csf(), s) + pve, 255);
    ASSERT_EQ(at(out->pve(), s), pve);
    ASSERT_GT(at(out->gm(), s), at(out->wm(), s));
    ASSERT_EQ(at(out->light(), s) + at(out->dark(), s), 0);
  }

  out->writeOutLight("light.kes.gz");
  out->writeOutPVEClasses("EM1_");
  vox::Kestrane light("light.kes.gz");
  EXPECT_EQ(std::memcmp(light.data, out->light()->data, scene.voxels()), 0);
  vox::Kestrane pve1("EM1_PVE_1.kes.gz");
  EXPECT_EQ(std::memcmp(pve1.data, out->pveClass(1)->data, scene.voxels()), 0);
}

TEST(ComputeOutliers, BadParametersOrImagesFailTheInitialisation)
{
  struct Case {
    const char* name;
    // Breaks one property of an otherwise valid scene, before the object is built from it.
    std::function<void(Scene&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"means of 2 columns", [](Scene& s) { s.means.allocate(4, 2); }, "Error: number of images (3) must correspond to mean size (2)"},
      {"means of 2 rows", [](Scene& s) { s.means.allocate(2, 3); }, "pure class parameters"},
      {"prior of 1 row", [](Scene& s) { s.prior.allocate(1, 4); }, "pure class parameters"},
      {"prior of 3 columns", [](Scene& s) { s.prior.allocate(2, 3); }, "pure class parameters"},
      {"3 covariances", [](Scene& s) { s.covs.pop_back(); }, "pure class parameters"},
      {"covariance 2 x 2", [](Scene& s) { s.covs[1].allocate(2); }, "pure class parameters"},
      {"atlas index 3", [](Scene& s) { s.prior(1, 2) = 3; }, "pure class parameters"},
      {"atlas index -1", [](Scene& s) { s.prior(1, 0) = -1; }, "pure class parameters"},
      {"PVE prior short", [](Scene& s) { s.priorPVE.allocate(2, 1); }, "PVE class parameters"},
      {"PVE covariances short", [](Scene& s) { s.covsPVE.pop_back(); }, "PVE class parameters"},
      {"PVE means of 2 columns", [](Scene& s) { s.meansPVE.allocate(2, 2); }, "PVE class parameters"},
      {"mask of 16 bits", [](Scene& s) { s.mask.reset(new vox::Kestrane(8, 4, 2, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR)); },
       "Error ComputeOutliers: atlas images and the brain mask image must be uint8 images"},
      {"image of 8 bits", [](Scene& s) { s.image[2].reset(new vox::Kestrane(8, 4, 2, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR)); },
       "Error ComputeOutliers: input images must be uint16 images"},
      {"atlas of another size", [](Scene& s) { s.csf.reset(new vox::Kestrane(8, 4, 3, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR)); },
       "Error ComputeOutliers: images must share the same size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.spoil(scene);
    CaptureStdout capture;
    auto out = scene.make();
    EXPECT_FALSE(out->initialized());
    // On an object that failed to initialise, this call and the next print an error and return;
    // the checks below look for one message from each.
    out->computeClassification();
    out->writeOutDark("dark.kes.gz");
    const std::string text = capture.text();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_NE(text.find("Error ComputeOutliers: initialization failed"), std::string::npos);
    EXPECT_NE(text.find("Error ComputeOutliers::computeClassification: Initialization failed, cannot complete."),
              std::string::npos);
    EXPECT_NE(text.find("Error ComputeOutliers::writeOutDark: Initialization failed, cannot complete."),
              std::string::npos);
  }
}

TEST(ComputeOutliers, SameBytesForAnyThreadCount)
{
  // A larger scene of random values around the class means.
  const unsigned nx = 64, ny = 64, nz = 24;
  Scene base;
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0.0, 4.0);
  std::unique_ptr<vox::Kestrane> image[3], gm, wm, csf, mask;
  for (auto& i : image) i.reset(new vox::Kestrane(nx, ny, nz, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR));
  for (auto* a : {&gm, &wm, &csf, &mask}) a->reset(new vox::Kestrane(nx, ny, nz, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR));
  for (size_t s = 0; s < image[0]->voxelCount(); ++s) {
    Scene::u8(*gm)[s] = static_cast<uint8_t>(gen() % 200);
    Scene::u8(*wm)[s] = static_cast<uint8_t>(gen() % 200);
    Scene::u8(*csf)[s] = static_cast<uint8_t>(gen() % 200);
    Scene::u8(*mask)[s] = gen() % 4 != 0;
    // With a spread of 4 per image and unit covariance, the typical distance from the grey-matter
    // mean is sqrt(3 * 16), about 6.9, close to the threshold of 6, so both classified voxels and
    // outliers occur.
    for (auto& i : image) Scene::u16(*i)[s] = static_cast<uint16_t>(1000 + noise(gen));
  }
  auto run = [&](int threads) {
    vox::setThreadCount(threads);
    vox::Kestrane* images[] = {image[0].get(), image[1].get(), image[2].get()};
    CaptureStdout capture;
    ComputeOutliers out(wm.get(), gm.get(), csf.get(), mask.get(), images, 3, base.means, base.covs, base.prior,
                        base.meansPVE, base.covsPVE, base.priorPVE, 6.0);
    out.computeClassification();
    std::string bytes;
    for (const vox::Kestrane* k : {out.gm(), out.wm(), out.csf(), out.pve(), out.light(), out.dark(),
                                   out.pveClass(0), out.pveClass(1)})
      bytes.append(static_cast<const char*>(k->data), k->voxelCount());
    return bytes;
  };
  // run(1) is finished before run(4) starts, as the two declarations are evaluated in order; the
  // thread count is a global setting and must not change during a run.
  const std::string one = run(1), many = run(4);
  vox::setThreadCount(0);
  EXPECT_TRUE(one == many);
  EXPECT_NE(one.find('\xff'), std::string::npos);  // some outliers
}

namespace {

// The classification of one voxel written plainly, one class after the
// other: the quadratic form of the inverse covariance, the Gaussian times
// the atlas and the fraction, the outlier test on the square root, and the
// sum-preserving rounding of the posteriors.
struct VoxelModels {
  int n = 3;
  // inverse[c] holds the n * n matrix row by row. In all the vectors index c runs over grey
  // matter, white matter, CSF and then the PVE classes, an order classifyVoxel relies on.
  std::vector<std::vector<double>> mean, inverse;
  std::vector<double> factor, fraction;
  std::vector<int> atlas;  // 0 grey matter, 1 white matter, 2 CSF
};

// Bytes gm, wm, csf, pve, light, dark, then the PVE classes.
// `moved` counts the voxels whose roundings had to be moved to add up.
std::vector<uint8_t> classifyVoxel(const VoxelModels& m, const double* x, const uint8_t* atlas, double threshold,
                                   double gmMean1, size_t& moved)
{
  const size_t C = m.factor.size();
  std::vector<uint8_t> out(6 + C - 3, 0);
  std::vector<double> N(C);
  bool near = false;
  double V = 0.0;
  for (size_t c = 0; c < C; ++c) {
    double q = 0.0;
    for (int i = 0; i < m.n; ++i)
      for (int j = 0; j < m.n; ++j)
        q += m.inverse[c][static_cast<size_t>(i * m.n + j)] * (x[i] - m.mean[c][static_cast<size_t>(i)]) *
             (x[j] - m.mean[c][static_cast<size_t>(j)]);
    // One class below the threshold is enough. The comparison is strict, so with a threshold of 0
    // or -1 no class is near, and with infinity all are, as long as the distances are finite.
    near = near || std::sqrt(q) < threshold;
    // The order of these operations matters: the test expects equal bytes, and regrouping the
    // product can change its last bit and with it a rounding or a tie.
    N[c] = atlas[m.atlas[c]] * (tarn::em::expInline(-q / 2) * m.factor[c]) * m.fraction[c] / 255;
    V += N[c];
  }
  // Tested before the weights, so a voxel far from all classes is an outlier even where its atlas
  // bytes are 0.
  if (!near) {
    // Index 4 is light and 5 is dark; a value equal to the grey-matter mean counts as dark.
    out[x[1] > gmMean1 ? 4 : 5] = 255;
    return out;
  }
  // No class has weight, as with atlases of 0: all bytes stay 0 and the division by V below is
  // avoided. The negated form also catches a NaN.
  if (!(V > 0.0)) return out;
  for (double& v : N) v = 255 * v / V;
  double total = 0.0, rounded = 0.0;
  for (double v : N) {
    total += v;
    rounded += RoundHalfTowardZero(v);
  }
  // For example 85.4, 85.4 and 84.2 add up to 255 but round to 85 + 85 + 84 = 254, so one rounding
  // has to move.
  moved += rounded != RoundHalfTowardZero(total);
  // Leaves whole numbers in N. This function and expInline are taken from tarn, so the comparison
  // does not check those two independently.
  tarn::roundPreservingSum(N.data(), static_cast<int>(C));
  auto byte = [](double v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v)); };
  int pve = 0;
  for (size_t c = 0; c < C; ++c) {
    if (c < 3) {
      out[c] = byte(N[c]);
    } else {
      out[6 + c - 3] = byte(N[c]);
      pve += out[6 + c - 3];
    }
  }
  out[3] = static_cast<uint8_t>(std::min(pve, 255));
  return out;
}

}  // namespace

TEST(ComputeOutliers, EveryVoxelAsThePlainFormulaGivesIt)
{
  // Nine classes of correlated covariances with means a few units apart and
  // integer images around them: posteriors spread over several classes (so
  // that their rounding often needs moving), distances that land exactly on
  // integer thresholds, atlases of 0 where no class has a weight.
  const unsigned nx = 40, ny = 30, nz = 7;
  std::mt19937 gen(11);
  std::unique_ptr<vox::Kestrane> image[3], gm, wm, csf, mask;
  for (auto& i : image) i.reset(new vox::Kestrane(nx, ny, nz, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR));
  for (auto* a : {&gm, &wm, &csf, &mask}) a->reset(new vox::Kestrane(nx, ny, nz, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR));
  const size_t voxels = image[0]->voxelCount();
  for (size_t s = 0; s < voxels; ++s) {
    // About one voxel in 40 gets no atlas weight at all, which reaches the case where V is 0.
    // These voxels also draw fewer random numbers, so changing this line shifts all the data after
    // it.
    const bool empty = gen() % 40 == 0;
    Scene::u8(*gm)[s] = empty ? 0 : static_cast<uint8_t>(gen() % 256);
    Scene::u8(*wm)[s] = empty ? 0 : static_cast<uint8_t>(gen() % 256);
    Scene::u8(*csf)[s] = empty ? 0 : static_cast<uint8_t>(gen() % 256);
    Scene::u8(*mask)[s] = gen() % 5 != 0;
    for (auto& i : image) Scene::u16(*i)[s] = static_cast<uint16_t>(100 + gen() % 24);
  }
  const int pure = 4, P = 6;
  tarn::EmMatrix means, prior, meansPVE, priorPVE;
  means.allocate(pure, 3);
  meansPVE.allocate(P, 3);
  prior.allocate(2, pure);
  priorPVE.allocate(2, P);
  tarn::EmCovarianceMatrix::Set covs = tarn::EmCovarianceMatrix::createSet(pure, 3);
  tarn::EmCovarianceMatrix::Set covsPVE = tarn::EmCovarianceMatrix::createSet(P, 3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Fills one class. Row 1, for example, gets the mean (108.5, 109.5, 110.5), variances of 5 and
  // covariances of 0.75, 1.0 and 1.25. Each diagonal entry exceeds the sum of the others in its
  // row, at most 2.25, so the matrix is positive definite and can be inverted.
  auto model = [&](tarn::EmMatrix& mean, tarn::EmCovarianceMatrix& cov, tarn::EmMatrix& pr, int row, int atlas) {
    for (int i = 0; i < 3; ++i) mean(row, i) = 104 + 4 * row + i + (row % 2 ? 0.5 : 0.0);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) cov(i, j) = i == j ? 4.0 + row : 0.5 + 0.25 * (i + j);
    pr(0, row) = 0.05 + unit(gen);
    pr(1, row) = atlas;
  };
  const int pureAtlas[pure] = {0, 1, 2, 2};
  for (int r = 0; r < pure; ++r) model(means, covs[static_cast<size_t>(r)], prior, r, pureAtlas[r]);
  for (int k = 0; k < P; ++k) model(meansPVE, covsPVE[static_cast<size_t>(k)], priorPVE, k, k % 3);
  // Unit covariances for two classes: integer quadratic forms.
  for (auto* c : {&covs[1], &covsPVE[2]})
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) (*c)(i, j) = i == j ? 1.0 : 0.0;
  // With integer voxels the squared distance to this class is a whole number: the voxel (111, 111,
  // 110) gives 1 + 1 + 0 = 2, a distance equal to the threshold sqrt(2) used below.
  for (int i = 0; i < 3; ++i) meansPVE(2, i) = 110;
  // Two equal classes: equal posteriors, whose tie decides which one moves.
  for (int i = 0; i < 3; ++i) meansPVE(5, i) = meansPVE(4, i);
  covsPVE[5] = covsPVE[4];
  priorPVE(0, 5) = priorPVE(0, 4);
  // k % 3 gave these two classes the atlases 1 and 2, so without this line their posteriors would
  // differ.
  priorPVE(1, 5) = priorPVE(1, 4);

  // The classes ComputeOutliers keeps: GM, WM, the brightest of the CSF rows, the PVE classes.
  const int csfRow = means(3, 0) > means(2, 0) ? 3 : 2;
  VoxelModels m;
  auto keep = [&](const tarn::EmMatrix& mean, const tarn::EmCovarianceMatrix& cov, const tarn::EmMatrix& pr, int row) {
    tarn::EmCovarianceMatrix inverse;
    inverse.allocate(3);
    inverse.inverse(cov);
    m.mean.push_back({mean(row, 0), mean(row, 1), mean(row, 2)});
    m.inverse.push_back(std::vector<double>(inverse.data(), inverse.data() + 9));
    m.factor.push_back(1.0 / (std::pow(2.0 * 3.14159265358979323846, 1.5) * std::sqrt(cov.determinant())));
    m.fraction.push_back(pr(0, row));
    m.atlas.push_back(static_cast<int>(pr(1, row)));
  };
  for (int row : {0, 1, csfRow}) keep(means, covs[static_cast<size_t>(row)], prior, row);
  for (int k = 0; k < P; ++k) keep(meansPVE, covsPVE[static_cast<size_t>(k)], priorPVE, k);

  // sqrt(2) and sqrt(5): thresholds whose square rounds above the integer.
  const double thresholds[] = {6.0, 3.0, std::sqrt(2.0), std::sqrt(5.0), 9.5, 0.0, -1.0,
                               std::numeric_limits<double>::infinity()};
  for (double threshold : thresholds) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "threshold " << threshold << ", " << threads << " threads");
      vox::setThreadCount(threads);
      vox::Kestrane* images[] = {image[0].get(), image[1].get(), image[2].get()};
      CaptureStdout capture;
      ComputeOutliers out(wm.get(), gm.get(), csf.get(), mask.get(), images, 3, means, covs, prior, meansPVE,
                          covsPVE, priorPVE, threshold);
      ASSERT_TRUE(out.initialized());
      ASSERT_EQ(out.csfClass(), csfRow);
      out.computeClassification();
      const vox::Kestrane* result[6] = {out.gm(), out.wm(), out.csf(), out.pve(), out.light(), out.dark()};
      size_t outliers = 0, moved = 0, differing = 0;
      for (size_t s = 0; s < voxels; ++s) {
        std::vector<uint8_t> expected(6 + P, 0);
        if (Scene::u8(*mask)[s] != 0) {
          const double x[3] = {double(Scene::u16(*image[0])[s]), double(Scene::u16(*image[1])[s]),
                               double(Scene::u16(*image[2])[s])};
          const uint8_t atlas[3] = {Scene::u8(*gm)[s], Scene::u8(*wm)[s], Scene::u8(*csf)[s]};
          expected = classifyVoxel(m, x, atlas, threshold, means(0, 1), moved);
        }
        outliers += expected[4] + expected[5] != 0;
        for (size_t k = 0; k < expected.size(); ++k) {
          const vox::Kestrane* image = k < 6 ? result[k] : out.pveClass(static_cast<int>(k - 6));
          // The right side runs only on a mismatch, so differing counts all of them while the
          // first five are described.
          if (static_cast<const uint8_t*>(image->data)[s] != expected[k] && differing++ < 5)
            ADD_FAILURE() << "voxel " << s << " image " << k << ": " << int(static_cast<const uint8_t*>(image->data)[s])
                          << " instead of " << int(expected[k]);
        }
      }
      EXPECT_EQ(differing, 0u);
      // Makes sure the data reach both cases. Some other thresholds cannot: infinity yields no
      // outliers, and 0 or -1 make outliers of all the mask voxels, so nothing is rounded.
      if (threshold == 6.0) {
        EXPECT_GT(outliers, 100u);
        EXPECT_GT(moved, 100u);
      }
    }
  }
  vox::setThreadCount(0);
}

namespace {

// A set of class images, each given per voxel by a row of the table.
void fill(tarn::KestraneSet& set, const std::vector<std::vector<uint16_t>>& voxels)
{
  // The outer index is the voxel and the inner one the class, so the table needs at least one row,
  // and rows of equal length.
  const size_t classes = voxels[0].size();
  set.allocate(static_cast<int>(classes));
  for (size_t c = 0; c < classes; ++c) {
    vox::Kestrane* k = set.create(static_cast<int>(c), static_cast<uint16_t>(voxels.size()), 1, 1,
                                  vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1, 1, 1);
    for (size_t s = 0; s < voxels.size(); ++s) static_cast<uint16_t*>(k->data)[s] = voxels[s][c];
  }
}

uint16_t value(const tarn::KestraneSet& set, int slot, size_t s)
{
  return static_cast<const uint16_t*>(set.image(slot)->data)[s];
}

}  // namespace

TEST(Classification2bool, MasksOfTheUniqueMaximumAndTies)
{
  tarn::KestraneSet source, result;
  fill(source, {{3, 5, 5, 1}, {3, 7, 5, 1}, {0, 0, 0, 0}, {9, 1, 1, 1}});
  result.allocate(6);
  // Source slots 0 to 3 give four class masks in slots 1 to 4, and slot 5 marks the voxels whose
  // maximum is shared; slot 0 stays empty.
  classification2bool(source, 0, 3, result, 1);
  EXPECT_EQ(result.image(0), nullptr);
  // Voxel 0 has 5 twice, so only the tie mask is set; in voxel 3 the repeated 1 is below the
  // maximum 9 and does not count.
  const uint16_t expected[4][5] = {{0, 0, 0, 0, 1}, {0, 1, 0, 0, 0}, {0, 0, 0, 0, 1}, {1, 0, 0, 0, 0}};
  for (size_t s = 0; s < 4; ++s)
    for (int j = 0; j < 5; ++j) {
      SCOPED_TRACE(testing::Message() << "voxel " << s << " slot " << j + 1);
      EXPECT_EQ(value(result, 1 + j, s), expected[s][j]);
    }
}

TEST(Classification2bool, BadArgumentsChangeNothing)
{
  struct Case {
    const char* name;
    // s0 and s1 are the first and last source slot, both included, and d0 the first destination
    // slot. Slots 0 to 8 need nine masks and one for ties, ten from slot 1 on, so 11 destination
    // slots fit and 10 do not.
    int s0, s1, d0, destinationSlots;
    std::function<void(tarn::KestraneSet&)> spoil;
  };
  const Case cases[] = {
      {"last slot past the source", 0, 9, 1, 11, nullptr},
      {"destination one slot short", 0, 8, 1, 10, nullptr},
      {"first after last", 5, 4, 0, 11, nullptr},
      {"negative destination", 0, 8, -1, 11, nullptr},
      {"empty class slot", 0, 8, 1, 11, [](tarn::KestraneSet& s) { s.create(3, 2, 1, 1, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1, 1, 1); s.load("missing.kes.gz", 3); }},
      {"8-bit class", 0, 8, 1, 11, [](tarn::KestraneSet& s) { s.create(4, 2, 1, 1, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1, 1, 1); }},
      {"class of another size", 0, 8, 1, 11, [](tarn::KestraneSet& s) { s.create(5, 3, 1, 1, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1, 1, 1); }},
      // Slot 0 gives the masks their type and size although it is no class slot here.
      {"8-bit slot 0 outside the classes", 1, 8, 1, 11, [](tarn::KestraneSet& s) { s.create(0, 2, 1, 1, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1, 1, 1); }},
      {"axis above 65535", 0, 8, 1, 11, [](tarn::KestraneSet& s) {
         const vox::Kestrane wide(65536, 1, 1, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1, 1, 1);
         for (int j = 0; j < 9; ++j) s.setCopy(wide, j);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarn::KestraneSet source, result;
    fill(source, {std::vector<uint16_t>(9, 1), std::vector<uint16_t>(9, 2)});
    if (c.spoil) {
      // The missing file in one of the cases throws after its slot has been emptied; the exception
      // is expected, and the empty slot is what the case needs.
      try {
        c.spoil(source);
      } catch (const vox::Exception&) {
      }
    }
    result.allocate(c.destinationSlots);
    // An image placed in advance shows that a refused call leaves both the filled and the empty
    // slots alone.
    vox::Kestrane* kept = result.create(0, 1, 1, 1, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1, 1, 1);
    CaptureStdout capture;
    classification2bool(source, c.s0, c.s1, result, c.d0);
    EXPECT_NE(capture.text().find("ERROR in classification2bool. Parameters are not fixed correctly"),
              std::string::npos);
    EXPECT_EQ(result.image(0), kept);
    for (int j = 1; j < result.count(); ++j) EXPECT_EQ(result.image(j), nullptr);
  }
  // The smallest sets that fit: 9 source slots, 11 destination slots.
  tarn::KestraneSet source, result;
  fill(source, {std::vector<uint16_t>(9, 1)});
  result.allocate(11);
  CaptureStdout capture;
  classification2bool(source, 0, 8, result, 1);
  EXPECT_EQ(capture.text().find("ERROR"), std::string::npos);
  // Slot 10 is the tie mask: the nine classes all hold 1, so none is the single maximum.
  EXPECT_EQ(value(result, 10, 0), 1);
}
