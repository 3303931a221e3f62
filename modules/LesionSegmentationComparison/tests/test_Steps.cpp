// The comparison's processing without a display: reading image files, and
// placing image 2 on image 1's grid (registration and resampling) on small
// images made here.
#include "modules/LesionSegmentationComparison/LesionSegmentationComparisonSteps.h"

#include "itkAddOn/tests/OutsideImageFixtures.h"
#include "tarn/SegmentationComparison.h"
#include "tests/support/StreamCapture.h"
#include "vox/Kestrane.h"

#include <itkImage.h>
#include <itkImageFileWriter.h>

#include <vtkImageData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using lsc::ImageFile;
using lsc::LesionSegmentationComparisonSteps;
using Registration = LesionSegmentationComparisonSteps::Registration;

using lumivex_test::StreamCapture;

std::string scratch()
{
  return lumivex_test::scratchFolder();
}

// The voxel (x, y, z) from f, in the given word type, voxels of size vx, vy, vz.
vox::Kestrane makeImage(unsigned x, unsigned y, unsigned z, vox::WORD_TYPE type,
                        const std::function<double(unsigned, unsigned, unsigned)>& f, float vx = 1.0f,
                        float vy = 1.0f, float vz = 1.0f)
{
  vox::Kestrane image(x, y, z, vox::WT_FLOAT, 1, VM_INTERLACED, vx, vy, vz);
  for (unsigned k = 0; k < z; ++k)
    for (unsigned j = 0; j < y; ++j)
      for (unsigned i = 0; i < x; ++i) image.row<float>(j, k)[i] = static_cast<float>(f(i, j, k));
  image.convertType(type);
  return image;
}

float voxel(const vox::Kestrane& image, unsigned x, unsigned y, unsigned z)
{
  vox::Kestrane copy(image);
  copy.convertType(vox::WT_FLOAT);
  return copy.row<float>(y, z)[x];
}

// A smooth texture in [0, 1000].
double texture(double x, double y, double z)
{
  return 500.0 + 250.0 * std::sin(x / 2.5) * std::cos(y / 3.0) + 200.0 * std::sin(z / 2.0 + x / 5.0);
}

// The median of |a - b| over the voxels 8 .. size - 8 of x and y, 6 .. z - 6.
double medianInteriorDifference(const vox::Kestrane& a, const vox::Kestrane& b)
{
  vox::Kestrane fa(a), fb(b);
  fa.convertType(vox::WT_FLOAT);
  fb.convertType(vox::WT_FLOAT);
  std::vector<float> differences;
  for (unsigned z = 6; z + 6 < a.zdim; ++z)
    for (unsigned y = 8; y + 8 < a.ydim; ++y)
      for (unsigned x = 8; x + 8 < a.xdim; ++x)
        differences.push_back(std::fabs(fa.row<float>(y, z)[x] - fb.row<float>(y, z)[x]));
  std::nth_element(differences.begin(), differences.begin() + differences.size() / 2, differences.end());
  return differences[differences.size() / 2];
}

// The rest of the first line of text that starts with prefix; none when no
// line does (the image libraries print lines of their own around ours).
std::optional<std::string> lineAfter(const std::string& text, const std::string& prefix)
{
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return std::nullopt;
}

std::string writeMetaImage(const std::string& path, short first, short rest)
{
  using ImageType = itk::Image<short, 3>;
  auto image = ImageType::New();
  ImageType::SizeType extent;
  extent[0] = 5;
  extent[1] = 4;
  extent[2] = 3;
  image->SetRegions(extent);
  image->Allocate();
  image->FillBuffer(rest);
  image->SetPixel({{0, 0, 0}}, first);
  const double spacing[3] = {0.5, 1.25, 4.0};
  image->SetSpacing(spacing);
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetFileName(path);
  writer->SetInput(image);
  writer->Update();
  return path;
}

