// The message boxes and file dialogs every part of the program shares, so
// that all of them look alike: titles carry the application name, file
// dialogs share one set of options.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

class wxWindow;

// Titled "<application name> Information", OK button, information icon.
void ShowInformationMessage(wxWindow* parent, const wxString& message);
// Titled "<application name> error", OK button, error icon.
void ShowErrorMessage(wxWindow* parent, const wxString& message);
// Titled "<application name> Be aware", OK and Cancel, information icon;
// returns wxID_OK or wxID_CANCEL (the close box counts as Cancel).
int ShowBeAwareMessage(wxWindow* parent, const wxString& message);

// File dialogs named "filedlg", starting with no folder and no file name.
// A confirmed choice makes the chosen file's folder the current folder;
// a cancelled one returns empty text (or an empty list) and changes nothing.
// Paths are returned in UTF-8, whatever the process's locale.
std::string ShowOpenFileDialog(wxWindow* parent, const wxString& title, const wxString& filter);
std::vector<std::string> ShowOpenFilesDialog(wxWindow* parent, const wxString& title, const wxString& filter);
// Asks before overwriting an existing file.
std::string ShowSaveFileDialog(wxWindow* parent, const wxString& title, const wxString& filter);

// Runs an event handler's work; an exception that would escape it (and end
// the program) is shown in one error box instead.
void RunGuarded(wxWindow* parent, const std::function<void()>& work);
