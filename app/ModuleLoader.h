// Loads module libraries that export "CreateModule".
#pragma once

#include <wx/dynlib.h>
#include <wx/string.h>

#include <memory>
#include <vector>

class wxModuleBase;
class wxWindow;

// Keeps every library that produced a module loaded until UnloadAll (or the
// loader's destruction).  The modules belong to the main frame, which
// deletes them before it destroys the loader, so a module's code is mapped
// while its destructor runs.
class ModuleLoader
{
public:
  explicit ModuleLoader(wxWindow* frame) : m_Frame(frame) {}
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // The new module, or null after a failure (reported on standard error).
  // A library that yields no module is not kept and nothing of it is called
  // again.
  wxModuleBase* LoadModule(const wxString& path);
  void UnloadAll();

  size_t GetNumberOfLibraries() const { return m_Libraries.size(); }
  const std::vector<wxModuleBase*>& GetModules() const { return m_Modules; }

private:
  wxWindow* m_Frame;
  std::vector<std::unique_ptr<wxDynamicLibrary>> m_Libraries;
  std::vector<wxModuleBase*> m_Modules;  // not owned
};
