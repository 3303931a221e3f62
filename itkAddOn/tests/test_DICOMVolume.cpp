// Building, saving and splitting DICOM volumes: the built voxels against
// independent decoders, the saved pair read back by ITK's NIfTI IO, damaged
// slices as ITK exceptions, and the split of interlaced series.

#include "DicomFixtures.h"

#include "itkAddOn/DicomSeries.h"
#include "itkAddOn/itkDICOMVolume.h"
#include "itkAddOn/itkGDCMImporter.h"
#include "vox/Parallel.h"

#include <gdcmImageReader.h>
#include <itkCommand.h>
#include <itkImageFileReader.h>
#include <itkMetaDataObject.h>
#include <itkNiftiImageIO.h>
#include <itkOutputWindow.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace
{

using ImageType = itk::DICOMVolume::ImageType;

// The answer is true for whatever stat can reach, a folder as well as a file, and false for every
// failure of stat, not just a missing path. The tests use it to see that a refused Save left no
// header behind.
bool
Exists(const std::string &path)
{
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

using dicom_fixture::CaptureErr;
using dicom_fixture::FolderEntries;

// Slices of one series, 8 x 8, voxel i of slice s = 100 * s + i.
std::vector<std::string>
WriteSeries(const std::string &folder, int count, const std::string &uid = "1.2.3")
{
  // The date, modality and sequence entries are the same in each slice, and a scan builds the
  // volume name from them, as in #0_D_MR_S. The instance number counts from 1 while the position
  // counts from 0, so slice 0 is instance 1 at z = 0 and neighbours lie 1 mm apart.
  std::vector<std::string> files;
  for (int s = 0; s < count; ++s)
  {
    dicom_fixture::Slice slice;
    slice.text[{ 0x0020, 0x000E }] = uid;
    slice.text[{ 0x0008, 0x0021 }] = "D";
    slice.text[{ 0x0008, 0x0060 }] = "MR";
    slice.text[{ 0x0018, 0x0024 }] = "S";
    slice.text[{ 0x0010, 0x0010 }] = "Doe^Jane";
    slice.text[{ 0x0020, 0x0013 }] = std::to_string(s + 1);
    slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
    slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(s);
    // A slice has 64 voxels and the bases lie 100 apart, so the value ranges never meet: slice 0
    // holds 0 to 63 and slice 1 holds 100 to 163. A voxel taken from the wrong slice therefore
    // shows in its value.
    slice.pixelBase = 100 * s;
    files.push_back(folder + "/slice" + std::to_string(s) + ".dcm");
    // This is an EXPECT because GoogleTest's ASSERT macros return without a value and so compile
    // only in void functions. A failed write is reported here, and the path is still returned.
    EXPECT_TRUE(dicom_fixture::WriteSlice(files.back(), slice));
  }
  return files;
}

// Sets up by hand a volume ready to build, without an importer. The headers are read now, one for
// each file and in the same order as the names, so damage done to the files afterwards is not
// reflected in them. Tests rely on this to make a slice fail while its header still looks sound.
itk::DICOMVolume::Pointer
VolumeOf(const std::vector<std::string> &files)
{
  itk::DICOMVolume::Pointer volume = itk::DICOMVolume::New();
  lumivex::DicomHeaderList  headers;
  for (const std::string &file : files)
  {
    auto        header = std::make_shared<lumivex::DicomHeader>();
    std::string error;
    EXPECT_TRUE(lumivex::DicomHeader::Read(file, *header, error)) << error;
    headers.push_back(header);
  }
  volume->SetName("#0_D_MR_S");
  volume->SetFileNames(files);
  volume->SetFileList(headers);
  volume->FillTags();
  return volume;
}

// Makes a header that exists only in memory; its file name need not lead to a file. A null
// position leaves the entry out altogether, which is a different case from an entry whose text
// cannot be read as three numbers.
lumivex::DicomHeaderPointer
PositionRecord(const std::string &file, const char *position)
{
  auto header = std::make_shared<lumivex::DicomHeader>();
  header->SetFileName(file);
  header->SetHasPixelData(true);
  if (position != nullptr)
    header->SetEntryValue(0x0020, 0x0032, position);
  return header;
}

// The names keep the importer's list order, so comparing them with an expected vector checks the
// place of each volume as well as its presence.
std::vector<std::string>
Names(const itk::GDCMImporter *importer)
{
  std::vector<std::string> names;
  for (const auto &volume : importer->GetDICOMVolumeList())
    names.push_back(volume->GetName());
  return names;
}

} // namespace

TEST(DICOMVolume, BuildSaveAndTheHeldImage)
{
  const std::string folder = LUMIVEX_TEST_TMP_DIR;
  const std::vector<std::string> files = WriteSeries(folder, 2);

  // One file: no image, nothing written, nothing said.
  itk::DICOMVolume::Pointer single = VolumeOf({ files[0] });
  EXPECT_EQ(single->Build(), nullptr);
  single->UpdateImage();
  EXPECT_EQ(single->GetImage(), nullptr);
  const std::string out = dicom_fixture::FreshFolder(folder + "/out");
  {
    CaptureErr err;
    single->Save(out + "/single.hdr");
    EXPECT_EQ(err.Text(), "");
  }
  EXPECT_TRUE(FolderEntries(out).empty());

  itk::DICOMVolume::Pointer volume = VolumeOf(files);
  // UpdateImage keeps its result inside the volume, where GetImage finds it, while Build hands the
  // image back to the caller. Two files are enough for an image, whereas the single file above
  // gave null from both.
  volume->UpdateImage();
  ImageType::Pointer image = volume->GetImage();
  ASSERT_NE(image, nullptr);
  const ImageType::SizeType size = image->GetLargestPossibleRegion().GetSize();
  EXPECT_EQ(size[0], 8u);
  EXPECT_EQ(size[1], 8u);
  EXPECT_EQ(size[2], 2u);
  // Voxels 0, 9 and 63 are the first corner, the point x = 1, y = 1 and the last corner of a
  // slice. For slice 1 and i = 9 the index is (1, 1, 1) and the expected value is 109.
  for (int s = 0; s < 2; ++s)
    for (int i : { 0, 9, 63 })
      EXPECT_EQ(image->GetPixel({ { i % 8, i / 8, s } }), 100 * s + i);

  // The dictionary holds exactly the manager's tags, each under its key.
  const itk::MetaDataDictionary &dictionary = image->GetMetaDataDictionary();
  const auto                     tags = volume->GetTagManager()->GetTagList();
  // The equal counts rule out extra keys, and the loop that follows rules out absent ones. Neither
  // check alone would show that the two sets match.
  EXPECT_EQ(dictionary.GetKeys().size(), tags.size());
  for (const DicomTag &tag : tags)
  {
    std::string value;
    EXPECT_TRUE(itk::ExposeMetaData<std::string>(dictionary, tag.key, value)) << tag.key;
    EXPECT_EQ(value, tag.value);
  }
  std::string name;
  EXPECT_TRUE(itk::ExposeMetaData<std::string>(dictionary, "0010|0010", name));
  EXPECT_EQ(name, "Doe^Jane");

  // Save keeps the held image and its direction, and writes a NIfTI pair
  // that ITK reads back voxel for voxel, with that direction.
  const ImageType::DirectionType direction = image->GetDirection();
  volume->Save(out + "/#0_D_MR_S.hdr");
  EXPECT_EQ(volume->GetImage(), image);
  EXPECT_EQ(image->GetDirection(), direction);
  EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{ "#0_D_MR_S.hdr", "#0_D_MR_S.img" }));
  auto reader = itk::ImageFileReader<ImageType>::New();
  // Setting the IO by hand stops the reader from choosing one through ITK's object factories. The
  // .hdr and .img pair is thus read as NIfTI whatever other formats are registered for those
  // extensions.
  reader->SetImageIO(itk::NiftiImageIO::New());
  reader->SetFileName(out + "/#0_D_MR_S.hdr");
  reader->Update();
  const ImageType *back = reader->GetOutput();
  EXPECT_EQ(back->GetLargestPossibleRegion().GetSize(), size);
  // The directions are compared with a tolerance because NIfTI stores its orientation in single
  // precision, so the double values do not have to survive the round trip bit for bit. The voxels
  // are whole numbers and are compared exactly.
  for (unsigned int r = 0; r < 3; ++r)
    for (unsigned int c = 0; c < 3; ++c)
      EXPECT_NEAR(back->GetDirection()[r][c], direction[r][c], 1e-6) << r << " " << c;
  for (int s = 0; s < 2; ++s)
    for (int i : { 0, 9, 63 })
      EXPECT_EQ(back->GetPixel({ { i % 8, i / 8, s } }), 100 * s + i);

  // A held image is never read again, even when its files are gone.
  for (const std::string &file : files)
    std::remove(file.c_str());
  EXPECT_NO_THROW(volume->UpdateImage());
  EXPECT_EQ(volume->GetImage(), image);
  // Released, it must be read again, and the files are gone: ITK exception.
  volume->SetImage(nullptr);
  CaptureErr err;
  EXPECT_THROW(volume->UpdateImage(), itk::ExceptionObject);
  // The try block stands in for EXPECT_THROW because the description is checked too. With no image
  // held, Save has to read the slices first, and the caller sees Save's own description instead of
  // the one Build gives.
  try
  {
    volume->Save(out + "/again.hdr");
    ADD_FAILURE() << "Save of vanished files did not throw";
  }
  catch (const itk::ExceptionObject &e)
  {
    EXPECT_STREQ(e.GetDescription(), "Error in GDCMImporter::Save()");
  }
  EXPECT_FALSE(Exists(out + "/again.hdr"));
}

