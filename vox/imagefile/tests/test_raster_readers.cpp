// GIF, BMP and IRIS readers: files of an independent writer, hand-built
// files for the cases it does not write, and refusals.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <iostream>

#include "FormatFixtures.h"
#include "vox/imagefile/BmpFormat.h"
#include "vox/imagefile/GifFormat.h"
#include "vox/imagefile/IrisFormat.h"

using namespace imagefile_testing;
using namespace format_fixtures;

namespace {

using Pixel = std::array<uint8_t, 3>;

// Expects an interlaced RGB image of width x height whose pixels follow f.
void expectRgb(const _image *image, int width, int height, const std::function<Pixel(int, int)> &f) {
  // The size checks are fatal because the loop below trusts width and height to stay inside the
  // data. A fatal failure here leaves this helper alone: the calling test goes on to its next
  // statement.
  ASSERT_EQ(image->xdim, uint32_t(width));
  ASSERT_EQ(image->ydim, uint32_t(height));
  ASSERT_EQ(image->zdim, 1u);
  ASSERT_EQ(image->vdim, 3u);
  EXPECT_EQ(image->wordSize, 1u);
  EXPECT_EQ(image->wordKind, WK_FIXED);
  EXPECT_EQ(image->sign, SGN_UNSIGNED);
  EXPECT_EQ(image->vectorialMode, VM_INTERLACED);
  const uint8_t *p = static_cast<const uint8_t *>(image->data);
  // The pixels are taken as packed, three bytes each with x running fastest and no padding between
  // rows, so p simply moves on by 3.
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++, p += 3)
      ASSERT_EQ((Pixel{p[0], p[1], p[2]}), f(x, y)) << "pixel " << x << ", " << y;
}

Pixel greyPixel(int x, int y) { return {grey(x, y), grey(x, y), grey(x, y)}; }

// The file as Pillow decodes it, as red, green, blue bytes; false when
// python3 with Pillow is not there.
bool pillowRgb(const std::string &path, std::string *rgb) {
  // The bytes go through sys.stdout.buffer since the text stream would encode them. The path
  // stands between single quotes in the script, so it must not contain a quote or a backslash.
  return runPython("import sys\nfrom PIL import Image\n"
                   "sys.stdout.buffer.write(Image.open('" + path + "').convert('RGB').tobytes())\n",
                   rgb);
}

// Expects the record to hold the same RGB bytes as Pillow's decoding of path.
void expectAsPillowDecodes(const _image *image, const std::string &path) {
  std::string expected;
  // Without Pillow the comparison is dropped and the test still passes, with a line on stdout as
  // the trace of it. Tests that call this therefore also check the pixels against values of their
  // own.
  if (!pillowRgb(path, &expected)) {
    std::cout << "python3 with Pillow is not available: " << path << " not checked against it\n";
    return;
  }
  // Widened to size_t before multiplying so that the product cannot wrap in 32 bits. The check is
  // fatal because the next line reads expected.size() bytes from the image data.
  ASSERT_EQ(size_t(image->xdim) * image->ydim * 3, expected.size()) << path;
  EXPECT_EQ(std::string(static_cast<const char *>(image->data), expected.size()), expected) << path;
}

// One row of the parameter table. The pixel member is a plain function pointer, so a lambda given
// for it must capture nothing.
struct IndependentFile {
  const char *name;
  const char *format;
  int width, height;
  Pixel (*pixel)(int, int);
};

class IndependentRgbFile : public ::testing::TestWithParam<IndependentFile> {};

