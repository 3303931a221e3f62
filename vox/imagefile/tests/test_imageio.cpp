// The image-file library's core: hooks, registry, format choice, entry
// points and their messages, data readers, standard streams, hostile
// headers and writes that never destroy an existing file.
#include "vox/imagefile/ImageFormats.h"
#include "vox/imagefile/ImageIO.h"
#include "vox/imagefile/KestraneFormat.h"

#include "ImageFileTesting.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace imagefile_testing;

namespace {

// The placeholders are filled in by header16. This header is not padded, so the voxels begin right
// after the "##}" line.
const std::string kU16Header =
    "#KESTRANE-4#{\nXDIM=%X\nYDIM=%Y\nZDIM=%Z\nTYPE=unsigned fixed\nPIXSIZE=16 bits\nCPU=decm\n##}\n";

// The dimensions are text, so a case can claim sizes a real image here could not have.
// header16("3", "1", "1") states 3 voxels of 2 bytes, so 6 bytes of data.
std::string header16(const std::string &x, const std::string &y, const std::string &z) {
  std::string text = kU16Header;
  text.replace(text.find("%X"), 2, x);
  text.replace(text.find("%Y"), 2, y);
  text.replace(text.find("%Z"), 2, z);
  return text;
}

// ---- Allocation hooks ----------------------------------------------------

int allocations = 0, releases = 0;
// Both hooks pass the work on to malloc and free and only count, so the reader runs as it does
// without them.
void *countingAlloc(size_t size) {
  ++allocations;
  return std::malloc(size);
}
// A call with a null pointer is counted as well and would upset the balance the test asks for.
void countingFree(void *pointer) {
  ++releases;
  std::free(pointer);
}

// The file is written before the counting hooks go in, so the counts cover the read and the
// release of its record, not the write.
TEST(ImageAllocation, EverythingGoesThroughTheHooks) {
  const std::string path = scratch("hooks.kes.gz");
  std::vector<uint16_t> data(6, 7);
  {
    LentImage image(3, 2, 1, 1, 2, WK_FIXED, SGN_UNSIGNED, data.data());
    // The comment text and the pointer array live in this block; the record only points to them,
    // so they have to outlast the write.
    char comment[] = "GEOMETRY=CARTESIAN";
    char *comments[1] = {comment};
    image.get()->comments = comments;
    image.get()->commentCount = 1;
    ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
  }
  setImageAllocators(countingAlloc, countingFree);
  setImageAllocators(nullptr, nullptr);  // null arguments keep the hooks
  allocations = releases = 0;
  {
    int error, status;
    // The record belongs to the inner block, so it has been released by the time the two counts
    // are compared.
    ImagePtr image = readWhole(path, &error, &status);
    ASSERT_TRUE(image);
    EXPECT_EQ(status, 1);
    // A caller's buffer lent to a record is left alone by _freeImage.
    ImagePtr lent(_initImage());
    lent->data = data.data();
    // The pointer is cleared before the record goes, so the release does not meet the vector's
    // buffer, which no hook handed out.
    lent->data = nullptr;
  }
  EXPECT_GT(allocations, 3);  // record, stream state, buffer, comments
  EXPECT_EQ(allocations, releases);
  setImageAllocators(std::malloc, std::free);
}

// ---- Registry -------------------------------------------------------------

int fakeTest(const char *, const char *) { return -1; }
// The fake test and reader answer -1 for any file, so the formats registered with them matter only
// for writing.
int fakeRead(const char *, _image *) { return -1; }
// Set to 0 before each case by the test that reads it, so it tells whether that one write came
// through fakeWrite.
int fakeWrites = 0;
int fakeWrite(const char *name, _image *image) {
  ++fakeWrites;
  // The writer goes through the image stream and knows nothing of compression; the stream picks
  // gzip from the name, which is why "out.lvxfake.gz" starts with the gzip magic.
  _openImageForWriting(image, name);
  imageStreamWrite(image, "fake", 4);
  imageStreamClose(image);
  return 1;
}
// Writes part of a file, then fails.
int failingWrite(const char *name, _image *image) {
  _openImageForWriting(image, name);
  imageStreamWrite(image, "half", 4);
  // The stream is closed properly before the failure is returned, so a complete small file exists
  // at that moment and _writeImage has to discard it on the strength of the -1 alone.
  imageStreamClose(image);
  return -1;
}

TEST(ImageRegistry, RefusesIncompleteRecords) {
  // Each case lacks one of the four required items. The writer is always given here, and it is not
  // required: registerFakeFormats adds a format with none.
  const struct {
    const char *label, *name, *extensions;
    IMAGE_FORMAT_TEST test;
    IMAGE_FORMAT_READ_HEADER read;
  } cases[] = {
      {"no name", "", ".x", fakeTest, fakeRead},
      {"no extensions", "Fake", "", fakeTest, fakeRead},
      {"no test", "Fake", ".x", nullptr, fakeRead},
      {"no reader", "Fake", ".x", fakeTest, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    _imageFormat format;
    fillImageFormat(&format, c.name, c.extensions, c.test, c.read, fakeWrite);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(addImageFormat(&format), -1);
    EXPECT_EQ(addImageFormatAtEnd(&format), -1);
    // One capture holds both refusals in call order, each with its own function name. For the case
    // without a name the lines end in "format " and nothing more.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("addImageFormat: information missing in file format ") + c.name +
                  "\naddImageFormatAtEnd: information missing in file format " + c.name + "\n");
  }
}

// The fake formats of registerFakeFormats are not in the expected order, so this test has to run
// before the first test that appends them.
TEST(ImageRegistry, KestraneFirstThenTheOthersInOrder) {
  initSupportedFileFormat();
  ASSERT_NE(firstImageFormat(), nullptr);
  EXPECT_EQ(firstImageFormat(), defaultImageFormat());
  EXPECT_STREQ(firstImageFormat()->name, "Kestrane");
  // Whatever modules are built in appear in this order after the head.
  const std::vector<std::string> order = {"Kestrane", "Analyze", "BMP",       "Gif", "Gis",
                                          "IRIS",     "Pgm",     "Pgm-ASCII", "Ppm"};
  size_t next = 0;
  // The index only moves forward, so modules left out are skipped but a step back is caught. After
  // Kestrane, Gif moves it from 0 to 3; a BMP coming later would run it to 9, the end of the list,
  // and fail.
  for (PTRIMAGE_FORMAT f = firstImageFormat(); f != nullptr; f = f->next) {
    while (next < order.size() && order[next] != f->name) ++next;
    EXPECT_LT(next, order.size()) << f->name << " out of order";
  }
  initSupportedFileFormat();  // a second fill adds nothing
  EXPECT_EQ(firstImageFormat(), defaultImageFormat());
}

// Appended once for the whole program: a writer for ".lvxfake", a read-only
// format for ".lvxro" and a failing writer for ".lvxfail".
void registerFakeFormats() {
  // The formats stay in the registry from test to test, so a second caller must not append them
  // again.
  static bool done = false;
  if (done) return;
  done = true;
  initSupportedFileFormat();
  // An ASSERT in a helper leaves only the helper: a failed registration is reported, but the
  // calling test carries on, and later calls do not try again.
  ASSERT_EQ(addImageFormatAtEnd(newImageFormat("Fake", ".lvxfake,.lvxfake.gz", fakeTest, fakeRead, fakeWrite)), 0);
  ASSERT_EQ(addImageFormatAtEnd(newImageFormat("ReadOnly", ".lvxro", fakeTest, fakeRead, nullptr)), 0);
  ASSERT_EQ(addImageFormatAtEnd(newImageFormat("Failing", ".lvxfail", fakeTest, fakeRead, failingWrite)), 0);
}

TEST(ImageWrite, FormatChosenByTheEndOfTheName) {
  registerFakeFormats();
  const char warning[] = " = assuming Kestrane\n";
  const std::string kestrane = "#KESTRANE-4#{";
  // Who writes and whether there is a warning are separate questions. "out.lvxro" is a registered
  // ending without a writer, so Kestrane takes over silently; "out.xyz" is registered by nobody
  // and is warned about.
  const struct {
    const char *name;
    std::string start;  // first bytes of the file written
    bool fake;          // the fake writer ran
    bool warned;        // the unknown-extension warning
  } cases[] = {
      {"out.lvxfake", "fake", true, false},
      {"out.lvxfake.gz", "\x1f\x8b", true, false},
      {"out.lvxro", kestrane, false, false},  // no writer: a Kestrane file
      {"out.gif", kestrane, false, false},
      {"out.rgb", kestrane, false, false},
      {"out.pgm", "P5", false, false},        // the first of the two PGM records
      {"out.kes", kestrane, false, false},
      {"out.gradient_direction", kestrane, false, false},
      {"out.xyz", kestrane, false, true},
      {"out.KES", kestrane, false, true},     // endings are case sensitive
      {".kes", kestrane, false, true},        // an ending must be shorter than the name
      {"out.kes.bak", kestrane, false, true},
  };
  uint8_t voxel = 5;
  // The bare ".kes" case needs this, since a folder in front would make the name longer than its
  // ending. The working folder stays changed after the test.
  ASSERT_EQ(chdir(LUMIVEX_TEST_TMP_DIR), 0);  // names as given, without a folder
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LentImage image(1, 1, 1, 1, 1, WK_FIXED, SGN_UNSIGNED, &voxel);
    const std::string path = c.name;
    // A file left by an earlier run is removed, so the bytes checked below come from this write.
    std::remove(path.c_str());
    fakeWrites = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(_writeImage(image.get(), path.c_str()), 0);
    std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fakeWrites, c.fake ? 1 : 0);
    // The comparison is exact, so a case without a warning also fails on any other message.
    EXPECT_EQ(messages, c.warned ? "_writeImage: warning : unknown extension in " + path + warning : "");
    EXPECT_EQ(readBytes(path).substr(0, c.start.size()), c.start);
  }
  EXPECT_EQ(_writeImage(nullptr, "x.kes"), -1);
}

