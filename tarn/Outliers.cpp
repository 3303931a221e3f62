#include "tarn/Outliers.h"

#include "tarn/EmCore.h"

#include "vox/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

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

namespace {

// Voxels per block of the classification.
constexpr size_t outlierBlock = 64;
static_assert(outlierBlock <= 64, "a block's voxels are bits of a 64-bit word");

// The class models of the classification as flat arrays, and the test of
// nearness: a voxel is near class c when its Mahalanobis distance
// sqrt(q_c) is below the threshold, that is when 0 <= q_c < nearLimit.
struct OutlierModels {
  size_t classes = 0;
  std::vector<double> mean;      // classes x n
  std::vector<double> inverse;   // classes x n x n
  std::vector<double> factor;    // classes
  std::vector<double> fraction;  // classes
  std::vector<int> atlas;        // classes: atlas index 0 .. 2
  double nearLimit = 0.0;
  // The densities that are known to vanish, per class (all 0 without the
  // shortcuts).  `finite`: the factor and the fraction are finite, |factor|
  // <= 1e300, so that a voxel of atlas value 0 and q >= 0, or of a q whose
  // exponential is 0, has the weighted density `vanished`, a signed zero.
  // `bounded`: also |factor| <= 2 and q finite for any 16-bit voxel, so
  // that every voxel of atlas value 0 has it, whatever its q.
  std::vector<int> finite, bounded;  // classes
  std::vector<double> vanished;      // classes
};

// The q from which the exponential of the densities is exactly +0: for
// -q/2 <= -745.5 (and down to -746, where it is clamped), expInline's
// rounded x * log2(e) lies in [-1076.27, -1075.54], so n is -1076, the
// polynomial is below 2 and p * 2^-538 * 2^-538 is below half the smallest
// subnormal.
constexpr double underflowQ = 1491.0;

// One block of mask voxels, stored class by class (entry c * outlierBlock +
// t for voxel t), in and out of the vector part of the classification.
struct OutlierBlock {
  size_t count = 0;                 // the voxels in use (the others hold zeros)
  unsigned zeroAtlases = 0;         // bit a: atlas a is 0 at every voxel of the block
  uint64_t special = 0;             // bit t: voxel t's bytes are not final (see the kernel)
  uint64_t oneMove = 0;             // bit t: voxel t's bytes are, but for the class `moved`
  int32_t x[4][outlierBlock];       // the images
  int32_t atlas[3][outlierBlock];   // the atlases by index
  double nearest[outlierBlock];     // whether the voxel is near a class: below nearLimit if so
  double V[outlierBlock];           // the sum of the weighted densities
  double target[outlierBlock];      // the rounding of the sum of the scaled posteriors
  double roundedSum[outlierBlock];  // the sum of the rounded posteriors
  double unrounded[outlierBlock];   // how many posteriors are not within 1e-10 of an integer
  double inRange[outlierBlock];     // 1 when every scaled posterior lies in [0, 1e9]
  double moved[outlierBlock];       // the class to move when the roundings miss by one (-1: none)
  std::vector<double> N;            // classes x block: weighted densities, then 255 N / V
  std::vector<double> rounded;      // classes x block: RoundHalfTowardZero of 255 N / V
  std::vector<uint8_t> bytes;       // classes x block: the class bytes (the kernel's, where no
                                    // further rounding is needed; then the final ones)
  std::vector<int32_t> whole;       // classes x block: the kernel's bytes as integers
  std::vector<int> vanished;        // classes: 1 when every weighted density is the class's
                                    // `vanished` zero, known without the exponential
};

// The quadratic form q of the inverse covariance of class c (summed over i,
// then j) for every voxel of the block.
template <int N>
inline __attribute__((always_inline)) void quadraticForms(const OutlierModels& m, size_t c,
                                                          const double (&x)[N][outlierBlock],
                                                          double* __restrict q)
{
  double mean[N], w[N * N];
  for (int i = 0; i < N; ++i) mean[i] = m.mean[c * N + static_cast<size_t>(i)];
  for (int i = 0; i < N * N; ++i) w[i] = m.inverse[c * N * N + static_cast<size_t>(i)];
  for (size_t t = 0; t < outlierBlock; ++t) {
    double d[N];
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) d[i] = x[i][t] - mean[i];
    double s = 0.0;
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i)
#pragma GCC unroll 4
      for (int j = 0; j < N; ++j) s += w[i * N + j] * d[i] * d[j];
    q[t] = s;
  }
}

