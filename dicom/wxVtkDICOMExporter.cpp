/*
 * Lists named images in a check list and writes them as numbered DICOM slice files into a folder
 * the user picks. AddVolume puts the name in the list and the image in the exporter in one call,
 * so line i and volume i belong together. OnWrite leads from the folder choice, past a warning
 * about files already there, to the exporter's Write, and Finish then closes the dialog.
 * SliceCount and SliceFileName work out the target names before the write, so they have to agree
 * with the names the exporter gives its files.
 */
#include "dicom/wxVtkDICOMExporter.h"

#include "app/SharedDialogs.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <string>

#include <sys/stat.h>

const char *const wxVtkDICOMExporter::ChooserTitle = "Choose the output DICOM directory";

wxVtkDICOMExporter::wxVtkDICOMExporter(wxWindow *parent, wxWindowID id, const wxString &title,
                                       const wxPoint &position, const wxSize &size, long style)
  : wxDialog(parent, id, title, position, size, style, "dialog")
  , m_Exporter(itk::GDCMExporter::New())
{
  m_SelectAll = new wxCheckBox(this, ID_SelectAll, "Select All", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "check");
  m_List = new wxCheckListBox(this, ID_List, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_EXTENDED,
                              wxDefaultValidator, "listBox");
  m_EditButton = new wxBitmapButton(this, ID_Edit, wxArtProvider::GetBitmap(wxART_EDIT, wxART_OTHER, wxSize(32, 32)));
  m_EditButton->SetToolTip("Edit the DICOM information");
  m_CancelButton = new wxButton(this, ID_Cancel, "Cancel", wxDefaultPosition, wxSize(80, 30));
  m_WriteButton = new wxButton(this, ID_Write, "Write", wxDefaultPosition, wxSize(80, 30));

  Bind(wxEVT_CHECKBOX, &wxVtkDICOMExporter::OnSelectAll, this, ID_SelectAll);
  Bind(wxEVT_BUTTON, &wxVtkDICOMExporter::OnCancel, this, ID_Cancel);
  Bind(wxEVT_BUTTON, &wxVtkDICOMExporter::OnWrite, this, ID_Write);

  auto *top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_SelectAll, 0, wxEXPAND, 0);
  auto *listRow = new wxBoxSizer(wxHORIZONTAL);
  listRow->Add(m_List, 1, wxEXPAND | wxALL, 5);
  top->Add(listRow, 1, wxEXPAND, 0);
  auto *editRow = new wxBoxSizer(wxHORIZONTAL);
  editRow->Add(m_EditButton, 0, wxEXPAND | wxALL, 5);
  top->Add(editRow, 0, 0, 0);
  auto *buttonRow = new wxBoxSizer(wxHORIZONTAL);
  buttonRow->Add(m_CancelButton, 0, wxEXPAND | wxALL, 5);
  buttonRow->Add(m_WriteButton, 0, wxEXPAND | wxALL, 5);
  top->Add(buttonRow, 0, wxALIGN_RIGHT, 0);
  SetSizer(top);
  SetSize(400, 300);
  Layout();
}

wxVtkDICOMExporter::~wxVtkDICOMExporter() = default;

void
wxVtkDICOMExporter::AddVolume(const wxString &name, ImageType *image)
{
  // Leaving before either append keeps lines and volumes paired, and lets SliceCount dereference
  // each volume without a test.
  if (image == nullptr)
    return;
  m_List->Append(name);
  m_Exporter->AddVolume(image);
}

void
wxVtkDICOMExporter::OnSelectAll(wxCommandEvent &event)
{
  const bool checked = event.IsChecked();
  for (unsigned int i = 0; i < m_List->GetCount(); ++i)
    m_List->Check(i, checked);
}

void
wxVtkDICOMExporter::Finish(int code)
{
  // EndModal may be called only while ShowModal runs; otherwise the code is stored by hand and the
  // dialog is hidden, not destroyed.
  if (IsModal())
    EndModal(code);
  else
  {
    SetReturnCode(code);
    Hide();
  }
}

void
wxVtkDICOMExporter::OnCancel(wxCommandEvent &)
{
  Finish(wxID_CANCEL);
}

size_t
wxVtkDICOMExporter::SliceCount() const
{
  size_t slices = 0;
  // The third size is the number of slices: volumes of 256x256x20 and 256x256x35 give 55.
  for (const ImageType::Pointer &volume : m_Exporter->GetVolumes())
    slices += volume->GetLargestPossibleRegion().GetSize()[2];
  return slices;
}

std::string
wxVtkDICOMExporter::SliceFileName(size_t n) const
{
  // The number runs on over all volumes, so with the prefix IMG and 55 slices the last name is
  // IMG_55.dcm.
  return m_Exporter->GetFilePrefix() + "_" + std::to_string(n) + ".dcm";
}

void
wxVtkDICOMExporter::OnWrite(wxCommandEvent &)
{
  if (m_List->IsEmpty())
    return;
  wxString folder;
  {
    wxDirDialog chooser(this, ChooserTitle, wxEmptyString, wxDD_DEFAULT_STYLE);
    // Cancelling here leaves the export dialog open with its list unchanged.
    if (chooser.ShowModal() != wxID_OK)
      return;
    folder = chooser.GetPath();
  }
  // The slices are renamed over IMG_1.dcm, IMG_2.dcm, ...: in a folder that
  // holds an earlier export the two series would mix without a word.  A
  // folder under such a name is not replaced (that slice fails instead).
  const std::string output(folder.utf8_str());
  const size_t slices = SliceCount();
  size_t earlier = 0;
  for (size_t n = 1; n <= slices; ++n)
  {
    struct stat info;
    // lstat looks at the entry itself and not at a link's target, so a symbolic link counts as a
    // file to be replaced even when it points nowhere. A name that lstat cannot find counts as
    // free.
    if (::lstat((output + "/" + SliceFileName(n)).c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
      ++earlier;
  }
  if (earlier != 0)
  {
    const wxString message = wxString::Format(
      "This folder already holds %zu of the files %s to %s that this export writes. They will be replaced, and "
      "the other files of an earlier export will stay beside them.\nDo you want to write into this folder ?",
      earlier, wxString::FromUTF8(SliceFileName(1)), wxString::FromUTF8(SliceFileName(slices)));
    // No is the default button, so pressing Enter without reading keeps the earlier files.
    wxMessageDialog question(this, message, "Warning", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    if (question.ShowModal() != wxID_YES)
      return;
  }
  // Every image added is written; the check marks only select lines.
  RunGuarded(this, [&] {
    m_Exporter->SetOutputDirectory(output);
    const unsigned int failed = m_Exporter->Write();
    if (failed != 0)
      ShowErrorMessage(this, wxString::Format("%u", failed) +
                               " slice(s) could not be written.\n(check the log window for more details)");
  });
  // wxID_OK tells the caller that a write was attempted, not that each slice was stored: failed
  // slices have been reported by the message above.
  Finish(wxID_OK);
}
