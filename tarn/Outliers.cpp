#include "tarn/Outliers.h"

#include "tarn/EmCore.h"

#include "vox/Parallel.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

constexpr double pi = 3.14159265358979323846;

}  // namespace

ComputeOutliers::ComputeOutliers(vox::Kestrane* wmAtlas, vox::Kestrane* gmAtlas, vox::Kestrane* csfAtlas,
                                 vox::Kestrane* mask, vox::Kestrane* const* images, int n,
                                 const tarn::EmMatrix& meansPure,
                                 const tarn::EmCovarianceMatrix::Set& covariancesPure,
                                 const tarn::EmMatrix& priorPure, const tarn::EmMatrix& meansPVE,
                                 const tarn::EmCovarianceMatrix::Set& covariancesPVE,
                                 const tarn::EmMatrix& priorPVE, double mahalanobisThreshold)
    : mask_(mask), n_(n), threshold_(mahalanobisThreshold)
{
  std::cout << "Mahalanobis: " << threshold_ << std::endl;
  atlasArgs_[0] = wmAtlas;
  atlasArgs_[1] = gmAtlas;
  atlasArgs_[2] = csfAtlas;
  bool ok = n >= 1 && images != nullptr && wmAtlas && gmAtlas && csfAtlas && mask;
  if (ok)
    for (int i = 0; i < n; ++i) ok = ok && images[i] != nullptr;
  if (!ok) {
    std::cout << "Error ComputeOutliers: missing atlas, brain mask or input image" << std::endl;
  } else {
    images_.assign(images, images + n);
    ok = checkImageTypes() && checkImageSizes();
  }
  if (ok) {
    for (auto& o : out_) o = newImage();
    atlasBuffers_[0] = static_cast<const uint8_t*>(gmAtlas->data);
    atlasBuffers_[1] = static_cast<const uint8_t*>(wmAtlas->data);
    atlasBuffers_[2] = static_cast<const uint8_t*>(csfAtlas->data);
    ok = initParameters(meansPure, covariancesPure, priorPure, meansPVE, covariancesPVE, priorPVE);
  }
  if (!ok) {
    std::cout << "Error ComputeOutliers: initialization failed" << std::endl;
    return;
  }
  std::cout << "ComputeOutliers: initialization successful" << std::endl;
  flag_ = 1;
}

ComputeOutliers::~ComputeOutliers() = default;

std::unique_ptr<vox::Kestrane> ComputeOutliers::newImage() const
{
  return std::make_unique<vox::Kestrane>(static_cast<unsigned>(x_), static_cast<unsigned>(y_),
                                         static_cast<unsigned>(z_), vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR,
                                         static_cast<float>(vx_), static_cast<float>(vy_),
                                         static_cast<float>(vz_));
}

bool ComputeOutliers::checkInitialization(const char* name) const
{
  if (flag_ == 1) return true;
  std::cout << "Error ComputeOutliers::" << name << ": Initialization failed, cannot complete." << std::endl;
  return false;
}

bool ComputeOutliers::checkImageTypes()
{
  for (const vox::Kestrane* k : {atlasArgs_[0], atlasArgs_[1], atlasArgs_[2], mask_})
    if (k->wordType != vox::WT_UNSIGNED_CHAR || k->vdim != 1) {
      std::cout << "Error ComputeOutliers: atlas images and the brain mask "
                << "image must be uint8 images" << std::endl;
      return false;
    }
  for (const vox::Kestrane* k : images_)
    if (k->wordType != vox::WT_UNSIGNED_SHORT || k->vdim != 1) {
      std::cout << "Error ComputeOutliers: input images must be uint16 images" << std::endl;
      return false;
    }
  return true;
}

bool ComputeOutliers::checkImageSizes()
{
  const vox::Kestrane& first = *atlasArgs_[0];
  x_ = static_cast<int>(first.xdim);
  y_ = static_cast<int>(first.ydim);
  z_ = static_cast<int>(first.zdim);
  vx_ = first.vx;
  vy_ = first.vy;
  vz_ = first.vz;
  std::vector<const vox::Kestrane*> all = {atlasArgs_[1], atlasArgs_[2], mask_};
  all.insert(all.end(), images_.begin(), images_.end());
  bool warned = false;
  for (const vox::Kestrane* k : all) {
    if (!tarn::em::sameDimensions(*k, first)) {
      std::cout << "Error ComputeOutliers: images must share the same size" << std::endl;
      return false;
    }
    if (!warned && !tarn::em::sameVoxelSize(*k, first)) {
      std::cout << "Warning ComputeOutliers: images should share the same voxel" << " size" << std::endl;
      warned = true;
    }
  }
  return true;
}

