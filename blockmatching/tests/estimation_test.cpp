// Eigen decomposition, least-squares and trimmed estimation of a matrix
// from displacement fields built from known transformations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blockmatching/TRX_Eigen.h"
#include "blockmatching/TRX_Estimation.h"
#include "blockmatching/TRX_TrimmedEstimation.h"
#include "vox/Parallel.h"

namespace {

// Eigenvalues sorted, columns unit eigenvectors: A v = lambda v.
void ExpectEigenPairs(const std::vector<double> &A, int n)
{
  // The copy is compared after the call to prove that the solver leaves its input matrix
  // unchanged.
  std::vector<double> copy = A, values(n), vectors(n * n);
  // ASSERT returns from this helper only; the calling test goes on to its next matrix.
  ASSERT_EQ(_sorted_eigen_sym_mat(A.data(), values.data(), vectors.data(), n), 1);
  EXPECT_EQ(copy, A);
  for (int j = 0; j < n; ++j) {
    if (j > 0) {
      // Equal neighbours are allowed because eigenvalues may repeat, as the four ones of the
      // identity do.
      EXPECT_LE(values[j - 1], values[j]);
    }
    double length = 0;
    for (int i = 0; i < n; ++i) {
      double av = 0;
      // Eigenvector j is column j of the row-major array, hence k * n + j. The sum is component i
      // of A v, compared below with lambda times component i of v. An eigenvector's sign is
      // arbitrary, and this check holds for either one.
      for (int k = 0; k < n; ++k) av += A[i * n + k] * vectors[k * n + j];
      EXPECT_NEAR(av, values[j] * vectors[i * n + j], 1e-9);
      length += vectors[i * n + j] * vectors[i * n + j];
    }
    EXPECT_NEAR(length, 1.0, 1e-12);
  }
}

TEST(Eigen, SymmetricMatricesGiveSortedUnitEigenpairs)
{
  ExpectEigenPairs({3, 0, 0, 0, 0, -1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0.5}, 4);
  ExpectEigenPairs({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 4);
  ExpectEigenPairs({4, 1, -2, 2, 1, 2, 0, 1, -2, 0, 3, -2, 2, 1, -2, -1}, 4);
  ExpectEigenPairs({2, 1, 1, 2}, 2);
  ExpectEigenPairs({5}, 1);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-10, 10);
  // Only the lower triangle is drawn and each value is mirrored, which makes the matrix symmetric
  // as the solver needs. The fixed seed repeats the same matrices on each run.
  for (int n : {3, 4, 7}) {
    std::vector<double> A(n * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) A[i * n + j] = A[j * n + i] = u(gen);
    ExpectEigenPairs(A, n);
  }
}

TEST(Eigen, DiagonalMatrixGivesPermutedAxes)
{
  const double A[9] = {3, 0, 0, 0, 1, 0, 0, 0, 2};
  double values[3], vectors[9];
  ASSERT_EQ(_sorted_eigen_sym_mat(A, values, vectors, 3), 1);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 3);
  // The sorted values 1, 2, 3 belong to axes 1, 2 and 0, so the columns are those unit vectors in
  // that order. Absolute values are compared because the sign of an eigenvector is free.
  const double axes[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(std::fabs(vectors[i]), axes[i]) << i;
}

TEST(Eigen, NonConvergenceIsReportedNotFatal)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN pair keeps the matrix symmetric in layout but leaves it without a usable
  // decomposition. The solver has to give up, return 0 and let the process continue.
  const double A[16] = {1, nan, 0, 0, nan, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double values[4], vectors[16];
  testing::internal::CaptureStderr();
  EXPECT_EQ(_sorted_eigen_sym_mat(A, values, vectors, 4), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "E_DMVVpropMatTriDiag : Too many iterations\n"),
            std::string::npos);
}

TEST(Eigen, SortMovesTheIndexAlong)
{
  double values[6] = {3, -1, 3, 0, 7, -5};
  int index[6] = {0, 1, 2, 3, 4, 5};
  // Both bounds are inclusive: 5 is the last element, not the count.
  _sort_values_with_index(values, index, 0, 5);
  const double sorted[6] = {-5, -1, 0, 3, 3, 7};
  const double original[6] = {3, -1, 3, 0, 7, -5};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(values[i], sorted[i]);
    // The index is checked through the values it points at, since the two equal 3s may come out in
    // either order.
    EXPECT_EQ(original[index[i]], sorted[i]);
  }
}

