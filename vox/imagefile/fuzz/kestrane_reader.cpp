// Fuzzes the way every exam image is read: the entry point chooses the
// format by the first bytes, the header reader fills the record, one of the
// three data readers (picked by the input's length) fills the buffer; what
// was read is then written back as a plain Kestrane file.  Inputs may be
// plain or gzip-compressed.  Nothing may crash, leak or read out of bounds.
#include "vox/imagefile/ImageIO.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// Voxel buffers above this are not read: a compressed input can claim any
// size, and the fuzzer's memory limit is not what is being tested.
constexpr size_t kLargestBuffer = size_t(1) << 20;

struct Scratch {
  std::string folder, input, output;
  Scratch() {
    char pattern[] = "/tmp/lumivex-fuzz-kestrane-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    input = folder + "/input.kes";
    output = folder + "/output.kes";
  }
  ~Scratch() {
    std::remove(input.c_str());
    std::remove(output.c_str());
    rmdir(folder.c_str());
  }
};

const Scratch &scratch() {
  static const Scratch files;
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Scratch &files = scratch();
  FILE *file = std::fopen(files.input.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  int error = 0;
  _image *image = _readImageHeaderAndGetError(files.input.c_str(), &error);
  if (image == nullptr) return 0;
  size_t bytes = 0;
  if (_imageDataSize(image, &bytes) == 0 && bytes <= kLargestBuffer &&
      image->streamMode != IMAGE_STREAM_CLOSED) {
    int (*const readers[3])(_image *) = {_readImageBuffer, _readImageAsPlanes,
                                         _readPlanesAsInterlaced};
    if (readers[size % 3](image) == 1 && image->data != nullptr) {
      if (size % 3 == 1) image->vectorialMode = VM_NON_INTERLACED;
      imageStreamClose(image);
      _writeImage(image, files.output.c_str());
    }
  }
  _freeImage(image);
  return 0;
}
