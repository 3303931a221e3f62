// The parameters of one connected-component labelling: neighbourhood, size
// and seed criteria, how many components remain, the kind of result, and
// the working label image's word type and equivalence table size.
#ifndef VOX_KERNELS_CONNECTINGELEMENT_H
#define VOX_KERNELS_CONNECTINGELEMENT_H

#include "vox/Kestrane.h"

#include <cstdint>

namespace vox {

class Voxel;

// A seed voxel; a negative z stands for every slice.
struct SeedPoint {
  int32_t x, y, z;
};

class ConnectingElement {
public:
  // A connectivity other than 4, 6, 8, 10, 18 and 26 leaves 26.  The word
  // type is the one the caller will ask the result in; it is not stored.
  ConnectingElement(int connectivity, int minimumSize, int minimumMarkedCount,
                    int maximumComponents, int labelOutput, Kestrane::WORD_TYPE resultType);
  virtual ~ConnectingElement();

  // Stores 4, 6, 8, 10, 18 or 26; any other value changes nothing.
  void setConnectivity(int connectivity);

  // Writes the value of `value` (a voxel of the image's class) into the
  // foreground voxels under the seeds of a working image of word type 0, 2
  // or 4; other word types throw ErrTypeMismatch.  Seeds outside the image
  // are skipped.
  void markSeedPoints(Kestrane* image, Voxel* value);

  int connectivity = 26;
  int minimumSize = 1;         // fewer voxels: dropped
  int minimumMarkedCount = 1;  // fewer marked (seed) voxels: dropped
  int maximumComponents = -1;  // the largest this many remain; 0 or less: all
  int labelOutput = 0;         // 1: one label per component; 0: binary result
  Kestrane::WORD_TYPE labelWordType = WT_UNSIGNED_SHORT;  // 0, 2 or 4
  int labelTableSize = 65536;  // highest label: labelTableSize - 1
  unsigned int seedCount = 0;
  const SeedPoint* seeds = nullptr;  // not owned
};

}  // namespace vox

#endif