TEST_P(IndependentRgbFile, ReadsThePixelsItsWriterWrote) {
  const IndependentFile &f = GetParam();
  // Starts at a value other than 0, so that the check below proves the read stored its success
  // code.
  int error = 1;
  ImagePtr image = readComplete(dataFile(f.name), &error);
  ASSERT_TRUE(image) << f.name;
  EXPECT_EQ(error, 0);
  // The format name shows which reader took the file, which correct pixels alone would not.
  EXPECT_STREQ(image->format->name, f.format);
  expectRgb(image.get(), f.width, f.height, f.pixel);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IndependentRgbFile,
    ::testing::Values(IndependentFile{"index_5x3.gif", "Gif", 5, 3, indexColour},
                      IndependentFile{"index_5x3_89a.gif", "Gif", 5, 3, indexColour},
                      IndependentFile{"index_16x20.gif", "Gif", 16, 20, indexColour},
                      IndependentFile{"index_16x20_interlaced.gif", "Gif", 16, 20, indexColour},
                      IndependentFile{"rgb_3x2.bmp", "BMP", 3, 2, rgb},
                      IndependentFile{"grey_5x3.bmp", "BMP", 5, 3, greyPixel},
                      IndependentFile{"bits_5x3.bmp", "BMP", 5, 3,
                                      [](int x, int y) -> Pixel {
                                        // A checkerboard: pixel 0, 0 has an even sum and is black,
                                        // and its neighbour 1, 0 is white.
                                        uint8_t v = (x + y) & 1 ? 255 : 0;
                                        return {v, v, v};
                                      }}),
    [](const auto &info) {
      // Test names may hold letters, digits and underscores, so the dot has to go: index_5x3.gif
      // becomes index_5x3_gif. The names must also stay distinct after this.
      std::string n = info.param.name;
      for (char &c : n)
        if (c == '.') c = '_';
      return n;
    });

// ---- GIF -------------------------------------------------------------------

TEST(GifReader, InterlacedFileEqualsItsTwin) {
  int e1, e2;
  ImagePtr a = readComplete(dataFile("index_16x20_interlaced.gif"), &e1);
  ImagePtr b = readComplete(dataFile("index_16x20.gif"), &e2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(0, memcmp(a->data, b->data, 16 * 20 * 3));
  // The writer did interlace it: the flags of its image descriptor say so.
  EXPECT_EQ(readBytes(dataFile("index_16x20_interlaced.gif"))[0x2e] & 0x40, 0x40);
}

// LZW codes start one bit wider than the code size. With size 3 the values 0 to 7 are indices, 8
// clears and 9 ends, hence three codes of 4 bits each.
TEST(GifReader, WithoutGlobalTableUsesTheDefaultColours) {
  // Code size 3: clear (8), index 7, end (9).
  std::string gif = gifFile("GIF87a", 1, 1, "", 0, 3, lzwCodes({{8, 4}, {7, 4}, {9, 4}}));
  int error;
  ImagePtr image = readComplete(writeScratchFile("default.gif", gif), &error);
  ASSERT_TRUE(image);
  expectRgb(image.get(), 1, 1, [](int, int) { return Pixel{200, 200, 200}; });
}

TEST(GifReader, EndCodeBeforeTheLastPixelLeavesTheRestBlack) {
  // Index 0 is 9, 9, 9 and not black, so a reader that filled the missing pixels with index 0
  // would be caught. Index 1 is the one pixel the raster gives.
  std::string table = bytes({9, 9, 9, 10, 20, 30, 0, 0, 0, 0, 0, 0});
  // 0x40 is the interlace flag. Nine rows are enough to enter all four passes: rows 0 and 8, then
  // 4, then 2 and 6, then the odd ones.
  for (int interlaced : {0, 0x40}) {
    // Code size 2: clear (4), index 1, end (5).
    std::string gif = gifFile("GIF87a", 2, 9, table, 2, 2, lzwCodes({{4, 3}, {1, 3}, {5, 3}}), interlaced);
    int error;
    ImagePtr image = readComplete(writeScratchFile("short.gif", gif), &error);
    ASSERT_TRUE(image);
    expectRgb(image.get(), 2, 9, [](int x, int y) { return x == 0 && y == 0 ? Pixel{10, 20, 30} : Pixel{0, 0, 0}; });
  }
}

TEST(GifReader, AspectByteIsRefusedIn87aOnly) {
  std::string gif = readBytes(dataFile("index_5x3.gif"));
  // Byte 12 is the last of the screen descriptor: 6 bytes of signature, then two 16-bit sizes, the
  // flags and the background index come before it. In GIF89a the ratio is (value + 15) / 64, so 49
  // means square pixels.
  gif[12] = 49;
  testing::internal::CaptureStderr();
  int error;
  EXPECT_FALSE(readComplete(writeScratchFile("aspect.gif", gif), &error));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("readGifImage: error: corrupt GIF file (screen descriptor)"),
            std::string::npos);
  EXPECT_EQ(error, -3);
  // Turns the signature GIF87a into GIF89a and leaves the aspect byte at 49, so the version alone
  // decides between refusal and reading.
  gif[4] = '9';
  EXPECT_TRUE(readComplete(writeScratchFile("aspect89.gif", gif), &error));
}

