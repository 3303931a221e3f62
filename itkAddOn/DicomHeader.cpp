/*
 * Builds a DicomHeader from a file or a memory buffer by letting GDCM parse the elements ahead of
 * the Pixel Data and turning the kept ones into text. The entry points differ in where GDCM gets
 * its bytes: the file itself, the caller's buffer or, for padded input, a shortened copy. They all
 * end in ReadWith, which fills the record. Read and ReadBytes stop at a refused check before GDCM
 * sees a byte, while ReadUpToPixelData leaves that decision to its caller. What the record says of
 * the Pixel Data comes from the check, not from GDCM.
 */
#include "itkAddOn/DicomHeader.h"

#include "itkAddOn/DicomFileCheck.h"
#include "itkAddOn/DicomTag.h"

#include <gdcmDataElement.h>
#include <gdcmDataSet.h>
#include <gdcmDict.h>
#include <gdcmDictEntry.h>
#include <gdcmDicts.h>
#include <gdcmFile.h>
#include <gdcmGlobal.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmVR.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <locale>
#include <set>
#include <sstream>

namespace lumivex
{

const char *const DicomHeader::Unfound = "gdcm::Unfound";
const char *const DicomHeader::BinaryValue = "gdcm::Binary data";

namespace
{

// Puts the group in the high half, so that numeric order is tag order: (0028,0010) becomes
// 0x00280010. ReadWith splits the key again with a shift and a mask.
uint32_t
TagKey(uint16_t group, uint16_t element)
{
  return uint32_t(group) << 16 | element;
}

// The tags a record keeps: those of the attribute dictionary.
const std::vector<uint32_t> &
KeptTags()
{
  // Built once, on the first call, and then shared by every lookup.
  static const std::vector<uint32_t> tags = [] {
    std::vector<uint32_t> t;
    for (unsigned int i = 0; i < DicomDictionarySize; ++i)
    {
      const DicomTag row = GetDicomDictionaryTag(i);
      t.push_back(TagKey(row.group, row.element));
    }
    // IsKept searches by halving, which gives wrong answers on an unsorted list.
    std::sort(t.begin(), t.end());
    return t;
  }();
  return tags;
}

bool
IsKept(uint32_t tag)
{
  const std::vector<uint32_t> &tags = KeptTags();
  return std::binary_search(tags.begin(), tags.end(), tag);
}

// Assembles the value from its last byte down, so the result does not depend on the host's byte
// order: bytes 34 12 give 0x12, then 0x1234. The memcpy calls allow p to be unaligned and carry
// the bit pattern over to signed and floating types. T must be 2, 4 or 8 bytes wide, as the last
// branch copies 8.
template <typename T>
T
LittleEndian(const char *p)
{
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, p, sizeof(T));
  uint64_t v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;)
    v = v << 8 | bytes[i];
  T out;
  if constexpr (sizeof(T) == 2)
  {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(&out, &w, 2);
  }
  else if constexpr (sizeof(T) == 4)
  {
    const uint32_t w = static_cast<uint32_t>(v);
    std::memcpy(&out, &w, 4);
  }
  else
    std::memcpy(&out, &v, 8);
  return out;
}

// Bytes at the end that do not fill a whole T are dropped: 5 bytes read as uint16_t give two
// numbers.
template <typename T>
std::string
Numbers(const char *p, std::size_t length)
{
  std::ostringstream text;
  // Keeps a global locale from adding digit grouping or a decimal comma to the text.
  text.imbue(std::locale::classic());
  for (std::size_t at = 0; at + sizeof(T) <= length; at += sizeof(T))
  {
    if (at > 0)
      text << '\\';
    const T v = LittleEndian<T>(p + at);
    if constexpr (std::is_floating_point<T>::value)
      text << v;
    else
      text << +v;
  }
  return text.str();
}

// Each tag is two 16-bit words, group first: bytes 28 00 10 00 become (0028,0010). A remainder
// shorter than 4 bytes is ignored.
std::string
Attributes(const char *p, std::size_t length)
{
  std::string text;
  for (std::size_t at = 0; at + 4 <= length; at += 4)
  {
    char one[16];
    // The longest text is a backslash, 11 characters and the NUL, 13 in all, so 16 are enough.
    std::snprintf(one, sizeof one, "%s(%04X,%04X)", at > 0 ? "\\" : "", LittleEndian<uint16_t>(p + at),
                  LittleEndian<uint16_t>(p + at + 2));
    text += one;
  }
  return text;
}

// The value representation to read an element with: its own, or for an
// implicit data set the dictionary's (the first of a choice).
gdcm::VR::VRType
EffectiveVR(const gdcm::DataElement &element)
{
  gdcm::VR::VRType vr = element.GetVR();
  if (vr == gdcm::VR::INVALID || vr == gdcm::VR::UN)
  {
    const gdcm::Dict      &dict = gdcm::Global::GetInstance().GetDicts().GetPublicDict();
    const gdcm::DictEntry &entry = dict.GetDictEntry(element.GetTag());
    const gdcm::VR::VRType known = entry.GetVR();
    // The dictionary does not help here, so the element keeps its UN or INVALID, and ValueText
    // gives a non-empty value of either kind the binary marker.
    if (known == gdcm::VR::INVALID)
      return vr == gdcm::VR::UN ? gdcm::VR::UN : gdcm::VR::INVALID;
    // A dictionary entry may combine several representations as bits, which no case in ValueText
    // would match. The order of this list decides which one wins.
    for (gdcm::VR::VRType one : { gdcm::VR::US, gdcm::VR::SS, gdcm::VR::OB, gdcm::VR::OW })
      if (known & one)
        return one; // "US or SS" reads as US, "OB or OW" as OB
    return known;
  }
  return vr;
}

