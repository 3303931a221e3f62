// The splash screen's picture "logoLumivex", compiled into the program.
#pragma once

#include <wx/bitmap.h>

wxBitmap GetLumivexLogo();
