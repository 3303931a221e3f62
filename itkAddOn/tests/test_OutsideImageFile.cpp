// The one guarded read of outside image files: a table of whole and damaged
// files in every format that states its voxel data's length and of DICOM
// slices GDCM's IO would stop the process on; 4-D NIfTI files against 3-D
// files of the same header; what the read tells of a file's orientation.
#include "itkAddOn/OutsideImageFile.h"
#include "itkAddOn/tests/OutsideImageFixtures.h"

#include "tests/support/Nibabel.h"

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

std::string
scratch(const std::string &name)
{
  const std::string folder = std::string(LUMIVEX_TEST_TMP_DIR) + "/" + name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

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

const std::string nibabelData = "/usr/lib/python3/dist-packages/nibabel/tests/data";

} // namespace

// Whole files give the image's voxels; files cut short, damaged slices and
// DICOM files without an image are refused with a reason that names them;
// zero bytes after a slice's Pixel Data are left out of its read.
TEST(OutsideImageFile, ReadsWholeFilesAndRefusesDamagedOnes)
{
  const std::vector<outside_fixture::Case> cases = outside_fixture::WriteAllCases(scratch("cases"));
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
  const std::string folder = scratch("nothing");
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
  const std::string folder = scratch("four");
  using Image4 = itk::Image<short, 4>;
  auto four = Image4::New();
  four->SetRegions(Image4::SizeType{ { 5, 4, 3, 2 } });
  four->Allocate();
  for (std::size_t i = 0; i < four->GetLargestPossibleRegion().GetNumberOfPixels(); ++i)
    four->GetBufferPointer()[i] = static_cast<short>(i);
  // Columns towards the patient's right, rows towards the front (ITK's LPS
  // terms: -x, -y), slices upwards.
  Image4::DirectionType direction4;
  direction4.SetIdentity();
  direction4[0][0] = -1;
  direction4[1][1] = -1;
  four->SetDirection(direction4);
  const double spacing4[4] = { 1.5, 2.0, 3.0, 2.5 };
  four->SetSpacing(spacing4);
  outside_fixture::ShortImage::Pointer three = outside_fixture::ShortImage::New();
  three->SetRegions(outside_fixture::ShortImage::SizeType{ { 5, 4, 3 } });
  three->Allocate();
  std::copy(four->GetBufferPointer(), four->GetBufferPointer() + 60, three->GetBufferPointer());
  outside_fixture::ShortImage::DirectionType direction3;
  direction3.SetIdentity();
  direction3[0][0] = -1;
  direction3[1][1] = -1;
  three->SetDirection(direction3);
  const double spacing3[3] = { 1.5, 2.0, 3.0 };
  three->SetSpacing(spacing3);
  std::vector<std::pair<std::string, std::string>> pairs = { { folder + "/four.nii.gz", folder + "/three.nii.gz" } };
  ASSERT_TRUE(outside_fixture::WriteImage(four.GetPointer(), pairs[0].first));
  ASSERT_TRUE(outside_fixture::WriteImage(three.GetPointer(), pairs[0].second));
  // nibabel's own 4-D example and a 3-D file of its first volume with its
  // header's affine, written by nibabel.
  if (lumivex_test::HaveNibabel() && fs::exists(nibabelData + "/example4d.nii.gz"))
  {
    const std::string out = folder + "/example3d.nii.gz";
    const std::string printed = lumivex_test::RunNibabel(
      nibabelData + "/example4d.nii.gz",
      "img = nib.load(path)\n"
      "three = nib.Nifti1Image(np.asarray(img.dataobj)[..., 0], None, img.header.copy())\n"
      "three.header.set_data_shape(img.shape[:3])\n"
      "nib.save(three, \"" + out + "\")\nprint(\"saved\")");
    ASSERT_EQ(printed, "saved");
    pairs.push_back({ nibabelData + "/example4d.nii.gz", out });
  }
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
  const std::string folder = scratch("orientation");
  outside_fixture::ShortImage::Pointer image = outside_fixture::MakeImage();
  const std::string nifti = folder + "/stated.nii", uncoded = folder + "/uncoded.nii", nrrd = folder + "/stated.nrrd",
                    bare = folder + "/bare.nrrd";
  ASSERT_TRUE(outside_fixture::WriteImage(image.GetPointer(), nifti));
  ASSERT_TRUE(outside_fixture::WriteImage(image.GetPointer(), uncoded));
  {
    // qform_code and sform_code, at 252 and 254: both 0.
    std::fstream file(uncoded, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(252);
    file.write("\0\0\0\0", 4);
  }
  ASSERT_TRUE(outside_fixture::WriteImage(image.GetPointer(), nrrd));
  {
    std::ofstream file(bare, std::ios::binary);
    file << "NRRD0004\ntype: short\ndimension: 3\nsizes: 16 12 6\nspacings: 0.5 0.75 2\nendian: little\n"
            "encoding: raw\n\n";
    for (std::size_t i = 0; i < 16 * 12 * 6; ++i)
    {
      const short v = outside_fixture::Value(i);
      file.write(reinterpret_cast<const char *>(&v), 2);
    }
  }
  std::vector<outside_fixture::Case> cases;
  ASSERT_TRUE(outside_fixture::WriteFormats(folder, cases));
  const std::string dicomFolder = folder + "/dicom";
  fs::create_directories(dicomFolder);
  dicom_fixture::Slice slice;
  const std::string unoriented = dicomFolder + "/unoriented.dcm", oriented = dicomFolder + "/oriented.dcm";
  ASSERT_TRUE(dicom_fixture::WriteSlice(unoriented, slice));
  slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
  ASSERT_TRUE(dicom_fixture::WriteSlice(oriented, slice));
  const struct
  {
    std::string path;
    bool        states;
  } rows[] = {
    { nifti, true },        { uncoded, false },   { nrrd, true }, { bare, false }, { folder + "/whole/analyze.hdr", false },
    { oriented, true },     { unoriented, false },
  };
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
  const std::string folder = scratch("given");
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