// The vector part of the classification of a block of N-image voxels: for
// every class the quadratic form q, the weighted density a * (e^(-q/2) *
// factor) * fraction / 255, the nearness, V, the posteriors 255 N / V and
// what the sum-preserving rounding needs of them.  Every operation is the
// one the per-voxel formula makes, in its order (no contraction into fused
// multiply-adds), so that results are the same bytes whatever vector width
// the processor offers.
//
// Densities known to vanish are not computed: a class of a bounded model on
// a block whose atlas for it is 0 everywhere, or of a finite model on a
// block where every voxel has an atlas value of 0 (and q >= 0) or a q
// beyond the exponential's underflow, has the weighted density 0 * e *
// fraction / 255 at every voxel, the class's signed zero.  Adding it leaves
// V as it is (V starts at +0 and never becomes -0).  The q of the classes
// skipped whole are computed only where the others leave a voxel far from
// every class.
template <int N>
inline __attribute__((always_inline)) void classifyOutlierBlockBody(const OutlierModels& m, OutlierBlock& b)
{
  constexpr size_t B = outlierBlock;
  const size_t C = m.classes;
  const double infinity = std::numeric_limits<double>::infinity();
  // Local copies and sums, so that the compiler sees the arrays apart.
  double x[N][B], atlas[3][B], nearest[B], V[B];
  for (int i = 0; i < N; ++i)
    for (size_t t = 0; t < B; ++t) x[i][t] = b.x[i][t];
  for (int i = 0; i < 3; ++i)
    for (size_t t = 0; t < B; ++t) atlas[i][t] = b.atlas[i][t];
  for (size_t t = 0; t < B; ++t) {
    nearest[t] = infinity;
    V[t] = 0.0;
  }
  auto nearer = [&](const double* q) __attribute__((always_inline)) {
    for (size_t t = 0; t < B; ++t) {
      const double qn = q[t] >= 0.0 ? q[t] : infinity;
      nearest[t] = qn < nearest[t] ? qn : nearest[t];
    }
  };
  // A bounded class whose atlas is 0 over the whole block.
  auto vanishesWhole = [&](size_t c) { return m.bounded[c] && ((b.zeroAtlases >> m.atlas[c]) & 1u); };
  bool skippedWhole = false;
  for (size_t c = 0; c < C; ++c) {
    double* __restrict out = &b.N[c * B];
    const double z = m.vanished[c];
    if (vanishesWhole(c)) {
      b.vanished[c] = 1;
      skippedWhole = true;
      for (size_t t = 0; t < B; ++t) out[t] = z;
      continue;
    }
    double q[B];
    quadraticForms<N>(m, c, x, q);
    nearer(q);
    const double* __restrict a = atlas[m.atlas[c]];
    // (Most blocks fail at their first voxel.)
    int vanished = m.finite[c];
    for (size_t t = 0; vanished && t < b.count; ++t)
      vanished = ((a[t] == 0.0) & (q[t] >= 0.0)) | (q[t] >= underflowQ);
    b.vanished[c] = vanished;
    if (vanished) {
      for (size_t t = 0; t < B; ++t) out[t] = z;
      continue;
    }
    const double f = m.factor[c], fraction = m.fraction[c];
    // Unrolled: the exponential is a long chain of dependent operations, and
    // several blocks of voxels in flight hide its latency.
#pragma GCC unroll 4
    for (size_t t = 0; t < B; ++t) {
      const double e = tarn::em::expInline(-q[t] / 2) * f;
      const double weighted = a[t] * e * fraction / 255;
      out[t] = weighted;
      V[t] += weighted;
    }
  }
  if (skippedWhole) {
    int near = 1;
    for (size_t t = 0; t < b.count; ++t) near &= nearest[t] < m.nearLimit;
    for (size_t c = 0; c < C && !near; ++c)
      if (vanishesWhole(c)) {
        double q[B];
        quadraticForms<N>(m, c, x, q);
        nearer(q);
      }
  }
  // RoundHalfTowardZero of values in [0, 1e9] (others are flagged and
  // rounded again one by one): truncation, or the truncation of x + 1 beyond
  // a half.
  auto round = [](double x) {
    const double t = std::trunc(x), u = std::trunc(x + 1.0);
    return std::fabs(x - t) <= 0.5 ? t : u;
  };
  double total[B], roundedSum[B], unrounded[B], inRange[B];
  for (size_t t = 0; t < B; ++t) {
    total[t] = 0.0;
    roundedSum[t] = 0.0;
    unrounded[t] = 0.0;
    inRange[t] = 1.0;
  }
  // A class of vanished densities, where every V of the block is above 0,
  // has the posteriors 255 z / V = 255 z, a signed zero: its own rounding,
  // within 1e-10 of it, in range, adding nothing to the sums and giving the
  // byte 0.
  int positive = 1;
  if (b.count == B)
    for (size_t t = 0; t < B; ++t) positive &= V[t] > 0.0;
  else
    for (size_t t = 0; t < b.count; ++t) positive &= V[t] > 0.0;
  for (size_t c = 0; c < C; ++c) {
    double* __restrict v = &b.N[c * B];
    double* __restrict r = &b.rounded[c * B];
    if (positive && b.vanished[c]) {
      const double p = 255 * m.vanished[c];
      for (size_t t = 0; t < B; ++t) {
        v[t] = p;
        r[t] = p;
      }
      continue;
    }
    for (size_t t = 0; t < B; ++t) {
      const double p = 255 * v[t] / V[t];
      v[t] = p;
      total[t] += p;
      inRange[t] = ((p >= 0.0) & (p <= 1e9)) ? inRange[t] : 0.0;
      const double rp = round(p);
      r[t] = rp;
      roundedSum[t] += rp;
      unrounded[t] += std::fabs(rp - p) > 1e-10 ? 1.0 : 0.0;
    }
  }
  // The bytes: the roundings, or the values themselves when every value is
  // within 1e-10 of an integer, truncated to 0 .. 255.
  // (As 32-bit integers first, then narrowed all at once.)
  int32_t* const whole = b.whole.data();
  for (size_t c = 0; c < C; ++c) {
    const double* __restrict v = &b.N[c * B];
    const double* __restrict r = &b.rounded[c * B];
    int32_t* __restrict out = whole + c * B;
    if (positive && b.vanished[c]) {
      for (size_t t = 0; t < B; ++t) out[t] = 0;
      continue;
    }
    for (size_t t = 0; t < B; ++t) {
      // Both read, then one chosen: a blend rather than masked loads.
      const double rt = r[t], vt = v[t];
      double x = std::trunc(unrounded[t] != 0.0 ? rt : vt);
      x = x < 255.0 ? x : 255.0;
      x = x > 0.0 ? x : 0.0;
      out[t] = static_cast<int32_t>(x);
    }
  }
  {
    uint8_t* __restrict out = b.bytes.data();
    for (size_t k = 0; k < C * B; ++k) out[k] = static_cast<uint8_t>(whole[k]);
  }
  // Where the roundings' sum misses the target by one, the one value to
  // move: the one whose rounding moved it most in the direction of the
  // excess (the first on a tie) among those not within 1e-10 of an integer.
  double target[B], sign[B], best[B], chosen[B];
  for (size_t t = 0; t < B; ++t) {
    target[t] = round(total[t]);
    sign[t] = roundedSum[t] > target[t] ? 1.0 : -1.0;
    best[t] = -infinity;
    chosen[t] = -1.0;
  }
  for (size_t c = 0; c < C; ++c) {
    if (positive && b.vanished[c]) continue;  // no value off an integer
    const double* __restrict v = &b.N[c * B];
    const double* __restrict r = &b.rounded[c * B];
    const double index = static_cast<double>(c);
    for (size_t t = 0; t < B; ++t) {
      const double d = r[t] - v[t], sd = sign[t] * d;
      const bool take = (std::fabs(d) >= 1e-10) & (sd > best[t]);
      best[t] = take ? sd : best[t];
      chosen[t] = take ? index : chosen[t];
    }
  }
  for (size_t t = 0; t < B; ++t) {
    b.inRange[t] = inRange[t] * static_cast<double>((total[t] >= 0.0) & (total[t] <= 1e9));
    b.target[t] = target[t];
    b.moved[t] = chosen[t];
    b.roundedSum[t] = roundedSum[t];
    b.unrounded[t] = unrounded[t];
    b.nearest[t] = nearest[t];
    b.V[t] = V[t];
  }
  // The voxels that are near a class, of V above 0 and in range, and whose
  // roundings add up (their bytes are final here) or miss the target by one
  // with a value to move (`oneMove`); the others are left to the caller
  // (`special`).
  uint64_t special = 0, oneMove = 0;
  for (size_t t = 0; t < b.count; ++t) {
    const bool usual = (nearest[t] < m.nearLimit) & (V[t] > 0.0) & (b.inRange[t] != 0.0);
    const bool settled = usual & ((unrounded[t] == 0.0) | (roundedSum[t] == target[t]));
    const bool one = usual & !settled & (std::fabs(roundedSum[t] - target[t]) == 1.0) & (unrounded[t] > 1.0) &
                     (chosen[t] >= 0.0);
    special |= static_cast<uint64_t>(!(settled | one)) << t;
    oneMove |= static_cast<uint64_t>(one) << t;
  }
  b.special = special;
  b.oneMove = oneMove;
}