// A 4 x 4 matrix record over its own values.
struct Matrix4 {
  // The record points into this object's own array, so a copied Matrix4 would still refer to the
  // source's values. The tests copy v alone.
  double v[16] = {0};
  TRX_Matrix m{4, 4, v};
};

// Owns the pairs allocated for the field, so it has to stay a local object that is passed by
// pointer and not copied.
struct Field {
  TRX_Field f{};
  Field(int type, int count) { Allocate_Field(&f, type, count); }
  ~Field() { Free_Field(&f); }
};

// Field of points on a jittered grid moved by m (3-D, or 2-D ignoring z).
void FillFromMatrix(TRX_Field *f, const double *m, unsigned seed = 1)
{
  // Coordinates are drawn uniformly between -20 and 20. Each declarator is evaluated in turn, so a
  // seed gives the same points every time; a 2-D field draws no z and uses 0.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-20, 20);
  for (int i = 0; i < f->n_allocated; ++i) {
    const double x = u(gen), y = u(gen), z = f->type == TRX_FIELD_3D ? u(gen) : 0;
    const double X = m[0] * x + m[1] * y + m[2] * z + m[3];
    const double Y = m[4] * x + m[5] * y + m[6] * z + m[7];
    const double Z = m[8] * x + m[9] * y + m[10] * z + m[11];
    // A pair stores the point and its displacement X - x, not the moved point. Weights cycle
    // through 0.5, 1.5 and 2.5; as the displacements carry no noise, weighting must not change the
    // fitted matrix.
    if (f->type == TRX_FIELD_3D)
      static_cast<TRX_Pair3D *>(f->pairs)[i] = {x, y, z, X - x, Y - y, Z - z, 0.5 + i % 3};
    else
      static_cast<TRX_Pair2D *>(f->pairs)[i] = {x, y, X - x, Y - y, 0.5 + i % 3};
  }
  // The number of pairs in use is separate from the number allocated, which lets a test lower it
  // afterwards.
  f->n_pairs = f->n_allocated;
}

std::vector<double> Rigid(double scale)
{
  const double a = 0.3, b = -0.2;
  // Rotation about z by a then about x by b, scaled, translated.
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // Row-major product of the x rotation and the z rotation. Only the 3 x 3 part is multiplied by
  // scale; the translation stays (4, -3, 2).
  return {scale * ca,      -scale * sa,      0,  4,   scale * cb * sa, scale * cb * ca,
          -scale * sb,     -3,               scale * sb * sa, scale * sb * ca, scale * cb, 2,
          0,               0,                0,  1};
}

// The result field is the value the estimation returns: the scale for a similitude, so 2 for
// Rigid(2), and 1 for the other types.
struct EstimationCase {
  const char *name;
  int fieldType, transformationType, estimator;
  std::vector<double> truth;
  double result;
};

class ExactField : public testing::TestWithParam<EstimationCase> {};

TEST_P(ExactField, GivesItsTransformation)
{
  const EstimationCase &c = GetParam();
  Field field(c.fieldType, 30);
  FillFromMatrix(&field.f, c.truth.data());
  Matrix4 out;
  EXPECT_NEAR(MatTrsf_Estimation(&out.m, &field.f, c.transformationType, c.estimator, 0.0),
              c.result, 1e-9);
  // The output starts as all zeros, so the ones on the diagonal and the last row must have been
  // written by the estimation.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(out.v[i], c.truth[i], 1e-9) << i;
}

const std::vector<double> kAffine{1.1, 0.2, -0.1, 3, 0.05, 0.9, 0.3, -1, -0.2, 0.1, 1.3, 5,
                                  0, 0, 0, 1};
// The z row and column are those of the identity: a 2-D field has no z data, yet the result is
// still a full 4 x 4 matrix.
const std::vector<double> kAffine2D{1.1, 0.2, 0, 3, 0.05, 0.9, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1};
const std::vector<double> kRotation2D{std::cos(0.4), -std::sin(0.4), 0, 2, std::sin(0.4),
                                      std::cos(0.4), 0, -5, 0, 0, 1, 0, 0, 0, 0, 1};

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Estimation, ExactField,
    testing::Values(EstimationCase{"rigid", TRX_FIELD_3D, 1, 0, Rigid(1), 1},
                    EstimationCase{"rigidWeighted", TRX_FIELD_3D, 1, 1, Rigid(1), 1},
                    EstimationCase{"similitudeOfARotation", TRX_FIELD_3D, 2, 0, Rigid(1), 1},
                    EstimationCase{"similitude", TRX_FIELD_3D, 2, 1, Rigid(2), 2},
                    EstimationCase{"affine", TRX_FIELD_3D, 3, 0, kAffine, 1},
                    EstimationCase{"affineWeighted", TRX_FIELD_3D, 3, 1, kAffine, 1},
                    EstimationCase{"affine2D", TRX_FIELD_2D, 3, 0, kAffine2D, 1},
                    EstimationCase{"rigid2D", TRX_FIELD_2D, 1, 1, kRotation2D, 1}),
    [](const testing::TestParamInfo<EstimationCase> &info) { return std::string(info.param.name); });

