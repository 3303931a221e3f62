#include "app/ModuleLoader.h"

#include "app/wxModuleBase.h"

#include <wx/log.h>
#include <wx/toplevel.h>

#include <iostream>

ModuleLoader::~ModuleLoader()
{
  UnloadAll();
}

wxModuleBase* ModuleLoader::LoadModule(const wxString& path)
{
  const std::string shown(path.utf8_str());
  auto library = std::make_unique<wxDynamicLibrary>();
  CreateModuleFunction create = nullptr;
  {
    // Our own message replaces wx's log box for these failures.
    wxLogNull quiet;
    if (!library->Load(path, wxDL_NOW)) {
      std::cerr << "ERROR: failed to load " << shown << std::endl;
      return nullptr;
    }
    create = reinterpret_cast<CreateModuleFunction>(library->GetSymbol("CreateModule"));
  }
  if (!create) {
    std::cerr << "ERROR: function " << "CreateModule" << " wasn't found in " << shown << std::endl;
    return nullptr;  // the library object unloads it
  }
  wxModuleBase* module = create(m_Frame, -1, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE);
  if (!module) {
    std::cerr << "ERROR: function CreateModule returned no module in " << shown << std::endl;
    // Its code ran and may have left objects behind (a window under the
    // frame): keep it mapped for the rest of the process, but never list it.
    library->Detach();
    return nullptr;
  }
  m_Libraries.push_back(std::move(library));
  m_Modules.push_back(module);
  return module;
}

void ModuleLoader::UnloadAll()
{
  for (auto& library : m_Libraries) library->Unload();
  m_Libraries.clear();
  m_Modules.clear();
}
