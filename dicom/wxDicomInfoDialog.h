// A modal table of DICOM attributes: name, value representation and value,
// one row per attribute in the order given.
#pragma once

#include "itkAddOn/DicomTag.h"

#include <wx/dialog.h>

#include <vector>

class wxButton;
class wxCommandEvent;
class wxListCtrl;

class wxDicomInfoDialog : public wxDialog
{
public:
  using TagList = std::vector<DicomTag>;

  enum
  {
    ID_List = 0,
    ID_Cancel = 1,
    ID_OK = 2
  };

  wxDicomInfoDialog(wxWindow *parent, wxWindowID id, const wxString &title,
                    const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                    long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);

  // Replaces the rows by one row per tag, in list order.  Values are shown
  // in the character set the list's (0008,0005) declares.
  void
  SetTags(TagList tags);

  wxListCtrl *
  GetListCtrl() const
  {
    return m_List;
  }

private:
  void
  FitColumns();
  void
  OnButton(wxCommandEvent &event);

  wxButton   *m_CancelButton = nullptr;
  wxButton   *m_OKButton = nullptr;
  wxListCtrl *m_List = nullptr;
};