// Files come in as the database holds images: unsigned 16-bit with their
// geometry; negative values only after the question, as 0.
TEST(ComparisonSteps, ReadsImageFilesAsTheDatabaseHoldsThemWithTheirGeometry)
{
  vox::Kestrane bytes = makeImage(6, 5, 4, vox::WT_UNSIGNED_CHAR,
                                  [](unsigned x, unsigned y, unsigned z) { return x + 10 * y + 50 * z; }, 1.5f, 2.0f,
                                  3.0f);
  const std::string kes = scratch() + "/bytes.kes";
  bytes.write(kes.c_str());
  const std::string mha = writeMetaImage(scratch() + "/negative.mha", -40, 300);

  struct Case {
    const char* name;
    std::string path;
    unsigned dims[3];
    double spacing[3];
    std::vector<std::pair<unsigned, float>> voxels;  // (x, value) on row 0 of slice 0
    bool asked;
  };
  const Case cases[] = {
      {"unsigned 8-bit file", kes, {6, 5, 4}, {1.5, 2.0, 3.0}, {{0, 0.0f}, {5, 5.0f}}, false},
      {"negative values", mha, {5, 4, 3}, {0.5, 1.25, 4.0}, {{0, 0.0f}, {1, 300.0f}}, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ImageFile read;
    StreamCapture out(std::cout);
    std::vector<std::string> asked;
    ASSERT_TRUE(LesionSegmentationComparisonSteps::ReadImageFile(row.path, read, [&](const std::string& question) {
      asked.push_back(question);
      return true;
    }));
    EXPECT_EQ(out.text().rfind("Reading: " + row.path + "\n", 0), 0u) << out.text();
    EXPECT_EQ(asked.size(), row.asked ? 1u : 0u);
    ASSERT_TRUE(read.Image);
    ASSERT_TRUE(read.Shown);
    EXPECT_EQ(read.Image->wordType, vox::WT_UNSIGNED_SHORT);
    EXPECT_EQ(read.Image->xdim, row.dims[0]);
    EXPECT_EQ(read.Image->ydim, row.dims[1]);
    EXPECT_EQ(read.Image->zdim, row.dims[2]);
    EXPECT_FLOAT_EQ(read.Image->vx, row.spacing[0]);
    EXPECT_FLOAT_EQ(read.Image->vy, row.spacing[1]);
    EXPECT_FLOAT_EQ(read.Image->vz, row.spacing[2]);
    int extent[6];
    read.Shown->GetExtent(extent);
    EXPECT_EQ(extent[1] + 1, static_cast<int>(row.dims[0]));
    EXPECT_EQ(extent[5] + 1, static_cast<int>(row.dims[2]));
    EXPECT_DOUBLE_EQ(read.Shown->GetSpacing()[1], row.spacing[1]);
    for (const auto& [x, value] : row.voxels) EXPECT_EQ(voxel(*read.Image, x, 0, 0), value) << "x " << x;
  }
  // The last slice of the 8-bit file keeps its values too.
  ImageFile read;
  StreamCapture out(std::cout);
  ASSERT_TRUE(LesionSegmentationComparisonSteps::ReadImageFile(kes, read));
  EXPECT_EQ(voxel(*read.Image, 2, 4, 3), 2.0f + 40.0f + 150.0f);
  // Declined, the negative file is not read, and no reason is given.
  std::string reason = "none";
  EXPECT_FALSE(LesionSegmentationComparisonSteps::ReadImageFile(mha, read, [](const std::string&) { return false; },
                                                                &reason));
  EXPECT_FALSE(read.Image);
  EXPECT_EQ(reason, "");
}

TEST(ComparisonSteps, AnUnreadableFileGivesItsNameAndReasonAndNoImage)
{
  const std::string garbage = scratch() + "/garbage.mha";
  std::ofstream(garbage) << "ObjectType = Image\nNDims = 3\nDimSize = 4 4\nElementDataFile = none.raw\n";
  const std::string empty = scratch() + "/empty.kes";
  std::ofstream{empty};
  for (const std::string& path : {scratch() + "/missing.mha", garbage, empty}) {
    SCOPED_TRACE(path);
    ImageFile read;
    read.Image = std::make_unique<vox::Kestrane>(makeImage(2, 2, 2, vox::WT_FLOAT, [](unsigned, unsigned, unsigned) {
      return 1.0;
    }));
    StreamCapture out(std::cout), err(std::cerr);
    EXPECT_FALSE(LesionSegmentationComparisonSteps::ReadImageFile(path, read));
    EXPECT_FALSE(read.Image);
    EXPECT_FALSE(read.Shown);
    const std::optional<std::string> reason = lineAfter(err.text(), "Cannot read " + path + ": ");
    ASSERT_TRUE(reason) << err.text();
    EXPECT_FALSE(reason->empty());
    // The reason, not ITK's exception dump.
    EXPECT_EQ(err.text().find("Location:"), std::string::npos) << err.text();
  }
}

// The module's file read takes DICOM slices with zero bytes after their
// Pixel Data and refuses files cut short, a slice cut short and DICOM
// files without an image with the file and the reason on the error stream,
// where ITK's own reader ended the process or read zeros for what was lost.
TEST(ComparisonSteps, ReadsPaddedSlicesAndRefusesDamagedFiles)
{
  const std::vector<outside_fixture::Case> cases = outside_fixture::WriteAllCases(scratch() + "/outside");
  ASSERT_FALSE(cases.empty());
  for (const outside_fixture::Case& row : cases) {
    SCOPED_TRACE(row.name + ": " + row.path);
    ImageFile read;
    StreamCapture out(std::cout), err(std::cerr);
    std::string reason;
    ASSERT_EQ(LesionSegmentationComparisonSteps::ReadImageFile(row.path, read, [](const std::string&) { return true; },
                                                               &reason),
              row.readable)
        << err.text();
    if (row.readable) {
      ASSERT_TRUE(read.Image);
      EXPECT_EQ(read.Image->wordType, vox::WT_UNSIGNED_SHORT);
      continue;
    }
    EXPECT_FALSE(read.Image);
    const std::optional<std::string> logged = lineAfter(err.text(), "Cannot read " + row.path + ": ");
    ASSERT_TRUE(logged) << err.text();
    EXPECT_NE(logged->find(row.reason), std::string::npos) << *logged;
    // The reason the window shows names the file.
    EXPECT_EQ(reason, *logged);
    EXPECT_NE(reason.find(row.path), std::string::npos) << reason;
  }
}

TEST(ComparisonSteps, RegistrationPlacesAShiftedImageOnImageOnesGridInFloat)
{
  struct Case {
    const char* name;
    unsigned xdim2;
    double shift;  // image 2 shows image 1's content moved by this many voxels in x
  };
  const Case cases[] = {{"same grid, shifted by 2 voxels", 32, 2.0}, {"smaller grid, shifted by 1 voxel", 30, 1.0}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    tarnLesionSegmentationComparisonFactory factory;
    const vox::Kestrane image1 = makeImage(32, 32, 24, vox::WT_UNSIGNED_SHORT,
                                           [](unsigned x, unsigned y, unsigned z) { return texture(x, y, z); });
    const vox::Kestrane image2 = makeImage(row.xdim2, 32, 24, vox::WT_UNSIGNED_SHORT, [&](unsigned x, unsigned y,
                                                                                          unsigned z) {
      return texture(x + row.shift, y, z);
    });
    factory.SetIma1Ori(image1);
    factory.SetIma2Ori(image2);
    LesionSegmentationComparisonSteps steps(factory);
    std::string reason = "left over";
    StreamCapture out(std::cout);
    ASSERT_EQ(steps.RegisterImage2(reason), Registration::Done);
    EXPECT_TRUE(reason.empty());
    const vox::Kestrane* registered = factory.Ima2Reg();
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->wordType, vox::WT_FLOAT);
    EXPECT_EQ(registered->xdim, 32u);
    EXPECT_EQ(registered->ydim, 32u);
    EXPECT_EQ(registered->zdim, 24u);
    // The originals stay as they were read.
    EXPECT_EQ(factory.Ima1Ori()->wordType, vox::WT_UNSIGNED_SHORT);
    EXPECT_EQ(factory.Ima2Ori()->wordType, vox::WT_UNSIGNED_SHORT);
    EXPECT_EQ(factory.Ima2Ori()->xdim, row.xdim2);
    if (row.xdim2 == 32) {
      EXPECT_GT(medianInteriorDifference(image1, image2), 40.0);
    }
    EXPECT_LT(medianInteriorDifference(image1, *registered), 10.0);
  }
}

