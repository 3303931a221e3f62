/*
 * Fills a parameter record with defaults and then adapts it in place as registration moves through
 * its pyramid levels. The calls have an order: the defaults first, the preparation once before the
 * first level, the update at the start of each further level. The last two share the helpers that
 * cap the search steps and write the trace, and the update builds on the sizes left by the
 * previous call.
 */
#include "blockmatching/TRX_BlockMatchingParameters.h"

#include <algorithm>

namespace {

// Keeps the search step at most about two thirds of the half-size, so that
// a neighbourhood is always explored at three positions or more per axis.
void BoundNeighbourhoodStep(int halfSize, int *step)
{
  // In integers, a half-size of 3 with step 3 gives 9 > 6, so the step becomes 7 / 3 = 2; step 2
  // gives 6 > 6 and stays. The floor of 1 keeps a half-size of 0 from producing a step of 0.
  if (3 * *step > 2 * halfSize)
    *step = std::max((2 * halfSize + 1) / 3, 1);
}

void BoundNeighbourhoodSteps(TRX_BlockMatchingParameters *p)
{
  BoundNeighbourhoodStep(p->bl_size_neigh_x, &p->bl_next_neigh_x);
  BoundNeighbourhoodStep(p->bl_size_neigh_y, &p->bl_next_neigh_y);
  BoundNeighbourhoodStep(p->bl_size_neigh_z, &p->bl_next_neigh_z);
}

void TraceBlockSize(const TRX_BlockMatchingParameters *p)
{
  fprintf(p->trace_file, "\tDimensions du bloc : %d %d %d\n", p->bl_dx, p->bl_dy, p->bl_dz);
}

void TraceNeighbourhood(const TRX_BlockMatchingParameters *p)
{
  fprintf(p->trace_file, "\tPas de progression dans le voisinage d'un bloc en x, y, z : %d %d %d\n",
          p->bl_next_neigh_x, p->bl_next_neigh_y, p->bl_next_neigh_z);
  fprintf(p->trace_file, "\tDimension du voisinage d'exploration autour d'un bloc : %d %d %d\n",
          p->bl_size_neigh_x, p->bl_size_neigh_y, p->bl_size_neigh_z);
}

} // namespace

extern "C" TRX_BlockMatchingParameters *
TRX_InitBlockMatchingParameters(TRX_BlockMatchingParameters *p)
{
  if (p == nullptr)
    return nullptr;
  p->low_threshold_flo = -100000;
  p->high_threshold_flo = 100000;
  p->low_threshold_ref = -100000;
  p->high_threshold_ref = 100000;
  p->bl_pourcent_out_ref = 0.5;
  p->bl_pourcent_out_flo = 0.5;
  p->transformation_type = TRX_TRSF_RIGID;
  p->estimator_type = TRX_ESTIMATOR_LSSW;
  p->trimmed_estimation = 1;
  p->lts_cut = 0.5;
  p->measure_type = TRX_MEASURE_CC;
  p->measure_min = 0.0;
  p->iterations = 4;
  p->bl_dx = p->bl_dy = p->bl_dz = 4;
  p->bl_border_x = p->bl_border_y = p->bl_border_z = 0;
  p->bl_next_x = p->bl_next_y = p->bl_next_z = 3;
  p->bl_next_neigh_x = p->bl_next_neigh_y = p->bl_next_neigh_z = 1;
  p->bl_size_neigh_x = p->bl_size_neigh_y = p->bl_size_neigh_z = 3;
  p->bl_pourcent_var = 1.0;
  p->bl_pourcent_var_min = 0.5;
  p->bl_pourcent_var_dec = 0.2;
  p->pyn = 1;
  p->pys = 0;
  p->sub = 0;
  // Any stream set earlier is dropped here without being closed, so a caller sets its trace file
  // after this call.
  p->trace_file = nullptr;
  p->verbose = 0;
  p->write_def = 0;
  p->write_images = 0;
  p->rms_test = 0;
  p->smooth_pyramid = 0;
  p->rotation_angle = 0.0;
  return p;
}

extern "C" void PrepareBlockMatchingParameters(TRX_BlockMatchingParameters *p,
                                               const TRX_Image *reference)
{
  if (p == nullptr)
    return;
  BoundNeighbourhoodSteps(p);
  // The flat values are written after the bounding and need none themselves. A null reference
  // leaves the z settings as they are.
  if (reference != nullptr && reference->zdim == 1) {
    p->bl_dz = 1;
    p->bl_next_z = 1;
    p->bl_next_neigh_z = 1;
    p->bl_size_neigh_z = 0;
  }
  if (p->trace_file != nullptr) {
    TraceBlockSize(p);
    fprintf(p->trace_file, "\tPas de progression du bloc dans l'image fixe en x, y, z : %d %d %d\n",
            p->bl_next_x, p->bl_next_y, p->bl_next_z);
    TraceNeighbourhood(p);
    fflush(p->trace_file);
  }
}

extern "C" int UpdateBlockMatchingParameters(TRX_BlockMatchingParameters *p)
{
  if (p == nullptr)
    return 0;
  p->sub += 1;
  // With pyn 3, pys 0 and sub starting at 0, the first call makes sub 1 and returns 1, the second
  // makes it 2 and returns 0. The test is an equality, so a further call returns 1 again.
  const int more = (p->sub == p->pyn - p->pys - 1) ? 0 : 1;

  p->bl_dx = std::max(p->bl_dx / 2, 4);
  p->bl_dy = std::max(p->bl_dy / 2, 4);
  p->bl_dz = std::max(p->bl_dz / 2, 4);

  p->bl_size_neigh_x = std::max(p->bl_size_neigh_x / 2, 3);
  p->bl_size_neigh_y = std::max(p->bl_size_neigh_y / 2, 3);
  // A half-size of 0 means no search along z; without this test the floor would raise it to 3.
  if (p->bl_size_neigh_z > 0)
    p->bl_size_neigh_z = std::max(p->bl_size_neigh_z / 2, 3);
  // This must follow the halving: a step of 4 fits a half-size of 6 (12 > 12 fails), but once that
  // is halved to 3 the step has to drop to 2.
  BoundNeighbourhoodSteps(p);

  // With the defaults the fraction goes 1.0, 0.8, 0.6, then stays at 0.5. A decrease of zero or
  // less leaves it unchanged and skips the floor too.
  if (p->bl_pourcent_var_dec > 0.0)
    p->bl_pourcent_var =
        std::max(p->bl_pourcent_var - p->bl_pourcent_var_dec, p->bl_pourcent_var_min);

  if (p->trace_file != nullptr) {
    fprintf(p->trace_file, "\n*** A partir du 2e passage\n");
    fprintf(p->trace_file, "\tpyramide : %d\n", more);
    fprintf(p->trace_file, "\tparam->sub : %d\n", p->sub);
    fprintf(p->trace_file, "\tparam->bl_pourcent_var : %f\n", p->bl_pourcent_var);
    TraceBlockSize(p);
    TraceNeighbourhood(p);
    fflush(p->trace_file);
  }
  return more;
}
