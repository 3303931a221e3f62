#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorData.h"

wxBrainAtrophyEvaluatorData::~wxBrainAtrophyEvaluatorData()
{
  Clear();
}

void wxBrainAtrophyEvaluatorData::Clear()
{
  BPFValues.clear();
  ValidDates.clear();
  AtlasSet.clear();
  SequenceSet.clear();
  TissueAtlasSet.clear();
}
