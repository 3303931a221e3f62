// Changing an image's word type with its values spread over the whole range
// of the destination: the image's [min, max] onto [lowest, highest] of the
// destination, colours from their range 0 to 255, vectors from 0 to their
// largest norm.  Asked for its own type, a scalar image is stretched in
// place.
//
// A source without a range (min equal to max, or every vector zero) has no
// scale: every voxel then takes the bottom of the destination range, the
// value the source minimum would get.
#include "vox/ConvertCore.h"

#include "vox/Limits.h"
#include "vox/Voxel.h"

#include <cmath>
#include <memory>

namespace vox {

using convert::isColourType;
using convert::isScalarType;
using convert::isVectorType;

namespace {

template <WORD_TYPE W> constexpr double lowestOf() { return Limits<ComponentOf<W>>::min(); }
template <WORD_TYPE W> constexpr double highestOf() { return Limits<ComponentOf<W>>::max(); }

// The pairs whose values are spread over the destination's range; the
// others take the cast rules.
constexpr bool isRangeMapping(WORD_TYPE s, WORD_TYPE d)
{
  return s != d && (isScalarType(d) || (isScalarType(s) && isColourType(d)));
}

// y = lowest + q (highest - lowest) + 0.5 for q in [0, 1], in a form that
// stays finite when the width of the range exceeds the double range.
inline double spread(double q, double lowest, double highest)
{
  return (lowest * (1 - q) + q * highest) + 0.5;
}

// The linear map of [min, max] onto [lowest, highest]:
//   y = (e - srcMid) * scale + dstMid + 0.5.
// When the scale exceeds the double range (a double destination and a
// source range below 2), the same map is evaluated as
//   ((e - srcMid) / (max - srcMid)) * (highest - dstMid) + dstMid + 0.5,
// which gives the same values wherever the first form is finite; double
// destinations always take this form.
struct RangeMap {
  RangeMap(double min, double max, double lowest, double highest, bool doubleDestination)
      : srcMid(0.5 * min + 0.5 * max), halfSource(max - srcMid), dstMid(0.5 * lowest + 0.5 * highest),
        halfDestination(highest - dstMid), scale(halfDestination / halfSource), offset(dstMid + 0.5)
  {
    if (!(halfSource > 0)) {  // min equal to max (or next to it)
      scale = 0.0;
      offset = lowest + 0.5;
    }
    reordered = halfSource > 0 && (doubleDestination || !std::isfinite(scale));
  }

  // Calls f with the element map of the form chosen once for the call.
  template <class F> void apply(F&& f) const
  {
    const double mid = srcMid, half = halfSource, width = halfDestination, slope = scale, shift = offset;
    if (reordered) f([=](double e) { return ((e - mid) / half) * width + shift; });
    else f([=](double e) { return (e - mid) * slope + shift; });
  }

