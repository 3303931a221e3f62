#include "itkAddOn/OutsideImageFile.h"

#include "itkAddOn/DicomSliceCheck.h"
#include "itkAddOn/ImageReaderProcess.h"
#include "itkAddOn/OutsideFormatChecks.h"

#include <itkByteSwapper.h>
#include <itkGDCMImageIO.h>
#include <itkObjectFactoryBase.h>

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivex
{

namespace
{

[[noreturn]] void
Refuse(const std::string &description)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, description, "OutsideImageFile");
}

std::string
Lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool
EndsWith(const std::string &text, const std::string &end)
{
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool
IsRegularFile(const std::string &path, uint64_t *size = nullptr)
{
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  if (size)
    *size = static_cast<uint64_t>(info.st_size);
  return true;
}

// The bytes of a file from an offset on, mapped read-only; Data() is null
// when they cannot be mapped.
class MappedBytes
{
public:
  MappedBytes(const std::string &path, uint64_t offset, uint64_t count)
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return;
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t start = offset / page * page;
    if (count > 0 && count <= std::numeric_limits<std::size_t>::max() - (offset - start))
    {
      m_Length = static_cast<std::size_t>(count + (offset - start));
      void *mapped = ::mmap(nullptr, m_Length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
      if (mapped != MAP_FAILED)
      {
        m_Mapping = mapped;
        m_Data = static_cast<const uint8_t *>(mapped) + (offset - start);
      }
    }
    ::close(fd);
  }
  ~MappedBytes()
  {
    if (m_Mapping)
      ::munmap(m_Mapping, m_Length);
  }
  MappedBytes(const MappedBytes &) = delete;
  MappedBytes &
  operator=(const MappedBytes &) = delete;
  const uint8_t *
  Data() const
  {
    return m_Data;
  }

private:
  void          *m_Mapping = nullptr;
  const uint8_t *m_Data = nullptr;
  std::size_t    m_Length = 0;
};

// Inflates the zlib or gzip stream at `in` into exactly `size` bytes at
// `out` with libdeflate, which inflates a whole buffer some times faster
// than zlib's stream.  False when the stream does not give that many bytes
// with a sound checksum: zlib's stream, which inflates whatever is there,
// then measures it.
bool
InflateWhole(const uint8_t *in, std::size_t inSize, uint8_t *out, std::size_t size)
{
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(
    libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater || inSize < 2)
    return false;
  std::size_t          used = 0, produced = 0;
  const bool           gzip = in[0] == 0x1f && in[1] == 0x8b;
  const libdeflate_result result =
    gzip ? libdeflate_gzip_decompress_ex(inflater.get(), in, inSize, out, size, &used, &produced)
         : libdeflate_zlib_decompress_ex(inflater.get(), in, inSize, out, size, &used, &produced);
  return result == LIBDEFLATE_SUCCESS && produced == size;
}

// Up to `count` bytes from the start of the file, inflated when it is gzip
// (zlib reads other files as they are).
std::vector<uint8_t>
ReadHead(const std::string &path, std::size_t count)
{
  std::vector<uint8_t> bytes(count);
  gzFile               file = gzopen(path.c_str(), "rb");
  if (!file)
    return {};
  const int n = gzread(file, bytes.data(), static_cast<unsigned>(count));
  gzclose(file);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

// The folder of a path, with its last "/"; empty for a bare name.
std::string
FolderOf(const std::string &path)
{
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a format keeps the voxel data its header describes.
struct VoxelData
{
  bool        known = false;      // false: this format's data is not measured here
  std::string file;               // the file that holds it
  uint64_t    offset = 0;         // where it starts in that file
  uint64_t    skipLines = 0;      // text lines skipped first (NRRD's line skip)
  bool        compressed = false; // zlib or gzip data
  uint64_t    skipInflated = 0;   // bytes skipped after inflating (NRRD's byte skip)
  // Compressed bytes the header says the stream holds (MetaImage's
  // CompressedDataSize): the reader inflates no more than these.
  uint64_t    compressedSize = std::numeric_limits<uint64_t>::max();
  bool        text = false;       // numbers written as text, one per value
  // The bytes the header states, where the IO's sizes do not tell them (a
  // NIfTI file with a scale slope, which the IO reads as float); 0: the
  // IO's sizes.
  uint64_t    statedBytes = 0;
  // The data is in the other byte order than this machine's (MetaImage's
  // ElementByteOrderMSB, which the MetaImage library swaps).
  bool        otherByteOrder = false;
};

// Where inflated voxels go besides being counted: the first bytes of
// them, straight into the room of the image the reader sends (a check that
// inflates the data is then the one inflation of the read).
struct InflatedVoxels
{
  unsigned char *room = nullptr;
  uint64_t       bytes = 0;
};

// The bytes of voxel data available from where it starts, up to `wanted`:
// inflated for compressed data, stopping at the first damage of the stream.
uint64_t
AvailableBytes(const VoxelData &data, uint64_t wanted, std::string &error, InflatedVoxels *keep = nullptr)
{
  uint64_t size = 0;
  if (!IsRegularFile(data.file, &size))
  {
    error = "its voxel data file " + data.file + " cannot be opened";
    return 0;
  }
  std::ifstream in(data.file, std::ios::binary);
  if (!in)
  {
    error = "its voxel data file " + data.file + " cannot be opened";
    return 0;
  }
  uint64_t start = std::min(data.offset, size);
  in.seekg(static_cast<std::streamoff>(start));
  for (uint64_t line = 0; line < data.skipLines && in; ++line)
  {
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (in)
      start = static_cast<uint64_t>(in.tellg());
    else
      start = size;
  }
  if (!data.compressed)
    return size - std::min(start, size);
  if (keep && data.skipInflated == 0 && keep->bytes == wanted && start < size)
  {
    // The whole image in place at once, when the stream holds just that.
    const MappedBytes stream(data.file, start, std::min(size - start, data.compressedSize));
    if (stream.Data() && InflateWhole(stream.Data(), static_cast<std::size_t>(std::min(size - start, data.compressedSize)),
                                      keep->room, static_cast<std::size_t>(keep->bytes)))
      return keep->bytes;
  }
  in.clear();
  in.seekg(static_cast<std::streamoff>(start));
  uint64_t compressedLeft = data.compressedSize;
  z_stream zs{};
  // 15 + 32: a zlib or a gzip stream, told by its header.
  if (inflateInit2(&zs, 15 + 32) != Z_OK)
  {
    error = "cannot inflate its voxel data";
    return 0;
  }
  std::vector<unsigned char> input(1 << 16), output(1 << 16);
  uint64_t                   inflated = 0;
  uint64_t                   needed = 0;
  if (__builtin_add_overflow(wanted, data.skipInflated, &needed))
    needed = std::numeric_limits<uint64_t>::max();
  while (inflated < needed)
  {
    if (zs.avail_in == 0)
    {
      const uint64_t chunk = std::min<uint64_t>(input.size(), compressedLeft);
      in.read(reinterpret_cast<char *>(input.data()), static_cast<std::streamsize>(chunk));
      const std::streamsize got = in.gcount();
      if (got <= 0)
        break;
      compressedLeft -= static_cast<uint64_t>(got);
      zs.next_in = input.data();
      zs.avail_in = static_cast<uInt>(got);
    }
    // The kept bytes are inflated in place, in one run as far as the input
    // goes; the others into a buffer, only to be counted.
    const bool kept = keep && inflated < keep->bytes;
    zs.next_out = kept ? keep->room + inflated : output.data();
    zs.avail_out = kept ? static_cast<uInt>(std::min<uint64_t>(keep->bytes - inflated, uInt(1) << 30))
                        : static_cast<uInt>(output.size());
    const uInt        room = zs.avail_out;
    const int         status = inflate(&zs, Z_NO_FLUSH);
    inflated += room - zs.avail_out;
    if (status == Z_STREAM_END)
    {
      // gzip allows members one after the other.
      if (zs.avail_in == 0 && (compressedLeft == 0 || in.peek() == std::char_traits<char>::eof()))
        break;
      inflateReset(&zs);
      continue;
    }
    if (status != Z_OK && status != Z_BUF_ERROR)
      break;
  }
  inflateEnd(&zs);
  return inflated > data.skipInflated ? inflated - data.skipInflated : 0;
}

// The numbers written as text from where the voxel data starts, up to
// `wanted`: words between blanks, tabs and line ends.
uint64_t
AvailableNumbers(const VoxelData &data, uint64_t wanted, std::string &error)
{
  std::ifstream in(data.file, std::ios::binary);
  if (!in || !IsRegularFile(data.file))
  {
    error = "its voxel data file " + data.file + " cannot be opened";
    return 0;
  }
  in.seekg(static_cast<std::streamoff>(data.offset));
  std::vector<char> buffer(1 << 16);
  uint64_t          numbers = 0;
  bool              inWord = false;
  while (numbers < wanted && in)
  {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got && numbers < wanted; ++i)
    {
      const bool blank = std::isspace(static_cast<unsigned char>(buffer[std::size_t(i)])) != 0;
      if (inWord && blank)
        ++numbers;
      inWord = !blank;
    }
  }
  if (inWord && numbers < wanted)
    ++numbers;
  return numbers;
}

// NIfTI-1 and Analyze 7.5: the 348-byte header, in either byte order.
struct NiftiHeader
{
  bool    read = false;
  bool    singleFile = false; // "n+1": the voxels follow the header
  bool    nifti = false;      // "n+1" or "ni1"; else Analyze 7.5
  double  voxOffset = 0;
  int     qformCode = 0;
  int     sformCode = 0;
  // The bytes of its voxels as stored (those of its datatype times its
  // sizes); 0 for a datatype the format does not know.
  uint64_t bytes = 0;
  bool     tooLarge = false; // sizes whose product overflows
};

// The bytes one voxel of a NIfTI or Analyze datatype takes in the file.
unsigned
NiftiDatatypeBytes(int datatype)
{
  switch (datatype)
  {
    case 2:    // unsigned char
    case 256:  // signed char
      return 1;
    case 4:    // short
    case 512:  // unsigned short
      return 2;
    case 128:  // RGB
      return 3;
    case 8:    // int
    case 16:   // float
    case 768:  // unsigned int
    case 2304: // RGBA
      return 4;
    case 32:   // complex of floats
    case 64:   // double
    case 1024: // long long
    case 1280: // unsigned long long
      return 8;
    case 1536: // long double
    case 1792: // complex of doubles
      return 16;
    case 2048: // complex of long doubles
      return 32;
    default:
      return 0;
  }
}

NiftiHeader
ReadNiftiHeader(const std::string &path)
{
  NiftiHeader          header;
  std::vector<uint8_t> bytes = ReadHead(path, 348);
  if (bytes.size() < 348)
    return header;
  auto word = [&](std::size_t at, bool swap) {
    uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return swap ? __builtin_bswap32(v) : v;
  };
  bool swap = false;
  if (word(0, false) != 348)
  {
    if (word(0, true) != 348)
      return header;
    swap = true;
  }
  auto shortAt = [&](std::size_t at) {
    uint16_t v;
    std::memcpy(&v, &bytes[at], 2);
    return static_cast<int16_t>(swap ? __builtin_bswap16(v) : v);
  };
  const uint32_t offsetBits = word(108, swap);
  float          offset;
  std::memcpy(&offset, &offsetBits, 4);
  header.read = true;
  header.voxOffset = std::isfinite(offset) ? double(offset) : 0.0;
  const std::string magic(reinterpret_cast<const char *>(&bytes[344]), 3);
  header.singleFile = magic == "n+1";
  header.nifti = header.singleFile || magic == "ni1";
  header.bytes = NiftiDatatypeBytes(shortAt(70));
  const int axes = std::min<int>(7, shortAt(40));
  for (int axis = 1; axis <= axes; ++axis)
    header.tooLarge = header.tooLarge ||
                      __builtin_mul_overflow(header.bytes, uint64_t(std::max<int16_t>(1, shortAt(40 + 2 * axis))),
                                             &header.bytes);
  if (header.nifti)
  {
    header.qformCode = shortAt(252);
    header.sformCode = shortAt(254);
  }
  return header;
}

// The header and data names of a NIfTI or Analyze file given by either.
void
NiftiNames(const std::string &path, std::string &header, std::vector<std::string> &data)
{
  header = path;
  data.clear();
  const std::string lower = Lower(path);
  auto              swapEnding = [&](const std::string &from, const std::string &to) {
    if (!EndsWith(lower, from))
      return false;
    std::string base = path.substr(0, path.size() - from.size());
    // The companion's ending in the case of the given one.
    const bool upper = std::isupper(static_cast<unsigned char>(path[path.size() - from.size() + 1])) != 0;
    std::string ending = to;
    if (upper)
      std::transform(ending.begin(), ending.end(), ending.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string other = base + ending;
    const std::string otherGz = base + ending + (upper ? ".GZ" : ".gz");
    if (from == ".img" || from == ".img.gz")
    {
      data = { path };
      header = IsRegularFile(other) ? other : otherGz;
    }
    else
    {
      data = { other, otherGz };
      if (EndsWith(lower, ".gz"))
        std::swap(data[0], data[1]);
    }
    return true;
  };
  if (swapEnding(".hdr.gz", ".img") || swapEnding(".hdr", ".img") || swapEnding(".img.gz", ".hdr") ||
      swapEnding(".img", ".hdr"))
    return;
  data = { path };
}

bool
IsGzip(const std::string &path)
{
  unsigned char magic[2] = { 0, 0 };
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char *>(magic), 2);
  return in.gcount() == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// ITK's NIfTI IO builds the direction from the voxel sizes and the qform and
// sform fields and stops the process on a matrix that is not finite: a
// header whose voxel sizes or orientation fields are not finite numbers of
// a sensible size is refused before it reads.  Gives in sformSizes the
// voxel sizes the sform states for the axes whose own voxel size is 0 (the
// library then takes 1 mm), and 0 for the others.
void
CheckNiftiHeader(const std::string &path, std::array<double, 3> &sformSizes)
{
  sformSizes = { 0.0, 0.0, 0.0 };
  std::string              headerName;
  std::vector<std::string> dataNames;
  NiftiNames(path, headerName, dataNames);
  const std::vector<uint8_t> bytes = ReadHead(headerName, 348);
  if (bytes.size() < 348)
    return;
  // The byte order as the NIfTI library takes it: from dim[0], which lies
  // in 1 to 7, and only when neither order gives that, from the header size.
  const auto rawShort = [&](std::size_t at, bool swap) {
    uint16_t v;
    std::memcpy(&v, &bytes[at], 2);
    return static_cast<int16_t>(swap ? __builtin_bswap16(v) : v);
  };
  bool swap = !(rawShort(40, false) >= 1 && rawShort(40, false) <= 7);
  if (swap && !(rawShort(40, true) >= 1 && rawShort(40, true) <= 7))
  {
    uint32_t size;
    std::memcpy(&size, bytes.data(), 4);
    swap = size != 348;
  }
  const auto real = [&](std::size_t at) {
    uint32_t bits;
    std::memcpy(&bits, &bytes[at], 4);
    if (swap)
      bits = __builtin_bswap32(bits);
    float value;
    std::memcpy(&value, &bits, 4);
    return double(value);
  };
  const auto sensible = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e12; };
  const std::string refused = headerName + " is not a readable NIfTI file: ";
  // Voxel sizes: finite, and those of the three axes, where given, not so
  // small that the direction made from them leaves float's range.  Only
  // the axes the file has count (the first three always make the NIfTI
  // library's matrix); other tools leave anything in the slots beyond.
  const int axes = std::max(3, std::min(7, int(rawShort(40, swap))));
  for (int i = 1; i <= axes; ++i)
  {
    const double size = real(76 + 4 * std::size_t(i));
    if (!sensible(size) || (i <= 3 && size > 0 && size < 1e-6))
      Refuse(refused + "its voxel sizes are not numbers of a sensible size");
  }
  // Any magic the NIfTI library takes for a version of its format ("n+1",
  // "ni1", also "n+2" and the like in a 348-byte header).
  const bool nifti = bytes[344] == 'n' && (bytes[345] == '+' || bytes[345] == 'i') && bytes[346] >= '1' &&
                     bytes[346] <= '9' && bytes[347] == '\0';
  if (!nifti)
    return;
  for (std::size_t at = 256; at < 328; at += 4)
    if (!sensible(real(at)))
      Refuse(refused + "its orientation is not numbers of a sensible size");
  // The sform's axes (its columns) must have a length the direction can be
  // made of; the qform's are the voxel sizes checked above.
  if (rawShort(254, swap) > 0)
    for (std::size_t column = 0; column < 3; ++column)
    {
      double length = 0;
      for (std::size_t row = 0; row < 3; ++row)
        length += real(280 + 16 * row + 4 * column) * real(280 + 16 * row + 4 * column);
      length = std::sqrt(length);
      if (length < 1e-6)
        Refuse(refused + "its sform gives an axis of no length");
      if (real(80 + 4 * column) == 0.0)
        sformSizes[column] = length;
    }
}

VoxelData
NiftiVoxelData(const std::string &path, OutsideImageInfo &info)
{
  VoxelData                data;
  std::string              headerName;
  std::vector<std::string> dataNames;
  NiftiNames(path, headerName, dataNames);
  const NiftiHeader header = ReadNiftiHeader(headerName);
  if (!header.read)
    return data;
  info.orientationKnown = true;
  info.statesOrientation = header.nifti && (header.qformCode > 0 || header.sformCode > 0);
  data.known = true;
  // The voxels as the file stores them: a scale slope makes the IO read
  // short voxels as float, but the file holds their own bytes.
  if (header.tooLarge)
    Refuse(path + " states sizes too large for any image");
  data.statedBytes = header.bytes;
  // The offset is a float in the file: beyond any file's length it stays
  // beyond it, without a cast out of range.
  const auto offsetAt = [&](double least) {
    const double offset = std::max(header.voxOffset, least);
    return offset >= 0x1p62 ? uint64_t(1) << 62 : static_cast<uint64_t>(offset);
  };
  if (header.singleFile)
  {
    data.file = headerName;
    data.offset = offsetAt(352.0);
  }
  else
  {
    data.file = dataNames.front();
    for (const std::string &name : dataNames)
      if (IsRegularFile(name))
      {
        data.file = name;
        break;
      }
    data.offset = offsetAt(0.0);
  }
  data.compressed = IsGzip(data.file);
  if (data.compressed)
  {
    // The offset counts in the inflated stream.
    data.skipInflated = data.offset;
    data.offset = 0;
  }
  return data;
}

// The lines of a text header up to the first one for which `last` answers
// true (included) or, when `blankEnds`, an empty line; the offset after it.
// Lines end in LF or CR LF.
std::vector<std::string>
HeaderLines(const std::string &path, uint64_t &end, const std::function<bool(const std::string &)> &last,
            bool blankEnds)
{
  std::vector<std::string> lines;
  std::ifstream            in(path, std::ios::binary);
  std::string              line;
  end = 0;
  // Headers are small: a header of megabytes is no header.
  while (end < (uint64_t(1) << 22) && std::getline(in, line))
  {
    end += line.size() + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (blankEnds && line.empty())
      return lines;
    lines.push_back(line);
    if (last && last(line))
      return lines;
  }
  return lines;
}

std::string
Trim(const std::string &text)
{
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return std::string();
  const std::size_t lastChar = text.find_last_not_of(" \t");
  return text.substr(first, lastChar - first + 1);
}

// A MetaImage header line is a key, "=" or ":", and a value (the MetaImage
// library ends a key at either); the key, lower case.
std::size_t
MetaKeyEnd(const std::string &line)
{
  return line.find_first_of("=:");
}

std::string
MetaKey(const std::string &line)
{
  return Lower(Trim(line.substr(0, MetaKeyEnd(line))));
}

std::string
MetaValue(const std::string &line)
{
  const std::size_t end = MetaKeyEnd(line);
  return end == std::string::npos ? std::string() : Trim(line.substr(end + 1));
}

// The MetaImage library takes a value starting with T, t or 1 for true.
bool
MetaTrue(const std::string &value)
{
  return !value.empty() && (value[0] == 'T' || value[0] == 't' || value[0] == '1');
}

// The header lines up to ElementDataFile, which ends it.
std::vector<std::string>
MetaHeaderLines(const std::string &path, uint64_t &end)
{
  return HeaderLines(path, end, [](const std::string &line) { return MetaKey(line) == "elementdatafile"; }, false);
}

VoxelData
MetaImageVoxelData(const std::string &path, OutsideImageInfo &info)
{
  VoxelData                      data;
  uint64_t                       end = 0;
  const std::vector<std::string> lines = MetaHeaderLines(path, end);
  if (lines.empty() || MetaKey(lines.back()) != "elementdatafile")
    return data;
  info.orientationKnown = true;
  info.statesOrientation = true;
  long long headerSize = 0;
  bool      binary = true, compressedSizeGiven = false;
  int       elementMsb = -1, binaryMsb = -1; // -1: not stated
  for (const std::string &line : lines)
  {
    if (MetaKeyEnd(line) == std::string::npos)
      continue;
    const std::string key = MetaKey(line), value = MetaValue(line);
    if (key == "compresseddata")
      data.compressed = MetaTrue(value);
    else if (key == "compresseddatasize")
    {
      compressedSizeGiven = true;
      const long long size = std::strtoll(value.c_str(), nullptr, 10);
      data.compressedSize = size > 0 ? uint64_t(size) : 0;
    }
    else if (key == "binarydata")
      binary = MetaTrue(value);
    else if (key == "headersize")
      headerSize = std::strtoll(value.c_str(), nullptr, 10);
    else if (key == "elementbyteordermsb")
      elementMsb = MetaTrue(value);
    else if (key == "binarydatabyteordermsb")
      binaryMsb = MetaTrue(value);
  }
  // Unstated, the library takes this machine's order.
  const int msb = elementMsb >= 0 ? elementMsb : binaryMsb;
  data.otherByteOrder = msb >= 0 && bool(msb) != itk::ByteSwapper<uint16_t>::SystemIsBigEndian();
  const std::string file = MetaValue(lines.back());
  // A list of slice files or a name pattern: not measured here.  A name
  // with blanks but no "%" is one file.
  if (Lower(file) == "list" || file.find('%') != std::string::npos || file.empty())
    return data;
  const bool local = Lower(file) == "local";
  if (!binary)
  {
    if (data.compressed)
      return data;
    data.text = true;
  }
  // Compressed data within the header's own file ends where the header
  // says: the library reads a stream of unstated length as garbage.
  if (data.compressed && local && !compressedSizeGiven)
    Refuse(path + " is not a readable MetaImage file: its voxel data is compressed but its header states no "
                  "CompressedDataSize");
  if (local)
  {
    data.file = path;
    data.offset = end;
  }
  else
  {
    data.file = file.front() == '/' ? file : FolderOf(path) + file;
    // HeaderSize -1: the data is the end of its file, as long as the
    // header states; a positive size is skipped before it.
    data.offset = headerSize > 0 ? static_cast<uint64_t>(headerSize) : 0;
  }
  data.known = true;
  return data;
}

// ITK's MetaImage library copies each key of a header into a buffer of
// 255 bytes, and values into buffers of some 2,000, without a bound: a
// header line that is not "key = value" (or "key: value") within those
// sizes is refused before it reads the file.
void
CheckMetaImageHeader(const std::string &path)
{
  uint64_t                       end = 0;
  const std::vector<std::string> lines = MetaHeaderLines(path, end);
  for (const std::string &line : lines)
  {
    if (Trim(line).empty())
      continue;
    const std::size_t equals = MetaKeyEnd(line);
    if (equals == std::string::npos || Trim(line.substr(0, equals)).empty() || equals > 250 || line.size() > 2000)
      Refuse(path + " is not a readable MetaImage file: its header holds a line that is no \"key = value\"");
    // The library reads as many numbers per field as NDims says, past the
    // end of the file if need be.
    if (MetaKey(line) == "ndims")
    {
      const long long dimensions = std::strtoll(line.c_str() + equals + 1, nullptr, 10);
      if (dimensions < 1 || dimensions > 16)
        Refuse(path + " is not a readable MetaImage file: NDims is not a number of dimensions from 1 to 16");
    }
  }
}

VoxelData
NrrdVoxelData(const std::string &path, OutsideImageInfo &info)
{
  VoxelData                      data;
  uint64_t                       end = 0;
  const std::vector<std::string> lines = HeaderLines(path, end, nullptr, true);
  if (lines.empty() || lines.front().compare(0, 4, "NRRD") != 0)
    return data;
  info.orientationKnown = true;
  std::string encoding = "raw", dataFile;
  long long   byteSkip = 0, lineSkip = 0;
  for (std::size_t i = 1; i < lines.size(); ++i)
  {
    const std::string &line = lines[i];
    if (line.empty() || line[0] == '#')
      continue;
    const std::size_t colon = line.find(':');
    // "key:=value" pairs are not fields.
    if (colon == std::string::npos || (colon + 1 < line.size() && line[colon + 1] == '='))
      continue;
    const std::string field = Lower(Trim(line.substr(0, colon))), value = Trim(line.substr(colon + 1));
    if (field == "encoding")
      encoding = Lower(value);
    else if (field == "data file" || field == "datafile")
      dataFile = value;
    else if (field == "byte skip" || field == "byteskip")
      byteSkip = std::strtoll(value.c_str(), nullptr, 10);
    else if (field == "line skip" || field == "lineskip")
      lineSkip = std::strtoll(value.c_str(), nullptr, 10);
    else if (field == "space directions")
    {
      // One vector per axis, "none" for an axis that is not in space.
      if (value.find('(') != std::string::npos)
        info.statesOrientation = true;
    }
  }
  const bool raw = encoding == "raw";
  const bool gzip = encoding == "gz" || encoding == "gzip";
  // Text, hexadecimal and bzip2 data and a negative byte skip (the data
  // ends the file): not measured here.
  if ((!raw && !gzip) || byteSkip < 0 || lineSkip < 0)
    return data;
  if (dataFile.empty())
  {
    data.file = path;
    data.offset = end;
  }
  else
  {
    // A list of data files, or a pattern with its numbers: not measured
    // here.  A name with blanks but no "%" is one file.
    if (Lower(dataFile).compare(0, 4, "list") == 0 || dataFile.find('%') != std::string::npos)
      return data;
    data.file = dataFile.front() == '/' ? dataFile : FolderOf(path) + dataFile;
    data.offset = 0;
  }
  data.skipLines = static_cast<uint64_t>(lineSkip);
  data.compressed = gzip;
  if (gzip)
    data.skipInflated = static_cast<uint64_t>(byteSkip);
  else
    data.offset += static_cast<uint64_t>(byteSkip);
  data.known = true;
  return data;
}

// GIPL: a header of 256 bytes, then the voxels; gzip as a whole.
VoxelData
GiplVoxelData(const std::string &path)
{
  VoxelData data;
  data.file = path;
  data.offset = 256;
  data.compressed = IsGzip(path);
  if (data.compressed)
  {
    data.skipInflated = data.offset;
    data.offset = 0;
  }
  data.known = true;
  return data;
}

// Legacy VTK: text lines up to the one before the voxels (LOOKUP_TABLE
// after SCALARS, or the VECTORS, TENSORS or COLOR_SCALARS line), the
// voxels in binary or as text by the third line.
VoxelData
VtkVoxelData(const std::string &path)
{
  VoxelData  data;
  uint64_t   end = 0;
  const auto upper = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
  };
  const auto startsWith = [&](const std::string &line, const char *word) {
    return upper(Trim(line)).compare(0, std::strlen(word), word) == 0;
  };
  const std::vector<std::string> lines = HeaderLines(
    path, end,
    [&](const std::string &line) {
      return startsWith(line, "LOOKUP_TABLE") || startsWith(line, "VECTORS") || startsWith(line, "TENSORS") ||
             startsWith(line, "COLOR_SCALARS");
    },
    false);
  if (lines.size() < 4)
    return data;
  const std::string &last = lines.back();
  if (!startsWith(last, "LOOKUP_TABLE") && !startsWith(last, "VECTORS") && !startsWith(last, "TENSORS") &&
      !startsWith(last, "COLOR_SCALARS"))
    return data;
  data.text = startsWith(lines[2], "ASCII");
  data.file = path;
  data.offset = end;
  data.known = true;
  return data;
}

// The gzipped NIfTI image whose voxels the reader inflated straight into
// the room of the image it sends (InflateNifti): its header stands alone as
// the file the NIfTI IO reads, at the image's whole length but with its
// voxels not written there.  The reader reads one file, so there is one.
struct NiftiVoxelsInPlace
{
  std::string file;              // the header's file, as pinned
  int         descriptor = -1;   // that file
  uint64_t    offset = 0;        // where its voxels would start
  uint64_t    bytes = 0;         // the voxels of all its volumes
  unsigned    valueBytes = 0;    // the bytes of one value
  bool        otherByteOrder = false;

  bool
  Holds(const std::string &name) const
  {
    return descriptor >= 0 && name == file;
  }

  // Whether the IO reads the voxels as the file stores them, so that those
  // in place are the image it gives.
  bool
  ReadAsStored(const itk::ImageIOBase &io) const
  {
    uint64_t whole = io.GetComponentSize();
    for (unsigned d = 0; d < io.GetNumberOfDimensions(); ++d)
      whole *= io.GetDimensions(d);
    return std::string(io.GetNameOfClass()) == kNiftiIO && io.GetNumberOfComponents() <= 1 &&
           io.GetComponentSize() == valueBytes && whole == bytes;
  }

  // Writes the voxels into the header's file after all, for an IO that
  // reads them from there.
  void
  WriteVoxels()
  {
    VoxelsInPlaceRoom room(kNiftiIO, bytes);
    std::size_t       done = 0;
    while (done < bytes)
    {
      const ssize_t n = ::pwrite(descriptor, room.Data() + done, std::min<std::size_t>(bytes - done, 1 << 30),
                                 static_cast<off_t>(offset + done));
      if (n <= 0)
        Refuse(file + " cannot be read: its inflated voxels cannot be kept");
      done += std::size_t(n);
    }
    descriptor = -1;
  }

  static constexpr const char *kNiftiIO = "NiftiImageIO";
};

NiftiVoxelsInPlace g_NiftiVoxelsInPlace;

// Refuses a file whose voxel data is shorter than its header states.
// Compares the voxel data's length with what the header states; refuses
// a file that holds less.  Tells whether the first volume's bytes were put
// in place for the reader to send, as the file holds them: compressed
// MetaImage data, whose check inflates it whole.
VoxelsInPlace
CheckVoxelDataLength(const std::string &path, itk::ImageIOBase &io, OutsideImageInfo &info)
{
  VoxelData         data;
  const std::string kind = io.GetNameOfClass();
  if (g_NiftiVoxelsInPlace.Holds(io.GetFileName()))
  {
    if (g_NiftiVoxelsInPlace.ReadAsStored(io))
    {
      // Inflated whole (InflateNifti), and in place.
      NiftiVoxelData(io.GetFileName(), info);
      return g_NiftiVoxelsInPlace.otherByteOrder ? VoxelsInPlace::OtherByteOrder : VoxelsInPlace::AsThisMachine;
    }
    g_NiftiVoxelsInPlace.WriteVoxels();
  }
  if (kind == "NiftiImageIO")
    data = NiftiVoxelData(io.GetFileName(), info);
  else if (kind == "MetaImageIO")
    data = MetaImageVoxelData(io.GetFileName(), info);
  else if (kind == "NrrdImageIO")
    data = NrrdVoxelData(io.GetFileName(), info);
  else if (kind == "GiplImageIO")
    data = GiplVoxelData(io.GetFileName());
  else if (kind == "VTKImageIO")
    data = VtkVoxelData(io.GetFileName());
  if (!data.known)
    return VoxelsInPlace::No;
  // The header's sizes, multiplied without overflow: in bytes, or for text
  // in numbers, one per component.
  uint64_t stated = std::max(1u, io.GetNumberOfComponents());
  if (!data.text)
    stated *= io.GetComponentSize();
  for (unsigned d = 0; d < io.GetNumberOfDimensions(); ++d)
    if (__builtin_mul_overflow(stated, uint64_t(io.GetDimensions(d)), &stated))
      Refuse(path + " states sizes too large for any image");
  if (data.statedBytes > 0 && !data.text)
    stated = data.statedBytes;
  std::string    error;
  InflatedVoxels keep;
  keep.bytes = std::max(1u, io.GetNumberOfComponents()) * uint64_t(io.GetComponentSize());
  for (unsigned d = 0; d < io.GetNumberOfDimensions() && d < 3; ++d)
    keep.bytes *= io.GetDimensions(d); // no overflow: the whole image's bytes did not
  // A header that states more than the reader may hold (a gzip bomb) is
  // measured only, and refused when the room for its voxels is made.
  const bool keeping = InImageReaderProcess() && kind == "MetaImageIO" && data.compressed && !data.text &&
                       data.statedBytes == 0 && data.skipInflated == 0 && keep.bytes > 0 &&
                       ReaderMayHold(keep.bytes);
  std::unique_ptr<VoxelsInPlaceRoom> room;
  if (keeping)
  {
    room = std::make_unique<VoxelsInPlaceRoom>(kind, keep.bytes);
    keep.room = room->Data();
  }
  const uint64_t available =
    data.text ? AvailableNumbers(data, stated, error) : AvailableBytes(data, stated, error, keeping ? &keep : nullptr);
  if (!error.empty())
    Refuse(path + " is incomplete: " + error);
  if (available < stated)
  {
    std::ostringstream text;
    text << path << " is incomplete: its voxel data holds " << available << " of the " << stated
         << (data.text ? " numbers" : " bytes") << " its header states";
    Refuse(text.str());
  }
  if (keeping)
    return data.otherByteOrder ? VoxelsInPlace::OtherByteOrder : VoxelsInPlace::AsThisMachine;
  return VoxelsInPlace::No;
}

// libpng reports a damaged file by a long jump from its error function; the
// default one, which ITK's PNG IO keeps, ends the process.  The whole file
// is decoded once here, row by row, with an error function of our own.
struct PngTrial
{
  std::jmp_buf jump;
  char         message[256] = "";
  png_bytep    row = nullptr;
};

void
PngError(png_structp png, png_const_charp message)
{
  auto *trial = static_cast<PngTrial *>(png_get_error_ptr(png));
  std::snprintf(trial->message, sizeof trial->message, "%s", message ? message : "damaged");
  std::longjmp(trial->jump, 1);
}

void
PngWarning(png_structp, png_const_charp)
{}

void
CheckPngFile(const std::string &path)
{
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (!file)
    Refuse(path + " cannot be opened for reading");
  // On the heap: what changes after the jump point must not be a local.
  const std::unique_ptr<PngTrial> trial(new PngTrial);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, trial.get(), PngError, PngWarning);
  png_infop   info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info)
  {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    std::fclose(file);
    Refuse("not enough memory to read " + path);
  }
  if (setjmp(trial->jump))
  {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    std::free(trial->row);
    Refuse(path + " is not a readable PNG image: " + trial->message);
  }
  png_init_io(png, file);
  png_read_info(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  trial->row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
  if (!trial->row)
    png_error(png, "not enough memory for a row");
  const png_uint_32 height = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y)
      png_read_row(png, trial->row, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  std::free(trial->row);
}

