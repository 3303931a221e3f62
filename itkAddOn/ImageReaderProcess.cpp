#include "itkAddOn/ImageReaderProcess.h"

#include <itkByteSwapper.h>
#include <itkMacro.h>
#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <type_traits>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace lumivex
{

namespace
{

// The reader's descriptors: the memory file it fills, the pipe on which it
// names what it decodes, and the socket on which it waits for its job.
constexpr int kImageDescriptor = 3;
constexpr int kReportDescriptor = 4;
constexpr int kJobDescriptor = 5;
constexpr char kWaitForJob[] = "--wait-for-job";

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
  uint32_t peakKiB; // the reader's peak resident memory
  uint64_t size[3];
  double   spacing[3];
  double   origin[3];
  double   direction[3][3]; // [row][axis]
  uint64_t voxelOffset;
  uint64_t voxelBytes;
};

std::chrono::milliseconds g_TimeLimit = std::chrono::minutes(2);
bool                      g_InReader = false;
std::atomic<std::size_t>  g_ReportedFile{ 0 }; // slices read side by side report it
std::atomic<bool>         g_FilesSideBySide{ false };
std::atomic<long long>    g_LastFileReport{ 0 }; // steady clock, in ms
uint64_t                  g_VoxelLimit = 0;
std::string               g_FolderBase; // in the reader: the program's temporary folder
uint64_t                  g_LastReaderPeak = 0;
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

// The temporary folder: TMPDIR where it names one, else /tmp.
std::string
TemporaryFolder()
{
  const char *temporary = std::getenv("TMPDIR");
  return temporary && *temporary == '/' ? temporary : "/tmp";
}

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

// The peak resident memory of this process's own image (VmHWM: the
// resource usage of a process started by vfork also counts its parent's).
uint32_t
PeakResidentKiB()
{
  FILE *status = std::fopen("/proc/self/status", "r");
  if (!status)
    return 0;
  char          line[256];
  unsigned long kib = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %lu kB", &kib) == 1)
      break;
  std::fclose(status);
  return static_cast<uint32_t>(std::min<unsigned long>(kib, std::numeric_limits<uint32_t>::max()));
}

// Writes the record and its strings; the voxels, if any, are in place.
void
WriteRecord(ImageRecord record, const std::string &reason, const std::string &decodedBy)
{
  std::memcpy(record.magic, kMagic, sizeof kMagic);
  record.peakKiB = PeakResidentKiB();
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

} // namespace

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

namespace
{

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

// The memory file of the last image the program let go, kept for the next
// reader while it is no larger than kKeptBytes: its memory is in place, so
// that reader does not wait for the system to clear new memory.
class SpareMemoryFile
{
public:
  int
  Take()
  {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      if (m_Descriptor >= 0 && m_Owner == ::getpid())
      {
        const int fd = m_Descriptor;
        m_Descriptor = -1;
        return fd;
      }
      m_Descriptor = -1; // a forked process's copy of its parent's
    }
    return ::memfd_create("lumivex-image", MFD_CLOEXEC);
  }

  void
  Keep(int fd)
  {
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && uint64_t(info.st_size) <= kKeptBytes)
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      if (m_Descriptor < 0 || m_Owner != ::getpid())
      {
        m_Descriptor = fd;
        m_Owner = ::getpid();
        return;
      }
    }
    if (fd >= 0)
      ::close(fd);
  }

private:
  static constexpr uint64_t kKeptBytes = uint64_t(64) << 20;
  std::mutex                m_Lock;
  int                       m_Descriptor = -1;
  pid_t                     m_Owner = -1;
};

SpareMemoryFile &
TheSpareMemoryFile()
{
  static auto *file = new SpareMemoryFile;
  return *file;
}

// A message of bytes on the job socket with room for one descriptor.
struct DescriptorMessage
{
  iovec  bytes;
  char   control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};

  DescriptorMessage(void *data, std::size_t size)
    : bytes{ data, size }
  {
    header.msg_iov = &bytes;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage &) = delete;
  DescriptorMessage &
  operator=(const DescriptorMessage &) = delete;
};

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

