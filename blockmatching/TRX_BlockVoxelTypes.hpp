// The image types that the block functions handle (unsigned 8-bit, unsigned
// 16-bit, signed 16-bit and float) and the one switch that turns a type
// code into compile-time code:
//
//   DispatchBlockVoxelType(image->type, [&](auto tag) {
//     using T = typename decltype(tag)::type;
//     loop(static_cast<const T *>(image->data), ...);
//   });
//
// C++ only; include it from .cpp files.
#ifndef LUMIVEX_BLOCKMATCHING_TRX_BLOCKVOXELTYPES_HPP
#define LUMIVEX_BLOCKMATCHING_TRX_BLOCKVOXELTYPES_HPP

#include <cstdint>

#include "blockmatching/TRX_Image.h"

namespace trx {

template <class T> struct VoxelTag {
  using type = T;
};

// Calls f(VoxelTag<T>{}) and returns true for a handled type code; returns
// false without calling f for any other.
template <class F> bool DispatchBlockVoxelType(int type, F &&f)
{
  switch (type) {
  case TRX_TYPE_U8:
    f(VoxelTag<uint8_t>{});
    return true;
  case TRX_TYPE_U16:
    f(VoxelTag<uint16_t>{});
    return true;
  case TRX_TYPE_S16:
    f(VoxelTag<int16_t>{});
    return true;
  case TRX_TYPE_FLOAT:
    f(VoxelTag<float>{});
    return true;
  default:
    return false;
  }
}

} // namespace trx

#endif