// What GDCM's IO would take by content although it has no preamble: a data
// set whose first element is of group 0002 or 0008, in either byte order.
bool
StartsLikeDicom(const std::string &path, bool &preamble)
{
  uint8_t       bytes[132] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char *>(bytes), sizeof bytes);
  const std::streamsize got = in.gcount();
  preamble = got == 132 && std::memcmp(bytes + 128, "DICM", 4) == 0;
  if (preamble)
    return true;
  if (got < 8)
    return false;
  const uint16_t little = uint16_t(bytes[1] << 8 | bytes[0]), big = uint16_t(bytes[0] << 8 | bytes[1]);
  return little == 0x0002 || little == 0x0008 || big == 0x0002 || big == 0x0008;
}

// The first registered image IO other than GDCM's that takes the file.
itk::ImageIOBase::Pointer
NonDicomImageIO(const std::string &path)
{
  for (const itk::LightObject::Pointer &object : itk::ObjectFactoryBase::CreateAllInstance("itkImageIOBase"))
  {
    auto *io = dynamic_cast<itk::ImageIOBase *>(object.GetPointer());
    if (!io || std::string(io->GetNameOfClass()) == "GDCMImageIO")
      continue;
    if (io->CanReadFile(path.c_str()))
      return io;
  }
  return nullptr;
}

