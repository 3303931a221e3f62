// The database panel's patient listing (FillPatientChoice: list the
// database folder, fill the sorted patient choice, list the first patient's
// exams and test the 22 image files of the first exam) beside a plain
// std::filesystem listing of the same folders with the same 22 file tests.
// Needs a display: run under xvfb-run.
#include "bench/support/WindowBenchmarkMain.h"
#include "app/DatabasePaths.h"
#include "app/wxLumivexDatabasePanel.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include "app/SortedChoice.h"
#include <wx/frame.h>
#include <wx/init.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// LUMIVEX_BENCH_PATIENTS gives a smaller database for a quick look.
const unsigned Patients =
    std::getenv("LUMIVEX_BENCH_PATIENTS") ? std::strtoul(std::getenv("LUMIVEX_BENCH_PATIENTS"), nullptr, 10) : 5000;
const int Exams = 4;
const char* const Codes[] = {"FST2", "FSDP", "T13D", "T2FL", "T1GD", "MASKonFST2"};

// 5,000 patients x 4 exams x 6 images, built once.
const std::string& database()
{
  static std::string folder = [] {
    char name[] = "/tmp/lumivex_bench_db_XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) std::abort();
    const std::string root = std::string(made) + "/";
    for (unsigned p = 0; p < Patients; ++p) {
      const std::string patient = "P" + std::to_string(100000 + p);
      fs::create_directory(root + patient);
      for (int e = 0; e < Exams; ++e) {
        const std::string exam = std::to_string(20000101 + e);
        fs::create_directory(DatabaseExamFolder(root, patient, exam));
        for (const char* code : Codes) std::ofstream(DatabaseImagePath(root, patient, exam, code));
      }
    }
    return root;
  }();
  return folder;
}

void BM_FillPatientChoice(benchmark::State& state)
{
  DatabasePaths paths;
  paths.SetDatabasePath(database());
  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench");
  auto* panel =
      new wxLumivexDatabasePanel(frame, -1, &paths, wxDefaultPosition, wxDefaultSize, 0, wxEmptyString, frame);
  for (auto _ : state) panel->FillPatientChoice();
  if (panel->GetPatientChoice()->GetCount() != Patients || panel->GetImageChoice()->GetCount() != 6)
    state.SkipWithError("the panel listed another database");
  frame->Destroy();
  wxTheApp->ProcessIdle();
}

void BM_FilesystemListing(benchmark::State& state)
{
  DatabasePaths paths;
  const std::string root = database();
  size_t found = 0;
  for (auto _ : state) {
    std::vector<std::string> patients;
    for (const auto& entry : fs::directory_iterator(root)) patients.push_back(entry.path().filename().string());
    std::sort(patients.begin(), patients.end());
    std::vector<std::string> exams;
    for (const auto& entry : fs::directory_iterator(DatabasePatientFolder(root, patients.front())))
      exams.push_back(entry.path().filename().string());
    std::sort(exams.begin(), exams.end());
    found = 0;
    for (int i = 0; i < paths.GetNumberOfImageTypes(); ++i)
      if (fs::exists(DatabaseImagePath(root, patients.front(), exams.front(), paths.GetImageType(i).Code))) ++found;
    benchmark::DoNotOptimize(found);
  }
  if (found != 6) state.SkipWithError("the listing found other files");
}

BENCHMARK(BM_FillPatientChoice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilesystemListing)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  return benchsupport::runWindowBenchmarks(argc, argv, [] { fs::remove_all(database()); });
}
