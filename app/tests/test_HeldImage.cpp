// An outside file as the program holds it: the one read behind the database
// panel's import and the comparison module's files.
#include "app/HeldImage.h"

#include "app/tests/support/OneHeadThreeWays.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <itkImage.h>
#include <itkImageFileWriter.h>
#include <itkVectorImage.h>

#include <vtkImageData.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<int> heldVoxels(vtkImageData* image)
{
  EXPECT_EQ(image->GetScalarType(), VTK_UNSIGNED_SHORT);
  EXPECT_EQ(image->GetNumberOfScalarComponents(), 1);
  const auto* values = static_cast<const uint16_t*>(image->GetScalarPointer());
  return std::vector<int>(values, values + image->GetNumberOfPoints());
}

// A 4 x 3 x 2 image of T whose voxel i holds value(i), written to path.
template <typename T>
std::string writeImage(const std::string& path, const std::function<T(int)>& value)
{
  using ImageType = itk::Image<T, 3>;
  auto image = ImageType::New();
  image->SetRegions(typename ImageType::SizeType{{4, 3, 2}});
  image->Allocate();
  for (int i = 0; i < 24; ++i) image->GetBufferPointer()[i] = value(i);
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetInput(image);
  writer->SetFileName(path);
  writer->Update();
  return path;
}

}  // namespace

// The one head as nibabel writes it (R-A-S), in L-P-S and in P-I-R order:
// each is held voxel for voxel alike, with the head's spacing and the
// position of its first voxel.
TEST(HeldImage, OneHeadInThreeOrdersIsHeldAlike)
{
  using lumivex_test::OneHead;
  const std::vector<lumivex_test::HeadFile> files = lumivex_test::WriteOneHeadThreeWays(LUMIVEX_TEST_TMP_DIR);
  ASSERT_GE(files.size(), 2u);
  if (files.size() < 3) std::cout << "nibabel is not installed: no R-A-S file" << std::endl;
  for (const lumivex_test::HeadFile& file : files) {
    SCOPED_TRACE(file.name);
    const lumivex::HeldImage held = lumivex::ReadHeldImage(file.path, nullptr);
    ASSERT_TRUE(held.image);
    EXPECT_TRUE(held.inDatabaseAxes);
    EXPECT_TRUE(held.note.empty()) << held.note;
    int dimensions[3];
    held.image->GetDimensions(dimensions);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_EQ(dimensions[axis], int(OneHead::Size[axis])) << "axis " << axis;
      EXPECT_NEAR(held.image->GetSpacing()[axis], OneHead::Spacing[axis], 1e-6) << "axis " << axis;
      EXPECT_NEAR(held.image->GetOrigin()[axis], OneHead::Origin[axis], 1e-4) << "axis " << axis;
    }
    EXPECT_EQ(heldVoxels(held.image), OneHead::Voxels());
  }
}

// The value rules of the database: whole numbers from 0 to 65535 are held
// as they are, whatever the file's type; values beyond are clamped after the
// question only; values that would all become one are refused.
TEST(HeldImage, ValuesOutsideTheHeldRangeAreAskedForAndFlattenedOnesRefused)
{
  const std::string folder = LUMIVEX_TEST_TMP_DIR;
  struct Case {
    const char* name;
    std::string path;
    std::string question;  // the start of the question asked, none when empty
    std::vector<int> held;  // voxels 0, 1 and 23 once read (after Yes)
    std::string refusal;    // the end of the refusal, when refused
  };
  const std::vector<Case> cases = {
      {"unsigned 16-bit above 32767", writeImage<uint16_t>(folder + "/wide.nii", [](int i) { return uint16_t(40000 + i); }),
       "", {40000, 40001, 40023}, ""},
      {"32-bit up to 2.45e7",
       writeImage<int32_t>(folder + "/int32.nii", [](int i) { return i == 23 ? 24500000 : i == 0 ? -7 : 100 * i; }),
       "The values of " + folder + "/int32.nii lie between -7 and 24500000, and the program holds images as "
       "unsigned 16-bit whole numbers from 0 to 65535: 1 voxel is below 0 and 1 voxel is above 65535. They will "
       "be read as 0 and 65535.\nDo you want to read the image ?",
       {0, 100, 65535}, ""},
      {"fractions that are all 0",
       writeImage<double>(folder + "/fractions.nii", [](int i) { return 0.5 + 0.255 * i / 23.0; }), "", {},
       folder + "/fractions.nii cannot be read: its values lie between 0.5 and 0.755, and the program holds images "
       "as unsigned 16-bit whole numbers from 0 to 65535, which would make them all 0."},
      {"negative 16-bit", writeImage<int16_t>(folder + "/negative.mha", [](int i) { return int16_t(20 * i - 40); }),
       "The values of " + folder + "/negative.mha lie between -40 and 420", {0, 0, 420}, ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (!row.refusal.empty()) {
      try {
        lumivex::ReadHeldImage(row.path, [](const std::string&) { return true; });
        ADD_FAILURE() << "read";
      } catch (const itk::ExceptionObject& e) {
        EXPECT_EQ(std::string(e.GetDescription()), row.refusal);
      }
      continue;
    }
    for (const bool yes : {false, true}) {
      std::vector<std::string> asked;
      const lumivex::HeldImage held = lumivex::ReadHeldImage(row.path, [&](const std::string& question) {
        asked.push_back(question);
        return yes;
      });
      if (row.question.empty()) {
        EXPECT_TRUE(asked.empty());
      } else {
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].rfind(row.question, 0), 0u) << asked[0];
      }
      if (!yes && !row.question.empty()) {
        EXPECT_FALSE(held.image);
        continue;
      }
      ASSERT_TRUE(held.image);
      const std::vector<int> voxels = heldVoxels(held.image);
      ASSERT_EQ(voxels.size(), 24u);
      EXPECT_EQ((std::vector<int>{voxels[0], voxels[1], voxels[23]}), row.held);
    }
  }
}

// A file of several values per voxel gives the first value of each voxel,
// exactly, and says so.
TEST(HeldImage, TheFirstValueOfEachVoxelAndANote)
{
  using ImageType = itk::VectorImage<float, 3>;
  auto image = ImageType::New();
  image->SetRegions(ImageType::SizeType{{4, 3, 2}});
  image->SetNumberOfComponentsPerPixel(3);
  image->Allocate();
  for (int i = 0; i < 24; ++i)
    for (int c = 0; c < 3; ++c) image->GetBufferPointer()[3 * i + c] = float(1000 * c + i);
  const std::string path = std::string(LUMIVEX_TEST_TMP_DIR) + "/three.mha";
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetInput(image);
  writer->SetFileName(path);
  writer->Update();
  const lumivex::HeldImage held = lumivex::ReadHeldImage(path, nullptr);
  ASSERT_TRUE(held.image);
  std::vector<int> expected(24);
  for (int i = 0; i < 24; ++i) expected[i] = i;
  EXPECT_EQ(heldVoxels(held.image), expected);
  EXPECT_EQ(held.note, path + " holds 3 values per voxel: only the first value of each voxel is imported.");
}
