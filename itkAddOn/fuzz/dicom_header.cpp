// Fuzz target: one file's bytes through the bounded structure check, the
// header record read by the DICOM library, the volume attributes, the volume
// name, the multi-frame test and the slice ordering.  Nothing may abort.

#include "itkAddOn/DicomFileCheck.h"
#include "itkAddOn/DicomHeader.h"
#include "itkAddOn/DicomSeries.h"
#include "itkAddOn/itkDICOMVolume.h"
#include "itkAddOn/itkGDCMImporter.h"

#include <gdcmTrace.h>

#include <cstdint>
#include <memory>
#include <string>

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
  gdcm::Trace::SetWarning(false);
  gdcm::Trace::SetDebug(false);
  gdcm::Trace::SetError(false);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  lumivex::CheckDicomBytes(data, size);
  auto        header = std::make_shared<lumivex::DicomHeader>();
  std::string error;
  if (!lumivex::DicomHeader::ReadBytes(data, size, "fuzz.dcm", *header, error))
    return 0;
  itk::DICOMVolume::Pointer volume = itk::DICOMVolume::New();
  lumivex::DicomHeaderList  list = { header, header };
  lumivex::OrderFileList(list);
  volume->SetFileList(list);
  volume->FillTags();
  volume->GetSize();
  itk::GDCMImporter::VolumeName(*header, 7);
  lumivex::SeriesIdentifier(*header);
  const bool multiFrame = header->GetXSize() != 1 && header->GetYSize() != 1 && header->GetZSize() != 1;
  (void)multiFrame;
  return 0;
}
