/*
 * Exercises the image class through construction, file round trips, copying, voxel access, layout
 * changes and failures. The tests build small images, put known values in the raw buffer, run an
 * operation and compare the result with offsets or numbers worked out by hand. File tests write
 * under a temporary folder and read back through the file constructor, which also derives word
 * type, geometry and interpolator from the header. Many failure tests compare the whole printed
 * exception, so class name, message and the list of locations are part of what is fixed here.
 */
#include "vox/Kestrane.h"

#include "vox/Interpolator.h"
#include "vox/Voxel.h"
#include "vox/WordTypeDispatch.h"

#include "PrintedException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using vox::Kestrane;

// These location texts are compared character by character with the printed exception, so a
// changed signature text in the library has to be changed here too.
const char* const kFileCtor = "Kestrane::Kestrane(const TclString&, bool, VECTORIAL_MODE)";
const char* const kDimensionCtor =
    "Kestrane::Kestrane(unsigned int, unsigned int, unsigned int, WORD_TYPE, unsigned int)";

// Names are fixed, so cases of a loop that share one write over the same file. Each test uses
// names of its own, which keeps tests from reading one another's files.
std::string tmp(const std::string& name) { return std::string(LUMIVEX_TEST_TMP_DIR) + "/" + name; }

// A const image still gives writable bytes: the const covers the data pointer, not the memory it
// points to.
unsigned char* bytes(const Kestrane& image) { return static_cast<unsigned char*>(image.data); }

// Element i of the buffer, in the image's component type.
void setElement(Kestrane& image, size_t i, double value)
{
  // The dispatcher calls the generic lambda with a tag whose value is the word type, and
  // ComponentOf turns that into the C++ element type. The index counts components, not voxels: in
  // an interlaced image with two components, element 5 is component 1 of voxel 2.
  vox::dispatchWordType(image.wordType, [&](auto tag) {
    using T = vox::ComponentOf<decltype(tag)::value>;
    static_cast<T*>(image.data)[i] = static_cast<T>(value);
  });
}

void fillPattern(Kestrane& image, unsigned seed = 11)
{
  const size_t n = image.bufferBytes();
  // Bytes step by 37 modulo 256. As 37 is odd, 256 bytes in a row are all different, so shifted or
  // swapped data shows up. With seed 11 the first bytes are 11, 48 and 85, and byte 7 wraps from
  // 270 to 14.
  for (size_t i = 0; i < n; ++i) bytes(image)[i] = static_cast<unsigned char>(i * 37 + seed);
}

std::string header(const Kestrane& image, const char* key)
{
  // The array has one byte more than the length passed. A missing key gives a marker text, so it
  // can't be mistaken for a key with an empty value.
  char value[101];
  return image.getHeaderKey(key, value, 100) ? value : "<absent>";
}

// A Kestrane file written by hand: header lines, padding to 256 bytes, then
// the given bytes; gzip-compressed when the path ends in ".gz".
void writeKestraneFile(const std::string& path, const std::string& lines, const std::string& data)
{
  // The caller's lines must each end in a newline. The padding stops 4 bytes short of a multiple
  // of 256 to leave room for the closing mark: 200 bytes of text grow to 252, and the mark makes
  // 256. Text of 253 bytes is padded to 508.
  std::string text = "#KESTRANE-4#{\n" + lines;
  while ((text.size() + 4) % 256 != 0) text += '\n';
  text += "##}\n" + data;
  _image* record = _initImage();
  _openImageForWriting(record, path.c_str());
  // A fatal assertion needs a function returning void, and it leaves only this helper: the calling
  // test goes on.
  ASSERT_NE(record->stream, nullptr);
  EXPECT_EQ(imageStreamWrite(record, text.data(), text.size()), text.size());
  imageStreamClose(record);
  EXPECT_EQ(_finishImageWrites(record, 1), 0);
  _freeImage(record);
}