namespace {

// A covariance set of at least `count` matrices of n x n.
bool covarianceSetFits(const tarn::EmCovarianceMatrix::Set& set, int count, int n)
{
  if (static_cast<int>(set.size()) < count) return false;
  for (int k = 0; k < count; ++k)
    if (set[static_cast<size_t>(k)].rows() != n || set[static_cast<size_t>(k)].columns() != n) return false;
  return true;
}

// A prior of at least 2 rows and `count` columns whose atlas indices are 0, 1 or 2.
bool priorFits(const tarn::EmMatrix& prior, int count)
{
  if (prior.rows() < 2 || prior.columns() < count) return false;
  for (int k = 0; k < count; ++k) {
    const double a = prior(1, k);
    if (!(a == 0.0 || a == 1.0 || a == 2.0)) return false;
  }
  return true;
}

}  // namespace

bool ComputeOutliers::initParameters(const tarn::EmMatrix& M, const tarn::EmCovarianceMatrix::Set& C,
                                     const tarn::EmMatrix& Q, const tarn::EmMatrix& MP,
                                     const tarn::EmCovarianceMatrix::Set& CP, const tarn::EmMatrix& QP)
{
  if (M.columns() != n_) {
    std::cout << "Error: number of images (" << n_ << ") must correspond to mean size (" << M.columns() << ")"
              << std::endl;
    return false;
  }
  if (M.rows() < 3 || !covarianceSetFits(C, M.rows(), n_) || !priorFits(Q, M.rows())) {
    std::cout << "Error ComputeOutliers: the pure class parameters do not match the means" << std::endl;
    return false;
  }
  csfRow_ = 2;
  double best = 0.0;
  for (int r = 2; r < M.rows(); ++r)
    if (M(r, 0) > best) {
      best = M(r, 0);
      csfRow_ = r;
    }
  std::cout << "CSF class #" << csfRow_ << std::endl;
  P_ = MP.empty() ? 0 : MP.rows();
  if (P_ > 0 && (MP.columns() != n_ || !covarianceSetFits(CP, P_, n_) || !priorFits(QP, P_))) {
    std::cout << "Error ComputeOutliers: the PVE class parameters do not match the PVE means" << std::endl;
    P_ = 0;
    return false;
  }
  std::cout << "cc " << P_ << std::endl;
  for (int k = 0; k < P_; ++k) pveClasses_.push_back(newImage());
  std::cout << "ee " << P_ << std::endl;

  const int rows[3] = {0, 1, csfRow_};
  means_.allocate(3 + P_, n_);
  covariances_ = tarn::EmCovarianceMatrix::createSet(3 + P_, n_);
  inverses_ = tarn::EmCovarianceMatrix::createSet(3 + P_, n_);
  auto take = [&](int c, const tarn::EmMatrix& means, const tarn::EmCovarianceMatrix& cov,
                  const tarn::EmMatrix& prior, int row) {
    for (int i = 0; i < n_; ++i) means_(c, i) = means(row, i);
    covariances_[static_cast<size_t>(c)] = cov;
    inverses_[static_cast<size_t>(c)].inverse(cov);
    determinants_.push_back(cov.determinant());
    fractions_.push_back(prior(0, row));
    atlasIndex_.push_back(static_cast<int>(prior(1, row)));
  };
  for (int c = 0; c < 3; ++c) take(c, M, C[static_cast<size_t>(rows[c])], Q, rows[c]);
  for (int k = 0; k < P_; ++k) take(3 + k, MP, CP[static_cast<size_t>(k)], QP, k);

  tarn::EmMatrix pure;
  pure.allocate(3, n_);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < n_; ++i) pure(c, i) = means_(c, i);
  pure.print(std::cout, "means: ");
  for (int c = 0; c < 3; ++c) covariances_[static_cast<size_t>(c)].print(std::cout, "covs: ");
  Q.print(std::cout, "prior: ");
  return true;
}

