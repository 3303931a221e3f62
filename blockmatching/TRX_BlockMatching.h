/* One level of the registration pyramid: iterations of resampling the
 * floating image into the level's reference grid, block matching and
 * estimation of an increment composed with the current estimate; and the
 * functions serving one iteration (resampling, millimetre-to-voxel matrix
 * conversion, the RMS change of a matrix, the debug image of active blocks).
 *
 * Messages go to the standard error stream under block_matching_verbose and
 * begin with the caller's or the function's name. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_BLOCKMATCHING_H
#define LUMIVEX_BLOCKMATCHING_TRX_BLOCKMATCHING_H

#include "blockmatching/TRX_Block.h"
#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Image.h"
#include "blockmatching/TRX_Matrix.h"
#include "blockmatching/TRX_Transformation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Improves T's voxel-to-voxel matrix (floating voxels onto full-resolution
 * reference voxels) on the level's reference image M, S mapping full
 * reference voxels onto M's voxels (none: the identity).  An iteration whose
 * composed estimate is not invertible is not kept: the iterations stop with
 * the previous estimate.  1, or -1; a failure during the first iteration
 * leaves T as it came, a later one hands back the estimate reached.
 * For a spline-kind T the iterations improve T's spline instead, on top of
 * the initial matrix, and write its debug images in the working folder. */
int Block_Matching(const TRX_Image *M, const TRX_Image *floating, int floatingType,
                   const TRX_Matrix *S, TRX_Transformation *T, const TRX_Matrix *initial,
                   TRX_BlockMatchingParameters *params, int level);

/* Resamples the floating image into R's grid through the inverse of
 * Tlocal's voxel-to-voxel matrix.  1, or 0 (a matrix that cannot be
 * inverted included); after a failure at an iteration above 0 the estimate
 * is handed back to T. */
int Resample_ImageFlo(TRX_Transformation *Tlocal, TRX_Transformation *T, const TRX_Matrix *S,
                      const TRX_Matrix *initial, const TRX_Image *floating, TRX_Image *R,
                      int iteration, const char *caller);
int Resample_ImageFlo_matrix(TRX_Transformation *Tlocal, TRX_Transformation *T,
                             const TRX_Matrix *S, const TRX_Image *floating, TRX_Image *R,
                             int iteration, const char *caller);

/* B = diag(1/ax, 1/ay, 1/az, 1) x A x diag(bx, by, bz, 1): a millimetre
 * matrix between two grids in voxels, (ax, ay, az) the voxel sizes of the
 * destination and (bx, by, bz) those of the source. */
void RealToVoxelMatrix(const TRX_Matrix *A, TRX_Matrix *B, double ax, double ay, double az,
                       double bx, double by, double bz);

/* Root mean square, over the corners of the box from the origin to
 * (ex, ey, ez) (its four corners in the plane when planes is 1), of the
 * displacement between the new and the old matrix.  -1.0 on failure. */
double ComputeRMS(double ex, double ey, double ez, int planes, const TRX_Matrix *newMatrix,
                  const TRX_Matrix *oldMatrix);
double ComputeRMS_3D(double x0, double y0, double z0, double x1, double y1, double z1,
                     const TRX_Matrix *newMatrix, const TRX_Matrix *oldMatrix);
double ComputeRMS_2D(double x0, double y0, double x1, double y1, const TRX_Matrix *newMatrix,
                     const TRX_Matrix *oldMatrix);

/* Writes the voxels strictly inside ]low, high[ of the first count valid
 * blocks of set (in pointer order; grid order for a set without pointers)
 * into a zero image of image's geometry, saved as fileName.  Types 0, 1 and 2 only. */
void WriteImageVoxelsActifs(const TRX_BlockMatchingParameters *params, int count,
                            const TRX_BlockSet *set, const TRX_Image *image,
                            const char *fileName, int low, int high);

#ifdef __cplusplus
}
#endif

#endif
