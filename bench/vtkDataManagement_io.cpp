// vtkMetaImageData reading (Read + GetImageData) and writing beside ITK's
// image file reader and writer alone, on a 256 x 256 x 180 short exam image
// as gzipped NIfTI and gzipped Kestrane.  The dataset's extra cost is its
// two VTK copies when reading, and the float image and typed cast when
// writing.

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "vtkDataManagement/vtkMetaImageData.h"

#include <benchmark/benchmark.h>

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

using Image = itk::Image<short, 3>;
constexpr size_t kVoxels = 256u * 256u * 180u;

Image::Pointer ExamImage()
{
  static Image::Pointer image = [] {
    auto made = Image::New();
    made->SetRegions(Image::SizeType{{256, 256, 180}});
    made->Allocate();
    const double spacing[3] = {0.9375, 0.9375, 1.2};
    made->SetSpacing(spacing);
    // The direction vtkMetaImageData writes, so that both writers write the
    // same file.
    Image::DirectionType direction;
    direction.SetIdentity();
    direction[1][1] = -1.0;
    made->SetDirection(direction);
    short* p = made->GetBufferPointer();
    // Smooth anatomy-like values with some noise, so that gzip has work.
    for (size_t i = 0; i < kVoxels; ++i)
      p[i] = static_cast<short>((i % 256) * 3 + (i / 65536) * 7 + ((i * 2654435761u) >> 28));
    return made;
  }();
  return image;
}

std::string BenchPath(const std::string& name)
{
  return "/tmp/bench_vtkDataManagement_io_" + std::to_string(getpid()) + name;
}

// The dataset traces every read and write on the standard output, the
// Kestrane IO on the standard error: keep them out of the table.
struct QuietStreams {
  std::ostringstream sink;
  std::streambuf* out = std::cout.rdbuf(sink.rdbuf());
  std::streambuf* err = std::cerr.rdbuf(sink.rdbuf());
  ~QuietStreams()
  {
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  }
};

void ItkWrite(const std::string& path)
{
  auto writer = itk::ImageFileWriter<Image>::New();
  writer->SetFileName(path);
  writer->SetInput(ExamImage());
  writer->Update();
}

// Writes the file once and checks that both readers give the same voxels.
void Prepare(const std::string& path)
{
  itk::KestraneImageIOFactory::RegisterOneFactory();
  ItkWrite(path);
  vtkNew<vtkMetaImageData> meta;
  meta->Read(path.c_str());
  vtkImageData* image = meta->GetImageData();
  if (!image || std::memcmp(image->GetScalarPointer(), ExamImage()->GetBufferPointer(), kVoxels * sizeof(short)) != 0)
    throw std::runtime_error("vtkMetaImageData and ITK disagree on " + path);
}

void BM_Read_Meta(benchmark::State& state, const char* extension)
{
  QuietStreams quiet;
  const std::string path = BenchPath(extension);
  Prepare(path);
  for (auto _ : state) {
    vtkNew<vtkMetaImageData> meta;
    meta->Read(path.c_str());
    benchmark::DoNotOptimize(meta->GetImageData()->GetScalarPointer());
  }
  state.SetBytesProcessed(state.iterations() * kVoxels * 2);
  std::remove(path.c_str());
}

void BM_Read_Itk(benchmark::State& state, const char* extension)
{
  QuietStreams quiet;
  const std::string path = BenchPath(extension);
  Prepare(path);
  for (auto _ : state) {
    auto reader = itk::ImageFileReader<Image>::New();
    reader->SetFileName(path);
    reader->Update();
    benchmark::DoNotOptimize(reader->GetOutput()->GetBufferPointer());
  }
  state.SetBytesProcessed(state.iterations() * kVoxels * 2);
  std::remove(path.c_str());
}

// A freshly filled dataset each time, so that its float image is built in
// the timed part as on a first write.
void BM_Write_Meta(benchmark::State& state, const char* extension)
{
  QuietStreams quiet;
  itk::KestraneImageIOFactory::RegisterOneFactory();
  const std::string path = BenchPath(extension);
  vtkNew<vtkMetaImageData> source;
  source->SetItkImage<short>(ExamImage());
  for (auto _ : state) {
    state.PauseTiming();
    vtkNew<vtkMetaImageData> meta;
    meta->SetDataSet(source->GetImageData());
    state.ResumeTiming();
    meta->Write(path.c_str());
  }
  state.SetBytesProcessed(state.iterations() * kVoxels * 2);
  auto reader = itk::ImageFileReader<Image>::New();
  reader->SetFileName(path);
  reader->Update();
  if (std::memcmp(reader->GetOutput()->GetBufferPointer(), ExamImage()->GetBufferPointer(), kVoxels * 2) != 0)
    state.SkipWithError("the written file differs from the image");
  std::remove(path.c_str());
}

void BM_Write_Itk(benchmark::State& state, const char* extension)
{
  QuietStreams quiet;
  itk::KestraneImageIOFactory::RegisterOneFactory();
  const std::string path = BenchPath(extension);
  for (auto _ : state) ItkWrite(path);
  state.SetBytesProcessed(state.iterations() * kVoxels * 2);
  std::remove(path.c_str());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Read_Meta, nii_gz, ".nii.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read_Itk, nii_gz, ".nii.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read_Meta, kes_gz, ".kes.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read_Itk, kes_gz, ".kes.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write_Meta, nii_gz, ".nii.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write_Itk, nii_gz, ".nii.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write_Meta, kes_gz, ".kes.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write_Itk, kes_gz, ".kes.gz")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