TEST(GifReader, StackOverflowStopsTheDecoding) {
  // After a clear, code 6 is masked into the 256-entry table as index 6,
  // and the table entry it then defines points at itself: following it
  // would never end.
  std::string table(256 * 3, '\0');
  // Code size 2 makes 4 the clear code, 5 the end code and 6 the first free entry. That is why 6
  // is repeated: the second 6 defines entry 6 with the previous code, also 6, as its prefix, and
  // the third one follows it.
  std::string gif = gifFile("GIF87a", 100, 100, table, 8, 2, lzwCodes({{4, 3}, {6, 3}, {6, 3}, {6, 3}}));
  // Both streams are captured because the decoder reports on both: outcount2 on stderr, outcount
  // on stdout.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int error;
  ImagePtr image = readComplete(writeScratchFile("cycle.gif", gif), &error);
  // Both captures are ended before the fatal check, since a return with a capture still open would
  // disturb the tests that follow.
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  // The damage ends the decoding but does not refuse the file: an image still comes back.
  ASSERT_TRUE(image);
  EXPECT_NE(err.find("outcount2 blew up"), std::string::npos);
  EXPECT_NE(out.find("outcount blew up"), std::string::npos);
}

TEST(GifReader, FullCodeTablesDecodeAsTheIndependentDecoderDoes) {
  // Noise fills the 4096-entry code table many times over.
  std::string gif = scratch("noise.gif"), interlaced = scratch("noise_i.gif"), raw = scratch("noise.raw");
  std::string out;
  // The seed is fixed so that a failure can be repeated. The raw file comes from the image in
  // memory, not from decoding either GIF, so it is the common reference for both. Without Pillow
  // there is nothing to read, and the whole test is skipped.
  if (!runPython("from PIL import Image\nimport random\nrandom.seed(1)\n"
                 "im = Image.new('P', (300, 200))\nim.putpalette([random.randrange(256) for _ in range(768)])\n"
                 "im.putdata([random.randrange(256) for _ in range(60000)])\n"
                 "im.save('" + gif + "')\nim.save('" + interlaced + "', interlace=1)\n"
                 "open('" + raw + "', 'wb').write(im.convert('RGB').tobytes())\n",
                 &out))
    GTEST_SKIP() << "python3 with Pillow is not available";
  std::string expected = readBytes(raw);
  for (const std::string &path : {gif, interlaced}) {
    int error;
    ImagePtr image = readComplete(path, &error);
    ASSERT_TRUE(image) << path;
    // 300 x 200 x 3 = 180000 bytes. Fatal, because the string built below reads that many from the
    // image.
    ASSERT_EQ(image->xdim * image->ydim * 3, expected.size());
    EXPECT_EQ(std::string(static_cast<char *>(image->data), expected.size()), expected) << path;
  }
}

