// The message boxes and file dialogs every part of the program shares, so
// that all of them look alike: titles carry the application name, file
// dialogs share one set of options.
#pragma once

#include <wx/string.h>

#include <exception>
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
// What settling the database could not set right after a write that was cut
// short (the report of imagefile::SettleFolder or SettleDatabase, one line
// per commit naming its files): an error box that lists it.  Nothing for an
// empty report.
void ShowUnsettledFiles(wxWindow* parent, const std::string& report);

// The error box of a file that cannot be read: "Error while reading
// file.\n(check the log window for more details)", then the reason, which
// names the file.
extern const char* const ReadErrorMessage;
void ShowReadError(wxWindow* parent, const std::string& reason);
// Titled "Warning", Yes and No, No the default, warning icon; true on Yes.
bool ShowWarningQuestion(wxWindow* parent, const wxString& message);

// File dialogs named "filedlg", starting with no folder and no file name.
// A confirmed choice makes the chosen file's folder the current folder;
// a cancelled one returns empty text (or an empty list) and changes nothing.
// Paths are returned in UTF-8, whatever the process's locale.
std::string ShowOpenFileDialog(wxWindow* parent, const wxString& title, const wxString& filter);
std::vector<std::string> ShowOpenFilesDialog(wxWindow* parent, const wxString& title, const wxString& filter);
// Asks before overwriting an existing file.
std::string ShowSaveFileDialog(wxWindow* parent, const wxString& title, const wxString& filter);

// Runs an event handler's work; an exception that would escape it (and end
// the program) is shown in one error box instead.  Caught: every standard
// exception (the image library's and ITK's exceptions derive from it), error
// codes thrown as integers (the codes VTK readers throw: 20001 file not
// found, 20002 cannot open file, 40000 user error ...) and the error-code
// types registered with AddGuardedErrorCodeType.  Before the box shows, every
// dialog the work opened and left open (a progress dialog) is closed, so the
// box is never hidden behind a "Please wait" that will not go away.
void RunGuarded(wxWindow* parent, const std::function<void()>& work);

// The same boundary with the caller's own way of saying what went wrong:
// whatever the work throws stops here, the dialogs it left open are closed,
// then `caught` is given the exception (and must not throw itself).
void RunGuarded(const std::function<void()>& work, const std::function<void(const std::exception_ptr&)>& caught);

// The text RunGuarded shows in its box for an exception.
wxString GuardedErrorText(const std::exception_ptr& error);

// The text RunGuarded shows for a thrown error code.
wxString GuardedErrorCodeText(long code);

// Lets RunGuarded recognise thrown values of a type the shell cannot name
// (an error-code enumeration of a library): the translator rethrows the
// exception and, when it is of its type, stores the code and answers true.
// Adding the same translator twice adds it once.
using GuardedCodeTranslator = bool (*)(const std::exception_ptr& error, long& code);
void AddGuardedCodeTranslator(GuardedCodeTranslator translator);

// The translator of one error-code type, e.g.
//   AddGuardedErrorCodeType<vtkErrorCode::ErrorIds>();
template <class Code>
void AddGuardedErrorCodeType()
{
  AddGuardedCodeTranslator([](const std::exception_ptr& error, long& code) {
    try {
      std::rethrow_exception(error);
    } catch (Code thrown) {
      code = static_cast<long>(thrown);
      return true;
    } catch (...) {
      return false;
    }
  });
}
