/*
 * Runs the lesion segmentation as a chain of steps in which a step first runs the steps it depends
 * on: the lesion mask asks for the region of interest, that for the tissue masks, and those for a
 * second classification pass on bias-corrected images, which in turn needs a first pass. A costly
 * step looks for its result in memory, then for stored files whose source record is still current,
 * and only then computes, writes and records it. The images pass between steps through the shared
 * sets of m_Images, the parameters and class images through files under the exam prefix. A
 * StepEntry at the top of the steps tells an outermost call from a nested one and stops the run
 * when an input file changed. Failures are returned as false, so a caller has to stop at the first
 * one.
 */
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"

#include "modules/AutomaticLesionsSegmentor/StepsSupport.h"

#include "tarn/ErrorReason.h"
#include "tarn/Matrix4.h"
#include "tarn/BiasCorrection.h"
#include "tarn/EmBrainMask.h"
#include "tarn/EmBrainNew.h"
#include "tarn/Outliers.h"
#include "tarn/Registration.h"
#include "tarn/StoredResult.h"

#include "vox/imagefile/FileSystem.h"
#include "vox/imagefile/ResultSources.h"
#include "vox/kernels/Arithmetic.h"

#include <cstdio>
#include <iostream>

namespace als {

using steps::Image;
using tarn::Matrix4;

StepProgressDialog::~StepProgressDialog() = default;
StepMessages::~StepMessages() = default;

namespace {

// The message of a registration's matrix that could not be stored, with the
// system's reason when the write noted one.
std::string MatrixNotWritten(const std::string& trsf)
{
  const std::string reason = imagefile::WriteFailureReason();
  return "The transformation file " + trsf + " cannot be written" + (reason.empty() ? "." : ": " + reason + ".");
}

// The nine classes of a pass, in class index order.
const char* const ClassNames[9] = {"GM", "WM", "CSF", "PVE_0", "PVE_1", "PVE_2", "PVE_3", "PVE_4", "PVE_5"};

// Ties a code that LoadIma accepts to the slot it fills and to the message shown when its file is
// absent. The code is also the file name between the exam prefix and ".kes.gz". The slot numbers
// are relied on elsewhere: passImages expects T2, PD and T1 in Unbiased slots 0, 1 and 2.
struct ImageCode {
  const char* code;
  int set;  // 0 Sequences, 1 Unbiased
  int slot;
  const char* missing;
};

const ImageCode ImageCodes[] = {
    {"FST2", 0, 0,
     "The T2 sequence of this patient is missing in the database for the selected exam. Please import it first."},
    {"FSDP", 0, 1,
     "The PD sequence of this patient is missing in the database for the selected exam. Please import it first."},
    {"T13D", 0, 2,
     "The T1 sequence of this patient is missing in the database for the selected exam. Please import it first."},
    {"T2FL", 0, 3,
     "The T2-FLAIR sequence of this patient is missing in the database for the selected exam. Please import it "
     "first."},
    {"FST2_unbias", 1, 0,
     "The FST2_unbias sequence of this patient is missing in the database for the selected exam. Please unbias "
     "images first."},
    {"FSDP_unbias", 1, 1,
     "The FSDP_unbias sequence of this patient is missing in the database for the selected exam. Please unbias "
     "images first."},
    {"T13DonFST2_unbias", 1, 2,
     "The T13DonFST2_unbias sequence of this patient is missing in the database for the selected exam. Please "
     "unbias images first."},
};

// Same dimensions and voxel sizes, compared exactly.
bool sameGrid(const Image& a, const Image& b)
{
  return a.xdim == b.xdim && a.ydim == b.ydim && a.zdim == b.zdim && a.vx == b.vx && a.vy == b.vy && a.vz == b.vz;
}

}  // namespace

LesionsSegmentorSteps::LesionsSegmentorSteps(wxAutomaticLesionsSegmentorConfig& config,
                                             LesionsSegmentorImages& images, StepMessages& messages,
                                             tarn::ProgressSink* pulses)
    : m_Config(config), m_Images(images), m_Messages(messages), m_Pulses(pulses)
{
}

LesionsSegmentorSteps::~LesionsSegmentorSteps() = default;

void LesionsSegmentorSteps::TraceLine(const std::string& text) const
{
  if (m_Config.Trace) std::cout << text << std::endl;
}

std::string LesionsSegmentorSteps::Prefix() const
{
  return m_Config.GetImagePrefix();
}

void LesionsSegmentorSteps::ForgetOtherExam()
{
  // Compares before clearing, so a second run on the same unchanged exam keeps its images and
  // skips the work already done. Another prefix, another atlas folder or a rewritten input empties
  // all six sets.
  if (!m_Images.HeldFor(m_Config.GetImagePrefix(), m_Config.GetNeededFilesPath()))
    m_Images.ClearFor(m_Config.GetImagePrefix(), m_Config.GetNeededFilesPath());
}

bool LesionsSegmentorSteps::InputsUnchanged()
{
  // The held images are left in place here. The next outermost step finds the same change through
  // ForgetOtherExam and empties the sets then, which is why running again is enough.
  const std::string changed = m_Images.ChangedInput();
  if (changed.empty()) return true;
  m_Messages.Error("The file " + changed +
                   " was written again or removed while the segmentation used it. The run stops; run it again to "
                   "use the file now stored.");
  return false;
}

// m_Depth counts the steps now running: OnToolBarResuT2FL enters at 0, the OnToolBarResuT1o it
// calls at 1, Seg at 2. Only the entry at 0 may empty the sets, since doing so further down would
// delete images the calling step has already made sure of. A step has to test Ready() before it
// touches any image.
LesionsSegmentorSteps::StepEntry::StepEntry(LesionsSegmentorSteps& steps) : m_Steps(steps)
{
  // The first step of a run may start afresh; the steps it runs keep the
  // images it holds, which must stay those of the files as they were read.
  if (m_Steps.m_Depth++ == 0) {
    m_Steps.ForgetOtherExam();
    m_Ready = true;
  } else {
    m_Ready = m_Steps.InputsUnchanged();
  }
}

LesionsSegmentorSteps::StepEntry::~StepEntry()
{
  // Runs on every way out of a step, also when the entry was not ready, so the count comes back to
  // 0 and the next run can start afresh.
  --m_Steps.m_Depth;
}

bool LesionsSegmentorSteps::FileExists(const std::string& path)
{
  return imagefile::IsReadableFile(path, imagefile::Folders::Count);
}

void LesionsSegmentorSteps::RemoveFileIfExists(const std::string& path)
{
  if (FileExists(path)) std::remove(path.c_str());
}

StepSources LesionsSegmentorSteps::Sources(RecordedStep step) const
{
  // Built from the configuration at each call, so the prefix and the needed-files folder must stay
  // the same from the TakeSources of a step to its Record.
  return SourcesOf(step, Prefix(), m_Config.GetNeededFilesPath());
}

bool LesionsSegmentorSteps::Reusable(RecordedStep step, const std::vector<std::string>& stored) const
{
  // Two tests must pass: every stored file reads, and the record of the step matches its sources
  // as they are now. One failing file is enough to have the whole step made again, since its
  // outputs belong together.
  for (const std::string& name : stored) {
    const tarn::StoredCheck check = tarn::CheckStoredResult(name);
    if (check.state == tarn::StoredState::Reads) continue;
    // A missing file is the normal state of a first run and is passed over in silence; one that is
    // there but does not read is worth a line.
    if (check.state != tarn::StoredState::Missing) TraceMadeAgain(name, check.reason);
    return false;
  }
  const StepSources sources = Sources(step);
  // Files that read may still come from an older sequence or atlas; only the record can tell.
  return imagefile::ResultSourcesCurrent(sources.record, sources.sources);
}

void LesionsSegmentorSteps::Forget(RecordedStep step) const
{
  // Deletes the record alone and leaves the results on disk. Steps call this before they rewrite
  // their files, so that a run cut short leaves no record vouching for a mix of old and new
  // results.
  RemoveFileIfExists(Sources(step).record);
}

std::vector<imagefile::SourceState> LesionsSegmentorSteps::TakeSources(RecordedStep step) const
{
  // Has to be called before the computation reads its sources. If a source is rewritten during a
  // computation of several minutes, the record then still names the earlier state and does not
  // match the file on the next run.
  std::vector<imagefile::SourceState> taken;
  for (const std::string& source : Sources(step).sources) {
    // A held image stands for its file as it was when the sets were
    // emptied for it, before it was read.
    const imagefile::FileIdentity* held = m_Images.HeldIdentity(source);
    taken.push_back(held ? imagefile::TakeSource(source, *held) : imagefile::TakeSource(source));
  }
  return taken;
}

bool LesionsSegmentorSteps::Record(RecordedStep step, const std::vector<imagefile::SourceState>& taken)
{
  std::string error;
  // Comes after all results of the step are written, because the record is what declares them
  // complete.
  if (!imagefile::WriteResultSources(Sources(step).record, taken, error)) {
    m_Messages.Error(error);
    return false;
  }
  // An input replaced during the computation still fails the step here, before the caller puts the
  // result into its slot. The record just written holds the identities taken earlier, not those of
  // the new file.
  return InputsUnchanged();
}

std::unique_ptr<Image> LesionsSegmentorSteps::ReadOwnResult(const std::string& path) const
{
  try {
    // For a result the running step can make itself: null means "compute it now", so the failure
    // is traced and not shown as an error. ReadResultOf is for a file of another step, which the
    // running step cannot replace.
    return steps::ReadImage(path);
  } catch (const vox::Exception& error) {
    TraceMadeAgain(path, tarn::errorReason(error));
    return nullptr;
  }
}

void LesionsSegmentorSteps::TraceMadeAgain(const std::string& path, const std::string& reason)
{
  // Printed whatever the Trace setting is, unlike TraceLine.
  std::cout << "The stored result " << path << " cannot be read (" << reason << "): it is made again." << std::endl;
}

std::unique_ptr<Image> LesionsSegmentorSteps::ReadResultOf(RecordedStep step, const std::string& path)
{
  try {
    return steps::ReadImage(path);
  } catch (const vox::Exception& error) {
    // Without its record the step that wrote the file no longer counts as done, so the next run
    // makes the file again, as the message says.
    Forget(step);
    m_Messages.Error(ResultNotRead(path, error));
    return nullptr;
  }
}

bool LesionsSegmentorSteps::OpensOrReport(const std::string& path)
{
  const tarn::StoredCheck check = tarn::CheckStoredFileOpens(path);
  // Only a file that cannot be opened is reported. A missing file passes, because the callers have
  // a message of their own for it, and so does one with bad content, which the read that follows
  // reports.
  if (check.state != tarn::StoredState::NotOpened) return true;
  m_Messages.Error(tarn::StoredResultNotRead(path, check.reason) + ".");
  return false;
}

bool LesionsSegmentorSteps::FilesOpen(RecordedStep last, const std::vector<std::string>& results)
{
  // Puts the results asked for behind the files of the chain up to the given step and stops at the
  // first that does not open, so the user gets one message and not a series.
  std::vector<std::string> files = ChainFiles(last, Prefix(), m_Config.GetNeededFilesPath());
  files.insert(files.end(), results.begin(), results.end());
  for (const std::string& file : files)
    if (!OpensOrReport(file)) return false;
  return true;
}

std::string LesionsSegmentorSteps::ResultNotRead(const std::string& path, const std::exception& error)
{
  // The last sentence is a promise the callers keep: they first forget the record of the step that
  // wrote the file.
  return "The stored result " + path + " cannot be read: " + tarn::errorReason(error) +
         "\nIt will be computed again on the next run.";
}

// ---------------------------------------------------------------------------
// Sequences and registration on T2

bool LesionsSegmentorSteps::LoadIma(const std::string& code)
{
  // The guard needs a name so that it lives until the return. Called from CheckImaOri this entry
  // is nested; called on its own it is the outermost one and may empty the sets.
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  TraceLine("wxAutomaticLesionsSegmentorInteractor::LoadIma(" + code + ")");
  const ImageCode* entry = nullptr;
  for (const ImageCode& row : ImageCodes)
    if (code == row.code) entry = &row;
  if (!entry) {
    m_Messages.Error("The type of file: " + code + " is not supported.");
    return false;
  }
  const std::string path = Prefix() + code + ".kes.gz";
  // Comes before the existence test so that a file that is present but cannot be opened is
  // reported with that reason, and not as a sequence still to be imported.
  if (!OpensOrReport(path)) return false;
  if (!FileExists(path)) {
    m_Messages.Error(entry->missing);
    return false;
  }
  std::unique_ptr<Image> image = steps::ReadImageOrReport(path, m_Messages);
  // Checked after the read: if the file was replaced since the sets were emptied, the image just
  // read would not belong to the identity held for it.
  if (!image || !InputsUnchanged()) return false;

  // T2 and PD must share their grid exactly, because AtlasesOnT2 registers on PD and uses the
  // matrix for T2. Whichever of the two is loaded second is compared with the first; the other
  // codes have no such test.
  const Image* t2 = m_Images.Sequences[0];
  const Image* pd = m_Images.Sequences[1];
  if (code == "FSDP" && t2 && !sameGrid(*image, *t2)) {
    m_Messages.Error("The PD sequence does not share the same size and voxel size with the T2 sequence. This is not "
                   "possible because these files should be acquired in DUAL SPIN ECHO");
    return false;
  }
  if (code == "FST2" && pd && !sameGrid(*image, *pd)) {
    m_Messages.Error("The T2 sequence does not share the same size and voxel size with the PD sequence. This is not "
                   "possible because these files should be acquired in DUAL SPIN ECHO");
    return false;
  }
  image->convertType(vox::WT_UNSIGNED_SHORT);
  tarn::KestraneSet& set = entry->set == 0 ? m_Images.Sequences : m_Images.Unbiased;
  // Filling the slot is the last act, so any failure above leaves the earlier content of the slot
  // untouched.
  set.setCopy(*image, entry->slot);
  return true;
}

bool LesionsSegmentorSteps::CheckImaOri()
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  TraceLine(" wxAutomaticLesionsSegmentorInteractor::CheckImaOri()");
  // The order must be that of the Sequences slots: the loop tests slot i, while LoadIma takes its
  // slot from ImageCodes. Sequences already held are not read again.
  const char* const codes[4] = {"FST2", "FSDP", "T13D", "T2FL"};
  for (int i = 0; i < 4; ++i)
    if (!m_Images.Sequences[i] && !LoadIma(codes[i])) return false;
  return true;
}

