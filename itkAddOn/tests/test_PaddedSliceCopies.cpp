// The padded-slice road at scale: a padded slice's header read costs what
// its unpadded twin's does, the copies without the padding leave nothing in
// the temporary folder on any exit, whatever the original's name, and a
// deflated slice's copy passes the check its original passed.

#include "DicomFixtures.h"

#include "itkAddOn/DicomFileCheck.h"
#include "itkAddOn/DicomHeader.h"
#include "itkAddOn/itkDICOMVolume.h"

#include <itkGDCMImageIO.h>
#include <itkImageIOFactory.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Bytes = std::vector<uint8_t>;

std::string
Tmp(const std::string &name)
{
  return std::string(LUMIVEX_TEST_TMP_DIR) + "/" + name;
}

void
PutU32(Bytes &bytes, std::size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = uint8_t(v >> (8 * i));
}

// A raw deflate stream at the given level.
Bytes
DeflateAt(const Bytes &in, int level)
{
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  Bytes out(deflateBound(&zs, uLong(in.size())));
  zs.next_in = const_cast<uint8_t *>(in.data());
  zs.avail_in = uInt(in.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  const int status = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return status == Z_STREAM_END ? out : Bytes();
}

// A slice whose Pixel Data holds `length` zero bytes followed by `zeros`
// bytes of padding, written from an 8 x 8 slice of GDCM's writer: the data
// set of a deflated one deflated at `level`, that of a plain one written
// sparsely, so that hundreds of megabytes cost no disk.
void
WriteLongSlice(const std::string &path, gdcm::TransferSyntax::TSType syntax, uint32_t length, std::size_t zeros,
               int level = 6)
{
  dicom_fixture::Slice slice;
  slice.text[{ 0x0010, 0x0010 }] = "Doe^Jane";
  ASSERT_TRUE(dicom_fixture::WriteSlice(path, slice, syntax));
  const lumivex::DicomFileCheck check = lumivex::CheckDicomFile(path);
  ASSERT_TRUE(check.accepted && check.hasPixelData) << check.error;
  Bytes bytes = dicom_fixture::ReadBytes(path);
  const std::size_t value = static_cast<std::size_t>(check.pixelDataValueOffset);
  if (syntax != gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian)
  {
    bytes.resize(value);
    PutU32(bytes, value - 4, length);
    dicom_fixture::WriteBytes(path, bytes);
    ASSERT_EQ(::truncate(path.c_str(), off_t(value) + off_t(length) + off_t(zeros)), 0);
    return;
  }
  const std::size_t meta = static_cast<std::size_t>(check.dataSetOffset);
  Bytes dataSet = dicom_fixture::Zlib(Bytes(bytes.begin() + meta, bytes.end()), false);
  ASSERT_GT(dataSet.size(), value);
  dataSet.resize(value);
  PutU32(dataSet, value - 4, length);
  dataSet.resize(value + length + zeros, 0);
  const Bytes deflated = DeflateAt(dataSet, level);
  ASSERT_FALSE(deflated.empty());
  bytes.resize(meta);
  bytes.insert(bytes.end(), deflated.begin(), deflated.end());
  dicom_fixture::WriteBytes(path, bytes);
}

// Runs work in a child process; its peak resident memory in kB, and
// whether work answered true.
long
PeakMemoryOf(const std::function<bool()> &work, bool &succeeded)
{
  int fds[2];
  if (::pipe(fds) != 0)
    return -1;
  const pid_t pid = ::fork();
  if (pid == 0)
  {
    ::close(fds[0]);
    const char ok = work() ? 1 : 0;
    (void)!::write(fds[1], &ok, 1);
    ::_exit(0);
  }
  ::close(fds[1]);
  char ok = 0;
  succeeded = ::read(fds[0], &ok, 1) == 1 && ok == 1;
  ::close(fds[0]);
  int           status = 0;
  struct rusage usage = {};
  ::wait4(pid, &status, 0, &usage);
  succeeded = succeeded && WIFEXITED(status);
  return usage.ru_maxrss;
}

} // namespace

// A 32 MB multi-frame slice with 1,000 zero bytes of padding, plain and
// deflated: its header read takes no more memory than the same slice's
// without the padding (it once read, inflated and copied the whole file
// three times).
TEST(PaddedSliceCopies, HeaderReadCostsWhatTheUnpaddedTwinCosts)
{
  const uint32_t length = 32u << 20;
  const struct
  {
    const char                  *name;
    gdcm::TransferSyntax::TSType syntax;
  } cases[] = {
    { "explicit little endian", gdcm::TransferSyntax::ExplicitVRLittleEndian },
    { "deflated", gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian },
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string padded = Tmp("long-padded.dcm"), twin = Tmp("long-twin.dcm");
    WriteLongSlice(padded, c.syntax, length, 1000, 1);
    WriteLongSlice(twin, c.syntax, length, 0, 1);
    ASSERT_TRUE(lumivex::CheckDicomFile(padded).padded);
    ASSERT_FALSE(lumivex::CheckDicomFile(twin).padded);
    auto header = [](const std::string &path) {
      return [path] {
        lumivex::DicomHeader read;
        std::string          error;
        return lumivex::DicomHeader::Read(path, read, error) && read.GetEntryValue(0x0010, 0x0010) == "Doe^Jane";
      };
    };
    bool       paddedRead = false, twinRead = false;
    const long paddedPeak = PeakMemoryOf(header(padded), paddedRead);
    const long twinPeak = PeakMemoryOf(header(twin), twinRead);
    EXPECT_TRUE(paddedRead);
    EXPECT_TRUE(twinRead);
    EXPECT_LE(paddedPeak, twinPeak + 8 * 1024) << "kB, against " << twinPeak << " kB unpadded";
    std::remove(padded.c_str());
    std::remove(twin.c_str());
  }
}

