// 26-connected components of the non-zero voxels of an unsigned 8-bit or
// 16-bit volume, two voxels joining only when they hold the same value: the
// objects of a binary mask, or the lesions of each label of a label volume,
// all found in one pass.
#ifndef TARN_COMPONENTS26_H
#define TARN_COMPONENTS26_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn {

// labels[i] is 0 where values[i] is 0, else the number (1, 2, ...) of its
// component, numbered in scan order of each component's first voxel (x
// fastest, then y, then z).  Returns the number of components.  The volume
// holds fewer than 2^32 voxels.
template <class T>
uint32_t components26(const T* values, std::size_t nx, std::size_t ny, std::size_t nz,
                      std::vector<uint32_t>& labels);

extern template uint32_t components26<uint8_t>(const uint8_t*, std::size_t, std::size_t, std::size_t,
                                               std::vector<uint32_t>&);
extern template uint32_t components26<uint16_t>(const uint16_t*, std::size_t, std::size_t, std::size_t,
                                                std::vector<uint32_t>&);

}  // namespace tarn

#endif