TEST(Estimation, ScaleAlongOneDirection)
{
  // Scale 1.5 along y (angle pi/2): x unchanged, y scaled about the centroid.
  const std::vector<double> truth{1, 0, 0, 0, 0, 1.5, 0, 2, 0, 0, 1, 0, 0, 0, 0, 1};
  Field field(TRX_FIELD_3D, 12);
  FillFromMatrix(&field.f, truth.data());
  Matrix4 out;
  // For type 0 the last argument is the angle of the scaled direction; the fits of the other types
  // here pass 0.
  EXPECT_EQ(LS_MatTrsf_Estimation(&out.m, &field.f, 0, M_PI / 2), 1.0);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(out.v[i], truth[i], 1e-9) << i;
}

TEST(Estimation, RigidFitOfAScaledFieldMatchesTheCentroids)
{
  Field field(TRX_FIELD_3D, 20);
  FillFromMatrix(&field.f, Rigid(2).data());
  Matrix4 out;
  EXPECT_EQ(LS_MatTrsf_Estimation(&out.m, &field.f, 1, 0), 1.0);
  // A rigid fit cannot express the factor 2, so the rotation must equal that of Rigid(1) and the
  // returned value stays 1. The translation is not compared because it absorbs the missing scale
  // through the centroid of the random points.
  const std::vector<double> r = Rigid(1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(out.v[i * 4 + j], r[i * 4 + j], 1e-9);
}

// The rigid and affine fits of a field larger than one run of the
// estimation's parallel terms, with noisy displacements and weights: the
// same matrix bit for bit on any number of threads, for both estimators.
TEST(Estimation, FitsOfALargeFieldHaveTheSameBitsOnAnyThreadCount)
{
  // 150001 leaves a remainder when divided by 3 or by 8, so the pairs cannot be shared out evenly
  // among those thread counts.
  Field field(TRX_FIELD_3D, 150001);
  FillFromMatrix(&field.f, Rigid(1).data(), 7);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  for (int i = 0; i < field.f.n_pairs; ++i) {
    TRX_Pair3D &p = static_cast<TRX_Pair3D *>(field.f.pairs)[i];
    p.u += jitter(gen), p.v += jitter(gen), p.w += jitter(gen);
    // The shifted jitter lies between 0 and 0.6, so weights run from 0.2 to about 0.62 and stay
    // positive.
    p.rho = 0.2 + 0.7 * (jitter(gen) + 0.3);
  }
  for (int type : {TRX_TRSF_RIGID, TRX_TRSF_AFFINE})
    for (int estimator : {0, 1}) {
      SCOPED_TRACE(std::to_string(type) + " " + std::to_string(estimator));
      Matrix4 first;
      // One thread must come first: its matrix is the reference that the runs on 3 and 8 threads
      // are compared with.
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        vox::setThreadCount(threads);
        Matrix4 out;
        EXPECT_EQ(MatTrsf_Estimation(&out.m, &field.f, type, estimator, 0), 1.0);
        if (threads == 1)
          std::memcpy(first.v, out.v, sizeof first.v);
        // Comparing bytes is stricter than comparing values with a tolerance: a sum added up in
        // another order, or a zero of the other sign, would fail.
        EXPECT_EQ(std::memcmp(first.v, out.v, sizeof first.v), 0);
      }
      const std::vector<double> r = Rigid(1);
      // The noise reaches 0.3 per axis but averages out over the many pairs, so the linear part is
      // still close to the truth.
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(first.v[i * 4 + j], r[i * 4 + j], 1e-3);
    }
  // The loop ends with 8 threads set; this replaces that setting before later tests run.
  vox::setThreadCount(0);
}

struct FailureCase {
  const char *name;
  int pairs, fieldType, transformationType, estimator;
  bool coplanar;
  const char *message;
};

class EstimationFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(EstimationFailure, ReturnsMinusOneWithItsMessage)
{
  const FailureCase &c = GetParam();
  Field field(TRX_FIELD_3D, 10);
  FillFromMatrix(&field.f, Rigid(1).data());
  // These overrides must follow the fill, which chooses the pair layout from the type and resets
  // the pair count. The storage keeps its ten 3-D pairs whatever the case says.
  field.f.n_pairs = c.pairs;
  field.f.type = c.fieldType;
  // With z equal to 7 everywhere the points have no spread along z, so the matrix an affine fit
  // must invert is singular.
  if (c.coplanar)
    for (int i = 0; i < 10; ++i) static_cast<TRX_Pair3D *>(field.f.pairs)[i].z = 7;
  Matrix4 out;
  // 42 on the diagonal tells the two outcomes apart: a matrix reset to the identity holds 1 there,
  // an untouched one still holds 42.
  out.v[5] = 42;
  testing::internal::CaptureStderr();
  EXPECT_EQ(MatTrsf_Estimation(&out.m, &field.f, c.transformationType, c.estimator, 0), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  // The estimators leave the identity; the estimator switch leaves the matrix.
  EXPECT_EQ(out.v[5], c.estimator > 1 ? 42.0 : 1.0);
  EXPECT_EQ(out.v[1], 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Estimation, EstimationFailure,
    testing::Values(
        FailureCase{"empty", 0, TRX_FIELD_3D, 1, 0, false, "LS_MatTrsf_Estimation: empty field\n"},
        FailureCase{"threePairs", 3, TRX_FIELD_3D, 3, 1, false,
                    "LSSW_MatTrsf_Estimation: not enough pairs for the estimation\n"},
        FailureCase{"fieldType", 10, 5, 1, 0, false,
                    "LS_MatTrsf_Estimation: such field type not handled in switch\n"},
        FailureCase{"typeFour", 10, TRX_FIELD_3D, 4, 0, false,
                    "LS_MatTrsf_Estimation: such transformation type not handled in switch\n"},
        FailureCase{"typeMinusOne", 10, TRX_FIELD_3D, -1, 1, false,
                    "LSSW_MatTrsf_Estimation: such transformation type not handled in switch\n"},
        FailureCase{"coplanarAffine", 10, TRX_FIELD_3D, 3, 0, true,
                    "LS_MatTrsf_Estimation: unable to invert matrix Vx\n"},
        FailureCase{"estimatorTwo", 10, TRX_FIELD_3D, 1, 2, false,
                    "MatTrsf_Estimation: estimator type not handled in switch"}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// Everything but the cut keeps its default, so the tests below also depend on the default
// estimator and stopping settings.
TRX_BlockMatchingParameters Trimmed(double cut)
{
  TRX_BlockMatchingParameters p;
  TRX_InitBlockMatchingParameters(&p);
  p.lts_cut = cut;
  return p;
}

TEST(TrimmedEstimation, DiscardsGrossOutliers)
{
  const std::vector<double> truth = Rigid(1);
  Field field(TRX_FIELD_3D, 40);
  FillFromMatrix(&field.f, truth.data());
  // Six of the 40 pairs, at indices 0, 7, up to 35, are shifted by 30 to 35 along x. A cut of 0.5
  // keeps 20 pairs, fewer than the 34 exact ones, so the final selection can be free of outliers.
  for (int i = 0; i < 6; ++i) static_cast<TRX_Pair3D *>(field.f.pairs)[i * 7].u += 30 + i;
  Matrix4 plain, trimmed;
  const TRX_BlockMatchingParameters p = Trimmed(0.5);
  MatTrsf_Estimation(&plain.m, &field.f, 1, p.estimator_type, 0);
  // Confirms that the outliers really do spoil the plain fit; otherwise the trimmed result below
  // would show nothing.
  EXPECT_GT(std::fabs(plain.v[3] - truth[3]), 0.5);
  EXPECT_EQ(MatTrsf_Trimmed_Estimation(&trimmed.m, &field.f, 1, &p, 0), 1.0);
  // The tolerance can be this tight because the pairs left after trimming are exact.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(trimmed.v[i], truth[i], 1e-9) << i;
}

// The trimmed fit of a field whose residuals come in fours, the four copies
// of a pair lying in different runs of the parallel selection, so that the
// k-th smallest residual is tied across runs: the same matrix bit for bit on
// any number of threads.
TEST(TrimmedEstimation, TiesAcrossRunsHaveTheSameBitsOnAnyThreadCount)
{
  // 4 x 5001 makes 20004 pairs. Half is 10002, which is not a multiple of four, and 37 percent is
  // 7401.48, with no multiple of four on either side, so both cuts fall inside a group of tied
  // residuals.
  const int distinct = 5001;
  Field field(TRX_FIELD_3D, 4 * distinct);
  FillFromMatrix(&field.f, Rigid(1).data(), 3);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> jitter(-0.4, 0.4);
  TRX_Pair3D *pairs = static_cast<TRX_Pair3D *>(field.f.pairs);
  for (int i = 0; i < distinct; ++i) {
    pairs[i].u += jitter(gen), pairs[i].v += jitter(gen), pairs[i].w += jitter(gen);
    // Copies are made after the jitter and placed 5001 entries apart, so the four residuals are
    // identical but far from each other in the array.
    for (int copy = 1; copy < 4; ++copy) pairs[i + copy * distinct] = pairs[i];
  }
  for (int cut : {50, 37}) {
    SCOPED_TRACE(cut);
    const TRX_BlockMatchingParameters p = Trimmed(cut / 100.0);
    Matrix4 first;
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(threads);
      vox::setThreadCount(threads);
      Matrix4 out;
      EXPECT_EQ(MatTrsf_Trimmed_Estimation(&out.m, &field.f, TRX_TRSF_RIGID, &p, 0), 1.0);
      if (threads == 1)
        std::memcpy(first.v, out.v, sizeof first.v);
      EXPECT_EQ(std::memcmp(first.v, out.v, sizeof first.v), 0);
    }
  }
  vox::setThreadCount(0);
}

TEST(TrimmedEstimation, FailedPassKeepsTheInitialEstimate)
{
  // 10 pairs cut to 3: the first pass cannot estimate.
  Field field(TRX_FIELD_3D, 10);
  FillFromMatrix(&field.f, Rigid(1).data());
  Matrix4 out;
  const TRX_BlockMatchingParameters p = Trimmed(0.3);
  testing::internal::CaptureStderr();
  // Success is still returned: the estimate from all ten pairs, made before the trimming passes,
  // stays in the matrix. As the field is exact, that estimate already equals the truth.
  EXPECT_EQ(MatTrsf_Trimmed_Estimation(&out.m, &field.f, 1, &p, 0), 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "LSSW_MatTrsf_Estimation: not enough pairs for the estimation\n"
            "MatTrsf_Trimmed_Estimation: something goes wrong in the transformation estimation\n"
            "\t iteration #0 of the iterated (trimmed) estimation\n");
  const std::vector<double> truth = Rigid(1);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(out.v[i], truth[i], 1e-9) << i;
}

TEST(TrimmedEstimation, CutOffAndDispatch)
{
  Field field(TRX_FIELD_3D, 10);
  FillFromMatrix(&field.f, Rigid(1).data());
  Matrix4 out;
  // A marker that shows whether the refused call wrote to the matrix.
  out.v[0] = 9;
  TRX_BlockMatchingParameters p = Trimmed(1.5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MatTrsf_Trimmed_Estimation(&out.m, &field.f, 1, &p, 0), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MatTrsf_Trimmed_Estimation: bad cut-off fraction (1.500000), shoud be in ]0,1]\n");
  EXPECT_EQ(out.v[0], 9.0);

  // Through the estimation step: a cut below one pair leaves the all-pairs
  // estimate; a spline transformation with no control points fails without
  // ending the process.
  TRX_Transformation *t = transform_new_matrix();
  // 0.05 of 10 pairs is half a pair, so the sub field would be empty. The message is printed, yet
  // the step returns 1.0 with the initial estimate kept.
  p = Trimmed(0.05);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Trsf_Estimation(t, &field.f, &p, 1), 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MatTrsf_Trimmed_Estimation: unable to allocate sub field\n");
  EXPECT_NEAR(transform_get_matrix_real_to_real(t)->data[3], Rigid(1)[3], 1e-9);
  transform_free(t);
  t = transform_new_spline();
  testing::internal::CaptureStdout();
  // Any value of 0 or less means failure, so no exact number is required. The captured stdout is
  // dropped unchecked. This call comes last because a spline estimation may reverse the field in
  // place.
  EXPECT_LE(Trsf_Estimation(t, &field.f, &p, 1), 0.0);
  testing::internal::GetCapturedStdout();
  transform_free(t);
}

} // namespace