template <int N>
void classifyOutlierBlock(const OutlierModels& m, OutlierBlock& b)
{
  classifyOutlierBlockBody<N>(m, b);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMIVEX_OUTLIERS_WIDE 1
template <int N>
__attribute__((target("avx2"))) void classifyOutlierBlockAvx2(const OutlierModels& m, OutlierBlock& b)
{
  classifyOutlierBlockBody<N>(m, b);
}

template <int N>
__attribute__((target("avx512f"))) void classifyOutlierBlockAvx512(const OutlierModels& m, OutlierBlock& b)
{
  classifyOutlierBlockBody<N>(m, b);
}
#endif

using OutlierKernel = void (*)(const OutlierModels&, OutlierBlock&);

// The block classification for n images on the widest vectors the processor has.
template <int N>
OutlierKernel outlierKernel()
{
#ifdef LUMIVEX_OUTLIERS_WIDE
  if (__builtin_cpu_supports("avx512f")) return classifyOutlierBlockAvx512<N>;
  if (__builtin_cpu_supports("avx2")) return classifyOutlierBlockAvx2<N>;
#endif
  return classifyOutlierBlock<N>;
}

OutlierKernel outlierKernel(size_t n)
{
  switch (n) {
    case 1: return outlierKernel<1>();
    case 2: return outlierKernel<2>();
    case 3: return outlierKernel<3>();
    default: return outlierKernel<4>();
  }
}

// tarn::roundPreservingSum's common case on a block's voxel t whose values
// and roundings are in range and whose roundings' sum s misses the target:
// when fewer roundings must move (m = |s - target|) than there are values
// off an integer (k), the m values whose roundings moved them most in the
// direction of the excess (the first on a tie) move the other way, and the
// roundings then add up: only the bytes of those m classes change from the
// kernel's.  Returns false, changing nothing, in the other cases.
bool moveRoundings(OutlierBlock& b, size_t t, size_t count)
{
  constexpr size_t B = outlierBlock;
  const double s = b.roundedSum[t], target = b.target[t];
  const double moves = std::fabs(s - target);
  if (!(b.unrounded[t] > moves) || count > 64) return false;
  const double sign = s > target ? 1.0 : -1.0, step = -sign;
  uint64_t moved = 0;
  size_t chosen[64];
  const size_t m = static_cast<size_t>(moves);
  for (size_t j = 0; j < m; ++j) {
    size_t best = count;
    double bestD = -std::numeric_limits<double>::infinity();
    for (size_t c = 0; c < count; ++c) {
      const double d = b.rounded[c * B + t] - b.N[c * B + t];
      const bool take = (std::fabs(d) >= 1e-10) & (sign * d > bestD) & !((moved >> c) & 1u);
      best = take ? c : best;
      bestD = take ? sign * d : bestD;
    }
    if (best == count) return false;
    moved |= uint64_t{1} << best;
    chosen[j] = best;
  }
  for (size_t j = 0; j < m; ++j) {
    const double v = b.rounded[chosen[j] * B + t] + step;
    b.bytes[chosen[j] * B + t] = static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v));
  }
  return true;
}

