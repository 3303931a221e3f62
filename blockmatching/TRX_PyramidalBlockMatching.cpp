/*
 * Registers a floating image onto a reference from coarse to fine. Each level smaller than full
 * size builds a reduced reference, smoothed first when smooth_pyramid is 1, and hands it to
 * Block_Matching with the map S from reference voxels to level voxels; the floating image is
 * smoothed at most, not resampled here. One working transformation, w.L, runs through the levels,
 * so a coarse estimate starts the next level. The pyramid bounds are settled before the loop
 * because level sizes and smoothing both derive from them. The caller's transformation receives
 * the result at the end or, for the matrix kind, also when a level fails.
 */
#include "blockmatching/TRX_PyramidalBlockMatching.h"

#include "blockmatching/TRX_Block.h"
#include "blockmatching/TRX_BlockMatching.h"
#include "blockmatching/TRX_RecursiveFilter.h"
#include "blockmatching/TRX_Reech.h"
#include "blockmatching/TRX_Spline.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

constexpr const char *kName = "Pyramidal_Block_Matching";
constexpr int kMaxLevels = 30;
constexpr int kRecursiveGaussian = 3;

// The format has to hold exactly one %s, which takes name.
void say(const char *format, const char *name)
{
  if (block_matching_verbose)
    std::fprintf(stderr, format, name);
}

// Sixteen values are later filled or copied without another check, so a matrix has to pass here
// first; a null record gives false.
bool holds4x4(const TRX_Matrix *m)
{
  return m != nullptr && m->rows == 4 && m->cols == 4 && m->data != nullptr;
}

