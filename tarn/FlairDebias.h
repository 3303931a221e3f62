// Block debiasing of the T2-FLAIR image.
//
// Blocks of bx x by x bz voxels centred on a lattice (centres from the half
// size h = b / 2 while c < n - h, in steps s) compare the local mean of grey
// or white matter with its mean over the working mask; each working-mask
// voxel is rescaled by the average of target / block mean over the used
// blocks that cover it.  A block uses grey matter when the grey-matter
// fraction of its tissue voxels is above t, else white matter, and is used
// when that tissue has more than bx by bz / 8 voxels in it, a non-zero sum
// and a mean within a ratio of 3 of the target.  The diagnostic images count,
// per voxel, the used blocks that cover it and the share of them in which it
// is brighter than the block mean plus k standard deviations of its tissue.
//
// Written files, in this order, under the prefix:
//   "_nobias.kes.gz"     the corrected image, clamped to 0..65535, unsigned 16-bit
//   "_quotient.kes.gz"   used blocks covering the voxel (float)
//   "_threshold.kes.gz"  share of them in which the voxel is above threshold
//   "_gmNumber.kes.gz"   grey-matter fraction at the block centres
//   "_wmNumber.kes.gz"   white-matter fraction at the block centres
//   "_bias.kes.gz"       corrected / input value (1 outside the correction)
#ifndef TARN_FLAIRDEBIAS_H
#define TARN_FLAIRDEBIAS_H

#include "vox/Kestrane.h"

#include <string>

namespace tarn {

// The FLAIR image is unsigned 16-bit, the grey-matter, white-matter and
// working masks unsigned 8-bit, all of one size; the block sizes are odd and
// at least 1, the steps at least 1.  Any other input prints its message and
// throws vox::Exception before any file is written.  The inputs are left
// unchanged.  Exceptions of vox::Kestrane::write pass through; the files
// written before remain.  Same bytes for any number of threads; pulses the
// progress sink per block plane and per pass.
void debiasFlairByBlocks(const vox::Kestrane* flair, const vox::Kestrane* gm, const vox::Kestrane* wm,
                         const vox::Kestrane* mask, std::string prefix, int bx, int by, int bz,
                         int sx, int sy, int sz, float k, float t);

}  // namespace tarn

#endif
