// The modal dialog through which images are written as DICOM series: the
// caller adds each image with a name, the dialog lists the names, and Write
// asks for a folder and writes every added image there, one file per slice.
#pragma once

#include "itkAddOn/itkGDCMExporter.h"

#include <wx/dialog.h>

#include <string>

class wxBitmapButton;
class wxButton;
class wxCheckBox;
class wxCheckListBox;
class wxCommandEvent;

class wxVtkDICOMExporter : public wxDialog
{
public:
  using ImageType = itk::GDCMExporter::ImageType;

  // Control identifiers.
  enum
  {
    ID_SelectAll = 0,
    ID_List = 1,
    ID_Edit = 2,
    ID_Cancel = 4,
    ID_Write = 5
  };

  wxVtkDICOMExporter(wxWindow *parent, wxWindowID id, const wxString &title,
                     const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                     long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  ~wxVtkDICOMExporter() override;

  // Appends the name as a new unchecked line and the image to the exporter;
  // a null image adds nothing.
  void
  AddVolume(const wxString &name, ImageType *image);

  // The directory chooser's title.
  static const char *const ChooserTitle;

private:
  // Ends the modal run with that code (or hides a dialog shown modelessly).
  void
  Finish(int code);
  // The number of slice files a write makes, and the name of the n-th
  // (counted from 1) in the output folder.
  size_t
  SliceCount() const;
  std::string
  SliceFileName(size_t n) const;
  void
  OnSelectAll(wxCommandEvent &event);
  void
  OnWrite(wxCommandEvent &event);
  void
  OnCancel(wxCommandEvent &event);

  wxBitmapButton            *m_EditButton = nullptr;
  wxButton                  *m_CancelButton = nullptr;
  wxButton                  *m_WriteButton = nullptr;
  wxCheckBox                *m_SelectAll = nullptr;
  wxCheckListBox            *m_List = nullptr;
  itk::GDCMExporter::Pointer m_Exporter;
};
