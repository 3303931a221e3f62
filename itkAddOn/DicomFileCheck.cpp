#include "itkAddOn/DicomFileCheck.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivex
{
namespace
{

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr int      kMaxDepth = 24;                     // nesting of sequences
constexpr uint64_t kMaxInflated = uint64_t(1) << 30;   // bound of a deflated data set
constexpr uint64_t kMaxInflateRatio = 1024;            // and of its expansion

// Random access to the bytes being checked; reads past the end fail.
class Source
{
public:
  explicit Source(uint64_t size)
    : m_Size(size)
  {}
  virtual ~Source() = default;
  uint64_t
  Size() const
  {
    return m_Size;
  }
  // Copies n bytes at offset into out; false past the end or on a read error.
  bool
  Read(uint64_t offset, std::size_t n, uint8_t *out)
  {
    if (offset > m_Size || n > m_Size - offset)
      return false;
    return n == 0 || Copy(offset, n, out);
  }

protected:
  virtual bool
  Copy(uint64_t offset, std::size_t n, uint8_t *out) = 0;
  uint64_t m_Size;
};

class MemorySource : public Source
{
public:
  MemorySource(const uint8_t *bytes, std::size_t size)
    : Source(size)
    , m_Bytes(bytes)
  {}

protected:
  bool
  Copy(uint64_t offset, std::size_t n, uint8_t *out) override
  {
    std::memcpy(out, m_Bytes + offset, n);
    return true;
  }

private:
  const uint8_t *m_Bytes;
};

// Reads through one cached window, so that the many small header reads of a
// walk cost one system call per window and long values are skipped unread.
class FileSource : public Source
{
public:
  FileSource(int fd, uint64_t size)
    : Source(size)
    , m_Fd(fd)
  {}

protected:
  bool
  Copy(uint64_t offset, std::size_t n, uint8_t *out) override
  {
    while (n > 0)
    {
      if (offset < m_WindowStart || offset >= m_WindowStart + m_WindowSize)
      {
        if (!Fill(offset))
          return false;
      }
      const std::size_t inWindow = static_cast<std::size_t>(m_WindowStart + m_WindowSize - offset);
      const std::size_t take = std::min(n, inWindow);
      std::memcpy(out, m_Window.data() + (offset - m_WindowStart), take);
      out += take;
      offset += take;
      n -= take;
    }
    return true;
  }

private:
  bool
  Fill(uint64_t offset)
  {
    m_Window.resize(kWindow);
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kWindow, m_Size - offset));
    std::size_t got = 0;
    while (got < want)
    {
      const ssize_t r = ::pread(m_Fd, m_Window.data() + got, want - got, static_cast<off_t>(offset + got));
      if (r <= 0)
        return false; // the file shrank or cannot be read
      got += static_cast<std::size_t>(r);
    }
    m_WindowStart = offset;
    m_WindowSize = got;
    return got > 0;
  }

  static constexpr std::size_t kWindow = 64 * 1024;
  int                          m_Fd;
  std::vector<uint8_t>         m_Window;
  uint64_t                     m_WindowStart = 0;
  uint64_t                     m_WindowSize = 0;
};

bool
IsKnownVR(const char vr[2])
{
  static const char *const known[] = { "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                       "LT", "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ",
                                       "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV" };
  for (const char *k : known)
    if (vr[0] == k[0] && vr[1] == k[1])
      return true;
  return false;
}

// Value representations whose length is coded on 32 bits after two reserved bytes.
bool
IsLongVR(const char vr[2])
{
  static const char *const longs[] = { "OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV" };
  for (const char *k : longs)
    if (vr[0] == k[0] && vr[1] == k[1])
      return true;
  return false;
}