TEST(DICOMVolume, DamagedSlicesGiveItkExceptions)
{
  const std::string folder = LUMIVEX_TEST_TMP_DIR;
  struct Case
  {
    const char *what;
    // A plain function pointer is enough here because the lambdas in the table capture nothing.
    // Each one changes the bytes in place, and the test writes them back over the second slice.
    void (*damage)(std::vector<uint8_t> &);
  };
  const Case cases[] = {
    { "cut short in its pixel data", [](std::vector<uint8_t> &b) { b.resize(b.size() - 20); } },
    { "rows larger than the pixel data",
      [](std::vector<uint8_t> &b) {
        // (0028,0010) US 2 8 -> 200 rows
        for (std::size_t i = 132; i + 10 <= b.size(); ++i)
          if (b[i] == 0x28 && b[i + 1] == 0 && b[i + 2] == 0x10 && b[i + 3] == 0 && b[i + 4] == 'U' && b[i + 5] == 'S')
          {
            // The four tag bytes, two for the value representation and two for the length come
            // before the value, so offset 8 is the low byte of the little-endian row count.
            // Changing it from 8 to 200 leaves the length of the file as it was. The search starts
            // at 132, past the 128-byte preamble and the DICM mark.
            b[i + 8] = 200;
            // Stopping at the first match keeps the damage to a single element, even if the same
            // byte pattern turns up again later in the file.
            return;
          }
      } },
    { "emptied", [](std::vector<uint8_t> &b) { b.clear(); } },
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // The slices are written anew for each case because the case before has spoilt the second one.
    // VolumeOf must also come before the damage, since it expects to read each header without an
    // error.
    const std::vector<std::string> files = WriteSeries(folder, 2);
    itk::DICOMVolume::Pointer      volume = VolumeOf(files); // scanned while sound
    std::vector<uint8_t>           bytes = dicom_fixture::ReadBytes(files[1]);
    c.damage(bytes);
    dicom_fixture::WriteBytes(files[1], bytes);
    CaptureErr err;
    try
    {
      volume->Build();
      ADD_FAILURE() << "no exception";
    }
    catch (const itk::ExceptionObject &e)
    {
      EXPECT_STREQ(e.GetDescription(), "Error in DICOMVolume::Build()");
      EXPECT_STREQ(e.GetLocation(), "Unknown");
    }
    // The exception carries only a general description, so the name of the damaged file has to
    // come from the error output. Only the second slice is spoilt, hence files[1].
    EXPECT_NE(err.Text().find(files[1]), std::string::npos) << err.Text();
    EXPECT_THROW(volume->UpdateImage(), itk::ExceptionObject);
    EXPECT_EQ(volume->GetImage(), nullptr);
  }
}

