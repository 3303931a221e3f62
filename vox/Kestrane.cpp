/*
 * Keeps a voxel image consistent while its buffer, layout and word type change. The base class
 * holds the raw buffer and the header fields; setType derives the word type from those fields,
 * setWordType goes the other way, and buildIndex lays a table of row addresses over the buffer.
 * The overrides that move the buffer or change its layout therefore rebuild or drop the index
 * after calling the base, because row and componentRow follow its addresses unchecked. Voxel
 * access, range scans and the restoring of quantised images turn the run-time word type into a
 * compile-time one through dispatchWordType.
 */
#include "vox/Kestrane.h"

#include "vox/Interpolator.h"
#include "vox/Limits.h"
#include "vox/Voxel.h"
#include "vox/WordConversion.h"
#include "vox/WordTypeDispatch.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vox {

namespace {

// Locations added to the stacks of exceptions. restoreQuantised uses the one of the file
// constructor, of which it is a step.
const char* const kFileLocation = "Kestrane::Kestrane(const TclString&, bool, VECTORIAL_MODE)";
const char* const kDimensionLocation =
    "Kestrane::Kestrane(unsigned int, unsigned int, unsigned int, WORD_TYPE, unsigned int)";
const char* const kWriteLocation = "Kestrane::write(const char *&)";

// Longest header value the image class reads.
constexpr unsigned kValueLength = 100;

// Header fields of a word type.
struct WordFields {
  unsigned count;
  unsigned size;
  WORD_KIND kind;
  SIGN sign;
};

// The argument v counts for the two vector types alone: scalars give 1 component and colours 3 or
// 4 whatever is passed. A value outside the listed types, which a header number can produce, falls
// through to zero count and size.
WordFields fieldsOf(WORD_TYPE type, unsigned v)
{
  switch (type) {
    case WT_UNSIGNED_CHAR: case WT_UNSIGNED_SHORT: case WT_UNSIGNED_INT: case WT_UNSIGNED_LONG:
      return {1, wordTypeSize(type), WK_FIXED, SGN_UNSIGNED};
    case WT_SIGNED_CHAR: case WT_SIGNED_SHORT: case WT_SIGNED_INT: case WT_SIGNED_LONG:
      return {1, wordTypeSize(type), WK_FIXED, SGN_SIGNED};
    case WT_FLOAT: case WT_DOUBLE: return {1, wordTypeSize(type), WK_FLOAT, SGN_SIGNED};
    case WT_RGB: return {3, 1, WK_FIXED, SGN_UNSIGNED};
    case WT_RGBA: return {4, 1, WK_FIXED, SGN_UNSIGNED};
    case WT_FLOAT_VECTOR: case WT_DOUBLE_VECTOR: return {v, wordTypeSize(type), WK_FLOAT, SGN_SIGNED};
  }
  return {0, 0, WK_FIXED, SGN_UNSIGNED};
}

// A header value read as a number in the C locale; 0 when it holds none.
double parseDouble(const char* text)
{
  double value = 0.0;
  // std::from_chars accepts a minus sign but no plus, hence the skip. It ignores trailing text, so
  // "12mm" gives 12, but does not skip leading blanks, so " 12" leaves the value at 0.
  if (*text == '+') ++text;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

long parseInteger(const char* text)
{
  long value = 0;
  if (*text == '+') ++text;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

// A region coordinate in millimetres to a voxel index, + 0.5 truncated,
// kept within the unsigned range.
unsigned toIndex(float millimetres, float voxelSize)
{
  // With 7.4 mm and voxels of 2 mm the quotient is 3.7, and 4.2 truncates to index 4. The 64-bit
  // intermediate lets negative and too large results be clamped before the narrowing to unsigned.
  const int64_t i = truncateToInt64(static_cast<double>(millimetres / voxelSize) + 0.5);
  return i < 0 ? 0u : i > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<unsigned>(i);
}

constexpr bool isVectorType(WORD_TYPE w) { return w == WT_FLOAT_VECTOR || w == WT_DOUBLE_VECTOR; }
constexpr bool isColourType(WORD_TYPE w) { return w == WT_RGB || w == WT_RGBA; }

// Lowest and highest of n elements.
template <class T> void scanRange(const T* elements, size_t n, double& lowest, double& highest)
{
  // The seeds are the opposite ends of the range, so that elements can replace them. With n equal
  // to 0 they come back as they are, lowest above highest. A NaN fails both comparisons and is
  // skipped.
  T lo = Limits<T>::max(), hi = Limits<T>::min();
  for (size_t i = 0; i < n; ++i) {
    if (elements[i] < lo) lo = elements[i];
    if (elements[i] > hi) hi = elements[i];
  }
  lowest = static_cast<double>(lo);
  highest = static_cast<double>(hi);
}

// Lowest and highest voxel norm; component c of voxel i is at
// i * voxelStride + c * componentStride.
template <class T>
void scanNorms(const T* elements, size_t voxels, unsigned v, size_t voxelStride,
               size_t componentStride, double& lowest, double& highest)
{
  double lo = Limits<T>::max(), hi = Limits<T>::min();
  for (size_t i = 0; i < voxels; ++i) {
    double sum = 0.0;
    for (unsigned c = 0; c < v; ++c) {
      // For 3 components and 10 voxels, component 1 of voxel 2 is element 2 * 3 + 1 = 7 when
      // interlaced (strides 3 and 1) and element 2 + 10 = 12 in separate planes (strides 1 and
      // 10).
      const double e = elements[i * voxelStride + c * componentStride];
      sum += e * e;
    }
    const double norm = std::sqrt(sum);
    if (norm < lo) lo = norm;
    if (norm > hi) hi = norm;
  }
  lowest = lo;
  highest = hi;
}

}  // namespace

// ---- Construction -----------------------------------------------------------

Kestrane::Kestrane(const TclString& name, bool headerOnly, VECTORIAL_MODE vectorialMode,
                   VECTORIAL_MODE fileVectorialMode)
    : BaseKestrane(*name.c_str() ? name.c_str() : nullptr, headerOnly, vectorialMode,
                   fileVectorialMode),
      fileName(name),
      extrapolator(new ToZeroExtrapolator)
{
  // A null buffer asks just whether the key is present. Restoring comes before setType because it
  // replaces the header fields from which setType derives the word type; the interpolator comes
  // last because it depends on both type and geometry.
  if (getHeaderKey("RESTORE_TYPE", nullptr, 0)) restoreQuantised();
  try {
    setType();
    readGeometry();
    installInterpolator();
  } catch (UnknownType& e) {
    e.addStack(kFileLocation);
    throw e;
  }
  // Virtual calls made while the base is being constructed do not reach the overrides of this
  // class, so the rows of the loaded buffer are indexed here.
  buildIndex();
}

Kestrane::Kestrane(unsigned x, unsigned y, unsigned z, WORD_TYPE type, unsigned v,
                   VECTORIAL_MODE vectorialMode, float sx, float sy, float sz)
    : BaseKestrane(x, y, z, nullptr, 1, 1, WK_FIXED, SGN_SIGNED, sx, sy, sz),
      fileName("noname.kes.gz"),
      wordType(type),
      extrapolator(new ToZeroExtrapolator)
{
  // setType treats a single float component as a scalar, so the type is reduced first. Otherwise
  // setWordType would take the layout from the caller's mode instead of setting VM_SCALAR.
  if (v == 1 && wordType == WT_FLOAT_VECTOR) wordType = WT_FLOAT;
  if (v == 1 && wordType == WT_DOUBLE_VECTOR) wordType = WT_DOUBLE;
  // The base was given a null buffer and a placeholder layout of one 1-byte component; this call
  // puts the real fields in place. The interpolator is still null, so setWordType does not replace
  // it and installInterpolator must follow.
  setWordType(wordType, v, vectorialMode, true);
  installInterpolator();
  if (isVectorType(wordType)) {
    if (vectorialMode == VM_SCALAR) throw UnknownType(kDimensionLocation);
    try {
      setVectorialMode(vectorialMode);
    } catch (InvalidVectorialMode& e) {
      e.addStack(kDimensionLocation);
      throw e;
    }
  }
  allocate();
}

Kestrane::Kestrane(const Kestrane& source)
    : BaseKestrane(source),
      Pointed<Kestrane>(),
      fileName(source.fileName.before('.') + "-copy.kes.gz"),
      wordType(source.wordType),
      geometry(source.geometry),
      interpolator(source.interpolator ? source.interpolator->clone() : nullptr),
      extrapolator(source.extrapolator ? source.extrapolator->clone() : nullptr)
{
  // A cloned library interpolator is exchanged here for a new one from the factory, while a clone
  // of a custom class stays.
  setWordType(source.wordType, source.vdim, source.vectorialMode, true);
  // The source's index holds addresses inside the source's buffer, so it is not copied but built
  // anew over this one.
  buildIndex();
}

// Defined in this file because the header merely forward-declares Interpolator and Extrapolator,
// and unique_ptr needs the complete types to delete them.
Kestrane::~Kestrane()
{
  index.reset();
  interpolator.reset();
  extrapolator.reset();
}

// Replaces whatever interpolator is there, whereas setWordType spares one that is not a library
// class. It must run after wordType, vdim and geometry are set.
void Kestrane::installInterpolator()
{
  interpolator.reset(newInterpolator(geometry, wordType, vdim));
}

// Images stored quantised on 8 or 16 bits carry the word type and the range
// of their original values; the stored words q become
// min + (max - min) / qmax * q in that word type.
void Kestrane::restoreQuantised()
{
  char value[kValueLength + 1];
  getHeaderKey("RESTORE_TYPE", value, kValueLength);
  // The three keys are removed as they are read, so the header of the restored image no longer
  // marks its words as quantised.
  removeHeaderKey("RESTORE_TYPE");
  // setWordType below resizes this image's buffer for the original type, so the quantised words
  // and their size are kept in a copy first.
  const BaseKestrane stored(*this);
  const unsigned storedSize = stored.wordBytes;
  const long type = parseInteger(value);
  setWordType(static_cast<WORD_TYPE>(static_cast<uint32_t>(type)), vdim, stored.vectorialMode, true);

  if (!getHeaderKey("RESTORE_MIN", value, kValueLength)) throw MissingCompressInfo(kFileLocation);
  removeHeaderKey("RESTORE_MIN");
  const double low = parseDouble(value);
  if (!getHeaderKey("RESTORE_MAX", value, kValueLength)) throw MissingCompressInfo(kFileLocation);
  removeHeaderKey("RESTORE_MAX");
  const double high = parseDouble(value);

  double storedMax;
  if (storedSize == 1) storedMax = 255.0;
  else if (storedSize == 2) storedMax = 65535.0;
  else throw InvalidCompressType(kFileLocation);
  // Equal bounds give a span of 1 instead of 0, and a stored 0 still restores to low.
  const double top = high == low ? high + 1.0 : high;
  // With bounds -100 and 410 on 8 bits the step is 510 / 255 = 2, so a stored 50 becomes -100 + 2
  // * 50 = 0.
  const double step = (top - low) / storedMax;

  // A header-only image has no voxels to map.
  if (!data || !stored.data) return;
  // The new type may change the component count, so n is the smaller of the two element counts and
  // the mapping stays inside both buffers.
  size_t n = voxelCount() * vdim;
  const size_t storedElements = stored.voxelCount() * stored.vdim;
  if (n > storedElements) n = storedElements;
  dispatchWordType(wordType, [&](auto tag) {
    constexpr WORD_TYPE W = decltype(tag)::value;
    if constexpr (W == WT_UNSIGNED_CHAR || W == WT_SIGNED_CHAR || isColourType(W)) {
      return;  // no mapping into byte words
    } else {
      using T = ComponentOf<W>;
      T* out = static_cast<T*>(data);
      auto map = [&](const auto* q) {
        for (size_t i = 0; i < n; ++i) {
          const double restored = low + step * q[i];
          if constexpr (std::is_floating_point_v<T>) out[i] = static_cast<T>(restored);
          else out[i] = truncateToWord<T>(restored);
        }
      };
      // The stored words are read as unsigned whatever the sign field says, which matches the
      // range of 0 to storedMax used for the step.
      if (storedSize == 1) map(static_cast<const uint8_t*>(stored.data));
      else map(static_cast<const uint16_t*>(stored.data));
    }
  });
}

// ---- Overrides ----------------------------------------------------------------

void Kestrane::allocate()
{
  // A new buffer has a new address, so the row pointers must be computed again after the base has
  // allocated it.
  BaseKestrane::allocate();
  buildIndex();
}

void Kestrane::deallocate()
{
  BaseKestrane::deallocate();
  index.reset();
}

void* Kestrane::setData(void* buffer)
{
  // The rows are then laid out for the current type and layout. A caller that installs a buffer of
  // another type has to change the fields afterwards, for instance through setWordType without
  // resizing, which indexes again.
  index.reset();
  void* previous = BaseKestrane::setData(buffer);
  buildIndex();
  return previous;
}

void Kestrane::setVectorialMode(VECTORIAL_MODE mode)
{
  if (mode == vectorialMode) return;
  try {
    BaseKestrane::setVectorialMode(mode);
  } catch (InvalidVectorialMode& e) {
    e.addStack("Kestrane::setVectorialMode");
    throw e;
  }
  // The two layouts have indexes of different depth, two table levels for interlaced and three for
  // separate planes, so row or componentRow would misread an index left from the other layout.
  buildIndex();
}

void Kestrane::resize(unsigned x, unsigned y, unsigned z, unsigned v, unsigned size, WORD_KIND kind,
                      SIGN sgn)
{
  try {
    BaseKestrane::resize(x, y, z, v, size, kind, sgn);
  } catch (InvalidSize& e) {
    e.addStack("Kestrane::resize");
    throw e;
  } catch (NotEnoughMemory& e) {
    e.addStack("Kestrane::resize");
    throw e;
  }
  try {
    setType();
  } catch (UnknownType&) {
    // Fields that match no word type, such as three 2-byte integer components, are reported as
    // InvalidSize, so UnknownType does not leave this method. setWords, by contrast, lets it
    // through.
    throw InvalidSize("Kestrane::resize");
  }
  // The index was built for the word type before setType; rows of another
  // element size start elsewhere.
  buildIndex();
}

void Kestrane::setWords(WORD_KIND kind, SIGN sgn)
{
  try {
    BaseKestrane::setWords(kind, sgn);
  } catch (NotEnoughMemory& e) {
    e.addStack("Kestrane::setWords");
    throw e;
  }
  setType();
  buildIndex();
}

// ---- Word type ----------------------------------------------------------------

void Kestrane::setWordType(WORD_TYPE type, unsigned v, VECTORIAL_MODE mode, bool resizeBuffer)
{
  wordType = type;
  const WordFields fields = fieldsOf(type, v);
  // The comparison relies on the scalar types being numbered up to WT_DOUBLE. The layout is
  // settled before the resize because buildIndex, which resize calls, reads it.
  if (type <= WT_DOUBLE) vectorialMode = VM_SCALAR;
  else if (isColourType(type)) vectorialMode = VM_INTERLACED;
  else if (isVectorType(type)) vectorialMode = mode;
  if (resizeBuffer) {
    resize(xdim, ydim, zdim, fields.count, fields.size, fields.kind, fields.sign);
  } else {
    // Without resizing, just the description changes. The buffer must already hold, or be about to
    // receive, words of the new type and count.
    vdim = fields.count;
    wordBytes = fields.size;
    wordKind = fields.kind;
    sign = fields.sign;
  }
  // A custom interpolator survives the change of type. A library one is chosen again because the
  // typed classes read words of one fixed type.
  if (interpolator && isLibraryInterpolator(interpolator.get()))
    interpolator.reset(newInterpolator(geometry, wordType, vdim));
  // Callers that install a buffer of the new type first (conversions) and
  // change the layout here need the rows where the new layout puts them.
  buildIndex();
}

// Order matters: three or four unsigned bytes are taken as colours before the vector tests, and a
// count of 0 passes as scalar. No branch yields the long types, since a 4-byte fixed scalar comes
// out as an int type. Float scalars ignore the sign, while fixed ones need a known one.
void Kestrane::setType()
{
  const unsigned v = vdim, e = wordBytes;
  const WORD_KIND k = wordKind;
  const SIGN s = sign;
  const bool knownSign = s == SGN_SIGNED || s == SGN_UNSIGNED;
  WORD_TYPE type;
  if (v < 2 && k == WK_FLOAT && e == 4) type = WT_FLOAT;
  else if (v < 2 && k == WK_FLOAT && e == 8) type = WT_DOUBLE;
  else if (v < 2 && k == WK_FIXED && knownSign && e == 1) type = s == SGN_UNSIGNED ? WT_UNSIGNED_CHAR : WT_SIGNED_CHAR;
  else if (v < 2 && k == WK_FIXED && knownSign && e == 2) type = s == SGN_UNSIGNED ? WT_UNSIGNED_SHORT : WT_SIGNED_SHORT;
  else if (v < 2 && k == WK_FIXED && knownSign && e == 4) type = s == SGN_UNSIGNED ? WT_UNSIGNED_INT : WT_SIGNED_INT;
  else if (v == 3 && e == 1 && s == SGN_UNSIGNED) type = WT_RGB;
  else if (v == 4 && e == 1 && s == SGN_UNSIGNED) type = WT_RGBA;
  else if (v >= 2 && k == WK_FLOAT && e == 4) type = WT_FLOAT_VECTOR;
  else if (v >= 2 && k == WK_FLOAT && e == 8) type = WT_DOUBLE_VECTOR;
  else throw UnknownType("setType(void)");
  wordType = type;
}

// ---- Row index ------------------------------------------------------------------

void Kestrane::buildIndex()
{
  index.reset();
  if (!data) return;
  unsigned char* const base = static_cast<unsigned char*>(data);
  // The element size comes from wordType and not from wordBytes, so wordType has to be up to date
  // before the index is built.
  const size_t e = wordSize(), v = vdim, rowBytes = size_t(xdim) * e;
  if (vectorialMode == VM_NON_INTERLACED) {
    const size_t slices = v * zdim;
    // One block holds all three tables, so one reset frees them. For v = 2, zdim = 3 and ydim = 4
    // it has 2 component, 6 slice and 24 row pointers: 5 * 3 * 2 + 2 = 32. Row 1 of slice 2 of
    // component 1 is then row (1 * 3 + 2) * 4 + 1 = 21 of the buffer.
    index.reset(new void*[(size_t(ydim) + 1) * zdim * v + v]);
    void** sliceTable = index.get() + v;
    void** rowTable = sliceTable + slices;
    for (size_t c = 0; c < v; ++c) index[c] = sliceTable + c * zdim;
    for (size_t s = 0; s < slices; ++s) {
      sliceTable[s] = rowTable + s * ydim;
      for (size_t y = 0; y < ydim; ++y) rowTable[s * ydim + y] = base + (s * ydim + y) * rowBytes;
    }
  } else {
    // Here zdim slice pointers precede zdim * ydim row pointers, 3 + 12 = 15 for the same sizes.
    index.reset(new void*[(size_t(ydim) + 1) * zdim]);
    void** rowTable = index.get() + zdim;
    for (size_t z = 0; z < zdim; ++z) {
      index[z] = rowTable + z * ydim;
      for (size_t y = 0; y < ydim; ++y) rowTable[z * ydim + y] = base + (z * ydim + y) * rowBytes * v;
    }
  }
}

// ---- Voxels -----------------------------------------------------------------------

Voxel* Kestrane::getVoxel(unsigned x, unsigned y, unsigned z, Voxel* out) const
{
  dispatchWordType(wordType, [&](auto tag) {
    constexpr WORD_TYPE W = decltype(tag)::value;
    using T = ComponentOf<W>;
    // The cast is unchecked: out must really be of the voxel class of wordType, and the index must
    // exist, so an image without data cannot be read this way.
    auto* voxel = static_cast<VoxelOf<W>*>(out);
    if constexpr (W == WT_RGB) {
      const uint8_t* p = row<uint8_t>(y, z) + 3 * size_t(x);
      voxel->r = p[0]; voxel->g = p[1]; voxel->b = p[2];
    } else if constexpr (W == WT_RGBA) {
      const uint8_t* p = row<uint8_t>(y, z) + 4 * size_t(x);
      voxel->r = p[0]; voxel->g = p[1]; voxel->b = p[2]; voxel->a = p[3];
    } else if constexpr (isVectorType(W)) {
      if (vectorialMode == VM_NON_INTERLACED) {
        const T* p = componentRow<T>(0, y, z) + x;
        const size_t volume = voxelCount();
        voxel->setCount(vdim);
        // The components of one voxel lie a whole volume apart: in a 10 x 10 x 10 image, component
        // 2 is 2000 elements after component 0.
        for (unsigned c = 0; c < vdim; ++c) voxel->values[c] = p[c * volume];
      } else {
        voxel->setValues(row<T>(y, z) + size_t(x) * vdim, vdim);
      }
    } else {
      voxel->value = row<T>(y, z)[x];
    }
  });
  return out;
}

void Kestrane::getMinMax(Voxel* min, Voxel* max, bool norm) const
{
  // Colours are not scanned; setMin and setMax of the voxel class supply the answer. An image
  // without data leaves both voxels as the caller passed them.
  if (isColourType(wordType)) {
    min->setMin();
    max->setMax();
    return;
  }
  if (!data) return;
  dispatchWordType(wordType, [&](auto tag) {
    constexpr WORD_TYPE W = decltype(tag)::value;
    if constexpr (!isColourType(W)) {
      using T = ComponentOf<W>;
      const T* elements = static_cast<const T*>(data);
      const size_t voxels = voxelCount();
      double lowest, highest;
      if (isVectorType(W) && norm) {
        const bool planes = vectorialMode == VM_NON_INTERLACED;
        scanNorms(elements, voxels, vdim, planes ? 1 : vdim, planes ? voxels : 1, lowest, highest);
      } else {
        scanRange(elements, voxels * vdim, lowest, highest);
      }
      // Vector images report through the scalar class of their component.
      using Scalar = std::conditional_t<std::is_same_v<T, float>, VoxelFloat,
                     std::conditional_t<std::is_same_v<T, double>, VoxelDouble, VoxelOf<W>>>;
      // The casts are unchecked, so the caller must pass voxels of this scalar class. Norms are
      // computed in double and rounded to float for float vectors.
      static_cast<Scalar*>(min)->value = static_cast<T>(lowest);
      static_cast<Scalar*>(max)->value = static_cast<T>(highest);
    }
  });
}

void Kestrane::getRegionBounds(unsigned& x0, unsigned& y0, unsigned& z0, unsigned& x1,
                               unsigned& y1, unsigned& z1) const
{
  const unsigned dims[3] = {xdim, ydim, zdim};
  const float sizes[3] = {vx, vy, vz};
  unsigned* starts[3] = {&x0, &y0, &z0};
  unsigned* ends[3] = {&x1, &y1, &z1};
  for (int a = 0; a < 3; ++a) {
    // Each axis is decided on its own. With 100 voxels of 2 mm, a start of 10 gives 5 and an end
    // of 50 gives 25, while an end that is unset or beyond 200 gives 100.
    const float start = region[a], end = region[3 + a];
    *starts[a] = start < 0 ? 0u : toIndex(start, sizes[a]);
    *ends[a] = end < 0 || end > sizes[a] * static_cast<float>(dims[a]) ? dims[a] : toIndex(end, sizes[a]);
  }
}

void Kestrane::zeroRegion(unsigned x0, unsigned y0, unsigned z0, unsigned x1, unsigned y1, unsigned z1)
{
  // The unsigned difference is read as signed, so a reversed pair is refused: from 3 to 1 gives
  // -1.
  auto positive = [](unsigned from, unsigned to) { return static_cast<int32_t>(to - from + 1u) > 0; };
  // The end corners are included, so x1 equal to xdim is already outside. Ends from
  // getRegionBounds are excluded and need 1 subtracted before they are passed here.
  if (x1 >= xdim || y1 >= ydim || z1 >= zdim || !positive(x0, x1) || !positive(y0, y1) ||
      !positive(z0, z1))
    throw InvalidArguments("Kestrane::zeroRegion", "invalid arguments transmitted while calling this method");
  if (!data) return;
  // One plane per component in the non-interlaced layout: the box is
  // cleared in each of them.
  const bool planes = vectorialMode == VM_NON_INTERLACED;
  const size_t e = wordBytes, bytesPerVoxel = planes ? e : e * vdim;
  const unsigned planeCount = planes ? vdim : 1;
  unsigned char* const base = static_cast<unsigned char*>(data);
  const size_t length = size_t(x1 - x0 + 1) * bytesPerVoxel;
  for (size_t c = 0; c < planeCount; ++c)
    for (size_t z = z0; z <= z1; ++z)
      for (size_t y = y0; y <= y1; ++y) {
        // The offset is counted in voxels straight from the buffer layout, without the index. In
        // the interlaced case c stays 0 and bytesPerVoxel covers all components, 3 for RGB.
        const size_t voxel = ((c * zdim + z) * ydim + y) * xdim + x0;
        std::memset(base + voxel * bytesPerVoxel, 0, length);
      }
}

bool Kestrane::sameDimensions(const Kestrane* other) const
{
  // Voxel sizes, word type and component count are not compared, so a match does not mean that the
  // buffers have equal length.
  return xdim == other->xdim && ydim == other->ydim && zdim == other->zdim;
}

void Kestrane::readGeometry()
{
  char value[kValueLength + 1];
  // An unrecognised value leaves geometry as it was, which is 0 during construction. Without the
  // key, the mere presence of ALPHA means cylindrical.
  if (getHeaderKey("GEOMETRY", value, kValueLength)) {
    if (std::strcmp(value, "CARTESIAN") == 0) geometry = 0;
    else if (std::strcmp(value, "CYLINDRICAL") == 0) geometry = 1;
    else if (std::strcmp(value, "SPHERICAL") == 0) geometry = 2;
  } else {
    geometry = getHeaderKey("ALPHA", nullptr, 0) ? 1 : 0;
  }
}

// ---- Writing ------------------------------------------------------------------------

void Kestrane::write(const char* name)
{
  // Recording the geometry spares the next reader the guess from ALPHA. A key already in the
  // header is kept, even if geometry has changed since.
  if (!getHeaderKey("GEOMETRY", nullptr, 0))
    setHeaderKey("GEOMETRY", geometry == 1 ? "CYLINDRICAL" : geometry == 2 ? "SPHERICAL" : "CARTESIAN");
  // The name is taken over before the base writes, so it stays changed when writing throws.
  fileName = name;
  try {
    BaseKestrane::write(name);
  } catch (UnableToCreateFile& e) {
    e.addStack(kWriteLocation);
    throw e;
  } catch (UnableToWriteHeader& e) {
    e.addStack(kWriteLocation);
    throw e;
  } catch (UnableToWriteData& e) {
    e.addStack(kWriteLocation);
    throw e;
  }
}

}  // namespace vox
