/*
 * Refines the transformation T between a floating image and the reference image M at one level, by
 * iterated block pairing. Each pass resamples the floating image into R on M's grid through the
 * current estimate, computes the attributes of R's blocks, pairs them with M's blocks into a
 * displacement field, and estimates an increment from that field. For the matrix kind, the
 * increment is composed onto a local voxel-to-voxel matrix, and T's own matrix gets the result on
 * the way out, mapped back through the inverse of the subsampling matrix S. For the spline kind, T
 * itself is updated at each pass. The other functions convert matrices between units, measure how
 * far an estimate moved, and write images of the active voxels.
 */
#include "blockmatching/TRX_BlockMatching.h"

#include "blockmatching/TRX_BlockAttributes.h"
#include "blockmatching/TRX_FieldSearch.h"
#include "blockmatching/TRX_ReferenceRecords.hpp"
#include "blockmatching/TRX_Reech.h"
#include "blockmatching/TRX_Spline.h"
#include "blockmatching/TRX_TrimmedEstimation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kName = "Block_Matching";

// The format must hold exactly one %s, which receives name. Nothing is printed unless
// block_matching_verbose is set.
void say(const char *format, const char *name)
{
  if (block_matching_verbose)
    std::fprintf(stderr, format, name);
}

// Tests the record as well as its value pointer, since the matrix code here indexes 16 values
// without further checks.
bool holds4x4(const TRX_Matrix *m)
{
  return m != nullptr && m->rows == 4 && m->cols == 4 && m->data != nullptr;
}

// A 4 x 4 matrix record over caller-owned values.
struct Local4x4 {
  double values[16] = {0};
  // The record points into its own object, so a copied Local4x4 would still refer to the values of
  // its source. Pass it by address.
  TRX_Matrix matrix{4, 4, values};
};

// T's voxel-to-voxel matrix = S^-1 x Tlocal's: the estimate in the level's
// grid mapped back to full resolution; work receives the inverse of S.
void handBack(const TRX_Matrix *S, const TRX_Transformation *Tlocal, TRX_Transformation *T,
              double *work, const char *caller)
{
  // Without S the level's grid is the full-resolution one, and the estimate is copied as it is.
  if (S == nullptr) {
    _copy_mat(Tlocal->matrix_voxel_to_voxel_Ref, T->matrix_voxel_to_voxel_Ref);
    return;
  }
  if (_inverse_mat(S->data, work) != 4)
    say("%s: warning, subsampling matrix is not invertible\n", caller);
  TRX_Matrix inverse{4, 4, work};
  // The local estimate was built as S x T, so S^-1 goes on the left. If S halves x and the local
  // row is (0.5, 0, 0, 3), multiplying by 2 gives (1, 0, 0, 6), a shift of 6 full-resolution
  // voxels.
  _mult_mat(&inverse, Tlocal->matrix_voxel_to_voxel_Ref, T->matrix_voxel_to_voxel_Ref);
}

// Everything one level owns, released when it goes out of scope.
struct LevelWork {
  TRX_Transformation *local = nullptr;
  TRX_Image resampled{};
  TRX_Field field{};
  TRX_BlockSet floating{}, reference{};
  trx::ReferenceRecords records;
  // The matrix R was last resampled through, and what the attributes of
  // its blocks gave: an iteration whose estimate is the one before (an
  // increment that is the identity) resamples the same R, computes the same
  // attributes and finds the same best candidates, so none of it is redone.
  bool resampledOnce = false;
  double resampledWith[16] = {0};
  // counted is what CalculAttributsBlocs returned; activeAfterAttributes is n_active before the
  // selection by variance narrows it. Both are reused when R does not change.
  int counted = 0, activeAfterAttributes = 0;
  trx::SearchMemo memo;
  // Set only once the field and block sets are allocated, so that an earlier exit does not pass
  // them to Free_Field_Blocs_Mesures.
  bool blocks = false;
  // m2 receives the composed estimate and later serves as scratch for handBack, m3 keeps the
  // estimate from before the iteration for the RMS test, and m5 holds the increment in voxels.
  TRX_Matrix m2{}, m3{}, m5{};
  // Runs on every return of Block_Matching, which is why the early exits there release nothing
  // themselves.
  ~LevelWork()
  {
    _free_mat(&m2);
    _free_mat(&m3);
    _free_mat(&m5);
    if (blocks)
      Free_Field_Blocs_Mesures(&field, &floating, &reference);
    TRX_FreeImage(&resampled);
    transform_free(local);
  }
};