bool LesionsSegmentorSteps::LoadAtlOri()
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  TraceLine("wxAutomaticLesionsSegmentorInteractor::LoadAtlOri()");
  const int count = m_Images.Atlases.count();
  bool allHeld = true;
  for (int i = 0; i < count; ++i) allHeld = allHeld && m_Images.Atlases[i];
  // One empty slot is enough to read all six atlases again. With no slots allocated there is
  // nowhere to put them, and the step succeeds without loading anything.
  if (count == 0 || allHeld) return true;

  tarn::ProgressScope pulses(m_Pulses);
  std::unique_ptr<StepProgressDialog> dialog = m_Messages.OpenProgress("Loading atlases...");
  // Zeros make SameSize and SameVoxelSize accept the first atlas, whose values then become the
  // reference. The common grid matters later: a matrix found with the PD atlas is applied to the
  // three tissue atlases.
  unsigned x = 0, y = 0, z = 0;
  float vx = 0, vy = 0, vz = 0;
  for (int k = 1; k <= 6; ++k) {
    const std::string path = m_Config.GetNeededFilesPath() + LesionsSegmentorImages::AtlasNames[k - 1] + ".kes.gz";
    if (!OpensOrReport(path)) return false;
    if (!FileExists(path)) {
      m_Messages.Error(path + " does not exist please check the Needed Files Path");
      return false;
    }
    std::unique_ptr<Image> atlas = steps::ReadImageOrReport(path, m_Messages);
    if (!atlas || !InputsUnchanged()) return false;
    if (!LesionsSegmentorImages::SameSize(*atlas, x, y, z) ||
        !LesionsSegmentorImages::SameVoxelSize(*atlas, vx, vy, vz)) {
      m_Messages.Error(path + " does not share the same size or voxel size with the other atlases.");
      return false;
    }
    if (k == 1) {
      x = atlas->xdim, y = atlas->ydim, z = atlas->zdim;
      vx = atlas->vx, vy = atlas->vy, vz = atlas->vz;
    }
    atlas->convertType(vox::WT_UNSIGNED_CHAR);
    m_Images.Atlases.setCopy(*atlas, k - 1);
    // Integer division gives 16, 33, 50, 66, 83 and 100 for the six atlases.
    dialog->Update(k * 100 / 6);
  }
  return true;
}

