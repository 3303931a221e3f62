#include "app/wxAbout.h"

#include <wx/app.h>

wxAbout::wxAbout()
{
  // wxTheApp is null without an application object.
  m_Info.SetName(wxTheApp ? wxTheApp->GetAppName() : wxString("Lumivex"));
  SetVersion(1, 9, 0);
  m_Info.SetCopyright("(C) The Lumivex developers\nhttps://example.org/Lumivex/");
  wxArrayString developers;
  developers.Add("The Lumivex imaging team");
  developers.Add("The Lumivex registration team");
  developers.Add("The Lumivex interface team");
  developers.Add("The Lumivex database team");
  m_Info.SetDevelopers(developers);
}

void wxAbout::SetVersion(int major, int minor, int release)
{
  m_Version = wxString::Format("%d.%d.%d", major, minor, release);
  m_Info.SetVersion(m_Version);
}

void wxAbout::Show(wxWindow* parent) const
{
  wxAboutBox(m_Info, parent);
}
