// Lesion statistics per label on a 1 mm brain grid (181 x 217 x 180) holding
// 300 ball-shaped lesions spread over 20 labels: RoiStatistics::compute (one
// pass over the volume for every label) beside ITK's way of getting the same
// figures, itk::ScalarConnectedComponentImageFilter (fully connected, equal
// labels joined) followed by itk::LabelStatisticsImageFilter over its
// components, whose mean gives each component's label.  Both give the same
// lesion counts and volumes, checked before timing.
//
// Segmentation comparison of the lesions (as one mask) against the same
// lesions moved by one voxel with a tenth of them left out:
// tarnLesionSegmentationComparisonFactory::CompareSeg (its object counts
// checked against ITK's first) on 1 and 8 threads beside two
// itk::ConnectedComponentImageFilter (fully connected) and
// itk::LabelOverlapMeasuresImageFilter on the two masks, ITK's nearest
// figures (object counts, overlap).
//
//   ./bench_tarn_lesions --benchmark_counters_tabular=true
#include "tarn/RoiStatistics.h"
#include "tarn/SegmentationComparison.h"

#include "vox/Parallel.h"

#include <benchmark/benchmark.h>
#include <itkImage.h>
#include <itkConnectedComponentImageFilter.h>
#include <itkLabelOverlapMeasuresImageFilter.h>
#include <itkLabelStatisticsImageFilter.h>
#include <itkScalarConnectedComponentImageFilter.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr unsigned X = 181, Y = 217, Z = 180;

const vox::Kestrane& lesions()
{
  static const vox::Kestrane* image = [] {
    auto* k = new vox::Kestrane(X, Y, Z, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1, 1, 1);
    uint8_t* v = static_cast<uint8_t*>(k->data);
    std::mt19937 gen(5);
    for (int lesion = 0; lesion < 300; ++lesion) {
      const int cx = 20 + gen() % 140, cy = 20 + gen() % 176, cz = 20 + gen() % 140;
      const int r = 1 + gen() % 5;
      const uint8_t label = static_cast<uint8_t>(1 + lesion % 20);
      for (int z = cz - r; z <= cz + r; ++z)
        for (int y = cy - r; y <= cy + r; ++y)
          for (int x = cx - r; x <= cx + r; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
              v[(size_t(z) * Y + y) * X + x] = label;
    }
    return k;
  }();
  return *image;
}

using Image = itk::Image<uint8_t, 3>;
using Components = itk::Image<uint32_t, 3>;

// Per label: lesion count and voxel count, from ITK's filters.
std::vector<int32_t> itkStatistics(unsigned workUnits)
{
  auto image = Image::New();
  Image::RegionType region;
  region.SetSize({{X, Y, Z}});
  image->SetRegions(region);
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), lesions().data, size_t(X) * Y * Z);
  auto connected = itk::ScalarConnectedComponentImageFilter<Image, Components>::New();
  connected->SetInput(image);
  connected->SetDistanceThreshold(0);
  connected->SetFullyConnected(true);
  connected->SetBackgroundValue(0);
  connected->SetNumberOfWorkUnits(workUnits);
  auto statistics = itk::LabelStatisticsImageFilter<Image, Components>::New();
  statistics->SetInput(image);
  statistics->SetLabelInput(connected->GetOutput());
  statistics->SetNumberOfWorkUnits(workUnits);
  statistics->Update();
  std::map<int, std::pair<int32_t, int64_t>> perLabel;
  for (auto component : statistics->GetValidLabelValues()) {
    if (component == 0) continue;
    auto& entry = perLabel[static_cast<int>(std::lround(statistics->GetMean(component)))];
    ++entry.first;
    entry.second += statistics->GetCount(component);
  }
  const int highest = perLabel.empty() ? 0 : perLabel.rbegin()->first;
  std::vector<int32_t> out = {highest, 2};
  for (int c = 1; c <= highest; ++c) {
    out.push_back(perLabel[c].first);
    out.push_back(static_cast<int32_t>(perLabel[c].second));
  }
  return out;
}

