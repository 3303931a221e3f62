#include "app/PassedWheel.h"

#include <wx/event.h>
#include <wx/window.h>

void PassWheelToParents(wxWindow* control, const wxMouseEvent& wheel)
{
  const wxPoint onScreen = control->ClientToScreen(wheel.GetPosition());
  wxMouseEvent passed(wheel);
  for (wxWindow* window = control->GetParent(); window; window = window->GetParent()) {
    passed.SetPosition(window->ScreenToClient(onScreen));
    passed.SetEventObject(window);
    if (window->GetEventHandler()->ProcessEvent(passed) || window->IsTopLevel()) return;
  }
}

void PassWheelUnlessFocused(wxWindow* control)
{
  // A bound handler runs before the native control's own stepping, which a
  // handled event stops.
  control->Bind(wxEVT_MOUSEWHEEL, [control](wxMouseEvent& wheel) {
    if (wxWindow::FindFocus() == control) {
      wheel.Skip();
      return;
    }
    PassWheelToParents(control, wheel);
  });
}

WheelSlider::WheelSlider(wxWindow* parent, wxWindowID id, int value, int minValue, int maxValue,
                         const wxPoint& position, const wxSize& size, long style, const wxValidator& validator,
                         const wxString& name)
{
  // Created here, not by the base constructor: the toolkit asks this
  // object for the widget to listen on while it creates the slider.
  Create(parent, id, value, minValue, maxValue, position, size, style, validator, name);
}

#ifdef __WXGTK__
GtkWidget* WheelSlider::GetConnectWidget()
{
  return m_scale ? m_scale : wxSlider::GetConnectWidget();
}
#endif