TEST(GifReader, FullTableWithoutClearCodeKeepsDecoding) {
  // 100 x 100 scattered indices: the encoder's table is full after about a
  // third of the image, and it sends no clear code after that.
  const int width = 100, height = 100;
  std::vector<uint8_t> indices(width * height);
  uint32_t state = 12345;
  // A linear congruential generator that wraps modulo 2 to the 32. The top byte is taken because
  // the low bits of such a generator repeat after short periods. The fixed start gives the same
  // image in each run.
  for (uint8_t &i : indices) i = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  std::string table;
  // Red equals the index, so any wrongly decoded index shows as a wrong colour. Index 100 gives
  // 100, 155 and 700 & 255 = 188.
  for (int i = 0; i < 256; i++) table += bytes({i, 255 - i, (i * 7) & 255});
  std::string raster = lzwWithoutClear(indices, 8);
  // No code is wider than 12 bits, so this quotient is at most the number of codes sent. With
  // 8-bit indices the free entries start at 258 and run out after about 4096 - 258 = 3838 codes,
  // so more than 2000 are left to decode against a full table.
  ASSERT_GT(raster.size() * 8 / 12, 6000u) << "the table would not fill";
  std::string path = writeScratchFile("full_table.gif", gifFile("GIF89a", width, height, table, 8, 8, raster));

  testing::internal::CaptureStdout();
  int error;
  ImagePtr image = readComplete(path, &error);
  // A full table is a normal state here, so the decoder must not report it as an error. Fetching
  // the text also ends the capture before the fatal check.
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("freecode blew up"), std::string::npos);
  ASSERT_TRUE(image);
  expectRgb(image.get(), width, height, [&](int x, int y) {
    int i = indices[y * width + x];
    return Pixel{uint8_t(i), uint8_t(255 - i), uint8_t((i * 7) & 255)};
  });
  expectAsPillowDecodes(image.get(), path);
}

// ---- BMP -------------------------------------------------------------------

// Palette entries blue, green, red, 0 of the colours indexColour gives.
std::string indexPalette(int entries) {
  std::string palette;
  // The mask keeps each value within a byte once it leaves 0 to 255: entry 9 has green 255 - 270 =
  // -15, stored as 241. Entry 3 is 21, 165, 90, which reads as red 90, green 165, blue 21.
  for (int i = 0; i < entries; i++) palette += bytes({(i * 7) & 255, (255 - i * 30) & 255, (i * 30) & 255, 0});
  return palette;
}

// Stored rows, bottom-up, of width x height pixels made by pixel(x, y).
std::vector<std::string> storedRows(int width, int height, const std::function<std::string(int, int)> &pixel) {
  // The callback gets y counted from the top, while the first row returned is the last of the
  // picture. Rows come back without the padding to four bytes that a BMP file needs.
  std::vector<std::string> rows;
  for (int y = height - 1; y >= 0; y--) {
    std::string row;
    for (int x = 0; x < width; x++) row += pixel(x, y);
    rows.push_back(row);
  }
  return rows;
}

TEST(BmpReader, WindowsHeadersAndShortPalettesReadAsOtherDecodersReadThem) {
  auto index8 = [](int x, int y) { return bytes({(x + 2 * y) % 8}); };
  auto bgr = [](int x, int y) {
    Pixel p = rgb(x, y);
    return bytes({p[2], p[1], p[0]});
  };
  auto twoColours = [](int x, int y) { return (x + y) & 1 ? Pixel{5, 150, 250} : Pixel{200, 10, 60}; };
  // Entry 0 is blue 60, green 10, red 200, the colour of the even pixels above. Entry 1 is the odd
  // one, 5, 150, 250, reversed in the same way.
  const std::string twoColourPalette = bytes({60, 10, 200, 0, 250, 150, 5, 0});
  const std::string profile(60, 'P');  // an embedded colour profile's bytes
  // A layout starts with the header size (40, 108 for V4, 124 for V5), then the colours used, then
  // bytes that stand before the pixels. The profile case needs the reader to go by the pixel
  // offset in the file header, since the pixels do not follow the palette. In the 1-bit case the
  // bottom row is 10101010 10101, so 0xAA, 0xA8 with three unused bits.
  struct Case {
    const char *name;  // also the file's name
    std::string file;
    int width, height;
    std::function<Pixel(int, int)> pixel;
  } cases[] = {
      {"V4, 8 bits, full palette", bmpFileWithLayout({108}, 8, 5, 3, storedRows(5, 3, index8), indexPalette(256)), 5, 3,
       indexColour},
      {"V5, 8 bits, 8 colours used, profile before the pixels",
       bmpFileWithLayout({124, 8, profile}, 8, 5, 3, storedRows(5, 3, index8), indexPalette(8)), 5, 3, indexColour},
      {"V4, 24 bits", bmpFileWithLayout({108}, 24, 3, 2, storedRows(3, 2, bgr)), 3, 2, rgb},
      {"V5, 24 bits", bmpFileWithLayout({124}, 24, 5, 3, storedRows(5, 3, bgr)), 5, 3, rgb},
      {"8 bits, 2 colours used",
       bmpFileWithLayout({40, 2}, 8, 6, 4, storedRows(6, 4, [](int x, int y) { return bytes({(x + y) & 1}); }),
                         twoColourPalette),
       6, 4, twoColours},
      {"V5, 1 bit, 2 colours used",
       // Rows of 13 pixels, (x + y) & 1, stored bottom-up.
       bmpFileWithLayout({124, 2}, 1, 13, 2, {bytes({0xAA, 0xA8}), bytes({0x55, 0x50})}, twoColourPalette),
       13, 2, twoColours},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    // Each case keeps a file of its own, named after it: "V4, 24 bits" gives V4__24_bits.bmp. The
    // cast matters because isalnum is undefined for negative char values.
    for (char &ch : name)
      if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    std::string path = writeScratchFile(name + ".bmp", c.file);
    int error;
    ImagePtr image = readComplete(path, &error);
    ASSERT_TRUE(image);
    expectRgb(image.get(), c.width, c.height, c.pixel);
    expectAsPillowDecodes(image.get(), path);
  }
}

