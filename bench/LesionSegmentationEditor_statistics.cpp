// The lesion editor's "Stats": RoiManager::ComputeStatistics on the label
// image of one entry (256 x 256 x 60 voxels of 0.9375 x 0.9375 x 2.5 mm,
// 300 ball-shaped lesions over 6 labels) beside ITK's way of getting the
// same figures: itk::ScalarConnectedComponentImageFilter (fully connected,
// equal labels joined) followed by itk::LabelStatisticsImageFilter over its
// components, whose mean gives each component's label.  Both lists (lesion
// count and volume in mm3 per label) are checked equal before timing.
//
//   ./bench_LesionSegmentationEditor_statistics --benchmark_counters_tabular=true
#include "modules/LesionSegmentationEditor/RoiManager.h"

#include "vox/Kestrane.h"
#include "vox/RoundHalfTowardZero.h"

#include <benchmark/benchmark.h>
#include <itkImage.h>
#include <itkLabelStatisticsImageFilter.h>
#include <itkScalarConnectedComponentImageFilter.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr unsigned X = 256, Y = 256, Z = 60;
constexpr float VX = 0.9375f, VY = 0.9375f, VZ = 2.5f;
constexpr int Labels = 6, Lesions = 300;

const vox::Kestrane& lesions()
{
  static const vox::Kestrane* image = [] {
    auto* k = new vox::Kestrane(X, Y, Z, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, VX, VY, VZ);
    uint8_t* v = static_cast<uint8_t*>(k->data);
    std::mt19937 gen(59);
    for (int lesion = 0; lesion < Lesions; ++lesion) {
      const int cx = 12 + gen() % 232, cy = 12 + gen() % 232, cz = 4 + gen() % 52;
      const int r = 1 + gen() % 4;
      const uint8_t label = static_cast<uint8_t>(1 + lesion % Labels);
      for (int z = cz - r / 2; z <= cz + r / 2; ++z)
        for (int y = cy - r; y <= cy + r; ++y)
          for (int x = cx - r; x <= cx + r; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + 4 * (z - cz) * (z - cz) <= r * r)
              v[(size_t(z) * Y + y) * X + x] = label;
    }
    return k;
  }();
  return *image;
}

// The editor's store with one entry whose label image holds the lesions.
RoiManager& manager()
{
  static RoiManager* rois = [] {
    auto* m = new RoiManager;
    vox::Kestrane image(X, Y, Z, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, VX, VY, VZ);
    m->AddRoi(&image);
    m->MergeIntoRoi(0, lesions());
    return m;
  }();
  return *rois;
}

using Image = itk::Image<uint8_t, 3>;
using Components = itk::Image<uint32_t, 3>;

// The same list from ITK's filters (the image copied in, as the editor's
// label image would be handed over).
std::vector<int> itkStatistics()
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
  auto statistics = itk::LabelStatisticsImageFilter<Image, Components>::New();
  statistics->SetInput(image);
  statistics->SetLabelInput(connected->GetOutput());
  statistics->Update();
  std::map<int, std::pair<int, int64_t>> perLabel;
  for (auto component : statistics->GetValidLabelValues()) {
    if (component == 0) continue;
    auto& entry = perLabel[static_cast<int>(std::lround(statistics->GetMean(component)))];
    ++entry.first;
    entry.second += statistics->GetCount(component);
  }
  const int highest = perLabel.empty() ? 0 : perLabel.rbegin()->first;
  const double voxelVolume = static_cast<double>(VX) * VY * VZ;
  std::vector<int> out = {highest, 2};
  for (int c = 1; c <= highest; ++c) {
    out.push_back(perLabel[c].first);
    out.push_back(RoundHalfTowardZero(voxelVolume * static_cast<double>(perLabel[c].second)));
  }
  return out;
}

void BM_ComputeStatisticsOurs(benchmark::State& state)
{
  const std::vector<int> reference = itkStatistics();
  std::vector<int> figures = manager().ComputeStatistics(0);
  if (figures != reference || figures.size() != 2 + 2 * Labels) {
    state.SkipWithError("statistics differ from ITK's");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(figures = manager().ComputeStatistics(0));
  int found = 0;
  for (int c = 1; c <= Labels; ++c) found += figures[static_cast<size_t>(2 * c)];
  state.counters["lesions"] = found;
}

void BM_ComputeStatisticsItk(benchmark::State& state)
{
  for (auto _ : state) benchmark::DoNotOptimize(itkStatistics());
}

}  // namespace

BENCHMARK(BM_ComputeStatisticsOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeStatisticsItk)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
