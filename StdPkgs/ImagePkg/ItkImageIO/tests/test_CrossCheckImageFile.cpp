// The two Kestrane implementations read each other's files: what the
// image-file library writes reads through ITK with the same voxels and
// geometry, and the reverse.

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "vox/imagefile/ImageIO.h"

#include <gtest/gtest.h>

#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageIOBase.h>
#include <itkImportImageFilter.h>
#include <itkVectorImage.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Hands the record back to the library, also when a failed ASSERT leaves the test early.
struct RecordDeleter
{
  void operator()(_image * image) const { _freeImage(image); }
};
using Record = std::unique_ptr<_image, RecordDeleter>;

std::string
TmpPath(const std::string & name)
{
  return std::string(LUMIVEX_TEST_TMP_DIR) + "/cross_" + name;
}

// Words 0, 1, 2 ... of the given size, as bytes with a recognisable pattern
// in every byte.
std::vector<unsigned char>
Pattern(size_t bytes)
{
  std::vector<unsigned char> data(bytes);
  // The bytes run 11, 48, 85 and so on modulo 256; byte 7 is 270 - 256 = 14. As 37 is odd, 256
  // neighbouring bytes all differ, so swapped or shifted bytes show up.
  for (size_t i = 0; i < bytes; ++i)
    data[i] = static_cast<unsigned char>(i * 37 + 11);
  return data;
}

struct Case
{
  const char *         name;
  // Voxels along the three axes, then components per voxel. With z = 1 the tests expect a
  // two-dimensional image.
  uint32_t             x, y, z, v;
  uint32_t             wordSize;
  // Kind and sign describe the word to the library, component is the same word for ITK; the three
  // must agree in each row.
  WORD_KIND            kind;
  SIGN                 sign;
  itk::IOComponentEnum component;
};

// The name's ending selects plain or compressed writing. The rows mix word sizes of 1 to 8 bytes,
// single slices, volumes and voxels of three components.
const Case kCases[] = {
  { "uchar.kes.gz", 5, 4, 3, 1, 1, WK_FIXED, SGN_UNSIGNED, itk::IOComponentEnum::UCHAR },
  { "char.kes", 3, 3, 2, 1, 1, WK_FIXED, SGN_SIGNED, itk::IOComponentEnum::CHAR },
  { "short.kes.gz", 4, 3, 5, 1, 2, WK_FIXED, SGN_SIGNED, itk::IOComponentEnum::SHORT },
  { "ushort_slice.kes.gz", 6, 2, 1, 1, 2, WK_FIXED, SGN_UNSIGNED, itk::IOComponentEnum::USHORT },
  { "uint.kes.gz", 2, 3, 4, 1, 4, WK_FIXED, SGN_UNSIGNED, itk::IOComponentEnum::UINT },
  { "int.kes", 2, 2, 2, 1, 4, WK_FIXED, SGN_SIGNED, itk::IOComponentEnum::INT },
  { "long.kes.gz", 2, 2, 2, 1, 8, WK_FIXED, SGN_SIGNED, itk::IOComponentEnum::LONG },
  { "float.kes.gz", 3, 2, 2, 1, 4, WK_FLOAT, SGN_SIGNED, itk::IOComponentEnum::FLOAT },
  { "double_slice.kes", 3, 3, 1, 1, 8, WK_FLOAT, SGN_SIGNED, itk::IOComponentEnum::DOUBLE },
  { "rgb.kes.gz", 2, 2, 2, 3, 1, WK_FIXED, SGN_UNSIGNED, itk::IOComponentEnum::UCHAR },
  { "vector.kes.gz", 2, 3, 2, 3, 4, WK_FLOAT, SGN_SIGNED, itk::IOComponentEnum::FLOAT },
  // Large enough for the library to write several gzip members.
  { "members.kes.gz", 160, 160, 30, 1, 4, WK_FLOAT, SGN_SIGNED, itk::IOComponentEnum::FLOAT },
};

// Starting with size_t keeps the product out of 32-bit arithmetic. The "members" row gives 160 *
// 160 * 30 * 4 = 3072000 bytes.
size_t
Bytes(const Case & c)
{
  return size_t{ c.x } * c.y * c.z * c.v * c.wordSize;
}

class CrossCheckImageFile : public ::testing::Test
{
protected:
  // Runs once before the tests: both sides must know the format before the first file is written
  // or an IO is asked for.
  static void
  SetUpTestSuite()
  {
    initSupportedFileFormat();
    itk::KestraneImageIOFactory::RegisterOneFactory();
  }
};

