#include "blockmatching/TRX_TrimmedEstimation.h"

#include "blockmatching/TRX_Estimation.h"
#include "blockmatching/TRX_Spline.h"

#include "vox/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char *kName = "MatTrsf_Trimmed_Estimation";
constexpr int kMaxPasses = 100;
constexpr double kStillChange = 0.0001;

constexpr int kBinShift = 48;
constexpr size_t kBins = size_t(1) << (64 - kBinShift);

// Owned working data of one trimmed estimation, released on every return.
struct TrimmedWork {
  TRX_Field subField{};
  uint64_t *keys = nullptr;       // residual order keys, one per pair
  uint64_t *candidates = nullptr; // keys of the bin of the k-th smallest
  uint32_t *histogram = nullptr;  // kBins counts
  int *below = nullptr;           // per run of pairs: keys below the k-th
  int *equal = nullptr;           //   and keys equal to it
  int *lowerBins = nullptr;       // per run: keys below the guessed bin
  int *inBin = nullptr;           //   and keys in it
  TRX_Matrix previous{}, inversePrevious{}, change{};
  ~TrimmedWork()
  {
    Free_Field(&subField);
    std::free(keys);
    std::free(candidates);
    std::free(histogram);
    std::free(below);
    std::free(equal);
    std::free(lowerBins);
    std::free(inBin);
    _free_mat(&previous);
    _free_mat(&inversePrevious);
    _free_mat(&change);
  }
};

void say(const char *format)
{
  if (estimation_verbose)
    std::fprintf(stderr, format, kName);
}

double squaredResidual(const TRX_Field *field, int i, const double *m)
{
  if (field->type == TRX_FIELD_2D) {
    const TRX_Pair2D &p = static_cast<const TRX_Pair2D *>(field->pairs)[i];
    const double ex = p.x + p.u - (m[0] * p.x + m[1] * p.y + m[3]);
    const double ey = p.y + p.v - (m[4] * p.x + m[5] * p.y + m[7]);
    return ex * ex + ey * ey;
  }
  const TRX_Pair3D &p = static_cast<const TRX_Pair3D *>(field->pairs)[i];
  const double ex = p.x + p.u - (m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3]);
  const double ey = p.y + p.v - (m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7]);
  const double ez = p.z + p.w - (m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]);
  return ex * ex + ey * ey + ez * ez;
}

// Residuals are ordered by the bit patterns of their values: a squared
// residual is never negative, and non-negative doubles (a value that is not
// a number above all others) order as their patterns do as unsigned
// integers.
uint64_t orderKey(double squared)
{
  uint64_t key;
  std::memcpy(&key, &squared, sizeof key);
  return key;
}

// The pairs are handled in runs of kRun, on the worker threads; the runs'
// bounds do not depend on the number of threads.
constexpr size_t kRun = 4096;

size_t runCount(int n) { return (static_cast<size_t>(n) + kRun - 1) / kRun; }

// The k-th smallest of the keys (0 < k <= n), and in *ties how many keys
// equal to it are taken (the first ones in increasing index) so that k pairs
// are taken in all, from the m keys of the bin (the keys' top 16 bits) that
// holds it, in w.candidates, and the number of keys in lower bins.
uint64_t kthInBin(int m, int below, int k, TrimmedWork &w, int *ties)
{
  std::nth_element(w.candidates, w.candidates + (k - 1 - below), w.candidates + m);
  const uint64_t kth = w.candidates[k - 1 - below];
  int smaller = below;
  for (int i = 0; i < m; ++i) smaller += w.candidates[i] < kth;
  *ties = k - smaller;
  return kth;
}

// The same from the keys alone: a count of the bins finds the bin of the
// k-th smallest.
uint64_t kthSmallest(const uint64_t *keys, int n, int k, TrimmedWork &w, int *ties,
                     uint64_t *kthBin)
{
  uint32_t *count = w.histogram;
  std::fill(count, count + kBins, 0u);
  for (int i = 0; i < n; ++i) ++count[keys[i] >> kBinShift];
  int below = 0;
  uint64_t bin = 0;
  while (below + static_cast<int>(count[bin]) < k) below += static_cast<int>(count[bin++]);
  int m = 0;
  for (int i = 0; i < n; ++i)
    if ((keys[i] >> kBinShift) == bin)
      w.candidates[m++] = keys[i];
  *kthBin = bin;
  return kthInBin(m, below, k, w, ties);
}

void copyPair(const TRX_Field *from, int i, TRX_Field *to, int j)
{
  if (from->type == TRX_FIELD_2D)
    static_cast<TRX_Pair2D *>(to->pairs)[j] = static_cast<const TRX_Pair2D *>(from->pairs)[i];
  else
    static_cast<TRX_Pair3D *>(to->pairs)[j] = static_cast<const TRX_Pair3D *>(from->pairs)[i];
}

