/*
 * Adapts the interactor window to the module interface of the shell. The constructor creates the
 * interactor and registers it as the module's window, and activation and the command line are then
 * passed straight on to it. The factory function at the end gives the shell a module through its
 * base type.
 */
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorModule.h"

#include "app/ModuleIcons.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorInteractor.h"

#include <wx/menu.h>

wxBrainAtrophyEvaluatorModule::wxBrainAtrophyEvaluatorModule(wxWindow* parent, wxWindowID id,
                                                             const wxPoint& position, const wxSize& size,
                                                             long style, const wxString& title)
{
  // Created before anything else because the forwarding methods use the pointer without a null
  // check.
  m_Interactor = new wxBrainAtrophyEvaluatorInteractor(parent, id, position, size, style, title);
  m_Interactor->Hide();
  SetWindow(m_Interactor);
  SetIcon(GetModuleIcon("LSC"));
  // A menu of one item is built but not handed to the shell: the module
  // shows no menu.  Its ids stay bound to a handler that does nothing.
  m_UnusedMenu = new wxMenu;
  m_UnusedMenu->Append(6148, "Open &Image 1", "Open one image in the left view");
  SetMenu(nullptr);
  Bind(wxEVT_MENU, &wxBrainAtrophyEvaluatorModule::OnUnusedMenu, this, 6148, 6150);
  SetTitle(title);
  SetName(title);
}

wxBrainAtrophyEvaluatorModule::~wxBrainAtrophyEvaluatorModule()
{
  // The menu was never attached to a menu bar or handed to SetMenu, so no other object owns it and
  // it has to be deleted here.
  delete m_UnusedMenu;
}

void wxBrainAtrophyEvaluatorModule::OnUnusedMenu(wxCommandEvent&) {}

wxSize wxBrainAtrophyEvaluatorModule::GetDefaultSize()
{
  return GetWindowDefaultSize();
}

void wxBrainAtrophyEvaluatorModule::Activate()
{
  m_Interactor->Activate();
}

int wxBrainAtrophyEvaluatorModule::ProcessCommandLine(int argc, char** argv)
{
  return m_Interactor->ProcessCommandLine(argc, argv);
}

wxModuleBase* CreateBrainAtrophyEvaluatorModule(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                                const wxSize& size, long style, const wxString& title)
{
  return new wxBrainAtrophyEvaluatorModule(parent, id, position, size, style, title);
}