// Our own formats' IOs (Kestrane's, any other the program registers) read
// in the program; those of the other libraries, which the reader process
// registers, only there.
bool
IsOwnImageIO(const itk::ImageIOBase &io)
{
  static const char *const others[] = { "GDCMImageIO", "NiftiImageIO", "MetaImageIO", "NrrdImageIO",
                                        "VTKImageIO",  "GiplImageIO",  "PNGImageIO",  "JPEGImageIO",
                                        "TIFFImageIO", "BMPImageIO" };
  const std::string kind = io.GetNameOfClass();
  return std::none_of(std::begin(others), std::end(others), [&](const char *other) { return kind == other; });
}

itk::ImageIOBase::Pointer
OwnImageIO(const std::string &path)
{
  for (const itk::LightObject::Pointer &object : itk::ObjectFactoryBase::CreateAllInstance("itkImageIOBase"))
  {
    auto *io = dynamic_cast<itk::ImageIOBase *>(object.GetPointer());
    if (io && IsOwnImageIO(*io) && io->CanReadFile(path.c_str()))
      return io;
  }
  return nullptr;
}

// The file the reader reads, opened once, and its companions (the files
// of its folder whose names start as its own: an Analyze file's other half,
// a MetaImage or NRRD data file), linked under their own names in the
// reader's private folder: the checks and the IO read what was opened
// there, whatever replaces the files by name meanwhile.
// The data files a MetaImage or detached NRRD header names in its own
// folder: plain names only (a list, a pattern or a name in another folder
// is read by name, as the IO reads it).
std::vector<std::string>
DataFilesNamedBy(const std::string &header)
{
  std::vector<std::string> names;
  const std::string        lower = Lower(header);
  const bool meta = EndsWith(lower, ".mhd") || EndsWith(lower, ".mha");
  if (!meta && !EndsWith(lower, ".nhdr"))
    return names;
  const std::vector<uint8_t> head = ReadHead(header, 64 << 10);
  std::istringstream         text(std::string(head.begin(), head.end()));
  for (std::string line; std::getline(text, line);)
  {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const std::size_t mark = line.find_first_of(meta ? "=:" : ":");
    if (mark == std::string::npos)
      continue;
    const std::string key = Lower(Trim(line.substr(0, mark)));
    if (meta ? key != "elementdatafile" : key != "data file" && key != "datafile")
      continue;
    const std::string value = Trim(line.substr(mark + 1));
    if (!value.empty() && value != "LOCAL" && value.compare(0, 4, "LIST") != 0 &&
        value.find_first_of("%/") == std::string::npos && value != "." && value != "..")
      names.push_back(value);
  }
  return names;
}

