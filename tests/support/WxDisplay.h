// Test support: starts wx on the test display for a GoogleTest environment.
#ifndef LUMIVEX_TESTS_SUPPORT_WXDISPLAY_H
#define LUMIVEX_TESTS_SUPPORT_WXDISPLAY_H

#include "app/DesktopSession.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace lumivex_test {

// Starts wx with argv (the program name, then null; it must outlive wx).  A
// display still busy with other test programs may refuse the first
// connection: try a few times.  The refusal goes to standard error: logged
// through wx's GUI log it would be shown, once a retry succeeds, in a modal
// box that nobody closes.  The desktop settings are those of the program.
inline bool startWxOnDisplay(char** argv)
{
  lumivex::KeepDesktopSettingsInMemoryWithoutSessionBus();
  delete wxLog::SetActiveTarget(new wxLogStderr);
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt) wxMilliSleep(200);
    int argc = 1;
    wxApp::SetInstance(new wxApp);
    if (wxEntryStart(argc, argv)) return true;
  }
  return false;
}

}  // namespace lumivex_test

#endif
