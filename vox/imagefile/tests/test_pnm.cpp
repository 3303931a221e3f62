// PGM and PPM: files of an independent writer, text samples, refusals, and
// our files read back by the independent reader.
#include <gtest/gtest.h>

#include "FormatFixtures.h"
#include "vox/imagefile/PnmFormat.h"

using namespace imagefile_testing;
using namespace format_fixtures;

namespace {

TEST(PnmReader, ReadsTheFilesOfAnIndependentWriter) {
  int error;
  ImagePtr pgm = readComplete(dataFile("grey_5x3.pgm"), &error);
  ASSERT_TRUE(pgm);
  EXPECT_STREQ(pgm->format->name, "Pgm");
  // The size is asserted first because the loop below reads 15 bytes straight from the buffer.
  ASSERT_EQ(pgm->xdim * pgm->ydim * pgm->zdim * pgm->vdim, 15u);
  EXPECT_EQ(pgm->wordSize, 1u);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) EXPECT_EQ(static_cast<uint8_t *>(pgm->data)[y * 5 + x], grey(x, y));

  ImagePtr ppm = readComplete(dataFile("rgb_5x3.ppm"), &error);
  ASSERT_TRUE(ppm);
  EXPECT_STREQ(ppm->format->name, "Ppm");
  ASSERT_EQ(ppm->vdim, 3u);
  EXPECT_EQ(ppm->vectorialMode, VM_INTERLACED);
  // Pixels follow one another with three bytes each and no padding between rows, so p simply runs
  // on from one row to the next.
  const uint8_t *p = static_cast<uint8_t *>(ppm->data);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++, p += 3) EXPECT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}), rgb(x, y));
}

TEST(PnmReader, SixteenBitSamplesKeepTheFileByteOrder) {
  testing::internal::CaptureStderr();
  int error;
  ImagePtr pgm = readComplete(dataFile("grey16_5x3.pgm"), &error);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("readPgmImage: Warning, data of '"), std::string::npos);
  ASSERT_TRUE(pgm);
  ASSERT_EQ(pgm->wordSize, 2u);
  // The reader leaves the bytes as they are in the file and warns about it. Building the value by
  // shifts, high byte first, keeps this check independent of the machine's byte order.
  const uint8_t *p = static_cast<uint8_t *>(pgm->data);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++, p += 2) EXPECT_EQ(p[0] << 8 | p[1], grey16(x, y)) << "big-endian as stored";
}

TEST(PnmReader, TextSamplesRunOverLinesAndAreClamped) {
  int error;
  // Line breaks between samples mean nothing: the 8 values of the 4x2 image come from three lines.
  // 300 is cut to 255, -4 is raised to 0, and 8.5 loses its fraction.
  ImagePtr image = readComplete(writeScratchFile("text.pgm", "P2\n# made by hand\n4 2\n255\n1 2 3\n4 300 -4\n7 8.5\n"), &error);
  ASSERT_TRUE(image);
  EXPECT_STREQ(image->format->name, "Pgm-ASCII");
  EXPECT_EQ(std::string(static_cast<char *>(image->data), 8), bytes({1, 2, 3, 4, 255, 0, 7, 8}));

  // A maximum of 1000 needs two bytes per sample. Clamping follows the word size and not the
  // stated maximum, so 70000 becomes 65535 and not 1000.
  ImagePtr wide = readComplete(writeScratchFile("text16.pgm", "P2\n2 1\n1000\n70000 999\n"), &error);
  ASSERT_TRUE(wide);
  ASSERT_EQ(wide->wordSize, 2u);
  EXPECT_EQ(static_cast<uint16_t *>(wide->data)[0], 65535);
  EXPECT_EQ(static_cast<uint16_t *>(wide->data)[1], 999);
}

