// Analyze files checked against an independent implementation: ITK's
// NIfTI reader reads the Analyze 7.5 pairs we write, and we read the
// header and data pairs its writer makes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ImageFileTesting.h"
#include "vox/imagefile/ImageIO.h"

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageRegionConstIterator.h>
#include <itkNiftiImageIO.h>

using namespace imagefile_testing;

namespace {

template <typename T>
struct Traits;
template <>
struct Traits<unsigned char> {
  static constexpr WORD_KIND kind = WK_FIXED;
  static constexpr SIGN sign = SGN_UNSIGNED;
};
template <>
struct Traits<short> {
  static constexpr WORD_KIND kind = WK_FIXED;
  static constexpr SIGN sign = SGN_SIGNED;
};
template <>
struct Traits<float> {
  static constexpr WORD_KIND kind = WK_FLOAT;
  static constexpr SIGN sign = SGN_SIGNED;
};

template <typename T>
std::vector<T> pattern(size_t n) {
  std::vector<T> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<T>(i % 2 ? i * 3 : 100 - i);
  return v;
}

template <typename T>
class AnalyzeAgainstItk : public ::testing::Test {};
using Types = ::testing::Types<unsigned char, short, float>;
TYPED_TEST_SUITE(AnalyzeAgainstItk, Types);

TYPED_TEST(AnalyzeAgainstItk, ItkReadsOurFiles) {
  using T = TypeParam;
  const uint32_t x = 4, y = 3, z = 2;
  std::vector<T> voxels = pattern<T>(x * y * z);
  std::string path = scratch(std::string("ours_for_itk_") + std::to_string(sizeof(T)) + ".hdr");
  {
    LentImage image(x, y, z, 1, sizeof(T), Traits<T>::kind, Traits<T>::sign, voxels.data());
    image.get()->vx = 0.5;
    image.get()->vy = 0.75;
    image.get()->vz = 3.0;
    ASSERT_EQ(_writeImage(image.get(), path.c_str()), 0);
  }
  using Image = itk::Image<T, 3>;
  auto reader = itk::ImageFileReader<Image>::New();
  reader->SetImageIO(itk::NiftiImageIO::New());
  reader->SetFileName(path);
  ASSERT_NO_THROW(reader->Update());
  typename Image::Pointer read = reader->GetOutput();
  auto size = read->GetLargestPossibleRegion().GetSize();
  EXPECT_EQ(size[0], x);
  EXPECT_EQ(size[1], y);
  EXPECT_EQ(size[2], z);
  EXPECT_FLOAT_EQ(read->GetSpacing()[0], 0.5);
  EXPECT_FLOAT_EQ(read->GetSpacing()[1], 0.75);
  EXPECT_FLOAT_EQ(read->GetSpacing()[2], 3.0);
  itk::ImageRegionConstIterator<Image> it(read, read->GetLargestPossibleRegion());
  size_t i = 0;
  for (it.GoToBegin(); !it.IsAtEnd(); ++it, ++i) ASSERT_EQ(it.Get(), voxels[i]) << "voxel " << i;
  EXPECT_EQ(i, voxels.size());
}

TYPED_TEST(AnalyzeAgainstItk, WeReadItkPairs) {
  using T = TypeParam;
  using Image = itk::Image<T, 3>;
  const uint32_t x = 5, y = 2, z = 3;
  std::vector<T> voxels = pattern<T>(x * y * z);
  typename Image::Pointer image = Image::New();
  typename Image::SizeType size = {{x, y, z}};
  image->SetRegions(size);
  image->Allocate();
  const double spacing[3] = {1.25, 1.5, 2.0};
  image->SetSpacing(spacing);
  std::memcpy(image->GetBufferPointer(), voxels.data(), voxels.size() * sizeof(T));
  std::string path = scratch(std::string("itk_pair_") + std::to_string(sizeof(T)) + ".hdr");
  auto writer = itk::ImageFileWriter<Image>::New();
  writer->SetImageIO(itk::NiftiImageIO::New());
  writer->SetFileName(path);
  writer->SetInput(image);
  ASSERT_NO_THROW(writer->Update());

  int error, data;
  ImagePtr read = readWhole(path, &error, &data);
  ASSERT_TRUE(read);
  ASSERT_EQ(data, 1);
  EXPECT_EQ(read->xdim, x);
  EXPECT_EQ(read->ydim, y);
  EXPECT_EQ(read->zdim, z);
  EXPECT_EQ(read->wordSize, sizeof(T));
  EXPECT_EQ(read->wordKind, Traits<T>::kind);
  EXPECT_DOUBLE_EQ(read->vx, 1.25);
  EXPECT_DOUBLE_EQ(read->vz, 2.0);
  EXPECT_EQ(std::memcmp(read->data, voxels.data(), voxels.size() * sizeof(T)), 0);
}

}  // namespace
