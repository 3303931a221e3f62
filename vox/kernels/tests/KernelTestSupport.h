// Small images from element lists, their elements read back, and what a
// thrown exception prints.
#ifndef VOX_KERNELS_TESTS_KERNELTESTSUPPORT_H
#define VOX_KERNELS_TESTS_KERNELTESTSUPPORT_H

#include "vox/Exception.h"
#include "vox/Kestrane.h"
#include "vox/Voxel.h"
#include "vox/WordTypeDispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kerneltest {

inline const std::vector<vox::WORD_TYPE> kScalarTypes = {
    vox::WT_UNSIGNED_CHAR, vox::WT_SIGNED_CHAR,   vox::WT_UNSIGNED_SHORT, vox::WT_SIGNED_SHORT,
    vox::WT_UNSIGNED_INT,  vox::WT_SIGNED_INT,    vox::WT_UNSIGNED_LONG,  vox::WT_SIGNED_LONG,
    vox::WT_FLOAT,         vox::WT_DOUBLE};

// An image of x*y*z voxels of v components holding `elements` (storage order).
template <class T>
std::unique_ptr<vox::Kestrane> imageOf(vox::WORD_TYPE type, const std::vector<T>& elements,
                                       unsigned x, unsigned y = 1, unsigned z = 1, unsigned v = 1,
                                       VECTORIAL_MODE mode = VM_INTERLACED)
{
  auto image = std::make_unique<vox::Kestrane>(x, y, z, type, v, v > 1 ? mode : VM_SCALAR);
  image->wordType = type;  // the constructor gives 6 and 7 as their twins 4 and 5
  EXPECT_EQ(elements.size() * sizeof(T), image->bufferBytes());
  std::memcpy(image->data, elements.data(), elements.size() * sizeof(T));
  return image;
}

template <class T> std::vector<T> elementsOf(const vox::Kestrane& image)
{
  const size_t n = image.bufferBytes() / sizeof(T);
  const T* data = static_cast<const T*>(image.data);
  return std::vector<T>(data, data + n);
}

// A one-component image of a scalar word type holding `values`, cast to
// its element type, and its elements read back as doubles.
inline std::unique_ptr<vox::Kestrane> scalarImage(vox::WORD_TYPE type,
                                                  const std::vector<double>& values)
{
  std::unique_ptr<vox::Kestrane> image;
  vox::dispatchWordType(type, [&](auto tag) {
    using T = vox::ComponentOf<decltype(tag)::value>;
    std::vector<T> elements;
    for (double v : values) elements.push_back(static_cast<T>(v));
    image = imageOf(type, elements, unsigned(values.size()));
  });
  return image;
}

inline std::vector<double> valuesOf(const vox::Kestrane& image)
{
  std::vector<double> values;
  vox::dispatchWordType(image.wordType, [&](auto tag) {
    using T = vox::ComponentOf<decltype(tag)::value>;
    for (T e : elementsOf<T>(image)) values.push_back(static_cast<double>(e));
  });
  return values;
}

// A voxel of the class of a word type holding a value.
inline std::unique_ptr<vox::Voxel> voxelOf(vox::WORD_TYPE type, double value)
{
  std::unique_ptr<vox::Voxel> v(vox::createVoxel(type, 1));
  v->setValue(value);
  return v;
}

// The text print() gives for an exception of class `name` raised at the
// first location and passed through the others.
inline std::string printedAs(const std::string& name, const std::vector<std::string>& locations,
                             const std::string& message)
{
  std::string text = "Exception " + name + " thrown\n";
  for (auto it = locations.rbegin(); it != locations.rend(); ++it) text += "  from: " + *it + "\n";
  return text + message + "\n";
}

// What f throws as E (exactly that class), as print() shows it; empty when
// nothing or something else is thrown.
template <class E, class F> std::string printedBy(F&& f)
{
  try {
    f();
  } catch (const E& e) {
    EXPECT_EQ(typeid(E), typeid(e));
    std::ostringstream out;
    e.print(out);
    return out.str();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another exception: " << typeid(e).name();
    return {};
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

}  // namespace kerneltest

#endif
