/*
 * Fits Gaussian classes to three sequences inside a mask by expectation-maximisation. There are K_
 * pure classes, estimated from a sample, and P_ PVE classes, whose means and covariances are
 * interpolated between two of the pure ones. The constructor checks the images, cleans the mask in
 * place, draws the sample and sets random start fractions and weights. iterate() then estimates
 * the pure classes, derives the PVE ones, inverts the covariances and reclassifies, each step
 * reading members that the one before has set. loop() repeats this until the likelihood settles
 * and may end with a pass at ratio 1, after which the write methods save images and parameters.
 */
#include "tarn/EmBrainNew.h"

#include "tarn/Progress.h"

#include "vox/Mat.h"
#include "vox/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

namespace tarn {

namespace {

constexpr double pi = 3.14159265358979323846;

// The normaliser 1 / ((2 pi)^(n/2) sqrt(det)); 1 (with the trace line) when
// that denominator is 0.
double densityFactor(int n, double determinant, const char* zeroTrace)
{
  // Dividing by 2.0 keeps the half: n = 3 needs the power 1.5, and an integer division would give
  // 1. With determinant 1 the denominator is about 15.75 and the factor about 0.0635.
  const double a = std::pow(2.0 * pi, n / 2.0) * std::sqrt(determinant);
  if (a == 0.0) {
    std::cout << zeroTrace << std::endl;
    return 1.0;
  }
  return 1.0 / a;
}

// One class ready for the E step.
struct Model {
  // The array sizes are fixed for three images, which the constructor enforces. The inverse is a
  // flat copy of the nine matrix elements, so that the inner loop reads plain arrays.
  double mean[3];
  double inverse[9];
  double factor;
  int atlas;
  double fraction;
};

// The row selects the class within the matrix of means. Pure and PVE classes have separate
// matrices, so the row is not the class's position in the model list.
Model makeModel(const EmMatrix& means, int row, const EmCovarianceMatrix& inverse, double factor,
                int atlas, double fraction)
{
  Model m;
  for (int i = 0; i < 3; ++i) m.mean[i] = means(row, i);
  for (int i = 0; i < 9; ++i) m.inverse[i] = inverse.data()[i];
  m.factor = factor;
  m.atlas = atlas;
  m.fraction = fraction;
  return m;
}

// Samples per block of the E step.
constexpr size_t eBlock = 64;

// For the nb samples from b0 and every class c: density[c * eBlock + t] =
// exp(-q / 2) times the class's normaliser, q the quadratic form of the
// inverse covariance (summed over i, then j), and prior[c * eBlock + t] =
// the sampled atlas times the class fraction / 255.
void evaluateBlock(const std::vector<Model>& models, const em::Sample& sample, size_t b0, size_t nb,
                   double* density, double* prior)
{
  // The pointers are moved on by b0, so that t counts from 0 both in the sample arrays and in the
  // output block.
  const double* x0 = sample.values[0].data() + b0;
  const double* x1 = sample.values[1].data() + b0;
  const double* x2 = sample.values[2].data() + b0;
  for (size_t c = 0; c < models.size(); ++c) {
    const Model& m = models[c];
    const double* w = m.inverse;
    const uint8_t* a = sample.atlas[static_cast<size_t>(m.atlas)].data() + b0;
    // The stride stays eBlock even when the last block holds fewer samples: class 2, sample 5 is
    // always at 2 * 64 + 5 = 133. The caller has to index with the same stride.
    double* d = density + c * eBlock;
    double* p = prior + c * eBlock;
    for (size_t t = 0; t < nb; ++t) {
      const double d0 = x0[t] - m.mean[0], d1 = x1[t] - m.mean[1], d2 = x2[t] - m.mean[2];
      // With an identity inverse and differences 1, 2, 2 the sum q is 9, and the density is
      // exp(-4.5), about 0.011, times the normaliser.
      double q = 0.0;
      q += w[0] * d0 * d0;
      q += w[1] * d0 * d1;
      q += w[2] * d0 * d2;
      q += w[3] * d1 * d0;
      q += w[4] * d1 * d1;
      q += w[5] * d1 * d2;
      q += w[6] * d2 * d0;
      q += w[7] * d2 * d1;
      q += w[8] * d2 * d2;
      d[t] = em::expInline(-q / 2) * m.factor;
      // An atlas value of 204 and a fraction of 0.7 give the prior 0.56. When the fractions of an
      // atlas add up to 1, its classes together get exactly the atlas's share of 255.
      p[t] = a[t] * m.fraction / 255;
    }
  }
}

void writePrior(const std::string& fileName, const std::vector<double>& fractions,
                const std::vector<int>& atlases)
{
  std::ostringstream s;
  // Commas separate the values, so a global locale with a decimal comma would make the line
  // ambiguous; the classic locale writes a dot and no digit grouping.
  s.imbue(std::locale::classic());
  s << std::setprecision(12);
  for (size_t c = 0; c < fractions.size(); ++c) s << (c ? "," : "") << fractions[c];
  s << "\n";
  for (size_t c = 0; c < atlases.size(); ++c) s << (c ? "," : "") << atlases[c];
  // The whole text is built in memory first: one line with the fractions and one with the atlas
  // index of each class, in the same order.
  writeFileThroughTemporary(fileName, s.str(), "EmBrainNew::writePrior");
}

void printCovariances(const EmCovarianceMatrix::Set& set)
{
  for (const EmCovarianceMatrix& c : set)
    for (int i = 0; i < c.rows(); ++i) {
      for (int j = 0; j < c.columns(); ++j) std::cout << (j ? "  " : "") << c(i, j);
      std::cout << std::endl;
    }
}

}  // namespace

EmBrainNew::InvalidImageSize::InvalidImageSize(const std::string& location)
    : vox::Exception(location, "Input images, atlas and brain mask images don't share the same size") {}
EmBrainNew::InvalidImageType::InvalidImageType(const std::string& location)
    : vox::Exception(location,
                     "Input image type must be uint16; atlas and brain mask image type must be uint8") {}

EmBrainNew::EmBrainNew(vox::Kestrane* atlas0, vox::Kestrane* atlas1, vox::Kestrane* atlas2,
                       vox::Kestrane* const* images, int imageCount, vox::Kestrane* mask,
                       int maxIterations, int samplingRatio, int pveClasses, int extraPureClasses,
                       const std::string& prefix, const std::string& folder, double stopThreshold,
                       bool history)
    : mask_(mask), ratio_(samplingRatio), maxIterations_(maxIterations),
      stopThreshold_(stopThreshold), history_(history), prefix_(prefix), folder_(folder)
{
  try {
    // Seeding comes before every draw. The sample, the start fractions and the start weights then
    // take their numbers from this one generator in that order, so moving one of these steps
    // changes the others' values for the same seed.
    random_.seed(vox::Random15::initialSeed());
    if (atlas0 == nullptr || atlas1 == nullptr || atlas2 == nullptr || images == nullptr ||
        mask == nullptr)
      throw vox::Exception("EmBrainNew::EmBrainNew", "Missing atlas, input image or brain mask");
    // Model, evaluateBlock() and repairCovariance() are written for exactly three values per
    // voxel.
    if (imageCount != 3)
      throw vox::Exception("EmBrainNew::EmBrainNew", "Exactly three input images are handled");
    for (int i = 0; i < imageCount; ++i)
      if (images[i] == nullptr) throw vox::Exception("EmBrainNew::EmBrainNew", "Missing input image");
    // The limit of 60 keeps K_ + P_ at 63 or less, within the array of 64 that
    // initClassification() has for each voxel.
    if (samplingRatio < 0 || pveClasses < 0 || extraPureClasses < 0 || pveClasses + extraPureClasses > 60)
      throw vox::Exception("EmBrainNew::EmBrainNew", "Sampling ratio or class count out of range");
    atlases_ = {atlas0, atlas1, atlas2};
    images_.assign(images, images + imageCount);
    n_ = imageCount;
    K_ = 3 + extraPureClasses;
    P_ = pveClasses;

    // Sets x_, y_, z_ and the voxel size that newImage uses below. The type check has to come
    // before the data pointers are cast.
    initCheckImagesSize();  // I1
    initCheckImageType();   // I2

    // I3, I4: the class images and the buffers.
    auto newImage = [&] {
      return std::make_unique<vox::Kestrane>(static_cast<unsigned>(x_), static_cast<unsigned>(y_),
                                             static_cast<unsigned>(z_), vox::WT_UNSIGNED_SHORT, 1,
                                             VM_SCALAR, static_cast<float>(vx_),
                                             static_cast<float>(vy_), static_cast<float>(vz_));
    };
    for (int c = 0; c < K_; ++c) classification_.push_back(newImage());
    if (P_ > 0) pve_ = newImage();
    for (vox::Kestrane* a : atlases_) atlasBuffers_.push_back(static_cast<const uint8_t*>(a->data));
    for (vox::Kestrane* i : images_) imageBuffers_.push_back(static_cast<const uint16_t*>(i->data));
    for (auto& c : classification_) classBuffers_.push_back(static_cast<uint16_t*>(c->data));
    maskBuffer_ = static_cast<uint8_t*>(mask_->data);

    // The mask is cleaned before sampling, so that voxels it drops are not drawn. The fractions
    // must exist before initClassification(), which multiplies the atlases by them.
    cleanMask();    // I5
    sampleVoxels(); // I6
    if (!initFraction()) {  // I7
      std::cout << "EmBrainNew: initialization failed." << std::endl;
      // This failure does not throw. The object stays alive in state -1, and loop(), iterate() and
      // the write methods then print an error and return.
      state_ = -1;
      return;
    }
    initClassification();  // I8

    // I9, I10
    means_.allocate(K_, n_);
    covariances_ = EmCovarianceMatrix::createSet(K_, n_);
    inverses_ = EmCovarianceMatrix::createSet(K_, n_);
    determinants_.assign(static_cast<size_t>(K_), 0.0);
    if (P_ > 0) {
      meansPVE_.allocate(P_, n_);
      covariancesPVE_ = EmCovarianceMatrix::createSet(P_, n_);
      inversesPVE_ = EmCovarianceMatrix::createSet(P_, n_);
      determinantsPVE_.assign(static_cast<size_t>(P_), 0.0);
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the release is called
    // here as well.
    release();
    throw;
  }
  state_ = 1;  // I11
  std::cout << "EmBrainNew: initialization successful." << std::endl;
}

EmBrainNew::~EmBrainNew()
{
  std::cout << "EmBrainNew::desctructor" << std::endl;
  release();
}

// Called by the destructor and after a failed construction, which may have stopped at any point;
// hence each container is tested before its trace is printed. The atlas, image and mask pointers
// belong to the caller: clearing atlases_ drops the pointers and leaves the images alone.
void EmBrainNew::release()
{
  auto trace = [](const char* line) { std::cout << line << std::endl; };
  if (!atlases_.empty()) {
    trace("Free atlas kestrane buffer...");
    atlases_.clear();
  }
  if (!atlasBuffers_.empty()) {
    trace("Free atlas buffer vector...");
    atlasBuffers_.clear();
  }
  if (!imageBuffers_.empty()) {
    trace("Free image buffer vector...");
    imageBuffers_.clear();
  }
  if (!classification_.empty()) {
    trace("Free classification Kestranes...");
    classification_.clear();
  }
  if (!classBuffers_.empty()) {
    trace("Free classification buffer vector...");
    classBuffers_.clear();
  }
  if (!fractions_.empty()) {
    trace("Free atlas fraction vector for pure classes...");
    fractions_.clear();
  }
  if (!atlasIndex_.empty()) {
    trace("Free atlas index vector for pure classes...");
    atlasIndex_.clear();
  }
  if (!pveRatio_.empty()) {
    trace("Free PVE Ratio vector...");
    pveRatio_.clear();
  }
  if (!fractionsPVE_.empty()) {
    trace("Free atlas fraction vector for PVE classes...");
    fractionsPVE_.clear();
  }
  if (!atlasIndexPVE_.empty()) {
    trace("Free atlas index vector for PVE classes...");
    atlasIndexPVE_.clear();
  }
  if (pve_) {
    trace("Free PVE classification kestrane...");
    pve_.reset();
  }
  if (sampled_) {
    trace("Free sample index vector...");
    sample_ = em::Sample();
    sampled_ = false;
  }
  trace("Free attempt on parameters for pure classes...");
  covariances_.clear();
  inverses_.clear();
  determinants_.clear();
  if (P_ > 0) {
    trace("Free attempt on parameters for PVE classes...");
    covariancesPVE_.clear();
    inversesPVE_.clear();
    determinantsPVE_.clear();
  }
}

// 1 is set at the very end of the constructor and -1 when initFraction() refuses the class counts.
bool EmBrainNew::checkInitialization(const char* name) const
{
  if (state_ == 1) return true;
  std::cout << "Error EmBrainNew::" << name << ": initialization failed, cannot complete." << std::endl;
  return false;
}

void EmBrainNew::initCheckImagesSize()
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
  // One flag serves images, atlases and mask, so at most one voxel size warning is printed, for
  // the first difference found. A different size throws at once, because all buffers share one
  // voxel index.
  auto warn = [&](bool differs, const char* line) {
    if (!warned && differs) {
      std::cout << line << std::endl;
      warned = true;
    }
  };
  for (const vox::Kestrane* image : images_) {
    if (!sameSize(*image)) throw InvalidImageSize("EmBrainNew::initCheckImagesSize");
    warn(!sameVoxel(*image), "Warning EmBrainNew: input images should share the same voxel size...");
  }
  for (const vox::Kestrane* atlas : atlases_) {
    if (!sameSize(*atlas)) throw InvalidImageSize("EmBrainNew::initCheckImagesSize");
    warn(!sameVoxel(*atlas), "Warning EmBrainNew: input images and atlases should share the same voxel size");
  }
  if (!sameSize(*mask_)) throw InvalidImageSize("EmBrainNew::initCheckImagesSize");
  warn(!sameVoxel(*mask_),
       "Warning EmBrainNew: input images, atlases and the brain mask image should share the same voxel size");
}

// The buffers are read as uint16_t and uint8_t with one value per voxel, so other word types or
// vector images must be stopped here.
void EmBrainNew::initCheckImageType()
{
  for (const vox::Kestrane* image : images_)
    if (image->wordType != vox::WT_UNSIGNED_SHORT || image->vdim != 1)
      throw InvalidImageType("EmBrainNew::initCheckImageType");
  for (const vox::Kestrane* k : {atlases_[0], atlases_[1], atlases_[2], mask_})
    if (k->wordType != vox::WT_UNSIGNED_CHAR || k->vdim != 1)
      throw InvalidImageType("EmBrainNew::initCheckImageType");
}

// Changes the caller's mask. A voxel of mask value 1 is set to 0 when its three atlas values add
// up to less than 128: 60 + 40 + 20 = 120 is dropped, a sum of 128 stays. Such voxels would have
// almost no prior in any class. Each chunk writes only its own voxels, and the counts are added up
// afterwards.
void EmBrainNew::cleanMask()
{
  const size_t voxels = static_cast<size_t>(x_) * y_ * z_;
  const uint8_t *a0 = atlasBuffers_[0], *a1 = atlasBuffers_[1], *a2 = atlasBuffers_[2];
  const size_t removed = vox::parallelReduce(
      voxels, em::chunkSize, size_t{0},
      [&](size_t begin, size_t end) {
        size_t count = 0;
        for (size_t i = begin; i < end; ++i)
          if (maskBuffer_[i] == 1 && a0[i] + a1[i] + a2[i] < 128) {
            maskBuffer_[i] = 0;
            ++count;
          }
        return count;
      },
      [](size_t a, size_t b) { return a + b; });
  std::cout << "Warning: " << removed << " points for which the sum of atlas values was smaller than 128 !"
            << std::endl;
}

// Used by the constructor and again by loop() for the pass at ratio 1. It replaces the whole
// sample, so indices, values, priors and weights must all be gathered anew here.
void EmBrainNew::sampleVoxels()
{
  // A ratio of 0 is taken as 1. Because ratio_ itself is changed, loop() then also leaves out the
  // final pass.
  if (ratio_ == 0) {
    std::cout << " MODIFY RATIO TO 1 " << std::endl;
    ratio_ = 1;
  }
  const size_t voxels = static_cast<size_t>(x_) * y_ * z_;
  size_t inside = 0;
  for (size_t c : em::candidatesPerChunk(voxels, maskBuffer_)) inside += c;
  std::cout << inside << " points within the region of interest" << std::endl;
  sample_ = em::Sample();
  sample_.index = em::drawSample(voxels, maskBuffer_, ratio_, random_);
  sampled_ = true;
  std::cout << sample_.size() << " points within the sample" << std::endl;
  em::gatherValues(sample_, imageBuffers_);
  em::gatherAtlases(sample_, atlasBuffers_);
  // estimateClassification() writes into these weight arrays by index, so they must exist with the
  // new sample's length. In the constructor their contents are provisional, and
  // initClassification() gathers them again.
  em::gatherWeights(sample_, classBuffers_);
}

bool EmBrainNew::initFraction()
{
  std::cout << "EmBrainNew::initFraction" << std::endl;
  gmClass_ = 0;
  wmClass_ = 1;
  csfClass_ = 2;
  // The PVE classes are split into two equal halves, one for atlas 0 and one for atlas 2, which an
  // odd count would not allow.
  if (P_ % 2 != 0) {
    std::cout << "Error EmBrainNew: the number of GM/CSF PVE classes must be even" << std::endl;
    return false;
  }
  // A small random part, divided by 30 below, makes classes that share an atlas start with unequal
  // fractions.
  auto u = [&] { return random_.next() / 32768.0; };
  fractions_.assign(static_cast<size_t>(K_), 0.0);
  // Every class from 2 on uses atlas 2; only classes 0 and 1 have an atlas of their own among the
  // pure classes.
  atlasIndex_.assign(static_cast<size_t>(K_), 2);
  atlasIndex_[0] = 0;
  atlasIndex_[1] = 1;
  fractions_[0] = 0.7 + u() / 30;
  fractions_[1] = 1.0;
  // For K_ = 4 and P_ = 6, each of the two classes on atlas 2 starts near 0.35 and each PVE class
  // near 0.1. Atlas 0 then has 0.7 + 3 * 0.1 and atlas 2 has 2 * 0.35 + 3 * 0.1, both 1 before the
  // random parts; normalizeFraction() removes the excess these add.
  for (int c = 2; c < K_; ++c) fractions_[static_cast<size_t>(c)] = 0.7 / (K_ - 2) + u() / 30;
  fractionsPVE_.assign(static_cast<size_t>(P_), 0.0);
  atlasIndexPVE_.assign(static_cast<size_t>(P_), 0);
  for (int k = 0; k < P_; ++k) {
    atlasIndexPVE_[static_cast<size_t>(k)] = k < P_ / 2 ? 0 : 2;
    fractionsPVE_[static_cast<size_t>(k)] = 0.3 / (P_ / 2) + u() / 30;
  }
  pveRatio_.clear();
  // The share of the CSF class in PVE class k, evenly spaced with both ends left out: six classes
  // get 1/7 to 6/7. Shares of 0 and 1 would repeat the pure classes.
  for (int k = 0; k < P_; ++k) pveRatio_.push_back((k + 1.0) / (P_ + 1.0));
  normalizeFraction();
  printFractions();
  return true;
}

// Makes the fractions of all classes on one atlas, pure and PVE together, add up to 1. The priors
// of a voxel then add up to its atlas sum / 255. The sum is complete before the first division,
// since dividing on the way would change it.
void EmBrainNew::normalizeFraction()
{
  for (int a = 0; a < 3; ++a) {
    double s = 0.0;
    for (size_t c = 0; c < fractions_.size(); ++c)
      if (atlasIndex_[c] == a) s += fractions_[c];
    for (size_t k = 0; k < fractionsPVE_.size(); ++k)
      if (atlasIndexPVE_[k] == a) s += fractionsPVE_[k];
    // Dividing by 0 would turn the fractions into NaN; they are left as they are and the next
    // atlas is handled.
    if (s == 0.0) {
      std::cout << "ERROR EmBrainNew::normalizeFraction" << std::endl;
      continue;
    }
    for (size_t c = 0; c < fractions_.size(); ++c)
      if (atlasIndex_[c] == a) fractions_[c] /= s;
    for (size_t k = 0; k < fractionsPVE_.size(); ++k)
      if (atlasIndexPVE_[k] == a) fractionsPVE_[k] /= s;
  }
}

void EmBrainNew::printFractions() const
{
  std::ostream& out = std::cout;
  // The old precision is put back at the end, so this table does not affect later traces. The
  // width has to be set for each value, because a stream forgets it after one output.
  const std::streamsize precision = out.precision(4);
  auto line = [&](const auto& values) {
    for (const auto& v : values) out << std::left << std::setw(8) << v;
    out << std::right << std::endl;
  };
  line(fractions_);
  line(atlasIndex_);
  line(fractionsPVE_);
  line(atlasIndexPVE_);
  out.precision(precision);
}

void EmBrainNew::initClassification()
{
  const size_t voxels = static_cast<size_t>(x_) * y_ * z_;
  // One draw per class, matching the calls of g.next() in the body below; a class added to the
  // body must be counted here too.
  const unsigned draws = static_cast<unsigned>(K_ + P_);
  uint16_t* pve = pve_ ? static_cast<uint16_t*>(pve_->data) : nullptr;
  em::forEachCandidate(voxels, maskBuffer_, draws, random_, [&](size_t, size_t i, vox::Random15& g) {
    double c[64];
    double total = 0.0;
    for (int j = 0; j < K_; ++j) {
      // Start weight: the prior times a factor of 5 plus a random part, so a draw of 8192 gives
      // 5.25. The common scale cancels in the division by the total, and only the random
      // differences between the classes remain.
      c[j] = atlasBuffers_[static_cast<size_t>(atlasIndex_[static_cast<size_t>(j)])][i] / 255.0 *
             fractions_[static_cast<size_t>(j)] * (5 + g.next() / 32768.0);
      total += c[j];
    }
    for (int k = 0; k < P_; ++k) {
      c[K_ + k] = atlasBuffers_[static_cast<size_t>(atlasIndexPVE_[static_cast<size_t>(k)])][i] / 255.0 *
                  fractionsPVE_[static_cast<size_t>(k)] * (5 + g.next() / 32768.0);
      total += c[K_ + k];
    }
    for (int j = 0; j < K_; ++j) classBuffers_[static_cast<size_t>(j)][i] = em::posterior16(c[j] / total);
    if (pve) {
      // All PVE classes share one image, which holds their summed probability. The parts are
      // converted one by one, so their sum is clamped: past 65535 it would wrap round to a small
      // value.
      unsigned sum = 0;
      for (int k = 0; k < P_; ++k) sum += em::posterior16(c[K_ + k] / total);
      pve[i] = static_cast<uint16_t>(std::min(sum, 65535u));
    }
  });
  // Replaces the weights that sampleVoxels() gathered before the class images were filled; the
  // first M step reads these.
  em::gatherWeights(sample_, classBuffers_);
}

// The M step for the pure classes. The sample carries weights for these K_ classes only, so the
// PVE classes have no direct part in it; computePVEParameters() derives them from the result.
void EmBrainNew::estimateParameters()
{
  std::cout << "Iteration " << iteration_ << std::endl;
  std::cout << "  Estimate class parameters " << std::flush;
  const std::vector<em::Moments> moments = em::weightedMoments(sample_);  // one per class
  for (int c = 0; c < K_; ++c) {
    const em::Moments& m = moments[static_cast<size_t>(c)];
    // An empty class is only reported here, with 3 + 9 trace messages for three images; its
    // moments are copied below all the same.
    if (m.weight == 0.0) {
      for (int i = 0; i < n_; ++i) std::cout << "  ERROR CLASSIFY CLASSISUM 1";
      for (int i = 0; i < n_ * n_; ++i) std::cout << "  ERROR CLASSIFY CLASSISUM 2";
    }
    for (int i = 0; i < n_; ++i) {
      means_(c, i) = m.mean[static_cast<size_t>(i)];
      for (int j = 0; j < n_; ++j)
        covariances_[static_cast<size_t>(c)](i, j) = m.covariance[static_cast<size_t>(i * n_ + j)];
    }
    std::cout << "." << std::flush;
  }
  std::cout << std::endl;
  std::cout << "CovNONMOD" << std::endl;
  printCovariances(covariances_);
  // These determinants decide which covariances are repaired. computeInverseCovariance() computes
  // them again, because a repair changes them and the PVE covariances are renewed in between.
  for (int c = 0; c < K_; ++c) determinants_[static_cast<size_t>(c)] = covariances_[static_cast<size_t>(c)].determinant();
  for (int k = 0; k < P_; ++k)
    determinantsPVE_[static_cast<size_t>(k)] = covariancesPVE_[static_cast<size_t>(k)].determinant();
  for (int c = 0; c < K_; ++c) {
    std::cout << "CLASS" << c << std::endl;
    if (determinants_[static_cast<size_t>(c)] < 0.001) {
      // One near-singular class loosens the stop test to 1e-4 for the rest of the run, not just
      // for this iteration.
      stopThreshold_ = 1e-4;
      std::cout << "ERROR NON INV" << c << std::endl;
      repairCovariance(covariances_[static_cast<size_t>(c)]);
    }
  }
  std::cout << "CovMOD2" << std::endl;
  printCovariances(covariances_);
}

// Makes a near-singular covariance invertible: it is split into eigenvectors and eigenvalues,
// small eigenvalues are raised to 1/10000 of the largest, and the matrix is put together again.
// Eigenvalues 500, 20 and 0 become 500, 20 and 0.05, and the determinant goes from 0 to 500.
void EmBrainNew::repairCovariance(EmCovarianceMatrix& covariance)
{
  vox::Sym<3, float> s;
  // Only the upper triangle is read, as a covariance is symmetric. The work is done in float, so a
  // repaired matrix has float precision.
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) s(i, j) = static_cast<float>(covariance(i, j));
  vox::Mat<3, 3, float> a, v, e, t, vt;
  s.toMat(a);
  for (int i = 0; i < 3; ++i) v(i, i) = 1.0f;
  float d[3] = {}, b[3] = {}, z[3] = {};
  vox::Sym<3, float>::Diagonalize(a, 3, v, d, b, z);
  // Starting from 0 means that a negative eigenvalue, which rounding can produce, is never taken
  // as the largest; it is raised like the small ones.
  float m = 0.0f;
  for (float x : d) m = std::max(m, x);
  for (int l = 0; l < 3; ++l) {
    std::cout << d[l] << "max" << m / 1000 << std::endl;
    if (d[l] <= m / 10000) {
      d[l] = m / 10000;
      std::cout << "Change" << std::endl;
    }
    e(l, l) = d[l];
  }
  // V E V^T keeps the directions of the class and changes the spread only along the axes that were
  // raised.
  vox::Mul(t, v, e);
  vox::Transpose(vt, v);
  vox::Mul(t, t, vt);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) covariance(i, j) = t(i, j);
  std::cout << "CovMOD" << std::endl;
}

