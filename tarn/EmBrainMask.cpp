/*
 * Classifies the voxels of the input sequences by expectation-maximisation and turns the result
 * into a cleaned binary mask. The constructor checks the images, builds the fourth prior, draws a
 * sample and gives it random start weights. loop() then alternates estimateParameters(),
 * computeInverseCovariance() and estimateClassification(), which hand each other sample_, means_,
 * inverses_ and determinants_, and copies the weights from the sample to the class images. The
 * mask methods read just those class images, so loop() has to run before them.
 */
#include "tarn/EmBrainMask.h"

#include "tarn/Progress.h"

#include "vox/Parallel.h"
#include "vox/kernels/ConnectedComponents.h"
#include "vox/kernels/ConnectingElement.h"
#include "vox/morphology/Morphology.h"

#include <cmath>
#include <iostream>

namespace tarn {

EmBrainMask::InvalidImageSize::InvalidImageSize(const std::string& location)
    : vox::Exception(location, "Input images, atlas and brain mask images don't share the same size") {}
EmBrainMask::InvalidImageType::InvalidImageType(const std::string& location)
    : vox::Exception(location,
                     "Input image type must be uint16; atlas and brain mask image type must be uint8") {}

EmBrainMask::EmBrainMask(vox::Kestrane* atlas0, vox::Kestrane* atlas1, vox::Kestrane* atlas2,
                         vox::Kestrane* const* images, int imageCount, int maxIterations,
                         int samplingRatio, const std::string& text1, const std::string& text2,
                         double stopThreshold)
    : ratio_(samplingRatio), maxIterations_(maxIterations), stopThreshold_(stopThreshold),
      text1_(text1), text2_(text2)
{
  try {
    random_.seed(vox::Random15::initialSeed());
    if (atlas0 == nullptr || atlas1 == nullptr || atlas2 == nullptr || images == nullptr ||
        imageCount <= 0)
      throw vox::Exception("EmBrainMask::EmBrainMask", "Missing atlas or input image");
    for (int i = 0; i < imageCount; ++i)
      if (images[i] == nullptr) throw vox::Exception("EmBrainMask::EmBrainMask", "Missing input image");
    if (samplingRatio <= 0)
      throw vox::Exception("EmBrainMask::EmBrainMask", "The sampling ratio must be 1 or more");
    atlases_ = {atlas0, atlas1, atlas2};
    images_.assign(images, images + imageCount);
    n_ = imageCount;
    // Built from atlas0 to have its size and word type; computeBackgroundAtlas() overwrites the
    // values. Adding it to atlases_ before the checks makes it the fourth atlas in every later
    // loop, so that class c has atlas c.
    background_.reset(new vox::Kestrane(*atlas0));
    atlases_.push_back(background_.get());

    // This sets x_, y_, z_ and the voxel size, which the class images below need. The word types
    // must be checked before the data pointers are cast.
    initCheckImagesSize();
    initCheckImageType();

    for (int c = 0; c < K; ++c)
      classification_.emplace_back(new vox::Kestrane(
          static_cast<unsigned>(x_), static_cast<unsigned>(y_), static_cast<unsigned>(z_),
          vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, static_cast<float>(vx_), static_cast<float>(vy_),
          static_cast<float>(vz_)));

    for (vox::Kestrane* a : atlases_) atlasBuffers_.push_back(static_cast<const uint8_t*>(a->data));
    for (vox::Kestrane* i : images_) imageBuffers_.push_back(static_cast<const uint16_t*>(i->data));
    for (auto& c : classification_) classBuffers_.push_back(static_cast<uint16_t*>(c->data));

    // The order matters: sampling gathers the background prior along with the three atlases, and
    // the start classification needs the sample to gather its weights into. Swapping the last two
    // would also change which random draws each one gets.
    computeBackgroundAtlas();
    sampleVoxels();
    initClassification();

    means_.allocate(K, n_);
    covariances_ = EmCovarianceMatrix::createSet(K, n_);
    inverses_ = EmCovarianceMatrix::createSet(K, n_);
    determinants_.assign(K, 0.0);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the release and its
    // traces are started here.
    releaseAfterFailure();
    throw;
  }
  std::cout << "EmBrainMask: initialization successful." << std::endl;
  state_ = 1;
}

EmBrainMask::~EmBrainMask() = default;

void EmBrainMask::releaseAfterFailure()
{
  if (background_) {
    std::cout << "Free atlas kestrane buffer..." << std::endl;
    background_.reset();
  }
  if (!atlasBuffers_.empty()) {
    std::cout << "Free atlas buffer vector..." << std::endl;
    atlasBuffers_.clear();
  }
  if (!imageBuffers_.empty()) {
    std::cout << "Free image buffer vector..." << std::endl;
    imageBuffers_.clear();
  }
  if (!classification_.empty()) {
    std::cout << "Free classification Kestranes..." << std::endl;
    classification_.clear();
  }
  if (!classBuffers_.empty()) {
    std::cout << "Free classification buffer vector..." << std::endl;
    classBuffers_.clear();
  }
  if (sampled_) {
    std::cout << "Free sample index vector..." << std::endl;
    sample_ = em::Sample();
  }
  std::cout << "Free attempt on parameters for pure classes..." << std::endl;
  covariances_.clear();
  inverses_.clear();
  determinants_.clear();
}

// state_ becomes 1 in the constructor's last statement, after everything that can throw, so 1
// means that the buffers, the sample and the start weights are in place.
bool EmBrainMask::checkInitialization(const char* name) const
{
  if (state_ == 1) return true;
  std::cout << "Error EmBrainMask::" << name << ": initialization failed, cannot complete." << std::endl;
  return false;
}

// Takes the size from the first image and holds the other images and the atlases to it. A
// different size throws, since one voxel index is used for all buffers; a different voxel size
// only warns, and once at most, because both loops share the flag.
void EmBrainMask::initCheckImagesSize()
{
  const vox::Kestrane& first = *images_[0];
  x_ = static_cast<int>(first.xdim);
  y_ = static_cast<int>(first.ydim);
  z_ = static_cast<int>(first.zdim);
  vx_ = first.vx;
  vy_ = first.vy;
  vz_ = first.vz;
  std::cout << "Image size: " << x_ << ", " << y_ << ", " << z_ << std::endl;
  std::cout << "Image voxel size: " << vx_ << ", " << vy_ << ", " << vz_ << std::endl;
  auto sameSize = [&](const vox::Kestrane& k) { return em::sameDimensions(k, first); };
  auto sameVoxel = [&](const vox::Kestrane& k) { return em::sameVoxelSize(k, first); };
  bool warned = false;
  for (const vox::Kestrane* image : images_) {
    if (!sameSize(*image)) throw InvalidImageSize("EmBrainMask::initCheckImagesSize (input images)");
    if (!warned && !sameVoxel(*image)) {
      std::cout << "Warning EmBrainMask: input images should share the same voxel size..." << std::endl;
      warned = true;
    }
  }
  for (const vox::Kestrane* atlas : atlases_) {
    if (!sameSize(*atlas)) throw InvalidImageSize("EmBrainMask::initCheckImagesSize (atlas images)");
    if (!warned && !sameVoxel(*atlas)) {
      std::cout << "Warning EmBrainMask: input images and atlases should share the same voxel size"
                << std::endl;
      warned = true;
    }
  }
}

// Guards the casts of the data pointers to uint16_t and uint8_t. One value per voxel (vdim 1) is
// needed because the buffers are indexed by voxel number alone.
void EmBrainMask::initCheckImageType()
{
  for (const vox::Kestrane* image : images_)
    if (image->wordType != vox::WT_UNSIGNED_SHORT || image->vdim != 1)
      throw InvalidImageType("EmBrainMask::initCheckImageType (input images)");
  for (const vox::Kestrane* atlas : atlases_)
    if (atlas->wordType != vox::WT_UNSIGNED_CHAR || atlas->vdim != 1)
      throw InvalidImageType("EmBrainMask::initCheckImageType (atlas images)");
}

void EmBrainMask::computeBackgroundAtlas()
{
  const uint8_t *a0 = atlasBuffers_[0], *a1 = atlasBuffers_[1], *a2 = atlasBuffers_[2];
  uint8_t* background = static_cast<uint8_t*>(background_->data);
  vox::parallelFor(background_->voxelCount(), em::chunkSize, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      // The sum is an int and can reach 765, so it must be tested before it is narrowed. Atlas
      // values 100, 80 and 30 leave 45 for the background; 200, 100 and 0 pass 255 and leave 0.
      const int sum = a0[i] + a1[i] + a2[i];
      background[i] = static_cast<uint8_t>(sum < 256 ? 255 - sum : 0);
    }
  });
}