TEST(BmpReader, PaletteEntriesTheFileDoesNotGiveAreBlack) {
  // 4 bits, 3 colours used, then the pixels at once: indexes 0, 1, 2, 5.
  std::string palette = bytes({10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0});
  // Four bits could index 16 entries, but the file gives 3 and its pixels follow directly. Reading
  // a full palette would take the pixel bytes for colours.
  std::string bmp = bmpFileWithLayout({40, 3}, 4, 4, 1, {bytes({0x01, 0x25})}, palette);
  int error;
  ImagePtr image = readComplete(writeScratchFile("short_palette.bmp", bmp), &error);
  ASSERT_TRUE(image);
  // Static, so that the lambda below can use it without a capture. The colours are the palette
  // bytes reversed, and index 5, which has no entry, is black.
  static const Pixel expected[4] = {{30, 20, 10}, {60, 50, 40}, {90, 80, 70}, {0, 0, 0}};
  expectRgb(image.get(), 4, 1, [](int x, int) { return expected[x]; });

  // More colours used than 1 bit indexes: only two entries are palette.
  bmp = bmpFileWithLayout({40, 256}, 1, 3, 1, {bytes({0x40})}, bytes({1, 2, 3, 0, 4, 5, 6, 0}));
  image = readComplete(writeScratchFile("many_colours.bmp", bmp), &error);
  ASSERT_TRUE(image);
  // 0x40 begins with the bits 0, 1, 0, so the middle pixel takes the second entry and its
  // neighbours the first.
  expectRgb(image.get(), 3, 1, [](int x, int) { return x == 1 ? Pixel{6, 5, 4} : Pixel{3, 2, 1}; });
}

TEST(BmpReader, TopDownRowsReadAsTheBottomUpFile) {
  std::string bmp = readBytes(dataFile("rgb_3x2.bmp"));
  // The pixel offset is a 32-bit little-endian field at byte 10. Its low two bytes suffice for an
  // offset below 65536, and the casts keep bytes above 127 from turning negative.
  uint32_t offset = static_cast<uint8_t>(bmp[10]) | static_cast<uint8_t>(bmp[11]) << 8;
  // Three pixels take 9 bytes, padded to 12, so the two stored rows are swapped by exchanging two
  // blocks of 12 bytes.
  std::string flipped = bmp.substr(0, offset) + bmp.substr(offset + 12, 12) + bmp.substr(offset, 12);
  // The height is at byte 22, 14 for the file header plus 8. A negative height means rows stored
  // from the top, so together with the swap the picture stays the same.
  flipped.replace(22, 4, le32(static_cast<uint32_t>(-2)));
  int error;
  ImagePtr image = readComplete(writeScratchFile("topdown.bmp", flipped), &error);
  ASSERT_TRUE(image);
  expectRgb(image.get(), 3, 2, rgb);
}

