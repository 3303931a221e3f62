// Fuzz target: one file's bytes through the bounded structure check, the
// header record read by the DICOM library (from memory, and from a file with
// the header bytes of a padded or refused slice), the naming of a file no
// read accepts, the copy without the padding that the slice readers are
// given, the volume attributes, the volume name, the multi-frame and mosaic
// tests, the slice ordering and the description of what the series would
// lose.  Nothing may abort.

#include "itkAddOn/DicomFileCheck.h"
#include "itkAddOn/DicomHeader.h"
#include "itkAddOn/DicomSeries.h"
#include "itkAddOn/itkDICOMVolume.h"
#include "itkAddOn/itkGDCMImporter.h"

#include <gdcmTrace.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace
{

// The input as a file in memory, named by its descriptor's path, as the
// copies of padded slices are: nothing is written to a folder.
class MemoryFile
{
public:
  MemoryFile(const uint8_t *data, size_t size)
    : m_Fd(::memfd_create("fuzz-dicom-header", MFD_CLOEXEC))
  {
    size_t done = 0;
    while (m_Fd >= 0 && done < size)
    {
      const ssize_t n = ::write(m_Fd, data + done, size - done);
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    m_Written = m_Fd >= 0 && done == size;
  }
  ~MemoryFile()
  {
    if (m_Fd >= 0)
      ::close(m_Fd);
  }
  bool
  Written() const
  {
    return m_Written;
  }
  std::string
  Path() const
  {
    return "/proc/self/fd/" + std::to_string(m_Fd);
  }

private:
  int  m_Fd;
  bool m_Written = false;
};

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
  gdcm::Trace::SetWarning(false);
  gdcm::Trace::SetDebug(false);
  gdcm::Trace::SetError(false);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  lumivex::CheckDicomBytes(data, size);
  auto        header = std::make_shared<lumivex::DicomHeader>();
  std::string error;
  const bool  fromMemory = lumivex::DicomHeader::ReadBytes(data, size, "fuzz.dcm", *header, error);

  // The file road: the header of a padded slice from its header bytes, the
  // named header of a refused one, and the copy without the padding.
  const MemoryFile file(data, size);
  if (file.Written())
  {
    const lumivex::DicomFileCheck check = lumivex::CheckDicomFile(file.Path());
    lumivex::DicomHeader          fromFile;
    lumivex::DicomHeader::Read(file.Path(), check, fromFile, error);
    if (!check.accepted && check.hasPixelData)
      lumivex::DicomHeader::ReadUpToPixelData(file.Path(), check, fromFile, error);
    if (!check.accepted)
      lumivex::NameUnreadableFile(file.Path(), fromFile);
    if (check.accepted && check.padded)
    {
      lumivex::UnpaddedCopies copies;
      std::string             copy;
      if (copies.Add(file.Path(), check, copy, error))
        lumivex::DicomHeader::Read(copy, fromFile, error);
    }
  }
  if (!fromMemory)
    return 0;
  itk::DICOMVolume::Pointer volume = itk::DICOMVolume::New();
  lumivex::DicomHeaderList  list = { header, header };
  lumivex::OrderFileList(list);
  volume->SetFileList(list);
  volume->SetFileNames({ "fuzz.dcm", "fuzz.dcm" });
  volume->FillTags();
  volume->GetSize();
  volume->IsMosaic();
  volume->DescribeProblems();
  itk::GDCMImporter::VolumeName(*header, 7);
  lumivex::SeriesIdentifier(*header);
  const bool multiFrame = header->GetXSize() != 1 && header->GetYSize() != 1 && header->GetZSize() != 1;
  (void)multiFrame;
  return 0;
}