// ITK's reader through the factory, as raw components.
std::vector<unsigned char>
ReadThroughItk(const std::string & path, itk::ImageIOBase::Pointer & io)
{
  io = itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::IOFileModeEnum::ReadMode);
  EXPECT_TRUE(io);
  // EXPECT_TRUE does not stop the function, so a missing IO has to return here before it is used.
  if (!io)
    return {};
  io->SetFileName(path);
  io->ReadImageInformation();
  // The size is known only after ReadImageInformation has parsed the header.
  std::vector<unsigned char> data(io->GetImageSizeInBytes());
  io->Read(data.data());
  return data;
}

TEST_F(CrossCheckImageFile, LibraryFilesReadThroughItk)
{
  for (const Case & c : kCases)
  {
    SCOPED_TRACE(c.name);
    Record record(_initImage());
    record->xdim = c.x;
    record->ydim = c.y;
    record->zdim = c.z;
    record->vdim = c.v;
    record->vectorialMode = c.v == 1 ? VM_SCALAR : VM_INTERLACED;
    record->wordSize = c.wordSize;
    record->wordKind = c.kind;
    record->sign = c.sign;
    // These values are exact in binary and short in decimal, so they survive the header's text and
    // can be compared without a tolerance.
    record->vx = 0.75;
    record->vy = 1.25;
    record->vz = 2.5;
    record->tx = -10.5f;
    record->ty = 3.25f;
    // A slice comes back without a third axis, so it gets no translation there.
    record->tz = c.z > 1 ? 7.0f : 0.0f;
    record->rz = 0.5f; // not carried by ITK
    const std::vector<unsigned char> data = Pattern(Bytes(c));
    record->data = imageAlloc(data.size());
    std::memcpy(record->data, data.data(), data.size());
    const std::string path = TmpPath(c.name);
    ASSERT_EQ(_writeImage(record.get(), path.c_str()), 0);

    itk::ImageIOBase::Pointer io;
    EXPECT_EQ(ReadThroughItk(path, io), data);
    // Stops here when no IO was found, since the lines below use the pointer.
    ASSERT_TRUE(io);
    EXPECT_EQ(io->GetComponentType(), c.component);
    EXPECT_EQ(io->GetNumberOfComponents(), c.v);
    const unsigned dims = c.z > 1 ? 3 : 2;
    ASSERT_EQ(io->GetNumberOfDimensions(), dims);
    const uint32_t sizes[3] = { c.x, c.y, c.z };
    const double   spacing[3] = { 0.75, 1.25, 2.5 }, origin[3] = { -10.5, 3.25, 7.0 };
    // Only the axes the image has are compared; for a slice the third entries of the arrays are
    // not used.
    for (unsigned i = 0; i < dims; ++i)
    {
      EXPECT_EQ(io->GetDimensions(i), sizes[i]);
      EXPECT_DOUBLE_EQ(io->GetSpacing(i), spacing[i]);
      EXPECT_DOUBLE_EQ(io->GetOrigin(i), origin[i]);
    }
  }
}

// ITK writes through the IO; the library reads the header and the data.
TEST_F(CrossCheckImageFile, ItkFilesReadThroughTheLibrary)
{
  for (const Case & c : kCases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> data = Pattern(Bytes(c));
    const std::string                path = TmpPath(std::string("itk_") + c.name);
    // In write mode the IO is chosen by the file name, so the file need not exist yet.
    itk::ImageIOBase::Pointer        io = itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::IOFileModeEnum::WriteMode);
    ASSERT_TRUE(io);
    const unsigned dims = c.z > 1 ? 3 : 2;
    // Comes first, because the setters in the loop index per-axis storage of this size.
    io->SetNumberOfDimensions(dims);
    const uint32_t sizes[3] = { c.x, c.y, c.z };
    for (unsigned i = 0; i < dims; ++i)
    {
      io->SetDimensions(i, sizes[i]);
      // Gives spacings 0.5, 1.0, 1.5 and, below, origins -2, -4, -6, the numbers expected from the
      // library further down.
      io->SetSpacing(i, 0.5 * (i + 1));
      io->SetOrigin(i, -2.0 * (i + 1));
    }
    io->SetComponentType(c.component);
    io->SetNumberOfComponents(c.v);
    io->SetFileName(path);
    io->Write(data.data());

    // Starts as a failure, so a call that never sets it cannot pass the check.
    int    error = 1;
    Record record(_readImageHeaderAndGetError(path.c_str(), &error));
    ASSERT_EQ(error, 0);
    ASSERT_TRUE(record);
    ASSERT_EQ(_readImageBuffer(record.get()), 1);
    EXPECT_EQ(record->xdim, c.x);
    EXPECT_EQ(record->ydim, c.y);
    EXPECT_EQ(record->zdim, c.z);
    EXPECT_EQ(record->vdim, c.v);
    EXPECT_EQ(record->wordSize, c.wordSize);
    EXPECT_EQ(record->wordKind, c.kind);
    // The TYPE word of floating-point data is just "float", with no sign to compare.
    if (c.kind == WK_FIXED)
    {
      EXPECT_EQ(record->sign, c.sign);
    }
    EXPECT_DOUBLE_EQ(record->vx, 0.5);
    EXPECT_DOUBLE_EQ(record->vy, 1.0);
    // For a slice the writer fills the missing axis with size 1, spacing 1 and origin 0.
    EXPECT_DOUBLE_EQ(record->vz, dims == 3 ? 1.5 : 1.0);
    EXPECT_FLOAT_EQ(record->tx, -2.0f);
    EXPECT_FLOAT_EQ(record->ty, -4.0f);
    EXPECT_FLOAT_EQ(record->tz, dims == 3 ? -6.0f : 0.0f);
    // The writer's only comment line; the library gives it back without the leading '#'.
    ASSERT_EQ(record->commentCount, 1u);
    EXPECT_STREQ(record->comments[0], "GEOMETRY=CARTESIAN");
    EXPECT_EQ(std::memcmp(record->data, data.data(), data.size()), 0);
  }
}