void ComputeOutliers::computeClassification()
{
  if (!checkInitialization("computeClassification")) return;
  const size_t voxels = static_cast<size_t>(x_) * y_ * z_;
  const uint8_t* mask = static_cast<const uint8_t*>(mask_->data);
  size_t inside = 0;
  for (size_t c : tarn::em::candidatesPerChunk(voxels, mask)) inside += c;
  std::cout << "Number of points within the mask: " << inside << std::endl;

  const int classes = 3 + P_;
  std::vector<double> factor(static_cast<size_t>(classes));
  for (int c = 0; c < classes; ++c)
    factor[static_cast<size_t>(c)] =
        1.0 / (std::pow(2.0 * pi, n_ / 2.0) * std::sqrt(determinants_[static_cast<size_t>(c)]));
  std::vector<const uint16_t*> image;
  for (const vox::Kestrane* k : images_) image.push_back(static_cast<const uint16_t*>(k->data));
  uint8_t* out[6];
  for (int k = 0; k < 6; ++k) out[k] = static_cast<uint8_t*>(out_[k]->data);
  std::vector<uint8_t*> pveOut;
  for (auto& k : pveClasses_) pveOut.push_back(static_cast<uint8_t*>(k->data));
  const double gmMean1 = n_ > 1 ? means_(0, 1) : means_(0, 0);
  const int lightImage = n_ > 1 ? 1 : 0;

  // The class models as flat arrays, read in the inner loops (at most four
  // images: larger covariances are refused when they are inverted).
  const size_t C = static_cast<size_t>(classes), n = static_cast<size_t>(n_);
  if (n > 4) throw tarn::EmCovarianceMatrix::SizeNotHandled("ComputeOutliers::computeClassification");
  std::vector<double> mean(C * n), inverse(C * n * n), fraction(C);
  std::vector<const uint8_t*> atlas(C);
  for (size_t c = 0; c < C; ++c) {
    for (size_t i = 0; i < n; ++i) mean[c * n + i] = means_(static_cast<int>(c), static_cast<int>(i));
    std::copy_n(inverses_[c].data(), n * n, inverse.begin() + static_cast<std::ptrdiff_t>(c * n * n));
    fraction[c] = fractions_[c];
    atlas[c] = atlasBuffers_[atlasIndex_[c]];
  }
  constexpr size_t block = 64;

  vox::parallelFor(voxels, tarn::em::chunkSize, [&](size_t begin, size_t end) {
    std::vector<double> N(C);
    // Per block of mask voxels: their indices, the differences to the
    // class mean per image, the quadratic forms, and per class the weighted
    // densities and whether the voxel is near; the loops over the block
    // vectorise, the exponential included.
    size_t index[block];
    double x[4][block], d[4][block], q[block];
    std::vector<double> weighted(C * block);
    uint8_t near[block];
    auto classify = [&](size_t nb) {
      for (size_t i = 0; i < n; ++i)
        for (size_t t = 0; t < nb; ++t) x[i][t] = image[i][index[t]];
      std::fill_n(near, nb, uint8_t{0});
      for (size_t c = 0; c < C; ++c) {
        for (size_t i = 0; i < n; ++i)
          for (size_t t = 0; t < nb; ++t) d[i][t] = x[i][t] - mean[c * n + i];
        std::fill_n(q, nb, 0.0);
        const double* w = &inverse[c * n * n];
        for (size_t i = 0; i < n; ++i)
          for (size_t j = 0; j < n; ++j)
            for (size_t t = 0; t < nb; ++t) q[t] += w[i * n + j] * d[i][t] * d[j][t];
        double* out = &weighted[c * block];
        const double f = factor[c];
        for (size_t t = 0; t < nb; ++t) out[t] = tarn::em::expInline(-q[t] / 2) * f;
        for (size_t t = 0; t < nb; ++t) near[t] |= std::sqrt(q[t]) < threshold_;
        const uint8_t* a = atlas[c];
        for (size_t t = 0; t < nb; ++t) out[t] = a[index[t]] * out[t] * fraction[c] / 255;
      }
      for (size_t t = 0; t < nb; ++t) {
        const size_t s = index[t];
        out[3][s] = 0;
        for (uint8_t* p : pveOut) p[s] = 0;
        double V = 0.0;
        for (size_t c = 0; c < C; ++c) {
          N[c] = weighted[c * block + t];
          V += N[c];
        }
        if (!near[t]) {
          if (image[static_cast<size_t>(lightImage)][s] > gmMean1)
            out[4][s] = 255;
          else
            out[5][s] = 255;
          out[0][s] = out[1][s] = out[2][s] = 0;
          continue;
        }
        if (!(V > 0.0)) {  // every weighted density vanished: no class
          out[0][s] = out[1][s] = out[2][s] = 0;
          continue;
        }
        for (size_t c = 0; c < C; ++c) N[c] = 255 * N[c] / V;
        tarn::roundPreservingSum(N.data(), classes);
        auto byte = [](double v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v)); };
        for (int c = 0; c < 3; ++c) out[c][s] = byte(N[static_cast<size_t>(c)]);
        int pveSum = 0;
        for (int k = 0; k < P_; ++k) {
          const uint8_t v = byte(N[static_cast<size_t>(3 + k)]);
          pveOut[static_cast<size_t>(k)][s] = v;
          pveSum += v;
        }
        out[3][s] = static_cast<uint8_t>(std::min(pveSum, 255));
      }
    };
    size_t nb = 0;
    for (size_t s = begin; s < end; ++s) {
      if (mask[s] == 0) continue;
      index[nb++] = s;
      if (nb == block) {
        classify(nb);
        nb = 0;
      }
    }
    if (nb > 0) classify(nb);
  });
  std::cout.precision(12);
}