TEST(Kestrane, DimensionConstructorDerivesTheHeaderFields)
{
  // The first row holds the constructor arguments, the other two what the image must report.
  // Arguments and results differ where the constructor normalises them.
  struct Case {
    vox::WORD_TYPE type; unsigned v; VECTORIAL_MODE mode;
    vox::WORD_TYPE wordType; unsigned vdim, wordBytes; WORD_KIND kind; SIGN sign; VECTORIAL_MODE expectedMode;
    const std::type_info& interpolator;
  };
  using vox::TypedTrilinInterpolator;
  // Plain scalar types drop the given v and mode, so v = 5 becomes 1 and the mode scalar. RGB and
  // RGBA force 3 and 4 interlaced components. A vector type with one component turns into the
  // matching scalar type, while with more components it keeps the mode asked for.
  const Case cases[] = {
    {vox::WT_UNSIGNED_CHAR, 5, VM_INTERLACED, vox::WT_UNSIGNED_CHAR, 1, 1, WK_FIXED, SGN_UNSIGNED, VM_SCALAR,
     typeid(TypedTrilinInterpolator<vox::Voxel8u, uint8_t>)},
    {vox::WT_SIGNED_CHAR, 1, VM_INTERLACED, vox::WT_SIGNED_CHAR, 1, 1, WK_FIXED, SGN_SIGNED, VM_SCALAR,
     typeid(vox::TrilinInterpolator)},
    {vox::WT_UNSIGNED_SHORT, 1, VM_INTERLACED, vox::WT_UNSIGNED_SHORT, 1, 2, WK_FIXED, SGN_UNSIGNED, VM_SCALAR,
     typeid(TypedTrilinInterpolator<vox::Voxel16u, uint16_t>)},
    {vox::WT_SIGNED_SHORT, 1, VM_INTERLACED, vox::WT_SIGNED_SHORT, 1, 2, WK_FIXED, SGN_SIGNED, VM_SCALAR,
     typeid(TypedTrilinInterpolator<vox::Voxel16s, int16_t>)},
    {vox::WT_UNSIGNED_INT, 1, VM_INTERLACED, vox::WT_UNSIGNED_INT, 1, 4, WK_FIXED, SGN_UNSIGNED, VM_SCALAR,
     typeid(TypedTrilinInterpolator<vox::Voxel32u, uint32_t>)},
    {vox::WT_SIGNED_INT, 1, VM_INTERLACED, vox::WT_SIGNED_INT, 1, 4, WK_FIXED, SGN_SIGNED, VM_SCALAR,
     typeid(TypedTrilinInterpolator<vox::Voxel32s, int32_t>)},
    // 6 and 7 are 32-bit words; the header fields read back as 4 and 5
    {vox::WT_UNSIGNED_LONG, 1, VM_INTERLACED, vox::WT_UNSIGNED_INT, 1, 4, WK_FIXED, SGN_UNSIGNED, VM_SCALAR,
     typeid(TypedTrilinInterpolator<vox::Voxel32u, uint32_t>)},
    {vox::WT_SIGNED_LONG, 1, VM_INTERLACED, vox::WT_SIGNED_INT, 1, 4, WK_FIXED, SGN_SIGNED, VM_SCALAR,
     typeid(TypedTrilinInterpolator<vox::Voxel32s, int32_t>)},
    {vox::WT_FLOAT, 1, VM_INTERLACED, vox::WT_FLOAT, 1, 4, WK_FLOAT, SGN_SIGNED, VM_SCALAR, typeid(vox::TrilinInterpolator)},
    {vox::WT_DOUBLE, 1, VM_INTERLACED, vox::WT_DOUBLE, 1, 8, WK_FLOAT, SGN_SIGNED, VM_SCALAR, typeid(vox::TrilinInterpolator)},
    {vox::WT_RGB, 1, VM_NON_INTERLACED, vox::WT_RGB, 3, 1, WK_FIXED, SGN_UNSIGNED, VM_INTERLACED,
     typeid(vox::TrilinVectInterpolator)},
    {vox::WT_RGBA, 9, VM_INTERLACED, vox::WT_RGBA, 4, 1, WK_FIXED, SGN_UNSIGNED, VM_INTERLACED,
     typeid(vox::TrilinVectInterpolator)},
    {vox::WT_FLOAT_VECTOR, 3, VM_NON_INTERLACED, vox::WT_FLOAT_VECTOR, 3, 4, WK_FLOAT, SGN_SIGNED, VM_NON_INTERLACED,
     typeid(vox::TrilinVectInterpolator)},
    {vox::WT_DOUBLE_VECTOR, 2, VM_INTERLACED, vox::WT_DOUBLE_VECTOR, 2, 8, WK_FLOAT, SGN_SIGNED, VM_INTERLACED,
     typeid(vox::TrilinVectInterpolator)},
    {vox::WT_FLOAT_VECTOR, 1, VM_SCALAR, vox::WT_FLOAT, 1, 4, WK_FLOAT, SGN_SIGNED, VM_SCALAR, typeid(vox::TrilinInterpolator)},
    {vox::WT_DOUBLE_VECTOR, 1, VM_INTERLACED, vox::WT_DOUBLE, 1, 8, WK_FLOAT, SGN_SIGNED, VM_SCALAR,
     typeid(vox::TrilinInterpolator)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " v " << c.v);
    Kestrane image(3, 2, 2, c.type, c.v, c.mode, 0.5f, 1.0f, 2.0f);
    EXPECT_EQ(image.wordType, c.wordType == vox::WT_UNSIGNED_INT && c.type == vox::WT_UNSIGNED_LONG
                                  ? vox::WT_UNSIGNED_INT : c.wordType);
    EXPECT_EQ(image.vdim, c.vdim);
    EXPECT_EQ(image.wordBytes, c.wordBytes);
    EXPECT_EQ(image.wordKind, c.kind);
    EXPECT_EQ(image.sign, c.sign);
    EXPECT_EQ(image.vectorialMode, c.expectedMode);
    // Fatal, because the next check dereferences the pointer.
    ASSERT_NE(image.interpolator, nullptr);
    EXPECT_EQ(typeid(*image.interpolator), c.interpolator);
    EXPECT_NE(dynamic_cast<vox::ToZeroExtrapolator*>(image.extrapolator.get()), nullptr);
    EXPECT_STREQ(image.fileName.c_str(), "noname.kes.gz");
    EXPECT_EQ(image.vx, 0.5f);
    EXPECT_EQ(image.vz, 2.0f);
    ASSERT_NE(image.data, nullptr);
    // A new image starts with a cleared buffer. Its size follows from the derived fields, not the
    // arguments: RGBA with v = 9 takes 12 voxels times 4 bytes, 48 in all.
    const std::vector<unsigned char> zeros(image.bufferBytes(), 0);
    EXPECT_EQ(std::memcmp(image.data, zeros.data(), zeros.size()), 0);
    unsigned x0, y0, z0, x1, y1, z1;
    image.getRegionBounds(x0, y0, z0, x1, y1, z1);
    // With no region set the bounds span the whole image. The upper ones are exclusive, so they
    // equal the dimensions 3, 2 and 2.
    EXPECT_EQ((std::vector<unsigned>{x0, y0, z0, x1, y1, z1}), (std::vector<unsigned>{0, 0, 0, 3, 2, 2}));
  }
}

TEST(Kestrane, DimensionConstructorRefusals)
{
  try {
    // Scalar mode is refused because there are three components. The same type and mode with one
    // component is accepted in the table of the test above.
    Kestrane image(2, 2, 2, vox::WT_FLOAT_VECTOR, 3, VM_SCALAR);
    ADD_FAILURE() << "a scalar vector image was made";
  } catch (const Kestrane::UnknownType& e) {
    EXPECT_EQ(printedException(e), expectedPrint("vox::Kestrane::UnknownType", {kDimensionCtor},
                                                 "Unhandled kestrane type"));
  }
  const std::string sizeMessage = "an image size cannot be null in one dimension";
  // Neither an unhandled type nor a vector of zero components is reported as an unknown type here.
  // Both surface as a null size from the base class resize, and the constructor itself is not
  // among the printed locations.
  for (auto [type, v] : {std::pair{static_cast<vox::WORD_TYPE>(14), 1u}, std::pair{vox::WT_DOUBLE_VECTOR, 0u}}) {
    try {
      Kestrane image(2, 2, 2, type, v);
      ADD_FAILURE() << "type " << type << " v " << v;
    } catch (const Kestrane::InvalidSize& e) {
      // The printed class is the base one although the handler names it through Kestrane: both
      // names mean the same exception type.
      EXPECT_EQ(printedException(e),
                expectedPrint("vox::BaseKestrane::InvalidSize", {"Kestrane::resize", "BaseKestrane::resize"},
                              sizeMessage.c_str()));
    }
  }
  // One null dimension is enough to be refused, and so is one null voxel size, here the one along
  // y.
  EXPECT_THROW(Kestrane(0, 2, 2, vox::WT_UNSIGNED_CHAR), Kestrane::InvalidSize);
  EXPECT_THROW(Kestrane(2, 2, 2, vox::WT_UNSIGNED_CHAR, 1, VM_INTERLACED, 1.0f, 0.0f, 1.0f),
               Kestrane::InvalidVoxelSize);
}

