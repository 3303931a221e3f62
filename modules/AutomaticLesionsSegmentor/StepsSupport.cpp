/*
 * Loads and creates images for the segmentation steps, and decides whether a step's stored results
 * may be reused. A static table gives each step its record name, the files it reads and the steps
 * it needs. SourcesOf turns a table row into full paths, while the staleness check and the file
 * listing both walk the needs recursively, handling them before the step itself. The table is the
 * only state kept between calls, so each staleness query consults the records again.
 */
#include "modules/AutomaticLesionsSegmentor/StepsSupport.h"

#include "tarn/ErrorReason.h"
#include "tarn/EmMatrix.h"

#include "vox/imagefile/ResultSources.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace als::steps {

std::unique_ptr<Image> ReadImage(const std::string& path)
{
  return std::make_unique<Image>(TclString(path.c_str()), false, VM_SCALAR);
}

std::unique_ptr<Image> ReadImageOrReport(const std::string& path, StepMessages& messages)
{
  // Only vox::Exception becomes a message; an exception of an unrelated type still reaches the
  // caller, so null means that a message was reported.
  try {
    return ReadImage(path);
  } catch (const vox::Exception& error) {
    messages.Error("The file " + path + " cannot be read: " + tarn::errorReason(error));
    return nullptr;
  }
}

std::unique_ptr<Image> NewImageLike(const Image& shape, vox::WORD_TYPE type)
{
  // Only the grid is taken from shape: its voxel type and voxel values are not, so a result may
  // have another type than the image it is aligned with.
  return std::make_unique<Image>(shape.xdim, shape.ydim, shape.zdim, type, 1, VM_SCALAR, shape.vx, shape.vy,
                                 shape.vz);
}

// value is assigned only on success; after false it still holds what the caller put there.
bool ReadFirstNumber(const std::string& path, float& value, StepMessages& messages)
{
  tarn::EmMatrix matrix;
  try {
    matrix.load(path);
  } catch (const vox::Exception& error) {
    messages.Error("The file " + path + " cannot be read: " + tarn::errorReason(error));
    return false;
  }
  // A file can load without an exception and still give an empty matrix, so the size is tested
  // before element (0, 0) is read.
  if (matrix.rows() < 1 || matrix.columns() < 1) {
    messages.Error("The file " + path + " cannot be read: it holds no number.");
    return false;
  }
  value = static_cast<float>(matrix(0, 0));
  return true;
}

}  // namespace als::steps