// The smallest q whose square root is not below the threshold (0 for a
// threshold not above 0, +inf when no finite q reaches it): sqrt(q) < threshold
// exactly when 0 <= q < limit, sqrt being correctly rounded and monotonic.
double mahalanobisNearLimit(double threshold)
{
  if (!(threshold > 0.0)) return 0.0;
  const double infinity = std::numeric_limits<double>::infinity();
  double limit = threshold * threshold;
  if (std::isinf(limit)) return infinity;
  while (limit > 0.0 && std::sqrt(std::nextafter(limit, 0.0)) >= threshold) limit = std::nextafter(limit, 0.0);
  while (std::sqrt(limit) < threshold) limit = std::nextafter(limit, infinity);
  return limit;
}

}  // namespace

void ComputeOutliers::computeClassification() { classify(true); }

void ComputeOutliers::computeClassificationInFull() { classify(false); }

void ComputeOutliers::classify(bool shortcuts)
{
  if (!checkInitialization("computeClassification")) return;
  const size_t voxels = static_cast<size_t>(x_) * y_ * z_;
  const uint8_t* mask = static_cast<const uint8_t*>(mask_->data);
  size_t inside = 0;
  for (size_t c : tarn::em::candidatesPerChunk(voxels, mask)) inside += c;
  std::cout << "Number of points within the mask: " << inside << std::endl;

  const int classes = 3 + P_;
  std::vector<const uint16_t*> image;
  for (const vox::Kestrane* k : images_) image.push_back(static_cast<const uint16_t*>(k->data));
  uint8_t* out[6];
  for (int k = 0; k < 6; ++k) out[k] = static_cast<uint8_t*>(out_[k]->data);
  std::vector<uint8_t*> pveOut;
  for (auto& k : pveClasses_) pveOut.push_back(static_cast<uint8_t*>(k->data));
  const double gmMean1 = n_ > 1 ? means_(0, 1) : means_(0, 0);
  const size_t lightImage = n_ > 1 ? 1 : 0;

  // The class models as flat arrays (at most four images: larger
  // covariances are refused when they are inverted).
  const size_t C = static_cast<size_t>(classes), n = static_cast<size_t>(n_);
  if (n > 4) throw tarn::EmCovarianceMatrix::SizeNotHandled("ComputeOutliers::computeClassification");
  OutlierModels models;
  models.classes = C;
  models.mean.resize(C * n);
  models.inverse.resize(C * n * n);
  for (size_t c = 0; c < C; ++c) {
    for (size_t i = 0; i < n; ++i) models.mean[c * n + i] = means_(static_cast<int>(c), static_cast<int>(i));
    std::copy_n(inverses_[c].data(), n * n, models.inverse.begin() + static_cast<std::ptrdiff_t>(c * n * n));
    models.factor.push_back(1.0 / (std::pow(2.0 * pi, n_ / 2.0) * std::sqrt(determinants_[c])));
    models.fraction.push_back(fractions_[c]);
    models.atlas.push_back(atlasIndex_[c]);
    // The densities known to vanish (see classifyOutlierBlockBody): q is
    // finite for any 16-bit voxel when every term w (x_i - m_i) (x_j - m_j)
    // stays below 1e300 in magnitude.
    const double f = models.factor.back(), fraction = models.fraction.back();
    const bool finite = shortcuts && std::isfinite(f) && std::fabs(f) <= 1e300 && std::isfinite(fraction);
    bool qFinite = true;
    double largestMean = 0.0, largestWeight = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double v = models.mean[c * n + i];
      qFinite = qFinite && std::isfinite(v);
      largestMean = std::max(largestMean, std::fabs(v));
    }
    for (size_t k = 0; k < n * n; ++k) {
      const double v = models.inverse[c * n * n + k];
      qFinite = qFinite && std::isfinite(v);
      largestWeight = std::max(largestWeight, std::fabs(v));
    }
    const double span = 65536.0 + largestMean;
    qFinite = qFinite && span <= 1e100 && largestWeight <= 1e100 && largestWeight * span * span <= 1e300;
    models.finite.push_back(finite);
    models.bounded.push_back(finite && std::fabs(f) <= 2.0 && qFinite);
    models.vanished.push_back(0.0 * (0.0 * f) * fraction / 255);
  }
  models.nearLimit = mahalanobisNearLimit(threshold_);
  const OutlierKernel kernel = outlierKernel(n);
  constexpr size_t B = outlierBlock;

  vox::parallelFor(voxels, tarn::em::chunkSize, [&](size_t begin, size_t end) {
    OutlierBlock b;
    b.N.resize(C * B);
    b.rounded.resize(C * B);
    b.bytes.resize(C * B);
    b.whole.resize(C * B);
    b.vanished.resize(C);
    std::vector<double> scratch(C);
    // The mask voxels of the chunk, in increasing order, gathered by the
    // atlases that are 0 there (bit a for atlas a), so that most blocks
    // share the classes whose densities vanish.  Each voxel's bytes are its
    // own: the order in which blocks are classified changes nothing.
    size_t bucket[8][B], filled[8] = {};
    // A posterior times 255 as a byte, truncated; NaN (of an infinite V) gives 0.
    auto byte = [](double v) { return static_cast<uint8_t>(!(v > 0) ? 0 : v >= 255 ? 255 : static_cast<int>(v)); };
    auto classify = [&](const size_t* index, size_t nb, unsigned zeroAtlases) {
      // The block as runs of voxels that follow each other in the volume
      // (rows of the brain), read and written a run at a time.
      size_t runStart[B + 1], runs = 0;
      for (size_t t = 0; t < nb; ++t)
        if (t == 0 || index[t] != index[t - 1] + 1) runStart[runs++] = t;
      runStart[runs] = nb;
      // Unused entries of the block hold zeros; their results are not read.
      auto take = [&](auto* from, int32_t* to) {
        for (size_t r = 0; r < runs; ++r) {
          const auto* run = from + index[runStart[r]];
          int32_t* into = to + runStart[r];
          for (size_t u = 0, count = runStart[r + 1] - runStart[r]; u < count; ++u) into[u] = run[u];
        }
        std::fill(to + nb, to + B, 0);
      };
      for (size_t i = 0; i < n; ++i) take(image[i], b.x[i]);
      for (size_t a = 0; a < 3; ++a) take(atlasBuffers_[a], b.atlas[a]);
      b.count = nb;
      b.zeroAtlases = zeroAtlases;
      kernel(models, b);
      // The block's bytes class by class: the kernel's, but for its special
      // voxels: 0 for outliers and voxels of no class, the few roundings
      // that must move, the general rounding for the rare others; then the
      // PVE sums, and the bytes copied into the class images run by run.
      uint8_t* const bytes = b.bytes.data();
      const size_t P = pveOut.size();
      const double nearLimit = models.nearLimit;
      for (uint64_t rest = b.oneMove; rest != 0; rest &= rest - 1) {
        const size_t t = static_cast<size_t>(__builtin_ctzll(rest)), c = static_cast<size_t>(b.moved[t]);
        bytes[c * B + t] = byte(b.rounded[c * B + t] + (b.roundedSum[t] > b.target[t] ? -1.0 : 1.0));
      }
      for (uint64_t rest = b.special; rest != 0; rest &= rest - 1) {
        const size_t t = static_cast<size_t>(__builtin_ctzll(rest));
        if (!(b.nearest[t] < nearLimit) || !(b.V[t] > 0.0)) {
          for (size_t c = 0; c < C; ++c) bytes[c * B + t] = 0;
          if (!(b.nearest[t] < nearLimit)) {  // far from every class: an outlier
            const size_t s = index[t];
            if (b.x[lightImage][t] > gmMean1)
              out[4][s] = 255;
            else
              out[5][s] = 255;
          }
          // else every weighted density vanished: no class
          continue;
        }
        // The posteriors times 255 rounded to integers that add up to the
        // rounding of their sum: the values themselves when they all are
        // integers already (the kernel's bytes), their roundings when these
        // add up right (also), a few roundings moved (the kernel's bytes
        // but those), else the general rounding.
        if (b.inRange[t] != 0.0 && (b.unrounded[t] == 0.0 || b.roundedSum[t] == b.target[t])) continue;
        if (b.inRange[t] != 0.0 && std::fabs(b.roundedSum[t] - b.target[t]) == 1.0 && b.unrounded[t] > 1.0 &&
            b.moved[t] >= 0.0) {
          const size_t c = static_cast<size_t>(b.moved[t]);
          bytes[c * B + t] = byte(b.rounded[c * B + t] + (b.roundedSum[t] > b.target[t] ? -1.0 : 1.0));
          continue;
        }
        if (b.inRange[t] != 0.0 && moveRoundings(b, t, C)) continue;
        for (size_t c = 0; c < C; ++c) scratch[c] = b.N[c * B + t];
        tarn::roundPreservingSum(scratch.data(), classes);
        for (size_t c = 0; c < C; ++c) bytes[c * B + t] = byte(scratch[c]);
      }
      // (Over the whole block, loops of a fixed length that vectorise; capped
      // at 255 after each class, the same as capping the sum of bytes.)
      uint16_t pveSum[B];
      for (size_t t = 0; t < B; ++t) pveSum[t] = 0;
      for (size_t k = 0; k < P; ++k)
        for (size_t t = 0; t < B; ++t) {
          const uint16_t v = static_cast<uint16_t>(pveSum[t] + bytes[(3 + k) * B + t]);
          pveSum[t] = v < 255 ? v : 255;
        }
      uint8_t pveBytes[B];
      for (size_t t = 0; t < B; ++t) pveBytes[t] = static_cast<uint8_t>(pveSum[t]);
      auto put = [&](uint8_t* image, const uint8_t* from) {
        for (size_t r = 0; r < runs; ++r)
          std::memcpy(image + index[runStart[r]], from + runStart[r], runStart[r + 1] - runStart[r]);
      };
      for (size_t c = 0; c < 3; ++c) put(out[c], bytes + c * B);
      put(out[3], pveBytes);
      for (size_t k = 0; k < P; ++k) put(pveOut[k], bytes + (3 + k) * B);
    };
    // The mask voxels of the chunk in blocks, sixty-four or eight mask bytes
    // at a time where they are all 0.
    const uint8_t *gmAtlas = atlasBuffers_[0], *wmAtlas = atlasBuffers_[1], *csfAtlas = atlasBuffers_[2];
    size_t s = begin;
    while (s < end) {
      if ((s & 63) == 0 && s + 64 <= end) {  // a whole cache line of the mask at a time
        uint64_t words[8], any = 0;
        std::memcpy(words, mask + s, sizeof words);
        for (uint64_t w : words) any |= w;
        if (any == 0) {
          s += 64;
          continue;
        }
      }
      if (s + 8 <= end) {
        uint64_t word;
        std::memcpy(&word, mask + s, sizeof word);
        if (word == 0) {
          s += 8;
          continue;
        }
      }
      // The images and atlases asked for a few thousand voxels ahead, a cache
      // line at a time: they are read only where the mask is, which the
      // processor does not foresee.
      if ((s & 31) == 0) {
        const size_t ahead = std::min(s + 2048, voxels - 1);
        for (size_t i = 0; i < n; ++i) __builtin_prefetch(image[i] + ahead);
        if ((s & 63) == 0)
          for (const uint8_t* a : atlasBuffers_) __builtin_prefetch(a + ahead);
      }
      const size_t stop = std::min(end, s + 8);
      for (; s < stop; ++s) {
        if (mask[s] == 0) continue;
        const unsigned k = shortcuts ? (gmAtlas[s] == 0) | (wmAtlas[s] == 0) << 1 | (csfAtlas[s] == 0) << 2 : 0;
        bucket[k][filled[k]++] = s;
        if (filled[k] == B) {
          classify(bucket[k], B, k);
          filled[k] = 0;
        }
      }
    }
    for (unsigned k = 0; k < 8; ++k)
      if (filled[k] > 0) classify(bucket[k], filled[k], k);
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
  // Slot 0 gives the masks their word type and size, class slot or not: the
  // masks are written as 16-bit values and created with 16-bit axes.
  constexpr unsigned largestAxis = std::numeric_limits<uint16_t>::max();
  ok = ok && first->wordType == vox::WT_UNSIGNED_SHORT && first->xdim <= largestAxis &&
       first->ydim <= largestAxis && first->zdim <= largestAxis;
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
