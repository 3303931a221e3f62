// The column images of the global classification: every exam date enters
// one EM run as a block of one long 1 x 1 x (N x D) image per channel, block
// d holding voxel (x, y, z) of date d at d N + (z Y + y) X + x.
#pragma once

#include "vox/Kestrane.h"

#include <memory>
#include <string>

namespace baesteps {

// A zeroed column of `blocks` blocks of `voxels` voxels, voxel size 1 mm;
// throws vox::Exception when the length does not fit an image's z size.
std::unique_ptr<vox::Kestrane> MakeColumn(size_t voxels, size_t blocks, vox::WORD_TYPE type);

// Copies the voxels of image, which must be scalar, of the column's word
// type and of `voxels` voxels, into block `block` of blocks of that size;
// throws vox::Exception naming `name` otherwise.
void CopyIntoBlock(vox::Kestrane& column, size_t voxels, size_t block, const vox::Kestrane& image,
                   const std::string& name);

}  // namespace baesteps