// ---- Reading --------------------------------------------------------------

TEST(ImageRead, ErrorsAndTheirMessages) {
  // The three files stop at three stages: one cannot be opened (-2), one is claimed by no format
  // (-1), and one is claimed by Kestrane and then refused by its header reader (-3).
  const std::string text = scratch("notes.txt"), rejected = scratch("rejected.kes"),
                    missing = scratch("missing.kes");
  writeBytes(text, "just some text\n");
  // The first line is what gets the file taken as Kestrane; the unusable TYPE then makes the
  // header fail.
  writeBytes(rejected, "#KESTRANE-4#{\nTYPE=quaternion\n##}\n");
  std::remove(missing.c_str());
  const struct {
    std::string path;
    int error;
    std::string message;
  } cases[] = {
      {missing, -2, "_readImageHeaderAndGetError: error: unable to open file '" + missing + "'\n"},
      {text, -1, "_readImageHeaderAndGetError: does not find image format for '" + text + "'\n"},
      {rejected, -3,
       "_readImageHeaderAndGetError: an error occurs when reading image\n\t from file '" + rejected +
           "' using format 'Kestrane'\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    int error = 0;
    ::testing::internal::CaptureStderr();
    _image *image = _readImageHeaderAndGetError(c.path.c_str(), &error);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(error, c.error);
  }
}

TEST(ImageRead, HeaderLeavesTheStreamOnTheData) {
  const std::string path = scratch("open.kes");
  // Two voxels of 16 bits are the 4 bytes after the header. The stream must stand exactly on them,
  // so a header reader that reads ahead has to give the surplus back.
  writeBytes(path, header16("2", "1", "1") + std::string("\x01\x02\x03\x04", 4));
  int error;
  ImagePtr image(_readImageHeaderAndGetError(path.c_str(), &error));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->streamMode, IMAGE_STREAM_ZLIB);
  EXPECT_STREQ(image->format->name, "Kestrane");
  char bytes[4];
  EXPECT_EQ(imageStreamRead(image.get(), bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), std::string("\x01\x02\x03\x04", 4));
  // Reading on at the end gives 0 bytes, and the error call tells the end by 1, not by a negative
  // value.
  EXPECT_EQ(imageStreamRead(image.get(), bytes, 4), 0u);
  EXPECT_EQ(imageStreamError(image.get()), 1);  // at its end
  EXPECT_EQ(imageStreamClose(image.get()), 0);
  EXPECT_EQ(_readImageBuffer(image.get()), 1);  // closed: nothing left to read
}

