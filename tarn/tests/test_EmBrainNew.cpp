/*
 * Checks the partial-volume EM classification, both through the one-call run that writes parameter
 * and image files and through objects whose results are read from memory. Three phantoms of one
 * geometry supply the T2, PD and T1 images, and the T2 one also supplies atlases and mask. The
 * constructor may clear voxels of the mask it is given, so tests that run the loop pass a copy of
 * the brain truth. Wrong images throw during construction, whereas an odd partial-volume count
 * leaves an object whose later calls only print errors. Files land in the working folder, and
 * prefixes keep the runs apart.
 */
#include "tarn/EmBrainNew.h"

#include "EmPhantom.h"
#include "CaptureStdout.h"

#include "tarn/EmMatrix.h"
#include "vox/Parallel.h"
#include "vox/Random15.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

using tarn::EmBrainNew;

namespace {

// The phantom seen in T2, PD and T1 (one geometry, independent noise), with
// the brain truth as the mask.
struct Head {
  // The image member of a phantom is called t2 whatever its contrast: pd.t2 is the PD image and
  // t1.t2 the T1 image.
  emtest::Phantom t2, pd, t1;
  Head(unsigned nx, unsigned ny, unsigned nz)
      : t2(emtest::makePhantom(nx, ny, nz, 0.03, 1, emtest::t2Contrast)),
        pd(emtest::makePhantom(nx, ny, nz, 0.03, 2, emtest::pdContrast)),
        t1(emtest::makePhantom(nx, ny, nz, 0.03, 3, emtest::t1Contrast)) {}
};

// A file that cannot be opened yields an empty string, not an error; callers use this to test
// whether a file was written.
std::string readFile(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Restores the clock seed and the default thread count, so that no test passes its settings on to
// the next.
struct Fixture : testing::Test {
  void SetUp() override { vox::Random15::useFixedSeed(4321u); }
  void TearDown() override
  {
    vox::Random15::useClockSeed();
    vox::setThreadCount(0);
  }
};

using EmBrainNewTest = Fixture;

}  // namespace

TEST_F(EmBrainNewTest, RunWritesTheFilesAndClassifiesThePhantom)
{
  Head h(64, 64, 32);
  // A copy, because the run may remove voxels from it and the untouched truth is needed for
  // comparison at the end.
  vox::Kestrane mask(*h.t2.brain);
  bool ok = false;
  {
    CaptureStdout capture;
    // Argument order C, A, B: the classification sees (T2, PD, T1).
    ok = tarn::runEmBrainNew(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), h.t1.t2.get(), h.t2.t2.get(),
                             h.pd.t2.get(), &mask, "EM1_", "./", 1);
    EXPECT_NE(capture.text().find("first end"), std::string::npos);
  }
  ASSERT_TRUE(ok);

