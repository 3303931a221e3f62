// The image reader process: the decoders of other libraries (ITK's image
// IOs, the DICOM library and the JPEG, TIFF, PNG and BMP decoders under
// them) meet bytes from outside only there, never in the program.
//
// Each read has a reader process of its own (posix_spawn of the project's
// small executable, lumivex-image-reader, never a fork of the program),
// which reads that one file and ends.  Readers are started ahead of their
// job, so that their libraries load while the program works: a waiting
// reader gets a memory file, a pipe and a socket, and reads nothing until
// the program hands it its job on the socket.  The reader opens the file
// once, runs our checks on what it opened, decodes it, and sends back the
// image (pixel type, sizes, geometry and voxels) in the memory file, or the
// reason it refuses the file; the program maps those voxels rather than
// copying them where it can.  A reader that dies by a signal, runs past
// its time limit or passes its memory limit is a refusal that names the
// file; the program, its windows and its unsaved work stay.
#ifndef LUMIVEX_ITKADDON_IMAGEREADERPROCESS_H
#define LUMIVEX_ITKADDON_IMAGEREADERPROCESS_H

#include <itkImage.h>
#include <itkImageBase.h>
#include <itkImageIOBase.h>
#include <itkImportImageContainer.h>
#include <itkMetaDataObject.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace lumivex
{

// The image a reader process sent, served to ITK's reader as an image IO
// of three dimensions at most (the first volume of a file of more), so that
// ITK converts its pixels to the caller's type as it would the file's.
class ReceivedImageIO : public itk::ImageIOBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ReceivedImageIO);
  using Self = ReceivedImageIO;
  using Superclass = itk::ImageIOBase;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self)
  itkTypeMacro(ReceivedImageIO, ImageIOBase);

  // The IO that decoded the file in the reader ("NiftiImageIO", ...).
  const std::string &
  GetDecodedBy() const
  {
    return m_DecodedBy;
  }
  // What OutsideImageInfo needs of the reader's read.
  bool               orientationKnown = false;
  bool               statesOrientation = false;
  unsigned long long volumes = 1;

  // The memory file's name, which exists while this object lives: ITK's
  // reader wants a readable file name, and it is never the outside file.
  const std::string &
  GetMemoryFileName() const
  {
    return m_MemoryFileName;
  }

  bool
  CanReadFile(const char *) override;
  void
  ReadImageInformation() override;
  void
  Read(void *buffer) override;
  bool
  CanWriteFile(const char *) override
  {
    return false;
  }
  void
  WriteImageInformation() override
  {}
  void
  Write(const void *) override;

  // Takes the memory file a reader filled (the descriptor becomes this
  // object's); false, with the reason, when it holds no whole image.
  bool
  Take(int descriptor, std::string &error);

  // The voxels mapped from the memory file, copy on write: they stay while
  // the pointer lives, and writing to them changes no other copy.  Null
  // when the image has none or they cannot be mapped.
  std::shared_ptr<void>
  MapVoxels() const;

protected:
  ReceivedImageIO();
  ~ReceivedImageIO() override;

private:
  int                   m_Descriptor = -1;
  std::shared_ptr<void> m_File; // kept by the mappings of the voxels too
  uint64_t    m_VoxelOffset = 0;
  uint64_t    m_VoxelBytes = 0;
  std::string m_DecodedBy;
  std::string m_MemoryFileName;
};

// The pixels of an image that are a received image's voxels, mapped from
// its memory file rather than copied; the mapping goes with the container.
template <typename TPixel>
class MappedPixelContainer : public itk::ImportImageContainer<itk::SizeValueType, TPixel>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MappedPixelContainer);
  using Self = MappedPixelContainer;
  using Superclass = itk::ImportImageContainer<itk::SizeValueType, TPixel>;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self)
  itkTypeMacro(MappedPixelContainer, ImportImageContainer);

  void
  Adopt(std::shared_ptr<void> mapping, itk::SizeValueType count)
  {
    // Not the container's to free: an image allocated anew later frees
    // its own memory, and the mapping goes with this object.
    this->SetImportPointer(static_cast<TPixel *>(mapping.get()), count, false);
    m_Mapping = std::move(mapping);
  }