class PinnedFiles
{
public:
  explicit PinnedFiles(const std::string &path)
    : m_Name(path)
    , m_Original(path)
  {
    const std::size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    m_OriginalFolder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const int fd = OpenRegular(path);
    if (fd < 0 || base.empty())
      return; // the checks give the reason
    const std::string folder = ReaderFolder(::getpid());
    if (::mkdir(folder.c_str(), 0700) != 0)
    {
      ::close(fd);
      return;
    }
    m_Folder = folder;
    if (!Link(fd, base))
      return;
    m_Name = m_Folder + "/" + base;
    const std::string stem = base.substr(0, base.find('.')) + ".";
    if (DIR *entries = ::opendir(m_OriginalFolder.empty() ? "." : m_OriginalFolder.c_str()))
    {
      std::size_t linked = 0;
      while (const dirent *entry = ::readdir(entries))
      {
        const std::string name = entry->d_name;
        if (name == base || name.compare(0, stem.size(), stem) != 0 || ++linked > 64)
          continue;
        const int companion = OpenRegular(m_OriginalFolder + name);
        if (companion >= 0)
          Link(companion, name);
      }
      ::closedir(entries);
    }
    // A MetaImage or detached NRRD header may name its data file otherwise
    // ("ElementDataFile = scan data.raw"): that file is pinned too.
    for (const std::string &name : DataFilesNamedBy(m_Name))
    {
      struct stat seen;
      if (::lstat((m_Folder + "/" + name).c_str(), &seen) == 0)
        continue;
      const int companion = OpenRegular(m_OriginalFolder + name);
      if (companion >= 0)
        Link(companion, name);
    }
  }
  ~PinnedFiles()
  {
    for (const std::string &link : m_Links)
      ::unlink(link.c_str());
    if (!m_Folder.empty())
      ::rmdir(m_Folder.c_str());
  }
  PinnedFiles(const PinnedFiles &) = delete;
  PinnedFiles &
  operator=(const PinnedFiles &) = delete;

