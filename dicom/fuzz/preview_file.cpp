// The DICOM import wizard's file preview on arbitrary bytes: the structure
// check, then VTK's DICOM reader on what the check accepts.
#include "dicom/wxVtkDICOMImporterPage2.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const std::string path = "/tmp/lumivex_fuzz_preview_" + std::to_string(::getpid()) + ".dcm";
  if (FILE *file = std::fopen(path.c_str(), "wb"))
  {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  vtkSmartPointer<vtkImageData> image = wxVtkDICOMImporterPage2::ReadPreviewImage(path);
  if (image)
  {
    int dimensions[3];
    image->GetDimensions(dimensions);
  }
  return 0;
}
