// The loops of the block similarity measures, built once per instruction
// set (SimilarityKernels.inc); the measures' front picks one set at run
// time.  C++ only, private to the library.
#ifndef LUMIVEX_BLOCKMATCHING_SIMILARITYKERNELS_HPP
#define LUMIVEX_BLOCKMATCHING_SIMILARITYKERNELS_HPP

#include "blockmatching/TRX_Block.h"
#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Image.h"

namespace trx {

// A measure on checked inputs; flat: the single-plane form.
using SimilarityKernel = double (*)(const TRX_Block *floatingBlock,
                                    const TRX_Block *referenceBlock,
                                    const TRX_Image *floatingImage,
                                    const TRX_Image *referenceImage,
                                    const TRX_BlockMatchingParameters *params, bool flat);

struct SimilarityKernels {
  SimilarityKernel correlation; // squared correlation coefficient
  SimilarityKernel extended;    // extended correlation coefficient
};

SimilarityKernels SimilarityKernelsBaseline(); // any processor
SimilarityKernels SimilarityKernelsAvx2();     // processors with AVX2 and FMA

} // namespace trx

#endif