  // The name the checks and the IO read.
  const std::string &
  Name() const
  {
    return m_Name;
  }
  // Links a descriptor of this process under `name` in the private folder;
  // gives the link's path, empty when it cannot (the descriptor is then
  // closed).
  std::string
  Add(int fd, const std::string &name)
  {
    if (m_Folder.empty())
    {
      ::close(fd);
      return std::string();
    }
    // It stands in for a companion pinned under that name (x.nii beside
    // x.nii.gz), which the read of this file does not take.
    const std::string link = m_Folder + "/" + name;
    const auto        pinned = std::find(m_Links.begin(), m_Links.end(), link);
    if (pinned != m_Links.end())
    {
      ::unlink(link.c_str());
      m_Links.erase(pinned);
    }
    if (!Link(fd, name))
      return std::string();
    return m_Links.back();
  }
  // A text with the private folder's names given back their own; `stands`
  // is a link made for the file itself under another name.
  std::string
  Restore(std::string text, const std::string &stands = std::string()) const
  {
    if (m_Folder.empty())
      return text;
    for (const std::string &link : { m_Name, stands })
      for (std::size_t at; !link.empty() && link != m_Original && (at = text.find(link)) != std::string::npos;)
        text.replace(at, link.size(), m_Original);
    const std::string linked = m_Folder + "/";
    for (std::size_t at; (at = text.find(linked)) != std::string::npos;)
      text.replace(at, linked.size(), m_OriginalFolder);
    return text;
  }

private:
  static int
  OpenRegular(const std::string &path)
  {
    const int   fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat info;
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)))
    {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  bool
  Link(int fd, const std::string &name)
  {
    const std::string link = m_Folder + "/" + name;
    if (::symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.c_str()) != 0)
    {
      ::close(fd);
      return false;
    }
    m_Links.push_back(link);
    return true;
  }

  std::string              m_Name;
  std::string              m_Original;
  std::string              m_Folder;
  std::string              m_OriginalFolder;
  std::vector<std::string> m_Links;
};

