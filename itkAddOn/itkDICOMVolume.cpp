#include "itkAddOn/itkDICOMVolume.h"

#include "itkAddOn/DicomFileCheck.h"
#include "itkAddOn/DicomSliceCheck.h"
#include "itkAddOn/DicomSeries.h"
#include "itkAddOn/DicomTag.h"
#include "itkAddOn/ImageReaderProcess.h"
#include "vox/Parallel.h"
#include "vox/imagefile/FileSystem.h"

#include <itkGDCMImageIO.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageSeriesReader.h>
#include <itkMetaDataObject.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace itk
{

DICOMVolume::DICOMVolume()
  : m_TagManager(DicomTagManager::New())
{}

DICOMVolume::SizeType
DICOMVolume::GetSize() const
{
  SizeType size(3, 0);
  if (m_Headers.empty())
    return size;
  size[0] = m_Headers.front()->GetXSize();
  size[1] = m_Headers.front()->GetYSize();
  size[2] = static_cast<int>(m_Headers.size());
  return size;
}

void
DICOMVolume::FillTags()
{
  if (m_Headers.empty())
    return;
  const lumivex::DicomHeader &first = *m_Headers.front();
  for (unsigned int i = 0; i < DicomDictionarySize; ++i)
  {
    DicomTag          tag = GetDicomDictionaryTag(i);
    const std::string value = first.GetEntryValue(tag.group, tag.element);
    if (value == lumivex::DicomHeader::Unfound || value.empty())
      continue;
    tag.value = std::string(value.c_str(), strnlen(value.c_str(), value.size()));
    m_TagManager->AddTag(tag);
  }
}

bool
DICOMVolume::IsMosaic() const
{
  if (m_Headers.empty() || !m_Headers.front()->HasEntry(0x0008, 0x0008))
    return false;
  std::string type = m_Headers.front()->GetEntryValue(0x0008, 0x0008);
  for (char &c : type)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::stringstream values(type);
  std::string       value;
  while (std::getline(values, value, '\\'))
  {
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(' ') + 1);
    if (value == "MOSAIC")
      return true;
  }
  return false;
}

