// The processing of the atrophy module, without any window: every exam
// date registered onto the first date's T2, the brain mask, the bias
// correction of every date with its first classification and intensity
// equalisation, the global classification over all dates, each date's
// tissue masks, the mask without outliers and the brain parenchymal
// fraction (BPF) of every date.
//
// The steps work on the patient database through the configuration (image
// prefixes, needed-files folder, exam dates) and keep their working images
// in the data store.  Every result is a file in an exam folder, kept with a
// record of the files it was made from (StepsResults.h), and a step whose
// results all read and were made from those files as they are now does
// nothing: each step first runs the steps it needs, so the chain runs back
// to the first result missing, damaged or made from an image rewritten
// since, and a date's image rewritten makes again that date's results and
// those made from every date (the global classification, each date's tissue
// masks, the mask without outliers and the fractions).  A step
// that walks the dates sets the configuration's exam date to each in turn
// and leaves it at the last one.
//
// Traces go to the standard output (the log window); the only box is the
// missing-atlas error, shown through StepMessages (the time points of the
// measurement pages leave their boxes to the caller).  A step that fails
// prints a line naming the cause, answers false and leaves no result file
// of its own half made: the files of one unit of work (a date's bias
// correction, a date's classification) are written under temporary names
// and renamed into place together once all are written.
//
//   bae::BrainAtrophyEvaluatorSteps steps(config, data, progressDisplay, messages);
//   if (steps.UnbiasTool()) { /* disable tools 13-15, RefreshCheckBox */ }
#pragma once

#include "modules/BrainAtrophyEvaluator/StepsProgress.h"
#include "modules/BrainAtrophyEvaluator/StepsResults.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorConfig.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorData.h"

#include "vox/imagefile/ResultSources.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarn {
class Matrix4;
}

namespace bae {

// The names of the files the lesion segmentation also makes in the same
// exam folders from other images and parameters (its brain mask from the
// T2-FLAIR image, its T1 registration with fewer iterations, its first
// classification on a sample of the voxels): each module reads only its
// own, so that no result depends on which module ran first.  Both compute
// "atlases.trsf" alike and share it.
inline constexpr const char* BrainMaskCode = "MASKonFST2_BAE";
inline constexpr const char* BrainMaskFile = "MASKonFST2_BAE.kes.gz";
inline constexpr const char* T1MatrixName = "T13DonFST2_BAE.trsf";
inline constexpr const char* FirstClassTag = "EM1_BAE_";  // the first classification's files
inline constexpr const char* FirstTieMaskFile = "MASK_EQUAL_bin_BAE.kes.gz";

// The message boxes the steps show.
class StepMessages
{
public:
  virtual ~StepMessages();
  virtual void Error(const std::string& text) = 0;
};

// What the "BPF_Graph" page draws: the dates that have a value, in
// date-list order, with their rank (1 for the first date of the list).
struct BPFGraphData {
  std::vector<std::string> Dates;
  std::vector<int> Ranks;
  std::vector<double> Percents;  // BPF x 100
  double YMin = 0, YMax = 0;     // the plot's y range
  double XMin = 0, XMax = 0;     // [0, dates + 1]
  bool RangeClamped = false;     // "Range too big. Set to 15.0" was printed
  std::string ValueList;         // "\n- <date>: <value>%" per date, then "\n"
};

// The graph data of the stored values for the dates of `dates`; prints the
// "ymin : " and "ymax : " traces.  A range above 15 points is set to 15;
// equal values get the range [v - 1, v + 1].
BPFGraphData MakeBPFGraphData(const std::vector<std::string>& dates, const std::map<std::string, double>& values);

// The default stream form of a number (six significant digits), in the C locale.
std::string StepsDoubleToString(double value);

class BrainAtrophyEvaluatorSteps
{
public:
  BrainAtrophyEvaluatorSteps(wxBrainAtrophyEvaluatorConfig& config, wxBrainAtrophyEvaluatorData& data,
                             ProgressDisplay& progress, StepMessages& messages);

