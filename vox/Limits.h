// Value limits and tolerances of the image library.
//
// Limits<T>::min() and max() are the lowest and highest values of a voxel
// component type; for float and double the lowest is minus the largest
// finite value, not the smallest positive one.  epsilon<T> is the tolerance
// of comparisons against zero or the identity: 1e-12 for double, 1e-6 for
// float.
#ifndef VOX_LIMITS_H
#define VOX_LIMITS_H

#include <limits>
#include <type_traits>

namespace vox {

template <class T>
struct Limits {
  static_assert(std::is_arithmetic_v<T>, "Limits of a numeric type");
  static constexpr T min() { return std::numeric_limits<T>::lowest(); }
  static constexpr T max() { return std::numeric_limits<T>::max(); }
};

template <class T>
struct EpsilonOf;  // only the floating types have a tolerance
template <>
struct EpsilonOf<double> {
  static constexpr double value = 1e-12;
};
template <>
struct EpsilonOf<float> {
  static constexpr float value = 1e-6f;
};

template <class T>
inline constexpr T epsilon = EpsilonOf<T>::value;

}  // namespace vox

#endif
