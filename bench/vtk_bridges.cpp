// The bridges between vox::Kestrane and vtkImageData, which share the voxel
// buffer, side by side with VTK's own import and export that copy it: a
// 256 x 256 x 60 short exam image.

#include "vox/Kestrane.h"
#include "vox/KestraneToVTKImageData.h"
#include "vox/VTKImageDataToKestrane.h"

#include <benchmark/benchmark.h>

#include <vtkImageData.h>
#include <vtkImageExport.h>
#include <vtkImageImport.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <memory>
#include <vector>

namespace {

constexpr int kX = 256, kY = 256, kZ = 60;
// Starting from size_t keeps the product out of int arithmetic; with a 2-byte short it is 256 *
// 256 * 60 * 2 = 7,864,320 bytes.
constexpr size_t kBytes = size_t{kX} * kY * kZ * sizeof(short);

// The image is built once, outside the loop, and has to outlive the converters, whose output
// points into its voxels; what is timed is making, running and destroying a converter.
void BM_KestraneToVtk_Shared(benchmark::State& state)
{
  vox::Kestrane image(kX, kY, kZ, vox::WT_SIGNED_SHORT, 1, VM_INTERLACED, 0.9f, 0.9f, 3.0f);
  for (auto _ : state) {
    tarn::KestraneToVTKImageData converter;
    converter.SetInput(&image);
    converter.Update();
    benchmark::DoNotOptimize(converter.GetOutput()->GetScalarPointer());
  }
  // No voxels are copied here, so the rate is the image size over the set-up time, to be read
  // against the copying benchmark rather than as memory bandwidth.
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_VtkImageImport_Copy(benchmark::State& state)
{
  std::vector<short> buffer(kBytes / sizeof(short), 7);
  for (auto _ : state) {
    // A fresh importer per pass makes Update execute each time, and the importer's private copy of
    // the buffer is made and freed within the timing.
    vtkNew<vtkImageImport> import;
    import->SetDataScalarTypeToShort();
    import->SetWholeExtent(0, kX - 1, 0, kY - 1, 0, kZ - 1);
    import->SetDataExtentToWholeExtent();
    import->SetDataSpacing(0.9, 0.9, 3.0);
    import->CopyImportVoidPointer(buffer.data(), kBytes);
    import->Update();
    benchmark::DoNotOptimize(import->GetOutput()->GetScalarPointer());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

vtkSmartPointer<vtkImageData> examData()
{
  auto data = vtkSmartPointer<vtkImageData>::New();
  // The extent has to be set before AllocateScalars, which sizes the buffer from it.
  data->SetExtent(0, kX - 1, 0, kY - 1, 0, kZ - 1);
  data->SetSpacing(0.9, 0.9, 3.0);
  data->AllocateScalars(VTK_SHORT, 1);
  return data;
}

void BM_VtkToKestrane_Shared(benchmark::State& state)
{
  const auto data = examData();
  for (auto _ : state) {
    tarn::VTKImageDataToKestrane converter;
    converter.SetInput(data);
    converter.Update();
    // Takes ownership of the converter's result, so each pass also frees an image; declared after
    // the converter, it is destroyed before it.
    std::unique_ptr<vox::Kestrane> image(converter.GetOutput());
    benchmark::DoNotOptimize(image->data);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_VtkImageExport_Copy(benchmark::State& state)
{
  const auto data = examData();
  // Allocated once, so the loop times the export and not the allocation; it must hold all kBytes,
  // as Export receives a bare pointer without a size.
  std::vector<short> buffer(kBytes / sizeof(short));
  for (auto _ : state) {
    vtkNew<vtkImageExport> exporter;
    exporter->SetInputData(data);
    // Keeps the rows in VTK's own order, bottom row first; switched off, the export would flip the
    // image in Y.
    exporter->ImageLowerLeftOn();
    exporter->Export(buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

}  // namespace

BENCHMARK(BM_KestraneToVtk_Shared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VtkImageImport_Copy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VtkToKestrane_Shared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VtkImageExport_Copy)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
