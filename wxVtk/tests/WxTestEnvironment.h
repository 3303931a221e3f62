// wx for the GUI tests of this folder: the application object is made before
// the first test and cleaned up after the last, on the display of the test's
// X server (xvfb-run).  Included by the test files that open windows.
#pragma once

#include "tests/support/WxDisplay.h"
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/toplevel.h>

#include <string>
#include <vector>

namespace wxvtk_test {

class WxEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    static char name[] = "wxVtk_test";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(lumivex_test::startWxOnDisplay(argv)) << "no display: run under xvfb-run";
    ASSERT_TRUE(wxTheApp->CallOnInit());
  }
  void TearDown() override
  {
    if (wxTheApp) wxTheApp->OnExit();
    wxEntryCleanup();
  }
};

inline const bool environmentInstalled =
    (::testing::AddGlobalTestEnvironment(new WxEnvironment), true);

// Names of the top-level windows that are disabled now; empty when every
// window takes input, as it must after any progress dialog is gone or hidden.
inline std::vector<std::string> disabledTopLevelWindows()
{
  std::vector<std::string> names;
  for (wxWindow* window : wxTopLevelWindows)
    if (!window->IsEnabled()) names.push_back(window->GetName().ToStdString() + " \"" +
                                              window->GetLabel().ToStdString() + "\"");
  return names;
}

// Runs pending events and idle handlers (deferred destruction among them).
inline void settle()
{
  for (int i = 0; i < 3; ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
  }
}

}  // namespace wxvtk_test
