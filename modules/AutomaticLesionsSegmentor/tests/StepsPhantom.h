// A scratch patient database holding one phantom exam with exact truth (T2
// and PD unmoved, T1 and T2-FLAIR each moved by a known rigid motion), the
// six atlases made from the phantom in a needed-files folder, and a
// recorder of what the steps show the user.
#pragma once

#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorImages.h"
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorConfig.h"
#include "modules/AutomaticLesionsSegmentor/tests/StepRecords.h"

#include "tools/phantom/Exam.h"

#include "vox/Random15.h"

#include <gtest/gtest.h>

#include <wx/config.h>
#include <wx/init.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using als::LesionsSegmentorSteps;
using als::StepMessages;
using als::StepProgressDialog;

namespace stepstest {

// wx's base layer (the default database folder asks for the documents
// folder), for the whole test program.
class WxBase : public ::testing::Environment
{
public:
  void SetUp() override { init_ = std::make_unique<wxInitializer>(); }
  void TearDown() override { init_.reset(); }

private:
  std::unique_ptr<wxInitializer> init_;
};
inline const ::testing::Environment* const wxBase = ::testing::AddGlobalTestEnvironment(new WxBase);

// What a step showed: error texts, the messages of the progress dialogs
// opened, how many are still open, and every bar value.
class Recorder : public StepMessages
{
public:
  class Dialog : public StepProgressDialog
  {
  public:
    explicit Dialog(Recorder& owner) : owner_(owner) { ++owner_.open; }
    ~Dialog() override { --owner_.open; }
    void Update(int value) override
    {
      EXPECT_GE(value, 0);
      EXPECT_LE(value, 100);
      owner_.values.push_back(value);
    }

  private:
    Recorder& owner_;
  };

  void Error(const std::string& text) override { errors.push_back(text); }
  std::unique_ptr<StepProgressDialog> OpenProgress(const std::string& message) override
  {
    dialogs.push_back(message);
    return std::make_unique<Dialog>(*this);
  }
  void Repaint() override { ++repaints; }