// The same road as every module: ITK's image file reader and writer.
TEST_F(CrossCheckImageFile, ImageFileReaderAndWriter)
{
  using Image = itk::Image<short, 3>;
  Record record(_initImage());
  record->xdim = 4;
  record->ydim = 3;
  record->zdim = 2;
  record->wordSize = 2;
  record->wordKind = WK_FIXED;
  record->sign = SGN_SIGNED;
  record->vx = 0.9;
  record->vz = 3.0;
  // 4 x 3 x 2 voxels of 2 bytes, 48 bytes in all.
  const std::vector<unsigned char> data = Pattern(4 * 3 * 2 * 2);
  record->data = imageAlloc(data.size());
  std::memcpy(record->data, data.data(), data.size());
  const std::string path = TmpPath("reader.kes.gz");
  ASSERT_EQ(_writeImage(record.get(), path.c_str()), 0);

  auto reader = itk::ImageFileReader<Image>::New();
  reader->SetFileName(path);
  reader->Update();
  Image::Pointer image = reader->GetOutput();
  EXPECT_EQ(image->GetLargestPossibleRegion().GetSize(), (Image::SizeType{ { 4, 3, 2 } }));
  EXPECT_DOUBLE_EQ(image->GetSpacing()[2], 3.0);
  EXPECT_EQ(std::memcmp(image->GetBufferPointer(), data.data(), data.size()), 0);

  const std::string back = TmpPath("writer.kes");
  auto              writer = itk::ImageFileWriter<Image>::New();
  writer->SetFileName(back);
  writer->SetInput(image);
  writer->Update();
  int    error = 1;
  Record read(_readImageHeaderAndGetError(back.c_str(), &error));
  ASSERT_TRUE(read);
  ASSERT_EQ(_readImageBuffer(read.get()), 1);
  // 0.9 is not exact in binary, but its text "0.900000" leads back to the same double.
  EXPECT_DOUBLE_EQ(read->vx, 0.9);
  EXPECT_EQ(std::memcmp(read->data, data.data(), data.size()), 0);
}

// Long comments make the library write a header of several blocks.
TEST_F(CrossCheckImageFile, LibraryHeadersOfSeveralBlocks)
{
  Record record(_initImage());
  record->xdim = 3;
  record->wordSize = 2;
  record->wordKind = WK_FIXED;
  record->sign = SGN_UNSIGNED;
  // 600 characters do not fit into two blocks of 256, so the header takes at least three.
  const std::string comment(600, 'k');
  record->commentCount = 1;
  record->comments = static_cast<char **>(imageAlloc(sizeof(char *)));
  record->comments[0] = static_cast<char *>(imageAlloc(comment.size() + 1));
  // The additional byte is the terminating null.
  std::memcpy(record->comments[0], comment.c_str(), comment.size() + 1);
  // Three words of 2 bytes; the other axes stay as _initImage leaves them.
  const std::vector<unsigned char> data = Pattern(6);
  record->data = imageAlloc(data.size());
  std::memcpy(record->data, data.data(), data.size());
  const std::string path = TmpPath("blocks.kes.gz");
  ASSERT_EQ(_writeImage(record.get(), path.c_str()), 0);

  itk::ImageIOBase::Pointer io;
  // Equal data show that the reader counted and skipped the right number of blocks: one too few
  // would put header text in front of the voxels.
  EXPECT_EQ(ReadThroughItk(path, io), data);
}

} // namespace
