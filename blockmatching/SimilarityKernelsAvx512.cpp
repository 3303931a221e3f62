// The similarity loops for processors with AVX-512 (foundation, with AVX2
// and FMA); this file is compiled with those instructions enabled (see
// CMakeLists.txt) and used only where the processor has them.  Its sums
// are those of the baseline and AVX2 loops, bit for bit: the wider
// registers only hold two candidates' partial sums side by side, and no
// multiply and add is fused.
#define TRX_SIMILARITY_KERNELS SimilarityKernelsAvx512
#include "blockmatching/SimilarityKernels.inc"
