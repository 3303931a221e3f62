// Recursive Gaussian smoothing and 3-D gradients of a brain-sized float
// volume, beside ITK's recursive Gaussian filters (one thread, then all).
//
//   ./bench_kernels_deriche --benchmark_counters_tabular=true
//
// Ours runs on the caller's thread.  The "diff" counter is the largest
// difference from ITK over voxels at least 12 voxels from every face (the
// two fit the Gaussian with close but not equal constants and treat the
// ends of lines differently).
#include "vox/Kestrane.h"
#include "vox/kernels/Gradient.h"
#include "vox/kernels/RecursiveFilter.h"

#include <benchmark/benchmark.h>
#include <itkGradientRecursiveGaussianImageFilter.h>
#include <itkImage.h>
#include <itkMultiThreaderBase.h>
#include <itkRecursiveGaussianImageFilter.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kX = 181, kY = 217, kZ = 181;
constexpr double kSigma = 2.0;
// 12 voxels are 6 sigma at kSigma = 2, where a Gaussian has fallen to e^-18, about 1.5e-8 of its
// peak, so the line ends hardly reach the compared voxels.
constexpr unsigned kMargin = 12;

using ItkImage = itk::Image<float, 3>;

// The noise comes from a generator with a fixed start, so each call returns the same volume and
// both sides smooth the same data. The result depends on the loop order, because the seed moves on
// with each voxel.
std::unique_ptr<vox::Kestrane> makeVolume()
{
  auto image = std::make_unique<vox::Kestrane>(kX, kY, kZ, vox::WT_FLOAT);
  float* data = static_cast<float*>(image->data);
  unsigned seed = 12345;
  for (unsigned z = 0; z < kZ; ++z)
    for (unsigned y = 0; y < kY; ++y)
      for (unsigned x = 0; x < kX; ++x) {
        // Unsigned overflow wraps, as the generator needs. Bits 16 to 30 give 0..32767, so the
        // noise lies in [0, 1). The first step from 12345 gives 21468, a noise of 0.655, and voxel
        // 0 becomes about 13.1.
        seed = seed * 1103515245u + 12345u;
        const double noise = double((seed >> 16) & 0x7fff) / 32768.0;
        data[(size_t(z) * kY + y) * kX + x] =
            float(100.0 * std::sin(x * 0.07) * std::cos(y * 0.05) + 40.0 * std::sin(z * 0.11) + 20.0 * noise);
      }
  return image;
}

// The copy length comes from the source and the room from the grid constants, so the image must be
// a scalar float volume of kX x kY x kZ.
ItkImage::Pointer toItk(const vox::Kestrane& image)
{
  auto out = ItkImage::New();
  ItkImage::RegionType region;
  region.SetSize({{kX, kY, kZ}});
  out->SetRegions(region);
  out->Allocate();
  std::memcpy(out->GetBufferPointer(), image.data, image.bufferBytes());
  return out;
}

// Adding the margin on the left avoids an unsigned subtraction. x and z pass from 12 to 168, y
// from 12 to 204.
bool interior(unsigned x, unsigned y, unsigned z)
{
  return x >= kMargin && y >= kMargin && z >= kMargin && x + kMargin < kX && y + kMargin < kY &&
         z + kMargin < kZ;
}

