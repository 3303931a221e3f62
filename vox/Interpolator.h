// Interpolators and extrapolators of an image.
//
// Every Kestrane owns one interpolator, which gives the value of the image
// at a real position, and one extrapolator, which gives a value for
// positions treated as outside the image.  They hold no data: one object
// serves any image handed to it.  newInterpolator picks the class from the
// image's geometry kind, word type and component count.
#ifndef VOX_INTERPOLATOR_H
#define VOX_INTERPOLATOR_H

#include "vox/Exception.h"
#include "vox/WordType.h"

#include <cstdint>

namespace vox {

class Kestrane;
class Voxel;
class Voxel8u;
class Voxel16u;
class Voxel16s;
class Voxel32u;
class Voxel32s;
class Voxel64u;
class Voxel64s;

class Interpolator {
public:
  virtual ~Interpolator();
  // The value of image at (x, y, z) into out, a voxel of the image's voxel
  // class; returns out.
  virtual Voxel& interpolate(const Kestrane* image, double x, double y, double z, Voxel& out) const = 0;
  // A new object of the same class, owned by the caller.
  virtual Interpolator* clone() const = 0;
};

// Trilinear interpolation through voxel objects (getVoxel, getValue, setValue).
class TrilinInterpolator : public Interpolator {
public:
  Voxel& interpolate(const Kestrane* image, double x, double y, double z, Voxel& out) const override;
  Interpolator* clone() const override;
};

// Trilinear interpolation reading the image's words of type T directly.
// Word types 6 and 7 hold 32-bit words, so T is uint32_t and int32_t there.
template <class V, class T> class TypedTrilinInterpolator : public TrilinInterpolator {
public:
  Voxel& interpolate(const Kestrane* image, double x, double y, double z, Voxel& out) const override;
  Interpolator* clone() const override;
};

extern template class TypedTrilinInterpolator<Voxel8u, uint8_t>;
extern template class TypedTrilinInterpolator<Voxel16u, uint16_t>;
extern template class TypedTrilinInterpolator<Voxel16s, int16_t>;
extern template class TypedTrilinInterpolator<Voxel32u, uint32_t>;
extern template class TypedTrilinInterpolator<Voxel32s, int32_t>;
extern template class TypedTrilinInterpolator<Voxel64u, uint32_t>;
extern template class TypedTrilinInterpolator<Voxel64s, int32_t>;

// Trilinear interpolation of multi-component voxels.
class TrilinVectInterpolator : public Interpolator {
public:
  // "voxel is not a vector": addMulVoxDbl given a voxel of a scalar class.
  class VoxelNotAVector : public Exception {
  public:
    VoxelNotAVector();
  };
  Voxel& interpolate(const Kestrane* image, double x, double y, double z, Voxel& out) const override;
  Interpolator* clone() const override;
  // r += d * v component by component (colour bytes wrap); returns r.
  static Voxel& addMulVoxDbl(Voxel& r, const Voxel& v, double d);
};

// Sampling of images of the cylindrical geometry.
class CylTrilinInterpolator : public Interpolator {
public:
  Voxel& interpolate(const Kestrane* image, double x, double y, double z, Voxel& out) const override;
  Interpolator* clone() const override;
};

// Sampling of images of the spherical geometry.
class SphTrilinInterpolator : public Interpolator {
public:
  Voxel& interpolate(const Kestrane* image, double x, double y, double z, Voxel& out) const override;
  Interpolator* clone() const override;
};

class Extrapolator {
public:
  virtual ~Extrapolator();
  // Sets out to the value for (x, y, z) and returns it.
  virtual Voxel& extrapolate(const Kestrane* image, double x, double y, double z, Voxel& out) const = 0;
  virtual Extrapolator* clone() const = 0;
};

// Zero everywhere, whatever the position.
class ToZeroExtrapolator : public Extrapolator {
public:
  Voxel& extrapolate(const Kestrane* image, double x, double y, double z, Voxel& out) const override;
  Extrapolator* clone() const override;
};

// The interpolator for geometry kind g (0 cartesian, 1 cylindrical,
// 2 spherical), word type t and v components; owned by the caller.
Interpolator* newInterpolator(int geometry, WORD_TYPE t, unsigned v);

// True when the interpolator is of one of the classes above (those the
// image replaces when its word type changes).
bool isLibraryInterpolator(const Interpolator* interpolator);

}  // namespace vox

#endif
