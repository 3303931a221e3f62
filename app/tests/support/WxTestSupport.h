// A wx application for GoogleTest programs, and dialog expectations that
// record what a modal dialog showed before answering it.
#pragma once

#include "tests/support/StreamCapture.h"
#include "tests/support/WxDisplay.h"
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

// Unmet or unexpected dialogs fail the running test instead of asserting.
#include <wx/modalhook.h>
#include <wx/string.h>
namespace lumivex_test {
class GTestModalHook;
}
#define wxTEST_DIALOG_HOOK_CLASS ::lumivex_test::GTestModalHook
#include <wx/testing.h>

#include <iostream>
#include <sstream>
#include <string>

namespace lumivex_test {

class GTestModalHook : public wxTestingModalHook
{
public:
  GTestModalHook(const char* file, int line, const char* func) : wxTestingModalHook(file, line, func) {}

protected:
  void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.utf8_str(); }
};

// One wx application for the whole test program, created before the first
// test and torn down after the last.
class WxEnvironment : public ::testing::Environment
{
public:
  void SetUp() override
  {
    static char name[] = "lumivex_test";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(lumivex_test::startWxOnDisplay(argv)) << "no display: run under xvfb-run";
    wxTheApp->SetAppName("Lumivex");
    ASSERT_TRUE(wxTheApp->CallOnInit());
    // Failed wx assertions fail the test rather than opening a box.
    wxSetAssertHandler(&WxEnvironment::onAssert);
  }
  void TearDown() override
  {
    if (!wxTheApp) return;
    wxTheApp->ProcessIdle();
    wxTheApp->OnExit();
    wxEntryCleanup();
  }

private:
  static void onAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                       const wxString& msg)
  {
    ADD_FAILURE() << "wx assertion " << cond.utf8_str() << " (" << msg.utf8_str() << ") in "
                  << func.utf8_str() << " at " << file.utf8_str() << ":" << line;
  }
};

inline const bool wxEnvironmentInstalled =
    (::testing::AddGlobalTestEnvironment(new WxEnvironment), true);

// Lets pending events and idle handlers run (deferred destruction included).
inline void settle()
{
  for (int i = 0; i < 3; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
}

struct ShownMessage {
  std::string caption, message;
  long style = 0;
  int shown = 0;
};

// Answers one wxMessageDialog with the given button and records it.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage>
{
public:
  ExpectMessage(int answer, ShownMessage& record) : m_Answer(answer), m_Record(&record) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override
  {
    m_Record->caption = dialog->GetCaption().utf8_str();
    m_Record->message = dialog->GetMessage().utf8_str();
    m_Record->style = dialog->GetMessageDialogStyle();
    ++m_Record->shown;
    return m_Answer;
  }

private:
  int m_Answer;
  ShownMessage* m_Record;
};

struct ShownFileDialog {
  std::string message, name, wildcard;
  long style = 0;
  int shown = 0;
};

// Answers one wxFileDialog: confirms with the path, or cancels when the
// path is empty; records what the dialog was built with.
class ExpectFile : public wxExpectModalBase<wxFileDialog, ExpectFile>
{
public:
  ExpectFile(const wxString& path, ShownFileDialog& record) : m_Path(path), m_Record(&record) {}

protected:
  int OnInvoked(wxFileDialog* dialog) const override
  {
    m_Record->message = dialog->GetMessage().utf8_str();
    m_Record->name = dialog->GetName().utf8_str();
    m_Record->wildcard = dialog->GetWildcard().utf8_str();
    m_Record->style = dialog->GetWindowStyle();
    ++m_Record->shown;
    if (m_Path.empty()) return wxID_CANCEL;
    dialog->SetPath(m_Path);
    // GTK's chooser selects a file once it has listed its folder: let it.
    for (int i = 0; i < 300 && chosen(dialog).empty(); ++i) {
      wxTheApp->Yield(true);
      wxMilliSleep(10);
    }
    return wxID_OK;
  }

private:
  static wxString chosen(wxFileDialog* dialog)
  {
    if (!dialog->HasFlag(wxFD_MULTIPLE)) return dialog->GetPath();
    wxArrayString paths;
    dialog->GetPaths(paths);
    return paths.empty() ? wxString() : paths[0];
  }
  wxString m_Path;
  ShownFileDialog* m_Record;
};

struct ShownDirDialog {
  std::string message;
  long style = 0;
  int shown = 0;
};

// Answers one wxDirDialog: confirms with the folder, or cancels when it is
// empty.
class ExpectDir : public wxExpectModalBase<wxDirDialog, ExpectDir>
{
public:
  ExpectDir(const wxString& folder, ShownDirDialog& record) : m_Folder(folder), m_Record(&record) {}

protected:
  int OnInvoked(wxDirDialog* dialog) const override
  {
    m_Record->message = dialog->GetMessage().utf8_str();
    m_Record->style = dialog->GetWindowStyle();
    ++m_Record->shown;
    if (m_Folder.empty()) return wxID_CANCEL;
    dialog->SetPath(m_Folder);
    // What GTK's accept handler does with the folder the user chose.
    dialog->wxDirDialogBase::SetPath(m_Folder);
    return wxID_OK;
  }

private:
  wxString m_Folder;
  ShownDirDialog* m_Record;
};

}  // namespace lumivex_test
