// End-to-end registration: known motions of a smooth textured volume are
// recovered by the pyramid driver with the settings the modules use, a
// volume registered onto itself gives the identity, and the failure paths
// return their codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "BlockTestSupport.h"
#include "RegistrationTestSupport.h"
#include "blockmatching/TRX_BlockMatching.h"
#include "blockmatching/TRX_PyramidalBlockMatching.h"
#include "blockmatching/SimilarityKernels.hpp"
#include "vox/Parallel.h"

#include <cstring>

namespace {

using trxtest::Mat4;

// The registration record the modules fill before a registration.
TRX_BlockMatchingParameters ModuleParameters(int type, int iterations)
{
  TRX_BlockMatchingParameters p;
  TRX_InitBlockMatchingParameters(&p);
  p.pyn = 5;
  p.pys = 0;
  p.iterations = iterations;
  p.transformation_type = type;
  p.bl_pourcent_var = 0.5;
  p.verbose = 1;
  return p;
}

struct Volume {
  TRX_Image image{};
  Volume(int x, int y, int z, const std::array<double, 3> &v, int type = TRX_TYPE_U16)
  {
    TRX_InitAllocImage(&image, "vol", x, y, z, 1, type);
    image.vx = v[0], image.vy = v[1], image.vz = v[2];
  }
  ~Volume() { TRX_FreeImage(&image); }
};

struct Transformation {
  TRX_Transformation *t = transform_new_matrix();
  ~Transformation() { transform_free(t); }
  double *result() { return t->matrix_voxel_to_voxel_Ref->data; }
};

// Registers floating onto reference from the centred initial matrix.
int Register(const TRX_Image &reference, const TRX_Image &floating,
             const TRX_BlockMatchingParameters &p, Transformation *result)
{
  TRX_Matrix initial{};
  _alloc_mat(&initial, 4, 4);
  ChangeGeometry(&initial, reference.xdim, reference.ydim, reference.zdim, reference.vx,
                 reference.vy, reference.vz, floating.xdim, floating.ydim, floating.zdim,
                 floating.vx, floating.vy, floating.vz);
  const int status = Pyramidal_Block_Matching(&reference, &floating, &initial, result->t, &p);
  _free_mat(&initial);
  return status;
}

struct MotionCase {
  const char *name;
  int nx, ny, nz;
  std::array<double, 3> voxel;
  double az, ax;
  std::array<double, 3> shift; // voxels
  int type, iterations;
};

class KnownMotion : public testing::TestWithParam<MotionCase> {};

TEST_P(KnownMotion, IsRecoveredAtTheCorners)
{
  const MotionCase &c = GetParam();
  Volume reference(c.nx, c.ny, c.nz, c.voxel), floating(c.nx, c.ny, c.nz, c.voxel);
  trxtest::FillSmoothVolume(&reference.image, 11);
  const std::array<double, 3> centre{(c.nx - 1) / 2.0, (c.ny - 1) / 2.0, (c.nz - 1) / 2.0};
  // truth maps floating voxels onto reference voxels: floating(x) = reference(truth x).
  const Mat4 truth = trxtest::RigidAboutCentre(c.az, c.ax, centre, c.shift, c.voxel);
  ASSERT_EQ(TRX_Reech3DTriLin4x4(&reference.image, &floating.image, truth.data()), 1);

  Transformation result;
  ASSERT_EQ(Register(reference.image, floating.image, ModuleParameters(c.type, c.iterations),
                     &result),
            1);
  // The search moves blocks by whole voxels: a residual motion under half a
  // voxel everywhere gives zero displacements and is not corrected, so the
  // corners are held to one voxel.
  EXPECT_LT(trxtest::CornerError(result.result(), truth.data(), c.nx, c.ny, c.nz, c.voxel), 1.0);
  if (c.type == TRX_TRSF_RIGID && c.voxel[0] == c.voxel[2]) {
    EXPECT_LT(trxtest::AngleBetween(result.result(), truth.data()), 0.5);
  }
  if (c.az == 0 && c.ax == 0) {
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(result.result()[i], truth[i], 1e-9) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registration, KnownMotion,
    testing::Values(
        MotionCase{"rigid", 128, 128, 64, {1, 1, 1}, 5, 3, {3, -2, 1.5}, TRX_TRSF_RIGID, 10},
        MotionCase{"affine", 128, 128, 64, {1, 1, 1}, 5, 3, {3, -2, 1.5}, TRX_TRSF_AFFINE, 7},
        MotionCase{"itself", 64, 64, 48, {1, 1, 1}, 0, 0, {0, 0, 0}, TRX_TRSF_RIGID, 10},
        MotionCase{"plane", 128, 128, 1, {1, 1, 1}, 4, 0, {2, -1.5, 0}, TRX_TRSF_RIGID, 10},
        MotionCase{"anisotropic", 96, 96, 32, {0.9, 0.9, 3}, 5, 3, {2, -3, 0.5}, TRX_TRSF_RIGID,
                   10}),
    [](const testing::TestParamInfo<MotionCase> &info) { return std::string(info.param.name); });

// The field search and the block statistics run on worker threads: the
// matrices must be the same bits for any number of them, rigid, affine and
// single-plane alike.
TEST(Registration, MatricesDoNotDependOnTheThreadCount)
{
  struct Case {
    const char *name;
    int nx, ny, nz, type;
  };
  const Case cases[] = {{"rigid", 64, 64, 40, TRX_TRSF_RIGID},
                        {"affine", 64, 64, 40, TRX_TRSF_AFFINE},
                        {"plane", 96, 96, 1, TRX_TRSF_RIGID}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<double, 3> voxel{1, 1, 1};
    Volume reference(c.nx, c.ny, c.nz, voxel), floating(c.nx, c.ny, c.nz, voxel);
    trxtest::FillSmoothVolume(&reference.image, 5);
    const std::array<double, 3> centre{(c.nx - 1) / 2.0, (c.ny - 1) / 2.0, (c.nz - 1) / 2.0};
    const Mat4 truth = trxtest::RigidAboutCentre(4, c.nz > 1 ? 2 : 0, centre,
                                                 {2, -1, c.nz > 1 ? 1.0 : 0.0}, voxel);
    ASSERT_EQ(TRX_Reech3DTriLin4x4(&reference.image, &floating.image, truth.data()), 1);
    Mat4 first{};
    std::string firstProgress;
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(threads);
      vox::setThreadCount(threads);
      Transformation result;
      // The search's percent lines (standard error) keep their serial
      // values and order whatever the threads finish first.
      testing::internal::CaptureStderr();
      const int ok = Register(reference.image, floating.image, ModuleParameters(c.type, 3), &result);
      const std::string progress = testing::internal::GetCapturedStderr();
      ASSERT_EQ(ok, 1);
      if (threads == 1) {
        std::memcpy(first.data(), result.result(), sizeof(double) * 16);
        firstProgress = progress;
        EXPECT_NE(firstProgress.find(" 1%\r 2%\r"), std::string::npos);
      }
      EXPECT_EQ(std::memcmp(first.data(), result.result(), sizeof(double) * 16), 0);
      EXPECT_EQ(progress, firstProgress);
    }
    vox::setThreadCount(0);
  }
}

// A float registration gives the same matrix, bit for bit, with each kernel
// set of the similarity measures as with the baseline set, so that the
// processor a registration runs on does not change it.
class FloatRegistration : public trxtest::PerKernelSet {};

TEST_P(FloatRegistration, GivesTheBaselineMatrixWithEachKernelSet)
{
  const trx::SimilarityKernels baseline = trx::SimilarityKernelsBaseline();
  for (int type : {TRX_TRSF_RIGID, TRX_TRSF_AFFINE}) {
    SCOPED_TRACE(type == TRX_TRSF_RIGID ? "rigid" : "affine");
    const int nx = 64, ny = 64, nz = 40;
    const std::array<double, 3> voxel{1, 1, 1.5};
    Volume smooth(nx, ny, nz, voxel);
    trxtest::FillSmoothVolume(&smooth.image, 11);
    // Grey levels that are not whole numbers.
    Volume reference(nx, ny, nz, voxel, TRX_TYPE_FLOAT), floating(nx, ny, nz, voxel, TRX_TYPE_FLOAT);
    const uint16_t *in = static_cast<const uint16_t *>(smooth.image.data);
    float *out = static_cast<float *>(reference.image.data);
    for (size_t i = 0; i < static_cast<size_t>(nx) * ny * nz; ++i) out[i] = in[i] * 0.0731f + 0.37f;
    const Mat4 truth = trxtest::RigidAboutCentre(4, 2, {(nx - 1) / 2.0, (ny - 1) / 2.0, (nz - 1) / 2.0},
                                                 {2, -1, 1}, voxel);
    ASSERT_EQ(TRX_Reech3DTriLin4x4(&reference.image, &floating.image, truth.data()), 1);
    Mat4 matrices[2];
    const trx::SimilarityKernels *sets[2] = {&baseline, &set};
    const int runs = IsBaseline() ? 1 : 2;
    for (int k = 0; k < runs; ++k) {
      trx::UseSimilarityKernels(sets[k]);
      Transformation result;
      testing::internal::CaptureStderr();
      testing::internal::CaptureStdout();
      const int ok = Register(reference.image, floating.image, ModuleParameters(type, 3), &result);
      testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
      trx::UseSimilarityKernels(nullptr);
      ASSERT_EQ(ok, 1);
      std::memcpy(matrices[k].data(), result.result(), sizeof(double) * 16);
    }
    // Three iterations a level: near the motion, not at it.
    EXPECT_LT(trxtest::CornerError(matrices[0].data(), truth.data(), nx, ny, nz, voxel), 2.0);
    if (!IsBaseline()) {
      EXPECT_EQ(std::memcmp(matrices[0].data(), matrices[1].data(), sizeof(double) * 16), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, FloatRegistration, testing::ValuesIn(trxtest::kKernelSetNames),
                         trxtest::KernelSetName);

} // namespace
