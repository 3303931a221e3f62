/*
 * Builds a settings dialog as a tool book whose pages other code supplies. The constructor gives
 * the book an empty list of 64-pixel images before any page arrives; AddPage then appends one
 * image per page and passes its index along with the page. Closing only hides the dialog, so its
 * pages and their state are still there next time.
 */
#include "app/wxPreferencesDialog.h"

#include "app/SharedDialogs.h"

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/imaglist.h>

wxPreferencesDialog::wxPreferencesDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                         const wxPoint& position, const wxSize& size, long style)
{
  // Create reads the sheet style, so it is set first; the book exists only after Create and then
  // takes ownership of the list.
  SetSheetStyle(wxPROPSHEET_TOOLBOOK);
  auto* images = new wxImageList(ImageSize, ImageSize, true, 1);
  Create(parent, id, title, position, size, style, "dialog");
  GetBookCtrl()->AssignImageList(images);
  LayoutDialog(wxBOTH);
  Bind(wxEVT_CLOSE_WINDOW, &wxPreferencesDialog::OnClose, this);
}

void wxPreferencesDialog::AddPage(wxWindow* page, const wxString& name, const wxBitmap& bitmap)
{
  if (!page) return;
  wxBookCtrlBase* book = GetBookCtrl();
  // The tool book needs an image of the list's size for every page.
  wxBitmap image = bitmap;
  if (!image.IsOk()) {
    wxImage blank(ImageSize, ImageSize);
    blank.SetRGB(wxRect(0, 0, ImageSize, ImageSize), 255, 255, 255);
    image = wxBitmap(blank);
  } else if (image.GetWidth() != ImageSize || image.GetHeight() != ImageSize) {
    image = wxBitmap(image.ConvertToImage().Rescale(ImageSize, ImageSize));
  }
  const int index = book->GetImageList()->Add(image);
  if (page->GetParent() != book) page->Reparent(book);
  book->AddPage(page, name, false, index);
  SetSize(350, 200);
}

void wxPreferencesDialog::OnClose(wxCloseEvent&)
{
  ShowInformationMessage(this, "You must restart " + wxTheApp->GetAppName() + " for the changes to take effect.");
  Hide();
}
