// Named ".gz" files are written as multi-member gzip compressed by libdeflate
// on worker threads and read back member by member.  Every other gzip reader
// must see one ordinary stream, files of other writers must read as they
// always did, and damaged files must fail cleanly.
#include "vox/Parallel.h"
#include "vox/imagefile/GzipMembers.h"
#include "vox/imagefile/ImageIO.h"
#include "vox/imagefile/KestraneFormat.h"

#include "ImageFileTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

using namespace imagefile_testing;

namespace {

// The destructor puts the count back to 0 on the way out of a test, also when a failed ASSERT
// returns early, so a count set in one test does not carry over into the next.
struct ThreadCountGuard
{
  ~ThreadCountGuard() { vox::setThreadCount(0); }
};

// A float volume of smooth values with some noise: compressible, but not
// trivially, and large enough for several members.
ImagePtr makeFloatImage(uint32_t x, uint32_t y, uint32_t z)
{
  ImagePtr image(_initImage());
  image->xdim = x;
  image->ydim = y;
  image->zdim = z;
  image->wordSize = 4;
  image->wordKind = WK_FLOAT;
  image->sign = SGN_SIGNED;
  image->byteOrder = _getMachineByteOrder();
  const size_t n = size_t(x) * y * z;
  float* data = static_cast<float*>(imageAlloc(n * sizeof(float)));
  uint32_t state = 12345;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32 by definition and the seed is fixed, so each run gets
    // the same voxels.
    state = state * 1103515245u + 12345u;
    // The ramp repeats in every slice, and the top 8 bits of state add noise in [0, 1). With x = y
    // = 160, voxel 161 is column 1 of row 1 and gets 1 + 0.5 plus its noise.
    data[i] = static_cast<float>((i % x) + (i / x % y) * 0.5) + static_cast<float>(state >> 24) / 256.f;
  }
  image->data = data;
  return image;
}

size_t dataBytes(const _image* image)
{
  size_t size = 0;
  _imageDataSize(image, &size);
  return size;
}

std::string imageBytes(const _image* image)
{
  return std::string(static_cast<const char*>(image->data), dataBytes(image));
}

// The whole inflated stream through zlib's gzread.
std::string zlibGunzip(const std::string& path)
{
  gzFile file = gzopen(path.c_str(), "rb");
  std::string out;
  if (file == nullptr)
    return out;
  char buffer[1 << 16];
  int n;
  // gzread gives 0 at the end and -1 on an error, and both end the loop, so an error shows only as
  // a string that differs from the expected one.
  while ((n = gzread(file, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  gzclose(file);
  return out;
}

std::string commandOutput(const std::string& command)
{
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr)
    return out;
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  pclose(pipe);
  return out;
}

ImagePtr readImage(const std::string& path, int* error, int* dataStatus)
{
  // When the header gives no record, dataStatus becomes 0, which is neither the 1 of a good read
  // nor the -1 of a failed one.
  ImagePtr image(_readImageHeaderAndGetError(path.c_str(), error));
  *dataStatus = image ? _readImageBuffer(image.get()) : 0;
  return image;
}

// Offsets of the gzip members of a file of ours, found through their size
// fields.
std::vector<size_t> memberOffsets(const std::string& bytes)
{
  std::vector<size_t> offsets;
  // Twenty bytes are the 10 of the fixed gzip header, 2 for the length of the extra field, 4 for
  // the subfield's id and length and 4 for the member size, so p[19] is the last byte looked at.
  for (size_t at = 0; at + 20 <= bytes.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    if (p[0] != 0x1f || p[1] != 0x8b || p[12] != 'L' || p[13] != 'x')
      break;
    offsets.push_back(at);
    // The size is little-endian and counts the whole member, header and trailer included, so it
    // leads straight to the next one: the bytes 10 27 00 00 in hexadecimal mean 10000 bytes
    // onward.
    at += size_t(p[16]) | size_t(p[17]) << 8 | size_t(p[18]) << 16 | size_t(p[19]) << 24;
  }
  return offsets;
}

} // namespace

TEST(GzipMembers, EveryReaderSeesTheSameImage)
{
  ThreadCountGuard guard;
  vox::setThreadCount(4);
  ImagePtr image = makeFloatImage(160, 160, 50); // 5 MB: header member and three data members
  const std::string path = scratch("members.kes.gz");
  ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);

  const std::string file = readBytes(path);
  const std::vector<size_t> members = memberOffsets(file);
  ASSERT_EQ(members.size(), 4u) << "header and ceil(5 MB / member size) data members";
  // The first member starts at 0, so members[1] is also the length in bytes of the header member.
  EXPECT_LT(members[1], 300u) << "the header is a small member of its own";

  // Our reader, zlib, python3's gzip and gzip(1) all see header then data.
  int error = 0, status = 0;
  ImagePtr back = readImage(path, &error, &status);
  ASSERT_TRUE(back);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(imageBytes(back.get()), imageBytes(image.get()));

  const std::string inflated = zlibGunzip(path);
  // A Kestrane header fills a multiple of 256 bytes, so header and voxels together leave the same
  // remainder as the voxels alone. Here 5,120,000 is 20,000 x 256 and both remainders are 0.
  ASSERT_EQ(inflated.size() % 256, dataBytes(image.get()) % 256);
  const std::string header = inflated.substr(0, inflated.size() - dataBytes(image.get()));
  EXPECT_EQ(header.compare(0, 12, "#KESTRANE-4#"), 0);
  EXPECT_EQ(inflated.substr(header.size()), imageBytes(image.get()));
  std::string python;
  ASSERT_TRUE(pythonGunzip(path, &python));
  EXPECT_EQ(python, inflated);
  EXPECT_EQ(commandOutput("gzip -dc '" + path + "'"), inflated);
}

