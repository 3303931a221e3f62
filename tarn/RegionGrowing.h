// Growing a lesion from one picked voxel, for the lesion editor's grow tool.
//
// Every mode reads the image as floats (a float copy, or the voxels read as
// floats, so the caller's image is never touched) and returns a new
// unsigned 8-bit image of the input's size and voxel sizes holding `label`
// on the grown voxels and 0 elsewhere; the caller owns it.
//  - growBasic: flood fill from the seed over the 26 neighbours within
//    [low, high] whose radius box lies mostly within the window, then every
//    grown voxel's radius box is painted.
//  - growAuto: growBasic with the window mean +- k standard deviations of
//    the seed and the voxels 1 and 2 away along each axis.
//  - grow: layers grown over the median image and stopped by edges.
//  - growAutoGradIntenOptimise: layers grown over a morphologically
//    sharpened image with a gradient test; the grown voxels stay in the
//    seed lists.  The sharpened and gradient images are made over a box
//    around the seed, enlarged until the growth stays clear of its inner
//    faces: the result is the one over the whole volume.
// The radius box of a voxel spans x +- RoundHalfTowardZero(r / vx) (and
// likewise in y and z); it and the 3 x 3 x 3 box are clipped to the image.
// A seed outside the image is refused (vox::Exception), as is a label
// outside 0 .. 255.  The growth runs on one thread.
#ifndef TARN_REGIONGROWING_H
#define TARN_REGIONGROWING_H

#include "vox/Kestrane.h"

#include <cstdint>
#include <vector>

namespace tarn {

class RegionGrowing {
public:
  RegionGrowing() = default;
  RegionGrowing(const RegionGrowing&) = delete;
  RegionGrowing& operator=(const RegionGrowing&) = delete;
  ~RegionGrowing() = default;

  void clearSeeds();
  void addSeed(int32_t x, int32_t y, int32_t z);
  int getNumberOfSeeds() const { return static_cast<int>(seedsX_.size()); }
  const std::vector<int32_t>& seedsX() const { return seedsX_; }
  const std::vector<int32_t>& seedsY() const { return seedsY_; }
  const std::vector<int32_t>& seedsZ() const { return seedsZ_; }

  vox::Kestrane* growBasic(const vox::Kestrane& image, int low, int high, int x, int y, int z,
                           int radius, int label);
  vox::Kestrane* growAuto(const vox::Kestrane& image, int x, int y, int z, int radius, int k,
                          int label);
  vox::Kestrane* grow(const vox::Kestrane& image, int x, int y, int z, int radius, int k,
                      int label);
  // radius and k are not used.
  vox::Kestrane* growAutoGradIntenOptimise(const vox::Kestrane& image, int x, int y, int z,
                                           int radius, int k, int label);

  // One layer around the region: image, windowImage and edgeImage are float
  // images, region an unsigned 8-bit image, all of one size.
  void growLayer(const vox::Kestrane& image, vox::Kestrane& region,
                 const vox::Kestrane& windowImage, const vox::Kestrane& edgeImage, int radius,
                 int k, int label);
  // One layer around the seeds; the accepted voxels join the seeds.
  void growFromSeeds(const vox::Kestrane& image, vox::Kestrane& region,
                     const vox::Kestrane& windowImage, const vox::Kestrane& gradientImage,
                     int radius, int mode, int label);

  // The neighbourhood tests over the radius box of voxel (x, y, z) of a
  // float image.
  static bool isNeighbourhoodMostlyWithin(int x, int y, int z, int radius, int low, int high,
                                          const vox::Kestrane& image);
  static bool isNeighbourhoodMeanBelow(int x, int y, int z, int radius, const vox::Kestrane& image,
                                       float limit);
  static bool isNeighbourhoodMedianWithin(int x, int y, int z, int radius,
                                          const vox::Kestrane& image, float centre, float spread);

private:
  std::vector<int32_t> seedsX_, seedsY_, seedsZ_;
};

}  // namespace tarn

#endif
