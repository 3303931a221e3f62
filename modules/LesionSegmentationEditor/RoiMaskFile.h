// Reading and writing the lesion editor's ROI masks.
//
// Names ending in ".gipl" (any case) go through ITK's GIPL image IO; every
// other name goes through the image library, which writes the format the
// name's ending chooses (".kes", ".kes.gz", ".hdr") and reads the format it
// recognises by the file's first bytes.  A mask read in any word type comes
// back as unsigned char (the image library's cast), ready for an ROI entry.
#ifndef LUMIVEX_LESIONSEGMENTATIONEDITOR_ROIMASKFILE_H
#define LUMIVEX_LESIONSEGMENTATIONEDITOR_ROIMASKFILE_H

#include <memory>
#include <string>

namespace vox {
class Kestrane;
}

// True when the name ends in ".gipl" whatever its case.
bool IsGiplMaskName(const std::string& name);

// The mask in word type unsigned char, one component.  An unreadable,
// truncated or unknown file throws (vox::Exception or itk::ExceptionObject,
// both standard exceptions); nothing is allocated for sizes the file cannot
// hold.
std::unique_ptr<vox::Kestrane> ReadRoiMask(const std::string& name);

// Writes the unsigned-char mask.  The new file replaces an existing one only
// once it is complete; a failed write throws and leaves no partial file.
void WriteRoiMask(vox::Kestrane& mask, const std::string& name);

#endif
