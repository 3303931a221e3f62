/* The displacement field search of a block-matching iteration: for every
 * selected floating block, the exhaustive search, within the exploration
 * neighbourhood, of the valid reference block of greatest similarity.  A
 * best measure strictly above measure_min becomes a pair of the field (block
 * centre, displacement to the best reference corner, measure); the outcome
 * is the field's n_pairs. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_FIELDSEARCH_H
#define LUMIVEX_BLOCKMATCHING_TRX_FIELDSEARCH_H

#include "blockmatching/TRX_Block.h"
#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Field.h"
#include "blockmatching/TRX_Image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A single-plane reference image goes to the 2-D search, any other to the
 * 3-D one. */
void CalculChampVecteur(TRX_Field *field, const TRX_Image *floatingImage,
                        const TRX_BlockSet *floating, const TRX_Image *referenceImage,
                        const TRX_BlockSet *reference, const TRX_BlockMatchingParameters *params);
void CalculChampVecteur3D(TRX_Field *field, const TRX_Image *floatingImage,
                          const TRX_BlockSet *floating, const TRX_Image *referenceImage,
                          const TRX_BlockSet *reference,
                          const TRX_BlockMatchingParameters *params);
/* Also prints "n_pairs = N" on the standard output. */
void CalculChampVecteur2D(TRX_Field *field, const TRX_Image *floatingImage,
                          const TRX_BlockSet *floating, const TRX_Image *referenceImage,
                          const TRX_BlockSet *reference,
                          const TRX_BlockMatchingParameters *params);

#ifdef __cplusplus
}
#endif

#endif
