/* Blocks of voxels and block sets: the floating image is cut sparsely
 * (corners advance by the block steps), the reference image densely (a block
 * at every position where one fits).  The selection keeps the valid
 * floating blocks of highest variance. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_BLOCK_H
#define LUMIVEX_BLOCKMATCHING_TRX_BLOCK_H

#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Field.h"
#include "blockmatching/TRX_Image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TRX_Block {
  int x, y, z;       /* corner: the block's voxel of smallest coordinates */
  int inside;        /* 1: no voxel of the block lies outside the thresholds */
  int valid;         /* 1: the block takes part in the matching */
  double mean;       /* mean of the retained voxels */
  double variance;   /* sum_sq_dev / retained count; 0 when not valid */
  double sum_sq_dev; /* sum of squared deviations from mean */
} TRX_Block;

typedef struct TRX_BlockSet {
  TRX_Block *blocks;    /* owned, n_blocks blocks in grid order */
  int n_active;         /* active blocks: the first n_active entries of pointers */
  TRX_Block **pointers; /* owned, one per block, in working order (none in a
                           level's dense reference set) */
  int n_blocks;         /* n_x * n_y * n_z */
  int n_x, n_y, n_z;    /* block positions per axis */
  int size_x, size_y, size_z; /* block size in voxels */
  int step_x, step_y, step_z; /* distance between neighbouring corners */
  int border_x, border_y, border_z; /* border of the statistics, at least 0 */
} TRX_BlockSet;

/* Message switches of the block-matching module (both start at 1). */
extern int block_matching_verbose;
extern int block_matching_debug;

/* Cuts an image of the given dimensions into blocks: block (i, j, k) of the
 * grid is blocks[(i * n_y + j) * n_z + k], corner (i * step_x, j * step_y,
 * k * step_z).  A single-plane image has n_z = 1 whatever size_z.  1, or -1
 * after an allocation failure (set cleared).  Steps must be at least 1. */
int Allocate_Blocks(TRX_BlockSet *set, int ncols, int nrows, int nplanes, int size_x, int size_y,
                    int size_z, int step_x, int step_y, int step_z, int border_x, int border_y,
                    int border_z);
/* Releases the arrays and clears the set. */
void Free_Blocks(TRX_BlockSet *set);

/* Allocates the floating set (block steps of the parameters), the dense
 * reference set (without pointers: it is read in grid order only) and the
 * field of a level (one pair per floating block).
 * 1, or -1 with everything released. */
int Allocate_Field_Blocs_Mesures(TRX_Field *field, TRX_BlockSet *floating,
                                 TRX_BlockSet *reference, const TRX_Image *floatingImage,
                                 const TRX_Image *referenceImage,
                                 const TRX_BlockMatchingParameters *params);
void Free_Field_Blocs_Mesures(TRX_Field *field, TRX_BlockSet *floating, TRX_BlockSet *reference);

/* Keeps, at the front of pointers, the fraction bl_pourcent_var (taken in
 * [0, 1]) of the valid floating blocks of non-zero variance, highest
 * variance first, and sets n_active to their number. */
void Select_Blocks_By_Variance(TRX_BlockSet *floating, const TRX_BlockMatchingParameters *params);
/* qsort comparator over an array of TRX_Block pointers: decreasing variance. */
int Compare_Blocks_Variance(const void *a, const void *b);

#ifdef __cplusplus
}
#endif

#endif