// Field coordinates from voxels of the level's grid to millimetres.
bool fieldToMillimetres(TRX_Field *field, double vx, double vy, double vz)
{
  // Scales both ends of each pair in place, so it must run once per search: a second call would
  // scale the same pairs again. With vx = 1.5, a pair with x = 4 and u = 2 becomes x = 6 and u =
  // 3. An unknown field type leaves the pairs untouched and returns false.
  if (field->type == TRX_FIELD_2D) {
    TRX_Pair2D *p = static_cast<TRX_Pair2D *>(field->pairs);
    for (int i = 0; i < field->n_pairs; ++i) {
      p[i].x *= vx, p[i].y *= vy, p[i].u *= vx, p[i].v *= vy;
    }
    return true;
  }
  if (field->type == TRX_FIELD_3D) {
    TRX_Pair3D *p = static_cast<TRX_Pair3D *>(field->pairs);
    for (int i = 0; i < field->n_pairs; ++i) {
      p[i].x *= vx, p[i].y *= vy, p[i].z *= vz;
      p[i].u *= vx, p[i].v *= vy, p[i].w *= vz;
    }
    return true;
  }
  return false;
}

// diag(vx, vy, vz, 1) x m: a voxel-to-voxel matrix whose images are
// measured in millimetres.
void scaleRows(const TRX_Matrix *m, double vx, double vy, double vz, Local4x4 *out)
{
  const double v[4] = {vx, vy, vz, 1.0};
  // Values are stored row by row, so i / 4 is the row: value 7, the y translation, is multiplied
  // by vy, and values 12 to 15 by 1.
  for (int i = 0; i < 16; ++i) out->values[i] = m->data[i] * v[i / 4];
}

bool invertible(const double *m)
{
  // The inverse itself is thrown away; only the returned rank matters, and 4 means that the matrix
  // can be inverted.
  double inverse[16];
  return _inverse_mat(m, inverse) == 4;
}

// Copies into out the voxels of in within ]low, high[ that lie in the valid
// blocks among the first count: blockAt(b, &corner) gives block b's corner
// when it is valid.
template <typename T, typename BlockAt>
void copyActiveVoxels(int count, int sizeX, int sizeY, int sizeZ, BlockAt blockAt,
                      const TRX_Image *in, TRX_Image *out, int low, int high)
{
  const T *src = static_cast<const T *>(in->data);
  T *dst = static_cast<T *>(out->data);
  // A single-plane image is read on one plane whatever the block depth says.
  const int planes = in->zdim > 1 ? sizeZ : 1;
  for (int b = 0; b < count; ++b) {
    int corner[3];
    if (!blockAt(b, corner))
      continue;
    // The upper bounds are clipped to the image, so a block reaching past the far edge contributes
    // only the voxels that exist. Overlapping blocks simply write the same value again.
    for (int z = corner[2]; z < std::min(corner[2] + planes, in->zdim); ++z)
      for (int y = corner[1]; y < std::min(corner[1] + sizeY, in->ydim); ++y)
        for (int x = corner[0]; x < std::min(corner[0] + sizeX, in->xdim); ++x) {
          // The cast comes before the products so that the index of a large volume is computed in
          // size_t and does not overflow int.
          const size_t i = (static_cast<size_t>(z) * in->ydim + y) * in->xdim + x;
          const double v = src[i];
          // Both bounds are excluded: with low = 0 and high = 255, voxels of 0 and of 255 are not
          // copied and keep the value out was allocated with.
          if (low < v && v < high)
            dst[i] = src[i];
        }
  }
}

// The image of the active voxels (see WriteImageVoxelsActifs), written
// under fileName.
template <typename BlockAt>
void writeActiveVoxels(int count, int sizeX, int sizeY, int sizeZ, BlockAt blockAt,
                       const TRX_Image *image, const char *fileName, int low, int high)
{
  TRX_Image out{};
  if (TRX_InitAllocImage(&out, nullptr, image->xdim, image->ydim, image->zdim, image->vdim,
                         image->type) != 1)
    return;
  switch (image->type) {
  case TRX_TYPE_U8:
    copyActiveVoxels<uint8_t>(count, sizeX, sizeY, sizeZ, blockAt, image, &out, low, high);
    break;
  case TRX_TYPE_U16:
    copyActiveVoxels<uint16_t>(count, sizeX, sizeY, sizeZ, blockAt, image, &out, low, high);
    break;
  case TRX_TYPE_S16:
    copyActiveVoxels<int16_t>(count, sizeX, sizeY, sizeZ, blockAt, image, &out, low, high);
    break;
  default:
    // Float images end here, although the attribute functions accept them. The message does not
    // depend on the verbose switch, and no file is written.
    std::fputs("WriteImageVoxelsActifs: such image type not handled yet\n", stderr);
    TRX_FreeImage(&out);
    return;
  }
  out.vx = image->vx, out.vy = image->vy, out.vz = image->vz;
  TRX_WriteImage(&out, fileName);
  TRX_FreeImage(&out);
}

} // namespace

