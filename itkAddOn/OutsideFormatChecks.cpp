#include "itkAddOn/OutsideFormatChecks.h"

#include <itkMacro.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include <sys/stat.h>

// libjpeg's header needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace lumivex
{

namespace
{

[[noreturn]] void
Refuse(const std::string &description)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, description, "OutsideImageFile");
}

uint64_t
FileSize(const std::string &path)
{
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    Refuse(path + " cannot be opened for reading");
  return static_cast<uint64_t>(info.st_size);
}

// A file's bytes read at offsets, in the byte order it states.
class Bytes
{
public:
  bool bigEndian = false;

  explicit Bytes(const std::string &path)
    : m_In(path, std::ios::binary)
    , m_Size(FileSize(path))
  {
    if (!m_In)
      Refuse(path + " cannot be opened for reading");
  }

  uint64_t
  Size() const
  {
    return m_Size;
  }

  // False when the bytes asked for do not all lie within the file.
  bool
  Read(uint64_t at, void *to, std::size_t count)
  {
    if (at > m_Size || count > m_Size - at)
      return false;
    m_In.clear();
    m_In.seekg(static_cast<std::streamoff>(at));
    m_In.read(static_cast<char *>(to), static_cast<std::streamsize>(count));
    return m_In.gcount() == static_cast<std::streamsize>(count);
  }

  // An unsigned number of `width` bytes (1, 2, 4 or 8).
  bool
  Number(uint64_t at, unsigned width, uint64_t &value)
  {
    uint8_t bytes[8];
    if (width > 8 || !Read(at, bytes, width))
      return false;
    value = 0;
    for (unsigned i = 0; i < width; ++i)
      value |= uint64_t(bytes[bigEndian ? width - 1 - i : i]) << (8 * i);
    return true;
  }

private:
  std::ifstream m_In;
  uint64_t      m_Size;
};

// libjpeg reports errors by its error_exit, which must not return; the
// default one ends the process.  Ours jumps back to the check, and takes
// the warnings of data ending early for errors: the library goes on with
// grey in place of what it lacks.
struct JpegTrial
{
  jpeg_error_mgr       mgr;
  std::jmp_buf         jump;
  char                 message[JMSG_LENGTH_MAX] = "";
  bool                 endsEarly = false;
  std::vector<JSAMPLE> row;
};

void
JpegError(j_common_ptr info)
{
  auto *trial = reinterpret_cast<JpegTrial *>(info->err);
  (*info->err->format_message)(info, trial->message);
  std::longjmp(trial->jump, 1);
}

void
JpegMessage(j_common_ptr info, int level)
{
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
  {
    reinterpret_cast<JpegTrial *>(info->err)->endsEarly = true;
    JpegError(info);
  }
}

} // namespace

void
CheckJpegFile(const std::string &path)
{
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (!file)
    Refuse(path + " cannot be opened for reading");
  // On the heap: what changes after the jump point must not be a local.
  const std::unique_ptr<JpegTrial>              trial(new JpegTrial);
  const std::unique_ptr<jpeg_decompress_struct> info(new jpeg_decompress_struct);
  info->err = jpeg_std_error(&trial->mgr);
  trial->mgr.error_exit = JpegError;
  trial->mgr.emit_message = JpegMessage;
  if (setjmp(trial->jump))
  {
    jpeg_destroy_decompress(info.get());
    std::fclose(file);
    Refuse(path + (trial->endsEarly ? " is incomplete: " : " is not a readable JPEG image: ") + trial->message);
  }
  jpeg_create_decompress(info.get());
  // A progressive image keeps all its coefficients: a header that states
  // more than a gigabyte of them is refused, not allocated.
  info->mem->max_memory_to_use = 1L << 30;
  jpeg_stdio_src(info.get(), file);
  jpeg_read_header(info.get(), TRUE);
  jpeg_start_decompress(info.get());
  trial->row.resize(std::size_t(info->output_width) * std::size_t(info->output_components));
  JSAMPROW rows[1] = { trial->row.data() };
  while (info->output_scanline < info->output_height)
    jpeg_read_scanlines(info.get(), rows, 1);
  jpeg_finish_decompress(info.get());
  jpeg_destroy_decompress(info.get());
  std::fclose(file);
}

