// Checks of outside JPEG, TIFF and BMP files before ITK's IOs read them.
// Their IOs take a file cut short without an exception: the JPEG IO fills
// the rows its decoder did not reach with grey, the TIFF IO gives the pages
// before the first one it cannot reach, and the BMP IO leaves the rows it
// lacks as memory held them.  Each check walks the whole file as its format
// states it and throws an itk::ExceptionObject naming the file and saying
// why when the file holds less.
#ifndef LUMIVEX_ITKADDON_OUTSIDEFORMATCHECKS_H
#define LUMIVEX_ITKADDON_OUTSIDEFORMATCHECKS_H

#include <string>

namespace lumivex
{

// Decodes the whole JPEG image once; the decoder's "premature end" of the
// file or of its data is a refusal, as its errors are.
void
CheckJpegFile(const std::string &path);

// Walks the chain of pages: every page and every strip or tile of it must
// lie within the file, and the chain must end; a DateTime shorter than its
// 20 characters, which ITK's IO reads past, is refused.
void
CheckTiffFile(const std::string &path);

// The rows the header states must lie within the file; run-length data
// must reach its end without leaving the image.
void
CheckBmpFile(const std::string &path);

// Checks a JPEG or TIFF file, known by its first bytes, before any IO is
// asked whether it takes the file (the JPEG IO's answer decodes the header
// and may stop the process on a damaged one); true when it checked one.
bool
CheckJpegOrTiffByContent(const std::string &path);

} // namespace lumivex

#endif