// Image attributes that the DICOM library's image reader takes with a
// fixed value representation, stopping on an assertion when an explicit VR
// data set gives another one (UN excepted, which it reads as unknown).
struct ImageAttribute
{
  uint16_t    group, element;
  const char *vr;
};
constexpr ImageAttribute kImageAttributes[] = {
  { 0x0008, 0x0016, "UI" }, { 0x0018, 0x0050, "DS" }, { 0x0018, 0x0088, "DS" }, { 0x0018, 0x1164, "DS" },
  { 0x0018, 0x2010, "DS" }, { 0x0020, 0x0032, "DS" }, { 0x0020, 0x0035, "DS" }, { 0x0020, 0x0037, "DS" },
  { 0x0028, 0x0002, "US" }, { 0x0028, 0x0004, "CS" }, { 0x0028, 0x0006, "US" }, { 0x0028, 0x0008, "IS" },
  { 0x0028, 0x0009, "AT" }, { 0x0028, 0x0010, "US" }, { 0x0028, 0x0011, "US" }, { 0x0028, 0x0030, "DS" },
  { 0x0028, 0x0034, "IS" }, { 0x0028, 0x0100, "US" }, { 0x0028, 0x0101, "US" }, { 0x0028, 0x0102, "US" },
  { 0x0028, 0x0103, "US" }, { 0x0028, 0x1052, "DS" }, { 0x0028, 0x1053, "DS" }, { 0x3004, 0x000C, "DS" },
};

// The VR the image reader expects of this attribute, or null.
const char *
ExpectedImageVR(uint16_t group, uint16_t element)
{
  for (const ImageAttribute &a : kImageAttributes)
    if (a.group == group && a.element == element)
      return a.vr;
  return nullptr;
}

struct Encoding
{
  bool explicitVR = true;
  bool bigEndian = false;
};

class Walker
{
public:
  Walker(Source &source, DicomFileCheck &result)
    : m_Source(source)
    , m_Result(result)
  {}

  // Walks the elements of a data set from pos: up to end, or up to an item
  // delimiter when untilDelimiter.  On success pos is past what was walked.
  bool
  DataSet(uint64_t &pos, uint64_t end, Encoding enc, bool untilDelimiter, int depth)
  {
    if (depth > kMaxDepth)
      return Fail("sequences nested too deeply");
    bool afterPixelData = false;
    while (pos < end)
    {
      // Scanners and archives pad files after their pixel data: zero bytes
      // after the top level's Pixel Data end the data set, as other readers
      // take them.  Nowhere else: the DICOM library stops on an assertion
      // when it reads zeros or other stray bytes as an element there.
      const bool padded = afterPixelData;
      if (padded && end - pos < 8 && AllZero(pos, end))
        return EndAtPadding(pos, end);
      uint8_t head[12];
      if (end - pos < 8 || !m_Source.Read(pos, 8, head))
        return Fail("element header cut short at offset " + std::to_string(pos));
      if (padded && std::all_of(head, head + 8, [](uint8_t b) { return b == 0; }) && AllZero(pos + 8, end))
        return EndAtPadding(pos, end);
      const uint16_t group = U16(head, enc);
      const uint16_t element = U16(head + 2, enc);
      if (group == 0xFFFE)
      {
        const uint32_t length = U32(head + 4, enc);
        if (untilDelimiter && element == 0xE00D && length == 0)
        {
          pos += 8;
          return true;
        }
        return Fail("unexpected item tag in a data set at offset " + std::to_string(pos));
      }
      char     vr[2] = { 0, 0 };
      uint32_t length = 0;
      uint64_t headerSize = 8;
      if (enc.explicitVR)
      {
        vr[0] = static_cast<char>(head[4]);
        vr[1] = static_cast<char>(head[5]);
        if (!IsKnownVR(vr))
          return Fail("invalid value representation at offset " + std::to_string(pos));
        const char *expected = ExpectedImageVR(group, element);
        if (expected && !(vr[0] == expected[0] && vr[1] == expected[1]) && !(vr[0] == 'U' && vr[1] == 'N'))
          return Fail("element (" + Hex(group) + "," + Hex(element) + ") has value representation " +
                      std::string(vr, 2) + " where " + expected + " is expected");
        if (IsLongVR(vr))
        {
          if (end - pos < 12 || !m_Source.Read(pos, 12, head))
            return Fail("element header cut short at offset " + std::to_string(pos));
          length = U32(head + 8, enc);
          headerSize = 12;
        }
        else
          length = U16(head + 6, enc);
      }
      else
        length = U32(head + 4, enc);
      pos += headerSize;

      const bool pixelData = group == 0x7FE0 && element == 0x0010;
      afterPixelData = pixelData && depth == 0;
      if (pixelData && depth == 0)
      {
        m_Result.hasPixelData = true;
        m_Result.pixelDataValueOffset = pos;
        m_Result.encapsulated = length == kUndefinedLength;
        m_Result.pixelDataLength = length == kUndefinedLength ? 0 : length;
      }
      if (length == kUndefinedLength)
      {
        if (pixelData)
        {
          if (!Fragments(pos, end, enc, depth == 0))
            return false;
        }
        else if (!enc.explicitVR || (vr[0] == 'S' && vr[1] == 'Q'))
        {
          if (!Sequence(pos, end, enc, true, depth + 1))
            return false;
        }
        else if (vr[0] == 'U' && vr[1] == 'N')
        {
          // Undefined-length UN holds an implicit little-endian sequence.
          if (!Sequence(pos, end, Encoding{ false, false }, true, depth + 1))
            return false;
        }
        else
          return Fail("undefined length on a value that is not a sequence");
        continue;
      }
      if (length > end - pos)
        return Fail("element (" + Hex(group) + "," + Hex(element) + ") of " + std::to_string(length) +
                    " bytes runs past the end at offset " + std::to_string(pos));
      const uint64_t valueEnd = pos + length;
      const bool     sq = enc.explicitVR && vr[0] == 'S' && vr[1] == 'Q';
      const bool     un = enc.explicitVR && vr[0] == 'U' && vr[1] == 'N';
      if (sq)
      {
        if (!Sequence(pos, valueEnd, enc, false, depth + 1))
          return false;
      }
      else if ((!enc.explicitVR || un) && length >= 8 && StartsWithItem(pos, enc))
      {
        // The DICOM library reads such a value as a sequence: check it as one.
        const Encoding inner = un ? Encoding{ false, false } : enc;
        if (!Sequence(pos, valueEnd, inner, false, depth + 1))
          return false;
      }
      pos = valueEnd;
    }
    if (untilDelimiter)
      return Fail("item without its delimiter");
    return true;
  }