// Registers (or, with its stored matrix, resamples) sequence slot index + 2
// onto FST2 into Registered slot index.  The slot is filled only once the
// matrix is stored, so a failure leaves it as it was.
bool LesionsSegmentorSteps::RegisterSequence(int index, const std::string& name)
{
  // Both sequence slots must be filled, which ImaOnT2 ensures through CheckImaOri. Index 0 takes
  // T13D from slot 2 and index 1 takes T2FL from slot 3.
  Image* t2 = m_Images.Sequences[0];
  Image* floating = m_Images.Sequences[index + 2];
  std::unique_ptr<Image> result = steps::NewImageLike(*t2, vox::WT_FLOAT);
  const std::string trsf = Prefix() + name + ".trsf";
  const RecordedStep step = index == 0 ? RecordedStep::T1Matrix : RecordedStep::FlairMatrix;
  Matrix4 matrix;
  // A stored matrix that cannot be read, or that was found for images
  // written again since, is found again and rewritten, as on a first run:
  // resampling through an unread matrix would take voxel 0.
  if (Reusable(step, {trsf}) && matrix.Read(trsf)) {
    tarn::resampleKes(floating, result.get(), matrix.get());
  } else {
    // The order is fixed: drop the old record, note the sources, compute, write the matrix,
    // record. Taking the sources after the registration could credit the matrix to a file it was
    // not computed from.
    Forget(step);
    const std::vector<imagefile::SourceState> taken = TakeSources(step);
    try {
      // Leaves the registered image in result as well as the matrix, so this branch needs no
      // resampling of its own.
      tarn::registerKes(t2, floating, result.get(), matrix.get(), 5, 0, 7, 1);
    } catch (const vox::Exception& error) {
      m_Messages.Error("Registration of " + name + " failed: " + tarn::errorReason(error));
      return false;
    }
    if (!matrix.Write(trsf)) {
      m_Messages.Error(MatrixNotWritten(trsf));
      return false;
    }
    if (!Record(step, taken)) return false;
  }
  result->convertType(vox::WT_UNSIGNED_SHORT);
  m_Images.Registered.setCopy(*result, index);
  return true;
}