// Of the classes on atlas 2, the one with the highest mean in the first image is taken: means of
// 310 and 540 for classes 2 and 3 select class 3. Ties keep the lower index, and class 2 stays
// when no mean is above 0. The choice is made anew in every iteration, as the means move.
void EmBrainNew::extractCSFClass()
{
  std::cout << "EmBrainNew::extractCSFClass" << std::endl;
  int best = 2;
  double value = 0.0;
  for (int c = 2; c < K_; ++c)
    if (means_(c, 0) > value) {
      value = means_(c, 0);
      best = c;
    }
  csfClass_ = best;
  std::cout << "  CSF class index: " << csfClass_ << std::endl;
}

// PVE class k is modelled as a mixture of (1 - x) GM and x CSF. It needs the covariances after
// estimateParameters() has repaired them, and must run before the inversion.
void EmBrainNew::computePVEParameters()
{
  std::cout << "EmBrainNew::computePVEParameters" << std::endl;
  if (P_ == 0) return;
  extractCSFClass();
  const EmCovarianceMatrix& gm = covariances_[static_cast<size_t>(gmClass_)];
  const EmCovarianceMatrix& csf = covariances_[static_cast<size_t>(csfClass_)];
  for (int k = 0; k < P_; ++k) {
    const double x = pveRatio_[static_cast<size_t>(k)];
    for (int i = 0; i < n_; ++i) {
      // Means mix linearly, while covariances take the squared shares, as for a weighted sum of
      // independent variables. With x = 0.2, means 100 and 200 give 120, and variances 25 (GM) and
      // 100 (CSF) give 0.64 * 25 + 0.04 * 100 = 20.
      meansPVE_(k, i) = (1 - x) * means_(gmClass_, i) + x * means_(csfClass_, i);
      for (int j = 0; j < n_; ++j)
        covariancesPVE_[static_cast<size_t>(k)](i, j) = x * x * csf(i, j) + (1 - x) * (1 - x) * gm(i, j);
    }
  }
}

