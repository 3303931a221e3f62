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

// A measure of one floating block against count reference blocks, written
// to measures[0 .. count-1], with the voxel types chosen once.
using CandidatesKernel = void (*)(const TRX_Block *floatingBlock,
                                  const TRX_Block *const *referenceBlocks, int count,
                                  const TRX_Image *floatingImage,
                                  const TRX_Image *referenceImage,
                                  const TRX_BlockMatchingParameters *params, bool flat,
                                  double *measures);

struct SimilarityKernels {
  SimilarityKernel correlation; // squared correlation coefficient
  SimilarityKernel extended;    // extended correlation coefficient
  CandidatesKernel correlationOfCandidates;
  CandidatesKernel extendedOfCandidates;
};

// What Similarite3D (flat: Similarite2D) gives each pair of the floating
// block and one of the count reference blocks, written to measures; the
// measure and the voxel types are chosen once for all of them.
void SimilarityOfCandidates(const TRX_Block *floatingBlock,
                            const TRX_Block *const *referenceBlocks, int count,
                            const TRX_Image *floatingImage, const TRX_Image *referenceImage,
                            const TRX_BlockMatchingParameters *params, bool flat,
                            double *measures);

SimilarityKernels SimilarityKernelsBaseline(); // any processor
SimilarityKernels SimilarityKernelsAvx2();     // processors with AVX2 and FMA

} // namespace trx

#endif