void perVoxel(benchmark::State& state)
{
  state.counters["time/voxel"] = benchmark::Counter(double(kX) * kY * kZ,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

// Ours: smoothing along x into a float image, then along y and z in place.
void smoothOurs(const vox::Kestrane& image, vox::Kestrane& out, const vox::RECURSIVE_FILTER* f)
{
  // The first pass reads the input, which stays unchanged, and fills out; the next two read and
  // write out. The order matters, since out holds nothing useful before the x pass. One filter
  // serves all three axes, as a Gaussian splits into one pass per axis.
  float* o = static_cast<float*>(out.data);
  vox::filterRecursiveImage(o, &image, f, 0);
  vox::filterRecursiveImage(o, &out, f, 1);
  vox::filterRecursiveImage(o, &out, f, 2);
}

// Makes a new filter and a new output image per axis, so these allocations are part of ITK's time,
// while smoothOurs writes into an image made beforehand.
ItkImage::Pointer smoothItk(const ItkImage::Pointer& input, unsigned threads)
{
  using Filter = itk::RecursiveGaussianImageFilter<ItkImage, ItkImage>;
  ItkImage::Pointer current = input;
  for (unsigned d = 0; d < 3; ++d) {
    auto filter = Filter::New();
    filter->SetInput(current);
    filter->SetDirection(d);
    // ITK takes sigma in physical units. The images here keep the default spacing of 1, so it
    // equals kSigma in voxels.
    filter->SetSigma(kSigma);
    filter->SetOrder(Filter::ZeroOrder);
    filter->SetNumberOfWorkUnits(threads);
    filter->Update();
    current = filter->GetOutput();
    // Cuts the result loose from its filter, which is released at the end of the pass, and keeps
    // the next Update() from reaching back to it. It has to follow Update(), or there would be no
    // voxels to keep.
    current->DisconnectPipeline();
  }
  return current;
}

void BM_SmoothOurs(benchmark::State& state)
{
  auto image = makeVolume();
  vox::Kestrane out(kX, kY, kZ, vox::WT_FLOAT);
  vox::RecursiveFilterPtr f(vox::InitRecursiveFilter(kSigma, vox::DERICHE_GAUSSIAN, 1, 0));
  // This run and the ITK reference are made before the timing, for the comparison alone.
  smoothOurs(*image, out, f.get());
  const ItkImage::Pointer reference = smoothItk(toItk(*image), 1);
  double diff = 0.0;
  const float* a = static_cast<const float*>(out.data);
  const float* b = reference->GetBufferPointer();
  for (unsigned z = 0; z < kZ; ++z)
    for (unsigned y = 0; y < kY; ++y)
      for (unsigned x = 0; x < kX; ++x)
        if (interior(x, y, z)) {
          const size_t i = (size_t(z) * kY + y) * kX + x;
          // The largest difference is reported as a counter; a large value does not stop the
          // benchmark.
          diff = std::max(diff, double(std::fabs(a[i] - b[i])));
        }
  for (auto _ : state) {
    smoothOurs(*image, out, f.get());
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["diff"] = diff;
  perVoxel(state);
}

void BM_SmoothItk(benchmark::State& state)
{
  const unsigned threads = unsigned(state.range(0));
  // This default holds for the whole process and stays set after the benchmark, so each ITK
  // benchmark here sets it anew before it creates filters.
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
  auto image = makeVolume();
  const ItkImage::Pointer input = toItk(*image);
  // The returned smart pointer lives to the end of the statement, so the raw pointer is valid
  // while it is used. The image is then freed, within the timed pass.
  for (auto _ : state) benchmark::DoNotOptimize(smoothItk(input, threads).GetPointer());
  perVoxel(state);
}

void BM_GradientOurs(benchmark::State& state)
{
  auto image = makeVolume();
  // Three components per voxel, stored one whole volume after the other.
  vox::Kestrane gradient(kX, kY, kZ, vox::WT_FLOAT_VECTOR, 3, VM_NON_INTERLACED);
  // The call takes the address of a pointer. The results are read from gradient itself, so g has
  // to keep pointing at it.
  vox::Kestrane* g = &gradient;
  vox::dericheGradient3D(image.get(), &g, vox::DERICHE_GAUSSIAN, kSigma, false);

  // ITK's gradient against ours, component by component.
  using Filter = itk::GradientRecursiveGaussianImageFilter<ItkImage>;
  auto filter = Filter::New();
  filter->SetInput(toItk(*image));
  filter->SetSigma(kSigma);
  filter->SetNumberOfWorkUnits(1);
  filter->Update();
  const auto* itkPixels = filter->GetOutput()->GetBufferPointer();
  const float* ours = static_cast<const float*>(gradient.data);
  const size_t n = gradient.voxelCount();
  double diff = 0.0;
  for (unsigned z = 0; z < kZ; ++z)
    for (unsigned y = 0; y < kY; ++y)
      for (unsigned x = 0; x < kX; ++x)
        if (interior(x, y, z)) {
          // Ours keeps component c of voxel i at c * n + i, whereas ITK keeps the three components
          // together at [i][c]. For voxel 0 the y component is thus ours[7109137] against
          // itkPixels[0][1].
          const size_t i = (size_t(z) * kY + y) * kX + x;
          for (unsigned c = 0; c < 3; ++c)
            diff = std::max(diff, std::fabs(double(ours[c * n + i]) - double(itkPixels[i][c])));
        }

  for (auto _ : state) {
    vox::dericheGradient3D(image.get(), &g, vox::DERICHE_GAUSSIAN, kSigma, false);
    benchmark::DoNotOptimize(gradient.data);
  }
  state.counters["diff"] = diff;
  perVoxel(state);
}

void BM_GradientItk(benchmark::State& state)
{
  const unsigned threads = unsigned(state.range(0));
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
  auto image = makeVolume();
  using Filter = itk::GradientRecursiveGaussianImageFilter<ItkImage>;
  auto filter = Filter::New();
  filter->SetInput(toItk(*image));
  filter->SetSigma(kSigma);
  filter->SetNumberOfWorkUnits(threads);
  for (auto _ : state) {
    // Forces a new computation; otherwise the passes after the first would find the output up to
    // date. The filter is kept between passes, unlike in smoothItk.
    filter->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetBufferPointer());
  }
  perVoxel(state);
}

// The exponential filter of width 3 that the lesion region growing uses.
void BM_GradientOursExponential(benchmark::State& state)
{
  auto image = makeVolume();
  vox::Kestrane gradient(kX, kY, kZ, vox::WT_FLOAT_VECTOR, 3, VM_NON_INTERLACED);
  vox::Kestrane* g = &gradient;
  // Timed without an ITK reference, so there is no "diff" counter here.
  for (auto _ : state) {
    vox::dericheGradient3D(image.get(), &g, vox::DERICHE_EXPONENTIAL, 3.0, true);
    benchmark::DoNotOptimize(gradient.data);
  }
  perVoxel(state);
}

}  // namespace

// Registers at run time, because the thread count is known only then, and before the benchmarks
// are run. The ITK entries use wall time, since the CPU time of the calling thread would leave out
// the other threads.
int main(int argc, char** argv)
{
  // The count may be reported as 0, which becomes 1. With a single hardware thread, the ITK
  // entries get the argument 1 twice.
  const int all = int(std::max(1u, std::thread::hardware_concurrency()));
  benchmark::RegisterBenchmark("Smooth/ours/181x217x181", BM_SmoothOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Smooth/itk/181x217x181", BM_SmoothItk)
      ->Arg(1)->Arg(all)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Gradient3D/ours/181x217x181", BM_GradientOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Gradient3D/itk/181x217x181", BM_GradientItk)
      ->Arg(1)->Arg(all)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Gradient3DExponential/ours/181x217x181", BM_GradientOursExponential)
      ->Unit(benchmark::kMillisecond);
  // Reads the library's options, such as a name filter, from the command line, so it has to come
  // before the run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
