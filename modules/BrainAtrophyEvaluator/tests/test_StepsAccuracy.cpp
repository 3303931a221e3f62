// The pipeline's known answer: the brain parenchymal fraction of phantom
// dates measured through the four step tools, against the phantom's truth
// inside the kept brain (outliers and boundary voxels left out).
#include "modules/BrainAtrophyEvaluator/tests/StepsTestDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace stepstest;

namespace {

// Runs tools 13 to 16 and the statistics; the measured and the true
// fraction of every date, in percent.
void measure(Database& db, std::vector<double>& measured, std::vector<double>& truth)
{
  ASSERT_TRUE(db.steps.RegOnT2Tool());
  ASSERT_TRUE(db.steps.MaskTool());
  ASSERT_TRUE(db.steps.UnbiasTool());
  ASSERT_TRUE(db.steps.BrainSegTool());
  ASSERT_TRUE(db.steps.CheckStats([] { return true; }));
  auto kept = readImage(db.prefix(0) + "Maskfloat.kes.gz");
  kept->convertType(vox::WT_UNSIGNED_CHAR);
  const uint8_t* k = static_cast<const uint8_t*>(kept->data);
  // The truth of the unmoved head of each date, on the first date's grid.
  for (size_t d = 0; d < db.dateOptions.size(); ++d) {
    const phantom::TissueFractions head = phantom::analyticHead(db.grid, phantom::HeadOptions{db.dateOptions[d].atrophy});
    // The share of brain tissue in the kept voxels: what is not brain there
    // (CSF, and the little skull or scalp of the edge voxels) counts as CSF,
    // as the classification can only call it that.
    double tissue = 0, kept = 0;
    for (size_t v = 0; v < db.grid.size(); ++v)
      if (k[v]) {
        tissue += head.at(phantom::Gm, v) + head.at(phantom::DeepGm, v) + head.at(phantom::Wm, v);
        kept += 1;
      }
    truth.push_back(100 * tissue / kept);
    measured.push_back(100 * db.data.GetBPFValues().at(db.dateOptions[d].date));
    std::cout << db.dateOptions[d].date << ": BPF " << measured.back() << " % truth " << truth.back() << " %"
              << std::endl;
  }
}

}  // namespace

TEST(StepsAccuracy, AtrophyFallsAsTheTruthDoes)
{
  // Three dates of one head thinning by known amounts, each with its own
  // noise and bias field.
  Database db({{"20080115", {}, 0.0, phantom::BiasKind::Smooth, 1.0, 0.0, 8.0, 1},
               {"20090115", {}, 0.0015, phantom::BiasKind::Smooth, 1.1, 20.0, 8.0, 2},
               {"20100115", {}, 0.003, phantom::BiasKind::CubicInverse, 0.9, 0.0, 8.0, 3}});
  std::vector<double> measured, truth;
  measure(db, measured, truth);
  ASSERT_EQ(measured.size(), 3u);
  for (size_t d = 0; d < 3; ++d) EXPECT_NEAR(measured[d], truth[d], 2.0) << d;
  for (size_t d = 1; d < 3; ++d) {
    const double fall = measured[0] - measured[d], trueFall = truth[0] - truth[d];
    std::cout << "fall " << fall << " truth " << trueFall << std::endl;
    EXPECT_NEAR(fall, trueFall, 0.2) << d;
  }
}

TEST(StepsAccuracy, ScanRescanOfOneAnatomy)
{
  // Four dates of one head: independent noise and bias, small motions.
  Database db({{"20080115", {}, 0.0, phantom::BiasKind::Smooth, 1.0, 0.0, 8.0, 1},
               {"20080116", phantom::RigidMotion{{0.0, 0.0, 1.0}, {4.0, 0.0, 0.0}}, 0.0, phantom::BiasKind::Smooth,
                1.05, 0.0, 8.0, 2},
               {"20080117", phantom::RigidMotion{{1.0, 0.0, 0.0}, {0.0, -4.0, 2.0}}, 0.0,
                phantom::BiasKind::CubicInverse, 0.95, 10.0, 8.0, 3},
               {"20080118", phantom::RigidMotion{{0.0, 0.0, 0.0}, {-4.0, 4.0, 0.0}}, 0.0, phantom::BiasKind::None,
                1.0, 0.0, 8.0, 4}});
  std::vector<double> measured, truth;
  measure(db, measured, truth);
  ASSERT_EQ(measured.size(), 4u);
  const double mean = std::accumulate(measured.begin(), measured.end(), 0.0) / 4;
  double variance = 0;
  for (double m : measured) variance += (m - mean) * (m - mean) / 3;
  const double cv = std::sqrt(variance) / mean;
  std::cout << "scan-rescan CV " << 100 * cv << " %" << std::endl;
  EXPECT_LE(cv, 0.003);
}
