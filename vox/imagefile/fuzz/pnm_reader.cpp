// Fuzzes the PGM (binary and text) and PPM readers: the input is one file.
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  imagefile_fuzz::readImageFile(imagefile_fuzz::writeScratch("input.pgm", data, size));
  return 0;
}