// Handles both sets once their covariances are final for this iteration. The E step uses the
// determinants for the normalisers and the inverses for the exponents, so the two must come from
// the same matrices.
void EmBrainNew::computeInverseCovariance()
{
  std::cout << "EmBrainNew::computeInverseCovariance deb" << std::endl;
  for (int c = 0; c < K_; ++c) determinants_[static_cast<size_t>(c)] = covariances_[static_cast<size_t>(c)].determinant();
  for (int k = 0; k < P_; ++k)
    determinantsPVE_[static_cast<size_t>(k)] = covariancesPVE_[static_cast<size_t>(k)].determinant();
  std::cout << "EmBrainNew::computeInverseCovariance for 1" << std::endl;
  for (int c = 0; c < K_; ++c) inverses_[static_cast<size_t>(c)].inverse(covariances_[static_cast<size_t>(c)]);
  std::cout << "EmBrainNew::computeInverseCovariance for 2" << std::endl;
  for (int k = 0; k < P_; ++k) inversesPVE_[static_cast<size_t>(k)].inverse(covariancesPVE_[static_cast<size_t>(k)]);
  std::cout << "EmBrainNew::computeInverseCovariance end" << std::endl;
}

namespace {

// What one chunk of the E step adds up.
struct EStep {
  double logLikelihood = 0.0;
  int bad = 0;
  std::vector<double> sums;  // K + P: sum of N_c / V
  // Messages are collected here and printed after the parallel part, so that threads do not mix
  // their output.
  std::vector<std::string> zeroLines;
};

}  // namespace

