// Records of the steps' sources written by a test beside results it made
// itself, as the steps write them after their own results: the results
// then count as made from the files now stored.
#pragma once

#include "modules/AutomaticLesionsSegmentor/StepsSupport.h"

#include "vox/imagefile/ResultSources.h"

#include <gtest/gtest.h>

#include <string>

namespace als_records {

inline void recordStep(als::RecordedStep step, const std::string& imagePrefix, const std::string& neededFilesPath)
{
  const als::StepSources sources = als::SourcesOf(step, imagePrefix, neededFilesPath);
  std::string error;
  EXPECT_TRUE(imagefile::WriteResultSources(sources.record, sources.sources, error)) << error;
}

// Every step's record, in the order the steps run.
inline void recordEveryStep(const std::string& imagePrefix, const std::string& neededFilesPath)
{
  using S = als::RecordedStep;
  for (S step : {S::T1Matrix, S::FlairMatrix, S::AtlasMatrix, S::BrainMask, S::Parameters1, S::Classes1, S::Masks1,
                 S::Unbias, S::Parameters2, S::Classes2, S::Masks2, S::Region, S::Lesions})
    recordStep(step, imagePrefix, neededFilesPath);
}

}  // namespace als_records
