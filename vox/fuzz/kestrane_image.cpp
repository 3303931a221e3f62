// Fuzzes the image class on what it reads: a file (plain or gzip) becomes a
// Kestrane through the file constructor (word type from the header fields,
// restore of quantised images, geometry keys, row index), and the image is
// then scanned, read voxel by voxel, copied, cleared in part and written
// back.  Nothing may crash, leak or touch memory it does not own; refused
// inputs end in the library's exceptions.
#include "vox/Kestrane.h"
#include "vox/Voxel.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

// Voxel buffers above this are not read: a compressed input can claim any
// size, and the fuzzer's memory limit is not what is being tested.
constexpr size_t kLargestBuffer = size_t(16) << 20;

struct Scratch {
  std::string folder, input, output;
  Scratch()
  {
    char pattern[] = "/tmp/lumivex-fuzz-image-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    folder = pattern;
    input = folder + "/input.kes";
    output = folder + "/output.kes.gz";
  }
  ~Scratch()
  {
    std::remove(input.c_str());
    std::remove(output.c_str());
    rmdir(folder.c_str());
  }
};

void exercise(vox::Kestrane& image)
{
  std::unique_ptr<vox::Voxel> low(vox::createVoxel(image.wordType, image.vdim));
  std::unique_ptr<vox::Voxel> high(vox::createVoxel(image.wordType, image.vdim));
  std::unique_ptr<vox::Voxel> voxel(vox::createVoxel(image.wordType, image.vdim));
  if (image.wordType == vox::WT_FLOAT_VECTOR) {
    low = std::make_unique<vox::VoxelFloat>();
    high = std::make_unique<vox::VoxelFloat>();
  } else if (image.wordType == vox::WT_DOUBLE_VECTOR) {
    low = std::make_unique<vox::VoxelDouble>();
    high = std::make_unique<vox::VoxelDouble>();
  }
  image.getMinMax(low.get(), high.get(), image.vdim > 1);
  image.getVoxel(image.xdim - 1, image.ydim - 1, image.zdim - 1, voxel.get());
  image.getVoxel(0, 0, 0, voxel.get());
  vox::Kestrane copy(image);
  copy.deinterlace();
  copy.zeroRegion(0, image.ydim / 2, 0, image.xdim - 1, image.ydim - 1, image.zdim - 1);
  copy.interlace();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const Scratch files;
  FILE* file = std::fopen(files.input.c_str(), "wb");
  if (!file) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  const TclString name(files.input.c_str());
  try {
    {
      vox::Kestrane header(name, true);
      if (header.bufferBytes() > kLargestBuffer) return 0;
    }
    vox::Kestrane image(name);
    exercise(image);
    image.write(files.output.c_str());
  } catch (const vox::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
