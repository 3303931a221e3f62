// Independent readers of saved ROI masks for the tests: ITK's image IOs
// and zlib.
#pragma once

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageIOBase.h>

#include <zlib.h>

#include <string>

namespace mask_test {

using ItkMask = itk::Image<unsigned char, 3>;

// The file as ITK reads it with the given IO.
inline ItkMask::Pointer readWithItk(const std::string& name, itk::ImageIOBase* io)
{
  auto reader = itk::ImageFileReader<ItkMask>::New();
  reader->SetImageIO(io);
  reader->SetFileName(name);
  reader->Update();
  return reader->GetOutput();
}

// The decompressed content of a file; `compressed` says whether it was
// gzip at all.
inline std::string gunzip(const std::string& name, bool& compressed)
{
  compressed = false;
  gzFile gz = gzopen(name.c_str(), "rb");
  if (!gz) return std::string();
  std::string content;
  char buffer[4096];
  for (int n; (n = gzread(gz, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
  compressed = gzdirect(gz) == 0;
  gzclose(gz);
  return content;
}

}  // namespace mask_test
