#include "blockmatching/TRX_Estimation.h"

#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Eigen.h"

#include "vox/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

namespace {

struct Vec3 {
  double x, y, z;
};

// One pair of the field as (first point, displacement, weight), whatever
// its type; a 2-D pair has zero z components.
struct Pair {
  Vec3 p, d;
  double rho;
};

Pair pairAt(const TRX_Field *field, int i)
{
  if (field->type == TRX_FIELD_2D) {
    const TRX_Pair2D &q = static_cast<const TRX_Pair2D *>(field->pairs)[i];
    return {{q.x, q.y, 0.0}, {q.u, q.v, 0.0}, q.rho};
  }
  const TRX_Pair3D &q = static_cast<const TRX_Pair3D *>(field->pairs)[i];
  return {{q.x, q.y, q.z}, {q.u, q.v, q.w}, q.rho};
}

void setIdentity(double *m)
{
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

// Adds to sums[0 .. N-1], pair after pair in the field's order, the N terms
// that terms(i, out) gives pair i.  The terms of chunks of pairs are made on
// the worker threads; each chunk's terms are then added, under a lock and
// in the order of the chunks, by whichever thread finds the chunks before
// it added, most often the one that made them and still holds them in its
// cache.  Each sum takes the same additions in the same order as a loop
// over the pairs, so it has the same bits for any number of threads.
template <int N, class Terms> void sumInOrder(int n, double *sums, Terms terms)
{
  constexpr int kRun = 1 << 16;
  constexpr size_t kChunk = 1024;
  const int held = n < kRun ? n : kRun;
  std::unique_ptr<double[]> run(held > 0 ? new (std::nothrow) double[size_t(N) * held] : nullptr);
  const size_t chunksPerRun = (static_cast<size_t>(held) + kChunk - 1) / kChunk;
  std::unique_ptr<std::atomic<bool>[]> made(
      run ? new (std::nothrow) std::atomic<bool>[chunksPerRun] : nullptr);
  double total[N];
  for (int k = 0; k < N; ++k) total[k] = sums[k];
  if (!made) {
    double t[N];
    for (int i = 0; i < n; ++i) {
      terms(i, t);
      for (int k = 0; k < N; ++k) total[k] += t[k];
    }
    for (int k = 0; k < N; ++k) sums[k] = total[k];
    return;
  }
  std::mutex adding;
  for (int first = 0; first < n; first += kRun) {
    const size_t count = static_cast<size_t>(n - first < kRun ? n - first : kRun);
    const size_t chunks = (count + kChunk - 1) / kChunk;
    for (size_t c = 0; c < chunks; ++c) made[c].store(false, std::memory_order_relaxed);
    std::atomic<size_t> added{0}; // chunks whose terms are in total
    auto addReady = [&]() {
      size_t c = added.load(std::memory_order_relaxed);
      for (; c < chunks && made[c].load(std::memory_order_acquire); ++c) {
        const double *t = &run[N * c * kChunk];
        const size_t end = std::min(count, (c + 1) * kChunk);
        for (size_t j = c * kChunk; j < end; ++j, t += N)
#pragma GCC unroll 18
          for (int k = 0; k < N; ++k) total[k] += t[k];
      }
      added.store(c, std::memory_order_relaxed);
    };
    vox::parallelFor(count, kChunk, [&](size_t begin, size_t end) {
      for (size_t j = begin; j < end; ++j) terms(first + static_cast<int>(j), &run[N * j]);
      made[begin / kChunk].store(true, std::memory_order_release);
      // A chunk made while another thread adds is seen by it, or by this
      // thread after it, or at the end below.
      while (adding.try_lock()) {
        addReady();
        adding.unlock();
        const size_t c = added.load(std::memory_order_relaxed);
        if (c == chunks || !made[c].load(std::memory_order_acquire))
          break;
      }
    });
    addReady();
  }
  for (int k = 0; k < N; ++k) sums[k] = total[k];
}

// The centred pair: a = p - c_p, b = q - c_q, and its weight.
struct Centred {
  Vec3 a, b;
  double w;
};

class Estimator {
public:
  Estimator(const char *name, bool weighted, const TRX_Field *field)
      : name_(name), weighted_(weighted), field_(field) {}

  double run(TRX_Matrix *matrix, int type, double angle)
  {
    double *m = matrix->data;
    setIdentity(m);
    const int n = field_->n_pairs;
    if (n < 1)
      return fail("%s: empty field\n");
    if (n < 4)
      return fail("%s: not enough pairs for the estimation\n");
    if (field_->type != TRX_FIELD_2D && field_->type != TRX_FIELD_3D)
      return fail("%s: such field type not handled in switch\n");
    // The weight's sum and the weighted sums of the points and of the
    // displacements.
    double first[7] = {0};
    sumInOrder<7>(n, first, [&](int i, double *t) {
      const Pair q = pairAt(field_, i);
      const double w = weight(q);
      t[0] = w;
      t[1] = w * q.p.x, t[2] = w * q.p.y, t[3] = w * q.p.z;
      t[4] = w * q.d.x, t[5] = w * q.d.y, t[6] = w * q.d.z;
    });
    const double sumW = first[0];
    const Vec3 sp{first[1], first[2], first[3]}, sd{first[4], first[5], first[6]};
    if (!(sumW > 0.0))
      return fail("%s: the weights of the pairs do not have a positive sum\n");
    cp_ = {sp.x / sumW, sp.y / sumW, sp.z / sumW};
    cq_ = {cp_.x + sd.x / sumW, cp_.y + sd.y / sumW, cp_.z + sd.z / sumW};
    sumW_ = sumW;
    if (type < TRX_TRSF_SCALE_1D || type > TRX_TRSF_AFFINE)
      return fail("%s: such transformation type not handled in switch\n");

    double L[9];
    double result = 1.0;
    switch (type) {
    case TRX_TRSF_SCALE_1D:
      scale1D(angle, L);
      break;
    case TRX_TRSF_RIGID:
    case TRX_TRSF_SIMILITUDE:
      result = rotation(type == TRX_TRSF_SIMILITUDE, L);
      if (result == -1.0)
        return -1.0;
      break;
    default:
      if (!affine(L))
        return fail("%s: unable to invert matrix Vx\n");
      break;
    }
    const double c[3] = {cp_.x, cp_.y, cp_.z}, t[3] = {cq_.x, cq_.y, cq_.z};
    for (int r = 0; r < 3; ++r) {
      m[r * 4 + 0] = L[r * 3 + 0];
      m[r * 4 + 1] = L[r * 3 + 1];
      m[r * 4 + 2] = L[r * 3 + 2];
      m[r * 4 + 3] = t[r] - (L[r * 3] * c[0] + L[r * 3 + 1] * c[1] + L[r * 3 + 2] * c[2]);
    }
    return result;
  }

private:
  double weight(const Pair &q) const { return weighted_ ? q.rho : 1.0; }

  double fail(const char *format) const
  {
    if (estimation_verbose)
      std::fprintf(stderr, format, name_);
    return -1.0;
  }

  Centred centred(int i) const
  {
    const Pair q = pairAt(field_, i);
    return {{q.p.x - cp_.x, q.p.y - cp_.y, q.p.z - cp_.z},
            {q.p.x + q.d.x - cq_.x, q.p.y + q.d.y - cq_.y, q.p.z + q.d.z - cq_.z},
            weight(q)};
  }

  void scale1D(double angle, double *L) const
  {
    const double co = std::cos(angle), si = std::sin(angle);
    double num = 0.0, den = 0.0;
    for (int i = 0; i < field_->n_pairs; ++i) {
      const Centred q = centred(i);
      const double alpha = co * q.a.x - si * q.a.y, beta = co * q.b.x - si * q.b.y;
      num += q.w * alpha * beta;
      den += q.w * alpha * alpha;
    }
    const double s = den == 0.0 ? 1.0 : num / den;
    // L = R^T diag(s, 1, 1) R with R the rotation about z by angle.
    const double R[9] = {co, -si, 0, si, co, 0, 0, 0, 1};
    const double D[9] = {s, 0, 0, 0, 1, 0, 0, 0, 1};
    double Rt[9], DR[9];
    _transpose_square_mat(R, Rt, 3);
    _mult_square_mat(D, R, DR, 3);
    _mult_square_mat(Rt, DR, L, 3);
  }

  // Quaternion method: the rotation is the eigenvector of the smallest
  // eigenvalue of B = sum of w A^T A.  Returns the scale, or -1.
  double rotation(bool similitude, double *L) const
  {
    // The upper triangle of B, row by row.
    double upper[10] = {0};
    sumInOrder<10>(field_->n_pairs, upper, [&](int i, double *t) {
      const Centred q = centred(i);
      const Vec3 d{q.a.x - q.b.x, q.a.y - q.b.y, q.a.z - q.b.z};
      const Vec3 e{q.a.x + q.b.x, q.a.y + q.b.y, q.a.z + q.b.z};
      const double A[16] = {0,    d.x,  d.y,  d.z,  -d.x, 0,   -e.z, e.y,
                            -d.y, e.z,  0,    -e.x, -d.z, -e.y, e.x, 0};
      // A's diagonal is zero: its products add +0 or -0 to a sum that
      // starts at +0 and so is never -0 (finite pairs), which leaves the
      // sum's bits as they are; they are skipped.
#pragma GCC unroll 4
      for (int r = 0, u = 0; r < 4; ++r)
#pragma GCC unroll 4
        for (int c = r; c < 4; ++c, ++u) {
          double s = 0.0;
#pragma GCC unroll 4
          for (int k = 0; k < 4; ++k)
            if (k != r && k != c)
              s += A[k * 4 + r] * A[k * 4 + c];
          t[u] = q.w * s;
        }
    });
    double B[16];
    for (int r = 0, u = 0; r < 4; ++r)
      for (int c = r; c < 4; ++c, ++u) B[r * 4 + c] = B[c * 4 + r] = upper[u];
    double values[4], vectors[16];
    if (_sorted_eigen_sym_mat(B, values, vectors, 4) != 1)
      return fail("%s: unable to compute rotation\n");
    const double quaternion[4] = {vectors[0], vectors[4], vectors[8], vectors[12]};
    double R[9];
    _quaternion_to_rotation(quaternion, R);
    double s = 1.0;
    if (similitude) {
      double sa = 0.0, sb = 0.0, err = 0.0;
      for (int i = 0; i < field_->n_pairs; ++i) {
        const Centred q = centred(i);
        const double ra[3] = {R[0] * q.a.x + R[1] * q.a.y + R[2] * q.a.z,
                              R[3] * q.a.x + R[4] * q.a.y + R[5] * q.a.z,
                              R[6] * q.a.x + R[7] * q.a.y + R[8] * q.a.z};
        sa += q.w * (q.a.x * q.a.x + q.a.y * q.a.y + q.a.z * q.a.z);
        sb += q.w * (q.b.x * q.b.x + q.b.y * q.b.y + q.b.z * q.b.z);
        const double ex = q.b.x - ra[0], ey = q.b.y - ra[1], ez = q.b.z - ra[2];
        err += q.w * (ex * ex + ey * ey + ez * ez);
      }
      if (sa == 0.0)
        return fail("%s: the first points all coincide, no scale\n");
      s = (sb + sa - err) / (2.0 * sa);
    }
    for (int k = 0; k < 9; ++k) L[k] = s * R[k];
    return s;
  }

  bool affine(double *L) const
  {
    // Vx in sums[0 .. 8], C in sums[9 .. 17].
    double sums[18] = {0};
    sumInOrder<18>(field_->n_pairs, sums, [&](int i, double *t) {
      const Centred q = centred(i);
      const double a[3] = {q.a.x, q.a.y, q.a.z}, b[3] = {q.b.x, q.b.y, q.b.z};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          t[r * 3 + c] = q.w * a[r] * a[c];
          t[9 + r * 3 + c] = q.w * b[r] * a[c];
        }
    });
    double Vx[9], C[9];
    for (int k = 0; k < 9; ++k) Vx[k] = sums[k], C[k] = sums[9 + k];
    if (weighted_)
      for (int k = 0; k < 9; ++k) {
        Vx[k] /= sumW_;
        C[k] /= sumW_;
      }
    if (field_->type == TRX_FIELD_2D)
      for (int k = 0; k < 3; ++k) {
        Vx[2 * 3 + k] = Vx[k * 3 + 2] = C[2 * 3 + k] = C[k * 3 + 2] = (k == 2) ? 1.0 : 0.0;
      }
    double inverse[9];
    if (_inverse_mat3(Vx, inverse) != 3)
      return false;
    _mult_square_mat(C, inverse, L, 3);
    return true;
  }

  const char *name_;
  bool weighted_;
  const TRX_Field *field_;
  Vec3 cp_{0, 0, 0}, cq_{0, 0, 0};
  double sumW_ = 1.0;
};

bool usable(const TRX_Matrix *matrix, const TRX_Field *field)
{
  return matrix != nullptr && matrix->rows == 4 && matrix->cols == 4 && matrix->data != nullptr &&
         field != nullptr && (field->n_pairs < 1 || field->pairs != nullptr);
}

} // namespace

