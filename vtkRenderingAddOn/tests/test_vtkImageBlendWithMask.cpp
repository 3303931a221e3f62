/*
 * Blends label masks into byte images through a lookup table and checks the resulting colours, the
 * output extent, the error messages and the modification time. Most tests build a uniform or
 * random image and a mask, pass them with a small four-entry table to blend(), and only then run
 * the filter, so that an error recorder can be attached in between. Expected colours follow from
 * the table's entries and the image's value. Voxel values are listed with components together and
 * x running fastest, the order in which the tests write out their literal lists.
 */
#include "vtkRenderingAddOn/vtkImageBlendWithMask.h"

#include "vtkVisuManagement/tests/VtkFilterTestSupport.h"

#include <gtest/gtest.h>

#include <vtkCallbackCommand.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <random>
#include <thread>

using filtertest::ErrorRecorder;
using filtertest::imageOf;
using filtertest::valuesOf;

namespace {

// Label 1 opaque red, 2 fully transparent blue, 3 half-transparent green.
vtkSmartPointer<vtkLookupTable> labelTable()
{
  auto table = vtkSmartPointer<vtkLookupTable>::New();
  // The table's range stays at VTK's default of 0 to 1, so the expected colours need the label to
  // be used directly as an entry index. Mapped through that range, label 1 would already land on
  // the last entry.
  table->SetNumberOfTableValues(4);
  table->SetTableValue(0, 0, 0, 0, 0);
  table->SetTableValue(1, 1, 0, 0, 1);
  table->SetTableValue(2, 0, 0, 1, 0);
  table->SetTableValue(3, 0, 1, 0, 0.5);
  return table;
}

vtkSmartPointer<vtkImageData> grey(int nx, int ny, int nz, int components, double value)
{
  return imageOf(nx, ny, nz, VTK_UNSIGNED_CHAR, components,
                 std::vector<double>(static_cast<size_t>(nx) * ny * nz * components, value));
}

// Mask and table may be null, which the refusal test uses to reach the filter's own checks. The
// filter is returned before any Update.
vtkSmartPointer<vtkImageBlendWithMask> blend(vtkImageData* image, vtkImageData* mask, vtkLookupTable* table)
{
  auto filter = vtkSmartPointer<vtkImageBlendWithMask>::New();
  filter->SetImageInput(image);
  filter->SetMaskInput(mask);
  filter->SetLookupTable(table);
  return filter;
}

std::vector<double> voxel(vtkImageData* image, int x, int y, int z)
{
  std::vector<double> v;
  for (int c = 0; c < image->GetNumberOfScalarComponents(); ++c)
    v.push_back(image->GetScalarComponentAsDouble(x, y, z, c));
  return v;
}

}  // namespace

TEST(ImageBlendWithMask, TintsEachLabelByItsColourAndAlpha)
{
  struct Case {
    const char* name;
    int components;
    int label;
    std::vector<double> expected;  // of a voxel of value 100 in every component
  };
  // In RGBA images the alpha channel is blended by the same formula as the colours, with the
  // table's alpha byte as its source. For half green, a = 128/255 gives 128 * a + 100 * (1 - a) =
  // 114.05, floored to 114, while green gives 177.8, floored to 177.
  const Case cases[] = {
      {"RGB, background", 3, 0, {100, 100, 100}},
      {"RGB, opaque red", 3, 1, {255, 0, 0}},
      {"RGB, alpha 0", 3, 2, {100, 100, 100}},
      // Alpha 128/255: floor(c * a + 100 * (1 - a)) per component.
      {"RGB, half green", 3, 3, {49, 177, 49}},
      // The table's last entry serves labels beyond it.
      {"RGB, label past the table", 3, 9, {49, 177, 49}},
      {"RGBA, background", 4, 0, {100, 100, 100, 100}},
      {"RGBA, opaque red: alpha 255", 4, 1, {255, 0, 0, 255}},
      {"RGBA, half green", 4, 3, {49, 177, 49, 114}},
  };
  auto table = labelTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = grey(3, 2, 2, c.components, 100);
    std::vector<double> labels(12, 0);
    // The position follows from x running fastest in a 3 x 2 x 2 image: 1 + 3 * 0 + 6 * 1 = 7.
    labels[7] = c.label;  // voxel (1, 0, 1)
    auto filter = blend(image, imageOf(3, 2, 2, VTK_UNSIGNED_CHAR, 1, labels), table);
    auto errors = ErrorRecorder::on(filter);
    filter->Update();
    EXPECT_TRUE(errors->messages.empty());
    vtkImageData* output = filter->GetOutput();
    EXPECT_EQ(VTK_UNSIGNED_CHAR, output->GetScalarType());
    EXPECT_EQ(c.expected, voxel(output, 1, 0, 1));
    // The other voxels keep the image's colour.
    EXPECT_EQ(std::vector<double>(c.components, 100), voxel(output, 0, 0, 0));
    EXPECT_EQ(std::vector<double>(c.components, 100), voxel(output, 2, 1, 1));
  }
}

