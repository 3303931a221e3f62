// A series of 30 slices of 256 x 256 in which one slice ends in 2,400,004
// zero bytes after its pixel data, as some archives write them: building
// the volume (the copy without the padding included) beside the same series
// unpadded, and the wizard's file preview of the padded slice beside VTK's
// DICOM reader given the file itself.
//   ./build/bench/bench_dicom_padded_slice --benchmark_counters_tabular=true

#include "dicom/wxVtkDICOMImporterPage2.h"
#include "itkAddOn/itkDICOMVolume.h"
#include "itkAddOn/tests/DicomFixtures.h"

#include <benchmark/benchmark.h>
#include <vtkDICOMImageReader.h>
#include <vtkImageData.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

const std::string kRoot = "/tmp/lumivex-bench-padded-slice";
const int         kSlices = 30, kSize = 256, kPadded = 10;

// The slice names of the series, padded or not.
std::vector<std::string>
Series(bool padded)
{
  static const bool written = [] {
    for (const char *kind : { "plain", "padded" })
    {
      const std::string folder = kRoot + "/" + kind;
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      for (int i = 0; i < kSlices; ++i)
      {
        dicom_fixture::Slice slice;
        slice.text[{ 0x0020, 0x000E }] = "1.2.826.0.9.1";
        slice.text[{ 0x0020, 0x0013 }] = std::to_string(i + 1);
        slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
        slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(i);
        slice.rows = kSize;
        slice.columns = kSize;
        slice.pixelBase = i;
        const std::string path = folder + "/s" + std::to_string(i) + ".dcm";
        dicom_fixture::WriteSlice(path, slice);
        if (std::string(kind) == "padded" && i == kPadded)
          dicom_fixture::PadDataSet(path, 2400004);
      }
    }
    return true;
  }();
  (void)written;
  std::vector<std::string> names;
  for (int i = 0; i < kSlices; ++i)
    names.push_back(kRoot + (padded ? "/padded/s" : "/plain/s") + std::to_string(i) + ".dcm");
  return names;
}

void
BM_Build(benchmark::State &state)
{
  const std::vector<std::string> names = Series(state.range(0) == 1);
  for (auto _ : state)
  {
    itk::DICOMVolume::Pointer volume = itk::DICOMVolume::New();
    volume->SetFileNames(names);
    benchmark::DoNotOptimize(volume->Build());
  }
  state.SetLabel(state.range(0) == 1 ? "one slice padded" : "unpadded");
}
BENCHMARK(BM_Build)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void
BM_PreviewPaddedSlice_Wizard(benchmark::State &state)
{
  const std::string path = Series(true)[kPadded];
  for (auto _ : state)
    benchmark::DoNotOptimize(wxVtkDICOMImporterPage2::ReadPreviewImage(path));
}
BENCHMARK(BM_PreviewPaddedSlice_Wizard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void
BM_PreviewPaddedSlice_VtkReader(benchmark::State &state)
{
  const std::string path = Series(true)[kPadded];
  for (auto _ : state)
  {
    vtkNew<vtkDICOMImageReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    benchmark::DoNotOptimize(reader->GetOutput());
  }
}
BENCHMARK(BM_PreviewPaddedSlice_VtkReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
