// The mask overlay of the slice views: vtkImageBlendWithMask tinting an RGBA
// image by a label mask, beside VTK's vtkImageBlend of the same image and the
// mask mapped to RGBA through the same table (mapping once, outside the
// loop, and mapping at every step), on one 256 x 256 slice and on a
// 256 x 256 x 180 volume.  The outputs are compared before timing: VTK's
// blend rounds in fixed point, so colours may differ by one step.

#include "vtkRenderingAddOn/vtkImageBlendWithMask.h"
#include "vtkVisuManagement/vtkLookupTables.h"

#include <benchmark/benchmark.h>

#include <vtkImageBlend.h>
#include <vtkImageData.h>
#include <vtkImageMapToColors.h>
#include <vtkLookupTable.h>
#include <vtkMultiThreader.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

constexpr int kX = 256, kY = 256;

struct Fixture {
  vtkSmartPointer<vtkImageData> image, mask;
  vtkSmartPointer<vtkLookupTable> table;
};

// An RGBA slice stack of noise, and a mask with two labelled balls (about a
// tenth of the voxels).
Fixture fixture(int nz)
{
  Fixture f;
  f.image = vtkSmartPointer<vtkImageData>::New();
  f.image->SetDimensions(kX, kY, nz);
  f.image->AllocateScalars(VTK_UNSIGNED_CHAR, 4);
  f.mask = vtkSmartPointer<vtkImageData>::New();
  f.mask->SetDimensions(kX, kY, nz);
  f.mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
  std::mt19937 random(1);
  auto* rgba = static_cast<unsigned char*>(f.image->GetScalarPointer());
  auto* labels = static_cast<unsigned char*>(f.mask->GetScalarPointer());
  const double cz = nz / 2.0;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < kY; ++y)
      for (int x = 0; x < kX; ++x, ++labels) {
        const unsigned char grey = random() & 0xff;
        for (int c = 0; c < 3; ++c) *rgba++ = grey;
        *rgba++ = 255;
        const double d1 = (x - 90.0) * (x - 90.0) + (y - 100.0) * (y - 100.0) + (z - cz) * (z - cz);
        const double d2 = (x - 170.0) * (x - 170.0) + (y - 150.0) * (y - 150.0) + (z - cz) * (z - cz);
        *labels = d1 < 50 * 50 ? 1 : d2 < 30 * 30 ? 2 : 0;
      }
  f.table = vtkSmartPointer<vtkLookupTable>::Take(CreateLabelLookupTable());
  return f;
}

vtkSmartPointer<vtkImageMapToColors> mapper(const Fixture& f)
{
  // The mapper places values within the table range: 0..255 makes value n
  // take entry n, as the filter reads the table.
  auto indexed = vtkSmartPointer<vtkLookupTable>::New();
  indexed->DeepCopy(f.table);
  indexed->SetTableRange(0, 255);
  auto map = vtkSmartPointer<vtkImageMapToColors>::New();
  map->SetInputData(f.mask);
  map->SetLookupTable(indexed);
  map->SetOutputFormatToRGBA();
  return map;
}

vtkSmartPointer<vtkImageBlend> vtkBlend(const Fixture& f, vtkImageMapToColors* map)
{
  auto blend = vtkSmartPointer<vtkImageBlend>::New();
  blend->SetInputData(f.image);
  blend->AddInputConnection(map->GetOutputPort());
  blend->SetOpacity(1, 1.0);
  return blend;
}

vtkSmartPointer<vtkImageBlendWithMask> ours(const Fixture& f)
{
  auto blend = vtkSmartPointer<vtkImageBlendWithMask>::New();
  blend->SetImageInput(f.image);
  blend->SetMaskInput(f.mask);
  blend->SetLookupTable(f.table);
  return blend;
}

// Largest colour difference between the two outputs (RGB only: VTK's blend
// keeps the first image's alpha).
int compare(int nz)
{
  Fixture f = fixture(nz);
  auto a = ours(f);
  a->Update();
  auto map = mapper(f);
  auto b = vtkBlend(f, map);
  b->Update();
  const auto* p = static_cast<const unsigned char*>(a->GetOutput()->GetScalarPointer());
  const auto* q = static_cast<const unsigned char*>(b->GetOutput()->GetScalarPointer());
  int worst = 0;
  const size_t n = size_t{kX} * kY * nz;
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[4 * i + c] - q[4 * i + c]));
  return worst;
}

void check(benchmark::State& state, int nz)
{
  const int worst = compare(nz);
  state.counters["max_diff"] = worst;
  if (worst > 1) state.SkipWithError("outputs differ by more than one step");
}

void BM_BlendWithMask(benchmark::State& state)
{
  const int nz = static_cast<int>(state.range(0));
  check(state, nz);
  Fixture f = fixture(nz);
  auto blend = ours(f);
  for (auto _ : state) {
    blend->Modified();
    blend->Update();
    benchmark::DoNotOptimize(blend->GetOutput()->GetScalarPointer());
  }
  state.SetItemsProcessed(state.iterations() * kX * kY * nz);
}

void BM_VtkImageBlend_PremappedMask(benchmark::State& state)
{
  const int nz = static_cast<int>(state.range(0));
  Fixture f = fixture(nz);
  auto map = mapper(f);
  map->Update();
  auto blend = vtkBlend(f, map);
  for (auto _ : state) {
    blend->Modified();
    blend->Update();
    benchmark::DoNotOptimize(blend->GetOutput()->GetScalarPointer());
  }
  state.SetItemsProcessed(state.iterations() * kX * kY * nz);
}

void BM_VtkImageBlend_MapAndBlend(benchmark::State& state)
{
  const int nz = static_cast<int>(state.range(0));
  Fixture f = fixture(nz);
  auto map = mapper(f);
  auto blend = vtkBlend(f, map);
  for (auto _ : state) {
    map->Modified();
    blend->Update();
    benchmark::DoNotOptimize(blend->GetOutput()->GetScalarPointer());
  }
  state.SetItemsProcessed(state.iterations() * kX * kY * nz);
}

BENCHMARK(BM_BlendWithMask)->Arg(1)->Arg(180)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VtkImageBlend_PremappedMask)->Arg(1)->Arg(180)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VtkImageBlend_MapAndBlend)->Arg(1)->Arg(180)->Unit(benchmark::kMillisecond)->UseRealTime();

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
