// The atrophy module's whole run over every date of the demo patient (tools
// 13 to 16, then the "Show Status" box: volumes, BPF and its graph), in one
// run three ways, each on a fresh copy of the same patient with the same
// classification seed:
//   BM_WholeRunThroughWindow  the module in the program's main frame, its
//                             patient picked, its tools pressed and its box
//                             checked by their own events (Xvfb);
//   BM_StepsWithDialogs       the steps alone, showing the same "Please wait"
//                             dialogs, with the time spent in the dialogs;
//   BM_StepsAlone             the steps alone, without any window.
// The window's cost beyond its dialogs is the first less the second.  The
// CPU column is the main thread's, where the window and its dialogs do
// their work; the counter cpu_s is the whole process's, the steps' worker
// pool included, and dialogs_s the time spent inside the dialogs.
//
//   LUMIVEX_BENCH_DEMO_DATABASE=<a database holding DEMO01, as written by
//   lumivex-demo-patient --database> LUMIVEX_NEEDED_FILES=<the atlases>
//   xvfb-run -a -s "-screen 0 1280x1024x24" ./bench_BrainAtrophyEvaluator_window
#include "bench/support/WindowBenchmarkMain.h"
#include "bench/support/AtrophyModuleFrame.h"
#include "app/SortedChoice.h"
#include "app/TabNotebook.h"
#include "app/wxLumivexApp.h"
#include "app/wxMainFrame.h"
#include "modules/BrainAtrophyEvaluator/BrainAtrophyEvaluatorSteps.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorInteractor.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorModule.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorProcessPanel.h"
#include "vox/Random15.h"
#include "wxVtk/wxProgressDialog2.h"

#include <benchmark/benchmark.h>

#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/radiobut.h>
#include <wx/toolbar.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Interactor = wxBrainAtrophyEvaluatorInteractor;
using Panel = wxBrainAtrophyEvaluatorProcessPanel;

const char* const Patient = "DEMO01";
constexpr std::uint32_t Seed = 1;

std::string environment(const char* name)
{
  const char* value = std::getenv(name);
  return value ? value : "";
}

const std::string& scratch()
{
  static const std::string folder = [] {
    const std::string made = (fs::temp_directory_path() / ("lumivex_bench_bae_window_" + std::to_string(::getpid())))
                                 .string() + "/";
    fs::remove_all(made);
    fs::create_directories(made + "home");
    return made;
  }();
  return folder;
}

// A fresh copy of the demo database (no result file of an earlier run);
// empty when the benchmark was not given one.
std::string freshDatabase(const std::string& name)
{
  const std::string source = environment("LUMIVEX_BENCH_DEMO_DATABASE");
  if (source.empty() || !fs::is_directory(fs::path(source) / Patient)) return "";
  const std::string copy = scratch() + name + "/";
  fs::remove_all(copy);
  fs::create_directories(copy);
  fs::copy(fs::path(source) / Patient, fs::path(copy) / Patient, fs::copy_options::recursive);
  return copy;
}

