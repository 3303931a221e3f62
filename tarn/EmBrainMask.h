// Skull stripping by EM classification.
//
// The voxels of one to four unsigned 16-bit sequences are classified into
// the three tissue classes of three unsigned 8-bit probabilistic atlases
// registered onto the exam, plus a background class whose prior is what the
// atlases leave (255 minus their sum), by expectation-maximisation of
// Gaussian class models on a random sample of about one voxel in `ratio`.
// The brain mask is every voxel where the background is not the most
// probable class, cleaned by morphology and connected components:
//
//   tarn::EmBrainMask em(gm, wm, csf, images, 1, 1000, 30, "", "", 1e-6);
//   em.loop();
//   std::unique_ptr<vox::Kestrane> mask(em.getBrainMask());  // 1 inside
//
// The draws come from a generator of the object's own seeded with
// vox::Random15::initialSeed(), so runs vary unless a fixed seed is set.
// The traces go to the standard output.  The loop pulses the progress sink
// once per iteration.
#ifndef TARN_EMBRAINMASK_H
#define TARN_EMBRAINMASK_H

#include "tarn/EmCore.h"
#include "tarn/EmMatrix.h"

#include "vox/Kestrane.h"
#include "vox/Random15.h"

#include <memory>
#include <string>
#include <vector>

namespace tarn {

class EmBrainMask {
public:
  // "Input images, atlas and brain mask images don't share the same size"
  class InvalidImageSize : public vox::Exception {
  public:
    explicit InvalidImageSize(const std::string& location);
  };
  // "Input image type must be uint16; atlas and brain mask image type must be uint8"
  class InvalidImageType : public vox::Exception {
  public:
    explicit InvalidImageType(const std::string& location);
  };

  // The atlases (grey matter, white matter, CSF) and the n input images stay
  // the caller's and must outlive the object.  Throws the two exceptions
  // above for images of other sizes or word types.
  EmBrainMask(vox::Kestrane* atlas0, vox::Kestrane* atlas1, vox::Kestrane* atlas2,
              vox::Kestrane* const* images, int imageCount, int maxIterations, int samplingRatio,
              const std::string& text1, const std::string& text2, double stopThreshold);
  EmBrainMask(const EmBrainMask&) = delete;
  EmBrainMask& operator=(const EmBrainMask&) = delete;
  ~EmBrainMask();

  // EM iterations until the log-likelihood settles or the maximum, then the
  // classification of every voxel.  A covariance that cannot be inverted
  // throws vox::ErrMatSingular (EmCovarianceMatrix::SizeNotHandled for more
  // than four images).
  void loop();
  // The cleaned brain mask: a new unsigned 8-bit image (1 inside, 0
  // outside) of the input's size and voxel size, owned by the caller.
  vox::Kestrane* getBrainMask() const;
  // Compute the uncleaned decision and the cleaned mask and discard them.
  void writeFinalClassification() const;
  void writeFinalBrainMask() const;

  // Read-only views for the callers and the tests.
  static constexpr int K = 4;  // three tissue classes and the background
  const vox::Kestrane& classification(int c) const { return *classification_[static_cast<size_t>(c)]; }
  const vox::Kestrane& backgroundAtlas() const { return *background_; }
  const EmMatrix& means() const { return means_; }
  const EmCovarianceMatrix::Set& covariances() const { return covariances_; }
  const std::vector<double>& evolution() const { return evolution_; }
  int samplingRatio() const { return ratio_; }
  std::size_t sampleSize() const { return sample_.size(); }

private:
  bool checkInitialization(const char* name) const;
  void initCheckImagesSize();
  void initCheckImageType();
  void computeBackgroundAtlas();
  void sampleVoxels();
  void initClassification();
  void estimateParameters(int iteration);
  void computeInverseCovariance();
  void estimateClassification(bool finalPass);
  std::unique_ptr<vox::Kestrane> decisionImage() const;
  std::unique_ptr<vox::Kestrane> cleanedMask() const;
  void releaseAfterFailure();

  int x_ = 0, y_ = 0, z_ = 0;
  double vx_ = 1, vy_ = 1, vz_ = 1;
  std::vector<vox::Kestrane*> atlases_;          // K, the last one background_
  std::unique_ptr<vox::Kestrane> background_;
  std::vector<const uint8_t*> atlasBuffers_;
  std::vector<vox::Kestrane*> images_;
  std::vector<const uint16_t*> imageBuffers_;
  int n_ = 0;
  std::vector<std::unique_ptr<vox::Kestrane>> classification_;
  std::vector<uint16_t*> classBuffers_;
  em::Sample sample_;
  bool sampled_ = false;
  int ratio_ = 1;
  EmMatrix means_;
  EmCovarianceMatrix::Set covariances_, inverses_;
  std::vector<double> determinants_;
  int maxIterations_ = 0;
  double logLikelihood_ = 0.0;
  std::vector<double> evolution_;
  double stopThreshold_ = 0.0;
  std::string text1_, text2_;
  int state_ = 0;
  vox::Random15 random_;
};

}  // namespace tarn

#endif
