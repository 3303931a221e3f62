// Bias correction of every date with its first classification, and the
// equalisation of later dates onto the first, on a phantom database whose
// dates carry known bias fields and gains.
#include "modules/BrainAtrophyEvaluator/tests/StepsTestDatabase.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

using namespace stepstest;

namespace {

const char* const kResults[9] = {
    "T13DonFST2_FIELD_on_T2_T0.kes.gz", "T13DonFST2_unbias_on_T2_T0.kes.gz", "T13DonFST2_full_unbias_on_T2_T0.kes.gz",
    "FST2_FIELD_on_T2_T0.kes.gz",       "FST2_unbias_on_T2_T0.kes.gz",       "FST2_full_unbias_on_T2_T0.kes.gz",
    "FSDP_FIELD_on_T2_T0.kes.gz",       "FSDP_unbias_on_T2_T0.kes.gz",       "FSDP_full_unbias_on_T2_T0.kes.gz"};

std::vector<std::string> folderEntries(const std::string& folder)
{
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) names.push_back(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

// Mean and coefficient of variation of a 16-bit image over the pure white
// matter of the truth.
std::pair<double, double> whiteMatterStatistics(const vox::Kestrane& image, const phantom::TissueFractions& truth)
{
  vox::Kestrane copy(image);
  copy.convertType(vox::WT_UNSIGNED_SHORT);
  const uint16_t* v = static_cast<const uint16_t*>(copy.data);
  double sum = 0, squares = 0;
  size_t n = 0;
  for (size_t i = 0; i < copy.voxelCount(); ++i)
    if (truth.at(phantom::Wm, i) == 1.0f) {
      sum += v[i];
      squares += static_cast<double>(v[i]) * v[i];
      ++n;
    }
  const double mean = sum / static_cast<double>(n);
  return {mean, std::sqrt(std::max(0.0, squares / static_cast<double>(n) - mean * mean)) / mean};
}

const DateOptions kFirst{"20080115", {}, 0.0, phantom::BiasKind::CubicInverse, 1.0, 0.0, 8.0, 1};
const DateOptions kLater{"20090220", phantom::RigidMotion{{0.0, 0.0, 2.0}, {2.0, 0.0, 0.0}}, 0.0,
                         phantom::BiasKind::Smooth, 1.3, 40.0, 8.0, 2};

}  // namespace

TEST(StepsBias, EveryDateCorrectedAndEqualisedOntoTheFirst)
{
  Database db({kFirst, kLater});
  // What the lesion segmentation leaves in the same folders under its own
  // names: an empty brain mask, a T1 matrix far off, a first classification.
  // None of it may be taken or removed.
  const char* const lesionFiles[5] = {"MASKonFST2.kes.gz", "T13DonFST2.trsf", "EM1_meansPure.txt",
                                      "EM1_GM_bin.kes.gz", "MASK_EQUAL_bin.kes.gz"};
  for (size_t d = 0; d < 2; ++d) {
    auto empty = readImage(db.prefix(d) + "FST2.kes.gz");
    empty->convertType(vox::WT_UNSIGNED_CHAR);
    std::fill_n(static_cast<uint8_t*>(empty->data), empty->voxelCount(), uint8_t(0));
    for (const char* name : {"MASKonFST2.kes.gz", "EM1_GM_bin.kes.gz", "MASK_EQUAL_bin.kes.gz"})
      empty->write((db.prefix(d) + name).c_str());
    std::ofstream(db.prefix(d) + "T13DonFST2.trsf") << "(\nO8\n1 0 0 9\n0 1 0 7\n0 0 1 5\n0 0 0 1\n)\n";
    std::ofstream(db.prefix(d) + "EM1_meansPure.txt") << "1,2,3\n";
  }
  std::map<std::string, long long> lesionTimes;
  for (size_t d = 0; d < 2; ++d)
    for (const char* name : lesionFiles) lesionTimes[db.prefix(d) + name] = modificationTime(db.prefix(d) + name);
  {
    CaptureStdout out;
    ASSERT_TRUE(db.steps.UnbiasTool());
    EXPECT_EQ(out.count("Every date have been fully unbiased "), 1u);
    EXPECT_EQ(out.count("First Date"), 1u);
    EXPECT_EQ(out.count("Other Date"), 1u);
    EXPECT_EQ(out.count(" No temporel unbias needed for the first date. "), 1u);
  }
  EXPECT_TRUE(db.config.ImageSetAvailable[3]);
  EXPECT_EQ(db.config.GetExamDate(), kLater.date);
  for (const auto& [name, time] : lesionTimes) EXPECT_EQ(modificationTime(name), time) << name;
  for (size_t d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    for (const char* name : kResults) EXPECT_TRUE(exists(db.prefix(d) + name)) << name;
    // No intermediate file of the first classification stays, but its class images.
    for (const std::string& name : folderEntries(db.database + "P1/" + db.dateOptions[d].date)) {
      const bool intermediate = (name.find("_EM1_BAE_") != std::string::npos &&
                                 name.find("_EM1_BAE_classification") == std::string::npos) ||
                                name.find("MASK_EQUAL_bin_BAE") != std::string::npos ||
                                (name[0] == '.' && name != "." && name != "..");  // a staged name
      EXPECT_FALSE(intermediate) << name;
    }
  }
  EXPECT_TRUE(db.steps.CheckUnBias());
  // The first date: equalisation leaves the voxels as they are.
  for (const char* S : {"FST2", "T13DonFST2", "FSDP"}) {
    const auto unbias = readImage(db.prefix(0) + S + "_unbias_on_T2_T0.kes.gz");
    const auto full = readImage(db.prefix(0) + S + "_full_unbias_on_T2_T0.kes.gz");
    ASSERT_EQ(unbias->voxelCount(), full->voxelCount());
    EXPECT_EQ(0, std::memcmp(unbias->data, full->data, unbias->voxelCount() * sizeof(uint16_t))) << S;
    EXPECT_EQ(full->wordType, vox::WT_UNSIGNED_SHORT);
  }
  // The cubic bias of the first date: the white matter's variation at least halves.
  const phantom::TissueFractions& truth = db.exams[0].fractions;
  const auto biased = whiteMatterStatistics(*readImage(db.prefix(0) + "FST2.kes.gz"), truth);
  const auto corrected = whiteMatterStatistics(*readImage(db.prefix(0) + "FST2_unbias_on_T2_T0.kes.gz"), truth);
  std::cout << "WM CV " << biased.second << " -> " << corrected.second << std::endl;
  EXPECT_LE(corrected.second, biased.second / 2);
  // The later date, scanned with gain 1.3 and offset 40: equalised within 2 %.
  const auto first = whiteMatterStatistics(*readImage(db.prefix(0) + "FST2_full_unbias_on_T2_T0.kes.gz"), truth);
  const auto later = whiteMatterStatistics(*readImage(db.prefix(1) + "FST2_full_unbias_on_T2_T0.kes.gz"), truth);
  std::cout << "WM mean " << first.first << " " << later.first << std::endl;
  EXPECT_NEAR(later.first, first.first, 0.02 * first.first);

  // The dialog: range 12 n + 4, ending with " - Unbias finished".
  const RecordingDisplay::Dialog* dialog = db.display.find("Debiasing all Sequences");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->range, 28);
  EXPECT_EQ(dialog->positions.back(), 28);
  EXPECT_NE(dialog->texts.back().find(" - Unbias finished"), std::string::npos);

