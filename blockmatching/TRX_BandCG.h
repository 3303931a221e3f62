/* Symmetric band matrices and their conjugate-gradient solver, for the
 * normal equations of the spline estimation.
 *
 * A band matrix of order N and half-bandwidth B keeps only its lower band,
 * diagonal by diagonal: entry (r, c), r >= c, d = r - c <= B, sits at
 * position d x (2N + 1 - d) / 2 + c; entry (c, r) is read as (r, c).  A
 * half-bandwidth of N or more holds no more than the full lower triangle, so
 * every function here works with min(B, N - 1). */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_BANDCG_H
#define LUMIVEX_BLOCKMATCHING_TRX_BANDCG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Doubles held by the band store, (B' + 1) x (2N - B') / 2 with
 * B' = min(B, N - 1); 0 for N of 0 or less or a negative B. */
size_t Band_Storage_Size(int N, int B);
/* Position of entry (r, c) in the store; r and c in either order. */
size_t Band_Index(int N, int r, int c);

/* Fills the scale vector s (s_i = g_i^-1/4, g_i the sum of squares of row i
 * of the full matrix, or 1 when g_i <= 1e-5) and replaces the matrix by
 * S A S and the right-hand side by S b. */
void Scale_Band_System(int N, int B, double *matrix, double *rhs, double *scale);
/* result = matrix x vector (result and vector distinct). */
void Band_Mat_Vec(double *result, int N, int B, const double *matrix, const double *vector);
double Squared_Norm(int N, const double *vector);
/* vector[i] *= factors[i]. */
void Mult_Vector(double *vector, int N, const double *factors);
/* Solves matrix x solution = rhs from the start held in solution, until the
 * residual relative to the right-hand side is 0.00005 or less or after
 * max(40, N) iterations; r, p, q and rNext are work vectors of N doubles.
 * Returns the iterations done plus 1. */
int ConjugateGradient_Procedure(int N, int B, const double *matrix, const double *rhs,
                                double *solution, double *r, double *p, double *q,
                                double *rNext);

#ifdef __cplusplus
}
#endif

#endif