// Two lesion masks of other grids: there is nothing to match, and the
// answer carries the reason; the factory keeps no registered image.
TEST(ComparisonSteps, AFailedRegistrationGivesItsReasonAndKeepsNoImage)
{
  tarnLesionSegmentationComparisonFactory factory;
  factory.SetIma1Ori(makeImage(16, 16, 12, vox::WT_UNSIGNED_CHAR, [](unsigned x, unsigned y, unsigned z) {
    return x >= 3 && x < 8 && y > 4 && y < 10 && z > 3 && z < 8 ? 1.0 : 0.0;
  }));
  factory.SetIma2Ori(makeImage(14, 16, 12, vox::WT_UNSIGNED_CHAR, [](unsigned, unsigned, unsigned) { return 0.0; }));
  LesionSegmentationComparisonSteps steps(factory);
  std::string reason;
  StreamCapture out(std::cout), err(std::cerr);
  EXPECT_EQ(steps.RegisterImage2(reason), Registration::Failed);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find("vox::Exception"), std::string::npos) << reason;
  EXPECT_NE(err.text().find(reason), std::string::npos) << err.text();
  EXPECT_EQ(factory.Ima2Reg(), nullptr);
  EXPECT_EQ(steps.ImagesToCompare(), nullptr);
  EXPECT_EQ(factory.Ima1Ori()->wordType, vox::WT_UNSIGNED_CHAR);
}