bool LesionsSegmentorSteps::ImaOnT2()
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  TraceLine("wxAutomaticLesionsSegmentorInteractor::ImaOnT2()");
  if (!CheckImaOri()) return false;
  // If only one slot is filled, the loop below does both again; a sequence whose stored matrix is
  // still good is then merely resampled.
  if (m_Images.Registered.count() == 0 || (m_Images.Registered[0] && m_Images.Registered[1])) return true;

  tarn::ProgressScope pulses(m_Pulses);
  std::unique_ptr<StepProgressDialog> dialog = m_Messages.OpenProgress(
      "Sequences registration on T2... (The first time, this step can take several minutes)");
  dialog->Update(0);
  const char* const names[2] = {"T13DonFST2", "T2FLonFST2"};
  for (int i = 0; i < 2; ++i) {
    if (!RegisterSequence(i, names[i])) return false;
    dialog->Update((i + 1) * 50);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Atlases and brain mask

bool LesionsSegmentorSteps::AtlasesOnT2()
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  TraceLine("wxAutomaticLesionsSegmentorInteractor::AtlasesOnT2()");
  if (!CheckImaOri() || !LoadAtlOri()) return false;
  tarn::KestraneSet& onT2 = m_Images.RegisteredAtlases;
  // The slots hold CSF, grey matter and white matter in that order. As in the other steps, a set
  // without slots counts as done.
  if (onT2.count() == 0 || (onT2[0] && onT2[1] && onT2[2])) return true;

  tarn::ProgressScope pulses(m_Pulses);
  Matrix4 c;
  std::unique_ptr<StepProgressDialog> dialog = m_Messages.OpenProgress(
      "Atlases registration on T2... (The first time, this step can take several minutes)");
  dialog->Update(0);
  Image* t2 = m_Images.Sequences[0];
  Image* pd = m_Images.Sequences[1];
  // Work images on the T2 grid. The first also receives the registered PD atlas while the matrix
  // is searched for, and is overwritten by the CSF atlas afterwards.
  std::unique_ptr<Image> resampled[3];
  for (auto& image : resampled) image = steps::NewImageLike(*t2, vox::WT_FLOAT);

  const std::string trsf = Prefix() + "atlases.trsf";
  if (!(Reusable(RecordedStep::AtlasMatrix, {trsf}) && c.Read(trsf))) {
    Forget(RecordedStep::AtlasMatrix);
    const std::vector<imagefile::SourceState> taken = TakeSources(RecordedStep::AtlasMatrix);
    // The PD atlas onto the PD sequence, rigidly then affinely; PD and T2
    // share their grid, so the product serves for T2.
    Matrix4 a, b;
    try {
      tarn::registerKes(pd, m_Images.Atlases[0], resampled[0].get(), a.get(), 5, 0, 10, 1);
      // Starts from the output of the rigid registration, so b describes only what remains to be
      // corrected after a. The same image is both input and output here.
      tarn::registerKes(pd, resampled[0].get(), resampled[0].get(), b.get(), 5, 0, 10, 3);
    } catch (const vox::Exception& error) {
      m_Messages.Error("Registration of the atlases failed: " + tarn::errorReason(error));
      return false;
    }
    // Joining both matrices lets each tissue atlas be resampled once from its original grid,
    // without the blur of a second interpolation. The product depends on the order of a and b.
    _mult_affine_mat(*a.get(), *b.get(), *c.get());
    if (!c.Write(trsf)) {
      m_Messages.Error(MatrixNotWritten(trsf));
      return false;
    }
    if (!Record(RecordedStep::AtlasMatrix, taken)) return false;
  }
  // Atlas slots 3, 4 and 5 (csf, gm, wm) become registered slots 0, 1 and 2.
  for (int k = 0; k < 3; ++k) {
    tarn::resampleKes(m_Images.Atlases[3 + k], resampled[k].get(), c.get());
    resampled[k]->convertType(vox::WT_UNSIGNED_CHAR);
    dialog->Update((k + 1) * 100 / 3);
  }
  // A loop of its own, so that no slot is filled until all three atlases are resampled and
  // converted.
  for (int k = 0; k < 3; ++k) onT2.setCopy(*resampled[k], k);
  return true;
}

bool LesionsSegmentorSteps::MaskOnT2()
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  TraceLine("wxAutomaticLesionsSegmentorInteractor::MaskOnT2()");
  // Run before looking for a held mask, so that a caller of MaskOnT2 can count on the sequences,
  // the registered images and the atlases too, and not only on Results[0].
  if (!AtlasesOnT2() || !ImaOnT2()) return false;
  if (m_Images.Results[0]) return true;

  const std::string path = Prefix() + "MASKonFST2.kes.gz";
  if (Reusable(RecordedStep::BrainMask, {path})) {
    // A mask that no longer reads gives null here, and control falls through to compute it again
    // in this same run.
    if (std::unique_ptr<Image> mask = ReadOwnResult(path)) {
      mask->convertType(vox::WT_UNSIGNED_CHAR);
      m_Images.Results.setCopy(*mask, 0);
      return true;
    }
  }
  Forget(RecordedStep::BrainMask);
  const std::vector<imagefile::SourceState> taken = TakeSources(RecordedStep::BrainMask);

  tarn::ProgressScope pulses(m_Pulses);
  std::unique_ptr<StepProgressDialog> dialog =
      m_Messages.OpenProgress("Skull-stripping in progress... (This step can take several minutes)");
  dialog->Update(0);
  // These calls change the held images themselves, not copies, so later steps see the converted
  // types.
  m_Images.Registered[0]->convertType(vox::WT_UNSIGNED_SHORT);
  m_Images.Registered[1]->convertType(vox::WT_UNSIGNED_SHORT);
  m_Images.Sequences[0]->convertType(vox::WT_UNSIGNED_SHORT);
  m_Images.Sequences[1]->convertType(vox::WT_UNSIGNED_SHORT);
  for (int k = 0; k < 3; ++k) m_Images.RegisteredAtlases[k]->convertType(vox::WT_UNSIGNED_CHAR);

  std::unique_ptr<Image> mask;
  try {
    // Only the registered T2FL image drives the skull-stripping. The atlases go in as grey matter,
    // white matter, CSF, which is not their slot order.
    vox::Kestrane* inputs[1] = {m_Images.Registered[1]};
    tarn::EmBrainMask em(m_Images.RegisteredAtlases[1], m_Images.RegisteredAtlases[2], m_Images.RegisteredAtlases[0],
                         inputs, 1, 1000, 30, "", "", 1e-6);
    dialog->Update(25);
    em.loop();
    em.writeFinalClassification();
    em.writeFinalBrainMask();
    dialog->Update(75);
    // The mask is used after em has gone out of scope at the end of the try block, so ownership is
    // taken here.
    mask.reset(em.getBrainMask());
  } catch (const std::exception& error) {
    // No mask is written: a later run would take it for a finished one.
    m_Messages.Error("Skull-stripping failed: " + tarn::errorReason(error));
    return false;
  }
  mask->convertType(vox::WT_UNSIGNED_CHAR);
  // The file comes first, then its record, then the slot: a change of the inputs found by Record
  // leaves Results[0] empty.
  mask->write(path.c_str());
  if (!Record(RecordedStep::BrainMask, taken)) return false;
  m_Images.Results.setCopy(*mask, 0);
  dialog->Update(100);
  return true;
}

