// The DICOM side of the database import and export.  The DICOM dialogs live
// in the dicom library, which itself builds on this shell library; the
// database panel reaches them through these hooks, which the dicom library
// installs (InstallDatabaseDicomHooks in dicom/DatabaseDicomHooks.h; the
// program does it at start-up).  Without them the panel's DICOM import and
// export report that DICOM is not available.
#pragma once

#include <itkImage.h>

#include <functional>
#include <string>
#include <vector>

class wxWindow;

// One image the DICOM import wizard built, with the attributes of the
// volume that produced it.
struct DicomImportedImage {
  itk::Image<short, 3>::Pointer image;
  std::string name;  // the volume's name
  std::string patientName, studyDate, seriesDescription;
  // Whether the volume's slices state their orientation (Image Orientation
  // (Patient)); without it the reorientation offers the acquisition choice.
  bool statesOrientation = true;
  // The attribute trace lines ("<index>Name : <value>" or "NO Name", ...).
  std::string trace;
};

struct DatabaseDicomHooks {
  // Runs the DICOM import wizard over parent; false when it was cancelled
  // or built nothing.
  std::function<bool(wxWindow* parent, std::vector<DicomImportedImage>& images)> importImages;
  // Runs the DICOM export dialog over parent with one image under a name.
  std::function<void(wxWindow* parent, const std::string& name, itk::Image<short, 3>* image)> exportImage;
};

void SetDatabaseDicomHooks(const DatabaseDicomHooks& hooks);
const DatabaseDicomHooks& GetDatabaseDicomHooks();
