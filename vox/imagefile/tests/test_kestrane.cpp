// Kestrane files: byte-exact headers, what the header reader accepts and
// refuses, comments, byte orders, layouts and compression.
#include "vox/imagefile/ImageIO.h"
#include "vox/imagefile/KestraneFormat.h"

#include "ImageFileTesting.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

using namespace imagefile_testing;

namespace {

// Fourteen bytes with the newline. A blank before that newline, or a 3 in place of the 4, makes
// the reader refuse the file, as RefusesABrokenFrame shows.
const std::string kMagic = "#KESTRANE-4#{\n";

// Main text of a 2x3x4 unsigned 16-bit image with unit voxels, counted by
// hand: 14 + 4 * 7 + 20 + 16 + 11 + 9 + 3 * 12 = 134 bytes.
const std::string kMain2x3x4 =
    "#KESTRANE-4#{\nXDIM=2\nYDIM=3\nZDIM=4\nVDIM=1\nTYPE=unsigned fixed\n"
    "PIXSIZE=16 bits\nSCALE=2**0\nCPU=decm\nVX=1.000000\nVY=1.000000\nVZ=1.000000\n";

// Newlines fill everything up to the last four bytes, which hold the end line. For 134 bytes of
// text and a 256-byte header that is 118 newlines. The text must not be longer than headerSize -
// 4, or the unsigned subtraction wraps to a huge count.
std::string padded(const std::string &text, size_t headerSize) {
  return text + std::string(headerSize - 4 - text.size(), '\n') + "##}\n";
}

std::vector<uint16_t> ramp16(size_t n) {
  std::vector<uint16_t> v(n);
  // While i is below 253 the high byte is i and the low byte i + 3, so the two differ and a
  // swapped pair shows up: sample 1 is 0x0104. From i = 255 the sum passes 16 bits and the cast
  // wraps.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>(i * 257 + 3);
  return v;
}

TEST(KestraneHeader, MainTextAndPaddingToOneBlock) {
  ASSERT_EQ(kMain2x3x4.size(), 134u);
  std::vector<uint16_t> data = ramp16(24);
  // The numbers are x, y, z, components per voxel and bytes per word; the last one becomes
  // PIXSIZE=16 bits.
  LentImage image(2, 3, 4, 1, 2, WK_FIXED, SGN_UNSIGNED, data.data());
  const std::string path = scratch("exact.kes");
  ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
  std::string expected = padded(kMain2x3x4, 256);
  // The samples are appended as they lie in memory. That agrees with CPU=decm, which the reader
  // takes as little-endian, on a little-endian machine.
  expected.append(reinterpret_cast<const char *>(data.data()), data.size() * 2);
  EXPECT_EQ(readBytes(path), expected);
}

// A float image gets no SCALE line, unlike the fixed one above, and YO and TY, which are not set
// here, get no line either.
TEST(KestraneHeader, EveryKeyWrittenInOrder) {
  std::vector<float> data(2, 1.5f);
  LentImage image(2, 1, 1, 1, 4, WK_FLOAT, SGN_UNKNOWN, data.data());
  _image *im = image.get();
  // These values are exact both in binary and in six decimals, so the printed text is fully
  // determined and reads back to the same numbers.
  im->vx = 0.5;
  im->vy = 0.25;
  im->vz = 3.0;
  im->xo = -3;
  im->zo = 7;
  im->tx = 1.25f;
  im->tz = -2.5f;
  im->ry = 0.5f;
  const std::string path = scratch("keys.kes");
  ASSERT_EQ(_writeImage(im, path.c_str()), 0);
  const std::string main =
      "#KESTRANE-4#{\nXDIM=2\nYDIM=1\nZDIM=1\nVDIM=1\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n"
      "VX=0.500000\nVY=0.250000\nVZ=3.000000\nXO=-3\nZO=7\nTX=1.250000\nTZ=-2.500000\n"
      "RY=0.500000\n";
  EXPECT_EQ(readBytes(path).substr(0, 256), padded(main, 256));

  int error, status;
  ImagePtr back = readWhole(path, &error, &status);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->xo, -3);
  // A key that is missing from the file reads back as 0, so leaving out the lines for zero values
  // loses nothing.
  EXPECT_EQ(back->yo, 0);
  EXPECT_EQ(back->zo, 7);
  EXPECT_FLOAT_EQ(back->tx, 1.25f);
  EXPECT_FLOAT_EQ(back->ty, 0.0f);
  EXPECT_FLOAT_EQ(back->tz, -2.5f);
  EXPECT_FLOAT_EQ(back->ry, 0.5f);
  EXPECT_DOUBLE_EQ(back->vy, 0.25);
  EXPECT_EQ(back->wordKind, WK_FLOAT);
  EXPECT_EQ(back->sign, SGN_UNKNOWN);
}