TEST(BmpReader, FourBitRowEndsWithTheHighHalfOfItsLastByte) {
  std::string palette;
  for (int i = 0; i < 16; i++) palette += bytes({i, 2 * i, 3 * i, 0});  // blue, green, red
  // The high half of a byte is the left pixel: the row reads 1, 2, 3, 4, 5. The final F is filler,
  // and its palette entry differs from entry 5, so taking the wrong half would show.
  std::string bmp = bmpFile(4, 5, 1, {bytes({0x12, 0x34, 0x5F})}, palette);
  int error;
  ImagePtr image = readComplete(writeScratchFile("pal4.bmp", bmp), &error);
  ASSERT_TRUE(image);
  expectRgb(image.get(), 5, 1, [](int x, int) {
    int i = x + 1;
    return Pixel{uint8_t(3 * i), uint8_t(2 * i), uint8_t(i)};
  });
}

TEST(BmpReader, CoreHeaderHasThreeBytePaletteEntries) {
  // 12-byte header: 16-bit width and height, planes, bits; then two
  // blue-green-red entries and one row of 3 pixels, 1 0 1.
  std::string palette = bytes({1, 2, 3, 30, 20, 10});
  // The file is 14 + 12 + 6 + 4 = 36 bytes long and its pixels start at 32. 0xA0 is 1010 0000, the
  // indices 1, 0, 1, and three zero bytes pad the row to four.
  std::string bmp = "BM" + le32(14 + 12 + 6 + 4) + le32(0) + le32(14 + 12 + 6) + le32(12) + le16(3) + le16(1) +
                    le16(1) + le16(1) + palette + bytes({0xA0, 0, 0, 0});
  int error;
  ImagePtr image = readComplete(writeScratchFile("core.bmp", bmp), &error);
  ASSERT_TRUE(image);
  expectRgb(image.get(), 3, 1, [](int x, int) { return x == 1 ? Pixel{3, 2, 1} : Pixel{10, 20, 30}; });
}

TEST(BmpReader, SixteenBitPixelsAreFiveFiveFive) {
  // The first row given is the bottom one. In 0x4210 each channel holds 16 of 31, which becomes
  // 132 whether scaled (16 * 255 / 31 = 131.6) or filled up by repeating the top bits (128 + 4).
  std::string bmp = bmpFile(16, 3, 2, {le16(0x7FFF) + le16(0) + le16(0x4210), le16(0x7C00) + le16(0x03E0) + le16(0x001F)});
  int error;
  ImagePtr image = readComplete(writeScratchFile("rgb555.bmp", bmp), &error);
  ASSERT_TRUE(image);
  static const Pixel expected[2][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {{255, 255, 255}, {0, 0, 0}, {132, 132, 132}}};
  expectRgb(image.get(), 3, 2, [](int x, int y) { return expected[y][x]; });
}

