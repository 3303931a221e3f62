// Files whose decoding stopped the program: a table of one damaged file of
// each kind, read through the guarded read and, for DICOM, through the
// wizard's volume build; each is refused with the file's name while this
// process lives on.  A reader that kills itself or hangs is refused alike.
#include "itkAddOn/ImageReaderProcess.h"
#include "itkAddOn/OutsideImageFile.h"
#include "itkAddOn/itkDICOMVolume.h"
#include "itkAddOn/itkGDCMImporter.h"
#include "itkAddOn/tests/DicomFixtures.h"
#include "itkAddOn/tests/OutsideImageFixtures.h"

#include <gtest/gtest.h>

#include <itkBMPImageIO.h>
#include <itkImageFileWriter.h>
#include <itkJPEGImageIO.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using outside_fixture::ShortImage;
using ByteImage = itk::Image<unsigned char, 3>;

using outside_fixture::Scratch;

std::vector<uint8_t>
bytesOf(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void
writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

void
writeText(const std::string &path, const std::string &text)
{
  std::ofstream(path, std::ios::binary) << text;
}

ByteImage::Pointer
byteImage(unsigned columns, unsigned rows, unsigned slices)
{
  auto image = ByteImage::New();
  image->SetRegions(ByteImage::SizeType{ { columns, rows, slices } });
  image->Allocate();
  for (std::size_t i = 0; i < image->GetPixelContainer()->Size(); ++i)
    image->GetBufferPointer()[i] = static_cast<unsigned char>((i * 7) ^ (i >> 5));
  return image;
}

template <typename TImage>
void
writeWith(TImage *image, const std::string &path, itk::ImageIOBase *io = nullptr)
{
  auto writer = itk::ImageFileWriter<TImage>::New();
  writer->SetInput(image);
  writer->SetFileName(path);
  if (io)
    writer->SetImageIO(io);
  writer->Update();
}

// A 2-D slice of 8-bit voxels, as the 2-D formats hold them.
using ByteSlice = itk::Image<unsigned char, 2>;
ByteSlice::Pointer
byteSlice(unsigned columns, unsigned rows)
{
  auto image = ByteSlice::New();
  image->SetRegions(ByteSlice::SizeType{ { columns, rows } });
  image->Allocate();
  for (std::size_t i = 0; i < image->GetPixelContainer()->Size(); ++i)
    image->GetBufferPointer()[i] = static_cast<unsigned char>((i * 13) ^ (i >> 3));
  return image;
}

std::string
refusal(const std::string &path, ShortImage::Pointer *read = nullptr)
{
  try
  {
    ShortImage::Pointer image = lumivex::ReadOutsideImage<ShortImage>(path);
    if (read)
      *read = image;
  }
  catch (const itk::ExceptionObject &error)
  {
    return error.GetDescription();
  }
  return std::string();
}

// A DICOM slice of 64 x 64 16-bit voxels converted by gdcmconv.
bool
writeCompressedSlice(const std::string &path, const std::string &option, int instance)
{
  dicom_fixture::Slice slice;
  slice.rows = slice.columns = 64;
  slice.pixelBase = 100 * instance;
  slice.text[{ 0x0010, 0x0010 }] = "DAMAGED^SERIES";
  slice.text[{ 0x0020, 0x000D }] = "1.2.826.0.1.3680043.2.1125.97.1";
  slice.text[{ 0x0020, 0x000E }] = "1.2.826.0.1.3680043.2.1125.97.2";
  slice.text[{ 0x0020, 0x0013 }] = std::to_string(instance + 1);
  slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(instance * 2);
  slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
  slice.text[{ 0x0008, 0x103E }] = "DAMAGED";
  const std::string native = path + ".native";
  if (!dicom_fixture::WriteSlice(native, slice))
    return false;
  int status = 0;
  dicom_fixture::RunTool("gdcmconv " + option + " '" + native + "' '" + path + "'", status);
  std::remove(native.c_str());
  return status == 0;
}

// The offset of the first frame's bytes in an encapsulated slice.
std::size_t
firstFrameOffset(const std::string &path)
{
  const lumivex::DicomFileCheck check = lumivex::CheckDicomFile(path);
  return check.fragments.size() >= 2 ? static_cast<std::size_t>(check.fragments[1].first) : 0;
}

// An RLE slice whose segment count says 0: the DICOM library's RLE decoder
// divides by it (SIGFPE).
void
damageRle(const std::string &path)
{
  std::vector<uint8_t> bytes = bytesOf(path);
  const std::size_t    frame = firstFrameOffset(path);
  ASSERT_GT(frame, 0u);
  bytes[frame] = 0;
  writeBytes(path, bytes);
}

// A JPEG Lossless slice whose frame header gives a sample precision of 127
// bits: the DICOM library's JPEG decoder stops (SIGSEGV).
void
damageJpeg(const std::string &path)
{
  std::vector<uint8_t> bytes = bytesOf(path);
  const std::size_t    frame = firstFrameOffset(path);
  ASSERT_GT(frame, 0u);
  bool damaged = false;
  for (std::size_t i = frame; i + 10 < bytes.size() && !damaged; ++i)
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC1 || bytes[i + 1] == 0xC3))
    {
      bytes[i + 4] = 0x7F;
      damaged = true;
    }
  ASSERT_TRUE(damaged);
  writeBytes(path, bytes);
}

