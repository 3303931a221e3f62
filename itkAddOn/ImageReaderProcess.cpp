#include "itkAddOn/ImageReaderProcess.h"

#include <itkMacro.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace lumivex
{

namespace
{

// The reader's descriptors: the memory file it fills and the pipe on which
// it names what it decodes.
constexpr int kImageDescriptor = 3;
constexpr int kReportDescriptor = 4;

constexpr char     kMagic[8] = { 'L', 'V', 'X', 'I', 'M', 'G', '1', '\0' };
constexpr uint64_t kVoxelAlignment = 4096;

// The record at the start of the memory file, written last: a reader that
// stops before it leaves no whole record.
struct ImageRecord
{
  char     magic[8];
  uint32_t refused;
  uint32_t reasonLength;
  uint32_t decodedByLength;
  uint32_t orientationKnown;
  uint32_t statesOrientation;
  uint32_t dimensions;
  uint64_t volumes;
  int32_t  componentType;
  int32_t  pixelType;
  uint32_t components;
  uint32_t unused;
  uint64_t size[3];
  double   spacing[3];
  double   origin[3];
  double   direction[3][3]; // [row][axis]
  uint64_t voxelOffset;
  uint64_t voxelBytes;
};

std::chrono::milliseconds g_TimeLimit = std::chrono::minutes(2);
bool                      g_InReader = false;
std::size_t               g_ReportedFile = 0;
uint64_t                  g_VoxelLimit = 0;
constexpr char            kVoxelLimitOption[] = "--voxel-limit=";

[[noreturn]] void
Fail(const std::string &description)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, description, "ImageReaderProcess");
}

bool
IsExecutable(const std::string &path)
{
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string
FolderOf(const std::string &path)
{
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string
ThisProgram()
{
  char              name[4096];
  const ssize_t     n = ::readlink("/proc/self/exe", name, sizeof name - 1);
  return n > 0 ? std::string(name, static_cast<std::size_t>(n)) : std::string();
}

std::string
ThisLibrary()
{
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void *>(&RunImageReader), &info) == 0 || !info.dli_fname)
    return std::string();
  return info.dli_fname;
}

// The reader program: beside the program (the build tree), in the
// install's libexec folder seen from the program or from this library, and
// last where the build tree made it.  LUMIVEX_IMAGE_READER names another.
std::string
ReaderProgram()
{
  const char *given = std::getenv("LUMIVEX_IMAGE_READER");
  if (given && *given)
    return given;
  const std::string program = "lumivex-image-reader";
  std::vector<std::string> places;
  const std::string        self = ThisProgram(), library = ThisLibrary();
  if (!self.empty())
  {
    places.push_back(FolderOf(self) + "/" + program);
    places.push_back(FolderOf(self) + "/../" + LUMIVEX_IMAGE_READER_LIBEXEC + "/" + program);
  }
  if (!library.empty())
    places.push_back(FolderOf(library) + "/../" + LUMIVEX_IMAGE_READER_LIBEXEC + "/" + program);
  places.push_back(LUMIVEX_IMAGE_READER_BUILD_PATH);
  for (const std::string &place : places)
    if (IsExecutable(place))
      return place;
  return std::string();
}

// What the reader said on its pipe: the decoder it ran last and the file
// of a series it was reading.
struct ReaderReports
{
  std::string decoder;
  std::size_t file = 0;
  std::string pending;

  void
  Take(const char *bytes, std::size_t count)
  {
    pending.append(bytes, count);
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos)
    {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.compare(0, 8, "decoder ") == 0)
        decoder = line.substr(8);
      else if (line.compare(0, 5, "file ") == 0)
        file = static_cast<std::size_t>(std::strtoull(line.c_str() + 5, nullptr, 10));
    }
  }
};

