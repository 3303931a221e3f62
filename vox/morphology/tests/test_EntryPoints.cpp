// The erosion, dilation and median entry points on images: argument checks
// with their messages and locations, kernel choice, front ends.
#include "ExceptionText.h"
#include "Reference.h"

#include "vox/Kestrane.h"
#include "vox/morphology/Median.h"
#include "vox/morphology/MedianKernels.h"
#include "vox/morphology/Morphology.h"
#include "vox/morphology/VolumeKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace morphotest;
using vox::Kestrane;
using vox::StructuringElement;

namespace {

// These must match the reported locations character for character, including the capital D and the
// "*s" of the dilation text.
const char* const kErosion = "erosion( Kestrane *, Kestrane *, StructuringElement *, int, bool )";
const char* const kDilation = "Dilation( Kestrane *, Kestrane *, StructuringElement *s, int, bool )";
const char* const kMedian = "medianFiltering( Kestrane *, Kestrane *, StructuringElement * )";

// A single value per voxel makes a scalar image, more make an interlaced one. Only the first voxel
// size can be varied, which is enough to make two headers differ in voxel size alone.
std::unique_ptr<Kestrane> image(unsigned x, unsigned y, unsigned z, vox::WORD_TYPE type = vox::WT_UNSIGNED_CHAR,
                                unsigned v = 1, float vx = 1.0f)
{
  return std::make_unique<Kestrane>(x, y, z, type, v, v == 1 ? VM_SCALAR : VM_INTERLACED, vx, 1.0f, 1.0f);
}

// Copies raw bytes with no size check: the values must fit the image buffer, and T must have the
// width of the image's word type.
template <class T>
void fill(Kestrane& k, const std::vector<T>& values)
{
  std::memcpy(k.data, values.data(), values.size() * sizeof(T));
}

// Reads voxelCount() elements as T, so it suits scalar images whose word type is as wide as T.
template <class T>
std::vector<T> voxels(const Kestrane& k)
{
  const T* p = static_cast<const T*>(k.data);
  return std::vector<T>(p, p + k.voxelCount());
}

using Operation = std::function<void(Kestrane*, Kestrane*, StructuringElement*, int)>;
// Gives the three operations one signature, so that a test can loop over them and expect the
// location that goes with the call.
struct Entry {
  const char* location;
  Operation run;
};
// Erosion runs with its last flag false and dilation with it true; the median has no iteration
// count and drops the argument.
const Entry kEntries[] = {
    {kErosion, [](Kestrane* a, Kestrane* b, StructuringElement* e, int i) { vox::erosion(a, b, e, i, false); }},
    {kDilation, [](Kestrane* a, Kestrane* b, StructuringElement* e, int i) { vox::Dilation(a, b, e, i, true); }},
    {kMedian, [](Kestrane* a, Kestrane* b, StructuringElement* e, int) { vox::medianFiltering(a, b, e); }},
};

// Most calls carry a later fault besides the expected one, so the message also shows which check
// comes first. A null element with a mismatched output and 0 iterations, for example, must report
// the element.
TEST(EntryPoints, ArgumentChecksInOrder)
{
  auto a = image(3, 3, 3), b = image(3, 3, 3), other = image(3, 3, 2);
  auto empty = image(3, 3, 3);
  empty->deallocate();
  ASSERT_EQ(nullptr, empty->data);
  StructuringElement e(6);
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.location);
    // Compares pointers, not text, which works because the table stores this very pointer.
    const bool median = entry.location == kMedian;
    EXPECT_THROWN(vox::Exception, entry.run(nullptr, b.get(), &e, 1), entry.location,
                  "Input image is NULL. You must supply a valid input image");
    EXPECT_THROWN(vox::Exception, entry.run(empty.get(), nullptr, &e, 1), entry.location,
                  "Input image buffer is NULL. You must supply a valid input image");
    EXPECT_THROWN(vox::Exception, entry.run(a.get(), nullptr, nullptr, 1), entry.location,
                  "Output image is NULL. You must supply a valid output image");
    EXPECT_THROWN(vox::Exception, entry.run(a.get(), empty.get(), &e, 1), entry.location,
                  "Output image buffer is NULL. You must supply a valid output image");
    EXPECT_THROWN(StructuringElement::InvalidElement, entry.run(a.get(), other.get(), nullptr, 0), entry.location,
                  median ? "Structuring Element is NULL. You must supply a valid Structuring Element"
                         : "Structuring element is NULL. You must supply a valid Structuring Element");
    // Header mismatch together with 0 iterations: the header is reported first. The median never
    // sees the 0.
    EXPECT_THROWN(vox::Exception, entry.run(a.get(), other.get(), &e, 0), entry.location,
                  "Input images header mismatch");
    if (!median)
      for (int iterations : {0, -3})
        EXPECT_THROWN(vox::Exception, entry.run(a.get(), b.get(), &e, iterations), entry.location,
                      "Negative or null number of iterations");
  }
}

