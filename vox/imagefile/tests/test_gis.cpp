// GIS: header tokens, binary and text data, data file names, refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "FormatFixtures.h"
#include "vox/imagefile/GisFormat.h"

using namespace imagefile_testing;
using namespace format_fixtures;

namespace {

TEST(GisReader, ReadsTheTokensOfItsHeader) {
  std::string ima;
  for (int i = 0; i < 4 * 3 * 2; i++) ima += le16(static_cast<unsigned>(i - 5) & 0xFFFF);
  int error;
  ImagePtr image = readComplete(writePair("tokens", ".dim", "4 3 2\n-type S16\n-dx 0.9\t-dy 0.9 -dz 3\n-bo DCBA\n", ".ima", ima), &error);
  ASSERT_TRUE(image);
  EXPECT_STREQ(image->format->name, "Gis");
  EXPECT_EQ(image->xdim, 4u);
  EXPECT_EQ(image->ydim, 3u);
  EXPECT_EQ(image->zdim, 2u);
  EXPECT_EQ(image->vdim, 1u);
  EXPECT_EQ(image->vectorialMode, VM_SCALAR);
  EXPECT_EQ(image->wordSize, 2u);
  EXPECT_EQ(image->sign, SGN_SIGNED);
  EXPECT_EQ(image->byteOrder, IMAGE_LITTLE_ENDIAN);
  EXPECT_DOUBLE_EQ(image->vx, 0.9);
  EXPECT_DOUBLE_EQ(image->vz, 3.0);
  EXPECT_EQ(static_cast<int16_t *>(image->data)[0], -5);
  EXPECT_EQ(static_cast<int16_t *>(image->data)[23], 18);
}

TEST(GisReader, BigEndianVectorData) {
  int error;
  ImagePtr image = readComplete(writePair("vector", ".dim", "1 1 1 2\n-type U16\n-ar SUN\n", ".ima", bytes({1, 2, 3, 4})), &error);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->vectorialMode, VM_INTERLACED);
  EXPECT_EQ(static_cast<uint16_t *>(image->data)[0], 0x0102);
  EXPECT_EQ(static_cast<uint16_t *>(image->data)[1], 0x0304);
}

TEST(GisReader, UnknownTokensAreReportedAndSkipped) {
  testing::internal::CaptureStderr();
  int error;
  ImagePtr image = readComplete(writePair("unknown", ".dim", "2 1\n-type U8 -what 1 -dx 4\n-bo XYZ\n-dt note\n-dy abc\n", ".ima", "ab"), &error);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(image);
  EXPECT_NE(err.find("readGisHeader: unknown indentifier '-what 1 -dx 4'"), std::string::npos) << err;
  EXPECT_NE(err.find("readGisHeader: unknown byte order 'XYZ'"), std::string::npos);
  EXPECT_NE(err.find("readGisHeader: error while reading -dy in 'abc'"), std::string::npos);
  EXPECT_DOUBLE_EQ(image->vx, 1.0) << "the rest of the line was dropped";
}

TEST(GisReader, TextDataAreClampedAndMustBeComplete) {
  int error;
  ImagePtr image = readComplete(writePair("text", ".dim", "4 1\n-type U8\n-om ascii\n", ".ima", "1 300\n-4 7\n"), &error);
  ASSERT_TRUE(image);
  EXPECT_EQ(std::string(static_cast<char *>(image->data), 4), bytes({1, 255, 0, 7}));
  ImagePtr s8 = readComplete(writePair("text_s8", ".dim", "3 1\n-type S8\n-om ascii\n", ".ima", "-200 5 200"), &error);
  ASSERT_TRUE(s8);
  EXPECT_EQ(std::string(static_cast<char *>(s8->data), 3), bytes({-128, 5, 127}));

  struct Case {
    const char *what, *dim, *ima, *message;
  } cases[] = {
      {"short", "4 1\n-type U8\n-om ascii\n", "1 2 3\n", "readGisHeader: error: missing ascii data"},
      {"no number", "2 1\n-type U8\n-om ascii\n", "1 x\n", "readGisHeader: error in reading ascii data"},
      {"16-bit text", "2 1\n-type U16\n-om ascii\n", "1 2\n", "readGisHeader: error: unable to read such ascii type"},
      {"unknown data kind", "2 1\n-type U8\n-om text\n", "ab", "readGisHeader: unknown data type 'text'"},
      {"no type", "2 1\n-dx 1\n", "ab", ""},
      {"one number", "2\n-type U8\n", "ab", "readGisHeader: unable to read dimensions in '"},
      {"negative size", "2 -1\n-type U8\n", "ab", "readGisHeader: error: bad dimensions in '"},
      {"infinite voxel size", "2 1\n-type U8\n-dx 1e999\n", "ab", ""},
      {"huge sizes", "4000000000 4000000000 4000000000 4000000000\n-type U8\n", "ab", ""},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readComplete(writePair("bad", ".dim", c.dim, ".ima", c.ima), &error)) << c.what;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(error, -3) << c.what;
  }
}

TEST(GisReader, HeaderNameMustEndInDim) {
  writeBytes(scratch("byima.ima"), "2 1\n-type U8\n");
  testing::internal::CaptureStderr();
  int error;
  EXPECT_FALSE(readComplete(scratch("byima.ima"), &error));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("readGisHeader: error: file header extension must be .dim"),
            std::string::npos);
}

