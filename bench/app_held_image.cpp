// The import of an outside file into the database, without its dialogs
// (lumivex::ReadHeldImage, then lumivex::WriteHeldImage as the data-import
// wizard's Finish does), beside ITK's image file reader followed by the same
// write of what it read, on a 512 x 512 x 400 unsigned 16-bit volume
// (200 MiB) as a NIfTI file in L-P-S order (the database's) and in R-A-S
// order (as nibabel writes it: every axis but the third reversed).
//
// Each iteration runs in a child process, so that its peak memory is its
// own: the child resets its high-water mark (/proc/self/clear_refs), runs,
// and reports its time and the growth of its peak resident set over where
// it started.  Counters: peak_MiB, peak_x_image (the peak over the image's
// bytes), and, on the import rows, time_x_itk and peak_x_itk, the import
// over ITK's reader and the write of the same file, measured in the same
// run.  The import must stay within 1.5 times the time and 3 times the
// image's bytes.
#include "app/HeldImage.h"

#include <benchmark/benchmark.h>

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkNiftiImageIOFactory.h>

#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedShortArray.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using ImageType = itk::Image<uint16_t, 3>;
constexpr unsigned Size[3] = {512, 512, 400};
constexpr double ImageBytes = 2.0 * Size[0] * Size[1] * Size[2];

std::string benchPath(const std::string& name)
{
  return "/tmp/bench_app_held_image_" + std::to_string(::getpid()) + name;
}

// The two volumes, written once; removed at the end of the run.
struct Volumes {
  std::string lps = benchPath("_lps.nii"), ras = benchPath("_ras.nii"), out = benchPath("_out.kes.gz");
  Volumes()
  {
    auto image = ImageType::New();
    image->SetRegions(ImageType::SizeType{{Size[0], Size[1], Size[2]}});
    image->Allocate();
    const double spacing[3] = {0.5, 0.5, 0.6};
    image->SetSpacing(spacing);
    uint16_t* p = image->GetBufferPointer();
    // A smooth head-like ramp with a little noise, so that gzip has work.
    const std::size_t count = std::size_t(Size[0]) * Size[1] * Size[2];
    for (std::size_t i = 0; i < count; ++i)
      p[i] = static_cast<uint16_t>((i % 512) * 3 + (i / 262144) * 7 + ((i * 2654435761u) >> 28));
    write(image, lps);
    ImageType::DirectionType flips;
    flips.SetIdentity();
    flips[0][0] = flips[1][1] = -1;  // voxels towards the right and the front
    image->SetDirection(flips);
    write(image, ras);
  }
  ~Volumes()
  {
    for (const std::string& name : {lps, ras, out}) std::remove(name.c_str());
  }
  static void write(ImageType* image, const std::string& path)
  {
    auto writer = itk::ImageFileWriter<ImageType>::New();
    writer->SetInput(image);
    writer->SetFileName(path);
    writer->Update();
  }
};

Volumes& volumes()
{
  static Volumes files;
  return files;
}

long statusKilobytes(const char* key)
{
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

struct Measure {
  double seconds = 0;
  double peakBytes = 0;
};

// Runs the work in a child process: its time and the growth of its peak
// resident set.
Measure inChild(const std::function<void()>& work)
{
  int pipe[2];
  if (::pipe(pipe) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again here
    const long before = statusKilobytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    work();
    Measure measure;
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.peakBytes = 1024.0 * double(statusKilobytes("VmHWM") - before);
    const bool sent = ::write(pipe[1], &measure, sizeof measure) == ssize_t(sizeof measure);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe[1]);
  Measure measure;
  const bool read = ::read(pipe[0], &measure, sizeof measure) == ssize_t(sizeof measure);
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return measure;
}

// ITK's reader, then the database's write of the image it read.
void itkReadAndWrite(const std::string& file)
{
  itk::NiftiImageIOFactory::RegisterOneFactory();
  ImageType::Pointer image;
  {
    // The reader and its IO go once read, as the import's do.
    auto reader = itk::ImageFileReader<ImageType>::New();
    reader->SetFileName(file);
    reader->Update();
    image = reader->GetOutput();
    image->DisconnectPipeline();
  }
  auto scalars = vtkSmartPointer<vtkUnsignedShortArray>::New();
  scalars->SetArray(image->GetBufferPointer(), vtkIdType(image->GetBufferedRegion().GetNumberOfPixels()), 1);
  auto shown = vtkSmartPointer<vtkImageData>::New();
  shown->SetDimensions(int(Size[0]), int(Size[1]), int(Size[2]));
  shown->GetPointData()->SetScalars(scalars);
  lumivex::WriteHeldImage(shown, volumes().out, false);
}

// The import: the held image, then its write.
void importAndWrite(const std::string& file)
{
  lumivex::HeldImage held = lumivex::ReadHeldImage(file, [](const std::string&) { return true; });
  if (!held.image) std::abort();
  lumivex::WriteHeldImage(held.image, volumes().out, false);
}

const char* const Labels[] = {"NIfTI L-P-S", "NIfTI R-A-S"};
std::map<int, Measure> itkMeasures;  // by file, the last of ITK's rows

const std::string& file(int index)
{
  return index == 0 ? volumes().lps : volumes().ras;
}

void report(benchmark::State& state, const Measure& measure)
{
  state.counters["peak_MiB"] = measure.peakBytes / (1024.0 * 1024.0);
  state.counters["peak_x_image"] = measure.peakBytes / ImageBytes;
}

// Every iteration in a child process: the mean time and the highest peak.
Measure measureRows(benchmark::State& state, const std::function<void()>& work)
{
  Measure all;
  int iterations = 0;
  for (auto _ : state) {
    const Measure measure = inChild(work);
    state.SetIterationTime(measure.seconds);
    all.seconds += measure.seconds;
    all.peakBytes = std::max(all.peakBytes, measure.peakBytes);
    ++iterations;
  }
  if (iterations > 0) all.seconds /= iterations;
  report(state, all);
  return all;
}

void BM_ItkReaderAndWrite(benchmark::State& state)
{
  const int index = int(state.range(0));
  const std::string& name = file(index);
  itkMeasures[index] = measureRows(state, [&] { itkReadAndWrite(name); });
  state.SetLabel(Labels[index]);
}

void BM_Import(benchmark::State& state)
{
  const int index = int(state.range(0));
  const std::string& name = file(index);
  const Measure import = measureRows(state, [&] { importAndWrite(name); });
  const auto itk = itkMeasures.find(index);
  if (itk != itkMeasures.end() && itk->second.seconds > 0 && itk->second.peakBytes > 0) {
    state.counters["time_x_itk"] = import.seconds / itk->second.seconds;
    state.counters["peak_x_itk"] = import.peakBytes / itk->second.peakBytes;
  }
  state.SetLabel(Labels[index]);
}

}  // namespace

BENCHMARK(BM_ItkReaderAndWrite)->DenseRange(0, 1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import)->DenseRange(0, 1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
