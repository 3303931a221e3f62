/*
 * Sorts the components of an image by a pair of bounds or by equality with one value, and replaces
 * each with one of two given values. The public functions switch on the image's word type, read
 * the Voxel arguments in the matching class and run one flat loop over the data. The forms with a
 * result type work in place when that type is already the image's; otherwise they fill a new
 * buffer from the old data and install it last. A refused word type therefore raises
 * ErrTypeMismatch with the image unchanged.
 */
#include "vox/kernels/Threshold.h"

#include "vox/BaseKestrane.h"
#include "vox/Voxel.h"
#include "vox/kernels/ScalarDispatch.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vox {

using kernels::dispatchScalarType;
using kernels::StorageOfT;
using kernels::storageBits;
using kernels::valueOf;

ErrTypeMismatch::ErrTypeMismatch(const std::string& location)
    : Exception(location, "Type mismatch") {}

namespace {

// Locations reported by ErrTypeMismatch. In a converting call, the typed name means the result
// type was refused and the ToBuffer name means the source type was.
const char* const kThreshold = "threshold(Kestrane *, Voxel *, Voxel *, Voxel *, Voxel *)";
const char* const kThresholdTyped =
    "threshold( Kestrane *, Kestrane::WORD_TYPE, Voxel *, Voxel *, Voxel *, Voxel * )";
const char* const kThresholdToBuffer =
    "thresholdImageToBuffer( TYPE2*, Kestrane*, Kestrane::WORD_TYPE, Voxel*, Voxel*, V2*, V2* )";
const char* const kBinarize = "binarize( Kestrane *, Voxel *, Voxel *, Voxel * )";
const char* const kBinarizeTyped =
    "binarize( Kestrane *, Kestrane::WORD_TYPE, Voxel *, Voxel *, Voxel * )";
const char* const kBinarizeToBuffer =
    "binarizeImageToBuffer( TYPE2*, Kestrane*, Kestrane::WORD_TYPE, Voxel*, V2*, V2* )";

// The bounds of one threshold call in the source element type.  A high
// bound of another voxel class counts as absent.
template <class T> struct Bounds {
  // high is 0 and not read when hasHigh is false.
  T low, high;
  bool hasHigh;
};

// The two bounds treat a foreign voxel class differently: low is converted by valueOf, high is
// dropped. A missing low counts as 0, so negative values of a signed image fall outside.
template <WORD_TYPE W> Bounds<ComponentOf<W>> readBounds(const Voxel* low, const Voxel* high)
{
  using V = VoxelOf<W>;
  const V* typedHigh = dynamic_cast<const V*>(high);
  return {valueOf<V>(low), typedHigh ? typedHigh->value : ComponentOf<W>(0), typedHigh != nullptr};
}

// One loop per source element type (in place) or per source element type
// and result width (converting).  Both comparisons are strict, so the bounds
// themselves are inside; NaN compares false and is inside.
template <class T, class R>
void thresholdConvert(const T* source, R* result, size_t n, Bounds<T> b, R outside, R inside)
{
  if (b.hasHigh) {
    for (size_t i = 0; i < n; ++i) {
      // With bounds 10 and 20, the values 9 and 21 are outside. If low exceeds high, every number
      // is outside: with 20 and 10, 15 fails both tests.
      const bool out = (source[i] < b.low) | (source[i] > b.high);  // no branch: vectorised
      result[i] = out ? outside : inside;
    }
  } else {
    for (size_t i = 0; i < n; ++i) result[i] = source[i] < b.low ? outside : inside;
  }
}

// Source and result may be the same array because element i depends on nothing but element i.
template <class T> void thresholdInPlace(T* data, size_t n, Bounds<T> b, T outside, T inside)
{
  thresholdConvert<T, T>(data, data, n, b, outside, inside);
}

// Equality does not depend on signedness, so integer sources are compared
// in their storage type and the loops go by element width.
template <class T, class R>
void binarizeConvert(const T* source, R* result, size_t n, T value, R first, R second)
{
  // For floating-point sources a NaN equals nothing, not even a NaN value, and becomes second;
  // minus zero equals zero and becomes first.
  for (size_t i = 0; i < n; ++i) result[i] = source[i] == value ? first : second;
}

// T is the storage type here, so signed images arrive as their unsigned twins.
template <class T> void binarizeInPlace(T* data, size_t n, T value, T first, T second)
{
  if (value == first) {
    // Elements equal to the value keep theirs (a minus zero stays one).  A
    // select rather than a conditional store: it vectorises, and a branch
    // per element mispredicts on label images.
    for (size_t i = 0; i < n; ++i) data[i] = data[i] == value ? data[i] : second;
  } else {
    binarizeConvert<T, T>(data, data, n, value, first, second);
  }
}

// Counts components, not voxels: 1000 voxels with a vdim of 3 give 3000 elements, each judged on
// its own.
size_t elementCount(const Kestrane* image)
{
  return image->voxelCount() * image->vdim;
}

// Installs a buffer of the requested word type and releases the previous one.
void installResult(Kestrane* image, Kestrane::WORD_TYPE type, std::unique_ptr<unsigned char[]> buffer)
{
  // The image takes over the buffer, and setData hands back the old one for release. Callers must
  // have finished reading the old data by now.
  image->setWordType(type, image->vdim, image->vectorialMode, false);
  BaseKestrane::releaseBytes(image->setData(buffer.release()));
}

// The bytes are uninitialised, which is fine because the converting loops write all n elements. An
// array of unsigned char from new is aligned for any scalar type that fits in it.
template <class TYPE2> std::unique_ptr<unsigned char[]> newResultArray(size_t n)
{
  return std::unique_ptr<unsigned char[]>(new unsigned char[n * sizeof(TYPE2)]);
}

// The result word type's element type and voxel class, for the typed forms.
template <class F> bool dispatchResultType(Kestrane::WORD_TYPE type, F&& f)
{
  return dispatchScalarType(type, [&](auto tag) {
    constexpr WORD_TYPE W = decltype(tag)::value;
    // The null pointers only carry types to f, which must not dereference them.
    f(static_cast<ComponentOf<W>*>(nullptr), static_cast<VoxelOf<W>*>(nullptr));
  });
}

}  // namespace

