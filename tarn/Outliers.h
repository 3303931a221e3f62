// Outlier detection with the parameters of a tissue classification, and
// binary masks of the most probable class.
//
// ComputeOutliers reclassifies every brain-mask voxel with the pure (grey
// matter, white matter, CSF) and partial-volume class models that the
// classification wrote ("meansPure.txt", "covariancesPure.txt",
// "priorPure.txt" and their PVE twins).  A voxel whose Mahalanobis distance
// to every class is at least the threshold is an outlier: Light when its
// value in input image 1 is above the grey-matter mean of that image, else
// Dark.  The other voxels get their class probabilities scaled to 0..255 and
// rounded so that they add up to 255:
//
//   ComputeOutliers out(wm, gm, csf, mask, images, 3, meansPure, covPure, priorPure,
//                       meansPVE, covPVE, priorPVE, 6.0);
//   out.computeClassification();
//   out.writeOutLight(folder + "EM1_Light_bin.kes.gz");
//
// The atlas index of the prior files selects the atlas: 0 the grey-matter
// (second) argument, 1 the white-matter (first), 2 the CSF (third).  Bad
// images or parameter files fail the initialisation with a message on the
// standard output; every later call then prints its failure line and does
// nothing.  Results are the same bytes for any number of threads.
#ifndef TARN_OUTLIERS_H
#define TARN_OUTLIERS_H

#include "tarn/EmMatrix.h"
#include "tarn/KestraneSet.h"

#include "vox/Kestrane.h"

#include <memory>
#include <string>
#include <vector>

class ComputeOutliers {
public:
  // The images stay the caller's and must outlive the object.  A covariance
  // that cannot be inverted throws vox::ErrMatSingular
  // (tarn::EmCovarianceMatrix::SizeNotHandled above four images).
  ComputeOutliers(vox::Kestrane* wmAtlas, vox::Kestrane* gmAtlas, vox::Kestrane* csfAtlas,
                  vox::Kestrane* mask, vox::Kestrane* const* images, int n,
                  const tarn::EmMatrix& meansPure, const tarn::EmCovarianceMatrix::Set& covariancesPure,
                  const tarn::EmMatrix& priorPure, const tarn::EmMatrix& meansPVE,
                  const tarn::EmCovarianceMatrix::Set& covariancesPVE, const tarn::EmMatrix& priorPVE,
                  double mahalanobisThreshold);
  ComputeOutliers(const ComputeOutliers&) = delete;
  ComputeOutliers& operator=(const ComputeOutliers&) = delete;
  ~ComputeOutliers();

  void computeClassification();
  // The same bytes, every density computed: without the shortcuts that leave
  // out the densities known to vanish (for the tests that compare the two).
  void computeClassificationInFull();

  // vox::Kestrane::write of one result image.
  void writeOutGM(const std::string& fileName);
  void writeOutWM(const std::string& fileName);
  void writeOutCSF(const std::string& fileName);
  void writeOutPVE(const std::string& fileName);
  void writeOutLight(const std::string& fileName);
  void writeOutDark(const std::string& fileName);
  // PVE class image i to prefix + "PVE_" + i + ".kes.gz", i = 0 .. P-1.
  void writeOutPVEClasses(const std::string& prefix);

  // Read-only views for the tests.
  bool initialized() const { return flag_ == 1; }
  int pveCount() const { return P_; }
  int csfClass() const { return csfRow_; }
  const vox::Kestrane* gm() const { return out_[0].get(); }
  const vox::Kestrane* wm() const { return out_[1].get(); }
  const vox::Kestrane* csf() const { return out_[2].get(); }
  const vox::Kestrane* pve() const { return out_[3].get(); }
  const vox::Kestrane* light() const { return out_[4].get(); }
  const vox::Kestrane* dark() const { return out_[5].get(); }
  const vox::Kestrane* pveClass(int k) const { return pveClasses_[static_cast<size_t>(k)].get(); }

private:
  bool checkInitialization(const char* name) const;
  bool checkImageTypes();
  bool checkImageSizes();
  bool initParameters(const tarn::EmMatrix& M, const tarn::EmCovarianceMatrix::Set& C,
                      const tarn::EmMatrix& Q, const tarn::EmMatrix& MP,
                      const tarn::EmCovarianceMatrix::Set& CP, const tarn::EmMatrix& QP);
  void classify(bool shortcuts);
  void write(const vox::Kestrane* image, const std::string& fileName, const char* name);
  std::unique_ptr<vox::Kestrane> newImage() const;

  int x_ = 0, y_ = 0, z_ = 0;
  double vx_ = 1, vy_ = 1, vz_ = 1;
  vox::Kestrane* atlasArgs_[3] = {nullptr, nullptr, nullptr};  // wm, gm, csf as passed
  const uint8_t* atlasBuffers_[3] = {nullptr, nullptr, nullptr};  // by atlas index
  vox::Kestrane* mask_ = nullptr;
  std::vector<vox::Kestrane*> images_;
  int n_ = 0;
  std::unique_ptr<vox::Kestrane> out_[6];  // gm, wm, csf, pve, light, dark
  std::vector<std::unique_ptr<vox::Kestrane>> pveClasses_;
  int P_ = 0;
  int csfRow_ = 2;
  // Pure classes 0 .. 2, then the P PVE classes.
  tarn::EmMatrix means_;  // (3 + P) x n
  tarn::EmCovarianceMatrix::Set covariances_, inverses_;
  std::vector<double> determinants_, fractions_;
  std::vector<int> atlasIndex_;
  double threshold_ = 0.0;
  int flag_ = 0;
};

// Binary masks of the most probable class among the unsigned 16-bit class
// images of source slots s0 .. s1: destination slot d0 + j - s0 is 1 where
// class j alone holds the largest value, slot d0 + (s1 - s0 + 1) is 1 where
// two or more classes share it.  The masks take slot 0's size and word type.
// Bad slot ranges, empty slots, class images not 16-bit or not of slot 0's
// size, a slot 0 not 16-bit and an axis above 65535 print
// "ERROR in classification2bool. Parameters are not fixed correctly" and
// change nothing.
void classification2bool(const tarn::KestraneSet& source, int s0, int s1, tarn::KestraneSet& destination,
                         int d0);

#endif