// The E step: density times prior, divided by the sum over the classes, gives each sample's class
// probabilities. These go to the sample for the next M step and to the class images, and their
// totals become the new fractions.
void EmBrainNew::estimateClassification()
{
  std::cout << "EmBrainNew::estimateClassification" << std::endl;
  std::cout << "Iteration " << iteration_ << std::endl;
  std::cout << "  Estimate classification" << std::endl;
  const size_t classes = static_cast<size_t>(K_ + P_);
  std::vector<Model> models;
  // Pure classes come first and PVE classes after them. The test c < K_ and the index K_ + k
  // further down depend on this order.
  for (int c = 0; c < K_; ++c)
    models.push_back(makeModel(means_, c, inverses_[static_cast<size_t>(c)],
                               densityFactor(n_, determinants_[static_cast<size_t>(c)],
                                             "111111111111111111111111111111"),
                               atlasIndex_[static_cast<size_t>(c)], fractions_[static_cast<size_t>(c)]));
  for (int k = 0; k < P_; ++k)
    models.push_back(makeModel(meansPVE_, k, inversesPVE_[static_cast<size_t>(k)],
                               densityFactor(n_, determinantsPVE_[static_cast<size_t>(k)],
                                             "1111111111111111111111111112111"),
                               atlasIndexPVE_[static_cast<size_t>(k)], fractionsPVE_[static_cast<size_t>(k)]));
  uint16_t* pve = pve_ ? static_cast<uint16_t*>(pve_->data) : nullptr;
  // Only sampled voxels are written below, so values from an earlier classification would
  // otherwise remain at the others.
  if (pve)
    vox::parallelFor(pve_->voxelCount(), em::chunkSize,
                     [&](size_t begin, size_t end) { std::fill(pve + begin, pve + end, uint16_t{0}); });

  EStep init;
  // The reduction adds as many sums as its left operand holds, so the start value needs its full
  // length; an empty one would lose the totals.
  init.sums.assign(classes, 0.0);
  const EStep total = vox::parallelReduce(
      sample_.size(), em::sampleChunk, init,
      [&](size_t begin, size_t end) {
        EStep r;
        r.sums.assign(classes, 0.0);
        std::vector<double> N(classes);
        // The densities and priors of a block of samples, class by class, in
        // loops over the sample arrays that vectorise (the exponential
        // included); then each sample's sums in class order.
        std::vector<double> density(classes * eBlock), prior(classes * eBlock);
        for (size_t b0 = begin; b0 < end; b0 += eBlock) {
          // The last block of a chunk may be shorter: 150 samples are handled as 64, 64 and 22.
          const size_t nb = std::min(eBlock, end - b0);
          evaluateBlock(models, sample_, b0, nb, density.data(), prior.data());
          for (size_t t = 0; t < nb; ++t) {
            const size_t s = b0 + t;
            // V is the sample's mixture density and A the sum of its priors. When the fractions of
            // each atlas add up to 1, A is the atlas sum / 255, so a voxel that passed the test
            // for 128 in cleanMask() has at least 0.502, just above the limit of 0.5 used below.
            double V = 0.0, A = 0.0, last = 0.0;
            for (size_t c = 0; c < classes; ++c) {
              last = density[c * eBlock + t];
              N[c] = last * prior[c * eBlock + t];
              V += N[c];
              A += prior[c * eBlock + t];
            }
            if (V == 0.0) {
              std::ostringstream line;
              // Takes over the precision and flags of std::cout, so the stored text looks as if it
              // had been printed directly.
              line.precision(std::cout.precision());
              line.flags(std::cout.flags());
              line << "density " << last << " valueSum " << V << "\n"
                   << "i " << s << " index " << sample_.index[s] << "\n"
                   << "density " << last << " valueSum " << V << "\n";
              r.zeroLines.push_back(line.str());
            }
            // A voxel whose weighted densities all vanish would add ln 0:
            // it is classified (0 everywhere) but left out of the likelihood.
            if (A > 0.5 && V != 0.0)
              r.logLikelihood += std::log(V);
            else if (A <= 0.5)
              ++r.bad;
            unsigned pveSum = 0;
            for (size_t c = 0; c < classes; ++c) {
              // Values of 0.02, 0.06 and 0.02 give V = 0.1 and probabilities 0.2, 0.6 and 0.2.
              // With V = 0 every class gets 0, which keeps NaN out of the weights and the sums.
              const double p = V == 0.0 ? 0.0 : N[c] / V;
              if (c < static_cast<size_t>(K_))
                sample_.weight[c][s] = em::posterior16(p);
              else
                pveSum += em::posterior16(p);
              // The sums take the unconverted probability, so the fractions do not carry the
              // 16-bit rounding of the stored weights.
              r.sums[c] += p;
            }
            if (pve) pve[sample_.index[s]] = static_cast<uint16_t>(std::min(pveSum, 65535u));
          }
        }
        return r;
      },
      [](EStep a, const EStep& b) {
        a.logLikelihood += b.logLikelihood;
        a.bad += b.bad;
        for (size_t c = 0; c < a.sums.size(); ++c) a.sums[c] += b.sums[c];
        a.zeroLines.insert(a.zeroLines.end(), b.zeroLines.begin(), b.zeroLines.end());
        return a;
      });
  for (const std::string& line : total.zeroLines) std::cout << line;
  em::scatterWeights(sample_, classBuffers_);
  logLikelihood_ = total.logLikelihood;
  badCount_ = total.bad;

  // New fractions, normalised per atlas with the sums taken before any division.
  for (int c = 0; c < K_; ++c) fractions_[static_cast<size_t>(c)] = total.sums[static_cast<size_t>(c)];
  // The PVE classes are pooled: each gets the same average, whatever its own total. Six classes
  // with 120 in all get 20 each, and 60 of that counts towards atlas 0. With 540 for the GM class
  // the atlas sum is 600, so GM gets 0.9 and each PVE class about 0.033.
  double pveTotal = 0.0;
  for (int k = 0; k < P_; ++k) pveTotal += total.sums[static_cast<size_t>(K_ + k)];
  for (int k = 0; k < P_; ++k) fractionsPVE_[static_cast<size_t>(k)] = pveTotal / P_;
  double atlasSum[3] = {0, 0, 0};
  for (int c = 0; c < K_; ++c) atlasSum[atlasIndex_[static_cast<size_t>(c)]] += fractions_[static_cast<size_t>(c)];
  for (int k = 0; k < P_; ++k) atlasSum[atlasIndexPVE_[static_cast<size_t>(k)]] += fractionsPVE_[static_cast<size_t>(k)];
  for (int c = 0; c < K_; ++c) {
    const double s = atlasSum[atlasIndex_[static_cast<size_t>(c)]];
    // The totals are never negative, so a sum of 0 means that all fractions on this atlas are 0;
    // they stay 0 and do not become NaN.
    if (s == 0.0)
      std::cout << "ERROR " << std::endl;
    else
      fractions_[static_cast<size_t>(c)] /= s;
  }
  for (int k = 0; k < P_; ++k) {
    const double s = atlasSum[atlasIndexPVE_[static_cast<size_t>(k)]];
    if (s == 0.0)
      std::cout << "ERROR " << std::endl;
    else
      fractionsPVE_[static_cast<size_t>(k)] /= s;
  }
  printFractions();
  // Stays in force after this method, so the likelihood traces in loop() are printed with 12
  // digits too.
  std::cout.precision(12);
  if (badCount_ != 0) std::cout << "nBadAtlasSumValue: " << badCount_ << std::endl;
  std::cout << "-m_logLikelihood: " << -logLikelihood_ << std::endl;
  // One entry per call. loop() reads entry k right after iteration k, so this method must not be
  // called in between.
  evolution_.push_back(-logLikelihood_);
  std::cout << std::flush;
}

