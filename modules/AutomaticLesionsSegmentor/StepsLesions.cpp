// The last two steps: the region of interest found on the bias-corrected T1
// image, and the lesion mask from the block-corrected T2-FLAIR image.
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"
#include "modules/AutomaticLesionsSegmentor/StepsSupport.h"

#include "tarn/ErrorReason.h"
#include "tarn/Matrix4.h"
#include "tarn/FlairDebias.h"
#include "tarn/IntensitySteps.h"
#include "tarn/Registration.h"
#include "tarn/StoredResult.h"

#include "vox/kernels/ConnectedComponents.h"
#include "vox/kernels/ConnectingElement.h"
#include "vox/kernels/Threshold.h"
#include "vox/morphology/Morphology.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>

namespace als {

using steps::Image;
using tarn::Matrix4;

namespace {

template <class T> T* voxels(Image& image) { return static_cast<T*>(image.data); }
template <class T> const T* voxels(const Image& image) { return static_cast<const T*>(image.data); }

// Class statistics of one image inside a mask; an empty mask (or another
// refusal of the statistics) is reported and gives false, writing nothing.
bool classStatistics(Image* image, const Image* mask, const std::string& prefix, StepMessages& messages)
{
  Image* images[1] = {image};
  try {
    tarn::computeClassStatistics(images, 1, mask, prefix);
  } catch (const vox::Exception& error) {
    messages.Error("The class statistics " + prefix + " cannot be computed: " + tarn::errorReason(error));
    return false;
  }
  return true;
}

// What the stages of one step share: the exam's image prefix, the image
// sets, the messages, the step's progress dialog and the trace flag.
struct StageContext {
  StageContext(const std::string& prefix_, LesionsSegmentorImages& images_, StepMessages& messages_,
               StepProgressDialog& dialog_, bool trace_)
      : prefix(prefix_), images(images_), messages(messages_), dialog(dialog_), trace(trace_)
  {
  }
  void TraceLine(const std::string& text) const
  {
    if (trace) std::cout << text << std::endl;
  }

  const std::string prefix;
  LesionsSegmentorImages& images;
  StepMessages& messages;
  StepProgressDialog& dialog;
  const bool trace;
};

// ---------------------------------------------------------------------------
// Region of interest: the bias field and the brain mask brought from the T2
// grid to the T1 grid, the corrected T1 image and its low threshold, the
// mask of the bright brain voxels, and that mask brought back on T2.

struct RegionWork : StageContext {
  RegionWork(const StageContext& context, const Image& t1_, const Image& t2_)
      : StageContext(context), t1(t1_), t2(t2_), count(t1_.voxelCount())
  {
  }

