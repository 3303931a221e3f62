// The one guarded read of outside image files: a table of whole and damaged
// files in every format that states its voxel data's length and of DICOM
// slices GDCM's IO would stop the process on; 4-D NIfTI files against 3-D
// files of the same header; what the read tells of a file's orientation;
// files of several values per voxel; NIfTI files against nibabel.
#include "itkAddOn/OutsideImageFile.h"
#include "itkAddOn/tests/OutsideImageFixtures.h"

#include <gtest/gtest.h>

#include <itkGiplImageIO.h>
#include <itkNiftiImageIOFactory.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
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
  // Each row is checked whole, whatever rows before it gave.
  for (const outside_fixture::Case &row : cases)
  {
    SCOPED_TRACE(row.name + ": " + row.path);
    outside_fixture::ShortImage::Pointer image;
    const std::string                    reason = refusal(row.path, &image);
    if (!row.readable)
    {
      EXPECT_FALSE(reason.empty()) << "read";
      EXPECT_NE(reason.find(row.path), std::string::npos) << reason;
      EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
      continue;
    }
    EXPECT_EQ(reason, "");
    if (!reason.empty())
      continue;
    const auto   size = image->GetLargestPossibleRegion().GetSize();
    const short *voxels = image->GetBufferPointer();
    const bool   dicom = row.path.find("/dicom/") != std::string::npos;
    const auto   expected = [&](std::size_t i) { return dicom ? short(100 + i) : row.value(i); };
    const std::array<unsigned, 3> sizes = dicom ? std::array<unsigned, 3>{ 8, 8, 1 } : row.size;
    bool                          sized = true;
    for (unsigned d = 0; d < 3; ++d)
    {
      EXPECT_EQ(size[d], sizes[d]) << "axis " << d;
      sized = sized && size[d] == sizes[d];
    }
    std::size_t voxel = 0;
    const std::size_t count = sized ? size[0] * size[1] * size[2] : 0;
    while (voxel < count && voxels[voxel] == expected(voxel))
      ++voxel;
    if (voxel < count)
      ADD_FAILURE() << "voxel " << voxel << " holds " << voxels[voxel] << ", not " << expected(voxel);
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

// ITK's own exceptions do not say which file they met ("Failed to allocate
// memory for image."): the read's refusal does, and one that names the file
// already passes as it is.
TEST(OutsideImageFile, EveryRefusalNamesTheFile)
{
  const std::string path = Scratch("named") + "/image.mha";
  auto              writer = itk::ImageFileWriter<outside_fixture::ShortImage>::New();
  writer->SetInput(outside_fixture::MakeImage());
  writer->SetFileName(path);
  ASSERT_NO_THROW(writer->Update());
  lumivex::OutsideImageFile file(path);
  for (const std::string &thrown : { std::string("Failed to allocate memory for image."), path + " is cut short" })
  {
    SCOPED_TRACE(thrown);
    try
    {
      file.Guard([&] { throw itk::ExceptionObject(__FILE__, __LINE__, thrown, "ImageFileReader"); });
      ADD_FAILURE() << "nothing thrown";
    }
    catch (const itk::ExceptionObject &error)
    {
      const std::string expected = thrown.find(path) == std::string::npos ? path + " cannot be read: " + thrown : thrown;
      EXPECT_EQ(std::string(error.GetDescription()), expected);
    }
  }
}

// The whole NIfTI and Analyze files of the table read as nibabel reads
// them, scale slope included, voxel for voxel.
TEST(OutsideImageFile, WholeNiftiFilesReadAsNibabelReadsThem)
{
  if (!lumivex_test::HaveNibabel())
    GTEST_SKIP() << "nibabel is not installed";
  const std::vector<outside_fixture::Case> cases = outside_fixture::WriteAllCases(Scratch("nibabel"));
  ASSERT_FALSE(cases.empty());
  int compared = 0;
  for (const outside_fixture::Case &row : cases)
  {
    const bool nifti = row.path.find(".nii") != std::string::npos || row.path.find(".hdr") != std::string::npos;
    if (!row.readable || !nifti || row.path.find("/dicom/") != std::string::npos)
      continue;
    SCOPED_TRACE(row.name + ": " + row.path);
    auto              image = lumivex::ReadOutsideImage<outside_fixture::ShortImage>(row.path);
    const std::string printed = lumivex_test::RunNibabel(
      row.path, "v = np.asarray(nib.load(path).get_fdata()).ravel(order=\"F\")\n"
                "print(\" \".join(str(int(round(x))) for x in v))");
    std::istringstream numbers(printed);
    const std::size_t  count = image->GetLargestPossibleRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < count; ++i)
    {
      long value = 0;
      ASSERT_TRUE(numbers >> value) << printed.substr(0, 300);
      ASSERT_EQ(image->GetBufferPointer()[i], value) << "voxel " << i;
    }
    ++compared;
  }
  EXPECT_GE(compared, 5);
}

