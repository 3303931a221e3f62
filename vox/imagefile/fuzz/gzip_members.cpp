// Fuzzes the member-by-member gzip reader directly: the member walk, the
// size fields, inflation into whole-member runs and the partial reads, line
// reads and seeks that header parsers make.  Inputs it does not take as its
// own are left alone (zlib reads those).
#include "vox/Parallel.h"
#include "vox/imagefile/GzipMembers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Whole reads above this are not made: a member may claim up to 1032 times
// its size, and the fuzzer's memory limit is not what is being tested.
constexpr long long kLargest = 1 << 22;

const std::string &inputPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/lumivex-fuzz-gzip-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vox::setThreadCount(size % 2 ? 1 : 3);
  const std::string &path = inputPath();
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  GzipMemberReader *reader = gzipMemberReaderOpen(fd, static_cast<long long>(size));
  close(fd);
  if (reader == nullptr) return 0;
  const long long total = gzipMemberReaderSize(reader);
  char line[300];
  gzipMemberReaderGets(reader, line, size % 2 ? 5 : static_cast<int>(sizeof line));
  gzipMemberReaderSeek(reader, static_cast<long long>(size % 7), SEEK_CUR);
  if (total <= kLargest) {
    std::vector<char> all(static_cast<size_t>(total) + 16);
    gzipMemberReaderSeek(reader, 0, SEEK_SET);
    gzipMemberReaderRead(reader, all.data(), size % 3 ? all.size() : all.size() / 3);
    gzipMemberReaderRead(reader, all.data(), all.size());
  }
  gzipMemberReaderError(reader);
  gzipMemberReaderClose(reader);
  return 0;
}