// ---------------------------------------------------------------------------
// Classification passes

namespace {

// What differs between the two classification passes.
struct Pass {
  int number;       // 1 or 2
  const char* tag;  // "EM1_" or "EM2_"
  const char* name; // "First" or "Second", for the traces
};
// Entry 0 is a filler that lets the pass number serve as index, so callers must pass 1 or 2.
const Pass Passes[3] = {{0, "", ""}, {1, "EM1_", "First"}, {2, "EM2_", "Second"}};

// The link between two steps: the classification has to leave these six files, and OutlierStep
// loads them as its model.
const char* const ParameterFiles[6] = {"covariancesPure.txt", "covariancesPVE.txt", "meansPure.txt",
                                       "meansPVE.txt",        "priorPure.txt",      "priorPVE.txt"};

// The T2, PD and T1 images of a pass.
void passImages(LesionsSegmentorImages& images, int pass, vox::Kestrane* out[3])
{
  // The order is T2, PD, T1 in both passes. Pass 1 works on the sequences as loaded, with the T1
  // registered on T2; pass 2 works on their bias-corrected versions. The pointers remain the
  // property of the sets.
  if (pass == 1) {
    out[0] = images.Sequences[0];
    out[1] = images.Sequences[1];
    out[2] = images.Registered[0];
  } else {
    out[0] = images.Unbiased[0];
    out[1] = images.Unbiased[1];
    out[2] = images.Unbiased[2];
  }
}

}  // namespace

bool LesionsSegmentorSteps::ClassificationStep(int passNumber)
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  const Pass& pass = Passes[passNumber];
  TraceLine(std::string("wxAutomaticLesionsSegmentorInteractor::") + pass.name + "Seg()");
  if (!MaskOnT2()) return false;
  // Unbias runs the whole first pass when its images are not stored, which brings control back
  // into this method with pass 1. The recursion ends there, since pass 1 does not call Unbias.
  if (pass.number == 2 && !Unbias()) return false;

  vox::Kestrane* inputs[3];
  // Fetched only now because the calls above may have just filled these slots.
  passImages(m_Images, pass.number, inputs);
  // Done before the reuse test: OutlierStep converts nothing itself and needs these types also
  // when the stored parameters are kept.
  for (vox::Kestrane* image : inputs) image->convertType(vox::WT_UNSIGNED_SHORT);
  for (int k = 0; k < 3; ++k) m_Images.RegisteredAtlases[k]->convertType(vox::WT_UNSIGNED_CHAR);
  m_Images.Results[0]->convertType(vox::WT_UNSIGNED_CHAR);
  m_Messages.Repaint();

  const std::string prefix = Prefix();
  const RecordedStep step = pass.number == 1 ? RecordedStep::Parameters1 : RecordedStep::Parameters2;
  std::vector<std::string> stored;
  for (const char* name : ParameterFiles) stored.push_back(prefix + pass.tag + name);
  // On reuse nothing is loaded into memory; OutlierStep reads the parameters from their files.
  if (Reusable(step, stored)) return true;
  Forget(step);
  const std::vector<imagefile::SourceState> taken = TakeSources(step);

  const std::string folder =
      DatabaseExamFolder(m_Config.GetDatabasePath(), m_Config.GetPatientID(), m_Config.GetExamDate()) +
      GetPathSeparator();
  // The classification takes folder and name prefix apart. Joined, they must give the same path as
  // prefix + pass.tag, because that is where the test after the call looks for the parameter
  // files.
  const std::string classificationPrefix =
      m_Config.GetPatientID() + "_" + m_Config.GetExamDate() + "_" + pass.tag;
  m_Messages.Repaint();

  tarn::ProgressScope pulses(m_Pulses);
  if (pass.number == 1) {
    // Only pass 1 stores its inputs. They follow the argument order of the classification: rvim1
    // is the T1 image, rvim2 the T2 and rvim3 the PD.
    m_Images.RegisteredAtlases[1]->write((prefix + "rvatlgm.kes.gz").c_str());
    m_Images.RegisteredAtlases[2]->write((prefix + "rvatlwm.kes.gz").c_str());
    m_Images.RegisteredAtlases[0]->write((prefix + "rvatlcsf.kes.gz").c_str());
    inputs[2]->write((prefix + "rvim1.kes.gz").c_str());
    inputs[0]->write((prefix + "rvim2.kes.gz").c_str());
    inputs[1]->write((prefix + "rvim3.kes.gz").c_str());
    m_Images.Results[0]->write((prefix + "rvmask.kes.gz").c_str());
  }
  // The arguments are ordered differently from the sets: atlases as grey matter, white matter,
  // CSF, then images as T1, T2, PD. A swap would still compile and would give wrong classes.
  tarn::runEmBrainNew(m_Images.RegisteredAtlases[1], m_Images.RegisteredAtlases[2], m_Images.RegisteredAtlases[0],
                      inputs[2], inputs[0], inputs[1], m_Images.Results[0], classificationPrefix, folder, 10);
  // The classification answers true even when it could not start; without
  // its parameter files the outliers and every later step would fail.
  for (const char* name : ParameterFiles)
    if (!FileExists(prefix + pass.tag + name)) {
      m_Messages.Error("Tissue classification failed: EmBrainNew: initialization failed.");
      return false;
    }
  return Record(step, taken);
}

