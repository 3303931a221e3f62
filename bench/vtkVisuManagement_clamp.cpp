// Windowing for the fusion page: vtkImageClamp of a 256 x 256 x 180 short
// volume, histogram included, beside VTK's vtkImageAccumulate (the same
// 1001-bin histogram and tail scan) followed by vtkImageShiftScale with
// ClampOverflowOn into unsigned char; and one step of the fusion page's
// opacity slider (vtkImageFuse with only BlendAlpha changed) beside
// vtkImageBlend alone on the two windowed images.  Outputs are compared
// before timing.

#include "vtkVisuManagement/vtkImageClamp.h"
#include "vtkVisuManagement/vtkImageFuse.h"

#include <benchmark/benchmark.h>

#include <vtkDataArray.h>
#include <vtkImageAccumulate.h>
#include <vtkImageBlend.h>
#include <vtkImageData.h>
#include <vtkImageShiftScale.h>
#include <vtkMultiThreader.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace {

constexpr int kX = 256, kY = 256, kZ = 180;
constexpr size_t kVoxels = size_t{kX} * kY * kZ;

// A head-like volume: a bright ellipsoid with noise on a dark background.
vtkSmartPointer<vtkImageData> volume(unsigned seed)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(kX, kY, kZ);
  image->SetSpacing(0.9, 0.9, 1.0);
  image->AllocateScalars(VTK_SHORT, 1);
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 40);
  auto* v = static_cast<short*>(image->GetScalarPointer());
  for (int z = 0; z < kZ; ++z)
    for (int y = 0; y < kY; ++y)
      for (int x = 0; x < kX; ++x) {
        const double r = std::pow((x - 128) / 100.0, 2) + std::pow((y - 128) / 110.0, 2) +
                         std::pow((z - 90) / 80.0, 2);
        *v++ = static_cast<short>(std::lround((r < 1 ? 800 + 300 * r : 30) + noise(random)));
      }
  return image;
}

// The window by VTK's histogram: the tail scan over 1001 bins.
void vtkWindow(vtkImageData* image, double ratio, double& lower, double& upper)
{
  double range[2];
  image->GetPointData()->GetScalars()->GetRange(range, 0);
  vtkNew<vtkImageAccumulate> histogram;
  histogram->SetInputData(image);
  histogram->SetComponentExtent(0, 1000, 0, 0, 0, 0);
  histogram->SetComponentOrigin(range[0], 0, 0);
  histogram->SetComponentSpacing((range[1] - range[0]) / 1000, 1, 1);
  histogram->Update();
  vtkDataArray* counts = histogram->GetOutput()->GetPointData()->GetScalars();
  const double perPercent = histogram->GetVoxelCount() / 100.0;
  int d = 1, e = 999;
  double sum = 0;
  while (d < 999) {
    sum += counts->GetComponent(d++, 0) / perPercent;
    if (sum >= ratio) break;
  }
  sum = 0;
  while (e > 0) {
    sum += counts->GetComponent(e--, 0) / perPercent;
    if (sum >= ratio) break;
  }
  lower = range[0] + (range[1] - range[0]) * d / 1000;
  upper = range[0] + (range[1] - range[0]) * e / 1000;
}

vtkSmartPointer<vtkImageShiftScale> shiftScale(vtkImageData* image, double lower, double upper)
{
  auto shift = vtkSmartPointer<vtkImageShiftScale>::New();
  shift->SetInputData(image);
  shift->SetShift(-lower);
  shift->SetScale(255.0 / (upper - lower));
  shift->SetOutputScalarTypeToUnsignedChar();
  shift->ClampOverflowOn();
  return shift;
}

vtkSmartPointer<vtkImageClamp> clamp(vtkImageData* image)
{
  auto filter = vtkSmartPointer<vtkImageClamp>::New();
  filter->SetInputData(image);
  filter->SetOutputScalarType(VTK_UNSIGNED_CHAR);
  filter->SetClampMinimumValue(0);
  filter->SetClampMaximumValue(255);
  return filter;
}