// Every word type goes to a file and comes back with its voxels, voxel
// sizes, header comments and geometry key, plain and gzip-compressed.
TEST(Kestrane, EveryWordTypeRoundTripsThroughFiles)
{
  // The two long types are left out since the constructor turns them into the 32-bit integer
  // types, which are listed.
  const vox::WORD_TYPE types[] = {
    vox::WT_UNSIGNED_CHAR, vox::WT_SIGNED_CHAR, vox::WT_UNSIGNED_SHORT, vox::WT_SIGNED_SHORT,
    vox::WT_UNSIGNED_INT, vox::WT_SIGNED_INT, vox::WT_FLOAT, vox::WT_DOUBLE, vox::WT_RGB, vox::WT_RGBA,
    vox::WT_FLOAT_VECTOR, vox::WT_DOUBLE_VECTOR};
  for (vox::WORD_TYPE type : types)
    for (const char* ending : {".kes", ".kes.gz"}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ending);
      // Every type gets v = 3, which the scalar ones ignore and RGBA replaces by 4. The voxel
      // sizes 0.5, 1.25 and 3 have exact binary forms, so they can be compared with equality after
      // the trip through the header.
      Kestrane image(4, 3, 2, type, 3, VM_INTERLACED, 0.5f, 1.25f, 3.0f);
      fillPattern(image);
      // The value holds a space and an equals sign, so the key must end at the first equals sign
      // and the rest stay untouched.
      image.setHeaderKey("PATIENT", "a b=c");
      const std::string path = tmp("roundtrip" + std::to_string(type) + ending);
      image.write(path.c_str());
      // Writing changes the image itself: it takes the path as its file name and gains a GEOMETRY
      // comment.
      EXPECT_STREQ(image.fileName.c_str(), path.c_str());
      EXPECT_EQ(header(image, "GEOMETRY"), "CARTESIAN");

      Kestrane back{TclString(path.c_str())};
      EXPECT_EQ(back.wordType, image.wordType);
      EXPECT_EQ(back.vdim, image.vdim);
      EXPECT_EQ(back.vectorialMode, image.vectorialMode);
      EXPECT_EQ((std::vector<uint32_t>{back.xdim, back.ydim, back.zdim}), (std::vector<uint32_t>{4, 3, 2}));
      EXPECT_EQ((std::vector<float>{back.vx, back.vy, back.vz}), (std::vector<float>{0.5f, 1.25f, 3.0f}));
      ASSERT_EQ(back.bufferBytes(), image.bufferBytes());
      // Bytes are compared, not numbers: the pattern may form a NaN in the floating types, and a
      // NaN never equals itself.
      EXPECT_EQ(std::memcmp(back.data, image.data, image.bufferBytes()), 0);
      // The order counts as well: PATIENT was set first, and GEOMETRY was added after it by the
      // write.
      ASSERT_EQ(back.commentCount(), 2u);
      EXPECT_STREQ(back.comment(0), "PATIENT=a b=c");
      EXPECT_STREQ(back.comment(1), "GEOMETRY=CARTESIAN");
      EXPECT_FALSE(back.transformed);
      EXPECT_STREQ(back.fileName.c_str(), path.c_str());
    }
}

TEST(Kestrane, NonInterlacedImagesAreStoredInterlaced)
{
  Kestrane planes(3, 2, 1, vox::WT_FLOAT_VECTOR, 2, VM_NON_INTERLACED);
  float* f = static_cast<float*>(planes.data);
  for (int i = 0; i < 12; ++i) f[i] = static_cast<float>(i);  // plane 0: 0..5, plane 1: 6..11
  const std::string path = tmp("planes.kes.gz");
  planes.write(path.c_str());

  Kestrane back{TclString(path.c_str())};
  EXPECT_EQ(back.vectorialMode, VM_INTERLACED);
  const float* g = static_cast<const float*>(back.data);
  // The file pairs the two planes voxel by voxel: voxel 0 is (0, 6) and voxel 1 is (1, 7).
  EXPECT_EQ((std::vector<float>(g, g + 4)), (std::vector<float>{0, 6, 1, 7}));
  Kestrane asPlanes{TclString(path.c_str()), false, VM_NON_INTERLACED, VM_INTERLACED};
  EXPECT_EQ(asPlanes.vectorialMode, VM_NON_INTERLACED);
  // Asking for planes on reading undoes the interlacing, so the buffer matches the original byte
  // for byte.
  EXPECT_EQ(std::memcmp(asPlanes.data, planes.data, planes.bufferBytes()), 0);
  vox::VoxelFV voxel;
  // Voxel (2, 1, 0) has number 1 * 3 + 2 = 5. Its second component lies one plane of 6 voxels
  // further on, at element 11.
  asPlanes.getVoxel(2, 1, 0, &voxel);
  ASSERT_EQ(voxel.count, 2u);
  EXPECT_EQ(voxel.values[0], 5.0f);
  EXPECT_EQ(voxel.values[1], 11.0f);
}

TEST(Kestrane, TransformationRoundTripsThroughFiles)
{
  Kestrane image(2, 2, 2, vox::WT_SIGNED_SHORT, 1, VM_INTERLACED, 2.0f, 1.0f, 1.0f);
  // A rotation vector: its direction is the axis and its length the angle, here a quarter turn
  // about z.
  const double quarterTurn[3] = {0.0, 0.0, M_PI / 2};
  vox::RotVec3DToRotMat3D(quarterTurn, image.rotation);
  image.translation[0] = 10.0;
  const std::string path = tmp("moved.kes");
  image.write(path.c_str());

  Kestrane back{TclString(path.c_str())};
  // The test sets only the rotation and translation of the source; the flag on the image read back
  // comes from the stored transformation.
  EXPECT_TRUE(back.transformed);
  // The translation sits in the last column. Near comparisons are used because values such as the
  // cosine of a quarter turn are not exact in floating point.
  EXPECT_NEAR(back.matrix(0, 3), 10.0, 1e-6);
  EXPECT_NEAR(back.matrix(0, 1), -1.0, 1e-6);  // rotation column 1 times vy
  EXPECT_NEAR(back.matrix(1, 0), 2.0, 1e-6);   // rotation column 0 times vx
  EXPECT_EQ(back.matrix(3, 3), 1.0);
  vox::RotMat3D rotation;
  back.getRotation(rotation);
  // The matrix columns carry the voxel sizes, yet the rotation taken back out must still be a pure
  // quarter turn although vx is 2.
  EXPECT_NEAR(rotation.angle(), M_PI / 2, 1e-6);
}

