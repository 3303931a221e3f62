/* The registration entry point: block matching from coarse to fine over a
 * pyramid of subsampled reference images, and the construction of the
 * reference image of one level. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_PYRAMIDALBLOCKMATCHING_H
#define LUMIVEX_BLOCKMATCHING_TRX_PYRAMIDALBLOCKMATCHING_H

#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Image.h"
#include "blockmatching/TRX_Matrix.h"
#include "blockmatching/TRX_Transformation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers floating onto reference: the voxel-to-voxel matrix mapping
 * floating voxels onto reference voxels is written into the transformation's
 * matrix_voxel_to_voxel_Ref (also after a failure inside a level: the
 * estimate reached so far).  initial is the starting matrix; when it is
 * missing or not 4 x 4 the image centres are aligned.  params may be null
 * (the defaults) and is never written.  1, or -1.  A spline-kind
 * transformation receives the registered spline (on top of the initial
 * matrix, its own smoothing kept); 0 when the spline cannot be carried from
 * one level to the next. */
int Pyramidal_Block_Matching(const TRX_Image *reference, const TRX_Image *floating,
                             const TRX_Matrix *initial, TRX_Transformation *transformation,
                             const TRX_BlockMatchingParameters *params);

/* Allocates the level image P (each axis limited to res voxels, covering the
 * reference's extent) and fills it from the reference; S receives the map
 * from reference voxels onto P's.  1, or 0. */
int ComputeSubsampledReference(const TRX_Image *reference, TRX_Image *P, TRX_Matrix *S, int res,
                               const TRX_BlockMatchingParameters *params, double sigma,
                               const char *caller);

/* Resamples input into the smaller grid of output (same extent, centres
 * aligned) after a recursive Gaussian smoothing of sigma voxels when
 * smooth_pyramid is 1; S receives the map from input voxels onto output
 * voxels.  1, or -1. */
int ComputeSubsampledImage(const TRX_BlockMatchingParameters *params, double sigma,
                           TRX_Matrix *S, const TRX_Image *input, TRX_Image *output);

#ifdef __cplusplus
}
#endif

#endif