struct Damaged
{
  std::string name;
  std::string path;
  std::string reason; // what the refusal says after the file's name
};

} // namespace

// One damaged file of each kind that stopped the program; each is refused
// with its name, and this process goes on.  The 4-D MetaImage stored as
// text, which the MetaImage IO read past its first volume's room, is read.
TEST(ImageReaderProcess, DamagedFilesOfEveryKindAreRefusedNamingThem)
{
  const std::string     folder = Scratch("damaged");
  std::vector<Damaged>  rows;

  {
    // A progressive JPEG cut to 164 bytes.
    auto io = itk::JPEGImageIO::New();
    io->SetProgressive(true);
    const std::string path = folder + "/progressive.jpg";
    writeWith(byteSlice(64, 64).GetPointer(), path, io);
    std::vector<uint8_t> bytes = bytesOf(path);
    ASSERT_GT(bytes.size(), 164u);
    bytes.resize(164);
    writeBytes(path, bytes);
    rows.push_back({ "JPEG cut short", path, " is incomplete: Premature end of JPEG file" });
  }
  {
    // A BMP of 8-bit voxels whose compression field now says RLE8.
    const std::string path = folder + "/rle8.bmp";
    writeWith(byteSlice(33, 17).GetPointer(), path);
    std::vector<uint8_t> bytes = bytesOf(path);
    ASSERT_GT(bytes.size(), 34u);
    bytes[30] = 1;
    writeBytes(path, bytes);
    rows.push_back({ "BMP made RLE8", path, " is not a readable BMP image: its run-length data leaves the image" });
  }
  {
    // A multi-page TIFF whose second page is wider than the first.
    const std::string path = folder + "/pages.tif";
    writeWith(byteImage(16, 16, 3).GetPointer(), path);
    std::vector<uint8_t> bytes = bytesOf(path);
    // Each page's ImageWidth entry (tag 256, SHORT or LONG): the second's
    // grows.
    int seen = 0;
    for (std::size_t i = 8; i + 12 <= bytes.size(); ++i)
      if (bytes[i] == 0x00 && bytes[i + 1] == 0x01 && (bytes[i + 2] == 3 || bytes[i + 2] == 4) && bytes[i + 3] == 0 &&
          bytes[i + 4] == 1 && bytes[i + 5] == 0 && bytes[i + 6] == 0 && bytes[i + 7] == 0 && bytes[i + 8] == 16 &&
          ++seen == 2)
      {
        bytes[i + 8] = 0;
        bytes[i + 9] = 0x40;
        break;
      }
    ASSERT_EQ(seen, 2);
    writeBytes(path, bytes);
    rows.push_back({ "TIFF page changed", path, "" });
  }
  {
    // A GIPL file whose first voxel size is NaN.
    const std::string path = folder + "/nan.gipl";
    writeWith(outside_fixture::MakeImage().GetPointer(), path);
    std::vector<uint8_t> bytes = bytesOf(path);
    const uint8_t        nan[4] = { 0x7F, 0xC0, 0x00, 0x00 }; // big endian
    std::memcpy(&bytes[10], nan, 4);
    writeBytes(path, bytes);
    rows.push_back(
      { "GIPL voxel size NaN", path, " cannot be read: its voxel sizes are not finite numbers greater than 0" });
  }
  {
    // A legacy VTK file whose voxel size is infinite.
    const std::string path = folder + "/infinite.vtk";
    std::string       text = "# vtk DataFile Version 3.0\nvtk output\nBINARY\nDATASET STRUCTURED_POINTS\n"
                             "DIMENSIONS 2 2 2\nSPACING inf 1 1\nORIGIN 0 0 0\nPOINT_DATA 8\n"
                             "SCALARS scalars unsigned_char 1\nLOOKUP_TABLE default\n";
    text += std::string(8, '\x05');
    writeText(path, text);
    rows.push_back(
      { "VTK voxel size infinite", path, " cannot be read: its voxel sizes are not finite numbers greater than 0" });
  }
  const bool haveGdcmconv = dicom_fixture::HaveTool("gdcmconv");
  if (haveGdcmconv)
  {
    const std::string rle = folder + "/rle.dcm";
    ASSERT_TRUE(writeCompressedSlice(rle, "--rle", 0));
    damageRle(rle);
    rows.push_back({ "DICOM RLE segment count", rle, " cannot be read: its DICOM RLE decoder stopped (signal 8)" });
    const std::string jpeg = folder + "/jpeg.dcm";
    ASSERT_TRUE(writeCompressedSlice(jpeg, "--jpeg", 0));
    damageJpeg(jpeg);
    rows.push_back(
      { "DICOM JPEG frame header", jpeg, " cannot be read: its DICOM JPEG Lossless decoder stopped (signal 11)" });
  }

  for (const Damaged &row : rows)
  {
    SCOPED_TRACE(row.name + ": " + row.path);
    const std::string reason = refusal(row.path);
    ASSERT_FALSE(reason.empty()) << "read";
    EXPECT_NE(reason.find(row.path), std::string::npos) << reason;
    if (!row.reason.empty())
    {
      EXPECT_EQ(reason, row.path + row.reason);
    }
  }

  // The 4-D MetaImage in text: its first volume, whole.
  const std::string text4d = folder + "/text4d.mha";
  writeText(text4d, "ObjectType = Image\nNDims = 4\nDimSize = 2 2 2 3\nElementType = MET_SHORT\n"
                    "BinaryData = False\nElementDataFile = LOCAL\n"
                    "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24\n");
  ShortImage::Pointer read;
  ASSERT_EQ(refusal(text4d, &read), "");
  ASSERT_EQ(read->GetPixelContainer()->Size(), 8u);
  for (short i = 0; i < 8; ++i)
    EXPECT_EQ(read->GetBufferPointer()[i], i + 1);

  if (!haveGdcmconv)
    GTEST_SKIP() << "gdcmconv is not installed: the DICOM rows were not run";
}

