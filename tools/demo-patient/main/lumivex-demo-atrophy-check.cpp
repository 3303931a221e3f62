// lumivex-demo-atrophy-check: runs the atrophy module's pipeline (tools 13 to
// 16 and the statistics) on every exam date of the demo patient and compares
// the brain parenchymal fraction of each date, and its fall from date to
// date, with the truth.
//
//   lumivex-demo-atrophy-check --database FOLDER --needed FOLDER --truth FOLDER [--tolerance POINTS] [--seed N]
//
// --seed fixes the seed of the classifications' random starts (by default
// the clock's, as in the program), for a reproducible run.
// The database is written to (the pipeline's result files): use a copy.
// Exits 0 when every fall lies within the tolerance (0.2 points of BPF in
// percent by default) of the truth's fall, 1 otherwise.
#include "modules/BrainAtrophyEvaluator/BrainAtrophyEvaluatorSteps.h"
#include "tools/demo-patient/DemoPatient.h"
#include "vox/Random15.h"

#include <wx/init.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

class Messages : public bae::StepMessages
{
public:
  void Error(const std::string& text) override { std::cerr << "error: " << text << "\n"; }
};

int usage(const char* program)
{
  std::fprintf(stderr, "usage: %s --database FOLDER --needed FOLDER --truth FOLDER [--tolerance POINTS] [--seed N]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv)
{
  std::string database, needed, truthFolder;
  double tolerance = 0.2;
  const std::string patient = "DEMO01";
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return usage(argv[0]);
    const char* option = argv[i];
    const std::string value = argv[++i];
    if (!std::strcmp(option, "--database")) database = value;
    else if (!std::strcmp(option, "--needed")) needed = value;
    else if (!std::strcmp(option, "--truth")) truthFolder = value;
    else if (!std::strcmp(option, "--tolerance")) {
      std::istringstream text(value);
      text.imbue(std::locale::classic());
      if (!(text >> tolerance) || !(tolerance > 0)) return usage(argv[0]);
    } else if (!std::strcmp(option, "--seed")) {
      std::istringstream text(value);
      text.imbue(std::locale::classic());
      unsigned long seed = 0;
      if (!(text >> seed) || seed > 0xFFFFFFFFul) return usage(argv[0]);
      vox::Random15::useFixedSeed(static_cast<std::uint32_t>(seed));
    } else return usage(argv[0]);
  }
  if (database.empty() || needed.empty() || truthFolder.empty()) return usage(argv[0]);
  wxInitializer wx;
  if (!wx.IsOk()) {
    std::fprintf(stderr, "lumivex-demo-atrophy-check: cannot start wxWidgets\n");
    return 1;
  }
  try {
    const std::string truthFile = truthFolder + "/" + patient + "/truth.txt";
    std::ifstream in(truthFile, std::ios::binary);
    if (!in) throw demopatient::Error("cannot read " + truthFile);
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::vector<demopatient::DateBPF> truth = demopatient::truthBPF(whole.str());
    if (truth.size() < 2) throw demopatient::Error(truthFile + " holds fewer than two dates");

    wxBrainAtrophyEvaluatorConfig config;
    config.GetDatabasePaths().SetDatabasePath(database + "/");
    config.GetDatabasePaths().SetNeededFilesPath(needed + "/");
    config.SetPatientID(patient);
    wxBrainAtrophyEvaluatorData data;
    for (const demopatient::DateBPF& date : truth) data.ValidDates.push_back(date.date);
    config.SetExamDate2(truth.front().date);
    config.SetExamDate(truth.front().date);
    bae::NoProgressDisplay display;
    Messages messages;
    bae::BrainAtrophyEvaluatorSteps steps(config, data, display, messages);
    const auto start = std::chrono::steady_clock::now();
    if (!steps.RegOnT2Tool() || !steps.MaskTool() || !steps.UnbiasTool() || !steps.BrainSegTool() ||
        !steps.CheckStats([] { return true; })) {
      std::cerr << "the pipeline failed\n";
      return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::map<std::string, double> measured = data.GetBPFValues();
    bool pass = true;
    std::printf("patient %s, %.0f s\n", patient.c_str(), seconds);
    for (size_t d = 0; d < truth.size(); ++d) {
      const auto found = measured.find(truth[d].date);
      if (found == measured.end()) throw demopatient::Error("no BPF for " + truth[d].date);
      std::printf("date %s: BPF %.4f, truth %.4f", truth[d].date.c_str(), found->second, truth[d].bpf);
      if (d > 0) {
        const double fall = 100.0 * (measured.at(truth[d - 1].date) - found->second);
        const double truthFall = 100.0 * (truth[d - 1].bpf - truth[d].bpf);
        const bool within = std::fabs(fall - truthFall) <= tolerance;
        pass = pass && within;
        std::printf("; fall %.2f points, truth %.2f (%s)", fall, truthFall, within ? "within" : "OUTSIDE");
      }
      std::printf("\n");
    }
    std::printf("%s: every fall within %.2f points of the truth's\n", pass ? "PASS" : "FAIL", tolerance);
    return pass ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumivex-demo-atrophy-check: %s\n", e.what());
    return 1;
  }
}
