// Fuzzes the GIS reader: the input up to its first NUL byte is the header
// file, the rest its data file (binary or text).
#include <cstring>

#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const void *nul = std::memchr(data, 0, size);
  const size_t header = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data) : size;
  const size_t rest = header < size ? header + 1 : size;
  imagefile_fuzz::writeScratch("input.ima", data + rest, size - rest);
  imagefile_fuzz::readImageFile(imagefile_fuzz::writeScratch("input.dim", data, header));
  return 0;
}