  tarn::EmMatrix means, pure, pve;
  means.load("EM1_meansPure.txt");
  ASSERT_EQ(means.rows(), 4);
  ASSERT_EQ(means.columns(), 3);
  pure.load("EM1_priorPure.txt");
  pve.load("EM1_priorPVE.txt");
  ASSERT_EQ(pure.rows(), 2);
  ASSERT_EQ(pure.columns(), 4);
  ASSERT_EQ(pve.rows(), 2);
  ASSERT_EQ(pve.columns(), 6);
  // Row 0 of a prior file holds the class weights and row 1 the atlas each class draws on: 0 for
  // GM, 1 for WM, 2 for CSF. Two pure classes share the CSF atlas, and the six partial-volume
  // classes split evenly between GM and CSF.
  const double pureAtlas[] = {0, 1, 2, 2}, pveAtlas[] = {0, 0, 0, 2, 2, 2};
  double perAtlas[3] = {0, 0, 0};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(pure(1, c), pureAtlas[c]);
    perAtlas[static_cast<int>(pure(1, c))] += pure(0, c);
  }
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(pve(1, c), pveAtlas[c]);
    perAtlas[static_cast<int>(pve(1, c))] += pve(0, c);
  }
  // The weights of all classes on one atlas share a total of 1. WM has a single class, so its
  // weight alone must be 1, while GM adds one pure and three partial-volume weights.
  for (double s : perAtlas) EXPECT_NEAR(s, 1.0, 1e-9);
  const std::string priorText = readFile("EM1_priorPure.txt");
  ASSERT_FALSE(priorText.empty());
  // The file has two rows, a single line break between them and none after the last.
  EXPECT_NE(priorText.back(), '\n');
  EXPECT_EQ(std::count(priorText.begin(), priorText.end(), '\n'), 1);

  EXPECT_EQ(tarn::EmCovarianceMatrix::load("EM1_covariancesPure.txt").size(), 4u);
  EXPECT_EQ(tarn::EmCovarianceMatrix::load("EM1_covariancesPVE.txt").size(), 6u);
  tarn::EmMatrix meansPVE;
  meansPVE.load("EM1_meansPVE.txt");
  EXPECT_EQ(meansPVE.rows(), 6);

  // The GM and CSF rows near the noiseless signals of each sequence.  The
  // phantom's white matter fades into grey matter over a wide shell that no
  // class models, which pulls the WM row toward grey matter by up to 12 %.
  const emtest::Contrast contrasts[] = {emtest::t2Contrast, emtest::pdContrast, emtest::t1Contrast};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const emtest::Contrast& k = contrasts[i];
    // The expected signal is the tissue's contrast value plus that of air, which the phantom adds
    // as an offset.
    EXPECT_NEAR(means(0, i), k.gm + k.air, 0.03 * (k.gm + k.air));
    EXPECT_NEAR(means(1, i), k.wm + k.air, 0.12 * (k.wm + k.air));
    EXPECT_NEAR(means(2, i), k.csf + k.air, 0.05 * (k.csf + k.air));
  }

  // Per mask voxel the class images and the PVE image add up to 65535 less truncations.
  std::vector<std::unique_ptr<vox::Kestrane>> classes;
  for (int c = 0; c < 4; ++c)
    classes.emplace_back(new vox::Kestrane(("EM1_classification_" + std::to_string(c) + ".kes.gz").c_str()));
  vox::Kestrane pveImage("EM1_classificationPVE.kes.gz");
  const uint8_t* m = static_cast<const uint8_t*>(mask.data);
  const uint8_t* truth = static_cast<const uint8_t*>(h.t2.brain->data);
  size_t bad = 0, inside = 0;
  for (size_t i = 0; i < mask.voxelCount(); ++i) {
    // Summed in a wider type, as five 16-bit values can exceed 65535.
    unsigned sum = static_cast<const uint16_t*>(pveImage.data)[i];
    for (const auto& c : classes) sum += static_cast<const uint16_t*>(c->data)[i];
    if (m[i] != 0) {
      ++inside;
      // Four pure and six partial-volume classes that each lose less than one unit stay less than
      // 10 below 65535, which gives the lower bound 65525.
      bad += sum < 65525 || sum > 65535;
    } else {
      bad += sum != 0;
    }
    // The run may take voxels out of the mask but never add any outside the true brain.
    EXPECT_TRUE(m[i] == 0 || truth[i] != 0);
  }
  // Keeps the count of bad voxels from passing on a mask that has become empty.
  EXPECT_GT(inside, 1000u);
  EXPECT_EQ(bad, 0u);
}

