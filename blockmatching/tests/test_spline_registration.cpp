// The spline kind of the transformations and of the registration drivers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "RegistrationTestSupport.h"
#include "SplineTestSupport.h"
#include "TestImage.h"
#include "blockmatching/TRX_PyramidalBlockMatching.h"
#include "blockmatching/TRX_Spline.h"

namespace {

// Owns the transformation and frees it at the end of the test, also when an ASSERT returns early.
// Do not copy it, since both copies would free the same t. The pointer from spline() must not be
// freed separately.
struct SplineTransformation {
  TRX_Transformation *t = transform_new_spline();
  ~SplineTransformation() { transform_free(t); }
  TRX_Spline *spline() const { return transform_get_spline(t); }
};

TEST(SplineKind, NewTransformationHoldsAnEmptySpline)
{
  SplineTransformation s;
  ASSERT_NE(s.t, nullptr);
  EXPECT_EQ(s.t->type, TRX_TRANSFORMATION_SPLINE);
  // The matrix getters return null for the spline kind, although the record does carry its
  // reference matrices, which start at zero.
  EXPECT_EQ(transform_get_matrix_voxel_to_voxel(s.t), nullptr);
  EXPECT_EQ(transform_get_matrix_real_to_real(s.t), nullptr);
  ASSERT_NE(s.t->matrix_voxel_to_voxel_Ref, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.t->matrix_real_to_voxel_Ref->data[i], 0.0);
  ASSERT_NE(s.spline(), nullptr);
  EXPECT_EQ(s.spline()->n_ctrl_points, 0);
  // The reverse case: a matrix transformation has no spline to return.
  TRX_Transformation *matrix = transform_new_matrix();
  EXPECT_EQ(transform_get_spline(matrix), nullptr);
  transform_free(matrix);
}

TEST(SplineKind, ResidualFieldStartsWhereTheSplineSendsTheBlock)
{
  SplineTransformation s;
  ASSERT_EQ(Init_Spline(s.spline(), 4, 20.0f, 20.0f, 20.0f), 1);
  for (int e = 0; e < 64; ++e)
    s.spline()->ctrl_pointsX[e] = 1.0, s.spline()->ctrl_pointsY[e] = -2.0,
    s.spline()->ctrl_pointsZ[e] = 0.5;
  TRX_Field f2{}, f3{};
  ASSERT_EQ(Allocate_Field(&f2, TRX_FIELD_2D, 2), 1);
  ASSERT_EQ(Allocate_Field(&f3, TRX_FIELD_3D, 1), 1);
  f2.n_pairs = 2;
  f3.n_pairs = 1;
  TRX_Pair2D *p2 = static_cast<TRX_Pair2D *>(f2.pairs);
  // The spline sends (5, 5) to (6, 3), and the residual is what remains of (3, 4) after (1, -2),
  // namely (2, 6). The arrival point (8, 9) does not change, nor does rho.
  p2[0] = {5, 5, 3, 4, 0.7};
  p2[1] = {25, 5, 3, 4, 0.7}; // outside the domain: unchanged
  // In 3-D the z component follows the same rule: the start moves from 5 to 5.5 and w drops from 1
  // to 0.5.
  static_cast<TRX_Pair3D *>(f3.pairs)[0] = {5, 5, 5, 3, 4, 1, 0.9};
  EXPECT_EQ(Spline_Residual_Field(&f2, s.t), 1);
  EXPECT_EQ(Spline_Residual_Field(&f3, s.t), 1);
  const TRX_Pair2D a = p2[0], b = p2[1];
  const TRX_Pair3D c = static_cast<TRX_Pair3D *>(f3.pairs)[0];
  EXPECT_NEAR(a.x, 6, 1e-12);
  EXPECT_NEAR(a.y, 3, 1e-12);
  EXPECT_NEAR(a.u, 2, 1e-12);
  EXPECT_NEAR(a.v, 6, 1e-12);
  EXPECT_EQ(a.rho, 0.7);
  EXPECT_EQ(b.x, 25);
  EXPECT_EQ(b.u, 3);
  EXPECT_NEAR(c.z, 5.5, 1e-12);
  EXPECT_NEAR(c.w, 0.5, 1e-12);
  EXPECT_NEAR(c.v, 6, 1e-12);
  Free_Field(&f2);
  Free_Field(&f3);
}

TEST(SplineKind, LevelTransferKeepsTheDisplacement)
{
  SplineTransformation s;
  TestImage coarse(20, 15, 1, TRX_TYPE_U16), fine(40, 30, 1, TRX_TYPE_U16);
  // Voxels of 2.0 give the coarse image the same 40 x 30 extent as the fine one, so a position
  // means the same place at both levels.
  coarse.image.vx = coarse.image.vy = 2.0;
  // With a last argument of 0 the spline is set up afresh, with 20 control points per axis and
  // zero displacement; with 1, as below, the displacement it holds is carried over.
  ASSERT_EQ(Spline_Level_Transfer(s.t, &coarse.image, 0), 1);
  ASSERT_EQ(s.spline()->n_ctrl_points, 20);
  EXPECT_EQ(s.spline()->knotsX[23], 40.0);
  EXPECT_EQ(s.spline()->knotsY[23], 30.0);
  for (int e = 0; e < 8000; ++e) EXPECT_EQ(s.spline()->ctrl_pointsX[e], 0.0);
  for (int e = 0; e < 8000; ++e) s.spline()->ctrl_pointsX[e] = 1.5;
  ASSERT_EQ(Spline_Level_Transfer(s.t, &fine.image, 1), 1);
  // Displacements are compared, not control points, since keeping the displacement is what the
  // transfer has to guarantee.
  for (double x : {0.0, 11.0, 27.5, 39.0}) {
    double dx, dy;
    Spline_Eval2D(x, 13.0, s.spline(), &dx, &dy);
    EXPECT_NEAR(dx, 1.5, 1e-2) << x;
    EXPECT_NEAR(dy, 0.0, 1e-2) << x;
  }
}

TEST(SplineKind, IterationImagesAreWritten)
{
  SplineTransformation s;
  ASSERT_EQ(Init_Spline(s.spline(), 4, 8.0f, 8.0f, 4.0f), 1);
  for (int zdim : {1, 4}) {
    TestImage R(8, 8, zdim, TRX_TYPE_U16), M(8, 8, zdim, TRX_TYPE_U16);
    ASSERT_EQ(Spline_Write_Iteration_Images(s.t, &R.image, &M.image, zdim, 2), 1);
    // The depth is part of the file name, so a z file written in the volume pass cannot be
    // mistaken for one from the planar pass, which must not write any.
    const std::string stem = "_" + std::to_string(zdim) + "_2";
    EXPECT_TRUE(fileExists("image_flo_sub" + stem + ".kes"));
    EXPECT_TRUE(fileExists("DispFiled_flo_sub" + stem + ".x.kes"));
    EXPECT_TRUE(fileExists("DispFiled_flo_sub" + stem + ".y.kes"));
    EXPECT_EQ(fileExists("DispFiled_flo_sub" + stem + ".z.kes"), zdim > 1);
    EXPECT_TRUE(fileExists("image_ref_sub.kes"));
  }
}

TEST(SplineKind, FloatingImageResampledThroughMatrixThenSpline)
{
  SplineTransformation s;
  ASSERT_EQ(Init_Spline(s.spline(), 4, 6.0f, 4.0f, 1.0f), 1);
  for (int e = 0; e < 64; ++e) s.spline()->ctrl_pointsX[e] = 1.0;
  TestImage floating(6, 4, 1, TRX_TYPE_U16), R(6, 4, 1, TRX_TYPE_U16);
  for (int i = 0; i < 24; ++i) floating.voxels<uint16_t>()[i] = static_cast<uint16_t>(10 * i);
  // initial moves floating voxels one row down onto the reference grid.
  TRX_Matrix initial{};
  ASSERT_EQ(_alloc_mat(&initial, 4, 4), 1);
  for (int i = 0; i < 16; i += 5) initial.data[i] = 1.0;
  // Element 7 is row 1, column 3 of the row-major 4 x 4 matrix, the translation along y.
  initial.data[7] = 1.0;
  ASSERT_EQ(Resample_ImageFlo_spline(s.t, nullptr, &initial, &floating.image, &R.image, "Test"),
            1);
  // Output (c, r) reads floating voxel (c + 1, r - 1): at c = 0, r = 1 that is voxel 1 with value
  // 10. Row 0 is left out because its source row would be -1, and column 5 reads past the last
  // column and must be 0.
  for (int r = 1; r < 4; ++r)
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ(R.voxels<uint16_t>()[r * 6 + c], 10 * ((r - 1) * 6 + c + 1)) << c << "," << r;
  EXPECT_EQ(R.voxels<uint16_t>()[1 * 6 + 5], 0);
  _free_mat(&initial);
}

// Mean absolute difference of two u16 images away from a border of b voxels.
double meanDifference(const TRX_Image &a, const TRX_Image &b, int border)
{
  // Both images must have the same size, as one index serves both, and the border must leave at
  // least one voxel, or the final division is 0 / 0.
  double sum = 0.0;
  int count = 0;
  for (int y = border; y < a.ydim - border; ++y)
    for (int x = border; x < a.xdim - border; ++x) {
      const size_t i = static_cast<size_t>(y) * a.xdim + x;
      sum += std::fabs(double(static_cast<uint16_t *>(a.data)[i]) -
                       static_cast<uint16_t *>(b.data)[i]);
      ++count;
    }
  return sum / count;
}

TEST(SplineKind, RegistrationReducesTheResidualOfASmoothDeformation)
{
  const int size = 64;
  TestImage reference(size, size, 1, TRX_TYPE_U16), floating(size, size, 1, TRX_TYPE_U16),
      result(size, size, 1, TRX_TYPE_U16);
  // Voxels of 1.5 mm: the spline lives in millimetres.
  for (TRX_Image *image : {&reference.image, &floating.image, &result.image})
    image->vx = image->vy = 1.5;
  trxtest::FillSmoothVolume(&reference.image, 5);
  // floating(P) = reference(P + g(P)), g smooth, up to two voxels.
  SplinePtr deformation = makeSpline(6, size * 1.5f, size * 1.5f, 1.0f);
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 6; ++i) {
      deformation->ctrl_pointsX[j * 6 + i] = 2.0 * std::sin(0.9 * i) * std::cos(0.6 * j);
      deformation->ctrl_pointsY[j * 6 + i] = -1.5 * std::cos(0.7 * i + 0.4 * j);
    }
  ASSERT_EQ(Reech2D_Spline(&reference.image, &floating.image, deformation.get()), 1);