  const std::string &
  Error() const
  {
    return m_Result.error;
  }

  bool
  Fail(const std::string &why)
  {
    if (m_Result.error.empty())
      m_Result.error = why;
    return false;
  }

  static uint16_t
  U16(const uint8_t *p, Encoding enc)
  {
    return enc.bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }
  static uint32_t
  U32(const uint8_t *p, Encoding enc)
  {
    return enc.bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                         : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
  static std::string
  Hex(uint16_t v)
  {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
  }

private:
  // The top-level data set ends at pos; zeros follow up to end.
  bool
  EndAtPadding(uint64_t &pos, uint64_t end)
  {
    m_Result.padded = true;
    m_Result.dataSetEnd = pos;
    pos = end;
    return true;
  }

  bool
  AllZero(uint64_t pos, uint64_t end)
  {
    uint8_t chunk[4096];
    while (pos < end)
    {
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(sizeof chunk, end - pos));
      if (!m_Source.Read(pos, n, chunk))
        return false;
      if (std::any_of(chunk, chunk + n, [](uint8_t b) { return b != 0; }))
        return false;
      pos += n;
    }
    return true;
  }

  bool
  StartsWithItem(uint64_t pos, Encoding enc)
  {
    uint8_t head[4];
    return m_Source.Read(pos, 4, head) && U16(head, enc) == 0xFFFE && U16(head + 2, enc) == 0xE000;
  }

