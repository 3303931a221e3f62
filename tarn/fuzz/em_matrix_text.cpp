// Reads the fuzzer's bytes as an EM parameter file, as a matrix and as a
// covariance set: either a matrix of the sizes read comes back, or one of the
// matrix exceptions, and a matrix that fails to load keeps its contents.
#include "tarn/EmMatrix.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

const std::string& scratchFile()
{
  static const std::string* path = [] {
    char pattern[] = "/tmp/lumivex-fuzz-em-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { std::remove(scratchFile().c_str()); });
    return new std::string(pattern);
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  tarn::EmMatrix m;
  m.allocate(1, 1);
  m(0, 0) = 42.0;
  try {
    m.load(scratchFile());
    if (m.rows() <= 0 || m.columns() <= 0) std::abort();
    double sum = 0.0;
    for (int i = 0; i < m.rows(); ++i)
      for (int j = 0; j < m.columns(); ++j) sum += m(i, j);
    (void)sum;
  } catch (const vox::Exception&) {
    if (m.rows() != 1 || m.columns() != 1 || m(0, 0) != 42.0) std::abort();
  }
  try {
    const tarn::EmCovarianceMatrix::Set set = tarn::EmCovarianceMatrix::load(scratchFile());
    for (const tarn::EmCovarianceMatrix& c : set)
      if (c.rows() != set[0].rows() || c.columns() != c.rows()) std::abort();
  } catch (const vox::Exception&) {
  }
  return 0;
}
