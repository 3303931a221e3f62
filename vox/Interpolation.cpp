// The interpolation rules of the image's interpolators: trilinear through
// voxel objects, trilinear over the words of one component type with
// rounding and clamping, trilinear over multi-component voxels, and sampling
// through the cylindrical and spherical geometries.
#include "vox/Interpolator.h"

#include "vox/Geometry.h"
#include "vox/Kestrane.h"
#include "vox/Limits.h"
#include "vox/Voxel.h"
#include "vox/WordConversion.h"

#include <memory>

namespace vox {

namespace {

// The two neighbours along one axis of a position, and their weights.
struct Axis {
  unsigned index[2];
  double weight[2];
};

// coordinate: the position along the axis in voxels.  Below the first voxel
// (and for NaN) both neighbours are the first one, from the last voxel on
// both are the last one, each with the whole weight.
Axis axisAt(double coordinate, uint32_t size)
{
  if (!(coordinate >= 0)) return {{0, 0}, {1.0, 0.0}};
  const uint32_t i = coordinate >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(coordinate);
  if (i + 1ull < size) {
    const double f = coordinate - i;
    return {{i, i + 1}, {1.0 - f, f}};
  }
  return {{size - 1, size - 1}, {1.0, 0.0}};
}

// The eight corners around a millimetre position of the image's own frame.
struct Corners {
  Axis x, y, z;

  Corners(const Kestrane& image, double px, double py, double pz)
      : x(axisAt(px / image.vx, image.xdim)), y(axisAt(py / image.vy, image.ydim)),
        z(axisAt(pz / image.vz, image.zdim))
  {
  }

  // f(i, j, k, weight) for every corner.
  template <class F> void forEach(F&& f) const
  {
    for (int c = 0; c < 2; ++c)
      for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 2; ++a)
          f(x.index[a], y.index[b], z.index[c], x.weight[a] * y.weight[b] * z.weight[c]);
  }
};

// Component c of a colour or vector voxel (0 beyond its components).
double componentOf(const Voxel& v, unsigned c)
{
  switch (v.getType()) {
    case WT_RGB: {
      const auto& rgb = static_cast<const VoxelRGB&>(v);
      return c == 0 ? rgb.r : c == 1 ? rgb.g : c == 2 ? rgb.b : 0;
    }
    case WT_RGBA: {
      const auto& rgba = static_cast<const VoxelRGBA&>(v);
      return c == 0 ? rgba.r : c == 1 ? rgba.g : c == 2 ? rgba.b : c == 3 ? rgba.a : 0;
    }
    case WT_FLOAT_VECTOR: {
      const auto& fv = static_cast<const VoxelFV&>(v);
      return c < fv.count ? fv.values[c] : 0;
    }
    case WT_DOUBLE_VECTOR: {
      const auto& dv = static_cast<const VoxelDV&>(v);
      return c < dv.count ? dv.values[c] : 0;
    }
    default: return v.getValue();
  }
}

// Each colour byte plus its share of v, d times component c + 0.5,
// truncated, modulo 256 (no clamping).
template <size_t N> void addShares(uint8_t* const (&bytes)[N], const Voxel& v, double d)
{
  for (size_t c = 0; c < N; ++c)
    *bytes[c] = static_cast<uint8_t>(*bytes[c] + truncateToWord<uint8_t>(d * componentOf(v, unsigned(c)) + 0.5));
}

}  // namespace

// ---- Cartesian ---------------------------------------------------------------

Voxel& TrilinInterpolator::interpolate(const Kestrane* image, double x, double y, double z, Voxel& out) const
{
  double sum = 0.0;
  Corners(*image, x, y, z).forEach([&](unsigned i, unsigned j, unsigned k, double weight) {
    image->getVoxel(i, j, k, &out);
    sum += out.getValue() * weight;
  });
  out.setValue(sum);
  return out;
}

