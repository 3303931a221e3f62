// The bridge between the images of the modules and the block-matching
// registration library: register a floating image onto a reference image,
// resample an image through a stored matrix, copy the voxels of one image
// into another.
//
// The result matrix maps a voxel position (x, y, z, 1) of the reference (or
// result) image to the position in the floating image whose value that voxel
// takes: the inverse of the engine's floating-to-reference voxel matrix.  The
// modules store it in ".trsf" files that later runs trust, so a step that
// fails throws and hands back no matrix.
//
// Side effect the callers rely on: the images passed in end in word type 8
// (float), holding whole numbers 0 .. 65535 after registerKes and
// resampleKes.  Every failure throws vox::Exception, with the function's
// signature as its location.
#ifndef TARN_REGISTRATION_H
#define TARN_REGISTRATION_H

#include "blockmatching/TRX_Matrix.h"
#include "vox/Kestrane.h"

namespace tarn {

// Registers floating onto reference by pyramidal block matching from level
// `highestLevel` down to `lowestLevel`, `iterations` per level, with
// transformation type 1 (rigid) or 3 (affine); writes the resampled floating
// image into result (which must have the reference's dimensions and may be
// the floating image itself) and the 4 x 4 result matrix into matrix (empty,
// or already 4 x 4, which is then overwritten).  Pulses the progress sink.
void registerKes(vox::Kestrane* reference, vox::Kestrane* floating, vox::Kestrane* result,
                 TRX_Matrix* matrix, int highestLevel, int lowestLevel, int iterations,
                 int transformationType);

// Resamples floating into result (whose geometry is kept) through a result
// matrix, in whole numbers 0 .. 65535 (resampleKes) or in float
// (resampleKesFloat).
void resampleKes(vox::Kestrane* floating, vox::Kestrane* result, const TRX_Matrix* matrix);
void resampleKesFloat(vox::Kestrane* floating, vox::Kestrane* result, const TRX_Matrix* matrix);
// The values of resampleKes, with both images ending in word type 2
// (unsigned short) instead of float: the trilinear kernel then runs on the
// images' own buffers, with no working copies.  Images of more than one
// component or beyond 32-bit sizes, and matrices other than 4 x 4, take
// resampleKes and the conversion after it.
void resampleKesU16(vox::Kestrane* floating, vox::Kestrane* result, const TRX_Matrix* matrix);

// Copies the voxels and voxel sizes of source into destination: both must
// have the same dimensions, component count ("Arguments size mismatch") and
// word type ("Argument type mismatch (Type_in <> type_out)").
void copyKes(const vox::Kestrane* source, vox::Kestrane* destination);

}  // namespace tarn

#endif