// Dimensions and word type must agree between input and output, while voxel sizes may differ. A
// difference in z is covered by the 3x3x2 image of the previous test.
TEST(EntryPoints, HeaderTest)
{
  struct Case {
    const char* name;
    // A factory rather than an image, so that every entry point gets a fresh output.
    std::function<std::unique_ptr<Kestrane>()> output;
    bool passes;
  };
  const Case cases[] = {
      {"voxel sizes differ", [] { return image(4, 3, 2, vox::WT_UNSIGNED_CHAR, 1, 2.5f); }, true},
      {"x differs", [] { return image(5, 3, 2); }, false},
      {"y differs", [] { return image(4, 2, 2); }, false},
      {"word type differs", [] { return image(4, 3, 2, vox::WT_SIGNED_CHAR); }, false},
  };
  for (const Case& c : cases)
    for (const Entry& entry : kEntries) {
      SCOPED_TRACE(::testing::Message() << c.name << " " << entry.location);
      auto in = image(4, 3, 2);
      auto out = c.output();
      StructuringElement e(26);
      if (c.passes)
        EXPECT_NO_THROW(entry.run(in.get(), out.get(), &e, 1));
      else
        EXPECT_THROWN(vox::Exception, entry.run(in.get(), out.get(), &e, 1), entry.location,
                      "Input images header mismatch");
    }
  // Colour images fail the header test before their word type is looked at.
  for (const Entry& entry : kEntries) {
    // The same image is passed as input and output, so the two headers cannot differ; the refusal
    // comes from the image itself.
    auto rgb = image(2, 2, 2, vox::WT_RGB, 3);
    StructuringElement e(6);
    EXPECT_THROWN(vox::Exception, entry.run(rgb.get(), rgb.get(), &e, 1), entry.location,
                  "Input images header mismatch");
  }
}

TEST(EntryPoints, ScalarVectorTypesAreNotHandled)
{
  for (vox::WORD_TYPE type : {vox::WT_FLOAT_VECTOR, vox::WT_DOUBLE_VECTOR})
    for (const Entry& entry : kEntries) {
      auto k = image(2, 2, 2, vox::WT_DOUBLE);
      // The type is changed after a one-value double image has been built, so the header test
      // still passes and the call gets as far as the choice by word type.
      k->wordType = type;
      StructuringElement e(6);
      EXPECT_THROWN(vox::Exception, entry.run(k.get(), k.get(), &e, 1), entry.location, "Image type not handled yet");
    }
}

// 1 means done, -1 bad parameters and -2 no memory, as the kernels return them; other codes, 0
// included, raise the unknown error.
TEST(EntryPoints, KernelResults)
{
  EXPECT_NO_THROW(vox::checkKernelResult(1, "here"));
  EXPECT_THROWN(vox::Exception, vox::checkKernelResult(-1, "here"), "here", "Error in parameters during computation");
  EXPECT_THROWN(vox::ErrMemFull, vox::checkKernelResult(-2, "here"), "here", "Memory full: cannot allocate");
  for (int r : {0, 2, -3})
    EXPECT_THROWN(vox::ErrUnknown, vox::checkKernelResult(r, "here"), "here", "Unknown error...");
}

