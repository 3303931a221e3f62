// The DICOM import wizard: page 1 explains the procedure, page 2 scans a
// DICOM folder into volumes that the user sorts; Finish builds the image of
// every remaining volume and keeps the images with their volume names.
//
// Usage (the database import and the lesion editor):
//
//   wxVtkDICOMImporter* wizard = new wxVtkDICOMImporter(parent); // runs it
//   if (wizard->GetReturnCode() == wxID_OK)
//     for (unsigned int i = 0; i < wizard->GetOutputs().size(); ++i)
//       use(wizard->GetOutput(i), wizard->GetOutputName(i));
//   wizard->Destroy();
//
// Output i is not volume i of GetImporter()'s list when a volume failed to
// build: find the volume by GetOutputName(i).  The images stay valid for as
// long as the caller holds them, also after the wizard is gone.  Pass
// doNotRun = true to build the wizard without running it (then call
// RunWizard(GetFirstPage())).
#pragma once

#include "itkAddOn/itkGDCMImporter.h"

#include <wx/wizard.h>

#include <string>
#include <vector>

class wxStaticText;
class wxVtkDICOMImporterPage2;

class wxVtkDICOMImporterPage1 : public wxWizardPageSimple
{
public:
  explicit wxVtkDICOMImporterPage1(wxWizard *parent);

  static const char *const Text;

  wxStaticText *
  GetText() const
  {
    return m_Text;
  }

private:
  wxStaticText *m_Text = nullptr;
};

class wxVtkDICOMImporter : public wxWizard
{
public:
  using ImageType = itk::DICOMVolume::ImageType;
  using ImagePointer = ImageType::Pointer;

  explicit wxVtkDICOMImporter(wxWindow *parent, bool doNotRun = false);
  ~wxVtkDICOMImporter() override;

  // Null, or empty, when index is not below the number of outputs.
  ImagePointer
  GetOutput(unsigned int index) const;
  std::string
  GetOutputName(unsigned int index) const;
  std::vector<ImagePointer>
  GetOutputs() const
  {
    return m_Outputs;
  }
  // The scanner of page 2, holding the volumes and their attributes.
  itk::GDCMImporter::Pointer
  GetImporter() const;

  wxVtkDICOMImporterPage1 *
  GetFirstPage() const
  {
    return m_Page1;
  }
  wxVtkDICOMImporterPage2 *
  GetSecondPage() const
  {
    return m_Page2;
  }

  void
  OnWizardFinished(wxWizardEvent &event);
  // Finish on the volume page: when some volumes are mosaics or single
  // slices (which are not imported), lost files or have gaps in their
  // slice positions, the user is told before anything is built, and Cancel
  // goes back to the list.
  void
  OnPageChanging(wxWizardEvent &event);

  // The text of that message; empty when every volume is stored as its
  // files hold it.
  static wxString
  ProblemsText(const itk::GDCMImporter *importer);

private:
  wxVtkDICOMImporterPage1  *m_Page1 = nullptr;
  wxVtkDICOMImporterPage2  *m_Page2 = nullptr;
  std::vector<ImagePointer> m_Outputs;
  std::vector<std::string>  m_OutputNames;
};
