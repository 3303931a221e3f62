/*
 * Turns a connectivity number into explicit neighbour offsets and looks after the array that holds
 * them. The constructor accepts one of the six known connectivities; convertToList() later tests
 * the 26 offsets around a voxel against it and stores those that belong. An element owns its
 * array, so a copy allocates its own and the destructor frees it.
 */
#include "vox/morphology/StructuringElement.h"

#include "vox/morphology/MorphologyErrors.h"

#include <cstdlib>
#include <new>

namespace vox {

namespace {

const char* const kInvalidElement = "structuring element is not valid";

bool isConnectivity(int c)
{
  return c == 4 || c == 6 || c == 8 || c == 10 || c == 18 || c == 26;
}

// Whether offset (dx, dy, dz), not the centre, belongs to the connectivity.
bool isNeighbour(int connectivity, int dx, int dy, int dz)
{
  // Number of axes the offset moves along: 1 for a face neighbour, 2 for an edge, 3 for a corner.
  // Connectivity 18 is thus the 26 offsets less the 8 corners.
  const int faces = std::abs(dx) + std::abs(dy) + std::abs(dz);
  switch (connectivity) {
    case 4: return dz == 0 && faces == 1;
    case 6: return faces == 1;
    case 8: return dz == 0;
    case 10: return dz == 0 || (dx == 0 && dy == 0);
    case 18: return faces <= 2;
    default: return true;  // 26
  }
}

}  // namespace

StructuringElement::InvalidElement::InvalidElement(const std::string& location)
    : Exception(location, kInvalidElement) {}

StructuringElement::InvalidElement::InvalidElement(const std::string& location,
                                                   const std::string& message)
    : Exception(location, message) {}

StructuringElement::StructuringElement(int c) : connectivity(c)
{
  if (!isConnectivity(c)) throw InvalidElement("StructuringElement::StructuringElement( int )");
}

StructuringElement::StructuringElement(const StructuringElement& other)
    : connectivity(other.connectivity), pointCount(other.pointCount)
{
  if (other.pointCount > 0 && other.points != nullptr) {
    points = new (std::nothrow) Point[static_cast<size_t>(other.pointCount)];
    if (points == nullptr)
      throw ErrMemFull("StructuringElement::StructuringElement( const StructuringElement & )");
    for (int32_t i = 0; i < other.pointCount; ++i) points[i] = other.points[i];
  }
}

StructuringElement::~StructuringElement() { delete[] points; }

void StructuringElement::convertToList()
{
  const char* const location = "StructuringElement::convertToList()";
  if (hasList()) return;
  // Half a list is refused: replacing an array that has no count would leak it.
  if (pointCount != 0 || points != nullptr) throw InvalidElement(location);
  // The field is public, so it may have changed since the constructor checked it.
  if (!isConnectivity(connectivity)) throw InvalidElement(location);

  // The centre comes on top of the neighbours: 10 gives 8 in the plane, 2 across slices and the
  // centre, 11 points.
  const int32_t count = connectivity + 1;
  Point* list = new (std::nothrow) Point[static_cast<size_t>(count)];
  if (list == nullptr) throw ErrMemFull(location);
  int32_t n = 0;
  list[n++] = Point{0, 0, 0, 0};
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((dx != 0 || dy != 0 || dz != 0) && isNeighbour(connectivity, dx, dy, dz))
          list[n++] = Point{dx, dy, dz, 0};
  points = list;
  pointCount = n;
}

}  // namespace vox