void
CheckTiffFile(const std::string &path)
{
  Bytes   bytes(path);
  uint8_t order[2];
  if (!bytes.Read(0, order, 2))
    return;
  bytes.bigEndian = order[0] == 'M';
  uint64_t magic = 0, offset = 0;
  // BigTIFF (43) and what is no TIFF file are left to the IO.
  if (!bytes.Number(2, 2, magic) || magic != 42 || !bytes.Number(4, 4, offset))
    return;
  const std::string cut = path + " is incomplete: ";
  std::set<uint64_t> seen;
  // Pages may list the same bytes again and again: the walk reads no more
  // strip places than the file has bytes, and leaves the rest to the IO.
  uint64_t budget = bytes.Size();
  for (unsigned page = 1; offset != 0; ++page)
  {
    const std::string which = "its page " + std::to_string(page);
    uint64_t          entries = 0;
    if (!bytes.Number(offset, 2, entries) || offset + 2 + 12 * entries + 4 > bytes.Size())
      Refuse(cut + which + " lies beyond the end of the file");
    if (!seen.insert(offset).second)
      Refuse(path + " is not a readable TIFF image: its pages follow each other in a loop");
    // The places and byte counts of its strips or tiles.
    std::vector<uint64_t> places, counts;
    for (uint64_t e = 0; e < entries; ++e)
    {
      const uint64_t at = offset + 2 + 12 * e;
      uint64_t       tag = 0, type = 0, count = 0;
      bytes.Number(at, 2, tag);
      bytes.Number(at + 2, 2, type);
      bytes.Number(at + 4, 4, count);
      // ITK's IO copies the 20 characters a DateTime has by the format
      // from the library's copy of the text, whatever its length.
      if (tag == 306 && type == 2 && count < 20)
        Refuse(path + " is not a readable TIFF image: " + which + " gives a DateTime shorter than 20 characters");
      if (tag != 273 && tag != 279 && tag != 324 && tag != 325)
        continue;
      // SHORT or LONG values, in the entry when they fit in 4 bytes.
      const unsigned width = type == 3 ? 2 : type == 4 ? 4 : 0;
      if (width == 0)
        continue;
      uint64_t from = at + 8;
      if (count * width > 4 && !bytes.Number(at + 8, 4, from))
        continue;
      if (count > bytes.Size() / width || from + count * width > bytes.Size())
        Refuse(cut + which + " lists more strips than the file holds");
      if (count > budget)
        return;
      budget -= count;
      std::vector<uint8_t> raw(count * width);
      bytes.Read(from, raw.data(), raw.size());
      std::vector<uint64_t> &values = (tag == 273 || tag == 324) ? places : counts;
      values.assign(count, 0);
      for (uint64_t i = 0; i < count; ++i)
        for (unsigned b = 0; b < width; ++b)
          values[i] |= uint64_t(raw[i * width + (bytes.bigEndian ? width - 1 - b : b)]) << (8 * b);
    }
    for (std::size_t i = 0; i < std::min(places.size(), counts.size()); ++i)
      if (places[i] > bytes.Size() || counts[i] > bytes.Size() - places[i])
        Refuse(cut + which + " holds image data beyond the end of the file");
    if (!bytes.Number(offset + 2 + 12 * entries, 4, offset))
      Refuse(cut + which + " lies beyond the end of the file");
  }
}

void
CheckBmpFile(const std::string &path)
{
  Bytes    bytes(path);
  uint64_t dataAt = 0, headerSize = 0, width = 0, height = 0, bits = 0, compression = 0;
  if (!bytes.Number(10, 4, dataAt) || !bytes.Number(14, 4, headerSize))
    Refuse(path + " is incomplete: its header is cut short");
  bool ok = true;
  if (headerSize == 12)
    ok = bytes.Number(18, 2, width) && bytes.Number(20, 2, height) && bytes.Number(24, 2, bits);
  else
    ok = bytes.Number(18, 4, width) && bytes.Number(22, 4, height) && bytes.Number(28, 2, bits) &&
         bytes.Number(30, 4, compression);
  if (!ok)
    Refuse(path + " is incomplete: its header is cut short");
  // Rows stored top down have a negative height.
  const int64_t  signedWidth = int32_t(uint32_t(width)), signedHeight = int32_t(uint32_t(height));
  const uint64_t columns = headerSize == 12 ? width : uint64_t(std::max<int64_t>(0, signedWidth));
  const uint64_t rows = headerSize == 12 ? height : uint64_t(signedHeight < 0 ? -signedHeight : signedHeight);
  if (columns == 0 || rows == 0 || bits == 0 || bits > 32)
    return;
  const std::string cut = path + " is incomplete: ";
  if (compression == 0 || compression == 3)
  {
    // Each row padded to 4 bytes.
    const uint64_t rowBytes = (columns * bits + 31) / 32 * 4;
    if (dataAt > bytes.Size() || rows > (bytes.Size() - dataAt) / rowBytes)
      Refuse(cut + "its rows end before the " + std::to_string(rows) + " its header states");
    return;
  }
  if (compression != 1 && compression != 2)
    return;
  // Run-length data: pairs of a count and a value, or of 0 and an escape.
  const bool eightBits = compression == 1;
  uint64_t   at = dataAt, x = 0, y = 0;
  const auto leaves = [&] {
    Refuse(path + " is not a readable BMP image: its run-length data leaves the image");
  };
  for (;;)
  {
    uint8_t pair[2];
    if (!bytes.Read(at, pair, 2))
    {
      if (y >= rows)
        return;
      Refuse(cut + "its run-length data ends before its end-of-image mark");
    }
    at += 2;
    if (pair[0] > 0)
    {
      x += pair[0];
      if (x > columns || y >= rows)
        leaves();
      continue;
    }
    if (pair[1] == 0) // end of row
    {
      x = 0;
      ++y;
    }
    else if (pair[1] == 1) // end of image
      return;
    else if (pair[1] == 2) // move right and up
    {
      uint8_t move[2];
      if (!bytes.Read(at, move, 2))
        Refuse(cut + "its run-length data ends before its end-of-image mark");
      at += 2;
      x += move[0];
      y += move[1];
      if (x > columns || y > rows)
        leaves();
    }
    else // pair[1] pixels as they are, padded to 2 bytes
    {
      const uint64_t count = pair[1];
      x += count;
      if (x > columns || y >= rows)
        leaves();
      const uint64_t length = eightBits ? count : (count + 1) / 2;
      at += (length + 1) / 2 * 2;
    }
  }
}

bool
CheckJpegOrTiffByContent(const std::string &path)
{
  uint8_t       head[4] = {};
  // JPEG: its start-of-image mark, all the JPEG IO looks for before it
  // decodes the header.
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char *>(head), sizeof head);
  const std::streamsize got = in.gcount();
  if (got >= 2 && head[0] == 0xff && head[1] == 0xd8)
  {
    CheckJpegFile(path);
    return true;
  }
  if (got < 4)
    return false;
  if ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
      (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))
  {
    CheckTiffFile(path);
    return true;
  }
  return false;
}

} // namespace lumivex
