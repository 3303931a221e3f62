// The last two steps: the region of interest found on the bias-corrected T1
// image, and the lesion mask from the block-corrected T2-FLAIR image.
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"
#include "modules/AutomaticLesionsSegmentor/StepsSupport.h"

#include "tarn/ErrorReason.h"
#include "tarn/FlairDebias.h"
#include "tarn/IntensitySteps.h"
#include "tarn/Registration.h"

#include "vox/kernels/ConnectedComponents.h"
#include "vox/kernels/ConnectingElement.h"
#include "vox/kernels/Threshold.h"
#include "vox/morphology/Morphology.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>

using steps::Image;
using steps::Matrix4;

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

}  // namespace

bool LesionsSegmentorSteps::RegionOfInterest()
{
  const std::string prefix = Prefix();
  const char* const stored[9] = {"FST2_MASK_26.kes.gz",          "T13D_FIELD.kes.gz",
                                 "T13D_MASK.kes.gz",             "T13D_MASK_26.kes.gz",
                                 "T13DonFST2_GM_covariance.txt", "T13DonFST2_GM_mean.txt",
                                 "T13DonFST2_CSF_covariance.txt", "T13DonFST2_CSF_mean.txt",
                                 "T13D_unbias.kes.gz"};
  bool found = true;
  for (const char* name : stored) found = found && FileExists(prefix + name);
  if (found) {
    std::unique_ptr<Image> region = steps::ReadImage(prefix + stored[0]);
    Images.Results.setCopy(*region, 11)->convertType(vox::WT_UNSIGNED_CHAR);
    return true;
  }

  tarn::ProgressScope pulses(Pulses);
  std::unique_ptr<StepProgressDialog> dialog =
      Messages.OpenProgress("Computation of the Region of Interest... (this step can take several minutes)");
  dialog->Update(0);
  const Image& t1 = *Images.Sequences[2];
  const Image& t2 = *Images.Sequences[0];

  std::unique_ptr<Image> fieldOnT2 = steps::ReadImage(prefix + "T13DonFST2_FIELD.kes.gz");
  std::unique_ptr<Image> field = steps::NewImageLike(t1, vox::WT_FLOAT);
  std::unique_ptr<Image> maskOnT2 = steps::ReadImage(prefix + "MASKonFST2.kes.gz");
  maskOnT2->convertType(vox::WT_FLOAT);
  std::unique_ptr<Image> mask = steps::NewImageLike(t1, vox::WT_FLOAT);
  dialog->Update(10);

  Matrix4 forward, inverse;  // M, and N its inverse
  const std::string trsf = prefix + "T13DonFST2.trsf";
  if (!forward.Read(trsf)) {
    Messages.Error("The transformation file " + trsf + " cannot be read.");
    return false;
  }
  if (Config.Trace) forward.Print(std::cout);
  dialog->Update(20);
  if (_inverse_mat(forward.get()->data, inverse.get()->data) != 4) {
    Messages.Error("The transformation file " + trsf + " holds a matrix that cannot be inverted.");
    return false;
  }
  if (Config.Trace) inverse.Print(std::cout);
  dialog->Update(30);

  tarn::resampleKesFloat(fieldOnT2.get(), field.get(), inverse.get());
  dialog->Update(40);
  tarn::resampleKesFloat(maskOnT2.get(), mask.get(), inverse.get());
  field->write((prefix + "T13D_FIELD.kes.gz").c_str());
  mask->write((prefix + "T13D_MASK.kes.gz").c_str());
  dialog->Update(50);

  // Corrected T1 = field x T1, shifted up by the truncated depth of the most
  // negative product.  The held T1 is read by value, whatever its type.
  Image t1Values(t1);
  t1Values.convertType(vox::WT_FLOAT);
  std::unique_ptr<Image> corrected = steps::NewImageLike(t1, vox::WT_FLOAT);
  const size_t count = t1.voxelCount();
  double m = 0.0;  // the smallest product, 0 when none is negative
  {
    const float* f = voxels<float>(*field);
    const float* v = voxels<float>(t1Values);
    float* c = voxels<float>(*corrected);
    for (size_t i = 0; i < count; ++i) {
      c[i] = f[i] * v[i];
      if (c[i] < m) m = c[i];
    }
  }
  // The integer part of -m as an unsigned 16-bit number (clamped, never a
  // cast out of range).
  const uint16_t shift = static_cast<uint16_t>(std::min(std::trunc(-m), 65535.0));
  {
    float* c = voxels<float>(*corrected);
    for (size_t i = 0; i < count; ++i) c[i] += shift;
  }

  Images.Unbiased[2]->convertType(vox::WT_UNSIGNED_SHORT);
  Images.Results[1]->convertType(vox::WT_UNSIGNED_CHAR);
  Images.Results[3]->convertType(vox::WT_UNSIGNED_CHAR);
  dialog->Update(60);
  if (!classStatistics(Images.Unbiased[2], Images.Results[1], prefix + "T13DonFST2_GM_", Messages)) return false;
  dialog->Update(65);
  if (!classStatistics(Images.Unbiased[2], Images.Results[3], prefix + "T13DonFST2_CSF_", Messages)) return false;
  dialog->Update(70);

  TraceLine("Computing low T13D Threshold");
  float mean = 0.0f, cov = 0.0f;
  if (!steps::ReadFirstNumber(prefix + "T13DonFST2_CSF_mean.txt", mean, Messages) ||
      !steps::ReadFirstNumber(prefix + "T13DonFST2_CSF_covariance.txt", cov, Messages))
    return false;
  const float factor = 1.5f;
  const float sig = std::sqrt(cov);
  const float lowTh = static_cast<float>(static_cast<double>(sig) * 1.5 + mean - m + 1.0);
  if (Config.Trace)
    std::cout << "factor:" << factor << std::endl
              << "mean:" << mean << std::endl
              << "cov:" << cov << std::endl
              << "sig:" << sig << std::endl
              << "lowTh:" << lowTh << std::endl;
  dialog->Update(80);

  // Good mask: 0 on the bright brain voxels, 1 elsewhere.
  std::unique_ptr<Image> good = steps::NewImageLike(t1, vox::WT_FLOAT);
  std::cout << "start good mask" << std::endl;
  {
    const float* inBrain = voxels<float>(*mask);
    const float* c = voxels<float>(*corrected);
    float* g = voxels<float>(*good);
    for (size_t i = 0; i < count; ++i) g[i] = (inBrain[i] > 0.0f && c[i] > lowTh) ? 0.0f : 1.0f;
  }
  dialog->Update(85);
  // Remove the largest 26-connected set of dark or outside voxels.
  vox::ConnectingElement element(26, 1, 1, 1, 0, vox::WT_FLOAT);
  vox::connectedComponentsOfType(good.get(), vox::WT_FLOAT, 1.0, &element, nullptr, nullptr);
  {
    float* g = voxels<float>(*good);
    for (size_t i = 0; i < count; ++i) g[i] = g[i] > 0.0f ? 0.0f : 1.0f;
  }
  std::cout << "end good mask" << std::endl;
  dialog->Update(90);

  std::unique_ptr<Image> region = steps::NewImageLike(t2, vox::WT_FLOAT);
  tarn::resampleKesFloat(good.get(), region.get(), forward.get());

  corrected->convertType(vox::WT_UNSIGNED_SHORT);
  corrected->write((prefix + "T13D_unbias.kes.gz").c_str());
  good->convertType(vox::WT_UNSIGNED_CHAR);
  vox::erodeInPlace(good.get(), 26, 1, false);
  vox::erodeInPlace(good.get(), 6, 1, false);
  good->write((prefix + "T13D_MASK_26.kes.gz").c_str());
  // The reuse test's first file, written last.
  region->convertType(vox::WT_UNSIGNED_CHAR);
  region->write((prefix + "FST2_MASK_26.kes.gz").c_str());
  Images.Results.setCopy(*region, 11);
  dialog->Update(100);
  return true;
}

