#include "wxVtk/wxItkProgressDialog.h"

#include <itkEventObject.h>
#include <itkMacro.h>
#include <itkProcessObject.h>

#include <wx/thread.h>

#include <exception>
#include <iostream>
#include <typeinfo>
#include <utility>

wxItkProgressDialog::wxItkProgressDialog(const wxString& title, const wxString& message,
                                         int maximum, wxWindow* parent, int style,
                                         ProgressTimeEstimate::Clock clock)
  : wxProgressDialog2(title, message, maximum, parent, style, std::move(clock)),
    m_Callback(wxItkProgressDialogCallback::New())
{
  m_Callback->SetDialog(this);
}

void wxItkProgressDialogCallback::Execute(itk::Object* caller, const itk::EventObject& event)
{
  auto* process = dynamic_cast<itk::ProcessObject*>(caller);
  if (!process || !m_Dialog) return;
  // Exactly a progress event: events derived from it say other things.
  if (typeid(event) != typeid(itk::ProgressEvent)) return;
  // The dialog is a wx window: it may only be driven from the GUI thread.
  if (!wxIsMainThread()) return;
  // While the cancel's exception unwinds the process, ITK's progress
  // reporters still report from their destructors: a second throw there
  // would end the program.
  if (std::uncaught_exceptions() > 0) return;

  const float progress = process->GetProgress();
  if (progress == 0.f) {
    m_Dialog->Centre(wxBOTH);
    m_Dialog->Show(true);
    m_Dialog->Resume();
  }
  // ITK keeps progress within [0, 1]; truncated, so 0.999 is 99, not the end.
  const float clamped = progress > 1.f ? 1.f : progress < 0.f ? 0.f : progress;
  const int value = static_cast<int>(clamped * 100.f);
  if (!m_Dialog->Update(value)) {
    std::cerr << "Progress: " << progress << std::endl;
    process->AbortGenerateDataOn();
    m_Dialog->Hide();
    throw itk::ExceptionObject(__FILE__, __LINE__, "Error in ITK process", "Unknown");
  }
  if (progress == 1.f) m_Dialog->Hide();
}

void wxItkProgressDialogCallback::Execute(const itk::Object*, const itk::EventObject&) {}
