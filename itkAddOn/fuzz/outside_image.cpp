// Fuzz target: the whole guarded read of outside image files, voxels
// included, on one file's bytes.  The first byte picks the file's ending
// (NIfTI, gzipped NIfTI, Analyze, MetaImage, NRRD, DICOM, none, GIPL, VTK,
// JPEG, TIFF, PNG, BMP, Kestrane); the rest is the file.  The file is read
// as the program reads it: checked, decoded in the image reader process and
// received; a refusal is an ITK exception (a reader that stops among
// them), and nothing may abort here.

#include "itkAddOn/ImageReaderProcess.h"
#include "itkAddOn/OutsideImageFile.h"

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"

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

// New endings go last: the seeds' first bytes keep their meaning.
const char *const kEndings[] = { ".nii", ".nii.gz", ".hdr", ".mha", ".nrrd", ".dcm", "",
                                 ".gipl", ".vtk", ".jpg", ".tif", ".png", ".bmp", ".kes.gz" };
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
  // A decoder that hangs is stopped well before the fuzzer's own timeout:
  // a refusal, as in the program.
  lumivex::SetImageReaderTimeLimit(std::chrono::seconds(4));
  // Images far beyond any seed's are refused before the reader decodes
  // them, and this process never holds them.
  lumivex::SetImageReaderVoxelLimit(uint64_t(64) << 20);
  // The program reads its own format in its own process.
  itk::KestraneImageIOFactory::RegisterOneFactory();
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
    // Read as double, which holds every file's values: a narrower type
    // would take ITK's casts of values out of its range for a finding.
    const auto image = lumivex::ReadOutsideImage<itk::Image<double, 3>>(path);
    (void)image->GetBufferPointer();
  }
  catch (const itk::ExceptionObject &)
  {
  }
  std::remove(path.c_str());
  return 0;
}
