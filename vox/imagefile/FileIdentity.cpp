#include "vox/imagefile/FileIdentity.h"

#include <cinttypes>
#include <cstdio>

#include <sys/stat.h>

namespace imagefile {

FileIdentity IdentifyFile(const std::string& path)
{
  FileIdentity identity;
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return identity;
  identity.exists = true;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  identity.nanoseconds = static_cast<long>(info.st_mtim.tv_nsec);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  return identity;
}

std::string FileIdentityText(const FileIdentity& identity)
{
  if (!identity.exists) return "missing";
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIu64 " %" PRId64 ".%09ld %" PRIu64, identity.size, identity.seconds,
                identity.nanoseconds, identity.inode);
  return text;
}

}  // namespace imagefile