  // Everything present: a rerun writes nothing.
  std::map<std::string, long long> times;
  for (size_t d = 0; d < 2; ++d)
    for (const char* name : kResults) times[db.prefix(d) + name] = modificationTime(db.prefix(d) + name);
  ASSERT_TRUE(db.steps.Debias());
  for (const auto& file : times) EXPECT_EQ(modificationTime(file.first), file.second) << file.first;

  // One date lacking one file: CheckUnBias false.
  std::remove((db.prefix(1) + "FSDP_full_unbias_on_T2_T0.kes.gz").c_str());
  EXPECT_FALSE(db.steps.CheckUnBias());
  // Only the second phase of that date runs again.
  ASSERT_TRUE(db.steps.Debias());
  EXPECT_EQ(modificationTime(db.prefix(1) + "FSDP_unbias_on_T2_T0.kes.gz"), times[db.prefix(1) + "FSDP_unbias_on_T2_T0.kes.gz"]);
  EXPECT_TRUE(exists(db.prefix(1) + "FSDP_full_unbias_on_T2_T0.kes.gz"));
}

TEST(StepsBias, FailuresWriteNothingForTheDate)
{
  Database db({kFirst, kLater});
  // The later date's FSDP result cannot be put in place.
  makeFolder(db.prefix(1) + "FSDP_unbias_on_T2_T0.kes.gz");
  {
    CaptureStdout out;
    EXPECT_FALSE(db.steps.UnbiasTool());
    EXPECT_EQ(out.count("Error: Enable to creat Unbiased images"), 1u);
    EXPECT_NE(out.text().find("FSDP_unbias_on_T2_T0.kes.gz"), std::string::npos);
  }
  EXPECT_FALSE(db.config.ImageSetAvailable[3]);
  for (const char* name : kResults) {
    // The first date's correction was done before; no date was equalised.
    EXPECT_EQ(exists(db.prefix(0) + name), std::string(name).find("full") == std::string::npos) << name;
    if (std::string(name) != "FSDP_unbias_on_T2_T0.kes.gz") {
      EXPECT_FALSE(exists(db.prefix(1) + name)) << name;
    }
  }
  for (const std::string& name : folderEntries(db.database + "P1/" + kLater.date))
    EXPECT_TRUE(name[0] != '.' || name == "." || name == "..") << name;  // no staged name stays
  EXPECT_TRUE(db.display.open.empty());

  // An atlas missing while the brain mask exists: the box, then nothing.
  std::filesystem::remove_all(db.prefix(1) + "FSDP_unbias_on_T2_T0.kes.gz");
  std::remove((db.needed + "atl_wm.kes.gz").c_str());
  EXPECT_FALSE(db.steps.Debias());
  ASSERT_EQ(db.messages.errors.size(), 1u);
  EXPECT_FALSE(exists(db.prefix(1) + "FST2_unbias_on_T2_T0.kes.gz"));
  EXPECT_EQ(db.data.TissueAtlasSet.count() > 0 ? db.data.TissueAtlasSet.image(0) : nullptr, nullptr);
}

