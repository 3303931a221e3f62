// The wheel over a control that it would change (a closed list, a spin box,
// a slider) inside a scrolled panel: the user scrolling the panel past the
// control means the panel, not the control's value.
#pragma once

#include <wx/slider.h>

class wxMouseEvent;
class wxWindow;

// Hands the wheel to the control's parents in turn, as the toolkit passes on
// a wheel that no window used, until one takes it (the fold-panel bar
// scrolls) or the top-level window is reached.
void PassWheelToParents(wxWindow* control, const wxMouseEvent& wheel);

// While the control does not have the keyboard focus, a wheel over it
// scrolls the panel around it and leaves its value; once the user has
// clicked into it, the wheel steps it as the toolkit does.
void PassWheelUnlessFocused(wxWindow* control);

// A slider whose wheel reaches its own handlers.  GTK's scale takes a wheel
// before the window around it (where the toolkit layer listens) sees it:
// this slider listens on the scale itself.
class WheelSlider : public wxSlider
{
public:
  WheelSlider(wxWindow* parent, wxWindowID id, int value, int minValue, int maxValue,
              const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxSL_HORIZONTAL, const wxValidator& validator = wxDefaultValidator,
              const wxString& name = wxSliderNameStr);

#ifdef __WXGTK__
  GtkWidget* GetConnectWidget() override;
#endif
};