TEST(Kestrane, HandWrittenFileIsRead)
{
  const std::string path = tmp("hand.kes");
  // Four 16-bit words with the low byte first: 0x0001 is 1, 0xffff is -1, 0x2710 is 10000 and
  // 0x8000 is -32768. The 8 bytes match the 2 x 2 x 1 size in the header.
  const unsigned char words[] = {0x01, 0x00, 0xff, 0xff, 0x10, 0x27, 0x00, 0x80};
  writeKestraneFile(path,
                    "XDIM=2\nYDIM=2\nZDIM=1\nVDIM=1\nTYPE=signed fixed\nPIXSIZE=16 bits\nSCALE=2**0\n"
                    "CPU=decm\nVX=0.5\nVY=0.5\nVZ=4\nTX=1.5\n#ALPHA=3\n",
                    std::string(reinterpret_cast<const char*>(words), sizeof words));
  Kestrane image{TclString(path.c_str())};
  EXPECT_EQ(image.wordType, vox::WT_SIGNED_SHORT);
  EXPECT_EQ(image.geometry, 1);  // an ALPHA key without GEOMETRY
  // A TX key alone is enough to mark the image as transformed, as no rotation is given.
  EXPECT_TRUE(image.transformed);
  EXPECT_EQ(image.vz, 4.0f);
  vox::Voxel16s voxel;
  const int expected[] = {1, -1, 10000, -32768};
  for (unsigned i = 0; i < 4; ++i) {
    // x runs fastest, so word 1 is at (1, 0) and word 2 at (0, 1).
    image.getVoxel(i % 2, i / 2, 0, &voxel);
    EXPECT_EQ(voxel.value, expected[i]) << i;
  }
  // The interpolator follows the geometry deduced from the header, so it is the cylindrical one
  // here.
  EXPECT_EQ(typeid(*image.interpolator), typeid(vox::CylTrilinInterpolator));
}