void ComputeOutliers::write(const vox::Kestrane* image, const std::string& fileName, const char* name)
{
  if (!checkInitialization(name)) return;
  const_cast<vox::Kestrane*>(image)->write(fileName.c_str());
}

void ComputeOutliers::writeOutGM(const std::string& f) { write(out_[0].get(), f, "writeOutGM"); }
void ComputeOutliers::writeOutWM(const std::string& f) { write(out_[1].get(), f, "writeOutWM"); }
void ComputeOutliers::writeOutCSF(const std::string& f) { write(out_[2].get(), f, "writeOutCSF"); }
void ComputeOutliers::writeOutPVE(const std::string& f) { write(out_[3].get(), f, "writeOutPVE"); }
void ComputeOutliers::writeOutLight(const std::string& f) { write(out_[4].get(), f, "writeOutLight"); }
void ComputeOutliers::writeOutDark(const std::string& f) { write(out_[5].get(), f, "writeOutDark"); }

void ComputeOutliers::writeOutPVEClasses(const std::string& prefix)
{
  for (int k = 0; k < P_; ++k)
    pveClasses_[static_cast<size_t>(k)]->write((prefix + "PVE_" + std::to_string(k) + ".kes.gz").c_str());
}

void classification2bool(const tarn::KestraneSet& S, int s0, int s1, tarn::KestraneSet& D, int d0)
{
  const int n = s1 - s0 + 1;
  bool ok = s0 >= 0 && n >= 1 && s1 < S.count() && d0 >= 0 && d0 + n + 1 <= D.count() && S.count() > 0 &&
            S.image(0) != nullptr;
  const vox::Kestrane* first = ok ? S.image(0) : nullptr;
  for (int j = s0; ok && j <= s1; ++j) {
    const vox::Kestrane* k = S.image(j);
    ok = k != nullptr && k->wordType == vox::WT_UNSIGNED_SHORT && k->vdim == 1 && k->xdim == first->xdim &&
         k->ydim == first->ydim && k->zdim == first->zdim;
  }
  // A destination slot that is a source slot (or slot 0) would be replaced while read.
  if (ok && &S == &D)
    for (int j = d0; j <= d0 + n; ++j) ok = ok && j != 0 && (j < s0 || j > s1);
  if (!ok) {
    std::cout << "ERROR in classification2bool. Parameters are not fixed correctly" << std::endl;
    return;
  }
  std::vector<const uint16_t*> in;
  for (int j = s0; j <= s1; ++j) in.push_back(static_cast<const uint16_t*>(S.image(j)->data));
  // Copies of the source's geometry first: a destination set may be the source.
  const unsigned x = first->xdim, y = first->ydim, z = first->zdim;
  const float vx = first->vx, vy = first->vy, vz = first->vz;
  const vox::WORD_TYPE type = first->wordType;
  std::vector<vox::Kestrane*> made;
  for (int j = 0; j <= n; ++j)
    made.push_back(D.create(d0 + j, static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(z),
                            type, 1, VM_SCALAR, vx, vy, vz));
  const size_t voxels = static_cast<size_t>(x) * y * z;
  // Writes of the destination as the source's word type (16-bit).
  std::vector<uint16_t*> out;
  for (vox::Kestrane* k : made) out.push_back(static_cast<uint16_t*>(k->data));
  vox::parallelFor(voxels, tarn::em::chunkSize, [&](size_t begin, size_t end) {
    for (size_t s = begin; s < end; ++s) {
      uint16_t best = 0;
      int count = 0, which = 0;
      for (int j = 0; j < n; ++j) {
        const uint16_t v = in[static_cast<size_t>(j)][s];
        if (j == 0 || v > best) {
          best = v;
          count = 1;
          which = j;
        } else if (v == best) {
          ++count;
        }
      }
      for (int j = 0; j < n; ++j) out[static_cast<size_t>(j)][s] = count == 1 && j == which ? 1 : 0;
      out[static_cast<size_t>(n)][s] = count >= 2 ? 1 : 0;
    }
  });
}
