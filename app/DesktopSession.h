// The desktop session the toolkit runs in.
#ifndef LUMIVEX_APP_DESKTOPSESSION_H
#define LUMIVEX_APP_DESKTOPSESSION_H

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace lumivex {

// Without a session bus (none named by DBUS_SESSION_BUS_ADDRESS, none at
// $XDG_RUNTIME_DIR/bus: a virtual display, a remote login), GTK's desktop
// settings start one from a thread of their own, by a fork, at a moment of
// their choosing, the program's exit included.  ITK's thread pool joins its
// threads around every fork, so a fork during the exit meets the pool being
// destroyed: an exception or a crash after the work is done.  Settings could
// not be written without a bus anyway: they are kept in memory, and nothing
// forks.  Called before the toolkit starts, while the process has one thread.
inline void KeepDesktopSettingsInMemoryWithoutSessionBus()
{
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr || std::getenv("GSETTINGS_BACKEND") != nullptr) return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
    if (::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0) return;
  ::setenv("GSETTINGS_BACKEND", "memory", 0);
}

}  // namespace lumivex

#endif
