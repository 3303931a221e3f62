// The intensity steps on a 1 mm brain grid (181 x 217 x 181) beside their
// nearest ITK filters: class statistics inside a mask against
// itk::LabelStatisticsImageFilter (mean and variance of one label), the
// affine intensity map against itk::ShiftScaleImageFilter, masking against
// itk::MaskImageFilter, and the robust equalisation fit (which ITK has no
// filter for) against itk::HistogramMatchingImageFilter, ITK's own way of
// bringing two exams to one intensity scale (cost only).  Our steps work in
// place; the ITK filters write a new image.  Each pair first checks that
// both give the same figures where they compute the same thing.
//
//   ./bench_tarn_intensity --benchmark_counters_tabular=true
#include "tarn/EmMatrix.h"
#include "tarn/IntensitySteps.h"

#include "vox/Kestrane.h"
#include "vox/Parallel.h"

#include <benchmark/benchmark.h>
#include <itkHistogramMatchingImageFilter.h>
#include <itkImage.h>
#include <itkLabelStatisticsImageFilter.h>
#include <itkMaskImageFilter.h>
#include <itkShiftScaleImageFilter.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace {

constexpr unsigned X = 181, Y = 217, Z = 181;
// The cast comes first so the product is computed in size_t; it gives 7,109,137 voxels.
constexpr size_t kVoxels = size_t(X) * Y * Z;

using Image16 = itk::Image<uint16_t, 3>;
using Image8 = itk::Image<uint8_t, 3>;

// A head-like volume: a bright ellipsoid with noise over a dark background.
const std::vector<uint16_t>& volume()
{
  // Built once, on the first call, and shared by all benchmarks. Steps that work in place must
  // therefore run on a copy.
  static const std::vector<uint16_t> v = [] {
    std::vector<uint16_t> out(kVoxels);
    // The seed is fixed so that repeated runs measure the same volume.
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0.0, 20.0);
    size_t k = 0;
    for (unsigned z = 0; z < Z; ++z)
      for (unsigned y = 0; y < Y; ++y)
        for (unsigned x = 0; x < X; ++x, ++k) {
          const double dx = (x - 90.0) / 70, dy = (y - 108.0) / 90, dz = (z - 90.0) / 75;
          // r is the squared distance scaled by the semi-axes, so r < 1 is the whole ellipsoid and
          // r < 0.5 an inner one with about 0.71 of its semi-axes.
          const double r = dx * dx + dy * dy + dz * dz;
          const double base = r < 1 ? (r < 0.5 ? 800 : 500) : 30;
          // The clamp must precede the cast: noise with deviation 20 often takes the background of
          // 30 below zero, and converting a negative double to uint16_t is undefined.
          out[k] = static_cast<uint16_t>(std::max(0.0, base + noise(gen)));
        }
    return out;
  }();
  return v;
}

const std::vector<uint8_t>& mask()
{
  static const std::vector<uint8_t> m = [] {
    std::vector<uint8_t> out(kVoxels);
    // 650 lies midway between the levels 500 and 800, 7.5 noise deviations from each, so label 1
    // is in effect the inner ellipsoid.
    for (size_t k = 0; k < kVoxels; ++k) out[k] = volume()[k] > 650 ? 1 : 0;
    return out;
  }();
  return m;
}

// Copies v into a new ITK image, x running fastest in both. v must hold exactly kVoxels values,
// since the copy length comes from v and the allocation from the grid.
template <class T>
typename itk::Image<T, 3>::Pointer toItk(const std::vector<T>& v)
{
  auto image = itk::Image<T, 3>::New();
  typename itk::Image<T, 3>::RegionType region;
  region.SetSize({{X, Y, Z}});
  image->SetRegions(region);
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), v.data(), v.size() * sizeof(T));
  return image;
}

// type must be the word type that matches T: the volume is created from type, but the number of
// bytes copied comes from sizeof(T).
template <class T>
std::unique_ptr<vox::Kestrane> toKestrane(const std::vector<T>& v, vox::WORD_TYPE type)
{
  auto k = std::make_unique<vox::Kestrane>(X, Y, Z, type, 1, VM_SCALAR);
  std::memcpy(k->data, v.data(), v.size() * sizeof(T));
  return k;
}