// Turns a matrix between millimetre coordinates into one between voxels: a is the voxel size on
// the output side, b on the input side. Each linear term is multiplied by b[j] / a[i], each
// translation only divided by a[i], so 6 mm with ax = 2 becomes 3 voxels. Each value depends only
// on the one at the same place, so A and B may share storage. Null or non-four-column arguments
// leave B untouched.
extern "C" void RealToVoxelMatrix(const TRX_Matrix *A, TRX_Matrix *B, double ax, double ay,
                                  double az, double bx, double by, double bz)
{
  if (A == nullptr || B == nullptr || A->cols != 4 || B->cols != 4 || A->data == nullptr ||
      B->data == nullptr)
    return;
  const double a[3] = {ax, ay, az}, b[3] = {bx, by, bz};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) B->data[i * 4 + j] = A->data[i * 4 + j] * b[j] / a[i];
    B->data[i * 4 + 3] = A->data[i * 4 + 3] / a[i];
  }
  // The last row is set, not converted: A is taken to be affine.
  B->data[12] = B->data[13] = B->data[14] = 0.0;
  B->data[15] = 1.0;
}

namespace {

// Root mean square of D (x, y, z, 1) over the given corners.
double rmsOverCorners(const char *name, const TRX_Matrix *newMatrix, const TRX_Matrix *oldMatrix,
                      const double (*corners)[3], int count, bool flat)
{
  if (!holds4x4(newMatrix) || !holds4x4(oldMatrix)) {
    say("%s: bad parameters\n ", name);
    return -1.0;
  }
  Local4x4 D;
  // D is the difference of the two matrices, so D x p is how far apart they send the corner p. Its
  // sign does not matter, as the results are squared.
  _sub_mat(oldMatrix, newMatrix, &D.matrix);
  // Clearing the third row leaves displacements along z out of the 2-D measure.
  if (flat)
    for (int j = 0; j < 4; ++j) D.values[8 + j] = 0.0;
  double sum = 0.0;
  for (int c = 0; c < count; ++c) {
    const double p[4] = {corners[c][0], corners[c][1], corners[c][2], 1.0};
    for (int i = 0; i < 4; ++i) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += D.values[i * 4 + k] * p[k];
      // Squares are summed over the components but divided only by the number of corners, so the
      // result is a distance. A plain shift of 3 in x and 4 in y adds 25 per corner and gives 5.
      // Two affine matrices share their last row, so the fourth component adds 0.
      sum += s * s;
    }
  }
  return std::sqrt(sum / count);
}

} // namespace

extern "C" double ComputeRMS_3D(double x0, double y0, double z0, double x1, double y1,
                                double z1, const TRX_Matrix *newMatrix,
                                const TRX_Matrix *oldMatrix)
{
  const double corners[8][3] = {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z0}, {x0, y1, z1},
                                {x1, y0, z0}, {x1, y0, z1}, {x1, y1, z0}, {x1, y1, z1}};
  return rmsOverCorners("ComputeRMS_3D", newMatrix, oldMatrix, corners, 8, false);
}

extern "C" double ComputeRMS_2D(double x0, double y0, double x1, double y1,
                                const TRX_Matrix *newMatrix, const TRX_Matrix *oldMatrix)
{
  const double corners[4][3] = {{x0, y0, 0}, {x0, y1, 0}, {x1, y0, 0}, {x1, y1, 0}};
  return rmsOverCorners("ComputeRMS_2D", newMatrix, oldMatrix, corners, 4, true);
}

