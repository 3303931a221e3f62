/*
 * Exercises header comments, buffer layout, sizes and the transform on images of a few voxels.
 * Header keys are kept as text in one ordered list of comments, so the edit tests compare the
 * whole list after a run of calls. The buffer tests write a known pattern, change layout or size
 * and read raw bytes back through data, fetching that pointer again because a call may replace the
 * buffer. The transform tests set the public translation and rotation fields and then look at what
 * computeTransformMatrix(), copyTransform() and write() make of them.
 */
#include "vox/BaseKestrane.h"
#include "vox/Kestrane.h"

#include "PrintedException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vox::BaseKestrane;
using vox::Kestrane;

std::vector<std::string> comments(const BaseKestrane& image)
{
  std::vector<std::string> out;
  for (uint32_t i = 0; i < image.commentCount(); ++i) out.push_back(image.comment(i));
  return out;
}

// An image of 1 voxel whose header comments are the given strings.
Kestrane withComments(std::initializer_list<const char*> strings)
{
  Kestrane image(1, 1, 1, vox::WT_UNSIGNED_CHAR);
  // setHeaderKey with a null value appends the bare text as a new string.
  for (const char* s : strings) image.setHeaderKey(s, nullptr);
  return image;
}

TEST(BaseKestrane, HeaderKeyLookUp)
{
  const Kestrane image = withComments({"GEOMETRY=CARTESIAN", "  ALPHA = 3", "\tBETA", "GAMMA=  two words  ",
                                       "DELTAX=1"});
  struct Case { const char* key; unsigned n; bool found; const char* value; };
  // ALPH and DELTA are mere beginnings of stored keys and must not match. Blanks before the key
  // and right after '=' are skipped, but those at the end of a value stay. A key without '=' is
  // found with an empty value.
  const Case cases[] = {
    {"ALPHA", 10, true, "3"}, {"ALPH", 10, false, ""}, {"GEOMETRY", 4, true, "CART"},
    {"BETA", 10, true, ""}, {"GAMMA", 100, true, "two words  "}, {"DELTA", 10, false, ""},
    {"DELTAX", 0, true, ""},
  };
  for (const Case& c : cases) {
    // The limit n leaves out the terminator, so n = 100 needs 101 bytes. With n = 0 the terminator
    // is still written, which turns "unchanged" into an empty string.
    char value[101] = "unchanged";
    EXPECT_EQ(image.getHeaderKey(c.key, value, c.n), c.found) << c.key;
    if (c.found) {
      EXPECT_STREQ(value, c.value) << c.key;
    }
  }
  // A null value pointer with length 0 asks just whether the key is present.
  EXPECT_TRUE(image.getHeaderKey("GEOMETRY", nullptr, 0));
}

TEST(BaseKestrane, HeaderKeyEdits)
{
  Kestrane image = withComments({"A=1", "B=2", "C=3"});
  EXPECT_TRUE(image.removeHeaderKey("A"));
  EXPECT_EQ(comments(image), (std::vector<std::string>{"B=2", "C=3"}));
  EXPECT_FALSE(image.removeHeaderKey("A"));
  EXPECT_TRUE(image.replaceHeaderKey("C", "9"));
  // A null value leaves the bare key "B", which setHeaderKey() below still finds and turns into
  // "B=5" in its old first place. GEOMETRY is not in the list, so it is appended.
  EXPECT_TRUE(image.replaceHeaderKey("B", nullptr));
  EXPECT_FALSE(image.replaceHeaderKey("D", "4"));
  image.setHeaderKey("GEOMETRY", "SPHERICAL");
  image.setHeaderKey("B", "5");
  EXPECT_EQ(comments(image), (std::vector<std::string>{"B=5", "C=9", "GEOMETRY=SPHERICAL"}));
  image.removeHeaderKey("C");
  image.setHeaderKey("E", "6");  // grows again after a removal
  EXPECT_EQ(comments(image), (std::vector<std::string>{"B=5", "GEOMETRY=SPHERICAL", "E=6"}));
}

TEST(BaseKestrane, InterlaceAndDeinterlace)
{
  // A word of 3 bytes matches no ordinary integer type, so the reordering has to work for plain
  // byte groups too.
  for (unsigned wordBytes : {1u, 2u, 4u, 8u, 3u}) {
    SCOPED_TRACE(wordBytes);
    const unsigned v = 3, voxels = 2 * 3 * 2;
    BaseKestrane image(2, 3, 2, nullptr, v, wordBytes, WK_FIXED, SGN_UNSIGNED, 1, 1, 1);
    image.allocate();
    unsigned char* data = static_cast<unsigned char*>(image.data);
    // Words of 8 bytes make 12 * 3 * 8 = 288 bytes, so the pattern starts over after byte 255.
    for (size_t i = 0; i < image.bufferBytes(); ++i) data[i] = static_cast<unsigned char>(i);
    const std::vector<unsigned char> interlaced(data, data + image.bufferBytes());

    image.interlace();  // already interlaced: nothing
    EXPECT_EQ(image.data, data);
    image.deinterlace();
    EXPECT_EQ(image.vectorialMode, VM_NON_INTERLACED);
    // Each component now has its own run of 12 words: component 1 of voxel 5 moves from word 16 to
    // word 1 * 12 + 5 = 17.
    const unsigned char* planes = static_cast<unsigned char*>(image.data);
    // component 1 of voxel 5 is the word at 5 * v + 1 of the interlaced buffer
    EXPECT_EQ(std::memcmp(planes + (1 * voxels + 5) * wordBytes, &interlaced[(5 * v + 1) * wordBytes], wordBytes), 0);
    image.interlace();
    EXPECT_EQ(image.vectorialMode, VM_INTERLACED);
    EXPECT_EQ(std::memcmp(image.data, interlaced.data(), interlaced.size()), 0);
  }
  // With one component both layouts are the same, so the call must keep the buffer and the scalar
  // mode.
  BaseKestrane scalar(4, 1, 1, nullptr, 1, 2, WK_FIXED, SGN_SIGNED, 1, 1, 1);
  scalar.allocate();
  void* before = scalar.data;
  scalar.deinterlace();
  EXPECT_EQ(scalar.data, before);
  EXPECT_EQ(scalar.vectorialMode, VM_SCALAR);
}

