// Small helpers shared by the image-file library's tests: scratch files,
// an owning holder for records, and capture of a stream redirected to a file.
#ifndef LUMIVEX_IMAGEFILE_TESTS_IMAGEFILETESTING_H
#define LUMIVEX_IMAGEFILE_TESTS_IMAGEFILETESTING_H

#include "vox/imagefile/ImageIO.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace imagefile_testing {

struct ImageDeleter {
  void operator()(_image *image) const { _freeImage(image); }
};
using ImagePtr = std::unique_ptr<_image, ImageDeleter>;

inline std::string scratch(const std::string &name) { return std::string(LUMIVEX_TEST_TMP_DIR) + "/" + name; }

inline std::string readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// gzip-compresses bytes into path with zlib.
inline void writeGzip(const std::string &path, const std::string &bytes) {
  gzFile file = gzopen(path.c_str(), "wb");
  gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(file);
}

// Decompresses path with an independent gzip implementation (python3), or
// returns false when python3 is not there.
inline bool pythonGunzip(const std::string &path, std::string *bytes) {
  std::string command = "python3 -c \"import gzip,sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())\" '" + path + "' 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0) return false;
  *bytes = out;
  return true;
}

// Files of the scratch folder whose names start with prefix (temporaries
// left behind by a write show up here).
inline std::vector<std::string> scratchFilesStartingWith(const std::string &prefix) {
  std::vector<std::string> names;
  DIR *folder = opendir(LUMIVEX_TEST_TMP_DIR);
  while (folder != nullptr) {
    const dirent *entry = readdir(folder);
    if (entry == nullptr) break;
    std::string name(entry->d_name);
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  if (folder != nullptr) closedir(folder);
  return names;
}

// Points a standard descriptor (0 or 1) at a file for the life of the object.
class RedirectedDescriptor {
 public:
  RedirectedDescriptor(int descriptor, const std::string &path, int flags)
      : descriptor_(descriptor) {
    std::fflush(stdout);
    saved_ = dup(descriptor);
    int fd = open(path.c_str(), flags, 0644);
    dup2(fd, descriptor);
    close(fd);
  }
  ~RedirectedDescriptor() {
    std::fflush(stdout);
    dup2(saved_, descriptor_);
    close(saved_);
  }
  RedirectedDescriptor(const RedirectedDescriptor &) = delete;
  RedirectedDescriptor &operator=(const RedirectedDescriptor &) = delete;

 private:
  int descriptor_;
  int saved_;
};

// A record over a caller's buffer, for writing; the buffer stays the
// caller's (detach() before the record is freed).
struct LentImage {
  ImagePtr image{_initImage()};
  LentImage(uint32_t x, uint32_t y, uint32_t z, uint32_t v, uint32_t wordSize, WORD_KIND kind,
            SIGN sign, void *data) {
    image->xdim = x;
    image->ydim = y;
    image->zdim = z;
    image->vdim = v;
    image->wordSize = wordSize;
    image->wordKind = kind;
    image->sign = sign;
    image->vectorialMode = v == 1 ? VM_SCALAR : VM_INTERLACED;
    image->data = data;
  }
  ~LentImage() {
    image->data = nullptr;
    image->comments = nullptr;
    image->commentCount = 0;
  }
  LentImage(const LentImage &) = delete;
  LentImage &operator=(const LentImage &) = delete;
  _image *get() const { return image.get(); }
};

// Reads a whole file: header, then the buffer with the given reader.
inline ImagePtr readWhole(const std::string &path, int *error, int *dataStatus,
                          int (*reader)(_image *) = _readImageBuffer) {
  ImagePtr image(_readImageHeaderAndGetError(path.c_str(), error));
  *dataStatus = image ? reader(image.get()) : 0;
  return image;
}

}  // namespace imagefile_testing

#endif