extern "C" double ComputeRMS(double ex, double ey, double ez, int planes,
                             const TRX_Matrix *newMatrix, const TRX_Matrix *oldMatrix)
{
  // A single plane has no depth, so the eight corners would coincide in pairs; the 2-D form uses
  // four and ignores the z row.
  if (planes == 1)
    return ComputeRMS_2D(0.0, 0.0, ex, ey, newMatrix, oldMatrix);
  return ComputeRMS_3D(0.0, 0.0, 0.0, ex, ey, ez, newMatrix, oldMatrix);
}

extern "C" void WriteImageVoxelsActifs(const TRX_BlockMatchingParameters *, int count,
                                       const TRX_BlockSet *set, const TRX_Image *image,
                                       const char *fileName, int low, int high)
{
  if (set == nullptr || image == nullptr)
    return;
  // A set without pointers (the dense reference set) is in grid order.
  auto blockAt = [set](int b, int *corner) {
    // With pointers, the first count entries are taken in the order the pointers give, which need
    // not be the grid order.
    const TRX_Block *block = set->pointers != nullptr ? set->pointers[b] : &set->blocks[b];
    if (block == nullptr || block->valid != 1)
      return false;
    corner[0] = block->x, corner[1] = block->y, corner[2] = block->z;
    return true;
  };
  // count is capped by the size of the set. A set without blocks gives 0, and the image is then
  // written with no voxel copied.
  const int n = set->blocks != nullptr ? std::min(count, set->n_blocks) : 0;
  writeActiveVoxels(n, set->size_x, set->size_y, set->size_z, blockAt, image, fileName, low,
                    high);
}

void trx::WriteRecordVoxels(const ReferenceRecords &records, const TRX_Image *image,
                            const char *fileName, int low, int high)
{
  if (image == nullptr)
    return;
  const TRX_BlockSet &shape = records.shape;
  auto blockAt = [&records](int b, int *corner) {
    // The validity flag is found through the block's slot, not directly by the block number b.
    if (!(records.flags[records.SlotOf(b)] & ReferenceRecords::kValid))
      return false;
    const TRX_Block block = records.Block(b);
    corner[0] = block.x, corner[1] = block.y, corner[2] = block.z;
    return true;
  };
  writeActiveVoxels(static_cast<int>(records.count), shape.size_x, shape.size_y,
                    shape.size_z, blockAt, image, fileName, low, high);
}

extern "C" int Resample_ImageFlo_matrix(TRX_Transformation *Tlocal, TRX_Transformation *T,
                                        const TRX_Matrix *S, const TRX_Image *floating,
                                        TRX_Image *R, int iteration, const char *caller)
{
  // Receives the inverse of the local matrix, which leads from voxels of R back to the floating
  // image, the direction needed to fill R voxel by voxel. After a failure, the same storage is
  // scratch for handBack.
  Local4x4 inverse;
  // A matrix that cannot be inverted maps the whole grid onto a plane or a
  // line: refuse it rather than resample through a meaningless inverse.
  const bool ok = _inverse_mat(Tlocal->matrix_voxel_to_voxel_Ref->data, inverse.values) == 4;
  if (!ok)
    say("%s: transformation matrix is not invertible\n", caller);
  if (ok && TRX_Reech3DTriLin4x4(floating, R, inverse.values) == 1)
    return 1;
  if (ok)
    say("%s: unable to subsample floating image\n", caller);
  // At iteration 0 the local matrix is still S x T as on entry, so T already holds the right
  // estimate. Later, the increments gathered so far would be lost without this. Returns 1 when R
  // is filled, 0 otherwise.
  if (iteration > 0)
    handBack(S, Tlocal, T, inverse.values, caller);
  return 0;
}

extern "C" int Resample_ImageFlo(TRX_Transformation *Tlocal, TRX_Transformation *T,
                                 const TRX_Matrix *S, const TRX_Matrix *initial,
                                 const TRX_Image *floating,
                                 TRX_Image *R, int iteration, const char *caller)
{
  if (Tlocal == nullptr || T == nullptr)
    return 0;
  // The spline kind resamples through T and initial and ignores Tlocal; the matrix kind resamples
  // through Tlocal and ignores initial.
  if (T->type == TRX_TRANSFORMATION_SPLINE)
    return Resample_ImageFlo_spline(T, S, initial, floating, R, caller);
  return Resample_ImageFlo_matrix(Tlocal, T, S, floating, R, iteration, caller);
}