// The memory file goes to the next reader when the last of this IO and
// the mappings of its voxels goes.
ReceivedImageIO::~ReceivedImageIO() = default;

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
  if (wanted > 0 && !ReadAll(m_Descriptor, buffer, static_cast<std::size_t>(wanted), m_VoxelOffset))
    Fail("the received image cannot be read: " + std::string(std::strerror(errno)));
}

std::shared_ptr<void>
ReceivedImageIO::MapVoxels() const
{
  if (m_VoxelBytes == 0 || m_VoxelBytes > std::numeric_limits<std::size_t>::max())
    return nullptr;
  const auto bytes = static_cast<std::size_t>(m_VoxelBytes);
  void      *mapped =
    ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, m_Descriptor, static_cast<off_t>(m_VoxelOffset));
  if (mapped == MAP_FAILED)
    return nullptr;
  return std::shared_ptr<void>(mapped, [bytes, file = m_File](void *voxels) { ::munmap(voxels, bytes); });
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
  m_File = std::shared_ptr<void>(nullptr, [descriptor](void *) { TheSpareMemoryFile().Keep(descriptor); });
  m_MemoryFileName = "/proc/self/fd/" + std::to_string(descriptor);
  ImageRecord record{};
  struct stat info;
  if (::fstat(descriptor, &info) != 0 || uint64_t(info.st_size) < sizeof record ||
      !ReadAll(descriptor, &record, sizeof record, 0) || std::memcmp(record.magic, kMagic, sizeof kMagic) != 0)
  {
    error = "its reader sent no image";
    return false;
  }
  g_LastReaderPeak = uint64_t(record.peakKiB) * 1024;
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
      record.voxelBytes > fileBytes - record.voxelOffset || record.voxelOffset % kVoxelAlignment != 0)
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

uint64_t
LastImageReaderPeakBytes()
{
  return g_LastReaderPeak;
}

namespace
{

// A reader process started ahead of its job: its libraries load while the
// program works, and it reads nothing until it is handed one job.  It ends
// without a word when its job socket closes unused (the program ended, or
// let it go).
struct StartedReader
{
  pid_t       pid = -1;
  pid_t       owner = -1; // the process that started it
  std::string program;
  Descriptor  reports, jobs;
};

// A descriptor moved above those the reader is given, so that placing one
// cannot overwrite another.
int
AboveReaderDescriptors(int fd)
{
  if (fd < 0 || fd > kJobDescriptor)
    return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kJobDescriptor + 1);
  ::close(fd);
  return moved;
}

// The program's environment, and for the reader's C library a heap that
// keeps the buffers a decoder frees for the next slice (below 32 MiB, not
// given back to the system each time) in pages of 2 MiB where the system
// gives them: a new process clears each page it touches first, and for one
// image that costs more than the decoding.  Made for each start: a test may
// change the environment.
struct ReaderEnvironment
{
  std::vector<std::string> texts;
  std::vector<char *>      pointers;