TEST(ImageBlendWithMask, MaskOfZerosLeavesTheImage)
{
  std::mt19937 random(3);
  std::uniform_int_distribution<int> byte(0, 255);
  // The last factor is the four components per voxel. Random bytes in all of them, alpha included,
  // would reveal any rounding applied where the mask is 0.
  std::vector<double> values(8 * 8 * 4 * 4);
  for (double& v : values) v = byte(random);
  auto image = imageOf(8, 8, 4, VTK_UNSIGNED_CHAR, 4, values);
  auto filter = blend(image, grey(8, 8, 4, 1, 0), labelTable());
  filter->Update();
  EXPECT_EQ(values, valuesOf(filter->GetOutput()));
}

TEST(ImageBlendWithMask, OutputCoversTheIntersectionOfTheExtents)
{
  auto image = grey(6, 5, 3, 3, 10);
  auto mask = vtkSmartPointer<vtkImageData>::New();
  // The image spans 0..5, 0..4, 0..2, so the mask sticks out on the high side of x and the low
  // side of y. Per axis the larger minimum and the smaller maximum remain: 2..5, 0..3, 1..1.
  mask->SetExtent(2, 8, -1, 3, 1, 1);
  mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
  mask->GetPointData()->GetScalars()->Fill(1);
  auto filter = blend(image, mask, labelTable());
  filter->Update();
  vtkImageData* output = filter->GetOutput();
  const int* e = output->GetExtent();
  EXPECT_EQ((std::vector<int>{2, 5, 0, 3, 1, 1}), std::vector<int>(e, e + 6));
  // These are the two opposite corners of the intersection; the mask is 1 throughout, so both must
  // be opaque red.
  EXPECT_EQ((std::vector<double>{255, 0, 0}), voxel(output, 2, 0, 1));
  EXPECT_EQ((std::vector<double>{255, 0, 0}), voxel(output, 5, 3, 1));
}

TEST(ImageBlendWithMask, MaskIsReadByItsFirstComponent)
{
  // Two components: (label, noise); only the label counts.
  auto mask = imageOf(2, 1, 1, VTK_UNSIGNED_CHAR, 2, {0, 1, 1, 0});
  auto filter = blend(grey(2, 1, 1, 3, 100), mask, labelTable());
  filter->Update();
  // The labels read are 0 then 1, so only the second voxel turns red. Taking the second component
  // instead would swap the two.
  EXPECT_EQ((std::vector<double>{100, 100, 100, 255, 0, 0}), valuesOf(filter->GetOutput()));
}