TEST(BaseKestrane, SizesAndModes)
{
  BaseKestrane image(2, 2, 2, nullptr, 1, 2, WK_FIXED, SGN_SIGNED, 1.0f, 2.0f, 3.0f);
  image.allocate();
  std::memset(image.data, 7, image.bufferBytes());
  image.resize(2, 2, 2, 1, 2, WK_FIXED, SGN_UNSIGNED);  // same sizes: voxels kept
  EXPECT_EQ(static_cast<unsigned char*>(image.data)[3], 7);
  EXPECT_EQ(image.sign, SGN_UNSIGNED);
  // 2 * 2 * 3 voxels of 2 bytes make 24 bytes instead of 16. The changed size drops the old
  // voxels, and byte 3 goes from 7 to 0.
  image.resize(2, 2, 3, 1, 2, WK_FIXED, SGN_UNSIGNED);
  EXPECT_EQ(image.bufferBytes(), 24u);
  EXPECT_EQ(static_cast<unsigned char*>(image.data)[3], 0);
  EXPECT_THROW(image.resize(2, 0, 3, 1, 2, WK_FIXED, SGN_UNSIGNED), BaseKestrane::InvalidSize);

  try {
    image.setVoxelSize(1.0f, 0.0f, 1.0f);
    ADD_FAILURE();
  } catch (const BaseKestrane::InvalidVoxelSize& e) {
    EXPECT_EQ(printedException(e), expectedPrint("vox::BaseKestrane::InvalidVoxelSize", {"BaseKestrane::setVoxelSize"},
                                                 "voxel size cannot be null or negative"));
  }
  // The refused call must not store part of its arguments: a z size of 1 instead of 3 would show
  // that it had.
  EXPECT_EQ((std::vector<float>{image.vx, image.vy, image.vz}), (std::vector<float>{1, 2, 3}));

  // One component allows no vector layout, and three components, below, do not allow the scalar
  // mode.
  EXPECT_THROW(image.setVectorialMode(VM_INTERLACED), BaseKestrane::InvalidVectorialMode);
  BaseKestrane vector(2, 1, 1, nullptr, 3, 4, WK_FLOAT, SGN_SIGNED, 1, 1, 1);
  EXPECT_EQ(vector.vectorialMode, VM_INTERLACED);
  EXPECT_THROW(vector.setVectorialMode(VM_SCALAR), BaseKestrane::InvalidVectorialMode);
  vector.setVectorialMode(VM_NON_INTERLACED);
  EXPECT_EQ(vector.vectorialMode, VM_NON_INTERLACED);

  unsigned char* buffer = new unsigned char[4];
  BaseKestrane owner(4, 1, 1, buffer, 1, 1, WK_FIXED, SGN_UNSIGNED, 1, 1, 1);
  unsigned char* other = new unsigned char[4];
  // setData() hands the previous buffer back to the caller, who has to free it; the new one is
  // left to the image.
  EXPECT_EQ(owner.setData(other), buffer);
  delete[] buffer;
}

TEST(BaseKestrane, TransformMatrix)
{
  BaseKestrane image(2, 2, 2, nullptr, 1, 1, WK_FIXED, SGN_UNSIGNED, 2.0f, 3.0f, 4.0f);
  EXPECT_FALSE(image.transformed);
  // The voxel sizes are on the diagonal from construction on, before any call to
  // computeTransformMatrix().
  EXPECT_EQ(image.matrix(0, 0), 2.0);
  EXPECT_EQ(image.matrix(2, 2), 4.0);
  image.translation[1] = -5.0;
  image.computeTransformMatrix();
  EXPECT_TRUE(image.transformed);
  // The translation goes into the fourth column, so its y part is at row 1, column 3.
  EXPECT_EQ(image.matrix(1, 3), -5.0);
  image.translation[1] = 0.0;
  image.computeTransformMatrix();
  EXPECT_TRUE(image.transformed);  // the flag is never cleared here

  BaseKestrane copy(image);
  EXPECT_EQ(copy.matrix(1, 1), 3.0);
  BaseKestrane target(1, 1, 1, nullptr, 1, 1, WK_FIXED, SGN_UNSIGNED, 1, 1, 1);
  const double r[3] = {0.1, 0.2, 0.3};
  vox::RotVec3DToRotMat3D(r, image.rotation);
  target.copyTransform(image);
  EXPECT_EQ(target.rotation(0, 1), image.rotation(0, 1));
  // The source has its flag set at this point, so copying the transform does not carry the flag
  // over.
  EXPECT_FALSE(target.transformed);

  vox::RotMat3D skewed;
  // An entry above 1 makes its column longer than 1, which no rotation matrix allows, so write()
  // must refuse the image.
  skewed.setValue(0, 0, 1.001);
  image.rotation = skewed;
  EXPECT_THROW(image.write("never.kes"), vox::RotMat3D::ErrNonRotMat);
}

}  // namespace
