/*
 * Reads and writes Kestrane images for ITK through zlib's gzip file calls. CanReadFile collects
 * the header blocks and keeps them with the names involved; ReadImageInformation parses that kept
 * text into the ImageIOBase members; Read opens the file again, skips the counted blocks and
 * brings the voxels to the system's byte order in place. Write goes the other way from the same
 * members and picks compression by extension. The component table links ITK types with header keys
 * in both directions, and m_File is the one handle the methods share, closed through FileCloser.
 */
#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIO.h"

#include <itkByteSwapper.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

#include <sys/stat.h>

namespace itk
{
namespace
{

constexpr char   kMagic[] = "#KESTRANE-4#{";
// Leaves out the terminating null, so the comparison with a file's first block covers the 13
// visible characters.
constexpr size_t kMagicLength = sizeof(kMagic) - 1;
// These four bytes must be the last of a block; the reader's loop and HeaderPadding both count on
// the length 4.
constexpr char   kEndLine[] = "##}\n";
constexpr size_t kBlockSize = 256;
// zlib counts bytes in unsigned int; larger buffers go through in pieces.
constexpr size_t kChunkSize = size_t{ 1 } << 24;

static_assert(sizeof(long) == 8 && sizeof(int) == 4, "ULONG and LONG are written as 64-bit words");

// Component types and their TYPE and PIXSIZE keys, used both ways.
struct ComponentRow
{
  IOComponentEnum type;
  const char *    typeWord;
  int             bits;
};
// No pair of word and bit count occurs twice, so a header's TYPE and PIXSIZE lead to at most one
// row.
constexpr ComponentRow kComponentRows[] = {
  { IOComponentEnum::UCHAR, "unsigned fixed", 8 },   { IOComponentEnum::CHAR, "signed fixed", 8 },
  { IOComponentEnum::USHORT, "unsigned fixed", 16 }, { IOComponentEnum::SHORT, "signed fixed", 16 },
  { IOComponentEnum::UINT, "unsigned fixed", 32 },   { IOComponentEnum::INT, "signed fixed", 32 },
  { IOComponentEnum::ULONG, "unsigned fixed", 64 },  { IOComponentEnum::LONG, "signed fixed", 64 },
  { IOComponentEnum::FLOAT, "float", 32 },           { IOComponentEnum::DOUBLE, "float", 64 },
};

// Null for a type without a row; Write turns that into an exception before it touches the file.
const ComponentRow *
FindRow(IOComponentEnum type)
{
  for (const ComponentRow & row : kComponentRows)
    if (row.type == type)
      return &row;
  return nullptr;
}

bool
StartsWith(const std::string & text, const char * prefix)
{
  // compare() clips the count to the text's length, so a text shorter than the prefix is simply
  // unequal and an empty one is handled.
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Carries a type as an empty value, so that a generic lambda can get it back with
// decltype(tag)::type.
template <typename T>
struct Tag
{
  using type = T;
};

// Calls f(Tag<T>{}) with the element type T of a component type; false for a
// type this IO does not handle.
template <typename F>
bool
DispatchComponent(IOComponentEnum type, F && f)
{
  switch (type)
  {
    case IOComponentEnum::UCHAR:
      f(Tag<unsigned char>{});
      return true;
    case IOComponentEnum::CHAR:
      f(Tag<char>{});
      return true;
    case IOComponentEnum::USHORT:
      f(Tag<unsigned short>{});
      return true;
    case IOComponentEnum::SHORT:
      f(Tag<short>{});
      return true;
    case IOComponentEnum::UINT:
      f(Tag<unsigned int>{});
      return true;
    case IOComponentEnum::INT:
      f(Tag<int>{});
      return true;
    case IOComponentEnum::ULONG:
      f(Tag<unsigned long>{});
      return true;
    case IOComponentEnum::LONG:
      f(Tag<long>{});
      return true;
    case IOComponentEnum::FLOAT:
      f(Tag<float>{});
      return true;
    case IOComponentEnum::DOUBLE:
      f(Tag<double>{});
      return true;
    default:
      // f has not been called here; a caller that needs the type must look at the result.
      return false;
  }
}

// Brings count words between the system's byte order and the file's.
template <typename T>
void
SwapToOrder(void * words, size_t count, IOByteOrderEnum order)
{
  // Works in place, and count is in words, not bytes. Swapping is its own inverse, so the
  // "FromSystem" functions also bring file data to the system's order. An order other than
  // BigEndian counts as little endian.
  T * p = static_cast<T *>(words);
  if (order == IOByteOrderEnum::BigEndian)
    ByteSwapper<T>::SwapRangeFromSystemToBigEndian(p, count);
  else
    ByteSwapper<T>::SwapRangeFromSystemToLittleEndian(p, count);
}

// The label of the trace lines.
const char *
PixelTypeLabel(IOComponentEnum type)
{
  // Serves the trace output alone: FLOAT, for example, is read and written normally although its
  // label is the default one.
  switch (type)
  {
    case IOComponentEnum::UCHAR:
      return "UCHAR";
    case IOComponentEnum::USHORT:
      return "USHORT";
    case IOComponentEnum::SHORT:
      return "SHORT";
    default:
      return "not handled in switch";
  }
}

[[noreturn]] void
Raise(const char * description, unsigned int line)
{
  // The line comes from the caller's __LINE__; taken here it would be the same for all errors.
  throw ExceptionObject(__FILE__, line, description, ITK_LOCATION);
}

// Reads exactly size bytes; false on a short read or a stream error.
bool
ReadExactly(gzFile file, void * buffer, size_t size)
{
  char * out = static_cast<char *>(buffer);
  while (size > 0)
  {
    // A piece of at most 2^24 bytes fits both zlib's unsigned count and its int result: 40 MiB are
    // read as 16, 16 and 8 MiB. Size 0 succeeds without a call.
    const unsigned int piece = static_cast<unsigned int>(std::min(size, kChunkSize));
    const int          got = gzread(file, out, piece);
    // The sign is tested first, because an error result of -1 would turn into a huge count in the
    // cast.
    if (got <= 0 || static_cast<unsigned int>(got) != piece)
      return false;
    out += piece;
    size -= piece;
  }
  return true;
}

// A failed write raises its description followed by the file and the
// system's reason (errno of the call that failed; an I/O error when zlib
// kept none).
[[noreturn]] void
RaiseWriteFailure(const char * description, const std::string & file, int error, unsigned int line)
{
  const std::string text =
    std::string(description) + " '" + file + "': " + std::strerror(error != 0 ? error : EIO);
  Raise(text.c_str(), line);
}

// True means that zlib took all the bytes, not that they are on disk: it may still hold some, so
// the result of the closing call counts too.
bool
WriteExactly(gzFile file, const void * buffer, size_t size)
{
  const char * in = static_cast<const char *>(buffer);
  while (size > 0)
  {
    const unsigned int piece = static_cast<unsigned int>(std::min(size, kChunkSize));
    if (gzwrite(file, in, piece) != static_cast<int>(piece))
      return false;
    in += piece;
    size -= piece;
  }
  return true;
}

// Line feeds and the end line that bring a header text of length L to a
// multiple of 256 bytes.
std::string
HeaderPadding(size_t length)
{
  // Length 300 gives p = 44 and 256 - 4 - 44 = 208 feeds; with the end line that makes 512 bytes.
  size_t p = length % kBlockSize;
  size_t feeds = 0;
  // Fewer than four bytes are left for the end line, so this block is filled with feeds and the
  // end line goes into the next. Length 254 takes 2 + 252 feeds and ends at 512; length 252 needs
  // none and ends at 256.
  if (p > kBlockSize - 4)
  {
    feeds = kBlockSize - p;
    p = 0;
  }
  feeds += kBlockSize - 4 - p;
  return std::string(feeds, '\n') + kEndLine;
}

// Keys of a header line, matched by prefix in this order (TYPE before TY).
enum class Key
{
  CPU,
  PIXSIZE,
  TYPE,
  // The keys of an axis group stand side by side in X, Y, Z order, here as for VX and XDIM:
  // ReadImageInformation subtracts the group's first key to get the array index.
  TX,
  TY,
  TZ,
  VDIM,
  VX,
  VY,
  VZ,
  XDIM,
  YDIM,
  ZDIM,
  Other
};
struct KeyRow
{
  const char * prefix;
  Key          key;
};
// The search stops at the first prefix that fits. With TY ahead of TYPE, "TYPE=float" would be
// taken for a translation.
constexpr KeyRow kKeyRows[] = { { "CPU", Key::CPU },   { "PIXSIZE", Key::PIXSIZE }, { "TYPE", Key::TYPE },
                                { "TX", Key::TX },     { "TY", Key::TY },           { "TZ", Key::TZ },
                                { "VDIM", Key::VDIM }, { "VX", Key::VX },           { "VY", Key::VY },
                                { "VZ", Key::VZ },     { "XDIM", Key::XDIM },       { "YDIM", Key::YDIM },
                                { "ZDIM", Key::ZDIM } };

Key
FindKey(const std::string & key)
{
  for (const KeyRow & row : kKeyRows)
    if (StartsWith(key, row.prefix))
      return row.key;
  // Keys the reader has no use for, such as the writer's own SCALE, end here and are ignored.
  return Key::Other;
}

// The first value of a key line; a value that is not a number reads as 0.
template <typename T>
T
FirstNumber(std::istream & values)
{
  // A number too large for T also fails and gives 0, so an XDIM beyond long long is refused by
  // CheckSize. After a failure the stream yields nothing more.
  T value{};
  values >> value;
  return values.fail() ? T{} : value;
}

// A size of a header is refused at 0 or below, and beyond what "%i" writes.
void
CheckSize(long long size, const char * description, unsigned int line)
{
  // Must pass before a size is cast to an unsigned type, where a negative one would become huge.
  if (size <= 0 || size > INT_MAX)
    Raise(description, line);
}

} // namespace

// Scope guard for the IO's m_File. It looks at the member when it closes, not when it is made, so
// it is set up before the file is opened and covers each return or throw after that.
class KestraneImageIO::FileCloser
{
public:
  explicit FileCloser(KestraneImageIO & io)
    : m_IO(io)
  {}
  // Drops the status, so a writer has to call Close itself to learn of lost data.
  ~FileCloser() { Close(); }
  FileCloser(const FileCloser &) = delete;
  FileCloser & operator=(const FileCloser &) = delete;

