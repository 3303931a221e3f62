/* Transformations produced by a registration: the matrix kind (type 0),
 * held by 4 x 4 matrices, and the spline kind (type 1), whose spline sits in
 * transform_real_to_real. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_TRANSFORMATION_H
#define LUMIVEX_BLOCKMATCHING_TRX_TRANSFORMATION_H

#include "blockmatching/TRX_Matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TRX_TRANSFORMATION_MATRIX = 0,
  TRX_TRANSFORMATION_SPLINE = 1
};

typedef struct TRX_Transformation {
  int type; /* TRX_TRANSFORMATION_MATRIX or TRX_TRANSFORMATION_SPLINE */
  /* Owned: a 4 x 4 TRX_Matrix (matrix kind: the last increment, in
   * millimetres) or a TRX_Spline (spline kind: the spline displacement).
   * Reach it through transform_get_matrix_real_to_real or the spline
   * getter, which check the kind. */
  void *transform_real_to_real;
  /* Owned 4 x 4: floating voxels onto reference voxels, the result. */
  TRX_Matrix *matrix_voxel_to_voxel_Ref;
  TRX_Matrix *matrix_voxel_to_real_Ref; /* owned 4 x 4, zeros */
  TRX_Matrix *matrix_real_to_voxel_Ref; /* owned 4 x 4, zeros */
} TRX_Transformation;

/* A new matrix-kind transformation holding four 4 x 4 zero matrices; null
 * (after a message naming the matrix) when memory is short. */
TRX_Transformation *transform_new_matrix(void);
/* matrix_voxel_to_voxel_Ref for the matrix kind, null otherwise. */
TRX_Matrix *transform_get_matrix_voxel_to_voxel(const TRX_Transformation *transformation);
/* transform_real_to_real as a matrix for the matrix kind, null otherwise. */
TRX_Matrix *transform_get_matrix_real_to_real(const TRX_Transformation *transformation);
struct TRX_Spline;
/* A new spline-kind transformation: three 4 x 4 zero geometry matrices and
 * an empty spline (no control points); null (after a message naming the
 * matrix) when memory is short. */
TRX_Transformation *transform_new_spline(void);
/* transform_real_to_real as a spline for the spline kind, null otherwise. */
struct TRX_Spline *transform_get_spline(const TRX_Transformation *transformation);
/* Releases everything the transformation owns and the record itself. */
void transform_free(TRX_Transformation *transformation);

/* Allocates one owned 4 x 4 zero matrix record for the constructors of both
 * kinds, or writes the allocation message naming fieldName and gives null;
 * the release accepts null. */
TRX_Matrix *transform_alloc_4x4(const char *fieldName);
void transform_free_4x4(TRX_Matrix *matrix);

#ifdef __cplusplus
}
#endif

#endif
