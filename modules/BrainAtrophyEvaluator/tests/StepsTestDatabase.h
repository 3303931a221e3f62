// A scratch patient database of small phantom exams for the atrophy steps'
// tests: patient "P1" with one folder per exam date holding FST2, FSDP and
// T13D (the phantom's T2, PD and T1), and a needed-files folder with the six
// atlases made from the first date's head.  Each date may move, shrink,
// carry a bias field and a gain; its truth stays with it.
#pragma once

#include "modules/BrainAtrophyEvaluator/BrainAtrophyEvaluatorSteps.h"
#include "tools/phantom/Exam.h"
#include "vox/Kestrane.h"
#include "vox/Random15.h"
#include "vox/TclString.h"

#include <gtest/gtest.h>

#include <wx/init.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace stepstest {

using bae::BPFGraphData;
using bae::BrainAtrophyEvaluatorSteps;
using bae::MakeBPFGraphData;
using bae::ProgressDisplay;
using bae::StepMessages;
using bae::StepsProgress;

// The settings and paths the configuration asks for need a (console)
// application; its name is not "Lumivex", so no settings are read.
class WxConsoleEnvironment : public ::testing::Environment
{
public:
  void SetUp() override
  {
    initializer_ = std::make_unique<wxInitializer>();
    vox::Random15::useFixedSeed(12345);  // the EM samples the same voxels in every run
  }
  void TearDown() override { initializer_.reset(); }

private:
  std::unique_ptr<wxInitializer> initializer_;
};

inline const bool wxConsoleInstalled =
    (::testing::AddGlobalTestEnvironment(new WxConsoleEnvironment), true);

const phantom::Grid kGrid{40, 48, 36, 4.0, 4.0, 4.5};

struct DateOptions {
  std::string date;
  phantom::RigidMotion motion;
  double atrophy = 0.0;
  phantom::BiasKind bias = phantom::BiasKind::None;
  double gain = 1.0, offset = 0.0;  // applied to every sequence of the date
  double noise = 8.0;
  uint64_t seed = 1;
};

inline void makeFolder(const std::string& name)
{
  ::mkdir(name.c_str(), 0777);
}

inline bool exists(const std::string& name)
{
  std::ifstream file(name);
  return file.good();
}

inline std::unique_ptr<vox::Kestrane> readImage(const std::string& name)
{
  return std::make_unique<vox::Kestrane>(TclString(name.c_str()));
}

