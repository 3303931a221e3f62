// The partial-volume classification on the analytic phantom head with exact
// truth (T2, PD and T1 with 3 % noise, atlases from its own fractions, every
// mask voxel in the sample, 2.5 mm voxels): the pure-class means against the
// noiseless tissue signals, the most probable class against the truth, and,
// on the head with 20 white-matter lesions, the Light outliers of its
// parameters against the lesions.
#include "tarn/EmBrainNew.h"
#include "tarn/EmMatrix.h"
#include "tarn/Outliers.h"

#include "tools/phantom/Exam.h"

#include "CaptureStdout.h"

#include "vox/Random15.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace phantom;

struct Classified {
  Exam exam;
  HeadClasses truth;
  std::unique_ptr<vox::Kestrane> mask;
  tarn::EmMatrix means;
  std::vector<std::unique_ptr<vox::Kestrane>> classes;  // the 4 pure class images, then the PVE image
  std::unique_ptr<vox::Kestrane> light;                  // ComputeOutliers at threshold 6.0
};

std::unique_ptr<vox::Kestrane> atlas(const TissueFractions& f, std::initializer_list<Tissue> tissues)
{
  std::vector<uint8_t> v(f.grid.size());
  for (size_t i = 0; i < v.size(); ++i) {
    double s = 0;
    for (Tissue t : tissues) s += f.at(t, i);
    v[i] = static_cast<uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255));
  }
  return toKestrane(f.grid, v);
}

std::unique_ptr<Classified> classify(bool withLesions)
{
  auto r = std::make_unique<Classified>();
  {
    const Grid grid{72, 86, 67, 2.5, 2.5, 2.5};
    ExamOptions options;
    options.withLesions = withLesions;
    options.lesions = LesionOptions{20, 4.5, 6.0, 3};
    options.signal.noiseSigma = 30.0;  // 3 % of white matter
    options.signal.seed = 5;
    r->exam = makeExam(grid, options);
    r->truth = headClasses(r->exam.fractions);
    r->mask = toKestrane(grid, r->truth.brain);
    auto t2 = toKestrane(grid, r->exam.images[ExamT2], vox::WT_UNSIGNED_SHORT);
    auto pd = toKestrane(grid, r->exam.images[ExamPD], vox::WT_UNSIGNED_SHORT);
    auto t1 = toKestrane(grid, r->exam.images[ExamT1], vox::WT_UNSIGNED_SHORT);
    auto gm = atlas(r->exam.fractions, {Gm, DeepGm});
    auto wm = atlas(r->exam.fractions, {Wm, Lesion});
    auto csf = atlas(r->exam.fractions, {Csf});
    vox::Random15::useFixedSeed(99u);
    CaptureStdout quiet;
    tarn::runEmBrainNew(gm.get(), wm.get(), csf.get(), t1.get(), t2.get(), pd.get(), r->mask.get(), "A_", "./", 1);
    vox::Random15::useClockSeed();
    r->means.load("A_meansPure.txt");
    tarn::EmMatrix prior, meansPVE, priorPVE;
    prior.load("A_priorPure.txt");
    meansPVE.load("A_meansPVE.txt");
    priorPVE.load("A_priorPVE.txt");
    vox::Kestrane* images[] = {t2.get(), pd.get(), t1.get()};
    ComputeOutliers outliers(wm.get(), gm.get(), csf.get(), r->mask.get(), images, 3, r->means,
                             tarn::EmCovarianceMatrix::load("A_covariancesPure.txt"), prior, meansPVE,
                             tarn::EmCovarianceMatrix::load("A_covariancesPVE.txt"), priorPVE, 6.0);
    outliers.computeClassification();
    outliers.writeOutLight("A_Light_bin.kes.gz");
    r->light.reset(new vox::Kestrane("A_Light_bin.kes.gz"));
    for (int k = 0; k < 4; ++k)
      r->classes.emplace_back(new vox::Kestrane(("A_classification_" + std::to_string(k) + ".kes.gz").c_str()));
    r->classes.emplace_back(new vox::Kestrane("A_classificationPVE.kes.gz"));
  }
  return r;
}