// Rotation and translation change between two successive estimates.
void changeBetween(int type, TrimmedWork &w, const TRX_Matrix *current, double *rotation,
                   double *translation)
{
  if (type == TRX_TRSF_RIGID) {
    _inverse_rigid_mat(w.previous, w.inversePrevious);
    _mult_affine_mat(w.inversePrevious, *current, w.change);
    _rigid_mat_norms(w.change, rotation, translation);
    return;
  }
  const double *a = w.previous.data, *b = current->data;
  double r = 0.0, t = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r += (a[i * 4 + j] - b[i * 4 + j]) * (a[i * 4 + j] - b[i * 4 + j]);
    t += (a[i * 4 + 3] - b[i * 4 + 3]) * (a[i * 4 + 3] - b[i * 4 + 3]);
  }
  *rotation = std::sqrt(r);
  *translation = std::sqrt(t);
}

} // namespace

extern "C" double MatTrsf_Trimmed_Estimation(TRX_Matrix *matrix, const TRX_Field *field,
                                             int type, const TRX_BlockMatchingParameters *p,
                                             int firstIteration)
{
  if (matrix == nullptr || matrix->data == nullptr || field == nullptr || p == nullptr)
    return -1.0;
  if (p->trimmed_estimation == 0)
    return MatTrsf_Estimation(matrix, field, type, p->estimator_type, p->rotation_angle);
  if (p->lts_cut <= 0.0 || p->lts_cut > 1.0) {
    std::fprintf(stderr, "%s: bad cut-off fraction (%f), shoud be in ]0,1]\n", kName, p->lts_cut);
    return -1.0;
  }
  const int n = field->n_pairs;
  const int k = static_cast<int>(p->lts_cut * n);
  for (int i = 0; i < 16; ++i) matrix->data[i] = (i % 5 == 0) ? 1.0 : 0.0;
  double e = MatTrsf_Estimation(matrix, field, type, p->estimator_type, p->rotation_angle);
  if (e <= 0.0) {
    say("%s: something goes wrong in the initial transformation estimation\n");
    return e;
  }
  // Keeping every pair would only repeat the estimate just made.
  if (k >= n)
    return e;

  TrimmedWork w;
  if (Allocate_Field(&w.subField, field->type, k) != 1) {
    say("%s: unable to allocate sub field\n");
    return e;
  }
  const size_t count = static_cast<size_t>(n);
  w.keys = static_cast<uint64_t *>(std::malloc(count * sizeof(uint64_t)));
  w.candidates = static_cast<uint64_t *>(std::malloc(count * sizeof(uint64_t)));
  w.histogram = static_cast<uint32_t *>(std::malloc(kBins * sizeof(uint32_t)));
  const size_t runs = runCount(n);
  w.below = static_cast<int *>(std::malloc(runs * sizeof(int)));
  w.equal = static_cast<int *>(std::malloc(runs * sizeof(int)));
  w.lowerBins = static_cast<int *>(std::malloc(runs * sizeof(int)));
  w.inBin = static_cast<int *>(std::malloc(runs * sizeof(int)));
  if (w.keys == nullptr || w.candidates == nullptr || w.histogram == nullptr ||
      w.below == nullptr || w.equal == nullptr || w.lowerBins == nullptr || w.inBin == nullptr) {
    say("%s: unable to allocate array of residuals\n");
    return e;
  }
  const char *matrixMessages[3] = {"%s: unable to allocate matrix #1\n",
                                   "%s: unable to allocate matrix #2\n",
                                   "%s: unable to allocate matrix #3\n"};
  TRX_Matrix *matrices[3] = {&w.previous, &w.inversePrevious, &w.change};
  for (int i = 0; i < 3; ++i)
    if (_alloc_mat(matrices[i], 4, 4) != 1) {
      say(matrixMessages[i]);
      return e;
    }

  uint64_t guessedBin = kBins; // no bin on the first pass
  for (int pass = 0;; ++pass) {
    _copy_mat(matrix, &w.previous);
    const double previousValue = e;
    // The sub-field: the k pairs of smallest residual, in increasing
    // index, ties taken in increasing index, so that the selection and the
    // order of the estimation's sums depend on the residuals only.  Each run
    // of pairs counts its keys below and equal to the k-th, and then copies
    // its chosen pairs to their places.
    // The k-th smallest key most often lies in the bin of the pass before:
    // each run also counts the keys below that bin and gathers those in it
    // (at the run's own places in w.candidates), which finds the k-th when
    // the guess holds; otherwise the bins are counted afresh.
    const double *m = matrix->data;
    vox::parallelFor(static_cast<size_t>(n), kRun, [&](size_t begin, size_t end) {
      int lower = 0, in = 0;
      for (size_t i = begin; i < end; ++i) {
        const uint64_t key = orderKey(squaredResidual(field, static_cast<int>(i), m));
        w.keys[i] = key;
        const uint64_t bin = key >> kBinShift;
        lower += bin < guessedBin;
        if (bin == guessedBin)
          w.candidates[begin + in++] = key;
      }
      w.lowerBins[begin / kRun] = lower;
      w.inBin[begin / kRun] = in;
    });
    int lower = 0, in = 0;
    for (size_t r = 0; r < runs; ++r) lower += w.lowerBins[r], in += w.inBin[r];
    int ties = 0;
    uint64_t kth;
    if (lower < k && k <= lower + in) {
      // The gathered keys side by side, run after run.
      int at = 0;
      for (size_t r = 0; r < runs; ++r) {
        std::memmove(w.candidates + at, w.candidates + r * kRun, w.inBin[r] * sizeof(uint64_t));
        at += w.inBin[r];
      }
      kth = kthInBin(in, lower, k, w, &ties);
    } else {
      kth = kthSmallest(w.keys, n, k, w, &ties, &guessedBin);
    }
    vox::parallelFor(static_cast<size_t>(n), kRun, [&](size_t begin, size_t end) {
      int below = 0, equal = 0;
      for (size_t i = begin; i < end; ++i) {
        below += w.keys[i] < kth;
        equal += w.keys[i] == kth;
      }
      w.below[begin / kRun] = below;
      w.equal[begin / kRun] = equal;
    });
    // Run r's first place, and the ties it takes, in w.below and w.equal.
    for (size_t r = 0, place = 0; r < runs; ++r) {
      const int taken = std::min(w.equal[r], ties);
      ties -= taken;
      const int first = static_cast<int>(place);
      place += static_cast<size_t>(w.below[r] + taken);
      w.below[r] = first;
      w.equal[r] = taken;
    }
    vox::parallelFor(static_cast<size_t>(n), kRun, [&](size_t begin, size_t end) {
      int j = w.below[begin / kRun], tiesLeft = w.equal[begin / kRun];
      for (size_t i = begin; i < end; ++i) {
        const uint64_t key = w.keys[i];
        const bool tie = key == kth && tiesLeft > 0;
        if (key < kth || tie) {
          tiesLeft -= tie;
          copyPair(field, static_cast<int>(i), &w.subField, j++);
        }
      }
    });
    w.subField.n_pairs = k;
    if (pass == 0 && firstIteration && p->write_def == 1 && p->write_images == 1) {
      char script[64], image[64];
      std::snprintf(script, sizeof script, "def_lts_%d.m", p->sub);
      std::snprintf(image, sizeof image, "blocs_actifs_flo_py_%d.kes.gz", p->sub);
      CreateFileDef(&w.subField, image, script);
    }
    e = MatTrsf_Estimation(matrix, &w.subField, type, p->estimator_type, p->rotation_angle);
    if (e <= 0.0) {
      say("%s: something goes wrong in the transformation estimation\n");
      if (estimation_verbose)
        std::fprintf(stderr, "\t iteration #%d of the iterated (trimmed) estimation\n", pass);
      _copy_mat(&w.previous, matrix);
      return previousValue;
    }
    double rotation = 0.0, translation = 0.0;
    changeBetween(type, w, matrix, &rotation, &translation);
    if (p->verbose > 0 && p->trace_file != nullptr)
      std::fprintf(stderr, "LTS: Iteration n. %2d \r", pass + 1);
    if ((rotation <= kStillChange && translation <= kStillChange) || pass + 1 >= kMaxPasses)
      break;
  }
  return e;
}

extern "C" double Trsf_Estimation(TRX_Transformation *transformation, TRX_Field *field,
                                  const TRX_BlockMatchingParameters *p, int firstIteration)
{
  if (transformation == nullptr || field == nullptr || p == nullptr)
    return -1.0;
  // The spline kind fits its spline to the field (reversed in place).
  if (transformation->type == TRX_TRANSFORMATION_SPLINE)
    return Spline_Trsf_Estimation(transform_get_spline(transformation), field);
  TRX_Matrix *m = transform_get_matrix_real_to_real(transformation);
  if (m == nullptr)
    return -1.0;
  if (p->trimmed_estimation != 0 && p->lts_cut != 1.0)
    return MatTrsf_Trimmed_Estimation(m, field, p->transformation_type, p, firstIteration);
  return MatTrsf_Estimation(m, field, p->transformation_type, p->estimator_type,
                            p->rotation_angle);
}
