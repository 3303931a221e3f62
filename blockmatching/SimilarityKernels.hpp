// The loops of the block similarity measures, built once per instruction
// set (SimilarityKernels.inc); the measures' front picks one set at run
// time.  C++ only, private to the library.
#ifndef LUMIVEX_BLOCKMATCHING_SIMILARITYKERNELS_HPP
#define LUMIVEX_BLOCKMATCHING_SIMILARITYKERNELS_HPP

#include <cstddef>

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

// The candidates of one floating block's search neighbourhood in a dense
// reference set kept as records (TRX_ReferenceRecords.hpp): corners X = x0,
// x0 + sx, ... up to x1, likewise Y and Z; the measure of (X, Y, Z) goes to
// measures[kx + mx (ky + my kz)], kx counting from kx0 at x0 (likewise ky,
// kz); a position that is not valid gets -2.
struct Neighbourhood {
  const unsigned char *flags; // per grid position: bit 0 valid, bit 1 inside;
                              // readable 7 bytes past the last position
  // (ReferenceRecords::kFlagsPadding)
  const double *moments;      // per grid position: mean, spread
  ptrdiff_t strideY, strideZ; // record steps along Y and Z (X: 1)
  bool spreadIsVariance;      // spread: variance, else sum_sq_dev
  int x0, x1, sx, kx0;
  int y0, y1, sy, ky0;
  int z0, z1, sz, kz0;
  int mx, my;
};

// All the candidates of a neighbourhood in one call, the voxel types
// chosen once and the candidates' voxels widened once; false (nothing
// written) when the kernel does not take the case and the caller measures
// candidate by candidate.
using NeighbourhoodKernel = bool (*)(const TRX_Block *floatingBlock, const Neighbourhood &n,
                                     const TRX_Image *floatingImage,
                                     const TRX_Image *referenceImage,
                                     const TRX_BlockMatchingParameters *params, bool flat,
                                     double *measures);

struct SimilarityKernels {
  SimilarityKernel correlation; // squared correlation coefficient
  SimilarityKernel extended;    // extended correlation coefficient
  CandidatesKernel correlationOfCandidates;
  CandidatesKernel extendedOfCandidates;
  NeighbourhoodKernel correlationOfNeighbourhood;
  NeighbourhoodKernel extendedOfNeighbourhood;
};

// What Similarite3D (flat: Similarite2D) gives each pair of the floating
// block and one of the count reference blocks, written to measures; the
// measure and the voxel types are chosen once for all of them.
void SimilarityOfCandidates(const TRX_Block *floatingBlock,
                            const TRX_Block *const *referenceBlocks, int count,
                            const TRX_Image *floatingImage, const TRX_Image *referenceImage,
                            const TRX_BlockMatchingParameters *params, bool flat,
                            double *measures);

// What SimilarityOfCandidates gives the valid candidates of a
// neighbourhood, written to their places in measures, and -2 at the places
// of the others; false (nothing
// written) when the caller is to measure them through
// SimilarityOfCandidates (an unknown measure code or image type, a
// floating block not inside its thresholds, the 2-D extended measure).
bool SimilarityOfNeighbourhood(const TRX_Block *floatingBlock, const Neighbourhood &n,
                               const TRX_Image *floatingImage, const TRX_Image *referenceImage,
                               const TRX_BlockMatchingParameters *params, bool flat,
                               double *measures);

// Measures with the given set from now on, or again with the processor's
// own for null: to compare the sets on whole registrations.  Not to be
// called while measures run.
void UseSimilarityKernels(const SimilarityKernels *kernels);

SimilarityKernels SimilarityKernelsBaseline(); // any processor
SimilarityKernels SimilarityKernelsAvx2();     // processors with AVX2 and FMA
SimilarityKernels SimilarityKernelsAvx512();   // processors with AVX-512 too

} // namespace trx

#endif