void expectMeansOfTheNoiselessTissueSignals(const Classified& c)
{
  ASSERT_EQ(c.means.rows(), 4);
  // The CSF class is the pure class after WM with the brightest T2 (image 0).
  const int csf = c.means(3, 0) > c.means(2, 0) ? 3 : 2;
  const ExamImage order[] = {ExamT2, ExamPD, ExamT1};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& table = c.exam.tables[order[i]];
    EXPECT_NEAR(c.means(0, i), table[Gm], 0.03 * table[Gm]);
    EXPECT_NEAR(c.means(1, i), table[Wm], 0.03 * table[Wm]);
    EXPECT_NEAR(c.means(csf, i), table[Csf], 0.05 * table[Csf]);
  }
}

void expectTheMostProbableClassOfTheTruth(const Classified& c)
{
  const uint8_t* brain = static_cast<const uint8_t*>(c.mask->data);
  // Per tissue: voxels of the truth, of the classification, of both.
  size_t truthN[2] = {}, ours[2] = {}, both[2] = {};
  for (size_t i = 0; i < c.mask->voxelCount(); ++i) {
    if (brain[i] == 0) continue;
    int best = 0;
    uint16_t value = 0;
    for (int k = 0; k < 5; ++k) {
      const uint16_t v = static_cast<const uint16_t*>(c.classes[static_cast<size_t>(k)]->data)[i];
      if (v > value) value = v, best = k;
    }
    const uint8_t label = c.truth.labels[i];
    for (int t = 0; t < 2; ++t) {
      const bool inTruth = label == (t == 0 ? ClassGm : ClassWm), inOurs = best == t;
      truthN[t] += inTruth;
      ours[t] += inOurs;
      both[t] += inTruth && inOurs;
    }
  }
  const double gm = 2.0 * both[0] / (truthN[0] + ours[0]), wm = 2.0 * both[1] / (truthN[1] + ours[1]);
  testing::Test::RecordProperty("DiceGm", std::to_string(gm));
  testing::Test::RecordProperty("DiceWm", std::to_string(wm));
  EXPECT_GE(gm, 0.85);
  EXPECT_GE(wm, 0.9);
}

void expectLightOutliersOnTheLesions(const Classified& c)
{
  const std::vector<LesionRecord>& table = c.exam.lesions.table;
  ASSERT_EQ(table.size(), 20u);
  // Lesions are brighter than grey matter in image 1 (PD), as Light outliers are.
  ASSERT_GT(c.exam.tables[ExamPD][Lesion], c.exam.tables[ExamPD][Gm]);
  const uint8_t* light = static_cast<const uint8_t*>(c.light->data);
  std::vector<uint8_t> touched(table.size() + 1, 0);
  size_t wm = 0, wmMarked = 0;
  for (size_t i = 0; i < c.light->voxelCount(); ++i) {
    const uint16_t lesion = c.exam.lesions.labels[i];
    if (lesion != 0) {
      touched[lesion] |= light[i] != 0;
    } else if (c.truth.labels[i] == ClassWm) {
      ++wm;
      wmMarked += light[i] != 0;
    }
  }
  for (const LesionRecord& r : table) EXPECT_GE(r.voxels, 20) << r.label;
  const size_t found = static_cast<size_t>(std::count(touched.begin() + 1, touched.end(), 1));
  EXPECT_GE(found * 10, table.size() * 9);
  EXPECT_LT(wmMarked * 200, wm);
}

}  // namespace

// The lesions, bright in T2 and counted as white matter by the atlas, would
// pull the white-matter means: the means and classes are checked on the
// head without them, the outliers on the head with them.
TEST(EmBrainNewPhantom, MeansAndClassesAgreeWithTheTruth)
{
  const std::unique_ptr<Classified> run = classify(false);
  {
    SCOPED_TRACE("means");
    expectMeansOfTheNoiselessTissueSignals(*run);
  }
  {
    SCOPED_TRACE("most probable class");
    expectTheMostProbableClassOfTheTruth(*run);
  }
}

TEST(EmBrainNewPhantom, LightOutliersFindTheLesions)
{
  const std::unique_ptr<Classified> run = classify(true);
  expectLightOutliersOnTheLesions(*run);
}
