// Reading and writing gzip-compressed Kestrane files (".kes.gz") through the
// image-file library, side by side with bare zlib moving the same bytes
// (gzwrite / gzread of header and voxels, zlib's default settings) and with
// ITK writing and reading the same image as ".nii.gz".
//
// Volumes: 256 x 256 x 128 signed 16-bit and 181 x 217 x 181 float, a smooth
// head-like phantom with a little noise so that compression has real work.
//
//   ./bench_imagefile_kestrane --benchmark_counters_tabular=true
#include "vox/Parallel.h"
#include "vox/imagefile/ImageIO.h"

#include <benchmark/benchmark.h>

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImportImageFilter.h>

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times writing and reading of two phantom volumes by three roads: the image-file library, bare
// zlib and ITK. Each benchmark takes an index into kVolumes, and the phantoms and plain file bytes
// are cached per index, so generating them stays outside the timed loops. Writers fill the
// temporary folder; each read benchmark first writes the file it will read, so it can run alone.
// Throughput is counted in uncompressed voxel bytes on every road, which makes the rates
// comparable. The library's thread count is global state, set before its loops and put back to 0
// after them.
struct Volume {
  const char *label;
  uint32_t x, y, z;
  bool isFloat;
};

// The position in this array is both the benchmark argument and the slot in the caches below. The
// voxels take 16,777,216 bytes for the first entry and 28,436,548 for the second.
const Volume kVolumes[] = {{"256x256x128 int16", 256, 256, 128, false},
                           {"181x217x181 float", 181, 217, 181, true}};