  // Closes the file now; false when zlib reports an error (for a file open
  // for writing: data that did not reach the disk).
  bool
  Close()
  {
    // Nothing open counts as success; this also makes the destructor harmless after an explicit
    // Close.
    if (m_IO.m_File == nullptr)
      return true;
    const int status = gzclose(m_IO.m_File);
    // gzclose has released the handle whatever its status, so the pointer must go before anything
    // can close it again.
    m_IO.m_File = nullptr;
    return status == Z_OK;
  }

private:
  KestraneImageIO & m_IO;
};

KestraneImageIO::KestraneImageIO()
{
  // Sizes the origin and spacing vectors, so it has to come before the loop that indexes them.
  SetNumberOfDimensions(2);
  for (unsigned int i = 0; i < 2; ++i)
  {
    m_Origin[i] = 0.0;
    m_Spacing[i] = 1.0;
  }
  m_PixelType = IOPixelEnum::SCALAR;
  m_NumberOfComponents = 1;
  m_ComponentType = IOComponentEnum::DOUBLE;
  m_ByteOrder = IOByteOrderEnum::LittleEndian;
}

KestraneImageIO::~KestraneImageIO()
{
  // The guard is destroyed at once and closes a file that is still open.
  FileCloser closer(*this);
}

// Case matters. Other names of 7 or more characters give their last 7, which equal ".kes.gz"
// exactly when the name ends so: "a.kes.gz" gives ".kes.gz", "scan.nii" gives "can.nii". Names of
// 4 to 6 characters give their last 4.
std::string
KestraneImageIO::Extension(const std::string & fileName)
{
  const size_t n = fileName.size();
  if (n < 4)
    return std::string();
  if (fileName.compare(n - 4, 4, ".kes") == 0)
    return ".kes";
  return fileName.substr(n >= 7 ? n - 7 : n - 4);
}

bool
KestraneImageIO::OpenForReading(const std::string & name)
{
  // Overwrites m_File without closing it, so callers must come with no file open. A failed open
  // leaves null, which lets CanReadFile try a second name.
  m_File = gzopen(name.c_str(), "rb");
  return m_File != nullptr;
}

std::string
KestraneImageIO::FileToRead() const
{
  // If "scan.kes" was asked for and opened as "scan.kes.gz", a caller may have set the name back
  // to "scan.kes" since; the name that opened is used then.
  if (!m_KestraneHeader.empty() && m_FileName == m_HeaderRequestedName)
    return m_HeaderOpenedName;
  return m_FileName;
}

bool
KestraneImageIO::CanReadFile(const char * fileName)
{
  // Forgets the former file first, so that a false result leaves no header behind that could be
  // parsed for the wrong file.
  m_KestraneHeader.clear();
  m_HeaderBlocks = 1;
  m_HeaderRequestedName.clear();
  m_HeaderOpenedName.clear();
  m_PlainFileBytes = -1;
  if (fileName == nullptr)
    return false;

  // Copied before SetFileName, because ReadImageInformation passes the characters of m_FileName
  // itself.
  const std::string requested(fileName);
  this->SetFileName(requested);
  FileCloser  closer(*this);
  std::string opened = requested;
  if (!OpenForReading(opened))
  {
    // The whole ending of 7 characters is cut: "scan.kes.gz" is tried again as "scan", while
    // "scan.kes" becomes "scan.kes.gz".
    if (Extension(requested) == ".kes.gz")
      opened = requested.substr(0, requested.size() - 7);
    else
      opened = requested + ".gz";
    if (!OpenForReading(opened))
      return false;
    this->SetFileName(opened);
  }

  char block[kBlockSize];
  // A file of fewer than 256 unpacked bytes fails here, whatever it starts with.
  if (!ReadExactly(m_File, block, kBlockSize) || std::memcmp(block, kMagic, kMagicLength) != 0)
    return false;
  std::string  header(block, kBlockSize);
  unsigned int blocks = 1;
  // Looks at the latest block, as block is reused for each read. A file that never shows the end
  // line runs out of data and is refused by the short read.
  while (std::memcmp(block + kBlockSize - 4, kEndLine, 4) != 0)
  {
    if (!ReadExactly(m_File, block, kBlockSize))
      return false;
    header.append(block, kBlockSize);
    ++blocks;
  }
  // A plain file tells what it can hold before anything is allocated.
  struct stat status;
  // gzdirect needs the open handle, so this comes before the close. A compressed file, or one that
  // is not regular, has no usable size.
  const bool  plain = gzdirect(m_File) == 1 && stat(opened.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  closer.Close();

  // Stored only once the whole header is in hand, so a non-empty m_KestraneHeader means that the
  // other members belong to it.
  m_PlainFileBytes = plain ? static_cast<long long>(status.st_size) : -1;
  m_KestraneHeader = std::move(header);
  m_HeaderBlocks = blocks;
  m_HeaderRequestedName = requested;
  m_HeaderOpenedName = opened;
  return true;
}

void
KestraneImageIO::ReadImageInformation()
{
  // The kept header is parsed only when it belongs to the current file name.
  if (m_KestraneHeader.empty() || (m_FileName != m_HeaderRequestedName && m_FileName != m_HeaderOpenedName))
    CanReadFile(m_FileName.c_str());
  else
    this->SetFileName(m_HeaderOpenedName);

  // From here on stand the values for keys a header leaves out: little endian, one voxel per axis,
  // one component, spacing 1, origin 0. A repeated key replaces the earlier value.
  m_ByteOrder = IOByteOrderEnum::LittleEndian;
  std::string typeWord;
  int         pixSize = 0;
  long long   sizes[3] = { 1, 1, 1 };
  long long   vdim = 1;
  double      spacing[3] = { 1.0, 1.0, 1.0 };
  double      origin[3] = { 0.0, 0.0, 0.0 };

  std::istringstream lines(m_KestraneHeader);
  std::string        line;
  while (std::getline(lines, line))
  {
    // Passes over the padding's empty lines, and with '#' the magic line, the comments and the end
    // line.
    if (line.empty() || line[0] == '#')
      continue;
    const size_t       equal = line.find('=');
    const std::string  key = line.substr(0, equal);
    // A line without '=' is all key and has no value, so a bare "XDIM" reads as 0 and is refused
    // later.
    std::istringstream values(equal == std::string::npos ? std::string() : line.substr(equal + 1));
    // Numbers use a decimal point, whatever global locale the program has set.
    values.imbue(std::locale::classic());
    const Key          found = FindKey(key);
    const auto         axis = [found](Key first) { return static_cast<int>(found) - static_cast<int>(first); };
    switch (found)
    {
      case Key::CPU:
      {
        std::string word;
        values >> word;
        // Only the start of the word counts. An unknown or empty word throws, because the voxels'
        // byte order would be a guess.
        if (StartsWith(word, "decm") || StartsWith(word, "alpha") || StartsWith(word, "linuxdecm") ||
            StartsWith(word, "pc"))
          m_ByteOrder = IOByteOrderEnum::LittleEndian;
        else if (StartsWith(word, "sun") || StartsWith(word, "sgi"))
          m_ByteOrder = IOByteOrderEnum::BigEndian;
        else
          itkExceptionMacro(<< "Endianess (CPU) Unknown");
        break;
      }
      case Key::PIXSIZE:
      {
        std::string unit;
        pixSize = FirstNumber<int>(values);
        values >> unit;
        // "16 bits" passes and 12 does not. 24 passes here, but has no row in the component table.
        if (pixSize == 0 || pixSize % 8 != 0 || !StartsWith(unit, "bits"))
          Raise("Pixel Size (PIXSIZE) Unknown", __LINE__);
        break;
      }
      case Key::TYPE:
        // Extraction from an empty value leaves the string as it was, so an earlier word has to be
        // cleared. Only the first word is kept: "unsigned fixed" gives "unsigned".
        typeWord.clear();
        values >> typeWord;
        break;
      case Key::TX:
      case Key::TY:
      case Key::TZ:
        // For TZ the index is TZ - TX = 2.
        origin[axis(Key::TX)] = FirstNumber<double>(values);
        break;
      case Key::VDIM:
        vdim = FirstNumber<long long>(values);
        break;
      case Key::VX:
      case Key::VY:
      case Key::VZ:
        spacing[axis(Key::VX)] = FirstNumber<double>(values);
        break;
      case Key::XDIM:
      case Key::YDIM:
      case Key::ZDIM:
        sizes[axis(Key::XDIM)] = FirstNumber<long long>(values);
        break;
      case Key::Other:
        break;
    }
  }

  // The word: "unsigned" and "signed" name the fixed rows, "float" the float
  // rows; any other word leaves the component type alone.
  const char * rowPrefix = StartsWith(typeWord, "unsigned") ? "unsigned"
                           : StartsWith(typeWord, "signed") ? "signed"
                           : StartsWith(typeWord, "float")  ? "float"
                                                            : nullptr;
  if (rowPrefix != nullptr)
  {
    // Looked up after all lines are read, so TYPE and PIXSIZE may come in either order: "signed"
    // with 16 bits gives SHORT.
    const ComponentRow * found = nullptr;
    for (const ComponentRow & row : kComponentRows)
      if (StartsWith(row.typeWord, rowPrefix) && row.bits == pixSize)
        found = &row;
    if (found == nullptr)
      Raise("Pixel Size Not Recognized", __LINE__);
    m_ComponentType = found->type;
  }

  CheckSize(sizes[0], "Image Size (XDIM) Invalid", __LINE__);
  CheckSize(sizes[1], "Image Size (YDIM) Invalid", __LINE__);
  CheckSize(sizes[2], "Image Size (ZDIM) Invalid", __LINE__);
  // Unlike the axis sizes, a VDIM of 0 or below is accepted and counts as one component.
  if (vdim > INT_MAX)
    Raise("Image Size (VDIM) Invalid", __LINE__);
  const unsigned int components = vdim > 1 ? static_cast<unsigned int>(vdim) : 1;
  // Needs the component type set above. Three FLOAT components on 100 x 100 x 10 voxels give 4 * 3
  // * 100000 = 1200000 bytes; a product beyond size_t is refused in the loop.
  size_t             bytes = GetComponentSize() * size_t{ components };
  for (long long size : sizes)
    if (__builtin_mul_overflow(bytes, static_cast<size_t>(size), &bytes))
      Raise("Image Size Too Large", __LINE__);
  // A plain file of 1024 bytes with one header block has room for 768 bytes of voxels. Compressed
  // files skip this test, as their size does not tell the unpacked length.
  if (m_PlainFileBytes >= 0 &&
      bytes > static_cast<unsigned long long>(m_PlainFileBytes) - size_t{ m_HeaderBlocks } * kBlockSize)
    Raise("Image Size Exceeds The File", __LINE__);

  // A single slice is a two-dimensional image: its TZ and VZ do not apply.
  const unsigned int dimensions = sizes[2] > 1 ? 3 : 2;
  // Resizes the per-axis vectors, so it precedes the loop that fills them.
  SetNumberOfDimensions(dimensions);
  for (unsigned int i = 0; i < dimensions; ++i)
  {
    m_Dimensions[i] = static_cast<SizeValueType>(sizes[i]);
    m_Spacing[i] = spacing[i];
    m_Origin[i] = origin[i];
  }
  m_NumberOfComponents = components;
  m_PixelType = IOPixelEnum::SCALAR;
  // Derived from the sizes and the component count, so it comes after they are set.
  ComputeStrides();

  std::cout << "type " << typeWord << '\n'
            << "pixsize " << pixSize << '\n'
            << "ComponentType " << static_cast<int>(m_ComponentType) << '\n'
            << "PixelType " << PixelTypeLabel(m_ComponentType) << std::endl;
}

void
KestraneImageIO::Read(void * buffer)
{
  std::cerr << "* ComponentType " << static_cast<int>(m_ComponentType) << '\n'
            << "PixelType " << PixelTypeLabel(m_ComponentType) << std::endl;

  // Made before the open, so that the exceptions below leave no file open.
  FileCloser closer(*this);
  if (!OpenForReading(FileToRead()))
    Raise("Unable to open file", __LINE__);
  char block[kBlockSize];
  // The voxels start right behind the blocks CanReadFile counted; in a compressed file they are
  // reached by reading through the header.
  for (unsigned int i = 0; i < m_HeaderBlocks; ++i)
    if (!ReadExactly(m_File, block, kBlockSize))
      Raise("Unable to skip header", __LINE__);

  const size_t bytes = static_cast<size_t>(GetImageSizeInBytes());
  char         extra;
  // The additional byte must find the end of the data: a file longer than its header announces is
  // refused, and so is an error that zlib reports only at the end of the stream.
  if (!ReadExactly(m_File, buffer, bytes) || gzread(m_File, &extra, 1) != 0)
    Raise("Unable to read buffer", __LINE__);
  closer.Close();

  // Counted in components, since each one is swapped by itself: 8 voxels of 3 components are 24
  // words.
  const size_t words = static_cast<size_t>(GetImageSizeInComponents());
  const auto   swap = [&](auto tag) { SwapToOrder<typename decltype(tag)::type>(buffer, words, m_ByteOrder); };
  if (!DispatchComponent(m_ComponentType, swap))
    Raise("Pixel Type Unknown", __LINE__);
}

// Judges the name alone and creates nothing. A name that is not null is stored in the object even
// when the answer is false.
bool
KestraneImageIO::CanWriteFile(const char * fileName)
{
  if (fileName == nullptr)
    return false;
  const std::string name(fileName);
  this->SetFileName(name);
  if (name.empty())
    return false;
  const std::string extension = Extension(name);
  return extension == ".kes.gz" || extension == ".kes";
}

void
KestraneImageIO::Write(const void * buffer)
{
  // Everything is checked before the file is opened, so that a refused
  // write never truncates an existing file.
  const std::string extension = Extension(m_FileName);
  // "T" makes zlib write the bytes as they are, without a gzip wrapper.
  const char *      mode = extension == ".kes.gz" ? "wb" : extension == ".kes" ? "wbT" : nullptr;
  if (mode == nullptr)
    Raise("Unrecognized extension.", __LINE__);
  const ComponentRow * row = FindRow(m_ComponentType);
  if (row == nullptr)
    Raise("Error: pixel type not recognized.", __LINE__);
  if (m_NumberOfDimensions < 1 || m_NumberOfDimensions > 3)
    Raise("Error: image dimension not supported.", __LINE__);

  // Axes the image does not have are one voxel of size 1 at 0.
  SizeValueType sizes[3] = { 1, 1, 1 };
  double        spacing[3] = { 1.0, 1.0, 1.0 };
  double        origin[3] = { 0.0, 0.0, 0.0 };
  for (unsigned int i = 0; i < m_NumberOfDimensions; ++i)
  {
    sizes[i] = m_Dimensions[i];
    spacing[i] = m_Spacing[i];
    origin[i] = m_Origin[i];
  }
  for (SizeValueType size : sizes)
    if (size > INT_MAX)
      Raise("Error: image too large.", __LINE__);
  if (m_NumberOfComponents > INT_MAX)
    Raise("Error: image too large.", __LINE__);

  // Data go to the file in the byte order its CPU key names.
  const IOByteOrderEnum order =
    m_ByteOrder == IOByteOrderEnum::BigEndian ? IOByteOrderEnum::BigEndian : IOByteOrderEnum::LittleEndian;
  const bool fixed = m_ComponentType != IOComponentEnum::FLOAT && m_ComponentType != IOComponentEnum::DOUBLE;

  std::ostringstream text;
  // Another locale could group digits or use a decimal comma, and the reader would not get the
  // same numbers back.
  text.imbue(std::locale::classic());
  // Spacing and origin keep six decimals: 0.1234567 is written as 0.123457.
  text << kMagic << "\nXDIM=" << sizes[0] << "\nYDIM=" << sizes[1] << "\nZDIM=" << sizes[2]
       << "\nVDIM=" << m_NumberOfComponents << "\nTYPE=" << row->typeWord << "\nPIXSIZE=" << row->bits << " bits\n"
       << (fixed ? "SCALE=2**0\n" : "") << "CPU=" << (order == IOByteOrderEnum::BigEndian ? "sun" : "decm") << '\n'
       << std::fixed << std::setprecision(6) << "VX=" << spacing[0] << "\nVY=" << spacing[1] << "\nVZ=" << spacing[2]
       << "\nTX=" << origin[0] << "\nTY=" << origin[1] << "\nTZ=" << origin[2] << "\n#GEOMETRY=CARTESIAN\n";
  std::string header = text.str();
  header += HeaderPadding(header.size());

  FileCloser closer(*this);
  // Cleared so that an old error is not reported as the reason, should zlib fail without setting
  // errno.
  errno = 0;
  m_File = gzopen(m_FileName.c_str(), mode);
  if (m_File == nullptr)
    RaiseWriteFailure("Error in opening file for writing", m_FileName, errno, __LINE__);
  errno = 0;
  bool written = WriteExactly(m_File, header.data(), header.size());

  const size_t bytes = static_cast<size_t>(GetImageSizeInBytes());
  bool         sameOrder = true;
  DispatchComponent(m_ComponentType, [&](auto tag) {
    using T = typename decltype(tag)::type;
    // Single bytes have no order. When the orders agree, the caller's buffer is written directly,
    // without a copy.
    sameOrder = sizeof(T) == 1 || ByteSwapper<T>::SystemIsBigEndian() == (order == IOByteOrderEnum::BigEndian);
  });
  if (sameOrder)
    written = written && WriteExactly(m_File, buffer, bytes);
  else
  {
    // Swapped a piece at a time, so that the caller's buffer stays as it is.
    const size_t      wordSize = GetComponentSize();
    // Rounded down to whole words, so that none is split between two pieces. With words of 1, 2, 4
    // or 8 bytes it stays 16777216.
    const size_t      piece = kChunkSize - kChunkSize % wordSize;
    std::vector<char> copy(std::min(bytes, piece));
    const char *      in = static_cast<const char *>(buffer);
    // Stops at the first failed write. 40000000 bytes go out as two full pieces and one of
    // 6445568.
    for (size_t done = 0; written && done < bytes; done += piece)
    {
      const size_t n = std::min(piece, bytes - done);
      std::memcpy(copy.data(), in + done, n);
      DispatchComponent(m_ComponentType, [&](auto tag) {
        SwapToOrder<typename decltype(tag)::type>(copy.data(), n / wordSize, order);
      });
      written = WriteExactly(m_File, copy.data(), n);
    }
  }
  // The first failure's reason: a write, or the close that writes what
  // zlib still holds.
  int error = written ? 0 : errno;
  // Close stands first in the condition, so it runs after a failed write too. Its own error counts
  // only when the writes succeeded, and errno was saved before because closing may change it.
  if (!closer.Close() && written)
  {
    error = errno;
    written = false;
  }
  if (!written)
    RaiseWriteFailure("Error: bad number of bytes written.", m_FileName, error, __LINE__);
}

// The lambda keeps only the address of the typeid object, which lives as long as the program, so
// the returned reference stays valid.
const std::type_info &
KestraneImageIO::GetComponentElementTypeInfo() const
{
  const std::type_info * info = nullptr;
  if (DispatchComponent(m_ComponentType, [&](auto tag) { info = &typeid(typename decltype(tag)::type); }))
    return *info;
  // Unhandled values numbered after DOUBLE get this message, the remaining ones the next.
  if (static_cast<int>(m_ComponentType) > static_cast<int>(IOComponentEnum::DOUBLE))
    itkExceptionMacro(<< "Invalid type: " << static_cast<int>(m_ComponentType));
  itkExceptionMacro(<< "Unknown pixel type: " << static_cast<int>(m_ComponentType));
}

void
KestraneImageIO::PrintSelf(std::ostream & os, Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << "LOCAL PARAMETERS" << std::endl;
  // The header's length in blocks of 256 bytes.
  os << indent << "hdr=" << m_HeaderBlocks << std::endl;
  os << "GLOBAL PARAMETERS" << std::endl;
  os << indent << "ByteOrder=" << static_cast<int>(m_ByteOrder) << std::endl;
  os << indent << "PixelType " << static_cast<int>(m_PixelType) << std::endl;
}

} // namespace itk