  // The work of the four step tools: runs the step and prints the tool's
  // success or failure line; on success sets the configuration's
  // availability flags (the caller then disables the tools and refreshes
  // the check boxes).
  bool RegOnT2Tool();     // tool 13: ImaOnT2; flag 1
  bool MaskTool();        // tool 14: MaskCreation; flag 2
  bool UnbiasTool();      // tool 15: Debias; flag 3
  bool BrainSegTool();    // tool 16: GlobalEMSegmentation, GlobalOutlierBinarisation; flags 4, 5

  // Registration of every date onto the first date's FST2.
  // Registers floating onto reference rigidly and writes the matrix; throws
  // vox::Exception on an unreadable image or a failed registration, and then
  // writes no file.
  void RegisterImageFiles(const std::string& reference, const std::string& floating,
                          const std::string& transformation, int highestLevel, int lowestLevel, int iterations);
  // Makes the missing T1MatrixName and "FST2rigT0.trsf" of every date;
  // false when a date could not be registered (the other dates go on).
  bool ImaOnT2();
  // Every date has its transformation files.
  bool Checkmatrices();

  // The time points of the measurement pages (tool 10), each exam date's
  // FST2 on the reference image's grid.  Each date's matrix onto the
  // reference is stored as "_FST2rigREF.trsf" with a tag beside it,
  // "_FST2rigREF_image.txt": the record (StepsResults.h) of the reference
  // image and the date's FST2 it was made from, written once the matrix is
  // in place.  The matrix is reused only for those very images and while
  // it reads; an image rewritten since (Rotate, an import that replaced it)
  // or another reference has the date registered again.  The first time
  // point is registered onto the reference, the others onto the first time
  // point, their matrix being the product with the first one's.
  // "_FST2rigT0.trsf" is the registration step's own matrix onto the first
  // date holding FST2, FSDP and T13D: it is read or written here only when
  // the first time point is that date, read only while it reads and was
  // made from both FST2 as they are, and made again otherwise.
  struct TimePoints {
    std::string ReferenceName;
    std::unique_ptr<vox::Kestrane> Reference;  // its header until a date is registered onto it
    std::vector<std::string> Dates;            // time point i is Dates[i]
    bool ShareT0Files = false;
    // The reference and each date's FST2 as they were before they were
    // read: the records of the matrices onto the reference name these.
    std::map<std::string, imagefile::SourceState> ReadSources;
  };
  // Reads the FST2 of every exam date of the configuration into the data
  // store's time points, each with a zeroed 16-bit image of the reference's
  // grid to resample it into; a date without FST2 is left out after
  // missingT2(date).  Throws vox::Exception when the reference cannot be read.
  TimePoints ReadTimePoints(const std::string& referenceName,
                            const std::function<void(const std::string& date)>& missingT2);
  // Makes the missing matrices onto the reference; a date whose registration
  // or matrix fails keeps none (and a trace says why).
  void RegisterTimePoints(TimePoints& points);
  // Time point i resampled through its matrix into its registered image,
  // both 16-bit; false (with a trace when the resampling failed) when it
  // has no matrix for this reference.
  bool ResampleTimePoint(const TimePoints& points, size_t i);

  // Skull stripping.
  // Fills the 6 slots of the atlas set from the needed-files folder; false
  // (after the box) when an atlas is missing or unreadable.
  bool LoadingAtlasOri();
  // Makes sure the first date's "atlases.trsf" exists (needs atlas slot 0).
  bool AtlasesOnT2();
  // Makes sure the first date's BrainMaskFile exists.
  bool MaskCreation();

  // First classification of the date set in the configuration (the sequence
  // and tissue-atlas sets filled by Debias).
  bool FirstSeg();
  bool FirstOut();
  bool FirstBin();

  // Bias correction and equalisation of every date.
  bool Debias();
  bool CheckUnBias();
  // Removes the file, made writable first, when it exists.
  static void RemoveFileIfExists(const std::string& fileName);

