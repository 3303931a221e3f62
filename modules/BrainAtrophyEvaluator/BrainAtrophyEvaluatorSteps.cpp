/*
 * Measures brain atrophy over one patient's exam dates by running a chain of image steps, each of
 * which stores its results as files in the exam folders. Control goes from the registration
 * matrices to the brain mask, the bias correction and the intensity equalisation onto the first
 * date, then to one classification over the dates together, the tissue masks of each date, a
 * common mask without outliers and finally the brain parenchymal fractions and their graph. Each
 * step describes its files, their record and their sources as a result unit, skips work whose unit
 * is reusable and otherwise calls the steps it depends on. The steps share the exam date held by
 * the configuration, which the loops over dates move, and the image sets in the data object, which
 * one step fills and a later one reads or clears. A separate group of methods registers FST2
 * images, complete exam or not, onto a chosen reference image.
 */
#include "modules/BrainAtrophyEvaluator/BrainAtrophyEvaluatorSteps.h"

#include "modules/BrainAtrophyEvaluator/StepsColumns.h"
#include "modules/BrainAtrophyEvaluator/StepsFiles.h"
#include "modules/BrainAtrophyEvaluator/StepsResults.h"

#include "tarn/BiasCorrection.h"
#include "tarn/EmBrainMask.h"
#include "tarn/EmBrainNew.h"
#include "tarn/EmMatrix.h"
#include "tarn/IntensitySteps.h"
#include "tarn/Matrix4.h"
#include "tarn/Outliers.h"
#include "tarn/Registration.h"
#include "tarn/StoredResult.h"
#include "vox/imagefile/FileSystem.h"

#include "blockmatching/TRX_Matrix.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>

using baesteps::Describe;
using baesteps::OutputBatch;
using baesteps::ReadImage;
using baesteps::ReadMatrix;
using bae::BrainMaskFile;
using bae::FirstClassTag;
using bae::FirstTieMaskFile;
using bae::T1MatrixName;

namespace bae {

StepMessages::~StepMessages() = default;

namespace {

// The index is the slot in the atlas set: LoadingAtlasOri puts name k into slot k. AtlasesOnT2
// registers slot 0, and slots 3 to 5 become the CSF, GM and WM tissue atlases, so changing the
// order here changes which image each step uses.
const char* const AtlasNames[6] = {"atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm"};

// The nine classes of a binarisation, after their prefix (FirstClassTag, "EM_global_").
const char* const ClassNames[9] = {"GM", "WM", "CSF", "PVE_0", "PVE_1", "PVE_2", "PVE_3", "PVE_4", "PVE_5"};

// A classification counts as done only when all six of these exist. ClassParameters::Load reads
// the same six names, so a name changed here must be changed there too.
const char* const ParameterNames[6] = {"covariancesPure.txt", "covariancesPVE.txt", "meansPure.txt",
                                       "meansPVE.txt",        "priorPure.txt",      "priorPVE.txt"};

// The flush of std::endl puts each message out before the next step starts, which may run for
// minutes.
void trace(const std::string& text)
{
  std::cout << text << std::endl;
}

// Stored results are used again only when each reads whole: one cut short
// or changed is made again by its step.
bool allRead(const std::string& prefix, const std::vector<std::string>& names)
{
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back(prefix + name);
  return baesteps::ResultsRead(files);
}


// The prefix is put directly before each name, so it must bring its own ending, as in P0 +
// "EM_global_", which gives P0 + "EM_global_meansPure.txt".
std::vector<std::string> parameterFiles(const std::string& prefix)
{
  std::vector<std::string> names;
  for (const char* name : ParameterNames) names.push_back(prefix + name);
  return names;
}

// The result of std::remove is ignored on purpose of use: callers run this after a failed
// classification, when some of the files may not exist.
void removeFiles(const std::vector<std::string>& names)
{
  for (const std::string& name : names) std::remove(name.c_str());
}

// The classification answers true whatever it did: its result is the six
// parameter files where the later steps read them, or none.
void requireParameterFiles(const std::vector<std::string>& names)
{
  for (const std::string& name : names)
    if (!imagefile::IsReadableFile(name)) throw vox::Exception("runEmBrainNew", "the classification wrote no " + name);
}

// The six parameter sets of a classification, as ComputeOutliers takes them.
struct ClassParameters {
  // Parameters are kept apart for the pure tissues and for the partial-volume (PVE) classes. Both
  // halves must come from the same run, which Load ensures by reading all six files under one
  // prefix.
  tarn::EmMatrix meansPure, priorPure, meansPVE, priorPVE;
  tarn::EmCovarianceMatrix::Set covariancesPure, covariancesPVE;

