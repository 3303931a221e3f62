/* The estimation step of a block-matching iteration: an iterated trimmed
 * least-squares estimate, which re-estimates from the fraction lts_cut of
 * the pairs best explained by the previous estimate until it stops changing,
 * or the plain estimate of the estimation module. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_TRIMMEDESTIMATION_H
#define LUMIVEX_BLOCKMATCHING_TRX_TRIMMEDESTIMATION_H

#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Field.h"
#include "blockmatching/TRX_Matrix.h"
#include "blockmatching/TRX_Transformation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Estimates the increment into the transformation's transform_real_to_real
 * matrix: trimmed when trimmed_estimation is set and lts_cut is not 1, plain
 * otherwise.  The value of the estimation (0 or less: failure).  A
 * spline-kind transformation has its spline fitted to the field, which is
 * reversed in place: 1.0, or 0.0. */
double Trsf_Estimation(TRX_Transformation *transformation, TRX_Field *field,
                       const TRX_BlockMatchingParameters *params, int firstIteration);

/* Iterated trimmed estimation; the matrix holds the last successful
 * estimate.  -1 for an lts_cut outside ]0, 1] (matrix untouched). */
double MatTrsf_Trimmed_Estimation(TRX_Matrix *matrix, const TRX_Field *field,
                                  int transformationType,
                                  const TRX_BlockMatchingParameters *params, int firstIteration);

#ifdef __cplusplus
}
#endif

#endif
