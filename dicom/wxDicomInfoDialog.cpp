/*
 * Shows a list of DICOM tags in a three-column report, one row per tag, with OK and Cancel
 * buttons. The constructor builds the controls with an empty list, and SetTags replaces the rows
 * and refits the columns. Either button ends in OnButton, which closes the dialog in modal or
 * modeless use.
 */
#include "dicom/wxDicomInfoDialog.h"

#include "dicom/DicomText.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include <algorithm>

wxDicomInfoDialog::wxDicomInfoDialog(wxWindow *parent, wxWindowID id, const wxString &title,
                                     const wxPoint &position, const wxSize &size, long style)
  : wxDialog(parent, id, title, position, size, style, "dialog")
{
  m_CancelButton = new wxButton(this, ID_Cancel, "Cancel", wxDefaultPosition, wxSize(80, 30));
  m_OKButton = new wxButton(this, ID_OK, "OK", wxDefaultPosition, wxSize(80, 30));
  m_List = new wxListCtrl(this, ID_List, wxDefaultPosition, wxDefaultSize, wxLC_REPORT, wxDefaultValidator,
                          "listCtrl");
  m_List->InsertColumn(0, "Description");
  m_List->InsertColumn(1, "Type");
  m_List->InsertColumn(2, "Value");
  FitColumns();

  auto *listRow = new wxBoxSizer(wxHORIZONTAL);
  listRow->Add(m_List, 1, wxEXPAND | wxALL, 5);
  auto *buttonRow = new wxBoxSizer(wxHORIZONTAL);
  buttonRow->Add(m_CancelButton, 0, wxEXPAND | wxALL, 5);
  buttonRow->Add(m_OKButton, 0, wxEXPAND | wxALL, 5);
  auto *top = new wxBoxSizer(wxVERTICAL);
  top->Add(listRow, 1, wxEXPAND);
  top->Add(buttonRow, 0, wxALIGN_RIGHT);
  SetSizer(top);
  Layout();
  SetSize(400, 300);

  Bind(wxEVT_BUTTON, &wxDicomInfoDialog::OnButton, this, ID_Cancel);
  Bind(wxEVT_BUTTON, &wxDicomInfoDialog::OnButton, this, ID_OK);
}

// Whether values are decoded as UTF-8 is decided once from the whole tag list, while names and
// types are converted with the flag off. An empty list just clears the rows.
void
wxDicomInfoDialog::SetTags(TagList tags)
{
  m_List->DeleteAllItems();
  const bool utf8 = lumivex::IsUtf8CharacterSet(tags);
  for (std::size_t i = 0; i < tags.size(); ++i)
    m_List->InsertItem(static_cast<long>(i), lumivex::DicomTextToWx(tags[i].name, false));
  for (std::size_t i = 0; i < tags.size(); ++i)
  {
    // SetItem fills cells of an existing row, so column 0 must have been inserted first.
    m_List->SetItem(static_cast<long>(i), 1, lumivex::DicomTextToWx(tags[i].vr, false));
    m_List->SetItem(static_cast<long>(i), 2, lumivex::DicomTextToWx(tags[i].value, utf8));
  }
  FitColumns();
}

void
wxDicomInfoDialog::FitColumns()
{
  // Wide enough for both the longest text and the header.
  for (int column = 0; column < 3; ++column)
  {
    m_List->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
    const int header = m_List->GetColumnWidth(column);
    // With no rows there is no text to measure, so the header width stands.
    if (m_List->GetItemCount() == 0)
      continue;
    m_List->SetColumnWidth(column, wxLIST_AUTOSIZE);
    // A header of 80 and text of 50 give 80; text of 200 gives 200.
    m_List->SetColumnWidth(column, std::max(header, m_List->GetColumnWidth(column)));
  }
}

void
wxDicomInfoDialog::OnButton(wxCommandEvent &event)
{
  const int code = event.GetId() == ID_OK ? wxID_OK : wxID_CANCEL;
  // EndModal is valid only while ShowModal is running; otherwise the code is stored and the window
  // hidden, not destroyed.
  if (IsModal())
    EndModal(code);
  else
  {
    SetReturnCode(code);
    Hide();
  }
}