protected:
  MappedPixelContainer() = default;
  ~MappedPixelContainer() override = default;

private:
  std::shared_ptr<void> m_Mapping;
};

// The received image as an image of TImage without a copy, where TImage
// holds its voxels as they are: one value of the received type per voxel,
// on as many axes.  Its geometry is what ITK's reader would give it.  Null
// otherwise: ITK's reader then converts the voxels.
template <typename TImage>
typename TImage::Pointer
AdoptReceivedImage(const ReceivedImageIO &io)
{
  using Pixel = typename TImage::PixelType;
  constexpr unsigned Dimension = TImage::ImageDimension;
  if constexpr (!std::is_arithmetic_v<Pixel> || !std::is_same_v<TImage, itk::Image<Pixel, Dimension>>)
    return nullptr;
  else
  {
    if (io.GetNumberOfDimensions() != Dimension || io.GetNumberOfComponents() != 1 ||
        io.GetPixelType() != itk::IOPixelEnum::SCALAR ||
        io.GetComponentType() != itk::ImageIOBase::MapPixelType<Pixel>::CType ||
        io.GetComponentType() == itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE)
      return nullptr;
    std::shared_ptr<void> voxels = io.MapVoxels();
    if (!voxels)
      return nullptr;
    auto                           image = TImage::New();
    typename TImage::SizeType      size;
    typename TImage::SpacingType   spacing;
    typename TImage::PointType     origin;
    typename TImage::DirectionType direction;
    for (unsigned axis = 0; axis < Dimension; ++axis)
    {
      size[axis] = io.GetDimensions(axis);
      spacing[axis] = io.GetSpacing(axis);
      origin[axis] = io.GetOrigin(axis);
      const std::vector<double> cosines = io.GetDirection(axis);
      for (unsigned row = 0; row < Dimension; ++row)
        direction[row][axis] = cosines[row];
    }
    image->SetRegions(size);
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    image->SetDirection(direction);
    itk::MetaDataDictionary dictionary = io.GetMetaDataDictionary();
    itk::EncapsulateMetaData<std::vector<double>>(dictionary, "ITK_original_spacing",
                                                  std::vector<double>(spacing.Begin(), spacing.End()));
    itk::EncapsulateMetaData<typename TImage::DirectionType>(dictionary, "ITK_original_direction", direction);
    image->SetMetaDataDictionary(dictionary);
    auto pixels = MappedPixelContainer<Pixel>::New();
    pixels->Adopt(std::move(voxels), image->GetLargestPossibleRegion().GetNumberOfPixels());
    image->SetPixelContainer(pixels);
    return image;
  }
}

// One read in a reader process: the arguments the reader takes (after its
// program name), the file that names a refusal, and the files of a series
// (the one the reader was decoding names a refusal).
struct ReaderJob
{
  std::vector<std::string> arguments;
  std::string              file;
  std::vector<std::string> files;
  // The job that reads the files one at a time, for a job that reads them
  // side by side: its reports cannot tell which file stopped the reader.
  std::vector<std::string> oneByOne;
};

// Runs the job; gives the image, or throws itk::ExceptionObject with the
// reason: the reader's own refusal, or "<file> cannot be read: its <kind>
// decoder stopped (signal 11)" and the like.  A job with a oneByOne job
// whose reader stops (or runs past its time limit) runs that one, which
// names the file and, if it reads them all, gives the image.
ReceivedImageIO::Pointer
RunImageReader(const ReaderJob &job);

// The peak resident memory of the last reader that sent an image, in
// bytes (0 before the first).
uint64_t
LastImageReaderPeakBytes();

// How long a reader may go without a word before it is stopped; tests
// shorten it.  The default is two minutes.
void
SetImageReaderTimeLimit(std::chrono::milliseconds limit);

// The most voxel bytes a reader may decode for one image (0: as many as
// its memory limit lets it); more is a refusal.  The fuzz target bounds it.
void
SetImageReaderVoxelLimit(uint64_t bytes);

// The reader's own side.  The reader program's main: returns its exit code.
int
ImageReaderMain(int argc, char **argv);