TEST(BmpReader, RefusesWhatItDoesNotHandle) {
  // The 64-byte OS/2 2.x header keeps its recording field at byte 44.
  std::string os2Recording = bmpFileWithLayout({64}, 24, 1, 1, {"abc"});
  // The field's position counts from the start of the info header, so the 14 bytes of the file
  // header are added.
  os2Recording[14 + 44] = 1;
  // The messages tell three kinds of refusal apart: valid BMP features that are not supported,
  // values that make no sense, and files that end too early. The 1000 x 1000 case needs 3000000
  // pixel bytes and has 3. The palette case announces 200 entries, 800 bytes, and has 4.
  struct Case {
    const char *what;
    std::string file;
    const char *message;
  } cases[] = {
      {"run-length", bmpFile(8, 2, 1, {"ab"}, std::string(1024, '\0'), 1), "Legal information that I can't handle yet"},
      {"32 bits", bmpFile(32, 1, 1, {"abcd"}), "Legal information that I can't handle yet"},
      {"compression 5", bmpFile(24, 1, 1, {"abc"}, "", 5), "Illegal information in an image"},
      {"zero height", bmpFile(24, 1, 0, {}), "Illegal information in an image"},
      {"width 0", bmpFile(24, 0, 1, {""}), "Illegal information in an image"},
      {"pixels past the end", bmpFile(24, 1000, 1000, {"abc"}), "Error reading file rc=-1"},
      {"OS/2 2.x recording", os2Recording, "Illegal information in an image"},
      {"palette past the end", bmpFileWithLayout({124, 200}, 8, 1, 1, {}, "abcd"), "Error reading file rc=-1"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    int error;
    // Not fatal, so the capture opened above is always ended below and the remaining cases still
    // run.
    EXPECT_FALSE(readComplete(writeScratchFile("refused.bmp", c.file), &error)) << c.what;
    std::string err = testing::internal::GetCapturedStderr();
    // Two messages are expected for one refusal: the inner one gives the reason, the outer one
    // names the file.
    EXPECT_NE(err.find(std::string("_readBmpImage: ") + c.message), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find("readBmpImage: unable to read '"), std::string::npos) << c.what;
    EXPECT_EQ(error, -3);
  }
}

// ---- IRIS ------------------------------------------------------------------

TEST(IrisReader, GreyFileOfTheIndependentWriterReadsTopDown) {
  int error;
  ImagePtr image = readComplete(dataFile("grey_5x3.sgi"), &error);
  ASSERT_TRUE(image);
  EXPECT_STREQ(image->format->name, "IRIS");
  ASSERT_EQ(image->vdim, 1u);
  EXPECT_EQ(image->vectorialMode, VM_SCALAR);
  ASSERT_EQ(image->xdim * image->ydim, 15u);
  const uint8_t *p = static_cast<const uint8_t *>(image->data);
  // SGI files store the bottom row first, so finding grey(x, y) at y * 5 + x shows that the reader
  // turned the rows over.
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) EXPECT_EQ(p[y * 5 + x], grey(x, y));
}

// Expects pixels red, green, blue, 255 following f, rows top-down.
void expectRgba(const _image *image, int width, int height, const std::function<Pixel(int, int)> &f) {
  ASSERT_EQ(image->xdim, uint32_t(width));
  ASSERT_EQ(image->ydim, uint32_t(height));
  ASSERT_EQ(image->vdim, 4u);
  EXPECT_EQ(image->vectorialMode, VM_INTERLACED);
  const uint8_t *p = static_cast<const uint8_t *>(image->data);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++, p += 4) {
      ASSERT_EQ((Pixel{p[0], p[1], p[2]}), f(x, y)) << x << ", " << y;
      // The files read here have three colour channels, so this fourth byte does not come from the
      // file: the reader has to supply it.
      ASSERT_EQ(p[3], 255);
    }
}

TEST(IrisReader, ColourFilesGiveRedGreenBlue255) {
  int error;
  ImagePtr verbatim = readComplete(dataFile("rgb_4x2.sgi"), &error);
  ASSERT_TRUE(verbatim);
  EXPECT_EQ(verbatim->zdim, 1u);
  expectRgba(verbatim.get(), 4, 2, rgb);

  // 3 channels, run-length encoded; the bottom row of channel 0 is a
  // repeated run.
  std::string rle = sgiRleFile(4, {{bytes({4, 9, 0}), sgiLiteralRow(bytes({1, 2, 3, 4}))},
                                   {sgiLiteralRow(bytes({10, 20, 30, 40})), sgiLiteralRow(bytes({50, 60, 70, 80}))},
                                   {sgiLiteralRow(bytes({100, 110, 120, 130})), sgiLiteralRow(bytes({140, 150, 160, 170}))}});
  ImagePtr image = readComplete(writeScratchFile("rle.rgb", rle), &error);
  ASSERT_TRUE(image);
  // The lists above go by channel, and within a channel the bottom row comes first. In 4, 9, 0 the
  // count 4 has its high bit clear, which repeats 9 four times, and 0 ends the row: red is 9
  // throughout row 1. Pixel 2, 0 is 3, 70, 160.
  expectRgba(image.get(), 4, 2, [](int x, int y) {
    return y == 0 ? Pixel{uint8_t(1 + x), uint8_t(50 + 10 * x), uint8_t(140 + 10 * x)}
                  : Pixel{9, uint8_t(10 + 10 * x), uint8_t(100 + 10 * x)};
  });
}