// The reader decodes the slices side by side: the volume, each slice with
// a rescale of its own, and the refusal of a series with two damaged slices
// (the first of them named) are the same for any number of threads.
TEST(DICOMVolume, SameVolumeAndRefusalForAnyNumberOfThreads)
{
  const std::string        folder = LUMIVEX_TEST_TMP_DIR;
  // This call mainly supplies the 24 paths. The loop below overwrites each file with a slice that
  // carries its own rescale, and it must finish before VolumeOf reads the headers.
  std::vector<std::string> files = WriteSeries(folder, 24);
  for (int s = 0; s < 24; ++s)
  {
    dicom_fixture::Slice slice;
    slice.text[{ 0x0020, 0x000E }] = "1.2.3";
    slice.text[{ 0x0020, 0x0013 }] = std::to_string(s + 1);
    slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
    slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(s);
    // The slope runs through 1, 2, 3 and the intercept is minus the slice number, so neighbouring
    // slices never share a rescale. Slice 5 has slope 3 and intercept -5, which turns its voxel 7
    // from 507 into 1516. The largest value, in slice 23, is 2363 * 3 - 23 = 7066 and fits a
    // short.
    slice.text[{ 0x0028, 0x1053 }] = std::to_string(1 + s % 3);
    slice.text[{ 0x0028, 0x1052 }] = std::to_string(-s);
    slice.pixelBase = 100 * s;
    ASSERT_TRUE(dicom_fixture::WriteSlice(files[s], slice));
  }
  itk::DICOMVolume::Pointer volume = VolumeOf(files);
  std::vector<short>        first;
  for (int threads : { 1, 2, 5, 8 })
  {
    SCOPED_TRACE(threads);
    vox::setThreadCount(threads);
    ImageType::Pointer image = volume->Build();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetLargestPossibleRegion().GetSize()[2], 24u);
    const short       *voxels = image->GetBufferPointer();
    // The voxels are copied out because the image goes away at the end of each round. The buffer
    // runs slice after slice with 64 voxels each, so voxel 7 of slice 5 is at index 327.
    std::vector<short> read(voxels, voxels + image->GetLargestPossibleRegion().GetNumberOfPixels());
    // Only the first round, with one thread, is checked against the formula. Later rounds are
    // compared with that copy, which ties them to the same values.
    if (first.empty())
    {
      first = read;
      for (int s = 0; s < 24; ++s)
        for (int i = 0; i < 64; ++i)
          ASSERT_EQ(read[s * 64 + i], (100 * s + i) * (1 + s % 3) - s) << "slice " << s << ", voxel " << i;
    }
    EXPECT_EQ(read, first);
  }

  std::vector<uint8_t> bytes = dicom_fixture::ReadBytes(files[9]);
  bytes.resize(bytes.size() - 20);
  dicom_fixture::WriteBytes(files[9], bytes);
  // Slice 17 is emptied while slice 9 is only cut short, so the two fail in different ways and,
  // with several threads, perhaps in either order. The error must still name slice 9, the earlier
  // one in the series.
  dicom_fixture::WriteBytes(files[17], {});
  std::string refusal;
  for (int threads : { 1, 2, 5, 8 })
  {
    SCOPED_TRACE(threads);
    vox::setThreadCount(threads);
    CaptureErr err;
    EXPECT_THROW(volume->Build(), itk::ExceptionObject);
    // Position 0 means that the error text begins with the path. A text without the path gives
    // npos and fails the check just as a path further along does.
    EXPECT_EQ(volume->GetBuildError().find(files[9]), 0u) << volume->GetBuildError();
    if (refusal.empty())
      refusal = volume->GetBuildError();
    EXPECT_EQ(volume->GetBuildError(), refusal);
  }
  // The thread count outlives the loop, so it is set to 0 here and later tests do not run with the
  // last value of 8.
  vox::setThreadCount(0);
}