void setIdentity(TRX_Matrix *m)
{
  // In row-major 4 x 4 storage the diagonal sits at indices 0, 5, 10 and 15, the multiples of 5.
  for (int i = 0; i < 16; ++i) m->data[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

// Trace lines go to the parameters' trace stream, when there is one.
void trace(const TRX_BlockMatchingParameters &p, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void trace(const TRX_BlockMatchingParameters &p, const char *format, ...)
{
  if (p.trace_file == nullptr)
    return;
  va_list args;
  va_start(args, format);
  std::vfprintf(p.trace_file, format, args);
  va_end(args);
}

void flushTrace(const TRX_BlockMatchingParameters &p)
{
  if (p.trace_file != nullptr)
    std::fflush(p.trace_file);
}

// What one registration owns, released on every return.
struct PyramidWork {
  // The members start empty because the destructor also runs when the function returns before
  // filling them.
  TRX_Transformation *L = nullptr;
  TRX_Matrix S{};
  TRX_Image J{};
  TRX_Image P{};
  ~PyramidWork()
  {
    TRX_FreeImage(&P);
    TRX_FreeImage(&J);
    _free_mat(&S);
    transform_free(L);
  }
};

// Smooths or copies input into a same-sized result.
bool smoothOrCopy(const TRX_Image *input, TRX_Image *result, double sigma)
{
  // Sigma is 0 at the finest level when pys is 0, and the image is then copied. A sigma above 1e-7
  // but under 0.1 is refused by the Gaussian coefficients and ends as false wherever an axis is
  // long enough to be filtered.
  if (sigma > 1e-7)
    return TRX_SmoothImageIntoImage(input, result, kRecursiveGaussian, sigma) == 1;
  return TRX_CopyImage(input, result) == 1;
}

} // namespace

extern "C" int ComputeSubsampledImage(const TRX_BlockMatchingParameters *p, double sigma,
                                      TRX_Matrix *S, const TRX_Image *input, TRX_Image *output)
{
  const char *name = "ComputeSubsampledImage";
  if (p == nullptr || input == nullptr || output == nullptr || !holds4x4(S))
    return -1;
  // Equal sizes on all three axes are refused; the pyramid loop uses the reference itself in that
  // case and does not come here.
  if (input->xdim == output->xdim && input->ydim == output->ydim && input->zdim == output->zdim) {
    say("%s: input and output images should have different dimensions\n", name);
    return -1;
  }
  ChangeGeometry(S, output->xdim, output->ydim, output->zdim, output->vx, output->vy, output->vz,
                 input->xdim, input->ydim, input->zdim, input->vx, input->vy, input->vz);
  // S maps input voxels to output voxels, but resampling visits each output voxel and asks where
  // it lies in the input, hence the inverse.
  double inverse[16];
  _inverse_mat(S->data, inverse);
  if (p->smooth_pyramid == 1) {
    // Smoothing comes before resampling: detail finer than the new grid would otherwise alias into
    // the small image. It goes to an auxiliary image because input is const and must stay intact
    // for the next level.
    TRX_Image aux{};
    if (TRX_InitAllocImage(&aux, "image_ref_tmp", input->xdim, input->ydim, input->zdim,
                           input->vdim, input->type) != 1) {
      say("%s: unable to allocate auxiliary image\n", name);
      return -1;
    }
    aux.vx = input->vx, aux.vy = input->vy, aux.vz = input->vz;
    if (!smoothOrCopy(input, &aux, sigma)) {
      say(sigma > 1e-7 ? "%s: unable to filter auxiliary image\n"
                       : "%s: unable to copy reference image\n",
          name);
      TRX_FreeImage(&aux);
      return -1;
    }
    const int done = TRX_Reech3DTriLin4x4(&aux, output, inverse);
    TRX_FreeImage(&aux);
    if (done != 1) {
      say("%s: unable to subsample image\n", name);
      return -1;
    }
    return 1;
  }
  if (TRX_Reech3DTriLin4x4(input, output, inverse) != 1) {
    say("%s: unable to subsample image\n", name);
    return -1;
  }
  return 1;
}

extern "C" int ComputeSubsampledReference(const TRX_Image *reference, TRX_Image *P,
                                          TRX_Matrix *S, int res,
                                          const TRX_BlockMatchingParameters *p, double sigma,
                                          const char *caller)
{
  if (reference == nullptr || P == nullptr)
    return 0;
  // The level's image is resampled before it is read: it is not cleared
  // first (the resampling writes one value per voxel of a scalar image).
  if ((reference->vdim == 1 ? TRX_InitAllocImageForOverwrite : TRX_InitAllocImage)(
          P, "image_ref_sub.kes", std::min(res, reference->xdim), std::min(res, reference->ydim),
          std::min(res, reference->zdim), reference->vdim, reference->type) != 1) {
    say("%s: unable to allocate the subsampled reference image\n", caller);
    return 0;
  }
  // The voxel grows as the axis shrinks, so the physical extent is kept: 256 voxels of size 1.0
  // limited to 64 become size 4.0. An axis already shorter than res keeps its length and voxel
  // size. These sizes must be set before ComputeSubsampledImage, which builds S from them.
  P->vx = reference->xdim * reference->vx / P->xdim;
  P->vy = reference->ydim * reference->vy / P->ydim;
  P->vz = reference->zdim * reference->vz / P->zdim;
  if (ComputeSubsampledImage(p, sigma, S, reference, P) != 1) {
    say("%s: unable to compute the subsampled reference image\n", caller);
    return 0;
  }
  return 1;
}

extern "C" int Pyramidal_Block_Matching(const TRX_Image *reference, const TRX_Image *floating,
                                        const TRX_Matrix *initial,
                                        TRX_Transformation *transformation,
                                        const TRX_BlockMatchingParameters *params)
{
  if (reference == nullptr || floating == nullptr || transformation == nullptr)
    return -1;
  // The spline kind registers a spline on top of the initial matrix.
  TRX_Spline *callerSpline = transform_get_spline(transformation);
  const bool spline = transformation->type == TRX_TRANSFORMATION_SPLINE;
  if (spline && callerSpline == nullptr)
    return -1;
  if (spline)
    std::printf("smoothy = %f\n", callerSpline->smoothing);
  // A local copy, since pyn, pys, sub and the z neighbourhood are changed below while the caller's
  // parameters stay as given.
  TRX_BlockMatchingParameters p;
  if (params != nullptr) {
    p = *params;
  } else {
    say("%s: switch to default parameters\n", kName);
    TRX_InitBlockMatchingParameters(&p);
  }
  TRX_Matrix *result = transformation->matrix_voxel_to_voxel_Ref;
  if (!spline && !holds4x4(result)) {
    say("%s: result matrix is not allocated or has bad dimensions\n", kName);
    return -1;
  }
  PyramidWork w;
  w.L = spline ? transform_new_spline() : transform_new_matrix();
  if (w.L == nullptr)
    return -1;
  if (spline)
    transform_get_spline(w.L)->smoothing = callerSpline->smoothing;
  TRX_Matrix *estimate = w.L->matrix_voxel_to_voxel_Ref;
  if (spline) {
    // The matrix part stays the caller's initial matrix.
  } else if (holds4x4(initial)) {
    _copy_mat(initial, estimate);
  } else {
    // Without a usable initial matrix, start from the image centres aligned.
    if (initial != nullptr)
      say("%s: bad initial transformation, ignore it\n", kName);
    ChangeGeometry(estimate, reference->xdim, reference->ydim, reference->zdim, reference->vx,
                   reference->vy, reference->vz, floating->xdim, floating->ydim, floating->zdim,
                   floating->vx, floating->vy, floating->vz);
  }
  if (_alloc_mat(&w.S, 4, 4) != 1) {
    say("%s: unable to allocate matrix #2\n", kName);
    return -1;
  }
  PrepareBlockMatchingParameters(&p, reference);
  trace(p, "\n********** DEBUT DE LA PYRAMIDE **********\n");
  flushTrace(p);

  const int maxdim = std::max({reference->xdim, reference->ydim, reference->zdim});
  // The cast to float absorbs the last-digit error of the division, so an exact power of two gives
  // a whole number. t is then the logarithm rounded up: 256 gives q = 8 and t = 8, 181 gives q of
  // about 7.5 and t = 8.
  const float q = static_cast<float>(std::log(static_cast<double>(maxdim)) / std::log(2.0));
  int t = static_cast<int>(q);
  if (q - t >= 1e-7)
    t = static_cast<int>(q + 1);
  // Keeps the coarsest level at 32 voxels or more. With t = 8 and pyn = 6 the first level would be
  // 2^3 = 8, so pyn becomes 4 and the level 2^5 = 32.
  if (std::ldexp(1.0, t - p.pyn + 1) < 32.0)
    p.pyn = t - 4;
  // Leaves at least one level, so n >= 1 and res[n - 1] below is a valid entry. For a maxdim of
  // 16, pyn becomes 0 and pys -1, giving one level of 32, which is run on the full reference.
  if (p.pys >= p.pyn - 1)
    p.pys = p.pyn - 1;
  const int n = p.pyn - p.pys;
  if (n >= kMaxLevels) {
    if (block_matching_verbose)
      std::fprintf(stderr, "%s: too many pyramide levels (%d).\n", kName, n);
    return -1;
  }
  int res[kMaxLevels];
  for (int i = 0; i + 1 < n; ++i) res[i] = static_cast<int>(std::ldexp(1.0, t - p.pyn + 1 + i));
  // Without pys the last level is maxdim itself, not the rounded-up power. For maxdim 181, pyn 4
  // and pys 0 the levels are 32, 64, 128, 181; for maxdim 256 and pys 1 they are 32, 64, 128.
  res[n - 1] = p.pys != 0 ? static_cast<int>(std::ldexp(1.0, t - p.pys)) : maxdim;

  trace(p, "\nAvant le while (pyramide == 1)\n");
  trace(p, "\tparam.pyn : %d\n", p.pyn);
  trace(p, "\tparam.pys : %d\n", p.pys);
  trace(p, "\tmax_tx_ty_tz : %d\n", maxdim);
  trace(p, "\tmultiple_2 : %f\n", static_cast<double>(q));
  trace(p, "\tparam.sub : 0\n");
  trace(p, "\tparam.bl_pourcent_var : %f\n", p.bl_pourcent_var);
  trace(p, "\tparam.bl_pourcent_var_min : %f\n", p.bl_pourcent_var_min);
  for (int i = 0; i < n; ++i) trace(p, "res_level[%d] = %d\n", i, res[i]);
  flushTrace(p);
  // The loop picks its level through sub but does not advance it itself; that is left to the calls
  // that receive p.
  p.sub = 0;

  if (p.smooth_pyramid == 1 &&
      TRX_InitAllocImage(&w.J, "image_flo_tmp.kes", floating->xdim, floating->ydim,
                         floating->zdim, floating->vdim, floating->type) != 1) {
    say("%s: unable to allocate auxiliary floating image\n", kName);
    return -1;
  }
  if (p.smooth_pyramid == 1)
    w.J.vx = floating->vx, w.J.vy = floating->vy, w.J.vz = floating->vz;
  // J is allocated once and refilled from the original floating image at each level, so smoothing
  // does not accumulate.
  const TRX_Image *levelFloating = p.smooth_pyramid == 1 ? &w.J : floating;

  // A failure inside a level leaves the estimate reached so far.
  auto failure = [&]() {
    if (!spline)
      _copy_mat(estimate, result);
    return -1;
  };
  for (int G = 0; G < n; ++G) {
    trace(p, "\n****** Debut du : while (pyramide == 1)\n");
    if (G > 0) {
      // For a flat image the z neighbourhood is set again before the update, which then works from
      // these values.
      if (floating->zdim == 1) {
        p.bl_next_neigh_z = 1;
        p.bl_size_neigh_z = 0;
      }
      UpdateBlockMatchingParameters(&p);
    } else {
      trace(p, "\n*** Au premier passage : 0\n");
      trace(p, "\tpyramide : 1\n");
    }
    const int level = res[p.sub];
    trace(p, "\nlevel : %d\n", level);
    double sigma = 0.0;
    if (p.smooth_pyramid == 1) {
      // Smoothing falls with each level. For maxdim 256 and pyn 4 the operand is 3, 2, 1, 0, so
      // sigma runs from about 3.46 down to 0; a negative operand also gives 0.
      const float operand = static_cast<float>(q - G - t + p.pyn - 1);
      sigma = operand > 0.0f ? 2.0 * static_cast<double>(std::sqrt(operand)) : 0.0;
      trace(p, "\nsigma_filtre : %f\n", sigma);
    }
    trace(p, "\n*** Calcul de l'image de reference a la resolution de la pyramide\n");
    const TRX_Image *M = reference;
    if (level < maxdim) {
      if (ComputeSubsampledReference(reference, &w.P, &w.S, level, &p, sigma, kName) != 1)
        return failure();
      M = &w.P;
    } else {
      // The reference is used unchanged, so its voxels map onto themselves; S may still hold the
      // previous level's map.
      setIdentity(&w.S);
    }
    trace(p, "\ndx_ref_sub = %d\tdy_ref_sub = %d\tdz_ref_sub = %d\n", M->xdim, M->ydim, M->zdim);
    trace(p, "vx_ref_sub = %f\tvy_ref_sub = %f\tvz_ref_sub = %f\n", M->vx, M->vy, M->vz);
    flushTrace(p);
    if (p.smooth_pyramid == 1 && !smoothOrCopy(floating, &w.J, sigma)) {
      say(sigma > 1e-7 ? "%s: unable to filter floating image\n"
                       : "%s: unable to copy floating image\n",
          kName);
      return failure();
    }
    trace(p, "\n*** Calcul de l'image flottante a la resolution de la pyramide\n");
    trace(p, "\nflag->geometry = 1\n");
    trace(p, "\ndx_flo_sub = %d\tdy_flo_sub = %d\tdz_flo_sub = %d\n", M->xdim, M->ydim, M->zdim);
    trace(p, "vx_flo_sub = %f\tvy_flo_sub = %f\tvz_flo_sub = %f\n", M->vx, M->vy, M->vz);
    trace(p, "\n\n****** DEBUT DU RECALAGE A UN NIVEAU DONNE\n\n");
    flushTrace(p);
    // The spline has to be carried onto this level's grid before matching. Failure returns 0 and
    // leaves the caller's spline in place.
    if (spline && Spline_Level_Transfer(w.L, M, G) != 1)
      return 0;
    // std::clock counts processor time, not elapsed time, and the division drops fractions: 1.9
    // seconds prints as 1.
    const std::clock_t start = std::clock();
    if (Block_Matching(M, levelFloating, floating->type, &w.S, w.L, initial, &p, G) != 1) {
      if (block_matching_verbose)
        std::fprintf(stderr, "%s: unable to do the matching at level %d \n", kName, level);
      return failure();
    }
    const std::clock_t spent = std::clock() - start;
    std::printf("BlockMatching Time for Level %d : %ld seconds\n", G,
                static_cast<long>(spent / CLOCKS_PER_SEC));
    // P is allocated anew at the next level, so this level's image has to go first.
    TRX_FreeImage(&w.P);
    trace(p, "\nFIN while (pyramide == 1)\n\n");
    flushTrace(p);
  }
  if (spline) {
    // The registered spline goes to the caller, who keeps its smoothing.
    TRX_Spline *registered = transform_get_spline(w.L);
    registered->smoothing = callerSpline->smoothing;
    // The two splines are swapped, not copied. The caller's former spline now belongs to w.L and
    // goes with it on return, so pointers to it must not be kept.
    transformation->transform_real_to_real = registered;
    w.L->transform_real_to_real = callerSpline;
    return 1;
  }
  _copy_mat(estimate, result);
  return 1;
}
