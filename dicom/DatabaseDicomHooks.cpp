/*
 * Runs the DICOM import wizard and export dialog modally and registers both functions as the
 * database panel's hooks. The import walks the finished wizard's outputs, pairs each image with
 * its volume by name and reads that volume's tags into one entry. Both windows are held by a
 * unique_ptr that destroys them on every way out.
 */
#include "dicom/DatabaseDicomHooks.h"

#include "dicom/wxVtkDICOMExporter.h"
#include "dicom/wxVtkDICOMImporter.h"

#include <iostream>
#include <memory>
#include <sstream>

namespace lumivex
{

namespace
{

// Reads one attribute into value, with its trace line.
void
ReadAttribute(itk::DicomTagManager *tags, uint16_t group, uint16_t element, const char *label, const char *absent,
              std::string &value, std::ostringstream &trace)
{
  // FindTag fills index, which then keys GetTagValue. Clearing value first means an absent tag
  // leaves an empty string, not an older value.
  unsigned int index = 0;
  value.clear();
  if (tags && tags->FindTag(group, element, index))
  {
    value = tags->GetTagValue(index);
    trace << index << label << value << "\n";
  }
  else
    trace << absent << "\n";
}

// wx top-level windows are closed through Destroy(), which puts off the deletion until pending
// events are handled; a plain delete could leave events for a dead window.
template <typename T>
struct Destroyer
{
  void
  operator()(T *window) const
  {
    window->Destroy();
  }
};

} // namespace

bool
ImportDicomImages(wxWindow *parent, std::vector<DicomImportedImage> &images)
{
  std::unique_ptr<wxVtkDICOMImporter, Destroyer<wxVtkDICOMImporter>> wizard(new wxVtkDICOMImporter(parent, false));
  // The return code is read straight after construction, so the modal run has to be over by the
  // time the constructor returns.
  if (wizard->GetReturnCode() != wxID_OK || wizard->GetOutputs().empty())
    return false;
  const itk::GDCMImporter::VolumeList volumes = wizard->GetImporter()->GetDICOMVolumeList();
  const unsigned int                  n = static_cast<unsigned int>(wizard->GetOutputs().size());
  for (unsigned int i = 0; i < n; ++i)
  {
    DicomImportedImage entry;
    entry.image = wizard->GetOutput(i);
    if (!entry.image)
      continue;
    entry.name = wizard->GetOutputName(i);
    // The volume that produced image i: found by name, since a failed build
    // shifts the outputs against the list.
    itk::DicomTagManager *tags = nullptr;
    for (const auto &volume : volumes)
      if (volume->GetName() == entry.name)
      {
        tags = volume->GetTagManager();
        break;
      }
    std::ostringstream trace;
    ReadAttribute(tags, 0x0010, 0x0010, "Name : ", "NO Name", entry.patientName, trace);
    ReadAttribute(tags, 0x0008, 0x0020, "Date : ", "NO Date", entry.studyDate, trace);
    ReadAttribute(tags, 0x0008, 0x103E, "Type : ", "NO Type", entry.seriesDescription, trace);
    entry.trace = trace.str();
    unsigned int orientation = 0;
    // Only the presence of the tag counts; the index found is dropped. Null tags give false
    // through the short circuit.
    entry.statesOrientation = tags && tags->FindTag(0x0020, 0x0037, orientation);
    images.push_back(entry);
  }
  // Entries are appended and the whole vector is tested, so the result speaks for this import only
  // if the caller passed an empty one.
  return !images.empty();
}

void
ExportDicomImage(wxWindow *parent, const std::string &name, itk::Image<short, 3> *image)
{
  std::unique_ptr<wxVtkDICOMExporter, Destroyer<wxVtkDICOMExporter>> dialog(
    new wxVtkDICOMExporter(parent, wxID_ANY, "DICOM exporter", wxDefaultPosition, wxSize(400, 400),
                           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER));
  dialog->AddVolume(wxString::FromUTF8(name), image);
  dialog->ShowModal();
}

void
InstallDatabaseDicomHooks()
{
  DatabaseDicomHooks hooks;
  hooks.importImages = &ImportDicomImages;
  hooks.exportImage = &ExportDicomImage;
  SetDatabaseDicomHooks(hooks);
}

} // namespace lumivex