TEST(ComparisonSteps, WithoutBothImagesNothingIsRegistered)
{
  for (bool withImage1 : {false, true}) {
    SCOPED_TRACE(withImage1 ? "image 1 only" : "no image");
    tarnLesionSegmentationComparisonFactory factory;
    if (withImage1) factory.SetIma1Ori(makeImage(4, 4, 4, vox::WT_UNSIGNED_SHORT, texture));
    LesionSegmentationComparisonSteps steps(factory);
    std::string reason;
    EXPECT_EQ(steps.RegisterImage2(reason), Registration::Refused);
    EXPECT_TRUE(reason.empty());
    steps.TakeImage2AsAligned();
    EXPECT_EQ(factory.Ima2Reg(), nullptr);
    EXPECT_EQ(steps.ImagesToCompare(), nullptr);
  }
}

TEST(ComparisonSteps, AnAlignedImageTwoIsComparedAsItIsInFloat)
{
  tarnLesionSegmentationComparisonFactory factory;
  factory.SetIma1Ori(makeImage(6, 5, 4, vox::WT_UNSIGNED_SHORT, [](unsigned x, unsigned, unsigned) { return x; }));
  factory.SetIma2Ori(
      makeImage(6, 5, 4, vox::WT_SIGNED_SHORT, [](unsigned x, unsigned y, unsigned z) { return x - 3.0 * y + z; }));
  LesionSegmentationComparisonSteps steps(factory);
  steps.TakeImage2AsAligned();
  ASSERT_NE(factory.Ima2Reg(), nullptr);
  EXPECT_EQ(factory.Ima2Reg()->wordType, vox::WT_SIGNED_SHORT);
  vox::Kestrane* compared = steps.ImagesToCompare();
  ASSERT_EQ(compared, factory.Ima2Reg());
  EXPECT_EQ(compared->wordType, vox::WT_FLOAT);
  EXPECT_EQ(factory.Ima1Ori()->wordType, vox::WT_FLOAT);
  EXPECT_EQ(factory.Ima2Ori()->wordType, vox::WT_SIGNED_SHORT);
  EXPECT_EQ(compared->row<float>(4, 3)[1], 1.0f - 12.0f + 3.0f);
  EXPECT_EQ(factory.Ima1Ori()->row<float>(4, 3)[5], 5.0f);
}

}  // namespace
