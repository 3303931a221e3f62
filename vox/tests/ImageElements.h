// Small images made from a list of element values, and their elements read
// back as doubles, for the tests of the conversions and interpolators.
#ifndef VOX_TESTS_IMAGEELEMENTS_H
#define VOX_TESTS_IMAGEELEMENTS_H

#include "vox/Kestrane.h"
#include "vox/WordTypeDispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// An image of `type` with v components per voxel in `mode` whose buffer
// holds `elements` in storage order (elements.size() / components voxels
// along x, or the given dimensions).
inline std::unique_ptr<vox::Kestrane> imageOf(vox::WORD_TYPE type, const std::vector<double>& elements,
                                              unsigned v = 1, VECTORIAL_MODE mode = VM_INTERLACED,
                                              unsigned ydim = 1, unsigned zdim = 1)
{
  const unsigned components = type == vox::WT_RGB ? 3 : type == vox::WT_RGBA ? 4 : v;
  const unsigned xdim = static_cast<unsigned>(elements.size() / components / ydim / zdim);
  auto image = std::make_unique<vox::Kestrane>(xdim, ydim, zdim, type, v, mode);
  // A new image derives 4 and 5 from its 32-bit words; types 6 and 7 are
  // what a conversion to them leaves.
  if (type == vox::WT_UNSIGNED_LONG || type == vox::WT_SIGNED_LONG) image->wordType = type;
  vox::dispatchWordType(image->wordType, [&](auto tag) {
    using T = vox::ComponentOf<decltype(tag)::value>;
    T* out = static_cast<T*>(image->data);
    for (size_t i = 0; i < elements.size(); ++i) out[i] = static_cast<T>(elements[i]);
  });
  return image;
}

// Every element of the buffer, in storage order.
inline std::vector<double> elementsOf(const vox::Kestrane& image)
{
  std::vector<double> values;
  vox::dispatchWordType(image.wordType, [&](auto tag) {
    using T = vox::ComponentOf<decltype(tag)::value>;
    const T* in = static_cast<const T*>(image.data);
    values.assign(in, in + image.voxelCount() * image.vdim);
  });
  return values;
}

// Elements equal one by one (NaN matching NaN), or within `tolerance`.
inline ::testing::AssertionResult sameElements(const std::vector<double>& actual,
                                               const std::vector<double>& expected,
                                               double tolerance = 0.0)
{
  auto text = [](const std::vector<double>& values) {
    std::string s = "{";
    for (double x : values) s += " " + std::to_string(x);
    return s + " }";
  };
  bool same = actual.size() == expected.size();
  for (size_t i = 0; same && i < actual.size(); ++i) {
    if (std::isnan(expected[i])) same = std::isnan(actual[i]);
    else same = std::fabs(actual[i] - expected[i]) <= tolerance;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << text(actual) << ", expected " << text(expected);
}

#endif
