// The Brain Atrophy Evaluation module as the shell hosts it: its window is
// the atrophy interactor, its icon "LSC", and it has no menu of its own.
#pragma once

#include "app/wxModuleBase.h"

class wxBrainAtrophyEvaluatorInteractor;

class wxBrainAtrophyEvaluatorModule : public wxModuleBase
{
public:
  // The interactor is created hidden with the same arguments (the title is
  // its window name); the title is the module's title and name.
  wxBrainAtrophyEvaluatorModule(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                                long style, const wxString& title);
  ~wxBrainAtrophyEvaluatorModule() override;

  // The window's best width, and three quarters of it as height.
  wxSize GetDefaultSize() override;
  // Under the name "Lumivex": reloads the settings and the database panel's
  // folder labels.
  void Activate() override;
  // -h/--help, -ima1/--image1 and -ima2/--image2; nothing is opened.  0 to go
  // on, -1 for help or a command line that does not parse.
  int ProcessCommandLine(int argc, char** argv) override;

  wxBrainAtrophyEvaluatorInteractor* GetInteractor() const { return m_Interactor; }

private:
  void OnUnusedMenu(wxCommandEvent& event);

  wxBrainAtrophyEvaluatorInteractor* m_Interactor = nullptr;
  wxMenu* m_UnusedMenu = nullptr;  // built, never shown
};

wxModuleBase* CreateBrainAtrophyEvaluatorModule(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                                const wxSize& size, long style, const wxString& title);
