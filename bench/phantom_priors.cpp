// The two filters the tissue priors are made of, side by side with ITK, one
// thread each, on the 181 x 217 x 180 grid of the needed-files atlases:
// Gaussian smoothing of a class indicator (sigma 3 mm) beside ITK's discrete
// and recursive Gaussians, and the 4 mm ball dilation of the brain beside
// ITK's Maurer distance map thresholded at the radius.  Each pair first
// checks that both give the same result (within the smoothing kernels'
// difference).
//
//   ./bench_phantom_priors --benchmark_counters_tabular=true
#include "tools/phantom/Head.h"
#include "tools/phantom/TissuePriors.h"

#include "vox/Parallel.h"

#include <benchmark/benchmark.h>
#include <itkDiscreteGaussianImageFilter.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkMultiThreaderBase.h>
#include <itkSignedMaurerDistanceMapImageFilter.h>
#include <itkSmoothingRecursiveGaussianImageFilter.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

using FloatImage = itk::Image<float, 3>;
using ByteImage = itk::Image<unsigned char, 3>;

// Voxel counts, then a spacing of 1 in each direction. toItk repeats the counts as literals and
// leaves ITK's default spacing of 1, so a change here has to be made there as well.
const phantom::Grid kGrid{181, 217, 180, 1.0, 1.0, 1.0};

struct Data {
  phantom::Mask brain;
  phantom::Volume grey;  // grey-matter indicator
};

// Built on the first call and kept for the whole run. checkAgreement() makes that first call from
// main, so building the head is not timed in any benchmark.
const Data& data()
{
  static const Data d = [] {
    const phantom::TissueFractions f = phantom::analyticHead(kGrid);
    const phantom::HeadClasses c = phantom::headClasses(f);
    Data out;
    out.brain = c.brain;
    out.grey.resize(kGrid.size());
    for (std::size_t i = 0; i < kGrid.size(); ++i) out.grey[i] = c.labels[i] == phantom::ClassGm ? 1.0f : 0.0f;
    return out;
  }();
  return d;
}

template <class I> typename I::Pointer toItk(const std::vector<typename I::PixelType>& v)
{
  auto image = I::New();
  typename I::SizeType size = {{181, 217, 180}};
  image->SetRegions(size);
  image->Allocate();
  // Copies v.size() values into a buffer sized by the literals above, so v must have exactly the
  // grid's size.
  std::copy(v.begin(), v.end(), image->GetBufferPointer());
  return image;
}

