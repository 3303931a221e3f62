// What the atrophy module measures and keeps between its steps: the images
// of the time points, the valid exam dates, the brain parenchymal fraction
// of each date, and three image sets the skull stripping and the bias
// correction use as working storage.
#pragma once

#include "tarn/KestraneSet.h"
#include "vox/Kestrane.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class wxBrainAtrophyEvaluatorData
{
public:
  wxBrainAtrophyEvaluatorData() = default;
  wxBrainAtrophyEvaluatorData(const wxBrainAtrophyEvaluatorData&) = delete;
  wxBrainAtrophyEvaluatorData& operator=(const wxBrainAtrophyEvaluatorData&) = delete;
  ~wxBrainAtrophyEvaluatorData();

  // Empties BPFValues, ValidDates, LeftOutDates and the images of the three sets;
  // the time-point images stay (the page reset empties them).
  void Clear();

  std::vector<std::string> GetValidDates() const { return ValidDates; }
  // Stores the value under the date, replacing an earlier value of it.
  void SetBPF(const std::string& date, double value) { BPFValues[date] = value; }
  // Ordered by date string.
  std::map<std::string, double> GetBPFValues() const { return BPFValues; }

  // FST2 image of each time point, and each resampled into the reference
  // image's geometry, in time-point order.
  std::vector<std::unique_ptr<vox::Kestrane>> TimePointImages;
  std::vector<std::unique_ptr<vox::Kestrane>> RegisteredImages;

  tarn::KestraneSet AtlasSet;        // six slots: the atlases
  tarn::KestraneSet SequenceSet;     // three slots: the date's sequences
  tarn::KestraneSet TissueAtlasSet;  // three slots: CSF, GM, WM atlases on the first FST2

  // The dates having every sequence the module needs, in the order of the
  // process panel's date choice; the steps walk it.
  std::vector<std::string> ValidDates;
  // The date folders left out of ValidDates, each with why ("no T1 image
  // (T13D)"), in folder order; the status page names them.
  std::vector<std::pair<std::string, std::string>> LeftOutDates;
  std::map<std::string, double> BPFValues;
};