  // Items of a sequence, up to end (defined length) or its delimiter.
  bool
  Sequence(uint64_t &pos, uint64_t end, Encoding enc, bool undefined, int depth)
  {
    if (depth > kMaxDepth)
      return Fail("sequences nested too deeply");
    while (pos < end)
    {
      uint8_t head[8];
      if (end - pos < 8 || !m_Source.Read(pos, 8, head))
        return Fail("item header cut short at offset " + std::to_string(pos));
      const uint16_t group = U16(head, enc);
      const uint16_t element = U16(head + 2, enc);
      const uint32_t length = U32(head + 4, enc);
      pos += 8;
      if (group == 0xFFFE && element == 0xE0DD && undefined)
        return length == 0 ? true : Fail("sequence delimiter with a length");
      if (group != 0xFFFE || element != 0xE000)
        return Fail("sequence holds something other than items at offset " + std::to_string(pos - 8));
      if (length == kUndefinedLength)
      {
        if (!DataSet(pos, end, enc, true, depth + 1))
          return false;
      }
      else
      {
        if (length > end - pos)
          return Fail("item runs past the end of its sequence at offset " + std::to_string(pos - 8));
        const uint64_t itemEnd = pos + length;
        if (!DataSet(pos, itemEnd, enc, false, depth + 1))
          return false;
        pos = itemEnd;
      }
    }
    if (undefined)
      return Fail("sequence without its delimiter");
    return true;
  }

  // Encapsulated pixel data: items of defined length up to the sequence delimiter.
  bool
  Fragments(uint64_t &pos, uint64_t end, Encoding enc, bool record)
  {
    while (true)
    {
      uint8_t head[8];
      if (end - pos < 8 || !m_Source.Read(pos, 8, head))
        return Fail("pixel data fragments cut short at offset " + std::to_string(pos));
      const uint16_t group = U16(head, enc);
      const uint16_t element = U16(head + 2, enc);
      const uint32_t length = U32(head + 4, enc);
      pos += 8;
      if (group == 0xFFFE && element == 0xE0DD)
        return length == 0 ? true : Fail("pixel data delimiter with a length");
      if (group != 0xFFFE || element != 0xE000 || length == kUndefinedLength)
        return Fail("pixel data holds something other than fragments");
      if (length > end - pos)
        return Fail("pixel data fragment runs past the end of the file");
      if (record)
        m_Result.fragments.emplace_back(pos, length);
      pos += length;
    }
  }

  Source         &m_Source;
  DicomFileCheck &m_Result;
};

std::string
TrimUid(std::string uid)
{
  while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
    uid.pop_back();
  return uid;
}

// Guesses the encoding of a data set without meta information from its first
// element, as the DICOM library does.
bool
GuessEncoding(Source &source, uint64_t pos, Encoding &enc)
{
  uint8_t head[6];
  if (!source.Read(pos, 6, head))
    return false;
  const uint16_t littleGroup = uint16_t(head[1] << 8 | head[0]);
  const uint16_t bigGroup = uint16_t(head[0] << 8 | head[1]);
  const char     vr[2] = { static_cast<char>(head[4]), static_cast<char>(head[5]) };
  if (littleGroup == 0x0008 || littleGroup == 0x0002)
    enc.bigEndian = false;
  else if (bigGroup == 0x0008 || bigGroup == 0x0002)
    enc.bigEndian = true;
  else
    return false;
  enc.explicitVR = IsKnownVR(vr);
  return true;
}

// The most a deflated data set of inSize bytes may inflate to: fixed bounds
// on its size and on its expansion.
uint64_t
InflateBound(uint64_t inSize)
{
  return std::min<uint64_t>(kMaxInflated, std::max<uint64_t>(inSize, 1) * kMaxInflateRatio);
}

