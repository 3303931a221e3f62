// The spline kind of the registration drivers: floating-image resampling,
// residual fields, the transfer of the spline between pyramid levels and
// the displacement images written at every iteration.
#include <cstdio>

#include "blockmatching/TRX_Reech.h"
#include "blockmatching/TRX_Spline.h"

namespace {

// Number of control points per axis of the spline of every level.
constexpr int kLevelCtrlPoints = 20;

// The record starts zeroed and is released at scope exit, so early returns need no cleanup of
// their own, even when the allocation failed.
struct MatrixHolder {
  TRX_Matrix m{};
  ~MatrixHolder() { _free_mat(&m); }
};

struct FieldHolder {
  TRX_Field f{};
  ~FieldHolder() { Free_Field(&f); }
};

struct ImageHolder {
  TRX_Image image{};
  ~ImageHolder() { TRX_FreeImage(&image); }
};

void setIdentity(double *m)
{
  // The diagonal of a row-major 4 x 4 array sits at indices 0, 5, 10 and 15, the multiples of 5.
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0 : 0.0;
}

bool holds4x4(const TRX_Matrix *m)
{
  return m != nullptr && m->rows == 4 && m->cols == 4 && m->data != nullptr;
}

// a x b for row-major 4 x 4 arrays.
void multiply4x4(const double *a, const double *b, double *out)
{
  // Entries of a and b are still read after the first ones of out are written, so out must not
  // overlap either input.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double v = 0.0;
      for (int k = 0; k < 4; ++k) v += a[i * 4 + k] * b[k * 4 + j];
      out[i * 4 + j] = v;
    }
}

float extent(int dim, double voxel)
{
  // The fraction is cut off, not rounded: 181 voxels of 0.9 span 162.9 and give 162.
  return static_cast<float>(static_cast<long long>(dim * voxel));
}

} // namespace

// Works in two stages: the floating image is first resampled into R through the inverse of S x
// initial, then R is warped in place by the spline. Gives 1 on success and 0 otherwise; a failure
// in the second stage comes after R has been passed to the first.
extern "C" int Resample_ImageFlo_spline(TRX_Transformation *T, const TRX_Matrix *S,
                                        const TRX_Matrix *initial, const TRX_Image *floating,
                                        TRX_Image *R, const char *caller)
{
  std::printf("\nResample_ImageFlo_spline\n");
  const TRX_Spline *spline = transform_get_spline(T);
  if (spline == nullptr || floating == nullptr || R == nullptr) return 0;
  const char *name = caller != nullptr ? caller : "Resample_ImageFlo_spline";
  MatrixHolder inverse;
  if (_alloc_mat(&inverse.m, 4, 4) != 1) {
    std::fprintf(stderr, "%s: unable to allocate matrix #2\n", name);
    return 0;
  }
  double s[16], init[16];
  setIdentity(s);
  setIdentity(init);
  // A matrix that is null or not 4 x 4 is silently taken as the identity.
  if (holds4x4(S))
    for (int i = 0; i < 16; ++i) s[i] = S->data[i];
  if (holds4x4(initial))
    for (int i = 0; i < 16; ++i) init[i] = initial->data[i];
  multiply4x4(s, init, inverse.m.data);
  // The product is inverted in its own storage. A result other than 4 only causes a warning, and
  // the resampling still goes ahead.
  if (_inverse_mat(inverse.m.data, inverse.m.data) != 4)
    std::fprintf(stderr, "%s: warning, transformation matrix is not invertible\n", name);
  if (TRX_Reech3DTriLin4x4(floating, R, inverse.m.data) != 1) {
    std::fprintf(stderr, "%s: unable to subsample floating image\n", name);
    return 0;
  }
  // R is both input and output, which makes the resampling work through a temporary image. Its
  // failure codes are turned into 0 below.
  const int warped = R->zdim == 1 ? Reech2D_Spline(R, R, spline) : Reech3D_Spline(R, R, spline);
  return warped == 1 ? 1 : 0;
}

// Moves the origin of each pair by the spline displacement while its end point stays fixed, so the
// vector keeps only what the spline does not explain. With x = 10, u = 3 and a displacement of 2,
// x becomes 12 and u becomes 1. The field is changed in place, so a second call would displace the
// moved origins again.
extern "C" int Spline_Residual_Field(TRX_Field *field, const TRX_Transformation *T)
{
  const TRX_Spline *spline = transform_get_spline(T);
  if (field == nullptr || field->pairs == nullptr) return 1;
  if (field->type == TRX_FIELD_2D) {
    TRX_Pair2D *pairs = static_cast<TRX_Pair2D *>(field->pairs);
    for (int p = 0; p < field->n_pairs; ++p) {
      TRX_Pair2D &q = pairs[p];
      double sx, sy;
      Spline_Eval2D(q.x, q.y, spline, &sx, &sy);
      // The end point must be taken before the origin moves, or the displacement would be added to
      // it as well.
      const double ex = q.x + q.u, ey = q.y + q.v;
      q.x += sx, q.y += sy;
      q.u = ex - q.x, q.v = ey - q.y;
    }
  } else if (field->type == TRX_FIELD_3D) {
    TRX_Pair3D *pairs = static_cast<TRX_Pair3D *>(field->pairs);
    for (int p = 0; p < field->n_pairs; ++p) {
      TRX_Pair3D &q = pairs[p];
      double sx, sy, sz;
      Spline_Eval3D(q.x, q.y, q.z, spline, &sx, &sy, &sz);
      const double ex = q.x + q.u, ey = q.y + q.v, ez = q.z + q.w;
      q.x += sx, q.y += sy, q.z += sz;
      q.u = ex - q.x, q.v = ey - q.y, q.w = ez - q.z;
    }
  }
  return 1;
}

