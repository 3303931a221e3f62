// Kestrane files through ITK's image file reader and writer (KestraneImageIO)
// side by side with ITK's own NIfTI IO on the same image, gzip-compressed
// and plain: a 256 x 256 x 60 short exam image.

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"

#include <benchmark/benchmark.h>

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>

#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace
{

using Image = itk::Image<short, 3>;

Image::Pointer
ExamImage()
{
  static Image::Pointer image = [] {
    auto made = Image::New();
    made->SetRegions(Image::SizeType{ { 256, 256, 60 } });
    made->Allocate();
    short * p = made->GetBufferPointer();
    // Smooth anatomy-like values with some noise, so that gzip has work.
    for (size_t i = 0, n = made->GetLargestPossibleRegion().GetNumberOfPixels(); i < n; ++i)
      p[i] = static_cast<short>((i % 256) * 3 + (i / 65536) * 7 + ((i * 2654435761u) >> 28));
    return made;
  }();
  return image;
}

std::string
BenchPath(const std::string & name)
{
  return "/tmp/bench_itk_kestrane_io_" + std::to_string(getpid()) + name;
}

// The IO traces every read on the standard streams; keep them out of the
// benchmark's table.
struct QuietStreams
{
  std::ostringstream sink;
  std::streambuf *   out = std::cout.rdbuf(sink.rdbuf());
  std::streambuf *   err = std::cerr.rdbuf(sink.rdbuf());
  ~QuietStreams()
  {
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  }
};

void
Write(const std::string & path)
{
  auto writer = itk::ImageFileWriter<Image>::New();
  writer->SetFileName(path);
  writer->SetInput(ExamImage());
  writer->SetUseCompression(path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0);
  writer->Update();
}

void
BM_Write(benchmark::State & state, const char * extension)
{
  itk::KestraneImageIOFactory::RegisterOneFactory();
  QuietStreams      quiet;
  const std::string path = BenchPath(extension);
  for (auto _ : state)
    Write(path);
  state.SetBytesProcessed(state.iterations() * 256 * 256 * 60 * 2);
  std::remove(path.c_str());
}

void
BM_Read(benchmark::State & state, const char * extension)
{
  itk::KestraneImageIOFactory::RegisterOneFactory();
  QuietStreams      quiet;
  const std::string path = BenchPath(extension);
  Write(path);
  for (auto _ : state)
  {
    auto reader = itk::ImageFileReader<Image>::New();
    reader->SetFileName(path);
    reader->Update();
    benchmark::DoNotOptimize(reader->GetOutput()->GetBufferPointer());
  }
  state.SetBytesProcessed(state.iterations() * 256 * 256 * 60 * 2);
  std::remove(path.c_str());
}

} // namespace

BENCHMARK_CAPTURE(BM_Read, Kestrane_gz, ".kes.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, ItkNifti_gz, ".nii.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, Kestrane_plain, ".kes")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, ItkNifti_plain, ".nii")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, Kestrane_gz, ".kes.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, ItkNifti_gz, ".nii.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, Kestrane_plain, ".kes")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, ItkNifti_plain, ".nii")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