void perVoxel(benchmark::State& state)
{
  state.counters["per_voxel"] = benchmark::Counter(static_cast<double>(kGrid.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

phantom::Volume smoothOurs()
{
  // gaussianSmooth works in place, so it gets a copy and the shared indicator stays intact. The
  // copy is part of the timed pass, as the copy into an ITK image is in smoothItk.
  phantom::Volume v = data().grey;
  phantom::gaussianSmooth(kGrid, v, 3.0);
  return v;
}

enum ItkGaussian { Discrete, Recursive };

FloatImage::Pointer smoothItk(ItkGaussian kind)
{
  const FloatImage::Pointer input = toItk<FloatImage>(data().grey);
  if (kind == Discrete) {
    auto filter = itk::DiscreteGaussianImageFilter<FloatImage, FloatImage>::New();
    filter->SetInput(input);
    // This filter takes the variance, 3 * 3 = 9, while the recursive one below takes sigma itself.
    filter->SetVariance(9.0);
    // The kernel grows until the error bound of the next line is met; the width is just an upper
    // limit, set high enough not to cut a sigma of 3 short.
    filter->SetMaximumKernelWidth(64);
    filter->SetMaximumError(1e-3);
    filter->Update();
    // The returned smart pointer keeps the image alive after the filter is gone.
    return filter->GetOutput();
  }
  auto filter = itk::SmoothingRecursiveGaussianImageFilter<FloatImage, FloatImage>::New();
  filter->SetInput(input);
  filter->SetSigma(3.0);
  filter->Update();
  return filter->GetOutput();
}

phantom::Mask dilateItk()
{
  auto filter = itk::SignedMaurerDistanceMapImageFilter<ByteImage, FloatImage>::New();
  phantom::Mask binary(data().brain.size());
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = data().brain[i] ? 1 : 0;
  filter->SetInput(toItk<ByteImage>(binary));
  // Squared distances save the root and are compared with 4 * 4 = 16 below.
  filter->SetSquaredDistance(true);
  filter->SetUseImageSpacing(true);
  // Distances inside the brain come out negative, so the threshold below keeps the brain itself as
  // well as the shell around it.
  filter->SetInsideIsPositive(false);
  filter->SetBackgroundValue(0);
  filter->Update();
  const float* d = filter->GetOutput()->GetBufferPointer();
  phantom::Mask out(binary.size());
  // The factor leaves room for rounding at exactly 4 mm. On this 1 mm grid squared distances are
  // whole numbers: offset (4, 0, 0) gives 16 and is kept, (4, 1, 0) gives 17 and is not.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = d[i] <= 16.0f * (1.0f + 1e-6f) ? 1 : 0;
  return out;
}

void check(bool ok, const char* what)
{
  if (!ok) {
    std::fprintf(stderr, "results differ: %s\n", what);
    // Ends the program before any benchmark is registered, so no times are printed for results
    // that disagree.
    std::exit(1);
  }
}

void checkAgreement()
{
  const phantom::Volume ours = smoothOurs();
  for (ItkGaussian kind : {Discrete, Recursive}) {
    const FloatImage::Pointer theirs = smoothItk(kind);
    const float* t = theirs->GetBufferPointer();
    double worst = 0.0;
    // Away from the grid's edges, where the kernels treat the outside alike.
    for (int z = 12; z < kGrid.nz - 12; ++z)
      for (int y = 12; y < kGrid.ny - 12; ++y)
        for (int x = 12; x < kGrid.nx - 12; ++x) {
          const std::size_t i = kGrid.index(x, y, z);
          worst = std::max(worst, std::fabs(static_cast<double>(ours[i]) - t[i]));
        }
    // The bounds apply to the largest single difference, on an indicator running from 0 to 1. The
    // recursive filter approximates the Gaussian and gets the wider one.
    check(worst < (kind == Discrete ? 0.01 : 0.03), kind == Discrete ? "discrete Gaussian" : "recursive Gaussian");
  }
  // Compared value by value over the whole grid, edges included, so both masks must also use the
  // same number for "inside"; dilateItk writes 1.
  check(phantom::dilateBall(kGrid, data().brain, 4.0) == dilateItk(), "ball dilation");
}

void BM_SmoothOurs(benchmark::State& state)
{
  for (auto _ : state) benchmark::DoNotOptimize(smoothOurs());
  perVoxel(state);
}

void BM_SmoothItk(benchmark::State& state, ItkGaussian kind)
{
  // Each pass builds a new input image and a new filter, so the time covers the copy and set-up,
  // and no pass can reuse an earlier output.
  for (auto _ : state) benchmark::DoNotOptimize(smoothItk(kind));
  perVoxel(state);
}

void BM_DilateOurs(benchmark::State& state)
{
  for (auto _ : state) benchmark::DoNotOptimize(phantom::dilateBall(kGrid, data().brain, 4.0));
  perVoxel(state);
}

void BM_DilateItk(benchmark::State& state)
{
  // Includes making the 0/1 copy and thresholding the distance map, since the mask is the result
  // being compared.
  for (auto _ : state) benchmark::DoNotOptimize(dilateItk());
  perVoxel(state);
}

}  // namespace

int main(int argc, char** argv)
{
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
  // Both thread limits have to be in place before checkAgreement(), which already runs all the
  // filters.
  vox::setThreadCount(1);
  checkAgreement();
  benchmark::RegisterBenchmark("GaussianSigma3mm/ours", BM_SmoothOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("GaussianSigma3mm/itk_discrete", BM_SmoothItk, Discrete)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("GaussianSigma3mm/itk_recursive", BM_SmoothItk, Recursive)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BallDilation4mm/ours", BM_DilateOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BallDilation4mm/itk_maurer", BM_DilateItk)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
