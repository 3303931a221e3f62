// Test support for writes that meet a full disk, a file system without a
// free inode or a folder the writer may not write: a tmpfs of a chosen size
// mounted for one test, and work run in a child process as another user.
#ifndef LUMIVEX_TESTS_SUPPORT_SMALLFILESYSTEM_H
#define LUMIVEX_TESTS_SUPPORT_SMALLFILESYSTEM_H

#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivex_test {

// A tmpfs mounted on the new folder `path` ("size=64k", "nr_inodes=8", ...)
// for the life of the object.  When mounting is not allowed (not root, or a
// container without the right), mounted() is false and reason() says why.
class TmpfsMount {
public:
  TmpfsMount(const std::string& path, const std::string& options) : path_(path)
  {
    ::mkdir(path_.c_str(), 0777);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      reason_ = "cannot mount a tmpfs on " + path_ + ": " + std::strerror(errno);
  }
  ~TmpfsMount()
  {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }

private:
  std::string path_, reason_;
  bool mounted_ = false;
};

// Creates empty files "inode-N" in the folder until its file system has no
// inode left; the number made.
inline int useUpInodes(const std::string& folder)
{
  int made = 0;
  for (;; ++made) {
    const std::string name = folder + "/inode-" + std::to_string(made);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) break;
    ::close(fd);
  }
  return made;
}

// Runs work in a child process with the user and groups given (the
// supplementary groups first, then the group, then the user, so that the
// child can drop root's rights); the child's end as endOfChild gives it,
// "exit N" with N the work's result.  A child that cannot take the user
// ends with "exit 125".
inline std::string runAs(uid_t user, gid_t group, const std::vector<gid_t>& groups, const std::function<int()>& work)
{
  const pid_t child = ::fork();
  if (child == 0) {
    int result = 125;
    if (::setgroups(groups.size(), groups.data()) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0)
      result = work();
    ::_exit(result);
  }
  return endOfChild(child);
}

}  // namespace lumivex_test

#endif
