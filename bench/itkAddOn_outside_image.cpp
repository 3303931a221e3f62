// The guarded read of outside image files (lumivex::ReadOutsideImage) beside
// ITK's image file reader alone, on a 256 x 256 x 180 short exam image as
// NIfTI (plain and gzipped), compressed MetaImage and NRRD (gzip), and on a
// 512 x 512 DICOM slice; and the DICOM wizard's build of a series of 180
// slices of 256 x 256 beside ITK's series reader alone.  The guarded read
// runs in the image reader process: its extra cost is the start of that
// process, the checks (a stat for plain data, the inflation of compressed
// data and, for DICOM, the structure walk and header read) and the copy of
// the voxels out of the memory file.  The counters give the peak memory of
// this process and of the largest reader it started, in MiB.

#include "itkAddOn/OutsideImageFile.h"
#include "itkAddOn/itkDICOMVolume.h"
#include "itkAddOn/tests/DicomFixtures.h"

#include <benchmark/benchmark.h>

#include <gdcmTrace.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageSeriesReader.h>
#include <itkGDCMImageIO.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/resource.h>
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
    for (int i = 0; i < 180; ++i)
    {
      dicom_fixture::Slice part;
      part.rows = part.columns = 256;
      part.pixelBase = i;
      part.text[{ 0x0020, 0x0013 }] = std::to_string(i + 1);
      part.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(i);
      part.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
      series.push_back(BenchPath("_slice" + std::to_string(i) + ".dcm"));
      dicom_fixture::WriteSlice(series.back(), part);
    }
  }
  ~Files()
  {
    for (const std::string &name : names)
      std::remove(name.c_str());
    for (const std::string &name : series)
      std::remove(name.c_str());
  }
  std::vector<std::string> series;
};

Files &
TheFiles()
{
  static Files files;
  return files;
}

// Peak resident memory of this process and of the largest reader process
// it waited for, in MiB.
void
CountPeaks(benchmark::State &state)
{
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  state.counters["peak_program_MiB"] = double(self.ru_maxrss) / 1024.0;
  state.counters["peak_reader_MiB"] = double(children.ru_maxrss) / 1024.0;
}

const std::string &
FileName(int index)
{
  return TheFiles().names.at(static_cast<std::size_t>(index));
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
  CountPeaks(state);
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
  CountPeaks(state);
}

void
BM_ItkSeriesReader(benchmark::State &state)
{
  const std::vector<std::string> &names = TheFiles().series;
  for (auto _ : state)
  {
    auto reader = itk::ImageSeriesReader<itk::DICOMVolume::ImageType>::New();
    reader->SetImageIO(itk::GDCMImageIO::New());
    reader->SetFileNames(names);
    reader->Update();
    benchmark::DoNotOptimize(reader->GetOutput()->GetBufferPointer());
  }
  state.SetLabel("DICOM series of 180 slices");
  CountPeaks(state);
}

void
BM_WizardVolumeBuild(benchmark::State &state)
{
  const std::vector<std::string> &names = TheFiles().series;
  for (auto _ : state)
  {
    auto volume = itk::DICOMVolume::New();
    volume->SetFileNames(names);
    auto image = volume->Build();
    benchmark::DoNotOptimize(image->GetBufferPointer());
  }
  state.SetLabel("DICOM series of 180 slices");
  CountPeaks(state);
}

} // namespace

BENCHMARK(BM_ItkReader)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardedRead)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItkSeriesReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WizardVolumeBuild)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