  const Image& t1;
  const Image& t2;
  const size_t count;        // voxels of the T1 grid
  Matrix4 forward, inverse;  // M, and N its inverse
  std::unique_ptr<Image> field, mask, corrected, good;  // on the T1 grid
  double m = 0.0;            // the smallest product, 0 when none is negative
  float lowTh = 0.0f;
};

// "T13D_FIELD" and "T13D_MASK": the field and brain mask of T2 (as read
// from "T13DonFST2_FIELD" and "MASKonFST2") resampled onto the T1 grid
// through the inverse of the T1 registration.
bool BringToT1Grid(RegionWork& w, std::unique_ptr<Image> fieldOnT2, std::unique_ptr<Image> maskOnT2)
{
  w.field = steps::NewImageLike(w.t1, vox::WT_FLOAT);
  maskOnT2->convertType(vox::WT_FLOAT);
  w.mask = steps::NewImageLike(w.t1, vox::WT_FLOAT);
  w.dialog.Update(10);

  const std::string trsf = w.prefix + "T13DonFST2.trsf";
  if (!w.forward.Read(trsf)) {
    w.messages.Error(tarn::TransformationNotRead(trsf));
    return false;
  }
  if (w.trace) w.forward.Print(std::cout);
  w.dialog.Update(20);
  if (_inverse_mat(w.forward.get()->data, w.inverse.get()->data) != 4) {
    w.messages.Error("The transformation file " + trsf + " holds a matrix that cannot be inverted.");
    return false;
  }
  if (w.trace) w.inverse.Print(std::cout);
  w.dialog.Update(30);

  tarn::resampleKesFloat(fieldOnT2.get(), w.field.get(), w.inverse.get());
  w.dialog.Update(40);
  tarn::resampleKesFloat(maskOnT2.get(), w.mask.get(), w.inverse.get());
  w.field->write((w.prefix + "T13D_FIELD.kes.gz").c_str());
  w.mask->write((w.prefix + "T13D_MASK.kes.gz").c_str());
  w.dialog.Update(50);
  return true;
}

// Corrected T1 = field x T1, shifted up by the truncated depth of the most
// negative product.  The held T1 is read by value, whatever its type.
void CorrectT1(RegionWork& w)
{
  Image t1Values(w.t1);
  t1Values.convertType(vox::WT_FLOAT);
  w.corrected = steps::NewImageLike(w.t1, vox::WT_FLOAT);
  {
    const float* f = voxels<float>(*w.field);
    const float* v = voxels<float>(t1Values);
    float* c = voxels<float>(*w.corrected);
    for (size_t i = 0; i < w.count; ++i) {
      c[i] = f[i] * v[i];
      if (c[i] < w.m) w.m = c[i];
    }
  }
  // The integer part of -m as an unsigned 16-bit number (clamped, never a
  // cast out of range).
  const uint16_t shift = static_cast<uint16_t>(std::min(std::trunc(-w.m), 65535.0));
  float* c = voxels<float>(*w.corrected);
  for (size_t i = 0; i < w.count; ++i) c[i] += shift;
}

// The low threshold of the corrected T1: 1.5 standard deviations above the
// CSF mean of the bias-corrected T1 on T2, less the shift, plus one.
bool FindLowT1Threshold(RegionWork& w)
{
  LesionsSegmentorImages& images = w.images;
  images.Unbiased[2]->convertType(vox::WT_UNSIGNED_SHORT);
  images.Results[1]->convertType(vox::WT_UNSIGNED_CHAR);
  images.Results[3]->convertType(vox::WT_UNSIGNED_CHAR);
  w.dialog.Update(60);
  if (!classStatistics(images.Unbiased[2], images.Results[1], w.prefix + "T13DonFST2_GM_", w.messages))
    return false;
  w.dialog.Update(65);
  if (!classStatistics(images.Unbiased[2], images.Results[3], w.prefix + "T13DonFST2_CSF_", w.messages))
    return false;
  w.dialog.Update(70);

  w.TraceLine("Computing low T13D Threshold");
  float mean = 0.0f, cov = 0.0f;
  if (!steps::ReadFirstNumber(w.prefix + "T13DonFST2_CSF_mean.txt", mean, w.messages) ||
      !steps::ReadFirstNumber(w.prefix + "T13DonFST2_CSF_covariance.txt", cov, w.messages))
    return false;
  const float factor = 1.5f;
  const float sig = std::sqrt(cov);
  w.lowTh = static_cast<float>(static_cast<double>(sig) * 1.5 + mean - w.m + 1.0);
  if (w.trace)
    std::cout << "factor:" << factor << std::endl
              << "mean:" << mean << std::endl
              << "cov:" << cov << std::endl
              << "sig:" << sig << std::endl
              << "lowTh:" << w.lowTh << std::endl;
  w.dialog.Update(80);
  return true;
}

// Good mask: 1 on the bright brain voxels, and on the dark or outside
// voxels that the largest 26-connected set of them does not hold.
void MakeGoodMask(RegionWork& w)
{
  w.good = steps::NewImageLike(w.t1, vox::WT_FLOAT);
  std::cout << "start good mask" << std::endl;
  {
    const float* inBrain = voxels<float>(*w.mask);
    const float* c = voxels<float>(*w.corrected);
    float* g = voxels<float>(*w.good);
    for (size_t i = 0; i < w.count; ++i) g[i] = (inBrain[i] > 0.0f && c[i] > w.lowTh) ? 0.0f : 1.0f;
  }
  w.dialog.Update(85);
  // Remove the largest 26-connected set of dark or outside voxels.
  vox::ConnectingElement element(26, 1, 1, 1, 0, vox::WT_FLOAT);
  vox::connectedComponentsOfType(w.good.get(), vox::WT_FLOAT, 1.0, &element, nullptr, nullptr);
  float* g = voxels<float>(*w.good);
  for (size_t i = 0; i < w.count; ++i) g[i] = g[i] > 0.0f ? 0.0f : 1.0f;
  std::cout << "end good mask" << std::endl;
  w.dialog.Update(90);
}

// The good mask on T2 ("FST2_MASK_26", Results 11), written last after the
// corrected T1 and the eroded good mask on T1.
void WriteRegion(RegionWork& w)
{
  std::unique_ptr<Image> region = steps::NewImageLike(w.t2, vox::WT_FLOAT);
  tarn::resampleKesFloat(w.good.get(), region.get(), w.forward.get());

  w.corrected->convertType(vox::WT_UNSIGNED_SHORT);
  w.corrected->write((w.prefix + "T13D_unbias.kes.gz").c_str());
  w.good->convertType(vox::WT_UNSIGNED_CHAR);
  vox::erodeInPlace(w.good.get(), 26, 1, false);
  vox::erodeInPlace(w.good.get(), 6, 1, false);
  w.good->write((w.prefix + "T13D_MASK_26.kes.gz").c_str());
  // The reuse test's first file, written last.
  region->convertType(vox::WT_UNSIGNED_CHAR);
  region->write((w.prefix + "FST2_MASK_26.kes.gz").c_str());
  w.images.Results.setCopy(*region, 11);
  w.dialog.Update(100);
}

// ---------------------------------------------------------------------------
// Lesion mask: the support of the T2-FLAIR image on T2 and its grey- and
// white-matter parts, the block-corrected T2-FLAIR and its threshold, and
// the bright voxels kept in groups of 10 or more.

struct LesionWork : StageContext {
  LesionWork(const StageContext& context, const Image& t2_)
      : StageContext(context), t2(t2_), count(t2_.voxelCount())
  {
  }

