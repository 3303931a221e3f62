// Connected-component labelling of 1 mm brain-grid masks (181 x 217 x 181)
// beside ITK's fully connected labelling followed by its relabelling by
// size, on one thread and on all threads.  Three masks: a brain-like mask
// (one large body with ventricle holes and speckles), a lesion-like mask of
// a few hundred small blobs, and 5% salt noise.  Each pair first checks that
// both find the same number of components.
//
//   ./bench_kernels_components --benchmark_counters_tabular=true
#include "vox/Kestrane.h"
#include "vox/Voxel.h"
#include "vox/kernels/ConnectedComponents.h"

#include <benchmark/benchmark.h>
#include <itkConnectedComponentImageFilter.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkRelabelComponentImageFilter.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned X = 181, Y = 217, Z = 181;
constexpr size_t kVoxels = size_t(X) * Y * Z;

// The values also go into the random seed in makeMask, so changing their order changes the masks.
enum Mask { Brain, Lesions, Salt };

double squared(double a) { return a * a; }

std::vector<unsigned char> makeMask(Mask kind)
{
  // A fixed seed per kind (2024, 2025, 2026) makes repeated calls return the same mask.
  // BM_LabelItk depends on this: it builds the mask once for ITK and once for ours, then compares
  // the counts.
  std::mt19937 gen(2024 + kind);
  std::vector<unsigned char> mask(kVoxels, 0);
  auto at = [&](unsigned x, unsigned y, unsigned z) -> unsigned char& {
    // x runs fastest, then y, then z: (1, 2, 3) is at (3 * 217 + 2) * 181 + 1 = 118194. There is
    // no range check.
    return mask[(size_t(z) * Y + y) * X + x];
  };
  if (kind == Salt) {
    std::bernoulli_distribution in(0.05);
    for (auto& m : mask) m = in(gen) ? 1 : 0;
  } else if (kind == Brain) {
    std::bernoulli_distribution flip(0.005);
    for (unsigned z = 0; z < Z; ++z)
      for (unsigned y = 0; y < Y; ++y)
        for (unsigned x = 0; x < X; ++x) {
          // Each sum is below 1 inside its ellipsoid. The body is centred at (90, 108, 95), and
          // two smaller ellipsoids at x = 78 and x = 102 are cut out of it. At the body's centre
          // both small sums exceed (12 / 8)^2 = 2.25, so a bridge of set voxels remains between
          // the holes.
          const double body = squared((x - 90.0) / 70) + squared((y - 108.0) / 88) + squared((z - 95.0) / 68);
          const double left = squared((x - 78.0) / 8) + squared((y - 100.0) / 30) + squared((z - 95.0) / 12);
          const double right = squared((x - 102.0) / 8) + squared((y - 100.0) / 30) + squared((z - 95.0) / 12);
          bool in = body < 1.0 && left > 1.0 && right > 1.0;
          // Flips 0.5% of the voxels in both directions, which makes pinholes in the body and
          // specks outside it.
          if (flip(gen)) in = !in;
          at(x, y, z) = in ? 1 : 0;
        }
  } else {
    // Centres keep 10 voxels from the low faces and as much from the high ones: x runs from 10 to
    // 170. The box of 5 voxels around a centre therefore stays in the grid, which at() needs.
    std::uniform_int_distribution<int> px(10, X - 11), py(10, Y - 11), pz(10, Z - 11);
    // Radii stay below 4, so the box of 5 voxels to each side holds the whole ellipsoid. The
    // centre gives a sum of 0, so even the smallest blob sets one voxel.
    std::uniform_real_distribution<double> radius(0.8, 4.0);
    // Blobs may touch or overlap, so the mask can have fewer than 400 components.
    for (int blob = 0; blob < 400; ++blob) {
      const int cx = px(gen), cy = py(gen), cz = pz(gen);
      const double rx = radius(gen), ry = radius(gen), rz = radius(gen);
      for (int z = cz - 5; z <= cz + 5; ++z)
        for (int y = cy - 5; y <= cy + 5; ++y)
          for (int x = cx - 5; x <= cx + 5; ++x)
            if (squared((x - cx) / rx) + squared((y - cy) / ry) + squared((z - cz) / rz) < 1.0)
              at(x, y, z) = 1;
    }
  }
  return mask;
}

const char* nameOf(Mask m) { return m == Brain ? "brain" : m == Lesions ? "lesions" : "salt5%"; }

