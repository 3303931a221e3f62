// The about box's information: built once, shown on request.
#pragma once

#include <wx/aboutdlg.h>
#include <wx/arrstr.h>
#include <wx/icon.h>
#include <wx/string.h>

class wxWindow;

class wxAbout
{
public:
  // Name: the application name; version "1.9.0"; our rights notice and
  // developer list.
  wxAbout();

  void SetVersion(int major, int minor, int release);
  void SetDescription(const wxString& description) { m_Info.SetDescription(description); }
  void SetDevelopers(const wxArrayString& developers) { m_Info.SetDevelopers(developers); }
  void SetIcon(const wxIcon& icon) { m_Info.SetIcon(icon); }

  wxString GetVersion() const { return m_Version; }
  // The record Show hands to the toolkit's about box.
  const wxAboutDialogInfo& GetInfo() const { return m_Info; }

  // The toolkit's standard about box over the stored record.
  void Show(wxWindow* parent = nullptr) const;

private:
  wxAboutDialogInfo m_Info;
  wxString m_Version;
};