// Whether ITK's NIfTI IO gives the voxels of this header (348 bytes, in
// the other byte order with `swap`) as the file stores them: one value a
// voxel of a plain number type of as many bits as the header states, on at
// most 4 axes, with no scale slope.
bool
ReadAsStored(const uint8_t *header, bool swap)
{
  const auto shortAt = [&](std::size_t at) {
    uint16_t v;
    std::memcpy(&v, header + at, 2);
    return static_cast<int16_t>(swap ? __builtin_bswap16(v) : v);
  };
  const auto floatAt = [&](std::size_t at) {
    uint32_t v;
    std::memcpy(&v, header + at, 4);
    if (swap)
      v = __builtin_bswap32(v);
    float value;
    std::memcpy(&value, &v, 4);
    return value;
  };
  static const int plain[] = { 2, 4, 8, 16, 64, 256, 512, 768, 1024, 1280 };
  const int        datatype = shortAt(70);
  const float      slope = floatAt(112), intercept = floatAt(116);
  return std::find(std::begin(plain), std::end(plain), datatype) != std::end(plain) &&
         shortAt(72) == 8 * int(NiftiDatatypeBytes(datatype)) && shortAt(40) >= 1 && shortAt(40) <= 4 &&
         (slope == 0.0f || slope == 1.0f) && intercept == 0.0f;
}