std::vector<int32_t> ours()
{
  tarn::RoiStatistics statistics;
  statistics.setImage(lesions());
  statistics.compute();
  return statistics.results();
}

void BM_RoiStatisticsOurs(benchmark::State& state)
{
  if (ours() != itkStatistics(1)) {
    state.SkipWithError("counts differ from ITK's");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ours());
}

void BM_RoiStatisticsItk(benchmark::State& state)
{
  for (auto _ : state) benchmark::DoNotOptimize(itkStatistics(static_cast<unsigned>(state.range(0))));
}

// The lesions as one mask, and a second mask: the lesions moved by one voxel
// along x, every tenth label left out.
const vox::Kestrane& comparedMask()
{
  static const vox::Kestrane* image = [] {
    auto* k = new vox::Kestrane(X, Y, Z, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1, 1, 1);
    const uint8_t* in = static_cast<const uint8_t*>(lesions().data);
    uint8_t* out = static_cast<uint8_t*>(k->data);
    for (size_t i = 1; i < k->voxelCount(); ++i) out[i] = in[i - 1] != 0 && in[i - 1] % 10 != 0 ? 1 : 0;
    return k;
  }();
  return *image;
}

Image::Pointer toItk(const vox::Kestrane& k)
{
  auto image = Image::New();
  Image::RegionType region;
  region.SetSize({{X, Y, Z}});
  image->SetRegions(region);
  image->Allocate();
  const uint8_t* v = static_cast<const uint8_t*>(k.data);
  uint8_t* out = image->GetBufferPointer();
  for (size_t i = 0; i < k.voxelCount(); ++i) out[i] = v[i] != 0;
  return image;
}

size_t itkObjects(Image* mask, unsigned workUnits)
{
  auto filter = itk::ConnectedComponentImageFilter<Image, Components>::New();
  filter->SetInput(mask);
  filter->SetFullyConnected(true);
  filter->SetNumberOfWorkUnits(workUnits);
  filter->Update();
  return filter->GetObjectCount();
}

void BM_CompareSegOurs(benchmark::State& state)
{
  vox::setThreadCount(static_cast<int>(state.range(0)));
  tarnLesionSegmentationComparisonFactory factory;
  std::ostringstream quiet;
  std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
  factory.SetIma1Ori(lesions());
  factory.SetIma2Reg(comparedMask());
  std::vector<int32_t> figures = factory.CompareSeg();
  std::cout.rdbuf(old);
  // The object counts must be ITK's (26-connected objects of each mask).
  auto reference = toItk(lesions()), compared = toItk(comparedMask());
  if (figures.size() != 9 || size_t(figures[1]) != itkObjects(reference, 1) ||
      size_t(figures[2]) != itkObjects(compared, 1)) {
    state.SkipWithError("object counts differ from ITK's");
    return;
  }
  old = std::cout.rdbuf(quiet.rdbuf());
  for (auto _ : state) figures = factory.CompareSeg();
  std::cout.rdbuf(old);
  state.counters["reference_objects"] = figures[1];
  state.counters["compared_objects"] = figures[2];
  state.counters["detection_sensitivity"] = figures[5];
  vox::setThreadCount(0);
}

void BM_CompareSegItk(benchmark::State& state)
{
  auto reference = toItk(lesions()), compared = toItk(comparedMask());
  const unsigned workUnits = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(itkObjects(reference, workUnits));
    benchmark::DoNotOptimize(itkObjects(compared, workUnits));
    auto overlap = itk::LabelOverlapMeasuresImageFilter<Image>::New();
    overlap->SetSourceImage(compared);
    overlap->SetTargetImage(reference);
    overlap->SetNumberOfWorkUnits(workUnits);
    overlap->Update();
    benchmark::DoNotOptimize(overlap->GetTotalOverlap());
  }
}

}  // namespace

BENCHMARK(BM_CompareSegOurs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompareSegItk)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoiStatisticsOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoiStatisticsItk)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
