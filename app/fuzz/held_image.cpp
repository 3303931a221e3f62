// Fuzz target: an outside file read whole into the image the program holds
// (lumivex::ReadHeldImage), on one file's bytes.  The first byte picks the
// file's ending (NIfTI, gzipped NIfTI, Analyze, MetaImage, NRRD, DICOM,
// none); the rest is the file.  The file is checked, read in its own value
// type, its first volume and first value per voxel taken, brought into the
// database's axes and its values into 0..65535 (the question answered yes);
// a refusal is an ITK exception, and nothing may abort.

#include "app/HeldImage.h"

#include <gdcmTrace.h>
#include <itkMacro.h>
#include <itkObject.h>

#include <vtkImageData.h>
#include <vtkObject.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

const char* const kEndings[] = {".nii", ".nii.gz", ".hdr", ".mha", ".nrrd", ".dcm", ""};
constexpr std::size_t kEndingCount = sizeof kEndings / sizeof kEndings[0];

std::string Scratch(std::size_t ending)
{
  return "/tmp/fuzz_held_image." + std::to_string(getpid()) + kEndings[ending];
}

}  // namespace

// Leaks inside the libraries' own error paths (GDCM's and the NRRD
// library's on a damaged header) are not this program's to mend; leaks of
// our own code still fail the run.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libgdcmMSFF.so\n"
         "leak:libgdcmDSED.so\n"
         "leak:libITKNrrdIO-5.2.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  std::cerr.setstate(std::ios::failbit);
  gdcm::Trace::SetWarning(false);
  gdcm::Trace::SetDebug(false);
  gdcm::Trace::SetError(false);
  itk::Object::GlobalWarningDisplayOff();
  vtkObject::GlobalWarningDisplayOff();
  std::atexit([] {
    for (std::size_t ending = 0; ending < kEndingCount; ++ending) std::remove(Scratch(ending).c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0) return 0;
  const std::string path = Scratch(data[0] % kEndingCount);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  if (size > 1) std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  try {
    const lumivex::HeldImage held = lumivex::ReadHeldImage(path, [](const std::string&) { return true; });
    if (held.image) (void)held.image->GetScalarPointer();
  } catch (const itk::ExceptionObject&) {
  }
  std::remove(path.c_str());
  return 0;
}