// Each step uses results of the one before it, so the order is fixed. On the first call the M step
// works on the start weights from initClassification().
void EmBrainNew::iterate()
{
  if (!checkInitialization("iterate")) return;
  std::cout << "  ite Param " << std::endl;
  estimateParameters();
  std::cout << "  ite PVE param " << std::endl;
  computePVEParameters();
  std::cout << "  ite Inv Covarian " << std::endl;
  computeInverseCovariance();
  std::cout << "  ite Classifi " << std::endl;
  estimateClassification();
  std::cout << "  ite Fin " << std::endl;
}

// The last change as a part of the whole change since the start: 5000, 4000, 3990 give -10 /
// -1010, about 0.0099, and k = 1 gives 1. When there is no change from the start, 9999 stands in
// for the division by 0 and counts as a large change. k must be at least 1.
double EmBrainNew::stopRatio(const std::vector<double>& L, std::size_t k)
{
  if (L[k] - L[0] == 0.0) return 9999;
  return (L[k] - L[k - 1]) / (L[k] - L[0]);
}

void EmBrainNew::loop()
{
  if (!checkInitialization("loop")) return;
  int counter = 0;
  const int required = 10;
  for (int k = 0; k < maxIterations_; ++k) {
    iteration_ = k;
    std::cout << "  m_nIterations1: " << k << std::endl;
    iterate();
    pulseProgress();
    std::cout << "  Fin Iterations " << std::endl;
    const std::vector<double>& L = evolution_;
    std::cout << "  logLikelihood0 " << L[0] << std::endl;
    if (k > 0) {
      const size_t K = static_cast<size_t>(k);
      const double x = stopRatio(L, K);
      std::cout << "  m_nIterations2: " << k << std::endl
                << "  m_logLikelihoodEvolution[m_nIterations]: " << L[K] << std::endl
                << "  m_logLikelihoodEvolution[m_nIterations-1]): " << L[K - 1] << std::endl
                << "  m_logLikelihoodEvolution[0]: " << L[0] << std::endl
                << "  Check stop: " << x << std::endl;
      // NaN counts as not below the threshold.
      if (std::fabs(x) < stopThreshold_)
        ++counter;
      else
        counter = 0;
      // More than 10 means eleven small changes in a row; a larger one sets the counter back to 0.
      // The threshold compared above may have been raised by estimateParameters() during this run.
      if (counter > required) {
        std::cout << "Stop condition reached: stopping loop" << std::endl;
        break;
      }
    }
  }
  // Up to here only sampled voxels have been classified. The last means and covariances are
  // applied to a new sample of ratio 1 without another M step. The fractions are renewed by this
  // pass, so the prior files hold its values while the mean and covariance files hold those of the
  // last iteration.
  if (ratio_ != 1) {
    std::cout << "Computing final classification to full resolution..." << std::endl;
    ratio_ = 1;
    sampleVoxels();
    estimateClassification();
  }
}

