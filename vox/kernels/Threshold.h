// Thresholding and binarisation of the voxels of an image.
//
// threshold: an element within [low, high] (or at least low when there is
// no high bound) takes the inside value, every other element the outside
// value.  binarize: an element equal to a value takes the first value,
// every other element the second value.  Each rule runs in place, in the
// image's own word type, or into a new buffer of another word type that
// then replaces the image's buffer.
//
// Word types 0 to 9 are handled; the others throw ErrTypeMismatch before
// anything is changed.  Bounds and values are voxels of the concrete class
// of the word type they belong to (Voxel16s for a short image...); each is
// read once, then one plain loop per element type runs over the buffer.
#ifndef VOX_KERNELS_THRESHOLD_H
#define VOX_KERNELS_THRESHOLD_H

#include "vox/Exception.h"
#include "vox/Kestrane.h"

#include <string>

namespace vox {

class Voxel;

// "Type mismatch": a word type the operation does not handle.
class ErrTypeMismatch : public Exception {
public:
  explicit ErrTypeMismatch(const std::string& location);
};

// In place.  low, outside and inside are voxels of the image's word type;
// high is one too, or null for no high bound.
void threshold(Kestrane* image, Voxel* low, Voxel* high, Voxel* outside, Voxel* inside);
// Into word type `type`: low and high of the image's word type, outside and
// inside of `type`.  The image's own word type gives the in-place form.
void threshold(Kestrane* image, Kestrane::WORD_TYPE type, Voxel* low, Voxel* high,
               Voxel* outside, Voxel* inside);

// In place; value, first and second are voxels of the image's word type.
void binarize(Kestrane* image, Voxel* value, Voxel* first, Voxel* second);
// Into word type `type`: value of the image's word type, first and second
// of `type`.
void binarize(Kestrane* image, Kestrane::WORD_TYPE type, Voxel* value, Voxel* first,
              Voxel* second);

// Elements equal to a keep their value, all others become b (both taken as
// the image's voxel class takes a real); the word type does not change.
void binarizeByValue(Kestrane* image, double a, double b);

// The converting forms for result element type TYPE2 (uint8_t ... double)
// and its voxel class V2, instantiated for word types 0 to 9; the pointer
// only selects the instance.  `type` is the word type TYPE2 stands for.
template <class TYPE2, class V2>
void thresholdImageToBuffer(TYPE2*, Kestrane* image, Kestrane::WORD_TYPE type, Voxel* low,
                            Voxel* high, V2* outside, V2* inside);
template <class TYPE2, class V2>
void binarizeImageToBuffer(TYPE2*, Kestrane* image, Kestrane::WORD_TYPE type, Voxel* value,
                           V2* first, V2* second);

}  // namespace vox

#endif
