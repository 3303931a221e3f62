// A look at the frame headers of a DICOM file's JPEG-LS codestreams, run
// before the DICOM library decodes them: its JPEG-LS decoder stops the
// process (an assertion) when a frame decodes to more bytes than the
// header's image holds, so such a frame must be refused before it gets
// there.
#ifndef LUMIVEX_JPEGLSCHECK_H
#define LUMIVEX_JPEGLSCHECK_H

#include "itkAddOn/DicomFileCheck.h"

#include <string>

namespace lumivex
{

// True for the JPEG-LS transfer syntaxes (lossless and near-lossless).
bool
IsJpegLsTransferSyntax(const std::string &uid);

// Reads the frame header (the SOF55 marker) of every frame of the
// encapsulated pixel data that `check` found in the file: one codestream per
// fragment when there are as many fragments as frames, else the fragments
// joined as one codestream.  False, with the reason, when a frame has no
// readable frame header, or its lines, columns or components are not the
// header's rows, columns and samples, or its samples are wider than the
// header's bits allocated.
bool
CheckJpegLsFrames(const std::string &path, const DicomFileCheck &check, int rows, int columns, int frames,
                  int samples, int bitsAllocated, std::string &error);

} // namespace lumivex

#endif