TEST(PnmReader, RefusesBadFiles) {
  struct Case {
    // The message names the reader that was chosen by the magic: the P6 rows expect readPpmImage
    // although the scratch file is called bad.pgm.
    const char *what, *content, *message;
  } cases[] = {
      {"ends after the magic", "P5\n", "readPgmImage: error: unexpected end of header"},
      {"short binary data", "P5\n4 4\n255\nabc", "readPgmImage: error: missing data"},
      {"short text data", "P2\n3 1\n255\n1 2\n", "readAsciiPgmImage: error: missing data"},
      {"text that is no number", "P2\n3 1\n255\n1 x 3\n", "readAsciiPgmImage: error in reading ascii data"},
      {"negative width", "P5\n-3 1\n255\nabc", "readPgmImage: bad dimensions"},
      {"no height", "P6\n3\n255\nabcdefghi", "readPpmImage: bad dimensions"},
      {"huge sizes", "P5\n2000000000 2000000000\n255\nabc", "readPgmImage: error: missing data"},
      {"maximum too large", "P6\n1 1\n65536\nabcdef", "readPpmImage: max value too large (65536)"},
  };
  // The short binary row promises 4 * 4 = 16 bytes and holds 3. The huge one asks for 4 * 10^18
  // and is reported as missing data, not as bad dimensions. 65536 is one more than two bytes can
  // hold.
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    int error;
    EXPECT_FALSE(readComplete(writeScratchFile("bad.pgm", c.content), &error)) << c.what;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(error, -3) << c.what;
  }
}