// Returns 1 when the level ends normally and -1 on failure. For the matrix kind, T's
// voxel-to-voxel matrix is written only on the way out, after a failure too if at least one
// iteration was completed, while its real-to-real matrix is read after each estimation as that
// iteration's increment. p->sub is overwritten with level.
extern "C" int Block_Matching(const TRX_Image *M, const TRX_Image *floating, int floatingType,
                              const TRX_Matrix *S, TRX_Transformation *T,
                              const TRX_Matrix *initial, TRX_BlockMatchingParameters *p,
                              int level)
{
  if (M == nullptr || floating == nullptr || T == nullptr || p == nullptr)
    return -1;
  // The spline kind improves T's spline; the matrices serve the matrix kind.
  const bool spline = T->type == TRX_TRANSFORMATION_SPLINE;
  if (!holds4x4(T->matrix_voxel_to_voxel_Ref) || (S != nullptr && !holds4x4(S))) {
    say("%s: bad transformation or subsampling matrix\n", kName);
    return -1;
  }
  LevelWork w;
  w.local = spline ? transform_new_spline() : transform_new_matrix();
  if (w.local == nullptr)
    return -1;
  if (!spline && _alloc_mat(&w.m2, 4, 4) != 1) {
    say("%s: unable to allocate matrix #2\n", kName);
    return -1;
  }
  // This is the running estimate, from floating voxels to the level's grid. It has its own
  // storage, apart from T's matrix.
  TRX_Matrix *current = w.local->matrix_voxel_to_voxel_Ref;
  // S is applied after T, bringing T's full-resolution result onto the level's grid; handBack
  // undoes this product.
  if (S != nullptr && !spline)
    _mult_mat(S, T->matrix_voxel_to_voxel_Ref, current);
  else if (!spline)
    _copy_mat(T->matrix_voxel_to_voxel_Ref, current);

  // R is resampled through the matrix at every iteration before it is
  // read: it is not cleared first (the resampling writes one value per
  // voxel of a scalar image).
  if ((floating->vdim == 1 && !spline ? TRX_InitAllocImageForOverwrite : TRX_InitAllocImage)(
          &w.resampled, "image_flo_sub.kes.gz", M->xdim, M->ydim, M->zdim, floating->vdim,
          floatingType) != 1) {
    say("%s: unable to allocate subsampled image\n", kName);
    return -1;
  }
  // The matrix kind works in voxels, so R gets unit voxels here and the field is scaled by M's
  // voxel sizes after the search.
  w.resampled.vx = w.resampled.vy = w.resampled.vz = 1.0;
  // The spline is defined in millimetres of M's grid: warping R by it needs
  // R's voxels measured as M's.
  if (spline)
    w.resampled.vx = M->vx, w.resampled.vy = M->vy, w.resampled.vz = M->vz;
  const double vx = M->vx, vy = M->vy, vz = M->vz;
  char name[64];
  if (p->write_images == 1) {
    std::snprintf(name, sizeof name, "ref_py_%d.kes.gz", level);
    if (TRX_WriteImage(M, name) != 1) {
      say("%s: unable to write subsampled reference image\n", kName);
      return -1;
    }
  }
  // The dense reference blocks are kept as compact records (what the
  // search and the measures read), never as whole blocks.
  if (trx::AllocateLevelBlocks(&w.field, &w.floating, &w.reference, &w.resampled, M, p) != 1) {
    say("%s: unable to allocate field and blocks\n", kName);
    return -1;
  }
  w.blocks = true;
  if (!w.records.Reset(w.reference, p->measure_type)) {
    say("%s: unable to allocate field and blocks\n", kName);
    return -1;
  }
  // The reference attributes are computed once, before the loop, because M does not change between
  // iterations. A result below 1 covers an empty set as well as the error codes.
  if (trx::CalculAttributsRecords(M, &w.records, p->low_threshold_ref, p->high_threshold_ref,
                                  static_cast<float>(p->bl_pourcent_out_ref), p) < 1) {
    say("%s: unable to pre-compute reference blocks attributes\n", kName);
    return -1;
  }
  if (p->trace_file != nullptr) {
    std::fprintf(p->trace_file, "Nombre de blocs_ref actifs\t=\t%d\n",
                 w.records.shape.n_active);
    std::fflush(p->trace_file);
  }
  if (p->write_def == 1 || p->write_images == 1) {
    std::snprintf(name, sizeof name, "blocs_actifs_ref_py_%d.kes.gz", level);
    trx::WriteRecordVoxels(w.records, M, name, p->low_threshold_ref, p->high_threshold_ref);
  }
  // The RMS test stops the loop once an iteration moves the corners by no more than a third of the
  // smallest voxel side: voxels of 1.5 x 1.5 x 3 mm give 0.5 mm.
  const double threshold = std::min({vx, vy, vz}) / 3.0;
  p->sub = level;
  if (!spline && _alloc_mat(&w.m3, 4, 4) != 1) {
    say("%s: unable to allocate matrix #3\n", kName);
    return -1;
  }
  if (_alloc_mat(&w.m5, 4, 4) != 1) {
    say("%s: unable to allocate matrix #5\n", kName);
    return -1;
  }

  int it = 0;
  // Common failure exit of the iterations: the estimate of the iterations
  // already made goes back to T.
  auto failure = [&]() {
    // With it at 0 no increment has been composed, and T's voxel matrix is still the one given by
    // the caller. A failure in the third iteration hands back the estimate made by the first two.
    if (it > 0 && !spline)
      handBack(S, w.local, T, w.m2.data, kName);
    return -1;
  };
  double r = 0.0;
  // Replaced only when rms_test is 1. With another nonzero value the stop test compares the
  // threshold with this 100.
  double rms = 100.0;
  // The exits are inside the body, so one iteration runs even if p->iterations is 0 or less.
  for (;; ++it) {
    FILE *line = p->trace_file != nullptr ? p->trace_file : stderr;
    std::fprintf(line, "                    Iteration %d       Niveau %d      Taille %dx%dx%d\n",
                 it + 1, level, M->xdim, M->ydim, M->zdim);
    std::fflush(line);
    // The comparison is bit for bit: a matrix differing only by rounding, or by the sign of a
    // zero, counts as new and merely costs another resampling.
    const bool again = !spline && w.resampledOnce &&
                       std::memcmp(w.resampledWith, current->data, sizeof w.resampledWith) == 0;
    if (!again) {
      w.resampledOnce = false;
      // The remembered search results belong to the old content of R and must go before R is
      // filled again.
      w.memo.Forget();
      if (Resample_ImageFlo(w.local, T, S, initial, floating, &w.resampled, it, kName) != 1) {
        if (!spline)
          return failure();
        std::printf("The Resampling didn't work out.\n");
        return -1;
      }
      if (!spline) {
        // Recorded only after the resampling succeeded, so the saved matrix always describes what
        // R holds.
        std::memcpy(w.resampledWith, current->data, sizeof w.resampledWith);
        w.resampledOnce = true;
      }
    }
    if (spline && Spline_Write_Iteration_Images(T, &w.resampled, M, level, it) != 1)
      return -1;
    if (it == 0 && p->write_images == 1) {
      std::snprintf(name, sizeof name, "flo_py_%d.kes.gz", level);
      if (TRX_WriteImage(&w.resampled, name) != 1) {
        say("%s: unable to write resampled floating image\n", kName);
        return failure();
      }
    }
    // Kept before the increment is composed, for the RMS comparison at the end of this iteration.
    if (p->rms_test == 1 && !spline)
      _copy_mat(current, &w.m3);
    // The attributes of the same R are those the blocks hold: only the
    // count of valid blocks, which the selection narrows, is set again.
    if (!again) {
      w.counted = CalculAttributsBlocs(&w.resampled, &w.floating, p->low_threshold_flo,
                                       p->high_threshold_flo,
                                       static_cast<float>(p->bl_pourcent_out_flo), p);
      w.activeAfterAttributes = w.floating.n_active;
    } else {
      w.floating.n_active = w.activeAfterAttributes;
    }
    const int counted = w.counted;
    if (counted < 1) {
      say("%s: unable to pre-compute floating blocks attributes\n", kName);
      return failure();
    }
    if (p->trace_file != nullptr) {
      std::fprintf(p->trace_file, "Nombre de blocs_flo\t=\t%d\t, actifs apres seuils\t=\t%d\n",
                   counted, w.floating.n_active);
      std::fflush(p->trace_file);
    }
    // Run on repeated iterations too, since n_active has just been set back to its value before
    // selection.
    Select_Blocks_By_Variance(&w.floating, p);
    if (it == 0 && (p->write_def == 1 || p->write_images == 1)) {
      std::snprintf(name, sizeof name, "blocs_actifs_flo_py_%d.kes.gz", level);
      WriteImageVoxelsActifs(p, w.floating.n_active, &w.floating, &w.resampled, name,
                             p->low_threshold_flo, p->high_threshold_flo);
    }
    if (spline)
      TRX_WriteImage(M, "image_ref_sub.kes");
    // The spline kind gets no memo: its changes are not visible in the matrix that is compared
    // above, so a repeated R would not be detected.
    trx::SearchField(&w.field, &w.resampled, &w.floating, M, w.records, p,
                     spline ? nullptr : &w.memo);
    if (p->trace_file != nullptr && !spline) {
      std::fprintf(p->trace_file, "Nombre de voxels apparies : %d\n", w.field.n_pairs);
      std::fflush(p->trace_file);
    }
    if (w.field.n_pairs < 1 && spline) {
      std::printf(" empty displacement field\n");
      return -1;
    }
    if (w.field.n_pairs < 1) {
      say("%s: empty displacement field\n", kName);
      return failure();
    }
    // The estimation works in millimetres, so this must come between the search and everything
    // below that reads the field.
    if (!fieldToMillimetres(&w.field, vx, vy, vz)) {
      say("%s: such field type not handled in switch\n", kName);
      return failure();
    }
    if (spline)
      Spline_Residual_Field(&w.field, T);
    // Writes the increment into T, while the running estimate stays in current. The last argument
    // is 1 on the first iteration only. A result of 0 or less means failure; for a similitude the
    // last value is printed as the scale.
    r = Trsf_Estimation(T, &w.field, p, it == 0 ? 1 : 0);
    if (spline && w.field.type == TRX_FIELD_2D)
      Show_estimate_error2D(transform_get_spline(T), &w.field);
    else if (spline)
      Show_estimate_error3D(transform_get_spline(T), &w.field);
    if (r <= 0.0 && spline) {
      std::printf("the transformation estimation with the splines didn't work out");
      return -1;
    }
    if (r <= 0.0) {
      say("%s: incremental transformation computation failed\n", kName);
      return failure();
    }
    if (p->write_def == 1 && it == 0) {
      char script[64];
      // The same name as the image of active floating blocks written above, which exists because
      // write_def also triggers it.
      std::snprintf(name, sizeof name, "blocs_actifs_flo_py_%d.kes.gz", level);
      std::snprintf(script, sizeof script, "def_%d.m", level);
      CreateFileDef(&w.field, name, script);
    }
    if (spline) {
      // The estimation has already updated T's spline.
      if (it + 1 >= p->iterations)
        break;
      continue;
    }
    // The increment goes from R's grid to M's, which have the same voxel sizes, hence vx, vy, vz
    // on both sides. Only the translation changes when the voxels are cubic: 3 mm with sides of
    // 1.5 mm becomes 2 voxels.
    RealToVoxelMatrix(transform_get_matrix_real_to_real(T), &w.m5, vx, vy, vz, vx, vy, vz);
    // The field was measured on the image already resampled through current, so the increment is
    // applied after it, on the left. The product goes to m2 so that current survives if the result
    // is rejected.
    _mult_mat(&w.m5, current, &w.m2);
    if (!invertible(w.m2.data)) {
      // Keep the last estimate that can resample the floating image.
      say("%s: estimated transformation is not invertible, iteration ignored\n", kName);
      if (it == 0)
        return failure();
      // Leaves by the normal end, so the previous estimate is handed back and the level returns 1.
      break;
    }
    _copy_mat(&w.m2, current);
    if (p->rms_test == 1) {
      // Corners in voxels of M, displacements measured in millimetres.
      Local4x4 now, before;
      scaleRows(current, vx, vy, vz, &now);
      scaleRows(&w.m3, vx, vy, vz, &before);
      // The corners are the first and last voxel indices: a width of 256 gives x from 0 to 255.
      rms = ComputeRMS(M->xdim - 1, M->ydim - 1, M->zdim - 1, M->zdim, &now.matrix,
                       &before.matrix);
    }
    if (it + 1 >= p->iterations)
      break;
    // Written as a negation so that an RMS that is not a number also ends the loop.
    if (p->rms_test != 0 && !(threshold < rms))
      break;
  }
  std::fputs("\n", stderr);
  if (p->transformation_type == TRX_TRSF_SIMILITUDE)
    std::fprintf(stderr, "echelle = %f\n", r);
  // m2 can serve as scratch here because the accepted estimate has been copied into the local
  // matrix.
  if (!spline)
    handBack(S, w.local, T, w.m2.data, kName);
  return 1;
}
