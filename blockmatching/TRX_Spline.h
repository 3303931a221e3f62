/* Spline transformations: a displacement over the real space of an image
 * grid (voxel index times voxel size), the tensor product of clamped cubic
 * B-splines with n control points along every axis; its evaluation, its
 * conversion into fields and images, the resampling of images through it,
 * its least-squares fit to a displacement field, and the services the
 * registration drivers use for the spline kind of TRX_Transformation.
 *
 * The spline functions print their messages on the standard output, without
 * a name prefix and without a message switch.  Functions with an int result
 * return 1 on success; failures give -1 (0 where noted), never stop the
 * program. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_SPLINE_H
#define LUMIVEX_BLOCKMATCHING_TRX_SPLINE_H

#include <stdint.h>

#include "blockmatching/TRX_Field.h"
#include "blockmatching/TRX_Image.h"
#include "blockmatching/TRX_Matrix.h"
#include "blockmatching/TRX_Transformation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TRX_Spline {
  int n_ctrl_points; /* n per axis; 0: no spline, no arrays */
  /* n x n x n control-point displacements in real units, element
   * (l x n + j) x n + i for indices (i, j, l) along (x, y, z); a
   * two-dimensional spline uses the first n x n (l = 0). */
  double *ctrl_pointsX;
  double *ctrl_pointsY;
  double *ctrl_pointsZ;
  double *knotsX; /* n + 4 knots along x */
  double *knotsY;
  double *knotsZ;
  double smoothing; /* weight of the bending energy in the fit; <= 0: none */
} TRX_Spline;

/* ---- Record, knots and basis ---- */

/* A new empty spline (count 0, no arrays, smoothing 0); null when memory is
 * short. */
TRX_Spline *spline_new(void);
/* Releases the arrays (when the count is not 0) and the record. */
void spline_free(TRX_Spline *spline);
/* Releases the arrays and sets the count to 0; smoothing is kept. */
void spline_clear(TRX_Spline *spline);
/* n control points per axis (n >= 1), zero displacements, clamped uniform
 * knots over [0, E) for each extent E truncated to an integer.  Arrays held
 * before are released first.  1, or 0 when n is below 1 or memory is
 * short (the spline is then left empty). */
int Init_Spline(TRX_Spline *spline, int n, float extentX, float extentY, float extentZ);
/* Span k (3 <= k <= n - 1) with knots[k] <= x < knots[k + 1]; 0 outside
 * [knots[3], knots[n]) or for NaN. */
int Find_Knot_Span(double x, const double *knots, int n);
/* The cubic basis values N(k - 3) .. N(k) at x in span k. */
void BSpline_Basis(double x, int k, const double *knots, double basis[4]);
/* The same values with their first and second derivatives. */
void BSpline_Basis_Derivatives(double x, int k, const double *knots, double basis[4],
                               double first[4], double second[4]);

/* ---- Evaluation and conversions ---- */

/* Displacement at a real point; zero outside the domain or for an empty
 * (or null) spline. */
void Spline_Eval2D(double x, double y, const TRX_Spline *spline, double *dx, double *dy);
void Spline_Eval3D(double x, double y, double z, const TRX_Spline *spline, double *dx,
                   double *dy, double *dz);
/* Writes the real point and the displacement of every pixel (2-D: pair
 * i x ydim + j) or voxel (3-D: pair i + j x xdim + l x xdim x ydim) of the
 * grid into the field's pairs; rho is not written.  The field must be of
 * type 1 (2-D) or 2 (3-D) with room for every pixel or voxel; -1 otherwise. */
int Spline_to_Field2D(const TRX_Spline *spline, const TRX_Image *grid, TRX_Field *field);
int Spline_to_Field3D(const TRX_Spline *spline, const TRX_Image *grid, TRX_Field *field);
/* Writes the displacements of every voxel, rounded with halves toward zero
 * (and saturated), into signed 16-bit images of one size; voxel sizes are
 * those of the y image.  -1 for images of different types, sizes or of a
 * type other than signed 16-bit. */
int Spline_to_Images2D(const TRX_Spline *spline, TRX_Image *imageX, TRX_Image *imageY);
int Spline_to_Images3D(const TRX_Spline *spline, TRX_Image *imageX, TRX_Image *imageY,
                       TRX_Image *imageZ);

/* ---- Resampling ---- */