// Runs in the constructor with the requested ratio and again at the end of loop() with ratio 1. It
// gathers values and priors but no weights: the first time initClassification() supplies them, the
// second time estimateClassification() computes them.
void EmBrainMask::sampleVoxels()
{
  const size_t voxels = static_cast<size_t>(x_) * y_ * z_;
  std::cout << voxels << " points within the region of interest" << std::endl;
  sample_ = em::Sample();
  sample_.index = em::drawSample(voxels, nullptr, ratio_, random_);
  sampled_ = true;
  std::cout << sample_.size() << " points within the sample" << std::endl;
  em::gatherValues(sample_, imageBuffers_);
  em::gatherAtlases(sample_, atlasBuffers_);
}

void EmBrainMask::initClassification()
{
  const size_t voxels = static_cast<size_t>(x_) * y_ * z_;
  // The count K passed here matches the one draw per class that the body takes for a voxel; keep
  // the two in step.
  em::forEachCandidate(voxels, nullptr, K, random_, [&](size_t, size_t i, vox::Random15& g) {
    double p[K];
    double sum = 0.0;
    for (int c = 0; c < K; ++c) {
      // The draw makes the start weights differ between classes of equal prior: a draw of 16384
      // gives the factor 5.5. Dividing by the sum cancels a common scale, so only the differences
      // between the factors count. The sum is not 0, because the background prior is above 0
      // wherever the three atlases are all 0.
      p[c] = atlasBuffers_[static_cast<size_t>(c)][i] / 255.0 * (5 + g.next() / 32768.0);
      sum += p[c];
    }
    for (int c = 0; c < K; ++c) classBuffers_[static_cast<size_t>(c)][i] = em::posterior16(p[c] / sum);
  });
  // The first estimateParameters() reads its weights from the sample and not from the class
  // images, so they are copied over here.
  em::gatherWeights(sample_, classBuffers_);
}