  ReaderEnvironment()
  {
    bool tuned = false;
    for (char **entry = environ; entry && *entry; ++entry)
    {
      texts.emplace_back(*entry);
      tuned = tuned || texts.back().compare(0, 15, "GLIBC_TUNABLES=") == 0;
    }
    if (!tuned)
      texts.emplace_back("GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.hugetlb=1");
    for (std::string &text : texts)
      pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
};

std::unique_ptr<StartedReader>
StartReader(const std::string &program, std::string &error)
{
  auto reader = std::make_unique<StartedReader>();
  reader->program = program;
  reader->owner = ::getpid();
  int reportEnds[2] = { -1, -1 }, jobEnds[2] = { -1, -1 };
  if (::pipe2(reportEnds, O_CLOEXEC) != 0)
  {
    error = std::strerror(errno);
    return nullptr;
  }
  reader->reports.Reset(AboveReaderDescriptors(reportEnds[0]));
  Descriptor reportEnd(AboveReaderDescriptors(reportEnds[1]));
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, jobEnds) != 0)
  {
    error = std::strerror(errno);
    return nullptr;
  }
  reader->jobs.Reset(AboveReaderDescriptors(jobEnds[0]));
  Descriptor jobEnd(AboveReaderDescriptors(jobEnds[1]));
  if (reader->reports.Get() < 0 || reportEnd.Get() < 0 || reader->jobs.Get() < 0 || jobEnd.Get() < 0)
  {
    error = std::strerror(errno);
    return nullptr;
  }

  // The reader gets its two descriptors and no other: a descriptor the
  // program left inheritable (a lock) is not held by a reader.  Its memory
  // file comes with its job.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, kImageDescriptor, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, reportEnd.Get(), kReportDescriptor);
  posix_spawn_file_actions_adddup2(&actions, jobEnd.Get(), kJobDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&actions, kJobDescriptor + 1);
  char *argv[] = { const_cast<char *>(program.c_str()), const_cast<char *>(kWaitForJob), nullptr };
  ReaderEnvironment environment;
  const int spawned = ::posix_spawn(&reader->pid, program.c_str(), &actions, nullptr, argv, environment.pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
  {
    error = std::strerror(spawned);
    return nullptr;
  }
  return reader;
}

// Stops a reader and removes what it left.
void
StopReader(StartedReader &reader)
{
  ::kill(reader.pid, SIGKILL);
  int status;
  while (::waitpid(reader.pid, &status, 0) < 0 && errno == EINTR)
  {
  }
  RemoveReaderFolder(reader.pid);
}

// The readers that wait for a job.  Two wait, so that reads one after the
// other (the series of a wizard's Finish) seldom wait for a reader's start.
class WaitingReaders
{
public:
  // A waiting reader of that program, or none.
  std::unique_ptr<StartedReader>
  Take(const std::string &program)
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    LeaveOthers(program);
    if (m_Readers.empty())
      return nullptr;
    std::unique_ptr<StartedReader> reader = std::move(m_Readers.front());
    m_Readers.pop_front();
    return reader;
  }

  // Starts readers of that program until enough wait.
  void
  Fill(const std::string &program)
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    LeaveOthers(program);
    std::string error;
    while (m_Readers.size() < kWaiting)
    {
      std::unique_ptr<StartedReader> reader = StartReader(program, error);
      if (!reader)
        return; // the read starts its own reader, and reports its failure
      m_Readers.push_back(std::move(reader));
    }
  }

private:
  static constexpr std::size_t kWaiting = 2;

  // Readers another program's (the reader named otherwise since), and
  // those a forked process found, which belong to its parent.
  void
  LeaveOthers(const std::string &program)
  {
    for (auto reader = m_Readers.begin(); reader != m_Readers.end();)
    {
      if ((*reader)->owner != ::getpid())
        reader = m_Readers.erase(reader); // only this process's copies of its descriptors close
      else if ((*reader)->program != program)
      {
        StopReader(**reader);
        reader = m_Readers.erase(reader);
      }
      else
        ++reader;
    }
  }

  std::mutex                                 m_Lock;
  std::deque<std::unique_ptr<StartedReader>> m_Readers;
};

WaitingReaders &
TheWaitingReaders()
{
  // Never destroyed: at exit the waiting readers see their sockets close.
  static auto *readers = new WaitingReaders;
  return *readers;
}

// The job as the reader reads it: strings, each its length in 4 bytes and
// its bytes: the voxel limit, the temporary folder, then the arguments.
std::string
JobMessage(const ReaderJob &job)
{
  std::vector<std::string> strings = { std::to_string(g_VoxelLimit), TemporaryFolder() };
  strings.insert(strings.end(), job.arguments.begin(), job.arguments.end());
  std::string message;
  for (const std::string &text : strings)
  {
    const uint32_t length = static_cast<uint32_t>(text.size());
    message.append(reinterpret_cast<const char *>(&length), sizeof length);
    message += text;
  }
  return message;
}

enum class Handed
{
  Yes,
  ReaderGone,
  TimedOut
};