  const Image& t2;
  const size_t count;  // voxels of the T2 grid
  std::unique_ptr<Image> support, gmSupport, wmSupport, corrected;  // on the T2 grid
  float lowTh = 0.0f;
};

// Every image the voxel loops read on the T2 grid must lie on it: masks
// kept from a T2 of another size would be read out of bounds.
bool MasksOnT2Grid(const LesionWork& w)
{
  const LesionsSegmentorImages& images = w.images;
  const Image& t2 = w.t2;
  const int onT2[5] = {0, 1, 2, 3, 11};
  bool sized = images.Registered[1] &&
               LesionsSegmentorImages::SameSize(*images.Registered[1], t2.xdim, t2.ydim, t2.zdim);
  for (int slot : onT2)
    sized = sized && images.Results[slot] &&
            LesionsSegmentorImages::SameSize(*images.Results[slot], t2.xdim, t2.ydim, t2.zdim);
  if (!sized) {
    w.messages.Error("The masks of this exam do not share the size of its T2 sequence. Please compute them again.");
    return false;
  }
  return true;
}

// "T2FL_ones", the closed non-zero mask of the T2-FLAIR image, and
// "FST2_T2FLones" resampled onto T2 through the T2-FLAIR registration.
bool FlairSupport(LesionWork& w)
{
  Image& flair = *w.images.Sequences[3];
  flair.convertType(vox::WT_UNSIGNED_SHORT);
  std::unique_ptr<Image> ones = steps::NewImageLike(flair, vox::WT_UNSIGNED_CHAR);
  w.dialog.Update(5);
  {
    const uint16_t* f = voxels<uint16_t>(flair);
    uint8_t* o = voxels<uint8_t>(*ones);
    const size_t n = flair.voxelCount();
    for (size_t i = 0; i < n; ++i) o[i] = f[i] > 0 ? 1 : 0;
  }
  w.dialog.Update(10);
  vox::dilateInPlace(ones.get(), 26, 1, false);
  vox::erodeInPlace(ones.get(), 26, 1, false);
  ones->write((w.prefix + "T2FL_ones.kes.gz").c_str());
  w.dialog.Update(15);

  w.support = steps::NewImageLike(w.t2, vox::WT_FLOAT);
  w.dialog.Update(20);
  Matrix4 matrix;
  const std::string trsf = w.prefix + "T2FLonFST2.trsf";
  if (!matrix.Read(trsf)) {
    w.messages.Error(tarn::TransformationNotRead(trsf));
    return false;
  }
  w.dialog.Update(25);
  if (w.trace) matrix.Print(std::cout);
  ones->convertType(vox::WT_FLOAT);
  tarn::resampleKesFloat(ones.get(), w.support.get(), matrix.get());
  w.support->convertType(vox::WT_UNSIGNED_CHAR);
  w.dialog.Update(30);
  return true;
}

// The grey- and white-matter masks inside the support ("FST2_T2FLGMones",
// "FST2_T2FLWMones"), written after the support itself.
void TissueSupports(LesionWork& w)
{
  LesionsSegmentorImages& images = w.images;
  w.gmSupport = steps::NewImageLike(w.t2, vox::WT_UNSIGNED_CHAR);
  w.wmSupport = steps::NewImageLike(w.t2, vox::WT_UNSIGNED_CHAR);
  w.dialog.Update(35);
  for (int slot : {1, 2, 3}) images.Results[slot]->convertType(vox::WT_UNSIGNED_CHAR);
  w.dialog.Update(40);
  {
    const uint8_t* s = voxels<uint8_t>(*w.support);
    const uint8_t* gm = voxels<uint8_t>(*images.Results[1]);
    const uint8_t* wm = voxels<uint8_t>(*images.Results[2]);
    uint8_t* g = voxels<uint8_t>(*w.gmSupport);
    uint8_t* wmOut = voxels<uint8_t>(*w.wmSupport);
    for (size_t i = 0; i < w.count; ++i) {
      g[i] = (s[i] != 0 && gm[i] != 0) ? 1 : 0;
      wmOut[i] = (s[i] != 0 && wm[i] != 0) ? 1 : 0;
    }
  }
  w.dialog.Update(50);
  w.support->write((w.prefix + "FST2_T2FLones.kes.gz").c_str());
  w.dialog.Update(55);
  w.gmSupport->write((w.prefix + "FST2_T2FLGMones.kes.gz").c_str());
  w.wmSupport->write((w.prefix + "FST2_T2FLWMones.kes.gz").c_str());
  w.dialog.Update(60);
}

// The T2-FLAIR on T2 corrected block-wise ("FST2_T2FL_nobias" and its
// diagnostic images), read back.
bool CorrectFlair(LesionWork& w)
{
  w.images.Registered[1]->convertType(vox::WT_UNSIGNED_SHORT);
  tarn::debiasFlairByBlocks(w.images.Registered[1], w.gmSupport.get(), w.wmSupport.get(), w.support.get(),
                            w.prefix + "FST2_T2FL", 31, 3, 31, 3, 1, 3, 3.0f, 0.15f);
  w.dialog.Update(65);
  w.corrected = steps::ReadImage(w.prefix + "FST2_T2FL_nobias.kes.gz");
  w.dialog.Update(70);
  w.corrected->convertType(vox::WT_UNSIGNED_SHORT);
  if (!LesionsSegmentorImages::SameSize(*w.corrected, w.t2.xdim, w.t2.ydim, w.t2.zdim)) {
    w.messages.Error("The corrected T2-FLAIR image does not share the size of the T2 sequence.");
    return false;
  }
  return true;
}

// The lesion threshold: 2.7 standard deviations above the grey-matter mean
// of the corrected T2-FLAIR, plus one.
bool FindLowFlairThreshold(LesionWork& w)
{
  if (!classStatistics(w.corrected.get(), w.gmSupport.get(), w.prefix + "FST2_T2FL_GM_", w.messages)) return false;
  w.dialog.Update(75);
  std::cout << "Computing T2FL Threshold" << std::endl;
  float mean = 0.0f, variance = 0.0f;
  if (!steps::ReadFirstNumber(w.prefix + "FST2_T2FL_GM_mean.txt", mean, w.messages) ||
      !steps::ReadFirstNumber(w.prefix + "FST2_T2FL_GM_covariance.txt", variance, w.messages))
    return false;
  const float factor = 2.7f;
  const float sig = std::sqrt(variance);
  w.lowTh = static_cast<float>(static_cast<double>(mean) + static_cast<double>(factor) * sig + 1.0);
  w.dialog.Update(80);
  if (w.trace)
    std::cout << "factor:" << factor << std::endl
              << "mean:" << mean << std::endl
              << "cov:" << variance << std::endl
              << "sig:" << sig << std::endl
              << "lowTh:" << w.lowTh << std::endl;
  return true;
}

// The bright voxels of the brain and the region of interest outside CSF and
// white matter ("FST2_LESIONStp"), then those in groups of 10 or more
// (26-connected) as the lesion mask (output, Results 12).
void ThresholdLesions(LesionWork& w, const std::string& output)
{
  LesionsSegmentorImages& images = w.images;
  std::unique_ptr<Image> lesions = steps::NewImageLike(w.t2, vox::WT_UNSIGNED_CHAR);
  w.dialog.Update(85);
  images.Results[11]->convertType(vox::WT_UNSIGNED_SHORT);
  images.Results[0]->convertType(vox::WT_UNSIGNED_SHORT);
  w.dialog.Update(90);
  {
    const uint16_t* c = voxels<uint16_t>(*w.corrected);
    const uint16_t* brain = voxels<uint16_t>(*images.Results[0]);
    const uint16_t* roi = voxels<uint16_t>(*images.Results[11]);
    const uint8_t* csf = voxels<uint8_t>(*images.Results[3]);
    const uint8_t* wm = voxels<uint8_t>(*images.Results[2]);
    uint8_t* l = voxels<uint8_t>(*lesions);
    for (size_t i = 0; i < w.count; ++i)
      l[i] = (c[i] > w.lowTh && brain[i] != 0 && roi[i] != 0 && csf[i] == 0 && wm[i] == 0) ? 1 : 0;
  }
  w.dialog.Update(95);
  lesions->write((w.prefix + "FST2_LESIONStp.kes.gz").c_str());

  // Groups of fewer than 10 voxels (26-connected) go.
  vox::ConnectingElement element(26, 10, 1, -1, 0, vox::WT_UNSIGNED_CHAR);
  vox::connectedComponentsOfType(lesions.get(), vox::WT_UNSIGNED_CHAR, 1.0, &element, nullptr, nullptr);
  vox::binarizeByValue(lesions.get(), 0.0, 1.0);
  lesions->write(output.c_str());
  images.Results.setCopy(*lesions, 12);
  w.dialog.Update(100);
}

}  // namespace

bool LesionsSegmentorSteps::RegionOfInterest()
{
  const std::string prefix = Prefix();
  const char* const stored[9] = {"FST2_MASK_26.kes.gz",          "T13D_FIELD.kes.gz",
                                 "T13D_MASK.kes.gz",             "T13D_MASK_26.kes.gz",
                                 "T13DonFST2_GM_covariance.txt", "T13DonFST2_GM_mean.txt",
                                 "T13DonFST2_CSF_covariance.txt", "T13DonFST2_CSF_mean.txt",
                                 "T13D_unbias.kes.gz"};
  std::vector<std::string> storedFiles;
  for (const char* name : stored) storedFiles.push_back(prefix + name);
  if (Reusable(RecordedStep::Region, storedFiles)) {
    if (std::unique_ptr<Image> region = ReadOwnResult(storedFiles[0])) {
      m_Images.Results.setCopy(*region, 11)->convertType(vox::WT_UNSIGNED_CHAR);
      return true;
    }
  }
  Forget(RecordedStep::Region);
  const std::vector<imagefile::SourceState> taken = TakeSources(RecordedStep::Region);

  tarn::ProgressScope pulses(m_Pulses);
  std::unique_ptr<StepProgressDialog> dialog =
      m_Messages.OpenProgress("Computation of the Region of Interest... (this step can take several minutes)");
  dialog->Update(0);
  RegionWork work(StageContext(prefix, m_Images, m_Messages, *dialog, m_Config.Trace), *m_Images.Sequences[2],
                  *m_Images.Sequences[0]);
  // Results of earlier steps that do not read are named, and their steps
  // are made again on the next run.
  std::unique_ptr<Image> fieldOnT2 = ReadResultOf(RecordedStep::Unbias, prefix + "T13DonFST2_FIELD.kes.gz");
  if (!fieldOnT2) return false;
  std::unique_ptr<Image> maskOnT2 = ReadResultOf(RecordedStep::BrainMask, prefix + "MASKonFST2.kes.gz");
  if (!maskOnT2) return false;
  if (!BringToT1Grid(work, std::move(fieldOnT2), std::move(maskOnT2))) return false;
  CorrectT1(work);
  if (!FindLowT1Threshold(work)) return false;
  MakeGoodMask(work);
  WriteRegion(work);
  return Record(RecordedStep::Region, taken);
}

bool LesionsSegmentorSteps::LesionMask()
{
  const std::string prefix = Prefix();
  const std::string output = prefix + "FST2ROIAUTO.kes.gz";
  if (Reusable(RecordedStep::Lesions, {output})) {
    if (std::unique_ptr<Image> lesions = ReadOwnResult(output)) {
      m_Images.Results.setCopy(*lesions, 12)->convertType(vox::WT_UNSIGNED_CHAR);
      return true;
    }
  }
  Forget(RecordedStep::Lesions);
  const std::vector<imagefile::SourceState> taken = TakeSources(RecordedStep::Lesions);

  tarn::ProgressScope pulses(m_Pulses);
  std::unique_ptr<StepProgressDialog> dialog =
      m_Messages.OpenProgress("Lesion mask computation... (this step can take several minutes)");
  dialog->Update(0);
  LesionWork work(StageContext(prefix, m_Images, m_Messages, *dialog, m_Config.Trace), *m_Images.Sequences[0]);
  if (!MasksOnT2Grid(work) || !FlairSupport(work)) return false;
  TissueSupports(work);
  if (!CorrectFlair(work) || !FindLowFlairThreshold(work)) return false;
  ThresholdLesions(work, output);
  return Record(RecordedStep::Lesions, taken);
}

}  // namespace als
