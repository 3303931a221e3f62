// Grey-level erosion and dilation of scalar images.
//
// erosion() gives every voxel the minimum over the structuring element,
// Dilation() the maximum, `iterations` times, from input into output (the
// same image or one of the same header).  Neighbours outside the image are
// left out.  The kernel is chosen by the element's form, the separable flag
// and the word type:
//  - an element holding a point list runs the point-list kernels, which
//    write into the element (centre moved first, linear offsets stored);
//  - float and double images run the whole-volume kernels;
//  - integer images run the separable kernels when `separable` is set and
//    the whole-volume kernels otherwise; both give the same voxels.
// Every failure is thrown: vox::Exception for bad arguments,
// StructuringElement::InvalidElement for a missing element, ErrMemFull
// when scratch memory is short, ErrUnknown for anything else.
#ifndef VOX_MORPHOLOGY_MORPHOLOGY_H
#define VOX_MORPHOLOGY_MORPHOLOGY_H

#include "vox/morphology/MorphologyErrors.h"
#include "vox/morphology/StructuringElement.h"

namespace vox {

class Kestrane;

void erosion(Kestrane* input, Kestrane* output, StructuringElement* element, int iterations,
             bool separable);
void Dilation(Kestrane* input, Kestrane* output, StructuringElement* element, int iterations,
              bool separable);

// The same over an element built from a connectivity for the call.
void erode(Kestrane* input, Kestrane* output, int connectivity, int iterations, bool separable);
void dilate(Kestrane* input, Kestrane* output, int connectivity, int iterations, bool separable);
void erodeInPlace(Kestrane* image, int connectivity, int iterations, bool separable);
void dilateInPlace(Kestrane* image, int connectivity, int iterations, bool separable);

// Turns a kernel result into the outcome of an operation raised at
// `location`: 1 returns, -1 throws "Error in parameters during
// computation", -2 throws ErrMemFull, anything else ErrUnknown.
void checkKernelResult(int result, const char* location);

// The argument checks of the morphology operations raised at `location`,
// in order: input, its buffer, output, its buffer, the element (refused with
// `elementMessage`), then the header test: equal x, y, z dimensions,
// component counts, word types and layouts, one component, scalar layout.
void checkMorphologyArguments(const Kestrane* input, const Kestrane* output,
                              const StructuringElement* element, const char* location,
                              const char* elementMessage);

}  // namespace vox

#endif
