// Lesion region growing per pick on a 256 x 256 x 60 T2-FLAIR-like image
// (white matter 100, a ball lesion of 200 with radius 5 and a half-voxel
// partial-volume rim, Gaussian noise of 3 % of the lesion signal), seed at
// the lesion's centre, beside ITK's nearest filters in the same run:
//  - growBasic (window 182 .. 218) against itk::ConnectedThresholdImageFilter
//    with the same window;
//  - growAuto (radius 1, k 3) against itk::ConfidenceConnectedImageFilter
//    (multiplier 3, radius 1, 0 iterations);
//  - grow against the whole-image passes it stands beside:
//    itk::MedianImageFilter radius 1 plus
//    itk::GradientMagnitudeRecursiveGaussianImageFilter;
//  - growAutoGradIntenOptimise against itk::GrayscaleDilateImageFilter plus
//    itk::GrayscaleErodeImageFilter with a 3 x 3 x 3 box.
// Ours run on one thread; the ITK filters take the work units given as the
// argument.  The counter "voxels" is the size of the grown region.
//
//   ./bench_tarn_growing --benchmark_counters_tabular=true
#include "tarn/RegionGrowing.h"

#include <benchmark/benchmark.h>
#include <itkBinaryBallStructuringElement.h>
#include <itkConfidenceConnectedImageFilter.h>
#include <itkConnectedThresholdImageFilter.h>
#include <itkFlatStructuringElement.h>
#include <itkGradientMagnitudeRecursiveGaussianImageFilter.h>
#include <itkGrayscaleDilateImageFilter.h>
#include <itkGrayscaleErodeImageFilter.h>
#include <itkImage.h>
#include <itkMedianImageFilter.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

namespace {

constexpr unsigned X = 256, Y = 256, Z = 60;
constexpr int CX = 128, CY = 120, CZ = 30, R = 5;

const vox::Kestrane& flair()
{
  static const vox::Kestrane* image = [] {
    auto* k = new vox::Kestrane(X, Y, Z, vox::WT_FLOAT, 1, VM_SCALAR, 1, 1, 1);
    float* v = static_cast<float*>(k->data);
    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (unsigned z = 0; z < Z; ++z)
      for (unsigned y = 0; y < Y; ++y)
        for (unsigned x = 0; x < X; ++x) {
          const float d = std::sqrt(float((int(x) - CX) * (int(x) - CX) +
                                          (int(y) - CY) * (int(y) - CY) +
                                          (int(z) - CZ) * (int(z) - CZ)));
          const float fraction = std::min(1.0f, std::max(0.0f, R + 0.5f - d));
          v[(size_t(z) * Y + y) * X + x] = 100.0f + 100.0f * fraction + noise(gen);
        }
    return k;
  }();
  return *image;
}

using Image = itk::Image<float, 3>;
using Mask = itk::Image<unsigned char, 3>;

Image::Pointer itkFlair()
{
  auto image = Image::New();
  Image::RegionType region;
  region.SetSize({{X, Y, Z}});
  image->SetRegions(region);
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), flair().data, flair().bufferBytes());
  return image;
}

size_t nonZero(const vox::Kestrane& region)
{
  const uint8_t* v = static_cast<const uint8_t*>(region.data);
  return static_cast<size_t>(std::count_if(v, v + region.voxelCount(), [](uint8_t b) { return b != 0; }));
}

size_t nonZero(const Mask* mask)
{
  const unsigned char* v = mask->GetBufferPointer();
  return static_cast<size_t>(std::count_if(v, v + size_t(X) * Y * Z, [](unsigned char b) { return b != 0; }));
}

// Our calls print their steps; the benchmark keeps them quiet.
struct Quiet {
  Quiet() : old(std::cout.rdbuf(text.rdbuf())) {}
  ~Quiet() { std::cout.rdbuf(old); }
  std::ostringstream text;
  std::streambuf* old;
};

template <class Call> void runOurs(benchmark::State& state, Call&& call)
{
  flair();
  Quiet quiet;
  tarn::RegionGrowing growing;
  size_t voxels = 0;
  for (auto _ : state) {
    std::unique_ptr<vox::Kestrane> region(call(growing));
    voxels = nonZero(*region);
    quiet.text.str("");
  }
  state.counters["voxels"] = static_cast<double>(voxels);
}

