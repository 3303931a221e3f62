// A vtkImageData handed to the processing side as a vox::Kestrane over its
// own buffer, and back.

#include "vox/Kestrane.h"
#include "vox/KestraneToVTKImageData.h"
#include "vox/VTKImageDataToKestrane.h"

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The default size gives 12 voxels, a number the tests below rely on for their byte counts. VTK
// extents include both ends, hence the x - 1.
vtkSmartPointer<vtkImageData> makeVtkImage(int vtkType, int components, int x = 3, int y = 2, int z = 2)
{
  auto data = vtkSmartPointer<vtkImageData>::New();
  data->SetExtent(0, x - 1, 0, y - 1, 0, z - 1);
  data->SetSpacing(0.5, 1.5, 2.25);
  data->SetOrigin(5, 6, 7);
  data->AllocateScalars(vtkType, components);
  auto* bytes = static_cast<unsigned char*>(data->GetScalarPointer());
  const size_t size = static_cast<size_t>(x) * y * z * components * data->GetScalarSize();
  // Every byte follows from its index modulo 256, so a test can check a single one without keeping
  // a copy: byte 5 is 66 and byte 11 is 144.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 13 + 1);
  return data;
}

// The caller owns the returned image but not the voxels, which still belong to data. Keep data
// alive for as long as the voxels are read.
std::unique_ptr<vox::Kestrane> convert(vtkImageData* data)
{
  tarn::VTKImageDataToKestrane converter;
  converter.SetInput(data);
  converter.Update();
  return std::unique_ptr<vox::Kestrane>(converter.GetOutput());
}

TEST(VTKImageDataToKestrane, WordTypeAndComponentsFromTheScalars)
{
  // Component count matters as well as scalar type: three unsigned chars become WT_RGB and four
  // WT_RGBA, while float and double with several components become vector types.
  const struct {
    int vtkType;
    int components;
    vox::WORD_TYPE type;
    unsigned v;
  } rows[] = {
      {VTK_UNSIGNED_CHAR, 1, vox::WT_UNSIGNED_CHAR, 1}, {VTK_CHAR, 1, vox::WT_SIGNED_CHAR, 1},
      {VTK_UNSIGNED_SHORT, 1, vox::WT_UNSIGNED_SHORT, 1}, {VTK_SHORT, 1, vox::WT_SIGNED_SHORT, 1},
      {VTK_UNSIGNED_INT, 1, vox::WT_UNSIGNED_INT, 1},   {VTK_INT, 1, vox::WT_SIGNED_INT, 1},
      {VTK_FLOAT, 1, vox::WT_FLOAT, 1},                 {VTK_DOUBLE, 1, vox::WT_DOUBLE, 1},
      {VTK_UNSIGNED_CHAR, 3, vox::WT_RGB, 3},           {VTK_UNSIGNED_CHAR, 4, vox::WT_RGBA, 4},
      {VTK_FLOAT, 3, vox::WT_FLOAT_VECTOR, 3},          {VTK_DOUBLE, 2, vox::WT_DOUBLE_VECTOR, 2},
      // Other scalar types keep their word type with that many components.
      {VTK_SHORT, 3, vox::WT_SIGNED_SHORT, 3},
  };
  for (const auto& row : rows) {
    auto data = makeVtkImage(row.vtkType, row.components);
    const auto image = convert(data);
    ASSERT_TRUE(image) << row.vtkType;
    EXPECT_EQ(image->wordType, row.type) << row.vtkType;
    EXPECT_EQ(image->vdim, row.v) << row.vtkType;
    EXPECT_EQ(image->xdim, 3u);
    EXPECT_EQ(image->ydim, 2u);
    EXPECT_EQ(image->zdim, 2u);
    // Equal pointers show that the voxels were not copied.
    EXPECT_EQ(image->data, data->GetScalarPointer()) << row.vtkType;
    // Three float components, for example, give 12 * 3 * 4 = 144 bytes.
    EXPECT_EQ(image->bufferBytes(), 12u * row.components * data->GetScalarSize());
    EXPECT_FLOAT_EQ(image->vx, 0.5f);
    EXPECT_FLOAT_EQ(image->vy, 1.5f);
    EXPECT_FLOAT_EQ(image->vz, 2.25f);
    for (double t : image->translation) EXPECT_EQ(t, 0.0);  // the VTK origin stays behind
  }
}

// VTK_SIGNED_CHAR is among the refused types even though VTK_CHAR is accepted as signed char.
TEST(VTKImageDataToKestrane, RefusesScalarTypesWithoutAWordType)
{
  // VTK's long types have 64 bits here; word types 6 and 7 hold 32.
  for (int vtkType : {VTK_LONG, VTK_UNSIGNED_LONG, VTK_LONG_LONG, VTK_UNSIGNED_LONG_LONG, VTK_SIGNED_CHAR,
                      VTK_ID_TYPE}) {
    auto data = makeVtkImage(vtkType, 1);
    tarn::VTKImageDataToKestrane converter;
    converter.SetInput(data);
    EXPECT_THROW(converter.Update(), vox::Kestrane::UnknownType) << vtkType;
    // After a failed Update there is no output, so a caller that catches the exception has nothing
    // to delete.
    EXPECT_EQ(converter.GetOutput(), nullptr);
  }
  // No input, or an image without scalars.
  tarn::VTKImageDataToKestrane converter;
  EXPECT_THROW(converter.Update(), vox::Kestrane::InvalidArguments);
  // Without AllocateScalars the image has no voxel buffer to borrow. The same converter is used
  // again here, after it has already thrown once.
  auto empty = vtkSmartPointer<vtkImageData>::New();
  converter.SetInput(empty);
  EXPECT_THROW(converter.Update(), vox::Kestrane::InvalidArguments);
}