// Every word type and connectivity through every path gives the
// neighbourhood rule; types 6 and 7 are handled as 4 and 5.
template <class T>
void checkAllPaths(vox::WORD_TYPE type)
{
  // Must agree with the literal 5, 4, 3 given to image() below.
  const Dims d{5, 4, 3};
  for (int c : {4, 6, 8, 10, 18, 26})
    for (bool erode : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " connectivity " << c << " erode " << erode);
      // The connectivities differ by at least 2, so this seed is different for each pair of
      // connectivity and operation.
      const std::vector<T> values = randomVolume<T>(d, unsigned(c * 2 + erode));
      const std::vector<T> expected = reference(values, d, connectivityList(c), erode, 2);
      // Paths 0 and 1 go through erode and dilate without and with the separable flag, 2 works in
      // place, and 3 passes an element that already holds its list. The flag is also set for float
      // and double, for which no separable kernel is instantiated, and the result must still
      // follow the rule.
      for (int path = 0; path < 4; ++path) {
        auto in = image(5, 4, 3, type), out = image(5, 4, 3, type);
        fill(*in, values);
        const bool separable = path == 1;
        if (path < 2) {
          erode ? vox::erode(in.get(), out.get(), c, 2, separable) : vox::dilate(in.get(), out.get(), c, 2, separable);
          EXPECT_EQ(expected, voxels<T>(*out));
          EXPECT_EQ(values, voxels<T>(*in));
        } else if (path == 2) {
          // The in-place calls split the flag between them: erosion asks for the separable
          // kernels, dilation does not.
          erode ? vox::erodeInPlace(in.get(), c, 2, true) : vox::dilateInPlace(in.get(), c, 2, false);
          EXPECT_EQ(expected, voxels<T>(*in));
        } else {
          StructuringElement e(c);
          e.convertToList();
          erode ? vox::erosion(in.get(), out.get(), &e, 2, true) : vox::Dilation(in.get(), out.get(), &e, 2, false);
          EXPECT_EQ(expected, voxels<T>(*out));
        }
      }
    }
}

TEST(EntryPoints, EveryWordTypeAndPath)
{
  checkAllPaths<uint8_t>(vox::WT_UNSIGNED_CHAR);
  checkAllPaths<int8_t>(vox::WT_SIGNED_CHAR);
  checkAllPaths<uint16_t>(vox::WT_UNSIGNED_SHORT);
  checkAllPaths<int16_t>(vox::WT_SIGNED_SHORT);
  checkAllPaths<uint32_t>(vox::WT_UNSIGNED_INT);
  checkAllPaths<int32_t>(vox::WT_SIGNED_INT);
  // The long types are filled and read as 32-bit values, like the int types above.
  checkAllPaths<uint32_t>(vox::WT_UNSIGNED_LONG);
  checkAllPaths<int32_t>(vox::WT_SIGNED_LONG);
  checkAllPaths<float>(vox::WT_FLOAT);
  checkAllPaths<double>(vox::WT_DOUBLE);
}

// Unknown connectivities erode and dilate as 26 through the entry points.
TEST(EntryPoints, ConnectivityOutsideTheSixActsAs26)
{
  const Dims d{4, 4, 3};
  const std::vector<int16_t> values = randomVolume<int16_t>(d, 11);
  for (bool erode : {true, false}) {
    StructuringElement e(6);
    // Set after construction because the constructor would throw for 7.
    e.connectivity = 7;
    auto in = image(4, 4, 3, vox::WT_SIGNED_SHORT), out = image(4, 4, 3, vox::WT_SIGNED_SHORT);
    fill(*in, values);
    erode ? vox::erosion(in.get(), out.get(), &e, 1, false) : vox::Dilation(in.get(), out.get(), &e, 1, true);
    EXPECT_EQ(reference(values, d, connectivityList(26), erode, 1), voxels<int16_t>(*out));
  }
}