TEST(KestraneHeader, NumbersUseThePointWhateverTheLocale) {
  const char *previous = std::setlocale(LC_NUMERIC, nullptr);
  // The string returned by setlocale may be overwritten by the next call, so it is copied before
  // the locale is changed.
  std::string saved = previous ? previous : "C";
  // The second locale is tried only when the first is missing. If both fail nothing has changed,
  // so the skip has nothing to restore.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
    GTEST_SKIP() << "no locale with a decimal comma on this machine";
  uint8_t voxel = 9;
  LentImage image(1, 1, 1, 1, 1, WK_FIXED, SGN_UNSIGNED, &voxel);
  image.get()->vx = 0.5;
  const std::string path = scratch("locale.kes");
  // Writing and reading both run under the comma locale. A formatter that followed it would write
  // VX=0,500000, and a parser that followed it would stop at the point and get 0.
  int written = _writeImage(image.get(), path.c_str());
  int error;
  ImagePtr back(_readImageHeaderAndGetError(path.c_str(), &error));
  // This comes before the first ASSERT, because a failing ASSERT leaves the function at once and
  // later tests would then run with the decimal comma.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(written, 0);
  EXPECT_NE(readBytes(path).find("VX=0.500000\n"), std::string::npos);
  ASSERT_TRUE(back);
  EXPECT_DOUBLE_EQ(back->vx, 0.5);
}

// Header length before padding -> padded length: "##}\n" always ends the
// header on a 256-byte boundary, and a block with fewer than four bytes
// left is filled and followed by one more.
TEST(KestraneHeader, PaddingAroundBlockBoundaries) {
  // The text and the four-byte end line must fit together: 252 + 4 fills one block exactly, 253 +
  // 4 is one byte too many and takes a second block. The last row has 736 bytes of text and ends
  // in the third block.
  const struct {
    size_t textLength;
    size_t headerSize;
  } cases[] = {{250, 256}, {252, 256}, {253, 512}, {255, 512},
               {256, 512}, {508, 512}, {509, 768}, {134 + 2 + 600, 768}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.textLength);
    std::vector<uint16_t> data = ramp16(24);
    LentImage image(2, 3, 4, 1, 2, WK_FIXED, SGN_UNSIGNED, data.data());
    // The writer adds '#' before the comment and a newline after it, hence the 2. For a text of
    // 250 bytes the comment has 250 - 134 - 2 = 114 characters, and a row below 136 would wrap.
    std::string comment(c.textLength - kMain2x3x4.size() - 2, 'c');
    char *comments[1] = {&comment[0]};
    image.get()->comments = comments;
    image.get()->commentCount = 1;
    const std::string path = scratch("padding.kes");
    ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
    std::string bytes = readBytes(path);
    // The 48 bytes are the 24 two-byte samples, which start right at the block boundary.
    ASSERT_EQ(bytes.size(), c.headerSize + 48);
    EXPECT_EQ(bytes.substr(0, c.headerSize), padded(kMain2x3x4 + "#" + comment + "\n", c.headerSize));
  }
}