std::string neededFiles()
{
  std::string folder = environment("LUMIVEX_NEEDED_FILES");
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The dates holding FST2, FSDP and T13D, in order.
std::vector<std::string> examDates(const std::string& database)
{
  std::vector<std::string> dates;
  for (const auto& entry : fs::directory_iterator(fs::path(database) / Patient)) {
    const std::string date = entry.path().filename().string();
    const std::string prefix = entry.path().string() + "/" + Patient + "_" + date + "_";
    if (fs::exists(prefix + "FST2.kes.gz") && fs::exists(prefix + "FSDP.kes.gz") && fs::exists(prefix + "T13D.kes.gz"))
      dates.push_back(date);
  }
  std::sort(dates.begin(), dates.end());
  return dates;
}

template <typename F>
double seconds(F&& work)
{
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double processCpuSeconds()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void reportBPF(benchmark::State& state, const std::map<std::string, double>& values)
{
  int d = 0;
  for (const auto& [date, bpf] : values) state.counters["BPF" + std::to_string(d++)] = bpf;
}

// The steps' messages and errors to standard error.
struct Messages : bae::StepMessages {
  void Error(const std::string& text) override { std::cerr << text << std::endl; }
};

// The "Please wait" dialogs the window shows, built the same way, and the
// time spent opening, updating and closing them.
class TimedDialogs : public bae::ProgressDisplay
{
public:
  explicit TimedDialogs(wxWindow* parent) : m_Parent(parent) {}
  ~TimedDialogs() override
  {
    while (!m_Dialogs.empty()) Close();
  }
  void Open(const std::string& message, int range) override
  {
    Time([&] {
      auto* dialog = new wxProgressDialog2("Please wait", wxString::FromUTF8(message), std::max(range, 1), m_Parent,
                                           wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH);
      m_Dialogs.push_back(dialog);
      dialog->Show();
    });
  }
  void Update(int position, const std::string& message) override
  {
    ++Updates;
    Time([&] {
      if (!m_Dialogs.empty()) m_Dialogs.back()->Update(position, wxString::FromUTF8(message));
    });
  }
  void Close() override
  {
    Time([&] {
      if (m_Dialogs.empty()) return;
      m_Dialogs.back()->Hide();
      m_Dialogs.back()->Destroy();
      m_Dialogs.pop_back();
    });
  }

  double Seconds = 0;
  long Updates = 0;

private:
  template <typename F>
  void Time(F&& work)
  {
    Seconds += seconds(work);
  }
  wxWindow* m_Parent;
  std::vector<wxProgressDialog2*> m_Dialogs;
};

bool runSteps(bae::BrainAtrophyEvaluatorSteps& steps, benchmark::State& state)
{
  bool ok = true;
  state.counters["tool13_s"] = seconds([&] { ok = ok && steps.RegOnT2Tool(); });
  state.counters["tool14_s"] = seconds([&] { ok = ok && steps.MaskTool(); });
  state.counters["tool15_s"] = seconds([&] { ok = ok && steps.UnbiasTool(); });
  state.counters["tool16_s"] = seconds([&] { ok = ok && steps.BrainSegTool(); });
  state.counters["stats_s"] = seconds([&] { ok = ok && steps.CheckStats([] { return true; }); });
  return ok;
}

// The steps on a fresh copy, as lumivex-demo-atrophy-check runs them, with
// or without dialogs on a shown frame.
void stepsBenchmark(benchmark::State& state, bool withDialogs)
{
  for (auto _ : state) {
    state.PauseTiming();
    const std::string database = freshDatabase(withDialogs ? "dialogs" : "steps");
    if (database.empty() || neededFiles().empty()) {
      state.SkipWithError("set LUMIVEX_BENCH_DEMO_DATABASE and LUMIVEX_NEEDED_FILES");
      break;
    }
    wxBrainAtrophyEvaluatorConfig config;
    config.GetDatabasePaths().SetDatabasePath(database);
    config.GetDatabasePaths().SetNeededFilesPath(neededFiles());
    config.SetPatientID(Patient);
    wxBrainAtrophyEvaluatorData data;
    data.ValidDates = examDates(database);
    config.SetExamDate2(data.ValidDates.front());
    config.SetExamDate(data.ValidDates.front());
    wxFrame* frame = nullptr;
    std::unique_ptr<bae::ProgressDisplay> display;
    TimedDialogs* dialogs = nullptr;
    if (withDialogs) {
      frame = new wxFrame(nullptr, wxID_ANY, "Welcome to Lumivex", wxDefaultPosition, wxSize(1100, 800));
      frame->Show();
      wxTheApp->Yield(true);
      display = std::make_unique<TimedDialogs>(frame);
      dialogs = static_cast<TimedDialogs*>(display.get());
    } else {
      display = std::make_unique<bae::NoProgressDisplay>();
    }
    Messages messages;
    bae::BrainAtrophyEvaluatorSteps steps(config, data, *display, messages);
    vox::Random15::useFixedSeed(Seed);
    std::ostringstream traces;
    std::streambuf* terminal = std::cout.rdbuf(traces.rdbuf());
    const double cpu = processCpuSeconds();
    state.ResumeTiming();
    const bool ok = runSteps(steps, state);
    state.PauseTiming();
    state.counters["cpu_s"] = processCpuSeconds() - cpu;
    std::cout.rdbuf(terminal);
    if (!ok) state.SkipWithError("a step failed");
    reportBPF(state, data.GetBPFValues());
    if (dialogs) {
      state.counters["dialogs_s"] = dialogs->Seconds;
      state.counters["dialog_updates"] = static_cast<double>(dialogs->Updates);
    }
    display.reset();
    if (frame) frame->Destroy();
    wxTheApp->ProcessIdle();
    state.ResumeTiming();
  }
}

void BM_StepsAlone(benchmark::State& state)
{
  stepsBenchmark(state, false);
}

void BM_StepsWithDialogs(benchmark::State& state)
{
  stepsBenchmark(state, true);
}

// A tool pressed as a click does.
void press(Interactor* interactor, int id)
{
  wxToolBar* bar = interactor->GetProcessToolBar();
  wxCommandEvent event(wxEVT_TOOL, id);
  event.SetEventObject(bar);
  interactor->ProcessWindowEvent(event);
}

void BM_WholeRunThroughWindow(benchmark::State& state)
{
  for (auto _ : state) {
    state.PauseTiming();
    const std::string database = freshDatabase("window");
    if (database.empty() || neededFiles().empty()) {
      state.SkipWithError("set LUMIVEX_BENCH_DEMO_DATABASE and LUMIVEX_NEEDED_FILES");
      break;
    }
    ::setenv("HOME", (scratch() + "home").c_str(), 1);
    fs::remove(scratch() + "home/.Lumivex");
    OpenLumivexSettings();
    wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(database));
    wxConfigBase::Get()->Write("/LumivexGlobal/NeededFilesPath", wxString::FromUTF8(neededFiles()));
    const benchsupport::AtrophyModuleFrame window = benchsupport::openAtrophyModuleFrame();
    wxMainFrame* frame = window.frame;
    Interactor* interactor = window.interactor;
    wxTheApp->Yield(true);
    Panel* panel = interactor->GetProcessPanel();
    std::ostringstream traces;
    std::streambuf* terminal = std::cout.rdbuf(traces.rdbuf());
    // "Automatic Measurement", then the patient, as the user picks them.
    wxRadioButton* radio = panel->GetRadio(Panel::RadioAutoId);
    radio->SetValue(true);
    wxCommandEvent chosen(wxEVT_RADIOBUTTON, Panel::RadioAutoId);
    chosen.SetEventObject(radio);
    chosen.SetInt(1);
    radio->ProcessWindowEvent(chosen);
    SortedChoice* patients = panel->GetPatientChoice();
    bool ok = patients->SetStringSelection(Patient);
    wxCommandEvent picked(wxEVT_CHOICE, Panel::PatientChoiceId);
    picked.SetEventObject(patients);
    picked.SetString(Patient);
    patients->ProcessWindowEvent(picked);
    wxTheApp->Yield(true);
    ok = ok && interactor->IsToolEnabled(Interactor::RegOnT2Id);
    vox::Random15::useFixedSeed(Seed);
    const double cpu = processCpuSeconds();
    state.ResumeTiming();
    const std::pair<const char*, int> tools[4] = {{"tool13_s", Interactor::RegOnT2Id},
                                                  {"tool14_s", Interactor::MaskId},
                                                  {"tool15_s", Interactor::UnbiasId},
                                                  {"tool16_s", Interactor::BrainSegId}};
    for (const auto& [counter, id] : tools) {
      ok = ok && interactor->IsToolEnabled(id);
      if (ok) state.counters[counter] = seconds([&] { press(interactor, id); });
    }
    wxCheckBox* status = panel->GetViewCheckBox(5);
    ok = ok && status->IsEnabled();
    if (ok)
      state.counters["stats_s"] = seconds([&] {
        status->SetValue(true);
        wxCommandEvent checked(wxEVT_CHECKBOX, Panel::FirstViewCheckId + 5);
        checked.SetEventObject(status);
        checked.SetInt(1);
        status->ProcessWindowEvent(checked);
        wxTheApp->Yield(true);
      });
    state.PauseTiming();
    state.counters["cpu_s"] = processCpuSeconds() - cpu;
    std::cout.rdbuf(terminal);
    if (!ok || interactor->GetData()->GetBPFValues().empty()) state.SkipWithError("the run through the window failed");
    reportBPF(state, interactor->GetData()->GetBPFValues());
    frame->Destroy();
    wxTheApp->ProcessIdle();
    CloseLumivexSettings();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_WholeRunThroughWindow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StepsWithDialogs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StepsAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  std::setlocale(LC_ALL, "C");
  return benchsupport::runWindowBenchmarks(argc, argv, [] { fs::remove_all(scratch()); }, "Lumivex");
}
