// Without a session bus, nothing but the main thread forks: a child starts
// wx as the program does, with no bus named, shows a window, makes a
// folder chooser and lets the toolkit run for a while; every fork made in it from another thread (GTK's
// settings starting a bus would be one) is counted.  Such a fork while the
// process exits met ITK's thread pool being destroyed.
#include "app/DesktopSession.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WxDisplay.h"

#include <gtest/gtest.h>

#include <wx/dirdlg.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> forksOffTheMainThread{0};

[[noreturn]] void childWithoutSessionBus()
{
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("GSETTINGS_BACKEND");
  ::pthread_atfork([] {
    if (::syscall(SYS_gettid) != ::getpid()) ++forksOffTheMainThread;
  }, nullptr, nullptr);
  static char name[] = "lumivex_test";
  static char* argv[] = {name, nullptr};
  if (!lumivex_test::startWxOnDisplay(argv)) std::_Exit(100);
  auto* frame = new wxFrame(nullptr, wxID_ANY, "session");
  new wxTextCtrl(frame, wxID_ANY, "text");
  frame->Show();
  // A folder chooser reads the desktop settings.
  delete new wxDirDialog(frame, "folder");
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::_Exit(forksOffTheMainThread.load());
}

TEST(DesktopSession, WithoutABusNothingButTheMainThreadForks)
{
  for (int run = 0; run < 3; ++run) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) childWithoutSessionBus();
    EXPECT_EQ(lumivex_test::endOfChild(child), "exit 0") << "run " << run << ": exit N = N forks off the main thread";
  }
}

}  // namespace