  TRX_BlockMatchingParameters p;
  TRX_InitBlockMatchingParameters(&p);
  p.pyn = 2; // levels of 32 and 64 pixels: the spline is carried over
  p.iterations = 4;
  SplineTransformation registration;
  // Smoothing is set while the spline is still empty. The driver initialises the control points
  // itself and must keep this value, which is checked after the run.
  registration.spline()->smoothing = 0.01;
  TRX_Matrix identity{};
  ASSERT_EQ(_alloc_mat(&identity, 4, 4), 1);
  for (int i = 0; i < 16; i += 5) identity.data[i] = 1.0;
  ASSERT_EQ(Pyramidal_Block_Matching(&reference.image, &floating.image, &identity,
                                     registration.t, &p),
            1);
  ASSERT_EQ(registration.spline()->n_ctrl_points, 20);
  EXPECT_EQ(registration.spline()->smoothing, 0.01);
  ASSERT_EQ(Resample_ImageFlo_spline(registration.t, nullptr, &identity, &floating.image,
                                     &result.image, "Test"),
            1);
  // Near the edge the deformation can sample outside the image and yield 0. A border of 6 voxels
  // keeps those out of both means and leaves 52 x 52 voxels.
  const double before = meanDifference(floating.image, reference.image, 6);
  const double after = meanDifference(result.image, reference.image, 6);
  std::printf("mean difference before %f, after %f\n", before, after);
  // The recovered control points are not compared with the deformation; the test only asks that
  // the mean difference falls below half.
  EXPECT_LT(after, 0.5 * before);
  _free_mat(&identity);
}

} // namespace