  double srcMid, halfSource, dstMid, halfDestination, scale, offset;
  bool reordered;
};

template <WORD_TYPE S> double valueOf(const Voxel& voxel) { return static_cast<const VoxelOf<S>&>(voxel).value; }

}  // namespace

// Rule A within the image's own word type, in place.
template <WORD_TYPE S> void stretchVoxels(Kestrane& image, const Voxel& min, const Voxel& max)
{
  using T = ComponentOf<S>;
  // compared in the element type
  const T lo = static_cast<const VoxelOf<S>&>(min).value, hi = static_cast<const VoxelOf<S>&>(max).value;
  if ((lo <= Limits<T>::min() && hi >= Limits<T>::max()) || lo == hi || !image.data) return;
  T* const elements = static_cast<T*>(image.data);
  const RangeMap map(lo, hi, lowestOf<S>(), highestOf<S>(), S == WT_DOUBLE);
  map.apply([&](auto y) {
    convert::storeReals(elements, image.voxelCount(), [&](size_t i) { return y(elements[i]); });
  });
}

// The range mappings from word type S to word type D: rule A (scalar to
// scalar), B (scalar to colour), C (colour to scalar) and D (vector to
// scalar).
template <WORD_TYPE S, WORD_TYPE D> void mapVoxels(Kestrane& image, const Voxel& min, const Voxel& max)
{
  static_assert(isRangeMapping(S, D), "a range mapping");
  using SC = ComponentOf<S>;
  using DC = ComponentOf<D>;
  const SC* const in = static_cast<const SC*>(image.data);
  const size_t n = image.voxelCount();

  if constexpr (isScalarType(S) && isScalarType(D)) {
    const RangeMap map(valueOf<S>(min), valueOf<S>(max), lowestOf<D>(), highestOf<D>(), D == WT_DOUBLE);
    convert::fillAndInstall<D>(image, 1, VM_SCALAR, [&](DC* out) {
      map.apply([&](auto y) { convert::storeReals(out, n, [&](size_t i) { return y(in[i]); }); });
    });
  } else if constexpr (isScalarType(S)) {
    // B: grey from [min, max], 0 to 255.
    constexpr unsigned c = WordTypeTraits<D>::components;
    const double lo = valueOf<S>(min), hi = valueOf<S>(max);
    const double factor = lo == hi ? 0.0 : 255.0 / (hi - lo);
    convert::fillAndInstall<D>(image, c, VM_INTERLACED, [&](DC* out) {
      for (size_t i = 0; i < n; ++i) {
        uint8_t* const o = out + i * c;
        o[0] = o[1] = o[2] = truncateToWord<uint8_t>((in[i] - lo) * factor + 0.5);
        if constexpr (c == 4) o[3] = 255;
      }
    });
  } else if constexpr (isColourType(S)) {
    // C: the mean of R, G and B from [0, 255]; min and max play no part.
    constexpr unsigned c = WordTypeTraits<S>::components;
    constexpr double lowest = lowestOf<D>(), highest = highestOf<D>();
    const double slope = highest / 255 - lowest / 255, base = lowest + 0.5;
    convert::fillAndInstall<D>(image, 1, VM_SCALAR, [&](DC* out) {
      convert::storeReals(out, n, [&](size_t i) {
        const SC* const p = in + i * c;
        const double m = (p[0] + p[1] + p[2]) / 3.0;
        // 255 * slope exceeds the double range for double destinations
        return D == WT_DOUBLE ? spread(m / 255, lowest, highest) : m * slope + base;
      });
    });
  } else {
    // D: the norm from [0, largest norm].
    constexpr double lowest = lowestOf<D>(), highest = highestOf<D>();
    std::unique_ptr<double[]> norms(new double[in ? n : 0]);
    const double largest = in ? convert::voxelNorms<SC>(image, norms.get()) : 0.0;
    const double slope = largest > 0 ? highest / largest - lowest / largest : 0.0;
    const bool finite = std::isfinite(slope * largest);
    convert::fillAndInstall<D>(image, 1, VM_SCALAR, [&](DC* out) {
      const double* const r = norms.get();
      convert::storeReals(out, n, [&](size_t i) {
        return finite ? lowest + slope * r[i] + 0.5 : spread(r[i] / largest, lowest, highest);
      });
      norms.reset();  // before the new buffer is installed
    });
  }
}

void Kestrane::convertTypeScaled(WORD_TYPE type)
{
  const std::unique_ptr<Voxel> min(createVoxel(wordType, 1)), max(createVoxel(wordType, 1));
  if (!min || !max) return;  // no word type: nothing to map
  getMinMax(min.get(), max.get(), true);
  if (type == wordType) {
    dispatchWordType(wordType, [&](auto tag) {
      constexpr WORD_TYPE S = decltype(tag)::value;
      if constexpr (isScalarType(S)) stretchVoxels<S>(*this, *min, *max);
    });
    return;
  }
  bool mapped = false;
  convert::dispatchWordTypePair(wordType, type, [&](auto source, auto destination) {
    constexpr WORD_TYPE S = decltype(source)::value, D = decltype(destination)::value;
    if constexpr (isRangeMapping(S, D)) {
      mapVoxels<S, D>(*this, *min, *max);
      mapped = true;
    }
  });
  if (mapped) setWordType(wordType, vdim, vectorialMode, false);
  else convertType(type);  // the cast, colour and vector rules
}

}  // namespace vox
