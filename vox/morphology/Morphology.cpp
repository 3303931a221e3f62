/*
 * Checks the images and the element, picks a kernel for the voxel type and turns the kernel's
 * integer result into a return or an exception. The connectivity forms build an element and hand
 * over to erosion or Dilation, which both run the one template morphology. That template validates
 * before it reads a dimension or a buffer, dispatches on the word type and calls checkKernelResult
 * last. The location text passed down names erosion or Dilation, even when the call began at
 * erode, dilate or an in-place form.
 */
#include "vox/morphology/Morphology.h"

#include "vox/Kestrane.h"
#include "vox/WordTypeDispatch.h"
#include "vox/morphology/ListKernels.h"
#include "vox/morphology/SeparableKernels.h"
#include "vox/morphology/VolumeKernels.h"

#include <memory>
#include <type_traits>

namespace vox {

void checkKernelResult(int result, const char* location)
{
  switch (result) {
    case 1: return;
    case -1: throw Exception(location, "Error in parameters during computation");
    case -2: throw ErrMemFull(location);
    default: throw ErrUnknown(location);
  }
}

void checkMorphologyArguments(const Kestrane* input, const Kestrane* output,
                              const StructuringElement* element, const char* location,
                              const char* elementMessage)
{
  // Each pointer is tested before a later line reads through it, so these tests must stay ahead of
  // the header comparison.
  if (input == nullptr)
    throw Exception(location, "Input image is NULL. You must supply a valid input image");
  if (input->data == nullptr)
    throw Exception(location, "Input image buffer is NULL. You must supply a valid input image");
  if (output == nullptr)
    throw Exception(location, "Output image is NULL. You must supply a valid output image");
  if (output->data == nullptr)
    throw Exception(location, "Output image buffer is NULL. You must supply a valid output image");
  if (element == nullptr) throw StructuringElement::InvalidElement(location, elementMessage);
  // Only the input is tested for one component and scalar layout, because the equalities before
  // carry both over to the output. A vdim of 0 passes as well as 1.
  const bool match = input->sameDimensions(output) && input->vdim == output->vdim &&
                     input->wordType == output->wordType &&
                     input->vectorialMode == output->vectorialMode && input->vdim <= 1u &&
                     input->vectorialMode == VM_SCALAR;
  if (!match) throw Exception(location, "Input images header mismatch");
}

namespace {

enum class Operation { Erosion, Dilation };

template <Operation op>
void morphology(Kestrane* input, Kestrane* output, StructuringElement* element, int iterations,
                bool separable, const char* location)
{
  checkMorphologyArguments(input, output, element, location,
                           "Structuring element is NULL. You must supply a valid Structuring Element");
  if (iterations < 1) throw Exception(location, "Negative or null number of iterations");

  const int X = int(input->xdim), Y = int(input->ydim), Z = int(input->zdim);
  int connectivity = element->connectivity;
  // Erosion turns a connectivity outside this set into 26, so 7 runs as 26, while dilation hands
  // the element's value on unchanged. The element itself is not modified, and the point-list
  // kernels do not receive this value.
  if (op == Operation::Erosion && connectivity != 4 && connectivity != 6 && connectivity != 8 &&
      connectivity != 10 && connectivity != 18)
    connectivity = 26;

  int result = 0;
  // Stays false for a word type past WT_DOUBLE. The test after the dispatch then throws before the
  // initial result of 0 could be reported as an unknown error.
  bool handled = false;
  dispatchWordType(input->wordType, [&](auto tag) {
    constexpr WORD_TYPE W = decltype(tag)::value;
    if constexpr (W <= WT_DOUBLE) {
      using T = ComponentOf<W>;
      const T* in = static_cast<const T*>(input->data);
      T* out = static_cast<T*>(output->data);
      handled = true;
      if (element->hasList()) {
        result = op == Operation::Erosion
                     ? listErosion(in, out, X, Y, Z, element->points, element->pointCount, iterations)
                     : listDilation(in, out, X, Y, Z, element->points, element->pointCount, iterations);
      } else if constexpr (std::is_integral_v<T>) {
        // The separable kernels are instantiated for integer types only. The compile-time branch
        // around this call keeps float and double from naming them, which would fail at link time.
        if (separable)
          result = op == Operation::Erosion ? separableErosion(connectivity, in, out, X, Y, Z, iterations)
                                            : separableDilation(connectivity, in, out, X, Y, Z, iterations);
        else
          result = op == Operation::Erosion ? volumeErosion(connectivity, in, out, X, Y, Z, iterations)
                                            : volumeDilation(connectivity, in, out, X, Y, Z, iterations);
      } else {
        result = op == Operation::Erosion ? volumeErosion(connectivity, in, out, X, Y, Z, iterations)
                                          : volumeDilation(connectivity, in, out, X, Y, Z, iterations);
      }
    }
  });
  if (!handled) throw Exception(location, "Image type not handled yet");
  checkKernelResult(result, location);
}

}  // namespace

void erosion(Kestrane* input, Kestrane* output, StructuringElement* element, int iterations, bool separable)
{
  morphology<Operation::Erosion>(input, output, element, iterations, separable,
                                 "erosion( Kestrane *, Kestrane *, StructuringElement *, int, bool )");
}

void Dilation(Kestrane* input, Kestrane* output, StructuringElement* element, int iterations, bool separable)
{
  morphology<Operation::Dilation>(input, output, element, iterations, separable,
                                  "Dilation( Kestrane *, Kestrane *, StructuringElement *s, int, bool )");
}

void erode(Kestrane* input, Kestrane* output, int connectivity, int iterations, bool separable)
{
  // The element lives for this call only, and the unique_ptr releases it also when erosion throws.
  const auto element = std::make_unique<StructuringElement>(connectivity);
  erosion(input, output, element.get(), iterations, separable);
}

void dilate(Kestrane* input, Kestrane* output, int connectivity, int iterations, bool separable)
{
  const auto element = std::make_unique<StructuringElement>(connectivity);
  Dilation(input, output, element.get(), iterations, separable);
}

void erodeInPlace(Kestrane* image, int connectivity, int iterations, bool separable)
{
  // Passing one image twice makes every equality in the header test hold, so only the component
  // count and the scalar layout can still fail there.
  erode(image, image, connectivity, iterations, separable);
}

void dilateInPlace(Kestrane* image, int connectivity, int iterations, bool separable)
{
  dilate(image, image, connectivity, iterations, separable);
}

}  // namespace vox