TEST(Kestrane, QuantisedImagesAreRestored)
{
  // The type, min and max texts become the RESTORE keys of the file; storedBits picks 8-bit or
  // 16-bit stored words.
  struct Case {
    const char* type; const char* min; const char* max; unsigned storedBits;
    vox::WORD_TYPE expected; std::vector<double> values;  // restored values of stored 0, 51, 255, 65535
  };
  // A stored q becomes min + q * (max - min) / 255, or / 65535 for 16 bits: 51 between -1 and 1
  // gives -1 + 0.4 = -0.6. When min equals max the range counts as 1, so 51 gives 5.2. Integer
  // targets drop the fraction: 255 in the fourth case is 2.55 and gives 2. The last case checks
  // only the type.
  const Case cases[] = {
    {"8", "-1", "1", 8, vox::WT_FLOAT, {-1.0, -0.6, 1.0}},
    {"9", "5", "5", 8, vox::WT_DOUBLE, {5.0, 5.2, 6.0}},
    {"3", "-100", "100", 8, vox::WT_SIGNED_SHORT, {-100, -60, 100}},
    {"2", "0", "655.35", 16, vox::WT_UNSIGNED_SHORT, {0, 0, 2, 655}},
    {"5", "-1e10", "1e10", 16, vox::WT_SIGNED_INT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const vox::WORD_TYPE storedType = c.storedBits == 8 ? vox::WT_UNSIGNED_CHAR : vox::WT_UNSIGNED_SHORT;
    Kestrane stored(4, 1, 1, storedType);
    const unsigned q[] = {0, 51, 255, 65535};
    for (unsigned i = 0; i < 4; ++i) {
      // In 8 bits the last entry, 65535, is cut to 255, which is why those cases list just three
      // values.
      if (c.storedBits == 8) static_cast<uint8_t*>(stored.data)[i] = static_cast<uint8_t>(q[i]);
      else static_cast<uint16_t*>(stored.data)[i] = static_cast<uint16_t>(q[i]);
    }
    stored.setHeaderKey("RESTORE_TYPE", c.type);
    stored.setHeaderKey("RESTORE_MIN", c.min);
    stored.setHeaderKey("RESTORE_MAX", c.max);
    const std::string path = tmp("quantised.kes.gz");
    stored.write(path.c_str());

    Kestrane image{TclString(path.c_str())};
    EXPECT_EQ(image.wordType, c.expected);
    // The keys must be gone after restoring, otherwise the image, once written again, would be
    // taken for a quantised one. Null and 0 are passed because only the presence of the key
    // matters.
    for (const char* key : {"RESTORE_TYPE", "RESTORE_MIN", "RESTORE_MAX"})
      EXPECT_FALSE(image.getHeaderKey(key, nullptr, 0)) << key;
    // The voxel is made for the restored type, not the stored one, and getValue gives any of these
    // types back as a double.
    std::unique_ptr<vox::Voxel> voxel(vox::createVoxel(image.wordType, 1));
    for (size_t i = 0; i < c.values.size(); ++i) {
      image.getVoxel(static_cast<unsigned>(i), 0, 0, voxel.get());
      EXPECT_NEAR(voxel->getValue(), c.values[i], 1e-6) << "element " << i;
    }
  }
}

TEST(Kestrane, QuantisedImageFailures)
{
  struct Case { vox::WORD_TYPE stored; bool withMax; const char* className; const char* message; };
  // The first case has a storage type that works but lacks RESTORE_MAX. The second has all three
  // keys but 32-bit stored words, which the restoring step does not take.
  const Case cases[] = {
    {vox::WT_UNSIGNED_CHAR, false, "vox::Kestrane::MissingCompressInfo", "missing compression information in header"},
    {vox::WT_UNSIGNED_INT, true, "vox::Kestrane::InvalidCompressType", "attempt to write image in an invalid compress type"},
  };
  for (const Case& c : cases) {
    Kestrane stored(2, 1, 1, c.stored);
    stored.setHeaderKey("RESTORE_TYPE", "8");
    stored.setHeaderKey("RESTORE_MIN", "0");
    if (c.withMax) stored.setHeaderKey("RESTORE_MAX", "1");
    const std::string path = tmp("badquantised.kes");
    // Writing does not check the RESTORE keys. The error appears only when the file constructor
    // tries to restore the values.
    stored.write(path.c_str());
    try {
      Kestrane image{TclString(path.c_str())};
      ADD_FAILURE() << c.className;
    } catch (const vox::Exception& e) {
      EXPECT_EQ(printedException(e), expectedPrint(c.className, {kFileCtor}, c.message));
    }
  }
}

TEST(Kestrane, CopyIsDeepAndRenamed)
{
  Kestrane source(3, 2, 2, vox::WT_FLOAT_VECTOR, 2, VM_NON_INTERLACED, 1.0f, 2.0f, 3.0f);
  fillPattern(source);
  source.fileName = "/data/a.b/img.kes.gz";
  // The region is deliberately set to show that it is not carried over: the copy goes back to -1,
  // the value for no bound.
  source.region[0] = 1.0f;
  // Geometry is assigned after construction. The copy takes the value over, and its interpolator
  // is the spherical one that goes with it.
  source.geometry = 2;
  source.setHeaderKey("NOTE", "x");
  Kestrane copy(source);
  EXPECT_STREQ(copy.fileName.c_str(), "/data/a-copy.kes.gz");
  EXPECT_EQ(copy.region[0], -1.0f);
  EXPECT_EQ(copy.geometry, 2);
  EXPECT_EQ(copy.vectorialMode, VM_NON_INTERLACED);
  EXPECT_EQ(copy.wordType, vox::WT_FLOAT_VECTOR);
  EXPECT_EQ(header(copy, "NOTE"), "x");
  ASSERT_NE(copy.data, source.data);
  EXPECT_EQ(std::memcmp(copy.data, source.data, source.bufferBytes()), 0);
  EXPECT_EQ(typeid(*copy.interpolator), typeid(vox::SphTrilinInterpolator));
  // The extrapolator must be a separate object, as each image owns its own.
  EXPECT_NE(copy.extrapolator.get(), source.extrapolator.get());
  vox::VoxelFV a, b;
  source.getVoxel(2, 1, 1, &a);
  // Reading through the copy checks that its index was built for the plane layout as well as its
  // bytes copied.
  copy.getVoxel(2, 1, 1, &b);
  EXPECT_EQ(a.values[1], b.values[1]);
  // Flipping every bit of one byte in the copy shows that the buffers are independent.
  bytes(copy)[0] ^= 0xff;
  EXPECT_NE(bytes(copy)[0], bytes(source)[0]);
  const Kestrane plain(1, 1, 1, vox::WT_UNSIGNED_CHAR);
  // The suffix goes ahead of both endings, so noname.kes.gz becomes noname-copy.kes.gz.
  EXPECT_STREQ(Kestrane(plain).fileName.c_str(), "noname-copy.kes.gz");
}

TEST(Kestrane, GetVoxelReadsEveryLayout)
{
  Kestrane rgba(2, 2, 1, vox::WT_RGBA);
  fillPattern(rgba, 0);
  vox::VoxelRGBA colour;
  rgba.getVoxel(1, 1, 0, &colour);  // bytes 4 to 7 of row 1, which starts at byte 8
  const unsigned char* p = bytes(rgba) + 12;
  EXPECT_EQ((std::vector<int>{colour.r, colour.g, colour.b, colour.a}), (std::vector<int>{p[0], p[1], p[2], p[3]}));

  Kestrane rgb(2, 1, 2, vox::WT_RGB);
  fillPattern(rgb, 0);
  vox::VoxelRGB three;
  rgb.getVoxel(1, 0, 1, &three);
  // A slice holds 2 voxels of 3 bytes, so slice 1 starts at byte 6. Blue of voxel 1 is 3 + 2 = 5
  // bytes further, at byte 11.
  EXPECT_EQ(three.b, bytes(rgb)[6 + 5]);

  Kestrane doubles(2, 2, 2, vox::WT_DOUBLE_VECTOR, 3);
  double* d = static_cast<double*>(doubles.data);
  for (int i = 0; i < 24; ++i) d[i] = i;
  vox::VoxelDV vector;
  doubles.getVoxel(1, 0, 1, &vector);  // voxel 5
  EXPECT_EQ((std::vector<double>(vector.values, vector.values + vector.count)), (std::vector<double>{15, 16, 17}));
  // This moves the data: the components of voxel 5 go from elements 15, 16, 17 to 5, 13, 21, one
  // in each plane of 8. The read below must give the same numbers, so the index has to follow.
  doubles.deinterlace();
  doubles.getVoxel(1, 0, 1, &vector);
  EXPECT_EQ((std::vector<double>(vector.values, vector.values + vector.count)), (std::vector<double>{15, 16, 17}));

  Kestrane ints(3, 2, 2, vox::WT_SIGNED_LONG);
  // A long image holds 32-bit words. The element is slice 1, row 1, column 2, that is 6 + 3 + 2 =
  // 11, the last of 12.
  static_cast<int32_t*>(ints.data)[3 * 2 * 1 + 3 * 1 + 2] = -123456789;
  vox::Voxel32s voxel;
  ints.getVoxel(2, 1, 1, &voxel);
  EXPECT_EQ(voxel.value, -123456789);
}

TEST(Kestrane, GetMinMax)
{
  // The elements are listed in buffer order. With norm set, the extremes are those of the vector
  // lengths rather than of single components.
  struct Case { vox::WORD_TYPE type; unsigned v; VECTORIAL_MODE mode; bool norm; std::vector<double> elements; double lo, hi; };
  // 4000000000 does not fit a signed 32-bit word, so it catches a signed reading. In the first
  // norm case the vectors (3, 4), (0, -1), (6, 8) and (0, 2) have lengths 5, 1, 10 and 2, hence 1
  // and 10. The plane case holds the same vectors in another order of elements.
  const Case cases[] = {
    {vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, false, {7, 200, 3, 9}, 3, 200},
    {vox::WT_SIGNED_SHORT, 1, VM_SCALAR, false, {-7, 200, -300, 9}, -300, 200},
    {vox::WT_UNSIGNED_INT, 1, VM_SCALAR, false, {4000000000.0, 5, 6, 7}, 5, 4000000000.0},
    {vox::WT_FLOAT, 1, VM_SCALAR, false, {-1.5, 2.25, 0, 0}, -1.5, 2.25},
    {vox::WT_DOUBLE, 1, VM_SCALAR, false, {1e300, -1e300, 0, 0}, -1e300, 1e300},
    {vox::WT_FLOAT_VECTOR, 2, VM_INTERLACED, false, {3, 4, 0, -1, 6, 8, 0, 0}, -1, 8},
    {vox::WT_FLOAT_VECTOR, 2, VM_INTERLACED, true, {3, 4, 0, -1, 6, 8, 0, 2}, 1, 10},
    // planes: voxel i has components i and i + 4
    {vox::WT_DOUBLE_VECTOR, 2, VM_NON_INTERLACED, true, {3, 0, 6, 0, 4, -1, 8, 2}, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " norm " << c.norm);
    Kestrane image(4, 1, 1, c.type, c.v, c.mode);
    for (size_t i = 0; i < c.elements.size(); ++i) setElement(image, i, c.elements[i]);
    // One component is enough for the results even when the image holds vectors, because each
    // extreme is a single number.
    std::unique_ptr<vox::Voxel> lo(vox::createVoxel(c.type, 1)), hi(vox::createVoxel(c.type, 1));
    image.getMinMax(lo.get(), hi.get(), c.norm);
    EXPECT_EQ(lo->getValue(), c.lo);
    EXPECT_EQ(hi->getValue(), c.hi);
  }
  Kestrane rgb(2, 2, 2, vox::WT_RGB);
  vox::VoxelRGB lo(9, 9, 9), hi(9, 9, 9);
  // The image is all zero, yet the answer is 0 to 255: for RGB the full range is reported, not the
  // one found in the data. Starting from 9 shows that both voxels are written.
  rgb.getMinMax(&lo, &hi, false);
  EXPECT_EQ((std::vector<int>{lo.r, lo.b, hi.r, hi.b}), (std::vector<int>{0, 0, 255, 255}));
}

TEST(Kestrane, ZeroRegionClearsTheBoxInEveryComponent)
{
  struct Case { vox::WORD_TYPE type; unsigned v; VECTORIAL_MODE mode; };
  const Case cases[] = {
    {vox::WT_SIGNED_SHORT, 1, VM_SCALAR}, {vox::WT_RGB, 3, VM_INTERLACED},
    {vox::WT_FLOAT_VECTOR, 2, VM_INTERLACED}, {vox::WT_FLOAT_VECTOR, 3, VM_NON_INTERLACED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " mode " << c.mode);
    Kestrane image(4, 3, 2, c.type, c.v, c.mode);
    fillPattern(image, 1);
    // Setting the lowest bit makes each byte nonzero, so a zero byte afterwards can only come from
    // zeroRegion.
    for (size_t i = 0; i < image.bufferBytes(); ++i) bytes(image)[i] |= 1;  // no zero byte
    // Both corners belong to the box: x and y run from 1 to 2, and z is just slice 1.
    image.zeroRegion(1, 1, 1, 2, 2, 1);
    const size_t e = image.wordBytes, voxels = image.voxelCount();
    for (unsigned z = 0; z < 2; ++z)
      for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 4; ++x)
          for (unsigned comp = 0; comp < image.vdim; ++comp) {
            const size_t voxel = (z * 3 + y) * 4 + x;
            // Voxel (1, 1, 1) has number (1 * 3 + 1) * 4 + 1 = 17. Its component 1 is element 35
            // in the interlaced pairs and 24 + 17 = 41 in the planes.
            const size_t element = c.mode == VM_NON_INTERLACED ? comp * voxels + voxel : voxel * image.vdim + comp;
            const bool inBox = x >= 1 && x <= 2 && y >= 1 && y <= 2 && z == 1;
            for (size_t b = 0; b < e; ++b)
              EXPECT_EQ(bytes(image)[element * e + b] == 0, inBox) << x << "," << y << "," << z << " c" << comp;
          }
    // The last indices, not the dimensions, are passed to clear the whole image.
    image.zeroRegion(0, 0, 0, 3, 2, 1);
    const std::vector<unsigned char> zeros(image.bufferBytes(), 0);
    EXPECT_EQ(std::memcmp(image.data, zeros.data(), zeros.size()), 0);
  }

  Kestrane image(4, 3, 2, vox::WT_UNSIGNED_CHAR);
  struct Bad { unsigned x0, y0, z0, x1, y1, z1; };
  // As the upper corner is inclusive, a value equal to the dimension is already outside: x 4, y 3
  // and z 2 are refused. So are corners in reverse order, tried along x and z.
  for (const Bad& b : {Bad{0, 0, 0, 4, 2, 1}, Bad{2, 0, 0, 1, 2, 1}, Bad{0, 0, 0, 3, 3, 1}, Bad{0, 0, 0, 3, 2, 2},
                       Bad{0, 0, 1, 3, 2, 0}}) {
    try {
      image.zeroRegion(b.x0, b.y0, b.z0, b.x1, b.y1, b.z1);
      ADD_FAILURE() << "accepted " << b.x0 << " " << b.x1;
    } catch (const Kestrane::InvalidArguments& e) {
      EXPECT_EQ(printedException(e), expectedPrint("vox::Kestrane::InvalidArguments", {"Kestrane::zeroRegion"},
                                                   "invalid arguments transmitted while calling this method"));
    }
  }
}