// True in the reader process: the reads there decode in the process.
bool
InImageReaderProcess();

// Within the reader: the decoder about to run ("JPEG", "DICOM RLE", ...),
// the index of the file of a series it reads now, and the image it sends.
// Files read side by side cannot be named by their reports: the program
// reads them again one at a time when the reader stops (ReaderJob::
// oneByOne), so their reports only tell that the reader is busy, once a
// second at most, since each report wakes the program.
void
ReportDecoder(const std::string &kind);
void
ReportFilesSideBySide(bool sideBySide);
void
ReportFile(std::size_t index);
// The index last reported.
std::size_t
ReportedFile();

// A refusal that names the file: the reason as it is when it names it,
// else "<file> cannot be read: <reason>", without ITK's "ITK ERROR:
// <class>(<address>): " before the reason.
std::string
NamingFile(const std::string &reason, const std::string &file);

// Sends the image an IO describes, reading its voxels with the IO straight
// into the memory file: the first volume of a file of more than three
// dimensions, in the geometry of its first three axes.  Throws on failure.
//
// With voxelsInPlace, the first volume's bytes are in place already, as the
// file holds them (VoxelsInPlaceRoom): they are only put in this machine's
// byte order where the file holds the other.
void
SendImageFromIO(itk::ImageIOBase &io, const std::string &decodedBy, bool orientationKnown, bool statesOrientation,
                unsigned long long volumes, bool voxelsInPlace = false, bool otherByteOrder = false);

// Whether the reader may hold `bytes` of voxels: within its voxel limit,
// and its address space limit, which a room of them needs.
bool
ReaderMayHold(uint64_t bytes);

class VoxelRoom;

// The room for the first `bytes` bytes of the voxels of the image that
// SendImageFromIO will send as decoded by `decodedBy`, mapped for writing:
// what is written there is in place.  With a `lead`, that many bytes before
// the voxels are mapped too (Data() - lead on), which the record leaves
// free and no one reads: a file's header inflated in one run with its
// voxels goes there.  Throws std::bad_alloc when the room cannot be made.
class VoxelsInPlaceRoom
{
public:
  VoxelsInPlaceRoom(const std::string &decodedBy, uint64_t bytes, std::size_t lead = 0);
  // The most a lead may take.
  static std::size_t
  FreeBeforeVoxels(const std::string &decodedBy);
  ~VoxelsInPlaceRoom();
  VoxelsInPlaceRoom(const VoxelsInPlaceRoom &) = delete;
  VoxelsInPlaceRoom &
  operator=(const VoxelsInPlaceRoom &) = delete;
  // Null for a room of no bytes.
  unsigned char *
  Data() const;

private:
  std::unique_ptr<VoxelRoom> m_Room;
  std::size_t                m_Lead = 0; // the bytes mapped before the voxels
};

// Sends a 3-D image of one value a voxel whose voxels `fill` writes in
// place: it is given room for `bytes` bytes in the memory file.  The
// geometry is that of `geometry`, which needs no buffer.  Throws on failure.
void
SendImageBuiltInPlace(const itk::ImageBase<3> &geometry, itk::IOComponentEnum component, std::size_t bytes,
                      const std::function<void(void *)> &fill, const std::string &decodedBy);

// Sends an image already in memory.
void
SendImage(const itk::ImageBase<3> &image, itk::IOComponentEnum component, const void *voxels, std::size_t bytes,
          const std::string &decodedBy);

// The decoder an IO runs, as a refusal names it: "JPEG", "TIFF", "NIfTI";
// for DICOM, by the transfer syntax: "DICOM RLE", "DICOM JPEG 2000", ...
std::string
DecoderName(const std::string &ioClass, const std::string &transferSyntax = std::string());

// The private folder in which the reader with that process id links the
// files it opened, under the names the IOs look for.  The program removes
// it when the reader ends, whatever the reader left.
std::string
ReaderFolder(long processId);

// Refuses, before any voxel, an IO whose spacing, origin or direction on
// the axes read is not finite, or whose spacing there is 0 or less.
void
CheckImageGeometry(const itk::ImageIOBase &io, const std::string &path);

} // namespace lumivex

#endif
