// The Lumivex program: the shell and the module libraries it is linked with.
#include "app/wxLumivexApp.h"

#ifdef LUMIVEX_WITH_LesionSegmentationEditor
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorModule.h"
#endif
#ifdef LUMIVEX_WITH_LesionSegmentationComparison
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonModule.h"
#endif
#ifdef LUMIVEX_WITH_AutomaticLesionsSegmentor
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorModule.h"
#endif
#ifdef LUMIVEX_WITH_BrainAtrophyEvaluator
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorModule.h"
#endif

namespace
{

// Fills the start-up table before wx starts the application.
const bool ModulesRegistered = [] {
#ifdef LUMIVEX_WITH_LesionSegmentationEditor
  SetStartupModuleFactory("wxLesionSegmentationEditorModule", &CreateLesionSegmentationEditorModule);
#endif
#ifdef LUMIVEX_WITH_LesionSegmentationComparison
  SetStartupModuleFactory("wxLesionSegmentationComparisonModule", &CreateLesionSegmentationComparisonModule);
#endif
#ifdef LUMIVEX_WITH_AutomaticLesionsSegmentor
  SetStartupModuleFactory("wxAutomaticLesionsSegmentorModule", &CreateAutomaticLesionsSegmentorModule);
#endif
#ifdef LUMIVEX_WITH_BrainAtrophyEvaluator
  SetStartupModuleFactory("wxBrainAtrophyEvaluatorModule", &CreateBrainAtrophyEvaluatorModule);
#endif
  return true;
}();

}  // namespace

wxIMPLEMENT_APP(wxLumivexApp);