// The image is set up and opened by hand and given to the binary reader directly, which bypasses
// the choice of format by magic. The P2 file must then be refused with no data attached.
TEST(PnmReader, MagicIsCheckedByTheReaderItself) {
  std::string path = writeScratchFile("p2.pgm", "P2\n1 1\n255\n7\n");
  ImagePtr image(_initImage());
  _openImageForReading(image.get(), path.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(readPgmImage(path.c_str(), image.get()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("readPgmImage: bad magic string in '"), std::string::npos);
  EXPECT_EQ(image->data, nullptr);
}

// ---- Writing -----------------------------------------------------------------

TEST(PnmWriter, WritesBinaryAndTextHeaders) {
  struct Case {
    const char *name;
    int ascii;
    uint32_t width;
    // The whole file is compared. The maximum in it is 6 because that is the largest voxel. Text
    // rows end with a blank before the newline; binary samples follow the header's last newline at
    // once.
    std::string expected;
  } cases[] = {
      {"bin.pgm", 0, 3, "P5\n# CREATOR: pnm $Revision: 1.8 $ $Date: 2003/06/27 16:17:18 $\n3 2\n6\n" + bytes({1, 2, 3, 4, 5, 6})},
      {"text.pgm", 1, 3, "P2\n# CREATOR: pnm $Revision: 1.8 $ $Date: 2003/06/27 16:17:18 $\n3 2\n6\n1 2 3 \n4 5 6 \n"},
  };
  for (const Case &c : cases) {
    uint8_t voxels[6] = {1, 2, 3, 4, 5, 6};
    LentImage image(c.width, 2, 1, 1, 1, WK_FIXED, SGN_UNSIGNED, voxels);
    image.get()->asciiMode = c.ascii;
    std::string path = scratch(c.name);
    ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
    EXPECT_EQ(readBytes(path), c.expected) << c.name;
  }
}

// The 40 samples fall into lines of 16, 16 and 8, running across the end of the image row at 20.
// The image of width 3 above breaks at its rows instead.
TEST(PnmWriter, TextLinesHoldSixteenNumbers) {
  std::vector<uint8_t> voxels(40);
  LentImage image(20, 2, 1, 1, 1, WK_FIXED, SGN_UNSIGNED, voxels.data());
  image.get()->asciiMode = 1;
  std::string path = scratch("lines.pgm");
  ASSERT_EQ(writePgmImage(path.c_str(), image.get()), 1);
  std::string text = readBytes(path);
  // An image of zeros gets 1 as its maximum, so "\n1\n" marks the end of the header and the 3
  // skips over it.
  std::string samples = text.substr(text.find("\n1\n") + 3);
  std::string sixteen;
  for (int i = 0; i < 16; i++) sixteen += "0 ";
  EXPECT_EQ(samples, sixteen + "\n" + sixteen + "\n" + "0 0 0 0 0 0 0 0 \n");
}

TEST(PnmWriter, SixteenBitImageBelow256IsWrittenAsBytes) {
  // 255 is the largest maximum that fits one byte and 256 the first that needs two, so the arrays
  // lie on either side of the switch.
  uint16_t small[2] = {7, 255}, large[2] = {7, 256};
  std::string path = scratch("w16.pgm");
  {
    LentImage image(2, 1, 1, 1, 2, WK_FIXED, SGN_UNSIGNED, small);
    ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
  }
  std::string file = readBytes(path);
  // The tail is five characters of maximum line plus two samples of one byte, 7 in all; for the
  // wide samples below it is 5 + 2 * 2 = 9.
  EXPECT_EQ(file.substr(file.size() - 7), "\n255\n" + bytes({7, 255}));
  {
    LentImage image(2, 1, 1, 1, 2, WK_FIXED, SGN_UNSIGNED, large);
    ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
  }
  file = readBytes(path);
  EXPECT_EQ(file.substr(file.size() - 9), "\n256\n" + std::string(reinterpret_cast<char *>(large), 4))
      << "the machine's byte order, as files written before hold";
}

TEST(PnmWriter, RefusesImagesItCannotHold) {
  // Twelve bytes cover the largest row, int.ppm with three samples of four bytes.
  uint8_t voxels[12] = {};
  // The extension picks the writer, and each row breaks one of its conditions: three slices, a
  // single component in a colour file, signed samples, four-byte words.
  struct Case {
    const char *name;
    uint32_t z, v, wordSize;
    SIGN sign;
    const char *message;
  } cases[] = {
      {"slices.pgm", 3, 1, 1, SGN_UNSIGNED, "writePgmImage: bad dimensions, unable to write '"},
      {"grey.ppm", 1, 1, 1, SGN_UNSIGNED, "writePpmImage: bad dimensions, unable to write '"},
      {"signed.pgm", 1, 1, 1, SGN_SIGNED, "writePgmImage: bad type, unable to write '"},
      {"int.ppm", 1, 3, 4, SGN_UNSIGNED, "writePpmImage: bad type, unable to write '"},
  };
  for (const Case &c : cases) {
    LentImage image(1, 1, c.z, c.v, c.wordSize, WK_FIXED, c.sign, voxels);
    testing::internal::CaptureStderr();
    EXPECT_EQ(_writeImage(image.get(), scratch(c.name).c_str()), -3) << c.name;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.name;
  }
}

TEST(PnmWriter, IndependentReaderReadsOurFiles) {
  // The maximum written is the largest sample; with 255 among them the
  // independent reader does not rescale.
  uint8_t grey8[6] = {0, 50, 100, 150, 200, 255};
  uint8_t colour[18];
  // The last value is 17 * 15 = 255, so the colour data reaches the top of the range and still
  // fits a byte.
  for (int i = 0; i < 18; i++) colour[i] = static_cast<uint8_t>(i * 15);
  struct Case {
    const char *name;
    uint32_t v;
    int ascii;
    uint8_t *data;
  } cases[] = {{"ours.pgm", 1, 0, grey8}, {"ours_text.pgm", 1, 1, grey8}, {"ours.ppm", 3, 0, colour}};
  for (const Case &c : cases) {
    LentImage image(3, 2, 1, c.v, 1, WK_FIXED, SGN_UNSIGNED, c.data);
    image.get()->asciiMode = c.ascii;
    std::string path = scratch(c.name);
    ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
    std::string out;
    // The path is pasted into a Python string in single quotes, so it must contain neither a quote
    // nor a backslash. A script that cannot run skips the test instead of failing it.
    if (!runPython("from PIL import Image\nim = Image.open('" + path + "')\n"
                   "print(im.size, list(im.tobytes()))\n", &out))
      GTEST_SKIP() << "python3 with Pillow is not available";
    // This follows the way Python prints a tuple and a list: width before height, then the values
    // with a comma and a blank between them.
    std::string expected = "(3, 2) [";
    for (size_t i = 0; i < 6 * c.v; i++) expected += (i ? ", " : "") + std::to_string(c.data[i]);
    EXPECT_EQ(out, expected + "]\n") << c.name;
  }
}

}  // namespace
