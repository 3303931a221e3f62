// A module library for the main frame's tests: exports "CreateModule" and
// brings its own window class, and records in the file named by
// LUMIVEX_PLUGIN_TRACE when its module, its window and the library itself
// go away.
#include "app/wxModuleBase.h"

#include <wx/menu.h>
#include <wx/panel.h>

#include <cstdio>
#include <cstdlib>

namespace {

void trace(const char* line)
{
  const char* name = std::getenv("LUMIVEX_PLUGIN_TRACE");
  if (!name) return;
  if (FILE* file = std::fopen(name, "a")) {
    std::fprintf(file, "%s\n", line);
    std::fclose(file);
  }
}

struct LibraryLifetime {
  LibraryLifetime() { trace("library loaded"); }
  ~LibraryLifetime() { trace("library unloaded"); }
} lifetime;

class PluginWindow : public wxPanel
{
public:
  PluginWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size)
      : wxPanel(parent, id, position, size)
  {
  }
  ~PluginWindow() override { trace("window destroyed"); }
};

class PluginModule : public wxModuleBase
{
public:
  PluginModule(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size)
  {
    m_Window = new PluginWindow(parent, id, position, size);
    m_Window->Hide();
    m_Title = m_Name = "Plugin Module";
    m_Menu = new wxMenu;
    m_Menu->Append(6100, "Plugin &Tool", "A tool of the plug-in");
  }
  ~PluginModule() override
  {
    delete m_Menu;  // the module's menu is its own (out of the menu bar here)
    trace("module destroyed");
  }
  void Activate() override { trace("module activated"); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) wxModuleBase* CreateModule(wxWindow* parent, wxWindowID id,
                                                                              const wxPoint& position,
                                                                              const wxSize& size, long)
{
  return new PluginModule(parent, id, position, size);
}
