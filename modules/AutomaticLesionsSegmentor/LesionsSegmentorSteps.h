// The pipeline of the automatic lesion segmentation, from the sequences of
// one exam to its lesion mask, without any window.
//
// Each step first runs the step it needs, so one call runs the chain back to
// the first result that is missing or out of date; every result is kept as
// a file in the exam folder (image prefix + name) and in the image sets.  A
// step whose files exist and whose record of sources (StepsSupport.h) says
// that the files it read are unchanged only loads them; otherwise it runs
// again, and so does every step after it.  Every file is written complete
// or not at all (written to a temporary name, then renamed); a step removes
// its record before it runs and writes it after its last file, so a step
// that stops half-way leaves nothing a later run would trust.  A stored
// result that does not read is made again: by its own step at once (its
// name on the standard output), or, found by a later step, named in that
// step's error and made again on the next run.
//
//   LoadIma, CheckImaOri, LoadAtlOri, ImaOnT2    sequences and atlases, T1 and
//                                                T2-FLAIR registered on T2
//   AtlasesOnT2, MaskOnT2                        atlases on T2, "MASKonFST2"
//   FirstSeg, FirstOut, FirstBin                 classification pass 1 ("EM1_")
//   Unbias                                       bias-corrected T2, PD, T1
//   SecondSeg, SecondOut, SecondBin              classification pass 2 ("EM2_")
//   Seg, ComputeSeg                              pass 2 and "FST2_GM7", "FST2_CSF7"
//   OnToolBarResuT1o                             region of interest "FST2_MASK_26"
//   OnToolBarResuT2FL                            lesion mask "FST2ROIAUTO"
//
// Image sets filled for another image prefix or needed-files folder than the
// configuration's, or before one of the exam's sequences or atlases was
// written again (Rotate, a replacing import), are emptied as the first step
// of a run starts.  A sequence or atlas written again while a run holds
// images read from it stops the run, with an error that names the file.
// A step records the identities of its sources as they were before it read
// them, so a source replaced while it ran leaves its results stale.
//
// A step answers false after it (or a step it ran) has shown why through
// StepMessages::Error.  Exceptions of the libraries (vox::Exception, the
// classification's, std::bad_alloc) that the steps do not turn into a
// message pass to the caller, whose handler shows them; every progress
// dialog a step opened is closed on the way out.
#pragma once

#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorImages.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorConfig.h"

#include "vox/Kestrane.h"
#include "vox/imagefile/ResultSources.h"

#include "tarn/Progress.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

// The module's own names, apart from the other modules' steps and messages.
namespace als {

// A "Please wait" dialog opened by a step; destroying it closes the dialog.
class StepProgressDialog
{
public:
  virtual ~StepProgressDialog();
  // Moves the bar to value (0 to 100); the message stays.
  virtual void Update(int value) = 0;
};

// What the steps show the user.  The module maps it to its message boxes and
// progress dialogs; the tests record it.
enum class RecordedStep;
struct StepSources;

class StepMessages
{
public:
  virtual ~StepMessages();
  // An error box with this text.
  virtual void Error(const std::string& text) = 0;
  // A progress dialog titled "Please wait" with this message, range 100,
  // application-modal, smooth, hidden at 100, at 0; closed when the returned
  // object is destroyed.  Dialogs may nest (a step inside another's).
  virtual std::unique_ptr<StepProgressDialog> OpenProgress(const std::string& message) = 0;
  // A full repaint of the module window between two parts of a step.
  virtual void Repaint() {}
};

class LesionsSegmentorSteps
{
public:
  // The configuration (image prefix, needed-files folder, Trace), the image
  // sets (with their slot counts), the messages and the sink that the long
  // library calls pulse (null for none) stay the caller's and outlive the
  // steps.
  LesionsSegmentorSteps(wxAutomaticLesionsSegmentorConfig& config, LesionsSegmentorImages& images,
                        StepMessages& messages, tarn::ProgressSink* pulses = nullptr);
  LesionsSegmentorSteps(const LesionsSegmentorSteps&) = delete;
  LesionsSegmentorSteps& operator=(const LesionsSegmentorSteps&) = delete;
  virtual ~LesionsSegmentorSteps();

  // Sequences and registration on T2.
  // One image of the exam folder into its slot, unsigned 16-bit: "FST2",
  // "FSDP", "T13D", "T2FL" (Sequences 0-3) or "FST2_unbias", "FSDP_unbias",
  // "T13DonFST2_unbias" (Unbiased 0-2).
  bool LoadIma(const std::string& code);
  // FST2, FSDP, T13D and T2FL held (the missing ones loaded).
  bool CheckImaOri();
  // The six atlases of the needed-files folder held, unsigned 8-bit.
  bool LoadAtlOri();
  // T13D and T2FL on FST2 (Registered 0, 1), registered once and stored as
  // "T13DonFST2.trsf", "T2FLonFST2.trsf"; later runs only resample.
  bool ImaOnT2();