// A series whose slices one volume cannot hold at their positions is told
// as left out, and neither built nor saved: no file is read or written.
TEST(DICOMVolume, SlicesOneVolumeCannotPlaceAreNeitherBuiltNorSaved)
{
  const std::string folder = dicom_fixture::FreshFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/unplaced");
  struct Case
  {
    const char      *what;
    std::vector<int> z;
    const char      *told;
    const char      *lastOrientation = "1\\0\\0\\0\\1\\0";
  };
  // The numbers behind the texts: in the first case the last step of 3 mm is about 1.71 times 1.75
  // mm. In the third, 0 to 10 mm at 1 mm apart gives 11 positions, of which 3 are filled and 8 are
  // empty. In the fourth, the last slice's normal lies along x while the others' lie along z.
  const Case cases[] = {
    { "uneven steps", { 0, 2, 4, 7 },
      "#0_D_MR_S: the slice positions step from 4 mm to 7 mm, which is no whole number of the 1.75 mm between its "
      "other slices, so one volume cannot hold each slice at its position; it will be left out." },
    { "interlaced", { 0, 0, 2, 2 },
      "#0_D_MR_S: its 4 slices lie at only 2 distinct positions (repeated or interlaced acquisitions), so one volume "
      "cannot hold each slice at its position; it will be left out unless it is split (Split) into one volume per "
      "repetition." },
    { "mostly missing", { 0, 1, 10 },
      "#0_D_MR_S: its slices from 0 mm to 10 mm, 1 mm apart at the closest, leave more positions empty than they "
      "fill, so it will be left out." },
    { "a localiser's planes", { 0, 2, 4 },
      "#0_D_MR_S: its slices lie in different planes (their orientations differ), so one volume cannot hold each "
      "slice at its position; it will be left out.",
      "0\\1\\0\\0\\0\\-1" },
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<std::string> files;
    for (std::size_t i = 0; i < c.z.size(); ++i)
    {
      dicom_fixture::Slice slice;
      slice.text[{ 0x0020, 0x000E }] = "1.2.9";
      slice.text[{ 0x0020, 0x0013 }] = std::to_string(i + 1);
      // Only the last slice takes the orientation of the case. Where the case names none, the
      // member's default makes it equal to the others, and the positions alone decide the outcome.
      slice.text[{ 0x0020, 0x0037 }] = i + 1 == c.z.size() ? c.lastOrientation : "1\\0\\0\\0\\1\\0";
      slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(c.z[i]);
      files.push_back(folder + "/" + std::to_string(i) + ".dcm");
      ASSERT_TRUE(dicom_fixture::WriteSlice(files.back(), slice));
    }
    itk::DICOMVolume::Pointer volume = VolumeOf(files);
    // The problem is told from the headers before any build is tried, and the whole list is
    // compared, so a second message would fail too. UpdateImage and Save must then refuse the same
    // volume.
    EXPECT_EQ(volume->DescribeProblems(), std::vector<std::string>{ c.told });
    CaptureErr err;
    EXPECT_THROW(volume->UpdateImage(), itk::ExceptionObject);
    EXPECT_EQ(volume->GetImage(), nullptr);
    EXPECT_THROW(volume->Save(folder + "/out.hdr"), itk::ExceptionObject);
    EXPECT_FALSE(Exists(folder + "/out.hdr"));
    EXPECT_NE(err.Text().find("it will be left out"), std::string::npos) << err.Text();
    // The cases share one folder and number their files from 0, so the files are removed before
    // the next case writes its own.
    for (const std::string &file : files)
      std::remove(file.c_str());
  }
}

