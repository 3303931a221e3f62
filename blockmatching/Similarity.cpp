/*
 * Measures how alike a floating block and reference blocks are, after checking the inputs and
 * choosing loops that suit the processor. A dispatcher reads the measure code and calls the
 * matching measure, which goes through one shared check to a kernel. Two further entry points hand
 * many candidates to a kernel in a single call; one falls back to the pairwise dispatchers when
 * its checks fail, the other returns false so that its caller can do so. The shared state is the
 * message switch and an optional kernel set that overrides the processor's own.
 */
#include "blockmatching/Similarity.h"

#include <atomic>
#include <cstdio>

#include "blockmatching/SimilarityKernels.hpp"
#include "blockmatching/TRX_BlockVoxelTypes.hpp"

extern "C" {
// Reads are not synchronised, so set it before several threads start measuring.
int similarity_verbose = 1;
}

namespace {

// Null means the processor's own set. Only the address is kept, so a set given to
// UseSimilarityKernels must stay alive until it is replaced.
std::atomic<const trx::SimilarityKernels *> chosenKernels{nullptr};

// The kernels of the processor's instruction set, chosen once, unless a set
// was chosen by UseSimilarityKernels.
const trx::SimilarityKernels &Kernels()
{
  // Relaxed order makes the pointer itself atomic but does not publish the set behind it, so the
  // set must be complete before other threads start measuring.
  if (const trx::SimilarityKernels *chosen = chosenKernels.load(std::memory_order_relaxed))
    return *chosen;
  // Initialised on the first call that finds no override, once even if several threads arrive
  // together; later calls reuse the result.
  static const trx::SimilarityKernels kernels = [] {
#if defined(TRX_HAVE_AVX2_KERNELS)
    __builtin_cpu_init();
    // FMA is tested together with AVX2 because both wider sets are built with it. A processor with
    // AVX2 but no FMA therefore gets the baseline, and AVX-512 is considered only once these two
    // are present.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
      if (__builtin_cpu_supports("avx512f"))
        return trx::SimilarityKernelsAvx512();
      return trx::SimilarityKernelsAvx2();
    }
#endif
    return trx::SimilarityKernelsBaseline();
  }();
  return kernels;
}

// Runs the voxel type dispatch with an empty action and keeps just its answer, so the list of
// accepted types lives in one place.
bool IsHandledType(int type)
{
  return trx::DispatchBlockVoxelType(type, [](auto) {});
}

// Checks the records and both image types (the floating one first, so that
// when neither is handled only its message is written), then runs the
// kernel.
double Measure(const char *proc, trx::SimilarityKernel kernel, bool flat, const TRX_Block *bf,
               const TRX_Block *br, const TRX_Image *fi, const TRX_Image *ri,
               const TRX_BlockMatchingParameters *p)
{
  // A null argument yields -2 without a message, and has to be caught before the types are read
  // through fi and ri.
  if (bf == nullptr || br == nullptr || fi == nullptr || ri == nullptr || p == nullptr)
    return -2.0;
  if (!IsHandledType(fi->type)) {
    if (similarity_verbose)
      fprintf(stderr, "%s: such floating image type is not handled yet\n", proc);
    return -2.0;
  }
  if (!IsHandledType(ri->type)) {
    if (similarity_verbose)
      fprintf(stderr, "%s: such reference image type is not handled yet\n", proc);
    return -2.0;
  }
  return kernel(bf, br, fi, ri, p, flat);
}

} // namespace

extern "C" double CorrelationCoefficient3D(const TRX_Block *bf, const TRX_Block *br,
                                           const TRX_Image *fi, const TRX_Image *ri,
                                           const TRX_BlockMatchingParameters *p)
{
  return Measure("CorrelationCoefficient3D", Kernels().correlation, false, bf, br, fi, ri, p);
}

extern "C" double CorrelationCoefficient2D(const TRX_Block *bf, const TRX_Block *br,
                                           const TRX_Image *fi, const TRX_Image *ri,
                                           const TRX_BlockMatchingParameters *p)
{
  return Measure("CorrelationCoefficient2D", Kernels().correlation, true, bf, br, fi, ri, p);
}

extern "C" double ExtendedCorrelationCoefficient3D(const TRX_Block *bf, const TRX_Block *br,
                                                   const TRX_Image *fi, const TRX_Image *ri,
                                                   const TRX_BlockMatchingParameters *p)
{
  return Measure("ExtendedCorrelationCoefficient3D", Kernels().extended, false, bf, br, fi, ri,
                 p);
}