// Plain concatenation without a separator: folder "out/" and prefix "p1_" give
// "out/p1_meansPure.txt", so the folder has to end in its slash.
std::string EmBrainNew::path(const std::string& name) const
{
  return folder_ + prefix_ + name;
}

void EmBrainNew::writeFinalClassification()
{
  if (!checkInitialization("writeFinalClassification")) return;
  for (int c = 0; c < K_; ++c)
    classification_[static_cast<size_t>(c)]->write(
        path("classification_" + std::to_string(c) + ".kes.gz").c_str());
  // This image exists only when there are PVE classes. It holds their summed probability, so they
  // cannot be told apart in the file.
  if (pve_) pve_->write(path("classificationPVE.kes.gz").c_str());
}

void EmBrainNew::writePureParameters()
{
  if (!checkInitialization("writePureParameters")) return;
  means_.write(path("meansPure.txt"));
  EmCovarianceMatrix::writeCovarianceSet(covariances_, path("covariancesPure.txt"));
  writePrior(path("priorPure.txt"), fractions_, atlasIndex_);
}

void EmBrainNew::writePVEParameters()
{
  if (!checkInitialization("writePVEParameters")) return;
  // Without PVE classes the matrices were never allocated, so there is nothing to write.
  if (P_ == 0) return;
  meansPVE_.write(path("meansPVE.txt"));
  EmCovarianceMatrix::writeCovarianceSet(covariancesPVE_, path("covariancesPVE.txt"));
  writePrior(path("priorPVE.txt"), fractionsPVE_, atlasIndexPVE_);
}