// Converts one element; false when it is not kept (sequence, no value holder).
bool
ValueText(const gdcm::DataElement &element, std::string &text)
{
  // GetValue needs a value to refer to, so emptiness is tested first.
  if (!element.IsEmpty())
  {
    if (dynamic_cast<const gdcm::SequenceOfItems *>(&element.GetValue()) != nullptr)
      return false; // sequences are not kept
    if (element.GetSequenceOfFragments() != nullptr)
    {
      text = DicomHeader::BinaryValue;
      return true;
    }
  }
  const gdcm::VR::VRType vr = EffectiveVR(element);
  // Also catches sequences that GDCM did not hold as a SequenceOfItems, such as empty ones.
  if (vr == gdcm::VR::SQ)
    return false;
  const gdcm::ByteValue *bytes = element.GetByteValue();
  const char            *p = bytes != nullptr ? bytes->GetPointer() : nullptr;
  const std::size_t      n = bytes != nullptr ? std::size_t(bytes->GetLength()) : 0;
  // An element without a value is still kept, as empty text, so HasEntry tells it apart from an
  // absent one.
  if (p == nullptr || n == 0)
  {
    text.clear();
    return true;
  }
  switch (vr)
  {
    case gdcm::VR::US:
      text = Numbers<uint16_t>(p, n);
      return true;
    case gdcm::VR::SS:
      text = Numbers<int16_t>(p, n);
      return true;
    case gdcm::VR::UL:
      text = Numbers<uint32_t>(p, n);
      return true;
    case gdcm::VR::SL:
      text = Numbers<int32_t>(p, n);
      return true;
    case gdcm::VR::UV:
      text = Numbers<uint64_t>(p, n);
      return true;
    case gdcm::VR::SV:
      text = Numbers<int64_t>(p, n);
      return true;
    case gdcm::VR::FL:
      text = Numbers<float>(p, n);
      return true;
    case gdcm::VR::FD:
      text = Numbers<double>(p, n);
      return true;
    case gdcm::VR::AT:
      text = Attributes(p, n);
      return true;
    default:
      break;
  }
  if (vr != gdcm::VR::INVALID && (gdcm::VR::IsASCII(vr)))
  {
    // Stops at the first NUL but never looks past n, since the value need not end in one. Trailing
    // spaces stay in the text.
    text.assign(p, strnlen(p, n));
    return true;
  }
  text = DicomHeader::BinaryValue;
  return true;
}

void
Collect(const gdcm::DataSet &dataSet, std::vector<std::pair<uint32_t, std::string>> &values)
{
  for (const gdcm::DataElement &element : dataSet.GetDES())
  {
    const gdcm::Tag &tag = element.GetTag();
    if (tag.IsPrivate())
      continue;
    const uint32_t key = TagKey(tag.GetGroup(), tag.GetElement());
    if (!IsKept(key))
      continue;
    std::string text;
    if (ValueText(element, text))
      values.emplace_back(key, std::move(text));
  }
}

// Gives `absent` only when there is no entry at all; an entry that is empty, negative, not a
// number or too large for an int gives 0. Parsing stops at the first character that is not a
// digit, so "512\256" gives 512.
int
SizeValue(const DicomHeader &header, uint16_t group, uint16_t element, int absent)
{
  if (!header.HasEntry(group, element))
    return absent;
  const std::string text = header.GetEntryValue(group, element);
  const char       *begin = text.c_str();
  char             *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin || errno != 0 || value < 0 || value > std::numeric_limits<int>::max())
    return 0;
  return static_cast<int>(value);
}

// True means the caller must stop; `error` is written only then.
bool
Refused(const DicomFileCheck &check, std::string &error)
{
  if (check.accepted)
    return false;
  error = "not readable DICOM: " + check.error;
  return true;
}

