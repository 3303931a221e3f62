// The module icons "LSE" (automatic segmentation and lesion edition) and
// "LSC" (atrophy and comparison), compiled into the program.
#pragma once

#include <wx/icon.h>
#include <wx/string.h>

// The icon of that resource name; an empty icon for any other name.
wxIcon GetModuleIcon(const wxString& name);
