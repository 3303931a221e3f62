// Files from outside: every reader refuses a hostile or truncated file with
// its status and never crashes, over-reads or allocates what a header
// merely claims.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FormatFixtures.h"

using namespace imagefile_testing;
using namespace format_fixtures;

namespace {

// The message only has to occur somewhere in the standard error, so an entry may leave out the
// reader's prefix, as the one for the GIF extension does.
struct Hostile {
  const char *what;
  const char *name;
  std::string content;
  const char *message;
};

// GIF allows code sizes from 2 to 8 here, so the sizes 0, 1, 9 and 12 used below lie just outside
// and further outside the range at both ends.
std::string gifWithCodeSize(int codeSize) {
  return gifFile("GIF87a", 1, 1, bytes({0, 0, 0, 255, 255, 255}), 1, codeSize, bytes({0x44, 0x01}));
}

// A row is a chain of runs. A count byte with its high bit set copies that many bytes, one without
// it repeats the next byte, and 0 ends the row. So 0x83 copies three values, too many for a row of
// 2, and 0x05, 7 writes five sevens.
std::string rleRow(std::initializer_list<int> values) { return bytes(values); }

std::vector<Hostile> hostileFiles() {
  // The first 37 bytes of this file end just where a block begins. Cutting there and adding ";",
  // "x" or "!" chooses the block the reader meets next; cutting at 20 or 40 breaks the colour
  // table or the image descriptor.
  std::string gif = readBytes(dataFile("index_5x3.gif"));
  std::string sgiTables = be32(512 + 8) + be32(4);
  // The sizes are claimed by a header with almost no data behind it: 65535^3 would be about 2.8 x
  // 10^14 bytes, from a file with three. The BMP width and height are overwritten at offsets 18
  // and 22. For one compressed IRIS row the data start at 512 + 4 + 4 = 520, after the header and
  // the two tables.
  return {
      {"GIF code size 0", "h.gif", gifWithCodeSize(0), "readGifImage: error: corrupt GIF file (LZW code size)"},
      {"GIF code size 1", "h.gif", gifWithCodeSize(1), "readGifImage: error: corrupt GIF file (LZW code size)"},
      {"GIF code size 9", "h.gif", gifWithCodeSize(9), "readGifImage: error: corrupt GIF file (LZW code size)"},
      {"GIF code size 12", "h.gif", gifWithCodeSize(12), "readGifImage: error: corrupt GIF file (LZW code size)"},
      {"GIF of 65535 x 65535 from 2 bytes", "h.gif",
       gifFile("GIF87a", 65535, 65535, bytes({0, 0, 0, 1, 1, 1}), 1, 2, bytes({0x44, 0x01})),
       "readGifImage: error: corrupt GIF file (image larger than its data)"},
      {"GIF of width 0", "h.gif", gifFile("GIF87a", 0, 5, bytes({0, 0, 0, 1, 1, 1}), 1, 2, bytes({0x44})),
       "readGifImage: error: corrupt GIF file (image descriptor)"},
      {"GIF colour table cut", "h.gif", gif.substr(0, 20), "readGifImage: error: corrupt GIF file (screen descriptor)"},
      {"GIF image descriptor cut", "h.gif", gif.substr(0, 40), "readGifImage: error: corrupt GIF file (image descriptor)"},
      {"GIF without image", "h.gif", gif.substr(0, 37) + ";", "readGifImage: error: no image data found in GIF file"},
      {"GIF unknown block", "h.gif", gif.substr(0, 37) + "x", "readGifImage: error: Unknown block type found in file."},
      {"GIF extension running off the end", "h.gif", gif.substr(0, 37) + "!\xF9\x04", "no image data found in GIF file"},
      {"not a GIF", "h.gif", "GIF8", "readGifImage: error: not a GIF file"},
      {"BMP of 2^31-1 x 2^31-1", "h.bmp", bmpFile(24, 1, 1, {"abc"}).replace(18, 8, le32(0x7FFFFFFF) + le32(0x7FFFFFFF)),
       "_readBmpImage: Error reading file rc=-1"},
      {"BMP height -2^31", "h.bmp", bmpFile(24, 1, INT32_MIN, {"abc"}), "_readBmpImage: Illegal information"},
      {"BMP information header of 8 bytes", "h.bmp", "BM" + le32(30) + le32(0) + le32(30) + le32(8) + le32(1),
       "_readBmpImage: Illegal information"},
      {"BMP palette cut", "h.bmp", bmpFile(8, 1, 1, {"a"}).substr(0, 70), "_readBmpImage: Error reading file rc=-1"},
      {"BMP of two bytes", "h.bmp", "BM", "_readBmpImage: Error reading file rc=-1"},
      {"IRIS 2 bytes per channel", "h.rgb", sgiHeader(0, 2, 1, 1, 1) + "ab", "readIrisImage: error: 2 bytes per channel"},
      {"IRIS of 65535^3 verbatim", "h.rgb", sgiHeader(0, 1, 65535, 65535, 65535) + "abc", "readIrisImage: error: file too short"},
      {"IRIS row tables of 65535^2 rows", "h.rgb", sgiHeader(1, 1, 1, 65535, 65535) + "abc",
       "readIrisImage: error: file too short"},
      {"IRIS zero size", "h.rgb", sgiHeader(0, 1, 0, 1, 1), "readIrisImage: error: bad dimensions"},
      {"IRIS row too long", "h.rgb", sgiHeader(1, 1, 2, 1, 1) + be32(520) + be32(15) + std::string(15, '\x01'),
       "readIrisImage: error: row of 15 bytes too long"},
      {"IRIS literal run over the row", "h.rgb", sgiRleFile(2, {{rleRow({0x83, 1, 2, 3, 0})}}),
       "readIrisImage: error: run-length data overrun a row"},
      {"IRIS repeated run over the row", "h.rgb", sgiRleFile(2, {{rleRow({0x05, 7, 0})}}),
       "readIrisImage: error: run-length data overrun a row"},
      {"IRIS literal run past its data", "h.rgb", sgiRleFile(4, {{rleRow({0x84, 1, 2})}}),
       "readIrisImage: error: run-length data overrun a row"},
      {"IRIS row beyond the file", "h.rgb", sgiHeader(1, 1, 2, 1, 1) + be32(4000) + be32(4),
       "readIrisImage: error: unable to read a row"},
      {"IRIS channels cut", "h.rgb", readBytes(dataFile("rgb_4x2.sgi")).substr(0, 530), "readIrisImage: error: file too short"},
      {"P5 of 2^31-1 x 2^31-1", "h.pgm", "P5\n2147483647 2147483647\n255\nab", "readPgmImage: error: missing data"},
      {"P2 of 2^31-1 x 2^31-1", "h.pgm", "P2\n2147483647 2147483647\n255\n1 2", "readAsciiPgmImage: error: missing data"},
  };
}

TEST(HostileFiles, AreRefusedWithTheirMessages) {
  for (const Hostile &h : hostileFiles()) {
    std::string path = writeScratchFile(h.name, h.content);
    // The capture is opened and collected within one pass, so a message can only satisfy the entry
    // that caused it.
    testing::internal::CaptureStderr();
    int error = 0;
    ImagePtr image = readComplete(path, &error);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(image) << h.what;
    EXPECT_EQ(error, -3) << h.what;
    EXPECT_NE(err.find(h.message), std::string::npos) << h.what << ": " << err;
  }
}

// Every prefix of a good file is read or refused; a record that comes back
// has a buffer of the size it states.
TEST(HostileFiles, TruncatedFilesNeverCrash) {
  struct Good {
    const char *name;
    std::string content;
    // For the ASCII PGM only the last newline is spare. At 22 of 23 bytes, 22 + 1 >= 23 lets an
    // image pass; at 21 the last value is gone and an image would be an error.
    size_t spare;  // bytes that may be cut from the end and still give the image
  } files[] = {
      {"t.gif", readBytes(dataFile("index_16x20_interlaced.gif")), 0},
      {"t.bmp", readBytes(dataFile("grey_5x3.bmp")), 0},
      {"t.rgb", readBytes(dataFile("rgb_4x2.sgi")), 0},
      {"t.rgb", sgiRleFile(4, {{sgiLiteralRow(bytes({1, 2, 3, 4})), rleRow({4, 9, 0})}}), 0},
      {"t.pgm", readBytes(dataFile("grey16_5x3.pgm")), 0},
      {"t.ppm", readBytes(dataFile("rgb_5x3.ppm")), 0},
      {"t.pgm", "P2\n3 2\n255\n1 2 3 4 5 6\n", 1},
  };
  for (const Good &g : files) {
    // The lengths run from the empty file to one byte short of the whole, so the good file itself
    // is not tried.
    for (size_t n = 0; n < g.content.size(); n++) {
      // googletest allows one capture of a stream at a time, so both are collected in each pass;
      // their text is dropped because only the outcome counts.
      testing::internal::CaptureStderr();
      testing::internal::CaptureStdout();
      int error = 0;
      ImagePtr image = readComplete(writeScratchFile(g.name, g.content.substr(0, n)), &error);
      testing::internal::GetCapturedStderr();
      testing::internal::GetCapturedStdout();
      if (image) {
        EXPECT_NE(image->data, nullptr) << g.name << " cut at " << n;
        // Only GIF returns what its data give, as the format allows.
        EXPECT_TRUE(std::string(image->format->name) == "Gif" || n + g.spare >= g.content.size())
            << g.name << " cut at " << n;
      } else {
        EXPECT_NE(error, 0);
      }
    }
  }
}

// The allocation hooks may fail; the reader then fails too.
size_t failingSize = 0;
// Only requests of exactly failingSize bytes fail. The record and other blocks of different sizes
// are still granted, so the failure strikes late, at the pixel buffer.
void *failingAlloc(size_t size) { return size == failingSize ? nullptr : std::malloc(size); }

TEST(HostileFiles, AllocationFailureIsAStatusNotAnExit) {
  struct Case {
    const char *name;
    std::string content;
    // This is the size of the pixel buffer the reader asks for: 4 * 2 * 4 = 32, 5 * 3 * 3 = 45 and
    // 5 * 3 = 15 bytes. A change in the layout of a reader's buffer must be followed here.
    size_t size;
  } cases[] = {
      {"a.rgb", readBytes(dataFile("rgb_4x2.sgi")), 4 * 2 * 4},
      {"a.gif", readBytes(dataFile("index_5x3.gif")), 5 * 3 * 3},
      {"a.pgm", readBytes(dataFile("grey_5x3.pgm")), 5 * 3},
  };
  for (const Case &c : cases) {
    failingSize = c.size;
    setImageAllocators(failingAlloc, std::free);
    testing::internal::CaptureStderr();
    int error = 0;
    ImagePtr image = readComplete(writeScratchFile(c.name, c.content), &error);
    testing::internal::GetCapturedStderr();
    // The plain allocator goes back in before the checks, so the next case and later tests are not
    // refused a block that happens to have this size.
    setImageAllocators(std::malloc, std::free);
    EXPECT_FALSE(image) << c.name;
    EXPECT_EQ(error, -3) << c.name;
  }
}

}  // namespace