bool LesionsSegmentorSteps::OutlierStep(int passNumber)
{
  // This step does not run the classification itself. It relies on ClassificationStep of the same
  // pass having run before it, for the parameter files, the brain mask, the atlases and the
  // images.
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  const Pass& pass = Passes[passNumber];
  TraceLine(std::string("wxAutomaticLesionsSegmentorInteractor::") + pass.name + "Out()");
  const std::string base = Prefix() + pass.tag;
  const char* const outputs[12] = {"CSF.kes.gz",   "GM.kes.gz",    "WM.kes.gz",        "PVE.kes.gz",
                                   "PVE_0.kes.gz", "PVE_1.kes.gz", "PVE_2.kes.gz",     "PVE_3.kes.gz",
                                   "PVE_4.kes.gz", "PVE_5.kes.gz", "Light_bin.kes.gz", "Dark_bin.kes.gz"};
  // Each pass has its own record, so redoing one does not by itself discard the other.
  const RecordedStep step = pass.number == 1 ? RecordedStep::Classes1 : RecordedStep::Classes2;
  std::vector<std::string> stored;
  for (const char* name : outputs) stored.push_back(base + name);
  if (Reusable(step, stored)) return true;
  Forget(step);
  const std::vector<imagefile::SourceState> taken = TakeSources(step);

  vox::Kestrane* inputs[3];
  passImages(m_Images, pass.number, inputs);
  tarn::EmMatrix meansPure, priorPure, meansPVE, priorPVE;
  tarn::EmCovarianceMatrix::Set covariancesPure, covariancesPVE;
  // A parameter file cut short or changed is named, and the classification
  // that wrote it is made again on the next run.
  std::string reading;
  try {
    for (const auto& [name, matrix] : {std::pair<const char*, tarn::EmMatrix*>{"meansPure.txt", &meansPure},
                                       {"priorPure.txt", &priorPure},
                                       {"meansPVE.txt", &meansPVE},
                                       {"priorPVE.txt", &priorPVE}}) {
      // Set before each load so that the catch block knows which of the six files failed.
      reading = base + name;
      matrix->load(reading);
    }
    reading = base + "covariancesPure.txt";
    covariancesPure = tarn::EmCovarianceMatrix::load(reading);
    reading = base + "covariancesPVE.txt";
    covariancesPVE = tarn::EmCovarianceMatrix::load(reading);
  } catch (const vox::Exception& error) {
    // The record of this step is already gone; here the one of the classification goes too,
    // because only that step can write the parameter file again.
    Forget(pass.number == 1 ? RecordedStep::Parameters1 : RecordedStep::Parameters2);
    m_Messages.Error(ResultNotRead(reading, error));
    return false;
  }

  tarn::ProgressScope pulses(m_Pulses);
  // The atlases go in as white matter, grey matter, CSF, another order than runEmBrainNew takes,
  // while the images stay T2, PD, T1.
  ComputeOutliers outliers(m_Images.RegisteredAtlases[2], m_Images.RegisteredAtlases[1], m_Images.RegisteredAtlases[0],
                           m_Images.Results[0], inputs, 3, meansPure, covariancesPure, priorPure, meansPVE,
                           covariancesPVE, priorPVE, 6.0);
  if (!outliers.initialized()) {
    // It would write nothing, and the binarisation would read missing files.
    m_Messages.Error("Outlier detection failed: ComputeOutliers: initialization failed.");
    return false;
  }
  // The classification has to run before any of the writes below, which store its outcome.
  outliers.computeClassification();
  outliers.writeOutGM(base + "GM.kes.gz");
  outliers.writeOutWM(base + "WM.kes.gz");
  outliers.writeOutCSF(base + "CSF.kes.gz");
  outliers.writeOutPVE(base + "PVE.kes.gz");
  outliers.writeOutLight(base + "Light_bin.kes.gz");
  outliers.writeOutDark(base + "Dark_bin.kes.gz");
  // Given the bare prefix and not a file name, since it stands for the six files PVE_0 to PVE_5
  // that the reuse test expects.
  outliers.writeOutPVEClasses(base);
  return Record(step, taken);
}

namespace {

// Why the nine class images, made 16-bit scalar by the conversion, cannot
// be binarised together (empty when they can): each must have the first
// one's size, with axes of at most 65535 voxels.
std::string UnfitClassImage(const tarn::KestraneSet& classes, const std::string& base)
{
  // All nine slots must be filled. Testing the axes of the first image is enough, because the
  // others are then required to have the same size.
  const vox::Kestrane& first = *classes[0];
  constexpr unsigned largestAxis = 65535;
  if (first.xdim > largestAxis || first.ydim > largestAxis || first.zdim > largestAxis)
    return base + ClassNames[0] + ".kes.gz has an axis of more than 65535 voxels.";
  for (int i = 0; i < 9; ++i) {
    const vox::Kestrane& image = *classes[i];
    if (image.xdim != first.xdim || image.ydim != first.ydim || image.zdim != first.zdim)
      return base + ClassNames[i] + ".kes.gz does not share the size of " + base + ClassNames[0] + ".kes.gz.";
  }
  return "";
}

}  // namespace

