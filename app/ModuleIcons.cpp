// Module icons compiled into the program, looked up by resource name.
#include "app/ModuleIcons.h"

#include <wx/bitmap.h>

namespace {

// clang-format off
static const char* const LSE_xpm[] = {
  "32 32 3 1",
  "b c #2B5C9E",
  "w c #FFFFFF",
  ". c #202020",
  "................................",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbwwbbbbbbwwwwwwbbwwwwwwbbbb.",
  ".bbbbwwbbbbbbwwwwwwbbwwwwwwbbbb.",
  ".bbbbwwbbbbbbwwbbbbbbwwbbbbbbbb.",
  ".bbbbwwbbbbbbwwbbbbbbwwbbbbbbbb.",
  ".bbbbwwbbbbbbwwwwwwbbwwwwbbbbbb.",
  ".bbbbwwbbbbbbwwwwwwbbwwwwbbbbbb.",
  ".bbbbwwbbbbbbbbbbwwbbwwbbbbbbbb.",
  ".bbbbwwbbbbbbbbbbwwbbwwbbbbbbbb.",
  ".bbbbwwwwwwbbwwwwwwbbwwwwwwbbbb.",
  ".bbbbwwwwwwbbwwwwwwbbwwwwwwbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  "................................"};

// In this XPM picture the first string gives 32 columns, 32 rows, 3 colours and 1 character per
// pixel. Three colour strings must follow, then 32 rows of exactly 32 characters, each one of the
// declared "b", "w" or ".". An edit that changes a row's length or the number of rows or colours
// has to change the first string too.
static const char* const LSC_xpm[] = {
  "32 32 3 1",
  "b c #2E8B57",
  "w c #FFFFFF",
  ". c #202020",
  "................................",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbwwbbbbbbwwwwwwbbwwwwwwbbbb.",
  ".bbbbwwbbbbbbwwwwwwbbwwwwwwbbbb.",
  ".bbbbwwbbbbbbwwbbbbbbwwbbbbbbbb.",
  ".bbbbwwbbbbbbwwbbbbbbwwbbbbbbbb.",
  ".bbbbwwbbbbbbwwwwwwbbwwbbbbbbbb.",
  ".bbbbwwbbbbbbwwwwwwbbwwbbbbbbbb.",
  ".bbbbwwbbbbbbbbbbwwbbwwbbbbbbbb.",
  ".bbbbwwbbbbbbbbbbwwbbwwbbbbbbbb.",
  ".bbbbwwwwwwbbwwwwwwbbwwwwwwbbbb.",
  ".bbbbwwwwwwbbwwwwwwbbwwwwwwbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
  "................................"};
// clang-format on

}  // namespace

// The name is compared whole and with case, so "lse" or "LSE_xpm" finds nothing. A further icon
// needs its own array above and its own branch here. The pictures become bitmaps at the time of
// the call, so the toolkit must already be running.
wxIcon GetModuleIcon(const wxString& name)
{
  // Starts as an invalid icon and stays so when neither name matches, so a caller can tell an
  // unknown name by IsOk().
  wxIcon icon;
  if (name == "LSE")
    icon.CopyFromBitmap(wxBitmap(LSE_xpm));
  else if (name == "LSC")
    icon.CopyFromBitmap(wxBitmap(LSC_xpm));
  // Returning by value is cheap, since wxIcon shares its picture data by reference count.
  return icon;
}