  // prefix: P + FirstClassTag or P0 + "EM_global_".
  void Load(const std::string& prefix)
  {
    meansPure.load(prefix + "meansPure.txt");
    covariancesPure = tarn::EmCovarianceMatrix::load(prefix + "covariancesPure.txt");
    priorPure.load(prefix + "priorPure.txt");
    meansPVE.load(prefix + "meansPVE.txt");
    covariancesPVE = tarn::EmCovarianceMatrix::load(prefix + "covariancesPVE.txt");
    priorPVE.load(prefix + "priorPVE.txt");
  }
};

// Classifies with stored parameters and stages the twelve maps under
// prefix: GM, WM, CSF, PVE, Light_bin, Dark_bin and PVE_0 .. PVE_5.
// Throws vox::Exception when the outlier detection refuses its inputs.
std::unique_ptr<ComputeOutliers> classifyWithParameters(tarn::KestraneSet& tissues, vox::Kestrane* mask,
                                                        vox::Kestrane* const* images,
                                                        const ClassParameters& parameters,
                                                        const std::string& prefix, OutputBatch& batch)
{
  // The tissue set holds CSF, GM and WM in slots 0 to 2, so they are handed over here as WM, GM,
  // CSF. The callers give the three images as FST2, FSDP, T1. Both orders differ from those passed
  // to runEmBrainNew, so arguments cannot be copied from one call to the other.
  auto outliers = std::make_unique<ComputeOutliers>(
      tissues[2], tissues[1], tissues[0], mask, images, 3, parameters.meansPure, parameters.covariancesPure,
      parameters.priorPure, parameters.meansPVE, parameters.covariancesPVE, parameters.priorPVE, 6.0);
  // Tested before anything is staged, so refused inputs leave the batch as it was and reach the
  // caller's catch block as an exception.
  if (!outliers->initialized())
    throw vox::Exception("ComputeOutliers", "the outlier detection refused its inputs (" + prefix + ")");
  outliers->computeClassification();
  // Stage gives the name to write to for now; the final name is taken only when the caller commits
  // the batch. An exception before that leaves the date's earlier files in place.
  outliers->writeOutGM(batch.Stage(prefix + "GM.kes.gz"));
  outliers->writeOutWM(batch.Stage(prefix + "WM.kes.gz"));
  outliers->writeOutCSF(batch.Stage(prefix + "CSF.kes.gz"));
  outliers->writeOutPVE(batch.Stage(prefix + "PVE.kes.gz"));
  outliers->writeOutLight(batch.Stage(prefix + "Light_bin.kes.gz"));
  outliers->writeOutDark(batch.Stage(prefix + "Dark_bin.kes.gz"));
  // writeOutPVEClasses takes the beginning of a name and writes several files, so Stage cannot be
  // used for them. They are written under a temporary beginning and then added one by one: for k =
  // 2, temporary + "PVE_2.kes.gz" is to become prefix + "PVE_2.kes.gz".
  const std::string temporary = batch.TemporaryName(prefix);
  outliers->writeOutPVEClasses(temporary);
  for (int k = 0; k < outliers->pveCount(); ++k) {
    const std::string name = "PVE_" + std::to_string(k) + ".kes.gz";
    batch.Add(temporary + name, prefix + name);
  }
  // The caller owns the object. GlobalOutlierBinarisation frees it before it loads the class maps
  // again, while FirstOut drops it at once.
  return outliers;
}

// Binary masks of the nine class images of `classes` staged as prefix +
// class name + "_bin.kes.gz", and the tie mask as tieName.
void binarise(const tarn::KestraneSet& classes, const std::string& prefix, const std::string& tieName,
              OutputBatch& batch)
{
  tarn::KestraneSet binary;
  // Eleven slots because the output starts at slot 1: the masks of input classes 0 to 8 go to
  // slots 1 to 9, the tie mask goes to slot 10, and slot 0 is not used.
  binary.allocate(11);
  classification2bool(classes, 0, 8, binary, 1);
  // Every slot is tested before the first write, so a binarisation that made only some masks
  // stages none of them.
  for (int k = 1; k <= 10; ++k)
    if (!binary[k]) throw vox::Exception("classification2bool", "no binary masks made for " + prefix);
  for (int k = 1; k <= 9; ++k) {
    binary[k]->convertType(vox::WT_UNSIGNED_CHAR);
    // The name index is one less than the slot: slot 4 holds the mask of ClassNames[3] and is
    // written as prefix + "PVE_0_bin.kes.gz". The classes must therefore be loaded in the order of
    // ClassNames.
    binary[k]->write(batch.Stage(prefix + ClassNames[k - 1] + "_bin.kes.gz").c_str());
  }
  binary[10]->convertType(vox::WT_UNSIGNED_CHAR);
  binary[10]->write(batch.Stage(tieName).c_str());
}

// The three tissue atlases (CSF, GM, WM) resampled from atlas slots 3 .. 5
// onto the grid of `target` through the file `transformation`, unsigned 8-bit.
void makeTissueAtlases(tarn::KestraneSet& atlases, tarn::KestraneSet& tissues, const vox::Kestrane& target,
                       const std::string& transformation)
{
  // The file gives the placement of the atlases on the target, as AtlasesOnT2 writes it; callers
  // run that step first so that the file is there and current.
  tarn::Matrix4 matrix;
  ReadMatrix(transformation, matrix);
  tissues.allocate(3);
  for (int k = 0; k < 3; ++k) {
    // Tissue k comes from atlas slot k + 3, so k = 0 reads atl_csf. The test matters because
    // several steps clear the atlas set once they are done with it, and it has to be loaded again
    // before this call.
    if (!atlases[k + 3]) throw vox::Exception("makeTissueAtlases", std::string("atlas ") + AtlasNames[k + 3] + " not loaded");
    // The copy is made for the target's grid; its voxels are then replaced by the resampled atlas.
    tissues.setCopy(target, k);
    tarn::resampleKes(atlases[k + 3], tissues[k], matrix.get());
  }
  for (int k = 0; k < 3; ++k) tissues[k]->convertType(vox::WT_UNSIGNED_CHAR);
}

// The cast is not checked: T must be the voxel type the image has at that moment. Thus coverage
// converts to 16 bits before asking for uint16_t, and UnbiasMaskCreation converts to 8 bits before
// asking for uint8_t.
template <typename T>
T* voxels(vox::Kestrane& image)
{
  return static_cast<T*>(image.data);
}

// All voxels 1, then resampled onto target's grid: 1 where the image covers it.
void coverage(vox::Kestrane& image, vox::Kestrane& target, const TRX_Matrix* matrix)
{
  // The voxels of image are overwritten with 1, so the caller must not need them afterwards. The
  // target's voxels are replaced too, and only its grid matters, which lets one target serve for
  // several coverages in turn.
  image.convertType(vox::WT_UNSIGNED_SHORT);
  std::fill_n(voxels<uint16_t>(image), image.voxelCount(), uint16_t(1));
  tarn::resampleKes(&image, &target, matrix);
}

// The first image is changed in place, so calls in a row narrow it further. Callers pass 1 with
// images of what is to stay (a coverage, the final mask) and 2 with images of what is to go (ties,
// outliers). The name serves only the error text.
void keepWhere(vox::Kestrane* mask, vox::Kestrane* image, int which, const std::string& name)
{
  if (!tarn::BinaryInter(mask, image, which))
    throw vox::Exception("BinaryInter", name + " does not share the brain mask's size");
}

}  // namespace

// The classic locale keeps the decimal point whatever the user's language. Default stream
// formatting gives six significant digits, so 84.6153846 becomes "84.6154".
std::string StepsDoubleToString(double value)
{
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

// Turns fractions into plotted percentages, axis limits and a text list. A date without a value is
// left out but still counts in the ranks: with three dates and no value for the second, the points
// stand at ranks 1 and 3, so gaps stay visible on the axis.
BPFGraphData MakeBPFGraphData(const std::vector<std::string>& dates, const std::map<std::string, double>& values)
{
  BPFGraphData graph;
  // Both start beyond the percentages a fraction can give, so the first plotted value replaces
  // them; they mean nothing while no value has been found.
  double ymin = 200, ymax = 0;
  for (size_t i = 0; i < dates.size(); ++i) {
    const auto found = values.find(dates[i]);
    if (found == values.end()) continue;  // no value: not plotted
    const double y = found->second * 100;
    graph.Dates.push_back(dates[i]);
    graph.Ranks.push_back(static_cast<int>(i) + 1);
    graph.Percents.push_back(y);
    ymin = std::min(ymin, y);
    ymax = std::max(ymax, y);
    std::cout << "ymin : " << ymin << std::endl;
    std::cout << "ymax : " << ymax << std::endl;
    // Five characters are kept, which cuts and does not round: "84.6154" is listed as 84.61%. A
    // shorter text such as "85" is kept whole, since substr stops at its end.
    graph.ValueList += "\n- " + dates[i] + ": " + StepsDoubleToString(y).substr(0, 5) + "%";
  }
  graph.ValueList += "\n";
  graph.XMin = 0;
  // One free rank is left on each side of the points: four dates give an axis from 0 to 5.
  graph.XMax = static_cast<double>(dates.size()) + 1;
  // Without this case the starting values 200 and 0 would reach the axis limits below. The full
  // percentage scale is shown instead.
  if (graph.Percents.empty()) {
    graph.YMin = 0;
    graph.YMax = 100;
    return graph;
  }
  // Half the range is added as a margin below and above the points. Values from 80 to 84 give an
  // axis from 78 to 86.
  double range = ymax - ymin;
  // Only the margin is limited, not the points: for values from 70 to 90 the range 20 is taken as
  // 15, and the axis runs from 62.5 to 97.5, still holding both. RangeClamped tells the caller
  // that this happened.
  if (range > 15) {
    trace("Range too big. Set to 15.0");
    range = 15;
    graph.RangeClamped = true;
  }
  // A single value, or equal values, would give an axis of no height, so one percentage point is
  // added on each side: 80 is shown between 79 and 81.
  if (range == 0) {
    graph.YMin = ymin - 1;
    graph.YMax = ymax + 1;
  } else {
    graph.YMin = ymin - range / 2;
    graph.YMax = ymax + range / 2;
  }
  return graph;
}

BrainAtrophyEvaluatorSteps::BrainAtrophyEvaluatorSteps(wxBrainAtrophyEvaluatorConfig& config,
                                                       wxBrainAtrophyEvaluatorData& data, ProgressDisplay& progress,
                                                       StepMessages& messages)
    : m_Config(config), m_Data(data), m_Progress(progress), m_Messages(messages)
{
}

// ---------------------------------------------------------------- tools

bool BrainAtrophyEvaluatorSteps::RegOnT2Tool()
{
  // ImaOnT2 raises its own availability flag when every matrix is there, so this tool sets none,
  // unlike the tools below.
  if (ImaOnT2()) {
    trace("Transformation matrix for registration on FST2 of the first date have been created");
    return true;
  }
  trace("Error: enable to creat transformation matrix for registration on FST2 of the first date");
  return false;
}

bool BrainAtrophyEvaluatorSteps::MaskTool()
{
  trace("wxBrainAtrophyEvaluatorMainFrame::OnToolBarMask()");
  if (MaskCreation()) {
    trace("Mask has been created.");
    // MaskCreation raises this flag only when it makes the mask; when a stored mask is reused it
    // returns earlier. Setting it here covers both cases.
    m_Config.ImageSetAvailable[2] = true;
    return true;
  }
  trace("Error: Enable to creat the Brain Mask.");
  return false;
}

bool BrainAtrophyEvaluatorSteps::UnbiasTool()
{
  if (Debias()) {
    trace("Every date have been fully unbiased ");
    // Debias does not touch this flag. It is raised only after every date has been corrected and
    // equalised.
    m_Config.ImageSetAvailable[3] = true;
    return true;
  }
  trace("Error: Enable to creat Unbiased images");
  return false;
}

bool BrainAtrophyEvaluatorSteps::BrainSegTool()
{
  // The parameters come first: the masks made below are computed from the EM_global_ files this
  // call leaves in the first date's folder. It also runs the earlier steps when their results are
  // not reusable.
  if (!GlobalEMSegmentation()) {
    trace("error during GlobalEMSegmentation)");
    return false;
  }
  trace("Global brain healthy compartment parameters computed ");
  if (!GlobalOutlierBinarisation()) return false;
  trace("Global EM done");
  // Both flags rise together, and only once the masks of every date are written.
  m_Config.ImageSetAvailable[4] = true;
  m_Config.ImageSetAvailable[5] = true;
  return true;
}

// --------------------------------------------------------- registration

void BrainAtrophyEvaluatorSteps::RegisterImageFiles(const std::string& reference, const std::string& floating,
                                                    const std::string& transformation, int highestLevel,
                                                    int lowestLevel, int iterations)
{
  trace("wxBrainAtrophyEvaluatorInteractor::RegisterImageFiles()");
  std::unique_ptr<vox::Kestrane> ref = ReadImage(reference);
  std::unique_ptr<vox::Kestrane> flo = ReadImage(floating);
  // The reference is read a second time to give the registration an output image on the right
  // grid. That image is dropped on return; the matrix file is the only result.
  std::unique_ptr<vox::Kestrane> result = ReadImage(reference);
  tarn::Matrix4 matrix;
  tarn::registerKes(ref.get(), flo.get(), result.get(), matrix.get(), highestLevel, lowestLevel, iterations, 1);
  // A failed write throws, so the caller does not get to record the sources of a matrix that was
  // not stored.
  if (!matrix.Write(transformation))
    throw vox::Exception("RegisterImageFiles", "cannot write " + transformation);
}

bool BrainAtrophyEvaluatorSteps::ImaOnT2()
{
  trace("wxBrainAtrophyEvaluatorInteractor::ImaOnT2()");
  const std::vector<std::string> dates = m_Data.GetValidDates();
  const int n = static_cast<int>(dates.size());
  const std::string M = "Sequences registration on T2 of the first date of exam (This step can take several minutes)";
  // Each date takes two steps, one for each of its two matrices, also when a matrix is reused or
  // not needed.
  StepsProgress progress(m_Progress, M, 2 * n);
  // A failed registration clears this but does not stop the loop. The other matrices are still
  // made and stored, so a later run has only the failed ones left to do.
  bool ok = true;
  auto registerPair = [&](const std::string& reference, const std::string& floating,
                          const baesteps::ResultUnit& unit) {
    try {
      // The state of the sources is taken before the images are read and recorded after the matrix
      // is written. If an image is rewritten during the minutes in between, the record holds the
      // older state and the matrix counts as stale.
      const std::vector<imagefile::SourceState> taken = baesteps::TakeSources(unit);
      RegisterImageFiles(reference, floating, unit.Files[0], 5, 0, 10);
      baesteps::RecordSources(unit, taken);
    } catch (const std::exception& error) {
      trace("Error: no registration of " + floating + " onto " + reference + ": " + Describe(error));
      ok = false;
    }
  };
  int c = 0;
  for (const std::string& d : dates) {
    // GetImagePrefix follows this date. The loop does not put the earlier date back, so the
    // configuration is left on the last valid date; a step that needs another one must set it
    // itself.
    m_Config.SetExamDate(d);
    const std::string P = m_Config.GetImagePrefix();
    const std::string P2 = m_Config.GetImagePrefix2();
    progress.Update(c, M + "\n- Date : " + d + " - Registration of T13D on FST2 ....");
    const std::string t1 = P + T1MatrixName;
    const baesteps::ResultUnit t1Unit = T1MatrixUnit(d);
    if (baesteps::Reusable(t1Unit)) {
      trace("File avalaible : " + t1);
    } else {
      trace(std::string(T1MatrixName) + " not available in this directory");
      registerPair(P + "FST2.kes.gz", P + "T13D.kes.gz", t1Unit);
    }
    ++c;
    progress.Update(c, M + "\n- Date : " + d + " - Registration of FST2 on FST2 from first date ....");
    const std::string t2 = P + "FST2rigT0.trsf";
    const baesteps::ResultUnit t2Unit = ToFirstUnit(d, m_Config.GetExamDate2());
    // The first date is what the others are registered onto and needs no matrix to itself, but its
    // step is still counted below so that the progress ends at 2 * n.
    if (d == m_Config.GetExamDate2()) {
      trace("Ref date!");
    } else if (baesteps::Reusable(t2Unit)) {
      trace("File avalaible : " + t2);
    } else {
      trace("FST2rigT0.trsf not available in this directory");
      registerPair(P2 + "FST2.kes.gz", P + "FST2.kes.gz", t2Unit);
    }
    ++c;
    // The count reaches 2 * n only after the second matrix of the last date: with two dates it is
    // 2 after the first and 4 at the end, where the progress is finished.
    if (c == 2 * n)
      progress.Finish(M + "\nDone");
    else
      progress.Update(c, M + "\nDone");
  }
  // One missing matrix is enough to keep the flag down, since the later steps need those of every
  // date.
  if (ok) m_Config.ImageSetAvailable[1] = true;
  return ok;
}

bool BrainAtrophyEvaluatorSteps::Checkmatrices()
{
  trace("wxBrainAtrophyEvaluatorInteractor::Checkmatrices()");
  // Counts the dates visited and how many have each matrix; the dates are complete when the three
  // counts agree. Nothing is registered here.
  int seen = 0, t13d = 0, fst2 = 0;
  for (const std::string& d : m_Data.GetValidDates()) {
    m_Config.SetExamDate(d);
    const std::string P = m_Config.GetImagePrefix();
    trace("tour N : " + d);
    ++seen;
    if (baesteps::Reusable(T1MatrixUnit(d))) {
      trace("File avalaible : " + P + T1MatrixName);
      ++t13d;
    } else {
      trace(std::string("Error: ") + T1MatrixName + " not available in this directory");
    }
    if (d != m_Config.GetExamDate2() && baesteps::Reusable(ToFirstUnit(d, m_Config.GetExamDate2()))) {
      trace("File avalaible : " + P + "FST2rigT0.trsf");
      ++fst2;
    } else if (d == m_Config.GetExamDate2()) {
      // The first date is counted as having this matrix, otherwise the counts could not agree.
      trace(" First date : This file is not needed");
      ++fst2;
    } else {
      trace("Error: FST2rigT0.trsf not available in this directory");
    }
  }
  // Without a valid date all counts are 0 and the answer is true.
  return seen == t13d && seen == fst2;
}

// ------------------------------------------------------------ time points

baesteps::ResultUnit BrainAtrophyEvaluatorSteps::ReferenceUnit(const TimePoints& points, const std::string& date) const
{
  // A unit lists, in this order, the result files, the file that records the state of the sources,
  // and the sources. Here the record also tells which reference image the matrix belongs to.
  baesteps::ResultUnit unit{{TimePointFile(date, "_FST2rigREF.trsf")}, TimePointFile(date, "_FST2rigREF_image.txt"),
                            {points.ReferenceName}};
  baesteps::AddSources(unit.Sources, {TimePointFile(date, "_FST2.kes.gz")});  // the reference may be this FST2
  return unit;
}

// The suffix must start with its own underscore. For patient "17" and date "D" the suffix
// "_FST2.kes.gz" gives "D/17_D_FST2.kes.gz" below the patient's folder.
std::string BrainAtrophyEvaluatorSteps::TimePointFile(const std::string& date, const char* suffix) const
{
  return imagefile::JoinPath(m_Config.GetPatientFolder(), date) + "/" + m_Config.GetPatientID() + "_" + date + suffix;
}

// Depends on the date given and not on the configuration's current exam date, so units can be
// built for any date without moving it. The steps write under GetImagePrefix and check through
// these units, so both must give the same path for the same date.
std::string BrainAtrophyEvaluatorSteps::DatePrefix(const std::string& date) const
{
  return TimePointFile(date, "_");
}

std::vector<std::string> BrainAtrophyEvaluatorSteps::Sequences(const std::string& date) const
{
  const std::string P = DatePrefix(date);
  return {P + "FST2.kes.gz", P + "FSDP.kes.gz", P + "T13D.kes.gz"};
}

// The sources are the two images that ImaOnT2 registers for this matrix; rewriting either one
// makes the matrix stale.
baesteps::ResultUnit BrainAtrophyEvaluatorSteps::T1MatrixUnit(const std::string& date) const
{
  const std::string P = DatePrefix(date);
  return {{P + T1MatrixName}, P + "T13DonFST2_BAE_sources.txt", {P + "FST2.kes.gz", P + "T13D.kes.gz"}};
}

// ImaOnT2 and Checkmatrices build this unit for the first date too, but test the date before they
// use it, as no such matrix is made there.
baesteps::ResultUnit BrainAtrophyEvaluatorSteps::ToFirstUnit(const std::string& date, const std::string& first) const
{
  const std::string P = DatePrefix(date);
  return {{P + "FST2rigT0.trsf"}, P + "FST2rigT0_sources.txt", {P + "FST2.kes.gz", DatePrefix(first) + "FST2.kes.gz"}};
}

baesteps::ResultUnit BrainAtrophyEvaluatorSteps::AtlasesUnit() const
{
  const std::string P0 = DatePrefix(m_Config.GetExamDate2());
  return {{P0 + "atlases.trsf"}, P0 + "atlases_BAE_sources.txt", {P0 + "FSDP.kes.gz"}};
}

// The atlases' placement is left out of the sources below: the lesion
// segmentation computes the same file alike and may write it again, which
// must not make this module's results stale; the first date's FSDP it is
// made from is a source of each.
baesteps::ResultUnit BrainAtrophyEvaluatorSteps::MaskUnit() const
{
  const std::string first = m_Config.GetExamDate2();
  const std::string P0 = DatePrefix(first);
  // The mask is computed from the first date's three sequences, with the T1 brought onto FST2 by
  // its matrix, so all four files count. The mask of the first date then serves every date.
  std::vector<std::string> sources = Sequences(first);
  sources.push_back(P0 + T1MatrixName);
  return {{P0 + BrainMaskFile}, P0 + "MASKonFST2_BAE_sources.txt", sources};
}

std::vector<std::string> BrainAtrophyEvaluatorSteps::DateInputs(const std::string& date) const
{
  const std::string first = m_Config.GetExamDate2();
  const std::string P = DatePrefix(date), P0 = DatePrefix(first);
  std::vector<std::string> sources = Sequences(date);
  // The sources of the mask are added besides the mask itself. A rewritten image of the first date
  // thus makes the results of every date stale even before the mask has been made again.
  baesteps::AddSources(sources, MaskUnit().Sources);
  baesteps::AddSources(sources, {P + T1MatrixName, P0 + BrainMaskFile});
  // Only a later date is moved onto the first date's grid, so only there does this matrix take
  // part.
  if (date != first) sources.push_back(P + "FST2rigT0.trsf");
  return sources;
}

// Holds just the six parameter files. The class maps and binary masks made from them are outside
// the unit and are tested by FirstOut and FirstBin themselves, which is why FirstSeg deletes them
// before it classifies again.
baesteps::ResultUnit BrainAtrophyEvaluatorSteps::FirstClassUnit(const std::string& date) const
{
  const std::string P = DatePrefix(date);
  return {parameterFiles(P + FirstClassTag), P + FirstClassTag + "sources.txt", DateInputs(date)};
}

// The first classification is not named as a source, although the correction uses its masks:
// DebiasDate deletes those files when it is done, and the inputs they were made from stand here in
// their place.
baesteps::ResultUnit BrainAtrophyEvaluatorSteps::UnbiasUnit(const std::string& date) const
{
  const std::string P = DatePrefix(date);
  return {{P + "T13DonFST2_unbias_on_T2_T0.kes.gz", P + "FST2_unbias_on_T2_T0.kes.gz", P + "FSDP_unbias_on_T2_T0.kes.gz"},
          P + "unbias_on_T2_T0_sources.txt",
          DateInputs(date)};
}

baesteps::ResultUnit BrainAtrophyEvaluatorSteps::FullUnbiasUnit(const std::string& date) const
{
  const std::string first = m_Config.GetExamDate2();
  const std::string P = DatePrefix(date);
  baesteps::ResultUnit unit{{P + "T13DonFST2_full_unbias_on_T2_T0.kes.gz", P + "FST2_full_unbias_on_T2_T0.kes.gz",
                             P + "FSDP_full_unbias_on_T2_T0.kes.gz"},
                            P + "full_unbias_on_T2_T0_sources.txt",
                            DateInputs(date)};
  baesteps::AddSources(unit.Sources, UnbiasUnit(date).Files);
  // A later date's intensities depend on the first date's unbiased images as well, so whatever
  // makes those stale must make this result stale too. For the first date the images are only
  // copied and its own inputs are enough.
  if (date != first) {  // equalised onto the first date's
    baesteps::AddSources(unit.Sources, DateInputs(first));
    baesteps::AddSources(unit.Sources, UnbiasUnit(first).Files);
  }
  return unit;
}

baesteps::ResultUnit BrainAtrophyEvaluatorSteps::GlobalParametersUnit() const
{
  const std::string P0 = DatePrefix(m_Config.GetExamDate2());
  baesteps::ResultUnit unit{parameterFiles(P0 + "EM_global_"), P0 + "EM_global_sources.txt", {}};
  // One set of parameters is computed from the images of all dates together, so the corrected
  // images of every date are sources. Rewriting one image of one date makes the parameters stale,
  // and with them the tissue masks of every date.
  for (const std::string& date : m_Data.GetValidDates()) {
    const baesteps::ResultUnit corrected = FullUnbiasUnit(date);
    baesteps::AddSources(unit.Sources, corrected.Sources);
    baesteps::AddSources(unit.Sources, corrected.Files);
  }
  return unit;
}

baesteps::ResultUnit BrainAtrophyEvaluatorSteps::TissueMasksUnit(const std::string& date) const
{
  const std::string P = DatePrefix(date);
  // The list grows to twelve files: nine class masks, the tie mask and the two outlier masks. The
  // class maps that the same step writes are not part of it.
  baesteps::ResultUnit unit{{}, P + "EM_global_bin_sources.txt", {}};
  for (const char* name : ClassNames) unit.Files.push_back(P + "EM_global_" + name + "_bin.kes.gz");
  unit.Files.push_back(P + "MASK_EQUAL_bin_global.kes.gz");
  // The outlier masks, read by the mask without outliers.
  unit.Files.push_back(P + "EM_global_Light_bin.kes.gz");
  unit.Files.push_back(P + "EM_global_Dark_bin.kes.gz");
  // These sources do not depend on the date given. GlobalOutlierBinarisation relies on this when
  // it takes their state once and records it for each date.
  const baesteps::ResultUnit parameters = GlobalParametersUnit();
  unit.Sources = parameters.Sources;
  baesteps::AddSources(unit.Sources, parameters.Files);
  return unit;
}

baesteps::ResultUnit BrainAtrophyEvaluatorSteps::MaskfloatUnit() const
{
  const std::string P0 = DatePrefix(m_Config.GetExamDate2());
  baesteps::ResultUnit unit{{P0 + "Maskfloat.kes.gz"}, P0 + "Maskfloat_sources.txt", {}};
  // One mask is made for all dates, so a change in the masks of any date makes it stale.
  for (const std::string& date : m_Data.GetValidDates()) {
    const baesteps::ResultUnit masks = TissueMasksUnit(date);
    baesteps::AddSources(unit.Sources, masks.Sources);
    baesteps::AddSources(unit.Sources, masks.Files);  // the fractions read every mask
  }
  // Without dates the loop adds no source, and the brain mask is the only image the result is then
  // made from.
  if (m_Data.GetValidDates().empty()) unit.Sources.push_back(P0 + BrainMaskFile);
  return unit;
}

// Answers true only when the tag matches the present reference and FST2 and the matrix reads. In
// the other cases the caller must not use what is in matrix.
bool BrainAtrophyEvaluatorSteps::ReadForReference(const TimePoints& points, const std::string& date,
                                                  tarn::Matrix4& matrix) const
{
  // A tag of an older form (the reference's name and identity lines) does
  // not read as a record: the date is registered again once.
  const baesteps::ResultUnit unit = ReferenceUnit(points, date);
  if (!baesteps::SourcesCurrent(unit)) return false;
  // A matrix cut short or damaged counts as none.
  return matrix.Read(unit.Files[0]);
}

// The images are held in memory from ReadTimePoints on, so a matrix belongs to the files as they
// were then. That state is used where it was kept; a file replaced since makes the stored matrix
// stale, as it should. Sources that were not kept are looked at now.
std::vector<imagefile::SourceState> BrainAtrophyEvaluatorSteps::SourcesAsRead(const TimePoints& points,
                                                                             const baesteps::ResultUnit& unit)
{
  std::vector<imagefile::SourceState> taken;
  for (const std::string& source : unit.Sources) {
    const auto read = points.ReadSources.find(source);
    taken.push_back(read != points.ReadSources.end() ? read->second : imagefile::TakeSource(source));
  }
  return taken;
}

// A failure is printed and not thrown. The date then has no matrix that ReadForReference accepts,
// and ResampleTimePoint answers false for it.
void BrainAtrophyEvaluatorSteps::StoreForReference(const TimePoints& points, const std::string& date,
                                                   const tarn::Matrix4& matrix) const
{
  const baesteps::ResultUnit unit = ReferenceUnit(points, date);
  const std::vector<imagefile::SourceState> taken = SourcesAsRead(points, unit);
  const std::string& refFile = unit.Files[0];
  // The matrix is written under a temporary name first, so a failed write does not damage the one
  // already stored.
  OutputBatch batch;
  if (!matrix.Write(batch.Stage(refFile))) {
    std::cout << "Cannot write " << refFile << std::endl;
    return;
  }
  try {
    batch.Commit();
  } catch (const std::exception& error) {
    std::cout << Describe(error) << std::endl;
    return;
  }
  baesteps::RecordSources(unit, taken);  // the tag, once the matrix is in place
}

// Fills three lists in step: entry i of Dates, TimePointImages and RegisteredImages is the same
// time point. The two image lists must be empty when this is called, since entries are appended
// while Dates starts anew. A date without a readable FST2 is reported through missingT2 and takes
// no index.
BrainAtrophyEvaluatorSteps::TimePoints BrainAtrophyEvaluatorSteps::ReadTimePoints(
    const std::string& referenceName, const std::function<void(const std::string& date)>& missingT2)
{
  TimePoints points;
  points.ReferenceName = referenceName;
  // Taken before the image is read, so that a change made during the reading is noticed later.
  points.ReadSources[referenceName] = imagefile::TakeSource(referenceName);
  // The reference's geometry is enough unless a date is to be registered
  // onto it.
  points.Reference = baesteps::ReadKestrane(referenceName, true);
  const vox::Kestrane& reference = *points.Reference;
  for (const std::string& date : m_Config.ExamDateFolders) {
    std::cout << date << std::endl;
    const std::string fst2 = TimePointFile(date, "_FST2.kes.gz");
    if (!imagefile::IsReadableFile(fst2)) {
      missingT2(date);
      continue;
    }
    std::cout << fst2 << std::endl;
    // The reference may be the FST2 of one of the dates. Its state was then taken above, before
    // the first reading, and must not be replaced by a later one.
    if (!points.ReadSources.count(fst2)) points.ReadSources[fst2] = imagefile::TakeSource(fst2);
    m_Data.TimePointImages.push_back(baesteps::ReadKestrane(fst2));
    // An output image on the reference's grid for each date, 16 bits per voxel; ResampleTimePoint
    // fills it.
    m_Data.RegisteredImages.push_back(std::make_unique<vox::Kestrane>(
        reference.xdim, reference.ydim, reference.zdim, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, reference.vx,
        reference.vy, reference.vz));
    points.Dates.push_back(date);
  }
  std::string firstComplete;
  // Looks for the first date that has all three sequences. The loop above asked only for FST2, so
  // the two answers can differ.
  for (const std::string& date : m_Config.ExamDateFolders) {
    const auto holds = [&](const char* suffix) { return imagefile::IsReadableFile(TimePointFile(date, suffix)); };
    if (holds("_FST2.kes.gz") && holds("_FSDP.kes.gz") && holds("_T13D.kes.gz")) {
      firstComplete = date;
      break;
    }
  }
  // Stored FST2rigT0 matrices lead to the first complete date. If the first folder holds only an
  // FST2 and the second is complete, Dates[0] is the first folder but firstComplete the second:
  // the matrices made here then lead elsewhere and must neither be read from nor written to those
  // files.
  points.ShareT0Files = !points.Dates.empty() && points.Dates[0] == firstComplete;
  return points;
}

// The first date is registered onto the reference directly. Each later date is registered onto the
// first date, and its matrix is joined with the first date's. The order matters: the later dates
// read the first date's stored matrix.
void BrainAtrophyEvaluatorSteps::RegisterTimePoints(TimePoints& points)
{
  const std::vector<std::string>& dates = points.Dates;
  for (size_t i = 0; i < dates.size(); ++i) {
    tarn::Matrix4 stored;
    // A date whose stored matrix still fits this reference needs no registration; the matrix read
    // here is dropped, as ResampleTimePoint reads it again.
    if (ReadForReference(points, dates[i], stored)) continue;
    try {
      if (i == 0) {
        tarn::Matrix4 matrix;
        // ReadTimePoints read only the geometry, and the registration needs the voxels. They are
        // read here so that a run in which every matrix is stored does not load them.
        points.Reference = baesteps::ReadKestrane(points.ReferenceName);
        tarn::registerKes(points.Reference.get(), m_Data.TimePointImages[0].get(), m_Data.RegisteredImages[0].get(),
                          matrix.get(), 5, 0, 10, 1);
        // The registration writes into this image, so it is brought back to the voxel type
        // ReadTimePoints gave it.
        m_Data.RegisteredImages[0]->convertType(vox::WT_UNSIGNED_SHORT);
        StoreForReference(points, dates[0], matrix);
        continue;
      }
      vox::Kestrane* first = m_Data.TimePointImages[0].get();
      tarn::Matrix4 toFirst;
      const std::string t0File = TimePointFile(dates[i], "_FST2rigT0.trsf");
      // The registration step's matrix serves while neither FST2 was written
      // after it and while it reads; a stale or damaged one is made again.
      bool found = false;
      const baesteps::ResultUnit t0Unit = ToFirstUnit(dates[i], dates[0]);
      if (points.ShareT0Files && baesteps::SourcesCurrent(t0Unit)) {
        found = toFirst.Read(t0File);
        if (!found) std::cout << "The matrix " << t0File << " does not read: it is made again" << std::endl;
      }
      if (!found) {
        // The state noted when the two images were loaded, not the present one, because the
        // registration below works on the images in memory.
        const std::vector<imagefile::SourceState> t0Taken = SourcesAsRead(points, t0Unit);
        // Serves only as the output the registration asks for and is dropped afterwards; the
        // matrix is what counts.
        vox::Kestrane resampled(first->xdim, first->ydim, first->zdim, vox::WT_FLOAT, 1, VM_SCALAR, first->vx,
                                first->vy, first->vz);
        tarn::registerKes(first, m_Data.TimePointImages[i].get(), &resampled, toFirst.get(), 5, 0, 10, 1);
        // When the first dates differ, the matrix stays in memory only, so the registration step's
        // file is not replaced by one that leads to another image. A failed write is only
        // reported, since toFirst can still be used below.
        if (points.ShareT0Files) {
          if (toFirst.Write(t0File))
            baesteps::RecordSources(t0Unit, t0Taken);
          else
            std::cout << "Cannot write " << t0File << std::endl;
        }
      }
      tarn::Matrix4 firstToReference;
      // Read back from the first date's file for each later date. If the first date could not be
      // registered or stored, the later ones that need a new matrix are skipped as well and get
      // none.
      if (!ReadForReference(points, dates[0], firstToReference)) {
        std::cout << "Cannot read the matrix " << TimePointFile(dates[0], "_FST2rigREF.trsf") << std::endl;
        continue;
      }
      tarn::Matrix4 product;
      // The second matrix is applied first, as in the other products here: a position in the
      // reference goes to the first date's image and from there to this date's.
      _mult_affine_mat(*toFirst, *firstToReference, *product);
      StoreForReference(points, dates[i], product);
    } catch (const std::exception& e) {
      // No matrix comes out of a failed registration: the date gets no page.
      std::cout << "Registration of " << dates[i] << " failed: " << e.what() << std::endl;
    }
  }
}

// Index i is the one ReadTimePoints gave the date. False means that there is nothing to show for
// it, either for want of a valid matrix or because the resampling failed.
bool BrainAtrophyEvaluatorSteps::ResampleTimePoint(const TimePoints& points, size_t i)
{
  const std::string& date = points.Dates[i];
  tarn::Matrix4 matrix;
  if (!ReadForReference(points, date, matrix)) return false;
  try {
    tarn::resampleKesU16(m_Data.TimePointImages[i].get(), m_Data.RegisteredImages[i].get(), matrix.get());
    return true;
  } catch (const std::exception& e) {
    std::cout << "Resampling of " << date << " failed: " << e.what() << std::endl;
  }
  return false;
}

// ------------------------------------------------------- skull stripping

bool BrainAtrophyEvaluatorSteps::LoadingAtlasOri()
{
  trace("wxBrainAtrophyEvaluatorInteractor::LoadingAtlasOri()");
  tarn::KestraneSet& atlases = m_Data.AtlasSet;
  int empty = 0;
  // A set with no slots has no empty one and would pass as loaded, so callers allocate six slots
  // before they call this.
  for (int k = 0; k < atlases.count(); ++k)
    if (!atlases[k]) ++empty;
  std::cout << "Atlas slots : " << atlases.count() << ", empty : " << empty << std::endl;
  // A full set is used as it is. With one slot empty, all six atlases are read again, which also
  // repairs a set left half filled by an earlier failure.
  if (empty == 0) return true;
  if (atlases.count() != 6) return false;

  // The reason for a failure is kept here and shown after the block, because the message box must
  // not open while the progress dialog is still there.
  std::string failure;
  {
    StepsProgress progress(m_Progress, "Loading atlases...", 100);
    progress.Update(0, "");
    const std::string N = m_Config.GetNeededFilesPath();
    for (int k = 0; k < 6 && failure.empty(); ++k) {
      const std::string name = N + AtlasNames[k] + ".kes.gz";
      if (!imagefile::IsReadableFile(name)) {
        failure = name + " does not exist please check the Needed Files Path";
        break;
      }
      try {
        atlases.load(name, k);
        atlases[k]->convertType(vox::WT_UNSIGNED_CHAR);
      } catch (const std::exception& error) {
        failure = name + " cannot be read please check the Needed Files Path (" + Describe(error) + ")";
        break;
      }
      trace("images : " + name);
      // Whole-number division gives 16, 33, 50, 66, 83 and 100 for the six atlases. Only the last
      // reaches 100 and finishes the progress.
      const int position = (k + 1) * 100 / 6;
      if (position == 100)
        progress.Finish("");
      else
        progress.Update(position, "");
    }
  }  // the dialog goes before the box
  if (!failure.empty()) {
    m_Messages.Error(failure);
    return false;
  }
  return true;
}

bool BrainAtrophyEvaluatorSteps::AtlasesOnT2()
{
  trace("wxBrainAtrophyEvaluatorMainFrame::AtlasesOnT2()");
  const std::string P0 = m_Config.GetImagePrefix2();
  const std::string output = P0 + "atlases.trsf";
  const baesteps::ResultUnit unit = AtlasesUnit();
  // Tested before the atlas set is looked at, so a reusable matrix is accepted even if no atlas is
  // loaded.
  if (baesteps::Reusable(unit)) return true;
  if (m_Data.AtlasSet.count() < 1 || !m_Data.AtlasSet[0]) {
    trace("Error: the proton-density atlas is not loaded");
    return false;
  }
  try {
    const std::vector<imagefile::SourceState> taken = baesteps::TakeSources(unit);
    StepsProgress progress(m_Progress, "Atlases registration on T2... (The first time, this step can take several minutes)", 3);
    progress.Update(0, "");
    std::unique_ptr<vox::Kestrane> R = ReadImage(P0 + "FSDP.kes.gz");
    // The same image is read twice: R is the fixed image, while T supplies the output grid and is
    // overwritten with the resampled atlas.
    std::unique_ptr<vox::Kestrane> T = ReadImage(P0 + "FSDP.kes.gz");
    progress.Update(1, "");
    tarn::Matrix4 J, K, E;
    // The placement is found in two rounds. The first registers the atlas onto FSDP, giving J and
    // the moved atlas in T; the second registers T onto FSDP again, giving the remaining
    // correction K. T is then input and output at once, which is fine here because only K is kept.
    tarn::registerKes(R.get(), m_Data.AtlasSet[0], T.get(), J.get(), 5, 0, 10, 1);
    tarn::registerKes(R.get(), T.get(), T.get(), K.get(), 5, 0, 10, 3);
    progress.Update(2, "");
    // The product leads from FSDP to the atlas in one go, so later steps resample the original
    // atlases once and not the already moved T.
    _mult_affine_mat(*J, *K, *E);  // K first, then J
    if (!E.Write(output)) throw vox::Exception("AtlasesOnT2", "cannot write " + output);
    baesteps::RecordSources(unit, taken);
    progress.Finish("");
  } catch (const std::exception& error) {
    trace("Error: no registration of the atlases onto " + P0 + "FSDP.kes.gz: " + Describe(error));
    return false;
  }
  return true;
}

bool BrainAtrophyEvaluatorSteps::MaskCreation()
{
  trace(" wxBrainAtrophyEvaluatorInteractor::MaskCreation()");
  const std::string P0 = m_Config.GetImagePrefix2();
  const std::string maskName = P0 + BrainMaskFile;
  // A reusable mask ends the step before any atlas or sequence is loaded. The image sets are then
  // left as they were.
  if (MaskCurrent()) return true;

  m_Data.AtlasSet.allocate(6);
  // Both are needed below: the atlases for the tissue priors, and the first date's T1 matrix,
  // which ImaOnT2 makes or confirms. ImaOnT2 also moves the configuration's exam date; this method
  // works with the first date's prefix and is not affected.
  if (!LoadingAtlasOri() || !ImaOnT2()) {
    trace("Error in LoadingAtlasOri() or on ImaOnT2(), Mask can not be created");
    return false;
  }
  const std::string M = "Skull-stripping in progress... (This step can take several minutes)";
  bool atlasesFailed = false;
  try {
    // Must come after ImaOnT2: the T1 matrix is a source of the mask, and a state taken before it
    // was written would make the new mask stale at once.
    const std::vector<imagefile::SourceState> taken = baesteps::TakeSources(MaskUnit());
    StepsProgress progress(m_Progress, M, 10);
    progress.Update(0, "");
    m_Data.SequenceSet.allocate(3);
    m_Data.TissueAtlasSet.allocate(3);
    std::unique_ptr<vox::Kestrane> A = ReadImage(P0 + "FST2.kes.gz");
    std::unique_ptr<vox::Kestrane> B = ReadImage(P0 + "T13D.kes.gz");
    std::unique_ptr<vox::Kestrane> C = ReadImage(P0 + "FSDP.kes.gz");
    // Read again only for its grid; the resampled T1 replaces its voxels below.
    std::unique_ptr<vox::Kestrane> D = ReadImage(P0 + "FST2.kes.gz");
    progress.Update(1, M + "\n - Registering T13D on FST2...");
    tarn::Matrix4 MT;
    ReadMatrix(P0 + T1MatrixName, MT);
    tarn::resampleKes(B.get(), D.get(), MT.get());
    A->convertType(vox::WT_UNSIGNED_SHORT);
    C->convertType(vox::WT_UNSIGNED_SHORT);
    D->convertType(vox::WT_UNSIGNED_SHORT);
    // Slot order is FST2, FSDP, T1, the same as LoadDateSequences uses, and the classifications
    // count on it.
    m_Data.SequenceSet.setCopy(*A, 0);
    m_Data.SequenceSet.setCopy(*C, 1);
    m_Data.SequenceSet.setCopy(*D, 2);
    progress.Update(2, M + "\n - Loading Atlas Sequences...");
    if (!AtlasesOnT2()) {
      trace(" Error while creating the matrix of transformation between Atlas and FST2 sequences");
      // Marks a failure that has been reported already. The exception leads to the common clean-up
      // below, which then prints no second message.
      atlasesFailed = true;
      throw vox::Exception("MaskCreation", "no atlas transformation");
    }
    tarn::Matrix4 MA;
    ReadMatrix(P0 + "atlases.trsf", MA);
    for (int k = 0; k < 3; ++k) {
      progress.Update(3 + k, M + "\n - Registering Atlas images on FST2...");
      m_Data.TissueAtlasSet.setCopy(*A, k);
      tarn::resampleKes(m_Data.AtlasSet[k + 3], m_Data.TissueAtlasSet[k], MA.get());
    }
    for (int k = 0; k < 3; ++k) m_Data.TissueAtlasSet[k]->convertType(vox::WT_UNSIGNED_CHAR);
    // The mask computation takes the images as T1, FST2, FSDP, so slots 2, 0, 1. These are
    // pointers into the sequence set, which must stay filled until the loop has ended.
    vox::Kestrane* inputs[3] = {m_Data.SequenceSet[2], m_Data.SequenceSet[0], m_Data.SequenceSet[1]};
    // The T1 and the six full atlases are no longer needed; they are freed before the
    // memory-hungry part starts. The three tissue atlases stay.
    B.reset();
    m_Data.AtlasSet.clear();
    progress.Update(6, M + "\n - Initialization of EM Brain Mask...");
    tarn::EmBrainMask em(m_Data.TissueAtlasSet[1], m_Data.TissueAtlasSet[2], m_Data.TissueAtlasSet[0], inputs, 3, 1000, 30,
                         "", "", 1e-6);
    progress.Update(7, M + "\n - EM Brain Mask computation...");
    em.loop();
    progress.Update(8, M + "\n - EM Brain Mask computation...done");
    progress.Update(9, M + "\n - Writting :" + maskName);
    // The unique_ptr takes over the image that getBrainMask returns and deletes it after the
    // write.
    std::unique_ptr<vox::Kestrane> mask(em.getBrainMask());
    mask->write(maskName.c_str());
    baesteps::RecordSources(MaskUnit(), taken);
    progress.Finish("Skull-stripping...done");
  } catch (const std::exception& error) {
    if (!atlasesFailed) trace("Error: no brain mask made for " + maskName + ": " + Describe(error));
    m_Data.TissueAtlasSet.clear();
    return false;
  }
  // Only the tissue atlases are cleared. The sequence set keeps the first date's images until a
  // later step replaces or clears them.
  m_Data.TissueAtlasSet.clear();
  trace("fin de skull2");
  m_Config.ImageSetAvailable[2] = true;
  return true;
}

bool BrainAtrophyEvaluatorSteps::MaskCurrent()
{
  return baesteps::Reusable(MaskUnit());
}

// ------------------------------------------------ first classification

bool BrainAtrophyEvaluatorSteps::FirstSeg()
{
  trace("wxAutomaticLesionsSegmentorInteractor::FirstSeg()");
  // Debias makes the mask before it loads a date, so this normally finds it ready. Making it here
  // would clear the tissue atlases that the classification below takes from the data object.
  if (!MaskCreation()) return false;
  const std::string P = m_Config.GetImagePrefix();
  const baesteps::ResultUnit unit = FirstClassUnit(m_Config.GetExamDate());
  const std::vector<std::string>& outputs = unit.Files;
  if (baesteps::Reusable(unit)) return true;
  // The classification's later files left by a run that stopped came from
  // other parameters: all are made again.
  RemoveFirstClassFiles(P);
  // Taken after the old files are gone and before the mask is read; none of the deleted files is a
  // source of this unit.
  const std::vector<imagefile::SourceState> taken = baesteps::TakeSources(unit);
  // runEmBrainNew wants the folder and the beginning of the file names apart. Put together they
  // must equal P + FirstClassTag, where requireParameterFiles looks for the results. The date is
  // appended directly, so the patient folder has to end with a separator.
  const std::string namePrefix = m_Config.GetPatientID() + "_" + m_Config.GetExamDate() + "_" + FirstClassTag;
  const std::string folder = m_Config.GetPatientFolder() + m_Config.GetExamDate() + "/";
  try {
    std::unique_ptr<vox::Kestrane> mask = ReadImage(m_Config.GetImagePrefix2() + BrainMaskFile);
    // Both sets must be filled by the caller: the sequences by LoadDateSequences and the tissue
    // atlases by DebiasTissueAtlases. The call takes GM, WM, CSF (slots 1, 2, 0) and then T1,
    // FST2, FSDP (slots 2, 0, 1).
    tarn::KestraneSet& s = m_Data.SequenceSet;
    tarn::KestraneSet& t = m_Data.TissueAtlasSet;
    tarn::runEmBrainNew(t[1], t[2], t[0], s[2], s[0], s[1], mask.get(), namePrefix, folder, 1);
    requireParameterFiles(outputs);
  } catch (const std::exception& error) {
    removeFiles(outputs);  // a part of a parameter set would be trusted
    trace("Error: first classification of " + m_Config.GetExamDate() + " failed: " + Describe(error));
    return false;
  }
  baesteps::RecordSources(unit, taken);
  return true;
}

bool BrainAtrophyEvaluatorSteps::FirstOut()
{
  trace("wxAutomaticLesionsSegmentorInteractor::FirstOut()");
  const std::string P = m_Config.GetImagePrefix();
  // Only reading whole is tested, not the sources. That is enough because FirstSeg deletes these
  // twelve maps whenever it computes new parameters, so maps found here belong to the parameters
  // now stored.
  if (allRead(P + FirstClassTag, {"CSF.kes.gz", "GM.kes.gz", "WM.kes.gz", "PVE.kes.gz", "PVE_0.kes.gz", "PVE_1.kes.gz",
                            "PVE_2.kes.gz", "PVE_3.kes.gz", "PVE_4.kes.gz", "PVE_5.kes.gz", "Light_bin.kes.gz",
                            "Dark_bin.kes.gz"}))
    return true;
  try {
    // The outlier detection takes the images in slot order, FST2, FSDP, T1, unlike the
    // classification in FirstSeg.
    vox::Kestrane* inputs[3] = {m_Data.SequenceSet[0], m_Data.SequenceSet[1], m_Data.SequenceSet[2]};
    std::unique_ptr<vox::Kestrane> mask = ReadImage(m_Config.GetImagePrefix2() + BrainMaskFile);
    ClassParameters parameters;
    parameters.Load(P + FirstClassTag);
    OutputBatch batch;
    classifyWithParameters(m_Data.TissueAtlasSet, mask.get(), inputs, parameters, P + FirstClassTag, batch);
    // The twelve maps take their final names together. An exception before this point leaves none
    // of the new ones behind, so the test at the top cannot meet a mixture.
    batch.Commit();
  } catch (const std::exception& error) {
    trace("Error: classification of " + m_Config.GetExamDate() + " failed: " + Describe(error));
    return false;
  }
  return true;
}

bool BrainAtrophyEvaluatorSteps::FirstBin()
{
  trace("wxAutomaticLesionsSegmentorInteractor::FirstBin()");
  const std::string P = m_Config.GetImagePrefix();
  std::vector<std::string> outputs;
  for (const char* name : ClassNames) outputs.push_back(std::string(FirstClassTag) + name + "_bin.kes.gz");
  // The tie mask's name is put after P alone, while the nine others also carry FirstClassTag.
  outputs.push_back(FirstTieMaskFile);
  if (allRead(P, outputs)) return true;
  try {
    tarn::KestraneSet classes;
    classes.allocate(9);
    // The maps are loaded in the order of ClassNames, by which binarise names its output files.
    for (int k = 0; k < 9; ++k) {
      const std::string name = P + FirstClassTag + ClassNames[k] + ".kes.gz";
      if (!imagefile::IsReadableFile(name)) throw vox::Exception("FirstBin", "missing file " + name);
      classes.load(name, k);
      classes[k]->convertType(vox::WT_UNSIGNED_SHORT);
    }
    OutputBatch batch;
    binarise(classes, P + FirstClassTag, P + FirstTieMaskFile, batch);
    batch.Commit();
  } catch (const std::exception& error) {
    trace("Error: binarisation of " + m_Config.GetExamDate() + " failed: " + Describe(error));
    return false;
  }
  return true;
}

// -------------------------------------------------------- bias correction

void BrainAtrophyEvaluatorSteps::RemoveFileIfExists(const std::string& fileName)
{
  // A file that is missing or cannot be read is passed over without a message.
  if (!imagefile::IsReadableFile(fileName)) return;
  ::chmod(fileName.c_str(), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
  std::remove(fileName.c_str());
}

bool BrainAtrophyEvaluatorSteps::CheckUnBias()
{
  trace("wxBrainAtrophyEvaluatorMainFrame::CheckUnBias()");
  // Only looks and corrects nothing. It moves the configuration's exam date to the last valid
  // date.
  const std::vector<std::string> dates = m_Data.GetValidDates();
  size_t complete = 0;
  for (const std::string& d : dates) {
    m_Config.SetExamDate(d);
    trace("tour N : " + d);
    if (baesteps::Reusable(FullUnbiasUnit(d))) ++complete;
  }
  // With no valid dates this is 0 == 0 and therefore true; GlobalEMSegmentation tests for an empty
  // list afterwards.
  return complete == dates.size();
}

// The state the stages of Debias share: the dates, the first date's image
// prefix and the one progress dialog of the step.
struct BrainAtrophyEvaluatorSteps::DebiasRun {
  // The members are set up in the order of their declaration. Message and Count therefore have to
  // stand before Progress, and Count has to be taken from the member Dates, because the parameter
  // has been moved from by then.
  DebiasRun(ProgressDisplay& display, std::vector<std::string> dates, std::string firstPrefix)
      : Dates(std::move(dates)), Count(static_cast<int>(Dates.size())), FirstPrefix(std::move(firstPrefix)),
        Progress(display, Message, 12 * Count + 4)
  {
  }
  // The dialog's text: the step's message, then what is being done.
  void Step(int position, const std::string& text) { Progress.Update(position, Message + "\n" + text); }

  const std::string Message = "Debiasing all Sequences (This step can take several minutes)";
  const std::vector<std::string> Dates;
  const int Count;
  const std::string FirstPrefix;  // the first date's image prefix
  StepsProgress Progress;
};

bool BrainAtrophyEvaluatorSteps::Debias()
{
  trace("wxBrainAtrophyEvaluatorInteractor::Debias()");
  // Every date's matrices are read: one missing or unreadable is made again
  // (the brain mask's registration runs only when the mask is made).
  if (!ImaOnT2() || !MaskCreation()) return false;
  DebiasRun run(m_Progress, m_Data.GetValidDates(), m_Config.GetImagePrefix2());
  run.Progress.Update(0, run.Message);
  // Made once before the dates: all images are brought onto the first date's grid, so one set of
  // tissue atlases fits every date.
  if (!DebiasTissueAtlases(run)) return false;
  // Two loops are needed: a later date is equalised onto the first date's unbiased images, which
  // must exist before the second loop starts. A failure at one date ends the step, but finished
  // dates are stored and reused by the next run.
  for (int i = 0; i < run.Count; ++i)
    if (!DebiasDate(run, i)) return false;
  // The equalisation compares images with images and needs no atlas, so their memory is freed
  // first.
  m_Data.TissueAtlasSet.clear();
  run.Step(12 * run.Count, " - Temporel Unbias");
  trace("Every dates have been unbiased");
  for (int j = 0; j < run.Count; ++j)
    if (!EqualiseDate(run, j)) return false;
  run.Progress.Finish(run.Message + "\n - Unbias finished");
  trace("Every dates have been fully unbiased");
  return true;
}

// Tissue atlases on the first date's grid, shared by every date.
bool BrainAtrophyEvaluatorSteps::DebiasTissueAtlases(DebiasRun& run)
{
  run.Step(1, " - Registering atlas images on FST2 sequence ");
  // The slots must exist before LoadingAtlasOri, which fills a set of exactly six.
  m_Data.AtlasSet.allocate(6);
  if (!LoadingAtlasOri()) {
    trace("Error: the atlases cannot be loaded, no bias correction");
    return false;
  }
  if (!AtlasesOnT2()) {  // made again when it does not read
    m_Data.AtlasSet.clear();
    return false;
  }
  const std::string& P0 = run.FirstPrefix;
  try {
    std::unique_ptr<vox::Kestrane> first = ReadImage(P0 + "FST2.kes.gz");
    makeTissueAtlases(m_Data.AtlasSet, m_Data.TissueAtlasSet, *first, P0 + "atlases.trsf");
  } catch (const std::exception& error) {
    trace("Error: no tissue atlases on " + P0 + "FST2.kes.gz: " + Describe(error));
    m_Data.AtlasSet.clear();
    m_Data.TissueAtlasSet.clear();
    return false;
  }
  // The resampled tissue atlases are copies of their own, so the originals can go before the long
  // part begins.
  m_Data.AtlasSet.clear();
  run.Step(2, " - Initializing debiasement");
  return true;
}

// One date's bias correction, unless its three unbiased sequences exist.
bool BrainAtrophyEvaluatorSteps::DebiasDate(DebiasRun& run, int i)
{
  const std::string& d = run.Dates[static_cast<size_t>(i)];
  m_Config.SetExamDate(d);
  const std::string P = m_Config.GetImagePrefix();
  // Each date takes eleven positions: the first runs from 3 to 13 and the second starts at 14.
  run.Step(11 * i + 3, " - Loading Patient Sequences of date " + d);
  trace("Unbias iteration N : " + d);
  const baesteps::ResultUnit unit = UnbiasUnit(d);
  if (baesteps::Reusable(unit)) return true;
  try {
    // The matrices and the mask named as sources were made or confirmed at the start of Debias, so
    // their state no longer changes through this step.
    const std::vector<imagefile::SourceState> taken = baesteps::TakeSources(unit);
    LoadDateSequences(run, d, P);
    if (!ClassifyDate(run, i)) {
      // Clearing both sets ends the whole bias correction. Files of the first classification that
      // were finished stay on disk, and the next run can take them up again.
      m_Data.SequenceSet.clear();
      m_Data.TissueAtlasSet.clear();
      return false;
    }
    CorrectDateBias(run, i, P);
    // Recorded only after CorrectDateBias has put the three images in place; without the record
    // they are not taken as current.
    baesteps::RecordSources(unit, taken);
  } catch (const std::exception& error) {
    trace("Error: bias correction of " + d + " failed: " + Describe(error));
    m_Data.SequenceSet.clear();
    m_Data.TissueAtlasSet.clear();
    return false;
  }
  run.Step(11 * i + 13, " - Deleting Temporary files of date " + d);
  // Done only after success, as the unbiased images no longer depend on these files.
  RemoveFirstClassFiles(P);
  // The tissue atlases are kept, because the next date is classified with them.
  m_Data.SequenceSet.clear();
  return true;
}

// The date's FST2, FSDP and T1 on the first date's FST2 grid (sequence set
// slots 0, 1, 2), 16-bit.  Throws vox::Exception on a missing image or matrix.
void BrainAtrophyEvaluatorSteps::LoadDateSequences(const DebiasRun& run, const std::string& d, const std::string& P)
{
  const std::string& P0 = run.FirstPrefix;
  std::unique_ptr<vox::Kestrane> fst2 = ReadImage(P + "FST2.kes.gz");
  std::unique_ptr<vox::Kestrane> t13d = ReadImage(P + "T13D.kes.gz");
  std::unique_ptr<vox::Kestrane> fsdp = ReadImage(P + "FSDP.kes.gz");
  // Read for the first date's grid. It is the output of each resampling below, so its voxels are
  // overwritten.
  std::unique_ptr<vox::Kestrane> target = ReadImage(P0 + "FST2.kes.gz");
  tarn::Matrix4 MT;
  ReadMatrix(P + T1MatrixName, MT);
  m_Data.SequenceSet.allocate(3);
  if (d == m_Config.GetExamDate2()) {
    trace("First Date");
    // For the first date, FST2 and FSDP are taken as they are on the grid, and only the T1 has to
    // be moved onto FST2.
    tarn::resampleKes(t13d.get(), target.get(), MT.get());
    m_Data.SequenceSet.setCopy(*fst2, 0);
    m_Data.SequenceSet.setCopy(*fsdp, 1);
    m_Data.SequenceSet.setCopy(*target, 2);
  } else {
    trace("Other Date");
    tarn::Matrix4 MR, MC;
    ReadMatrix(P + "FST2rigT0.trsf", MR);
    tarn::resampleKes(fst2.get(), target.get(), MR.get());
    // setCopy stores a copy, so the same target can take the next image straight afterwards.
    m_Data.SequenceSet.setCopy(*target, 0);
    tarn::resampleKes(fsdp.get(), target.get(), MR.get());
    m_Data.SequenceSet.setCopy(*target, 1);
    // Joining the two matrices lets the T1 go to the first date's grid in one resampling; going
    // through this date's FST2 grid would interpolate it twice.
    _mult_affine_mat(*MT, *MR, *MC);  // MR first, then MT
    tarn::resampleKes(t13d.get(), target.get(), MC.get());
    m_Data.SequenceSet.setCopy(*target, 2);
  }
  for (int k = 0; k < 3; ++k) m_Data.SequenceSet[k]->convertType(vox::WT_UNSIGNED_SHORT);
}

// The date's first classification, outliers and binary masks.
bool BrainAtrophyEvaluatorSteps::ClassifyDate(DebiasRun& run, int i)
{
  const std::string& d = run.Dates[static_cast<size_t>(i)];
  run.Step(11 * i + 4, " - Computing gaussian parameter values for the different brain classes for the date " + d);
  // The three calls must stay in this order, since they hand results on through files: FirstSeg
  // writes the parameters, FirstOut turns them into class maps, and FirstBin turns the maps into
  // the masks that CorrectDateBias reads.
  if (!FirstSeg()) return false;
  run.Step(11 * i + 5, " - Classification for the date " + d);
  if (!FirstOut()) return false;
  run.Step(11 * i + 6, " - Binarisation of the brain classes for the date " + d);
  return FirstBin();
}

// The bias fields and unbiased T1, FST2 and FSDP of the date from its grey-
// and white-matter masks, written together.  Throws on failure.
void BrainAtrophyEvaluatorSteps::CorrectDateBias(DebiasRun& run, int i, const std::string& P)
{
  static const char* const sequenceNames[3] = {"T13DonFST2", "FST2", "FSDP"};  // slots 2, 0, 1
  // The three tables run in parallel: entry 0 is the T1, stored in slot 2 of the sequence set and
  // written under T13DonFST2. A sequence must be moved in all three at once.
  static const int sequenceSlots[3] = {2, 0, 1};
  static const char* const sequenceTexts[3] = {"T13D", "FST2", "FSDP"};
  const std::string& d = run.Dates[static_cast<size_t>(i)];
  // The mask lies on the first date's grid and fits because the sequences and their masks were
  // brought onto that grid too.
  std::unique_ptr<vox::Kestrane> affineMask = ReadImage(run.FirstPrefix + BrainMaskFile);
  std::unique_ptr<vox::Kestrane> gm = ReadImage(P + FirstClassTag + "GM_bin.kes.gz");
  std::unique_ptr<vox::Kestrane> wm = ReadImage(P + FirstClassTag + "WM_bin.kes.gz");
  vox::Kestrane* segmentations[2] = {gm.get(), wm.get()};
  OutputBatch batch;
  for (int s = 0; s < 3; ++s) {
    // Each sequence takes two positions, one for computing and one for writing: 7 and 8, 9 and 10,
    // 11 and 12. Position 13 is left for the deletion of the temporary files.
    const int b = 7 + 2 * s;
    run.Step(11 * i + b, std::string(" - Computing Bias for ") + sequenceTexts[s] + " sequence of date " + d);
    tarn::BiasCorrection correction(m_Data.SequenceSet[sequenceSlots[s]], segmentations, 2, affineMask.get(), 4);
    correction.unbias();
    run.Step(11 * i + b + 1, std::string(" - Writting ") + sequenceTexts[s] + " unbias sequence of date " + d);
    correction.writeBiasField(batch.Stage(P + sequenceNames[s] + "_FIELD_on_T2_T0.kes.gz"));
    correction.writeUnbiasedImage(batch.Stage(P + sequenceNames[s] + "_unbias_on_T2_T0.kes.gz"));
  }
  // The fields and images of all three sequences appear together, so a failure at the last one
  // does not leave a date half corrected.
  batch.Commit();
}

// The first classification's files of the date, needed no more.
void BrainAtrophyEvaluatorSteps::RemoveFirstClassFiles(const std::string& P)
{
  // The list must name everything that FirstSeg, FirstOut and FirstBin write. A file left out
  // would outlive its parameters, and the reading tests in FirstOut and FirstBin could then accept
  // it in a later run. The record of the sources goes with the files it describes.
  std::vector<std::string> intermediate;
  for (const char* name : ClassNames) intermediate.push_back(std::string(FirstClassTag) + name + "_bin.kes.gz");
  for (const char* name : ClassNames) intermediate.push_back(std::string(FirstClassTag) + name + ".kes.gz");
  intermediate.push_back(FirstTieMaskFile);
  for (const char* name : {"PVE.kes.gz", "meansPure.txt", "covariancesPure.txt", "priorPure.txt", "meansPVE.txt",
                           "covariancesPVE.txt", "priorPVE.txt", "Dark_bin.kes.gz", "Light_bin.kes.gz",
                           "sources.txt"})
    intermediate.push_back(FirstClassTag + std::string(name));
  for (const std::string& name : intermediate) RemoveFileIfExists(P + name);
}

// Intensities of a later date onto the first date's, unless its three
// equalised sequences exist; the first date's are copied as they are.
bool BrainAtrophyEvaluatorSteps::EqualiseDate(DebiasRun& run, int j)
{
  static const char* const equalised[3] = {"FST2", "T13DonFST2", "FSDP"};
  const std::string& d = run.Dates[static_cast<size_t>(j)];
  m_Config.SetExamDate(d);
  const std::string P = m_Config.GetImagePrefix();
  trace("Temporel Unbias iteration N : " + d);
  run.Step(12 * run.Count + 1 + j, " - Temporel Unbias of date " + d);
  const baesteps::ResultUnit unit = FullUnbiasUnit(d);
  if (baesteps::Reusable(unit)) return true;
  try {
    const std::vector<imagefile::SourceState> taken = baesteps::TakeSources(unit);
    OutputBatch batch;
    // The first date sets the scale. Its images are written unchanged under the names of the
    // equalised ones, so the global steps can read the same names for every date.
    const bool first = d == m_Config.GetExamDate2();
    if (first) trace(" No temporel unbias needed for the first date. ");
    for (const char* S : equalised) {
      std::unique_ptr<vox::Kestrane> C = ReadImage(P + S + "_unbias_on_T2_T0.kes.gz");
      // Each sequence gets a scale and an offset of its own, fitted between the date's image and
      // the first date's. With a scale of 1.1 and an offset of 5, an intensity of 100 becomes 115.
      if (!first) {
        std::unique_ptr<vox::Kestrane> R = ReadImage(run.FirstPrefix + S + "_unbias_on_T2_T0.kes.gz");
        // R is close to A C + B.
        const std::optional<std::array<double, 2>> ab = tarn::Robust_Affine_equalization(C.get(), R.get());
        // No fit means no file: without this throw the date would enter the common classification
        // with its own intensity scale.
        if (!ab) throw vox::Exception("Robust_Affine_equalization", std::string("no equalisation of ") + S + " onto the first date");
        tarn::ApplyAffineTRSF((*ab)[0], (*ab)[1], C.get());
      }
      C->write(batch.Stage(P + S + "_full_unbias_on_T2_T0.kes.gz").c_str());
    }
    // The record follows only when all three sequences have been written and put in place.
    batch.Commit();
    baesteps::RecordSources(unit, taken);
  } catch (const std::exception& error) {
    trace("Error: intensity equalisation of " + d + " failed: " + Describe(error));
    return false;
  }
  return true;
}

// ------------------------------------------------- global classification

bool BrainAtrophyEvaluatorSteps::GlobalEMSegmentation()
{
  trace("wxBrainAtrophyEvaluatorInteractor::GlobalEMSegmentation()");
  const std::string P0 = m_Config.GetImagePrefix2();
  const baesteps::ResultUnit unit = GlobalParametersUnit();
  const std::vector<std::string>& outputs = unit.Files;
  if (baesteps::Reusable(unit)) return true;
  // The check comes first because it only looks at stored files, while Debias loads the atlases
  // even when every date is done.
  if (!CheckUnBias() && !Debias()) {
    trace("Error: the bias correction failed, no global classification");
    return false;
  }
  const std::vector<std::string> dates = m_Data.GetValidDates();
  const size_t D = dates.size();
  // Needed although the check above passed, since that answers true for an empty list. Below, the
  // columns are made for D dates and cannot be built from none.
  if (D == 0) {
    trace("Error: no exam date to classify");
    return false;
  }
  const std::string M = "Computing brain compartments parameters using every dates (This step can take several minutes).";
  const int d3 = static_cast<int>(D);
  // With two dates there are 12 steps: the mask up to 3, the atlases up to 7, the patient images
  // up to 10 and the classification at 11.
  StepsProgress progress(m_Progress, M, 3 * d3 + 6);
  progress.Update(0, M);

  progress.Update(1, M + "\n - Creating brain mask");
  const std::string maskName = P0 + BrainMaskFile;
  // A mask that does not read is made again; none at all stops here.
  if (!imagefile::IsReadableFile(maskName) || !MaskCreation()) {
    trace("Error: Mask is not available.");
    return false;
  }
  // The corrected images of every date are sources, so their state is taken after Debias and the
  // mask have been dealt with, and before the first of them is read.
  const std::vector<imagefile::SourceState> taken = baesteps::TakeSources(unit);
  try {
    std::unique_ptr<vox::Kestrane> mask = ReadImage(maskName);
    mask->convertType(vox::WT_UNSIGNED_CHAR);
    const size_t N = mask->voxelCount();
    // A column joins all dates in one image of N * D voxels, one block of N for each date. With N
    // = 1000 and three dates, the second date fills voxels 1000 to 1999. The classification thus
    // sees one large image and finds a single set of parameters for all dates.
    auto column = [N, D](vox::WORD_TYPE type) { return baesteps::MakeColumn(N, D, type); };
    std::unique_ptr<vox::Kestrane> maskColumn = column(vox::WT_UNSIGNED_CHAR);
    std::cout << "Global Image size : " << N * D << std::endl;
    for (size_t d = 0; d < D; ++d) {
      // The same mask goes into every block, since all dates lie on the first date's grid. Voxel v
      // of each block is the same position in the brain.
      baesteps::CopyIntoBlock(*maskColumn, N, d, *mask, maskName);
      progress.Update(static_cast<int>(d) + 2, M + "\n - Creating brain mask");
    }
    mask.reset();
    trace("Mask created ");

    progress.Update(d3 + 2, M + "\n - Resampling atlas images on FST2 sequence");
    // A missing placement file ends the step here, before any atlas is loaded. One that exists but
    // is not reusable is made again by AtlasesOnT2 below.
    if (!imagefile::IsReadableFile(P0 + "atlases.trsf")) {
      trace("Error: Atlas sequences are not available.");
      return false;
    }
    m_Data.AtlasSet.allocate(6);
    m_Data.TissueAtlasSet.allocate(3);
    std::unique_ptr<vox::Kestrane> first = ReadImage(P0 + "FST2.kes.gz");
    if (!LoadingAtlasOri()) {
      trace("Error: the atlases cannot be loaded, no global classification");
      m_Data.AtlasSet.clear();
      return false;
    }
    if (!AtlasesOnT2()) {  // made again when it does not read
      trace("Error: Atlas sequences are not available.");
      m_Data.AtlasSet.clear();
      return false;
    }
    makeTissueAtlases(m_Data.AtlasSet, m_Data.TissueAtlasSet, *first, P0 + "atlases.trsf");
    first.reset();
    // D is not 0 here, so this compares the size of one tissue atlas with that of the mask; both
    // have to fill a block exactly.
    if (m_Data.TissueAtlasSet[0]->voxelCount() * D != N * D) {
      trace("Error: Size Problem.");
      m_Data.AtlasSet.clear();
      m_Data.TissueAtlasSet.clear();
      return false;
    }
    std::unique_ptr<vox::Kestrane> csfColumn = column(vox::WT_UNSIGNED_CHAR);
    std::unique_ptr<vox::Kestrane> gmColumn = column(vox::WT_UNSIGNED_CHAR);
    std::unique_ptr<vox::Kestrane> wmColumn = column(vox::WT_UNSIGNED_CHAR);
    progress.Update(d3 + 3, M + "\n - Creating atlas images");
    vox::Kestrane* priorColumns[3] = {csfColumn.get(), gmColumn.get(), wmColumn.get()};
    for (size_t d = 0; d < D; ++d) {
      // The tissue atlases repeat for each date, like the mask. The columns stand in the order of
      // the tissue slots: CSF, GM, WM.
      for (int k = 0; k < 3; ++k)
        baesteps::CopyIntoBlock(*priorColumns[k], N, d, *m_Data.TissueAtlasSet[k], std::string("the atlas ") + AtlasNames[k + 3]);
      progress.Update(d3 + 4 + static_cast<int>(d), M + "\n - Creating atlas images");
    }
    // Everything needed is now in the columns, so the image sets are freed before three 16-bit
    // columns are added.
    m_Data.SequenceSet.clear();
    m_Data.TissueAtlasSet.clear();
    m_Data.AtlasSet.clear();
    trace("Atlas created ");

    progress.Update(2 * d3 + 4, M + "\n - Creating patient images");
    std::unique_ptr<vox::Kestrane> fst2Column = column(vox::WT_UNSIGNED_SHORT);
    std::unique_ptr<vox::Kestrane> t13dColumn = column(vox::WT_UNSIGNED_SHORT);
    std::unique_ptr<vox::Kestrane> fsdpColumn = column(vox::WT_UNSIGNED_SHORT);
    // This order must match sequenceColumns just below: FST2, T1, FSDP. It is not the order of the
    // classification call, which names the columns one by one.
    const char* const names[3] = {"FST2_full_unbias_on_T2_T0.kes.gz", "T13DonFST2_full_unbias_on_T2_T0.kes.gz",
                                  "FSDP_full_unbias_on_T2_T0.kes.gz"};
    vox::Kestrane* sequenceColumns[3] = {fst2Column.get(), t13dColumn.get(), fsdpColumn.get()};
    for (size_t d = 0; d < D; ++d) {
      m_Config.SetExamDate(dates[d]);
      const std::string Pd = m_Config.GetImagePrefix();
      for (int k = 0; k < 3; ++k) {
        std::unique_ptr<vox::Kestrane> image = ReadImage(Pd + names[k]);
        baesteps::CopyIntoBlock(*sequenceColumns[k], N, d, *image, Pd + names[k]);
      }
      progress.Update(2 * d3 + 5 + static_cast<int>(d), M + "\n - Creating patient images");
    }
    trace("Patient created ");

    progress.Update(3 * d3 + 5, M + "\n - Computing brain compartments parameters.");
    const std::string first0 = m_Config.GetExamDate2();
    // As in FirstSeg, folder and prefix together must give the first date's path with EM_global_,
    // where the unit expects the six files.
    const std::string prefix = m_Config.GetPatientID() + "_" + first0 + "_EM_global_";
    const std::string folder = m_Config.GetPatientFolder() + first0 + "/";
    trace("EM starting ");
    try {
      tarn::runEmBrainNew(gmColumn.get(), wmColumn.get(), csfColumn.get(), t13dColumn.get(), fst2Column.get(),
                          fsdpColumn.get(), maskColumn.get(), prefix, folder, 1);
      requireParameterFiles(outputs);
    } catch (...) {
      removeFiles(outputs);  // a part of a parameter set would be trusted
      // Goes on to the outer handler, which reports the failure and clears the atlas sets.
      throw;
    }
    baesteps::RecordSources(unit, taken);
    progress.Finish(M + "\n - Brain compartments parameters have been successfully computed");
    return true;
  } catch (const std::exception& error) {
    trace("Error: global classification failed: " + Describe(error));
    m_Data.AtlasSet.clear();
    m_Data.TissueAtlasSet.clear();
    return false;
  }
}

bool BrainAtrophyEvaluatorSteps::CheckGlobalSegmentation()
{
  trace("wxBrainAtrophyEvaluatorInteractor::CheckGlobalSegmentation()");
  const std::vector<std::string> dates = m_Data.GetValidDates();
  size_t complete = 0;
  for (const std::string& d : dates) {
    m_Config.SetExamDate(d);
    trace("tour N : " + d);
    if (baesteps::Reusable(TissueMasksUnit(d))) ++complete;
  }
  // True for an empty list of dates, as in CheckUnBias.
  return complete == dates.size();
}

bool BrainAtrophyEvaluatorSteps::GlobalOutlierBinarisation()
{
  trace("wxBrainAtrophyEvaluatorInteractor::GlobalOutlierBinarisation()");
  const std::vector<std::string> dates = m_Data.GetValidDates();
  const int D = static_cast<int>(dates.size());
  const std::string P0 = m_Config.GetImagePrefix2();
  const std::string M =
      "Computing brain compartments segmentations for every dates (This step can take several minutes).";
  // Each date takes six positions: the first runs from 3 to 8 and the second from 9 to 14.
  StepsProgress progress(m_Progress, M, 6 * D + 8);
  progress.Update(0, M);
  progress.Update(1, M + "\n - Initialization");
  // Every date's masks are made from the same sources (the global
  // parameters and what they were made from).
  const std::vector<imagefile::SourceState> taken =
      dates.empty() ? std::vector<imagefile::SourceState>() : baesteps::TakeSources(TissueMasksUnit(dates[0]));
  // Loaded once and applied to every date. The dates are therefore divided into tissues by the
  // same rules, which is what makes their volumes comparable.
  ClassParameters parameters;
  try {
    parameters.Load(P0 + "EM_global_");
  } catch (const std::exception& error) {
    trace("Error: the global classification parameters cannot be read: " + Describe(error));
    return false;
  }
  trace("End of declarations ");
  // There is no test for reusable masks in this method: each call makes those of every date again.
  // CheckGlobalSegmentation answers whether they are there.
  m_Data.AtlasSet.allocate(6);
  m_Data.TissueAtlasSet.allocate(3);
  if (!LoadingAtlasOri()) {
    trace("Error: the atlases cannot be loaded, no tissue masks");
    m_Data.AtlasSet.clear();
    return false;
  }
  if (!AtlasesOnT2()) {
    m_Data.AtlasSet.clear();
    return false;
  }
  try {
    progress.Update(2, M + "\n - Resampling atlas images on FST2 sequence");
    {
      std::unique_ptr<vox::Kestrane> first = ReadImage(P0 + "FST2.kes.gz");
      makeTissueAtlases(m_Data.AtlasSet, m_Data.TissueAtlasSet, *first, P0 + "atlases.trsf");
    }
    m_Data.AtlasSet.clear();
    // The mask and the tissue atlases lie on the first date's grid and serve every date, because
    // the corrected images read below lie on it as well.
    std::unique_ptr<vox::Kestrane> mask = ReadImage(P0 + BrainMaskFile);
    for (int d = 0; d < D; ++d) {
      const std::string& date = dates[static_cast<size_t>(d)];
      m_Config.SetExamDate(date);
      const std::string Pd = m_Config.GetImagePrefix();
      std::cout << "Global computeOutlier iteration N : " << date << std::endl;
      std::unique_ptr<vox::Kestrane> fst2 = ReadImage(Pd + "FST2_full_unbias_on_T2_T0.kes.gz");
      std::unique_ptr<vox::Kestrane> fsdp = ReadImage(Pd + "FSDP_full_unbias_on_T2_T0.kes.gz");
      std::unique_ptr<vox::Kestrane> t13d = ReadImage(Pd + "T13DonFST2_full_unbias_on_T2_T0.kes.gz");
      // FST2, FSDP, T1 is the order in which FirstOut hands over its images too.
      vox::Kestrane* images[3] = {fst2.get(), fsdp.get(), t13d.get()};
      const std::string line = "\n - Date: " + date;
      progress.Update(6 * d + 3, M + line + ": Classification step...");
      // A new batch for each date: a failure at a later date leaves the files of the earlier ones
      // in place and recorded.
      OutputBatch batch;
      progress.Update(6 * d + 4, M + line + ": Classification step...done");
      std::unique_ptr<ComputeOutliers> outliers =
          classifyWithParameters(m_Data.TissueAtlasSet, mask.get(), images, parameters, Pd + "EM_global_", batch);
      progress.Update(6 * d + 5, M + line + ": Segmentation written");
      // Its images are no longer needed once they are written, and are freed before nine class
      // maps are loaded.
      outliers.reset();
      // The class maps read back from their files, as a later step and a
      // later run see them (written under their temporary names until the
      // date's files are put in place together).
      tarn::KestraneSet classes;
      classes.allocate(9);
      for (int k = 0; k < 9; ++k) {
        classes.load(batch.StagedName(Pd + "EM_global_" + ClassNames[k] + ".kes.gz"), k);
        classes[k]->convertType(vox::WT_UNSIGNED_SHORT);
      }
      progress.Update(6 * d + 6, M + line + ": Binarisation step...");
      binarise(classes, Pd + "EM_global_", Pd + "MASK_EQUAL_bin_global.kes.gz", batch);
      progress.Update(6 * d + 7, M + line + ": Binarisation step...done");
      batch.Commit();
      // The one state taken at the start is recorded for each date. Taking it again here could
      // hide a source rewritten during the run.
      baesteps::RecordSources(TissueMasksUnit(date), taken);
      m_Data.BPFValues.clear();  // made from the masks replaced
      progress.Update(6 * d + 8, M + line + ": Binary segmentation written");
    }
  } catch (const std::exception& error) {
    trace("Error: tissue masks of " + m_Config.GetExamDate() + " not made: " + Describe(error));
    m_Data.AtlasSet.clear();
    m_Data.TissueAtlasSet.clear();
    return false;
  }
  m_Data.TissueAtlasSet.clear();
  return true;
}

// --------------------------------------------- brain parenchymal fraction

bool BrainAtrophyEvaluatorSteps::UnbiasMaskCreation()
{
  // Builds one mask for all dates: it starts from the brain mask and loses, date by date, the tied
  // voxels, the outliers and what a sequence does not cover. Each date's volumes are then counted
  // over the same voxels, so a lesion or a cut-off slice at one date does not look like a change
  // of volume.
  trace("wxBrainAtrophyEvaluatorInteractor::UnbiasMaskCreation()");
  const std::string P0 = m_Config.GetImagePrefix2();
  const std::string output = P0 + "Maskfloat.kes.gz";
  const baesteps::ResultUnit unit = MaskfloatUnit();
  if (baesteps::Reusable(unit)) return true;
  // Tissue masks made from images rewritten since give no fraction: the
  // brain segmentation makes them again first.
  for (const std::string& d : m_Data.GetValidDates()) {
    const baesteps::ResultUnit masks = TissueMasksUnit(d);
    // Stops only for masks that read whole but are out of date. Missing or damaged ones pass here
    // and make the reading below fail.
    if (baesteps::ResultsRead(masks.Files) && !baesteps::SourcesCurrent(masks)) {
      trace("Error: the tissue masks of " + d + " were made from images changed since; the brain segmentation makes them again");
      return false;
    }
  }
  // Cleared before the work begins, so a failure does not leave fractions that belong to the
  // former mask either.
  m_Data.BPFValues.clear();  // they were made with the mask replaced
  const std::vector<imagefile::SourceState> taken = baesteps::TakeSources(unit);
  try {
    std::unique_ptr<vox::Kestrane> M = ReadImage(P0 + BrainMaskFile);
    const std::vector<std::string> dates = m_Data.GetValidDates();
    for (size_t i = 0; i < dates.size(); ++i) {
      const std::string& d = dates[i];
      m_Config.SetExamDate(d);
      const std::string P = m_Config.GetImagePrefix();
      trace("Unbiased mask creation iteration N : " + d);
      {
        std::unique_ptr<vox::Kestrane> ties = ReadImage(P + "MASK_EQUAL_bin_global.kes.gz");
        // M is narrowed in place and carried from date to date. The order of the dates does not
        // matter, since a voxel removed once does not come back.
        keepWhere(M.get(), ties.get(), 2, P + "MASK_EQUAL_bin_global.kes.gz");
      }
      {
        std::unique_ptr<vox::Kestrane> L = ReadImage(P + "EM_global_Light_bin.kes.gz");
        std::unique_ptr<vox::Kestrane> Dk = ReadImage(P + "EM_global_Dark_bin.kes.gz");
        L->convertType(vox::WT_UNSIGNED_CHAR);
        Dk->convertType(vox::WT_UNSIGNED_CHAR);
        if (L->voxelCount() != Dk->voxelCount())
          throw vox::Exception("UnbiasMaskCreation", "the outlier masks of " + d + " differ in size");
        uint8_t* l = voxels<uint8_t>(*L);
        const uint8_t* k = voxels<uint8_t>(*Dk);
        // Joins the light and dark outliers into one mask of 0 and 1. The sum is computed as int,
        // so 255 + 1 gives 256 and does not wrap to 0.
        for (size_t v = 0; v < L->voxelCount(); ++v) l[v] = (l[v] + k[v]) != 0 ? 1 : 0;
        keepWhere(M.get(), L.get(), 2, P + "EM_global_Light_bin.kes.gz");
      }
      tarn::Matrix4 MT;
      ReadMatrix(P + T1MatrixName, MT);
      if (d == m_Config.GetExamDate2()) {
        // Read for its grid only; coverage replaces the voxels. FST2 and FSDP need no test at the
        // first date, as they were not resampled.
        std::unique_ptr<vox::Kestrane> R = ReadImage(P0 + "FST2.kes.gz");
        std::unique_ptr<vox::Kestrane> T = ReadImage(P0 + "T13D.kes.gz");
        coverage(*T, *R, MT.get());
        keepWhere(M.get(), R.get(), 1, "the coverage of " + P0 + "T13D.kes.gz");
      } else {
        tarn::Matrix4 MR, MC;
        ReadMatrix(P + "FST2rigT0.trsf", MR);
        std::unique_ptr<vox::Kestrane> F = ReadImage(P + "FST2.kes.gz");
        std::unique_ptr<vox::Kestrane> T = ReadImage(P + "T13D.kes.gz");
        std::unique_ptr<vox::Kestrane> S = ReadImage(P + "FSDP.kes.gz");
        std::unique_ptr<vox::Kestrane> R = ReadImage(P0 + "FST2.kes.gz");
        // A moved image may end inside the first date's field of view, so each of the three
        // sequences is tested. R is reused as the output, which is possible because M has taken in
        // the former coverage by then.
        coverage(*F, *R, MR.get());
        keepWhere(M.get(), R.get(), 1, "the coverage of " + P + "FST2.kes.gz");
        coverage(*S, *R, MR.get());
        keepWhere(M.get(), R.get(), 1, "the coverage of " + P + "FSDP.kes.gz");
        // The same product as in LoadDateSequences, so the coverage is that of the T1 actually
        // used for this date.
        _mult_affine_mat(*MT, *MR, *MC);  // MR first, then MT
        coverage(*T, *R, MC.get());
        keepWhere(M.get(), R.get(), 1, "the coverage of " + P + "T13D.kes.gz");
      }
    }
    // Written only after all dates have been taken in; an earlier failure leaves the stored mask
    // untouched.
    M->write(output.c_str());
    baesteps::RecordSources(unit, taken);
  } catch (const std::exception& error) {
    trace("Error: no mask without outliers: " + Describe(error));
    return false;
  }
  return true;
}

bool BrainAtrophyEvaluatorSteps::ComputeVolumeSegmentation()
{
  trace("wxBrainAtrophyEvaluatorInteractor::ComputeVolumeSegmentation()");
  // Has to run before the stored fractions are looked at: it empties them when it makes the mask
  // again.
  if (!UnbiasMaskCreation()) return false;
  const std::vector<std::string> dates = m_Data.GetValidDates();
  const std::map<std::string, double> stored = m_Data.GetBPFValues();
  // Values count only when they cover every date.
  if (!stored.empty() &&
      std::all_of(dates.begin(), dates.end(), [&](const std::string& d) { return stored.count(d) != 0; }))
    return true;
  const int D = static_cast<int>(dates.size());
  const std::string M = "Computing Volume of the differents segmentation and BPF value (This step can take several "
                        "minutes the first time).";
  StepsProgress progress(m_Progress, M, 4 * D + 5);
  progress.Update(0, M);
  const std::string P0 = m_Config.GetImagePrefix2();
  // WM, GM, CSF, PVE_0 .. PVE_5.
  const char* const order[9] = {"WM", "GM", "CSF", "PVE_0", "PVE_1", "PVE_2", "PVE_3", "PVE_4", "PVE_5"};
  for (int d = 0; d < D; ++d) {
    const std::string& date = dates[static_cast<size_t>(d)];
    m_Config.SetExamDate(date);
    const std::string Pd = m_Config.GetImagePrefix();
    trace("vector empty");
    // All nine masks of the date are looked for before the first is loaded, so an incomplete date
    // is refused early.
    for (const char* name : order)
      if (!imagefile::IsReadableFile(Pd + "EM_global_" + name + "_bin.kes.gz")) {
        trace("Error: required file do not exist");
        return false;
      }
    progress.Update(4 * d + 1, M + "\n - Initialization");
    double bpf = 0;
    try {
      std::unique_ptr<vox::Kestrane> masks[9];
      for (int k = 0; k < 9; ++k) masks[k] = ReadImage(Pd + "EM_global_" + order[k] + "_bin.kes.gz");
      const size_t count = masks[1]->voxelCount();
      // Compares the GM, CSF and first PVE masks, which the sums below walk through together.
      // keepWhere then holds every mask against the size of the common mask.
      if (masks[2]->voxelCount() != count || masks[3]->voxelCount() != count) {
        trace("Error: Size problem between binary files");
        return false;
      }
      progress.Update(4 * d + 2, M + "\n - Removing outliers");
      {
        std::unique_ptr<vox::Kestrane> kept = ReadImage(P0 + "Maskfloat.kes.gz");
        for (int k = 0; k < 9; ++k) keepWhere(masks[k].get(), kept.get(), 1, Pd + "EM_global_" + order[k] + "_bin.kes.gz");
      }
      progress.Update(4 * d + 3, M + "\n - Adding PVE segmentations");
      uint16_t* gm = voxels<uint16_t>(*masks[1]);
      uint16_t* csf = voxels<uint16_t>(*masks[2]);
      const uint16_t* wm = voxels<uint16_t>(*masks[0]);
      const uint16_t* pve[6];
      for (int k = 0; k < 6; ++k) pve[k] = voxels<uint16_t>(*masks[3 + k]);
      for (size_t v = 0; v < count; ++v) {
        // Volumes are counted in sevenths of a voxel. A pure GM or CSF voxel counts 7, and one of
        // class PVE_k is shared with 6 - k parts for GM and k + 1 for CSF. For PVE_2 that is 4 and
        // 3, always 7 together, so no volume is lost or counted twice. Whole numbers keep the sums
        // exact until the division below.
        unsigned g = 7u * gm[v], c = 7u * csf[v];
        for (int k = 0; k < 6; ++k) {
          g += static_cast<unsigned>(6 - k) * pve[k][v];
          c += static_cast<unsigned>(k + 1) * pve[k][v];
        }
        gm[v] = static_cast<uint16_t>(g);
        csf[v] = static_cast<uint16_t>(c);
      }
      progress.Update(4 * d + 4, M + "\n - Computing volumes and BPF");
      // The volume of one voxel from its three edge lengths. It scales all three tissues alike and
      // so cancels out of the fraction.
      const float voxel = masks[0]->vx * masks[0]->vy * masks[0]->vz;
      const double V = voxel;
      double wmVolume = 0, gmVolume = 0, csfVolume = 0;
      for (size_t v = 0; v < count; ++v) {
        wmVolume += wm[v] * V;
        // Divides by 7 to turn the sevenths back into voxels. WM takes no part in the partial
        // volumes and is counted directly.
        gmVolume += gm[v] / 7.0 * V;
        csfVolume += csf[v] / 7.0 * V;
      }
      const double total = gmVolume + wmVolume + csfVolume;
      // Written as a negation so that a total that is not a number is refused as well as 0; the
      // division below then has a positive divisor.
      if (!(total > 0)) {
        trace("Error: no brain tissue counted for " + date);
        return false;
      }
      // Brain tissue over brain tissue and CSF. With 600 for GM, 500 for WM and 200 for CSF this
      // is 1100 / 1300, about 0.846, which the graph lists as 84.61%.
      bpf = (gmVolume + wmVolume) / total;
    } catch (const std::exception& error) {
      trace("Error: no volumes for " + date + ": " + Describe(error));
      return false;
    }
    // Stored date by date. If a later date fails, the earlier values stay, but the test at the top
    // then finds a date without one and the next call computes them all again.
    m_Data.SetBPF(date, bpf);
    std::cout << " BPF : " << bpf << std::endl;
  }
  progress.Finish(M + "\n - Making memory free");
  return true;
}

bool BrainAtrophyEvaluatorSteps::CheckStats(const std::function<bool()>& createPage)
{
  trace("wxBrainAtrophyEvaluatorInteractor::CheckStats()");
  // ComputeVolumeSegmentation calls this too. The separate call lets the message tell a failed
  // mask from failed volumes, and the second call finds the mask ready.
  if (!UnbiasMaskCreation()) {
    trace(" Error while creating the Mask without outliers. ");
    return false;
  }
  trace(" Mask without outliers has been created. ");
  if (!ComputeVolumeSegmentation()) {
    trace(" Error while creating the segmentation volumes. ");
    return false;
  }
  trace(" Volumes have been created. ");
  // An empty function counts as a failure, the same as a page that could not be made. The
  // fractions computed before it are kept either way.
  if (createPage && createPage()) {
    trace(" BPF Graph has been created. ");
    return true;
  }
  trace(" Error while creating the BPF graph. ");
  return false;
}

std::string BrainAtrophyEvaluatorSteps::UnopenableFile() const
{
  // Gathers every unit of the module, those of all dates included, to find a file that exists for
  // the steps but that cannot be opened. Nothing is computed or changed.
  std::vector<baesteps::ResultUnit> units = {AtlasesUnit(), MaskUnit(), GlobalParametersUnit(), MaskfloatUnit()};
  for (const std::string& date : m_Data.GetValidDates())
    for (baesteps::ResultUnit unit : {T1MatrixUnit(date), ToFirstUnit(date, m_Config.GetExamDate2()),
                                      FirstClassUnit(date), UnbiasUnit(date), FullUnbiasUnit(date),
                                      TissueMasksUnit(date)})
      units.push_back(std::move(unit));
  for (const baesteps::ResultUnit& unit : units) {
    // The record and the sources are tested along with the results, since a step needs all three
    // to decide whether it can reuse its work.
    std::vector<std::string> files = unit.Files;
    files.push_back(unit.Record);
    files.insert(files.end(), unit.Sources.begin(), unit.Sources.end());
    for (const std::string& file : files) {
      const tarn::StoredCheck check = tarn::CheckStoredFileOpens(file);
      // Only the state NotOpened ends the search; files in another state are passed over. The
      // sentence returned names the first such file and the reason.
      if (check.state == tarn::StoredState::NotOpened) return tarn::StoredResultNotRead(file, check.reason) + ".";
    }
  }
  // An empty text tells the caller that no such file was found.
  return std::string();
}

BPFGraphData BrainAtrophyEvaluatorSteps::GraphData() const
{
  // Reads the fractions already held and computes none, so it is of use after
  // ComputeVolumeSegmentation; before that the graph has no points and spans 0 to 100.
  return MakeBPFGraphData(m_Data.GetValidDates(), m_Data.GetBPFValues());
}

}  // namespace bae
