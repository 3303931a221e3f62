// The Image or Segmentation Comparison module as the program's shell sees
// it: its window (the interactor), icon, title and command line.
#pragma once

#include "app/wxModuleBase.h"

class wxLesionSegmentationComparisonInteractor;

class wxLesionSegmentationComparisonModule : public wxModuleBase
{
public:
  wxLesionSegmentationComparisonModule(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                                       long style, const wxString& title);

  wxSize GetDefaultSize() override;
  void Activate() override;
  int ProcessCommandLine(int argc, char** argv) override;

  wxLesionSegmentationComparisonInteractor* GetInteractor() const;
};

wxModuleBase* CreateLesionSegmentationComparisonModule(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                                       const wxSize& size, long style, const wxString& title);
