// The word types of a voxel image: what one voxel of an image is made of.
//
// Types 6 and 7 hold 32-bit integers, exactly as 4 and 5: they differ from
// them only in their number, and every operation handles them as 4 and 5.
#ifndef VOX_WORDTYPE_H
#define VOX_WORDTYPE_H

#include <cstdint>

namespace vox {

enum WORD_TYPE : uint32_t {
  WT_UNSIGNED_CHAR = 0,
  WT_SIGNED_CHAR = 1,
  WT_UNSIGNED_SHORT = 2,
  WT_SIGNED_SHORT = 3,
  WT_UNSIGNED_INT = 4,
  WT_SIGNED_INT = 5,
  WT_UNSIGNED_LONG = 6,  // 32-bit, as WT_UNSIGNED_INT
  WT_SIGNED_LONG = 7,    // 32-bit, as WT_SIGNED_INT
  WT_FLOAT = 8,
  WT_DOUBLE = 9,
  WT_RGB = 10,           // three unsigned bytes R, G, B
  WT_RGBA = 11,          // four unsigned bytes R, G, B, A
  WT_FLOAT_VECTOR = 12,  // v floats per voxel (v >= 2)
  WT_DOUBLE_VECTOR = 13  // v doubles per voxel (v >= 2)
};

// Bytes per component of a word type; 0 for a value that is no word type.
constexpr unsigned wordTypeSize(WORD_TYPE type)
{
  switch (type) {
    case WT_UNSIGNED_CHAR: case WT_SIGNED_CHAR: case WT_RGB: case WT_RGBA: return 1;
    case WT_UNSIGNED_SHORT: case WT_SIGNED_SHORT: return 2;
    case WT_UNSIGNED_INT: case WT_SIGNED_INT: case WT_UNSIGNED_LONG: case WT_SIGNED_LONG:
    case WT_FLOAT: case WT_FLOAT_VECTOR: return 4;
    case WT_DOUBLE: case WT_DOUBLE_VECTOR: return 8;
  }
  return 0;
}

}  // namespace vox

#endif