// pydicom's compressed and deflated copies of one MR image build to the
// same voxels as gdcmconv --raw decodes, rescale applied.
TEST(DICOMVolume, CompressedSlicesAgainstGdcmconv)
{
  const std::string pydicom = dicom_fixture::PydicomTestFiles();
  if (pydicom.empty())
    GTEST_SKIP() << "python3-pydicom's test files are not installed";
  if (!dicom_fixture::HaveTool("gdcmconv"))
    GTEST_SKIP() << "gdcmconv is not installed";
  const std::string folder = LUMIVEX_TEST_TMP_DIR;
  for (const char *file : { "MR_small.dcm", "MR_small_jpeg_ls_lossless.dcm", "MR_small_jp2klossless.dcm",
                            "MR_small_RLE.dcm", "image_dfl.dcm" })
  {
    SCOPED_TRACE(file);
    const std::string raw = folder + "/raw.dcm";
    ASSERT_EQ(std::system(("gdcmconv --raw '" + pydicom + "/" + file + "' '" + raw + "' 2>/dev/null").c_str()), 0);
    gdcm::ImageReader decoded;
    decoded.SetFileName(raw.c_str());
    ASSERT_TRUE(decoded.Read());
    const gdcm::Image &reference = decoded.GetImage();
    // GDCM hands out the stored samples here without applying the rescale. Slope and intercept are
    // therefore fetched separately and applied by the test below, independently of the code being
    // tested.
    std::vector<char>  buffer(reference.GetBufferLength());
    ASSERT_TRUE(reference.GetBuffer(buffer.data()));
    const double slope = reference.GetSlope();
    const double intercept = reference.GetIntercept();
    const bool   isSigned = reference.GetPixelFormat().GetPixelRepresentation() == 1;
    const int    bytesPerSample = reference.GetPixelFormat().GetBitsAllocated() / 8;

    std::vector<std::string> copies;
    for (int c = 0; c < 2; ++c)
    {
      copies.push_back(folder + "/copy" + std::to_string(c) + ".dcm");
      // The bytes are copied unchanged, so the volume has to decode the compressed or deflated
      // form itself. Only the reference goes through gdcmconv.
      dicom_fixture::WriteBytes(copies.back(), dicom_fixture::ReadBytes(pydicom + "/" + file));
    }
    // Two copies of one file share its position, which no volume can hold:
    // their records place them 1 mm apart, as two slices of a series.
    itk::DICOMVolume::Pointer volume = VolumeOf(copies);
    lumivex::DicomHeaderList  placed;
    for (std::size_t c = 0; c < copies.size(); ++c)
    {
      // Each record is a copy of the scanned header with a new position and orientation, while the
      // file on disk keeps its own. The volume goes on reading the same file names and takes the
      // placement from the new list.
      auto record = std::make_shared<lumivex::DicomHeader>(*volume->GetFileList()[c]);
      record->SetEntryValue(0x0020, 0x0032, "0\\0\\" + std::to_string(c));
      record->SetEntryValue(0x0020, 0x0037, "1\\0\\0\\0\\1\\0");
      placed.push_back(record);
    }
    volume->SetFileList(placed);
    ImageType::Pointer image = volume->Build();
    ASSERT_NE(image, nullptr);
    const auto size = image->GetLargestPossibleRegion().GetSize();
    // The sizes must agree before the loop indexes the reference buffer by voxel. This also shows
    // that the file holds one frame with one sample per pixel, as the index arithmetic assumes.
    ASSERT_EQ(size[0] * size[1] * bytesPerSample, buffer.size());
    for (std::size_t i = 0; i < size[0] * size[1]; i += 7)
    {
      double value = 0;
      if (bytesPerSample == 2)
      {
        uint16_t u = 0;
        // The two bytes are copied with memcpy because a char buffer gives no promise of alignment
        // for a 16-bit read. The sign is applied afterwards: the bits 0xFFFF count as -1 when
        // signed and as 65535 when not.
        std::memcpy(&u, &buffer[i * 2], 2);
        value = isSigned ? double(int16_t(u)) : double(u);
      }
      else
        value = isSigned ? double(int8_t(buffer[i])) : double(uint8_t(buffer[i]));
      const double expected = value * slope + intercept;
      for (unsigned int z = 0; z < 2; ++z)
        ASSERT_EQ(image->GetPixel({ { long(i % size[0]), long(i / size[0]), long(z) } }), expected) << i;
    }
  }
}