// A file of several values per voxel gives the first of each exactly, and
// says how many it holds; ITK's reader would blend them into one.
TEST(OutsideImageFile, FileOfSeveralValuesPerVoxelGivesTheFirstAndSaysSo)
{
  const std::vector<outside_fixture::ComponentCase> rows = outside_fixture::WriteComponentCases(Scratch("components"));
  ASSERT_FALSE(rows.empty());
  for (const auto &row : rows)
  {
    SCOPED_TRACE(row.name + ": " + row.path);
    lumivex::OutsideImageInfo            info;
    outside_fixture::ShortImage::Pointer image;
    ASSERT_NO_THROW(image = lumivex::ReadOutsideImage<outside_fixture::ShortImage>(row.path, &info));
    EXPECT_EQ(info.components, row.components);
    const auto size = image->GetLargestPossibleRegion().GetSize();
    for (unsigned d = 0; d < 3; ++d)
      ASSERT_EQ(size[d], outside_fixture::kSize[d]) << "axis " << d;
    for (std::size_t i = 0; i < size[0] * size[1] * size[2]; ++i)
      ASSERT_EQ(image->GetBufferPointer()[i], row.value(i)) << "voxel " << i;
    // nibabel's red of the RGB file.
    if (row.path.find(".nii") != std::string::npos && lumivex_test::HaveNibabel())
    {
      const std::string printed = lumivex_test::RunNibabel(
        row.path, "v = np.asarray(nib.load(path).dataobj)[\"R\"].ravel(order=\"F\")\n"
                  "print(\" \".join(str(int(x)) for x in v))");
      std::istringstream numbers(printed);
      for (std::size_t i = 0; i < size[0] * size[1] * size[2]; ++i)
      {
        long red = -1;
        ASSERT_TRUE(numbers >> red) << printed.substr(0, 300);
        ASSERT_EQ(image->GetBufferPointer()[i], red) << "voxel " << i;
      }
    }
  }
  // A file of one value per voxel says one.
  lumivex::OutsideImageInfo info;
  const std::string         folder = Scratch("one-component");
  ASSERT_TRUE(outside_fixture::WriteImage(outside_fixture::MakeImage().GetPointer(), folder + "/one.nrrd"));
  lumivex::ReadOutsideImage<outside_fixture::ShortImage>(folder + "/one.nrrd", &info);
  EXPECT_EQ(info.components, 1u);
}

// A NIfTI file whose voxel sizes are 0 is read with the voxel sizes of its
// sform, as nibabel's affine gives them, not with ITK's 1 mm.
TEST(OutsideImageFile, NiftiFileOfNoVoxelSizesTakesThoseOfItsSform)
{
  const std::string path = outside_fixture::WriteZeroVoxelSizeCase(Scratch("zero-sizes"));
  ASSERT_FALSE(path.empty());
  auto         image = lumivex::ReadOutsideImage<outside_fixture::ShortImage>(path);
  const double expected[3] = { 0.5, 0.75, 2.0 };
  for (unsigned d = 0; d < 3; ++d)
    EXPECT_NEAR(image->GetSpacing()[d], expected[d], 1e-6) << "axis " << d;
  EXPECT_EQ(image->GetBufferPointer()[5], outside_fixture::Value(5));
  if (lumivex_test::HaveNibabel())
  {
    // nibabel warns of the voxel sizes first.
    const std::string printed = lumivex_test::RunNibabel(
      path, "a = nib.load(path).affine\nprint(\" \".join(\"%g\" % x for x in np.sqrt((a[:3, :3] ** 2).sum(0))))");
    EXPECT_EQ(printed.substr(printed.find_last_of('\n') + 1), "0.5 0.75 2") << printed;
  }
}