void BM_GrowBasicOurs(benchmark::State& state)
{
  runOurs(state, [](tarn::RegionGrowing& g) { return g.growBasic(flair(), 182, 218, CX, CY, CZ, 1, 1); });
}

void BM_GrowBasicItkConnectedThreshold(benchmark::State& state)
{
  Image::Pointer image = itkFlair();
  size_t voxels = 0;
  for (auto _ : state) {
    auto filter = itk::ConnectedThresholdImageFilter<Image, Mask>::New();
    filter->SetInput(image);
    filter->SetLower(182);
    filter->SetUpper(218);
    filter->SetReplaceValue(1);
    filter->AddSeed({{CX, CY, CZ}});
    filter->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
    filter->Update();
    voxels = nonZero(filter->GetOutput());
  }
  state.counters["voxels"] = static_cast<double>(voxels);
}

void BM_GrowAutoOurs(benchmark::State& state)
{
  runOurs(state, [](tarn::RegionGrowing& g) { return g.growAuto(flair(), CX, CY, CZ, 1, 3, 1); });
}

void BM_GrowAutoItkConfidenceConnected(benchmark::State& state)
{
  Image::Pointer image = itkFlair();
  size_t voxels = 0;
  for (auto _ : state) {
    auto filter = itk::ConfidenceConnectedImageFilter<Image, Mask>::New();
    filter->SetInput(image);
    filter->SetMultiplier(3);
    filter->SetInitialNeighborhoodRadius(1);
    filter->SetNumberOfIterations(0);
    filter->SetReplaceValue(1);
    filter->AddSeed({{CX, CY, CZ}});
    filter->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
    filter->Update();
    voxels = nonZero(filter->GetOutput());
  }
  state.counters["voxels"] = static_cast<double>(voxels);
}

void BM_GrowOurs(benchmark::State& state)
{
  runOurs(state, [](tarn::RegionGrowing& g) { return g.grow(flair(), CX, CY, CZ, 1, 3, 1); });
}

void BM_GrowItkMedianAndGradient(benchmark::State& state)
{
  Image::Pointer image = itkFlair();
  for (auto _ : state) {
    auto median = itk::MedianImageFilter<Image, Image>::New();
    median->SetInput(image);
    median->SetRadius(1);
    median->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
    auto gradient = itk::GradientMagnitudeRecursiveGaussianImageFilter<Image, Image>::New();
    gradient->SetInput(image);
    gradient->SetSigma(1.0);
    gradient->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
    median->Update();
    gradient->Update();
    benchmark::DoNotOptimize(median->GetOutput()->GetBufferPointer());
  }
}

void BM_GrowAutoGradIntenOptimiseOurs(benchmark::State& state)
{
  runOurs(state, [](tarn::RegionGrowing& g) {
    return g.growAutoGradIntenOptimise(flair(), CX, CY, CZ, 1, 3, 1);
  });
}

void BM_GrowAutoGradIntenOptimiseItkDilateErode(benchmark::State& state)
{
  Image::Pointer image = itkFlair();
  using Element = itk::FlatStructuringElement<3>;
  const Element box = Element::Box({{1, 1, 1}});
  for (auto _ : state) {
    auto dilate = itk::GrayscaleDilateImageFilter<Image, Image, Element>::New();
    dilate->SetInput(image);
    dilate->SetKernel(box);
    dilate->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
    auto erode = itk::GrayscaleErodeImageFilter<Image, Image, Element>::New();
    erode->SetInput(image);
    erode->SetKernel(box);
    erode->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
    dilate->Update();
    erode->Update();
    benchmark::DoNotOptimize(erode->GetOutput()->GetBufferPointer());
  }
}

}  // namespace

BENCHMARK(BM_GrowBasicOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowBasicItkConnectedThreshold)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowAutoOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowAutoItkConfidenceConnected)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowItkMedianAndGradient)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowAutoGradIntenOptimiseOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowAutoGradIntenOptimiseItkDilateErode)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