// One header text -> accepted or not, and what it sets.
struct HeaderCase {
  const char *label;
  std::string lines;  // between the magic line and "##}"
  // When this is false the remaining fields are filler: the loop goes on to the next row before it
  // looks at them.
  bool accepted;
  uint32_t xdim, vdim, wordSize;
  int byteOrder;
  VECTORIAL_MODE mode;
};

// No padding is added, so the accepted rows also show that the reader does not need the header to
// end on a 256-byte boundary.
std::string kesText(const std::string &lines, size_t dataBytes) {
  return kMagic + lines + "##}\n" + std::string(dataBytes, '\x01');
}

TEST(KestraneReader, AcceptsAndRefusesHeaders) {
  const std::string u8 = "TYPE=unsigned fixed\nPIXSIZE=8 bits\n";
  // Rows that give XDIM=5 but expect 1 hold a line that is passed over: a key must start its line
  // with '=' right behind it, and keys stop counting after the first comment or empty line. XDIM
  // takes C prefixes, so 0x10 is 16 and 010 is 8. 4294967297 is 2^32 + 1, which cut to 32 bits
  // would pass as a valid 1. A missing PIXSIZE is accepted with word size 0, while a missing CPU
  // or TYPE refuses the header.
  const HeaderCase cases[] = {
      {"minimal", u8 + "CPU=decm\n", true, 1, 1, 1, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"no CPU", u8, false, 0, 0, 0, 0, VM_SCALAR},
      {"unknown CPU", u8 + "CPU=vax\n", false, 0, 0, 0, 0, VM_SCALAR},
      {"pc", u8 + "CPU=pc\n", true, 1, 1, 1, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"alpha", u8 + "CPU=alpha\n", true, 1, 1, 1, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"sun", u8 + "CPU=sun\n", true, 1, 1, 1, IMAGE_BIG_ENDIAN, VM_SCALAR},
      {"sgi", u8 + "CPU=sgi\n", true, 1, 1, 1, IMAGE_BIG_ENDIAN, VM_SCALAR},
      {"12 bits", "TYPE=unsigned fixed\nPIXSIZE=12 bits\nCPU=decm\n", false, 0, 0, 0, 0, VM_SCALAR},
      {"no blank before bits", "TYPE=unsigned fixed\nPIXSIZE=8bits\nCPU=decm\n", false, 0, 0, 0, 0, VM_SCALAR},
      {"unknown type", "TYPE=double\nPIXSIZE=64 bits\nCPU=decm\n", false, 0, 0, 0, 0, VM_SCALAR},
      {"float without SCALE", "TYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", true, 1, 1, 4, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"signed with SCALE", "TYPE=signed fixed\nPIXSIZE=16 bits\nSCALE=2**0\nCPU=decm\n", true, 1, 1, 2, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"no PIXSIZE", "TYPE=unsigned fixed\nCPU=decm\n", true, 1, 1, 0, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"VDIM 3", "VDIM=3\n" + u8 + "CPU=decm\n", true, 1, 3, 1, IMAGE_LITTLE_ENDIAN, VM_INTERLACED},
      {"blank before key", " XDIM=5\n" + u8 + "CPU=decm\n", true, 1, 1, 1, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"blanks around =", "XDIM = 5\n" + u8 + "CPU=decm\n", true, 1, 1, 1, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"last key counts", "XDIM=5\nXDIM=3\n" + u8 + "CPU=decm\n", true, 3, 1, 1, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"hexadecimal", "XDIM=0x10\n" + u8 + "CPU=decm\n", true, 16, 1, 1, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"octal", "XDIM=010\n" + u8 + "CPU=decm\n", true, 8, 1, 1, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"key after a comment", u8 + "CPU=decm\n#note\nXDIM=5\n", true, 1, 1, 1, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"key after an empty line", u8 + "CPU=decm\n\nXDIM=5\n", true, 1, 1, 1, IMAGE_LITTLE_ENDIAN, VM_SCALAR},
      {"XDIM not a number", "XDIM=five\n" + u8 + "CPU=decm\n", false, 0, 0, 0, 0, VM_SCALAR},
      {"XDIM 0", "XDIM=0\n" + u8 + "CPU=decm\n", false, 0, 0, 0, 0, VM_SCALAR},
      {"XDIM negative", "XDIM=-4\n" + u8 + "CPU=decm\n", false, 0, 0, 0, 0, VM_SCALAR},
      {"VDIM 0", "VDIM=0\n" + u8 + "CPU=decm\n", false, 0, 0, 0, 0, VM_SCALAR},
      {"XDIM beyond int", "XDIM=4294967297\n" + u8 + "CPU=decm\n", false, 0, 0, 0, 0, VM_SCALAR},
      {"voxel size 0", "VX=0\n" + u8 + "CPU=decm\n", false, 0, 0, 0, 0, VM_SCALAR},
      {"voxel size not a number", "VY=wide\n" + u8 + "CPU=decm\n", false, 0, 0, 0, 0, VM_SCALAR},
      {"fixed without sign", "PIXSIZE=8 bits\nCPU=decm\n", false, 0, 0, 0, 0, VM_SCALAR},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = scratch("reader.kes");
    writeBytes(path, kesText(c.lines, 64));
    // 99 is neither of the two values expected below, so a reader that leaves error untouched
    // fails the row.
    int error = 99;
    ::testing::internal::CaptureStderr();
    ImagePtr image(_readImageHeaderAndGetError(path.c_str(), &error));
    // The capture is ended before the branch, for accepted and refused rows alike, so that the
    // next round can start its own.
    std::string messages = ::testing::internal::GetCapturedStderr();
    if (!c.accepted) {
      EXPECT_FALSE(image);
      EXPECT_EQ(error, -3);
      // The complete stderr text is compared, so an additional message fails the row too.
      EXPECT_EQ(messages, "_readImageHeaderAndGetError: an error occurs when reading image\n\t from file '" +
                              path + "' using format 'Kestrane'\n");
      continue;
    }
    ASSERT_TRUE(image);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(image->xdim, c.xdim);
    // No row sets YDIM, and no accepted row sets VX, so 1 and the 1.0 below are the values used
    // for missing keys.
    EXPECT_EQ(image->ydim, 1u);
    EXPECT_EQ(image->vdim, c.vdim);
    EXPECT_EQ(image->wordSize, c.wordSize);
    EXPECT_EQ(image->byteOrder, c.byteOrder);
    EXPECT_EQ(image->vectorialMode, c.mode);
    EXPECT_DOUBLE_EQ(image->vx, 1.0);
  }
}

