// The preferences dialog: one tool-book page per module that brings one.
#pragma once

#include <wx/bitmap.h>
#include <wx/propdlg.h>

// Created hidden by the main frame and only shown and hidden afterwards:
// its close box tells the user to restart and hides it.
class wxPreferencesDialog : public wxPropertySheetDialog
{
public:
  wxPreferencesDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                      const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                      long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);

  // Adds the page under the name with the bitmap as its tool image (a blank
  // image when the bitmap is empty) and resizes the dialog to 350 x 200.
  // A null page is ignored.
  void AddPage(wxWindow* page, const wxString& name, const wxBitmap& bitmap);

  void OnClose(wxCloseEvent& event);

  static constexpr int ImageSize = 64;
};