inline long long modificationTime(const std::string& name)
{
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return -1;
  return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

// Records the dialogs the steps open: per dialog its message, range and the
// positions it was moved to (repeats of one position counted once).
class RecordingDisplay : public ProgressDisplay
{
public:
  struct Dialog {
    std::string message;
    int range = 0;
    std::vector<int> positions;
    std::vector<std::string> texts;
    bool closed = false;
    int maxPosition = 0;
  };
  void Open(const std::string& message, int range) override
  {
    EXPECT_GE(range, 1);
    dialogs.push_back(Dialog{message, range, {}, {}, false, 0});
    open.push_back(dialogs.size() - 1);
  }
  void Update(int position, const std::string& message) override
  {
    ASSERT_FALSE(open.empty()) << "update without a dialog";
    Dialog& dialog = dialogs[open.back()];
    EXPECT_GE(position, 0);
    EXPECT_LE(position, dialog.range);
    // A dialog that hides at its range must not reach it before its end.
    EXPECT_FALSE(!dialog.positions.empty() && dialog.positions.back() == dialog.range) << dialog.message;
    if (dialog.positions.empty() || dialog.positions.back() != position) dialog.positions.push_back(position);
    if (!message.empty()) dialog.texts.push_back(message);
  }
  void Close() override
  {
    ASSERT_FALSE(open.empty());
    dialogs[open.back()].closed = true;
    open.pop_back();
  }
  const Dialog* find(const std::string& start) const
  {
    for (const Dialog& dialog : dialogs)
      if (dialog.message.rfind(start, 0) == 0) return &dialog;
    return nullptr;
  }
  std::vector<Dialog> dialogs;
  std::vector<size_t> open;
};

class RecordingMessages : public StepMessages
{
public:
  void Error(const std::string& text) override { errors.push_back(text); }
  std::vector<std::string> errors;
};

// Captures the standard output while it lives.
class CaptureStdout
{
public:
  CaptureStdout() : old_(std::cout.rdbuf(text_.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(old_); }
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;
  std::string text() const { return text_.str(); }
  size_t count(const std::string& what) const
  {
    const std::string all = text();
    size_t n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }

private:
  std::ostringstream text_;
  std::streambuf* old_;
};

// The database, its configuration, data store and steps.
class Database
{
public:
  explicit Database(const std::vector<DateOptions>& dates, const phantom::Grid& grid = kGrid)
      : dateOptions(dates), grid(grid)
  {
    root = std::string(LUMIVEX_TEST_TMP_DIR) + "/";
    database = root + "db/";
    needed = root + "needed/";
    // A rerun of the test finds the folder of the run before.
    std::filesystem::remove_all(database);
    std::filesystem::remove_all(needed);
    makeFolder(database);
    makeFolder(needed);
    makeFolder(database + "P1");
    config.GetDatabasePaths().SetDatabasePath(database);
    config.GetDatabasePaths().SetNeededFilesPath(needed);
    config.SetPatientID("P1");
    for (const DateOptions& options : dates) addDate(options);
    if (!dates.empty()) config.SetExamDate2(dates.front().date);
    writeAtlases();
  }

  std::string prefix(const std::string& date) const
  {
    return database + "P1/" + date + "/P1_" + date + "_";
  }
  std::string prefix(size_t index) const { return prefix(dateOptions.at(index).date); }

  void addDate(const DateOptions& options)
  {
    phantom::ExamOptions exam;
    exam.withLesions = false;
    exam.head.atrophy = options.atrophy;
    exam.motion = options.motion;
    exam.signal.bias = options.bias;
    exam.signal.noiseSigma = options.noise;
    exam.signal.seed = options.seed;
    exams.push_back(phantom::makeExam(grid, exam));
    makeFolder(database + "P1/" + options.date);
    const phantom::Exam& e = exams.back();
    const std::pair<const char*, int> sequences[3] = {
        {"FST2", phantom::ExamT2}, {"FSDP", phantom::ExamPD}, {"T13D", phantom::ExamT1}};
    for (const auto& sequence : sequences) {
      phantom::Volume values = e.images[static_cast<size_t>(sequence.second)];
      for (float& v : values) v = static_cast<float>(v * options.gain + options.offset);
      phantom::toKestrane(grid, values, vox::WT_UNSIGNED_SHORT)
          ->write((prefix(options.date) + sequence.first + ".kes.gz").c_str());
    }
    data.ValidDates.push_back(options.date);
  }

  void writeAtlases()
  {
    if (exams.empty()) return;
    const char* names[6] = {"atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm"};
    auto atlases = phantom::phantomAtlases(phantom::analyticHead(grid));
    for (int k = 0; k < 6; ++k) atlases[static_cast<size_t>(k)]->write((needed + names[k] + ".kes.gz").c_str());
  }

  std::vector<DateOptions> dateOptions;
  phantom::Grid grid;
  std::vector<phantom::Exam> exams;
  std::string root, database, needed;
  wxBrainAtrophyEvaluatorConfig config;
  wxBrainAtrophyEvaluatorData data;
  RecordingDisplay display;
  RecordingMessages messages;
  BrainAtrophyEvaluatorSteps steps{config, data, display, messages};
};

// Dice overlap of a 0/1 image with a truth mask.
inline double dice(const vox::Kestrane& image, const std::vector<bool>& truth)
{
  vox::Kestrane copy(image);
  copy.convertType(vox::WT_UNSIGNED_CHAR);
  const uint8_t* v = static_cast<const uint8_t*>(copy.data);
  size_t both = 0, a = 0, b = 0;
  for (size_t i = 0; i < truth.size(); ++i) {
    a += v[i] != 0;
    b += truth[i];
    both += (v[i] != 0) && truth[i];
  }
  return a + b == 0 ? 1.0 : 2.0 * static_cast<double>(both) / static_cast<double>(a + b);
}

}  // namespace baestepstest