TEST(ImageBlendWithMask, RefusesWhatItCannotBlend)
{
  struct Case {
    const char* name;
    vtkSmartPointer<vtkImageData> image, mask;
    bool table;
    const char* message;
  };
  // The numbers in the messages are VTK's type codes: 3 is unsigned char, 4 short and 5 unsigned
  // short. In the one-component row all types are acceptable, so the component count alone causes
  // the refusal. Some rows give just the part of the message that tells their case apart.
  const Case cases[] = {
      {"no table", grey(2, 2, 1, 3, 9), grey(2, 2, 1, 1, 1), false, "LookupTable not set"},
      {"no mask", grey(2, 2, 1, 3, 9), nullptr, true, "Mask is not set"},
      {"one component", grey(2, 2, 1, 1, 9), grey(2, 2, 1, 1, 1), true,
       "Execute: image ScalarType (3) must match out ScalarType (3), and mask scalar type (3) must be "
       "unsigned char.Number of input components: 1"},
      {"two components", grey(2, 2, 1, 2, 9), grey(2, 2, 1, 1, 1), true, "Number of input components: 2"},
      {"short image", imageOf(2, 2, 1, VTK_SHORT, 3, std::vector<double>(12, 9)), grey(2, 2, 1, 1, 1), true,
       "Execute: image ScalarType (4) must match out ScalarType (4), and mask scalar type (3) must be "
       "unsigned char.Number of input components: 3"},
      // Read as bytes, a 16-bit mask would tint the wrong voxels.
      {"16-bit mask", grey(2, 2, 1, 3, 9), imageOf(2, 2, 1, VTK_UNSIGNED_SHORT, 1, {0, 1, 256, 0}), true,
       "and mask scalar type (5) must be unsigned char."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary table lives until the end of this statement; by the time Update runs, only a
    // reference held by the filter can keep it alive.
    auto filter = blend(c.image, c.mask, c.table ? labelTable().Get() : nullptr);
    auto errors = ErrorRecorder::on(filter);
    filter->Update();
    // The recorded text is shown on failure; the emptiness test is needed because messages[0] does
    // not exist when nothing was reported.
    EXPECT_TRUE(errors->saw(c.message)) << (errors->messages.empty() ? "" : errors->messages[0]);
    const std::vector<double> out = valuesOf(filter->GetOutput());
    // The comparison vector takes the output's own size, so an output without values passes as
    // well as one filled with zeros.
    EXPECT_EQ(std::vector<double>(out.size(), 0), out) << "no output values";
  }
}

TEST(ImageBlendWithMask, SameTableTwiceMarksModifiedOnce)
{
  vtkNew<vtkImageBlendWithMask> filter;
  auto table = labelTable();
  filter->SetLookupTable(table);
  const vtkMTimeType t = filter->GetMTime();
  filter->SetLookupTable(table);
  // An unchanged modification time keeps the pipeline from running the filter again for a table it
  // already has. Setting null afterwards is a real change and must raise it.
  EXPECT_EQ(t, filter->GetMTime());
  EXPECT_EQ(table.Get(), filter->GetLookupTable());
  filter->SetLookupTable(nullptr);
  EXPECT_LT(t, filter->GetMTime());
}

TEST(ImageBlendWithMask, SameOutputForAnyThreadCountAndFirstPieceReports)
{
  std::mt19937 random(11);
  // Labels 4 and 5 lie past the table's last entry, 3, so the threaded runs also cover labels
  // beyond the table.
  std::uniform_int_distribution<int> byte(0, 255), label(0, 5);
  // 1.5 MB of output: large enough for three pieces.
  std::vector<double> colours(128 * 128 * 32 * 3), labels(128 * 128 * 32);
  for (double& v : colours) v = byte(random);
  for (double& v : labels) v = label(random);
  auto image = imageOf(128, 128, 32, VTK_UNSIGNED_CHAR, 3, colours);
  auto mask = imageOf(128, 128, 32, VTK_UNSIGNED_CHAR, 1, labels);
  // Each call builds a new filter and table, so no run can reuse an earlier output, while image
  // and mask are shared to keep the input identical.
  filtertest::expectSameOutputForAnyThreadCount([&] { return blend(image, mask, labelTable()); });
}
