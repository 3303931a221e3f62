// The one guarded read of outside image files: a table of whole and damaged
// files in every format that states its voxel data's length and of DICOM
// slices GDCM's IO would stop the process on; 4-D NIfTI files against 3-D
// files of the same header; what the read tells of a file's orientation.
#include "itkAddOn/OutsideImageFile.h"
#include "itkAddOn/tests/OutsideImageFixtures.h"

#include <gtest/gtest.h>

#include <itkGiplImageIO.h>
#include <itkNiftiImageIOFactory.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

using outside_fixture::Scratch;

// The refusal of reading path, empty when it was read.
std::string
refusal(const std::string &path, outside_fixture::ShortImage::Pointer *read = nullptr)
{
  try
  {
    auto image = lumivex::ReadOutsideImage<outside_fixture::ShortImage>(path);
    if (read)
      *read = image;
  }
  catch (const itk::ExceptionObject &error)
  {
    return error.GetDescription();
  }
  return std::string();
}

} // namespace

// Whole files give the image's voxels; files cut short, damaged slices and
// DICOM files without an image are refused with a reason that names them;
// zero bytes after a slice's Pixel Data are left out of its read.
TEST(OutsideImageFile, ReadsWholeFilesAndRefusesDamagedOnes)
{
  const std::vector<outside_fixture::Case> cases = outside_fixture::WriteAllCases(Scratch("cases"));
  ASSERT_FALSE(cases.empty());
  for (const outside_fixture::Case &row : cases)
  {
    SCOPED_TRACE(row.name + ": " + row.path);
    outside_fixture::ShortImage::Pointer image;
    const std::string                    reason = refusal(row.path, &image);
    if (!row.readable)
    {
      ASSERT_FALSE(reason.empty());
      EXPECT_NE(reason.find(row.path), std::string::npos) << reason;
      EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
      continue;
    }
    ASSERT_EQ(reason, "");
    const auto size = image->GetLargestPossibleRegion().GetSize();
    const short *voxels = image->GetBufferPointer();
    if (row.path.find("/dicom/") != std::string::npos)
    {
      ASSERT_EQ(size[0] * size[1] * size[2], 64u);
      for (std::size_t i = 0; i < 64; ++i)
        ASSERT_EQ(voxels[i], short(100 + i)) << "voxel " << i;
      continue;
    }
    for (unsigned d = 0; d < 3; ++d)
      ASSERT_EQ(size[d], outside_fixture::kSize[d]) << "axis " << d;
    for (std::size_t i = 0; i < size[0] * size[1] * size[2]; ++i)
      ASSERT_EQ(voxels[i], outside_fixture::Value(i)) << "voxel " << i;
  }
}

// A missing file, a folder, a file of no known format and an empty name
// are refused; so is a file whose data file is missing.
TEST(OutsideImageFile, RefusesWhatIsNoImageFile)
{
  const std::string folder = Scratch("nothing");
  const std::string text = folder + "/notes.txt", header = folder + "/lost.mhd";
  std::ofstream(text) << "not an image";
  std::ofstream(header) << "ObjectType = Image\nNDims = 3\nDimSize = 4 4 4\nElementType = MET_SHORT\n"
                           "ElementDataFile = lost.raw\n";
  const struct
  {
    std::string path, reason;
  } rows[] = {
    { folder + "/missing.nii", "cannot be opened" },
    { folder, "cannot be opened" },
    { text, "not an image file" },
    { header, "lost.raw cannot be opened" },
    { "", "no file name" },
  };
  for (const auto &row : rows)
  {
    SCOPED_TRACE(row.path);
    const std::string reason = refusal(row.path);
    EXPECT_NE(reason.find(row.path), std::string::npos) << reason;
    EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
  }
}

// A 4-D file gives its first volume, in the geometry a 3-D file of the
// same header gets, and says how many volumes it holds.
TEST(OutsideImageFile, FourDimensionalFileGivesItsFirstVolumeInTheAxesOfItsHeader)
{
  const auto pairs = outside_fixture::WriteFourDimensionalPairs(Scratch("four"));
  ASSERT_FALSE(pairs.empty());
  for (const auto &[fourName, threeName] : pairs)
  {
    SCOPED_TRACE(fourName);
    lumivex::OutsideImageInfo fourInfo, threeInfo;
    auto fromFour = lumivex::ReadOutsideImage<outside_fixture::ShortImage>(fourName, &fourInfo);
    auto fromThree = lumivex::ReadOutsideImage<outside_fixture::ShortImage>(threeName, &threeInfo);
    EXPECT_GT(fourInfo.volumes, 1u);
    EXPECT_EQ(threeInfo.volumes, 1u);
    EXPECT_EQ(fromFour->GetDirection(), fromThree->GetDirection());
    for (unsigned d = 0; d < 3; ++d)
    {
      EXPECT_NEAR(fromFour->GetSpacing()[d], fromThree->GetSpacing()[d], 1e-6) << d;
      EXPECT_NEAR(fromFour->GetOrigin()[d], fromThree->GetOrigin()[d], 1e-4) << d;
    }
    ASSERT_EQ(fromFour->GetLargestPossibleRegion(), fromThree->GetLargestPossibleRegion());
    const std::size_t count = fromThree->GetLargestPossibleRegion().GetNumberOfPixels();
    EXPECT_TRUE(std::equal(fromThree->GetBufferPointer(), fromThree->GetBufferPointer() + count,
                           fromFour->GetBufferPointer()));
  }
}

// Which files state where the patient lies: NIfTI by its qform and sform
// codes, NRRD by its space directions, DICOM by Image Orientation
// (Patient); Analyze never.
TEST(OutsideImageFile, TellsWhetherTheHeaderStatesAnOrientation)
{
  const std::vector<outside_fixture::OrientationCase> rows =
    outside_fixture::WriteOrientationCases(Scratch("orientation"));
  ASSERT_FALSE(rows.empty());
  for (const auto &row : rows)
  {
    SCOPED_TRACE(row.path);
    lumivex::OutsideImageInfo info;
    ASSERT_NO_THROW(lumivex::ReadOutsideImage<outside_fixture::ShortImage>(row.path, &info));
    EXPECT_TRUE(info.orientationKnown);
    EXPECT_EQ(info.statesOrientation, row.states);
  }
}

// With its IO given, the read takes that IO (the ROI masks' GIPL files)
// and still turns its failures into one exception naming the file.
TEST(OutsideImageFile, GivenImageIOReadsTheFile)
{
  const std::string folder = Scratch("given");
  const std::string gipl = folder + "/mask.GIPL";
  auto                                 io = itk::GiplImageIO::New();
  outside_fixture::ShortImage::Pointer image = outside_fixture::MakeImage();
  auto                                 writer = itk::ImageFileWriter<outside_fixture::ShortImage>::New();
  writer->SetImageIO(io);
  writer->SetInput(image);
  writer->SetFileName(gipl);
  ASSERT_NO_THROW(writer->Update());
  lumivex::OutsideImageInfo info;
  auto read = lumivex::ReadOutsideImage<outside_fixture::ShortImage>(gipl, &info, itk::GiplImageIO::New());
  EXPECT_EQ(info.format, "GiplImageIO");
  EXPECT_EQ(read->GetBufferPointer()[7], outside_fixture::Value(7));
  const std::string text = folder + "/text.GIPL";
  std::ofstream(text) << "not an image";
  EXPECT_THROW(lumivex::ReadOutsideImage<outside_fixture::ShortImage>(text, nullptr, itk::GiplImageIO::New()),
               itk::ExceptionObject);
}