TEST(KestraneReader, RefusesABrokenFrame) {
  const std::string keys = "TYPE=unsigned fixed\nPIXSIZE=8 bits\nCPU=decm\n";
  // The keys are valid wherever a row has them, so the refusal comes from the magic line or the
  // missing end line.
  const struct {
    const char *label;
    std::string text;
  } cases[] = {
      {"blank after the magic", "#KESTRANE-4#{ \n" + keys + "##}\n"},
      {"other version", "#KESTRANE-3#{\n" + keys + "##}\n"},
      {"no end line", kMagic + keys + "\n\n\n"},
      {"no end line after comments", kMagic + keys + "#a\n#b\n"},
      {"nothing after the magic", kMagic},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = scratch("frame.kes");
    // In the rows without an end line the reader meets this x as one more piece of header, and
    // then the file ends.
    writeBytes(path, c.text + "x");
    int error;
    ::testing::internal::CaptureStderr();
    ImagePtr image(_readImageHeaderAndGetError(path.c_str(), &error));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(image);
    EXPECT_EQ(error, -3);
  }
}

// The word size stays 0 without PIXSIZE, which the header reader lets through. Reading the data
// then reports -3, yet the caller still receives the image, with a null data pointer.
TEST(KestraneReader, HeaderWithoutPixelSizeHasNoData) {
  const std::string path = scratch("nopixsize.kes");
  writeBytes(path, kesText("TYPE=unsigned fixed\nCPU=decm\n", 4));
  int error, status;
  ImagePtr image = readWhole(path, &error, &status);
  ASSERT_TRUE(image);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(image->data, nullptr);
}