template <class V, class T>
Voxel& TypedTrilinInterpolator<V, T>::interpolate(const Kestrane* image, double x, double y, double z,
                                                  Voxel& out) const
{
  double sum = 0.0;
  Corners(*image, x, y, z).forEach([&](unsigned i, unsigned j, unsigned k, double weight) {
    sum += image->row<const T>(j, k)[i] * weight;
  });
  T& value = static_cast<V&>(out).value;
  if (sum > Limits<T>::max()) value = Limits<T>::max();
  else if (sum < Limits<T>::min()) value = Limits<T>::min();
  else value = static_cast<T>(truncateToInt64(sum + 0.5));
  return out;
}

#define VOX_TYPED_INTERPOLATE(V, T) \
  template Voxel& TypedTrilinInterpolator<V, T>::interpolate(const Kestrane*, double, double, double, Voxel&) const
VOX_TYPED_INTERPOLATE(Voxel8u, uint8_t);
VOX_TYPED_INTERPOLATE(Voxel16u, uint16_t);
VOX_TYPED_INTERPOLATE(Voxel16s, int16_t);
VOX_TYPED_INTERPOLATE(Voxel32u, uint32_t);
VOX_TYPED_INTERPOLATE(Voxel32s, int32_t);
VOX_TYPED_INTERPOLATE(Voxel64u, uint32_t);
VOX_TYPED_INTERPOLATE(Voxel64s, int32_t);
#undef VOX_TYPED_INTERPOLATE

// ---- Multi-component voxels ------------------------------------------------------

TrilinVectInterpolator::VoxelNotAVector::VoxelNotAVector()
    : Exception("Voxel& TrilinVectInterpolator::addMulVoxDbl(Voxel& r,Voxel const& v,double d)",
                "voxel is not a vector")
{
}

Voxel& TrilinVectInterpolator::addMulVoxDbl(Voxel& r, const Voxel& v, double d)
{
  switch (r.getType()) {
    case WT_RGB: {
      auto& rgb = static_cast<VoxelRGB&>(r);
      addShares({&rgb.r, &rgb.g, &rgb.b}, v, d);
      break;
    }
    case WT_RGBA: {
      auto& rgba = static_cast<VoxelRGBA&>(r);
      addShares({&rgba.r, &rgba.g, &rgba.b, &rgba.a}, v, d);
      break;
    }
    case WT_FLOAT_VECTOR: {
      auto& fv = static_cast<VoxelFV&>(r);
      const float share = static_cast<float>(d);
      for (unsigned c = 0; c < fv.count; ++c)
        fv.values[c] = share * static_cast<float>(componentOf(v, c)) + fv.values[c];
      break;
    }
    case WT_DOUBLE_VECTOR: {
      auto& dv = static_cast<VoxelDV&>(r);
      for (unsigned c = 0; c < dv.count; ++c) dv.values[c] = d * componentOf(v, c) + dv.values[c];
      break;
    }
    default: throw VoxelNotAVector();
  }
  return r;
}

Voxel& TrilinVectInterpolator::interpolate(const Kestrane* image, double x, double y, double z,
                                           Voxel& out) const
{
  const std::unique_ptr<Voxel> corner(createVoxel(out.getType(), image->vdim));
  // Every component starts from 0; setValue alone would leave an RGBA
  // voxel's alpha at 255, and the shares would then wrap it.
  out.setValue(0.0);
  if (out.getType() == WT_RGBA) static_cast<VoxelRGBA&>(out).a = 0;
  Corners(*image, x, y, z).forEach([&](unsigned i, unsigned j, unsigned k, double weight) {
    image->getVoxel(i, j, k, corner.get());
    addMulVoxDbl(out, *corner, weight);
  });
  return out;
}

// ---- Geometries ---------------------------------------------------------------------

Voxel& CylTrilinInterpolator::interpolate(const Kestrane* image, double x, double y, double z, Voxel& out) const
{
  CylindricalGeometry geometry(image);
  geometry.setFromWorld(x, y, z);
  out.setValue(geometry.sampleValue());
  return out;
}

Voxel& SphTrilinInterpolator::interpolate(const Kestrane* image, double x, double y, double z, Voxel& out) const
{
  SphericalGeometry geometry(image);
  geometry.setFromWorld(x, y, z);
  out.setValue(geometry.sampleValue());
  return out;
}

}  // namespace vox
