// Shared by the kernels' .cpp files: the switch over the scalar word types,
// the storage type shared by the word types of one element width, and the
// reading of a bound or value voxel.  Include from .cpp files only.
#ifndef VOX_KERNELS_SCALARDISPATCH_H
#define VOX_KERNELS_SCALARDISPATCH_H

#include "vox/Voxel.h"
#include "vox/WordTypeDispatch.h"

#include <cstdint>
#include <type_traits>

namespace vox {
namespace kernels {

// Calls f(WordTypeTag<type>{}) for the scalar word types 0 to 9 and returns
// true; returns false for any other type without calling f.
template <class F> bool dispatchScalarType(WORD_TYPE type, F&& f)
{
  if (type > WT_DOUBLE) return false;
  return dispatchWordType(type, [&](auto tag) {
    if constexpr (decltype(tag)::value <= WT_DOUBLE) f(tag);
  });
}

// The element type a value is stored as: word types of one width share it,
// since storing a signed value's bits and its unsigned twin's is the same.
template <class T, bool = std::is_integral_v<T>> struct StorageOf {
  using type = T;
};
template <class T> struct StorageOf<T, true> {
  using type = std::make_unsigned_t<T>;
};
template <class T> using StorageOfT = typename StorageOf<T>::type;

// The bits of a value in its storage type.
template <class T> StorageOfT<T> storageBits(T value) { return static_cast<StorageOfT<T>>(value); }

// The value of a voxel expected of class V.  A voxel of another class gives
// its value as V takes a real, and a missing one gives 0, so that a wrong
// argument yields a defined value rather than a null access.
template <class V> typename V::Component valueOf(const Voxel* voxel)
{
  if (const V* exact = dynamic_cast<const V*>(voxel)) return exact->value;
  V converted;
  if (voxel) converted.setValue(voxel->getValue());
  return converted.value;
}

}  // namespace kernels
}  // namespace vox

#endif
