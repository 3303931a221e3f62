// Median filtering of scalar images over a structuring element.
//
// Every voxel takes the median of the values at the element's points that
// fall inside the image (its own value included); for an even count, the
// upper of the two middle values.  Input and output may be the same image:
// the results still come from the unfiltered values.  The filter works on
// a private copy of the element, so the caller's element never changes.
#ifndef VOX_MORPHOLOGY_MEDIAN_H
#define VOX_MORPHOLOGY_MEDIAN_H

#include "vox/morphology/MorphologyErrors.h"
#include "vox/morphology/StructuringElement.h"

namespace vox {

class Kestrane;

void medianFiltering(Kestrane* input, Kestrane* output, StructuringElement* element);

// The same over an element built from a connectivity for the call.
void medianFilter(Kestrane* input, Kestrane* output, int connectivity);

}  // namespace vox

#endif
