/*
 * Wraps the comparison window as a program module: the constructor creates the window hidden and
 * fills in the base class fields, and the other calls are passed on to that window.
 */
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonModule.h"

#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonInteractor.h"

#include "app/ModuleIcons.h"

wxLesionSegmentationComparisonModule::wxLesionSegmentationComparisonModule(wxWindow* parent, wxWindowID id,
                                                                           const wxPoint& position,
                                                                           const wxSize& size, long style,
                                                                           const wxString& title)
{
  auto* window = new wxLesionSegmentationComparisonInteractor(parent, id, position, size, style, title);
  // Keeps the new window off the screen until something shows it.
  window->Hide();
  m_Window = window;
  m_Icon = GetModuleIcon("LSC");
  m_Title = title;
  m_Name = title;
  m_Menu = nullptr;
}

// The cast needs no check because the constructor stores exactly this type in m_Window. Storing
// another kind of window there would break every call made through it.
wxLesionSegmentationComparisonInteractor* wxLesionSegmentationComparisonModule::GetInteractor() const
{
  return static_cast<wxLesionSegmentationComparisonInteractor*>(m_Window);
}

wxSize wxLesionSegmentationComparisonModule::GetDefaultSize()
{
  // The window's best width is little more than its tool bars': the control
  // panel and a page beside it need at least the base size.
  wxSize size = GetWindowDefaultSize();
  // Takes the larger value for width and height separately: 900 by 300 against a base of 800 by
  // 600 gives 900 by 600.
  size.IncTo(wxModuleBase::GetDefaultSize());
  return size;
}

void wxLesionSegmentationComparisonModule::Activate()
{
  GetInteractor()->Activate();
}

int wxLesionSegmentationComparisonModule::ProcessCommandLine(int argc, char** argv)
{
  return GetInteractor()->ProcessCommandLine(argc, argv);
}

wxModuleBase* CreateLesionSegmentationComparisonModule(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                                       const wxSize& size, long style, const wxString& title)
{
  return new wxLesionSegmentationComparisonModule(parent, id, position, size, style, title);
}
