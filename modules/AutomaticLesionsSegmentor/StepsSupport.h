// Small helpers of the segmentation steps: images read and made, the first
// number of a statistics file, and the records of the files each step's
// results were made from.
#pragma once

#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"

#include "vox/Kestrane.h"

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace als {

// The steps whose stored results are reused only while the files they were
// made from are unchanged.  Each writes, after its results, a record of
// those files (imagefile::WriteResultSources) beside them; results without
// a current record (a source written again by Rotate or an import, a step
// of an older version that kept none, a step stopped half-way) are made
// again, and so is everything made from them.
enum class RecordedStep {
  T1Matrix,     // "T13DonFST2.trsf"
  FlairMatrix,  // "T2FLonFST2.trsf"
  AtlasMatrix,  // "atlases.trsf"
  BrainMask,    // "MASKonFST2"
  Parameters1,  // the pass's six "EM1_" parameter files
  Classes1,     // the pass's twelve outlier class images
  Masks1,       // the pass's binary masks
  Unbias,       // the three bias fields and corrected images
  Parameters2,
  Classes2,
  Masks2,
  Region,       // "FST2_MASK_26" and the files made with it
  Lesions       // "FST2ROIAUTO"
};

// The record of a step: its file ("<image prefix><name>.sources") and the
// files the step reads, of the exam folder and the needed-files folder.
struct StepSources {
  std::string record;
  std::vector<std::string> sources;
};
StepSources SourcesOf(RecordedStep step, const std::string& imagePrefix, const std::string& neededFilesPath);

// True when the step's record is current and so are those of every step
// whose results it reads (a stale matrix makes the mask made through it
// stale before the matrix is made again).
bool StepResultsCurrent(RecordedStep step, const std::string& imagePrefix, const std::string& neededFilesPath);
// Why they are not ("MASKonFST2.kes.gz: FST2.kes.gz was written again
// since"), for the first stale one of the chain; empty when they are.
std::string StepResultsStale(RecordedStep step, const std::string& imagePrefix, const std::string& neededFilesPath);

// The records and the sources of the step and of every step whose results
// it reads, each once: the files a run up to this step reads or reuses.
std::vector<std::string> ChainFiles(RecordedStep step, const std::string& imagePrefix,
                                    const std::string& neededFilesPath);

}  // namespace als

namespace als::steps {

using Image = vox::Kestrane;

// Reads an image file; the library's exception passes.
std::unique_ptr<Image> ReadImage(const std::string& path);
// The same, but a file that cannot be read is reported ("The file ... cannot
// be read: reason") and gives null.
std::unique_ptr<Image> ReadImageOrReport(const std::string& path, StepMessages& messages);
// A zeroed one-component image of `type` with the dimensions and voxel
// sizes of shape.
std::unique_ptr<Image> NewImageLike(const Image& shape, vox::WORD_TYPE type);

// The first number of a matrix text file (class statistics), or false after
// reporting the file that cannot be read.
bool ReadFirstNumber(const std::string& path, float& value, StepMessages& messages);

}  // namespace als::steps