// A count without an array, or an array without a count, is no list: the
// entry points then use the connectivity.
TEST(EntryPoints, HalfAListIsAConnectivityElement)
{
  const Dims d{4, 3, 3};
  const std::vector<uint8_t> values = randomVolume<uint8_t>(d, 5);
  for (bool countOnly : {true, false}) {
    StructuringElement e(6);
    if (countOnly)
      e.pointCount = 4;
    else
      e.points = new StructuringElement::Point[1]{{1, 0, 0, 0}};
    auto in = image(4, 3, 3), out = image(4, 3, 3);
    fill(*in, values);
    vox::erosion(in.get(), out.get(), &e, 1, false);
    EXPECT_EQ(reference(values, d, connectivityList(6), true, 1), voxels<uint8_t>(*out));
  }
}

// A caller's list runs the point-list kernels and comes back reordered with
// its offsets.
TEST(EntryPoints, CallerListRunsThePointListKernels)
{
  // Dilates over the voxel and its right neighbour: row 1 5 3 becomes 5 5 3, and row 9 2 4 becomes
  // 9 4 4. Had connectivity 26 been used, the result would be 9 9 5 in both rows.
  StructuringElement e(26);
  e.pointCount = 2;
  e.points = new StructuringElement::Point[2]{{1, 0, 0, 0}, {0, 0, 0, 0}};
  auto in = image(3, 2, 1), out = image(3, 2, 1);
  fill<uint8_t>(*in, {1, 5, 3, 9, 2, 4});
  vox::Dilation(in.get(), out.get(), &e, 1, true);
  EXPECT_EQ((std::vector<uint8_t>{5, 5, 3, 9, 4, 4}), voxels<uint8_t>(*out));
  // The centre was given second and is now first. The other point has offset 1, since it moves one
  // voxel along x.
  EXPECT_EQ(0, e.points[0].dx);
  EXPECT_EQ(1, e.points[1].dx);
  EXPECT_EQ(1, e.points[1].offset);
}

// The element is built before the images are looked at, so a bad connectivity is reported from the
// element's constructor even when the images are null as well.
TEST(FrontEnds, RefuseABadConnectivityBeforeLookingAtImages)
{
  for (auto run : std::vector<std::function<void()>>{
           [] { vox::erode(nullptr, nullptr, 5, 1, false); }, [] { vox::dilate(nullptr, nullptr, 0, 1, true); },
           [] { vox::erodeInPlace(nullptr, 27, 1, false); }, [] { vox::dilateInPlace(nullptr, -1, 1, false); },
           [] { vox::medianFilter(nullptr, nullptr, 7); }})
    EXPECT_THROWN(StructuringElement::InvalidElement, run(), "StructuringElement::StructuringElement( int )",
                  "structuring element is not valid");
  // Exceptions of the entry point pass through unchanged.
  EXPECT_THROWN(vox::Exception, vox::erode(nullptr, nullptr, 6, 1, false), kErosion,
                "Input image is NULL. You must supply a valid input image");
  EXPECT_THROWN(vox::Exception, vox::medianFilter(nullptr, nullptr, 26), kMedian,
                "Input image is NULL. You must supply a valid input image");
}

