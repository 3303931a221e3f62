// Defined conversions of reals into integer words.
//
// A double outside an integer's range, or NaN, cannot be cast to it in
// C++.  Where a word is meant to keep the low-order bits of a truncated
// real, the real is first truncated toward zero into 64 bits (saturating
// beyond that range, NaN giving 0), then the low bits are kept.
#ifndef VOX_WORDCONVERSION_H
#define VOX_WORDCONVERSION_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vox {

inline int64_t truncateToInt64(double x)
{
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// The low-order bits of i in the integer type T.
template <class T> T wrapToWord(int64_t i)
{
  static_assert(std::is_integral_v<T>, "an integer word");
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<uint64_t>(i)));
}

// x truncated toward zero, low-order bits kept.
template <class T> T truncateToWord(double x) { return wrapToWord<T>(truncateToInt64(x)); }

}  // namespace vox

#endif