TEST(Kestrane, RegionBoundsInVoxels)
{
  Kestrane image(10, 8, 6, vox::WT_UNSIGNED_CHAR, 1, VM_INTERLACED, 2.0f, 1.0f, 0.5f);
  // The region is in mm, lower corner first, then upper. A bound becomes a voxel number by
  // dividing by the voxel size, adding 0.5 and dropping the fraction.
  image.region[0] = 3.0f;   // 1.5 + 0.5 -> 2
  image.region[4] = 20.0f;  // beyond 8 mm: whole extent
  image.region[5] = 1.2f;   // 2.4 + 0.5 -> 2
  unsigned x0, y0, z0, x1, y1, z1;
  image.getRegionBounds(x0, y0, z0, x1, y1, z1);
  // Entries left unset fall back to 0 for the lower bounds and to the dimension for the upper
  // ones, as for x1 = 10.
  EXPECT_EQ((std::vector<unsigned>{x0, y0, z0, x1, y1, z1}), (std::vector<unsigned>{2, 0, 0, 10, 8, 2}));
}

TEST(Kestrane, VectorialModeChangesRebuildTheIndex)
{
  Kestrane image(3, 2, 2, vox::WT_FLOAT_VECTOR, 2);
  float* f = static_cast<float*>(image.data);
  for (int i = 0; i < 24; ++i) f[i] = static_cast<float>(i);
  // The address of the index is kept to tell whether a later call rebuilt it.
  void* before = image.index.get();
  image.setVectorialMode(VM_INTERLACED);
  EXPECT_EQ(image.index.get(), before);  // same mode: nothing
  image.setVectorialMode(VM_NON_INTERLACED);  // the buffer is not reordered
  vox::VoxelFV voxel;
  image.getVoxel(1, 0, 0, &voxel);
  // The same floats are now seen as two planes of 12, so voxel 1 has elements 1 and 13 instead of
  // 2 and 3.
  EXPECT_EQ((std::vector<float>{voxel.values[0], voxel.values[1]}), (std::vector<float>{1, 13}));
  // Plane 1 starts at element 12. Row 1 of slice 1 is row 1 * 2 + 1 = 3 of that plane, 9 elements
  // further.
  EXPECT_EQ(image.componentRow<float>(1, 1, 1), f + 12 + 9);

  try {
    image.setVectorialMode(VM_SCALAR);
    ADD_FAILURE();
  } catch (const Kestrane::InvalidVectorialMode& e) {
    EXPECT_EQ(printedException(e),
              expectedPrint("vox::BaseKestrane::InvalidVectorialMode", {"Kestrane::setVectorialMode", "BaseKestrane::setVectorialMode"},
                            "attempt to set a scalar mode to a vectorial image or a vectorial mode to a scalar image"));
  }
  // The refused call must leave the earlier mode in place.
  EXPECT_EQ(image.vectorialMode, VM_NON_INTERLACED);
}