void perVoxel(benchmark::State& state)
{
  // The rate over all iterations is voxels per second; inverting it gives seconds per voxel. An
  // iteration of 7.1 ms shows as about 1 ns.
  state.counters["per_voxel"] = benchmark::Counter(
      double(kVoxels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The steps print their traces: keep them out of the benchmark's table.
struct QuietStdout {
  std::ostringstream sink;
  // sink must stay declared above old, because this initialiser already uses its buffer.
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  // Runs before sink is destroyed, so std::cout never keeps a pointer to a dead buffer.
  ~QuietStdout() { std::cout.rdbuf(old); }
};

// Takes the benchmark's argument, 1 or 8. The setting outlasts the benchmark, so each caller ends
// by setting 0.
void threads(benchmark::State& state) { vox::setThreadCount(static_cast<int>(state.range(0))); }

void BM_ClassStatisticsOurs(benchmark::State& state)
{
  threads(state);
  auto image = toKestrane(volume(), vox::WT_UNSIGNED_SHORT);
  auto m = toKestrane(mask(), vox::WT_UNSIGNED_CHAR);
  vox::Kestrane* images[] = {image.get()};
  QuietStdout quiet;
  // The last argument is a path prefix. The results are read back from files below, so the timed
  // call includes writing them.
  for (auto _ : state) tarn::computeClassStatistics(images, 1, m.get(), "/tmp/lumivex-bench-tarn-");
  perVoxel(state);
  // Same mean and variance as ITK (whose variance divides by c - 1).
  tarn::EmMatrix mean, covariance;
  mean.load("/tmp/lumivex-bench-tarn-mean.txt");
  covariance.load("/tmp/lumivex-bench-tarn-covariance.txt");
  auto filter = itk::LabelStatisticsImageFilter<Image16, Image8>::New();
  filter->SetInput(toItk(volume()));
  filter->SetLabelInput(toItk(mask()));
  filter->Update();
  const double c = static_cast<double>(filter->GetCount(1));
  // The mean is compared absolutely, the variance relatively. The factor (c - 1) / c turns ITK's
  // variance into one divided by c: for 5 voxels with squared deviations summing to 40, 10 * 4 / 5
  // = 8.
  if (std::fabs(mean(0, 0) - filter->GetMean(1)) > 1e-6 ||
      std::fabs(covariance(0, 0) - filter->GetVariance(1) * (c - 1) / c) > 1e-6 * covariance(0, 0))
    state.SkipWithError("statistics differ from ITK's");
  vox::setThreadCount(0);
}

void BM_ClassStatisticsItk(benchmark::State& state)
{
  auto filter = itk::LabelStatisticsImageFilter<Image16, Image8>::New();
  filter->SetInput(toItk(volume()));
  filter->SetLabelInput(toItk(mask()));
  filter->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    // Marks the filter as changed. Without it, Update would find the output current and do no work
    // after the first iteration.
    filter->Modified();
    filter->Update();
  }
  perVoxel(state);
}

void BM_ApplyAffineOurs(benchmark::State& state)
{
  threads(state);
  auto image = toKestrane(volume(), vox::WT_UNSIGNED_SHORT);
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    // The step overwrites its input, so each iteration starts from a fresh copy, outside the
    // timing. Otherwise the map would compound: 800 becomes 990, then 1227.5.
    std::memcpy(image->data, volume().data(), kVoxels * 2);
    state.ResumeTiming();
    tarn::ApplyAffineTRSF(1.25, -10.0, image.get());
  }
  perVoxel(state);
  vox::setThreadCount(0);
}

void BM_ApplyAffineItk(benchmark::State& state)
{
  auto filter = itk::ShiftScaleImageFilter<Image16, Image16>::New();
  // ITK adds the shift before scaling, so our offset is divided by the slope: -10 / 1.25 = -8.
  // Change both benchmarks together.
  filter->SetInput(toItk(volume()));
  filter->SetShift(-8.0);  // (v - 8) * 1.25 = 1.25 v - 10
  filter->SetScale(1.25);
  filter->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    filter->Modified();
    filter->Update();
  }
  perVoxel(state);
}

