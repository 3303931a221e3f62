// A progress dialog that follows an ITK process object.
//
// The owner adds GetCallback() as observer of itk::ProgressEvent on the
// process object.  The dialog shows itself when the process reports progress
// 0, follows it with 100 x progress and hides at 1; a cancel in the dialog
// aborts the process and throws itk::ExceptionObject "Error in ITK process"
// out of the process object's Update into the owner.  The callback does not
// learn of the dialog's destruction: remove the observer from the process
// object before destroying the dialog.  Progress must be reported on the GUI
// thread (ITK 5 filters report from the thread that called Update).
#ifndef WXVTK_WXITKPROGRESSDIALOG_H
#define WXVTK_WXITKPROGRESSDIALOG_H

#include "wxVtk/wxProgressDialog2.h"

#include <itkCommand.h>

class wxItkProgressDialog;

class wxItkProgressDialogCallback : public itk::Command
{
public:
  using Self = wxItkProgressDialogCallback;
  using Superclass = itk::Command;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;

  itkNewMacro(Self)
  itkTypeMacro(wxItkProgressDialogCallback, itk::Command);

  void Execute(itk::Object* caller, const itk::EventObject& event) override;
  // Progress never comes from a read-only caller: nothing to do.
  void Execute(const itk::Object* caller, const itk::EventObject& event) override;

  void SetDialog(wxItkProgressDialog* dialog) { m_Dialog = dialog; }
  wxItkProgressDialog* GetDialog() const { return m_Dialog; }

protected:
  wxItkProgressDialogCallback() = default;
  ~wxItkProgressDialogCallback() override = default;

private:
  wxItkProgressDialog* m_Dialog = nullptr;
};

class wxItkProgressDialog : public wxProgressDialog2
{
public:
  wxItkProgressDialog(const wxString& title, const wxString& message, int maximum = 100,
                      wxWindow* parent = nullptr, int style = wxPD_APP_MODAL | wxPD_AUTO_HIDE,
                      ProgressTimeEstimate::Clock clock = ProgressTimeEstimate::SystemClock);

  wxItkProgressDialogCallback::Pointer GetCallback() const { return m_Callback; }

private:
  wxItkProgressDialogCallback::Pointer m_Callback;
};

#endif
