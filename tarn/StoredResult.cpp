/*
 * Decides whether a stored file can be used again, asking the cheap questions first: a stat for
 * presence, an open for permission, then a whole read by the reader that the ending of its name
 * selects. CheckStoredResult stops at the first failure. It also remembers the identity of a file
 * that read, so asking again about an unchanged file costs no second read. That memory is one
 * unlocked map shared by the calls, so they must stay on one thread.
 */
#include "tarn/StoredResult.h"

#include "tarn/EmMatrix.h"
#include "tarn/ErrorReason.h"
#include "tarn/Matrix4.h"

#include "vox/Kestrane.h"
#include "vox/TclString.h"
#include "vox/imagefile/FileIdentity.h"

#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

namespace {

bool endsWith(const std::string& text, const std::string& end)
{
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The files found to read, as they were then.  Only the GUI thread asks.
std::map<std::string, imagefile::FileIdentity>& filesThatRead()
{
  static std::map<std::string, imagefile::FileIdentity> files;
  return files;
}

StoredCheck damaged(std::string reason)
{
  return {StoredState::Damaged, std::move(reason)};
}

// The whole file read as what its name says; empty when it reads.
std::string readWhole(const std::string& path)
{
  try {
    // The order matters: the covariance names also end in ".txt" and would be read as plain tables
    // if that branch came first. Matrix4 reports failure by its return value, the other readers by
    // an exception.
    if (endsWith(path, ".trsf")) {
      Matrix4 matrix;
      if (!matrix.Read(path)) return "it holds no 4 x 4 transformation";
    } else if (endsWith(path, "covariancesPure.txt") || endsWith(path, "covariancesPVE.txt")) {
      EmCovarianceMatrix::load(path);
    } else if (endsWith(path, ".txt")) {
      EmMatrix table;
      table.load(path);
    } else {
      vox::Kestrane image(TclString(path.c_str()), false);
    }
  } catch (const std::exception& error) {
    return errorReason(error);
  }
  return std::string();
}

}  // namespace

StoredCheck CheckStoredFileOpens(const std::string& path)
{
  struct stat info;
  // Other stat failures, such as a denied directory, go on to the open, which supplies the reason.
  if (path.empty() || (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)))
    return {StoredState::Missing, std::string()};
  // Not blocking: a pipe with no writer would otherwise hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {StoredState::NotOpened, std::strerror(errno)};
  ::close(fd);
  return {StoredState::Reads, std::string()};
}

StoredCheck CheckStoredResult(const std::string& path)
{
  const StoredCheck opens = CheckStoredFileOpens(path);
  if (opens.state != StoredState::Reads) return opens;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return damaged("it is not a regular file");

  // Taken before the read: a file changed meanwhile is remembered under its old identity and so
  // read again next time.
  const imagefile::FileIdentity identity = imagefile::IdentifyFile(path);
  auto& known = filesThatRead();
  const auto found = known.find(path);
  if (found != known.end() && imagefile::SameFile(found->second, identity)) return {StoredState::Reads, {}};
  const std::string why = readWhole(path);
  if (!why.empty()) {
    known.erase(path);
    return damaged(why);
  }
  known[path] = identity;
  return {StoredState::Reads, std::string()};
}

std::string StoredResultNotRead(const std::string& path, const std::string& reason)
{
  return "The file " + path + " cannot be read: " + reason;
}

std::string TransformationNotRead(const std::string& path)
{
  // An empty reason with a file that is present means the check itself passed, so the general
  // wording stands in.
  const StoredCheck check = CheckStoredResult(path);
  const std::string why = check.state == StoredState::Missing ? "it is missing"
                          : check.reason.empty()              ? "it holds no 4 x 4 transformation"
                                                              : check.reason;
  return "The transformation file " + path + " cannot be read: " + why + ".";
}

}  // namespace tarn
