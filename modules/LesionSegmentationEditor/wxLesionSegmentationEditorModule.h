// The Lesion Segmentation Edition module as the shell sees it: the editor's
// window (hidden until the shell shows it), the "LSE" icon and the shared
// module size.  It has no menu and no command line of its own.
#ifndef LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORMODULE_H
#define LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORMODULE_H

#include "app/wxModuleBase.h"

class wxLesionSegmentationEditorInteractor;

class wxLesionSegmentationEditorModule : public wxModuleBase
{
public:
  wxLesionSegmentationEditorModule(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                   const wxSize& size, long style, const wxString& title);
  ~wxLesionSegmentationEditorModule() override = default;

  wxSize GetDefaultSize() override;
  void Activate() override;

  wxLesionSegmentationEditorInteractor* GetInteractor() const;
};

wxModuleBase* CreateLesionSegmentationEditorModule(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                                   const wxSize& size, long style, const wxString& title);

#endif
