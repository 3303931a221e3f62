/*
 * Empties the module's results and working sets in one method, which the destructor also uses.
 */
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorData.h"

wxBrainAtrophyEvaluatorData::~wxBrainAtrophyEvaluatorData()
{
  Clear();
}

void wxBrainAtrophyEvaluatorData::Clear()
{
  BPFValues.clear();
  ValidDates.clear();
  LeftOutDates.clear();
  AtlasSet.clear();
  SequenceSet.clear();
  TissueAtlasSet.clear();
}
