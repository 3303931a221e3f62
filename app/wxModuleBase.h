// Base of every module the main frame hosts.
#pragma once

#include <wx/accel.h>
#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/string.h>
#include <wx/window.h>

// A module is an event handler pushed onto the main frame's chain: while it
// is listed it sees the frame's menu commands before the frame does.  It
// carries the window the frame shows, the icon, accelerators and menu the
// frame installs while the module is active, and its preferences page.
//
// The module never deletes its window: the frame destroys it right after
// the module, while the module's code is still loaded.
class wxModuleBase : public wxEvtHandler
{
public:
  wxModuleBase() = default;
  ~wxModuleBase() override = default;

  // Size of the main frame when this module is shown first: 1024 x 768.
  virtual wxSize GetDefaultSize();
  // Called whenever the module becomes (or is chosen again as) the shown one.
  virtual void Activate() {}
  // argv[0] is the program name; -1 tells the start-up to end the program.
  virtual int ProcessCommandLine(int argc, char** argv);

  wxString GetName() const { return m_Name; }
  wxString GetTitle() const { return m_Title; }
  wxIcon GetIcon() const { return m_Icon; }
  wxBitmap GetBitmap() const { return m_Bitmap; }
  wxAcceleratorTable GetAcceleratorTable() const { return m_AcceleratorTable; }
  wxWindow* GetWindow() const { return m_Window; }
  wxMenu* GetMenu() const { return m_Menu; }
  wxWindow* GetPreferencesPage() const { return m_PreferencesPage; }

  void SetName(const wxString& name) { m_Name = name; }
  void SetTitle(const wxString& title) { m_Title = title; }
  void SetIcon(const wxIcon& icon) { m_Icon = icon; }
  void SetBitmap(const wxBitmap& bitmap) { m_Bitmap = bitmap; }
  void SetAcceleratorTable(const wxAcceleratorTable& table) { m_AcceleratorTable = table; }
  void SetWindow(wxWindow* window) { m_Window = window; }
  void SetMenu(wxMenu* menu) { m_Menu = menu; }
  void SetPreferencesPage(wxWindow* page) { m_PreferencesPage = page; }

protected:
  // The size every module of the program uses: its window's best width
  // (cached when set, else computed) and three quarters of it as height;
  // the base size without a window.
  wxSize GetWindowDefaultSize();

  wxWindow* m_Window = nullptr;
  wxIcon m_Icon;
  wxBitmap m_Bitmap;
  wxString m_Title;
  wxString m_Name;
  wxMenu* m_Menu = nullptr;
  wxAcceleratorTable m_AcceleratorTable;
  wxWindow* m_PreferencesPage = nullptr;
};

// The entry point a module library exports under the plain name
// "CreateModule": (parent, id, position, size, style) -> new module or null.
extern "C" {
typedef wxModuleBase* (*CreateModuleFunction)(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                              const wxSize& size, long style);
}
