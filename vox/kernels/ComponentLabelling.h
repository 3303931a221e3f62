// The labelling core of the connected components: one pass over a working
// label image (0 background, words at or above the low level foreground,
// at or above the high level marked) that overwrites every visited word
// with its label, merging labels through a flat equivalence table; the
// renumbering that frees table entries when the table is full; and the
// selection that keeps the valid components and gives them their final
// labels.  Used by the connected-component driver.
#ifndef VOX_KERNELS_COMPONENTLABELLING_H
#define VOX_KERNELS_COMPONENTLABELLING_H

#include <cstdint>
#include <vector>

namespace vox {

// At 1 or more the core writes its diagnostics to the standard error
// stream; at 2 or more also the renumbering's point report.  0 at start.
extern int componentsVerbosity;

struct EquivalenceEntry {
  uint32_t label;       // root of the set; a root holds its own number
  int32_t size;         // voxels of the component, held by its root
  int32_t markedCount;  // marked voxels of the component, held by its root
  unsigned char closed; // the component can no longer grow
};

struct ConnectedComponentsContext {
  std::vector<EquivalenceEntry> table;  // entry 0: the background
  int entries = 0;             // size of the table
  int minimumSize = 1;
  int minimumMarkedCount = 1;
  int labelOutput = 0;
  int maximumComponents = -1;
  int backgroundLabel = 0;
  // The table may grow up to this many entries when the renumbering frees
  // too little (binary result with a limited number of components, where
  // closed components must stay apart); 0: it never grows.
  int64_t growthLimit = 0;
  // maximumComponents keeps every component (0 or less, or at least the
  // table's first size - 1).
  bool keepAll = true;
};

// Last label in use (0 when there is no foreground), or -1 when the table
// is full and cannot be relieved.
int _ForegroundConnectedComponentsExtraction(uint8_t* words, unsigned xdim, unsigned ydim,
                                             unsigned zdim, unsigned low, unsigned high,
                                             int connectivity, ConnectedComponentsContext* context);
int _ForegroundConnectedComponentsExtraction(uint16_t* words, unsigned xdim, unsigned ydim,
                                             unsigned zdim, unsigned low, unsigned high,
                                             int connectivity, ConnectedComponentsContext* context);
int _ForegroundConnectedComponentsExtraction(uint32_t* words, unsigned xdim, unsigned ydim,
                                             unsigned zdim, unsigned low, unsigned high,
                                             int connectivity, ConnectedComponentsContext* context);

// Renumbers the labels [first, last] in use before voxel (x, y, z), the
// components that no later voxel reaches with `connectivity` being closed
// (the caller passes the in-slice neighbourhood only for a one-slice
// image, since the second slice reaches the first one in full): drops
// the closed components that fail the minima (and, for a binary result of
// the N largest, those that cannot be among them), merges the valid closed
// ones into one label in binary mode when every component is kept, and
// rewrites the words already labelled.  1 on success, 0 on failure.
template <class W>
int _LabelsOverflowManagement(int connectivity, ConnectedComponentsContext* context, W* words,
                              unsigned xdim, unsigned ydim, unsigned x, unsigned y, unsigned z,
                              int* first, int* last);

// Keeps the valid components of [first, last] (at most maximumComponents,
// the largest first) and sets every entry's label to its final value: a
// label, the binary value or the background label.  Number kept, 0 when
// none is valid, -1 on failure.
int _ConnectedComponentsSelection(ConnectedComponentsContext* context, int first, int last,
                                  int binaryValue);

}  // namespace vox

#endif