// The copies of padded slices are gone however the process ends: the holder
// destroyed, SIGTERM, abort.  The temporary folder keeps nothing, and while
// it lives a copy is a readable DICOM file that ITK's factory gives to its
// DICOM reader by content.
TEST(PaddedSliceCopies, NothingIsLeftInTheTemporaryFolderOnAnyExit)
{
  const std::string slice = Tmp("copied.dcm");
  dicom_fixture::Slice fixture;
  fixture.text[{ 0x0010, 0x0010 }] = "Doe^Jane";
  fixture.pixelBase = 7;
  ASSERT_TRUE(dicom_fixture::WriteSlice(slice, fixture));
  ASSERT_TRUE(dicom_fixture::PadDataSet(slice, 5));
  const lumivex::DicomFileCheck check = lumivex::CheckDicomFile(slice);
  ASSERT_TRUE(check.padded);

  for (const int ending : { 0, SIGTERM, SIGABRT })
  {
    SCOPED_TRACE(ending == 0 ? "holder destroyed" : ending == SIGTERM ? "SIGTERM" : "abort");
    const std::string temporary = Tmp("temporary");
    std::filesystem::remove_all(temporary);
    std::filesystem::create_directories(temporary);
    int               fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
      ::close(fds[0]);
      struct rlimit noCore = { 0, 0 };
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::setenv("TMPDIR", temporary.c_str(), 1);
      char ok = 0;
      {
        lumivex::UnpaddedCopies copies;
        std::string             copy, error;
        lumivex::DicomHeader    header;
        itk::ImageIOBase::Pointer io;
        if (copies.Add(slice, check, copy, error) && lumivex::DicomHeader::Read(copy, header, error))
          io = itk::ImageIOFactory::CreateImageIO(copy.c_str(), itk::ImageIOFactory::IOFileModeEnum::ReadMode);
        ok = header.GetEntryValue(0x0010, 0x0010) == "Doe^Jane" && !lumivex::CheckDicomFile(copy).padded &&
             dynamic_cast<itk::GDCMImageIO *>(io.GetPointer()) != nullptr;
        (void)!::write(fds[1], &ok, 1);
        if (ending == SIGTERM)
          ::raise(SIGTERM);
        if (ending == SIGABRT)
          std::abort();
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    char ok = 0;
    EXPECT_EQ(::read(fds[0], &ok, 1), 1);
    ::close(fds[0]);
    EXPECT_EQ(ok, 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (ending == 0)
      EXPECT_TRUE(WIFEXITED(status));
    else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending) << status;
    EXPECT_EQ(dicom_fixture::FolderEntries(temporary), std::vector<std::string>());
  }
}

// A padded slice whose name is as long as a name may be builds with its
// series: its copy was once named after it, one index longer than allowed.
TEST(PaddedSliceCopies, APaddedSliceWithTheLongestNameBuildsWithItsSeries)
{
  const std::string folder = dicom_fixture::FreshFolder(Tmp("long-name"));
  std::vector<std::string> paths;
  for (int z = 0; z < 3; ++z)
  {
    dicom_fixture::Slice slice;
    slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(2 * z);
    slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
    slice.pixelBase = 1000 * z;
    const std::string name = z == 1 ? "s1" + std::string(248, 'x') + ".dcm" : "s" + std::to_string(z) + ".dcm";
    paths.push_back(folder + "/" + name);
    ASSERT_TRUE(dicom_fixture::WriteSlice(paths.back(), slice));
  }
  ASSERT_EQ(paths[1].size() - folder.size() - 1, 254u);
  ASSERT_TRUE(dicom_fixture::PadDataSet(paths[1], 5));
  itk::DICOMVolume::Pointer volume = itk::DICOMVolume::New();
  volume->SetFileNames(paths);
  itk::DICOMVolume::ImageType::Pointer image;
  {
    dicom_fixture::CaptureErr err;
    ASSERT_NO_THROW(image = volume->Build()) << err.Text();
  }
  ASSERT_NE(image, nullptr);
  for (long z = 0; z < 3; ++z)
    for (long i = 0; i < 64; ++i)
      ASSERT_EQ(image->GetPixel({ { i % 8, i / 8, z } }), 1000 * z + i) << "voxel " << i << " of slice " << z;
}

// A deflated slice that the check accepts, deflated at level 1 to a ratio
// under the check's bound of 1,024, has a copy that the check accepts too,
// though deflated again at level 6 it passes that bound.
TEST(PaddedSliceCopies, ADeflatedCopyIsCheckedAgainstItsKnownLength)
{
  const std::string deflated = Tmp("level1.dcm");
  WriteLongSlice(deflated, gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian, 64u << 20, 100, 1);
  const lumivex::DicomFileCheck check = lumivex::CheckDicomFile(deflated);
  ASSERT_TRUE(check.accepted) << check.error;
  ASSERT_TRUE(check.padded);
  Bytes       bytes;
  std::string error;
  ASSERT_TRUE(lumivex::ReadWithoutPadding(deflated, check, bytes, error)) << error;
  const lumivex::DicomFileCheck again = lumivex::CheckDicomBytes(bytes.data(), bytes.size());
  EXPECT_FALSE(again.accepted) << "the copy passes the fixed bound: the case tests nothing";
  std::remove(deflated.c_str());
}