TEST(IrisReader, GzipCompressedFileReads) {
  std::string path = scratch("grey.rgb.gz");
  writeGzip(path, readBytes(dataFile("grey_5x3.sgi")));
  int error;
  ImagePtr image = readComplete(path, &error);
  ASSERT_TRUE(image);
  // Byte 14 = 2 * 5 + 4 is the last pixel of the 5 x 3 image, at the right end of the bottom row.
  EXPECT_EQ(static_cast<const uint8_t *>(image->data)[14], grey(4, 2));
}

TEST(IrisReader, SixChannelsGiveTwoPlanesTheSecondZero) {
  std::string file = sgiHeader(0, 1, 2, 1, 6);
  // Channels are stored one after another, two pixels each: 1, 2, then 11, 12, up to 51, 52.
  for (int c = 0; c < 6; c++) file += bytes({10 * c + 1, 10 * c + 2});
  int error;
  ImagePtr image = readComplete(writeScratchFile("six.rgb", file), &error);
  ASSERT_TRUE(image);
  // Fatal, because the last check reads a second plane of 2 pixels x 4 bytes behind the first.
  ASSERT_EQ(image->zdim, 2u);
  const uint8_t *p = static_cast<const uint8_t *>(image->data);
  // The first three channels are interleaved per pixel and completed with 255. The values 31 to 52
  // of the other three appear nowhere: the second plane is zero even in its fourth bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 8), bytes({1, 11, 21, 255, 2, 12, 22, 255}));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + 8), 8), std::string(8, '\0'));
}

// ---- Registry ----------------------------------------------------------------

TEST(Registry, HoldsTheModulesInOrder) {
  // Pgm and Pgm-ASCII share their extensions, so extensions alone do not identify a module, and
  // the order of the list is checked too. A new format needs its row here at its place in the
  // list.
  struct Entry {
    const char *name, *extensions;
    bool writes;
  } expected[] = {
      {"Kestrane", ".kes,.kes.gz,.gradient,.gradient.gz,.gradient_direction,.gradient_direction.gz", true},
      {"Analyze", ".hdr,.hdr.gz,.img,.img.gz", true},
      {"BMP", ".bmp", false},
      {"Gif", ".gif", false},
      {"Gis", ".dim,.dim.gz,.ima,.ima.gz", true},
      {"IRIS", ".rgb", false},
      {"Pgm", ".pgm,.pgm.gz", true},
      {"Pgm-ASCII", ".pgm,.pgm.gz", true},
      {"Ppm", ".ppm,.ppm.gz", true},
  };
  // The list is filled before its head is taken.
  initSupportedFileFormat();
  PTRIMAGE_FORMAT format = firstImageFormat();
  for (const Entry &e : expected) {
    // Fatal, because the lines below follow the pointer. A list that is too short stops here and
    // names the first missing module.
    ASSERT_NE(format, nullptr) << "missing " << e.name;
    EXPECT_STREQ(format->name, e.name);
    EXPECT_STREQ(format->extensions, e.extensions);
    // A null write function is what marks a format as read-only.
    EXPECT_EQ(format->write != nullptr, e.writes) << e.name;
    format = format->next;
  }
  // After the last expected entry the list must end, so an extra module also fails the test.
  EXPECT_EQ(format, nullptr);
}

// ---- Writing a read-only format --------------------------------------------

TEST(ReadOnlyFormats, NamesGetKestraneFiles) {
  uint8_t voxels[4] = {1, 2, 3, 4};
  for (const char *name : {"out.gif", "out.bmp", "out.rgb"}) {
    LentImage image(2, 2, 1, 1, 1, WK_FIXED, SGN_UNSIGNED, voxels);
    std::string path = scratch(name);
    // These three extensions belong to formats without a write function, yet writing succeeds.
    ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
    // The file keeps the name that was asked for. Its first four bytes show that the content is
    // Kestrane all the same, so the extension does not tell what such a file holds.
    EXPECT_EQ(readBytes(path).substr(0, 4), "#KES") << name;
  }
}

}  // namespace
