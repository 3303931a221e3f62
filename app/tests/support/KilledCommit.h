// A process that dies inside a commit: `work` runs in a child process whose
// DyingRename kills it at the given move (counted from 0), as a crash would.
#pragma once

#include <csignal>
#include <cstdio>
#include <functional>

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

}  // namespace lumivex_test
