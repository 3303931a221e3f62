#include "vox/Interpolator.h"

#include "vox/Exception.h"
#include "vox/Kestrane.h"
#include "vox/Voxel.h"

namespace vox {

namespace {

// Neighbours along one axis of a position in voxel units, and the weight of
// the upper one.
struct Axis {
  unsigned lower, upper;
  double fraction;
};

Axis neighbours(double coordinate, unsigned index, unsigned size, bool inside)
{
  if (inside || (coordinate >= 0 && index + 1 < size))
    return {index, index + 1, coordinate - index};
  if (coordinate < 0) return {0, 0, 0.0};
  return {size - 1, size - 1, 0.0};
}

unsigned truncateIndex(double coordinate)
{
  if (!(coordinate > 0)) return 0;
  return coordinate >= 4294967295.0 ? 4294967295u : static_cast<unsigned>(coordinate);
}

}  // namespace

Interpolator::~Interpolator() = default;
Extrapolator::~Extrapolator() = default;

Voxel& TrilinInterpolator::interpolate(const Kestrane* image, double x, double y, double z,
                                       Voxel& out) const
{
  const double X = x / image->vx, Y = y / image->vy, Z = z / image->vz;
  const unsigned i = truncateIndex(X), j = truncateIndex(Y), k = truncateIndex(Z);
  const bool inside = X >= 0 && i + 1 < image->xdim && Y >= 0 && j + 1 < image->ydim && Z >= 0 &&
                      k + 1 < image->zdim;
  const Axis ax = neighbours(X, i, image->xdim, inside);
  const Axis ay = neighbours(Y, j, image->ydim, inside);
  const Axis az = neighbours(Z, k, image->zdim, inside);
  double sum = 0.0;
  for (int c = 0; c < 8; ++c) {
    const bool ux = c & 1, uy = c & 2, uz = c & 4;
    const double weight = (ux ? ax.fraction : 1.0 - ax.fraction) *
                          (uy ? ay.fraction : 1.0 - ay.fraction) *
                          (uz ? az.fraction : 1.0 - az.fraction);
    image->getVoxel(ux ? ax.upper : ax.lower, uy ? ay.upper : ay.lower, uz ? az.upper : az.lower, &out);
    sum += out.getValue() * weight;
  }
  out.setValue(sum);
  return out;
}

Interpolator* TrilinInterpolator::clone() const { return new TrilinInterpolator(*this); }

template <class V, class T> Interpolator* TypedTrilinInterpolator<V, T>::clone() const
{
  return new TypedTrilinInterpolator(*this);
}

template class TypedTrilinInterpolator<Voxel8u, uint8_t>;
template class TypedTrilinInterpolator<Voxel16u, uint16_t>;
template class TypedTrilinInterpolator<Voxel16s, int16_t>;
template class TypedTrilinInterpolator<Voxel32u, uint32_t>;
template class TypedTrilinInterpolator<Voxel32s, int32_t>;
template class TypedTrilinInterpolator<Voxel64u, uint32_t>;
template class TypedTrilinInterpolator<Voxel64s, int32_t>;

// The vector and cylindrical sampling rules are not part of the library
// yet: asking for them is reported rather than answered with a made-up value.
Voxel& TrilinVectInterpolator::interpolate(const Kestrane*, double, double, double, Voxel&) const
{
  throw Exception("TrilinVectInterpolator::interpolate", "vector interpolation is not available");
}

Interpolator* TrilinVectInterpolator::clone() const { return new TrilinVectInterpolator(*this); }

Voxel& CylTrilinInterpolator::interpolate(const Kestrane*, double, double, double, Voxel&) const
{
  throw Exception("CylTrilinInterpolator::interpolate", "cylindrical interpolation is not available");
}

Interpolator* CylTrilinInterpolator::clone() const { return new CylTrilinInterpolator(*this); }

// The spherical geometry defines no mapping: every position samples 0.
Voxel& SphTrilinInterpolator::interpolate(const Kestrane*, double, double, double, Voxel& out) const
{
  out.setValue(0.0);
  return out;
}

Interpolator* SphTrilinInterpolator::clone() const { return new SphTrilinInterpolator(*this); }

Voxel& ToZeroExtrapolator::extrapolate(const Kestrane*, double, double, double, Voxel& out) const
{
  out.setValue(0.0);
  return out;
}

Extrapolator* ToZeroExtrapolator::clone() const { return new ToZeroExtrapolator(*this); }

Interpolator* newInterpolator(int geometry, WORD_TYPE t, unsigned v)
{
  if (geometry == 1) return new CylTrilinInterpolator;
  if (geometry == 2) return new SphTrilinInterpolator;
  if (geometry == 0 && v != 1) return new TrilinVectInterpolator;
  if (geometry == 0) {
    switch (t) {
      case WT_UNSIGNED_CHAR: return new TypedTrilinInterpolator<Voxel8u, uint8_t>;
      case WT_UNSIGNED_SHORT: return new TypedTrilinInterpolator<Voxel16u, uint16_t>;
      case WT_SIGNED_SHORT: return new TypedTrilinInterpolator<Voxel16s, int16_t>;
      case WT_UNSIGNED_INT: return new TypedTrilinInterpolator<Voxel32u, uint32_t>;
      case WT_SIGNED_INT: return new TypedTrilinInterpolator<Voxel32s, int32_t>;
      case WT_UNSIGNED_LONG: return new TypedTrilinInterpolator<Voxel64u, uint32_t>;
      case WT_SIGNED_LONG: return new TypedTrilinInterpolator<Voxel64s, int32_t>;
      default: break;
    }
  }
  return new TrilinInterpolator;
}

bool isLibraryInterpolator(const Interpolator* interpolator)
{
  return dynamic_cast<const TrilinInterpolator*>(interpolator) ||
         dynamic_cast<const TrilinVectInterpolator*>(interpolator) ||
         dynamic_cast<const CylTrilinInterpolator*>(interpolator) ||
         dynamic_cast<const SphTrilinInterpolator*>(interpolator);
}

}  // namespace vox
