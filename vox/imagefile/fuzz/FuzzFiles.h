// Shared by the fuzz targets of the format readers: puts the fuzzer's bytes
// into named files of a private scratch folder and reads them back through
// the library's entry point and its data reader.
#ifndef LUMIVEX_IMAGEFILE_FUZZ_FUZZFILES_H
#define LUMIVEX_IMAGEFILE_FUZZ_FUZZFILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <unistd.h>

#include "vox/imagefile/ImageIO.h"

namespace imagefile_fuzz {

// Folder made once per process; it and the files written into it are
// removed at exit.  Both live until then (never destroyed, so that the exit
// handler still finds them).
inline std::set<std::string> &scratchFiles() {
  static std::set<std::string> *files = new std::set<std::string>;
  return *files;
}

inline const std::string &scratchFolder() {
  static const std::string *folder = [] {
    char pattern[] = "/tmp/lumivex-fuzz-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    scratchFiles();
    std::atexit([] {
      for (const std::string &path : scratchFiles()) std::remove(path.c_str());
      rmdir(scratchFolder().c_str());
    });
    return new std::string(made);
  }();
  return *folder;
}

inline std::string writeScratch(const std::string &name, const uint8_t *bytes, size_t size) {
  std::string path = scratchFolder() + "/" + name;
  scratchFiles().insert(path);
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(bytes, 1, size, file) != size) std::abort();
  std::fclose(file);
  return path;
}

// Reads the header, then the data when they remain in the stream, and frees
// everything; nothing may crash, leak or read out of bounds.
inline void readImageFile(const std::string &path) {
  int error = 0;
  _image *image = _readImageHeaderAndGetError(path.c_str(), &error);
  if (image != nullptr) {
    if (image->streamMode != IMAGE_STREAM_CLOSED) _readImageBuffer(image);
    _freeImage(image);
  }
}

}  // namespace imagefile_fuzz

#endif