// The M step: each class's mean and covariance are the moments of the sample weighted by that
// class's weights from the E step before, or by the start weights in iteration 0. The covariance
// arrives as a flat row-major array; with three images, element (1, 2) is at 1 * 3 + 2 = 5.
void EmBrainMask::estimateParameters(int iteration)
{
  std::cout << "Iteration " << iteration << std::endl;
  std::cout << "  Estimate class parameters " << std::flush;
  const std::vector<em::Moments> moments = em::weightedMoments(sample_);  // one per class
  for (int c = 0; c < K; ++c) {
    const em::Moments& m = moments[static_cast<size_t>(c)];
    for (int i = 0; i < n_; ++i) {
      means_(c, i) = m.mean[static_cast<size_t>(i)];
      for (int j = 0; j < n_; ++j)
        covariances_[static_cast<size_t>(c)](i, j) = m.covariance[static_cast<size_t>(i * n_ + j)];
    }
    std::cout << "." << std::flush;
  }
  std::cout << std::endl;
}

// Must follow estimateParameters() and precede estimateClassification(), which takes both results.
// The full-resolution pass uses the ones left by the last iteration.
void EmBrainMask::computeInverseCovariance()
{
  for (size_t c = 0; c < K; ++c) {
    determinants_[c] = covariances_[c].determinant();
    inverses_[c].inverse(covariances_[c]);
  }
}

void EmBrainMask::estimateClassification(bool finalPass)
{
  std::cout << "  Estimate classification" << std::endl;
  std::vector<em::Gaussian> classes;
  for (int c = 0; c < K; ++c)
    classes.push_back(em::makeGaussian(means_, c, inverses_[static_cast<size_t>(c)],
                                       determinants_[static_cast<size_t>(c)], c));
  logLikelihood_ = em::classifySample(sample_, classes);
  em::scatterWeights(sample_, classBuffers_);
  // The final pass sums the likelihood over a different sample, so its value cannot be compared
  // with the earlier ones and stays out. In the first loop() entry k therefore belongs to
  // iteration k.
  if (!finalPass) evolution_.push_back(-logLikelihood_);
  std::cout << std::flush;
}

void EmBrainMask::loop()
{
  if (!checkInitialization("loop")) return;
  int smallChanges = 0;
  const int required = 10;
  for (int k = 0; k < maxIterations_; ++k) {
    if (checkInitialization("iterate")) {
      estimateParameters(k);
      computeInverseCovariance();
      estimateClassification(false);
    }
    pulseProgress();
    if (k > 0) {
      const std::vector<double>& L = evolution_;
      // The last change relative to the whole change since iteration 0. For 1000, 900, 899 it is
      // -1 / -101, about 0.0099. At k = 1 both differences are the same and the ratio is 1.
      const double x = (L[static_cast<size_t>(k)] - L[static_cast<size_t>(k - 1)]) / (L[static_cast<size_t>(k)] - L[0]);
      std::cout << "  Check stop: " << x << std::endl;
      // NaN and infinities count as not below the threshold.
      if (std::fabs(x) < stopThreshold_)
        ++smallChanges;
      else
        smallChanges = 0;
      // The count must exceed 10, so eleven small changes in a row are needed; one larger change
      // starts the count again.
      if (smallChanges > required) {
        std::cout << "Stop condition reached: stopping loop" << std::endl;
        break;
      }
    }
  }
  // With a coarser ratio only the sample has been classified. The new sample with ratio 1 gets one
  // more E step with the last parameters and no new M step.
  if (ratio_ != 1) {
    std::cout << "Computing final classification to full resolution..." << std::endl;
    ratio_ = 1;
    sampleVoxels();
    estimateClassification(true);
  }
}