// Works in the image's own type, into which outside and inside are converted if their class
// differs. Without a high bound only the low test applies.
void threshold(Kestrane* image, Voxel* low, Voxel* high, Voxel* outside, Voxel* inside)
{
  const size_t n = elementCount(image);
  const bool handled = dispatchScalarType(image->wordType, [&](auto tag) {
    constexpr WORD_TYPE W = decltype(tag)::value;
    using V = VoxelOf<W>;
    thresholdInPlace(static_cast<ComponentOf<W>*>(image->data), n, readBounds<W>(low, high),
                     valueOf<V>(outside), valueOf<V>(inside));
  });
  if (!handled) throw ErrTypeMismatch(kThreshold);
}

template <class TYPE2, class V2>
void thresholdImageToBuffer(TYPE2*, Kestrane* image, Kestrane::WORD_TYPE type, Voxel* low,
                            Voxel* high, V2* outside, V2* inside)
{
  using R = StorageOfT<TYPE2>;
  // The results are read once as V2 and reduced to storage bits, so signed and unsigned results of
  // one width share a loop: -1 in a signed byte is written as 255.
  const R out = storageBits(valueOf<V2>(outside)), in = storageBits(valueOf<V2>(inside));
  const size_t n = elementCount(image);
  std::unique_ptr<unsigned char[]> buffer = newResultArray<TYPE2>(n);
  const bool handled = dispatchScalarType(image->wordType, [&](auto tag) {
    constexpr WORD_TYPE W = decltype(tag)::value;
    // The source keeps its real type, unlike in binarize, because ordering depends on sign: the
    // byte 200 would be -56 when read as signed.
    thresholdConvert(static_cast<const ComponentOf<W>*>(image->data),
                     reinterpret_cast<R*>(buffer.get()), n, readBounds<W>(low, high), out, in);
  });
  // On this throw the unique_ptr frees the buffer, and the image has not been touched.
  if (!handled) throw ErrTypeMismatch(kThresholdToBuffer);
  installResult(image, type, std::move(buffer));
}

void threshold(Kestrane* image, Kestrane::WORD_TYPE type, Voxel* low, Voxel* high,
               Voxel* outside, Voxel* inside)
{
  if (type == image->wordType) {
    threshold(image, low, high, outside, inside);
    return;
  }
  const bool handled = dispatchResultType(type, [&](auto* element, auto* voxel) {
    using V2 = std::remove_pointer_t<decltype(voxel)>;
    // An outside or inside voxel that is not of the result's class becomes null here and is then
    // read as 0, whereas the in-place form converts it.
    thresholdImageToBuffer(element, image, type, low, high, dynamic_cast<V2*>(outside),
                           dynamic_cast<V2*>(inside));
  });
  if (!handled) throw ErrTypeMismatch(kThresholdTyped);
}

