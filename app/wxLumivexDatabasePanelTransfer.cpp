// The database panel's import (DICOM folder or image files, each image
// reoriented and stored through the data-import wizard) and export (DICOM
// series or image file) of the selected image.
#include "app/wxLumivexDatabasePanel.h"

#include "app/DatabaseAxes.h"
#include "app/DatabasePaths.h"
#include "app/DisplayCopy.h"
#include "app/SharedDialogs.h"
#include "app/wxDataImporter.h"
#include "app/wxDataImporterDicom.h"
#include "app/wxLumivexDatabasePanelSupport.h"
#include "itkAddOn/OutsideImageFile.h"
#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "vox/Kestrane.h"
#include "vtkDataManagement/ItkVtkImageBridge.h"
#include "vtkDataManagement/vtkMetaImageData.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "wxVtk/wxVtkImageFlip.h"

#include <itkCastImageFilter.h>
#include <itkMetaDataObject.h>
#include <itkNiftiImageIOFactory.h>
#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <wx/radiobut.h>

#include <iostream>
#include <string>
#include <vector>

using lumivex::databasepanel::ReportFailureIn;
using lumivex::databasepanel::OneUse;
using lumivex::databasepanel::ReadError;

namespace {

// Whether a file read through ITK states where the patient lies.  The
// guarded read knows for the formats whose header says so or not: a NIfTI
// file with an orientation code, an NRRD file with space directions, a
// DICOM file with Image Orientation (Patient), and MetaImage files do;
// Analyze 7.5 headers, NIfTI files whose qform and sform codes are both 0,
// NRRD files without space directions and DICOM files without that
// attribute do not (the IO makes a direction up for some of them), so they,
// like Kestrane files, keep their voxel order and the free acquisition
// choice.  For other formats, any direction the IO gave counts.
bool fileGivesDirection(const lumivex::OutsideImageInfo& info, const itk::Matrix<double, 3, 3>& direction)
{
  if (info.orientationKnown) return info.statesOrientation;
  itk::Matrix<double, 3, 3> identity;
  identity.SetIdentity();
  return direction != identity;
}

void registerImageIO()
{
  // Analyze 7.5 is read by the NIfTI IO; the Kestrane IO reads our own files.
  itk::NiftiImageIOFactory::RegisterOneFactory();
  itk::KestraneImageIOFactory::RegisterOneFactory();
}

}  // namespace

void wxLumivexDatabasePanel::OnImport(wxCommandEvent&)
{
  RunGuarded([this] {
    if (m_ImportDicom->GetValue())
      ImportDicom();
    else if (m_ImportOther->GetValue())
      ImportFiles();
    else
      ShowErrorMessage(this, "Error no file type selected");
  }, ReportFailureIn(this));
}

wxLumivexDatabasePanel::ImportStep wxLumivexDatabasePanel::ReorientAndStore(vtkImageData* image,
                                                                            bool inDatabaseAxes,
                                                                            const std::string& beforeStore,
                                                                            const std::string& patientName,
                                                                            const std::string& date,
                                                                            const std::string& description)
{
  vtkSmartPointer<vtkImageData> copy = ZeroOriginCopy(image);
  OneUse<wxVtkImageFlip> flip(new wxVtkImageFlip(this, wxID_ANY, "Radiologic conventions", wxDefaultPosition,
                                                 wxSize(400, 400), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER));
  // Its axes are the database's already: another acquisition orientation
  // would turn it a second time.
  if (inDatabaseAxes) flip->KeepAxialOrientation();
  flip->SetImage(copy);
  if (flip->ShowModal() != wxID_OK) return ImportStep::Skipped;
  // The flipped image belongs to the dialog's reslice: the wizard shows a
  // copy of its own.
  auto flipped = vtkSmartPointer<vtkImageData>::New();
  flipped->DeepCopy(flip->AxialView->GetImage());
  if (!beforeStore.empty()) std::cout << beforeStore << std::endl;
  OneUse<wxDataImporter> importer(new wxDataImporter(this));
  importer->SetData(flipped, m_Paths->GetDatabasePath(), patientName, date, description);
  if (importer->Run() != wxID_OK) return ImportStep::Cancelled;
  // The lists show the image just stored.
  const wxDataImporterPage1* stored = importer->GetPage();
  ShowLists(wxString::FromUTF8(stored->m_PatientID), wxString::FromUTF8(stored->m_ExamDate),
            wxString::FromUTF8(m_Paths->GetTypeDescription(stored->m_TypeCode)));
  return ImportStep::Stored;
}

void wxLumivexDatabasePanel::ImportDicom()
{
  if (ShowBeAwareMessage(this,
                         "The importation of your dicom files will be realized in 3 steps:\n\n"
                         "\t- Dicom importation of images  \n"
                         "\t- Reorientation of each image to radiological convention \n"
                         "\t- Specification of Patient ID, Exam Date and Image Type for each image") != wxID_OK)
    return;
  const DatabaseDicomHooks& hooks = GetDatabaseDicomHooks();
  if (!hooks.importImages) {
    ShowErrorMessage(this, "DICOM import is not available in this program.");
    return;
  }
  std::vector<DicomImportedImage> images;
  if (!hooks.importImages(this, images)) return;
  std::cout << images.size() << std::endl;
  using ImageType = itk::Image<short, 3>;
  for (DicomImportedImage& entry : images) {
    if (!entry.image) continue;
    // An image that fails is reported and the next one is offered.
    ImportStep step = ImportStep::Skipped;
    RunGuarded([&] {
      std::cout << entry.trace << std::flush;
      auto cast = itk::CastImageFilter<ImageType, ImageType>::New();
      cast->SetInput(entry.image);
      cast->Update();
      vtkSmartPointer<vtkImageData> image =
          lumivex::ToVTKImage<ImageType>(lumivex::ToDatabaseAxes<ImageType>(cast->GetOutput()));
      // A series without Image Orientation (Patient) states no axes: the
      // acquisition orientation stays the user's choice.
      step = ReorientAndStore(image, entry.statesOrientation, entry.name, entry.patientName, entry.studyDate, entry.seriesDescription);
    }, ReportFailureIn(this));
    if (step == ImportStep::Cancelled) return;
  }
}

