// Plugs the DICOM import wizard and the DICOM export dialog into the
// database panel's Import and Export (see app/wxDataImporterDicom.h).
#pragma once

#include "app/wxDataImporterDicom.h"

namespace lumivex
{

// What the panel's DICOM import gets from the wizard: for every built image,
// in output order, the attributes of the volume named GetOutputName(i) (not
// volume i, which differs once a volume failed to build).
bool
ImportDicomImages(wxWindow *parent, std::vector<DicomImportedImage> &images);

// Runs the export dialog with one image.
void
ExportDicomImage(wxWindow *parent, const std::string &name, itk::Image<short, 3> *image);

// Installs both as the panel's hooks.
void
InstallDatabaseDicomHooks();

} // namespace lumivex
