// A series of 30 slices of 256 x 256 in which one slice ends in 2,400,004
// zero bytes after its pixel data, as some archives write them: building
// the volume (the copy without the padding included) beside the same series
// unpadded, and the wizard's file preview of the padded slice beside VTK's
// DICOM reader given the file itself.  Each padded road is checked against
// the unpadded one: a run whose results differ reports an error.
//   ./build/bench/bench_dicom_padded_slice --benchmark_counters_tabular=true

#include "dicom/wxVtkDICOMImporterPage2.h"
#include "itkAddOn/itkDICOMVolume.h"
#include "itkAddOn/tests/DicomFixtures.h"

#include <benchmark/benchmark.h>
#include <vtkDICOMImageReader.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>

#include <algorithm>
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

itk::DICOMVolume::ImageType::Pointer
Build(const std::vector<std::string> &names)
{
  itk::DICOMVolume::Pointer volume = itk::DICOMVolume::New();
  volume->SetFileNames(names);
  return volume->Build();
}

// Whether two images hold the same voxels in the same order, on the same
// grid.
bool
SameVolume(const itk::DICOMVolume::ImageType *a, const itk::DICOMVolume::ImageType *b)
{
  if (a == nullptr || b == nullptr || a->GetLargestPossibleRegion() != b->GetLargestPossibleRegion() ||
      a->GetSpacing() != b->GetSpacing() || a->GetOrigin() != b->GetOrigin() || a->GetDirection() != b->GetDirection())
    return false;
  const std::size_t count = a->GetLargestPossibleRegion().GetNumberOfPixels();
  return std::equal(a->GetBufferPointer(), a->GetBufferPointer() + count, b->GetBufferPointer());
}

void
BM_Build(benchmark::State &state)
{
  const std::vector<std::string>       names = Series(state.range(0) == 1);
  itk::DICOMVolume::ImageType::Pointer built;
  for (auto _ : state)
  {
    built = Build(names);
    benchmark::DoNotOptimize(built.GetPointer());
  }
  state.SetLabel(state.range(0) == 1 ? "one slice padded" : "unpadded");
  // Both builds must hold the same volume, or the timing compares nothing.
  if (!SameVolume(built, Build(Series(false))))
    state.SkipWithError("the padded series does not build into the unpadded series' volume");
}
BENCHMARK(BM_Build)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void
BM_PreviewPaddedSlice_Wizard(benchmark::State &state)
{
  const std::string             path = Series(true)[kPadded];
  vtkSmartPointer<vtkImageData> shown;
  for (auto _ : state)
  {
    shown = wxVtkDICOMImporterPage2::ReadPreviewImage(path);
    benchmark::DoNotOptimize(shown.GetPointer());
  }
  // The padded slice must be shown as its unpadded twin.
  vtkSmartPointer<vtkImageData> twin = wxVtkDICOMImporterPage2::ReadPreviewImage(Series(false)[kPadded]);
  if (!shown || !twin || shown->GetNumberOfPoints() != twin->GetNumberOfPoints())
  {
    state.SkipWithError("the padded slice cannot be previewed as its unpadded twin");
    return;
  }
  for (vtkIdType i = 0; i < shown->GetNumberOfPoints(); ++i)
    if (shown->GetPointData()->GetScalars()->GetTuple1(i) != twin->GetPointData()->GetScalars()->GetTuple1(i))
    {
      state.SkipWithError("the padded slice's preview differs from its unpadded twin's");
      return;
    }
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
