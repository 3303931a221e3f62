#include "vox/kernels/Arithmetic.h"

#include "vox/Kestrane.h"
#include "vox/WordConversion.h"
#include "vox/WordTypeDispatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vox {

namespace {

const char* const kMismatch = "another image type was expected in this method";

template <class T> struct Element {
  using type = T;
};

// Calls f(Element<T>{}) with the element type of a word type (colours are
// bytes, vectors floats or doubles); false for a value that is no word type.
template <class F> bool dispatchElement(WORD_TYPE type, F&& f)
{
  switch (type) {
    case WT_UNSIGNED_CHAR: case WT_RGB: case WT_RGBA: f(Element<uint8_t>{}); return true;
    case WT_SIGNED_CHAR: f(Element<int8_t>{}); return true;
    case WT_UNSIGNED_SHORT: f(Element<uint16_t>{}); return true;
    case WT_SIGNED_SHORT: f(Element<int16_t>{}); return true;
    case WT_UNSIGNED_INT: case WT_UNSIGNED_LONG: f(Element<uint32_t>{}); return true;
    case WT_SIGNED_INT: case WT_SIGNED_LONG: f(Element<int32_t>{}); return true;
    case WT_FLOAT: case WT_FLOAT_VECTOR: f(Element<float>{}); return true;
    case WT_DOUBLE: case WT_DOUBLE_VECTOR: f(Element<double>{}); return true;
  }
  return false;
}

bool isScalar(WORD_TYPE t) { return t <= WT_DOUBLE; }
bool isColour(WORD_TYPE t) { return t == WT_RGB || t == WT_RGBA; }
bool isVector(WORD_TYPE t) { return t == WT_FLOAT_VECTOR || t == WT_DOUBLE_VECTOR; }

// A real stored into an element: integers truncated toward zero keeping the
// low-order bits, floats rounded to the nearest.
template <class T> T fromReal(double r)
{
  if constexpr (std::is_integral_v<T>) return truncateToWord<T>(r);
  else return static_cast<T>(r);
}

// A value of the second image in the first image's integer element type:
// integers sign- or zero-extended and cut to the low-order bits, reals
// truncated.
template <class A, class S> A toInteger(S s)
{
  if constexpr (std::is_integral_v<S>) return wrapToWord<A>(static_cast<int64_t>(s));
  else return truncateToWord<A>(static_cast<double>(s));
}

size_t elementCount(const Kestrane* image) { return image->voxelCount() * image->vdim; }

// ---- Operations with a number ----------------------------------------------

template <class T> void fillLoop(T* data, size_t n, double value)
{
  const T word = fromReal<T>(value);
  if constexpr (sizeof(T) == 1) std::memset(data, static_cast<unsigned char>(word), n);
  else std::fill_n(data, n, word);
}

template <class T> void mulLoop(T* data, size_t n, double factor)
{
  for (size_t i = 0; i < n; ++i) data[i] = fromReal<T>(static_cast<double>(data[i]) * factor);
}

template <class T> void divLoop(T* data, size_t n, double divisor)
{
  if constexpr (std::is_integral_v<T>) {
    // An integer quotient by 0 is 0, as in the image division.
    if (divisor == 0.0) {
      std::fill_n(data, n, T(0));
      return;
    }
  }
  for (size_t i = 0; i < n; ++i) data[i] = fromReal<T>(static_cast<double>(data[i]) / divisor);
}

// ---- Operations with an image ----------------------------------------------

enum class Op { Add, Sub, Div };

// One element of the first image combined with a value of the second.  With
// roundSecond a real or wide integer value is rounded to float first.
template <Op op, bool roundSecond, class A, class S> inline A combine(A a, S s)
{
  if constexpr (std::is_integral_v<A>) {
    const A c = toInteger<A>(s);
    if constexpr (op == Op::Add) return wrapToWord<A>(int64_t(a) + int64_t(c));
    if constexpr (op == Op::Sub) return wrapToWord<A>(int64_t(a) - int64_t(c));
    if constexpr (op == Op::Div) {
      if (c == 0) return A(0);
      // In 64 bits, so that the lowest value divided by -1 wraps instead of
      // trapping.
      return wrapToWord<A>(int64_t(a) / int64_t(c));
    }
  } else {
    if constexpr (op == Op::Div)
      if (s == S(0)) return A(0);
    const double b = roundSecond ? double(float(s)) : double(s);
    if constexpr (op == Op::Add) return static_cast<A>(double(a) + b);
    if constexpr (op == Op::Sub) return static_cast<A>(double(a) - b);
    if constexpr (op == Op::Div) return static_cast<A>(double(a) / b);
  }
}

// Element j of the first image with element j of the second.
template <Op op, bool round, class A, class S>
void pairwise(A* a, const S* s, size_t n)
{
  for (size_t j = 0; j < n; ++j) a[j] = combine<op, round>(a[j], s[j]);
}

// Voxel i of the second image with every component of voxel i of the first.
template <Op op, bool round, class A, class S>
void broadcast(A* a, const S* s, size_t voxels, unsigned v, bool interlaced)
{
  if (interlaced) {
    for (size_t i = 0; i < voxels; ++i)
      for (unsigned k = 0; k < v; ++k) a[i * v + k] = combine<op, round>(a[i * v + k], s[i]);
  } else {
    for (unsigned k = 0; k < v; ++k) pairwise<op, round>(a + k * voxels, s, voxels);
  }
}

// How the elements of two images pair up; throws when they do not combine.
enum class Pairing { Elementwise, Broadcast };

Pairing pairingOf(const Kestrane* image, const Kestrane* other, const char* location)
{
  const WORD_TYPE a = image->wordType, b = other->wordType;
  if (isScalar(a) && isScalar(b)) return Pairing::Elementwise;
  if ((isColour(a) || isVector(a)) && isScalar(b)) return Pairing::Broadcast;
  if (isColour(a) && b == a) return Pairing::Elementwise;
  if (isVector(a)) {
    const unsigned v = image->vdim;
    if ((b == WT_RGB && v == 3) || (b == WT_RGBA && v == 4) || (isVector(b) && other->vdim == v))
      return Pairing::Elementwise;
  }
  throw Kestrane::InvalidArguments(location, kMismatch);
}

// A float first image takes a double second value rounded to float, except
// from a double vector into a float vector; the division rounds 32-bit
// integers too into a float image (not into a float vector).
template <Op op, class A, class S> bool roundsSecond(WORD_TYPE a, WORD_TYPE b)
{
  if constexpr (!std::is_same_v<A, float>) return false;
  else if constexpr (std::is_same_v<S, double>) return !(isVector(a) && isVector(b));
  else if constexpr (std::is_integral_v<S> && sizeof(S) == 4) return op == Op::Div && a == WT_FLOAT;
  else return false;
}

template <Op op, class A, class S>
void combineImages(Kestrane* image, const Kestrane* other, Pairing pairing)
{
  A* a = static_cast<A*>(image->data);
  const S* s = static_cast<const S*>(other->data);
  const size_t voxels = image->voxelCount();
  const bool interlaced = image->vectorialMode == VM_INTERLACED;
  auto run = [&](auto round) {
    constexpr bool R = decltype(round)::value;
    if (pairing == Pairing::Broadcast) broadcast<op, R>(a, s, voxels, image->vdim, interlaced);
    else pairwise<op, R>(a, s, isScalar(image->wordType) ? voxels : elementCount(image));
  };
  if constexpr (std::is_same_v<A, float> && (std::is_same_v<S, double> || sizeof(S) == 4)) {
    if (roundsSecond<op, A, S>(image->wordType, other->wordType)) {
      run(std::true_type{});
      return;
    }
  }
  run(std::false_type{});
}

template <Op op> void combineWith(Kestrane* image, const Kestrane* other, const char* location)
{
  if (!image->sameDimensions(other)) throw Kestrane::InvalidArguments(location, kMismatch);
  const Pairing pairing = pairingOf(image, other, location);
  if (!image->data || !other->data) return;  // an image read header only has no voxels
  dispatchElement(image->wordType, [&](auto first) {
    dispatchElement(other->wordType, [&](auto second) {
      combineImages<op, typename decltype(first)::type, typename decltype(second)::type>(
          image, other, pairing);
    });
  });
}

template <class F> void forEachElement(Kestrane* image, F&& f)
{
  if (!image->data) return;  // an image read header only has no voxels
  const size_t n = elementCount(image);
  dispatchElement(image->wordType, [&](auto element) {
    f(static_cast<typename decltype(element)::type*>(image->data), n);
  });
}

}  // namespace

void fill(Kestrane* image, double value)
{
  forEachElement(image, [&](auto* data, size_t n) { fillLoop(data, n, value); });
}

void mulByScalar(Kestrane* image, double factor)
{
  forEachElement(image, [&](auto* data, size_t n) { mulLoop(data, n, factor); });
}

void divByScalar(Kestrane* image, double divisor)
{
  forEachElement(image, [&](auto* data, size_t n) { divLoop(data, n, divisor); });
}

void add(Kestrane* image, const Kestrane* other)
{
  combineWith<Op::Add>(image, other, "vox::add(const Kestrane *)");
}

void sub(Kestrane* image, const Kestrane* other)
{
  combineWith<Op::Sub>(image, other, "vox::sub(const Kestrane *)");
}

void div(Kestrane* image, const Kestrane* other)
{
  combineWith<Op::Div>(image, other, "vox::div(const Kestrane *)");
}

}  // namespace vox
