// The similarity loops for processors with AVX2 and FMA; this file is
// compiled with those instructions enabled (see CMakeLists.txt) and used
// only where the processor has them.  No multiply and add is fused: the
// sums are those of the baseline loops, bit for bit.
#define TRX_SIMILARITY_KERNELS SimilarityKernelsAvx2
#include "blockmatching/SimilarityKernels.inc"
