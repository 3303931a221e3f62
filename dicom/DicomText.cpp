/*
 * Turns DICOM attribute bytes into wx text: the tag-list overload finds the declared character
 * set, the string overload tests it for UTF-8, and DicomTextToWx takes that answer as its utf8
 * flag.
 */
#include "dicom/DicomText.h"

#include <wx/strconv.h>

namespace lumivex
{

bool
IsUtf8CharacterSet(const std::string &specificCharacterSet)
{
  return specificCharacterSet.find("ISO_IR 192") != std::string::npos;
}

bool
IsUtf8CharacterSet(const std::vector<DicomTag> &tags)
{
  // The first (0008,0005) entry decides; a duplicate is not read.
  for (const DicomTag &tag : tags)
    if (tag.group == 0x0008 && tag.element == 0x0005)
      return IsUtf8CharacterSet(tag.value);
  return false;
}

wxString
DicomTextToWx(const std::string &bytes, bool utf8)
{
  if (utf8)
  {
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    // Invalid UTF-8 converts to nothing: show the bytes rather than lose them.
    if (!text.empty() || bytes.empty())
      return text;
  }
  return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

} // namespace lumivex