TEST_F(EmBrainNewTest, SameBytesForAnyThreadCount)
{
  Head h(40, 40, 20);
  // Runs the same problem with the given thread count and collects the parameter files and the raw
  // posterior images as byte strings, so one loop can compare them all.
  auto run = [&](int threads, std::vector<std::string>& files) {
    vox::setThreadCount(threads);
    vox::Kestrane mask(*h.t2.brain);
    vox::Kestrane* images[] = {h.t2.t2.get(), h.pd.t2.get(), h.t1.t2.get()};
    CaptureStdout capture;
    EmBrainNew em(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 3, &mask, 15, 3, 6, 1,
                  "T" + std::to_string(threads) + "_", "", 1e-6, false);
    em.loop();
    em.writeFinalClassification();
    em.writePureParameters();
    em.writePVEParameters();
    files.clear();
    for (const char* name : {"meansPure.txt", "covariancesPure.txt", "priorPure.txt", "meansPVE.txt",
                             "priorPVE.txt"})
      files.push_back(readFile("T" + std::to_string(threads) + "_" + name));
    for (int c = 0; c < em.pureCount(); ++c) {
      const vox::Kestrane& k = em.classification(c);
      // Two bytes per 16-bit voxel; the explicit length keeps zero bytes inside the string.
      files.emplace_back(static_cast<const char*>(k.data), k.voxelCount() * 2);
    }
    const vox::Kestrane* p = em.pveClassification();
    files.emplace_back(static_cast<const char*>(p->data), p->voxelCount() * 2);
  };
  std::vector<std::string> one, many;
  run(1, one);
  run(4, many);
  ASSERT_EQ(one.size(), many.size());
  for (size_t i = 0; i < one.size(); ++i) {
    SCOPED_TRACE(i);
    // Two missing files would both read as empty and compare equal, so emptiness is ruled out
    // first.
    EXPECT_FALSE(one[i].empty());
    EXPECT_TRUE(one[i] == many[i]);
  }
}

// GM and CSF share the partial-volume classes equally, so 5 cannot be split. The constructor does
// not throw but sets state -1, and each later call must print its own error and return.
TEST_F(EmBrainNewTest, OddPveCountFailsTheInitialisation)
{
  Head h(24, 24, 12);
  vox::Kestrane mask(*h.t2.brain);
  vox::Kestrane* images[] = {h.t2.t2.get(), h.pd.t2.get(), h.t1.t2.get()};
  CaptureStdout capture;
  {
    EmBrainNew em(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 3, &mask, 5, 1, 5, 1, "X_", "", 1e-6,
                  false);
    EXPECT_EQ(em.state(), -1);
    em.loop();
    em.writeFinalClassification();
    em.writePureParameters();
    em.writePVEParameters();
  }
  const std::string text = capture.text();
  for (const char* line : {"Error EmBrainNew: the number of GM/CSF PVE classes must be even",
                           "EmBrainNew: initialization failed.",
                           "Error EmBrainNew::loop: initialization failed, cannot complete.",
                           "Error EmBrainNew::writeFinalClassification: initialization failed, cannot complete.",
                           "Error EmBrainNew::writePureParameters: initialization failed, cannot complete.",
                           "Error EmBrainNew::writePVEParameters: initialization failed, cannot complete.",
                           "EmBrainNew::desctructor"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line), std::string::npos);
  }
  // Empty here means that no parameter file was written, since readFile returns an empty string
  // for a missing file.
  EXPECT_TRUE(readFile("X_meansPure.txt").empty());
}

TEST_F(EmBrainNewTest, RejectsBadImagesAndCleansTheMask)
{
  Head h(24, 24, 12);
  vox::Kestrane* images[] = {h.t2.t2.get(), h.pd.t2.get(), h.t1.t2.get()};
  CaptureStdout capture;
  vox::Kestrane small(10, 10, 10, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR);
  // The right size with the wrong type, so that the size check passes and the type check has to
  // refuse it.
  vox::Kestrane wrongType(24, 24, 12, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR);
  EXPECT_THROW(EmBrainNew(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 3, &small, 5, 1, 6, 1, "", "",
                          1e-6, false),
               EmBrainNew::InvalidImageSize);
  EXPECT_THROW(EmBrainNew(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 3, &wrongType, 5, 1, 6, 1, "",
                          "", 1e-6, false),
               EmBrainNew::InvalidImageType);
  // Two images instead of the three sequences.
  EXPECT_THROW(EmBrainNew(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 2, h.t2.brain.get(), 5, 1, 6,
                          1, "", "", 1e-6, false),
               vox::Exception);

  // Voxel 0 (value 1) and voxel 1 (value 2) with atlas sums of 127: only the first goes.
  vox::Kestrane mask(*h.t2.brain);
  // Points into the mask itself, so the constructor's changes can be read through it afterwards.
  uint8_t* m = static_cast<uint8_t*>(mask.data);
  for (vox::Kestrane* a : {h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get()}) {
    static_cast<uint8_t*>(a->data)[0] = 0;
    static_cast<uint8_t*>(a->data)[1] = 0;
  }
  // With the other two atlases at 0 the sum is exactly 127, one below the limit of 128.
  static_cast<uint8_t*>(h.t2.gm->data)[0] = 127;
  static_cast<uint8_t*>(h.t2.gm->data)[1] = 127;
  m[0] = 1;
  m[1] = 2;
  // Cleaning is part of construction, so the loop is not needed. It clears the voxel of value 1
  // and leaves the one of value 2, although their atlas sums are equal.
  EmBrainNew em(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 3, &mask, 5, 1, 6, 1, "", "", 1e-6, false);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], 2);
  EXPECT_NE(capture.text().find("Warning: 1 points for which the sum of atlas values was smaller than 128 !"),
            std::string::npos);
}

