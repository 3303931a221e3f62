// Fuzzes the IRIS reader (verbatim and run-length encoded): the input is one file.
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  imagefile_fuzz::readImageFile(imagefile_fuzz::writeScratch("input.rgb", data, size));
  return 0;
}
