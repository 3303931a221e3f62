// The lesion editor's ROI entries and their statistics.
//
// A RoiImage entry holds a deep copy of the image a region of interest
// belongs to and an unsigned 8-bit label volume of the same size, in which
// lesions are painted, grown and validated (0 no label, 1 to 255 a lesion
// label).  RoiLabelVolume names the same class by its label-volume role.
//
// RoiStatistics measures one label volume: for each label, the number of
// 26-connected lesions and the volume in cubic millimetres.
#ifndef TARN_ROISTATISTICS_H
#define TARN_ROISTATISTICS_H

#include "vox/Kestrane.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarn {

class RoiImage {
public:
  RoiImage() = default;
  RoiImage(const RoiImage&) = delete;
  RoiImage& operator=(const RoiImage&) = delete;
  ~RoiImage();

  // Replaces both images: a deep copy of image, and as label volume another
  // copy in word type 0 with every voxel 0.
  void setImage(const vox::Kestrane& image);
  // Deletes both images.
  void clear();

  // The label volume takes every voxel of labels (copyFrom), or the voxels
  // where labels is not 0 (mergeFrom).  labels must have the label volume's
  // dimensions and word type 0, else vox::Exception ("Arguments size
  // mismatch" or "Argument type mismatch") and the label volume is unchanged;
  // so is an entry without images.
  void copyFrom(const vox::Kestrane& labels);
  void mergeFrom(const vox::Kestrane& labels);

  // Null until setImage.
  vox::Kestrane* image() const { return image_.get(); }
  vox::Kestrane* labelVolume() const { return labels_.get(); }

private:
  void checkLabels(const vox::Kestrane& labels, const char* location) const;

  std::unique_ptr<vox::Kestrane> image_;
  std::unique_ptr<vox::Kestrane> labels_;
};

using RoiLabelVolume = RoiImage;

class RoiStatistics {
public:
  RoiStatistics() = default;
  RoiStatistics(const RoiStatistics&) = delete;
  RoiStatistics& operator=(const RoiStatistics&) = delete;
  ~RoiStatistics();

  // Keeps a deep copy of the first label image given (unsigned 8-bit, else
  // vox::Exception); later calls are ignored.
  void setImage(const vox::Kestrane& labels);
  // Largest unsigned 8-bit value of the image, 0 for one without voxels.
  static int maxLabel(const vox::Kestrane& image);
  // Appends to the results: for a label image whose highest label L is 0,
  // 0 and 0; else L, 2, then for each label 1 .. L the number of its
  // 26-connected lesions (exact, however many) and its volume
  // RoundHalfTowardZero(vx vy vz n) of its n voxels.  The labels are found
  // in one pass over the volume.  Nothing without a label image.
  void compute();

  int highestLabel() const { return highest_; }
  const std::vector<int32_t>& results() const { return results_; }

private:
  std::unique_ptr<vox::Kestrane> labels_;
  int highest_ = 0;
  std::vector<int32_t> results_;
};

}  // namespace tarn

#endif