// Time per voxel over the whole grid, background included: 71 ms per pass reads as about 10 ns.
void perVoxel(benchmark::State& state)
{
  state.counters["per_voxel"] = benchmark::Counter(
      double(kVoxels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Ours, as the processing steps call it: every 26-connected component
// labelled (labels in a 32-bit word image), or only the largest kept as a
// binary mask.  The mask is copied back outside the timing, since the
// labelling works in place.
struct Ours {
  // Labels in unsigned short words, as the segmentation comparison asks;
  // the salt noise has more components than 16 bits hold, so it takes 32-bit
  // words and a table of 2^18 entries.
  explicit Ours(Mask kind, bool largest)
      : mask(makeMask(kind)), image(X, Y, Z, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR),
        element(26, 1, 1, largest ? 1 : -1, largest ? 0 : 1, vox::WT_UNSIGNED_SHORT),
        type(largest ? vox::WT_UNSIGNED_CHAR : vox::WT_UNSIGNED_SHORT)
  {
    // The label type in the element and the type of the result image are widened together.
    if (kind == Salt && !largest) {
      element.labelWordType = vox::WT_UNSIGNED_INT;
      element.labelTableSize = 1 << 18;
      type = vox::WT_UNSIGNED_INT;
    }
  }
  // Has to come before each run(), the first one too, since the constructor does not fill the
  // image. A run may leave wider words behind, so the word type is set back before one byte per
  // voxel is copied.
  void reset()
  {
    image.setWordType(vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, true);
    std::memcpy(image.data, mask.data(), kVoxels);
  }
  void run()
  {
    // A low value of 1 separates the mask's ones from its zeros.
    low.value = 1;
    vox::connectedComponents(&image, type, &low, nullptr, &element, nullptr, nullptr);
  }
  // Meaningful after run(). The highest label serves as the count, which relies on labels numbered
  // from 1 without gaps: a maximum of 412 means 412 components. The branch follows the image's
  // present word type. An unsigned char result is a mask, so it gives 1 if a voxel is set and 0 if
  // none is.
  size_t components() const
  {
    size_t count = 0;
    if (image.wordType == vox::WT_UNSIGNED_INT) {
      const uint32_t* l = static_cast<const uint32_t*>(image.data);
      count = *std::max_element(l, l + kVoxels);
    } else if (image.wordType == vox::WT_UNSIGNED_SHORT) {
      const uint16_t* l = static_cast<const uint16_t*>(image.data);
      count = *std::max_element(l, l + kVoxels);
    } else {
      const uint8_t* l = static_cast<const uint8_t*>(image.data);
      count = *std::max_element(l, l + kVoxels) != 0;
    }
    return count;
  }

  // The untouched source that reset() copies from; the image below is overwritten by each run.
  std::vector<unsigned char> mask;
  vox::Kestrane image;
  vox::ConnectingElement element;
  vox::WORD_TYPE type;
  vox::Voxel8u low;
};

using MaskImage = itk::Image<unsigned char, 3>;
using LabelImage = itk::Image<unsigned int, 3>;

// Copies kVoxels bytes, so the mask must have the full grid size.
MaskImage::Pointer toItk(const std::vector<unsigned char>& mask)
{
  auto image = MaskImage::New();
  MaskImage::RegionType region;
  region.SetSize({{X, Y, Z}});
  image->SetRegions(region);
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), mask.data(), kVoxels);
  return image;
}

// Two ITK filters in a chain: the labelling feeds the relabelling, which orders the labels by size
// and knows the number of objects. Both are kept between runs.
struct Itk {
  Itk(Mask kind, unsigned workUnits) : input(toItk(makeMask(kind)))
  {
    labelling = itk::ConnectedComponentImageFilter<MaskImage, LabelImage>::New();
    labelling->SetInput(input);
    // Full connectivity means 26 neighbours, as in the element of Ours. With the default of face
    // neighbours, parts that touch at a corner would count separately and the totals would differ.
    labelling->FullyConnectedOn();
    relabelling = itk::RelabelComponentImageFilter<LabelImage, LabelImage>::New();
    relabelling->SetInput(labelling->GetOutput());
    if (workUnits) {
      labelling->SetNumberOfWorkUnits(workUnits);
      relabelling->SetNumberOfWorkUnits(workUnits);
    }
  }
  void run()
  {
    // Marks the first filter as changed, so that the Update() of the second one runs both again.
    // Without it, runs after the first would do no work.
    labelling->Modified();
    relabelling->Update();
  }
  MaskImage::Pointer input;
  itk::ConnectedComponentImageFilter<MaskImage, LabelImage>::Pointer labelling;
  itk::RelabelComponentImageFilter<LabelImage, LabelImage>::Pointer relabelling;
};

void BM_LabelOurs(benchmark::State& state, Mask kind, bool largest)
{
  Ours ours(kind, largest);
  for (auto _ : state) {
    state.PauseTiming();
    ours.reset();
    state.ResumeTiming();
    ours.run();
    benchmark::DoNotOptimize(ours.image.data);
  }
  // One more run outside the timing provides a labelled image to count. When only the largest
  // component is kept, the counter shows 1, or 0 for an empty result.
  ours.reset();
  ours.run();
  state.counters["components"] = double(ours.components());
  perVoxel(state);
}

void BM_LabelItk(benchmark::State& state, Mask kind, unsigned workUnits)
{
  Itk itk(kind, workUnits);
  // The number of objects is known after a run, so this one has to precede the check; it is not
  // timed.
  itk.run();
  Ours ours(kind, false);
  ours.reset();
  ours.run();
  const size_t expected = ours.components();
  // The check compares the counts and not the labels, voxel by voxel.
  if (itk.relabelling->GetNumberOfObjects() != expected) {
    state.SkipWithError(("ITK finds " + std::to_string(itk.relabelling->GetNumberOfObjects()) +
                         " components, ours " + std::to_string(expected))
                            .c_str());
    return;
  }
  for (auto _ : state) itk.run();
  state.counters["components"] = double(expected);
  perVoxel(state);
}

// Initialised before main(), so the benchmarks are registered by the time it runs them. The names
// are temporary strings, which the library copies.
const int kRegistered = [] {
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  for (Mask m : {Brain, Lesions, Salt}) {
    const std::string name = nameOf(m);
    benchmark::RegisterBenchmark(("label/" + name + "/ours").c_str(), BM_LabelOurs, m, false)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("label/" + name + "/itk_1_thread").c_str(), BM_LabelItk, m, 1u)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("label/" + name + "/itk_" + std::to_string(all) + "_threads").c_str(),
                                 BM_LabelItk, m, all)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    // This mode is timed for ours alone and has no ITK partner.
    benchmark::RegisterBenchmark(("largest/" + name + "/ours").c_str(), BM_LabelOurs, m, true)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