// Inflates the raw deflate stream of the remaining bytes from pos, reading
// them in bounded windows.  The stream must end below limit bytes; with
// stopAt, inflating stops once that many bytes are out (the rest of the
// stream is neither read nor checked) and out holds exactly them.
bool
Inflate(Source &source, uint64_t pos, std::vector<uint8_t> &out, std::string &error, uint64_t limit,
        uint64_t stopAt = std::numeric_limits<uint64_t>::max())
{
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
  {
    error = "cannot start inflating";
    return false;
  }
  std::vector<uint8_t> in(std::size_t(1) << 20);
  int                  status = Z_OK;
  while (status == Z_OK && out.size() < stopAt)
  {
    if (zs.avail_in == 0 && pos < source.Size())
    {
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(in.size(), source.Size() - pos));
      if (!source.Read(pos, n, in.data()))
      {
        inflateEnd(&zs);
        error = "cannot read the deflated data set";
        return false;
      }
      pos += n;
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(n);
    }
    if (out.size() >= limit)
    {
      inflateEnd(&zs);
      error = "deflated data set expands beyond its bound";
      return false;
    }
    const std::size_t before = out.size();
    const uint64_t    room = std::min(limit, stopAt) - before;
    const std::size_t grow = static_cast<std::size_t>(std::min<uint64_t>(room, 1 << 20));
    out.resize(before + grow);
    zs.next_out = out.data() + before;
    zs.avail_out = static_cast<uInt>(grow);
    status = inflate(&zs, Z_NO_FLUSH);
    out.resize(before + (grow - zs.avail_out));
    if (status == Z_BUF_ERROR && zs.avail_in == 0 && pos >= source.Size())
      break; // input ended without an end marker
    if (status == Z_BUF_ERROR)
      status = Z_OK; // more input or more room
  }
  inflateEnd(&zs);
  if (out.size() >= stopAt && (status == Z_OK || status == Z_STREAM_END))
    return true;
  if (status != Z_STREAM_END)
  {
    error = "deflated data set is damaged";
    return false;
  }
  return true;
}

