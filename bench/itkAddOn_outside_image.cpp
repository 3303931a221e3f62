// The guarded read of outside image files (lumivex::ReadOutsideImage) beside
// ITK's image file reader alone, on a 256 x 256 x 180 short exam image as
// NIfTI (plain and gzipped), compressed MetaImage and NRRD (gzip), and on a
// 512 x 512 DICOM slice.  The guarded read's extra cost is the check of the
// voxel data's length (a stat for plain data, one more inflation for
// compressed data) and, for DICOM, the structure walk and header read.

#include "itkAddOn/OutsideImageFile.h"
#include "itkAddOn/tests/DicomFixtures.h"

#include <benchmark/benchmark.h>

#include <gdcmTrace.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using Image = itk::Image<short, 3>;
constexpr size_t kVoxels = 256u * 256u * 180u;

std::string
BenchPath(const std::string &name)
{
  return "/tmp/bench_itkAddOn_outside_image_" + std::to_string(getpid()) + name;
}

struct Files
{
  std::vector<std::string> names;
  Files()
  {
    auto image = Image::New();
    image->SetRegions(Image::SizeType{ { 256, 256, 180 } });
    image->Allocate();
    short *p = image->GetBufferPointer();
    // Smooth anatomy-like values with some noise, so that gzip has work.
    for (size_t i = 0; i < kVoxels; ++i)
      p[i] = static_cast<short>((i % 256) * 3 + (i / 65536) * 7 + ((i * 2654435761u) >> 28));
    for (const auto &[ending, compressed] : { std::pair<const char *, bool>{ ".nii", false }, { ".nii.gz", true },
                                              { ".mha", true }, { ".nrrd", true } })
    {
      names.push_back(BenchPath(ending));
      auto writer = itk::ImageFileWriter<Image>::New();
      writer->SetFileName(names.back());
      writer->SetUseCompression(compressed);
      writer->SetInput(image);
      writer->Update();
    }
    gdcm::Trace::SetWarning(false);
    dicom_fixture::Slice slice;
    slice.rows = slice.columns = 512;
    names.push_back(BenchPath(".dcm"));
    dicom_fixture::WriteSlice(names.back(), slice);
  }
  ~Files()
  {
    for (const std::string &name : names)
      std::remove(name.c_str());
  }
};

const std::string &
FileName(int index)
{
  static Files files;
  return files.names.at(static_cast<std::size_t>(index));
}

const char *const kLabels[] = { "NIfTI", "NIfTI gzip", "MetaImage compressed", "NRRD gzip", "DICOM slice" };

void
BM_ItkReader(benchmark::State &state)
{
  const std::string &name = FileName(static_cast<int>(state.range(0)));
  for (auto _ : state)
  {
    auto reader = itk::ImageFileReader<Image>::New();
    reader->SetFileName(name);
    reader->Update();
    benchmark::DoNotOptimize(reader->GetOutput()->GetBufferPointer());
  }
  state.SetLabel(kLabels[state.range(0)]);
}

void
BM_GuardedRead(benchmark::State &state)
{
  const std::string &name = FileName(static_cast<int>(state.range(0)));
  for (auto _ : state)
  {
    Image::Pointer image = lumivex::ReadOutsideImage<Image>(name);
    benchmark::DoNotOptimize(image->GetBufferPointer());
  }
  state.SetLabel(kLabels[state.range(0)]);
}

} // namespace

BENCHMARK(BM_ItkReader)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardedRead)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
