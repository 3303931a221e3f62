// The automatic lesion segmentation module: the object the main frame owns
// and switches to.  Its window is the interactor, created hidden.
#pragma once

#include "app/wxModuleBase.h"

class wxAutomaticLesionsSegmentorInteractor;

class wxAutomaticLesionsSegmentorModule : public wxModuleBase
{
public:
  wxAutomaticLesionsSegmentorModule(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                                    long style, const wxString& title);

  // The window's best width and three quarters of it as height.
  wxSize GetDefaultSize() override;
  // Reloads the settings (whatever the application name) and shows the
  // database folders in the database panel.
  void Activate() override;

  wxAutomaticLesionsSegmentorInteractor* GetInteractor() const;

private:
  void OnAbout(wxCommandEvent& event);
};

// The factory the program's start-up table calls.
wxModuleBase* CreateAutomaticLesionsSegmentorModule(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                                    const wxSize& size, long style, const wxString& title);
