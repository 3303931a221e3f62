// A process that dies inside a commit: `work` runs in a child process whose
// DyingRename kills it at the given move (counted from 0), as a crash would.
#pragma once

#include "vox/StagedWrite.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace lumivex_test {

inline int& MovesBeforeDeath()
{
  static int moves = -1;
  return moves;
}

inline int DyingRename(const char* from, const char* to)
{
  if (MovesBeforeDeath()-- == 0) ::raise(SIGKILL);
  return std::rename(from, to);
}

// True when the child was killed (it ends with _exit(0) otherwise).
inline bool KilledAtMove(int move, const std::function<void()>& work)
{
  const pid_t child = ::fork();
  if (child == 0) {
    MovesBeforeDeath() = move;
    work();
    ::_exit(0);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

// Two files of one folder whose replacement a crash cut short after its
// record and the first move, one of them then written anew by someone else:
// a commit settling can neither finish nor undo.  False when the crash did
// not come.
inline bool CutCommitChangedSince(const std::string& first, const std::string& second)
{
  const auto write = [](const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  };
  write(first, "old first");
  write(second, "old second");
  if (!KilledAtMove(2, [&] {
        vox::StagedWrite staged(first, DyingRename);
        write(staged.Name(), "new first");
        write(staged.Stage(second), "new second");
        std::string error;
        staged.Commit(error);
      }))
    return false;
  write(second, "later second");
  return true;
}

}  // namespace lumivex_test
