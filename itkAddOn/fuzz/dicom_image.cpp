// Fuzz target: one file's bytes as both slices of a volume, built through
// the checks of the volume and, when they pass, ITK's DICOM image IO with
// GDCM's decoders.  A refusal is an ITK exception; nothing may abort.

#include "itkAddOn/itkDICOMVolume.h"

#include <gdcmTrace.h>
#include <itkObject.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

#include <unistd.h>

namespace
{

class NullBuffer : public std::streambuf
{
protected:
  int_type
  overflow(int_type c) override
  {
    return traits_type::not_eof(c);
  }
};

std::string
Scratch(int slice)
{
  return "/tmp/fuzz_dicom_image." + std::to_string(getpid()) + "." + std::to_string(slice) + ".dcm";
}

} // namespace

// GDCM's change of transfer syntax leaks its temporary decoder on some
// damaged pixel data (inside the library, on its error path); that is not
// this code's leak.
extern "C" const char *
__lsan_default_suppressions()
{
  // Leaks inside the DICOM library's own decoders (its codecs' error paths)
  // are not this program's to mend: any leak whose allocation happened in
  // the library is set aside; leaks of our own code still fail the run.
  // The system's JPEG 2000 decoder, which the library drives, shows only
  // its own frames in the leak's stack.
  return "leak:gdcm::ImageChangeTransferSyntax::Change\n"
         "leak:libgdcmMSFF.so\n"
         "leak:libgdcmDSED.so\n"
         "leak:libgdcmcharls.so\n"
         "leak:libgdcmopenjp2.so\n"
         "leak:libopenjp2.so\n";
}

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
  static NullBuffer quiet;
  std::cerr.rdbuf(&quiet); // the volume reports each refusal there
  gdcm::Trace::SetWarning(false);
  gdcm::Trace::SetDebug(false);
  gdcm::Trace::SetError(false);
  itk::Object::GlobalWarningDisplayOff();
  std::atexit([] {
    std::remove(Scratch(0).c_str());
    std::remove(Scratch(1).c_str());
  });
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  for (int slice = 0; slice < 2; ++slice)
  {
    FILE *file = std::fopen(Scratch(slice).c_str(), "wb");
    if (file == nullptr)
      return 0;
    if (size > 0)
      std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  itk::DICOMVolume::Pointer volume = itk::DICOMVolume::New();
  volume->SetFileNames({ Scratch(0), Scratch(1) });
  try
  {
    volume->Build();
  }
  catch (const itk::ExceptionObject &)
  {
  }
  return 0;
}