// Hands the reader its job and its memory file (with the first bytes),
// within the time limit.
Handed
HandJob(StartedReader &reader, const std::string &message, int memory)
{
  const int socket = reader.jobs.Get();
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
  const int   limit = static_cast<int>(std::min<long long>(g_TimeLimit.count(), std::numeric_limits<int>::max()));
  std::size_t sent = 0;
  bool        fileSent = false;
  while (sent < message.size())
  {
    ssize_t n;
    if (!fileSent)
    {
      DescriptorMessage first(const_cast<char *>(message.data()), message.size());
      msghdr           &header = first.header;
      cmsghdr          *file = CMSG_FIRSTHDR(&header);
      file->cmsg_level = SOL_SOCKET;
      file->cmsg_type = SCM_RIGHTS;
      file->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(file), &memory, sizeof memory);
      n = ::sendmsg(socket, &header, MSG_NOSIGNAL);
      fileSent = n > 0;
    }
    else
      n = ::send(socket, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0)
    {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    {
      pollfd watch{ socket, POLLOUT, 0 };
      const int ready = ::poll(&watch, 1, limit);
      if (ready == 0)
        return Handed::TimedOut;
      if (ready > 0 || errno == EINTR)
        continue;
    }
    return Handed::ReaderGone;
  }
  ::shutdown(socket, SHUT_WR);
  return Handed::Yes;
}

} // namespace

ReceivedImageIO::Pointer
RunImageReader(const ReaderJob &job)
{
  const std::string program = ReaderProgram();
  if (program.empty())
    Fail(job.file + " cannot be read: the image reader program (lumivex-image-reader) is not installed");
  const std::string message = JobMessage(job);
  Descriptor        memory(TheSpareMemoryFile().Take());
  // A kept file's old record must not pass for this reader's.
  const ImageRecord none{};
  if (memory.Get() < 0 || !WriteAll(memory.Get(), &none, sizeof none, 0))
    Fail(job.file + " cannot be read: " + std::strerror(errno));
  WaitingReaders                &waiting = TheWaitingReaders();
  std::unique_ptr<StartedReader> reader = waiting.Take(program);
  Handed                         handed = reader ? HandJob(*reader, message, memory.Get()) : Handed::ReaderGone;
  if (handed == Handed::ReaderGone)
  {
    // A reader that ended while it waited is let go; this read starts one.
    if (reader)
      StopReader(*reader);
    std::string error;
    reader = StartReader(program, error);
    if (!reader)
      Fail(job.file + " cannot be read: the image reader cannot start (" + error + ")");
    // A reader that ends before it takes its job says why below.
    handed = HandJob(*reader, message, memory.Get());
  }
  // The next reads' readers start while this one reads.
  waiting.Fill(program);

  // The pipe closes when the reader ends, however it ends.
  ReaderReports said;
  bool          timedOut = handed == Handed::TimedOut;
  const int     limit = static_cast<int>(std::min<long long>(g_TimeLimit.count(), std::numeric_limits<int>::max()));
  while (!timedOut)
  {
    pollfd watch{ reader->reports.Get(), POLLIN, 0 };
    const int ready = ::poll(&watch, 1, limit);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0)
    {
      timedOut = true;
      break;
    }
    char          bytes[512];
    const ssize_t n = ::read(reader->reports.Get(), bytes, sizeof bytes);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    said.Take(bytes, static_cast<std::size_t>(n));
  }
  if (timedOut)
    ::kill(reader->pid, SIGKILL);
  int status = 0;
  while (::waitpid(reader->pid, &status, 0) < 0 && errno == EINTR)
  {
  }
  RemoveReaderFolder(reader->pid);
  const bool stopped = timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  if (stopped && !job.oneByOne.empty())
  {
    memory.Reset();
    ReaderJob again = job;
    again.arguments = job.oneByOne;
    again.oneByOne.clear();
    return RunImageReader(again);
  }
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
ReportFilesSideBySide(bool sideBySide)
{
  g_FilesSideBySide = sideBySide;
}

