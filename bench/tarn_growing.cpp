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
//    itk::GrayscaleErodeImageFilter with a 3 x 3 x 3 box over the whole
//    image (what sharpening the whole volume would cost; ours sharpens a
//    box around the seed), and against the growAuto row's
//    itk::ConfidenceConnectedImageFilter from the same seed;
//  - growAutoGradIntenOptimise on the lesion editor's kind of image
//    (unsigned 16-bit, 256 x 256 x 60 voxels of 0.9375 x 0.9375 x 2.5 mm,
//    a lesion of radius 6 voxels in-plane over 5 slices) against
//    itk::ConfidenceConnectedImageFilter with the editor benchmark's
//    settings (multiplier 2.5, radius 1, 1 iteration) from the same seed.
// Ours run on one thread; the ITK filters take the work units given as the
// argument.  The counter "voxels" is the size of the grown region, counted
// after the timed loop.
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

// White matter `base`, a lesion of twice that (an ellipsoid of semi-axes
// a, a and c voxels around (cx, cy, cz) with a half-voxel partial-volume
// rim) and Gaussian noise of 3 % of the lesion signal, as floats.
vox::Kestrane* lesionImage(int cx, int cy, int cz, float a, float c, float base, unsigned seed,
                           float vxy, float vz)
{
  auto* k = new vox::Kestrane(X, Y, Z, vox::WT_FLOAT, 1, VM_SCALAR, vxy, vxy, vz);
  float* v = static_cast<float*>(k->data);
  std::mt19937 gen(seed);
  std::normal_distribution<float> noise(0.0f, 0.06f * base);
  const float stretch = (a / c) * (a / c);
  for (unsigned z = 0; z < Z; ++z)
    for (unsigned y = 0; y < Y; ++y)
      for (unsigned x = 0; x < X; ++x) {
        const float d = std::sqrt(float((int(x) - cx) * (int(x) - cx) + (int(y) - cy) * (int(y) - cy)) +
                                  float((int(z) - cz) * (int(z) - cz)) * stretch);
        const float fraction = std::min(1.0f, std::max(0.0f, a + 0.5f - d));
        v[(size_t(z) * Y + y) * X + x] = base + base * fraction + noise(gen);
      }
  return k;
}

const vox::Kestrane& flair()
{
  static const vox::Kestrane* image = lesionImage(CX, CY, CZ, R, R, 100.0f, 3, 1.0f, 1.0f);
  return *image;
}

// The editor's kind of image: white matter 400, the lesion of semi-axes 6,
// 6 and 2.5 voxels, as unsigned 16-bit voxels.
constexpr int EX = 140, EY = 110, EZ = 31;

const vox::Kestrane& editorImage()
{
  static const vox::Kestrane* image = [] {
    vox::Kestrane* k = lesionImage(EX, EY, EZ, 6.0f, 2.5f, 400.0f, 8, 0.9375f, 2.5f);
    k->convertType(vox::WT_UNSIGNED_SHORT);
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
  std::unique_ptr<vox::Kestrane> region;
  for (auto _ : state) {
    region.reset(call(growing));
    quiet.text.str("");
  }
  state.counters["voxels"] = region ? static_cast<double>(nonZero(*region)) : 0.0;
}

void BM_GrowBasicOurs(benchmark::State& state)
{
  runOurs(state, [](tarn::RegionGrowing& g) { return g.growBasic(flair(), 182, 218, CX, CY, CZ, 1, 1); });
}

void BM_GrowBasicItkConnectedThreshold(benchmark::State& state)
{
  Image::Pointer image = itkFlair();
  Mask::Pointer output;
  for (auto _ : state) {
    auto filter = itk::ConnectedThresholdImageFilter<Image, Mask>::New();
    filter->SetInput(image);
    filter->SetLower(182);
    filter->SetUpper(218);
    filter->SetReplaceValue(1);
    filter->AddSeed({{CX, CY, CZ}});
    filter->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
    filter->Update();
    output = filter->GetOutput();
  }
  state.counters["voxels"] = output ? static_cast<double>(nonZero(output)) : 0.0;
}

void BM_GrowAutoOurs(benchmark::State& state)
{
  runOurs(state, [](tarn::RegionGrowing& g) { return g.growAuto(flair(), CX, CY, CZ, 1, 3, 1); });
}

// itk::ConfidenceConnectedImageFilter from seed (x, y, z), radius 1.
template <class Input>
void runItkConfidenceConnected(benchmark::State& state, Input* image, int x, int y, int z,
                               double multiplier, unsigned iterations)
{
  Mask::Pointer output;
  for (auto _ : state) {
    auto filter = itk::ConfidenceConnectedImageFilter<Input, Mask>::New();
    filter->SetInput(image);
    filter->SetMultiplier(multiplier);
    filter->SetInitialNeighborhoodRadius(1);
    filter->SetNumberOfIterations(iterations);
    filter->SetReplaceValue(1);
    filter->AddSeed({{x, y, z}});
    filter->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
    filter->Update();
    output = filter->GetOutput();
  }
  state.counters["voxels"] = output ? static_cast<double>(nonZero(output)) : 0.0;
}

void BM_GrowAutoItkConfidenceConnected(benchmark::State& state)
{
  Image::Pointer image = itkFlair();
  runItkConfidenceConnected(state, image.GetPointer(), CX, CY, CZ, 3.0, 0);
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

void BM_GrowAutoGradIntenOptimiseEditorImageOurs(benchmark::State& state)
{
  editorImage();
  runOurs(state, [](tarn::RegionGrowing& g) {
    return g.growAutoGradIntenOptimise(editorImage(), EX, EY, EZ, 1, 3, 1);
  });
}

void BM_GrowAutoGradIntenOptimiseEditorImageItkConfidenceConnected(benchmark::State& state)
{
  using Editor = itk::Image<unsigned short, 3>;
  auto image = Editor::New();
  Editor::RegionType region;
  region.SetSize({{X, Y, Z}});
  image->SetRegions(region);
  const double spacing[3] = {0.9375, 0.9375, 2.5};
  image->SetSpacing(spacing);
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), editorImage().data, editorImage().bufferBytes());
  runItkConfidenceConnected(state, image.GetPointer(), EX, EY, EZ, 2.5, 1);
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
BENCHMARK(BM_GrowAutoGradIntenOptimiseEditorImageOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowAutoGradIntenOptimiseEditorImageItkConfidenceConnected)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
