// Logging for test programs that start wx on a shared display.  A display
// busy with other test programs may refuse the first connection; the start
// is retried, and the refusal must go to standard error: logged through
// wx's GUI log it would be shown, once the retry succeeds, in a modal box
// that nobody closes.
#pragma once

#include <wx/log.h>

namespace lumivex_test
{

inline const bool StartupLogToStderr = (delete wxLog::SetActiveTarget(new wxLogStderr), true);

} // namespace lumivex_test
