// What the point-list and median kernels derive from a list of offsets for
// one volume.  Include from the kernels' .cpp files only.
#ifndef VOX_MORPHOLOGY_POINTLIST_H
#define VOX_MORPHOLOGY_POINTLIST_H

#include "vox/morphology/StructuringElement.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vox {
namespace morpho {

using Point = StructuringElement::Point;

// Brings the first centre (0, 0, 0) to the front by exchanging its dx, dy,
// dz with the first point's; a centre listed again stays where it is.
// Returns whether the list holds a centre.
inline bool centreToFront(Point* points, int count)
{
  bool centre = false;
  for (int i = 0; i < count; ++i) {
    Point& p = points[i];
    if (p.dx != 0 || p.dy != 0 || p.dz != 0) continue;
    centre = true;
    if (i != 0) {
      p.dx = points[0].dx;
      p.dy = points[0].dy;
      p.dz = points[0].dz;
      points[0].dx = points[0].dy = points[0].dz = 0;
    }
  }
  return centre;
}

// The offsets of a list for an X x Y x Z volume, their bounding box and the
// ranges in which the bounds tests cannot fail.
struct ListGeometry {
  std::vector<ptrdiff_t> offset;  // linear offsets, wide enough for any volume
  int minX = 0, maxX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
  ptrdiff_t X = 0, Y = 0, Z = 0;
  ptrdiff_t xLo = 0, xHi = 0;  // middle x range [xLo, xHi), when xLo <= xHi
  bool splitRows = false;      // the three x ranges are well formed

  // Also stores each point's linear offset (exact whenever it fits 32 bits).
  ListGeometry(Point* points, int count, int x, int y, int z) : offset(size_t(count)), X(x), Y(y), Z(z)
  {
    minX = maxX = points[0].dx;
    minY = maxY = points[0].dy;
    minZ = maxZ = points[0].dz;
    for (int i = 0; i < count; ++i) {
      Point& p = points[i];
      offset[size_t(i)] = p.dx + X * (p.dy + Y * ptrdiff_t(p.dz));
      p.offset = static_cast<int32_t>(offset[size_t(i)]);
      minX = std::min(minX, p.dx), maxX = std::max(maxX, p.dx);
      minY = std::min(minY, p.dy), maxY = std::max(maxY, p.dy);
      minZ = std::min(minZ, p.dz), maxZ = std::max(maxZ, p.dz);
    }
    xLo = std::max<ptrdiff_t>(0, -ptrdiff_t(minX));
    xHi = std::min<ptrdiff_t>(X, X - maxX);
    splitRows = xLo <= xHi;
  }

  bool interiorRow(ptrdiff_t y, ptrdiff_t z) const
  {
    return -minZ <= z && z < Z - maxZ && -minY <= y && y < Y - maxY;
  }
  bool inside(const Point& p, ptrdiff_t x, ptrdiff_t y, ptrdiff_t z) const
  {
    return 0 <= x + p.dx && x + p.dx < X && 0 <= y + p.dy && y + p.dy < Y && 0 <= z + p.dz &&
           z + p.dz < Z;
  }
};

// Visits every voxel of a row (y, z) of X voxels in x order, with the tests
// that the voxel's position can fail: visit(x, index, test) where test(point)
// tells whether that point falls inside.  The middle range of an interior
// row gets a test that is always true, which the compiler folds away.
template <class Visit>
inline void forEachInRow(const ListGeometry& g, const Point* points, ptrdiff_t y, ptrdiff_t z,
                         ptrdiff_t rowIndex, Visit&& visit)
{
  const bool interior = g.interiorRow(y, z);
  auto full = [&](ptrdiff_t x) { return [&g, x, y, z](const Point& p) { return g.inside(p, x, y, z); }; };
  if (!g.splitRows) {
    for (ptrdiff_t x = 0; x < g.X; ++x) visit(x, rowIndex + x, full(x));
    return;
  }
  if (interior) {
    for (ptrdiff_t x = 0; x < g.xLo; ++x)
      visit(x, rowIndex + x, [x](const Point& p) { return x + p.dx >= 0; });
    for (ptrdiff_t x = g.xLo; x < g.xHi; ++x) visit(x, rowIndex + x, [](const Point&) { return true; });
    for (ptrdiff_t x = g.xHi; x < g.X; ++x)
      visit(x, rowIndex + x, [&g, x](const Point& p) { return x + p.dx < g.X; });
  } else {
    auto yz = [&g, y, z](const Point& p) {
      return 0 <= y + p.dy && y + p.dy < g.Y && 0 <= z + p.dz && z + p.dz < g.Z;
    };
    for (ptrdiff_t x = 0; x < g.xLo; ++x)
      visit(x, rowIndex + x, [x, &yz](const Point& p) { return x + p.dx >= 0 && yz(p); });
    for (ptrdiff_t x = g.xLo; x < g.xHi; ++x) visit(x, rowIndex + x, yz);
    for (ptrdiff_t x = g.xHi; x < g.X; ++x)
      visit(x, rowIndex + x, [&g, x, &yz](const Point& p) { return x + p.dx < g.X && yz(p); });
  }
}

}  // namespace morpho
}  // namespace vox

#endif
