// The Lumivex program.
#include "app/wxLumivexApp.h"

wxIMPLEMENT_APP(wxLumivexApp);
