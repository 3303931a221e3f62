/*
 * Puts up the program's message boxes and file dialogs, and turns exceptions thrown in event
 * handlers into error boxes. The message functions run through showMessage, except the yes/no
 * question, and the file dialogs run through showFileDialog, which hands back UTF-8 paths.
 * RunGuarded notes the open windows, runs the work and, after an exception, closes leftover
 * dialogs before it reports. The text comes from GuardedErrorText, which consults one process-wide
 * list of translators, so a library's error type must be registered before it is thrown.
 */
#include "app/SharedDialogs.h"

#include "vox/Exception.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <vector>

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
  // Leaves before the folder is touched, so cancelling keeps the current folder.
  if (dialog.ShowModal() != wxID_OK) return result;
  wxArrayString paths;
  // With wxFD_MULTIPLE the toolkit gives the choice through GetPaths only; GetPath is for
  // single-file dialogs.
  if (style & wxFD_MULTIPLE)
    dialog.GetPaths(paths);
  else
    paths.Add(dialog.GetPath());
  for (const wxString& path : paths)
    if (!path.empty()) result.emplace_back(path.utf8_str());
  // The toolkit changes folder when the user accepts in the native dialog;
  // do it here too so that every way of confirming behaves the same.
  if (!result.empty()) {
    // Only the first path decides: choosing /data/a/1.nii and /data/a/2.nii enters /data/a.
    // Relative paths used elsewhere in the process resolve against that folder from then on.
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

const char* const ReadErrorMessage = "Error while reading file.\n(check the log window for more details)";

void ShowReadError(wxWindow* parent, const std::string& reason)
{
  // Without a reason the box holds the standard sentence alone, with no trailing blank lines.
  ShowErrorMessage(parent, reason.empty() ? wxString(ReadErrorMessage)
                                          : wxString(ReadErrorMessage) + "\n\n" + wxString::FromUTF8(reason));
}

bool ShowWarningQuestion(wxWindow* parent, const wxString& message)
{
  // Built directly because showMessage reduces every answer to OK or Cancel and would lose the
  // Yes.
  wxMessageDialog question(parent, message, "Warning", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
  return question.ShowModal() == wxID_YES;
}

void ShowUnsettledFiles(wxWindow* parent, const std::string& report)
{
  // Lets callers pass on whatever report they got without testing it first.
  if (report.empty()) return;
  ShowErrorMessage(parent, "Files of the database that a write cut short left behind could not be set right. "
                           "They are left as they are:\n\n" +
                               wxString::FromUTF8(report));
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

namespace {

std::vector<GuardedCodeTranslator>& codeTranslators()
{
  // Created at the first call, so a translator may be registered even from another file's static
  // initialiser, whatever the initialisation order.
  static std::vector<GuardedCodeTranslator> translators;
  return translators;
}

// Remembers the top-level windows that exist when a handler's work starts;
// after a failure, closes the dialogs the work opened and left shown.
class OpenedDialogsCloser
{
public:
  OpenedDialogsCloser()
  {
    for (wxWindow* window : wxTopLevelWindows) m_Before.insert(window);
  }
  void CloseOpened()
  {
    // Collected first and closed in a second loop, because closing a window can change
    // wxTopLevelWindows while it is being walked. Modal dialogs are passed over: their ShowModal
    // call is still running and relies on the object.
    std::vector<wxDialog*> opened;
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = wxDynamicCast(window, wxDialog);
      if (dialog && !m_Before.count(window) && !dialog->IsBeingDeleted() && dialog->IsShown() &&
          !dialog->IsModal())
        opened.push_back(dialog);
    }
    for (wxDialog* dialog : opened) {
      // Destroy may put off the deletion of a top-level window until the event loop is idle; Hide
      // takes it off the screen at once.
      dialog->Hide();
      dialog->Destroy();
    }
  }

private:
  std::set<wxWindow*> m_Before;
};

}  // namespace

wxString GuardedErrorCodeText(long code)
{
  static const std::map<long, const char*> known = {
      {20001, "file not found"},       {20002, "cannot open file"},     {20003, "unrecognized file type"},
      {20004, "premature end of file"}, {20005, "file format error"},    {20006, "no file name"},
      {20007, "out of disk space"},    {20008, "unknown error"},        {40000, "user error"}};
  const auto found = known.find(code);
  wxString text = wxString::Format("Error code %ld", code);
  // An unlisted code keeps the bare number: 20001 gives "Error code 20001: file not found", 7
  // gives "Error code 7".
  if (found != known.end()) text += wxString(": ") + found->second;
  return text;
}

void AddGuardedCodeTranslator(GuardedCodeTranslator translator)
{
  auto& translators = codeTranslators();
  // Null is ignored, and duplicates are recognised by comparing function pointers.
  if (translator && std::find(translators.begin(), translators.end(), translator) == translators.end())
    translators.push_back(translator);
}

wxString GuardedErrorText(const std::exception_ptr& error)
{
  // Rethrowing is the way to get at the exception's type, so the pointer must hold an exception.
  // The handlers are tried in order, which is why vox::Exception stands before the more general
  // std::exception.
  try {
    std::rethrow_exception(error);
  } catch (const vox::Exception& e) {
    // The class names the failure, the message says why (for a failed
    // write: the file and the system's reason).
    const std::string name = e.what();
    return wxString::FromUTF8(e.message().empty() ? name : name + ": " + e.message());
  } catch (const std::exception& e) {
    const wxString message = wxString::FromUTF8(e.what());
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so this fallback covers
    // those as well as an empty what().
    return message.empty() ? wxString("Unexpected error") : message;
  } catch (int code) {
    return GuardedErrorCodeText(code);
  } catch (long code) {
    return GuardedErrorCodeText(code);
  } catch (unsigned long code) {
    return GuardedErrorCodeText(static_cast<long>(code));
  } catch (...) {
    long code = 0;
    // Translators are asked in the order they were registered, and the first that answers true
    // settles the code.
    for (GuardedCodeTranslator translator : codeTranslators())
      if (translator(error, code)) return GuardedErrorCodeText(code);
    return "Unexpected error";
  }
}

void RunGuarded(const std::function<void()>& work, const std::function<void(const std::exception_ptr&)>& caught)
{
  OpenedDialogsCloser dialogs;
  std::exception_ptr error;
  try {
    work();
    return;
  } catch (...) {
    // Keeps the exception alive past the handler, so that the dialogs can be closed before it is
    // reported. As `caught` runs outside the try block, anything it throws would escape.
    error = std::current_exception();
  }
  dialogs.CloseOpened();
  caught(error);
}

void RunGuarded(wxWindow* parent, const std::function<void()>& work)
{
  RunGuarded(work, [parent](const std::exception_ptr& error) { ShowErrorMessage(parent, GuardedErrorText(error)); });
}
