/* Small dense matrices of the registration library, the 4 x 4 homogeneous
 * matrix routines and the transformation files (".trsf").
 *
 * A 4 x 4 matrix M acts on column vectors: (x, y, z) becomes M (x, y, z, 1);
 * entry (i, j) is data[i * cols + j]. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_MATRIX_H
#define LUMIVEX_BLOCKMATCHING_TRX_MATRIX_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TRX_Matrix {
  int rows;
  int cols;
  double *data; /* rows x cols values, row after row; owned; null when empty */
} TRX_Matrix;

/* Message switch of this module (starts at 1). */
extern int matrix_verbose;

/* Allocates rows x cols zeros; 1, or -1 (matrix left empty) when memory is
 * short or the size is not positive. */
int _alloc_mat(TRX_Matrix *matrix, int rows, int cols);
void _free_mat(TRX_Matrix *matrix);
/* C = A x B; C must be a third record. */
void _mult_mat(const TRX_Matrix *A, const TRX_Matrix *B, TRX_Matrix *C);
/* C = A - B. */
void _sub_mat(const TRX_Matrix *A, const TRX_Matrix *B, TRX_Matrix *C);
/* B = A. */
void _copy_mat(const TRX_Matrix *A, TRX_Matrix *B);

/* Writes a 4 x 4 matrix as a transformation file (written to a temporary
 * beside it and renamed, so a failed write keeps an older file intact).  A
 * null or empty name or "stderr" prints the four rows on the standard error
 * stream, "stdout" on the standard output.  1, or -1 on failure. */
int _write_mat(const char *filename, const TRX_Matrix *matrix);
/* Reads a transformation file into the 16 values of matrix; the matrix is
 * changed only when all sixteen numbers were read.  1, or -1 when the name
 * is empty, the file cannot be opened or it holds fewer than 16 numbers. */
int _read_mat(const char *filename, TRX_Matrix *matrix);

/* C = A x B as affine 4 x 4 matrices (last rows taken as 0 0 0 1); C must
 * not share its values with A or B. */
void _mult_affine_mat(TRX_Matrix A, TRX_Matrix B, TRX_Matrix C);
/* B = inverse of the 4 x 4 (3 x 3) row-major A by Gauss-Jordan elimination;
 * returns the rank found, 4 (3) when A is invertible.  A and B may be the
 * same array. */
int _inverse_mat(const double *A, double *B);
int _inverse_mat3(const double *A, double *B);
/* B = inverse of the rigid matrix A (transposed rotation); B must differ
 * from A. */
void _inverse_rigid_mat(TRX_Matrix A, TRX_Matrix B);
/* Rotation norm sqrt(6 - 2 trace(R)) and translation norm of a rigid
 * matrix. */
void _rigid_mat_norms(TRX_Matrix M, double *rotation, double *translation);

/* Fills the 4 x 4 M with the voxel-to-voxel matrix from the second image to
 * the first: image centres aligned, each axis scaled by the ratio of the
 * voxel sizes. */
void ChangeGeometry(TRX_Matrix *M, int x1, int y1, int z1, double vx1, double vy1, double vz1,
                    int x2, int y2, int z2, double vx2, double vy2, double vz2);

#ifdef __cplusplus
}
#endif

#endif
