#include "app/SharedDialogs.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <exception>

namespace {

int showMessage(wxWindow* parent, const wxString& message, const wxString& titleSuffix, long style)
{
  wxMessageDialog dialog(parent, message, wxTheApp->GetAppName() + titleSuffix, style);
  const int answer = dialog.ShowModal();
  // Only OK counts as OK: the close box of a box with Cancel answers Cancel.
  return answer == wxID_OK ? wxID_OK : wxID_CANCEL;
}

// Runs one file dialog; on OK returns the chosen paths (one for the
// single-file dialogs) and enters the folder of the first one.
std::vector<std::string> showFileDialog(wxWindow* parent, const wxString& title, const wxString& filter,
                                        long style)
{
  wxFileDialog dialog(parent, title, wxEmptyString, wxEmptyString, filter, style, wxDefaultPosition,
                      wxDefaultSize, "filedlg");
  dialog.SetName("filedlg");  // GTK's dialog names itself otherwise
  std::vector<std::string> result;
  if (dialog.ShowModal() != wxID_OK) return result;
  wxArrayString paths;
  if (style & wxFD_MULTIPLE)
    dialog.GetPaths(paths);
  else
    paths.Add(dialog.GetPath());
  for (const wxString& path : paths)
    if (!path.empty()) result.emplace_back(path.utf8_str());
  // The toolkit changes folder when the user accepts in the native dialog;
  // do it here too so that every way of confirming behaves the same.
  if (!result.empty()) {
    const wxString folder = wxFileName(paths[0]).GetPath();
    if (!folder.empty()) wxSetWorkingDirectory(folder);
  }
  return result;
}

std::string first(const std::vector<std::string>& paths)
{
  return paths.empty() ? std::string() : paths.front();
}

}  // namespace

void ShowInformationMessage(wxWindow* parent, const wxString& message)
{
  showMessage(parent, message, " Information", wxOK | wxICON_INFORMATION);
}

void ShowErrorMessage(wxWindow* parent, const wxString& message)
{
  showMessage(parent, message, " error", wxOK | wxICON_ERROR);
}

int ShowBeAwareMessage(wxWindow* parent, const wxString& message)
{
  return showMessage(parent, message, " Be aware", wxOK | wxCANCEL | wxICON_INFORMATION);
}

std::string ShowOpenFileDialog(wxWindow* parent, const wxString& title, const wxString& filter)
{
  return first(showFileDialog(parent, title, filter, wxFD_OPEN | wxFD_CHANGE_DIR));
}

std::vector<std::string> ShowOpenFilesDialog(wxWindow* parent, const wxString& title, const wxString& filter)
{
  return showFileDialog(parent, title, filter, wxFD_OPEN | wxFD_MULTIPLE | wxFD_CHANGE_DIR);
}

std::string ShowSaveFileDialog(wxWindow* parent, const wxString& title, const wxString& filter)
{
  return first(showFileDialog(parent, title, filter, wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR));
}

void RunGuarded(wxWindow* parent, const std::function<void()>& work)
{
  try {
    work();
  } catch (const std::exception& e) {
    ShowErrorMessage(parent, wxString::FromUTF8(e.what()));
  } catch (...) {
    ShowErrorMessage(parent, "Unexpected error");
  }
}
