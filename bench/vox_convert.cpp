// Word-type conversions and the range scan of an exam volume (256 x 256 x
// 128 voxels), side by side with ITK's cast, rescale and minimum/maximum
// filters on one thread and on all of them, and with a plain memcpy of the
// same bytes, which gives the memory bandwidth these loops are bound by.
//
// Bytes processed count every byte read and written (a conversion reads the
// source and writes the result; the range scan only reads; the scaled
// conversion reads the source twice, once for its range).  Divide a rate by
// the memcpy rate of the same row to get the fraction of the bandwidth.
//
//   ./bench_vox_convert --benchmark_counters_tabular=true
#include "vox/Kestrane.h"
#include "vox/Voxel.h"

#include <benchmark/benchmark.h>
#include <itkCastImageFilter.h>
#include <itkImage.h>
#include <itkImageRegionConstIterator.h>
#include <itkMinimumMaximumImageCalculator.h>
#include <itkMinimumMaximumImageFilter.h>
#include <itkRescaleIntensityImageFilter.h>

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kX = 256, kY = 256, kZ = 128;
constexpr size_t kVoxels = size_t(kX) * kY * kZ;
const int kAllThreads = static_cast<int>(std::thread::hardware_concurrency());

// Grey values of an exam: a smooth field and noise, within [0, 256) so that
// a cast to unsigned char is defined for ITK too and both can be compared.
const std::vector<float>& floatVolume()
{
  static const std::vector<float> v = [] {
    std::mt19937 gen(2024);
    std::uniform_real_distribution<float> noise(0.0f, 40.0f);
    std::vector<float> out(kVoxels);
    size_t i = 0;
    for (unsigned z = 0; z < kZ; ++z)
      for (unsigned y = 0; y < kY; ++y)
        for (unsigned x = 0; x < kX; ++x, ++i)
          out[i] = 100.0f + 100.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f) + z * 0.1f + noise(gen);
    return out;
  }();
  return v;
}

const std::vector<int16_t>& shortVolume()
{
  static const std::vector<int16_t> v = [] {
    std::vector<int16_t> out(kVoxels);
    const std::vector<float>& f = floatVolume();
    for (size_t i = 0; i < kVoxels; ++i) out[i] = static_cast<int16_t>(f[i] * 16 - 2000);
    return out;
  }();
  return v;
}

template <class T> std::unique_ptr<vox::Kestrane> toKestrane(const std::vector<T>& v, vox::WORD_TYPE type)
{
  auto image = std::make_unique<vox::Kestrane>(kX, kY, kZ, type);
  std::memcpy(image->data, v.data(), v.size() * sizeof(T));
  return image;
}

template <class T> typename itk::Image<T, 3>::Pointer toItk(const std::vector<T>& v)
{
  using Image = itk::Image<T, 3>;
  auto image = Image::New();
  typename Image::RegionType region;
  region.SetSize({{kX, kY, kZ}});
  image->SetRegions(region);
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), v.data(), v.size() * sizeof(T));
  return image;
}

// ---- Bandwidth ------------------------------------------------------------------

// memcpy of `bytes` into a buffer kept between iterations, and into a new
// one each time (the conversions fill a new buffer, as ITK's filters do).
void Memcpy(benchmark::State& state)
{
  const size_t bytes = static_cast<size_t>(state.range(0));
  const bool fresh = state.range(1) != 0;
  std::vector<unsigned char> source(bytes, 1);
  std::unique_ptr<unsigned char[]> kept(new unsigned char[bytes]);
  std::memset(kept.get(), 0, bytes);
  for (auto _ : state) {
    if (fresh) {
      std::unique_ptr<unsigned char[]> target(new unsigned char[bytes]);
      std::memcpy(target.get(), source.data(), bytes);
      benchmark::DoNotOptimize(target.get());
    } else {
      std::memcpy(kept.get(), source.data(), bytes);
      benchmark::DoNotOptimize(kept.get());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * bytes));
}
BENCHMARK(Memcpy)
    ->ArgNames({"bytes", "new"})
    ->Args({int64_t(kVoxels * 4), 0})
    ->Args({int64_t(kVoxels * 4), 1})
    ->Args({int64_t(kVoxels * 2), 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Casts ------------------------------------------------------------------------

template <class S, class D> void checkCastMatchesItk(vox::WORD_TYPE s, vox::WORD_TYPE d, const std::vector<S>& in)
{
  auto ours = toKestrane(in, s);
  ours->convertType(d);
  auto filter = itk::CastImageFilter<itk::Image<S, 3>, itk::Image<D, 3>>::New();
  filter->SetInput(toItk(in));
  filter->Update();
  if (std::memcmp(ours->data, filter->GetOutput()->GetBufferPointer(), kVoxels * sizeof(D)) != 0) {
    std::fprintf(stderr, "the cast from word type %u to %u differs from ITK's\n", unsigned(s), unsigned(d));
    std::abort();
  }
}

template <class S, class D> void VoxCast(benchmark::State& state, vox::WORD_TYPE s, vox::WORD_TYPE d,
                                         const std::vector<S>& in)
{
  checkCastMatchesItk<S, D>(s, d, in);
  for (auto _ : state) {
    state.PauseTiming();
    auto image = toKestrane(in, s);
    state.ResumeTiming();
    image->convertType(d);
    benchmark::DoNotOptimize(image->data);
    state.PauseTiming();
    image.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVoxels * (sizeof(S) + sizeof(D))));
}

template <class S, class D> void ItkCast(benchmark::State& state, const std::vector<S>& in)
{
  auto filter = itk::CastImageFilter<itk::Image<S, 3>, itk::Image<D, 3>>::New();
  filter->SetInput(toItk(in));
  filter->SetNumberOfWorkUnits(static_cast<itk::ThreadIdType>(state.range(0)));
  for (auto _ : state) {
    filter->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetBufferPointer());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVoxels * (sizeof(S) + sizeof(D))));
}