TEST(StepsBias, ManyDatesKeepTheDialogBelowItsRange)
{
  // Five dates whose corrected images exist: only the equalisation runs,
  // at positions 12 n + 1 + j that reach and pass the range 12 n + 4.
  std::vector<DateOptions> dates;
  for (int d = 0; d < 5; ++d)
    dates.push_back(DateOptions{"2008010" + std::to_string(d + 1), {}, 0.0, phantom::BiasKind::None, 1.0 + 0.1 * d,
                                0.0, 8.0, static_cast<uint64_t>(d + 1)});
  Database db(dates);
  for (size_t d = 0; d < dates.size(); ++d)
    for (const char* S : {"FST2", "T13DonFST2", "FSDP"}) {
      const auto image = readImage(db.prefix(d) + (std::string(S) == "T13DonFST2" ? "T13D" : S) + ".kes.gz");
      image->write((db.prefix(d) + S + "_unbias_on_T2_T0.kes.gz").c_str());
    }
  // The mask and atlas placement of the first date, as made before.
  auto mask = readImage(db.prefix(0) + "FST2.kes.gz");
  mask->convertType(vox::WT_UNSIGNED_CHAR);
  std::fill_n(static_cast<uint8_t*>(mask->data), mask->voxelCount(), uint8_t(1));
  mask->write((db.prefix(0) + "MASKonFST2_BAE.kes.gz").c_str());
  std::ofstream(db.prefix(0) + "atlases.trsf") << "(\nO8\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n)\n";
  EXPECT_TRUE(db.steps.CheckUnBias() == false);
  ASSERT_TRUE(db.steps.Debias());
  EXPECT_TRUE(db.steps.CheckUnBias());
  const RecordingDisplay::Dialog* dialog = db.display.find("Debiasing all Sequences");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->range, 64);
  EXPECT_EQ(dialog->positions.back(), 64);  // reached only by the last update
  EXPECT_NE(dialog->texts.back().find(" - Unbias finished"), std::string::npos);
  // Each later date's intensities brought onto the first: gains 1.1 .. 1.4 undone.
  const auto first = readImage(db.prefix(0) + "FST2_full_unbias_on_T2_T0.kes.gz");
  const auto last = readImage(db.prefix(4) + "FST2_full_unbias_on_T2_T0.kes.gz");
  const auto a = whiteMatterStatistics(*first, db.exams[0].fractions);
  const auto b = whiteMatterStatistics(*last, db.exams[0].fractions);
  EXPECT_NEAR(b.first, a.first, 0.02 * a.first);
}

TEST(StepsBias, CheckUnBiasWithoutDates)
{
  Database db({});
  EXPECT_TRUE(db.steps.CheckUnBias());
}