// The image borrows VTK's buffer: whichever goes first, the buffer is
// released once, by VTK (checked under ASan).
TEST(VTKImageDataToKestrane, BorrowedBufferIsReleasedByVtkOnly)
{
  {
    auto data = makeVtkImage(VTK_FLOAT, 1);
    auto image = convert(data);
    // The image goes first, and VTK's buffer must still be readable afterwards with its byte 5
    // unchanged.
    image.reset();
    EXPECT_EQ(static_cast<unsigned char*>(data->GetScalarPointer())[5], 5 * 13 + 1);
  }
  {
    auto data = makeVtkImage(VTK_FLOAT, 1);
    auto image = convert(data);
    // The opposite order: the test lets go of the VTK image while the other still points to its
    // voxels, so destroying that one must not free them again.
    data = nullptr;
    image.reset();
  }
}

// Whatever replaces or drops the image's buffer leaves VTK's memory as it
// was; a buffer the image gets afterwards is its own (checked under ASan).
TEST(VTKImageDataToKestrane, BufferReplacementsLeaveVtkMemoryAlone)
{
  // Each operation gets a freshly converted image that still borrows its buffer. The lambdas
  // capture nothing, which lets them convert to plain function pointers.
  const struct {
    const char* what;
    void (*operation)(vox::Kestrane&);
  } rows[] = {
      {"allocate", [](vox::Kestrane& k) { k.allocate(); }},
      {"deallocate", [](vox::Kestrane& k) { k.deallocate(); }},
      {"setData", [](vox::Kestrane& k) {
         // setData answers nullptr because the image has no old buffer of its own to hand back;
         // returning VTK's would invite the caller to free it.
         EXPECT_EQ(k.setData(vox::BaseKestrane::allocateBytes(k.bufferBytes())), nullptr);
       }},
      {"deinterlace", [](vox::Kestrane& k) { k.deinterlace(); }},
      {"resize", [](vox::Kestrane& k) { k.resize(2, 2, 2, 3, 4, WK_FLOAT, SGN_SIGNED); }},
  };
  for (const auto& row : rows) {
    // Three components give deinterlace something to rearrange, which would show in VTK's bytes if
    // it were done in place.
    auto data = makeVtkImage(VTK_FLOAT, 3);
    const auto* vtkBytes = static_cast<const unsigned char*>(data->GetScalarPointer());
    const std::vector<unsigned char> before(vtkBytes, vtkBytes + 12 * 3 * sizeof(float));
    auto image = convert(data);
    ASSERT_EQ(image->data, data->GetScalarPointer());
    row.operation(*image);
    // VTK still holds its block at this point, so a newly allocated buffer cannot have the same
    // address.
    EXPECT_NE(image->data, data->GetScalarPointer()) << row.what;
    image.reset();
    // Comparing after the reset also covers what the image's destructor does to VTK's bytes.
    EXPECT_EQ(std::vector<unsigned char>(vtkBytes, vtkBytes + before.size()), before) << row.what;
  }
}

TEST(VTKImageDataToKestrane, OutputOutlivesTheConverter)
{
  auto data = makeVtkImage(VTK_UNSIGNED_CHAR, 1);
  std::unique_ptr<vox::Kestrane> first, second;
  {
    tarn::VTKImageDataToKestrane converter;
    converter.SetInput(data);
    converter.Update();
    first.reset(converter.GetOutput());
    converter.Update();
    // Both outputs go to owners of their own, so the second Update must make a new image; handing
    // out the first again would delete it twice.
    second.reset(converter.GetOutput());
  }
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  // Two separate images borrow one buffer, which is harmless because neither frees it. The byte
  // read next comes after the converter is gone.
  EXPECT_EQ(first->data, second->data);
  EXPECT_EQ(static_cast<unsigned char*>(first->data)[11], static_cast<unsigned char>(11 * 13 + 1));
}

// An image shown in VTK and taken back is the same buffer with the same sizes.
TEST(VTKImageDataToKestrane, RoundTripThroughVtk)
{
  // This image owns the voxels that the VTK image and back both point to. Being declared first, it
  // is destroyed last, after its borrowers.
  vox::Kestrane image(4, 3, 2, vox::WT_FLOAT_VECTOR, 3, VM_INTERLACED, 0.9f, 0.9f, 3.0f);
  tarn::KestraneToVTKImageData toVtk;
  toVtk.SetInput(&image);
  toVtk.Update();
  const auto back = convert(toVtk.GetOutput());
  EXPECT_EQ(back->data, image.data);
  EXPECT_EQ(back->wordType, vox::WT_FLOAT_VECTOR);
  EXPECT_EQ(back->vdim, 3u);
  EXPECT_EQ(back->xdim, 4u);
  EXPECT_EQ(back->zdim, 2u);
  EXPECT_FLOAT_EQ(back->vz, 3.0f);
}

}  // namespace
