// Erosion and dilation over a structuring element given as a point list.
//
// input and output hold X*Y*Z voxels (x fastest, then y, then z) and may be
// the same array.  A voxel takes the extremum of the source values at the
// points that fall inside the volume (0 when none does); erosion and
// dilation read the same neighbours, the list is not reflected.
//
// Once the checks and the allocation have passed, the kernel brings the first
// centre point (0, 0, 0) to the front of the list and stores every point's
// linear offset dx + X*(dy + Y*dz): both stay in the caller's element.
// Returns 1 when done, -1 for iterations < 1, count < 1 or no point array
// (nothing touched), -2 when the scratch volume cannot be allocated.
//
// Instantiated for uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t,
// float and double.
#ifndef VOX_MORPHOLOGY_LISTKERNELS_H
#define VOX_MORPHOLOGY_LISTKERNELS_H

#include "vox/morphology/StructuringElement.h"

namespace vox {

template <class T>
int listErosion(const T* input, T* output, int X, int Y, int Z, StructuringElement::Point* points,
                int count, int iterations);

template <class T>
int listDilation(const T* input, T* output, int X, int Y, int Z, StructuringElement::Point* points,
                 int count, int iterations);

}  // namespace vox

#endif
