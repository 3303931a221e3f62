#include "tarn/SegmentationComparison.h"

#include "tarn/Components26.h"

#include "vox/Parallel.h"
#include "vox/WordTypeDispatch.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace tarn {

namespace {

// (100 a) / b cut toward zero; 0 when b is 0.
int32_t percentage(int64_t a, int64_t b)
{
  return b == 0 ? 0 : static_cast<int32_t>(100 * a / b);
}

const uint16_t* words(const vox::Kestrane& image) { return static_cast<const uint16_t*>(image.data); }
uint16_t* words(vox::Kestrane& image) { return static_cast<uint16_t*>(image.data); }

}  // namespace

SegmentationComparison::~SegmentationComparison() = default;

int SegmentationComparison::maxLabel(const vox::Kestrane& labels)
{
  const uint16_t* v = words(labels);
  const size_t n = labels.voxelCount();
  return n == 0 ? 0 : *std::max_element(v, v + n);
}

void SegmentationComparison::clearImages()
{
  referenceMask_.reset();
  comparedMask_.reset();
  referenceLabels_.reset();
  comparedLabels_.reset();
  matchedReference_.reset();
  matchedCompared_.reset();
}

void SegmentationComparison::compare(const vox::Kestrane& reference, const vox::Kestrane& compared)
{
  if (reference.xdim != compared.xdim || reference.ydim != compared.ydim || reference.zdim != compared.zdim)
    throw vox::Exception("void SegmentationComparison::compare(Kestrane *, Kestrane *)",
                         "Arguments size mismatch");
  clearImages();
  // 0 stays 0, every other value (NaN included) becomes 1, written straight
  // into a new unsigned 16-bit image.
  auto mask = [](const vox::Kestrane& image) {
    if (image.vdim != 1)
      throw vox::Exception("void SegmentationComparison::compare(Kestrane *, Kestrane *)",
                           "Argument type mismatch (scalar images expected)");
    std::unique_ptr<vox::Kestrane> m(new vox::Kestrane(image.xdim, image.ydim, image.zdim, vox::WT_UNSIGNED_SHORT,
                                                       1, VM_SCALAR, image.vx, image.vy, image.vz));
    uint16_t* out = words(*m);
    vox::dispatchWordType(image.wordType, [&](auto tag) {
      using T = vox::ComponentOf<decltype(tag)::value>;
      const T* in = static_cast<const T*>(image.data);
      vox::parallelFor(image.voxelCount(), 1 << 16, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) out[i] = in[i] != T(0) ? 1 : 0;
      });
    });
    return m;
  };
  referenceMask_ = mask(reference);
  comparedMask_ = mask(compared);
  labelObjects();
  nR_ = maxLabel(*referenceLabels_);
  results_.push_back(nR_);
  if (nR_ == 1) {
    const uint16_t *r = words(*referenceMask_), *c = words(*comparedMask_);
    int64_t inReference = 0, inBoth = 0;
    for (size_t i = 0, n = referenceMask_->voxelCount(); i < n; ++i) {
      inReference += r[i] != 0;
      inBoth += r[i] != 0 && c[i] != 0;
    }
    results_.push_back(percentage(inBoth, inReference));
  } else if (nR_ < 1) {
    std::cout << "ERROR no binary object in the image of reference" << std::endl;
  } else {
    keepMatchedObjects();
    computeDetection();
    computeDelineation();
  }
}

void SegmentationComparison::labelObjects()
{
  auto label = [](const vox::Kestrane& mask) {
    if (mask.voxelCount() > UINT32_MAX)
      throw vox::Exception("void SegmentationComparison::labelObjects()", "Image too large");
    std::vector<uint32_t> numbers;
    const uint32_t objects = components26(words(mask), mask.xdim, mask.ydim, mask.zdim, numbers);
    // The label images are 16-bit: more objects than they hold are refused.
    if (objects > 65535)
      throw vox::Exception("void SegmentationComparison::labelObjects()",
                           "More objects than an unsigned short label image holds");
    std::unique_ptr<vox::Kestrane> l(new vox::Kestrane(mask.xdim, mask.ydim, mask.zdim, vox::WT_UNSIGNED_SHORT, 1,
                                                       VM_SCALAR, mask.vx, mask.vy, mask.vz));
    uint16_t* out = words(*l);
    for (size_t i = 0; i < numbers.size(); ++i) out[i] = static_cast<uint16_t>(numbers[i]);
    return l;
  };
  referenceLabels_ = label(*referenceMask_);
  comparedLabels_ = label(*comparedMask_);
}

namespace {

// Erases from `matched` (a copy of `labels`) every object without a voxel
// where `other` is not 0, in two passes over the volume whatever the number
// of objects; returns the number of objects kept.
int eraseUnmatched(const vox::Kestrane& labels, const vox::Kestrane& other, vox::Kestrane& matched, int objects)
{
  std::vector<uint8_t> hit(static_cast<size_t>(objects) + 1, 0);
  const uint16_t *l = words(labels), *o = words(other);
  const size_t n = labels.voxelCount();
  for (size_t i = 0; i < n; ++i)
    if (l[i] != 0 && o[i] != 0) hit[l[i]] = 1;
  uint16_t* m = words(matched);
  vox::parallelFor(n, 1 << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (!hit[m[i]]) m[i] = 0;
  });
  hit[0] = 0;
  return static_cast<int>(std::count(hit.begin(), hit.end(), 1));
}

}  // namespace

