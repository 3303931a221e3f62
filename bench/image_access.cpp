// Voxel access of the image class, side by side with ITK doing the same on
// an itk::Image over the same voxels:
//  - range scan: Kestrane::getMinMax against itk::MinimumMaximumImageCalculator;
//  - voxel reads: Kestrane::getVoxel over every voxel (row index, one voxel
//    object) against itk::Image::GetPixel over every index;
//  - box clearing: Kestrane::zeroRegion of the central half against an
//    itk::ImageRegionIterator writing zeros over the same region.
//
// Volume: 256 x 256 x 128 signed 16-bit (a typical exam image).
//
//   ./bench_image_access --benchmark_counters_tabular=true
#include "vox/Kestrane.h"
#include "vox/Voxel.h"

#include <benchmark/benchmark.h>

#include <itkImage.h>
#include <itkImageRegionIterator.h>
#include <itkMinimumMaximumImageCalculator.h>

#include <cstdint>
#include <memory>

namespace {

// Times the same voxel jobs on one vox::Kestrane and on an itk::Image copied from it, so that each
// pair of benchmarks works on equal data. Both images are built on first use inside function-local
// statics and then shared by the benchmarks. The read benchmarks keep their results alive through
// DoNotOptimize, and each benchmark reports voxels per second. The two clearing benchmarks write
// to the shared images, so they are registered after the readers.
constexpr unsigned kX = 256, kY = 256, kZ = 128;
using ItkImage = itk::Image<int16_t, 3>;

vox::Kestrane& kestrane()
{
  // Built once and never deleted, so the reference stays valid until the process ends.
  static vox::Kestrane* image = [] {
    auto* made = new vox::Kestrane(kX, kY, kZ, vox::WT_SIGNED_SHORT);
    int16_t* v = static_cast<int16_t*>(made->data);
    // The multiplication scatters neighbouring indices over the whole int16 range, negatives
    // included: with a 64-bit size_t, i = 1 gives 20251, while i = 2 gives 40503, which wraps to
    // -25033.
    for (size_t i = 0; i < made->voxelCount(); ++i) v[i] = static_cast<int16_t>((i * 2654435761u) >> 17);
    return made;
  }();
  return *image;
}

ItkImage::Pointer itkImage()
{
  static ItkImage::Pointer image = [] {
    ItkImage::Pointer made = ItkImage::New();
    ItkImage::RegionType region;
    region.SetSize({kX, kY, kZ});
    made->SetRegions(region);
    made->Allocate();
    // Calling kestrane() here builds the source first if needed; the copy takes its voxels as they
    // are at that moment.
    std::copy_n(static_cast<const int16_t*>(kestrane().data), kestrane().voxelCount(), made->GetBufferPointer());
    return made;
  }();
  return image;
}

void setVoxelCounter(benchmark::State& state)
{
  // kIsRate divides the total by the elapsed time, so this must run after the loop. Starting with
  // a double keeps the product out of unsigned arithmetic; one iteration counts 8,388,608 voxels.
  state.counters["voxels/s"] = benchmark::Counter(double(kX) * kY * kZ * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void BM_Kestrane_getMinMax(benchmark::State& state)
{
  vox::Voxel16s low, high;
  for (auto _ : state) {
    kestrane().getMinMax(&low, &high, false);
    benchmark::DoNotOptimize(low.value + high.value);
  }
  setVoxelCounter(state);
}

void BM_Itk_MinimumMaximumImageCalculator(benchmark::State& state)
{
  auto calculator = itk::MinimumMaximumImageCalculator<ItkImage>::New();
  calculator->SetImage(itkImage());
  for (auto _ : state) {
    calculator->Compute();
    benchmark::DoNotOptimize(calculator->GetMinimum() + calculator->GetMaximum());
  }
  setVoxelCounter(state);
}

void BM_Kestrane_getVoxel(benchmark::State& state)
{
  vox::Voxel16s voxel;
  const vox::Kestrane& image = kestrane();
  for (auto _ : state) {
    // 64 bits are needed: 2^23 voxels of magnitude up to 2^15 can reach 2^38. A read that returns
    // false adds 0.
    int64_t sum = 0;
    for (unsigned z = 0; z < kZ; ++z)
      for (unsigned y = 0; y < kY; ++y)
        for (unsigned x = 0; x < kX; ++x) sum += image.getVoxel(x, y, z, &voxel) ? voxel.value : 0;
    benchmark::DoNotOptimize(sum);
  }
  setVoxelCounter(state);
}

void BM_Itk_GetPixel(benchmark::State& state)
{
  // The raw pointer stays valid because the static smart pointer in itkImage() keeps the image
  // alive.
  const ItkImage* image = itkImage().GetPointer();
  for (auto _ : state) {
    int64_t sum = 0;
    ItkImage::IndexType index;
    for (index[2] = 0; index[2] < kZ; ++index[2])
      for (index[1] = 0; index[1] < kY; ++index[1])
        for (index[0] = 0; index[0] < kX; ++index[0]) sum += image->GetPixel(index);
    benchmark::DoNotOptimize(sum);
  }
  setVoxelCounter(state);
}

void BM_Kestrane_zeroRegion(benchmark::State& state)
{
  // The upper bounds are inclusive, hence the -1: x and y run from 64 to 191 and z from 32 to 95,
  // which is 128 x 128 x 64 voxels.
  for (auto _ : state) kestrane().zeroRegion(kX / 4, kY / 4, kZ / 4, 3 * kX / 4 - 1, 3 * kY / 4 - 1, 3 * kZ / 4 - 1);
  state.counters["voxels/s"] =
      benchmark::Counter(double(kX / 2) * (kY / 2) * (kZ / 2) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Itk_ImageRegionIteratorZero(benchmark::State& state)
{
  ItkImage::RegionType region;
  // Start and size here, not start and end: 64, 64, 32 with 128, 128, 64 covers the same block as
  // the zeroRegion call.
  region.SetIndex({kX / 4, kY / 4, kZ / 4});
  region.SetSize({kX / 2, kY / 2, kZ / 2});
  for (auto _ : state)
    for (itk::ImageRegionIterator<ItkImage> it(itkImage(), region); !it.IsAtEnd(); ++it) it.Set(0);
  state.counters["voxels/s"] =
      benchmark::Counter(double(kX / 2) * (kY / 2) * (kZ / 2) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Kestrane_getMinMax)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Itk_MinimumMaximumImageCalculator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrane_getVoxel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Itk_GetPixel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrane_zeroRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Itk_ImageRegionIteratorZero)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
