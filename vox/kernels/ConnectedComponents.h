// Connected components of the voxels whose values lie between a lower and
// an optional upper bound, found with a chosen neighbourhood, filtered by
// size and by the seeds they hold, optionally reduced to the N largest, and
// written back into the image in a requested word type: a binary image
// (background and foreground values) or one label per kept component
// (1, 2, ... in scan order of each component's first voxel; with a limit
// N, 1 is the largest).
//
// The image is thresholded into a working label image of word type 0, 2
// or 4 (0 background, 100 foreground, 200 marked foreground), labelled in
// place in one scan and then turned into the result.
#ifndef VOX_KERNELS_CONNECTEDCOMPONENTS_H
#define VOX_KERNELS_CONNECTEDCOMPONENTS_H

#include "vox/Kestrane.h"
#include "vox/kernels/ConnectingElement.h"

namespace vox {

class Voxel;

// low and high are voxels of the image's word type (high may be null: no
// upper bound); background and foreground of `type` (null: 0 and the
// type's highest value); a null element uses 26-connectivity, keeps every
// component and gives a binary result.  Failures throw vox::Exception with
// this function's location added; a label result whose highest label the
// requested word type cannot hold is refused the same way.
void connectedComponents(Kestrane* image, Kestrane::WORD_TYPE type, Voxel* low, Voxel* high,
                         ConnectingElement* element, Voxel* background, Voxel* foreground);
// The same with a lower bound given as a number (taken as the image's voxel
// class takes a real) and no upper bound.
void connectedComponentsOfType(Kestrane* image, Kestrane::WORD_TYPE type, double low,
                               ConnectingElement* element, Voxel* background, Voxel* foreground);
// The same in the image's own word type.
void connectedComponentsKeepType(Kestrane* image, double low, ConnectingElement* element,
                                 Voxel* background, Voxel* foreground);

// Labels a working image (word type 0, 2 or 4; words below `low` are
// background, at or above `high` marked) and writes the final labels, or
// the binary value, into it.  The number of components kept; 0 when none
// is (the image is then all 0); -1 on failure.
int labelConnectedComponents(ConnectingElement* element, Kestrane* image, int background, int low,
                             int high, int binaryValue);

}  // namespace vox

#endif
