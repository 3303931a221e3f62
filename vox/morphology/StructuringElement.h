// The neighbourhood of erosion, dilation and median filtering.
//
// An element is either a connectivity (4, 6, 8, 10, 18 or 26 neighbours of a
// voxel) or an explicit list of voxel offsets.  convertToList() turns a
// connectivity into the equivalent list, centre first.
//
// The point list is an array allocated with new[] and owned by the element;
// a caller that supplies a list of its own sets `points` and `pointCount`
// together.  The list kernels and the median kernels use the `offset` field
// of each point as scratch space: they store the linear offset of the point
// for the volume at hand.
#ifndef VOX_MORPHOLOGY_STRUCTURINGELEMENT_H
#define VOX_MORPHOLOGY_STRUCTURINGELEMENT_H

#include "vox/Exception.h"

#include <cstdint>
#include <string>

namespace vox {

class StructuringElement {
public:
  // One voxel offset of the neighbourhood.
  struct Point {
    int32_t dx;
    int32_t dy;
    int32_t dz;
    int32_t offset;  // dx + X*(dy + Y*dz) for the volume last processed
  };

  // "structuring element is not valid", or the message of the raiser.
  class InvalidElement : public Exception {
  public:
    explicit InvalidElement(const std::string& location);
    InvalidElement(const std::string& location, const std::string& message);
  };

  // Throws InvalidElement for a connectivity other than 4, 6, 8, 10, 18, 26.
  explicit StructuringElement(int connectivity);
  // Copies the connectivity, the count and, when present, the point array.
  // An element with a count but no array copies as such: still inconsistent.
  StructuringElement(const StructuringElement& other);
  StructuringElement& operator=(const StructuringElement&) = delete;
  virtual ~StructuringElement();

  // Gives the element the list of its connectivity, centre first, then the
  // neighbours in raster order (dz, then dy, then dx ascending), with every
  // offset 0.  An element that already holds a list is left unchanged.
  void convertToList();

  // True when the element holds a point list.
  bool hasList() const { return points != nullptr && pointCount > 0; }

  int32_t connectivity;
  int32_t pointCount = 0;
  Point* points = nullptr;
};

}  // namespace vox

#endif