void SegmentationComparison::keepMatchedObjects()
{
  matchedReference_.reset(new vox::Kestrane(*referenceLabels_));
  matchedCompared_.reset(new vox::Kestrane(*comparedLabels_));
  nC_ = maxLabel(*comparedLabels_);
  dR_ = eraseUnmatched(*referenceLabels_, *comparedLabels_, *matchedReference_, nR_);
  dC_ = eraseUnmatched(*comparedLabels_, *referenceLabels_, *matchedCompared_, nC_);
}

void SegmentationComparison::computeDetection()
{
  results_.push_back(nR_);
  results_.push_back(nC_);
  results_.push_back(dR_);
  results_.push_back(dC_);
  results_.push_back(percentage(dR_, nR_));
  results_.push_back(percentage(dC_, nC_));
}

void SegmentationComparison::computeDelineation()
{
  const uint16_t *r = words(*matchedReference_), *c = words(*matchedCompared_);
  int64_t both = 0, inReference = 0, inCompared = 0;
  for (size_t i = 0, n = matchedReference_->voxelCount(); i < n; ++i) {
    inReference += r[i] != 0;
    inCompared += c[i] != 0;
    both += r[i] != 0 && c[i] != 0;
  }
  results_.push_back(percentage(both, inReference));
  results_.push_back(percentage(both, inCompared));
}

}  // namespace tarn

// ---------------------------------------------------------------------------

namespace {

const char* const geometryError = "ERROR: Ima2Reg has to share Ima1Ori size and voxel size";

}  // namespace

tarnLesionSegmentationComparisonFactory::~tarnLesionSegmentationComparisonFactory() { Clear(); }

void tarnLesionSegmentationComparisonFactory::SetIma1Ori(const vox::Kestrane& image)
{
  ima1Ori_.reset();
  ima1Ori_.reset(new vox::Kestrane(image));
}

void tarnLesionSegmentationComparisonFactory::SetIma2Ori(const vox::Kestrane& image)
{
  ima2Ori_.reset();
  ima2Ori_.reset(new vox::Kestrane(image));
}

bool tarnLesionSegmentationComparisonFactory::ShareSizeAndVoxelSize(const vox::Kestrane& a, const vox::Kestrane& b)
{
  auto close = [](float p, float q) { return std::fabs(static_cast<float>(p - q)) < 0.0001f; };
  return a.xdim == b.xdim && a.ydim == b.ydim && a.zdim == b.zdim && close(a.vx, b.vx) && close(a.vy, b.vy) &&
         close(a.vz, b.vz);
}

void tarnLesionSegmentationComparisonFactory::SetIma2Reg(const vox::Kestrane& image)
{
  ima2Reg_.reset();
  if (ima1Ori_ && ShareSizeAndVoxelSize(image, *ima1Ori_))
    ima2Reg_.reset(new vox::Kestrane(image));
  else
    std::cout << geometryError << std::endl;
}

vox::Kestrane* tarnLesionSegmentationComparisonFactory::CreateIma2Reg(uint16_t x, uint16_t y, uint16_t z,
                                                                      vox::WORD_TYPE type, unsigned v,
                                                                      VECTORIAL_MODE mode, float vx, float vy,
                                                                      float vz)
{
  std::unique_ptr<vox::Kestrane> image(new vox::Kestrane(x, y, z, type, v, mode, vx, vy, vz));
  if (!ima1Ori_ || !ShareSizeAndVoxelSize(*image, *ima1Ori_)) {
    std::cout << geometryError << std::endl;
    return nullptr;
  }
  ima2Reg_ = std::move(image);
  return ima2Reg_.get();
}

bool tarnLesionSegmentationComparisonFactory::ComputeDiff()
{
  difference_.reset();
  if (!ima1Ori_ || !ima2Reg_) return false;
  const vox::Kestrane& one = *ima1Ori_;
  difference_.reset(new vox::Kestrane(one.xdim, one.ydim, one.zdim, vox::WT_FLOAT, 1, VM_SCALAR, one.vx, one.vy,
                                      one.vz));
  ima1Ori_->convertType(vox::WT_FLOAT);
  ima2Reg_->convertType(vox::WT_FLOAT);
  const float* a = static_cast<const float*>(ima1Ori_->data);
  const float* b = static_cast<const float*>(ima2Reg_->data);
  float* d = static_cast<float*>(difference_->data);
  vox::parallelFor(difference_->voxelCount(), 1 << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) d[i] = std::fabs(b[i] - a[i]);
  });
  return true;
}

std::vector<int32_t> tarnLesionSegmentationComparisonFactory::CompareSeg()
{
  comparison_.reset(new tarn::SegmentationComparison);
  std::cout << "tarnLesionSegmentationComparisonFactory::CompareSeg Start" << std::endl;
  std::cout << "tarnLesionSegmentationComparisonFactory::CompareSeg 1" << std::endl;
  if (!ima1Ori_ || !ima2Reg_)
    throw vox::Exception("std::vector<int> tarnLesionSegmentationComparisonFactory::CompareSeg()",
                         "Image 1 or the registered image 2 is missing");
  comparison_->compare(*ima1Ori_, *ima2Reg_);
  std::cout << "tarnLesionSegmentationComparisonFactory::CompareSeg 2" << std::endl;
  return comparison_->results();
}

void tarnLesionSegmentationComparisonFactory::Clear()
{
  ima1Ori_.reset();
  ima2Ori_.reset();
  ima2Reg_.reset();
  difference_.reset();
  comparison_.reset();
}