// A gzipped single-file NIfTI image inflated once, into a memory file
// linked as the same name without ".gz": the length check then measures,
// and the NIfTI IO reads, what was inflated, instead of each inflating the
// file again.  An image the IO reads as stored has its voxels inflated
// straight into the image the reader sends, and only its header into that
// file (NiftiVoxelsInPlace).  Only as many bytes as its header states are
// inflated (a gzip bomb inflates no further), and none beyond what the
// reader may hold.  Empty when the file is no such image: it is then read
// as it is.
std::string
InflateNifti(PinnedFiles &pinned)
{
  const std::string &name = pinned.Name();
  if (!EndsWith(Lower(name), ".nii.gz") || !IsGzip(name))
    return std::string();
  gzFile file = gzopen(name.c_str(), "rb");
  if (!file)
    return std::string();
  std::vector<uint8_t> header(352);
  const int            got = gzread(file, header.data(), static_cast<unsigned>(header.size()));
  uint32_t             size;
  std::memcpy(&size, header.data(), 4);
  const bool swap = size != 348;
  if (got < 348 || (size != 348 && __builtin_bswap32(size) != 348) ||
      std::memcmp(&header[344], "n+1", 3) != 0)
  {
    gzclose(file);
    return std::string();
  }
  const auto shortAt = [&](std::size_t at) {
    uint16_t v;
    std::memcpy(&v, &header[at], 2);
    return static_cast<int16_t>(swap ? __builtin_bswap16(v) : v);
  };
  uint32_t offsetBits;
  std::memcpy(&offsetBits, &header[108], 4);
  if (swap)
    offsetBits = __builtin_bswap32(offsetBits);
  float offset;
  std::memcpy(&offset, &offsetBits, 4);
  const int dimensions = shortAt(40), bits = shortAt(72);
  uint64_t  stated = bits > 0 ? (uint64_t(bits) + 7) / 8 : 0;
  for (int d = 1; d <= dimensions && d <= 7; ++d)
    if (shortAt(40 + 2 * std::size_t(d)) <= 0 ||
        __builtin_mul_overflow(stated, uint64_t(shortAt(40 + 2 * std::size_t(d))), &stated))
      stated = 0;
  const uint64_t voxels = stated;
  const uint64_t start = offset >= 352.0f && offset < 1e9f ? uint64_t(offset) : 352;
  // What is not an image of a sensible size is left to the checks.
  if (dimensions < 1 || dimensions > 7 || stated == 0 || stated > (uint64_t(1) << 36) ||
      __builtin_add_overflow(stated, start, &stated))
  {
    gzclose(file);
    return std::string();
  }
  // An image beyond what the reader may hold is not inflated here: the
  // length check measures it without keeping it, and the reader refuses it.
  if (!ReaderMayHold(stated))
  {
    gzclose(file);
    return std::string();
  }
  const int  memory = ::memfd_create("lumivex-inflated", 0);
  const auto pinInflated = [&] {
    const std::size_t slash = name.find_last_of('/');
    const std::string base = name.substr(slash == std::string::npos ? 0 : slash + 1);
    return pinned.Add(memory, base.substr(0, base.size() - 3));
  };
  uint64_t fileSize = 0;
  const bool        known = memory >= 0 && IsRegularFile(name, &fileSize);
  const MappedBytes stream(name, 0, known ? fileSize : 0);
  // Where the header states its voxels start, as a whole number: where the
  // NIfTI library reads them.
  const bool statedStart = offset >= 352.0f && float(start) == offset;
  // libdeflate is tried once: a stream that does not inflate to just the
  // image in one place does not in the other either.
  bool tried = false;
  if (stream.Data() && statedStart && ReadAsStored(header.data(), swap) &&
      start <= VoxelsInPlaceRoom::FreeBeforeVoxels(NiftiVoxelsInPlace::kNiftiIO))
  {
    // The voxels straight into the room of the image the reader sends,
    // the header before them; the header alone then stands as the file
    // the NIfTI IO reads (see NiftiVoxelsInPlace).
    VoxelsInPlaceRoom room(NiftiVoxelsInPlace::kNiftiIO, voxels, start);
    tried = true;
    if (InflateWhole(stream.Data(), fileSize, room.Data() - start, stated) &&
        ::write(memory, room.Data() - start, start) == ssize_t(start) &&
        ::ftruncate(memory, static_cast<off_t>(stated)) == 0)
    {
      gzclose(file);
      NiftiVoxelsInPlace &inPlace = g_NiftiVoxelsInPlace;
      inPlace.file = pinInflated();
      inPlace.descriptor = memory;
      inPlace.offset = start;
      inPlace.bytes = voxels;
      inPlace.valueBytes = static_cast<unsigned>(bits / 8);
      inPlace.otherByteOrder = swap;
      return inPlace.file;
    }
  }
  if (stream.Data() && !tried && ::ftruncate(memory, static_cast<off_t>(stated)) == 0)
  {
    // The whole file at once, when its stream holds just the image.
    void *out = ::mmap(nullptr, stated, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, memory, 0);
    const bool whole = out != MAP_FAILED && InflateWhole(stream.Data(), fileSize, static_cast<uint8_t *>(out), stated);
    if (out != MAP_FAILED)
      ::munmap(out, stated);
    if (whole)
    {
      gzclose(file);
      return pinInflated();
    }
  }
  bool written = memory >= 0 && ::ftruncate(memory, 0) == 0 && ::write(memory, header.data(), std::size_t(got)) == got;
  std::vector<uint8_t> buffer(1 << 20);
  for (uint64_t done = uint64_t(got); written && done < stated;)
  {
    const unsigned want = static_cast<unsigned>(std::min<uint64_t>(buffer.size(), stated - done));
    const int      n = gzread(file, buffer.data(), want);
    if (n <= 0)
      break; // the end, or damage: the length check tells how much is there
    written = ::write(memory, buffer.data(), std::size_t(n)) == n;
    done += uint64_t(n);
  }
  gzclose(file);
  if (!written)
  {
    if (memory >= 0)
      ::close(memory);
    return std::string();
  }
  return pinInflated();
}

itk::ImageIOBase::Pointer
ImageIONamed(const std::string &name)
{
  for (const itk::LightObject::Pointer &object : itk::ObjectFactoryBase::CreateAllInstance("itkImageIOBase"))
  {
    auto *io = dynamic_cast<itk::ImageIOBase *>(object.GetPointer());
    if (io && name == io->GetNameOfClass())
      return io;
  }
  return nullptr;
}

} // namespace