  std::vector<std::string> errors;
  std::vector<std::string> dialogs;
  std::vector<int> values;
  int open = 0;
  int repaints = 0;
};

// Counts the progress pulses of the library calls.
struct PulseCounter : tarn::ProgressSink {
  void pulse() override { ++count; }
  int count = 0;
};

// Captures the standard output while it lives.
class CaptureStdout
{
public:
  CaptureStdout() : old_(std::cout.rdbuf(text_.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(old_); }
  std::string text() const { return text_.str(); }

private:
  std::ostringstream text_;
  std::streambuf* old_;
};

inline bool exists(const std::string& path)
{
  struct stat s;
  return ::stat(path.c_str(), &s) == 0;
}

inline long long modified(const std::string& path)
{
  struct stat s;
  if (::stat(path.c_str(), &s) != 0) return -1;
  return static_cast<long long>(s.st_mtim.tv_sec) * 1000000000LL + s.st_mtim.tv_nsec;
}

inline std::string readText(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline double dice(const uint8_t* a, const uint8_t* b, size_t n)
{
  size_t na = 0, nb = 0, both = 0;
  for (size_t i = 0; i < n; ++i) {
    na += a[i] != 0;
    nb += b[i] != 0;
    both += a[i] != 0 && b[i] != 0;
  }
  return na + nb == 0 ? 1.0 : 2.0 * both / (na + nb);
}

// The phantom of every pipeline test: 48 x 56 x 44 voxels of 4 mm, four
// large white-matter lesions, a smooth bias, 2 % noise.
inline phantom::Grid phantomGrid() { return phantom::Grid{48, 56, 44, 4.0, 4.0, 4.0}; }

inline phantom::ExamOptions phantomOptions(const phantom::RigidMotion& motion)
{
  phantom::ExamOptions options;
  options.lesions = phantom::LesionOptions{4, 7.0, 9.0, 3};
  options.motion = motion;
  options.signal.bias = phantom::BiasKind::Smooth;
  options.signal.smoothAmplitude = 0.08;
  options.signal.noiseSigma = 20.0;
  options.signal.seed = 7;
  return options;
}

const phantom::RigidMotion T1Motion{{0.0, 0.0, 4.0}, {4.0, -2.0, 0.0}};
const phantom::RigidMotion FlairMotion{{2.0, 0.0, 0.0}, {0.0, 3.0, -4.0}};

// The database "db/" with patient "P01", exam "20200101", and the
// needed-files folder "needed/", inside the test's scratch folder.
class ExamFolder
{
public:
  ExamFolder()
  {
    // A scratch folder left by an earlier run of the test starts empty.
    std::filesystem::remove_all("db");
    std::filesystem::remove_all("needed");
    ::mkdir("db", 0777);
    ::mkdir("db/P01", 0777);
    ::mkdir("db/P01/20200101", 0777);
    ::mkdir("needed", 0777);
    config.GetDatabasePaths()->SetDatabasePath(cwd() + "/db/");
    config.GetDatabasePaths()->SetNeededFilesPath(cwd() + "/needed/");
    config.SetPatientID("P01");
    config.SetExamDate("20200101");
    images.AllocateSlots();
    // The sets belong to this exam, as after its selection in the window.
    images.ClearFor(config.GetImagePrefix(), config.GetNeededFilesPath());
    vox::Random15::useFixedSeed(1234u);
  }
  ~ExamFolder() { vox::Random15::useClockSeed(); }

  static std::string cwd()
  {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
  }
  std::string file(const std::string& name) const { return config.GetImagePrefix() + name; }
  std::string atlas(const std::string& name) const { return config.GetNeededFilesPath() + name + ".kes.gz"; }
  // The step's results, written by the test, count as made from the files
  // now stored.
  void record(als::RecordedStep step) const
  {
    als_records::recordStep(step, config.GetImagePrefix(), config.GetNeededFilesPath());
  }

  // Writes FST2, FSDP, T13D and T2FL of the phantom and its six atlases.
  void writePhantom(bool withAtlases = true)
  {
    using namespace phantom;
    const Grid grid = phantomGrid();
    still = makeExam(grid, phantomOptions(RigidMotion{}));
    const Exam t1 = makeExam(grid, phantomOptions(T1Motion));
    const Exam flair = makeExam(grid, phantomOptions(FlairMotion));
    toKestrane(grid, still.images[ExamT2], vox::WT_UNSIGNED_SHORT)->write(file("FST2.kes.gz").c_str());
    toKestrane(grid, still.images[ExamPD], vox::WT_UNSIGNED_SHORT)->write(file("FSDP.kes.gz").c_str());
    toKestrane(grid, t1.images[ExamT1], vox::WT_UNSIGNED_SHORT)->write(file("T13D.kes.gz").c_str());
    toKestrane(grid, flair.images[ExamFlair], vox::WT_UNSIGNED_SHORT)->write(file("T2FL.kes.gz").c_str());
    if (!withAtlases) return;
    auto atlases = phantomAtlases(still.fractions);
    const char* names[6] = {"atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm"};
    for (int k = 0; k < 6; ++k) atlases[static_cast<size_t>(k)]->write(atlas(names[k]).c_str());
  }

  // The brain of the unmoved phantom: CSF and brain tissue at least half of
  // the voxel.
  std::vector<uint8_t> brainTruth() const { return phantom::headClasses(still.fractions).brain; }

  // A 4 x 4 voxel matrix in the ".trsf" layout.
  static void writeTrsf(const std::string& path, const std::array<double, 16>& m)
  {
    std::ofstream out(path);
    out << "(\nO8\n";
    for (int r = 0; r < 4; ++r)
      out << m[4 * r] << " " << m[4 * r + 1] << " " << m[4 * r + 2] << " " << m[4 * r + 3] << "\n";
    out << ")\n";
  }

  // No settings store: the folders are set here.
  static bool noSettingsStore()
  {
    wxConfigBase::DontCreateOnDemand();
    delete wxConfigBase::Set(nullptr);
    return true;
  }
  bool withoutStore = noSettingsStore();
  wxAutomaticLesionsSegmentorConfig config;
  LesionsSegmentorImages images;
  Recorder messages;
  PulseCounter pulses;
  phantom::Exam still;
};

// The voxel matrix a registration of an image moved by `motion` onto the
// unmoved one should find (reference voxel -> floating voxel), isotropic
// voxels of size v.
inline std::array<double, 16> expectedVoxelMatrix(const phantom::RigidMotion& motion)
{
  const phantom::Grid grid = phantomGrid();
  const std::array<double, 16> m = phantom::motionMatrix(grid, motion);  // moved mm -> original mm
  // The inverse of the rigid m: rotation transposed, translation -R^T t.
  std::array<double, 16> inv{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) inv[static_cast<size_t>(4 * i + j)] = m[static_cast<size_t>(4 * j + i)];
    double t = 0;
    for (int j = 0; j < 3; ++j) t -= m[static_cast<size_t>(4 * j + i)] * m[static_cast<size_t>(4 * j + 3)];
    inv[static_cast<size_t>(4 * i + 3)] = t / grid.vx;
  }
  inv[15] = 1.0;
  return inv;
}

}  // namespace stepstest
