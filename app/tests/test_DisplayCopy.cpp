// The display copy every page shows: the image's voxels and voxel sizes,
// origin (0, 0, 0), and voxels of its own.
#include "app/DisplayCopy.h"

#include "vox/Kestrane.h"

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkNew.h>

TEST(DisplayCopy, ShowsTheVoxelsAtZeroOriginInMemoryOfItsOwn)
{
  // The voxel sizes differ on each axis, so swapped axes would show, and all three are exact in
  // binary, so they survive the step from float to double unchanged.
  vox::Kestrane image(3, 2, 2, vox::WT_UNSIGNED_SHORT, 1, VM_INTERLACED, 0.5f, 1.5f, 3.0f);
  // Each voxel's value spells out its position: x=2, y=1, z=1 gives 100 + 10 + 2 = 112, the value
  // expected of the copy's last voxel below.
  for (unsigned z = 0; z < 2; ++z)
    for (unsigned y = 0; y < 2; ++y)
      for (unsigned x = 0; x < 3; ++x) image.row<uint16_t>(y, z)[x] = static_cast<uint16_t>(100 * z + 10 * y + x);
  vtkSmartPointer<vtkImageData> copy = ZeroOriginDisplayCopy(image);
  // This voxel held 0 when the copy was made; a copy sharing the image's memory would read 999
  // below instead of 0.
  image.row<uint16_t>(0, 0)[0] = 999;  // the copy keeps its own voxels

  int dims[3];
  copy->GetDimensions(dims);
  EXPECT_EQ(dims[0], 3);
  EXPECT_EQ(dims[1], 2);
  EXPECT_EQ(dims[2], 2);
  EXPECT_EQ(copy->GetScalarType(), VTK_UNSIGNED_SHORT);
  const double* spacing = copy->GetSpacing();
  EXPECT_DOUBLE_EQ(spacing[0], 0.5);
  EXPECT_DOUBLE_EQ(spacing[1], 1.5);
  EXPECT_DOUBLE_EQ(spacing[2], 3.0);
  const double* origin = copy->GetOrigin();
  EXPECT_EQ(origin[0], 0.0);
  EXPECT_EQ(origin[1], 0.0);
  EXPECT_EQ(origin[2], 0.0);
  EXPECT_EQ(copy->GetScalarComponentAsDouble(0, 0, 0, 0), 0.0);
  EXPECT_EQ(copy->GetScalarComponentAsDouble(2, 1, 1, 0), 112.0);
  // Without the zero origin: the bridge's, the voxel sizes.
  vtkSmartPointer<vtkImageData> placed = DisplayCopy(image);
  EXPECT_DOUBLE_EQ(placed->GetOrigin()[0], 0.5);
  EXPECT_DOUBLE_EQ(placed->GetOrigin()[1], 1.5);
  EXPECT_DOUBLE_EQ(placed->GetOrigin()[2], 3.0);
  // This second copy was made after the 999 was written, so it carries the new value.
  EXPECT_EQ(placed->GetScalarComponentAsDouble(0, 0, 0, 0), 999.0);

  vtkNew<vtkImageData> shifted;
  shifted->SetDimensions(2, 1, 1);
  shifted->SetOrigin(4.0, 5.0, 6.0);
  shifted->SetSpacing(2.0, 2.0, 2.0);
  shifted->AllocateScalars(VTK_FLOAT, 1);
  // Only this voxel is read later: AllocateScalars leaves the other one uninitialised.
  shifted->SetScalarComponentFromDouble(1, 0, 0, 0, 7.0);
  vtkSmartPointer<vtkImageData> moved = ZeroOriginCopy(shifted);
  // Changed after the copy, so the 7 expected below shows that the voxels are not shared.
  shifted->SetScalarComponentFromDouble(1, 0, 0, 0, 8.0);
  EXPECT_EQ(moved->GetOrigin()[0], 0.0);
  EXPECT_EQ(moved->GetOrigin()[2], 0.0);
  EXPECT_EQ(moved->GetSpacing()[1], 2.0);
  EXPECT_EQ(moved->GetScalarComponentAsDouble(1, 0, 0, 0), 7.0);
}