void wxLumivexDatabasePanel::ImportFiles()
{
  if (ShowBeAwareMessage(this,
                         "The importation of your files will be realized in 3 steps:\n\n"
                         "\t- Selection of the file(s)  \n"
                         "\t- Reorientation of each image to radiological convention \n"
                         "\t- Specification of Patient ID, Exam Date and image type for each image") != wxID_OK)
    return;
  const std::vector<std::string> files = ShowOpenFilesDialog(
      this, "Choose an image",
      "Image File (*.kes;*.kes.gz;*.hdr;*.gipl;*.mha;*.jpg;*.tif)|*.hdr;*.kes;*.kes.gz;*.gipl;*.mha;*.jpg;*.tif|"
      "Kestrane (*.kes;*.kes.gz)|*.kes;*.kes.gz|Analyze (*.hdr)|*.hdr|Gipl (*.gipl)|*.gipl|Metafile (*.mha)|*.mha|"
      "Jpeg (*.jpg;*.jpeg)|*.jpg;*.jpeg|Tiff (*.tif;*.tiff)|*.tif;*.tiff|All (*.*)|*.*");
  if (files.empty()) return;
  registerImageIO();
  using ImageType = itk::Image<float, 3>;
  for (const std::string& file : files) {
    // Every outside file goes through the one guarded read: a damaged or
    // incomplete file is refused with its reason on the log.
    lumivex::OutsideImageInfo info;
    ImageType::Pointer read;
    try {
      read = lumivex::ReadOutsideImage<ImageType>(file, &info);
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
      ShowErrorMessage(this, ReadError);
      return;
    }
    ImportStep step = ImportStep::Skipped;
    RunGuarded([&] {
      if (info.volumes > 1)
        ShowInformationMessage(this, wxString::FromUTF8(file + " holds " + std::to_string(info.volumes) +
                                                        " volumes: only the first volume is imported."));
      if (info.components > 1)
        ShowInformationMessage(this, wxString::FromUTF8(file + " holds " + std::to_string(info.components) +
                                                        " values per voxel: only the first of each is imported."));
      const bool reorient = fileGivesDirection(info, read->GetDirection());
      if (reorient) read = lumivex::ToDatabaseAxes<ImageType>(read);
      vtkSmartPointer<vtkImageData> image = lumivex::ToVTKImage<ImageType>(read);
      step = ReorientAndStore(image, reorient, std::string(), std::string(), std::string(), std::string());
    }, ReportFailureIn(this));
    if (step == ImportStep::Cancelled) return;
  }
}

void wxLumivexDatabasePanel::OnExport(wxCommandEvent&)
{
  RunGuarded([this] {
    const std::string path = ExistingSelection();
    if (path.empty()) return;
    const std::string code = m_Paths->GetTypeCode(Selection(m_ImageChoice));
    if (m_ExportDicom->GetValue())
      ExportDicom(path, code);
    else if (m_ExportOther->GetValue())
      ExportFile(path);
    else
      ShowErrorMessage(this, "Error no file type selected");
  }, ReportFailureIn(this));
}

void wxLumivexDatabasePanel::ExportDicom(const std::string& path, const std::string& code)
{
  const DatabaseDicomHooks& hooks = GetDatabaseDicomHooks();
  if (!hooks.exportImage) {
    ShowErrorMessage(this, "DICOM export is not available in this program.");
    return;
  }
  registerImageIO();
  vtkSmartPointer<vtkMetaImageData> dataset = vtkSmartPointer<vtkMetaImageData>::New();
  try {
    dataset->Read(path.c_str());
  } catch (...) {
    ShowErrorMessage(this, ReadError);
    return;
  }
  itk::Image<short, 3>::Pointer image;
  if (!dataset->GetItkImage<short>(image) || !image) {
    std::cerr << "cannot access itk image from page " << path << std::endl;
    return;
  }
  // A database image carries no DICOM attributes of its own: its place
  // in the database names the patient and the exam date.
  itk::MetaDataDictionary& attributes = image->GetMetaDataDictionary();
  for (const auto& entry : {std::make_pair("0010|0020", Selection(m_PatientChoice)),
                            std::make_pair("0008|0020", Selection(m_ExamChoice))})
    if (!attributes.HasKey(entry.first)) itk::EncapsulateMetaData<std::string>(attributes, entry.first, entry.second);
  hooks.exportImage(this, Selection(m_PatientChoice) + "_" + Selection(m_ExamChoice) + "_" + code + ".kes.gz",
                    image);
}

void wxLumivexDatabasePanel::ExportFile(const std::string& path)
{
  vox::Kestrane image{TclString(path.c_str())};
  std::string name = ShowSaveFileDialog(
      this, "Save ROI Mask Image as",
      "Kestrane (*.kes.gz)|*.kes.gz|Analyze (*.hdr)|*.hdr|Gipl (*.gipl)|*.gipl|All (*.*)|*.*");
  if (name.empty()) return;
  bool known = false;
  for (const char* ending : {".hdr", ".HDR", ".kes", ".KES", ".gipl", ".GIPL"})
    known = known || name.find(ending) != std::string::npos;
  if (!known) name += ".hdr";
  image.write(name.c_str());
}
