// The atrophy module as the program shows it, for the benchmarks that drive
// its window: the module in a main frame of 1100 x 800, shown and selected.
#ifndef LUMIVEX_BENCH_ATROPHY_MODULE_FRAME_H
#define LUMIVEX_BENCH_ATROPHY_MODULE_FRAME_H

#include "app/wxMainFrame.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorInteractor.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorModule.h"

namespace benchsupport {

struct AtrophyModuleFrame {
  wxMainFrame* frame;
  wxBrainAtrophyEvaluatorInteractor* interactor;
};

// The settings store must be open; the caller destroys the frame.
inline AtrophyModuleFrame openAtrophyModuleFrame()
{
  auto* frame = new wxMainFrame(nullptr, wxID_ANY, "Welcome to Lumivex");
  auto* module = static_cast<wxBrainAtrophyEvaluatorModule*>(CreateBrainAtrophyEvaluatorModule(
      frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Brain Atrophy Evaluation"));
  frame->AddModule(module);
  frame->SetSize(1100, 800);
  frame->Show();
  frame->SelectModule(0);
  return {frame, module->GetInteractor()};
}

}  // namespace benchsupport

#endif