// Covers the four word types held as 32-bit integers. The expected values come from medianKernel
// itself, so this checks how the front end calls the kernel, not the median rule. The values lie
// between 0 and 9, so signed and unsigned images must agree.
TEST(Median, FiltersEveryWordTypeInPlaceAndNot)
{
  const Dims d{4, 3, 2};
  const std::vector<int32_t> values = {5, 1, 9, 3, 7, 2, 8, 8, 0, 4, 6, 1, 2, 2, 9, 7, 3, 5, 1, 0, 6, 4, 8, 3};
  for (vox::WORD_TYPE type : {vox::WT_UNSIGNED_INT, vox::WT_SIGNED_INT, vox::WT_UNSIGNED_LONG, vox::WT_SIGNED_LONG}) {
    auto in = image(4, 3, 2, type), out = image(4, 3, 2, type);
    fill(*in, values);
    vox::medianFilter(in.get(), out.get(), 26);
    std::vector<int32_t> expected(values.size());
    std::vector<StructuringElement::Point> list = connectivityList(26);
    ASSERT_EQ(1, vox::medianKernel(values.data(), expected.data(), d.X, d.Y, d.Z, list.data(), int(list.size())));
    EXPECT_EQ(expected, voxels<int32_t>(*out));
    EXPECT_EQ(values, voxels<int32_t>(*in));
    // Input and output are the same image here, and the result must not depend on voxels already
    // replaced.
    vox::medianFilter(in.get(), in.get(), 26);
    EXPECT_EQ(expected, voxels<int32_t>(*in));
  }
}

// The offsets 11, 12 and 13 are markers: they and the point order survive only if the kernel works
// on a copy of the list. Erosion and dilation, in contrast, reorder the caller's own list.
TEST(Median, LeavesTheCallersElementUnchanged)
{
  StructuringElement e(26);
  e.pointCount = 3;
  e.points = new StructuringElement::Point[3]{{1, 0, 0, 11}, {-1, 0, 0, 12}, {0, 0, 0, 13}};
  auto in = image(4, 1, 1, vox::WT_SIGNED_SHORT), out = image(4, 1, 1, vox::WT_SIGNED_SHORT);
  fill<int16_t>(*in, {5, 9, 1, 7});
  vox::medianFiltering(in.get(), out.get(), &e);
  // With two values inside the image the upper one is taken: voxel 0 sees 5 and 9 and gives 9, the
  // last voxel sees 1 and 7 and gives 7. Voxel 1 sees 5, 9 and 1 and gives 5.
  EXPECT_EQ((std::vector<int16_t>{9, 5, 7, 7}), voxels<int16_t>(*out));
  EXPECT_EQ(1, e.points[0].dx);
  EXPECT_EQ(11, e.points[0].offset);
  EXPECT_EQ(0, e.points[2].dx);
  EXPECT_EQ(13, e.points[2].offset);
  StructuringElement plain(6);
  vox::medianFiltering(in.get(), out.get(), &plain);
  // The list made from the connectivity must not stay behind in the caller's element.
  EXPECT_FALSE(plain.hasList());
}

TEST(Median, RefusesAListWithoutTheCentreAndBrokenElements)
{
  auto in = image(3, 1, 1), out = image(3, 1, 1);
  // A recognisable fill, so that any write to the output before the refusal would show.
  fill<uint8_t>(*out, {4, 4, 4});
  StructuringElement e(26);
  e.pointCount = 2;
  e.points = new StructuringElement::Point[2]{{1, 0, 0, 0}, {-1, 0, 0, 0}};
  // The kernel's code -1 surfaces here as an exception, with the output and the caller's points
  // left as they were.
  EXPECT_THROWN(vox::Exception, vox::medianFiltering(in.get(), out.get(), &e), kMedian,
                "Error in parameters during computation");
  EXPECT_EQ((std::vector<uint8_t>{4, 4, 4}), voxels<uint8_t>(*out));
  EXPECT_EQ(1, e.points[0].dx);
  // A count without an array: the copy is refused by convertToList, never read.
  StructuringElement broken(26);
  broken.pointCount = 5;
  // The location is that of convertToList() alone: the entry point adds none of its own.
  EXPECT_THROWN(StructuringElement::InvalidElement, vox::medianFiltering(in.get(), out.get(), &broken),
                "StructuringElement::convertToList()", "structuring element is not valid");
  EXPECT_EQ((std::vector<uint8_t>{4, 4, 4}), voxels<uint8_t>(*out));
}

}  // namespace