// inflatedLimit: when not 0, the bound of a deflated data set in place of
// the fixed ones (a copy whose data set's length is known).
DicomFileCheck
Check(Source &source, uint64_t inflatedLimit = 0)
{
  DicomFileCheck result;
  Walker         walker(source, result);
  const uint64_t size = source.Size();
  uint64_t       pos = 0;
  uint8_t        magic[4];
  Encoding       dataEnc;
  bool           haveSyntax = false;

  const bool preamble = size >= 132 && source.Read(128, 4, magic) && std::memcmp(magic, "DICM", 4) == 0;
  if (preamble)
    pos = 132;
  uint8_t head[12];
  const bool metaGroup = source.Read(pos, 2, head) && head[0] == 0x02 && head[1] == 0x00;
  if (!preamble && !metaGroup)
  {
    if (!GuessEncoding(source, pos, dataEnc))
    {
      result.error = "not a DICOM file (no preamble, no meta group, no data set found)";
      return result;
    }
  }
  else if (metaGroup)
  {
    // The meta group: explicit little endian, group 0002, optionally opened
    // by its group length, which must then match its elements exactly.
    const Encoding metaEnc{ true, false };
    uint64_t       metaEnd = 0;
    bool           haveLength = false;
    if (source.Read(pos, 12, head) && Walker::U16(head + 2, metaEnc) == 0x0000 && head[4] == 'U' &&
        head[5] == 'L' && Walker::U16(head + 6, metaEnc) == 4)
    {
      const uint32_t groupLength = Walker::U32(head + 8, metaEnc);
      if (groupLength > size - pos - 12)
      {
        result.error = "meta group length runs past the end of the file";
        return result;
      }
      haveLength = true;
      metaEnd = pos + 12 + groupLength;
      pos += 12;
    }
    while (true)
    {
      // A stated length that ends the group early: the DICOM library reads
      // on while the elements are of group 0002, and so does the walk, so
      // that a file that ends with them is known for one without a data set.
      if (haveLength && pos == metaEnd)
        haveLength = false;
      if (!source.Read(pos, 8, head))
      {
        if (haveLength)
        {
          result.error = "meta group cut short";
          return result;
        }
        break;
      }
      if (Walker::U16(head, metaEnc) != 0x0002)
      {
        if (haveLength)
        {
          result.error = "meta group ends before its stated length";
          return result;
        }
        break;
      }
      const uint16_t element = Walker::U16(head + 2, metaEnc);
      const char     vr[2] = { static_cast<char>(head[4]), static_cast<char>(head[5]) };
      if (!IsKnownVR(vr) || (vr[0] == 'S' && vr[1] == 'Q'))
      {
        result.error = "invalid element in the meta group";
        return result;
      }
      uint64_t header = 8;
      uint32_t length = Walker::U16(head + 6, metaEnc);
      if (IsLongVR(vr))
      {
        if (!source.Read(pos, 12, head))
        {
          result.error = "meta group cut short";
          return result;
        }
        length = Walker::U32(head + 8, metaEnc);
        header = 12;
      }
      const uint64_t limit = haveLength ? metaEnd : size;
      if (pos + header > limit || length > limit - pos - header)
      {
        result.error = haveLength ? "meta group elements disagree with its stated length"
                                  : "meta group element runs past the end of the file";
        return result;
      }
      if (element == 0x0010)
      {
        std::string syntax(length, '\0');
        if (length > 0 && !source.Read(pos + header, length, reinterpret_cast<uint8_t *>(&syntax[0])))
        {
          result.error = "meta group cut short";
          return result;
        }
        result.transferSyntax = TrimUid(syntax.substr(0, std::min<std::size_t>(syntax.size(), 64)));
        haveSyntax = true;
      }
      pos += header + length;
    }
    // The DICOM library stops on an assertion when the file ends with its
    // meta group, and such a file holds no image or header to import.
    if (pos >= size)
    {
      result.error = "no data set after the meta group";
      return result;
    }
    if (haveSyntax)
    {
      const std::string &ts = result.transferSyntax;
      if (ts == "1.2.840.10008.1.2")
        dataEnc = Encoding{ false, false };
      else if (ts == "1.2.840.10008.1.2.2")
        dataEnc = Encoding{ true, true };
      else
        dataEnc = Encoding{ true, false };
      result.deflated = ts == "1.2.840.10008.1.2.1.99";
    }
    else if (pos < size && !GuessEncoding(source, pos, dataEnc))
    {
      result.error = "no transfer syntax and no recognisable data set";
      return result;
    }
  }
  else
  {
    // Preamble, but the data set starts without meta information.
    if (!GuessEncoding(source, pos, dataEnc))
    {
      result.error = "no meta group and no recognisable data set after the preamble";
      return result;
    }
  }

  bool walked = false;
  result.dataSetOffset = pos;
  if (result.deflated)
  {
    std::vector<uint8_t> inflated;
    const uint64_t       limit = inflatedLimit > 0 ? inflatedLimit : InflateBound(size - pos);
    if (!Inflate(source, pos, inflated, result.error, limit))
      return result;
    MemorySource   memory(inflated.data(), inflated.size());
    Walker         inner(memory, result);
    uint64_t       at = 0;
    result.dataSetEnd = inflated.size();
    walked = inner.DataSet(at, inflated.size(), dataEnc, false, 0);
  }
  else
  {
    result.dataSetEnd = size;
    walked = walker.DataSet(pos, size, dataEnc, false, 0);
  }
  result.accepted = walked;
  return result;
}

// Deflates bytes as a raw deflate stream, as a deflated data set holds it.
bool
Deflate(const uint8_t *bytes, std::size_t size, std::vector<uint8_t> &out)
{
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  const std::size_t start = out.size();
  out.resize(start + deflateBound(&zs, static_cast<uLong>(size)));
  zs.next_in = const_cast<uint8_t *>(bytes);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = out.data() + start;
  zs.avail_out = static_cast<uInt>(out.size() - start);
  const int status = deflate(&zs, Z_FINISH);
  out.resize(start + zs.total_out);
  deflateEnd(&zs);
  return status == Z_STREAM_END;
}

} // namespace

DicomFileCheck
CheckDicomBytes(const uint8_t *bytes, std::size_t size)
{
  MemorySource source(bytes, size);
  return Check(source);
}

