// The main of a benchmark whose cases open windows: a wx application on the
// display (run it under xvfb-run), the benchmarks, then the benchmark's own
// clean-up (scratch folders, windows kept between cases) before wx ends.
#ifndef LUMIVEX_BENCH_WINDOW_BENCHMARK_MAIN_H
#define LUMIVEX_BENCH_WINDOW_BENCHMARK_MAIN_H

#include "app/DesktopSession.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/init.h>

#include <functional>
#include <iostream>

namespace benchsupport {

// appName, when given, names the application as the program does (its
// settings then live where the program's do: give such a benchmark a
// settings file of its own).
inline int runWindowBenchmarks(int argc, char** argv, const std::function<void()>& cleanUp = {},
                               const char* appName = nullptr)
{
  // The desktop settings of the program.
  lumivex::KeepDesktopSettingsInMemoryWithoutSessionBus();
  int wxArgc = 1;
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(wxArgc, argv)) {
    std::cerr << argv[0] << " needs a display (run it under xvfb-run)" << std::endl;
    return 1;
  }
  if (appName) wxTheApp->SetAppName(appName);
  wxTheApp->CallOnInit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (cleanUp) cleanUp();
  delete wxConfigBase::Set(nullptr);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}

}  // namespace benchsupport

#endif
