// What the screen shows of a window, read from the X server (the toolkit's
// screen device context keeps an old picture of the screen).  Programs that
// include it link X11; include it after every other header, since Xlib's
// macros would clash with names in them.
#pragma once

#include <wx/image.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef Bool
#undef None
#undef True
#undef False

namespace lumivex_test {

inline wxImage grabScreen(wxWindow* window)
{
  const wxRect rect = window->GetScreenRect();
  wxImage shot(rect.width, rect.height);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return shot;
  if (XImage* image = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, rect.width, rect.height,
                                AllPlanes, ZPixmap)) {
    for (int y = 0; y < rect.height; ++y)
      for (int x = 0; x < rect.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        shot.SetRGB(x, y, (pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255);
      }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return shot;
}

}  // namespace lumivex_test