void
ReportFile(std::size_t index)
{
  g_ReportedFile = index;
  if (g_FilesSideBySide)
  {
    // Only that the reader is busy, once a second at most.
    using namespace std::chrono;
    const long long now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    long long       last = g_LastFileReport.load();
    if (now - last < 1000 || !g_LastFileReport.compare_exchange_strong(last, now))
      return;
  }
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
  // A reader takes the folder of the program that handed it its job.
  const std::string base = g_FolderBase.empty() ? TemporaryFolder() : g_FolderBase;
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

bool
ReaderMayHold(uint64_t bytes)
{
  if (g_VoxelLimit > 0 && bytes > g_VoxelLimit)
    return false;
  // Voxels written to the memory file are not mapped yet, so the address
  // space limit, which bounds the room they would be read into, does not
  // bound them.
  struct rlimit space;
  return ::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY || bytes <= space.rlim_cur;
}

VoxelsInPlaceRoom::VoxelsInPlaceRoom(const std::string &decodedBy, uint64_t bytes, std::size_t lead)
{
  // The lead lies in the page before the voxels, after the record.
  const uint64_t offset = VoxelOffset(decodedBy.size());
  if (lead > FreeBeforeVoxels(decodedBy))
    throw std::bad_alloc();
  m_Lead = lead > 0 ? kVoxelAlignment : 0;
  m_Room = std::make_unique<VoxelRoom>(offset - m_Lead, bytes + m_Lead);
}

VoxelsInPlaceRoom::~VoxelsInPlaceRoom() = default;

unsigned char *
VoxelsInPlaceRoom::Data() const
{
  return m_Room->Data() ? static_cast<unsigned char *>(m_Room->Data()) + m_Lead : nullptr;
}

std::size_t
VoxelsInPlaceRoom::FreeBeforeVoxels(const std::string &decodedBy)
{
  return static_cast<std::size_t>(VoxelOffset(decodedBy.size()) - sizeof(ImageRecord) - decodedBy.size());
}

namespace
{

// Puts voxels of the other byte order in this machine's, as the IO would.
void
SwapBytes(itk::ImageIOBase &io, void *voxels, uint64_t bytes)
{
  const std::size_t size = io.GetComponentSize(), count = static_cast<std::size_t>(bytes / size);
  if (size == 2)
    itk::ByteSwapper<uint16_t>::SwapRangeFromSystemToBigEndian(static_cast<uint16_t *>(voxels), count);
  else if (size == 4)
    itk::ByteSwapper<uint32_t>::SwapRangeFromSystemToBigEndian(static_cast<uint32_t *>(voxels), count);
  else if (size == 8)
    itk::ByteSwapper<uint64_t>::SwapRangeFromSystemToBigEndian(static_cast<uint64_t *>(voxels), count);
}

} // namespace

void
SendImageFromIO(itk::ImageIOBase &io, const std::string &decodedBy, bool orientationKnown, bool statesOrientation,
                unsigned long long volumes, bool voxelsInPlace, bool otherByteOrder)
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
  if (voxelsInPlace)
  {
    // The first volume is in place as the check inflated it, and is mapped
    // again only to be put in this machine's byte order.
    if (otherByteOrder)
    {
      VoxelRoom room(record.voxelOffset, first);
      if (room.Data())
        SwapBytes(io, room.Data(), first);
    }
  }
  else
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
SendImageBuiltInPlace(const itk::ImageBase<3> &geometry, itk::IOComponentEnum component, std::size_t bytes,
                      const std::function<void(void *)> &fill, const std::string &decodedBy)
{
  ImageRecord record{};
  record.dimensions = 3;
  record.componentType = static_cast<int32_t>(component);
  record.pixelType = static_cast<int32_t>(itk::IOPixelEnum::SCALAR);
  record.components = 1;
  record.orientationKnown = 1;
  record.volumes = 1;
  const auto size = geometry.GetLargestPossibleRegion().GetSize();
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    record.size[axis] = size[axis];
    record.spacing[axis] = geometry.GetSpacing()[axis];
    record.origin[axis] = geometry.GetOrigin()[axis];
    for (unsigned row = 0; row < 3; ++row)
      record.direction[row][axis] = geometry.GetDirection()[row][axis];
  }
  record.voxelOffset = VoxelOffset(decodedBy.size());
  record.voxelBytes = bytes;
  {
    VoxelRoom room(record.voxelOffset, bytes);
    if (bytes > 0)
      fill(room.Data());
  }
  WriteRecord(record, std::string(), decodedBy);
}

