// Files made and read back by ITK's own readers and writers, independent of
// the dataset classes under test.
#pragma once

#include <gtest/gtest.h>

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageIOBase.h>
#include <itkImageIOFactory.h>

#include <functional>
#include <string>
#include <vector>

namespace metatest {

constexpr unsigned kNx = 4, kNy = 3, kNz = 2;

// Writes a kNx x kNy x kNz image of T with spacing (0.5, 1, 2), origin
// (1, 2, 3) and voxel i = value(i).
template <typename T>
void writeItkImage(const std::string& name, const std::function<double(int)>& value)
{
  using Image = itk::Image<T, 3>;
  auto image = Image::New();
  image->SetRegions(typename Image::SizeType{{kNx, kNy, kNz}});
  image->Allocate();
  const double spacing[3] = {0.5, 1, 2}, origin[3] = {1, 2, 3};
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  T* p = image->GetBufferPointer();
  for (unsigned i = 0; i < kNx * kNy * kNz; ++i) p[i] = static_cast<T>(value(static_cast<int>(i)));
  auto writer = itk::ImageFileWriter<Image>::New();
  writer->SetFileName(name);
  writer->SetInput(image);
  writer->Update();
}

// What ITK reads of a file: its IO's view, and the voxels as doubles.
struct ItkFile {
  itk::IOComponentEnum component = itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE;
  itk::IOPixelEnum pixel = itk::IOPixelEnum::UNKNOWNPIXELTYPE;
  std::vector<size_t> size;
  std::vector<double> spacing, origin, direction;  // direction row by row
  std::vector<double> values;
};

inline ItkFile readItkFile(const std::string& name)
{
  using Image = itk::Image<double, 3>;
  auto reader = itk::ImageFileReader<Image>::New();
  reader->SetFileName(name);
  reader->Update();
  ItkFile file;
  file.component = reader->GetImageIO()->GetComponentType();
  file.pixel = reader->GetImageIO()->GetPixelType();
  Image* image = reader->GetOutput();
  for (unsigned d = 0; d < 3; ++d) {
    file.size.push_back(image->GetLargestPossibleRegion().GetSize()[d]);
    file.spacing.push_back(image->GetSpacing()[d]);
    file.origin.push_back(image->GetOrigin()[d]);
    for (unsigned e = 0; e < 3; ++e) file.direction.push_back(image->GetDirection()[d][e]);
  }
  const double* p = image->GetBufferPointer();
  file.values.assign(p, p + image->GetLargestPossibleRegion().GetNumberOfPixels());
  return file;
}

inline std::vector<double> valuesOf(const std::function<double(int)>& value, int count)
{
  std::vector<double> values;
  for (int i = 0; i < count; ++i) values.push_back(value(i));
  return values;
}

}  // namespace metatest
