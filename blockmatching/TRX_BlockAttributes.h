/* Attributes of every block of a set, from its image: which voxels count
 * (strictly inside ]low, high[), whether all of them do (inside), whether
 * the block takes part (valid: fewer outside voxels than the fraction of
 * the block), and the mean, variance and sum of squared deviations of the
 * voxels that count, over the block or over the block enlarged by the set's
 * borders.  Blocks touching the far edge of the image are made invalid.
 *
 * Each function returns the number of blocks of the set (so 0 for an empty
 * set), 0 for negative borders, -2 for an image type other than unsigned
 * 8-bit, unsigned 16-bit, signed 16-bit and float.  Messages go to the
 * standard error stream under field_search_verbose.  The parameter record
 * is passed along and not read. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_BLOCKATTRIBUTES_H
#define LUMIVEX_BLOCKMATCHING_TRX_BLOCKATTRIBUTES_H

#include "blockmatching/TRX_Block.h"
#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message switch of the field-search module (starts at 1). */
extern int field_search_verbose;

/* Front: a single-plane image goes to the 2-D functions, any other to the
 * 3-D ones.  The fraction arrives in single precision. */
int CalculAttributsBlocs(const TRX_Image *image, TRX_BlockSet *set, int low, int high,
                         float fraction, const TRX_BlockMatchingParameters *params);
int CalculAttributsBlocs_3D(const TRX_Image *image, TRX_BlockSet *set, int low, int high,
                            double fraction, const TRX_BlockMatchingParameters *params);
int CalculAttributsBlocs_2D(const TRX_Image *image, TRX_BlockSet *set, int low, int high,
                            double fraction, const TRX_BlockMatchingParameters *params);
int CalculAttributsBlocsWithNoBorders_3D(const TRX_Image *image, TRX_BlockSet *set, int low,
                                         int high, double fraction,
                                         const TRX_BlockMatchingParameters *params);
int CalculAttributsBlocsWithBorders_3D(const TRX_Image *image, TRX_BlockSet *set, int low,
                                       int high, double fraction,
                                       const TRX_BlockMatchingParameters *params);
int CalculAttributsBlocsWithNoBorders_2D(const TRX_Image *image, TRX_BlockSet *set, int low,
                                         int high, double fraction,
                                         const TRX_BlockMatchingParameters *params);
int CalculAttributsBlocsWithBorders_2D(const TRX_Image *image, TRX_BlockSet *set, int low,
                                       int high, double fraction,
                                       const TRX_BlockMatchingParameters *params);

#ifdef __cplusplus
}
#endif

#endif
