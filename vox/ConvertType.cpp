// Changing an image's word type by casts: scalars keep their value or their
// low-order bits, colours become their luminance, vectors their norm.
#include "vox/ConvertCore.h"

#include <memory>

namespace vox {

using convert::isColourType;
using convert::isScalarType;
using convert::isVectorType;

namespace {

// A scalar image asked to become a vector image gets one component per
// voxel, which the image classes describe as a float or double image.
constexpr WORD_TYPE castTarget(WORD_TYPE source, WORD_TYPE requested)
{
  if (isScalarType(source) && requested == WT_FLOAT_VECTOR) return WT_FLOAT;
  if (isScalarType(source) && requested == WT_DOUBLE_VECTOR) return WT_DOUBLE;
  return requested;
}

// Luminance of an R, G, B triple, the BT.601 luma weights summed in this
// order.
inline double luminance(const uint8_t* rgb)
{
  return (0.587 * rgb[1] + 0.299 * rgb[0]) + 0.114 * rgb[2];
}

}  // namespace

// The conversion of an image of word type S into word type D (S != D): a new
// buffer is filled from the old one, then installed with the new word type,
// component count and layout.  The word type's header fields are left to
// the caller (setWordType).
template <WORD_TYPE S, WORD_TYPE D> void castVoxels(Kestrane& image)
{
  static_assert(S != D, "a conversion changes the word type");
  using SC = ComponentOf<S>;
  using DC = ComponentOf<D>;
  constexpr unsigned kColour = WordTypeTraits<D>::components;  // 3 or 4 for colour results
  const SC* const in = static_cast<const SC*>(image.data);
  const size_t n = image.voxelCount();
  const unsigned v = image.vdim;

  if constexpr (isScalarType(S) && isScalarType(D)) {
    convert::fillAndInstall<D>(image, 1, VM_SCALAR, [&](DC* out) { convert::castElements(in, out, n); });
  } else if constexpr (isScalarType(S) && isColourType(D)) {
    convert::fillAndInstall<D>(image, kColour, VM_INTERLACED, [&](DC* out) {
      for (size_t i = 0; i < n; ++i) {
        const uint8_t grey = convert::castScalar<uint8_t>(in[i]);
        uint8_t* const o = out + i * kColour;
        o[0] = o[1] = o[2] = grey;
        if constexpr (kColour == 4) o[3] = 255;
      }
    });
  } else if constexpr (isScalarType(S) && isVectorType(D)) {
    // Reached only through castTarget's float or double image.
    constexpr WORD_TYPE kScalar = D == WT_FLOAT_VECTOR ? WT_FLOAT : WT_DOUBLE;
    if constexpr (S != kScalar) castVoxels<S, kScalar>(image);
  } else if constexpr (isColourType(S) && isScalarType(D)) {
    constexpr unsigned c = WordTypeTraits<S>::components;
    convert::fillAndInstall<D>(image, 1, VM_SCALAR, [&](DC* out) {
      convert::storeReals(out, n, [in](size_t i) { return luminance(in + i * c); });
    });
  } else if constexpr (isColourType(S) && isColourType(D)) {
    constexpr unsigned c = WordTypeTraits<S>::components;
    convert::fillAndInstall<D>(image, kColour, VM_INTERLACED, [&](DC* out) {
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* const p = in + i * c;
        uint8_t* const o = out + i * kColour;
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
        if constexpr (kColour == 4) o[3] = 255;
      }
    });
  } else if constexpr (isColourType(S) && isVectorType(D)) {
    constexpr unsigned c = WordTypeTraits<S>::components;
    convert::fillAndInstall<D>(image, c, VM_INTERLACED, [&](DC* out) { convert::castElements(in, out, n * c); });
  } else if constexpr (isVectorType(S) && isScalarType(D)) {
    const convert::Layout layout = convert::layoutOf(image);
    convert::fillAndInstall<D>(image, 1, VM_SCALAR, [&](DC* out) {
      convert::storeReals(out, n, [&](size_t i) { return convert::voxelNorm(in, i, v, layout); });
    });
  } else if constexpr (isVectorType(S) && isColourType(D)) {
    const convert::Layout layout = convert::layoutOf(image);
    if (v == kColour) {
      // Component j of the voxel, in the image's layout, gives component j.
      convert::fillAndInstall<D>(image, kColour, VM_INTERLACED, [&](DC* out) {
        for (size_t i = 0; i < n; ++i)
          for (unsigned j = 0; j < kColour; ++j)
            out[i * kColour + j] =
                convert::castScalar<uint8_t>(in[i * layout.voxelStride + j * layout.componentStride]);
      });
    } else {
      // Grey from the norms, the largest norm becoming 255.  When every
      // vector is zero there is no scale and every grey is 0.
      std::unique_ptr<double[]> norms(new double[in ? n : 0]);
      const double largest = in ? convert::voxelNorms<SC>(image, norms.get()) : 0.0;
      const double factor = largest > 0.0 ? 255.0 / largest : 0.0;
      convert::fillAndInstall<D>(image, kColour, VM_INTERLACED, [&](DC* out) {
        for (size_t i = 0; i < n; ++i) {
          uint8_t* const o = out + i * kColour;
          o[0] = o[1] = o[2] = truncateToWord<uint8_t>(norms[i] * factor + 0.5);
          if constexpr (kColour == 4) o[3] = 255;
        }
        norms.reset();  // before the new buffer is installed
      });
    }
  } else {
    static_assert(isVectorType(S) && isVectorType(D), "every pair of word types is handled");
    convert::fillAndInstall<D>(image, v, image.vectorialMode, [&](DC* out) { convert::castElements(in, out, n * v); });
  }
}

void Kestrane::rgbToRgba() { castVoxels<WT_RGB, WT_RGBA>(*this); }

void Kestrane::rgbaToRgb() { castVoxels<WT_RGBA, WT_RGB>(*this); }

void Kestrane::convertType(WORD_TYPE type)
{
  const WORD_TYPE target = castTarget(wordType, type);
  if (target != wordType) {
    convert::dispatchWordTypePair(wordType, target, [this](auto source, auto destination) {
      constexpr WORD_TYPE S = decltype(source)::value, D = decltype(destination)::value;
      if constexpr (S == WT_RGB && D == WT_RGBA) rgbToRgba();
      else if constexpr (S == WT_RGBA && D == WT_RGB) rgbaToRgb();
      else if constexpr (S != D) castVoxels<S, D>(*this);
    });
  }
  setWordType(wordType, vdim, vectorialMode, false);
}

}  // namespace vox
