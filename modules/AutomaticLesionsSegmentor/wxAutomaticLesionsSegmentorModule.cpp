/*
 * Wraps the segmentation window as a module that the program can create, show and switch to. The
 * constructor makes the window hidden; each activation then reloads the settings and brings the
 * window in line with the database they name.
 */
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorModule.h"

#include "app/ModuleIcons.h"
#include "app/SharedDialogs.h"
#include "app/wxLumivexDatabasePanel.h"
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorInteractor.h"

#include <wx/menu.h>

#include <memory>

wxAutomaticLesionsSegmentorModule::wxAutomaticLesionsSegmentorModule(wxWindow* parent, wxWindowID id,
                                                                     const wxPoint& position, const wxSize& size,
                                                                     long style, const wxString& title)
{
  m_Window = new wxAutomaticLesionsSegmentorInteractor(parent, id, position, size, style, title);
  m_Window->Hide();
  m_Icon = GetModuleIcon("LSE");
  // The module's one command is built and dropped again: the module adds no
  // menu to the main frame.
  std::make_unique<wxMenu>()->Append(0, "About this function", "About this function");
  // Null tells that there is no menu to add, although the command id 0 is still bound below.
  m_Menu = nullptr;
  m_Title = title;
  m_Name = title;
  Bind(wxEVT_MENU, &wxAutomaticLesionsSegmentorModule::OnAbout, this, 0);
}

wxSize wxAutomaticLesionsSegmentorModule::GetDefaultSize()
{
  return GetWindowDefaultSize();
}

void wxAutomaticLesionsSegmentorModule::Activate()
{
  wxAutomaticLesionsSegmentorInteractor* interactor = GetInteractor();
  // Loaded first, so that FollowDatabase works from the fresh settings. It runs outside
  // RunGuarded, so an exception from it goes to the caller.
  interactor->GetConfig().Load();
  // Folders changed in another module: the lists show their database, and
  // the held images are another exam's.
  RunGuarded(interactor, [interactor] { interactor->FollowDatabase(); });
}

wxAutomaticLesionsSegmentorInteractor* wxAutomaticLesionsSegmentorModule::GetInteractor() const
{
  // The cast holds because the constructor stores an interactor in m_Window.
  return static_cast<wxAutomaticLesionsSegmentorInteractor*>(m_Window);
}

void wxAutomaticLesionsSegmentorModule::OnAbout(wxCommandEvent&) {}

wxModuleBase* CreateAutomaticLesionsSegmentorModule(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                                    const wxSize& size, long style, const wxString& title)
{
  return new wxAutomaticLesionsSegmentorModule(parent, id, position, size, style, title);
}
