// Fuzz target: a Kestrane file read through KestraneImageIO (header blocks,
// header keys, then the data when the image is small).

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIO.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

// Swallows the IO's trace lines, which would slow every run down.
class NullBuffer : public std::streambuf
{
protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

std::string
ScratchName()
{
  return "/tmp/fuzz_KestraneImageIOHeader." + std::to_string(getpid()) + ".kes";
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
  static NullBuffer quiet;
  std::cout.rdbuf(&quiet);
  std::cerr.rdbuf(&quiet);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const std::string name = ScratchName();
  FILE *            file = std::fopen(name.c_str(), "wb");
  if (file == nullptr)
    return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written)
    return 0;

  itk::KestraneImageIO::Pointer io = itk::KestraneImageIO::New();
  try
  {
    if (io->CanReadFile(name.c_str()))
    {
      io->ReadImageInformation();
      // A hostile header may announce any size; read only small images.
      const auto bytes = io->GetImageSizeInBytes();
      if (bytes <= (1u << 20))
      {
        std::vector<char> buffer(static_cast<size_t>(bytes));
        io->Read(buffer.data());
      }
    }
  }
  catch (const itk::ExceptionObject &)
  {
  }
  std::remove(name.c_str());
  return 0;
}
