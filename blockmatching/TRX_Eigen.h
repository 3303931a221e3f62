/* Eigenvalues and eigenvectors of a real symmetric n x n matrix:
 * Householder reduction to tridiagonal form, the QL algorithm with implicit
 * shifts, then the eigenvalues in increasing order with unit eigenvectors.
 *
 * Matrices are n x n row-major arrays of doubles; eigenvector j is column j
 * of the eigenvector matrix.  The tridiagonal matrix travels in one work
 * array of 2n doubles: positions 0 .. n-1 the off-diagonal (position i
 * couples rows i and i+1, position n-1 is 0), positions n .. 2n-1 the
 * diagonal. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_EIGEN_H
#define LUMIVEX_BLOCKMATCHING_TRX_EIGEN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Eigenvalues of the symmetric A (read only) in increasing order in values,
 * the matching eigenvectors, scaled to unit length (a column of squared
 * length below 1e-12 is left as it is), as the columns of vectors.  1, or 0
 * when one eigenvalue needs more than 30 QL iterations or memory is short. */
int _sorted_eigen_sym_mat(const double *A, double *values, double *vectors, int n);

/* The same, in the order the QL step leaves them and not rescaled. */
int _eigen_sym_mat(int n, const double *A, double *values, double *vectors);

/* Reduces the symmetric a to tridiagonal form: a receives the accumulated
 * orthogonal transformation, work the tridiagonal matrix.  1. */
int _householder_tridiag(int n, double *a, double *work);

/* Eigenvalues of the tridiagonal work matrix into its diagonal positions;
 * z (n x n) is multiplied on the right by the QL rotations.  1, or 0 after
 * "E_DMVVpropMatTriDiag : Too many iterations" when one eigenvalue needs more
 * than 30 iterations. */
int E_DMVVpropMatTriDiag(double *work, double *z, int n);

/* Sorts values[first .. last] increasingly, moving index[] along. */
void _sort_values_with_index(double *values, int *index, int first, int last);

/* Exchanges columns i and j of the n x n M. */
void _swap_mat_columns(int n, double *M, int i, int j);

#ifdef __cplusplus
}
#endif

#endif
