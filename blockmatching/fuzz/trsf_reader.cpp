// Reads the fuzzer's bytes as a transformation file: a matrix is taken only
// when sixteen finite numbers were read, and is otherwise left as it was.
#include "blockmatching/TRX_Matrix.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

const std::string &scratchFile()
{
  static const std::string *path = [] {
    char pattern[] = "/tmp/lumivex-fuzz-trsf-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { std::remove(scratchFile().c_str()); });
    return new std::string(pattern);
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::FILE *f = std::fopen(scratchFile().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  double values[16];
  for (int i = 0; i < 16; ++i) values[i] = -1234.5;
  TRX_Matrix m{4, 4, values};
  const int status = _read_mat(scratchFile().c_str(), &m);
  for (int i = 0; i < 16; ++i) {
    if (status != 1 && values[i] != -1234.5) std::abort();  // a refused file changed the matrix
    if (status == 1 && !std::isfinite(values[i])) std::abort();
  }
  return 0;
}