  // Atlases and brain mask.
  // CSF, grey- and white-matter atlases on FST2 (RegisteredAtlases 0-2),
  // through "atlases.trsf" (registered once).
  bool AtlasesOnT2();
  // The brain mask "MASKonFST2" (Results 0).
  bool MaskOnT2();

  // Classification passes: EM classification, outliers, binary masks
  // (Results 1-9 and the tie mask 10).
  bool FirstSeg();
  bool FirstOut();
  bool FirstBin();
  bool SecondSeg();
  bool SecondOut();
  bool SecondBin();

  // Bias correction of T13DonFST2, FST2 and FSDP from the pass-1 masks
  // (Unbiased 0-2); deletes the pass-1 class images afterwards.
  bool Unbias();
  // Pass 2 and the tissue maps "FST2_GM7" and "FST2_CSF7".
  bool Seg();
  bool ComputeSeg();

  // Region of interest on T2 (Results 11, "FST2_MASK_26").
  bool OnToolBarResuT1o();
  // Lesion mask on T2 (Results 12, "FST2ROIAUTO").
  bool OnToolBarResuT2FL();

  // Before a tool runs the steps up to `last`: every file they read or
  // reuse, and each of `results`, that is there but cannot be opened
  // (another user's file mode) is named with the system's reason, and
  // nothing runs (false).
  bool FilesOpen(RecordedStep last, const std::vector<std::string>& results);

  // Deletes the file when it exists; a failed deletion is ignored.
  static void RemoveFileIfExists(const std::string& path);
  // A name exists when it can be opened for reading (a folder passes too).
  static bool FileExists(const std::string& path);

private:
  bool ClassificationStep(int pass);
  bool OutlierStep(int pass);
  bool BinarisationStep(int pass);
  bool RegisterSequence(int index, const std::string& name);
  bool RegionOfInterest();
  bool LesionMask();
  void TraceLine(const std::string& text) const;
  std::string Prefix() const;
  // The record of a step's sources, for this exam.
  StepSources Sources(RecordedStep step) const;
  // True when every stored file reads whole and the step's record is
  // current.
  bool Reusable(RecordedStep step, const std::vector<std::string>& stored) const;
  // Removes the step's record: its results are made again.
  void Forget(RecordedStep step) const;
  // The step's sources as it starts to make its results, before it reads
  // them: the held images' files as they were read, the others as they are.
  std::vector<imagefile::SourceState> TakeSources(RecordedStep step) const;
  // Writes the step's record from them after its results; false after the
  // error, or when an input was written again meanwhile (InputsUnchanged).
  bool Record(RecordedStep step, const std::vector<imagefile::SourceState>& taken);
  // A step's own stored result read for reuse; null, with a line on the
  // standard output, when it does not read (the step then makes it again).
  std::unique_ptr<vox::Kestrane> ReadOwnResult(const std::string& path) const;
  // A result of an earlier step read by a later one; null after an error
  // that names it, the earlier step's record removed.
  std::unique_ptr<vox::Kestrane> ReadResultOf(RecordedStep step, const std::string& path);
  static std::string ResultNotRead(const std::string& path, const std::exception& error);
  // The line on the standard output for a stored result made again.
  static void TraceMadeAgain(const std::string& path, const std::string& reason);
  // False after naming a file that is there but cannot be opened; the
  // missing one's message is the caller's.
  bool OpensOrReport(const std::string& path);
  // Every step starts here: image sets filled for another image prefix or
  // needed-files folder (another exam, database or atlas folder) are
  // emptied, so nothing of theirs is used or written under this prefix.
  void ForgetOtherExam();
  // False, after an error that names it, when one of the exam's sequences
  // or atlases was written again or removed since the images held were
  // read: the run stops rather than mix images of two files.
  bool InputsUnchanged();
  // Opens every step: the first step of a run forgets the images of
  // another exam (or of inputs written again since); a step it runs stops
  // instead when an input changed under the run.
  class StepEntry
  {
  public:
    explicit StepEntry(LesionsSegmentorSteps& steps);
    ~StepEntry();
    StepEntry(const StepEntry&) = delete;
    StepEntry& operator=(const StepEntry&) = delete;
    bool Ready() const { return m_Ready; }

  private:
    LesionsSegmentorSteps& m_Steps;
    bool m_Ready = false;
  };

  wxAutomaticLesionsSegmentorConfig& m_Config;
  LesionsSegmentorImages& m_Images;
  StepMessages& m_Messages;
  tarn::ProgressSink* m_Pulses;
  // How many steps are running, one inside another.
  int m_Depth = 0;
};

}  // namespace als
