/* Least-squares estimation of the 4 x 4 matrix that brings the first point
 * of every pair of a displacement field closest to its second point:
 * one-direction scale (type 0), rigid (1), similitude (2) or affine (3),
 * plain or weighted by the pairs' measures.
 *
 * The estimators return the scale for a similitude, 1 for the other types
 * and -1 on failure (the output matrix then holds the identity); a caller
 * treats a value of 0 or less as failure.  Messages go to the standard error
 * stream under estimation_verbose and begin with the estimator's name. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_ESTIMATION_H
#define LUMIVEX_BLOCKMATCHING_TRX_ESTIMATION_H

#include "blockmatching/TRX_Field.h"
#include "blockmatching/TRX_Matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

/* estimator 0: LS_MatTrsf_Estimation, 1: LSSW_MatTrsf_Estimation; another
 * code gives -1 with the matrix untouched.  angle (radians) is the scale
 * direction of type 0. */
double MatTrsf_Estimation(TRX_Matrix *matrix, const TRX_Field *field, int transformationType,
                          int estimator, double angle);
/* All pairs alike. */
double LS_MatTrsf_Estimation(TRX_Matrix *matrix, const TRX_Field *field, int transformationType,
                             double angle);
/* Each pair weighted by its rho; the weights must have a positive sum. */
double LSSW_MatTrsf_Estimation(TRX_Matrix *matrix, const TRX_Field *field,
                               int transformationType, double angle);

/* n x n row-major helpers: B = A transposed, C = A x B, y = A x. */
void _transpose_square_mat(const double *A, double *B, int n);
void _mult_square_mat(const double *A, const double *B, double *C, int n);
void _mult_square_mat_vect(const double *A, const double *x, double *y, int n);
/* The 3 x 3 rotation (row-major) of the quaternion q (q[0] the scalar part),
 * normalised by its squared length. */
void _quaternion_to_rotation(const double *q, double *R);

#ifdef __cplusplus
}
#endif

#endif
