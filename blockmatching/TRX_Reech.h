/* Resampling of a registration image through an affine 4 x 4 matrix with
 * trilinear interpolation (bilinear when both images have one plane). */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_REECH_H
#define LUMIVEX_BLOCKMATCHING_TRX_REECH_H

#include "blockmatching/TRX_Image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Progress switch of the resampling kernels (starts at 0). */
extern int reech_verbose;

/* Gives every voxel of result the interpolated value of input at the
 * position m maps it to (16 row-major doubles, voxel coordinates; the bottom
 * row is not read).  Both images must have the same type, 0, 1, 2 or 7, and
 * allocated buffers.  1, or -1 with a message. */
int TRX_Reech3DTriLin4x4(const TRX_Image *input, TRX_Image *result, const double *m);

#ifdef __cplusplus
}
#endif

#endif