/* Bilinear value at a position in voxels of a single-plane image; 0
 * outside; rounded with halves toward zero. */
uint8_t biLinKes_u8(const TRX_Image *image, double x, double y);
uint16_t biLinKes_u16(const TRX_Image *image, double x, double y);
int16_t biLinKes_s16(const TRX_Image *image, double x, double y);
/* Trilinear value of a signed 16-bit image. */
int16_t triLinKes_s16(const TRX_Image *image, double x, double y, double z);
/* Output voxel at real position P takes the input's value at P + s(P).
 * Input and output may be the same record.  2-D: u8, u16 and s16
 * single-plane images of one size.  3-D: s16 images (the output grid may
 * differ); writes "image_in.kes" and "image_out.kes" in the working folder.
 * -1 for mismatching or unsupported images or short memory, the output
 * then left as it was. */
int Reech2D_Spline(const TRX_Image *input, TRX_Image *output, const TRX_Spline *spline);
int Reech3D_Spline(const TRX_Image *input, TRX_Image *output, const TRX_Spline *spline);

/* ---- Estimation ---- */

/* Gauss-Legendre rule of 2m points: its m positive nodes, ascending, and
 * their weights. */
void Gauss_Legendre(int m, double *weights, double *nodes);
/* Adds coefficient x the bending-energy matrix of the spline's knots to
 * each band matrix (order n x n or n x n x n, half-bandwidth 3n + 3 or
 * 3 (n x n + n + 1)).  1, or -1 when memory is short. */
int Add_Bending_Energy2D(const TRX_Spline *spline, double coefficient, double *matrixX,
                         double *matrixY);
int Add_Bending_Energy3D(const TRX_Spline *spline, double coefficient, double *matrixX,
                         double *matrixY, double *matrixZ);
/* Replaces the control points by the weighted least-squares fit (with the
 * spline's bending-energy smoothing) to the pairs; the knots are kept.
 * 1, or 0 for fewer than 3 control points or short memory (control points
 * then untouched). */
int LS_Estimator_spline2D(int n_pairs, const TRX_Pair2D *pairs, TRX_Spline *spline);
int LS_Estimator_spline3D(int n_pairs, const TRX_Pair3D *pairs, TRX_Spline *spline);
/* Field type 1 to the 2-D fit, any other to the 3-D fit. */
int LS_Estimator_spline(int n_pairs, int n_allocated, int type, const void *pairs,
                        TRX_Spline *spline);
/* Reverses the field in place (invert_field), then fits the spline to it.
 * 1.0, or 0.0 on failure. */
double Spline_Trsf_Estimation(TRX_Spline *spline, TRX_Field *field);
/* Print how far the spline is from the field's displacements; 1. */
int Show_estimate_error2D(const TRX_Spline *spline, const TRX_Field *field);
int Show_estimate_error3D(const TRX_Spline *spline, const TRX_Field *field);

/* ---- Spline kind of the registration drivers ---- */

/* Resamples the floating image into R's grid through the inverse of
 * S x initial (null: identity), then warps R in place by T's spline.  1, or
 * 0; caller names the messages. */
int Resample_ImageFlo_spline(TRX_Transformation *T, const TRX_Matrix *S,
                             const TRX_Matrix *initial, const TRX_Image *floating, TRX_Image *R,
                             const char *caller);
/* Moves every pair's start by T's spline, keeping its end point; 1. */
int Spline_Residual_Field(TRX_Field *field, const TRX_Transformation *T);
/* Carries L's spline over to the level whose reference image is M: at a
 * level above 0 the old spline is sampled at every voxel of M, then the
 * spline is rebuilt with 20 control points over M's extent and, above level
 * 0, fitted to those samples.  1, or 0. */
int Spline_Level_Transfer(TRX_Transformation *L, const TRX_Image *M, int level);
/* Writes, for one iteration, R as "image_flo_sub_<level>_<iteration>.kes",
 * the displacement images of T's spline on R's grid with M's voxel sizes as
 * "DispFiled_flo_sub_<level>_<iteration>.x.kes" (.y, and .z for volumes) and
 * M as "image_ref_sub.kes", in the working folder.  1, or -1. */
int Spline_Write_Iteration_Images(const TRX_Transformation *T, const TRX_Image *R,
                                  const TRX_Image *M, int level, int iteration);

#ifdef __cplusplus
}
#endif

#endif
