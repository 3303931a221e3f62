// One DICOM attribute as the DICOM import carries it, and the fixed
// dictionary of the attributes a scanned series keeps.
#ifndef LUMIVEX_ITKADDON_DICOMTAG_H
#define LUMIVEX_ITKADDON_DICOMTAG_H

#include <cstdint>
#include <string>

// A plain value record.  The key ("0018|6012") is the name under which ITK's
// GDCM image IO files header values in an image's metadata dictionary, so a
// tag's key serves directly as a metadata key.
struct DicomTag
{
  uint16_t    group = 0;
  uint16_t    element = 0;
  std::string vr;
  std::string name;
  std::string value;
  bool        flag = false;
  std::string key;
};

// Number of rows of the dictionary; every caller walks 0 to this bound.
constexpr unsigned int DicomDictionarySize = 650;

// A copy of dictionary row i (0 <= i < DicomDictionarySize): empty value,
// flag true; an index past the table gives an empty record.
// The rows are in ascending group and element order, except that
// 0008|2129 stands before 0008|2128.
DicomTag
GetDicomDictionaryTag(unsigned int i);

#endif
