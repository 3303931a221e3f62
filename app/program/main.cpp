// The Lumivex program: the shell and the module libraries it is linked with.
#include "app/DesktopSession.h"
#include "app/program/ProgramModules.h"
#include "app/wxLumivexApp.h"

namespace
{

// Fills the start-up table before wx starts the application.
const bool ModulesRegistered = (RegisterProgramModules(), true);

// Before the toolkit starts, while the program has one thread.
const bool DesktopSettingsChosen = (lumivex::KeepDesktopSettingsInMemoryWithoutSessionBus(), true);

}  // namespace

wxIMPLEMENT_APP(wxLumivexApp);
