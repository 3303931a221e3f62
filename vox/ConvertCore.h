// What the word-type conversions share: the classes of word types, element
// conversions with defined results for every value, the replacement of an
// image's buffer and the per-voxel norms of vector images.
//
// Internal to the conversion sources; include from .cpp files only.
#ifndef VOX_CONVERTCORE_H
#define VOX_CONVERTCORE_H

#include "vox/Kestrane.h"
#include "vox/WordConversion.h"
#include "vox/WordTypeDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

namespace vox {
namespace convert {

constexpr bool isScalarType(WORD_TYPE w) { return w <= WT_DOUBLE; }
constexpr bool isColourType(WORD_TYPE w) { return w == WT_RGB || w == WT_RGBA; }
constexpr bool isVectorType(WORD_TYPE w) { return w == WT_FLOAT_VECTOR || w == WT_DOUBLE_VECTOR; }

// Calls f(WordTypeTag<s>{}, WordTypeTag<d>{}): one instance per ordered pair
// of word types.  False, without calling f, when either is no word type.
template <class F> bool dispatchWordTypePair(WORD_TYPE s, WORD_TYPE d, F&& f)
{
  bool known = false;
  dispatchWordType(s, [&](auto source) {
    known = dispatchWordType(d, [&](auto destination) { f(source, destination); });
  });
  return known;
}

// A new array of `count` elements in the image buffer's allocation, released
// unless it is handed over with release().
template <class T> class NewBuffer {
public:
  explicit NewBuffer(size_t count)
  {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    elements_ = static_cast<T*>(BaseKestrane::allocateBytes(count * sizeof(T)));
    if (!elements_) throw std::bad_alloc();
  }
  NewBuffer(const NewBuffer&) = delete;
  NewBuffer& operator=(const NewBuffer&) = delete;
  ~NewBuffer() { BaseKestrane::releaseBytes(elements_); }
  T* get() const { return elements_; }
  T& operator[](size_t i) const { return elements_[i]; }
  T* release()
  {
    T* elements = elements_;
    elements_ = nullptr;
    return elements;
  }

private:
  T* elements_ = nullptr;
};

// The low-order bits of a 32-bit integer in the integer word D.
template <class D> D lowBits(int32_t i)
{
  return static_cast<D>(static_cast<std::make_unsigned_t<D>>(static_cast<uint32_t>(i)));
}

// A real stored into the word D: integer words take it truncated toward zero
// with the low-order bits kept (beyond 64 bits it saturates first, NaN gives
// 0); floating words take it rounded to their precision.
template <class D> D storeReal(double y)
{
  if constexpr (std::is_floating_point_v<D>) return static_cast<D>(y);
  else return truncateToWord<D>(y);
}

// The element loops run over blocks of kBlock elements: a full block has a
// trip count known when compiling, so that its loops vectorise, and reads
// its source into a local array before writing, so that the writes (byte
// words may alias anything) cannot change what is still to be read.
constexpr size_t kBlock = 256;

// body(start, count) for consecutive blocks covering [0, n); count is a
// compile-time constant for every full block.
template <class F> void forBlocks(size_t n, F&& body)
{
  size_t start = 0;
  for (; start + kBlock <= n; start += kBlock) body(start, std::integral_constant<size_t, kBlock>{});
  if (start < n) body(start, n - start);
}

// out[i] = storeReal<D>(real(i)) for every i below n; real gives a float or
// a double.  A block of integer words whose reals all lie within the 32-bit
// range, the usual case, is truncated through 32 bits, which keeps the same
// low-order bits; a block holding anything else takes the saturating form.
template <class D, class F> void storeReals(D* out, size_t n, F&& real)
{
  using R = decltype(real(size_t()));
  forBlocks(n, [&](size_t start, auto count) {
    R block[kBlock];
    for (size_t i = 0; i < count; ++i) block[i] = real(start + i);
    D* const o = out + start;
    if constexpr (std::is_floating_point_v<D>) {
      for (size_t i = 0; i < count; ++i) o[i] = static_cast<D>(block[i]);
    } else {
      int outside = 0;
      for (size_t i = 0; i < count; ++i) outside |= !(std::fabs(block[i]) < R(2147483648.0));  // NaN too
      if (!outside) {
        for (size_t i = 0; i < count; ++i) o[i] = lowBits<D>(static_cast<int32_t>(block[i]));
      } else {
        for (size_t i = 0; i < count; ++i) o[i] = truncateToWord<D>(block[i]);
      }
    }
  });
}

// One scalar element into another scalar type: integers keep their value
// when it fits and their low-order bits otherwise; integers become the
// nearest float or double; reals become integers by storeReal.
template <class D, class S> D castScalar(S value)
{
  if constexpr (std::is_integral_v<D> && std::is_integral_v<S>) {
    return static_cast<D>(static_cast<std::make_unsigned_t<D>>(value));
  } else if constexpr (std::is_integral_v<D>) {
    return storeReal<D>(static_cast<double>(value));
  } else {
    return static_cast<D>(value);
  }
}

// out[i] = castScalar<D>(in[i]) for every i below n.
template <class D, class S> void castElements(const S* in, D* out, size_t n)
{
  if constexpr (std::is_integral_v<D> && std::is_floating_point_v<S>) {
    storeReals(out, n, [in](size_t i) { return in[i]; });
  } else {
    forBlocks(n, [&](size_t start, auto count) {
      S block[kBlock];
      for (size_t i = 0; i < count; ++i) block[i] = in[start + i];
      D* const o = out + start;
      for (size_t i = 0; i < count; ++i) o[i] = castScalar<D>(block[i]);
    });
  }
}

// Where component j of voxel i of the image lies: element
// i * voxelStride + j * componentStride (interlaced, or one plane per
// component in any other layout).
struct Layout {
  size_t voxelStride;
  size_t componentStride;
};

inline Layout layoutOf(const Kestrane& image)
{
  if (image.vectorialMode == VM_INTERLACED) return {image.vdim, 1};
  return {1, image.voxelCount()};
}

// The Euclidean norm of voxel i of n voxels of v components.
template <class T> double voxelNorm(const T* elements, size_t i, unsigned v, const Layout& layout)
{
  const T* const voxel = elements + i * layout.voxelStride;
  double sum = 0.0;
  for (unsigned j = 0; j < v; ++j) {
    const double c = voxel[j * layout.componentStride];
    sum += c * c;
  }
  return std::sqrt(sum);
}

// The norm of every voxel of a vector image into norms (one double per
// voxel); returns the largest, searched upward from minus the largest
// double.
template <class T> double voxelNorms(const Kestrane& image, double* norms)
{
  const T* const in = static_cast<const T*>(image.data);
  const size_t n = image.voxelCount();
  const Layout layout = layoutOf(image);
  double largest = -std::numeric_limits<double>::max();
  for (size_t i = 0; i < n; ++i) {
    norms[i] = voxelNorm(in, i, image.vdim, layout);
    if (norms[i] > largest) largest = norms[i];
  }
  return largest;
}

// Hands a filled buffer of word type `type`, v components per voxel, to the
// image: the word type and count first (the row index is built from them),
// then the buffer, whose predecessor is released, then the layout when it
// changes.  An image without a buffer only takes the new description.
template <class T>
void installBuffer(Kestrane& image, WORD_TYPE type, unsigned v, VECTORIAL_MODE mode,
                   NewBuffer<T>* buffer)
{
  image.wordType = type;
  image.vdim = v;
  if (buffer) BaseKestrane::releaseBytes(image.setData(buffer->release()));
  if (mode != image.vectorialMode) image.setVectorialMode(mode);
}

// Fills a new buffer of `components` elements of word type D per voxel with
// fill(elements) and installs it (installBuffer); an image without a buffer
// only takes the new description.
template <WORD_TYPE D, class F>
void fillAndInstall(Kestrane& image, unsigned components, VECTORIAL_MODE mode, F&& fill)
{
  using DC = ComponentOf<D>;
  if (!image.data) {
    installBuffer<DC>(image, D, components, mode, nullptr);
    return;
  }
  NewBuffer<DC> out(image.voxelCount() * components);
  fill(out.get());
  installBuffer(image, D, components, mode, &out);
}

}  // namespace convert
}  // namespace vox

#endif
