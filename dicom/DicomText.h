// DICOM attribute text as wx text.  A data set declares its character set in
// Specific Character Set (0008,0005): "ISO_IR 192" is UTF-8; anything else is
// shown as Latin-1, so that every byte has a character and no text is lost
// (the C locale's conversion would drop whole values).
#pragma once

#include "itkAddOn/DicomTag.h"

#include <wx/string.h>

#include <string>
#include <vector>

namespace lumivex
{

// True when a Specific Character Set value names UTF-8 ("ISO_IR 192", alone
// or among several values).
bool
IsUtf8CharacterSet(const std::string &specificCharacterSet);

// True when the list holds (0008,0005) with a UTF-8 value.
bool
IsUtf8CharacterSet(const std::vector<DicomTag> &tags);

// The bytes as UTF-8 when utf8 is set and they are valid UTF-8, as Latin-1
// otherwise.
wxString
DicomTextToWx(const std::string &bytes, bool utf8);

} // namespace lumivex