void BM_BinaryInterOurs(benchmark::State& state)
{
  threads(state);
  auto image = toKestrane(volume(), vox::WT_UNSIGNED_SHORT);
  auto m = toKestrane(mask(), vox::WT_UNSIGNED_CHAR);
  // Brings the mask to the image's word type before timing starts; ITK's filter reads the 8-bit
  // mask directly.
  m->convertType(vox::WT_UNSIGNED_SHORT);
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(image->data, volume().data(), kVoxels * 2);
    state.ResumeTiming();
    tarn::BinaryInter(image.get(), m.get(), 1);
  }
  perVoxel(state);
  auto filter = itk::MaskImageFilter<Image16, Image8, Image16>::New();
  filter->SetInput(toItk(volume()));
  filter->SetMaskImage(toItk(mask()));
  filter->Update();
  // image holds the result of the last iteration, a single masking of the original volume. The
  // comparison is byte for byte, and ITK writes 0 outside the mask by default.
  if (std::memcmp(filter->GetOutput()->GetBufferPointer(), image->data, kVoxels * 2) != 0)
    state.SkipWithError("masks differ from ITK's");
  vox::setThreadCount(0);
}

void BM_BinaryInterItk(benchmark::State& state)
{
  auto filter = itk::MaskImageFilter<Image16, Image8, Image16>::New();
  filter->SetInput(toItk(volume()));
  filter->SetMaskImage(toItk(mask()));
  filter->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    filter->Modified();
    filter->Update();
  }
  perVoxel(state);
}

// Image 2 is image 1 brightened by 20 % and offset, with a tenth of the
// voxels disturbed.
const std::vector<uint16_t>& brighter()
{
  static const std::vector<uint16_t> v = [] {
    std::vector<uint16_t> out(kVoxels);
    // A voxel of 800 becomes 975, or 1275 where k is a multiple of 10. Rows are 181 long, so the
    // disturbed voxels shift by one from row to row instead of forming planes.
    for (size_t k = 0; k < kVoxels; ++k)
      out[k] = static_cast<uint16_t>(1.2 * volume()[k] + 15 + (k % 10 == 0 ? 300 : 0));
    return out;
  }();
  return v;
}

void BM_RobustEqualizationOurs(benchmark::State& state)
{
  threads(state);
  auto a = toKestrane(volume(), vox::WT_UNSIGNED_SHORT);
  auto b = toKestrane(brighter(), vox::WT_UNSIGNED_SHORT);
  QuietStdout quiet;
  std::optional<std::array<double, 2>> fit;
  // a and b are not refilled between iterations, so the loop relies on the fit leaving them
  // unchanged.
  for (auto _ : state) fit = tarn::Robust_Affine_equalization(a.get(), b.get());
  perVoxel(state);
  // An empty result counts as a failure too. Only the slope is checked, to within 0.01 of 1.2, not
  // the offset of 15.
  if (!fit || std::fabs((*fit)[0] - 1.2) > 0.01) state.SkipWithError("the fit missed the slope");
  vox::setThreadCount(0);
}

void BM_HistogramMatchingItk(benchmark::State& state)
{
  auto filter = itk::HistogramMatchingImageFilter<Image16, Image16>::New();
  // The source is mapped towards the reference, the same direction as our fit. The time here also
  // covers writing the mapped image, whereas ours covers the fit alone.
  filter->SetSourceImage(toItk(volume()));
  filter->SetReferenceImage(toItk(brighter()));
  filter->SetNumberOfHistogramLevels(1024);
  filter->SetNumberOfMatchPoints(7);
  filter->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    filter->Modified();
    filter->Update();
  }
  perVoxel(state);
}

}  // namespace

// Gives each benchmark two rows, with 1 and 8 as state.range(0). Wall-clock time is needed because
// the main thread's CPU time would miss the work of other threads.
#define TARN_BENCH(name) BENCHMARK(name)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
TARN_BENCH(BM_ClassStatisticsOurs);
TARN_BENCH(BM_ClassStatisticsItk);
TARN_BENCH(BM_ApplyAffineOurs);
TARN_BENCH(BM_ApplyAffineItk);
TARN_BENCH(BM_BinaryInterOurs);
TARN_BENCH(BM_BinaryInterItk);
TARN_BENCH(BM_RobustEqualizationOurs);
TARN_BENCH(BM_HistogramMatchingItk);

BENCHMARK_MAIN();