namespace
{

// printf into a string.
template <typename... Args>
std::string
Formatted(const char *format, Args... args)
{
  char text[400];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Why one volume cannot hold every slice of the series at its acquired
// position; empty when it can (missing positions are filled).
std::string
UnplaceableReason(const lumivex::SlicePlacement &placement, std::size_t slices)
{
  using lumivex::SlicePlacement;
  switch (placement.kind)
  {
    case SlicePlacement::SharedPositions:
      return Formatted("its %zu slices lie at only %zu distinct positions (repeated or interlaced acquisitions), "
                       "so one volume cannot hold each slice at its position; it will be left out unless it is "
                       "split (Split) into one volume per repetition.",
                       slices, placement.positions);
    case SlicePlacement::Uneven:
      return Formatted("the slice positions step from %g mm to %g mm, which is no whole number of the %g mm between "
                       "its other slices, so one volume cannot hold each slice at its position; it will be left out.",
                       placement.gaps.front().from, placement.gaps.front().to, placement.step);
    case SlicePlacement::Sparse:
      return Formatted("its slices from %g mm to %g mm, %g mm apart at the closest, leave more positions empty "
                       "than they fill, so it will be left out.",
                       placement.gaps.front().from, placement.gaps.front().to, placement.step);
    case SlicePlacement::OtherPlanes:
      return "its slices lie in different planes (their orientations differ), so one volume cannot hold each slice "
             "at its position; it will be left out.";
    default:
      return std::string();
  }
}

} // namespace

lumivex::SlicePlacement
DICOMVolume::Placement() const
{
  // Built from the file names: the headers place them only when they are
  // the same files in the same order.
  if (m_Headers.size() != m_FileNames.size())
    return lumivex::SlicePlacement();
  for (std::size_t i = 0; i < m_Headers.size(); ++i)
    if (m_Headers[i]->GetFileName() != m_FileNames[i])
      return lumivex::SlicePlacement();
  return lumivex::PlaceSlices(m_Headers);
}

bool
DICOMVolume::IsLeftOutWhole() const
{
  return IsMosaic() ||
         (m_FileNames.size() >= 2 && !UnplaceableReason(Placement(), m_FileNames.size()).empty());
}

std::vector<std::string>
DICOMVolume::DescribeProblems() const
{
  std::vector<std::string> lines;
  const bool               mosaic = IsMosaic();
  if (mosaic)
    lines.push_back(m_Name + ": a mosaic (the slices are tiled in one image); it cannot be imported and will be "
                             "left out.");
  else if (m_FileNames.size() < 2)
    lines.push_back(m_Name + ": a single slice; a volume needs at least two, so it will be left out.");
  for (const LeftOutFile &file : m_LeftOut)
    lines.push_back(m_Name + ": " + file.path + " was left out: " + file.reason);
  if (mosaic || m_FileNames.size() < 2)
    return lines;
  const lumivex::SlicePlacement placement = Placement();
  const std::string             reason = UnplaceableReason(placement, m_FileNames.size());
  if (!reason.empty())
    lines.push_back(m_Name + ": " + reason);
  else
    for (const lumivex::SliceGap &gap : placement.gaps)
    {
      const bool one = gap.missing == 1;
      lines.push_back(m_Name + Formatted(": the slice positions jump from %g mm to %g mm, where the slices are %g mm "
                                         "apart; %zu %s missing there, and will be stored as %s so that every "
                                         "other slice keeps its acquired position.",
                                         gap.from, gap.to, gap.step, gap.missing, one ? "slice is" : "slices are",
                                         one ? "an empty (black) slice" : "empty (black) slices"));
    }
  return lines;
}

namespace
{

// Checks one slice file right before the DICOM image IO reads it; gives
// the structure check and the slice's rows and columns, or throws.
lumivex::DicomFileCheck
CheckSlice(const std::string &path, int &rows, int &columns)
{
  lumivex::DicomSliceCheck slice;
  std::string              error;
  if (!lumivex::CheckDicomSlice(path, slice, error))
    throw itk::ExceptionObject(__FILE__, __LINE__, error, "Unknown");
  rows = slice.rows;
  columns = slice.columns;
  return slice.file;
}

// Runs a reader of the volume and gives its image, the reader's own.
template <typename TReader>
DICOMVolume::ImageType::Pointer
TakeOutput(TReader &reader)
{
  try
  {
    reader.Update();
  }
  catch (const std::bad_alloc &)
  {
    throw ExceptionObject(__FILE__, __LINE__, "Not enough memory for the volume", "Unknown");
  }
  DICOMVolume::ImageType::Pointer image = reader.GetOutput();
  image->DisconnectPipeline();
  return image;
}

// The DICOM image IO that tells the program which slice it decodes, so
// that a decoder that stops is named by its slice.
class SliceReportingIO : public GDCMImageIO
{
public:
  using Pointer = SmartPointer<SliceReportingIO>;
  itkNewMacro(SliceReportingIO)
  std::map<std::string, std::size_t> slices;
  void
  ReadImageInformation() override
  {
    ReportSlice();
    GDCMImageIO::ReadImageInformation();
  }
  void
  Read(void *buffer) override
  {
    ReportSlice();
    GDCMImageIO::Read(buffer);
  }

private:
  void
  ReportSlice() const
  {
    const auto slice = slices.find(GetFileName());
    if (slice != slices.end())
      lumivex::ReportFile(slice->second);
  }
};

using SeriesReader = ImageSeriesReader<DICOMVolume::ImageType>;

// A slice's refusal with the index of the slice: slices read side by side
// do not report in order, so the refusal carries its slice.
struct SliceRefusal
{
  std::size_t     slice;
  ExceptionObject error;
};

// Calls read(i) for each slice i, side by side on the threads of the
// process's loops (vox::threadCount).  A refusal is that of the first slice
// refused, for any number of threads: the slices are taken in order, so
// each slice before a refused one is read through.
template <typename Read>
void
ForEachSlice(std::size_t slices, Read &&read)
{
  vox::parallelFor(slices, 1, [&](std::size_t i, std::size_t) {
    try
    {
      read(i);
    }
    catch (const ExceptionObject &error)
    {
      throw SliceRefusal{ i, error };
    }
  });
}

// Checks each slice file before the DICOM image IO reads it, and gives the
// names the IO is to read: the DICOM image IO reads a file whole, by its
// name only, and would take the padding for elements, so padded slices are
// read from copies without it, which `copies` holds.  `shown` names the
// files in refusals.
std::vector<std::string>
CheckedSlices(const std::vector<std::string> &files, const std::vector<std::string> &shown,
              lumivex::UnpaddedCopies &copies)
{
  std::vector<std::string> names = files;
  std::vector<uint64_t>    bytes(files.size());
  std::mutex               copying;
  ForEachSlice(files.size(), [&](std::size_t i) {
    lumivex::ReportFile(i);
    int                           rows = 0;
    int                           columns = 0;
    const lumivex::DicomFileCheck check = CheckSlice(files[i], rows, columns);
    if (i == 0)
      lumivex::ReportDecoder(lumivex::DecoderName("GDCMImageIO", check.transferSyntax));
    bytes[i] = uint64_t(rows) * uint64_t(columns) * sizeof(short);
    if (!check.padded)
      return;
    std::lock_guard<std::mutex> lock(copying);
    std::string                 copy, error;
    if (!copies.Add(files[i], check, copy, error))
      throw ExceptionObject(__FILE__, __LINE__, "Cannot read " + shown[i] + ": " + error, "Unknown");
    names[i] = copy;
  });
  uint64_t total = 0;
  for (const uint64_t slice : bytes)
  {
    if (slice > std::numeric_limits<uint64_t>::max() - total)
      throw ExceptionObject(__FILE__, __LINE__, "Volume size overflows", "Unknown");
    total += slice;
  }
  if (total > uint64_t(std::numeric_limits<std::size_t>::max()) / 2)
    throw ExceptionObject(__FILE__, __LINE__, "Volume too large", "Unknown");
  return names;
}

// ITK's series reader of the named slices, through the DICOM image IO that
// names the slice it decodes.
SeriesReader::Pointer
SeriesReaderOf(const std::vector<std::string> &names)
{
  SeriesReader::Pointer reader = SeriesReader::New();
  auto                  io = SliceReportingIO::New();
  for (std::size_t i = 0; i < names.size(); ++i)
    io->slices.emplace(names[i], i);
  reader->SetImageIO(io);
  reader->SetFileNames(names);
  return reader;
}

// Reads the series as ITK's series reader does (its geometry, then each
// slice through the DICOM image IO straight into its place in the volume),
// with the volume built in the memory file the reader sends: it is neither
// copied there nor built in new memory first.  The slices are read side by
// side, each by a reader and IO of its own, made here beforehand: first all
// headers (their sizes must agree before any voxel is written), then all
// voxels, each slice into its own plane.  The one state the slices' reads
// share is an option of the DICOM library that ITK's DICOM image IO sets,
// always to true, as it reads a header; the series reader's header read has
// set it before the slices' reads begin.
void
SendSeries(const std::vector<std::string> &names)
{
  using ImageType = DICOMVolume::ImageType;
  using SliceReader = ImageFileReader<ImageType>;
  SeriesReader::Pointer series = SeriesReaderOf(names);
  lumivex::ReportFile(0);
  series->UpdateOutputInformation();
  const ImageType          &volume = *series->GetOutput();
  const ImageType::SizeType size = volume.GetLargestPossibleRegion().GetSize();
  if (size[2] != names.size())
  {
    // Slices that the series reader stacks along another axis (slices of
    // one row) are read by it, as before.
    ImageType::Pointer image = TakeOutput(*series);
    const std::size_t  bytes = image->GetPixelContainer()->Size() * sizeof(ImageType::PixelType);
    lumivex::SendImage(*image, IOComponentEnum::SHORT, image->GetBufferPointer(), bytes, "GDCMImageIO");
    return;
  }
  ImageType::SizeType sliceSize = size;
  sliceSize[2] = 1;
  std::vector<SliceReader::Pointer> readers(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
  {
    auto io = SliceReportingIO::New();
    io->slices.emplace(names[i], i);
    readers[i] = SliceReader::New();
    readers[i]->SetImageIO(io);
    readers[i]->SetFileName(names[i]);
    readers[i]->GetOutput()->SetRequestedRegion(ImageType::RegionType(sliceSize));
  }
  ForEachSlice(names.size(), [&](std::size_t i) {
    ImageType *slice = readers[i]->GetOutput();
    slice->UpdateOutputInformation();
    slice->PropagateRequestedRegion();
    if (slice->GetLargestPossibleRegion().GetSize() != sliceSize ||
        slice->GetRequestedRegion().GetSize() != sliceSize)
    {
      std::ostringstream text;
      text << "The size of " << names[i] << " is " << slice->GetLargestPossibleRegion().GetSize()
           << " and does not match the size " << sliceSize << " of " << names.front();
      throw ExceptionObject(__FILE__, __LINE__, text.str(), "Unknown");
    }
  });
  const std::size_t plane = size[0] * size[1];
  const auto        fill = [&](void *room) {
    ForEachSlice(names.size(), [&](std::size_t i) {
      ImageType *slice = readers[i]->GetOutput();
      slice->GetPixelContainer()->SetImportPointer(static_cast<ImageType::PixelType *>(room) + i * plane, plane,
                                                   false);
      slice->UpdateOutputData();
      readers[i] = nullptr; // its IO's header goes with it
    });
  };
  lumivex::SendImageBuiltInPlace(volume, IOComponentEnum::SHORT, plane * names.size() * sizeof(ImageType::PixelType),
                                 fill, "GDCMImageIO");
}

// Renames name.tmp... parts into place: a ".hdr" name also has its ".img".
std::vector<std::string>
WrittenParts(const std::string &fileName)
{
  std::vector<std::string> parts = { fileName };
  const std::string        hdr = ".hdr";
  if (fileName.size() > hdr.size() && fileName.compare(fileName.size() - hdr.size(), hdr.size(), hdr) == 0)
    parts.push_back(fileName.substr(0, fileName.size() - hdr.size()) + ".img");
  return parts;
}

} // namespace

} // namespace itk

namespace lumivex
{

// The reader's job "series <threads> <slice>...": one volume of the DICOM
// wizard, its slices opened once and read through what was opened, on that
// many threads.
void
RunDicomSeriesJob(const std::vector<std::string> &arguments)
{
  if (arguments.size() < 2)
    throw itk::ExceptionObject(__FILE__, __LINE__, "A series job names its threads and its slices", "DICOMVolume");
  const int threads = std::max(1, std::atoi(arguments.front().c_str()));
  vox::setThreadCount(threads);
  ReportFilesSideBySide(threads > 1);
  const std::vector<std::string> files(arguments.begin() + 1, arguments.end());
  std::vector<std::string>       opened = files;
  std::vector<int>               descriptors;
  for (std::string &name : opened)
  {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
      continue; // the check gives the reason
    descriptors.push_back(fd);
    name = "/proc/self/fd/" + std::to_string(fd);
  }
  // The reasons name the slices as the wizard knows them.
  const auto refuse = [&](const itk::ExceptionObject &error, std::size_t slice) {
    std::string text = error.GetDescription();
    for (std::size_t i = opened.size(); i-- > 0;)
      for (std::size_t at; opened[i] != files[i] && (at = text.find(opened[i])) != std::string::npos;)
        text.replace(at, opened[i].size(), files[i]);
    throw itk::ExceptionObject(__FILE__, __LINE__, NamingFile(text, files[std::min(slice, files.size() - 1)]),
                               "DICOMVolume");
  };
  try
  {
    UnpaddedCopies copies;
    itk::SendSeries(itk::CheckedSlices(opened, files, copies));
  }
  catch (const itk::SliceRefusal &refusal)
  {
    refuse(refusal.error, refusal.slice);
  }
  catch (const itk::ExceptionObject &error)
  {
    refuse(error, ReportedFile());
  }
}

} // namespace lumivex

namespace itk
{

DICOMVolume::ImageType::Pointer
DICOMVolume::ReadSeries() const
{
  if (IsMosaic())
    throw ExceptionObject(__FILE__, __LINE__,
                          "Volume " + m_Name + " is a mosaic (its slices are tiled in one image): it cannot be "
                                               "imported",
                          "Unknown");
  if (lumivex::InImageReaderProcess())
    return ReadSeriesHere(m_FileNames, m_FileNames);
  // The DICOM library's decoders read the slices in the image reader
  // process; the volume comes back whole, or the reason it cannot.
  // Its slices are decoded on as many threads as the program's loops use,
  // and at most 8: each thread's heap takes 64 MiB of the address space
  // that bounds the reader.
  const auto jobOn = [this](int threads) {
    std::vector<std::string> arguments = { "series", std::to_string(threads) };
    arguments.insert(arguments.end(), m_FileNames.begin(), m_FileNames.end());
    return arguments;
  };
  const int          threads = std::min(vox::threadCount(), 8);
  lumivex::ReaderJob job;
  job.arguments = jobOn(threads);
  if (threads > 1)
    job.oneByOne = jobOn(1);
  job.file = m_Name;
  job.files = m_FileNames;
  lumivex::ReceivedImageIO::Pointer io = lumivex::RunImageReader(job);
  if (ImageType::Pointer image = lumivex::AdoptReceivedImage<ImageType>(*io))
    return image;
  auto reader = ImageFileReader<ImageType>::New();
  reader->SetImageIO(io);
  reader->SetFileName(io->GetMemoryFileName());
  return TakeOutput(*reader);
}

DICOMVolume::ImageType::Pointer
DICOMVolume::ReadSeriesHere(const std::vector<std::string> &files, const std::vector<std::string> &shown)
{
  lumivex::UnpaddedCopies copies;
  std::vector<std::string> names;
  try
  {
    names = CheckedSlices(files, shown, copies);
  }
  catch (const SliceRefusal &refusal)
  {
    throw refusal.error;
  }
  SeriesReader::Pointer reader = SeriesReaderOf(names);
  lumivex::ReportFile(0);
  return TakeOutput(*reader);
}

namespace
{

// The slices read, in the volume's order, at their grid positions in a
// volume of placement.depth slices: the positions without a slice are
// empty (0), and the step is the grid's, so no slice lies away from where
// it was acquired.  The series reader spaces its slices evenly from the
// first to the last; that span stays.
DICOMVolume::ImageType::Pointer
OnGrid(DICOMVolume::ImageType *read, const lumivex::SlicePlacement &placement)
{
  using ImageType = DICOMVolume::ImageType;
  const ImageType::SizeType size = read->GetLargestPossibleRegion().GetSize();
  const std::size_t         n = size[2];
  if (n < 2 || n != placement.index.size() || placement.depth <= n)
    return read;
  const std::vector<std::size_t> &index = placement.index;
  const bool                      ascending = index.back() > index.front();
  std::vector<std::size_t>        at(n);
  for (std::size_t i = 0; i < n; ++i)
  {
    at[i] = ascending ? index[i] - index.front() : index.front() - index[i];
    if (at[i] >= placement.depth || (i > 0 && at[i] <= at[i - 1]))
      throw ExceptionObject(__FILE__, __LINE__, "The slices are not in the order of their positions", "Unknown");
  }
  ImageType::SizeType gridSize = size;
  gridSize[2] = placement.depth;
  ImageType::SpacingType spacing = read->GetSpacing();
  spacing[2] *= static_cast<double>(n - 1) / static_cast<double>(placement.depth - 1);
  ImageType::Pointer grid = ImageType::New();
  grid->SetRegions(ImageType::RegionType(gridSize));
  grid->SetOrigin(read->GetOrigin());
  grid->SetDirection(read->GetDirection());
  grid->SetSpacing(spacing);
  try
  {
    grid->Allocate(true);
  }
  catch (const std::bad_alloc &)
  {
    throw ExceptionObject(__FILE__, __LINE__, "Not enough memory for the volume", "Unknown");
  }
  const std::size_t plane = size[0] * size[1];
  for (std::size_t i = 0; i < n; ++i)
    std::memcpy(grid->GetBufferPointer() + at[i] * plane, read->GetBufferPointer() + i * plane,
                plane * sizeof(short));
  return grid;
}

} // namespace

DICOMVolume::ImageType::Pointer
DICOMVolume::ReadPlacedSeries() const
{
  if (IsMosaic())
    return this->ReadSeries(); // which refuses it
  const lumivex::SlicePlacement placement = Placement();
  const std::string             reason = UnplaceableReason(placement, m_FileNames.size());
  if (!reason.empty())
    throw ExceptionObject(__FILE__, __LINE__, "Volume " + m_Name + ": " + reason, "Unknown");
  ImageType::Pointer image = this->ReadSeries();
  return placement.kind == lumivex::SlicePlacement::Regular ? OnGrid(image, placement) : image;
}

DICOMVolume::ImageType::Pointer
DICOMVolume::Build()
{
  if (m_FileNames.size() < 2)
    return nullptr;
  m_BuildError.clear();
  try
  {
    ImageType::Pointer image = this->ReadPlacedSeries();
    MetaDataDictionary dictionary;
    for (const DicomTag &tag : m_TagManager->GetTagList())
      EncapsulateMetaData<std::string>(dictionary, tag.key, tag.value);
    image->SetMetaDataDictionary(dictionary);
    return image;
  }
  catch (ExceptionObject &e)
  {
    std::cerr << e << std::endl;
    m_BuildError = e.GetDescription();
    throw ExceptionObject(__FILE__, __LINE__, "Error in DICOMVolume::Build()", "Unknown");
  }
}

void
DICOMVolume::UpdateImage()
{
  if (m_Image)
    return;
  try
  {
    this->SetImage(this->Build());
  }
  catch (ExceptionObject &e)
  {
    std::cerr << e << std::endl;
    throw ExceptionObject(__FILE__, __LINE__, "Error in DICOMVolume::Build()", "Unknown");
  }
}

void
DICOMVolume::Save(const std::string &fileName)
{
  if (m_FileNames.size() < 2)
    return;
  ImageType::Pointer image = m_Image;
  if (!image)
  {
    try
    {
      image = this->ReadPlacedSeries();
    }
    catch (ExceptionObject &e)
    {
      std::cerr << e << std::endl;
      throw ExceptionObject(__FILE__, __LINE__, "Error in GDCMImporter::Save()", "Unknown");
    }
  }
  // The image keeps the direction its slices give: the file then tells
  // other tools, and the program's own file import, where the patient lies.

  // Written under temporary names beside the target, then renamed, so that
  // a failed write never leaves a half-written file under the final name.
  // The name records this process, so that settling the folder after a
  // crash tells what it left from what a running process writes.
  const std::vector<std::string> finals = WrittenParts(fileName);
  const std::string              temporary = imagefile::TemporaryNameBeside(fileName);
  const std::vector<std::string> temporaries = WrittenParts(temporary);
  try
  {
    using WriterType = ImageFileWriter<ImageType>;
    WriterType::Pointer writer = WriterType::New();
    writer->SetFileName(temporary);
    writer->SetInput(image);
    writer->Update();
    for (std::size_t i = temporaries.size(); i-- > 0;)
    {
      if (std::rename(temporaries[i].c_str(), finals[i].c_str()) != 0)
        throw ExceptionObject(__FILE__, __LINE__, "Cannot rename " + temporaries[i] + " to " + finals[i], "Unknown");
    }
  }
  catch (ExceptionObject &e)
  {
    for (const std::string &part : temporaries)
      std::remove(part.c_str());
    std::cerr << e << std::endl;
    throw ExceptionObject(__FILE__, __LINE__, "Error while writing the image.", "Unknown");
  }
}

} // namespace itk