TEST(GDCMImporter, SplitInterlacedSeries)
{
  struct Case
  {
    const char              *what;
    std::vector<int>         perPosition; // headers at each position
    std::vector<std::string> names;       // items after the split, in order
    std::vector<std::size_t> sizes;
  };
  // The item number is padded to the width of the highest one, so eleven items run from 00 to 10
  // while two need a single digit. With 11 and 10 headers the first ten items take one slice from
  // each position and the last takes the one left over, 21 in all. A series without repeats still
  // becomes one item with a suffix.
  const Case cases[] = {
    { "two at each of 20 positions", std::vector<int>(20, 2), { "V_item_0", "V_item_1" }, { 20, 20 } },
    { "eleven at each of 3",
      { 11, 11, 11 },
      { "V_item_00", "V_item_01", "V_item_02", "V_item_03", "V_item_04", "V_item_05", "V_item_06", "V_item_07",
        "V_item_08", "V_item_09", "V_item_10" },
      std::vector<std::size_t>(11, 3) },
    { "uneven: eleven and ten, one item per repetition",
      { 11, 10 },
      { "V_item_00", "V_item_01", "V_item_02", "V_item_03", "V_item_04", "V_item_05", "V_item_06", "V_item_07",
        "V_item_08", "V_item_09", "V_item_10" },
      { 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1 } },
    { "distinct positions", { 1, 1, 1 }, { "V_item_0" }, { 3 } },
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    lumivex::DicomHeaderList headers;
    int                      file = 0;
    // The repetitions come interleaved, position after position.
    int most = 0;
    for (int count : c.perPosition)
      most = std::max(most, count);
    // The outer loop is the repetition, so each round visits the positions once before any of them
    // repeats. For 11 and 10 headers, the last round adds only the first position.
    for (int r = 0; r < most; ++r)
      for (std::size_t p = 0; p < c.perPosition.size(); ++p)
        if (r < c.perPosition[p])
        {
          const std::string position = "0\\0\\" + std::to_string(-120.5 + p);
          headers.push_back(PositionRecord("f" + std::to_string(1000 + file++), position.c_str()));
        }
    itk::GDCMImporter::Pointer importer = itk::GDCMImporter::New();
    // The empty volumes on both sides show that the items take the place of the split volume, in
    // order, and leave its neighbours alone. They also explain the offset of 1 when the sizes are
    // checked.
    importer->AddVolume("before", {}, {}, nullptr);
    std::vector<std::string> names;
    for (const auto &h : headers)
      names.push_back(h->GetFileName());
    importer->AddVolume("V", names, headers, nullptr);
    importer->AddVolume("after", {}, {}, nullptr);
    importer->SplitVolume(importer->GetDICOMVolumeList()[1]);
    const auto volumes = importer->GetDICOMVolumeList();
    std::vector<std::string> expected = { "before" };
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    expected.push_back("after");
    EXPECT_EQ(Names(importer), expected);
    for (std::size_t i = 0; i < c.sizes.size() && i + 1 < volumes.size(); ++i)
    {
      EXPECT_EQ(volumes[i + 1]->GetFileNames().size(), c.sizes[i]) << c.names[i];
      EXPECT_EQ(volumes[i + 1]->GetFileList().size(), c.sizes[i]);
    }
  }
}

