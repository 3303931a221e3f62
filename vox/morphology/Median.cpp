/*
 * Replaces each voxel by a median over a structuring element's points. medianFilter builds a
 * temporary element from a connectivity and passes it to medianFiltering, which does the checks,
 * selects the kernel for the word type and hands its result code to checkKernelResult.
 */
#include "vox/morphology/Median.h"

#include "vox/Kestrane.h"
#include "vox/WordTypeDispatch.h"
#include "vox/morphology/MedianKernels.h"
#include "vox/morphology/Morphology.h"

#include <memory>

namespace vox {

void medianFiltering(Kestrane* input, Kestrane* output, StructuringElement* element)
{
  const char* const location = "medianFiltering( Kestrane *, Kestrane *, StructuringElement * )";
  checkMorphologyArguments(input, output, element, location,
                           "Structuring Element is NULL. You must supply a valid Structuring Element");

  // The kernel reorders the list and stores offsets: it gets a copy.
  StructuringElement copy(*element);
  copy.convertToList();

  const int X = int(input->xdim), Y = int(input->ydim), Z = int(input->zdim);
  int result = 0;
  bool handled = false;
  dispatchWordType(input->wordType, [&](auto tag) {
    constexpr WORD_TYPE W = decltype(tag)::value;
    // Only word types up to WT_DOUBLE compile a kernel call. The others leave handled false, which
    // keeps the untouched result of 0 from being taken for a kernel's answer.
    if constexpr (W <= WT_DOUBLE) {
      using T = ComponentOf<W>;
      handled = true;
      result = medianKernel(static_cast<const T*>(input->data), static_cast<T*>(output->data), X, Y, Z,
                            copy.points, copy.pointCount);
    }
  });
  if (!handled) throw Exception(location, "Image type not handled yet");
  checkKernelResult(result, location);
}

void medianFilter(Kestrane* input, Kestrane* output, int connectivity)
{
  const auto element = std::make_unique<StructuringElement>(connectivity);
  medianFiltering(input, output, element.get());
}

}  // namespace vox