TEST(GzipMembers, BytesDoNotDependOnTheThreadCount)
{
  ThreadCountGuard guard;
  // These are 4,587,520 bytes of voxels, enough for more than one data member, so the threads have
  // work to share.
  ImagePtr image = makeFloatImage(128, 128, 70);
  std::string first;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    vox::setThreadCount(threads);
    const std::string path = scratch("threads" + std::to_string(threads) + ".kes.gz");
    ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
    const std::string bytes = readBytes(path);
    if (first.empty())
      first = bytes;
    EXPECT_EQ(bytes, first);
    int error = 0, status = 0;
    ImagePtr back = readImage(path, &error, &status);
    ASSERT_TRUE(back);
    EXPECT_EQ(imageBytes(back.get()), imageBytes(image.get()));
  }
}

TEST(GzipMembers, FilesOfOtherWritersReadAsBefore)
{
  ImagePtr image = makeFloatImage(64, 40, 30);
  const std::string plain = scratch("other.kes");
  ASSERT_EQ(_writeImage(image.get(), plain.c_str()), 0);
  const std::string kes = readBytes(plain);
  struct Case
  {
    const char* name;
    std::string command; // makes the file from the plain one
  };
  const Case cases[] = {
    {"zlib.kes.gz", ""},
    {"gzip9.kes.gz", "gzip -9 -c '" + plain + "' > '" + scratch("gzip9.kes.gz") + "'"},
    {"python.kes.gz", "python3 -c \"import gzip,sys; open(sys.argv[2],'wb').write(gzip.compress(open(sys.argv[1],'rb').read(), 1))\" '" +
                        plain + "' '" + scratch("python.kes.gz") + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch(c.name);
    if (c.command.empty())
      writeGzip(path, kes);
    else
      ASSERT_EQ(std::system(c.command.c_str()), 0);
    int error = 0, status = 0;
    ImagePtr back = readImage(path, &error, &status);
    ASSERT_TRUE(back);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(imageBytes(back.get()), imageBytes(image.get()));
  }
}

TEST(GzipMembers, DamagedFilesFailCleanly)
{
  ThreadCountGuard guard;
  vox::setThreadCount(4);
  ImagePtr image = makeFloatImage(160, 160, 30);
  const std::string good = scratch("good.kes.gz");
  ASSERT_EQ(_writeImage(image.get(), good.c_str()), 0);
  const std::string bytes = readBytes(good);
  const std::vector<size_t> members = memberOffsets(bytes);
  ASSERT_GE(members.size(), 3u);

  struct Case
  {
    const char* name;
    std::string bytes;
    int headerError; // of _readImageHeaderAndGetError
  };
  // A gzip member ends with its inflated length in four little-endian bytes, so the four bytes
  // before members[1] are that field of the header member. Setting them to ff makes it claim
  // 4,294,967,295 bytes.
  std::string flipped = bytes, cut = bytes.substr(0, bytes.size() - 1000), huge = bytes;
  // The header member and the first data member stay intact, so opening still works and the damage
  // is met only when the voxels are inflated.
  flipped[members[2] + 5000] ^= 0x55; // inside the second data member
  // A member claiming to inflate to 4 GB from a few bytes.
  huge[members[1] - 4] = huge[members[1] - 3] = huge[members[1] - 2] = huge[members[1] - 1] = '\xff';
  // The flipped and cut files keep their header and open with 0; the header-only file states
  // 3,072,000 bytes of voxels, holds none, and is refused on opening.
  const Case cases[] = {
    {"flipped.kes.gz", flipped, 0},
    {"cut.kes.gz", cut, 0},
    {"header-only.kes.gz", bytes.substr(0, members[1]), -3},
    {"huge-isize.kes.gz", huge, -1}, // left to zlib, which finds no image in it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch(c.name);
    writeBytes(path, c.bytes);
    int error = 0;
    ImagePtr back(_readImageHeaderAndGetError(path.c_str(), &error));
    EXPECT_EQ(error, c.headerError);
    // A record that did open must fail at its voxels and must not keep a partly filled buffer.
    if (back) {
      EXPECT_EQ(_readImageBuffer(back.get()), -1);
      EXPECT_EQ(back->data, nullptr);
    }
  }
}

TEST(GzipMembers, StreamCallsOnTheInflatedBytes)
{
  // Small writes gather into one member; gets, seeks and reads then walk
  // the inflated bytes as zlib's calls do.
  const std::string path = scratch("lines.gz");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  GzipMemberWriter* writer = gzipMemberWriterOpen(fd);
  ASSERT_NE(writer, nullptr);
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text += "line " + std::to_string(i) + "\n";
  for (size_t at = 0; at < text.size(); at += 7)
    ASSERT_EQ(gzipMemberWriterWrite(writer, text.data() + at, std::min<size_t>(7, text.size() - at)),
              std::min<size_t>(7, text.size() - at));
  // Written bytes are gathered in the writer, so the file is read back only after the close has
  // returned 0.
  ASSERT_EQ(gzipMemberWriterClose(writer), 0);
  ASSERT_EQ(zlibGunzip(path), text);

  const int in = ::open(path.c_str(), O_RDONLY);
  // The descriptor is closed straight after the open, so the later calls on the reader have to
  // work without it.
  GzipMemberReader* reader = gzipMemberReaderOpen(in, static_cast<long long>(readBytes(path).size()));
  ::close(in);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(gzipMemberReaderSize(reader), static_cast<long long>(text.size()));
  char line[64];
  ASSERT_NE(gzipMemberReaderGets(reader, line, sizeof line), nullptr);
  EXPECT_STREQ(line, "line 0\n");
  ASSERT_NE(gzipMemberReaderGets(reader, line, 4), nullptr);
  EXPECT_STREQ(line, "lin");
  EXPECT_EQ(gzipMemberReaderSeek(reader, 0, SEEK_SET), 0);
  char all[16];
  EXPECT_EQ(gzipMemberReaderRead(reader, all, 7), 7u);
  EXPECT_EQ(std::string(all, 7), "line 0\n");
  // The offset is 8890 - 4 = 8886, which leaves just "999\n" for the 16-byte read below.
  EXPECT_EQ(gzipMemberReaderSeek(reader, static_cast<long long>(text.size()) - 4, SEEK_SET),
            static_cast<long long>(text.size()) - 4);
  EXPECT_EQ(gzipMemberReaderError(reader), 0);
  EXPECT_EQ(gzipMemberReaderRead(reader, all, sizeof all), 4u);
  EXPECT_EQ(std::string(all, 4), "999\n");
  EXPECT_EQ(gzipMemberReaderError(reader), 1) << "a short read marks the end, as gzeof does";
  gzipMemberReaderClose(reader);
}

TEST(GzipMembers, AnEmptyFileIsOneEmptyMember)
{
  const std::string path = scratch("empty.gz");
  GzipMemberWriter* writer = gzipMemberWriterOpen(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  ASSERT_EQ(gzipMemberWriterClose(writer), 0);
  const std::string bytes = readBytes(path);
  EXPECT_EQ(memberOffsets(bytes).size(), 1u);
  // The string starts as "x" so that the empty result proves the helper stored its output, and not
  // that it left the string alone.
  std::string python = "x";
  ASSERT_TRUE(pythonGunzip(path, &python));
  EXPECT_EQ(python, "");
}
