// Transformations of the matrix kind and the kind checks of the getters.
#include "blockmatching/TRX_Transformation.h"

#include <gtest/gtest.h>

namespace {

// An ASSERT in a void helper returns from the helper alone. A null matrix or null data therefore
// ends its own check before the dereference, while the test goes on to the next matrix.
void expectZero4x4(const TRX_Matrix *m)
{
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->data, nullptr);
  EXPECT_EQ(m->rows, 4);
  EXPECT_EQ(m->cols, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m->data[i], 0.0);
}

TEST(Transformation, NewMatrixKindHoldsFourZeroMatrices)
{
  TRX_Transformation *t = transform_new_matrix();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, TRX_TRANSFORMATION_MATRIX);
  expectZero4x4(t->matrix_voxel_to_real_Ref);
  expectZero4x4(t->matrix_real_to_voxel_Ref);
  expectZero4x4(t->matrix_voxel_to_voxel_Ref);
  expectZero4x4(static_cast<TRX_Matrix *>(t->transform_real_to_real));
  EXPECT_EQ(transform_get_matrix_voxel_to_voxel(t), t->matrix_voxel_to_voxel_Ref);
  // The getter has to hand out the stored pointer itself, not a copy, since addresses are
  // compared.
  EXPECT_EQ(transform_get_matrix_real_to_real(t), t->transform_real_to_real);
  transform_free(t);
  transform_free(nullptr);
}

TEST(Transformation, GettersRefuseTheOtherKind)
{
  TRX_Transformation spline{};
  spline.type = TRX_TRANSFORMATION_SPLINE;
  TRX_Matrix voxel{};
  // With a non-null matrix in place, a null result below can only come from the kind check, not
  // from an unset field.
  spline.matrix_voxel_to_voxel_Ref = &voxel;
  EXPECT_EQ(transform_get_matrix_voxel_to_voxel(&spline), nullptr);
  EXPECT_EQ(transform_get_matrix_real_to_real(&spline), nullptr);
  EXPECT_EQ(transform_get_matrix_voxel_to_voxel(nullptr), nullptr);
}

}  // namespace
