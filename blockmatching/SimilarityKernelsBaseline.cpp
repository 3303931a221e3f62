// The similarity loops for the baseline instruction set.
#define TRX_SIMILARITY_KERNELS SimilarityKernelsBaseline
#include "blockmatching/SimilarityKernels.inc"