bool LesionsSegmentorSteps::BinarisationStep(int passNumber)
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  const Pass& pass = Passes[passNumber];
  TraceLine(std::string("wxAutomaticLesionsSegmentorInteractor::") + pass.name + "Bin()");
  const std::string prefix = Prefix();
  const std::string base = prefix + pass.tag;
  std::vector<std::string> stored;
  // The position in this list fixes the slot: entry i goes with Results slot i + 1, so GM is slot
  // 1, WM 2, CSF 3, and PVE_0 to PVE_5 are slots 4 to 9.
  for (const char* name : ClassNames) stored.push_back(base + name + "_bin.kes.gz");
  stored.push_back(prefix + "MASK_EQUAL_bin.kes.gz");
  // These two maps are written later, by ComputeSeg. Listing them here means that a run that
  // stopped before writing them has its pass-2 masks made again.
  if (pass.number == 2) {
    stored.push_back(prefix + "FST2_CSF7.kes.gz");
    stored.push_back(prefix + "FST2_GM7.kes.gz");
  }
  const RecordedStep step = pass.number == 1 ? RecordedStep::Masks1 : RecordedStep::Masks2;
  bool found = Reusable(step, stored);

  // Until the masks of this pass are all in place, slots 1 to 10 belong to
  // no pass.
  m_Images.ResultsPass = 0;
  for (int i = 0; found && i < 9; ++i) {
    std::unique_ptr<Image> mask = ReadOwnResult(stored[static_cast<size_t>(i)]);
    // One mask that does not read turns the reuse into a full computation. The slots already
    // overwritten do no harm, as all of them are filled again below.
    found = mask != nullptr;
    if (!found) break;
    mask->convertType(vox::WT_UNSIGNED_CHAR);
    m_Images.Results.setCopy(*mask, i + 1);
  }
  if (found) {
    m_Images.ResultsPass = pass.number;
    return true;
  }
  Forget(step);
  const std::vector<imagefile::SourceState> taken = TakeSources(step);

  tarn::KestraneSet classes;
  classes.allocate(9);
  for (int i = 0; i < 9; ++i) {
    // A class image that does not read is named; the outlier step that
    // wrote it is made again on the next run.
    const std::string name = base + ClassNames[i] + ".kes.gz";
    try {
      classes.load(name, i);
    } catch (const vox::Exception& error) {
      // The class images come from the outlier step, so it is the record of that step that has to
      // go.
      Forget(pass.number == 1 ? RecordedStep::Classes1 : RecordedStep::Classes2);
      m_Messages.Error(ResultNotRead(name, error));
      return false;
    }
    classes[i]->convertType(vox::WT_UNSIGNED_SHORT);
  }
  // classification2bool refuses such class images with a line on the
  // standard output and leaves the result slots as they were (empty, or the
  // other pass's masks): the step stops here instead, with nothing written.
  const std::string refused = UnfitClassImage(classes, base);
  if (!refused.empty()) {
    m_Messages.Error("Binarisation failed: " + refused);
    return false;
  }
  // Turns classes 0 to 8 into nine masks from Results slot 1 onwards; the tie mask lands behind
  // them in slot 10. Slot 0, the brain mask, is left alone.
  classification2bool(classes, 0, 8, m_Images.Results, 1);
  for (int slot = 1; slot <= 9; ++slot) {
    m_Images.Results[slot]->convertType(vox::WT_UNSIGNED_CHAR);
    m_Images.Results[slot]->write(stored[static_cast<size_t>(slot - 1)].c_str());
  }
  m_Images.Results[10]->convertType(vox::WT_UNSIGNED_CHAR);
  m_Images.Results[10]->write((prefix + "MASK_EQUAL_bin.kes.gz").c_str());
  if (!Record(step, taken)) return false;
  // Set last, so that a failed write of the record or a changed input leaves the masks unclaimed
  // and Seg does not take them for finished ones.
  m_Images.ResultsPass = pass.number;
  return true;
}

// Within a pass the order is Seg, Out, Bin: the second reads the parameter files of the first, and
// the third reads the class images of the second. None of the three calls the one before it.
bool LesionsSegmentorSteps::FirstSeg() { return ClassificationStep(1); }
bool LesionsSegmentorSteps::FirstOut() { return OutlierStep(1); }
bool LesionsSegmentorSteps::FirstBin() { return BinarisationStep(1); }
bool LesionsSegmentorSteps::SecondSeg() { return ClassificationStep(2); }
bool LesionsSegmentorSteps::SecondOut() { return OutlierStep(2); }
bool LesionsSegmentorSteps::SecondBin() { return BinarisationStep(2); }

// ---------------------------------------------------------------------------
// Bias correction

bool LesionsSegmentorSteps::Unbias()
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  // All three are needed; with one missing, the stored files are tried and then the correction
  // itself.
  if (m_Images.Unbiased[0] && m_Images.Unbiased[1] && m_Images.Unbiased[2]) return true;
  const std::string prefix = Prefix();
  if (Reusable(RecordedStep::Unbias, {prefix + "T13DonFST2_unbias.kes.gz", prefix + "FST2_unbias.kes.gz",
                                      prefix + "FSDP_unbias.kes.gz"})) {
    if (LoadIma("FST2_unbias") && LoadIma("FSDP_unbias") && LoadIma("T13DonFST2_unbias")) return true;
    // The image that did not load was named; the next run makes all three
    // again.
    Forget(RecordedStep::Unbias);
    return false;
  }
  // Dropped before the first pass starts, so that a failure anywhere below leaves no record for
  // corrected images of an earlier run.
  Forget(RecordedStep::Unbias);

  std::unique_ptr<StepProgressDialog> dialog =
      m_Messages.OpenProgress("Unbias Sequences... (The first time, this step can take several minutes)");
  dialog->Update(0);
  // The first pass exists to supply the tissue masks for the correction. Its classification step
  // also makes sure of the brain mask and the registered T1 used below.
  if (!FirstSeg()) return false;
  dialog->Update(30);
  if (!FirstOut()) return false;
  dialog->Update(50);
  if (!FirstBin()) return false;
  dialog->Update(70);
  // The steps above made what the correction reads: its sources as they
  // are now.
  const std::vector<imagefile::SourceState> taken = TakeSources(RecordedStep::Unbias);

  tarn::ProgressScope pulses(m_Pulses);
  // The grey-matter and white-matter masks that FirstBin has just left in slots 1 and 2; the
  // second pass will overwrite them.
  vox::Kestrane* segmentations[2] = {m_Images.Results[1], m_Images.Results[2]};
  const struct {
    vox::Kestrane* image;
    const char* name;
    int progress;
  } rows[3] = {{m_Images.Registered[0], "T13DonFST2", 80}, {m_Images.Sequences[0], "FST2", 90},
               {m_Images.Sequences[1], "FSDP", 90}};
  // The corrected FSDP, written last, is what the reuse test above needs
  // with the other two.
  for (const auto& row : rows) {
    // Each image gets a correction of its own within the brain mask. The outcome goes to files,
    // and the Unbiased slots are filled only by the LoadIma calls further down.
    tarn::BiasCorrection correction(row.image, segmentations, 2, m_Images.Results[0], 4);
    correction.unbias();
    correction.writeBiasField(prefix + row.name + "_FIELD.kes.gz");
    correction.writeUnbiasedImage(prefix + row.name + "_unbias.kes.gz");
    dialog->Update(row.progress);
  }
  if (!Record(RecordedStep::Unbias, taken)) return false;
  // The second pass needs all three: a reload that fails ends the step.
  const bool loaded[3] = {LoadIma("FST2_unbias"), LoadIma("FSDP_unbias"), LoadIma("T13DonFST2_unbias")};
  // The three loads stand in an array and not in a chain of &&, so all are tried and each failing
  // image gets its own message.
  if (!(loaded[0] && loaded[1] && loaded[2])) return false;
  m_Messages.Repaint();

  const char* const passOneFiles[20] = {
      "EM1_GM_bin.kes.gz",    "EM1_WM_bin.kes.gz",    "EM1_CSF_bin.kes.gz",   "EM1_PVE_0_bin.kes.gz",
      "EM1_PVE_1_bin.kes.gz", "EM1_PVE_2_bin.kes.gz", "EM1_PVE_3_bin.kes.gz", "EM1_PVE_4_bin.kes.gz",
      "EM1_PVE_5_bin.kes.gz", "EM1_GM.kes.gz",        "EM1_WM.kes.gz",        "EM1_CSF.kes.gz",
      "EM1_PVE_0.kes.gz",     "EM1_PVE_1.kes.gz",     "EM1_PVE_2.kes.gz",     "EM1_PVE_3.kes.gz",
      "EM1_PVE_4.kes.gz",     "EM1_PVE_5.kes.gz",     "MASK_EQUAL_bin.kes.gz", "EM1_PVE.kes.gz"};
  // Reached only once the corrected images are stored, recorded and loaded. The EM1_ parameter
  // files are not in the list, so a later first pass can keep its classification and has to redo
  // just the outliers and masks. The tie mask has the same file name in both passes.
  for (const char* name : passOneFiles) RemoveFileIfExists(prefix + name);
  dialog->Update(100);
  return true;
}