TEST(GDCMImporter, SplitStopsAtAHeaderWithoutPosition)
{
  lumivex::DicomHeaderList headers;
  // The first four headers hold two positions twice each, which gives the two items. The fifth has
  // no position and ends the grouping, so f5 is dropped as well although its own position is
  // readable.
  const char *positions[] = { "0\\0\\1", "0\\0\\2", "0\\0\\1", "0\\0\\2", nullptr, "0\\0\\1" };
  for (int i = 0; i < 6; ++i)
    headers.push_back(PositionRecord("f" + std::to_string(i), positions[i]));
  itk::GDCMImporter::Pointer importer = itk::GDCMImporter::New();
  importer->AddVolume("V", { "f0", "f1", "f2", "f3", "f4", "f5" }, headers, nullptr);
  CaptureErr err;
  importer->SplitVolume(importer->GetDICOMVolumeList()[0]);
  EXPECT_EQ(err.Text(), "Unfound Image Position Patient (0020,0032)\nUnfound Image Position (RET) (0020,0030)\n");
  EXPECT_EQ(Names(importer), (std::vector<std::string>{ "V_item_0", "V_item_1" }));
  std::size_t total = 0;
  for (const auto &volume : importer->GetDICOMVolumeList())
  {
    total += volume->GetFileNames().size();
    for (const std::string &f : volume->GetFileNames())
      EXPECT_TRUE(f == "f0" || f == "f1" || f == "f2" || f == "f3") << f;
  }
  EXPECT_EQ(total, 4u);

  // Positions the pattern cannot read stop the grouping the same way.
  auto grouped = itk::GDCMImporter::GroupByPosition(
    { PositionRecord("a", "1 \\2 \\3"), PositionRecord("b", "-120.5\\12\\0.0000001"), PositionRecord("c", "1\\2") });
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped[0].first, "-120.5\\12\\1e-07");
  EXPECT_EQ(grouped[1].first, "1\\2\\3");
}

TEST(GDCMImporter, RemoveSaveAllAndUpdateVolumes)
{
  const std::string root = dicom_fixture::MakeFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/scan");
  // The two series differ in their UID but share date, modality and sequence, so only the leading
  // number tells their names apart.
  WriteSeries(dicom_fixture::MakeFolder(root + "/a"), 3, "1.2.3.1");
  WriteSeries(dicom_fixture::MakeFolder(root + "/b"), 1, "1.2.3.2"); // a one-file volume
  itk::GDCMImporter::Pointer importer = itk::GDCMImporter::New();
  importer->SetInputDirectory(root);
  importer->Scan();
  ASSERT_EQ(Names(importer), (std::vector<std::string>{ "#0_D_MR_S", "#1_D_MR_S" }));

  // With two volumes the valid indices are 0 and 1, so these are the nearest values outside the
  // range on either side.
  for (int index : { -1, 2 })
  {
    try
    {
      importer->Save(index, root + "/x.hdr");
      ADD_FAILURE() << "index " << index << " did not throw";
    }
    catch (const itk::ExceptionObject &e)
    {
      EXPECT_STREQ(e.GetDescription(), "Error in GDCMImporter::Save(): Index is out of range.");
    }
  }

  const std::string out = dicom_fixture::FreshFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/saved");
  {
    CaptureErr err;
    importer->SaveAll(out);
    EXPECT_EQ(err.Text(), ""); // the one-file volume is skipped silently
  }
  EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{ "#0_D_MR_S.hdr", "#0_D_MR_S.img" }));
  for (const auto &volume : importer->GetDICOMVolumeList())
    EXPECT_EQ(volume->GetImage(), nullptr); // SaveAll holds no image afterwards

  std::vector<float> progress;
  auto               record = itk::CStyleCommand::New();
  record->SetClientData(&progress);
  // ITK takes a plain function pointer here, so the lambda cannot capture the vector and reaches
  // it through the client data pointer. The progress is read from the importer at the moment of
  // each event.
  record->SetCallback([](itk::Object *caller, const itk::EventObject &, void *data) {
    static_cast<std::vector<float> *>(data)->push_back(static_cast<itk::ProcessObject *>(caller)->GetProgress());
  });
  importer->AddObserver(itk::ProgressEvent(), record);
  // A volume whose files vanished is reported and the others still build.
  importer->AddVolume("gone", { root + "/none1.dcm", root + "/none2.dcm" }, {}, nullptr);
  {
    CaptureErr err;
    importer->UpdateVolumes();
    EXPECT_NE(err.Text().find("Error in DICOMVolume::Build()"), std::string::npos);
  }
  const auto volumes = importer->GetDICOMVolumeList();
  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_NE(volumes[0]->GetImage(), nullptr);
  // The one-file volume stays without an image as before, and this is no error. The volume after
  // it is still tried, as the error captured above shows.
  EXPECT_EQ(volumes[1]->GetImage(), nullptr);
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_NEAR(progress[0], 0.f, 1e-6);
  EXPECT_NEAR(progress[1], 0.f, 1e-6);
  EXPECT_NEAR(progress[2], 1.f / 3.f, 1e-6);

  // The local list holds the same volume objects as the importer, so the release is visible
  // through it.
  importer->ReleaseImages();
  EXPECT_EQ(volumes[0]->GetImage(), nullptr);

  itk::DICOMVolume::Pointer stranger = itk::DICOMVolume::New();
  {
    CaptureErr err;
    importer->RemoveVolume(stranger);
    EXPECT_EQ(err.Text(), "Error: Cannot find dicom volume to be removed from input list.\n");
  }
  EXPECT_EQ(importer->GetDICOMVolumeList().size(), 3u);
  importer->RemoveVolume(volumes[1]);
  // The remaining volumes keep their names and order after a removal; nothing is renumbered.
  EXPECT_EQ(Names(importer), (std::vector<std::string>{ "#0_D_MR_S", "gone" }));
}