class Descriptor
{
public:
  explicit Descriptor(int fd = -1)
    : m_Fd(fd)
  {}
  ~Descriptor()
  {
    if (m_Fd >= 0)
      ::close(m_Fd);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &
  operator=(const Descriptor &) = delete;
  int
  Get() const
  {
    return m_Fd;
  }
  int
  Release()
  {
    const int fd = m_Fd;
    m_Fd = -1;
    return fd;
  }
  void
  Reset(int fd = -1)
  {
    if (m_Fd >= 0)
      ::close(m_Fd);
    m_Fd = fd;
  }

private:
  int m_Fd;
};

// Moves count bytes at offset between the file and memory, whole.
template <typename Bytes, typename Move>
bool
MoveAll(int fd, Bytes *data, std::size_t count, uint64_t offset, Move move)
{
  auto *bytes = reinterpret_cast<std::conditional_t<std::is_const_v<Bytes>, const char, char> *>(data);
  while (count > 0)
  {
    const ssize_t n = move(fd, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool
WriteAll(int fd, const void *data, std::size_t count, uint64_t offset)
{
  return MoveAll(fd, data, count, offset, ::pwrite);
}

bool
ReadAll(int fd, void *data, std::size_t count, uint64_t offset)
{
  return MoveAll(fd, data, count, offset, ::pread);
}

void
Report(const std::string &line)
{
  if (!g_InReader)
    return;
  const std::string text = line + "\n";
  // A program that reads no reports (a reader started by hand) loses them.
  const ssize_t written = ::write(kReportDescriptor, text.data(), text.size());
  (void)written;
}

uint64_t
VoxelOffset(std::size_t strings)
{
  const uint64_t end = sizeof(ImageRecord) + strings;
  return (end + kVoxelAlignment - 1) / kVoxelAlignment * kVoxelAlignment;
}

// Writes the record and its strings; the voxels, if any, are in place.
void
WriteRecord(ImageRecord record, const std::string &reason, const std::string &decodedBy)
{
  std::memcpy(record.magic, kMagic, sizeof kMagic);
  record.reasonLength = static_cast<uint32_t>(reason.size());
  record.decodedByLength = static_cast<uint32_t>(decodedBy.size());
  if (!WriteAll(kImageDescriptor, reason.data(), reason.size(), sizeof record) ||
      !WriteAll(kImageDescriptor, decodedBy.data(), decodedBy.size(), sizeof record + reason.size()) ||
      !WriteAll(kImageDescriptor, &record, sizeof record, 0))
    Fail("cannot hand the image to the program: " + std::string(std::strerror(errno)));
}

void
SendRefusal(const std::string &reason)
{
  ImageRecord record{};
  record.refused = 1;
  if (::ftruncate(kImageDescriptor, 0) != 0)
    return;
  try
  {
    WriteRecord(record, reason, std::string());
  }
  catch (const itk::ExceptionObject &)
  {
  }
}

uint64_t
Multiply(uint64_t a, uint64_t b, const std::string &path)
{
  uint64_t product;
  if (__builtin_mul_overflow(a, b, &product))
    Fail(path + " states sizes too large for any image");
  return product;
}

// The room for `bytes` voxels after the record, mapped for writing.
class VoxelRoom
{
public:
  VoxelRoom(uint64_t offset, uint64_t bytes)
    : m_Bytes(bytes)
  {
    if (bytes > uint64_t(std::numeric_limits<off_t>::max()) - offset ||
        ::ftruncate(kImageDescriptor, static_cast<off_t>(offset + bytes)) != 0)
      throw std::bad_alloc();
    if (bytes == 0)
      return;
    m_Data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, kImageDescriptor, static_cast<off_t>(offset));
    if (m_Data == MAP_FAILED)
    {
      m_Data = nullptr;
      throw std::bad_alloc();
    }
  }
  ~VoxelRoom()
  {
    if (m_Data)
      ::munmap(m_Data, m_Bytes);
  }
  VoxelRoom(const VoxelRoom &) = delete;
  VoxelRoom &
  operator=(const VoxelRoom &) = delete;
  void *
  Data() const
  {
    return m_Data;
  }

private:
  void    *m_Data = nullptr;
  uint64_t m_Bytes;
};

void
SetMemoryLimit()
{
#if defined(__SANITIZE_ADDRESS__)
  return; // the address sanitizer reserves more address space than any limit
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
  return;
#  endif
#endif
  const long     pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  const uint64_t physical = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : uint64_t(8) << 30;
  // Three quarters of the memory, and no less than 2 GiB of address space
  // for the libraries themselves.
  const uint64_t limit = std::max(physical / 4 * 3, uint64_t(2) << 30);
  struct rlimit  now;
  if (::getrlimit(RLIMIT_AS, &now) == 0 && (now.rlim_cur == RLIM_INFINITY || now.rlim_cur > limit))
  {
    now.rlim_cur = static_cast<rlim_t>(limit);
    ::setrlimit(RLIMIT_AS, &now);
  }
  // A series holds one descriptor per slice.
  if (::getrlimit(RLIMIT_NOFILE, &now) == 0 && now.rlim_cur < now.rlim_max)
  {
    now.rlim_cur = now.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &now);
  }
}

// The links a reader left in its folder, and the folder.
void
RemoveReaderFolder(pid_t pid)
{
  const std::string folder = ReaderFolder(pid);
  if (DIR *entries = ::opendir(folder.c_str()))
  {
    while (const dirent *entry = ::readdir(entries))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        ::unlink((folder + "/" + entry->d_name).c_str());
    ::closedir(entries);
    ::rmdir(folder.c_str());
  }
}

} // namespace

// ---------------------------------------------------------------------------
// The program's side.

ReceivedImageIO::ReceivedImageIO() = default;

ReceivedImageIO::~ReceivedImageIO()
{
  if (m_Voxels)
    ::munmap(const_cast<void *>(m_Voxels), m_MappedBytes);
  if (m_Descriptor >= 0)
    ::close(m_Descriptor);
}

bool
ReceivedImageIO::CanReadFile(const char *)
{
  return m_Descriptor >= 0;
}

void
ReceivedImageIO::ReadImageInformation()
{}

void
ReceivedImageIO::Read(void *buffer)
{
  // ITK's reader asks for the whole image, which is all this IO holds.
  const uint64_t wanted = GetImageSizeInBytes();
  if (wanted > m_VoxelBytes)
    Fail("the image read asks for more voxels than it holds");
  if (wanted > 0)
    std::memcpy(buffer, m_Voxels, wanted);
}

void
ReceivedImageIO::Write(const void *)
{
  Fail("a received image is not written");
}

bool
ReceivedImageIO::Take(int descriptor, std::string &error)
{
  m_Descriptor = descriptor;
  m_MemoryFileName = "/proc/self/fd/" + std::to_string(descriptor);
  ImageRecord record{};
  struct stat info;
  if (::fstat(descriptor, &info) != 0 || uint64_t(info.st_size) < sizeof record ||
      !ReadAll(descriptor, &record, sizeof record, 0) || std::memcmp(record.magic, kMagic, sizeof kMagic) != 0)
  {
    error = "its reader sent no image";
    return false;
  }
  const uint64_t fileBytes = uint64_t(info.st_size);
  if (uint64_t(record.reasonLength) + record.decodedByLength > fileBytes - sizeof record)
  {
    error = "its reader sent a damaged image";
    return false;
  }
  std::string reason(record.reasonLength, '\0');
  m_DecodedBy.assign(record.decodedByLength, '\0');
  if (!ReadAll(descriptor, reason.data(), reason.size(), sizeof record) ||
      !ReadAll(descriptor, m_DecodedBy.data(), m_DecodedBy.size(), sizeof record + reason.size()))
  {
    error = "its reader sent a damaged image";
    return false;
  }
  if (record.refused)
  {
    error = reason.empty() ? std::string("its reader refused it") : reason;
    return false;
  }
  if (record.dimensions < 1 || record.dimensions > 3 || record.components < 1 || record.voxelOffset > fileBytes ||
      record.voxelBytes > fileBytes - record.voxelOffset)
  {
    error = "its reader sent a damaged image";
    return false;
  }
  SetNumberOfDimensions(record.dimensions);
  SetComponentType(static_cast<itk::IOComponentEnum>(record.componentType));
  SetPixelType(static_cast<itk::IOPixelEnum>(record.pixelType));
  SetNumberOfComponents(record.components);
  uint64_t expected = GetComponentSize() * record.components;
  for (unsigned axis = 0; axis < record.dimensions; ++axis)
  {
    SetDimensions(axis, static_cast<itk::SizeValueType>(record.size[axis]));
    SetSpacing(axis, record.spacing[axis]);
    SetOrigin(axis, record.origin[axis]);
    std::vector<double> cosines(record.dimensions);
    for (unsigned row = 0; row < record.dimensions; ++row)
      cosines[row] = record.direction[row][axis];
    SetDirection(axis, cosines);
    if (__builtin_mul_overflow(expected, record.size[axis], &expected))
      expected = std::numeric_limits<uint64_t>::max();
  }
  if (expected != record.voxelBytes)
  {
    error = "its reader sent a damaged image";
    return false;
  }
  m_VoxelOffset = record.voxelOffset;
  m_VoxelBytes = record.voxelBytes;
  orientationKnown = record.orientationKnown != 0;
  statesOrientation = record.statesOrientation != 0;
  volumes = record.volumes;
  if (m_VoxelBytes > 0)
  {
    m_MappedBytes = static_cast<std::size_t>(m_VoxelBytes);
    void *mapped = ::mmap(nullptr, m_MappedBytes, PROT_READ, MAP_SHARED | MAP_POPULATE, descriptor, static_cast<off_t>(m_VoxelOffset));
    if (mapped == MAP_FAILED)
    {
      m_MappedBytes = 0;
      error = "not enough memory for its image";
      return false;
    }
    m_Voxels = mapped;
  }
  SetFileName(m_MemoryFileName);
  return true;
}

void
SetImageReaderTimeLimit(std::chrono::milliseconds limit)
{
  g_TimeLimit = limit;
}

void
SetImageReaderVoxelLimit(uint64_t bytes)
{
  g_VoxelLimit = bytes;
}

ReceivedImageIO::Pointer
RunImageReader(const ReaderJob &job)
{
  const std::string program = ReaderProgram();
  if (program.empty())
    Fail(job.file + " cannot be read: the image reader program (lumivex-image-reader) is not installed");
  Descriptor memory(::memfd_create("lumivex-image", MFD_CLOEXEC));
  int        ends[2];
  if (memory.Get() < 0 || ::pipe2(ends, O_CLOEXEC) != 0)
    Fail(job.file + " cannot be read: " + std::strerror(errno));
  Descriptor reports(ends[0]), reportEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, memory.Get(), kImageDescriptor);
  posix_spawn_file_actions_adddup2(&actions, reportEnd.Get(), kReportDescriptor);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  const std::string voxelLimit = kVoxelLimitOption + std::to_string(g_VoxelLimit);
  if (g_VoxelLimit > 0)
    argv.push_back(const_cast<char *>(voxelLimit.c_str()));
  for (const std::string &argument : job.arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t     pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  reportEnd.Reset();
  if (spawned != 0)
    Fail(job.file + " cannot be read: the image reader cannot start (" + std::strerror(spawned) + ")");

  // The pipe closes when the reader ends, however it ends.
  ReaderReports said;
  bool          timedOut = false;
  const int     limit = static_cast<int>(std::min<long long>(g_TimeLimit.count(), std::numeric_limits<int>::max()));
  for (;;)
  {
    pollfd watch{ reports.Get(), POLLIN, 0 };
    const int ready = ::poll(&watch, 1, limit);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0)
    {
      timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    char          bytes[512];
    const ssize_t n = ::read(reports.Get(), bytes, sizeof bytes);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    said.Take(bytes, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
  {
  }
  RemoveReaderFolder(pid);
  const std::string &file = !job.files.empty() ? job.files[std::min(said.file, job.files.size() - 1)] : job.file;
  const std::string  decoder = said.decoder.empty() ? std::string("image reader") : said.decoder + " decoder";
  if (timedOut)
    Fail(file + " cannot be read: its " + decoder + " ran past its time limit");
  if (WIFSIGNALED(status))
    Fail(file + " cannot be read: its " + decoder + " stopped (signal " + std::to_string(WTERMSIG(status)) + ")");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail(file + " cannot be read: its " + decoder + " stopped (exit status " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
  ReceivedImageIO::Pointer io = ReceivedImageIO::New();
  std::string              error;
  if (!io->Take(memory.Release(), error))
  {
    // The reader's own refusals name the file already.
    if (error.compare(0, 10, "its reader") == 0 || error.compare(0, 9, "not enoug") == 0)
      Fail(file + " cannot be read: " + error);
    Fail(error);
  }
  return io;
}

// ---------------------------------------------------------------------------
// The reader's side.

bool
InImageReaderProcess()
{
  return g_InReader;
}

void
ReportDecoder(const std::string &kind)
{
  Report("decoder " + kind);
}

void
ReportFile(std::size_t index)
{
  g_ReportedFile = index;
  Report("file " + std::to_string(index));
}

std::size_t
ReportedFile()
{
  return g_ReportedFile;
}

std::string
NamingFile(const std::string &reason, const std::string &file)
{
  if (reason.find(file) != std::string::npos)
    return reason;
  std::string text = reason;
  if (text.compare(0, 11, "ITK ERROR: ") == 0)
  {
    const std::size_t end = text.find("): ");
    text.erase(0, end == std::string::npos ? 11 : end + 3);
  }
  return file + " cannot be read: " + text;
}

std::string
DecoderName(const std::string &ioClass, const std::string &transferSyntax)
{
  if (ioClass == "GDCMImageIO" || ioClass.empty())
  {
    std::string syntax = transferSyntax;
    while (!syntax.empty() && (syntax.back() == ' ' || syntax.back() == '\0'))
      syntax.pop_back();
    if (syntax == "1.2.840.10008.1.2.5")
      return "DICOM RLE";
    if (syntax == "1.2.840.10008.1.2.4.50" || syntax == "1.2.840.10008.1.2.4.51")
      return "DICOM JPEG";
    if (syntax == "1.2.840.10008.1.2.4.57" || syntax == "1.2.840.10008.1.2.4.70")
      return "DICOM JPEG Lossless";
    if (syntax == "1.2.840.10008.1.2.4.80" || syntax == "1.2.840.10008.1.2.4.81")
      return "DICOM JPEG-LS";
    if (syntax == "1.2.840.10008.1.2.4.90" || syntax == "1.2.840.10008.1.2.4.91")
      return "DICOM JPEG 2000";
    return "DICOM";
  }
  static const std::pair<const char *, const char *> names[] = {
    { "JPEGImageIO", "JPEG" },   { "TIFFImageIO", "TIFF" },        { "PNGImageIO", "PNG" },
    { "BMPImageIO", "BMP" },     { "NiftiImageIO", "NIfTI" },      { "MetaImageIO", "MetaImage" },
    { "NrrdImageIO", "NRRD" },   { "GiplImageIO", "GIPL" },        { "VTKImageIO", "VTK" },
    { "GE4ImageIO", "GE Genesis" }, { "StimulateImageIO", "Stimulate" },
  };
  for (const auto &name : names)
    if (ioClass == name.first)
      return name.second;
  const std::size_t io = ioClass.rfind("ImageIO");
  return io == std::string::npos || io == 0 ? ioClass : ioClass.substr(0, io);
}

std::string
ReaderFolder(long processId)
{
  const char *temporary = std::getenv("TMPDIR");
  const std::string base = temporary && *temporary == '/' ? temporary : "/tmp";
  return base + "/lumivex-reader-" + std::to_string(processId);
}

void
CheckImageGeometry(const itk::ImageIOBase &io, const std::string &path)
{
  const unsigned axes = std::min(io.GetNumberOfDimensions(), 3u);
  for (unsigned axis = 0; axis < axes; ++axis)
  {
    const double spacing = io.GetSpacing(axis);
    if (!std::isfinite(spacing) || !(spacing > 0.0))
      Fail(path + " cannot be read: its voxel sizes are not finite numbers greater than 0");
    if (!std::isfinite(io.GetOrigin(axis)))
      Fail(path + " cannot be read: its origin is not a finite point");
    for (double cosine : io.GetDirection(axis))
      if (!std::isfinite(cosine))
        Fail(path + " cannot be read: its orientation is not finite");
  }
}

void
SendImageFromIO(itk::ImageIOBase &io, const std::string &decodedBy, bool orientationKnown, bool statesOrientation,
                unsigned long long volumes)
{
  const std::string path = io.GetFileName();
  const unsigned    dimensions = io.GetNumberOfDimensions();
  if (dimensions < 1)
    Fail(path + " gives no image size");
  const unsigned kept = std::min(dimensions, 3u);
  ImageRecord    record{};
  record.dimensions = kept;
  record.componentType = static_cast<int32_t>(io.GetComponentType());
  record.pixelType = static_cast<int32_t>(io.GetPixelType());
  record.components = std::max(1u, io.GetNumberOfComponents());
  record.orientationKnown = orientationKnown;
  record.statesOrientation = statesOrientation;
  record.volumes = volumes;
  uint64_t first = Multiply(io.GetComponentSize(), record.components, path);
  for (unsigned axis = 0; axis < 3; ++axis)
    for (unsigned row = 0; row < 3; ++row)
      record.direction[row][axis] = row == axis ? 1.0 : 0.0;
  for (unsigned axis = 0; axis < kept; ++axis)
  {
    record.size[axis] = io.GetDimensions(axis);
    first = Multiply(first, record.size[axis], path);
    record.spacing[axis] = io.GetSpacing(axis);
    record.origin[axis] = io.GetOrigin(axis);
    const std::vector<double> cosines = io.GetDirection(axis);
    for (unsigned row = 0; row < kept; ++row)
      record.direction[row][axis] = row < cosines.size() ? cosines[row] : 0.0;
  }
  uint64_t whole = first;
  for (unsigned axis = kept; axis < dimensions; ++axis)
    whole = Multiply(whole, io.GetDimensions(axis), path);
  // An IO that reads a region reads the first volume only; the others, and
  // the MetaImage IO, which reads text data whole whatever region it is
  // given, get room for the whole file.
  const bool regionOnly = io.CanStreamRead() && std::string(io.GetNameOfClass()) != "MetaImageIO";
  itk::ImageIORegion region(dimensions);
  for (unsigned axis = 0; axis < dimensions; ++axis)
  {
    region.SetIndex(axis, 0);
    region.SetSize(axis, axis < kept || !regionOnly ? io.GetDimensions(axis) : 1);
  }
  record.voxelOffset = VoxelOffset(decodedBy.size());
  record.voxelBytes = first;
  if (g_VoxelLimit > 0 && (regionOnly ? first : whole) > g_VoxelLimit)
    Fail(path + " cannot be read: its image needs more memory than the reader may take");
  {
    VoxelRoom room(record.voxelOffset, regionOnly ? first : whole);
    io.SetIORegion(region);
    if (room.Data())
      io.Read(room.Data());
  }
  // The volumes after the first go.
  if (::ftruncate(kImageDescriptor, static_cast<off_t>(record.voxelOffset + first)) != 0)
    throw std::bad_alloc();
  WriteRecord(record, std::string(), decodedBy);
}

void
SendImage(const itk::ImageBase<3> &image, itk::IOComponentEnum component, const void *voxels, std::size_t bytes,
          const std::string &decodedBy)
{
  ImageRecord record{};
  record.dimensions = 3;
  record.componentType = static_cast<int32_t>(component);
  record.pixelType = static_cast<int32_t>(itk::IOPixelEnum::SCALAR);
  record.components = 1;
  record.orientationKnown = 1;
  record.volumes = 1;
  const auto size = image.GetLargestPossibleRegion().GetSize();
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    record.size[axis] = size[axis];
    record.spacing[axis] = image.GetSpacing()[axis];
    record.origin[axis] = image.GetOrigin()[axis];
    for (unsigned row = 0; row < 3; ++row)
      record.direction[row][axis] = image.GetDirection()[row][axis];
  }
  record.voxelOffset = VoxelOffset(decodedBy.size());
  record.voxelBytes = bytes;
  {
    VoxelRoom room(record.voxelOffset, bytes);
    if (bytes > 0)
      std::memcpy(room.Data(), voxels, bytes);
  }
  WriteRecord(record, std::string(), decodedBy);
}

// The jobs are defined beside what they read (OutsideImageFile.cpp,
// itkDICOMVolume.cpp); each throws its refusal.
void
RunOutsideImageJob(const std::vector<std::string> &arguments);
void
RunDicomSeriesJob(const std::vector<std::string> &arguments);

int
ImageReaderMain(int argc, char **argv)
{
  g_InReader = true;
  std::signal(SIGPIPE, SIG_IGN);
  SetMemoryLimit();
  const std::size_t optionLength = sizeof kVoxelLimitOption - 1;
  if (argc > 1 && std::strncmp(argv[1], kVoxelLimitOption, optionLength) == 0)
  {
    g_VoxelLimit = std::strtoull(argv[1] + optionLength, nullptr, 10);
    --argc;
    ++argv;
  }
  const std::vector<std::string> arguments(argv + std::min(argc, 2), argv + argc);
  const std::string              job = argc > 1 ? argv[1] : "";
  try
  {
    if (job == "image")
      RunOutsideImageJob(arguments);
    else if (job == "series")
      RunDicomSeriesJob(arguments);
    else
      Fail("lumivex-image-reader: unknown job \"" + job + "\"");
  }
  catch (const itk::ExceptionObject &error)
  {
    SendRefusal(error.GetDescription());
  }
  catch (const std::bad_alloc &)
  {
    SendRefusal((arguments.empty() ? std::string("the image") : arguments.front()) +
                " cannot be read: its image needs more memory than the reader may take");
  }
  catch (const std::exception &error)
  {
    SendRefusal((arguments.empty() ? std::string("the image") : arguments.front()) + " cannot be read: " +
                error.what());
  }
  // No destructor of the libraries runs: what they hold goes with the process.
  std::fflush(nullptr);
  ::_exit(0);
}

} // namespace lumivex