// ---------------------------------------------------------------------------
// Brain segmentation and tissue maps

bool LesionsSegmentorSteps::Seg()
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  TraceLine("wxAutomaticLesionsSegmentorInteractor::Seg()");
  // Filled slots alone prove nothing, since the first pass uses the same ones; ResultsPass tells
  // whose masks they are.
  bool held = m_Images.ResultsPass == 2;
  for (int slot = 1; slot <= 10; ++slot) held = held && m_Images.Results[slot];
  if (held) return true;

  std::unique_ptr<StepProgressDialog> dialog = m_Messages.OpenProgress(
      "CSF, GM, WM masks evaluations... (The first time, this step can take several minutes)");
  dialog->Update(0);
  // This call pulls in everything before it: sequences, atlases, brain mask and, through Unbias,
  // the first pass.
  if (!SecondSeg()) return false;
  dialog->Update(25);
  if (!SecondOut()) return false;
  dialog->Update(50);
  if (!SecondBin()) return false;
  dialog->Update(75);
  // Runs also when the masks were taken from stored files, so both maps are written again from the
  // masks now held.
  if (!ComputeSeg()) return false;
  dialog->Update(100);
  return true;
}

bool LesionsSegmentorSteps::ComputeSeg()
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  TraceLine("wxAutomaticLesionsSegmentorInteractor::ComputeSeg()");
  // The maps are made of pass-2 masks only.
  if (m_Images.ResultsPass != 2) return false;
  // Slot 2, the white-matter mask, enters neither map and is not asked for.
  for (int slot : {1, 3, 4, 5, 6, 7, 8, 9})
    if (!m_Images.Results[slot]) return false;
  const Image& shape = *m_Images.Results[1];
  std::unique_ptr<Image> work = steps::NewImageLike(shape, vox::WT_FLOAT);
  const std::string prefix = Prefix();

  // map = (7 pure + sum of weight x PVE mask) / 7
  auto map = [&](int pureSlot, const double (&weights)[6], const char* name) {
    std::unique_ptr<Image> sum = steps::NewImageLike(shape, vox::WT_FLOAT);
    vox::add(sum.get(), m_Images.Results[pureSlot]);
    vox::mulByScalar(sum.get(), 7.0);
    vox::fill(work.get(), 0.0);
    for (int k = 0; k < 6; ++k) {
      // The mask is weighted in the work image, so the one in Results keeps its values for later
      // steps. The work image has to be back at 0 before the next class is added.
      vox::add(work.get(), m_Images.Results[4 + k]);
      vox::mulByScalar(work.get(), weights[k]);
      vox::add(sum.get(), work.get());
      vox::fill(work.get(), 0.0);
    }
    vox::divByScalar(sum.get(), 7.0);
    sum->write((prefix + name).c_str());
  };
  // The two weights of a class add up to 7. With masks of 0 and 1, a voxel of PVE_0 gets 6/7,
  // about 0.86, in the grey-matter map and 1/7, about 0.14, in the CSF map; PVE_2 gives 4/7 and
  // 3/7. A pure grey-matter voxel gets 7/7 = 1 in the first map and 0 in the second.
  map(1, {6.0, 5.0, 4.0, 3.0, 2.0, 1.0}, "FST2_GM7.kes.gz");
  map(3, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, "FST2_CSF7.kes.gz");
  return true;
}

// ---------------------------------------------------------------------------
// Region of interest and lesion mask (StepsLesions.cpp)

bool LesionsSegmentorSteps::OnToolBarResuT1o()
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  TraceLine("wxAutomaticLesionsSegmentorInteractor::OnToolBarResuT1o()");
  // Ensures that the pass-2 masks are in Results and both maps are on disk before the region is
  // computed.
  if (!Seg()) return false;
  return RegionOfInterest();
}

bool LesionsSegmentorSteps::OnToolBarResuT2FL()
{
  const StepEntry started(*this);
  if (!started.Ready()) return false;
  TraceLine("wxAutomaticLesionsSegmentorInteractor::OnToolBarResuT2FL()");
  // As the outermost step this starts the whole chain. After an earlier run on unchanged inputs,
  // the nested steps find their images held or stored and return quickly.
  if (!OnToolBarResuT1o()) return false;
  return LesionMask();
}

}  // namespace als
