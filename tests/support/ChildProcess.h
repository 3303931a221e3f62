// Test support: how a child process made by fork ended.
#ifndef LUMIVEX_TESTS_SUPPORT_CHILDPROCESS_H
#define LUMIVEX_TESTS_SUPPORT_CHILDPROCESS_H

#include <chrono>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivex_test {

// Waits for the child: "exit N", "signal N", or "hung" when it has not ended
// within the time given (it is then killed).
inline std::string endOfChild(pid_t child, std::chrono::seconds patience = std::chrono::seconds(30))
{
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + patience;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return "hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace lumivex_test

#endif
