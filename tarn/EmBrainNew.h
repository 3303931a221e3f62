// Tissue classification of a brain mask into pure and partial-volume classes.
//
// The mask voxels of three co-registered unsigned 16-bit sequences are
// classified by expectation-maximisation of Gaussian class models into K
// pure classes (grey matter 0, white matter 1, then K - 2 classes sharing
// the CSF atlas) and P partial-volume (PVE) classes mixing grey matter and
// CSF in the ratios (i + 1) / (P + 1).  The priors are three unsigned 8-bit
// atlases (grey matter, white matter, CSF) weighted by class fractions.
// Parameters are estimated on a random sample of about one mask voxel in
// `ratio`; the final classification covers every mask voxel.
//
//   bool ok = tarn::runEmBrainNew(gm, wm, csf, c, a, b, mask, "EM1_", folder, 10);
//
// writes "classification_0.kes.gz" .. "classification_<K-1>.kes.gz",
// "classificationPVE.kes.gz", "meansPure.txt", "covariancesPure.txt",
// "priorPure.txt", "meansPVE.txt", "covariancesPVE.txt" and "priorPVE.txt"
// under folder + prefix.
//
// The draws come from a generator of the object's own seeded with
// vox::Random15::initialSeed(); every loop gives the same bytes on any
// number of threads.  Traces go to the standard output; the loop pulses the
// progress sink once per iteration.
#ifndef TARN_EMBRAINNEW_H
#define TARN_EMBRAINNEW_H

#include "tarn/EmCore.h"
#include "tarn/EmMatrix.h"

#include "vox/Kestrane.h"
#include "vox/Random15.h"

#include <memory>
#include <string>
#include <vector>

namespace tarn {

class EmBrainNew {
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

  // The atlases, the images and the mask stay the caller's and must outlive
  // the object; the mask loses its voxels of value 1 whose atlases sum to
  // under 128.  Exactly 3 input images are handled (other counts throw
  // vox::Exception).  An odd P fails the initialisation without exception
  // (state() -1, every later call prints its failure line).
  EmBrainNew(vox::Kestrane* atlas0, vox::Kestrane* atlas1, vox::Kestrane* atlas2,
             vox::Kestrane* const* images, int imageCount, vox::Kestrane* mask, int maxIterations,
             int samplingRatio, int pveClasses, int extraPureClasses, const std::string& prefix,
             const std::string& folder, double stopThreshold, bool history);
  EmBrainNew(const EmBrainNew&) = delete;
  EmBrainNew& operator=(const EmBrainNew&) = delete;
  ~EmBrainNew();

  // EM iterations until the log-likelihood settles or the maximum, then the
  // classification of every mask voxel.  A covariance that cannot be
  // inverted throws vox::ErrMatSingular.
  void loop();
  void iterate();

  // The result files under folder + prefix (see above).  Each does nothing
  // but print its failure line when the initialisation failed.  Write
  // failures throw (EmMatrix::IOError, the image writer's exceptions).
  void writeFinalClassification();
  void writePureParameters();
  void writePVEParameters();

  // Read-only views for the callers and the tests.
  int state() const { return state_; }
  int pureCount() const { return K_; }
  int pveCount() const { return P_; }
  const vox::Kestrane& classification(int c) const { return *classification_[static_cast<size_t>(c)]; }
  const vox::Kestrane* pveClassification() const { return pve_.get(); }
  const EmMatrix& meansPure() const { return means_; }
  const EmMatrix& meansPVE() const { return meansPVE_; }
  const EmCovarianceMatrix::Set& covariancesPure() const { return covariances_; }
  const std::vector<double>& fractionsPure() const { return fractions_; }
  const std::vector<double>& fractionsPVE() const { return fractionsPVE_; }
  const std::vector<int>& atlasIndexPure() const { return atlasIndex_; }
  const std::vector<int>& atlasIndexPVE() const { return atlasIndexPVE_; }
  const std::vector<double>& evolution() const { return evolution_; }
  double stopThreshold() const { return stopThreshold_; }
  int csfClass() const { return csfClass_; }
  std::size_t sampleSize() const { return sample_.size(); }
  int badAtlasCount() const { return badCount_; }

  // The stop ratio of iteration k > 0 of an evolution L: 9999 when L[k] is
  // L[0], else (L[k] - L[k-1]) / (L[k] - L[0]).
  static double stopRatio(const std::vector<double>& L, std::size_t k);
  // Floors the eigenvalues of a symmetric 3 x 3 covariance at a ten-thousandth
  // of the largest (in float), printing the eigenvalue trace.
  static void repairCovariance(EmCovarianceMatrix& covariance);

private:
  bool checkInitialization(const char* name) const;
  void initCheckImagesSize();
  void initCheckImageType();
  void cleanMask();
  void sampleVoxels();
  bool initFraction();
  void normalizeFraction();
  void printFractions() const;
  void initClassification();
  void estimateParameters();
  void extractCSFClass();
  void computePVEParameters();
  void computeInverseCovariance();
  void estimateClassification();
  void release();
  std::string path(const std::string& name) const;

  int x_ = 0, y_ = 0, z_ = 0;
  double vx_ = 1, vy_ = 1, vz_ = 1;
  std::vector<vox::Kestrane*> atlases_;
  std::vector<const uint8_t*> atlasBuffers_;
  std::vector<vox::Kestrane*> images_;
  std::vector<const uint16_t*> imageBuffers_;
  int n_ = 0;
  vox::Kestrane* mask_ = nullptr;
  uint8_t* maskBuffer_ = nullptr;
  int K_ = 0, P_ = 0;
  std::vector<std::unique_ptr<vox::Kestrane>> classification_;
  std::vector<uint16_t*> classBuffers_;
  std::unique_ptr<vox::Kestrane> pve_;
  em::Sample sample_;
  bool sampled_ = false;
  int ratio_ = 1;
  EmMatrix means_, meansPVE_;
  EmCovarianceMatrix::Set covariances_, inverses_, covariancesPVE_, inversesPVE_;
  std::vector<double> determinants_, determinantsPVE_;
  std::vector<double> fractions_, fractionsPVE_, pveRatio_;
  std::vector<int> atlasIndex_, atlasIndexPVE_;
  int gmClass_ = 0, wmClass_ = 1, csfClass_ = 2;
  int iteration_ = 0;
  int maxIterations_ = 0;
  double logLikelihood_ = 0.0;
  int badCount_ = 0;
  std::vector<double> evolution_;
  double stopThreshold_ = 0.0;
  bool history_ = false;
  std::string prefix_, folder_;
  int state_ = 0;
  vox::Random15 random_;
};

// Runs the classification with the system's settings (atlases gm, wm, csf;
// images in the order a, b, c; 1000 iterations at most; P = 6; K = 4; stop
// threshold 1e-6) and writes its files; returns true.  Exceptions of the
// construction, the loop and the writers pass; the object is released.
bool runEmBrainNew(vox::Kestrane* atlas0, vox::Kestrane* atlas1, vox::Kestrane* atlas2,
                   vox::Kestrane* imageC, vox::Kestrane* imageA, vox::Kestrane* imageB,
                   vox::Kestrane* mask, const std::string& prefix, const std::string& folder,
                   int samplingRatio);

}  // namespace tarn

#endif