TEST(KestraneComments, KeptInOrderWhateverTheirLength) {
  // Lengths around the 256 characters of one line read, and far beyond.
  std::vector<std::string> texts = {"GEOMETRY=CARTESIAN", "", std::string(255, 'a'),
                                    std::string(256, 'b'), std::string(257, 'c'),
                                    std::string(512, 'd'), std::string(600, 'e') + "#end"};
  std::vector<char *> pointers;
  // The pointers lead into the strings of texts, so texts must not grow or change until the file
  // is written. For the empty comment the pointer is to its terminator.
  for (std::string &t : texts) pointers.push_back(&t[0]);
  uint8_t voxel = 42;
  LentImage image(1, 1, 1, 1, 1, WK_FIXED, SGN_SIGNED, &voxel);
  image.get()->comments = pointers.data();
  image.get()->commentCount = static_cast<uint32_t>(pointers.size());
  const std::string path = scratch("comments.kes");
  ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);

  int error, status;
  ImagePtr back = readWhole(path, &error, &status);
  ASSERT_TRUE(back);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(back->commentCount, texts.size());
  // Comments come back without the '#' that the writer puts in front; otherwise the second write
  // below would double it.
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(std::string(back->comments[i]), texts[i]) << i;
  EXPECT_EQ(*static_cast<uint8_t *>(back->data), 42);

  // Written again, the file is the same byte for byte.
  const std::string again = scratch("comments-again.kes");
  ASSERT_EQ(_writeImage(back.get(), again.c_str()), 0);
  std::string first = readBytes(path);
  EXPECT_EQ(first, readBytes(again));
  // The longest comment stays a single line in the file, and the '#' inside it is plain text that
  // does not start another comment.
  EXPECT_NE(first.find("\n#" + std::string(600, 'e') + "#end\n"), std::string::npos);
}

TEST(KestraneByteOrder, OtherOrderIsReversedPerWord) {
  // Two words of each size, stored big-endian.
  const struct {
    const char *type;
    uint32_t bits;
    // The lengths are passed explicitly because the float rows contain zero bytes, at which a bare
    // literal would end. 3f 80 00 00 and 40 00 00 00 are the floats 1 and 2.
    std::string bytes;
    std::string expected;  // little-endian
  } cases[] = {
      {"unsigned fixed", 8, std::string("\x01\x02", 2), std::string("\x01\x02", 2)},
      {"signed fixed", 16, std::string("\x01\x02\x03\x04", 4), std::string("\x02\x01\x04\x03", 4)},
      {"float", 32, std::string("\x3f\x80\x00\x00\x40\x00\x00\x00", 8),
       std::string("\x00\x00\x80\x3f\x00\x00\x00\x40", 8)},
      {"float", 64, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x11\x12\x13\x14\x15\x16\x17\x18", 16),
       std::string("\x08\x07\x06\x05\x04\x03\x02\x01\x18\x17\x16\x15\x14\x13\x12\x11", 16)},
  };
  for (const auto &c : cases) {
    // Both names mean big-endian, so a row must give the same bytes under either.
    for (const char *cpu : {"sun", "sgi"}) {
      SCOPED_TRACE(std::string(cpu) + " " + std::to_string(c.bits));
      const std::string path = scratch("bigendian.kes");
      // The data follow the end line directly, without padding. YDIM and ZDIM are left out and
      // count as 1, so XDIM=2 gives the two words.
      writeBytes(path, kMagic + "XDIM=2\nTYPE=" + c.type + "\nPIXSIZE=" + std::to_string(c.bits) +
                           " bits\nCPU=" + cpu + "\n##}\n" + c.bytes);
      int error, status;
      ImagePtr image = readWhole(path, &error, &status);
      ASSERT_TRUE(image);
      ASSERT_EQ(status, 1);
      // The reversal must stay inside each word: with 64 bits, 01 to 08 becomes 08 to 01 and the
      // second group of eight is turned on its own.
      EXPECT_EQ(std::string(static_cast<char *>(image->data), c.expected.size()), c.expected);
    }
  }
}

