/* Separable recursive (infinite impulse response) filters: coefficients and
 * the filtering of one line, of a buffer along x, y and z, and the smoothing
 * of a registration image.
 *
 * Filter types: 1 exponential filter (coefficient alpha in [0.1, 1.9]),
 * 2 recursive Gaussian normalised numerically, 3 recursive Gaussian with
 * scaled constants (coefficient sigma in voxels, at least 0.1).
 * Derivative codes: -1 none, 0 smoothing, 1, 2, 3 derivatives, 11 first
 * derivative with edge scaling. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_RECURSIVEFILTER_H
#define LUMIVEX_BLOCKMATCHING_TRX_RECURSIVEFILTER_H

#include "blockmatching/TRX_Image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RecursiveFilterCoefficients {
  double den1, den2, den3, den4;
  double causal0, causal1, causal2, causal3;
  double anticausal0, anticausal1, anticausal2, anticausal3, anticausal4;
  int filter_type; /* 0 not set, else 1, 2 or 3 */
  int derivative;  /* -1 not set, else the derivative code */
} RecursiveFilterCoefficients;

/* Message switches (both start at 0). */
extern int recursive_line_verbose;
extern int recursive_buffer_verbose;

/* A new record (released by the caller with free), or null on refusal. */
RecursiveFilterCoefficients *InitRecursiveCoefficients(double coefficient, int filterType,
                                                       int derivative);
/* Filters n >= 5 doubles of input into output; work2 may be output.
 * 1 done, 0 refused. */
int RecursiveFilter1D(const RecursiveFilterCoefficients *rfc, const double *input, double *output,
                      double *work1, double *work2, int n);

/* Filters a dimx x dimy x dimz buffer of buffer code inputType along x, y,
 * then z into a buffer of code outputType.  borders, derivatives and
 * coefficients hold three values each (x, y, z); borders may be null.
 * 1 done, 0 failed. */
int RecursiveFilterOnBuffer(const void *input, int inputType, void *output, int outputType,
                            const int *dimensions, const int *borders, const int *derivatives,
                            const float *coefficients, int filterType);

/* Smooths input into result (same type and dimensions) along x, y and, for
 * volumes, z.  1, or -1 with a message. */
int TRX_SmoothImageIntoImage(const TRX_Image *input, TRX_Image *result, int filterType,
                             double coefficient);

#ifdef __cplusplus
}
#endif

#endif
