/* Block similarity measures: how alike a floating block and a reference
 * block are, as a squared correlation coefficient of their intensities.
 *
 * Every measure and dispatcher takes, read-only and in this order, the
 * floating block, the reference block, the floating image (in which the
 * floating block lies), the reference image and the parameters, and returns
 * a double: 0 or more the similarity (larger is more alike), -2 no measure
 * (an image type other than unsigned 8-bit, unsigned 16-bit, signed 16-bit
 * and float, with a message; or a degenerate pair: no voxel pair counted, or
 * spreads whose product is not above 1e-7), -10 a measure code that names no
 * measure (dispatchers only, with a message).
 *
 * A voxel pair counts when each value lies strictly inside its own image's
 * thresholds; the values of a block whose `inside` is set are not tested.
 * Measures keep no state and may be called from any thread. */
#ifndef LUMIVEX_BLOCKMATCHING_SIMILARITY_H
#define LUMIVEX_BLOCKMATCHING_SIMILARITY_H

#include "blockmatching/TRX_Block.h"
#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message switch shared by the measures (starts at 1). */
extern int similarity_verbose;

/* measure_type 0: CorrelationCoefficient3D, 1: ExtendedCorrelationCoefficient3D. */
double Similarite3D(const TRX_Block *floatingBlock, const TRX_Block *referenceBlock,
                    const TRX_Image *floatingImage, const TRX_Image *referenceImage,
                    const TRX_BlockMatchingParameters *params);
/* measure_type 0: CorrelationCoefficient2D, 1: ExtendedCorrelationCoefficient2D. */
double Similarite2D(const TRX_Block *floatingBlock, const TRX_Block *referenceBlock,
                    const TRX_Image *floatingImage, const TRX_Image *referenceImage,
                    const TRX_BlockMatchingParameters *params);

/* Squared correlation coefficient of the counted pairs: from the blocks'
 * mean and sum_sq_dev when both blocks are inside, else with means and
 * sums of squared deviations recomputed over the counted pairs.  Blocks of
 * bl_dx x bl_dy x bl_dz voxels; the 2-D form reads plane 0 only. */
double CorrelationCoefficient3D(const TRX_Block *floatingBlock, const TRX_Block *referenceBlock,
                                const TRX_Image *floatingImage, const TRX_Image *referenceImage,
                                const TRX_BlockMatchingParameters *params);
double CorrelationCoefficient2D(const TRX_Block *floatingBlock, const TRX_Block *referenceBlock,
                                const TRX_Image *floatingImage, const TRX_Image *referenceImage,
                                const TRX_BlockMatchingParameters *params);

/* Extended correlation coefficient: S^2 / (n^2 vF vR), S the sum over the n
 * counted pairs of the products of the deviations from the blocks' own
 * means, vF and vR the blocks' variances.  Not clamped: it can exceed 1 when
 * thresholds leave pairs out.  The 2-D form sums in long double. */
double ExtendedCorrelationCoefficient3D(const TRX_Block *floatingBlock,
                                        const TRX_Block *referenceBlock,
                                        const TRX_Image *floatingImage,
                                        const TRX_Image *referenceImage,
                                        const TRX_BlockMatchingParameters *params);
double ExtendedCorrelationCoefficient2D(const TRX_Block *floatingBlock,
                                        const TRX_Block *referenceBlock,
                                        const TRX_Image *floatingImage,
                                        const TRX_Image *referenceImage,
                                        const TRX_BlockMatchingParameters *params);

#ifdef __cplusplus
}
#endif

#endif
