// Contour filling for the tracer view: vtkFillImageWithPolyData filling a
// 300-vertex closed contour on one axial slice of a 256 x 256 x 180 image,
// beside VTK's vtkPolyDataToImageStencil + vtkImageStencil over the same
// image.  The filled pixels are compared before timing (the two rasterise
// pixels lying almost on the contour by different rules).

#include "vtkRenderingAddOn/vtkFillImageWithPolyData.h"

#include <benchmark/benchmark.h>

#include <vtkCellArray.h>
#include <vtkImageData.h>
#include <vtkImageStencil.h>
#include <vtkMultiThreader.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataToImageStencil.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kX = 256, kY = 256, kZ = 180, kSlice = 90, kVertices = 300;
constexpr size_t kVoxels = size_t{kX} * kY * kZ;

// A lobed closed contour, as traced around a lesion, at z = kSlice.
vtkSmartPointer<vtkPolyData> contour()
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> lines;
  lines->InsertNextCell(kVertices + 1);
  for (int k = 0; k < kVertices; ++k) {
    const double a = 2 * M_PI * k / kVertices, r = 70 + 20 * std::sin(5 * a) + 7 * std::cos(13 * a);
    lines->InsertCellPoint(points->InsertNextPoint(128.3 + r * std::cos(a), 121.7 + r * std::sin(a), kSlice));
  }
  lines->InsertCellPoint(0);
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetLines(lines);
  return polyData;
}

vtkSmartPointer<vtkImageData> image(unsigned char value)
{
  auto data = vtkSmartPointer<vtkImageData>::New();
  data->SetDimensions(kX, kY, kZ);
  data->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
  data->GetPointData()->GetScalars()->Fill(value);
  return data;
}

struct Stencil {
  vtkSmartPointer<vtkPolyDataToImageStencil> toStencil;
  vtkSmartPointer<vtkImageStencil> stencil;
};

Stencil vtkFill(vtkImageData* inside, vtkPolyData* polyData)
{
  Stencil s;
  s.toStencil = vtkSmartPointer<vtkPolyDataToImageStencil>::New();
  s.toStencil->SetInputData(polyData);
  s.toStencil->SetOutputWholeExtent(inside->GetExtent());
  s.toStencil->SetOutputSpacing(inside->GetSpacing());
  s.toStencil->SetOutputOrigin(inside->GetOrigin());
  s.stencil = vtkSmartPointer<vtkImageStencil>::New();
  s.stencil->SetInputData(inside);
  s.stencil->SetStencilConnection(s.toStencil->GetOutputPort());
  s.stencil->SetBackgroundValue(0);
  return s;
}

vtkSmartPointer<vtkFillImageWithPolyData> ours(vtkImageData* input, vtkPolyData* polyData)
{
  auto fill = vtkSmartPointer<vtkFillImageWithPolyData>::New();
  fill->SetInputData(input);
  fill->SetPolyData(polyData);
  fill->SetExtractionDirection(2);
  fill->SetInsidePixelValue(1);
  return fill;
}

void BM_FillImageWithPolyData(benchmark::State& state)
{
  auto input = image(0);
  auto polyData = contour();
  auto fill = ours(input, polyData);
  {
    fill->Update();
    auto inside = image(1);
    Stencil reference = vtkFill(inside, polyData);
    reference.stencil->Update();
    const auto* p = static_cast<const unsigned char*>(fill->GetOutput()->GetScalarPointer());
    const auto* q = static_cast<const unsigned char*>(reference.stencil->GetOutput()->GetScalarPointer());
    size_t filled = 0, differ = 0;
    for (size_t i = 0; i < kVoxels; ++i) {
      filled += p[i] != 0;
      differ += p[i] != q[i];
    }
    state.counters["filled"] = static_cast<double>(filled);
    state.counters["pixels_differ"] = static_cast<double>(differ);
    // Only pixels on the contour's outline may differ.
    if (filled == 0 || differ > 2 * kVertices) state.SkipWithError("outputs differ");
  }
  for (auto _ : state) {
    fill->Modified();
    fill->Update();
    benchmark::DoNotOptimize(fill->GetOutput()->GetScalarPointer());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_VtkPolyDataToImageStencil(benchmark::State& state)
{
  auto inside = image(1);
  auto polyData = contour();
  Stencil reference = vtkFill(inside, polyData);
  for (auto _ : state) {
    reference.toStencil->Modified();
    reference.stencil->Update();
    benchmark::DoNotOptimize(reference.stencil->GetOutput()->GetScalarPointer());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

BENCHMARK(BM_FillImageWithPolyData)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VtkPolyDataToImageStencil)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// VTK_SMP_MAX_THREADS=1 limits VTK's SMP filters to one thread; the same
// variable then limits our filters' thread pool, for a comparison of the
// kernels alone (steadier on a loaded machine).
int main(int argc, char** argv)
{
  if (const char* threads = std::getenv("VTK_SMP_MAX_THREADS"))
    vtkMultiThreader::SetGlobalDefaultNumberOfThreads(std::max(1, std::atoi(threads)));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
