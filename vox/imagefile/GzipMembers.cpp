// Multi-member gzip written and read through libdeflate; see GzipMembers.h.
#include "vox/imagefile/GzipMembers.h"

#include "vox/Parallel.h"
#include "vox/imagefile/ImageIO.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kLevel = 6;
// Fixed part of our member header: ID1 ID2 CM FLG MTIME(4) XFL OS, XLEN, then
// the subfield 'L' 'x' with LEN 4 and the member's size.
constexpr size_t kHeaderBytes = 10 + 2 + 8;
// The CRC-32 of the uncompressed bytes and their count, four bytes each.
constexpr size_t kTrailerBytes = 8;
// Bits of the FLG byte in a gzip header; those for extra field, name, comment and header CRC
// announce optional parts that parseMember has to step over.
constexpr unsigned char kFlagText = 1, kFlagHeaderCrc = 2, kFlagExtra = 4, kFlagName = 8,
                        kFlagComment = 16;

// Stores the low 16 bits, least significant byte first, and ignores the higher ones. put32 relies
// on this: 0x12345678 becomes 78 56 34 12.
void put16(unsigned char* p, uint32_t v)
{
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v)
{
  put16(p, v);
  put16(p + 2, v >> 16);
}

uint32_t get16(const unsigned char* p)
{
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t get32(const unsigned char* p)
{
  return get16(p) | get16(p + 2) << 16;
}

struct CompressorDeleter
{
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

struct DecompressorDeleter
{
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One of each per thread: libdeflate's objects are not shared between threads.
libdeflate_compressor* threadCompressor()
{
  // Made on a thread's first call and freed when the thread ends. The pointer is null if the
  // allocation failed, so callers must test it.
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
    libdeflate_alloc_compressor(kLevel));
  return compressor.get();
}

libdeflate_decompressor* threadDecompressor()
{
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
    libdeflate_alloc_decompressor());
  return decompressor.get();
}

// Repeats the call because write may accept fewer bytes than offered. On false, errno holds the
// reason, which flushQueue passes to fail.
bool writeAllBytes(int fd, const unsigned char* bytes, size_t length)
{
  while (length > 0) {
    // Each request is limited to 1 GiB, so the count stays well inside the range of ssize_t.
    const ssize_t n = ::write(fd, bytes, std::min<size_t>(length, size_t(1) << 30));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so one is supplied here in place of a stale value.
      if (n == 0)
        errno = EIO;
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// One member to compress: bytes the writer owns, or a run of the caller's
// buffer during one write call.
struct PendingMember
{
  std::vector<unsigned char> owned;
  // When set, points into the buffer passed to GzipMemberWriter::write and is valid only during
  // that call.
  const unsigned char* view = nullptr;
  size_t length = 0;

  const unsigned char* bytes() const { return view != nullptr ? view : owned.data(); }
};

// Compresses `in` into a whole gzip member in `out`; false on failure.
bool compressMember(const unsigned char* in, size_t length, std::vector<unsigned char>& out)
{
  libdeflate_compressor* compressor = threadCompressor();
  if (compressor == nullptr)
    return false;
  // With an output area of this size the compressor cannot run out of room, even on data that do
  // not shrink.
  const size_t bound = libdeflate_deflate_compress_bound(compressor, length);
  out.resize(kHeaderBytes + bound + kTrailerBytes);
  unsigned char* p = out.data();
  const size_t deflated =
    libdeflate_deflate_compress(compressor, in, length, p + kHeaderBytes, bound);
  if (deflated == 0)
    return false;
  // The size covers header and trailer: 100 deflated bytes make a member of 20 + 100 + 8 = 128. It
  // has to fit the 32-bit subfield, by which the reader finds the next member without inflating
  // this one.
  const size_t total = kHeaderBytes + deflated + kTrailerBytes;
  if (total > UINT32_MAX)
    return false;
  // The extra field is the sole optional part announced; its length, 8, fills the last two bytes.
  // The time stamp is zero, so the output does not depend on when it was written.
  const unsigned char fixed[12] = {0x1f, 0x8b, 8, kFlagExtra, 0, 0, 0, 0, 0, 3, 8, 0};
  std::memcpy(p, fixed, sizeof fixed);
  p[12] = 'L';
  p[13] = 'x';
  put16(p + 14, 4);
  put32(p + 16, static_cast<uint32_t>(total));
  // Checksum and length describe the uncompressed input, not the deflated bytes; inflateMember
  // compares its result with both.
  put32(p + kHeaderBytes + deflated, libdeflate_crc32(0, in, length));
  put32(p + kHeaderBytes + deflated + 4, static_cast<uint32_t>(length));
  // Cuts off the unused part of the worst-case bound, since flushQueue writes the vector's whole
  // size.
  out.resize(total);
  return true;
}

} // namespace

// Cuts the byte stream into members. Small writes gather in open, and finished members wait in
// queue until there is one for each thread; flushQueue then compresses them in parallel and writes
// them in order. The first failure is kept, and nothing more is written after it.
struct GzipMemberWriter
{
  // Owned by the writer and closed in gzipMemberWriterClose.
  int fd = -1;
  bool failed = false;
  int error = 0; // errno of the first failure, handed to the caller with it
  // Tells gzipMemberWriterClose whether an empty member is still needed to make a valid file.
  bool wroteMember = false;
  std::vector<unsigned char> open; // the member being filled by small writes
  std::vector<PendingMember> queue;
  // Kept between flushes and never shortened, so that the compressed buffers can be used again.
  std::vector<std::vector<unsigned char>> outputs;

  // Later reasons are dropped, because the first one is the cause to report. A reason of 0 becomes
  // EIO, so a failure always has an error number.
  void fail(int reason)
  {
    if (!failed)
      error = reason != 0 ? reason : EIO;
    failed = true;
  }

  size_t batch() const { return static_cast<size_t>(std::max(1, vox::threadCount())); }

  // Compresses the queued members side by side and writes them in order.
  void flushQueue()
  {
    if (queue.empty())
      return;
    if (!failed) {
      if (outputs.size() < queue.size())
        outputs.resize(queue.size());
      // One char per member, not vector<bool>: the threads set their entries at the same time, and
      // packed bits would share bytes.
      std::vector<char> ok(queue.size(), 0);
      try {
        vox::parallelFor(queue.size(), 1, [&](size_t k, size_t) {
          ok[k] = compressMember(queue[k].bytes(), queue[k].length, outputs[k]);
        });
      } catch (...) {
        // Any exception from the parallel part, such as a failed allocation, is recorded as lack
        // of memory, and the loop below then writes nothing.
        fail(ENOMEM);
      }
      // Writing starts when the whole batch is compressed and follows the queue's order, because
      // the members' inflated contents are joined in file order.
      for (size_t k = 0; k < queue.size() && !failed; ++k) {
        if (!ok[k])
          fail(ENOMEM);
        else if (!writeAllBytes(fd, outputs[k].data(), outputs[k].size()))
          fail(errno);
      }
      wroteMember = true;
    }
    // Emptied after a failure too, so that no view into a caller's buffer stays behind.
    queue.clear();
  }

  void queueMember(PendingMember&& member)
  {
    // Flushing at a full batch also bounds the uncompressed data that can wait in the queue.
    queue.push_back(std::move(member));
    if (queue.size() >= batch())
      flushQueue();
  }

  void closeOpenMember()
  {
    PendingMember member;
    // The length is taken before the swap, which empties open. The swap hands the bytes over
    // without copying and leaves open without capacity, so write reserves it again.
    member.length = open.size();
    member.owned.swap(open);
    queueMember(std::move(member));
    open.clear();
  }

  void write(const unsigned char* bytes, size_t length)
  {
    if (length >= GZIP_MEMBER_BYTES) {
      // A large write begins members of its own: a header written before it
      // stays a small member, and the data are compressed straight from the
      // caller's buffer.
      if (!open.empty())
        closeOpenMember();
      // Cuts whole members from the front. A write of two and a half member sizes queues two
      // views, and the remaining half is copied into open below.
      while (length >= GZIP_MEMBER_BYTES) {
        PendingMember member;
        member.view = bytes;
        member.length = GZIP_MEMBER_BYTES;
        queueMember(std::move(member));
        bytes += GZIP_MEMBER_BYTES;
        length -= GZIP_MEMBER_BYTES;
      }
      flushQueue(); // the views must not outlive this call
    }
    while (length > 0) {
      if (open.capacity() < GZIP_MEMBER_BYTES)
        open.reserve(GZIP_MEMBER_BYTES);
      // Fills the open member up to its limit at most. It is closed as soon as it is full, so open
      // has free room whenever this line runs.
      const size_t take = std::min(length, GZIP_MEMBER_BYTES - open.size());
      open.insert(open.end(), bytes, bytes + take);
      bytes += take;
      length -= take;
      if (open.size() == GZIP_MEMBER_BYTES)
        closeOpenMember();
    }
  }
};

// Takes over fd: when the writer cannot be allocated, the descriptor is closed here, so the caller
// must not close it again after a failure.
extern "C" GzipMemberWriter* gzipMemberWriterOpen(int fd)
{
  if (fd < 0)
    return nullptr;
  GzipMemberWriter* writer = new (std::nothrow) GzipMemberWriter;
  if (writer == nullptr) {
    ::close(fd);
    return nullptr;
  }
  writer->fd = fd;
  return writer;
}

// Accepts the whole length or reports 0. A return of length does not mean that the bytes have
// reached the file, since they may wait in open or in the queue; a failure can therefore appear in
// a later call or at the close.
extern "C" size_t gzipMemberWriterWrite(GzipMemberWriter* writer, const void* buffer, size_t length)
{
  if (writer == nullptr)
    return 0;
  if (!writer->failed) {
    try {
      writer->write(static_cast<const unsigned char*>(buffer), length);
    } catch (...) {
      writer->fail(ENOMEM);
      // Entries may still point into the caller's buffer, which is not ours after the return.
      writer->queue.clear();
    }
  }
  if (!writer->failed)
    return length;
  // Set on each call after a failure, so that the caller sees the first reason and not a later
  // errno.
  errno = writer->error;
  return 0;
}

// Must be called to complete the file, as the last member may still be waiting. Whatever the
// outcome, the descriptor is closed and the writer deleted.
extern "C" int gzipMemberWriterClose(GzipMemberWriter* writer)
{
  if (writer == nullptr)
    return -1;
  try {
    // An empty file still gets one (empty) member, as zlib writes it.
    if (!writer->open.empty() || (!writer->wroteMember && writer->queue.empty()))
      writer->closeOpenMember();
    writer->flushQueue();
  } catch (...) {
    writer->fail(ENOMEM);
  }
  if (::close(writer->fd) != 0)
    writer->fail(errno);
  const bool ok = !writer->failed;
  // Copied out before the delete; errno is set last so that the cleanup cannot change it.
  const int error = writer->error;
  delete writer;
  if (ok)
    return 0;
  errno = error;
  return -1;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Place and checks of one member, taken from its header and trailer without inflating it. The
// inflated offset is filled in by gzipMemberReaderOpen, which adds up the sizes.
struct Member
{
  size_t deflateOffset; // in the file
  size_t deflateBytes;
  uint32_t crc;
  uint64_t inflatedOffset; // in the inflated stream
  uint32_t inflatedBytes;
};

// Parses the member starting at `offset`; false when it is not one of ours
// or does not fit the file.
bool parseMember(const unsigned char* file, size_t fileSize, size_t offset, Member& member,
                 size_t& memberBytes)
{
  // The caller must pass an offset within the file, or the subtraction would wrap.
  const size_t rest = fileSize - offset;
  if (rest < kHeaderBytes + kTrailerBytes)
    return false;
  const unsigned char* p = file + offset;
  if (p[0] != 0x1f || p[1] != 0x8b || p[2] != 8)
    return false;
  const unsigned char flags = p[3];
  // The size stands in the extra field, so a member without one cannot be used. The bits of 0xe0
  // are reserved in gzip, and a header that sets them may hold parts unknown here.
  if (!(flags & kFlagExtra) || (flags & 0xe0))
    return false;
  const size_t extraBytes = get16(p + 10);
  if (12 + extraBytes > rest)
    return false;
  // Our size subfield, wherever it stands among the subfields.
  size_t total = 0;
  // Each subfield is two identifying bytes, a 16-bit length and that many bytes of content. Others
  // are stepped over, and one that reaches past the extra field rejects the member.
  for (size_t at = 12; at + 4 <= 12 + extraBytes;) {
    const size_t fieldBytes = get16(p + at + 2);
    if (at + 4 + fieldBytes > 12 + extraBytes)
      return false;
    if (p[at] == 'L' && p[at + 1] == 'x' && fieldBytes == 4)
      total = get32(p + at + 4);
    at += 4 + fieldBytes;
  }
  size_t header = 12 + extraBytes;
  // Name and comment follow the extra field in this order, each ended by a zero byte. header stays
  // at most rest, because the zero is searched within the member's remaining bytes, so the length
  // given to memchr cannot wrap.
  for (unsigned char text : {kFlagName, kFlagComment}) {
    if (!(flags & text))
      continue;
    const void* end = std::memchr(p + header, 0, rest - header);
    if (end == nullptr)
      return false;
    header = static_cast<size_t>(static_cast<const unsigned char*>(end) - p) + 1;
  }
  // The 16-bit header checksum is stepped over without being compared.
  if (flags & kFlagHeaderCrc)
    header += 2;
  (void)kFlagText;
  // A total of 0 means that no size subfield was found. The lower limit keeps the subtraction for
  // deflateBytes from wrapping: with the writer's 20-byte header, total must be at least 28.
  if (total == 0 || total > rest || total < header + kTrailerBytes)
    return false;
  member.deflateOffset = offset + header;
  member.deflateBytes = total - header - kTrailerBytes;
  member.crc = get32(p + total - 8);
  member.inflatedBytes = get32(p + total - 4);
  // deflate expands at most 1032 times: a larger claim is a damaged member.
  if (member.inflatedBytes / IMAGE_DEFLATE_MAX_RATIO > member.deflateBytes)
    return false;
  memberBytes = total;
  return true;
}

// Inflates one member into out (exactly its inflated size); false when the
// member is damaged.
bool inflateMember(const unsigned char* file, const Member& member, unsigned char* out)
{
  libdeflate_decompressor* decompressor = threadDecompressor();
  if (decompressor == nullptr)
    return false;
  size_t in = 0, got = 0;
  const libdeflate_result result =
    libdeflate_deflate_decompress_ex(decompressor, file + member.deflateOffset, member.deflateBytes,
                                     out, member.inflatedBytes, &in, &got);
  // Success alone is not enough: as the produced size is asked for, libdeflate also succeeds with
  // less output than the buffer holds. All input must be used, the promised size reached and the
  // checksum equal.
  return result == LIBDEFLATE_SUCCESS && in == member.deflateBytes && got == member.inflatedBytes &&
         libdeflate_crc32(0, out, got) == member.crc;
}

} // namespace

// Holds the whole compressed file and a table of its members, so that any position can be reached
// by inflating just the members it needs. read sends whole members directly to the caller and
// takes parts from the cache; gets works from the cache alone.
struct GzipMemberReader
{
  std::vector<unsigned char> file;
  // Sorted by inflated offset and not empty once the reader is open; memberAt depends on both.
  std::vector<Member> members;
  uint64_t total = 0;
  // Offset in the inflated stream. A seek may place it beyond total.
  uint64_t position = 0;
  bool error = false;
  // The member last inflated for a partial read.
  size_t cached = SIZE_MAX;
  std::vector<unsigned char> cache;

  size_t memberAt(uint64_t offset) const
  {
    // Finds the first member that begins after offset and steps back one. With members at 0, 100
    // and 250, offset 100 gives index 2, less one: the member at 100. The first member begins at
    // 0, so the result cannot fall below 0.
    auto it = std::upper_bound(members.begin(), members.end(), offset,
                               [](uint64_t o, const Member& m) { return o < m.inflatedOffset; });
    return static_cast<size_t>(it - members.begin()) - 1;
  }

  bool loadCache(size_t index)
  {
    if (cached == index)
      return true;
    // Marked invalid before the cache is overwritten, so that a damaged member or a failed resize
    // cannot leave old bytes under a valid index.
    cached = SIZE_MAX;
    cache.resize(members[index].inflatedBytes);
    if (!inflateMember(file.data(), members[index], cache.data()))
      return false;
    cached = index;
    return true;
  }

  size_t read(unsigned char* out, size_t length)
  {
    size_t done = 0;
    while (done < length && position < total && !error) {
      size_t index = memberAt(position);
      const Member& m = members[index];
      const uint64_t within = position - m.inflatedOffset;
      // Taken when the position is at a member's start and the whole member fits. With members of
      // 100, 100 and 50 bytes and a length of 220, two are inflated in place and the last 20 bytes
      // come through the cache.
      if (within == 0 && length - done >= m.inflatedBytes) {
        // Whole members straight into the caller's buffer, side by side.
        size_t last = index;
        uint64_t bytes = 0;
        while (last < members.size() && bytes + members[last].inflatedBytes <= length - done)
          bytes += members[last++].inflatedBytes;
        std::vector<char> ok(last - index, 0);
        unsigned char* base = out + done;
        const uint64_t start = m.inflatedOffset;
        // Each member's target follows from its inflated offset, so the threads write to separate
        // parts of the buffer.
        vox::parallelFor(last - index, 1, [&](size_t k, size_t) {
          const Member& w = members[index + k];
          ok[k] = inflateMember(file.data(), w, base + (w.inflatedOffset - start));
        });
        // Counts the members up to the first damaged one. Later ones may have been inflated into
        // the buffer, but they are not part of the returned length.
        for (size_t k = 0; k < ok.size(); ++k) {
          if (!ok[k]) {
            error = true;
            break;
          }
          done += members[index + k].inflatedBytes;
          position += members[index + k].inflatedBytes;
        }
        continue;
      }
      if (!loadCache(index)) {
        error = true;
        break;
      }
      // Stops at the end of the cached member; the loop then looks up the next one.
      const size_t take = static_cast<size_t>(
        std::min<uint64_t>(length - done, m.inflatedBytes - within));
      std::memcpy(out + done, cache.data() + within, take);
      done += take;
      position += take;
    }
    if (done < length)
      error = true; // gzread's end-of-file: a short read marks the stream
    return done;
  }

  char* gets(char* buffer, int size)
  {
    if (buffer == nullptr || size < 1)
      return nullptr;
    int n = 0;
    // One place is kept for the final zero. The loop carries on into the next member when a line
    // crosses the boundary between two.
    while (n < size - 1 && position < total) {
      const size_t index = memberAt(position);
      if (!loadCache(index)) {
        // Characters copied before the damaged member are still returned as a line, with the error
        // mark set.
        error = true;
        break;
      }
      const Member& m = members[index];
      const size_t within = static_cast<size_t>(position - m.inflatedOffset);
      const size_t avail = std::min<size_t>(m.inflatedBytes - within, static_cast<size_t>(size - 1 - n));
      const unsigned char* from = cache.data() + within;
      const void* newline = std::memchr(from, '\n', avail);
      const size_t take =
        newline ? static_cast<size_t>(static_cast<const unsigned char*>(newline) - from) + 1 : avail;
      std::memcpy(buffer + n, from, take);
      n += static_cast<int>(take);
      position += take;
      if (newline)
        break;
    }
    if (n == 0) {
      error = true; // gzgets' end-of-file
      return nullptr;
    }
    buffer[n] = '\0';
    return buffer;
  }
};

// Null means that the file is to be read another way. For this reason fd is read with pread, which
// leaves its file position alone, and is neither kept nor closed here.
extern "C" GzipMemberReader* gzipMemberReaderOpen(int fd, long long fileSize)
{
  if (fd < 0 || fileSize < static_cast<long long>(kHeaderBytes + kTrailerBytes))
    return nullptr;
  if (static_cast<unsigned long long>(fileSize) > SIZE_MAX)
    return nullptr;
  // A look at the first header before reading the whole file.
  unsigned char first[kHeaderBytes];
  // Stricter than parseMember: the size subfield must come first in the extra field, as
  // compressMember writes it.
  bool ours = ::pread(fd, first, sizeof first, 0) == static_cast<ssize_t>(sizeof first) &&
              first[0] == 0x1f && first[1] == 0x8b && first[2] == 8 && (first[3] & kFlagExtra) &&
              first[12] == 'L' && first[13] == 'x';
  if (!ours)
    return nullptr;
  std::unique_ptr<GzipMemberReader> reader(new (std::nothrow) GzipMemberReader);
  if (!reader)
    return nullptr;
  try {
    reader->file.resize(static_cast<size_t>(fileSize));
    size_t got = 0;
    while (got < reader->file.size()) {
      const ssize_t n = ::pread(fd, reader->file.data() + got, reader->file.size() - got,
                                static_cast<off_t>(got));
      if (n < 0 && errno == EINTR)
        continue;
      // A return of 0 means that the file is shorter than fileSize claims.
      if (n <= 0)
        return nullptr;
      got += static_cast<size_t>(n);
    }
    // Walks from member to member by their stored sizes. The members must fill the file exactly:
    // foreign bytes at the end also lead to null.
    for (size_t offset = 0; offset < reader->file.size();) {
      Member member{};
      size_t bytes = 0;
      if (!parseMember(reader->file.data(), reader->file.size(), offset, member, bytes))
        return nullptr; // not ours from here on: zlib reads the file
      member.inflatedOffset = reader->total;
      reader->total += member.inflatedBytes;
      // An empty member would share its inflated offset with the next one, and a read at that
      // offset must find data.
      if (member.inflatedBytes > 0)
        reader->members.push_back(member);
      offset += bytes;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (reader->members.empty()) {
    // Only empty members: nothing to read, but a valid file.
    reader->members.push_back(Member{0, 0, 0, 0, 0});
  }
  // From here on the caller owns the reader and ends it with gzipMemberReaderClose.
  return reader.release();
}

extern "C" size_t gzipMemberReaderRead(GzipMemberReader* reader, void* buffer, size_t length)
{
  if (reader == nullptr || buffer == nullptr)
    return 0;
  // Callers use C linkage, so exceptions are turned into the error mark here.
  try {
    return reader->read(static_cast<unsigned char*>(buffer), length);
  } catch (...) {
    reader->error = true;
    return 0;
  }
}

extern "C" char* gzipMemberReaderGets(GzipMemberReader* reader, char* buffer, int size)
{
  if (reader == nullptr)
    return nullptr;
  try {
    return reader->gets(buffer, size);
  } catch (...) {
    reader->error = true;
    return nullptr;
  }
}

// Just sets the position; inflating waits for the next read. A target beyond the end is accepted,
// and reading there yields nothing. SEEK_END is refused.
extern "C" long long gzipMemberReaderSeek(GzipMemberReader* reader, long long offset, int whence)
{
  if (reader == nullptr)
    return -1;
  long long target = offset;
  if (whence == SEEK_CUR)
    target += static_cast<long long>(reader->position);
  else if (whence != SEEK_SET)
    return -1;
  if (target < 0)
    return -1;
  reader->position = static_cast<uint64_t>(target);
  return target;
}

extern "C" long long gzipMemberReaderTell(const GzipMemberReader* reader)
{
  return reader != nullptr ? static_cast<long long>(reader->position) : -1;
}

extern "C" long long gzipMemberReaderSize(const GzipMemberReader* reader)
{
  return reader != nullptr ? static_cast<long long>(reader->total) : -1;
}

extern "C" int gzipMemberReaderError(const GzipMemberReader* reader)
{
  return reader != nullptr && reader->error ? 1 : 0;
}

// Releases the file's copy and the cache; the descriptor given to gzipMemberReaderOpen remains the
// caller's.
extern "C" void gzipMemberReaderClose(GzipMemberReader* reader)
{
  delete reader;
}
