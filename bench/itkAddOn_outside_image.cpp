// The guarded read of outside image files (lumivex::ReadOutsideImage) beside
// ITK's image file reader alone, on a 256 x 256 x 180 short exam image as
// NIfTI (plain and gzipped), compressed MetaImage and NRRD (gzip), and on a
// 512 x 512 DICOM slice; and the DICOM wizard's build of a series of 180
// slices of 256 x 256 beside ITK's series reader alone.  The guarded read
// runs in an image reader process started ahead of it: its extra cost is
// the hand-over of the job, the checks (a stat for plain data, the
// inflation of compressed data, which for NIfTI and MetaImage is the one
// inflation of the read, and for DICOM the structure walk and header read),
// the reader's new memory and the end of the process.  The reader decodes
// a series' slices side by side, on as many threads as the program's loops
// use (at most 8); ITK's series reader reads them one after the other.
// Each read is timed one after the other and after a pause (see
// PauseBeforeRead).  The counters give the peak memory of this process and
// of the last reader, in MiB.

#include "itkAddOn/ImageReaderProcess.h"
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

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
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
    // Each file has a stem of its own: the NIfTI library reads x.nii in
    // place of x.nii.gz where both are.
    for (const auto &[ending, compressed] : { std::pair<const char *, bool>{ "_plain.nii", false },
                                              { "_gzip.nii.gz", true }, { ".mha", true }, { ".nrrd", true } })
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

// Peak resident memory of this process and of the last reader process,
// in MiB.  The children's resource usage would count this process's
// memory for each reader, which vfork started in its image.
void
CountPeaks(benchmark::State &state)
{
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  state.counters["peak_program_MiB"] = double(self.ru_maxrss) / 1024.0;
  state.counters["peak_reader_MiB"] = double(lumivex::LastImageReaderPeakBytes()) / (1024.0 * 1024.0);
}

const std::string &
FileName(int index)
{
  return TheFiles().names.at(static_cast<std::size_t>(index));
}

const char *const kLabels[] = { "NIfTI", "NIfTI gzip", "MetaImage compressed", "NRRD gzip", "DICOM slice" };

// With the last argument 1, each read comes a pause after the one before,
// as an import meets the program: its readers have started while the user
// chose the file.  With 0, the reads follow each other, and a read may wait
// for its reader to start.
void
PauseBeforeRead(benchmark::State &state, int argument)
{
  if (state.range(argument) == 0)
    return;
  state.PauseTiming();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  state.ResumeTiming();
}

std::string
Label(const std::string &what, benchmark::State &state, int argument)
{
  return what + (state.range(argument) ? ", after a pause" : ", one after the other");
}

void
BM_ItkReader(benchmark::State &state)
{
  const std::string &name = FileName(static_cast<int>(state.range(0)));
  for (auto _ : state)
  {
    PauseBeforeRead(state, 1);
    auto reader = itk::ImageFileReader<Image>::New();
    reader->SetFileName(name);
    reader->Update();
    benchmark::DoNotOptimize(reader->GetOutput()->GetBufferPointer());
  }
  state.SetLabel(Label(kLabels[state.range(0)], state, 1));
  CountPeaks(state);
}

void
BM_GuardedRead(benchmark::State &state)
{
  const std::string &name = FileName(static_cast<int>(state.range(0)));
  for (auto _ : state)
  {
    PauseBeforeRead(state, 1);
    Image::Pointer image = lumivex::ReadOutsideImage<Image>(name);
    benchmark::DoNotOptimize(image->GetBufferPointer());
  }
  state.SetLabel(Label(kLabels[state.range(0)], state, 1));
  CountPeaks(state);
}

void
BM_ItkSeriesReader(benchmark::State &state)
{
  const std::vector<std::string> &names = TheFiles().series;
  for (auto _ : state)
  {
    PauseBeforeRead(state, 0);
    auto reader = itk::ImageSeriesReader<itk::DICOMVolume::ImageType>::New();
    reader->SetImageIO(itk::GDCMImageIO::New());
    reader->SetFileNames(names);
    reader->Update();
    benchmark::DoNotOptimize(reader->GetOutput()->GetBufferPointer());
  }
  state.SetLabel(Label("DICOM series of 180 slices", state, 0));
  CountPeaks(state);
}

void
BM_WizardVolumeBuild(benchmark::State &state)
{
  const std::vector<std::string> &names = TheFiles().series;
  for (auto _ : state)
  {
    PauseBeforeRead(state, 0);
    auto volume = itk::DICOMVolume::New();
    volume->SetFileNames(names);
    auto image = volume->Build();
    benchmark::DoNotOptimize(image->GetBufferPointer());
  }
  state.SetLabel(Label("DICOM series of 180 slices", state, 0));
  CountPeaks(state);
}

} // namespace

// The reads after a pause run a fixed number of times: the pauses are not
// timed, and would otherwise run for minutes.
BENCHMARK(BM_ItkReader)->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 0 } })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardedRead)->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 0 } })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItkReader)->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 1 } })->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardedRead)->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 1 } })->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItkSeriesReader)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WizardVolumeBuild)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItkSeriesReader)->Arg(1)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WizardVolumeBuild)->Arg(1)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