TEST(KestraneByteOrder, HeaderWriterNamesTheOrderAsked) {
  uint8_t voxel = 0;
  // Order 1 gives the big-endian name, while 7, which is neither 0 nor 1, gets the same name as 0.
  const struct {
    int order;
    const char *cpu;
  } cases[] = {{0, "CPU=decm\n"}, {1, "CPU=sun\n"}, {7, "CPU=decm\n"}};
  for (const auto &c : cases) {
    LentImage image(1, 1, 1, 1, 1, WK_FIXED, SGN_UNSIGNED, &voxel);
    const std::string path = scratch("order.kes");
    // The header writer needs an open stream; without this call it returns -1, as the next test
    // shows.
    _openImageForWriting(image.get(), path.c_str());
    // Success is 1 here, whereas _finishImageWrites and _writeImage report it as 0.
    ASSERT_EQ(_writeKestraneHeader(image.get(), c.order), 1);
    ASSERT_EQ(_finishImageWrites(image.get(), 1), 0);
    std::string bytes = readBytes(path);
    // Only the header has been written, so the file is a single padded block with no data behind
    // it.
    EXPECT_EQ(bytes.size(), 256u);
    EXPECT_NE(bytes.find(c.cpu), std::string::npos) << c.order;
  }
}

TEST(KestraneWriter, RefusesUnknownWordKindsAndClosedStreams) {
  uint8_t voxel = 0;
  const struct {
    WORD_KIND kind;
    SIGN sign;
  } cases[] = {{WK_UNKNOWN, SGN_SIGNED}, {WK_FIXED, SGN_UNKNOWN}};
  // A fixed image needs a known sign, and an unknown kind is refused even with one. A float image
  // with unknown sign is written, as EveryKeyWrittenInOrder shows.
  for (const auto &c : cases) {
    LentImage image(1, 1, 1, 1, 1, c.kind, c.sign, &voxel);
    EXPECT_EQ(_writeKestraneHeader(image.get(), 0), -1);  // closed
    const std::string path = scratch("refused.kes");
    _openImageForWriting(image.get(), path.c_str());
    // The stream is open by now, so this refusal is due to the kind or the sign.
    EXPECT_EQ(_writeKestraneHeader(image.get(), 0), -1);
    _finishImageWrites(image.get(), 0);
  }
  LentImage image(1, 1, 1, 1, 1, WK_FIXED, SGN_SIGNED, &voxel);
  // Signed fixed is a combination that can be written, so here the refusal is due to the stream
  // that was not opened.
  EXPECT_EQ(_writeKestraneData(image.get()), -1);
}

TEST(KestraneLayout, PlanesAreWrittenInterlacedAndReadEitherWay) {
  // 4 voxels, 3 components, as planes in memory: component c of voxel i is
  // 100 * c + i.
  std::vector<int16_t> planes(12);
  // The value 201, component 2 of voxel 1, sits at 2 * 4 + 1 = 9 in planes and at 1 * 3 + 2 = 5 in
  // interlaced, so mixing up the two orders changes the bytes.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 4; ++i) planes[c * 4 + i] = static_cast<int16_t>(100 * c + i);
  std::vector<int16_t> interlaced(12);
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) interlaced[i * 3 + c] = static_cast<int16_t>(100 * c + i);

  LentImage image(2, 2, 1, 3, 2, WK_FIXED, SGN_SIGNED, planes.data());
  // From this field the writer learns that the buffer holds planes and has to be regrouped; the
  // file is interlaced all the same.
  image.get()->vectorialMode = VM_NON_INTERLACED;
  const std::string path = scratch("planes.kes");
  ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
  std::string bytes = readBytes(path);
  ASSERT_EQ(bytes.size(), 256u + 24u);
  EXPECT_EQ(bytes.substr(256), std::string(reinterpret_cast<char *>(interlaced.data()), 24));

  int error, status;
  ImagePtr asFile = readWhole(path, &error, &status);
  ASSERT_TRUE(asFile);
  EXPECT_EQ(asFile->vectorialMode, VM_INTERLACED);
  EXPECT_EQ(std::memcmp(asFile->data, interlaced.data(), 24), 0);

  // The file is the same as before and only the reading function differs: it regroups the
  // components, so the buffer equals the one the test started from.
  ImagePtr asPlanes = readWhole(path, &error, &status, _readImageAsPlanes);
  ASSERT_TRUE(asPlanes);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::memcmp(asPlanes->data, planes.data(), 24), 0);
}