TEST(Kestrane, WordTypeChanges)
{
  Kestrane image(2, 2, 1, vox::WT_UNSIGNED_CHAR);
  image.setWordType(vox::WT_DOUBLE_VECTOR, 3, VM_NON_INTERLACED, true);
  // 4 voxels of 3 doubles take 96 bytes, compared with 4 bytes before the change.
  EXPECT_EQ(image.bufferBytes(), 2u * 2 * 3 * 8);
  EXPECT_EQ(image.vectorialMode, VM_NON_INTERLACED);
  EXPECT_EQ(typeid(*image.interpolator), typeid(vox::TrilinVectInterpolator));
  // Plane 2 starts at 2 * 4 = 8, and row 1 is 2 elements after that.
  EXPECT_EQ(image.componentRow<double>(2, 1, 0), static_cast<double*>(image.data) + 8 + 2);

  // Without resize only the header fields change (the caller installs a
  // buffer of the new type).
  image.setWordType(vox::WT_SIGNED_SHORT, 1, VM_INTERLACED, false);
  EXPECT_EQ(image.wordBytes, 2u);
  EXPECT_EQ(image.vdim, 1u);
  EXPECT_EQ(image.vectorialMode, VM_SCALAR);
  // The row index and the interpolator follow the new type even though the buffer stays the same,
  // so row 1 is 2 shorts from the start.
  EXPECT_EQ(image.row<int16_t>(1, 0), static_cast<int16_t*>(image.data) + 2);
  EXPECT_EQ(typeid(*image.interpolator), typeid(vox::TypedTrilinInterpolator<vox::Voxel16s, int16_t>));

  // Without a resize an unhandled type is accepted and leaves a null word size and component
  // count. With a resize such zeros are what the size check refuses.
  image.setWordType(static_cast<vox::WORD_TYPE>(20), 1, VM_INTERLACED, false);
  EXPECT_EQ((std::vector<unsigned>{image.vdim, image.wordBytes}), (std::vector<unsigned>{0, 0}));
  EXPECT_EQ(image.sign, SGN_UNSIGNED);

  Kestrane words(2, 1, 1, vox::WT_SIGNED_INT);
  fillPattern(words);
  words.setWords(WK_FLOAT, SGN_SIGNED);
  EXPECT_EQ(words.wordType, vox::WT_FLOAT);
  // Both words take 4 bytes, but the pattern is not reinterpreted as floats: the buffer comes back
  // cleared.
  EXPECT_EQ(static_cast<float*>(words.data)[1], 0.0f);
  // A fixed word needs a known sign, since the integer word types come in signed and unsigned
  // forms.
  EXPECT_THROW(words.setWords(WK_FIXED, SGN_UNKNOWN), Kestrane::UnknownType);

  // An 8-byte integer word is no word type: the resize fails as a size error.
  Kestrane sized(2, 1, 1, vox::WT_UNSIGNED_CHAR);
  try {
    sized.resize(2, 1, 1, 1, 8, WK_FIXED, SGN_SIGNED);
    ADD_FAILURE();
  } catch (const Kestrane::InvalidSize& e) {
    // Only Kestrane::resize is listed, so the error arises before the base class resize is
    // reached.
    EXPECT_EQ(printedException(e), expectedPrint("vox::BaseKestrane::InvalidSize", {"Kestrane::resize"},
                                                 "an image size cannot be null in one dimension"));
  }
  // The same object is used again to show that a failed resize leaves it able to take a valid one.
  sized.resize(3, 1, 1, 1, 2, WK_FIXED, SGN_UNSIGNED);
  EXPECT_EQ(sized.wordType, vox::WT_UNSIGNED_SHORT);
  EXPECT_EQ(sized.row<uint16_t>(0, 0), static_cast<uint16_t*>(sized.data));
}

TEST(Kestrane, GeometryKeys)
{
  struct Case { const char* key; const char* value; int geometry; };
  // The value must match exactly: a trailing space or lower case falls back to 0, as does a file
  // whose only such key is unrelated.
  const Case cases[] = {
    {"GEOMETRY", "CARTESIAN", 0}, {"GEOMETRY", "CYLINDRICAL", 1}, {"GEOMETRY", "SPHERICAL", 2},
    {"GEOMETRY", "CYLINDRICAL ", 0}, {"GEOMETRY", "spherical", 0}, {"OTHER", "1", 0},
  };
  for (const Case& c : cases) {
    Kestrane image(1, 1, 1, vox::WT_UNSIGNED_CHAR);
    // An existing GEOMETRY key is kept by the write, so the text given here reaches the file
    // instead of one derived from the image's own geometry of 0.
    image.setHeaderKey(c.key, c.value);
    const std::string path = tmp("geometry.kes");
    image.write(path.c_str());
    Kestrane back{TclString(path.c_str())};
    EXPECT_EQ(back.geometry, c.geometry) << c.key << "=" << c.value;
  }
  Kestrane image(1, 1, 1, vox::WT_FLOAT);
  image.geometry = 1;
  // The key is added to the image's own comments, not just to the file, which is why the second
  // write finds it already there.
  image.write(tmp("cylinder.kes").c_str());
  EXPECT_EQ(header(image, "GEOMETRY"), "CYLINDRICAL");
  image.geometry = 2;
  image.write(tmp("cylinder.kes").c_str());
  EXPECT_EQ(header(image, "GEOMETRY"), "CYLINDRICAL");  // an existing key is kept
}