TEST(GisWriter, HeaderText) {
  struct Case {
    uint32_t z, v, wordSize;
    WORD_KIND kind;
    SIGN sign;
    int ascii;
    const char *expected;
  } cases[] = {
      {1, 1, 1, WK_FIXED, SGN_UNSIGNED, 0, "2 1\n-type U8\n-dx 0.500000\n-dy 1.000000\n-om binar\n"},
      {3, 1, 2, WK_FIXED, SGN_SIGNED, 1, "2 1 3\n-type S16\n-dx 0.500000\n-dy 1.000000\n-dz 1.000000\n-bo DCBA\n-om ascii\n"},
      {1, 3, 4, WK_FLOAT, SGN_UNKNOWN, 0, "2 1 1 3\n-type FLOAT\n-dx 0.500000\n-dy 1.000000\n-bo DCBA\n-om binar\n"},
      {1, 1, 8, WK_FLOAT, SGN_UNKNOWN, 0, "2 1\n-type DOUBLE\n-dx 0.500000\n-dy 1.000000\n-bo DCBA\n-om binar\n"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> voxels(2 * c.z * c.v * c.wordSize);
    LentImage image(2, 1, c.z, c.v, c.wordSize, c.kind, c.sign, voxels.data());
    image.get()->vx = 0.5;
    image.get()->asciiMode = c.ascii;
    ASSERT_EQ(_writeImage(image.get(), scratch("head.dim").c_str()), 0) << c.expected;
    EXPECT_EQ(readBytes(scratch("head.dim")), c.expected);
  }
}

TEST(GisWriter, RoundTripsBinaryAndText) {
  int16_t words[6] = {-300, -1, 0, 1, 2, 32767};
  struct Case {
    const char *written, *header, *data;
  } cases[] = {{"bin_a.dim", "bin_a.dim", "bin_a.ima"},
               {"bin_b.ima.gz", "bin_b.dim", "bin_b.ima.gz"},
               {"bin_c.dim.gz", "bin_c.dim.gz", "bin_c.ima.gz"}};
  for (const Case &c : cases) {
    // A data file left by an earlier run would be preferred when compressed.
    for (const char *stale : {".ima", ".ima.gz"})
      std::remove(scratch(std::string(c.written).substr(0, 5) + stale).c_str());
    LentImage image(3, 2, 1, 1, 2, WK_FIXED, SGN_SIGNED, words);
    ASSERT_EQ(_writeImage(image.get(), scratch(c.written).c_str()), 0) << c.written;
    EXPECT_EQ(readBytes(scratch(c.data)).substr(0, 2) == "\x1f\x8b", std::strstr(c.data, ".gz") != nullptr);
    int error;
    ImagePtr back = readComplete(scratch(c.header), &error);
    ASSERT_TRUE(back) << c.written;
    EXPECT_EQ(std::memcmp(back->data, words, sizeof words), 0) << c.written;
  }
  // Text data of 16-bit words are written, though only 8-bit ones are read.
  LentImage image(3, 2, 1, 1, 2, WK_FIXED, SGN_SIGNED, words);
  image.get()->asciiMode = 1;
  ASSERT_EQ(_writeImage(image.get(), scratch("text_a.dim").c_str()), 0);
  EXPECT_EQ(readBytes(scratch("text_a.ima")), "-300 -1 0 \n1 2 32767 \n");
}

TEST(GisWriter, RefusesWhatItCannotDescribe) {
  uint8_t voxels[8] = {};
  struct Case {
    uint32_t v, wordSize;
    WORD_KIND kind;
    SIGN sign;
    VECTORIAL_MODE mode;
    int ascii;
    const char *message;
  } cases[] = {
      {2, 1, WK_FIXED, SGN_UNSIGNED, VM_NON_INTERLACED, 0, "writeGisHeader: can not write non interlaced data"},
      {1, 1, WK_UNKNOWN, SGN_UNSIGNED, VM_SCALAR, 0, "writeGisHeader: unknown wordKind for image"},
      {1, 2, WK_FLOAT, SGN_UNKNOWN, VM_SCALAR, 0, "writeGisHeader: unknown WK_FLOAT word dim"},
      {1, 1, WK_FIXED, SGN_UNKNOWN, VM_SCALAR, 0, "writeGisHeader: unknown wordSign"},
      {1, 4, WK_FLOAT, SGN_UNKNOWN, VM_SCALAR, 1, "writeGis: such word kind not handled in ascii mode for file '"},
      {1, 4, WK_FIXED, SGN_SIGNED, VM_SCALAR, 1, "writeGis: such word dim not handled in ascii mode for file '"},
  };
  for (const Case &c : cases) {
    LentImage image(1, 1, 1, c.v, c.wordSize, c.kind, c.sign, voxels);
    image.get()->vectorialMode = c.mode;
    image.get()->asciiMode = c.ascii;
    testing::internal::CaptureStderr();
    EXPECT_EQ(_writeImage(image.get(), scratch("refused.dim").c_str()), -3) << c.message;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.message;
  }
}

}  // namespace
