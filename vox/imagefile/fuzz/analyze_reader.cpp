// Fuzzes the Analyze reader: the first 348 bytes of the input are the
// header file, the rest its data file.
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t header = size < 348 ? size : 348;
  imagefile_fuzz::writeScratch("input.img", data + header, size - header);
  imagefile_fuzz::readImageFile(imagefile_fuzz::writeScratch("input.hdr", data, header));
  return 0;
}
