// The program's one main window: owns the modules, lists them in its menu
// and shows one at a time.
#pragma once

#include "app/wxAbout.h"

#include <wx/frame.h>

#include <vector>

class ModuleLoader;
class wxMainLogWindow;
class wxModuleBase;
class wxPreferencesDialog;

class wxMainFrame : public wxFrame
{
public:
  // Menu identifiers; modules get FirstModuleId + their index.
  enum {
    FirstModuleId = 6000,
    LastModuleId = 6200,
    QuitId = 6201,
    ShowLogId = 6202,
    AboutId = 6203,
    CheckUpdateId = 6204,
    PreferencesId = 6205,
    LoadModuleId = 6206
  };

  wxMainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxDEFAULT_FRAME_STYLE);
  ~wxMainFrame() override;

  virtual void OnQuit(wxCommandEvent& event);
  virtual void OnClose(wxCloseEvent& event);
  virtual void OnShowLog(wxCommandEvent& event);
  virtual void OnAbout(wxCommandEvent& event);
  virtual void OnCheckUpdate(wxCommandEvent& event);
  virtual void OnLoadModule(wxCommandEvent& event);
  virtual void OnModuleMenu(wxCommandEvent& event);
  // SetActiveModule, then the module's Activate when its window is shown.
  virtual void SelectModule(int index);
  virtual void OnPreferences(wxCommandEvent& event);
  // Takes ownership of the module, lists it and pushes it onto the frame's
  // event-handler chain; a null module or one without a window is refused.
  virtual void AddModule(wxModuleBase* module);

  // Shows the module; an index outside the list or the active one changes
  // nothing.
  void SetActiveModule(int index);
  wxModuleBase* GetCurrentModule() const;
  int GetActiveModuleIndex() const { return m_ActiveModule; }
  const std::vector<wxModuleBase*>& GetModules() const { return m_Modules; }

  void AddQuitItem();
  void CreateLogWindow();
  void SetCredits(const wxString& credits) { m_Credits = credits; }
  void UpdateTitle();

  wxAbout& GetAbout() { return m_About; }
  wxMainLogWindow* GetLogWindow() const { return m_LogWindow; }
  wxPreferencesDialog* GetPreferencesDialog() const { return m_PreferencesDialog; }
  ModuleLoader* GetModuleLoader() const { return m_ModuleLoader; }
  wxMenu* GetModuleMenu() const { return m_ModuleMenu; }
  // The page "Check for update" opens.
  static wxString GetUpdateAddress();

private:
  static bool IsProduct();
  void RemoveModuleMenu(wxModuleBase* module);

  wxMenuBar* m_MenuBar = nullptr;
  wxMenu* m_ToolsMenu = nullptr;
  wxMenu* m_ModuleMenu = nullptr;
  wxMenu* m_HelpMenu = nullptr;
  wxMainLogWindow* m_LogWindow = nullptr;
  wxString m_Credits;
  wxIcon m_AboutIcon;
  wxAbout m_About;
  std::vector<wxModuleBase*> m_Modules;
  int m_NextMenuId = FirstModuleId;
  int m_ActiveModule = -1;
  wxPreferencesDialog* m_PreferencesDialog = nullptr;
  ModuleLoader* m_ModuleLoader = nullptr;
};