namespace als {

namespace {

// The table fills the fields by position, so their order here must match the order in each row.
struct StepRow {
  RecordedStep step;
  // Stored without the image prefix and without ".sources", which SourcesOf adds.
  const char* record;
  // Files of the exam folder (after the image prefix), and atlases of the
  // needed-files folder.
  std::vector<const char*> files;
  // Atlas names have no extension, unlike the entries of files: SourcesOf appends ".kes.gz" to
  // these only.
  std::vector<const char*> atlases;
  // The steps whose results these files are (or that the step resamples
  // through), checked before this one.
  std::vector<RecordedStep> needs;
  // The results, as the user is told they are made again.
  const char* shown;
};

using S = RecordedStep;

// The files each step reads.  The in-memory images a step uses stand for
// the files they come from: T1 and T2-FLAIR on T2 for the sequences and
// their matrices, the atlases on T2 for the atlases and their matrix.
const std::vector<StepRow>& StepRows()
{
  // Built on the first call and kept until the program ends, so the references RowOf returns stay
  // valid. Each row needs only steps listed above it; a cycle in needs would make the recursive
  // walks endless.
  static const std::vector<StepRow> rows = {
      {S::T1Matrix, "T13DonFST2_trsf", {"FST2.kes.gz", "T13D.kes.gz"}, {}, {}, "T13DonFST2.trsf"},
      {S::FlairMatrix, "T2FLonFST2_trsf", {"FST2.kes.gz", "T2FL.kes.gz"}, {}, {}, "T2FLonFST2.trsf"},
      {S::AtlasMatrix, "atlases_trsf", {"FSDP.kes.gz"}, {"atl_PD"}, {}, "atlases.trsf"},
      {S::BrainMask,
       "MASKonFST2",
       {"FST2.kes.gz", "FSDP.kes.gz", "T2FL.kes.gz", "T2FLonFST2.trsf", "atlases.trsf"},
       {"atl_csf", "atl_gm", "atl_wm"},
       {S::FlairMatrix, S::AtlasMatrix}, "MASKonFST2.kes.gz"},
      {S::Parameters1,
       "EM1_parameters",
       {"FST2.kes.gz", "FSDP.kes.gz", "T13D.kes.gz", "T13DonFST2.trsf", "atlases.trsf", "MASKonFST2.kes.gz"},
       {"atl_csf", "atl_gm", "atl_wm"},
       {S::T1Matrix, S::AtlasMatrix, S::BrainMask}, "the EM1_ parameters"},
      {S::Classes1,
       "EM1_classes",
       {"FST2.kes.gz", "FSDP.kes.gz", "T13D.kes.gz", "T13DonFST2.trsf", "atlases.trsf", "MASKonFST2.kes.gz",
        "EM1_covariancesPure.txt", "EM1_covariancesPVE.txt", "EM1_meansPure.txt", "EM1_meansPVE.txt",
        "EM1_priorPure.txt", "EM1_priorPVE.txt"},
       {"atl_csf", "atl_gm", "atl_wm"},
       {S::Parameters1}, "the EM1_ classes"},
      {S::Masks1,
       "EM1_bin",
       {"EM1_GM.kes.gz", "EM1_WM.kes.gz", "EM1_CSF.kes.gz", "EM1_PVE_0.kes.gz", "EM1_PVE_1.kes.gz",
        "EM1_PVE_2.kes.gz", "EM1_PVE_3.kes.gz", "EM1_PVE_4.kes.gz", "EM1_PVE_5.kes.gz"},
       {},
       {S::Classes1}, "the EM1_ masks"},
      // The pass-1 masks it is made from are deleted after it: it names
      // what they were made from.
      {S::Unbias,
       "unbias",
       {"FST2.kes.gz", "FSDP.kes.gz", "T13D.kes.gz", "T13DonFST2.trsf", "atlases.trsf", "MASKonFST2.kes.gz"},
       {"atl_csf", "atl_gm", "atl_wm"},
       {S::T1Matrix, S::AtlasMatrix, S::BrainMask}, "the corrected images (_unbias)"},
      {S::Parameters2,
       "EM2_parameters",
       {"FST2_unbias.kes.gz", "FSDP_unbias.kes.gz", "T13DonFST2_unbias.kes.gz", "FST2.kes.gz", "FSDP.kes.gz",
        "atlases.trsf", "MASKonFST2.kes.gz"},
       {"atl_csf", "atl_gm", "atl_wm"},
       {S::Unbias, S::AtlasMatrix, S::BrainMask}, "the EM2_ parameters"},
      {S::Classes2,
       "EM2_classes",
       {"FST2_unbias.kes.gz", "FSDP_unbias.kes.gz", "T13DonFST2_unbias.kes.gz", "FST2.kes.gz", "FSDP.kes.gz",
        "atlases.trsf", "MASKonFST2.kes.gz", "EM2_covariancesPure.txt", "EM2_covariancesPVE.txt",
        "EM2_meansPure.txt", "EM2_meansPVE.txt", "EM2_priorPure.txt", "EM2_priorPVE.txt"},
       {"atl_csf", "atl_gm", "atl_wm"},
       {S::Parameters2}, "the EM2_ classes"},
      {S::Masks2,
       "EM2_bin",
       {"EM2_GM.kes.gz", "EM2_WM.kes.gz", "EM2_CSF.kes.gz", "EM2_PVE_0.kes.gz", "EM2_PVE_1.kes.gz",
        "EM2_PVE_2.kes.gz", "EM2_PVE_3.kes.gz", "EM2_PVE_4.kes.gz", "EM2_PVE_5.kes.gz"},
       {},
       {S::Classes2}, "the EM2_ masks"},
      {S::Region,
       "FST2_MASK_26",
       {"FST2.kes.gz", "T13D.kes.gz", "T13DonFST2.trsf", "T13DonFST2_FIELD.kes.gz", "T13DonFST2_unbias.kes.gz",
        "MASKonFST2.kes.gz", "EM2_GM_bin.kes.gz", "EM2_CSF_bin.kes.gz"},
       {},
       {S::T1Matrix, S::BrainMask, S::Unbias, S::Masks2}, "FST2_MASK_26.kes.gz"},
      {S::Lesions,
       "FST2ROIAUTO",
       {"FST2.kes.gz", "T2FL.kes.gz", "T2FLonFST2.trsf", "MASKonFST2.kes.gz", "EM2_GM_bin.kes.gz",
        "EM2_WM_bin.kes.gz", "EM2_CSF_bin.kes.gz", "FST2_MASK_26.kes.gz"},
       {},
       {S::FlairMatrix, S::BrainMask, S::Masks2, S::Region}, "FST2ROIAUTO.kes.gz"},
  };
  return rows;
}

const StepRow& RowOf(RecordedStep step)
{
  for (const StepRow& row : StepRows())
    if (row.step == step) return row;
  // Reached when a RecordedStep value has no row, so a new step must be added to the table as well
  // as to the enum.
  throw std::logic_error("a step without a record");
}

}  // namespace

StepSources SourcesOf(RecordedStep step, const std::string& imagePrefix, const std::string& neededFilesPath)
{
  const StepRow& row = RowOf(step);
  StepSources sources;
  // Paths are joined by plain concatenation, so the folder must end with its separator. With the
  // prefix "/db/p/d/p_d_", BrainMask gives the record "/db/p/d/p_d_MASKonFST2.sources"; with
  // "/needed/", its first atlas is "/needed/atl_csf.kes.gz".
  sources.record = imagePrefix + row.record + ".sources";
  for (const char* file : row.files) sources.sources.push_back(imagePrefix + file);
  for (const char* atlas : row.atlases) sources.sources.push_back(neededFilesPath + atlas + ".kes.gz");
  return sources;
}

std::string StepResultsStale(RecordedStep step, const std::string& imagePrefix, const std::string& neededFilesPath)
{
  // Needs come first, and the first reason found is returned unchanged. It therefore names the
  // step where the chain breaks: asking about Lesions when the FLAIR matrix is stale gives a text
  // starting with "T2FLonFST2.trsf: ".
  for (RecordedStep needed : RowOf(step).needs) {
    const std::string why = StepResultsStale(needed, imagePrefix, neededFilesPath);
    if (!why.empty()) return why;
  }
  const StepSources own = SourcesOf(step, imagePrefix, neededFilesPath);
  const std::string why = imagefile::ResultSourcesStale(own.record, own.sources);
  if (why.empty()) return why;
  return std::string(RowOf(step).shown) + ": " + why;
}

namespace {

// Appends depth first to the shared list. For BrainMask, FlairMatrix adds its record and two
// images, AtlasMatrix its record, one image and one atlas; BrainMask then adds its record, two
// matrices and three atlases, its three images being listed already: 12 entries.
void addChainFiles(RecordedStep step, const std::string& imagePrefix, const std::string& neededFilesPath,
                   std::vector<std::string>& files)
{
  const auto add = [&](const std::string& file) {
    // The linear search drops repeats while keeping the order of first visit. Paths are compared
    // as text, so two spellings of one file would both stay.
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
  };
  for (RecordedStep needed : RowOf(step).needs) addChainFiles(needed, imagePrefix, neededFilesPath, files);
  const StepSources own = SourcesOf(step, imagePrefix, neededFilesPath);
  add(own.record);
  for (const std::string& source : own.sources) add(source);
}

}  // namespace

std::vector<std::string> ChainFiles(RecordedStep step, const std::string& imagePrefix,
                                    const std::string& neededFilesPath)
{
  std::vector<std::string> files;
  addChainFiles(step, imagePrefix, neededFilesPath, files);
  return files;
}

// Uses the same walk as the explanation, so the yes-or-no answer and the reason follow one rule.
bool StepResultsCurrent(RecordedStep step, const std::string& imagePrefix, const std::string& neededFilesPath)
{
  return StepResultsStale(step, imagePrefix, neededFilesPath).empty();
}

}  // namespace als