bool LesionsSegmentorSteps::LesionMask()
{
  const std::string prefix = Prefix();
  const std::string output = prefix + "FST2ROIAUTO.kes.gz";
  if (FileExists(output)) {
    std::unique_ptr<Image> lesions = steps::ReadImage(output);
    Images.Results.setCopy(*lesions, 12)->convertType(vox::WT_UNSIGNED_CHAR);
    return true;
  }

  tarn::ProgressScope pulses(Pulses);
  std::unique_ptr<StepProgressDialog> dialog =
      Messages.OpenProgress("Lesion mask computation... (this step can take several minutes)");
  dialog->Update(0);
  const Image& t2 = *Images.Sequences[0];
  // Every image the voxel loops read on the T2 grid must lie on it: masks
  // kept from a T2 of another size would be read out of bounds.
  const int onT2[5] = {0, 1, 2, 3, 11};
  bool sized = Images.Registered[1] && LesionsSegmentorImages::SameSize(*Images.Registered[1], t2.xdim, t2.ydim, t2.zdim);
  for (int slot : onT2)
    sized = sized && Images.Results[slot] &&
            LesionsSegmentorImages::SameSize(*Images.Results[slot], t2.xdim, t2.ydim, t2.zdim);
  if (!sized) {
    Messages.Error("The masks of this exam do not share the size of its T2 sequence. Please compute them again.");
    return false;
  }

  Image& flair = *Images.Sequences[3];
  flair.convertType(vox::WT_UNSIGNED_SHORT);
  std::unique_ptr<Image> ones = steps::NewImageLike(flair, vox::WT_UNSIGNED_CHAR);
  dialog->Update(5);
  {
    const uint16_t* f = voxels<uint16_t>(flair);
    uint8_t* o = voxels<uint8_t>(*ones);
    const size_t n = flair.voxelCount();
    for (size_t i = 0; i < n; ++i) o[i] = f[i] > 0 ? 1 : 0;
  }
  dialog->Update(10);
  vox::dilateInPlace(ones.get(), 26, 1, false);
  vox::erodeInPlace(ones.get(), 26, 1, false);
  ones->write((prefix + "T2FL_ones.kes.gz").c_str());
  dialog->Update(15);

  std::unique_ptr<Image> support = steps::NewImageLike(t2, vox::WT_FLOAT);
  dialog->Update(20);
  Matrix4 matrix;
  const std::string trsf = prefix + "T2FLonFST2.trsf";
  if (!matrix.Read(trsf)) {
    Messages.Error("The transformation file " + trsf + " cannot be read.");
    return false;
  }
  dialog->Update(25);
  if (Config.Trace) matrix.Print(std::cout);
  ones->convertType(vox::WT_FLOAT);
  tarn::resampleKesFloat(ones.get(), support.get(), matrix.get());
  support->convertType(vox::WT_UNSIGNED_CHAR);
  dialog->Update(30);

  std::unique_ptr<Image> gmSupport = steps::NewImageLike(t2, vox::WT_UNSIGNED_CHAR);
  std::unique_ptr<Image> wmSupport = steps::NewImageLike(t2, vox::WT_UNSIGNED_CHAR);
  dialog->Update(35);
  for (int slot : {1, 2, 3}) Images.Results[slot]->convertType(vox::WT_UNSIGNED_CHAR);
  dialog->Update(40);
  const size_t count = t2.voxelCount();
  {
    const uint8_t* s = voxels<uint8_t>(*support);
    const uint8_t* gm = voxels<uint8_t>(*Images.Results[1]);
    const uint8_t* wm = voxels<uint8_t>(*Images.Results[2]);
    uint8_t* g = voxels<uint8_t>(*gmSupport);
    uint8_t* w = voxels<uint8_t>(*wmSupport);
    for (size_t i = 0; i < count; ++i) {
      g[i] = (s[i] != 0 && gm[i] != 0) ? 1 : 0;
      w[i] = (s[i] != 0 && wm[i] != 0) ? 1 : 0;
    }
  }
  dialog->Update(50);
  support->write((prefix + "FST2_T2FLones.kes.gz").c_str());
  dialog->Update(55);
  gmSupport->write((prefix + "FST2_T2FLGMones.kes.gz").c_str());
  wmSupport->write((prefix + "FST2_T2FLWMones.kes.gz").c_str());
  dialog->Update(60);

  Images.Registered[1]->convertType(vox::WT_UNSIGNED_SHORT);
  tarn::debiasFlairByBlocks(Images.Registered[1], gmSupport.get(), wmSupport.get(), support.get(),
                            prefix + "FST2_T2FL", 31, 3, 31, 3, 1, 3, 3.0f, 0.15f);
  dialog->Update(65);
  std::unique_ptr<Image> corrected = steps::ReadImage(prefix + "FST2_T2FL_nobias.kes.gz");
  dialog->Update(70);
  corrected->convertType(vox::WT_UNSIGNED_SHORT);
  if (!LesionsSegmentorImages::SameSize(*corrected, t2.xdim, t2.ydim, t2.zdim)) {
    Messages.Error("The corrected T2-FLAIR image does not share the size of the T2 sequence.");
    return false;
  }

  if (!classStatistics(corrected.get(), gmSupport.get(), prefix + "FST2_T2FL_GM_", Messages)) return false;
  dialog->Update(75);
  std::cout << "Computing T2FL Threshold" << std::endl;
  float mean = 0.0f, variance = 0.0f;
  if (!steps::ReadFirstNumber(prefix + "FST2_T2FL_GM_mean.txt", mean, Messages) ||
      !steps::ReadFirstNumber(prefix + "FST2_T2FL_GM_covariance.txt", variance, Messages))
    return false;
  const float factor = 2.7f;
  const float sig = std::sqrt(variance);
  const float lowTh = static_cast<float>(static_cast<double>(mean) + static_cast<double>(factor) * sig + 1.0);
  dialog->Update(80);
  if (Config.Trace)
    std::cout << "factor:" << factor << std::endl
              << "mean:" << mean << std::endl
              << "cov:" << variance << std::endl
              << "sig:" << sig << std::endl
              << "lowTh:" << lowTh << std::endl;

  std::unique_ptr<Image> lesions = steps::NewImageLike(t2, vox::WT_UNSIGNED_CHAR);
  dialog->Update(85);
  Images.Results[11]->convertType(vox::WT_UNSIGNED_SHORT);
  Images.Results[0]->convertType(vox::WT_UNSIGNED_SHORT);
  dialog->Update(90);
  {
    const uint16_t* c = voxels<uint16_t>(*corrected);
    const uint16_t* brain = voxels<uint16_t>(*Images.Results[0]);
    const uint16_t* roi = voxels<uint16_t>(*Images.Results[11]);
    const uint8_t* csf = voxels<uint8_t>(*Images.Results[3]);
    const uint8_t* wm = voxels<uint8_t>(*Images.Results[2]);
    uint8_t* l = voxels<uint8_t>(*lesions);
    for (size_t i = 0; i < count; ++i)
      l[i] = (c[i] > lowTh && brain[i] != 0 && roi[i] != 0 && csf[i] == 0 && wm[i] == 0) ? 1 : 0;
  }
  dialog->Update(95);
  lesions->write((prefix + "FST2_LESIONStp.kes.gz").c_str());

  // Groups of fewer than 10 voxels (26-connected) go.
  vox::ConnectingElement element(26, 10, 1, -1, 0, vox::WT_UNSIGNED_CHAR);
  vox::connectedComponentsOfType(lesions.get(), vox::WT_UNSIGNED_CHAR, 1.0, &element, nullptr, nullptr);
  vox::binarizeByValue(lesions.get(), 0.0, 1.0);
  lesions->write(output.c_str());
  Images.Results.setCopy(*lesions, 12);
  dialog->Update(100);
  return true;
}