void
SendImage(const itk::ImageBase<3> &image, itk::IOComponentEnum component, const void *voxels, std::size_t bytes,
          const std::string &decodedBy)
{
  SendImageBuiltInPlace(
    image, component, bytes, [&](void *room) { std::memcpy(room, voxels, bytes); }, decodedBy);
}

// The jobs are defined beside what they read (OutsideImageFile.cpp,
// itkDICOMVolume.cpp); each throws its refusal.
void
RunOutsideImageJob(const std::vector<std::string> &arguments);
void
RunDicomSeriesJob(const std::vector<std::string> &arguments);

namespace
{

// Reads the job the program hands a waiting reader (see JobMessage); false
// when the socket closes without one.
bool
ReadJob(std::vector<std::string> &strings)
{
  std::string message;
  char        bytes[4096];
  // The memory file comes with the first bytes.
  for (;;)
  {
    DescriptorMessage received(bytes, sizeof bytes);
    msghdr           &header = received.header;
    const ssize_t     n = ::recvmsg(kJobDescriptor, &header, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    for (cmsghdr *file = CMSG_FIRSTHDR(&header); file; file = CMSG_NXTHDR(&header, file))
      if (file->cmsg_level == SOL_SOCKET && file->cmsg_type == SCM_RIGHTS && file->cmsg_len == CMSG_LEN(sizeof(int)))
      {
        int memory;
        std::memcpy(&memory, CMSG_DATA(file), sizeof memory);
        // In place of /dev/null, and not closed at exec.
        if (::dup2(memory, kImageDescriptor) < 0)
          return false;
        ::close(memory);
      }
    message.append(bytes, static_cast<std::size_t>(n));
    break;
  }
  for (;;)
  {
    const ssize_t n = ::read(kJobDescriptor, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    message.append(bytes, static_cast<std::size_t>(n));
  }
  ::close(kJobDescriptor);
  for (std::size_t at = 0; at < message.size();)
  {
    uint32_t length;
    if (message.size() - at < sizeof length)
      return false;
    std::memcpy(&length, message.data() + at, sizeof length);
    at += sizeof length;
    if (message.size() - at < length)
      return false;
    strings.emplace_back(message, at, length);
    at += length;
  }
  return strings.size() >= 3;
}

// Sets up, while the reader waits for its job, what ITK sets up once at
// the first read of a process: the number of threads its filters take,
// which it measures by reading the processor's description, and its pool
// of threads.  No file is read.
void
PrepareLibraries()
{
  itk::MultiThreaderBase::New();
}

} // namespace

int
ImageReaderMain(int argc, char **argv)
{
  g_InReader = true;
  std::signal(SIGPIPE, SIG_IGN);
  SetMemoryLimit();
  std::vector<std::string> given(argv + std::min(argc, 1), argv + argc);
  if (!given.empty() && given.front() == kWaitForJob)
  {
    // Started ahead of its job: the voxel limit, the temporary folder and
    // the job come on the socket.
    given.clear();
    PrepareLibraries();
    if (!ReadJob(given))
      ::_exit(0);
    g_VoxelLimit = std::strtoull(given[0].c_str(), nullptr, 10);
    g_FolderBase = given[1];
    given.erase(given.begin(), given.begin() + 2);
  }
  else if (!given.empty() && given.front().compare(0, sizeof kVoxelLimitOption - 1, kVoxelLimitOption) == 0)
  {
    g_VoxelLimit = std::strtoull(given.front().c_str() + sizeof kVoxelLimitOption - 1, nullptr, 10);
    given.erase(given.begin());
  }
  const std::string              job = given.empty() ? "" : given.front();
  const std::vector<std::string> arguments(given.begin() + std::min<std::size_t>(given.size(), 1), given.end());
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
