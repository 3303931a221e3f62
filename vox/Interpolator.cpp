// The interpolator and extrapolator objects, their cloning and the factory;
// the interpolation rules of each class are in Interpolation.cpp.
#include "vox/Interpolator.h"

#include "vox/Exception.h"
#include "vox/Kestrane.h"
#include "vox/Voxel.h"

namespace vox {

Interpolator::~Interpolator() = default;
Extrapolator::~Extrapolator() = default;

Interpolator* TrilinInterpolator::clone() const { return new TrilinInterpolator(*this); }

template <class V, class T> Interpolator* TypedTrilinInterpolator<V, T>::clone() const
{
  return new TypedTrilinInterpolator(*this);
}

// The header declares these seven instantiations extern, so the definitions of clone have to be
// instantiated here. A new voxel and word pair needs a line in both places, and a case in
// newInterpolator before an image can get it.
template class TypedTrilinInterpolator<Voxel8u, uint8_t>;
template class TypedTrilinInterpolator<Voxel16u, uint16_t>;
template class TypedTrilinInterpolator<Voxel16s, int16_t>;
template class TypedTrilinInterpolator<Voxel32u, uint32_t>;
template class TypedTrilinInterpolator<Voxel32s, int32_t>;
template class TypedTrilinInterpolator<Voxel64u, uint32_t>;
template class TypedTrilinInterpolator<Voxel64s, int32_t>;

Interpolator* TrilinVectInterpolator::clone() const { return new TrilinVectInterpolator(*this); }

Interpolator* CylTrilinInterpolator::clone() const { return new CylTrilinInterpolator(*this); }

Interpolator* SphTrilinInterpolator::clone() const { return new SphTrilinInterpolator(*this); }

Voxel& ToZeroExtrapolator::extrapolate(const Kestrane*, double, double, double, Voxel& out) const
{
  out.setValue(0.0);
  return out;
}

Extrapolator* ToZeroExtrapolator::clone() const { return new ToZeroExtrapolator(*this); }

Interpolator* newInterpolator(int geometry, WORD_TYPE t, unsigned v)
{
  // Geometry is tested before word type and component count, so a cylindrical or spherical image
  // gets its own class even when its voxels are colours or vectors.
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
      // Signed char, float and double have no typed class, so they leave the switch for the
      // generic TrilinInterpolator below. A geometry other than 0, 1 or 2 ends there too.
      default: break;
    }
  }
  return new TrilinInterpolator;
}

bool isLibraryInterpolator(const Interpolator* interpolator)
{
  // The first cast also matches TypedTrilinInterpolator, which derives from TrilinInterpolator. A
  // null pointer gives false, since dynamic_cast of null is null. A class derived elsewhere from
  // one of these four counts as a library one too, so Kestrane::setWordType would replace it.
  return dynamic_cast<const TrilinInterpolator*>(interpolator) ||
         dynamic_cast<const TrilinVectInterpolator*>(interpolator) ||
         dynamic_cast<const CylTrilinInterpolator*>(interpolator) ||
         dynamic_cast<const SphTrilinInterpolator*>(interpolator);
}

}  // namespace vox
