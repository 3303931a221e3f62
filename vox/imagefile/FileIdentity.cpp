/*
 * Turns a file's stat result into an identity, compares two identities, and writes them as text
 * and reads them back. The public ways to take an identity all end in identityOf, which compares
 * the change time with a clock to decide whether the identity is recent. That flag then steers the
 * rest: SameFile compares inodes only when it is set on the earlier identity, and a record carries
 * an inode only when it is set.
 */
#include "vox/imagefile/FileIdentity.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include <sys/stat.h>

namespace imagefile {

namespace {

// Equal times count as not before: against a clock of 100 s and 500 ns, a change at 100 s and 500
// ns is recent, one at 100 s and 499 ns is not.
bool notBefore(std::int64_t seconds, long nanoseconds, const FileClock& clock)
{
  return seconds > clock.seconds || (seconds == clock.seconds && nanoseconds >= clock.nanoseconds);
}

FileClock coarseClockLessASecond()
{
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  // Only the whole seconds are lowered, so the nanoseconds stay in range without a borrow.
  return FileClock{static_cast<std::int64_t>(now.tv_sec) - 1, static_cast<long>(now.tv_nsec)};
}

FileIdentity identityOf(const struct stat& info, const FileClock& clock)
{
  FileIdentity identity;
  identity.exists = true;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  identity.nanoseconds = static_cast<long>(info.st_mtim.tv_nsec);
  identity.changeSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  identity.changeNanoseconds = static_cast<long>(info.st_ctim.tv_nsec);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.recent = notBefore(identity.changeSeconds, identity.changeNanoseconds, clock);
  return identity;
}

}  // namespace

FileIdentity IdentifyFile(const std::string& path, const FileClock& clock)
{
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return FileIdentity();
  return identityOf(info, clock);
}

FileIdentity IdentifyFile(const std::string& path)
{
  return IdentifyFile(path, coarseClockLessASecond());
}

FileIdentity IdentityOf(const struct stat& info)
{
  return identityOf(info, coarseClockLessASecond());
}

// The arguments are not interchangeable: only the recent flag of `taken` decides whether inodes
// count, and that of `now` is ignored.
bool SameFile(const FileIdentity& taken, const FileIdentity& now)
{
  if (!taken.exists || !now.exists) return taken.exists == now.exists;
  return taken.size == now.size && taken.seconds == now.seconds && taken.nanoseconds == now.nanoseconds &&
         taken.changeSeconds == now.changeSeconds && taken.changeNanoseconds == now.changeNanoseconds &&
         (!taken.recent || taken.inode == now.inode);
}

std::string FileIdentityText(const FileIdentity& identity)
{
  if (!identity.exists) return "missing";
  // With nanoseconds below one second the longest text is 20 + 1 + 20 + 1 + 9 + 1 + 20 + 1 + 9 =
  // 82 characters, which leaves room for the terminator.
  char text[96];
  std::snprintf(text, sizeof text, "%" PRIu64 " %" PRId64 ".%09ld %" PRId64 ".%09ld", identity.size,
                identity.seconds, identity.nanoseconds, identity.changeSeconds, identity.changeNanoseconds);
  return text;
}

std::string FileIdentityRecord(const FileIdentity& identity)
{
  if (!identity.exists || !identity.recent) return FileIdentityText(identity);
  return FileIdentityText(identity) + " " + std::to_string(identity.inode);
}

bool ParseFileIdentity(const std::string& text, FileIdentity& identity)
{
  // Reset first, so a text that is refused leaves a missing identity and not the caller's old one.
  identity = FileIdentity();
  if (text == "missing") return true;
  if (text.size() > 100) return false;
  std::uint64_t size = 0, inode = 0;
  std::int64_t seconds = 0, changeSeconds = 0;
  long nanoseconds = 0, changeNanoseconds = 0;
  // Filled by %n with the number of characters read, which sscanf does not count among its five
  // conversions; whatever follows that point can only be an inode.
  int used = 0;
  if (std::sscanf(text.c_str(), "%" SCNu64 " %" SCNd64 ".%9ld %" SCNd64 ".%9ld%n", &size, &seconds, &nanoseconds,
                  &changeSeconds, &changeNanoseconds, &used) != 5)
    return false;
  FileIdentity read;
  read.exists = true;
  read.size = size;
  read.seconds = seconds;
  read.nanoseconds = nanoseconds;
  read.changeSeconds = changeSeconds;
  read.changeNanoseconds = changeNanoseconds;
  std::string rest = text.substr(static_cast<size_t>(used));
  if (!rest.empty()) {
    int more = 0;
    if (std::sscanf(rest.c_str(), " %" SCNu64 "%n", &inode, &more) != 1 || static_cast<size_t>(more) != rest.size())
      return false;
    // An inode is written only for a recent identity, so finding one restores the flag.
    read.recent = true;
    read.inode = inode;
  }
  // Only the text FileIdentityRecord writes is taken: the same text again.
  if (nanoseconds < 0 || changeNanoseconds < 0 || FileIdentityRecord(read) != text) return false;
  identity = read;
  return true;
}

}  // namespace imagefile