// A reader that dies by a signal, or says nothing past its time limit, is
// a refusal naming the file.
TEST(ImageReaderProcess, ReaderThatStopsOrHangsIsARefusal)
{
  const std::string folder = Scratch("stops");
  const std::string image = folder + "/image.nii";
  ASSERT_TRUE(outside_fixture::WriteImage(outside_fixture::MakeImage().GetPointer(), image));
  const std::string killer = folder + "/kills-itself", sleeper = folder + "/hangs";
  writeText(killer, "#!/bin/sh\nkill -SEGV $$\n");
  writeText(sleeper, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(killer, fs::perms::owner_all);
  fs::permissions(sleeper, fs::perms::owner_all);

  // A read before: its memory file goes to the next reader, and the record
  // it holds must not pass for that of a reader that ends with no word.
  const std::string silent = folder + "/says-nothing";
  writeText(silent, "#!/bin/sh\nexit 0\n");
  fs::permissions(silent, fs::perms::owner_all);
  ShortImage::Pointer before;
  ASSERT_EQ(refusal(image, &before), "");
  before = nullptr;
  ::setenv("LUMIVEX_IMAGE_READER", silent.c_str(), 1);
  EXPECT_EQ(refusal(image), image + " cannot be read: its reader sent no image");

  ::setenv("LUMIVEX_IMAGE_READER", killer.c_str(), 1);
  std::string reason = refusal(image);
  EXPECT_EQ(reason, image + " cannot be read: its image reader stopped (signal 11)");

  lumivex::SetImageReaderTimeLimit(std::chrono::milliseconds(300));
  ::setenv("LUMIVEX_IMAGE_READER", sleeper.c_str(), 1);
  reason = refusal(image);
  EXPECT_EQ(reason, image + " cannot be read: its image reader ran past its time limit");
  lumivex::SetImageReaderTimeLimit(std::chrono::minutes(2));
  ::unsetenv("LUMIVEX_IMAGE_READER");

  ShortImage::Pointer read;
  EXPECT_EQ(refusal(image, &read), "");
}

// The wizard's build of a series with one damaged RLE slice: that volume is
// not built and says which slice, the other volume is built.  The reader
// decodes the slices side by side; when it stops, the slices are read again
// one at a time, which names the slice.
TEST(ImageReaderProcess, DamagedSliceOfASeriesLeavesTheOtherSeriesBuilt)
{
  if (!dicom_fixture::HaveTool("gdcmconv"))
    GTEST_SKIP() << "gdcmconv is not installed";
  const std::string root = Scratch("series");
  fs::create_directories(root + "/a");
  fs::create_directories(root + "/b");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(writeCompressedSlice(root + "/a/slice" + std::to_string(i) + ".dcm", "--rle", i));
  const std::string damaged = root + "/a/slice1.dcm";
  damageRle(damaged);
  for (int i = 0; i < 3; ++i)
  {
    dicom_fixture::Slice slice;
    slice.text[{ 0x0020, 0x000D }] = "1.2.826.0.1.3680043.2.1125.97.3";
    slice.text[{ 0x0020, 0x000E }] = "1.2.826.0.1.3680043.2.1125.97.4";
    slice.text[{ 0x0020, 0x0013 }] = std::to_string(i + 1);
    slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(i);
    slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
    slice.text[{ 0x0008, 0x103E }] = "SOUND";
    ASSERT_TRUE(dicom_fixture::WriteSlice(root + "/b/slice" + std::to_string(i) + ".dcm", slice));
  }
  itk::GDCMImporter::Pointer importer = itk::GDCMImporter::New();
  importer->SetInputDirectory(root);
  importer->Scan();
  ASSERT_EQ(importer->GetDICOMVolumeList().size(), 2u);
  importer->UpdateVolumes();
  int built = 0, refused = 0;
  for (const itk::DICOMVolume::Pointer &volume : importer->GetDICOMVolumeList())
  {
    if (volume->GetImage())
    {
      ++built;
      EXPECT_EQ(volume->GetImage()->GetLargestPossibleRegion().GetSize()[2], 3u);
      continue;
    }
    ++refused;
    EXPECT_EQ(volume->GetBuildError(), damaged + " cannot be read: its DICOM RLE decoder stopped (signal 8)");
  }
  EXPECT_EQ(built, 1);
  EXPECT_EQ(refused, 1);
}

// The voxels a reader sent are the image's own: one image's changes reach
// no other image read from the same memory, and images read one after the
// other, each with the readers started ahead, hold their own files' voxels.
TEST(ImageReaderProcess, ImagesReadOneAfterTheOtherHoldTheirOwnVoxels)
{
  const std::string folder = Scratch("own");
  std::vector<std::string> files;
  for (short add : { 0, 1000, 2000 })
  {
    auto made = outside_fixture::MakeImage();
    for (std::size_t i = 0; i < made->GetLargestPossibleRegion().GetNumberOfPixels(); ++i)
      made->GetBufferPointer()[i] = static_cast<short>(outside_fixture::Value(i) + add);
    files.push_back(folder + "/image" + std::to_string(add) + ".nii");
    ASSERT_TRUE(outside_fixture::WriteImage(made.GetPointer(), files.back()));
  }
  for (int round = 0; round < 2; ++round)
    for (std::size_t f = 0; f < files.size(); ++f)
    {
      SCOPED_TRACE(files[f]);
      ShortImage::Pointer first, second;
      ASSERT_EQ(refusal(files[f], &first), "");
      ASSERT_EQ(refusal(files[f], &second), "");
      const std::size_t count = first->GetLargestPossibleRegion().GetNumberOfPixels();
      for (std::size_t i = 0; i < count; ++i)
        first->GetBufferPointer()[i] = -1;
      std::size_t equal = 0;
      for (std::size_t i = 0; i < count; ++i)
        equal += second->GetBufferPointer()[i] == static_cast<short>(outside_fixture::Value(i) + 1000 * short(f));
      EXPECT_EQ(equal, count);
    }
}
