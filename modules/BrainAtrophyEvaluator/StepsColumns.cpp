/*
 * Builds the long images that hold one block of voxels per date. A zeroed column is allocated for
 * all blocks first, then each image is copied into the block its number selects.
 */
#include "modules/BrainAtrophyEvaluator/StepsColumns.h"

#include "vox/Exception.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace baesteps {

std::unique_ptr<vox::Kestrane> MakeColumn(size_t voxels, size_t blocks, vox::WORD_TYPE type)
{
  // Dividing the limit keeps the test itself from overflowing, and the zero test before it
  // prevents a division by zero. With 256 blocks, 16777215 voxels pass and 16777216 throw.
  if (voxels == 0 || blocks == 0 || voxels > std::numeric_limits<uint32_t>::max() / blocks)
    throw vox::Exception("baesteps::MakeColumn", std::to_string(blocks) + " dates of " + std::to_string(voxels) +
                                                  " voxels do not fit in one image");
  return std::make_unique<vox::Kestrane>(1u, 1u, static_cast<unsigned>(voxels * blocks), type, 1u, VM_SCALAR, 1.0f,
                                         1.0f, 1.0f);
}

void CopyIntoBlock(vox::Kestrane& column, size_t voxels, size_t block, const vox::Kestrane& image,
                   const std::string& name)
{
  if (image.wordType != column.wordType || image.vdim != 1 || image.voxelCount() != voxels)
    throw vox::Exception("baesteps::CopyIntoBlock", name + " is not an image of " + std::to_string(voxels) +
                                                     " voxels of word type " +
                                                     std::to_string(static_cast<int>(column.wordType)));
  // Blocks count from 0: in a column of 300 voxels with blocks of 100, block 2 ends at 300 and
  // passes, block 3 would need 400.
  if ((block + 1) * voxels > column.voxelCount())
    throw vox::Exception("baesteps::CopyIntoBlock", "no block " + std::to_string(block) + " in the column");
  const size_t bytes = voxels * column.wordSize();
  std::memcpy(static_cast<char*>(column.data) + block * bytes, image.data, bytes);
}

}  // namespace baesteps