// Above level 0 the old spline is sampled at the voxels of M, then cleared, set up anew for the
// extent of M and fitted to those samples. At level 0 nothing is sampled or fitted, and the spline
// stays as Init_Spline leaves it.
extern "C" int Spline_Level_Transfer(TRX_Transformation *L, const TRX_Image *M, int level)
{
  TRX_Spline *spline = transform_get_spline(L);
  if (spline == nullptr || M == nullptr) return 0;
  FieldHolder samples;
  if (level > 0) {
    std::printf("Transferring spline from one niveau to the next\n");
    const bool plane = M->zdim == 1;
    // Counted in long long because the field holds its size as int: 1300 voxels along three axes
    // make 2197000000, above the limit of 2147483647, and are refused.
    const long long count = static_cast<long long>(M->xdim) * M->ydim * M->zdim;
    if (count <= 0 || count > 0x7fffffffLL ||
        Allocate_Field(&samples.f, plane ? TRX_FIELD_2D : TRX_FIELD_3D, static_cast<int>(count)) !=
            1) {
      std::printf("unable to allocate the field of the spline transfer\n");
      return 0;
    }
    samples.f.n_pairs = static_cast<int>(count);
    std::printf("n_fieldpoints = %d\n", samples.f.n_pairs);
    const int filled = plane ? Spline_to_Field2D(spline, M, &samples.f)
                             : Spline_to_Field3D(spline, M, &samples.f);
    if (filled != 1) return 0;
    for (long long p = 0; p < count; ++p) {
      if (plane)
        static_cast<TRX_Pair2D *>(samples.f.pairs)[p].rho = 1.0;
      else
        static_cast<TRX_Pair3D *>(samples.f.pairs)[p].rho = 1.0;
    }
  }
  // The sampling has to be finished by now, since the old spline is given up here; a failure
  // further down cannot bring it back.
  spline_clear(spline);
  if (Init_Spline(spline, kLevelCtrlPoints, extent(M->xdim, M->vx), extent(M->ydim, M->vy),
                  extent(M->zdim, M->vz)) != 1) {
    std::printf("nombre_pointsCtrl-Function didn't work out.\n");
    return 0;
  }
  std::printf("we are at level %d\n", level);
  if (level > 0 && LS_Estimator_spline(samples.f.n_pairs, samples.f.n_allocated, samples.f.type,
                                       samples.f.pairs, spline) == 0) {
    std::printf("LS_Estimator_spline-Function for the transformation transfer between levels "
                "didn't work out.\n");
    return 0;
  }
  for (int i = 0; i < spline->n_ctrl_points + 4; ++i)
    std::printf("controlpoints = %f\n", spline->ctrl_pointsX[i]);
  return 1;
}

// Level and iteration go into the names, so level 2, iteration 5 gives image_flo_sub_2_5.kes and
// DispFiled_flo_sub_2_5.x.kes. The name of the reference image has neither, so later calls write
// to the same file. Results of the writes are not checked; -1 reports missing input, a failed
// allocation or failed displacement images.
extern "C" int Spline_Write_Iteration_Images(const TRX_Transformation *T, const TRX_Image *R,
                                             const TRX_Image *M, int level, int iteration)
{
  const TRX_Spline *spline = transform_get_spline(T);
  if (spline == nullptr || R == nullptr || M == nullptr) return -1;
  char name[96];
  std::snprintf(name, sizeof name, "image_flo_sub_%d_%i.kes", level, iteration);
  TRX_WriteImage(R, name);
  const bool plane = R->zdim == 1;
  // For a plane the third holder stays zeroed. If a later allocation fails, the images already
  // made are released on return.
  ImageHolder images[3];
  const int count = plane ? 2 : 3;
  for (int c = 0; c < count; ++c) {
    if (TRX_InitAllocImage(&images[c].image, nullptr, R->xdim, R->ydim, R->zdim, 1,
                           TRX_TYPE_S16) != 1)
      return -1;
    images[c].image.vx = M->vx, images[c].image.vy = M->vy, images[c].image.vz = M->vz;
  }
  std::printf(plane ? "2D field\n" : "3D field\n");
  const int made = plane ? Spline_to_Images2D(spline, &images[0].image, &images[1].image)
                         : Spline_to_Images3D(spline, &images[0].image, &images[1].image,
                                              &images[2].image);
  if (made != 1) return -1;
  const char axes[] = "xyz";
  for (int c = 0; c < count; ++c) {
    std::snprintf(name, sizeof name, "DispFiled_flo_sub_%d_%i.%c.kes", level, iteration, axes[c]);
    TRX_WriteImage(&images[c].image, name);
  }
  TRX_WriteImage(M, "image_ref_sub.kes");
  return 1;
}
