// Median filtering of a raw volume over a point list.
//
// input and output hold X*Y*Z voxels (x fastest, then y, then z); when they
// are the same array every result is still computed from the unfiltered
// values.  Each voxel takes the value of rank m/2 (ranks from 0, ascending)
// of the m values gathered at the points that fall inside the volume: its
// own value first, then the others in list order; for even m that is the
// upper of the two middle values.  Float and double compare with the
// ordered less-than, so a NaN is never less than anything, nor anything
// less than a NaN.
//
// The kernel brings the first centre to the front of the list and stores
// the points' linear offsets.  Returns 1 when done, -1 for count < 1, no
// array or no centre in the list (nothing allocated or written), -2 when
// the scratch memory cannot be allocated (nothing written).
//
// Instantiated for uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t,
// float and double.
#ifndef VOX_MORPHOLOGY_MEDIANKERNELS_H
#define VOX_MORPHOLOGY_MEDIANKERNELS_H

#include "vox/morphology/StructuringElement.h"

namespace vox {

template <class T>
int medianKernel(const T* input, T* output, int X, int Y, int Z, StructuringElement::Point* points, int n);

}  // namespace vox

#endif