// Dimensions a hostile header may claim, in a plain or gzip file that holds
// only a few bytes of data.
TEST(ImageRead, SizesBeyondTheFileOrTheMachineAreRefused) {
  // The file holds 4 bytes, so 2 voxels. A plain file with 3 voxels is refused at its header,
  // since 6 bytes cannot be there; a gzip file might inflate to 6, so it fails only at its data.
  // 65537 x 65537 would wrap to 131,073 in 32 bits and look harmless.
  const struct {
    const char *label;
    std::string header;
    bool gzip;
    int error;       // from the header
    int dataStatus;  // from the data reader, when the header passes
  } cases[] = {
      {"4.3 G voxels, plain", header16("65537", "65537", "1"), false, -3, 0},
      // A few hundred compressed bytes cannot expand to 8.6 GB.
      {"4.3 G voxels, gzip", header16("65537", "65537", "1"), true, -3, 0},
      {"bytes overflow 64 bits", header16("2147483647", "2147483647", "2147483647") , false, -3, 0},
      {"bytes overflow 64 bits, gzip", header16("2147483647", "2147483647", "2147483647"), true, -3, 0},
      {"one voxel too many, plain", header16("3", "1", "1"), false, -3, 0},
      {"exact, plain", header16("2", "1", "1"), false, 0, 1},
      {"truncated, gzip", header16("3", "1", "1"), true, 0, -1},
      {"exact, gzip", header16("2", "1", "1"), true, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = scratch("hostile.kes");
    const std::string bytes = c.header + std::string("\x01\x00\x02\x00", 4);
    if (c.gzip)
      writeGzip(path, bytes);
    else
      writeBytes(path, bytes);
    int error, status;
    ::testing::internal::CaptureStderr();
    ImagePtr image = readWhole(path, &error, &status);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(static_cast<bool>(image), c.error == 0);
    // The status is looked at only for a record whose header passed; a refused header leaves no
    // data step to judge.
    if (image) {
      EXPECT_EQ(status, c.dataStatus);
      if (status < 0) {
        EXPECT_EQ(image->data, nullptr);
      }
    }
  }
}

TEST(ImageRead, TruncatedCompressedStreamIsAnError) {
  std::vector<uint16_t> data(64 * 64);
  // The products are cut to 16 bits, so neighbouring values differ widely: i = 9 gives 71271 -
  // 65536 = 5735. Such data shrink little, and half the file still holds the whole header.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint16_t>(i * 7919u);
  LentImage image(64, 64, 1, 1, 2, WK_FIXED, SGN_UNSIGNED, data.data());
  const std::string whole = scratch("whole.kes.gz"), cut = scratch("cut.kes.gz");
  ASSERT_EQ(_writeImage(image.get(), whole.c_str()), 0);
  std::string bytes = readBytes(whole);
  writeBytes(cut, bytes.substr(0, bytes.size() / 2));
  // The three readers share one contract: -1 for a stream that ends early, and no buffer left in
  // the record.
  for (auto reader : {_readImageBuffer, _readImageAsPlanes, _readPlanesAsInterlaced}) {
    int error, status;
    ImagePtr back = readWhole(cut, &error, &status, reader);
    ASSERT_TRUE(back);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(back->data, nullptr);
  }
}

// ---- Data readers ---------------------------------------------------------

TEST(ImageDataReaders, LayoutConversions) {
  // 2 voxels of 3 components of 32-bit words: voxel i component c = 10 c + i.
  const std::vector<uint32_t> interlaced = {0, 10, 20, 1, 11, 21};
  // Component c of voxel i sits at 3 i + c when interlaced and at 2 c + i in planes. The value 1,
  // voxel 1 component 0, is at index 3 in the first vector and at index 1 here.
  const std::vector<uint32_t> planes = {0, 1, 10, 11, 20, 21};
  const struct {
    const char *label;
    const std::vector<uint32_t> *stored;
    int (*reader)(_image *);
    const std::vector<uint32_t> *expected;
  } cases[] = {
      {"as stored", &interlaced, _readImageBuffer, &interlaced},
      {"interlaced to planes", &interlaced, _readImageAsPlanes, &planes},
      {"planes to interlaced", &planes, _readPlanesAsInterlaced, &interlaced},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = scratch("layout.kes");
    // The header gives no YDIM or ZDIM, so both have to count as 1: 2 voxels x 3 components x 4
    // bytes are the 24 bytes appended.
    writeBytes(path, "#KESTRANE-4#{\nXDIM=2\nVDIM=3\nTYPE=unsigned fixed\nPIXSIZE=32 bits\nCPU=decm\n##}\n" +
                         std::string(reinterpret_cast<const char *>(c.stored->data()), 24));
    int error, status;
    ImagePtr image = readWhole(path, &error, &status, c.reader);
    ASSERT_TRUE(image);
    ASSERT_EQ(status, 1);
    const uint32_t *words = static_cast<uint32_t *>(image->data);
    EXPECT_EQ(std::vector<uint32_t>(words, words + 6), *c.expected);
  }
}

TEST(ImageDataReaders, SwapOnlyWordsOfTheOtherOrder) {
  // Bytes are reversed within each word and the words keep their places, as the 8-byte case with
  // 4-byte words shows. Single bytes, words already in the machine's order and words of unknown
  // order stay as they are.
  const struct {
    uint32_t wordSize;
    int order;
    std::string before, after;
  } cases[] = {
      {1, IMAGE_BIG_ENDIAN, "\x01\x02\x03\x04", "\x01\x02\x03\x04"},
      {2, IMAGE_BIG_ENDIAN, "\x01\x02\x03\x04", "\x02\x01\x04\x03"},
      {4, IMAGE_BIG_ENDIAN, "\x01\x02\x03\x04", "\x04\x03\x02\x01"},
      {2, IMAGE_LITTLE_ENDIAN, "\x01\x02\x03\x04", "\x01\x02\x03\x04"},
      {2, IMAGE_UNKNOWN_ENDIAN, "\x01\x02\x03\x04", "\x01\x02\x03\x04"},
      {4, IMAGE_BIG_ENDIAN, "\x01\x02\x03\x04\x05\x06\x07\x08", "\x04\x03\x02\x01\x08\x07\x06\x05"},
      {8, IMAGE_BIG_ENDIAN, "\x01\x02\x03\x04\x05\x06\x07\x08", "\x08\x07\x06\x05\x04\x03\x02\x01"},
  };
  // The expected bytes hold only on a little-endian machine, so the test stops at once on any
  // other.
  ASSERT_EQ(_getMachineByteOrder(), IMAGE_LITTLE_ENDIAN);
  for (const auto &c : cases) {
    std::string bytes = c.before;
    // The record lends the string's own storage and the swap works in place. Eight bytes of 4-byte
    // words make an image of 2 voxels.
    LentImage image(static_cast<uint32_t>(bytes.size() / c.wordSize), 1, 1, 1, c.wordSize, WK_FIXED,
                    SGN_UNSIGNED, &bytes[0]);
    image.get()->byteOrder = c.order;
    _swapImageWords(image.get());
    EXPECT_EQ(bytes, c.after) << c.wordSize << " " << c.order;
  }
}

// ---- Streams --------------------------------------------------------------

TEST(ImageStreams, ClosedRecordDoesNothing) {
  // A fresh record has no stream. Reads and writes then move 0 bytes, gets gives null and seek -1,
  // while error and close still answer 0, so a caller may close without asking first.
  ImagePtr image(_initImage());
  char buffer[8];
  EXPECT_EQ(imageStreamWrite(image.get(), "abc", 3), 0u);
  EXPECT_EQ(imageStreamRead(image.get(), buffer, 3), 0u);
  EXPECT_EQ(imageStreamGets(image.get(), buffer, 8), nullptr);
  EXPECT_EQ(imageStreamSeek(image.get(), 0, SEEK_SET), -1);
  EXPECT_EQ(imageStreamError(image.get()), 0);
  EXPECT_EQ(imageStreamClose(image.get()), 0);
  // A failed open shows only in the record, which stays closed, so writers have to look at
  // streamMode before they go on.
  _openImageForWriting(image.get(), scratch("no/such/folder/x.kes").c_str());
  EXPECT_EQ(image->streamMode, IMAGE_STREAM_CLOSED);
  EXPECT_EQ(image->stream, nullptr);
}

TEST(ImageStreams, ModesByName) {
  const struct {
    const char *name;
    int mode;
  } cases[] = {{"modes.kes", IMAGE_STREAM_PLAIN}, {"modes.kes.gz", IMAGE_STREAM_ZLIB}};
  for (const auto &c : cases) {
    ImagePtr image(_initImage());
    const std::string path = scratch(c.name);
    _openImageForWriting(image.get(), path.c_str());
    EXPECT_EQ(image->streamMode, c.mode);
    EXPECT_EQ(imageStreamWrite(image.get(), "line one\nline two\n", 18), 18u);
    // The write is finished before the same name is opened for reading, and the finished record
    // must have given up its stream state.
    EXPECT_EQ(_finishImageWrites(image.get(), 1), 0);
    EXPECT_EQ(image->streamState, nullptr);

    _openImageForReading(image.get(), path.c_str());
    EXPECT_EQ(image->streamMode, IMAGE_STREAM_ZLIB);  // both read through zlib
    // Six bytes hold five characters and the terminator, so gets stops inside the line at "line ".
    char line[6];
    ASSERT_NE(imageStreamGets(image.get(), line, 6), nullptr);
    EXPECT_STREQ(line, "line ");
    // "line one\n" is 9 bytes long, so offset 9 is the start of the second line, in inflated bytes
    // for the gzip file too.
    EXPECT_EQ(imageStreamSeek(image.get(), 9, SEEK_SET), 9);
    ASSERT_NE(imageStreamGets(image.get(), line, 6), nullptr);
    EXPECT_STREQ(line, "line ");
    imageStreamClose(image.get());
    EXPECT_EQ(image->streamState, nullptr);
  }
}

TEST(ImageStreams, StandardInputAndOutput) {
  std::vector<uint16_t> data = {1, 2, 3, 4, 5, 6};
  const std::string out = scratch("stdout.bin");
  for (const char *name : {"-", ">", ""}) {
    SCOPED_TRACE(name);
    LentImage image(3, 2, 1, 1, 2, WK_FIXED, SGN_UNSIGNED, data.data());
    // The status is kept and checked after the block, because descriptor 1 leads to the file while
    // the redirect lives and a failure message would land in it.
    int status;
    {
      RedirectedDescriptor redirect(1, out, O_WRONLY | O_CREAT | O_TRUNC);
      status = _writeImage(image.get(), name);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readBytes(out).substr(0, 2), "\x1f\x8b");  // always gzip
  }
  // Null is the standard output too.
  {
    LentImage image(3, 2, 1, 1, 2, WK_FIXED, SGN_UNSIGNED, data.data());
    RedirectedDescriptor redirect(1, out, O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(_writeImage(image.get(), nullptr), 0);
  }
  // These passes read the file left by the write to the null name. Each pass opens it again and so
  // starts at its first byte.
  for (const char *name : {"-", "<", ""}) {
    SCOPED_TRACE(name);
    RedirectedDescriptor redirect(0, out, O_RDONLY);
    int error, status;
    ImagePtr back = readWhole(name, &error, &status);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->streamMode, IMAGE_STREAM_STANDARD);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(std::memcmp(back->data, data.data(), 12), 0);
  }
  // The standard input is taken as Kestrane without a test; a rejected header
  // names it.
  writeBytes(scratch("stdin.txt"), "#KESTRANE-4#{\n##}\n");
  // This redirect lasts to the end of the test, and the null name below reads from it.
  RedirectedDescriptor redirect(0, scratch("stdin.txt"), O_RDONLY);
  int error;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(_readImageHeaderAndGetError(nullptr, &error), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "_readImageHeaderAndGetError: an error occurs when reading image\n\t from 'standard input' "
            "using format 'Kestrane'\n");
  EXPECT_EQ(error, -3);
}

// ---- Writes that fail -----------------------------------------------------

TEST(ImageWrite, FailureLeavesTheOldFileAndNoTemporary) {
  registerFakeFormats();
  std::vector<uint16_t> data(6, 9);
  // The cases fail at different stages: in the header, for want of voxels, and after bytes have
  // already been written. The outcome for the old file has to be the same.
  const struct {
    const char *name;
    WORD_KIND kind;
    bool lendData;
  } cases[] = {
      {"exam.kes.gz", WK_UNKNOWN, true},   // header refused
      {"exam.kes", WK_FIXED, false},       // no voxels to write
      {"exam.lvxfail", WK_FIXED, true},    // writer fails after writing
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch(c.name);
    writeBytes(path, "stored exam image");
    chmod(path.c_str(), 0640);
    LentImage image(3, 2, 1, 1, 2, c.kind, SGN_UNSIGNED, c.lendData ? data.data() : nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(_writeImage(image.get(), path.c_str()), -3);
    std::string messages = ::testing::internal::GetCapturedStderr();
    // The message is searched for and not compared whole, since the writers may add lines of their
    // own.
    EXPECT_NE(messages.find("_writeImage: error: unable to write '" + path + "'\n"), std::string::npos);
    EXPECT_EQ(readBytes(path), "stored exam image");
    // A temporary is named after its target with a leading dot, so an empty list shows that it was
    // removed.
    EXPECT_EQ(scratchFilesStartingWith(std::string(".") + c.name), std::vector<std::string>());
    EXPECT_EQ(image.get()->streamMode, IMAGE_STREAM_CLOSED);
    EXPECT_EQ(image.get()->streamState, nullptr);
  }
}

TEST(ImageWrite, SuccessReplacesTheFileAndKeepsItsPermissions) {
  std::vector<uint16_t> data(6, 9);
  const std::string path = scratch("replaced.kes"), fresh = scratch("fresh.kes.gz");
  writeBytes(path, "old");
  chmod(path.c_str(), 0640);
  // An existing file would lend its permissions to the new one, so it has to go for the default
  // mode to show.
  std::remove(fresh.c_str());
  LentImage image(3, 2, 1, 1, 2, WK_FIXED, SGN_UNSIGNED, data.data());
  ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
  ASSERT_EQ(_writeImage(image.get(), fresh.c_str()), 0);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // A Kestrane header of 256 bytes is followed by 3 x 2 voxels of 2 bytes.
  EXPECT_EQ(info.st_size, 256 + 12);
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);  // a new compressed file is the owner's
  EXPECT_EQ(scratchFilesStartingWith(".replaced.kes"), std::vector<std::string>());

  // writeKestrane on its own also puts its file in place.
  std::remove(path.c_str());
  // writeKestrane reports success with 1, where _writeImage gives 0.
  EXPECT_EQ(writeKestrane(path.c_str(), image.get()), 1);
  EXPECT_EQ(readBytes(path).size(), 256u + 12u);
  EXPECT_EQ(image.get()->streamState, nullptr);
}

// A device is written in place; a link stays a link, and the file it leads
// to receives the image (replaced whole: see test_stored_files).
TEST(ImageWrite, DevicesAreWrittenInPlaceAndLinksStay) {
  std::vector<uint16_t> data(6, 9);
  LentImage image(3, 2, 1, 1, 2, WK_FIXED, SGN_UNSIGNED, data.data());
  ::testing::internal::CaptureStderr();
  // The name has no known ending, so a warning is expected; it is captured and dropped.
  EXPECT_EQ(_writeImage(image.get(), "/dev/null"), 0);
  ::testing::internal::GetCapturedStderr();
  struct stat info;
  // Moving a finished temporary over the name would have left a regular file here, so the node
  // must still be a character device.
  ASSERT_EQ(lstat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));

  const std::string target = scratch("linked-target.kes"), link = scratch("link.kes");
  writeBytes(target, "old");
  // symlink fails when the name exists, so a link from an earlier run is removed first.
  std::remove(link.c_str());
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(_writeImage(image.get(), link.c_str()), 0);
  // lstat looks at the link itself; stat would follow it and say nothing about whether the link
  // survived.
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(readBytes(target).size(), 256u + 12u);
}

TEST(ImageWrite, UnopenableTargetIsReported) {
  uint8_t voxel = 0;
  LentImage image(1, 1, 1, 1, 1, WK_FIXED, SGN_UNSIGNED, &voxel);
  const std::string path = scratch("no/such/folder/out.kes");
  ::testing::internal::CaptureStderr();
  // The writer's own message comes first, then the two of _writeImage, the last with the system's
  // reason. The comparison is exact, so their order counts.
  EXPECT_EQ(_writeImage(image.get(), path.c_str()), -3);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "writeKestrane: error: unable to open file '" + path + "'\n_writeImage: error: unable to write '" +
                path + "'\n_writeImage: error: cannot make a temporary file beside '" + path +
                "': No such file or directory\n");
}

}  // namespace
