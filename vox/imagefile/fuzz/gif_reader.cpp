// Fuzzes the GIF reader: the input is one file.
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  imagefile_fuzz::readImageFile(imagefile_fuzz::writeScratch("input.gif", data, size));
  return 0;
}
