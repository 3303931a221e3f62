#include "vox/imagefile/FileSystem.h"

#include "vox/imagefile/ImageIO.h"
#include "vox/imagefile/SetCommit.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imagefile {

namespace {

// Room for "<what> '<file>': <reason>" with a long path.
constexpr size_t FAILURE_TEXT_MAX = 4096 + 128;

// A new file beside the target, open for writing; -1 when none can be made.
// The open's mode, narrowed by the umask, is what a new target gets.
int CreateTemporary(const std::string& target, std::string& temporary)
{
  char* name = nullptr;
  const int fd = imageCreateTemporary(target.c_str(), 0666, &name);
  if (fd < 0) imageNoteWriteFailure(target.c_str(), "cannot make a temporary file beside", errno);
  temporary = fd >= 0 ? name : "";
  if (fd >= 0) imageFree(name);
  return fd;
}

bool WriteAll(int fd, const std::string& bytes)
{
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      errno = n < 0 ? errno : ENOSPC;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Syncs the written temporary, settles the folder (a commit an ended
// process cut short there is finished or undone first, and its leftovers
// go), gives the temporary the group, owner and permissions of the file it
// replaces (chmod, unlike an open's mode, is not narrowed by the umask; when
// it fails the temporary's own stay), then puts it in place and syncs the
// folder.
WriteStatus Rename(const std::string& temporary, const std::string& target)
{
  if (imageFileSync(temporary.c_str()) != 0) {
    imageNoteWriteFailure(target.c_str(), "cannot write", errno);
  } else {
    SettleFolderOf(target);
    KeepPermissions(temporary, target);
    // Once renamed, the new file is in place; a folder that cannot be
    // synced is still a write that may not survive a power cut.
    if (std::rename(temporary.c_str(), target.c_str()) == 0) {
      if (imageFolderSync(target.c_str()) == 0) return WriteStatus::Written;
      imageNoteWriteFailure(target.c_str(), "cannot sync the folder of", errno);
      return WriteStatus::NotWritten;
    }
    imageNoteWriteFailure(target.c_str(), "cannot put in place", errno);
  }
  ::unlink(temporary.c_str());
  return WriteStatus::NotWritten;
}

}  // namespace

void KeepPermissions(const std::string& file, const std::string& target)
{
  if (imageKeepPermissions(-1, file.c_str(), target.c_str()) != 0) { /* the file's own permissions stay */ }
}

bool IsReadableFile(const std::string& path, Folders folders)
{
  if (path.empty()) return false;
  // Not blocking: a pipe with no writer would otherwise hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  const bool readable = folders == Folders::Count || (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode));
  ::close(fd);
  return readable;
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string TemporaryNameBeside(const std::string& target) { return OwnedNameBeside(target, "tmp"); }

std::string WriteFailureReason()
{
  char text[FAILURE_TEXT_MAX];
  return imageWriteFailure(text, sizeof text) != 0 ? std::string(text) : std::string();
}

WriteStatus WriteFileThroughTemporary(const std::string& target, const std::string& bytes)
{
  imageClearWriteFailure();
  std::string temporary;
  const int fd = CreateTemporary(target, temporary);
  if (fd < 0) return WriteStatus::NotCreated;
  const bool written = WriteAll(fd, bytes);
  if (!written) imageNoteWriteFailure(target.c_str(), "cannot write", errno);
  const bool closed = ::close(fd) == 0;
  if (closed == false) imageNoteWriteFailure(target.c_str(), "cannot write", errno);
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return WriteStatus::NotWritten;
  }
  return Rename(temporary, target);
}

WriteStatus WriteThroughTemporary(const std::string& target, const std::function<bool(const std::string&)>& write)
{
  imageClearWriteFailure();
  std::string temporary;
  const int fd = CreateTemporary(target, temporary);
  if (fd < 0) return WriteStatus::NotCreated;
  ::close(fd);
  bool written = false;
  try {
    written = write(temporary);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return WriteStatus::NotWritten;
  }
  return Rename(temporary, target);
}

}  // namespace imagefile
