// What tells one content of a file from another without reading it.
//
// A file written again gets another modification time, and any file
// renamed into place gets a new status-change time (ctime): the rename
// itself stamps it, and nobody can set it back.  So size, modification
// time and change time, to the nanosecond, differ for every file replaced
// through a temporary renamed over it, except in one case: the old and the
// new file both written and renamed within one tick of the coarse clock
// that stamps the times.  The inode tells those two apart, but the inode is
// not stable: file systems such as sshfs without use_ino, or CIFS with
// noserverino, make inode numbers up anew after a remount, and comparing it
// always would call unchanged files changed.
//
// So the inode counts only for an identity taken while the file was
// "recent", its change time not before the clock tick of the moment the
// identity was taken (within a second of it, for IdentifyFile's own clock):
// only then can a replacement share all three times.  An identity taken
// later compares size and times alone and survives a remount; one taken
// while recent is still told from a replacement made in the same tick.  A
// file written again in place (no rename) within that tick keeps its inode
// and its times and is not told apart: the program's own writers replace
// files through a rename.
#pragma once

#include <cstdint>
#include <string>

struct stat;

namespace imagefile {

struct FileIdentity {
  bool exists = false;
  std::uint64_t size = 0;
  // Modification time.
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  // Status-change time (a rename into place sets it).
  std::int64_t changeSeconds = 0;
  long changeNanoseconds = 0;
  std::uint64_t inode = 0;
  // Taken within the tick the file last changed in: the inode is compared.
  bool recent = false;
};

// A time of the clock that stamps a file system's files.
struct FileClock {
  std::int64_t seconds = 0;
  long nanoseconds = 0;
};

// The identity of the file a path names (links followed); `exists` is false
// when it cannot be found.  Recent when its change time is not earlier than
// one second before the coarse real-time clock now (the clock local file
// systems stamp with; the second covers a server's clock and file systems
// that keep whole seconds).
FileIdentity IdentifyFile(const std::string& path);

// The same, recent when its change time is not earlier than `clock`, a time
// read from the same file system's clock before this call (the change time
// of a file just created beside it).
FileIdentity IdentifyFile(const std::string& path, const FileClock& clock);

// The identity of a file's status (as stat or fstat give it), recent as
// for IdentifyFile without a clock.
FileIdentity IdentityOf(const struct stat& info);

// Whether the file now identified as `now` still holds what it held when
// `taken` was identified: both missing, or the same size, modification and
// change times, and, for a recent `taken`, the same inode.
bool SameFile(const FileIdentity& taken, const FileIdentity& now);

// One line of text, "<size> <seconds>.<nanoseconds, nine digits> <change
// seconds>.<nanoseconds>", or "missing": the same text for the same file
// whenever it is taken, another one after any replacement but one within
// the tick of the identity (which only SameFile tells).
std::string FileIdentityText(const FileIdentity& identity);
// What a record keeps of an identity: FileIdentityText, followed by
// " <inode>" for a recent identity.  ParseFileIdentity reads it back (false
// for any other text).
std::string FileIdentityRecord(const FileIdentity& identity);
bool ParseFileIdentity(const std::string& text, FileIdentity& identity);

}  // namespace imagefile
