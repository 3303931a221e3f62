/*
 * Hands the startup code a name and a factory function for each module chosen at build time. One
 * LUMIVEX_WITH_ macro guards both a module's header and its registration, so the two conditions
 * must stay the same: a registration without its header would not compile.
 */
#include "app/program/ProgramModules.h"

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

// Only stores factory addresses and creates no module itself; with none of the macros defined the
// body is empty.
void RegisterProgramModules()
{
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
}