// Uses static functions alone, so it needs neither the fixture's seed nor its thread count.
TEST(EmBrainNewPieces, StopRatioAndCovarianceRepair)
{
  // Third equals first, so the ratio's denominator is 0 and the fixed value 9999 comes back, far
  // above any stop threshold used here.
  EXPECT_EQ(EmBrainNew::stopRatio({5.0, 4.0, 5.0}, 2), 9999);
  // The last step divided by the change since the first value: -1 / -5 = 0.2.
  EXPECT_DOUBLE_EQ(EmBrainNew::stopRatio({10.0, 6.0, 5.0}, 2), (5.0 - 6.0) / (5.0 - 10.0));

  // A rank-one covariance: its two zero eigenvalues are floored at 1e-4 of the largest.
  tarn::EmCovarianceMatrix c;
  c.allocate(3);
  // The squared length is 1 + 4 + 4 = 9, which makes the only non-zero eigenvalue 100 * 9 = 900
  // and the floor 0.09.
  const double v[3] = {1, 2, 2};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c(i, j) = 100 * v[i] * v[j];
  // The exact determinant is 0; the bound leaves room for rounding.
  EXPECT_LT(c.determinant(), 0.001);
  CaptureStdout capture;
  EmBrainNew::repairCovariance(c);
  EXPECT_NE(capture.text().find("Change"), std::string::npos);
  // Eigenvalues 900, 0.09, 0.09: determinant 900 * 0.09^2.
  EXPECT_NEAR(c.determinant(), 900 * 0.09 * 0.09, 0.05);
  // The main axis has a first component of 1/3, so it gives 900 / 9 = 100, and the two floored
  // axes share the remaining 8/9 of 0.09: 100.08 in all.
  EXPECT_NEAR(c(0, 0), 100.0 + 0.09 * (1 - 1.0 / 9), 0.01);
}