  // The first date's brain mask reads and was made from the images as they are.
  bool MaskCurrent();

  // Global classification over all dates, then each date's masks.
  bool GlobalEMSegmentation();
  bool CheckGlobalSegmentation();
  bool GlobalOutlierBinarisation();

  // Brain parenchymal fraction.
  // Makes sure the first date's "Maskfloat.kes.gz" exists.
  bool UnbiasMaskCreation();
  // Fills the data store's BPF values for every valid date (reusing them
  // when they already cover every date).
  bool ComputeVolumeSegmentation();
  // UnbiasMaskCreation, ComputeVolumeSegmentation, then createPage (the
  // interactor's "BPF_Graph" page, built from GraphData()), with their traces.
  bool CheckStats(const std::function<bool()>& createPage);
  // The graph of the stored values for the valid dates.
  BPFGraphData GraphData() const;

  // Before a tool runs: the first result of the patient's dates, or file
  // they are made from, that is there but cannot be opened (another user's
  // file mode), as the message that names it with the system's reason;
  // empty when every one opens or is missing.
  std::string UnopenableFile() const;

private:
  // The results of each step, with the files they are made from.
  baesteps::ResultUnit ReferenceUnit(const TimePoints& points, const std::string& date) const;
  std::string DatePrefix(const std::string& date) const;
  std::vector<std::string> Sequences(const std::string& date) const;
  baesteps::ResultUnit T1MatrixUnit(const std::string& date) const;
  baesteps::ResultUnit ToFirstUnit(const std::string& date, const std::string& first) const;
  baesteps::ResultUnit AtlasesUnit() const;
  baesteps::ResultUnit MaskUnit() const;
  // What a date's sequences on the first date's grid are made from: its
  // images, the first date's FST2, its matrices, the brain mask and the
  // atlases' placement.
  std::vector<std::string> DateInputs(const std::string& date) const;
  baesteps::ResultUnit FirstClassUnit(const std::string& date) const;
  baesteps::ResultUnit UnbiasUnit(const std::string& date) const;
  baesteps::ResultUnit FullUnbiasUnit(const std::string& date) const;
  baesteps::ResultUnit GlobalParametersUnit() const;
  baesteps::ResultUnit TissueMasksUnit(const std::string& date) const;
  baesteps::ResultUnit MaskfloatUnit() const;

  // The stages of Debias, in order, sharing one DebiasRun; each answers
  // false (or throws, for the ones inside a date's try) after its trace.
  struct DebiasRun;
  bool DebiasTissueAtlases(DebiasRun& run);
  bool DebiasDate(DebiasRun& run, int i);
  void LoadDateSequences(const DebiasRun& run, const std::string& date, const std::string& prefix);
  bool ClassifyDate(DebiasRun& run, int i);
  void CorrectDateBias(DebiasRun& run, int i, const std::string& prefix);
  static void RemoveFirstClassFiles(const std::string& prefix);
  bool EqualiseDate(DebiasRun& run, int j);

  // <patient folder><date>/<patient>_<date><suffix>.
  std::string TimePointFile(const std::string& date, const char* suffix) const;
  // Reads the date's matrix onto the reference when its tag says it was
  // made for these images and it reads; false otherwise (it is then made
  // again).
  bool ReadForReference(const TimePoints& points, const std::string& date, tarn::Matrix4& matrix) const;
  // The date's matrix onto the reference and its tag, put in place together
  // (a failure is traced: the date then has no matrix).
  void StoreForReference(const TimePoints& points, const std::string& date, const tarn::Matrix4& matrix) const;
  // A unit's sources as the time points read them (the others as they are
  // now), for the record of a matrix made from them.
  static std::vector<imagefile::SourceState> SourcesAsRead(const TimePoints& points, const baesteps::ResultUnit& unit);

  wxBrainAtrophyEvaluatorConfig& m_Config;
  wxBrainAtrophyEvaluatorData& m_Data;
  ProgressDisplay& m_Progress;
  StepMessages& m_Messages;
};

}  // namespace bae