bool runEmBrainNew(vox::Kestrane* atlas0, vox::Kestrane* atlas1, vox::Kestrane* atlas2,
                   vox::Kestrane* imageC, vox::Kestrane* imageA, vox::Kestrane* imageB,
                   vox::Kestrane* mask, const std::string& prefix, const std::string& folder,
                   int samplingRatio)
{
  std::cout << "first seg1" << std::endl;
  // The order differs from the parameter list. imageA must come first, because extractCSFClass()
  // picks its class by the mean in the first image.
  vox::Kestrane* images[3] = {imageA, imageB, imageC};
  std::cout << "first seg2" << std::endl;
  std::cout << "first seg1" << std::endl;
  // Six PVE classes and one extra pure class make K_ = 4 and P_ = 6. At most 1000 iterations are
  // run, and the stop threshold starts at 1e-6. The caller's mask is changed by the constructor.
  auto em = std::make_unique<EmBrainNew>(atlas0, atlas1, atlas2, images, 3, mask, 1000, samplingRatio,
                                         6, 1, prefix, folder, 1e-6, false);
  std::cout << "first seg2" << std::endl;
  em->loop();
  std::cout << "first seg3" << std::endl;
  em->writeFinalClassification();
  em->writePureParameters();
  em->writePVEParameters();
  // Destroyed here and not at the end of the scope, so that the traces of the destructor come
  // before the last line. Errors leave this function as exceptions; the return value is always
  // true.
  em.reset();
  std::cout << "first end" << std::endl;
  return true;
}

}  // namespace tarn
