// lumivex-demo-check: runs the automatic lesion segmentation on one exam of
// the demo patient and compares its lesion mask with the truth.
//
//   lumivex-demo-check --database FOLDER --needed FOLDER --truth FOLDER [--date YYYYMMDD]
//
// The database is written to (the pipeline's result files): use a copy.
// Exits 0 when at least 80 % of the exam's lesions are detected (a lesion is
// detected when the mask holds one of its voxels), 1 otherwise.
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorImages.h"
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorConfig.h"
#include "vox/Kestrane.h"

#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>

namespace {

// Drives the segmentation pipeline from the command line and scores its result voxel by voxel. The
// main function fills a config from the options, hands it to the steps object together with the
// image slots and a Messages object, and runs one step call. The resulting mask is not taken from
// memory: it is loaded from the file under the config's image prefix, so the pipeline has to
// succeed first. Messages stands in for a user interface, sending errors and step names to stderr,
// so stdout carries just the two result lines.
class Messages : public als::StepMessages
{
public:
  class Dialog : public als::StepProgressDialog
  {
  public:
    // Progress values are dropped; a step shows up through the one line printed when its dialog is
    // opened.
    void Update(int) override {}
  };
  void Error(const std::string& text) override { std::cerr << "error: " << text << "\n"; }
  std::unique_ptr<als::StepProgressDialog> OpenProgress(const std::string& message) override
  {
    std::cerr << "step: " << message << "\n";
    return std::make_unique<Dialog>();
  }
};

int usage(const char* program)
{
  std::fprintf(stderr, "usage: %s --database FOLDER --needed FOLDER --truth FOLDER [--date YYYYMMDD]\n", program);
  // Status 2 keeps a wrong command line apart from status 1, which covers a failed run or too few
  // detected lesions.
  return 2;
}

}  // namespace

int main(int argc, char** argv)
{
  std::string database, needed, truth, date = "20240115";
  const std::string patient = "DEMO01";
  for (int i = 1; i < argc; ++i) {
    // Every option takes a value, so a trailing option without one ends in the usage text. A
    // repeated option keeps its last value.
    if (i + 1 >= argc) return usage(argv[0]);
    const char* option = argv[i];
    const std::string value = argv[++i];
    if (!std::strcmp(option, "--database")) database = value;
    else if (!std::strcmp(option, "--needed")) needed = value;
    else if (!std::strcmp(option, "--truth")) truth = value;
    else if (!std::strcmp(option, "--date")) date = value;
    else return usage(argv[0]);
  }
  if (database.empty() || needed.empty() || truth.empty()) return usage(argv[0]);
  wxInitializer wx;
  try {
    wxAutomaticLesionsSegmentorConfig config;
    config.GetDatabasePaths()->SetDatabasePath(database + "/");
    config.GetDatabasePaths()->SetNeededFilesPath(needed + "/");
    config.SetPatientID(patient);
    config.SetExamDate(date);
    LesionsSegmentorImages images;
    images.AllocateSlots();
    Messages messages;
    const auto start = std::chrono::steady_clock::now();
    {
      // The inner scope destroys the steps object before the mask is read, while the config,
      // images and messages it was given outlive it.
      als::LesionsSegmentorSteps steps(config, images, messages);
      if (!steps.OnToolBarResuT2FL()) {
        std::cerr << "the pipeline failed\n";
        return 1;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    vox::Kestrane found((config.GetImagePrefix() + "FST2ROIAUTO.kes.gz").c_str());
    found.convertType(vox::WT_UNSIGNED_CHAR);
    vox::Kestrane labels((truth + "/" + patient + "/" + patient + "_" + date + "_FST2_lesions.kes.gz").c_str());
    // The conversions fix the voxel types that the pointer casts below rely on; 16 bits keep
    // lesion labels above 255 distinct.
    labels.convertType(vox::WT_UNSIGNED_SHORT);
    // Equal counts let one index walk both arrays without running past the shorter one.
    if (found.voxelCount() != labels.voxelCount()) {
      std::cerr << "the lesion mask and the truth differ in size\n";
      return 1;
    }
    const auto* f = static_cast<const uint8_t*>(found.data);
    const auto* l = static_cast<const uint16_t*>(labels.data);
    std::size_t both = 0, inFound = 0, inTruth = 0;
    // Sets of label values, so a lesion counts once however many voxels it has.
    std::set<uint16_t> all, detected;
    for (std::size_t i = 0; i < found.voxelCount(); ++i) {
      if (l[i]) all.insert(l[i]), ++inTruth;
      if (f[i]) ++inFound;
      if (f[i] && l[i]) ++both, detected.insert(l[i]);
    }
    // With 100 truth voxels, 80 found and 60 shared, this gives 120 / 180 = 0.667. Two empty masks
    // score 1 instead of dividing zero by zero.
    const double dice = inFound + inTruth ? 2.0 * static_cast<double>(both) / static_cast<double>(inFound + inTruth) : 1.0;
    std::printf("exam %s %s: %zu of %zu lesions detected (%.0f %%), Dice %.3f (truth %zu voxels, found %zu), %.0f s\n",
                patient.c_str(), date.c_str(), detected.size(), all.size(),
                all.empty() ? 100.0 : 100.0 * static_cast<double>(detected.size()) / static_cast<double>(all.size()), dice,
                inTruth, inFound, seconds);
    // The 80 % limit in whole numbers, free of rounding: of 12 lesions, 10 pass (50 >= 48) and 9
    // fail (45 < 48). A truth without lesions passes. Dice is only reported.
    const bool enough = 5 * detected.size() >= 4 * all.size();
    std::printf("%s: at least 80 %% of the lesions detected\n", enough ? "PASS" : "FAIL");
    return enough ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "lumivex-demo-check: " << e.what() << "\n";
    return 1;
  }
}