void VoxFloatToUchar(benchmark::State& state)
{
  VoxCast<float, uint8_t>(state, vox::WT_FLOAT, vox::WT_UNSIGNED_CHAR, floatVolume());
}
void ItkFloatToUchar(benchmark::State& state) { ItkCast<float, uint8_t>(state, floatVolume()); }
void VoxShortToFloat(benchmark::State& state)
{
  VoxCast<int16_t, float>(state, vox::WT_SIGNED_SHORT, vox::WT_FLOAT, shortVolume());
}
void ItkShortToFloat(benchmark::State& state) { ItkCast<int16_t, float>(state, shortVolume()); }

BENCHMARK(VoxFloatToUchar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ItkFloatToUchar)->ArgName("threads")->Arg(1)->Arg(kAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VoxShortToFloat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ItkShortToFloat)->ArgName("threads")->Arg(1)->Arg(kAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Range mapping --------------------------------------------------------------------
// Both find the range, then map it onto 0 to 255 (ITK truncates the mapped
// value where the library rounds it, so the voxels are not compared).

void VoxScaledFloatToUchar(benchmark::State& state)
{
  for (auto _ : state) {
    state.PauseTiming();
    auto image = toKestrane(floatVolume(), vox::WT_FLOAT);
    state.ResumeTiming();
    image->convertTypeScaled(vox::WT_UNSIGNED_CHAR);
    benchmark::DoNotOptimize(image->data);
    state.PauseTiming();
    image.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVoxels * (4 + 4 + 1)));
}

void ItkScaledFloatToUchar(benchmark::State& state)
{
  auto filter = itk::RescaleIntensityImageFilter<itk::Image<float, 3>, itk::Image<uint8_t, 3>>::New();
  filter->SetInput(toItk(floatVolume()));
  filter->SetOutputMinimum(0);
  filter->SetOutputMaximum(255);
  filter->SetNumberOfWorkUnits(static_cast<itk::ThreadIdType>(state.range(0)));
  for (auto _ : state) {
    filter->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetBufferPointer());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVoxels * (4 + 4 + 1)));
}

BENCHMARK(VoxScaledFloatToUchar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ItkScaledFloatToUchar)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(kAllThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Range scan -------------------------------------------------------------------------

void VoxMinMax(benchmark::State& state)
{
  auto image = toKestrane(floatVolume(), vox::WT_FLOAT);
  vox::VoxelFloat min, max;
  for (auto _ : state) {
    image->getMinMax(&min, &max, true);
    benchmark::DoNotOptimize(&min);
    benchmark::DoNotOptimize(&max);
    benchmark::ClobberMemory();
  }
  auto calculator = itk::MinimumMaximumImageCalculator<itk::Image<float, 3>>::New();
  calculator->SetImage(toItk(floatVolume()));
  calculator->Compute();
  if (calculator->GetMinimum() != min.value || calculator->GetMaximum() != max.value) {
    std::fprintf(stderr, "the range [%g, %g] differs from ITK's [%g, %g]\n", min.value, max.value,
                 calculator->GetMinimum(), calculator->GetMaximum());
    std::abort();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVoxels * 4));
}

// The calculator runs on the calling thread only.
void ItkMinMaxCalculator(benchmark::State& state)
{
  auto calculator = itk::MinimumMaximumImageCalculator<itk::Image<float, 3>>::New();
  calculator->SetImage(toItk(floatVolume()));
  for (auto _ : state) {
    calculator->Compute();
    benchmark::DoNotOptimize(calculator->GetMinimum());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVoxels * 4));
}

// The filter form spreads the scan over work units.
void ItkMinMaxFilter(benchmark::State& state)
{
  auto filter = itk::MinimumMaximumImageFilter<itk::Image<float, 3>>::New();
  filter->SetInput(toItk(floatVolume()));
  filter->SetNumberOfWorkUnits(static_cast<itk::ThreadIdType>(state.range(0)));
  for (auto _ : state) {
    filter->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetMinimum());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVoxels * 4));
}

BENCHMARK(VoxMinMax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ItkMinMaxCalculator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ItkMinMaxFilter)->ArgName("threads")->Arg(1)->Arg(kAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  // Each fresh page costs a fault, which on a loaded virtual machine weighs
  // more than the loops measured here: the allocator keeps freed memory for
  // the next buffer, as the heap of a long-running program does, for the
  // library and ITK alike.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