void BM_ImageClamp(benchmark::State& state)
{
  auto image = volume(1);
  auto filter = clamp(image);
  {
    // Same window, and the same bytes but for the last-digit rounding of
    // (v - lower) * 255 / width against (v - lower) * (255 / width).
    filter->Update();
    double lower, upper;
    vtkWindow(image, 0.01, lower, upper);
    auto reference = shiftScale(image, lower, upper);
    reference->Update();
    const auto* p = static_cast<const unsigned char*>(filter->GetOutput()->GetScalarPointer());
    const auto* q = static_cast<const unsigned char*>(reference->GetOutput()->GetScalarPointer());
    size_t differ = 0;
    int worst = 0;
    for (size_t i = 0; i < kVoxels; ++i)
      if (p[i] != q[i]) {
        ++differ;
        worst = std::max(worst, std::abs(p[i] - q[i]));
      }
    state.counters["window_match"] = lower == filter->GetInputLowerBound() && upper == filter->GetInputUpperBound();
    state.counters["voxels_differ"] = static_cast<double>(differ);
    if (worst > 1 || lower != filter->GetInputLowerBound() || upper != filter->GetInputUpperBound())
      state.SkipWithError("outputs differ");
  }
  for (auto _ : state) {
    filter->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetScalarPointer());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_VtkAccumulateShiftScale(benchmark::State& state)
{
  auto image = volume(1);
  for (auto _ : state) {
    double lower, upper;
    vtkWindow(image, 0.01, lower, upper);
    auto shift = shiftScale(image, lower, upper);
    shift->Update();
    benchmark::DoNotOptimize(shift->GetOutput()->GetScalarPointer());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_FuseSliderStep(benchmark::State& state)
{
  auto first = volume(1), second = volume(2);
  vtkNew<vtkImageFuse> fuse;
  fuse->SetInput(0, first);
  fuse->SetInput(1, second);
  fuse->Update();
  {
    // The step's output is VTK's blend of the two windowed images.
    vtkNew<vtkImageClamp> c1, c2;
    for (vtkImageClamp* c : {c1.Get(), c2.Get()}) c->SetOutputScalarType(VTK_SHORT);
    c1->SetInputData(first);
    c2->SetInputData(second);
    vtkNew<vtkImageBlend> blend;
    blend->SetInputConnection(c1->GetOutputPort());
    blend->AddInputConnection(c2->GetOutputPort());
    blend->SetOpacity(1, 0.3);
    blend->Update();
    fuse->SetBlendAlpha(0.3);
    fuse->Update();
    const auto* p = static_cast<const short*>(fuse->GetOutput()->GetScalarPointer());
    const auto* q = static_cast<const short*>(blend->GetOutput()->GetScalarPointer());
    size_t differ = 0;
    for (size_t i = 0; i < kVoxels; ++i) differ += p[i] != q[i];
    state.counters["voxels_differ"] = static_cast<double>(differ);
    if (differ) state.SkipWithError("outputs differ");
  }
  int step = 0;
  for (auto _ : state) {
    fuse->SetBlendAlpha((step++ % 100) / 100.0);
    fuse->Update();
    benchmark::DoNotOptimize(fuse->GetOutput()->GetScalarPointer());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_VtkImageBlendStep(benchmark::State& state)
{
  auto first = volume(1), second = volume(2);
  vtkNew<vtkImageClamp> c1, c2;
  for (vtkImageClamp* c : {c1.Get(), c2.Get()}) c->SetOutputScalarType(VTK_SHORT);
  c1->SetInputData(first);
  c2->SetInputData(second);
  c1->Update();
  c2->Update();
  vtkNew<vtkImageBlend> blend;
  blend->SetInputData(c1->GetOutput());
  blend->AddInputData(c2->GetOutput());
  int step = 0;
  for (auto _ : state) {
    blend->SetOpacity(1, (step++ % 100) / 100.0);
    blend->Update();
    benchmark::DoNotOptimize(blend->GetOutput()->GetScalarPointer());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

BENCHMARK(BM_ImageClamp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VtkAccumulateShiftScale)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FuseSliderStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VtkImageBlendStep)->Unit(benchmark::kMillisecond)->UseRealTime();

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
