// Fuzz target: the checks of the guarded read of outside image files, on one
// file's bytes.  The first byte picks the file's ending (NIfTI, gzipped
// NIfTI, Analyze, MetaImage, NRRD, DICOM, none, GIPL, legacy VTK, BMP,
// JPEG, TIFF); the rest is the file.  The
// file is known by its content, its IO chosen, its header read and its
// voxel data's length compared with the header's; a refusal is an ITK
// exception, and nothing may abort.

#include "itkAddOn/OutsideImageFile.h"

#include <gdcmTrace.h>
#include <itkObject.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

namespace
{

const char *const kEndings[] = { ".nii", ".nii.gz", ".hdr", ".mha", ".nrrd", ".dcm", "",
                                 ".gipl", ".vtk", ".bmp", ".jpg", ".tif" };
constexpr std::size_t kEndingCount = sizeof kEndings / sizeof kEndings[0];

std::string
Scratch(std::size_t ending)
{
  return "/tmp/fuzz_outside_image." + std::to_string(getpid()) + kEndings[ending];
}

} // namespace

// Leaks inside the libraries' own error paths (GDCM's, as for the DICOM
// image target, and the NRRD library's on a damaged header) are not this
// program's to mend; leaks of our own code still fail the run.
extern "C" const char *
__lsan_default_suppressions()
{
  return "leak:libgdcmMSFF.so\n"
         "leak:libgdcmDSED.so\n"
         "leak:libITKNrrdIO-5.2.so\n";
}

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
  // The read reports each refusal there: a failed stream writes nothing.
  std::cerr.setstate(std::ios::failbit);
  gdcm::Trace::SetWarning(false);
  gdcm::Trace::SetDebug(false);
  gdcm::Trace::SetError(false);
  itk::Object::GlobalWarningDisplayOff();
  std::atexit([] {
    for (std::size_t ending = 0; ending < kEndingCount; ++ending)
      std::remove(Scratch(ending).c_str());
  });
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  const std::string path = Scratch(data[0] % kEndingCount);
  FILE             *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return 0;
  if (size > 1)
    std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  try
  {
    lumivex::OutsideImageFile checked(path);
    (void)checked.GetInfo();
  }
  catch (const itk::ExceptionObject &)
  {
  }
  std::remove(path.c_str());
  return 0;
}