DicomFileCheck
CheckDicomFile(const std::string &path)
{
  DicomFileCheck result;
  // Non-blocking, so that a pipe put in place of a file cannot stall the scan.
  const int      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
  {
    result.error = "cannot open " + path;
    return result;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
  {
    ::close(fd);
    result.error = "not a regular file: " + path;
    return result;
  }
  FileSource source(fd, static_cast<uint64_t>(info.st_size));
  result = Check(source);
  ::close(fd);
  return result;
}

namespace
{

// The file may have changed since its check: the header bytes must walk
// as the check walked them, every element whole up to the Pixel Data's
// value, which they end before.
bool
WalkedAsChecked(const std::vector<uint8_t> &bytes, const DicomFileCheck &check, std::string &error)
{
  MemorySource         header(bytes.data(), bytes.size());
  const DicomFileCheck again = Check(header, check.deflated ? check.pixelDataValueOffset + 1 : 0);
  if (again.hasPixelData && again.pixelDataValueOffset == check.pixelDataValueOffset &&
      again.deflated == check.deflated && again.dataSetOffset == check.dataSetOffset)
    return true;
  error = "the file has changed since it was checked";
  return false;
}

// The header bytes of HeaderBytes from any source.
bool
SourceHeaderBytes(Source &source, const DicomFileCheck &check, std::vector<uint8_t> &bytes, std::string &error)
{
  bytes.clear();
  if (!check.hasPixelData || check.dataSetOffset > source.Size())
  {
    error = "no pixel data to read the header up to";
    return false;
  }
  if (!check.deflated)
  {
    if (check.pixelDataValueOffset > source.Size() || check.pixelDataValueOffset < check.dataSetOffset)
    {
      error = "the file has changed since it was checked";
      return false;
    }
    bytes.resize(static_cast<std::size_t>(check.pixelDataValueOffset));
    if (!source.Read(0, bytes.size(), bytes.data()))
    {
      error = "cannot read the header";
      return false;
    }
    return WalkedAsChecked(bytes, check, error);
  }
  std::vector<uint8_t> inflated;
  if (!Inflate(source, check.dataSetOffset, inflated, error, InflateBound(source.Size() - check.dataSetOffset),
               check.pixelDataValueOffset))
    return false;
  if (inflated.size() != check.pixelDataValueOffset)
  {
    error = "the deflated data set has changed since it was checked";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(check.dataSetOffset));
  if (!source.Read(0, bytes.size(), bytes.data()) || !Deflate(inflated.data(), inflated.size(), bytes))
  {
    error = "cannot read the header";
    return false;
  }
  return WalkedAsChecked(bytes, check, error);
}

} // namespace

bool
HeaderBytes(const uint8_t *data, std::size_t size, const DicomFileCheck &check, std::vector<uint8_t> &bytes,
            std::string &error)
{
  MemorySource source(data, size);
  return SourceHeaderBytes(source, check, bytes, error);
}

bool
ReadHeaderBytes(const std::string &path, const DicomFileCheck &check, std::vector<uint8_t> &bytes,
                std::string &error)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
  {
    if (fd >= 0)
      ::close(fd);
    error = "cannot read " + path;
    return false;
  }
  FileSource source(fd, static_cast<uint64_t>(info.st_size));
  const bool read = SourceHeaderBytes(source, check, bytes, error);
  ::close(fd);
  if (!read)
    error = path + ": " + error;
  return read;
}

