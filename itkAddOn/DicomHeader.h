// The small record kept per scanned DICOM file: its path and the text of the
// public, non-sequence attributes of the dictionary that its header holds.
// Pixel data is never read here.
#ifndef LUMIVEX_ITKADDON_DICOMHEADER_H
#define LUMIVEX_ITKADDON_DICOMHEADER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumivex
{

struct DicomFileCheck;

class DicomHeader
{
public:
  // The text a query answers for an attribute the header does not hold.
  static const char *const Unfound;     // "gdcm::Unfound"
  // The text of values held as binary data (OB, OW, OF, UN ...).
  static const char *const BinaryValue; // "gdcm::Binary data"

  DicomHeader() = default;

  const std::string &
  GetFileName() const
  {
    return m_FileName;
  }

  // The value as text: ASCII values up to their first NUL, binary numbers
  // written in decimal and joined by "\", other binary data the marker text,
  // Unfound when absent.
  std::string
  GetEntryValue(uint16_t group, uint16_t element) const;

  bool
  HasEntry(uint16_t group, uint16_t element) const;

  // Columns (0028,0011), rows (0028,0010) and frames (0028,0008, 1 when
  // absent); 0 when a size is absent or not a number.
  int
  GetXSize() const;
  int
  GetYSize() const;
  int
  GetZSize() const;

  bool
  HasPixelData() const
  {
    return m_HasPixelData;
  }

  // The pixel data element as the structure check saw it: encapsulated
  // (compressed fragments) or of this many bytes.
  bool
  IsEncapsulated() const
  {
    return m_Encapsulated;
  }
  uint64_t
  GetPixelDataLength() const
  {
    return m_PixelDataLength;
  }
  void
  SetPixelData(bool encapsulated, uint64_t length)
  {
    m_Encapsulated = encapsulated;
    m_PixelDataLength = length;
  }

  std::size_t
  GetEntryCount() const
  {
    return m_Values.size();
  }

  // Reads the header of a file from outside: the bounded structure check
  // first, then the DICOM library up to the pixel data.  False with a reason
  // in error when the file is refused or unreadable.
  static bool
  Read(const std::string &path, DicomHeader &header, std::string &error);
  // The same with the file's check made already.
  static bool
  Read(const std::string &path, const DicomFileCheck &check, DicomHeader &header, std::string &error);

  // Reads the header of a file whose check reached its top-level Pixel
  // Data, also one the check refused at or after it (a slice cut short,
  // stray bytes after its padding): the elements before the Pixel Data's
  // value only, which the check walked whole.  Names what a refused slice
  // was; such a header is never used to read the slice.
  static bool
  ReadUpToPixelData(const std::string &path, const DicomFileCheck &check, DicomHeader &header,
                    std::string &error);

  // The same from bytes in memory; fileName is recorded as the path.
  static bool
  ReadBytes(const uint8_t *bytes, std::size_t size, const std::string &fileName, DicomHeader &header,
            std::string &error);

  // For tests and callers that make records themselves.
  void
  SetFileName(const std::string &name)
  {
    m_FileName = name;
  }
  void
  SetEntryValue(uint16_t group, uint16_t element, const std::string &value);
  void
  SetHasPixelData(bool has)
  {
    m_HasPixelData = has;
  }

private:
  std::string                                   m_FileName;
  std::vector<std::pair<uint32_t, std::string>> m_Values; // sorted by tag
  bool                                          m_HasPixelData = false;
  bool                                          m_Encapsulated = false;
  uint64_t                                      m_PixelDataLength = 0;
};

using DicomHeaderPointer = std::shared_ptr<const DicomHeader>;
// A volume's headers in slice order.  The records are shared, so a list made
// by a split stays valid as long as any volume refers to it.
using DicomHeaderList = std::vector<DicomHeaderPointer>;

} // namespace lumivex

#endif
