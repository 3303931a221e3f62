// A decode of a DICOM file's JPEG 2000 frames by the JPEG 2000 library
// itself, run before the DICOM library decodes them: its JPEG 2000 decoder
// frees memory it does not own on some damaged codestreams, so a damaged
// frame must be refused before it gets there.
#ifndef LUMIVEX_JPEG2000CHECK_H
#define LUMIVEX_JPEG2000CHECK_H

#include "itkAddOn/DicomFileCheck.h"

#include <string>

namespace lumivex
{

// True for the JPEG 2000 transfer syntaxes (lossless only, and lossy).
bool
IsJpeg2000TransferSyntax(const std::string &uid);

// Decodes every frame of the encapsulated pixel data that `check` found in
// the file: one codestream per fragment when there are as many fragments as
// frames, else the fragments joined as one codestream.  False, with the
// reason, when a frame cannot be decoded or its size or sample count is not
// the header's.
bool
CheckJpeg2000Frames(const std::string &path, const DicomFileCheck &check, int rows, int columns, int frames,
                    int samples, std::string &error);

} // namespace lumivex

#endif