// The reader must already have its file name or stream, and `check` must describe the same data.
// On failure `header` keeps its former content, because it is reset only after GDCM has succeeded.
bool
ReadWith(gdcm::Reader &reader, const DicomFileCheck &check, const std::string &fileName, DicomHeader &header,
         std::string &error)
{
  try
  {
    // The pixel data's value is skipped, never loaded: its length has been
    // checked against the file already.
    const gdcm::Tag           pixelData(0x7FE0, 0x0010);
    const std::set<gdcm::Tag> skip = { pixelData };
    if (!reader.ReadUpToTag(pixelData, skip))
    {
      error = "the DICOM library cannot read the header";
      return false;
    }
  }
  catch (const std::exception &e)
  {
    error = std::string("the DICOM library cannot read the header: ") + e.what();
    return false;
  }
  std::vector<std::pair<uint32_t, std::string>> values;
  Collect(reader.GetFile().GetHeader(), values);
  Collect(reader.GetFile().GetDataSet(), values);
  header = DicomHeader();
  header.SetFileName(fileName);
  for (auto &value : values)
    header.SetEntryValue(static_cast<uint16_t>(value.first >> 16), static_cast<uint16_t>(value.first & 0xFFFF),
                         value.second);
  header.SetHasPixelData(check.hasPixelData);
  // Written after the collected values, so it replaces whatever they held for this tag and keeps
  // HasEntry in step with HasPixelData.
  if (check.hasPixelData)
    header.SetEntryValue(0x7FE0, 0x0010, DicomHeader::BinaryValue); // skipped unread above
  header.SetPixelData(check.encapsulated, check.pixelDataLength);
  return true;
}

bool
ReadHeaderFrom(const std::vector<uint8_t> &bytes, const DicomFileCheck &check, const std::string &fileName,
               DicomHeader &header, std::string &error)
{
  // Declared before the reader, which only refers to the stream, so that it is destroyed after it.
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  gdcm::Reader       reader;
  reader.SetStream(stream);
  return ReadWith(reader, check, fileName, header, error);
}

// A template so that it serves both the const lookups and the insertion. It finds the first entry
// not below the key, which may be the end or another tag, so callers compare the key themselves.
template <typename Values>
auto
LowerBound(Values &values, uint32_t key)
{
  return std::lower_bound(values.begin(), values.end(), key,
                          [](const std::pair<uint32_t, std::string> &v, uint32_t k) { return v.first < k; });
}

} // namespace

// Replaces the text of a tag already present, else inserts at the position found, which keeps
// m_Values sorted as the lookups require. Callers may therefore add tags in any order.
void
DicomHeader::SetEntryValue(uint16_t group, uint16_t element, const std::string &value)
{
  const uint32_t key = TagKey(group, element);
  auto           at = LowerBound(m_Values, key);
  if (at != m_Values.end() && at->first == key)
    at->second = value;
  else
    m_Values.insert(at, { key, value });
}

bool
DicomHeader::HasEntry(uint16_t group, uint16_t element) const
{
  const uint32_t key = TagKey(group, element);
  auto           at = LowerBound(m_Values, key);
  return at != m_Values.end() && at->first == key;
}

std::string
DicomHeader::GetEntryValue(uint16_t group, uint16_t element) const
{
  const uint32_t key = TagKey(group, element);
  auto           at = LowerBound(m_Values, key);
  if (at != m_Values.end() && at->first == key)
    return at->second;
  return Unfound;
}

int
DicomHeader::GetXSize() const
{
  return SizeValue(*this, 0x0028, 0x0011, 0);
}

int
DicomHeader::GetYSize() const
{
  return SizeValue(*this, 0x0028, 0x0010, 0);
}

int
DicomHeader::GetZSize() const
{
  return SizeValue(*this, 0x0028, 0x0008, 1);
}

bool
DicomHeader::Read(const std::string &path, DicomHeader &header, std::string &error)
{
  return Read(path, CheckDicomFile(path), header, error);
}

bool
DicomHeader::Read(const std::string &path, const DicomFileCheck &check, DicomHeader &header, std::string &error)
{
  if (Refused(check, error))
    return false;
  if (!check.padded)
  {
    gdcm::Reader reader;
    reader.SetFileName(path.c_str());
    return ReadWith(reader, check, path, header, error);
  }
  // The DICOM library takes the zeros that pad a deflated data set for
  // elements: it reads the header bytes only, which end before them.
  return ReadUpToPixelData(path, check, header, error);
}

// Does not look at check.accepted, so that refused slices can be named too. The caller must make
// sure that the check reached a top-level Pixel Data.
bool
DicomHeader::ReadUpToPixelData(const std::string &path, const DicomFileCheck &check, DicomHeader &header,
                               std::string &error)
{
  std::vector<uint8_t> bytes;
  if (!ReadHeaderBytes(path, check, bytes, error))
  {
    error = "not readable DICOM: " + error;
    return false;
  }
  return ReadHeaderFrom(bytes, check, path, header, error);
}

bool
DicomHeader::ReadBytes(const uint8_t *bytes, std::size_t size, const std::string &fileName, DicomHeader &header,
                       std::string &error)
{
  const DicomFileCheck check = CheckDicomBytes(bytes, size);
  if (Refused(check, error))
    return false;
  if (check.padded)
  {
    std::vector<uint8_t> headerBytes;
    if (!HeaderBytes(bytes, size, check, headerBytes, error))
    {
      error = "not readable DICOM: " + error;
      return false;
    }
    return ReadHeaderFrom(headerBytes, check, fileName, header, error);
  }
  // The size is passed explicitly because the data holds NUL bytes, at which a plain C string
  // would end.
  std::istringstream stream(std::string(reinterpret_cast<const char *>(bytes), size));
  gdcm::Reader       reader;
  reader.SetStream(stream);
  return ReadWith(reader, check, fileName, header, error);
}

} // namespace lumivex
