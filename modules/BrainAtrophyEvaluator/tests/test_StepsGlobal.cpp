// The global classification over all dates, each date's tissue masks and
// the brain parenchymal fraction, through the four step tools on a phantom
// database, checked against the phantom's truth.
#include "modules/BrainAtrophyEvaluator/StepsResults.h"
#include "modules/BrainAtrophyEvaluator/tests/StepsTestDatabase.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

using namespace stepstest;

namespace {

const char* const kMasks[10] = {
    "EM_global_GM_bin.kes.gz",    "EM_global_WM_bin.kes.gz",    "EM_global_CSF_bin.kes.gz",
    "EM_global_PVE_0_bin.kes.gz", "EM_global_PVE_1_bin.kes.gz", "EM_global_PVE_2_bin.kes.gz",
    "EM_global_PVE_3_bin.kes.gz", "EM_global_PVE_4_bin.kes.gz", "EM_global_PVE_5_bin.kes.gz",
    "MASK_EQUAL_bin_global.kes.gz"};
const char* const kParameters[6] = {"EM_global_meansPure.txt", "EM_global_covariancesPure.txt",
                                    "EM_global_priorPure.txt", "EM_global_meansPVE.txt",
                                    "EM_global_covariancesPVE.txt", "EM_global_priorPVE.txt"};

std::vector<uint8_t> bytes(const std::string& name, vox::WORD_TYPE stored = vox::WT_UNSIGNED_CHAR)
{
  auto image = readImage(name);
  EXPECT_EQ(image->wordType, stored) << name;
  image->convertType(vox::WT_UNSIGNED_CHAR);
  const uint8_t* v = static_cast<const uint8_t*>(image->data);
  return std::vector<uint8_t>(v, v + image->voxelCount());
}

std::string readFileBytes(const std::string& name)
{
  std::ifstream file(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

float brainTissue(const phantom::TissueFractions& f, size_t i)
{
  return f.at(phantom::Gm, i) + f.at(phantom::DeepGm, i) + f.at(phantom::Wm, i) + f.at(phantom::Lesion, i);
}

// Every date's corrected images (its sequences as they are) and a brain
// mask of the whole first date's grid.
void writeCorrectedImagesAndMask(const Database& db)
{
  auto mask = readImage(db.prefix(0) + "FST2.kes.gz");
  mask->convertType(vox::WT_UNSIGNED_CHAR);
  std::fill_n(static_cast<uint8_t*>(mask->data), mask->voxelCount(), uint8_t(1));
  mask->write((db.prefix(0) + "MASKonFST2_BAE.kes.gz").c_str());
  // After the mask they are made from.
  for (size_t d = 0; d < db.dateOptions.size(); ++d)
    for (const char* S : {"FST2", "T13DonFST2", "FSDP"})
      readImage(db.prefix(d) + (std::string(S) == "T13DonFST2" ? "T13D" : S) + ".kes.gz")
          ->write((db.prefix(d) + S + "_full_unbias_on_T2_T0.kes.gz").c_str());
}

// A refused tool 16: no parameter file, no view made available, no dialog left.
void expectNoGlobalParameters(const Database& db)
{
  for (const char* name : kParameters) EXPECT_FALSE(exists(db.prefix(0) + name)) << name;
  EXPECT_FALSE(db.config.ImageSetAvailable[4]);
  EXPECT_TRUE(db.display.open.empty());
}

}  // namespace

TEST(StepsGlobal, ToolsThirteenToSixteenThenTheFraction)
{
  // The second date lost brain tissue into CSF; neither date moved, so the
  // truth of each lies on the first date's grid.
  const DateOptions first{"20080115", {}, 0.0, phantom::BiasKind::Smooth, 1.0, 0.0, 8.0, 1};
  const DateOptions later{"20090220", {}, 0.03, phantom::BiasKind::Smooth, 1.1, 0.0, 8.0, 2};
  Database db({first, later});
  ASSERT_TRUE(db.steps.RegOnT2Tool());
  ASSERT_TRUE(db.steps.MaskTool());
  ASSERT_TRUE(db.steps.UnbiasTool());
  {
    CaptureStdout out;
    ASSERT_TRUE(db.steps.BrainSegTool());
    EXPECT_EQ(out.count("Global brain healthy compartment parameters computed "), 1u);
    EXPECT_EQ(out.count("Global EM done"), 1u);
  }
  EXPECT_TRUE(db.config.ImageSetAvailable[4]);
  EXPECT_TRUE(db.config.ImageSetAvailable[5]);
  EXPECT_TRUE(db.steps.CheckGlobalSegmentation());
  for (const char* name : kParameters) {
    EXPECT_TRUE(exists(db.prefix(0) + name)) << name;
    EXPECT_FALSE(exists(db.prefix(1) + name)) << name;
  }
  const RecordingDisplay::Dialog* global = db.display.find("Computing brain compartments parameters");
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->range, 3 * 2 + 6);
  EXPECT_EQ(global->positions.back(), 3 * 2 + 6);
  const RecordingDisplay::Dialog* perDate = db.display.find("Computing brain compartments segmentations");
  ASSERT_NE(perDate, nullptr);
  EXPECT_EQ(perDate->range, 6 * 2 + 8);
  EXPECT_EQ(perDate->positions.back(), 6 * 2 + 2);

  for (size_t d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    std::array<std::vector<uint8_t>, 10> masks;
    for (int k = 0; k < 10; ++k) masks[static_cast<size_t>(k)] = bytes(db.prefix(d) + kMasks[k]);
    for (size_t v = 0; v < kGrid.size(); ++v) {
      int ones = 0;
      for (const auto& mask : masks) ones += mask[v] == 1;
      ASSERT_EQ(ones, 1) << "voxel " << v;
    }
    // Pure voxels of each tissue inside the brain mask: the masks agree.
    const phantom::TissueFractions& truth = db.exams[d].fractions;
    const std::vector<uint8_t> brain = bytes(db.prefix(0) + "MASKonFST2_BAE.kes.gz");
    const std::pair<size_t, float (*)(const phantom::TissueFractions&, size_t)> classes[3] = {
        {0, [](const phantom::TissueFractions& f, size_t i) { return f.at(phantom::Gm, i) + f.at(phantom::DeepGm, i); }},
        {1, [](const phantom::TissueFractions& f, size_t i) { return f.at(phantom::Wm, i); }},
        {2, [](const phantom::TissueFractions& f, size_t i) { return f.at(phantom::Csf, i); }}};
    for (const auto& c : classes) {
      size_t both = 0, found = 0, pure = 0;
      for (size_t v = 0; v < kGrid.size(); ++v) {
        if (!brain[v]) continue;
        const bool isPure = c.second(truth, v) >= 1.0f;
        const bool anyPure = isPure || truth.at(phantom::Wm, v) >= 1.0f || truth.at(phantom::Csf, v) >= 1.0f ||
                             truth.at(phantom::Gm, v) + truth.at(phantom::DeepGm, v) >= 1.0f;
        if (!anyPure) continue;
        const bool inMask = masks[c.first][v] == 1;
        pure += isPure;
        found += inMask;
        both += isPure && inMask;
      }
      const double overlap = 2.0 * static_cast<double>(both) / static_cast<double>(pure + found);
      std::cout << "class " << c.first << " Dice " << overlap << std::endl;
      EXPECT_GE(overlap, 0.85) << "class " << c.first;
    }
  }

  // The fraction of each date against the truth inside the kept brain.
  int pages = 0;
  ASSERT_TRUE(db.steps.CheckStats([&] { return ++pages > 0; }));
  const std::vector<uint8_t> kept = bytes(db.prefix(0) + "Maskfloat.kes.gz", vox::WT_UNSIGNED_SHORT);
  std::array<double, 2> truthBpf{}, found{};
  for (size_t d = 0; d < 2; ++d) {
    double tissue = 0, csf = 0;
    for (size_t v = 0; v < kGrid.size(); ++v)
      if (kept[v]) {
        tissue += brainTissue(db.exams[d].fractions, v);
        csf += db.exams[d].fractions.at(phantom::Csf, v);
      }
    truthBpf[d] = tissue / (tissue + csf);
    found[d] = db.data.GetBPFValues().at(db.dateOptions[d].date);
    std::cout << "BPF " << found[d] << " truth " << truthBpf[d] << std::endl;
    EXPECT_NEAR(found[d], truthBpf[d], 0.02);
  }
  EXPECT_LT(found[1], found[0]);  // the atrophy shows

  // A second run keeps the global parameters and rewrites every map.
  std::map<std::string, long long> parameters, maps;
  for (const char* name : kParameters) parameters[name] = modificationTime(db.prefix(0) + name);
  for (const char* name : kMasks) maps[name] = modificationTime(db.prefix(1) + name);
  ASSERT_TRUE(db.steps.BrainSegTool());
  for (const auto& p : parameters) EXPECT_EQ(modificationTime(db.prefix(0) + p.first), p.second) << p.first;
  for (const auto& m : maps) EXPECT_NE(modificationTime(db.prefix(1) + m.first), m.second) << m.first;

  // A result that a later step reads, cut short or changed, is named and
  // made again by its own step instead of stopping the steps that read it.
  const auto cutShort = [](const std::string& name) {
    const std::string whole = readFileBytes(name);
    std::ofstream(name, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
  };
  const auto changed = [](const std::string& name) { std::ofstream(name, std::ios::trunc) << "(\nO8\n2 2\nx\n)\n"; };
  const struct {
    std::string name;
    std::function<void(const std::string&)> damage;
    std::function<bool()> check;  // the reuse test that must now fail
    bool (BrainAtrophyEvaluatorSteps::*tool)();
  } rows[] = {
      {db.prefix(1) + "FST2rigT0.trsf", changed, [&] { return db.steps.Checkmatrices(); },
       &BrainAtrophyEvaluatorSteps::RegOnT2Tool},
      {db.prefix(0) + "T13DonFST2_BAE.trsf", cutShort, [&] { return db.steps.Checkmatrices(); },
       &BrainAtrophyEvaluatorSteps::UnbiasTool},
      {db.prefix(1) + "FST2_full_unbias_on_T2_T0.kes.gz", cutShort, [&] { return db.steps.CheckUnBias(); },
       &BrainAtrophyEvaluatorSteps::UnbiasTool},
      {db.prefix(0) + "EM_global_covariancesPure.txt", changed, [] { return false; },
       &BrainAtrophyEvaluatorSteps::BrainSegTool},
      {db.prefix(1) + "EM_global_Light_bin.kes.gz", cutShort, [&] { return db.steps.CheckGlobalSegmentation(); },
       &BrainAtrophyEvaluatorSteps::BrainSegTool},
      {db.prefix(0) + "MASKonFST2_BAE.kes.gz", cutShort, [] { return false; },
       &BrainAtrophyEvaluatorSteps::MaskTool},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.damage(row.name);
    const std::string said = "The result " + row.name + " does not read (";
    {
      CaptureStdout out;
      EXPECT_FALSE(row.check());
      EXPECT_TRUE((db.steps.*row.tool)());
      EXPECT_NE(out.text().find(said), std::string::npos);
    }
    std::string why;
    EXPECT_TRUE(baesteps::ResultReads(row.name, why)) << why;
    CaptureStdout again;
    EXPECT_TRUE((db.steps.*row.tool)());
    EXPECT_EQ(again.text().find("does not read"), std::string::npos);
  }
  // What was made from the brain mask is made again after it.
  EXPECT_FALSE(db.steps.CheckUnBias());
  EXPECT_FALSE(db.steps.CheckGlobalSegmentation());
  ASSERT_TRUE(db.steps.BrainSegTool());
  EXPECT_TRUE(db.steps.CheckUnBias());
  EXPECT_TRUE(db.steps.CheckGlobalSegmentation());
  // The mask without outliers, read by the volumes.
  ASSERT_TRUE(db.steps.UnbiasMaskCreation());
  cutShort(db.prefix(0) + "Maskfloat.kes.gz");
  db.data.BPFValues.clear();
  {
    CaptureStdout out;
    EXPECT_TRUE(db.steps.CheckStats([] { return true; }));
    EXPECT_NE(out.text().find("The result " + db.prefix(0) + "Maskfloat.kes.gz does not read ("), std::string::npos);
  }
  EXPECT_NEAR(db.data.GetBPFValues().at(db.dateOptions[1].date), truthBpf[1], 0.02);
}

TEST(StepsGlobal, MissingInputsStopBeforeAnyFile)
{
  const DateOptions first{"20080115", {}, 0.0, phantom::BiasKind::None, 1.0, 0.0, 8.0, 1};
  const DateOptions later{"20090220", {}, 0.0, phantom::BiasKind::None, 1.0, 0.0, 8.0, 2};
  Database db({first, later});
  // Corrected images and the brain mask as the earlier steps leave them, but
  // no atlas placement.
  writeCorrectedImagesAndMask(db);
  {
    CaptureStdout out;
    EXPECT_FALSE(db.steps.BrainSegTool());
    EXPECT_EQ(out.count("Error: Atlas sequences are not available."), 1u);
    EXPECT_EQ(out.count("error during GlobalEMSegmentation)"), 1u);
  }
  expectNoGlobalParameters(db);

  // A corrected image of the wrong size: refused before the EM.
  std::ofstream(db.prefix(0) + "atlases.trsf") << "(\nO8\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n)\n";
  phantom::Grid small = kGrid;
  small.nz -= 2;
  phantom::toKestrane(small, phantom::Volume(small.size(), 700.0f), vox::WT_UNSIGNED_SHORT)
      ->write((db.prefix(1) + "FSDP_full_unbias_on_T2_T0.kes.gz").c_str());
  {
    CaptureStdout out;
    EXPECT_FALSE(db.steps.GlobalEMSegmentation());
    EXPECT_NE(out.text().find(db.prefix(1) + "FSDP_full_unbias_on_T2_T0.kes.gz"), std::string::npos);
  }
  for (const char* name : kParameters) EXPECT_FALSE(exists(db.prefix(0) + name)) << name;

  // No global parameters: no per-date maps.
  {
    CaptureStdout out;
    EXPECT_FALSE(db.steps.GlobalOutlierBinarisation());
    EXPECT_NE(out.text().find("EM_global_meansPure.txt"), std::string::npos);
  }
  for (const char* name : kMasks) EXPECT_FALSE(exists(db.prefix(0) + name)) << name;
  EXPECT_FALSE(db.steps.CheckGlobalSegmentation());
  Database none({});
  EXPECT_TRUE(none.steps.CheckGlobalSegmentation());
}

TEST(StepsGlobal, TheClassificationAnswersFromTheParameterFilesItLeaves)
{
  // The classification writes its parameters through the patient folder of
  // the date it last set; the first date's prefix is kept from before the
  // database folder changed.  The step must then see that no parameter
  // file reached the first date's folder, instead of answering true.
  const DateOptions first{"20080115", {}, 0.0, phantom::BiasKind::None, 1.0, 0.0, 8.0, 1};
  Database db({first});
  writeCorrectedImagesAndMask(db);
  std::ofstream(db.prefix(0) + "atlases.trsf") << "(\nO8\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n)\n";
  const std::string other = db.root + "other/";
  std::filesystem::remove_all(other);
  std::filesystem::copy(db.database, other, std::filesystem::copy_options::recursive);
  db.config.GetDatabasePaths().SetDatabasePath(other);
  {
    CaptureStdout out;
    EXPECT_FALSE(db.steps.BrainSegTool());
    EXPECT_EQ(out.count("error during GlobalEMSegmentation)"), 1u);
    EXPECT_EQ(out.count("Global brain healthy compartment parameters computed "), 0u);
  }
  expectNoGlobalParameters(db);
}
