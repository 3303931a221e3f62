/*
 * Builds the main window's menus and dialogs and passes menu commands on to the modules it hosts.
 * A module enters through AddModule, which gives it the next menu id; picking its item turns that
 * id back into an index, which SelectModule hands to SetActiveModule before calling the module's
 * Activate. The module list, the next id and the active index must agree, so list order and menu
 * order stay the same. The application's name decides which menu items and labels appear.
 */
#include "app/wxMainFrame.h"

#include "app/ModuleLoader.h"
#include "app/SharedDialogs.h"
#include "app/wxMainLogWindow.h"
#include "app/wxModuleBase.h"
#include "app/wxPreferencesDialog.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>

#include <iostream>

namespace {

const char* const ProductName = "Lumivex";

wxString appName()
{
  return wxTheApp->GetAppName();
}

}  // namespace

bool wxMainFrame::IsProduct()
{
  return appName() == ProductName;
}

wxString wxMainFrame::GetUpdateAddress()
{
  return "https://example.org/" + appName() + "/download/";
}

wxMainFrame::wxMainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                         const wxSize& size, long style)
    : wxFrame(parent, id, title, position, size, style, "frame"),
      m_Credits("Copyright (C) The Lumivex developers")
{
  // The menu items and labels below are chosen from this once, so the application name must be set
  // before the frame is built.
  const bool product = IsProduct();
  m_MenuBar = new wxMenuBar;
  m_ToolsMenu = new wxMenu;
  m_ToolsMenu->Append(ShowLogId, "Show Log (toggle) \tF9", "Show/Hide the log window");
  m_ToolsMenu->AppendSeparator();
  m_ToolsMenu->Append(PreferencesId, "&Preferences", "Preferences of " + appName());
  if (!product) m_ToolsMenu->Append(QuitId, "&Quit", "Close the application");

  m_ModuleMenu = new wxMenu;
  if (!product) m_ModuleMenu->Append(LoadModuleId, "Load Module...", wxEmptyString);

  m_HelpMenu = new wxMenu;
  m_MenuBar->Append(m_ModuleMenu, product ? "&Functions" : "&Modules");
  m_MenuBar->Append(m_ToolsMenu, "&Tools");
  m_HelpMenu->Append(AboutId, "&About " + appName(), "About " + appName() + " Software");
  m_HelpMenu->Append(CheckUpdateId, "Check for update", wxEmptyString);
  m_MenuBar->Append(m_HelpMenu, "&Help");
  SetMenuBar(m_MenuBar);

  // Built before any module arrives, because AddModule puts the modules' preferences pages into
  // it.
  m_PreferencesDialog = new wxPreferencesDialog(this, wxID_ANY, appName() + " Preferences", wxDefaultPosition,
                                                wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  m_PreferencesDialog->Hide();
  m_ModuleLoader = new ModuleLoader(this);
  CreateStatusBar();
  UpdateTitle();
  SetSizer(new wxBoxSizer(wxHORIZONTAL));
  Layout();

  Bind(wxEVT_MENU, &wxMainFrame::OnQuit, this, QuitId);
  Bind(wxEVT_MENU, &wxMainFrame::OnPreferences, this, PreferencesId);
  Bind(wxEVT_MENU, &wxMainFrame::OnAbout, this, AboutId);
  Bind(wxEVT_MENU, &wxMainFrame::OnLoadModule, this, LoadModuleId);
  // One handler serves the whole range, 6000 to 6200; a module's id must lie within it for its
  // item to work.
  Bind(wxEVT_MENU, &wxMainFrame::OnModuleMenu, this, FirstModuleId, LastModuleId);
  Bind(wxEVT_MENU, &wxMainFrame::OnCheckUpdate, this, CheckUpdateId);
  Bind(wxEVT_MENU, &wxMainFrame::OnShowLog, this, ShowLogId);
  Bind(wxEVT_CLOSE_WINDOW, &wxMainFrame::OnClose, this);
}

wxMainFrame::~wxMainFrame()
{
  delete m_PreferencesDialog;
  m_PreferencesDialog = nullptr;
  // A module's menu stays the module's: take it out of the bar first.
  for (wxModuleBase* module : m_Modules) RemoveModuleMenu(module);
  // Each module goes with its window while the library that holds their
  // code is still loaded; only then are the libraries unloaded.
  for (wxModuleBase* module : m_Modules) {
    // This takes the module out wherever it stands in the chain. A pop would take the last one
    // pushed, while this loop starts with the first.
    RemoveEventHandler(module);
    // Fetched now because the module is gone by the time the window is deleted. The search among
    // the children compares pointers only, so a window already destroyed with its module is not
    // deleted twice.
    wxWindow* window = module->GetWindow();
    delete module;
    if (window && GetChildren().Find(window)) delete window;
  }
  m_Modules.clear();
  delete m_ModuleLoader;
  m_ModuleLoader = nullptr;
  // Deleted after the modules, so that what they print while being destroyed still finds the
  // redirected streams in place.
  delete m_LogWindow;
  m_LogWindow = nullptr;
}

void wxMainFrame::AddModule(wxModuleBase* module)
{
  if (!module) {
    std::cerr << "Error: module is NULL" << std::endl;
    return;
  }
  if (!module->GetWindow()) {
    std::cerr << "Error: module's window is NULL" << std::endl;
    return;
  }
  // As a child of the frame the window can be laid out by its sizer and is found by the
  // destructor.
  module->GetWindow()->Reparent(this);
  m_Modules.push_back(module);
  // The id matches the index just pushed: the third module has index 2 and id 6002. Refused
  // modules returned earlier and use up no id.
  m_ModuleMenu->AppendRadioItem(m_NextMenuId, module->GetName(), wxEmptyString);
  if (m_PreferencesDialog && module->GetPreferencesPage())
    m_PreferencesDialog->AddPage(module->GetPreferencesPage(), module->GetTitle(), module->GetBitmap());
  ++m_NextMenuId;
  PushEventHandler(module);
}

void wxMainFrame::RemoveModuleMenu(wxModuleBase* module)
{
  // Only the module's own menu is taken out; it stays the module's.
  const int position = m_MenuBar->FindMenu(module->GetName());
  // A matching title is not enough: an inactive module named "Tools" would find the frame's own
  // menu, whose pointer differs.
  if (position != wxNOT_FOUND && module->GetMenu() && m_MenuBar->GetMenu(position) == module->GetMenu())
    m_MenuBar->Remove(position);
}

void wxMainFrame::SetActiveModule(int index)
{
  if (m_Modules.empty() || index < 0 || index >= static_cast<int>(m_Modules.size()) || index == m_ActiveModule)
    return;
  Freeze();
  // All modules are hidden, not just the active one, since a newly added window may be visible
  // without ever having been activated.
  for (wxModuleBase* module : m_Modules) {
    module->GetWindow()->Hide();
    GetSizer()->Detach(module->GetWindow());
    RemoveModuleMenu(module);
  }
  wxModuleBase* module = m_Modules[index];
  // Position 1 is right after the module menu. The title must be the module's name, because
  // RemoveModuleMenu looks it up by that.
  if (module->GetMenu()) m_MenuBar->Insert(1, module->GetMenu(), module->GetName());
  SetAcceleratorTable(module->GetAcceleratorTable());
  const wxIcon icon = module->GetIcon();
  if (icon.IsOk()) SetIcon(icon);
  SetTitle("Welcome to " + appName() + " - " + module->GetName());
  module->GetWindow()->Show();
  GetSizer()->Add(module->GetWindow(), 1, wxEXPAND | wxALL, 0);
  // Fit shrinks or grows the frame to its contents; putting the old size back keeps the frame
  // steady when modules change.
  const wxSize size = GetSize();
  Fit();
  Layout();
  SetSize(size);
  module->GetWindow()->SetFocus();
  Thaw();
  wxYieldIfNeeded();
  m_ActiveModule = index;
}

void wxMainFrame::SelectModule(int index)
{
  SetActiveModule(index);
  // SetActiveModule ignores a bad index without telling, so it is checked again here. The index
  // already active passes, and choosing that module again still calls Activate.
  if (index < 0 || index >= static_cast<int>(m_Modules.size())) return;
  wxModuleBase* module = m_Modules[index];
  if (module->GetWindow()->IsShown()) module->Activate();
}

wxModuleBase* wxMainFrame::GetCurrentModule() const
{
  // Null until a module has been activated for the first time.
  return m_ActiveModule < 0 ? nullptr : m_Modules[m_ActiveModule];
}

// Call this after the modules are added, as later items would land below Quit. When the name is
// not the product's, the constructor has already put Quit in the tools menu.
void wxMainFrame::AddQuitItem()
{
  if (!IsProduct()) return;
  m_ModuleMenu->AppendSeparator();
  m_ModuleMenu->Append(QuitId, "&Quit", "Close the application");
}

void wxMainFrame::CreateLogWindow()
{
  m_LogWindow = new wxMainLogWindow(this, "Log window");
  m_LogWindow->Hide();
}

void wxMainFrame::UpdateTitle()
{
  SetTitle("Welcome to " + appName());
}

void wxMainFrame::OnModuleMenu(wxCommandEvent& event)
{
  // Id 6002 gives index 2.
  RunGuarded(this, [&] { SelectModule(event.GetId() - FirstModuleId); });
}

void wxMainFrame::OnQuit(wxCommandEvent&)
{
  // False leaves the close open to a veto, so Quit asks the same question as the close box.
  Close(false);
}

void wxMainFrame::OnClose(wxCloseEvent& event)
{
  if (!event.CanVeto()) {
    Destroy();
    return;
  }
  event.Veto();
  wxMessageDialog question(this, "Do you really want to close " + appName() + "?", appName(),
                           wxOK | wxCANCEL | wxICON_QUESTION);
  if (question.ShowModal() == wxID_OK) Destroy();
}

void wxMainFrame::OnShowLog(wxCommandEvent&)
{
  if (m_LogWindow && !m_LogWindow->IsShown()) m_LogWindow->Show();
}

void wxMainFrame::OnAbout(wxCommandEvent&)
{
  // Filled in at each opening, so credits set later show the next time.
  m_About.SetIcon(m_AboutIcon);
  m_About.SetDescription(m_Credits);
  m_About.Show(this);
}

void wxMainFrame::OnCheckUpdate(wxCommandEvent&)
{
  // No browser (or no xdg-open) is not worth a box.
  wxLogNull quiet;
  wxLaunchDefaultBrowser(GetUpdateAddress());
}

void wxMainFrame::OnLoadModule(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    const std::string path = ShowOpenFileDialog(this, "Open a " + appName() + " module", "*.*|*.*");
    if (path.empty()) return;
    const wxString name = wxString::FromUTF8(path);
    wxWindowUpdateLocker frozen(this);
    // A loaded module is only listed here; it is shown once picked from the menu.
    if (wxModuleBase* module = m_ModuleLoader->LoadModule(name))
      AddModule(module);
    else
      ShowErrorMessage(this, "Error: Cannot open module: " + name);
  });
}

void wxMainFrame::OnPreferences(wxCommandEvent&)
{
  if (m_PreferencesDialog) m_PreferencesDialog->Show();
}