const std::string &folder() {
  static const std::string path = [] {
    std::filesystem::path p = std::filesystem::temp_directory_path() / "lumivex-bench-imagefile";
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return path;
}

// Only the voxel type and the ending tell files apart, as in "int16.kes.gz"; a second volume of
// the same type would overwrite the first one's files.
std::string fileFor(const Volume &v, const char *ending) {
  return folder() + "/" + (v.isFloat ? "float" : "int16") + ending;
}

// Ellipsoidal head with brighter shells and low-amplitude noise.
template <typename T>
std::vector<T> phantom(const Volume &v) {
  std::vector<T> voxels(size_t(v.x) * v.y * v.z);
  uint32_t seed = 12345;
  size_t i = 0;
  for (uint32_t k = 0; k < v.z; ++k)
    for (uint32_t j = 0; j < v.y; ++j)
      for (uint32_t n = 0; n < v.x; ++n, ++i) {
        // Distances are scaled by the half-axes, so r = 1 is the surface of the ellipsoid. For x =
        // 256 the half-axis is 107.52: n = 128 gives dx = 0, and n = 0 gives about -1.19, which is
        // outside.
        double dx = (n - v.x / 2.0) / (0.42 * v.x), dy = (j - v.y / 2.0) / (0.45 * v.y),
               dz = (k - v.z / 2.0) / (0.40 * v.z);
        double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Inside, the cosine swings the value between 300 and 900, with 900 at the centre; outside
        // it is exactly 0. With the noise added it stays below 932, so it fits an int16.
        double value = r < 1.0 ? 600.0 + 300.0 * std::cos(12.0 * r) : 0.0;
        // The generator wraps modulo 2^32 and advances for outside voxels too. With the fixed
        // starting seed, each run produces the same phantom.
        seed = seed * 1664525u + 1013904223u;
        if (r < 1.0) value += double(seed >> 27);  // 0..31
        voxels[i] = static_cast<T>(value);
      }
  return voxels;
}

template <typename T>
const std::vector<T> &voxelsOf(const Volume &v) {
  // Each T has its own pair of slots, of which a volume uses the one at its index.
  static std::vector<T> cache[2];
  // The pointer difference is the index, so v must refer to an element of kVolumes itself; a copy
  // of one would give a meaningless slot.
  std::vector<T> &slot = cache[&v - kVolumes];
  if (slot.empty()) slot = phantom<T>(v);
  return slot;
}

// Besides choosing the voxel type, a call fills the cache; the write benchmarks use it that way
// before their loops.
const void *dataOf(const Volume &v) {
  return v.isFloat ? static_cast<const void *>(voxelsOf<float>(v).data())
                   : static_cast<const void *>(voxelsOf<int16_t>(v).data());
}

size_t bytesOf(const Volume &v) { return size_t(v.x) * v.y * v.z * (v.isFloat ? 4 : 2); }

// A record over the phantom, for writing.
_image *recordOf(const Volume &v) {
  _image *image = _initImage();
  image->xdim = v.x;
  image->ydim = v.y;
  image->zdim = v.z;
  image->wordSize = v.isFloat ? 4 : 2;
  image->wordKind = v.isFloat ? WK_FLOAT : WK_FIXED;
  image->sign = SGN_SIGNED;
  // The record only borrows the cached voxels. Whoever calls this must set data back to null
  // before _freeImage, as the cache's vector owns that memory.
  image->data = const_cast<void *>(dataOf(v));
  return image;
}

void writeKestrane(const Volume &v) {
  _image *image = recordOf(v);
  // _writeImage returns 0 on success; a failed write ends the run rather than giving a false
  // timing.
  if (_writeImage(image, fileFor(v, ".kes.gz").c_str()) != 0) std::abort();
  image->data = nullptr;
  _freeImage(image);
}

// The bytes of the Kestrane file, as bare zlib would write them.
const std::string &fileBytes(const Volume &v) {
  static std::string cache[2];
  std::string &slot = cache[&v - kVolumes];
  // Filled by writing an uncompressed file through the library and reading it back whole, so the
  // bytes include the header as well as the voxels.
  if (slot.empty()) {
    _image *image = recordOf(v);
    const std::string plain = fileFor(v, ".kes");
    if (_writeImage(image, plain.c_str()) != 0) std::abort();
    image->data = nullptr;
    _freeImage(image);
    FILE *file = std::fopen(plain.c_str(), "rb");
    slot.resize(std::filesystem::file_size(plain));
    if (std::fread(&slot[0], 1, slot.size(), file) != slot.size()) std::abort();
    std::fclose(file);
  }
  return slot;
}

void setCounters(benchmark::State &state, const Volume &v) {
  state.SetLabel(v.label);
  // Counts voxel bytes before compression and leaves the header out, whatever the size on disk.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytesOf(v)));
}

void setDiskCounter(benchmark::State &state, const std::string &path) {
  state.counters["MiB_on_disk"] = double(std::filesystem::file_size(path)) / (1 << 20);
}

// Second argument: worker threads of the library (0: all the machine has).
void setThreads(benchmark::State &state) {
  vox::setThreadCount(int(state.range(1)));
  // Reports the count the library settled on, so an argument of 0 shows up as the real number of
  // threads.
  state.counters["threads"] = vox::threadCount();
}

// ---- Writing ----------------------------------------------------------------

void writeBareZlib(const Volume &v) {
  const std::string &bytes = fileBytes(v);
  gzFile file = gzopen(fileFor(v, ".zlib.gz").c_str(), "wb");
  // gzwrite takes an unsigned length and returns an int, and both volumes are far below those
  // limits. Closing the file flushes the rest of the stream, so it belongs to the timed work.
  if (gzwrite(file, bytes.data(), unsigned(bytes.size())) != int(bytes.size())) std::abort();
  gzclose(file);
}

void BM_WriteKestraneGz(benchmark::State &state) {
  const Volume &v = kVolumes[state.range(0)];
  setThreads(state);
  // Generates the phantom now, or the first timed write would pay for it.
  dataOf(v);
  for (auto _ : state) writeKestrane(v);
  setCounters(state, v);
  setDiskCounter(state, fileFor(v, ".kes.gz"));
  // Later benchmarks would otherwise inherit this thread count.
  vox::setThreadCount(0);
}

void BM_WriteBareZlib(benchmark::State &state) {
  const Volume &v = kVolumes[state.range(0)];
  // Creates the plain file and its cached bytes ahead of the timing.
  fileBytes(v);
  for (auto _ : state) writeBareZlib(v);
  setCounters(state, v);
  setDiskCounter(state, fileFor(v, ".zlib.gz"));
}

template <typename T>
typename itk::Image<T, 3>::Pointer itkImageOf(const Volume &v) {
  using Import = itk::ImportImageFilter<T, 3>;
  typename Import::Pointer import = Import::New();
  typename Import::SizeType size;
  size[0] = v.x;
  size[1] = v.y;
  size[2] = v.z;
  typename Import::RegionType region;
  region.SetSize(size);
  import->SetRegion(region);
  // The import passes false for ownership: the filter uses the cached vector's memory without
  // copying or freeing it, so building the image costs little inside the timed write.
  const std::vector<T> &voxels = voxelsOf<T>(v);
  import->SetImportPointer(const_cast<T *>(voxels.data()), voxels.size(), false);
  import->Update();
  // The returned smart pointer keeps the image alive after the filter is gone, and the static
  // cache keeps its voxels.
  return import->GetOutput();
}

template <typename T>
void itkWrite(const Volume &v) {
  using Writer = itk::ImageFileWriter<itk::Image<T, 3>>;
  typename Writer::Pointer writer = Writer::New();
  writer->SetInput(itkImageOf<T>(v));
  // ITK picks the NIfTI format from the ending; nothing is written until Update().
  writer->SetFileName(fileFor(v, ".nii.gz"));
  writer->UseCompressionOn();
  writer->Update();
}

void BM_WriteItkNiftiGz(benchmark::State &state) {
  const Volume &v = kVolumes[state.range(0)];
  dataOf(v);
  for (auto _ : state) v.isFloat ? itkWrite<float>(v) : itkWrite<int16_t>(v);
  setCounters(state, v);
}

// ---- Reading ----------------------------------------------------------------

void BM_ReadKestraneGz(benchmark::State &state) {
  const Volume &v = kVolumes[state.range(0)];
  setThreads(state);
  // The input is made before the loop, under the thread count being tested.
  writeKestrane(v);
  const std::string path = fileFor(v, ".kes.gz");
  for (auto _ : state) {
    int error;
    _image *image = _readImageHeaderAndGetError(path.c_str(), &error);
    // The header call signals failure by null, while the buffer call signals success by 1, unlike
    // _writeImage with its 0.
    if (image == nullptr || _readImageBuffer(image) != 1) std::abort();
    benchmark::DoNotOptimize(image->data);
    _freeImage(image);
  }
  setCounters(state, v);
  vox::setThreadCount(0);
}

// zlib reading the file it wrote itself.
void BM_ReadBareZlib(benchmark::State &state) {
  const Volume &v = kVolumes[state.range(0)];
  writeBareZlib(v);
  const std::string path = fileFor(v, ".zlib.gz");
  // The uncompressed size is known beforehand, so one gzread can fetch everything and a short
  // result means failure.
  const size_t size = fileBytes(v).size();
  for (auto _ : state) {
    std::unique_ptr<char[]> buffer(new char[size]);  // not zeroed, as the library's
    gzFile file = gzopen(path.c_str(), "rb");
    if (gzread(file, buffer.get(), unsigned(size)) != int(size)) std::abort();
    gzclose(file);
    benchmark::DoNotOptimize(buffer.get());
  }
  setCounters(state, v);
}

template <typename T>
void itkRead(const Volume &v) {
  using Reader = itk::ImageFileReader<itk::Image<T, 3>>;
  // A fresh reader each time is needed: a second Update() on an unchanged ITK reader would not
  // read the file again.
  typename Reader::Pointer reader = Reader::New();
  reader->SetFileName(fileFor(v, ".nii.gz"));
  reader->Update();
  benchmark::DoNotOptimize(reader->GetOutput()->GetBufferPointer());
}

void BM_ReadItkNiftiGz(benchmark::State &state) {
  const Volume &v = kVolumes[state.range(0)];
  v.isFloat ? itkWrite<float>(v) : itkWrite<int16_t>(v);
  for (auto _ : state) v.isFloat ? itkRead<float>(v) : itkRead<int16_t>(v);
  setCounters(state, v);
}

#define VOLUMES(bm) BENCHMARK(bm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)

// Each pair is volume index, then thread count, so each volume runs once with one thread and once
// with 0. Only benchmarks that call setThreads may use this macro, as they read range(1).
#define VOLUMES_THREADS(bm)                                                                 \
  BENCHMARK(bm)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})                  \
      ->Unit(benchmark::kMillisecond)->MinTime(2.0)

VOLUMES_THREADS(BM_WriteKestraneGz);
VOLUMES(BM_WriteBareZlib);
VOLUMES(BM_WriteItkNiftiGz);
VOLUMES_THREADS(BM_ReadKestraneGz);
VOLUMES(BM_ReadBareZlib);
VOLUMES(BM_ReadItkNiftiGz);

}  // namespace

BENCHMARK_MAIN();