extern "C" double ExtendedCorrelationCoefficient2D(const TRX_Block *bf, const TRX_Block *br,
                                                   const TRX_Image *fi, const TRX_Image *ri,
                                                   const TRX_BlockMatchingParameters *p)
{
  return Measure("ExtendedCorrelationCoefficient2D", Kernels().extended, true, bf, br, fi, ri,
                 p);
}

// Only p is tested here, since the code is read through it; other null arguments reach Measure,
// which returns -2. An unknown code gives -10, so a caller can tell it from a pair that has no
// measure.
extern "C" double Similarite3D(const TRX_Block *bf, const TRX_Block *br, const TRX_Image *fi,
                               const TRX_Image *ri, const TRX_BlockMatchingParameters *p)
{
  if (p == nullptr)
    return -2.0;
  switch (p->measure_type) {
  case TRX_MEASURE_CC:
    return CorrelationCoefficient3D(bf, br, fi, ri, p);
  case TRX_MEASURE_EXTENDED_CC:
    return ExtendedCorrelationCoefficient3D(bf, br, fi, ri, p);
  default:
    if (similarity_verbose)
      fprintf(stderr, "%s: such measure is not implemented yet\n", "Similarite3D");
    return -10.0;
  }
}

void trx::UseSimilarityKernels(const SimilarityKernels *kernels)
{
  chosenKernels.store(kernels, std::memory_order_relaxed);
}

// On the direct path the entries of brs go to the kernel untested, so callers must supply count
// valid blocks.
void trx::SimilarityOfCandidates(const TRX_Block *bf, const TRX_Block *const *brs, int count,
                                 const TRX_Image *fi, const TRX_Image *ri,
                                 const TRX_BlockMatchingParameters *p, bool flat,
                                 double *measures)
{
  // A null p also makes this false, and the loop below then writes -2 for each candidate. With 3
  // candidates and an unknown code it writes -10 three times, with up to three messages.
  const bool known = p != nullptr && (p->measure_type == TRX_MEASURE_CC ||
                                      p->measure_type == TRX_MEASURE_EXTENDED_CC);
  if (!known || bf == nullptr || fi == nullptr || ri == nullptr || !IsHandledType(fi->type) ||
      !IsHandledType(ri->type)) {
    // Pair by pair, with the messages of the measures.
    for (int c = 0; c < count; ++c)
      measures[c] = flat ? Similarite2D(bf, brs[c], fi, ri, p) : Similarite3D(bf, brs[c], fi, ri, p);
    return;
  }
  // From here p is set and the code is one of the two known ones, so a two-way choice is enough.
  const trx::SimilarityKernels &k = Kernels();
  (p->measure_type == TRX_MEASURE_CC ? k.correlationOfCandidates : k.extendedOfCandidates)(
      bf, brs, count, fi, ri, p, flat, measures);
}

// All refusals come before a kernel is called, so measures is untouched by them; a kernel may
// still decline the case, and its false is passed on.
bool trx::SimilarityOfNeighbourhood(const TRX_Block *bf, const Neighbourhood &n,
                                    const TRX_Image *fi, const TRX_Image *ri,
                                    const TRX_BlockMatchingParameters *p, bool flat,
                                    double *measures)
{
  // The floating block must lie inside its thresholds, because the neighbourhood kernels do not
  // take one whose voxels need testing.
  if (p == nullptr || bf == nullptr || fi == nullptr || ri == nullptr || !bf->inside ||
      !IsHandledType(fi->type) || !IsHandledType(ri->type))
    return false;
  const trx::SimilarityKernels &k = Kernels();
  if (p->measure_type == TRX_MEASURE_CC)
    return k.correlationOfNeighbourhood(bf, n, fi, ri, p, flat, measures);
  // The 2-D extended measure sums in long double, so it is left to the candidate-by-candidate
  // path.
  if (p->measure_type == TRX_MEASURE_EXTENDED_CC && !flat)
    return k.extendedOfNeighbourhood(bf, n, fi, ri, p, flat, measures);
  return false;
}

// The single-plane twin of Similarite3D, with the same return codes; SimilarityOfCandidates also
// uses it for its flat fallback.
extern "C" double Similarite2D(const TRX_Block *bf, const TRX_Block *br, const TRX_Image *fi,
                               const TRX_Image *ri, const TRX_BlockMatchingParameters *p)
{
  if (p == nullptr)
    return -2.0;
  switch (p->measure_type) {
  case TRX_MEASURE_CC:
    return CorrelationCoefficient2D(bf, br, fi, ri, p);
  case TRX_MEASURE_EXTENDED_CC:
    return ExtendedCorrelationCoefficient2D(bf, br, fi, ri, p);
  default:
    if (similarity_verbose)
      fprintf(stderr, "%s: such measure is not implemented yet\n", "Similarite2D");
    return -10.0;
  }
}
