// The editor's mask reader on arbitrary bytes: once under a GIPL name (the
// header checks, then ITK's GIPL IO) and once under a Kestrane name (the
// image library's readers); both then cast to unsigned char.  Every failure
// must be an exception, never a crash, a leak or a read out of bounds.
#include "modules/LesionSegmentationEditor/RoiMaskFile.h"

#include "vox/Kestrane.h"
#include "vox/imagefile/fuzz/FuzzFiles.h"

#include <itkMacro.h>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  for (const char* name : {"mask.gipl", "mask.kes"}) {
    const std::string path = imagefile_fuzz::writeScratch(name, data, size);
    try {
      std::unique_ptr<vox::Kestrane> mask = ReadRoiMask(path);
      if (mask->wordType != vox::WT_UNSIGNED_CHAR || mask->vdim != 1) __builtin_trap();
    } catch (const std::exception&) {
      // Refused: what a damaged file must give.
    }
  }
  return 0;
}