TEST_F(EmBrainNewTest, VoxelsOfNoClassStayOutOfTheLikelihoodAndTheLoopStops)
{
  // A brain voxel that only the white-matter atlas claims, far brighter than
  // any tissue in every sequence: one voxel among the class's thousands, its
  // weighted density underflows to 0 (V = 0 with a prior mass A of 1).
  Head h(64, 64, 32);
  vox::Kestrane mask(*h.t2.brain);
  // The middle voxel x = 32, y = 32, z = 16, index 67616, which the printed trace must name.
  const size_t centre = (32 / 2 * 64 + 64 / 2) * 64 + 64 / 2;
  ASSERT_NE(static_cast<const uint8_t*>(mask.data)[centre], 0);
  for (vox::Kestrane* k : {h.t2.t2.get(), h.pd.t2.get(), h.t1.t2.get()})
    static_cast<uint16_t*>(k->data)[centre] = 65535;
  static_cast<uint8_t*>(h.t2.gm->data)[centre] = 0;
  // An atlas sum of 255 keeps the voxel in the mask, so it reaches the density step instead of
  // being cleaned away in the constructor.
  static_cast<uint8_t*>(h.t2.wm->data)[centre] = 255;
  static_cast<uint8_t*>(h.t2.csf->data)[centre] = 0;
  vox::Kestrane* images[] = {h.t2.t2.get(), h.pd.t2.get(), h.t1.t2.get()};
  const int maximum = 400;
  CaptureStdout capture;
  EmBrainNew em(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 3, &mask, maximum, 1, 6, 1, "", "", 1e-6,
                false);
  em.loop();
  const std::string text = capture.text();
  EXPECT_NE(text.find(" valueSum 0\ni "), std::string::npos);
  EXPECT_NE(text.find(" index " + std::to_string(centre) + "\n"), std::string::npos);
  EXPECT_NE(text.find("Stop condition reached: stopping loop"), std::string::npos);
  // Stopping before the limit of 400 shows that the one unexplained voxel did not block
  // convergence.
  EXPECT_LT(em.evolution().size(), static_cast<size_t>(maximum));
  for (double L : em.evolution()) ASSERT_TRUE(std::isfinite(L));
  // The voxel has a full prior and merely no density, so it must not be counted as an atlas fault.
  EXPECT_EQ(em.badAtlasCount(), 0);
  for (int c = 0; c < em.pureCount(); ++c)
    EXPECT_EQ(static_cast<const uint16_t*>(em.classification(c).data)[centre], 0) << c;
  EXPECT_EQ(static_cast<const uint16_t*>(em.pveClassification()->data)[centre], 0);
}

TEST_F(EmBrainNewTest, ASingularCovarianceIsRepairedInsideTheRun)
{
  // A flat third sequence: every class has no spread along it, so every
  // determinant is 0 until the repair floors the eigenvalues.
  Head h(32, 32, 16);
  vox::Kestrane flat(*h.t1.t2);
  // A constant image has zero variance and zero covariance with the other two, so the matching row
  // and column of each covariance are 0.
  std::fill_n(static_cast<uint16_t*>(flat.data), flat.voxelCount(), uint16_t{500});
  vox::Kestrane mask(*h.t2.brain);
  vox::Kestrane* images[] = {h.t2.t2.get(), h.pd.t2.get(), &flat};
  CaptureStdout capture;
  EmBrainNew em(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 3, &mask, 40, 1, 6, 1, "", "", 1e-6, false);
  // Checked before the loop as well, to show that the threshold is relaxed during the run and not
  // at construction.
  ASSERT_EQ(em.stopThreshold(), 1e-6);
  ASSERT_NO_THROW(em.loop());
  // After a repair the loop settles for a coarser convergence, 1e-4 instead of 1e-6.
  EXPECT_EQ(em.stopThreshold(), 1e-4);
  const std::string text = capture.text();
  for (const char* line : {"ERROR NON INV0\n", "ERROR NON INV1\n", "Change\nCovMOD\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line), std::string::npos);
  }
  // Repaired covariances: a spread of a ten-thousandth of the largest along
  // the flat axis, so every class can be inverted and classifies.
  for (const tarn::EmCovarianceMatrix& c : em.covariancesPure()) {
    EXPECT_GT(c.determinant(), 0.0);
    // Without the repair this entry, the spread along the flat sequence, would be 0.
    EXPECT_GT(c(2, 2), 0.0);
  }
  for (double L : em.evolution()) ASSERT_TRUE(std::isfinite(L));
  const uint8_t* m = static_cast<const uint8_t*>(mask.data);
  size_t bad = 0;
  for (size_t i = 0; i < mask.voxelCount(); ++i) {
    if (m[i] == 0) continue;
    unsigned sum = static_cast<const uint16_t*>(em.pveClassification()->data)[i];
    for (int c = 0; c < em.pureCount(); ++c) sum += static_cast<const uint16_t*>(em.classification(c).data)[i];
    // The same bounds as for the written files: at most 65535, and no more than 10 units lost to
    // truncation.
    bad += sum < 65525 || sum > 65535;
  }
  EXPECT_EQ(bad, 0u);
}
