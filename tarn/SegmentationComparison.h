// Comparison of two segmentations of one patient: the reference (image 1)
// and the compared one (image 2, in image 1's geometry).
//
// tarn::SegmentationComparison numbers the 26-connected objects of both
// masks and gives, for a reference of one object, [1, overlap %], for none
// [0], and for several [nR, nR, nC, dR, dC, detection sensitivity, detection
// positive predictive value, delineation sensitivity, delineation positive
// predictive value], percentages cut toward zero ((100 a) / b, 0 when b is 0).
//
// tarnLesionSegmentationComparisonFactory holds the comparison module's two
// images, image 2 in image 1's geometry, their absolute difference and the
// last comparison.
#ifndef TARN_SEGMENTATIONCOMPARISON_H
#define TARN_SEGMENTATIONCOMPARISON_H

#include "vox/Kestrane.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarn {

class SegmentationComparison {
public:
  SegmentationComparison() = default;
  SegmentationComparison(const SegmentationComparison&) = delete;
  SegmentationComparison& operator=(const SegmentationComparison&) = delete;
  ~SegmentationComparison();

  // Appends the figures of the comparison to the results.  The two images
  // must have the same dimensions (vox::Exception "Arguments size mismatch").
  void compare(const vox::Kestrane& reference, const vox::Kestrane& compared);
  const std::vector<int32_t>& results() const { return results_; }

  // Largest unsigned 16-bit value of a label image: its number of objects.
  static int maxLabel(const vox::Kestrane& labels);

private:
  void computeDetection();

  std::vector<int32_t> results_;
  int nR_ = 0, nC_ = 0, dR_ = 0, dC_ = 0;
};

}  // namespace tarn

class tarnLesionSegmentationComparisonFactory {
public:
  tarnLesionSegmentationComparisonFactory() = default;
  tarnLesionSegmentationComparisonFactory(const tarnLesionSegmentationComparisonFactory&) = delete;
  tarnLesionSegmentationComparisonFactory& operator=(const tarnLesionSegmentationComparisonFactory&) = delete;
  ~tarnLesionSegmentationComparisonFactory();

  // Keep deep copies of image 1 (the reference) and image 2.
  void SetIma1Ori(const vox::Kestrane& image);
  void SetIma2Ori(const vox::Kestrane& image);
  // Equal x, y, z dimensions and voxel sizes within 0.0001 (as floats).
  static bool ShareSizeAndVoxelSize(const vox::Kestrane& a, const vox::Kestrane& b);
  // Image 2 in image 1's geometry: a deep copy of image, refused (with a
  // message, Ima2Reg then null) unless it shares image 1's size and voxel size.
  void SetIma2Reg(const vox::Kestrane& image);
  // A new zeroed image of these values, kept as Ima2Reg and returned (the
  // caller registers image 2 into it); null after the message when it does
  // not share image 1's size and voxel size (Ima2Reg unchanged then).
  vox::Kestrane* CreateIma2Reg(uint16_t x, uint16_t y, uint16_t z, vox::WORD_TYPE type, unsigned v,
                               VECTORIAL_MODE mode, float vx, float vy, float vz);
  // |Ima2Reg - Ima1Ori| as a float image (both are converted to float);
  // false without the two images.
  bool ComputeDiff();
  // The figures of a new comparison of Ima1Ori with Ima2Reg; throws
  // vox::Exception without them.
  std::vector<int32_t> CompareSeg();
  void Clear();

  vox::Kestrane* Ima1Ori() const { return ima1Ori_.get(); }
  vox::Kestrane* Ima2Ori() const { return ima2Ori_.get(); }
  vox::Kestrane* Ima2Reg() const { return ima2Reg_.get(); }
  vox::Kestrane* Difference() const { return difference_.get(); }

private:
  std::unique_ptr<vox::Kestrane> ima1Ori_, ima2Ori_, ima2Reg_, difference_;
  std::unique_ptr<tarn::SegmentationComparison> comparison_;
};

#endif
