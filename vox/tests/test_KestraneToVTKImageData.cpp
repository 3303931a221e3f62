// A vox::Kestrane shown in VTK: geometry, scalar type, components, and the
// buffer shared without a copy.

#include "vox/Kestrane.h"
#include "vox/KestraneToVTKImageData.h"

#include <gtest/gtest.h>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <cstdint>
#include <memory>

namespace {

TEST(KestraneToVTKImageData, SharesTheBufferWithItsGeometry)
{
  vox::Kestrane image(6, 5, 4, vox::WT_SIGNED_SHORT, 1, VM_INTERLACED, 0.9f, 0.9f, 3.0f);
  // The index is x + nx * (y + ny * z), so x runs fastest. Here that is 1 + 6 * (2 + 5 * 3) = 103,
  // and the VTK lookup of (1, 2, 3) below must land on the same element.
  static_cast<int16_t*>(image.data)[1 + 6 * (2 + 5 * 3)] = -1234;  // voxel (1, 2, 3)

  tarn::KestraneToVTKImageData converter;
  converter.SetInput(&image);
  converter.Update();
  vtkImageData* out = converter.GetOutput();

  int extent[6];
  out->GetExtent(extent);
  // VTK extents include both ends, so a side of n voxels runs from 0 to n - 1, and 6 x 5 x 4 ends
  // at 5, 4 and 3.
  const int expectedExtent[6] = {0, 5, 0, 4, 0, 3};
  // The f suffixes matter: 0.9f widened to double is not the double 0.9, and the gap is far more
  // than EXPECT_DOUBLE_EQ allows.
  const double sizes[3] = {0.9f, 0.9f, 3.0f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(extent[i], expectedExtent[i]) << i;
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(out->GetSpacing()[i], sizes[i]) << i;
    EXPECT_DOUBLE_EQ(out->GetOrigin()[i], sizes[i]) << i;  // the origin is the voxel size
  }
  EXPECT_EQ(out->GetScalarType(), VTK_SHORT);
  EXPECT_EQ(out->GetNumberOfScalarComponents(), 1);
  // Equal addresses prove that the output points into the image's own buffer; equal values alone
  // would also hold for a copy.
  EXPECT_EQ(out->GetScalarPointer(), image.data);
  EXPECT_EQ(out->GetScalarComponentAsDouble(1, 2, 3, 0), -1234);
}

TEST(KestraneToVTKImageData, ScalarTypesAndComponentsByWordType)
{
  // Here v is passed as the image's fifth constructor argument, and components is what VTK must
  // report for it. The colour and vector rows expect the scalar type of one component, not of the
  // whole voxel.
  const struct {
    vox::WORD_TYPE type;
    unsigned v;
    int vtkType;
    int components;
  } rows[] = {
      {vox::WT_UNSIGNED_CHAR, 1, VTK_UNSIGNED_CHAR, 1},
      {vox::WT_SIGNED_CHAR, 1, VTK_CHAR, 1},
      {vox::WT_UNSIGNED_SHORT, 1, VTK_UNSIGNED_SHORT, 1},
      {vox::WT_UNSIGNED_INT, 1, VTK_UNSIGNED_INT, 1},
      {vox::WT_SIGNED_INT, 1, VTK_INT, 1},
      // Word types 6 and 7 hold 32-bit integers; VTK's long has 64 bits.
      {vox::WT_UNSIGNED_LONG, 1, VTK_UNSIGNED_INT, 1},
      {vox::WT_SIGNED_LONG, 1, VTK_INT, 1},
      {vox::WT_FLOAT, 1, VTK_FLOAT, 1},
      {vox::WT_DOUBLE, 1, VTK_DOUBLE, 1},
      {vox::WT_RGB, 3, VTK_UNSIGNED_CHAR, 3},
      {vox::WT_RGBA, 4, VTK_UNSIGNED_CHAR, 4},
      {vox::WT_FLOAT_VECTOR, 3, VTK_FLOAT, 3},
      {vox::WT_DOUBLE_VECTOR, 2, VTK_DOUBLE, 2},
  };
  for (const auto& row : rows) {
    // Each row gets its own image and converter, so no type or component count can carry over from
    // the row before.
    vox::Kestrane image(3, 2, 2, row.type, row.v);
    tarn::KestraneToVTKImageData converter;
    converter.SetInput(&image);
    converter.Update();
    vtkImageData* out = converter.GetOutput();
    EXPECT_EQ(out->GetScalarType(), row.vtkType) << row.type;
    EXPECT_EQ(out->GetNumberOfScalarComponents(), row.components) << row.type;
    EXPECT_EQ(out->GetScalarPointer(), image.data) << row.type;
    // Tuples count voxels, not values: 3 * 2 * 2 = 12 for every row, although the RGB image holds
    // 36 bytes.
    EXPECT_EQ(out->GetPointData()->GetScalars()->GetNumberOfTuples(), 12) << row.type;
  }
}

TEST(KestraneToVTKImageData, UnknownWordTypeKeepsThePreviousName)
{
  vox::Kestrane image(2, 2, 1, vox::WT_FLOAT);
  tarn::KestraneVTKImageExport exporter;
  exporter.SetImage(&image);
  // This first call gives the exporter a name to fall back on; the call with the unknown type must
  // return it again.
  EXPECT_STREQ(exporter.ScalarTypeCallback(), "float");
  image.wordType = static_cast<vox::WORD_TYPE>(14);
  // Capture starts after the successful call, so the text compared below comes from the
  // unsupported type alone.
  testing::internal::CaptureStderr();
  EXPECT_STREQ(exporter.ScalarTypeCallback(), "float");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Scalar format not supported.\n");
  // The image gets back the type it was built with before its destructor runs.
  image.wordType = vox::WT_FLOAT;
}

TEST(KestraneToVTKImageData, FollowsANewInput)
{
  // The two images differ in size, type and buffer, so anything left over from the first would
  // show in the checks. Both are declared before the converter and therefore outlive it.
  vox::Kestrane first(2, 2, 2, vox::WT_UNSIGNED_CHAR), second(5, 3, 1, vox::WT_DOUBLE);
  tarn::KestraneToVTKImageData converter;
  converter.SetInput(&first);
  converter.Update();
  converter.SetInput(&second);
  converter.Update();
  int extent[6];
  converter.GetOutput()->GetExtent(extent);
  EXPECT_EQ(extent[1], 4);
  EXPECT_EQ(extent[5], 0);
  EXPECT_EQ(converter.GetOutput()->GetScalarType(), VTK_DOUBLE);
  EXPECT_EQ(converter.GetOutput()->GetScalarPointer(), second.data);
}

// VTK never releases the image's buffer: the output may outlive the
// converter, and the image is released by its owner alone (checked under
// ASan).
TEST(KestraneToVTKImageData, VtkNeverReleasesTheBuffer)
{
  auto image = std::make_unique<vox::Kestrane>(4, 4, 4, vox::WT_FLOAT);
  vtkSmartPointer<vtkImageData> kept;
  {
    tarn::KestraneToVTKImageData converter;
    converter.SetInput(image.get());
    converter.Update();
    // The smart pointer takes its own reference, which keeps the output alive when the converter
    // is destroyed at the end of this block.
    kept = converter.GetOutput();
  }
  EXPECT_EQ(kept->GetScalarPointer(), image->data);
  kept = nullptr;
  // Index 63 is the last of the 4 * 4 * 4 floats. Had dropping the output freed the buffer, this
  // write would touch freed memory and the reset below would free it twice.
  static_cast<float*>(image->data)[63] = 1.0f;  // still the image's own memory
  image.reset();
}

}  // namespace