void binarize(Kestrane* image, Voxel* value, Voxel* first, Voxel* second)
{
  const size_t n = elementCount(image);
  const bool handled = dispatchScalarType(image->wordType, [&](auto tag) {
    constexpr WORD_TYPE W = decltype(tag)::value;
    using V = VoxelOf<W>;
    using S = StorageOfT<ComponentOf<W>>;
    // Both sides of the comparison go through the same mapping, so a signed short of -1 is matched
    // as 65535 against 65535.
    binarizeInPlace(static_cast<S*>(image->data), n, storageBits(valueOf<V>(value)),
                    storageBits(valueOf<V>(first)), storageBits(valueOf<V>(second)));
  });
  if (!handled) throw ErrTypeMismatch(kBinarize);
}

template <class TYPE2, class V2>
void binarizeImageToBuffer(TYPE2*, Kestrane* image, Kestrane::WORD_TYPE type, Voxel* value,
                           V2* first, V2* second)
{
  using R = StorageOfT<TYPE2>;
  const R one = storageBits(valueOf<V2>(first)), other = storageBits(valueOf<V2>(second));
  const size_t n = elementCount(image);
  std::unique_ptr<unsigned char[]> buffer = newResultArray<TYPE2>(n);
  const bool handled = dispatchScalarType(image->wordType, [&](auto tag) {
    constexpr WORD_TYPE W = decltype(tag)::value;
    using S = StorageOfT<ComponentOf<W>>;
    // value is read in the source's class, while first and second were read in the result's, so
    // the comparison happens before any conversion.
    binarizeConvert(static_cast<const S*>(image->data), reinterpret_cast<R*>(buffer.get()), n,
                    storageBits(valueOf<VoxelOf<W>>(value)), one, other);
  });
  if (!handled) throw ErrTypeMismatch(kBinarizeToBuffer);
  installResult(image, type, std::move(buffer));
}

void binarize(Kestrane* image, Kestrane::WORD_TYPE type, Voxel* value, Voxel* first,
              Voxel* second)
{
  // Equal types need no second buffer, and first and second are then read in the image's own
  // class.
  if (type == image->wordType) {
    binarize(image, value, first, second);
    return;
  }
  const bool handled = dispatchResultType(type, [&](auto* element, auto* voxel) {
    using V2 = std::remove_pointer_t<decltype(voxel)>;
    binarizeImageToBuffer(element, image, type, value, dynamic_cast<V2*>(first),
                          dynamic_cast<V2*>(second));
  });
  if (!handled) throw ErrTypeMismatch(kBinarizeTyped);
}

// Keeps the elements equal to a and sets the others to b. Passing first as both value and
// replacement selects the keeping branch of binarizeInPlace, unless a is NaN.
void binarizeByValue(Kestrane* image, double a, double b)
{
  const std::unique_ptr<Voxel> first(createVoxel(image->wordType, 1));
  const std::unique_ptr<Voxel> second(createVoxel(image->wordType, 1));
  if (first) first->setValue(a);
  if (second) second->setValue(b);
  binarize(image, first.get(), first.get(), second.get());
}

// The converting templates are defined in this .cpp file, so other translation units can link only
// to the instantiations listed below.
#define VOX_INSTANTIATE_CONVERTING_FORMS(W)                                                  \
  template void thresholdImageToBuffer(ComponentOf<W>*, Kestrane*, Kestrane::WORD_TYPE,     \
                                       Voxel*, Voxel*, VoxelOf<W>*, VoxelOf<W>*);           \
  template void binarizeImageToBuffer(ComponentOf<W>*, Kestrane*, Kestrane::WORD_TYPE,      \
                                      Voxel*, VoxelOf<W>*, VoxelOf<W>*);
// One line per scalar word type; a type added to dispatchScalarType needs its line here as well if
// other files call these forms directly.
VOX_INSTANTIATE_CONVERTING_FORMS(WT_UNSIGNED_CHAR)
VOX_INSTANTIATE_CONVERTING_FORMS(WT_SIGNED_CHAR)
VOX_INSTANTIATE_CONVERTING_FORMS(WT_UNSIGNED_SHORT)
VOX_INSTANTIATE_CONVERTING_FORMS(WT_SIGNED_SHORT)
VOX_INSTANTIATE_CONVERTING_FORMS(WT_UNSIGNED_INT)
VOX_INSTANTIATE_CONVERTING_FORMS(WT_SIGNED_INT)
VOX_INSTANTIATE_CONVERTING_FORMS(WT_UNSIGNED_LONG)
VOX_INSTANTIATE_CONVERTING_FORMS(WT_SIGNED_LONG)
VOX_INSTANTIATE_CONVERTING_FORMS(WT_FLOAT)
VOX_INSTANTIATE_CONVERTING_FORMS(WT_DOUBLE)
#undef VOX_INSTANTIATE_CONVERTING_FORMS

}  // namespace vox