// The reader's job "image <file> [<image IO>]": the whole read of one
// outside file, sent back to the program.
void
RunOutsideImageJob(const std::vector<std::string> &arguments)
{
  if (arguments.empty())
    Refuse("no file name to read");
  const std::string &path = arguments[0];
  itk::ImageIOBase::Pointer io;
  if (arguments.size() > 1 && !(io = ImageIONamed(arguments[1])))
    Refuse(path + " cannot be read: this program has no image IO " + arguments[1]);
  PinnedFiles       pinned(path);
  const std::string inflated = InflateNifti(pinned);
  try
  {
    OutsideImageFile file(inflated.empty() ? pinned.Name() : inflated, io);
    itk::ImageIOBase &chosen = *file.GetImageIO();
    // A NIfTI file of voxel sizes 0 under an sform is sent with the sform's.
    for (unsigned axis = 0; axis < 3 && axis < chosen.GetNumberOfDimensions(); ++axis)
      if (file.GetSformVoxelSizes()[axis] > 0.0)
        chosen.SetSpacing(axis, file.GetSformVoxelSizes()[axis]);
    CheckImageGeometry(chosen, path);
    const OutsideImageInfo &info = file.GetInfo();
    file.Guard([&] {
      SendImageFromIO(chosen, info.format, info.orientationKnown, info.statesOrientation, info.volumes,
                      file.GetVoxelsInPlace() != VoxelsInPlace::No,
                      file.GetVoxelsInPlace() == VoxelsInPlace::OtherByteOrder);
    });
  }
  catch (const itk::ExceptionObject &error)
  {
    Refuse(NamingFile(pinned.Restore(error.GetDescription(), inflated), path));
  }
}

OutsideImageFile::OutsideImageFile(const std::string &path, itk::ImageIOBase *io)
  : m_Path(path)
  , m_ReadName(path)
  , m_IO(io)
{
  if (path.empty())
    Refuse("no file name to read");
  if (!InImageReaderProcess() && !(io ? IsOwnImageIO(*io) : bool(m_IO = OwnImageIO(path))))
  {
    // The other libraries' decoders read it in a process of their own.
    ReaderJob job;
    job.arguments = { "image", path };
    if (io)
      job.arguments.push_back(io->GetNameOfClass());
    job.file = path;
    ReceivedImageIO::Pointer received;
    Guard([&] { received = RunImageReader(job); });
    m_IO = received;
    m_ReadName = received->GetMemoryFileName();
    m_Info.format = received->GetDecodedBy();
    m_Info.orientationKnown = received->orientationKnown;
    m_Info.statesOrientation = received->statesOrientation;
    m_Info.volumes = received->volumes;
    m_Info.components = std::max(1u, received->GetNumberOfComponents());
    m_Decoder = DecoderName(m_Info.format);
    return;
  }
  Check(path);
}

void
OutsideImageFile::Check(const std::string &path)
{
  if (!IsRegularFile(path))
    Refuse(path + " cannot be opened (no such file, or not a regular file)");
  if (::access(path.c_str(), R_OK) != 0)
    Refuse(path + " cannot be opened for reading");
  bool preamble = false;
  const bool looksLikeDicom = StartsLikeDicom(path, preamble);
  Guard([&] {
    const bool checked = !m_IO && !preamble && CheckJpegOrTiffByContent(path);
    if (!m_IO && !preamble)
      m_IO = NonDicomImageIO(path);
    const bool dicom = m_IO ? std::string(m_IO->GetNameOfClass()) == "GDCMImageIO" : looksLikeDicom;
    if (!m_IO && !dicom)
      Refuse(path + " is not an image file of a format this program reads");
    if (dicom)
    {
      DicomSliceCheck slice;
      std::string     error;
      if (!CheckDicomSlice(path, slice, error))
        Refuse(error);
      m_Info.orientationKnown = true;
      m_Info.statesOrientation = slice.statesOrientation;
      if (slice.file.padded && !m_Copies.Add(path, slice.file, m_ReadName, error))
        Refuse(path + " cannot be read: " + error);
      if (!m_IO)
        m_IO = itk::GDCMImageIO::New();
      m_Decoder = DecoderName("GDCMImageIO", slice.file.transferSyntax);
    }
    else
      m_Decoder = DecoderName(m_IO->GetNameOfClass());
    // Named before the IO reads anything: a decoder that stops is named.
    ReportDecoder(m_Decoder);
    const std::string kind = m_IO->GetNameOfClass();
    if (kind == "PNGImageIO")
      CheckPngFile(path);
    else if (kind == "JPEGImageIO" && !checked)
      CheckJpegFile(path);
    else if (kind == "TIFFImageIO" && !checked)
      CheckTiffFile(path);
    else if (kind == "BMPImageIO")
      CheckBmpFile(path);
    else if (kind == "MetaImageIO")
      CheckMetaImageHeader(path);
    else if (kind == "NiftiImageIO")
      CheckNiftiHeader(path, m_SformVoxelSizes);
    m_IO->SetFileName(m_ReadName);
    m_IO->ReadImageInformation();
    m_Info.format = m_IO->GetNameOfClass();
    if (!dicom)
      m_VoxelsInPlace = CheckVoxelDataLength(path, *m_IO, m_Info);
    for (unsigned d = 3; d < m_IO->GetNumberOfDimensions(); ++d)
      m_Info.volumes *= std::max<itk::SizeValueType>(1, m_IO->GetDimensions(d));
    m_Info.components = std::max(1u, m_IO->GetNumberOfComponents());
  });
}

void
OutsideImageFile::Guard(const std::function<void()> &work) const
{
  try
  {
    work();
  }
  catch (const itk::ExceptionObject &error)
  {
    // ITK's own exceptions ("Failed to allocate memory for image.") do not
    // say which file: every refusal does.
    const std::string description = error.GetDescription();
    if (description.find(m_Path) != std::string::npos)
      throw;
    Refuse(m_Path + " cannot be read: " + description);
  }
  catch (const std::bad_alloc &)
  {
    Refuse("not enough memory to read " + m_Path);
  }
  catch (const std::exception &error)
  {
    Refuse("cannot read " + m_Path + ": " + error.what());
  }
  catch (...)
  {
    Refuse("cannot read " + m_Path);
  }
}

void
OutsideImageFile::TakeGeometry(itk::ImageBase<3> *image) const
{
  if (!image)
    return;
  TakeGeometryOfFirstAxes(image);
  // The sform's voxel sizes where the file's own are 0.
  itk::ImageBase<3>::SpacingType spacing = image->GetSpacing();
  bool                           changed = false;
  for (unsigned axis = 0; axis < 3; ++axis)
    if (m_SformVoxelSizes[axis] > 0.0)
    {
      spacing[axis] = m_SformVoxelSizes[axis];
      changed = true;
    }
  if (changed)
    image->SetSpacing(spacing);
}

void
OutsideImageFile::TakeGeometryOfFirstAxes(itk::ImageBase<3> *image) const
{
  if (!m_IO || m_IO->GetNumberOfDimensions() <= 3)
    return;
  itk::ImageBase<3>::DirectionType direction;
  itk::ImageBase<3>::SpacingType   spacing;
  itk::ImageBase<3>::PointType     origin;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    const std::vector<double> cosines = m_IO->GetDirection(axis);
    for (unsigned row = 0; row < 3; ++row)
      direction[row][axis] = row < cosines.size() ? cosines[row] : 0.0;
    spacing[axis] = m_IO->GetSpacing(axis);
    origin[axis] = m_IO->GetOrigin(axis);
  }
  // A direction that is no rotation, or a spacing that is no size, keeps
  // what the reader gave.
  const auto  &m = direction;
  const double determinant = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                             m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                             m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!std::isfinite(determinant) || std::fabs(std::fabs(determinant) - 1.0) > 1e-3)
    return;
  for (unsigned axis = 0; axis < 3; ++axis)
    if (!(spacing[axis] > 0.0) || !std::isfinite(spacing[axis]))
      return;
  image->SetDirection(direction);
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
}

} // namespace lumivex