std::unique_ptr<vox::Kestrane> EmBrainMask::decisionImage() const
{
  auto t = std::make_unique<vox::Kestrane>(static_cast<unsigned>(x_), static_cast<unsigned>(y_),
                                           static_cast<unsigned>(z_), vox::WT_UNSIGNED_SHORT, 1,
                                           VM_SCALAR, static_cast<float>(vx_), static_cast<float>(vy_),
                                           static_cast<float>(vz_));
  uint16_t* out = static_cast<uint16_t*>(t->data);
  const uint16_t *c0 = classBuffers_[0], *c1 = classBuffers_[1], *c2 = classBuffers_[2],
                 *bg = classBuffers_[3];
  vox::parallelFor(t->voxelCount(), em::chunkSize, [&](size_t begin, size_t end) {
    // The comparison is strict: a tie between the background and the strongest tissue class counts
    // as outside, and so does a voxel whose four weights are all 0.
    for (size_t i = begin; i < end; ++i) out[i] = (bg[i] < c0[i] || bg[i] < c1[i] || bg[i] < c2[i]) ? 1 : 0;
  });
  return t;
}

namespace {

// Works in place. cleanedMask() uses it twice, first on the brain and then on the complemented
// mask, and relies on getting back an image of 0 and 1.
void keepLargestComponent(vox::Kestrane* t)
{
  vox::ConnectingElement element(6, 1, 1, 1, 1, vox::WT_UNSIGNED_SHORT);
  vox::connectedComponentsKeepType(t, 1.0, &element, nullptr, nullptr);
}

void complement(vox::Kestrane* t)
{
  uint16_t* v = static_cast<uint16_t*>(t->data);
  vox::parallelFor(t->voxelCount(), em::chunkSize, [&](size_t begin, size_t end) {
    // Holds only for images of 0 and 1: a value of 2 would wrap to 65535.
    for (size_t i = begin; i < end; ++i) v[i] = static_cast<uint16_t>(1 - v[i]);
  });
}

// A new unsigned 8-bit image: 1 where t is not 0.
vox::Kestrane* toByteMask(const vox::Kestrane& t)
{
  auto mask = std::make_unique<vox::Kestrane>(t.xdim, t.ydim, t.zdim, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR,
                                              t.vx, t.vy, t.vz);
  const uint16_t* in = static_cast<const uint16_t*>(t.data);
  uint8_t* out = static_cast<uint8_t*>(mask->data);
  for (size_t i = 0; i < t.voxelCount(); ++i) out[i] = in[i] != 0 ? 1 : 0;
  // Ownership passes to the caller. getBrainMask() hands it on, while the two write methods put
  // the pointer into a unique_ptr.
  return mask.release();
}

}  // namespace

// The first erosion cuts thin bridges, so that pieces hanging on the brain by them fall away when
// the largest component is kept. Doing that selection before the erosion would keep them.
std::unique_ptr<vox::Kestrane> EmBrainMask::cleanedMask() const
{
  std::unique_ptr<vox::Kestrane> t = decisionImage();
  vox::erodeInPlace(t.get(), 18, 1, false);
  keepLargestComponent(t.get());
  // The first dilation makes up for the erosion and the second goes one step beyond, which closes
  // narrow gaps before the holes are filled. The erosion at the end takes that extra step back, so
  // there are two of each.
  vox::dilateInPlace(t.get(), 18, 1, false);
  vox::dilateInPlace(t.get(), 18, 1, false);
  // The largest piece of the outside, complemented: holes inside the brain are filled.
  complement(t.get());
  keepLargestComponent(t.get());
  complement(t.get());
  vox::erodeInPlace(t.get(), 18, 1, false);
  return t;
}

vox::Kestrane* EmBrainMask::getBrainMask() const
{
  // The 16-bit working mask is a temporary that lives until the end of this statement, long enough
  // for its values to be converted into the new image.
  return toByteMask(*cleanedMask());
}

void EmBrainMask::writeFinalClassification() const
{
  if (!checkInitialization("writeFinalClassification")) return;
  std::unique_ptr<vox::Kestrane> decision(toByteMask(*decisionImage()));
}

void EmBrainMask::writeFinalBrainMask() const
{
  if (!checkInitialization("writeFinalClassification")) return;
  std::unique_ptr<vox::Kestrane> mask(toByteMask(*cleanedMask()));
}

}  // namespace tarn
