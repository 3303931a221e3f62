/*
 * Keeps an image with a paintable 8-bit label volume of the same dimensions, and measures such
 * labels. RoiImage's copy and merge both pass through checkLabels, which throws before a voxel is
 * changed. RoiStatistics works on its own copy, taken by setImage; compute then numbers the
 * connected components, tallies them per label in one pass and appends to results_, so calling it
 * again adds a second set of figures.
 */
#include "tarn/RoiStatistics.h"

#include "tarn/Components26.h"

#include "vox/RoundHalfTowardZero.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarn {

RoiImage::~RoiImage() = default;

void RoiImage::setImage(const vox::Kestrane& image)
{
  clear();
  // Both copies are finished before either member is set, so the entry ends with both images or,
  // if a copy throws, neither.
  std::unique_ptr<vox::Kestrane> copy(new vox::Kestrane(image));
  std::unique_ptr<vox::Kestrane> labels(new vox::Kestrane(image));
  labels->convertType(vox::WT_UNSIGNED_CHAR);
  std::memset(labels->data, 0, labels->bufferBytes());
  image_ = std::move(copy);
  labels_ = std::move(labels);
}

void RoiImage::clear()
{
  image_.reset();
  labels_.reset();
}

void RoiImage::checkLabels(const vox::Kestrane& labels, const char* location) const
{
  if (!labels_) throw vox::Exception(location, "No label volume");
  if (labels.xdim != labels_->xdim || labels.ydim != labels_->ydim || labels.zdim != labels_->zdim ||
      labels.vdim != 1)
    throw vox::Exception(location, "Arguments size mismatch");
  if (labels.wordType != vox::WT_UNSIGNED_CHAR) throw vox::Exception(location, "Argument type mismatch");
}

void RoiImage::copyFrom(const vox::Kestrane& labels)
{
  checkLabels(labels, "void RoiLabelVolume::copyFrom(Kestrane *)");
  std::memcpy(labels_->data, labels.data, labels_->voxelCount());
}

void RoiImage::mergeFrom(const vox::Kestrane& labels)
{
  checkLabels(labels, "void RoiLabelVolume::mergeFrom(Kestrane *)");
  const uint8_t* in = static_cast<const uint8_t*>(labels.data);
  uint8_t* out = static_cast<uint8_t*>(labels_->data);
  for (size_t i = 0, n = labels_->voxelCount(); i < n; ++i)
    if (in[i] != 0) out[i] = in[i];
}

RoiStatistics::~RoiStatistics() = default;

void RoiStatistics::setImage(const vox::Kestrane& labels)
{
  if (labels_) return;
  if (labels.wordType != vox::WT_UNSIGNED_CHAR || labels.vdim != 1)
    throw vox::Exception("void RoiStatistics::setImage(Kestrane *)", "Argument type mismatch");
  labels_.reset(new vox::Kestrane(labels));
}

int RoiStatistics::maxLabel(const vox::Kestrane& image)
{
  const uint8_t* v = static_cast<const uint8_t*>(image.data);
  const size_t n = image.voxelCount() * image.vdim;
  return n == 0 ? 0 : *std::max_element(v, v + n);
}

void RoiStatistics::compute()
{
  if (!labels_) return;
  const vox::Kestrane& image = *labels_;
  highest_ = maxLabel(image);
  if (highest_ == 0) {
    results_.push_back(0);
    results_.push_back(0);
    return;
  }
  const uint8_t* v = static_cast<const uint8_t*>(image.data);
  // Component numbers are 32-bit, and there can be as many components as voxels.
  if (image.voxelCount() > UINT32_MAX)
    throw vox::Exception("void RoiStatistics::compute()", "Label image too large");
  // The lesions of every label in one pass: components join voxels of the
  // same label only, and each component is counted for its label.
  std::vector<uint32_t> components;
  components26(v, image.xdim, image.ydim, image.zdim, components);
  // Sized highest_ + 1 so that a label is its own index; entry 0 stays unused.
  std::vector<int64_t> voxels(static_cast<size_t>(highest_) + 1, 0), lesions(voxels.size(), 0);
  // For a single row of labels 1 1 0 2 1, the set voxels get components 1, 1, 2, 3. Label 1 ends
  // with 2 lesions and 3 voxels, label 2 with 1 of each; with a voxel volume of 1 the results are
  // 2, 2, 2, 3, 1, 1.
  uint32_t seen = 0;
  for (size_t i = 0; i < components.size(); ++i) {
    if (v[i] == 0) continue;
    ++voxels[v[i]];
    if (components[i] > seen) {  // a component's first voxel: numbers grow in scan order
      seen = components[i];
      ++lesions[v[i]];
    }
  }
  const double voxelVolume = static_cast<double>(image.vx) * image.vy * image.vz;
  results_.push_back(highest_);
  results_.push_back(2);
  for (int c = 1; c <= highest_; ++c) {
    // Clamped because the count is 64-bit while results_ holds 32-bit values.
    results_.push_back(static_cast<int32_t>(std::min<int64_t>(lesions[static_cast<size_t>(c)], INT32_MAX)));
    results_.push_back(RoundHalfTowardZero(voxelVolume * static_cast<double>(voxels[static_cast<size_t>(c)])));
  }
}

}  // namespace tarn