bool
ReadWithoutPadding(const std::string &path, const DicomFileCheck &check, std::vector<uint8_t> &bytes,
                   std::string &error)
{
  bytes.clear();
  std::ifstream file(path, std::ios::binary);
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  const uint64_t       keep = check.padded ? (check.deflated ? check.dataSetOffset : check.dataSetEnd) : uint64_t(size);
  if (!file || size < 0 || keep > uint64_t(size) || check.dataSetOffset > keep)
  {
    error = "cannot read " + path;
    return false;
  }
  bytes.resize(static_cast<std::size_t>(keep));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
  {
    error = "cannot read " + path;
    return false;
  }
  if (check.deflated && check.padded)
  {
    // Inflated only as far as the data set goes: the padding after it is
    // neither needed nor kept.
    file.close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
      error = "cannot read " + path;
      return false;
    }
    FileSource           source(fd, static_cast<uint64_t>(size));
    std::vector<uint8_t> inflated;
    const bool inflatedWell = Inflate(source, check.dataSetOffset, inflated, error,
                                      InflateBound(uint64_t(size) - check.dataSetOffset), check.dataSetEnd);
    ::close(fd);
    if (!inflatedWell)
      return false;
    if (check.dataSetEnd != inflated.size())
    {
      error = "the deflated data set of " + path + " has changed";
      return false;
    }
    if (!Deflate(inflated.data(), inflated.size(), bytes))
    {
      error = "cannot deflate the data set of " + path + " again";
      return false;
    }
  }
  // The file may have changed since its check: the copy must stand alone.
  // A data set deflated again may shrink past the expansion bound of the
  // original: the copy's is bounded by the length known from the check.
  MemorySource         copy(bytes.data(), bytes.size());
  const DicomFileCheck again = Check(copy, check.deflated ? check.dataSetEnd + 1 : 0);
  if (!again.accepted || again.padded || again.hasPixelData != check.hasPixelData ||
      again.encapsulated != check.encapsulated || again.pixelDataLength != check.pixelDataLength ||
      (check.deflated && again.dataSetEnd != check.dataSetEnd))
  {
    error = path + " has changed since it was checked" + (again.accepted ? "" : ": " + again.error);
    return false;
  }
  return true;
}

UnpaddedCopies::~UnpaddedCopies()
{
  for (const int fd : m_Descriptors)
    ::close(fd);
}

namespace
{

// An anonymous file in memory; raises the soft limit of open descriptors to
// the hard one when a long series of padded slices reaches it.
int
MemoryFile(const std::string &label)
{
  int fd = ::memfd_create(label.c_str(), MFD_CLOEXEC);
  if (fd < 0 && errno == EMFILE)
  {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
      limit.rlim_cur = limit.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        fd = ::memfd_create(label.c_str(), MFD_CLOEXEC);
    }
  }
  return fd;
}

bool
WriteAll(int fd, const std::vector<uint8_t> &bytes)
{
  std::size_t done = 0;
  while (done < bytes.size())
  {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

bool
UnpaddedCopies::Add(const std::string &path, const DicomFileCheck &check, std::string &copy, std::string &error)
{
  std::vector<uint8_t> bytes;
  if (!ReadWithoutPadding(path, check, bytes, error))
    return false;
  // Named by its index only: the label is not a path, whatever the
  // original's name.
  const int fd = MemoryFile("lumivex-slice-" + std::to_string(m_Descriptors.size()));
  if (fd < 0)
  {
    error = "cannot make the copy of " + path + ": " + std::strerror(errno);
    return false;
  }
  m_Descriptors.push_back(fd);
  if (!WriteAll(fd, bytes))
  {
    error = "cannot copy " + path + ": " + std::strerror(errno);
    return false;
  }
  copy = "/proc/self/fd/" + std::to_string(fd);
  return true;
}

bool
ReadFrameCodestreams(const std::string &path, const DicomFileCheck &check, int frames, const char *kind,
                     std::vector<std::vector<uint8_t>> &streams, std::string &error)
{
  streams.clear();
  if (!check.encapsulated || check.fragments.size() < 2)
  {
    error = std::string("its ") + kind + " pixel data holds no fragment";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  // The first item is the basic offset table.
  const std::size_t pieces = check.fragments.size() - 1;
  const bool        perFrame = frames > 1 && pieces == static_cast<std::size_t>(frames);
  streams.resize(perFrame ? pieces : 1);
  for (std::size_t k = 1; k <= pieces; ++k)
  {
    std::vector<uint8_t> &out = streams[perFrame ? k - 1 : 0];
    const std::size_t     at = out.size();
    out.resize(at + check.fragments[k].second);
    file.seekg(static_cast<std::streamoff>(check.fragments[k].first));
    if (!file.read(reinterpret_cast<char *>(out.data() + at), check.fragments[k].second))
    {
      error = "its pixel data cannot be read";
      return false;
    }
  }
  return true;
}

} // namespace lumivex