// GTK may set LC_NUMERIC: positions and their keys stay in the C locale.
TEST(GDCMImporter, PositionsReadInTheCLocale)
{
  // The name is copied into a string because a later setlocale call may overwrite the storage
  // behind the returned pointer.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr)
    GTEST_SKIP() << "no German locale on this machine";
  auto grouped = itk::GDCMImporter::GroupByPosition(
    { PositionRecord("a", "-120.5\\12.25\\0.5"), PositionRecord("b", "-120.5\\12.25\\1.5") });
  lumivex::DicomHeaderList slices;
  for (const char *z : { "2.5", "0.5", "1.5" })
  {
    auto header = std::make_shared<lumivex::DicomHeader>();
    header->SetFileName(z);
    header->SetEntryValue(0x0020, 0x0032, std::string("0\\0\\") + z);
    header->SetEntryValue(0x0020, 0x0037, "1\\0\\0\\0\\1\\0");
    slices.push_back(header);
  }
  lumivex::OrderFileList(slices);
  // The old locale is put back before the first assertion, since a failing ASSERT leaves the test
  // at once and would pass the decimal comma on to the tests after it.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped[0].first, "-120.5\\12.25\\0.5");
  EXPECT_EQ(grouped[1].first, "-120.5\\12.25\\1.5");
  EXPECT_EQ(slices[0]->GetFileName(), "0.5");
  EXPECT_EQ(slices[2]->GetFileName(), "2.5");
}

// Real files end to end: a scanned series of two acquisitions interleaved at
// four positions splits into two volumes that build to their own voxels.
TEST(GDCMImporter, ScannedInterlacedSeriesSplitsAndBuilds)
{
  const std::string root = dicom_fixture::FreshFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/interlaced");
  for (int i = 0; i < 8; ++i)
  {
    dicom_fixture::Slice slice;
    slice.text[{ 0x0020, 0x000E }] = "1.2.5";
    slice.text[{ 0x0008, 0x0021 }] = "D";
    slice.text[{ 0x0008, 0x0060 }] = "MR";
    slice.text[{ 0x0018, 0x0024 }] = "S";
    slice.text[{ 0x0020, 0x0013 }] = std::to_string(i + 1);
    slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
    slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(i % 4);
    // File f5 is acquisition 1 at position 1 and gets base 1010. The first four files are thus one
    // whole acquisition and the last four the other, and voxel (0, 0, 2) of item 1 must read 1020.
    slice.pixelBase = 1000 * (i / 4) + 10 * (i % 4); // acquisition, then position
    ASSERT_TRUE(dicom_fixture::WriteSlice(root + "/f" + std::to_string(i) + ".dcm", slice));
  }
  itk::GDCMImporter::Pointer importer = itk::GDCMImporter::New();
  importer->SetInputDirectory(root);
  importer->Scan();
  ASSERT_EQ(Names(importer), (std::vector<std::string>{ "#0_D_MR_S" }));
  importer->SplitVolume(importer->GetDICOMVolumeList()[0]);
  ASSERT_EQ(Names(importer), (std::vector<std::string>{ "#0_D_MR_S_item_0", "#0_D_MR_S_item_1" }));
  importer->UpdateVolumes();
  const auto volumes = importer->GetDICOMVolumeList();
  for (int item = 0; item < 2; ++item)
  {
    SCOPED_TRACE(item);
    ImageType::Pointer image = volumes[item]->GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetLargestPossibleRegion().GetSize()[2], 4u);
    for (int z = 0; z < 4; ++z)
      EXPECT_EQ(image->GetPixel({ { 0, 0, z } }), 1000 * item + 10 * z);
    std::string date;
    EXPECT_TRUE(itk::ExposeMetaData<std::string>(image->GetMetaDataDictionary(), "0008|0021", date));
    // DICOM values have an even length, so the single letter D is stored with a trailing space,
    // and the dictionary keeps that space. The entry also shows that a split item still carries
    // the tags of its series.
    EXPECT_EQ(date, "D ");
  }
}