TEST(KestraneCompression, ByNameOnWritingAnyOnReading) {
  std::vector<uint16_t> data = ramp16(24);
  LentImage image(2, 3, 4, 1, 2, WK_FIXED, SGN_UNSIGNED, data.data());
  // The first three are written by the library, which compresses the names ending in .gz. The last
  // two are filled by the test with content that contradicts the name.
  const std::string plain = scratch("either.kes"), packed = scratch("either.kes.gz"),
                    gradient = scratch("either.gradient.gz"), disguised = scratch("disguised.kes"),
                    plainNamedGz = scratch("plain-named.kes.gz");
  ASSERT_EQ(_writeImage(image.get(), plain.c_str()), 0);
  ASSERT_EQ(_writeImage(image.get(), packed.c_str()), 0);
  ASSERT_EQ(_writeImage(image.get(), gradient.c_str()), 0);

  std::string plainBytes = readBytes(plain), unpacked;
  EXPECT_EQ(plainBytes.size(), 256u + 48u);  // header then data, each once
  // 1f 8b is the signature that starts a gzip file.
  EXPECT_EQ(readBytes(packed).substr(0, 2), "\x1f\x8b");
  // Python unpacks the file as an independent check, so a stream that only our own reader
  // understands would not pass.
  ASSERT_TRUE(pythonGunzip(packed, &unpacked)) << "python3 gzip reader unavailable";
  EXPECT_EQ(unpacked, plainBytes);
  ASSERT_TRUE(pythonGunzip(gradient, &unpacked));
  EXPECT_EQ(unpacked, plainBytes);
  writeGzip(disguised, plainBytes);    // gzip under a plain name
  writeBytes(plainNamedGz, plainBytes);  // plain under a gzip name

  // All five must give the same image, which works only if reading goes by the content and not by
  // the name.
  for (const std::string &path : {plain, packed, gradient, disguised, plainNamedGz}) {
    SCOPED_TRACE(path);
    int error, status;
    ImagePtr back = readWhole(path, &error, &status);
    ASSERT_TRUE(back);
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(back->format->name, "Kestrane");
    EXPECT_EQ(std::memcmp(back->data, data.data(), 48), 0);
  }
}

TEST(KestraneFormat, RecordAndTest) {
  PTRIMAGE_FORMAT format = createKestraneFormat();
  ASSERT_NE(format, nullptr);
  EXPECT_STREQ(format->name, "Kestrane");
  EXPECT_STREQ(format->extensions,
               ".kes,.kes.gz,.gradient,.gradient.gz,.gradient_direction,.gradient_direction.gz");
  // The test returns 0 for a match and -1 otherwise. Four characters are enough for a match, so
  // the version digit is left to the header reader, and a shorter start such as "#K" is refused.
  EXPECT_EQ(format->test("#KES", nullptr), 0);
  EXPECT_EQ(format->test("#KEZ", nullptr), -1);
  EXPECT_EQ(format->test("#K", nullptr), -1);
  EXPECT_NE(format->write, nullptr);
  // The record was created for the caller, who has to release it.
  imageFree(format);
}

}  // namespace
