// Image geometries: how the voxels of an image that is not a cartesian grid
// sit in space.
//
// A cylindrical image is acquired as a plane turning about an axis: slice k
// is the plane through the axis at angle k * pi / zdim (the slices cover half
// a turn); within a slice x runs across the axis and y along it.  In local
// millimetres the axis is the line x = y = R (R = xdim * vx / 2) parallel to
// z, and the position (radius r, angle theta, height h) is the point
// (R - r sin theta, R + r cos theta, h); column i holds the radius
// (i - xdim / 2 + 1.5) * vx, negative on one side of the axis, and row j the
// height j * vy.
//
// The spherical geometry defines no mapping: its operations do nothing and
// sample 0.  A cartesian image has no geometry object.
#ifndef VOX_GEOMETRY_H
#define VOX_GEOMETRY_H

#include <memory>

namespace vox {

class Kestrane;
class Voxel;

class ImageGeometry {
public:
  // Describes image, which must outlive the geometry.
  explicit ImageGeometry(const Kestrane* image);
  ImageGeometry(const ImageGeometry&) = delete;
  ImageGeometry& operator=(const ImageGeometry&) = delete;
  virtual ~ImageGeometry();

  // The current position from world millimetres.
  virtual void setFromWorld(double x, double y, double z) = 0;
  // The current position from voxel coordinates.
  virtual void setFromVoxel(double i, double j, double k) = 0;
  virtual bool isInside() const = 0;
  // The world point of the current position.
  virtual void getWorldPoint(double point[3]) const = 0;
  // The voxel of the current position; nothing is clamped.
  virtual void getVoxelIndex(int& i, int& j, int& k) const = 0;
  // The image's value at the current position.
  virtual double sampleValue() = 0;
  // Moves the current position along direction to just past the bounds of
  // its cell; returns the multiple of direction by which it moved.
  virtual double stepToNextCell(const double direction[3]) = 0;

protected:
  const Kestrane* image;          // not owned
  std::unique_ptr<Voxel> scratch;  // receives the voxels read
};

class CylindricalGeometry : public ImageGeometry {
public:
  // For images of at least two columns.
  explicit CylindricalGeometry(const Kestrane* image);

  void setFromWorld(double x, double y, double z) override;
  void setFromVoxel(double i, double j, double k) override;
  bool isInside() const override;
  // For a transformed image the world point is the image's rotation and
  // translation applied to the local point, so that setFromWorld maps it
  // back to the same position.
  void getWorldPoint(double point[3]) const override;
  void getVoxelIndex(int& i, int& j, int& k) const override;
  double sampleValue() override;
  double stepToNextCell(const double direction[3]) override;

  double halfWidth;     // R, millimetres
  double radius = 0.0;  // signed distance from the axis, millimetres
  double angle = 0.0;   // radians
  double height = 0.0;  // millimetres along the axis

private:
  // Voxel of the position (r, theta, h) by the rules of getVoxelIndex.
  void voxelOf(double r, double theta, double h, int& i, int& j, int& k) const;
};

class SphericalGeometry : public ImageGeometry {
public:
  explicit SphericalGeometry(const Kestrane* image);

  void setFromWorld(double x, double y, double z) override;
  void setFromVoxel(double i, double j, double k) override;
  bool isInside() const override;
  void getWorldPoint(double point[3]) const override;
  void getVoxelIndex(int& i, int& j, int& k) const override;
  double sampleValue() override;
  double stepToNextCell(const double direction[3]) override;
};

}  // namespace vox

#endif
