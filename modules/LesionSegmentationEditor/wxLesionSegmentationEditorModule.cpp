/*
 * Wraps the lesion editor's window as a module of the shell: the constructor creates the
 * interactor and leaves it in the base class's window field, and later calls fetch it back from
 * there by a cast.
 */
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorModule.h"

#include "app/ModuleIcons.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorInteractor.h"

wxLesionSegmentationEditorModule::wxLesionSegmentationEditorModule(wxWindow* parent, wxWindowID id,
                                                                   const wxPoint& position, const wxSize& size,
                                                                   long style, const wxString& title)
{
  auto* window = new wxLesionSegmentationEditorInteractor(parent, id, position, size, style, title);
  window->Hide();
  m_Window = window;
  m_Icon = GetModuleIcon("LSE");
  m_Title = title;
  m_Name = title;
  m_Menu = nullptr;
}

wxSize wxLesionSegmentationEditorModule::GetDefaultSize() { return GetWindowDefaultSize(); }

void wxLesionSegmentationEditorModule::Activate()
{
  if (auto* interactor = GetInteractor()) interactor->Activate();
}

wxLesionSegmentationEditorInteractor* wxLesionSegmentationEditorModule::GetInteractor() const
{
  // The base field has a more general pointer type, so the cast gives null when it is empty or
  // holds some other window; Activate tests for that and then does nothing.
  return dynamic_cast<wxLesionSegmentationEditorInteractor*>(m_Window);
}

wxModuleBase* CreateLesionSegmentationEditorModule(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                                   const wxSize& size, long style, const wxString& title)
{
  return new wxLesionSegmentationEditorModule(parent, id, position, size, style, title);
}
