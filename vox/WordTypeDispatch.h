// One switch from a run-time word type to compile-time code.
//
// A per-type operation is written once as a generic lambda or function
// template and instantiated for every word type by dispatchWordType:
//
//   dispatchWordType(image->wordType, [&](auto tag) {
//     using T = ComponentOf<decltype(tag)::value>;
//     loop(static_cast<T*>(image->data), count);
//   });
//
// Types 6 and 7 map to the same 32-bit component types as 4 and 5, so they
// share those instantiations.  Include this header from .cpp files only.
#ifndef VOX_WORDTYPEDISPATCH_H
#define VOX_WORDTYPEDISPATCH_H

#include "vox/WordType.h"

#include <cstdint>
#include <type_traits>

namespace vox {

// Component: the C++ type of one component.  components: components per
// voxel, 0 when the image decides (the vector types).
template <WORD_TYPE W> struct WordTypeTraits;

#define VOX_WORD_TYPE_TRAITS(W, C, N)                   \
  template <> struct WordTypeTraits<W> {                \
    using Component = C;                                \
    static constexpr unsigned components = N;           \
  }
VOX_WORD_TYPE_TRAITS(WT_UNSIGNED_CHAR, uint8_t, 1);
VOX_WORD_TYPE_TRAITS(WT_SIGNED_CHAR, int8_t, 1);
VOX_WORD_TYPE_TRAITS(WT_UNSIGNED_SHORT, uint16_t, 1);
VOX_WORD_TYPE_TRAITS(WT_SIGNED_SHORT, int16_t, 1);
VOX_WORD_TYPE_TRAITS(WT_UNSIGNED_INT, uint32_t, 1);
VOX_WORD_TYPE_TRAITS(WT_SIGNED_INT, int32_t, 1);
VOX_WORD_TYPE_TRAITS(WT_UNSIGNED_LONG, uint32_t, 1);
VOX_WORD_TYPE_TRAITS(WT_SIGNED_LONG, int32_t, 1);
VOX_WORD_TYPE_TRAITS(WT_FLOAT, float, 1);
VOX_WORD_TYPE_TRAITS(WT_DOUBLE, double, 1);
VOX_WORD_TYPE_TRAITS(WT_RGB, uint8_t, 3);
VOX_WORD_TYPE_TRAITS(WT_RGBA, uint8_t, 4);
VOX_WORD_TYPE_TRAITS(WT_FLOAT_VECTOR, float, 0);
VOX_WORD_TYPE_TRAITS(WT_DOUBLE_VECTOR, double, 0);
#undef VOX_WORD_TYPE_TRAITS

template <WORD_TYPE W> using ComponentOf = typename WordTypeTraits<W>::Component;

template <WORD_TYPE W> using WordTypeTag = std::integral_constant<WORD_TYPE, W>;

// Calls f(WordTypeTag<type>{}) and returns true; returns false without
// calling f when type is no word type.
template <class F> bool dispatchWordType(WORD_TYPE type, F&& f)
{
  switch (type) {
    case WT_UNSIGNED_CHAR: f(WordTypeTag<WT_UNSIGNED_CHAR>{}); return true;
    case WT_SIGNED_CHAR: f(WordTypeTag<WT_SIGNED_CHAR>{}); return true;
    case WT_UNSIGNED_SHORT: f(WordTypeTag<WT_UNSIGNED_SHORT>{}); return true;
    case WT_SIGNED_SHORT: f(WordTypeTag<WT_SIGNED_SHORT>{}); return true;
    case WT_UNSIGNED_INT: f(WordTypeTag<WT_UNSIGNED_INT>{}); return true;
    case WT_SIGNED_INT: f(WordTypeTag<WT_SIGNED_INT>{}); return true;
    case WT_UNSIGNED_LONG: f(WordTypeTag<WT_UNSIGNED_LONG>{}); return true;
    case WT_SIGNED_LONG: f(WordTypeTag<WT_SIGNED_LONG>{}); return true;
    case WT_FLOAT: f(WordTypeTag<WT_FLOAT>{}); return true;
    case WT_DOUBLE: f(WordTypeTag<WT_DOUBLE>{}); return true;
    case WT_RGB: f(WordTypeTag<WT_RGB>{}); return true;
    case WT_RGBA: f(WordTypeTag<WT_RGBA>{}); return true;
    case WT_FLOAT_VECTOR: f(WordTypeTag<WT_FLOAT_VECTOR>{}); return true;
    case WT_DOUBLE_VECTOR: f(WordTypeTag<WT_DOUBLE_VECTOR>{}); return true;
  }
  return false;
}

}  // namespace vox

#endif
