// What tells one content of a file from another without reading it: its
// size, its modification time to the nanosecond and its inode number.  A
// file written again gets another modification time, and one replaced
// through a temporary renamed over it another inode even within one tick
// of the coarse clock that stamps the times, so a result computed from a
// file can tell whether the file still holds what it was computed from.
#pragma once

#include <cstdint>
#include <string>

namespace imagefile {

struct FileIdentity {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileIdentity& other) const
  {
    return exists == other.exists && size == other.size && seconds == other.seconds &&
           nanoseconds == other.nanoseconds && inode == other.inode;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the file a path names (links followed); `exists` is false
// when it cannot be found.
FileIdentity IdentifyFile(const std::string& path);

// One line of text, "<size> <seconds>.<nanoseconds, nine digits> <inode>",
// or "missing"; equal texts mean equal identities.
std::string FileIdentityText(const FileIdentity& identity);

}  // namespace imagefile
