// Transformations of both kinds: the matrix kind and the spline kind share
// the record and the geometry matrices.
#include "blockmatching/TRX_Transformation.h"

#include "blockmatching/TRX_Spline.h"

#include <cstdio>
#include <cstdlib>

extern "C" TRX_Matrix *transform_alloc_4x4(const char *fieldName)
{
  TRX_Matrix *matrix = static_cast<TRX_Matrix *>(std::malloc(sizeof(TRX_Matrix)));
  // One branch serves both failures: _alloc_mat is not reached with a null record, and free
  // accepts null.
  if (matrix == nullptr || _alloc_mat(matrix, 4, 4) != 1) {
    std::free(matrix);
    std::fprintf(stderr, "transform_new_spline() : error when allocating matrix %s \n", fieldName);
    return nullptr;
  }
  return matrix;
}

extern "C" void transform_free_4x4(TRX_Matrix *matrix)
{
  if (matrix == nullptr) return;
  // The contents go first, because the record holds the pointer to them.
  _free_mat(matrix);
  std::free(matrix);
}

namespace {

// The three geometry matrices of both kinds, allocated in this order, each
// naming itself when it fails.
bool allocGeometry(TRX_Transformation *t)
{
  // The chain stops at the first failure. Later fields keep the null that calloc gave them, so
  // transform_free can take the half-built record.
  return (t->matrix_voxel_to_real_Ref = transform_alloc_4x4("matrix_voxel_to_real_Ref")) !=
             nullptr &&
         (t->matrix_real_to_voxel_Ref = transform_alloc_4x4("matrix_real_to_voxel_Ref")) !=
             nullptr &&
         (t->matrix_voxel_to_voxel_Ref = transform_alloc_4x4("matrix_voxel_to_voxel_Ref")) !=
             nullptr;
}

} // namespace

extern "C" TRX_Transformation *transform_new_matrix(void)
{
  TRX_Transformation *t =
      static_cast<TRX_Transformation *>(std::calloc(1, sizeof(TRX_Transformation)));
  if (t == nullptr) {
    std::fputs("transform_new_matrix: unable to allocate transformation\n", stderr);
    return nullptr;
  }
  // Set before any allocation, because transform_free uses the type to decide how
  // transform_real_to_real is released.
  t->type = TRX_TRANSFORMATION_MATRIX;
  if (!allocGeometry(t) ||
      (t->transform_real_to_real = transform_alloc_4x4("transform_real_to_real")) == nullptr) {
    transform_free(t);
    return nullptr;
  }
  return t;
}

// The matrix still belongs to the transformation, so callers must not free it or use it after
// transform_free.
extern "C" TRX_Matrix *transform_get_matrix_voxel_to_voxel(const TRX_Transformation *t)
{
  return t != nullptr && t->type == TRX_TRANSFORMATION_MATRIX ? t->matrix_voxel_to_voxel_Ref
                                                              : nullptr;
}

extern "C" TRX_Matrix *transform_get_matrix_real_to_real(const TRX_Transformation *t)
{
  return t != nullptr && t->type == TRX_TRANSFORMATION_MATRIX
             ? static_cast<TRX_Matrix *>(t->transform_real_to_real)
             : nullptr;
}

// Also the cleanup path of both constructors, so members may still be null here. When the geometry
// of a spline kind fails, spline_free is called with null and has to accept it.
extern "C" void transform_free(TRX_Transformation *t)
{
  if (t == nullptr) return;
  transform_free_4x4(t->matrix_voxel_to_real_Ref);
  transform_free_4x4(t->matrix_real_to_voxel_Ref);
  transform_free_4x4(t->matrix_voxel_to_voxel_Ref);
  // The pointer is a void pointer, and the type alone tells a matrix from a spline; changing the
  // type of a live record would send it to the wrong release function.
  if (t->type == TRX_TRANSFORMATION_MATRIX)
    transform_free_4x4(static_cast<TRX_Matrix *>(t->transform_real_to_real));
  else if (t->type == TRX_TRANSFORMATION_SPLINE)
    spline_free(static_cast<TRX_Spline *>(t->transform_real_to_real));
  std::free(t);
}

extern "C" TRX_Transformation *transform_new_spline(void)
{
  TRX_Transformation *t =
      static_cast<TRX_Transformation *>(std::calloc(1, sizeof(TRX_Transformation)));
  if (t == nullptr) {
    std::fputs("transform_new_spline: unable to allocate transformation\n", stderr);
    return nullptr;
  }
  t->type = TRX_TRANSFORMATION_SPLINE;
  if (!allocGeometry(t)) {
    transform_free(t);
    return nullptr;
  }
  // The spline comes last, so a failure here releases three complete matrices along with the
  // record.
  if ((t->transform_real_to_real = spline_new()) == nullptr) {
    std::fputs("transform_new_spline: unable to allocate spline\n", stderr);
    transform_free(t);
    return nullptr;
  }
  return t;
}

// The kind is tested before the cast, so a matrix is not handed out as a spline. Callers use the
// null result to turn away both a missing transformation and one of the matrix kind.
extern "C" TRX_Spline *transform_get_spline(const TRX_Transformation *t)
{
  return t != nullptr && t->type == TRX_TRANSFORMATION_SPLINE
             ? static_cast<TRX_Spline *>(t->transform_real_to_real)
             : nullptr;
}