extern "C" void _transpose_square_mat(const double *A, double *B, int n)
{
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) B[j * n + i] = A[i * n + j];
}

extern "C" void _mult_square_mat(const double *A, const double *B, double *C, int n)
{
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += A[i * n + k] * B[k * n + j];
      C[i * n + j] = s;
    }
}

extern "C" void _mult_square_mat_vect(const double *A, const double *x, double *y, int n)
{
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += A[i * n + k] * x[k];
    y[i] = s;
  }
}

extern "C" void _quaternion_to_rotation(const double *q, double *R)
{
  const double a = q[0], b = q[1], c = q[2], d = q[3];
  const double N = a * a + b * b + c * c + d * d;
  R[0] = (a * a + b * b - c * c - d * d) / N;
  R[1] = 2.0 * (b * c - a * d) / N;
  R[2] = 2.0 * (b * d + a * c) / N;
  R[3] = 2.0 * (b * c + a * d) / N;
  R[4] = (a * a - b * b + c * c - d * d) / N;
  R[5] = 2.0 * (c * d - a * b) / N;
  R[6] = 2.0 * (b * d - a * c) / N;
  R[7] = 2.0 * (c * d + a * b) / N;
  R[8] = (a * a - b * b - c * c + d * d) / N;
}

extern "C" double LS_MatTrsf_Estimation(TRX_Matrix *matrix, const TRX_Field *field,
                                        int transformationType, double angle)
{
  if (!usable(matrix, field))
    return -1.0;
  return Estimator("LS_MatTrsf_Estimation", false, field).run(matrix, transformationType, angle);
}

extern "C" double LSSW_MatTrsf_Estimation(TRX_Matrix *matrix, const TRX_Field *field,
                                          int transformationType, double angle)
{
  if (!usable(matrix, field))
    return -1.0;
  return Estimator("LSSW_MatTrsf_Estimation", true, field).run(matrix, transformationType, angle);
}

extern "C" double MatTrsf_Estimation(TRX_Matrix *matrix, const TRX_Field *field,
                                     int transformationType, int estimator, double angle)
{
  switch (estimator) {
  case TRX_ESTIMATOR_LS:
    return LS_MatTrsf_Estimation(matrix, field, transformationType, angle);
  case TRX_ESTIMATOR_LSSW:
    return LSSW_MatTrsf_Estimation(matrix, field, transformationType, angle);
  default:
    if (estimation_verbose)
      std::fputs("MatTrsf_Estimation: estimator type not handled in switch", stderr);
    return -1.0;
  }
}
