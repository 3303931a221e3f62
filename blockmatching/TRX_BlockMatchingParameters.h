/* The parameter record of one registration: intensity windows, block sizes
 * and steps, exploration neighbourhood, fraction of blocks matched, pyramid
 * levels, iterations, estimation and similarity measure, debug switches.
 *
 * A caller fills it with TRX_InitBlockMatchingParameters, changes the fields
 * it cares about and hands it to the pyramid driver, which works on a copy
 * and adapts that copy from level to level with the two functions below. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_BLOCKMATCHINGPARAMETERS_H
#define LUMIVEX_BLOCKMATCHING_TRX_BLOCKMATCHINGPARAMETERS_H

#include <stdio.h>

#include "blockmatching/TRX_Image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of matrix transformation (transformation_type). */
enum {
  TRX_TRSF_SCALE_1D = 0,   /* scale along the direction of rotation_angle */
  TRX_TRSF_RIGID = 1,      /* rotation and translation */
  TRX_TRSF_SIMILITUDE = 2, /* rotation, isotropic scale, translation */
  TRX_TRSF_AFFINE = 3
};

/* Estimators (estimator_type). */
enum {
  TRX_ESTIMATOR_LS = 0,  /* plain least squares */
  TRX_ESTIMATOR_LSSW = 1 /* least squares weighted by the measures */
};

/* Block similarity measures (measure_type). */
enum {
  TRX_MEASURE_CC = 0,         /* squared correlation coefficient */
  TRX_MEASURE_EXTENDED_CC = 1 /* extended correlation coefficient */
};

typedef struct TRX_BlockMatchingParameters {
  int low_threshold_flo;  /* intensity window of the floating image */
  int high_threshold_flo;
  int low_threshold_ref;  /* intensity window of the reference image */
  int high_threshold_ref;
  double bl_pourcent_out_ref; /* largest fraction of a block outside its window */
  double bl_pourcent_out_flo;
  int transformation_type; /* TRX_TRSF_... */
  int estimator_type;      /* TRX_ESTIMATOR_... */
  int trimmed_estimation;  /* non-zero: iterated trimmed estimation */
  double lts_cut;          /* fraction of the pairs kept by the trimming, ]0, 1] */
  int measure_type;        /* TRX_MEASURE_... */
  double measure_min;      /* a best measure must be strictly greater to make a pair */
  int iterations;          /* iterations per pyramid level */
  int bl_dx, bl_dy, bl_dz; /* block size in voxels */
  int bl_border_x, bl_border_y, bl_border_z; /* border of the block statistics */
  int bl_next_x, bl_next_y, bl_next_z;       /* step between floating blocks */
  int bl_next_neigh_x, bl_next_neigh_y, bl_next_neigh_z; /* search step */
  int bl_size_neigh_x, bl_size_neigh_y, bl_size_neigh_z; /* search half-size */
  double bl_pourcent_var;     /* fraction of the valid floating blocks matched */
  double bl_pourcent_var_min; /* floor of its decrease from level to level */
  double bl_pourcent_var_dec; /* decrease at each new level */
  int pyn;            /* highest pyramid level */
  int pys;            /* lowest pyramid level */
  int sub;            /* index of the level being processed */
  FILE *trace_file;   /* receives the trace lines; null writes none */
  int verbose;
  int write_def;      /* 1: debug images of the active blocks and field scripts */
  int write_images;   /* 1: debug images of each level */
  int rms_test;       /* 1: stop the iterations once the matrix hardly changes */
  int smooth_pyramid; /* 1: smooth the images before each subsampling */
  double rotation_angle; /* scale direction of TRX_TRSF_SCALE_1D, radians */
} TRX_BlockMatchingParameters;

/* Writes the default of every field; returns params (null for null). */
TRX_BlockMatchingParameters *TRX_InitBlockMatchingParameters(TRX_BlockMatchingParameters *params);

/* Adapts the driver's copy before the first level: bounds the search steps
 * by the half-sizes and, for a single-plane reference, makes blocks and
 * search flat.  Writes the block settings to trace_file when it is set. */
void PrepareBlockMatchingParameters(TRX_BlockMatchingParameters *params,
                                    const TRX_Image *reference);

/* Adapts the driver's copy at the start of every further level: advances
 * sub, halves block sizes and half-sizes (with floors), bounds the steps and
 * lowers bl_pourcent_var.  Returns 0 when the level now starting is the last
 * one, else 1. */
int UpdateBlockMatchingParameters(TRX_BlockMatchingParameters *params);

#ifdef __cplusplus
}
#endif

#endif
