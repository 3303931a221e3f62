// The image reader process: the decoders of other libraries (ITK's image
// IOs, the DICOM library and the JPEG, TIFF, PNG and BMP decoders under
// them) meet bytes from outside only there, never in the program.
//
// The program starts the reader for each read (posix_spawn of its own small
// executable, lumivex-image-reader, never a fork of the program), hands it
// a memory file and a pipe, and waits.  The reader opens the file once,
// runs our checks on what it opened, decodes it, and sends back the image
// (pixel type, sizes, geometry and voxels) in the memory file, or the
// reason it refuses the file.  A reader that dies by a signal, runs past
// its time limit or passes its memory limit is a refusal that names the
// file; the program, its windows and its unsaved work stay.
#ifndef LUMIVEX_ITKADDON_IMAGEREADERPROCESS_H
#define LUMIVEX_ITKADDON_IMAGEREADERPROCESS_H

#include <itkImageBase.h>
#include <itkImageIOBase.h>

#include <chrono>
#include <cstdint>
#include <string>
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

protected:
  ReceivedImageIO();
  ~ReceivedImageIO() override;

private:
  int         m_Descriptor = -1;
  const void *m_Voxels = nullptr;
  std::size_t m_MappedBytes = 0;
  uint64_t    m_VoxelOffset = 0;
  uint64_t    m_VoxelBytes = 0;
  std::string m_DecodedBy;
  std::string m_MemoryFileName;
};

// One read in a reader process: the arguments the reader takes (after its
// program name), the file that names a refusal, and the files of a series
// (the one the reader was decoding names a refusal).
struct ReaderJob
{
  std::vector<std::string> arguments;
  std::string              file;
  std::vector<std::string> files;
};

// Runs the job; gives the image, or throws itk::ExceptionObject with the
// reason: the reader's own refusal, or "<file> cannot be read: its <kind>
// decoder stopped (signal 11)" and the like.
ReceivedImageIO::Pointer
RunImageReader(const ReaderJob &job);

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
void
ReportDecoder(const std::string &kind);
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
void
SendImageFromIO(itk::ImageIOBase &io, const std::string &decodedBy, bool orientationKnown, bool statesOrientation,
                unsigned long long volumes);

// Sends an image already in memory (a DICOM series).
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