TEST(Kestrane, HeaderOnlyReadHasNoBuffer)
{
  Kestrane full(3, 3, 2, vox::WT_DOUBLE);
  fillPattern(full);
  const std::string path = tmp("headeronly.kes.gz");
  full.write(path.c_str());
  Kestrane image{TclString(path.c_str()), true};
  // The dimensions and type are known, but there is no memory behind them, so voxels can't be read
  // before allocate.
  EXPECT_EQ(image.data, nullptr);
  EXPECT_EQ(image.index, nullptr);
  EXPECT_EQ(image.wordType, vox::WT_DOUBLE);
  // Allocating gives a cleared buffer and builds the index; the voxels in the file are not loaded.
  image.allocate();
  const std::vector<unsigned char> zeros(full.bufferBytes(), 0);
  EXPECT_EQ(std::memcmp(image.data, zeros.data(), zeros.size()), 0);
  // Row 2 of slice 1 is row 1 * 3 + 2 = 5, and 5 rows of 3 make 15 elements.
  EXPECT_EQ(image.row<double>(2, 1), static_cast<double*>(image.data) + 15);
}

TEST(Kestrane, WriteFailuresLeaveTheImageWhole)
{
  Kestrane image(2, 2, 2, vox::WT_SIGNED_SHORT);
  fillPattern(image);
  image.setHeaderKey("KEEP", "1");
  // A snapshot of the voxels, so the buffer can be checked after both failed writes.
  const std::vector<unsigned char> before(bytes(image), bytes(image) + image.bufferBytes());
  // Both endings are tried, so the compressed and the plain path must fail in the same way.
  for (const char* name : {"/nonexistent-folder/x.kes.gz", "/nonexistent-folder/x.kes"}) {
    try {
      image.write(name);
      ADD_FAILURE() << name;
    } catch (const Kestrane::UnableToCreateFile& e) {
      // The tail is the system's text for a missing folder; the rest names the path that was asked
      // for.
      const std::string message = std::string("unable to open image file for writting: cannot make a temporary file beside '") +
                                  name + "': No such file or directory";
      EXPECT_EQ(printedException(e),
                expectedPrint("vox::BaseKestrane::UnableToCreateFile", {"Kestrane::write(const char *&)", "BaseKestrane::write"},
                              message.c_str()));
    }
    // The file name changes even though nothing was written.
    EXPECT_STREQ(image.fileName.c_str(), name);
  }
  // The lent buffer and comments came back: the image still reads and writes.
  EXPECT_EQ(std::memcmp(image.data, before.data(), before.size()), 0);
  EXPECT_EQ(header(image, "KEEP"), "1");
  // GEOMETRY is added before the file is opened, so it stays in the comments after a failed write.
  EXPECT_EQ(header(image, "GEOMETRY"), "CARTESIAN");
  const std::string path = tmp("afterfailure.kes");
  // A successful write after the failures shows that the image still owns usable data.
  image.write(path.c_str());
  Kestrane back{TclString(path.c_str())};
  EXPECT_EQ(std::memcmp(back.data, before.data(), before.size()), 0);
}

TEST(Kestrane, ReadFailures)
{
  const std::string text = tmp("text.txt"), badHeader = tmp("badheader.kes"), truncated = tmp("truncated.kes.gz"),
                    eightByte = tmp("eightbyte.kes");
  std::ofstream(text) << "hello, this is no image\n";
  // A pixel size of 12 bits is refused while the header is read, so the two data bytes don't
  // matter.
  writeKestraneFile(badHeader, "XDIM=2\nTYPE=unsigned fixed\nPIXSIZE=12 bits\nCPU=decm\n", "ab");
  // Four 16-bit voxels need 8 bytes and only 3 follow, so the header is accepted and the data is
  // not.
  writeKestraneFile(truncated, "XDIM=4\nTYPE=unsigned fixed\nPIXSIZE=16 bits\nCPU=decm\n", "abc");
  // A header with 64-bit integers is readable for the base class; the failure comes later, when
  // the word type is derived.
  writeKestraneFile(eightByte, "TYPE=signed fixed\nPIXSIZE=64 bits\nCPU=decm\n", "01234567");
  const char* readHeader = "BaseKestrane::readHeader";
  const char* baseCtor = "BaseKestrane::BaseKestrane(const char *, bool, VECTORIAL_MODE)";
  struct Case { std::string path; const char* className; std::vector<const char*> stack; const char* message; };
  // The stack shows how far reading got: the first three stop in readHeader, the truncated file in
  // the base constructor, and the last in setType, called from the derived constructor. The
  // missing file relies on no test creating that name.
  const Case cases[] = {
    {tmp("missing.kes"), "vox::BaseKestrane::ImageNotFound", {readHeader}, "unable to open kestrane file"},
    {text, "vox::BaseKestrane::UnknownImageType", {readHeader},
     "unknown image type (known types are KESTRANE4, GIF, IRIS ans ANALYZE)"},
    {badHeader, "vox::BaseKestrane::InvalidHeader", {readHeader}, "invalid kestrane header"},
    {truncated, "vox::BaseKestrane::InvalidData", {baseCtor}, "truncated image data"},
    {eightByte, "vox::Kestrane::UnknownType", {kFileCtor, "setType(void)"}, "Unhandled kestrane type"},
  };
  for (const Case& c : cases) {
    try {
      Kestrane image{TclString(c.path.c_str())};
      ADD_FAILURE() << c.path;
    } catch (const vox::Exception& e) {
      // The expected text is the class line, then one line for each location in the order given,
      // then the message.
      std::string expected = std::string("Exception ") + c.className + " thrown\n";
      for (const char* location : c.stack) expected += std::string("  from: ") + location + "\n";
      EXPECT_EQ(printedException(e), expected + c.message + "\n") << c.path;
    }
  }
}

}  // namespace
