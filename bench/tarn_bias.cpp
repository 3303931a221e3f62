// Bias-field correction of a phantom T2 (256 x 256 x 60, cubic-inverse field
// of +-20 %, 3 % noise) inside its grey- and white-matter masks, beside
// itk::N4BiasFieldCorrectionImageFilter with the same mask and its default
// schedule (one level, 50 iterations), both on one thread.  Counters: the
// fitted voxels and the white-matter coefficient of variation before and
// after each correction (over the voxels of pure white matter).
//
//   ./bench_tarn_bias --benchmark_counters_tabular=true
#include "tarn/BiasCorrection.h"

#include "tools/phantom/Head.h"
#include "tools/phantom/Signal.h"

#include "vox/Parallel.h"

#include <benchmark/benchmark.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkMultiThreaderBase.h>
#include <itkN4BiasFieldCorrectionImageFilter.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// The phantom, its masks and the yardstick for the result, shared unchanged by both benchmarks.
// `grid` is declared first because the constructor sizes everything else from it.
struct Fixture {
  phantom::Grid grid{256, 256, 60, 0.94, 0.94, 2.5};
  std::unique_ptr<vox::Kestrane> t2, gm, wm, brain;
  std::vector<uint8_t> pureWm;  // where the variation is measured
  size_t fitted = 0;

  Fixture()
  {
    const phantom::TissueFractions head = phantom::analyticHead(grid);
    phantom::SignalOptions options;
    options.bias = phantom::BiasKind::CubicInverse;
    options.noiseSigma = 30.0;  // 3 % of white matter
    const auto table = phantom::signalTable(phantom::sequenceT2());
    // Stored as 16-bit integers, so everything that reads t2->data must cast it to uint16_t.
    t2 = phantom::toKestrane(grid, phantom::synthesize(head, table, options), vox::WT_UNSIGNED_SHORT);
    std::vector<uint8_t> g(grid.size()), w(grid.size()), b(grid.size());
    pureWm.resize(grid.size());
    for (size_t v = 0; v < grid.size(); ++v) {
      // Masks as a classification with partial volumes would give them.
      g[v] = head.at(phantom::Gm, v) + head.at(phantom::DeepGm, v) > 0.3f;
      // The masks may overlap: a voxel of 0.4 grey and 0.6 white matter is in both. The union b
      // counts it once.
      w[v] = head.at(phantom::Wm, v) > 0.3f;
      // Exact equality is intended: a voxel with any other tissue in it would add contrast between
      // tissues to the variation being measured.
      pureWm[v] = head.at(phantom::Wm, v) == 1.0f;
      b[v] = g[v] || w[v];
      fitted += b[v];
    }
    gm = phantom::toKestrane(grid, g);
    wm = phantom::toKestrane(grid, w);
    brain = phantom::toKestrane(grid, b);
  }

  // Standard deviation over mean, from running sums in one pass. For the values 90 and 110, s =
  // 200, s2 = 20200 and n = 2; the mean is 100, the variance 10100 - 10000 = 100, and the result
  // 0.1. The ratio ignores overall scale, so corrections that rescale the image stay comparable.
  // At least one voxel of pure white matter is needed, or n is 0.
  template <class T>
  double wmVariation(const T* values) const
  {
    const uint8_t* in = pureWm.data();
    double s = 0, s2 = 0, n = 0;
    for (size_t v = 0; v < grid.size(); ++v)
      if (in[v]) {
        const double x = values[v];
        s += x, s2 += x * x, ++n;
      }
    const double mean = s / n;
    return std::sqrt(s2 / n - mean * mean) / mean;
  }
};

const Fixture& fixture()
{
  // Built once, on the first call. Both benchmarks call fixture() before their loops, so this is
  // not timed.
  static const Fixture f;
  return f;
}

// Silences the step's log lines while it is timed.
struct Quiet {
  std::ostringstream sink;
  // The sink must be declared before this member, because members are initialised in order and the
  // swap needs a live buffer. The destructor puts the old buffer back before the sink is
  // destroyed.
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~Quiet() { std::cout.rdbuf(old); }
};

void BM_BiasCorrection(benchmark::State& state)
{
  const Fixture& f = fixture();
  vox::setThreadCount(static_cast<int>(state.range(0)));
  vox::Kestrane* segs[] = {f.gm.get(), f.wm.get()};
  double after = 0;
  for (auto _ : state) {
    Quiet quiet;
    // A new object is made for each pass, so construction is timed together with unbias().
    tarn::BiasCorrection correction(f.t2.get(), segs, 2, f.brain.get(), 4);
    correction.unbias();
    state.PauseTiming();
    // Read while the correction still exists, with the clock stopped. The counter shows the value
    // of the last pass.
    after = f.wmVariation(static_cast<const uint16_t*>(correction.unbiasedImage().data));
    state.ResumeTiming();
  }
  // Puts back the value 0, which is also what the second registered case passes in.
  vox::setThreadCount(0);
  state.counters["fitted"] = static_cast<double>(f.fitted);
  state.counters["wm_cv_before"] = f.wmVariation(static_cast<const uint16_t*>(f.t2->data));
  state.counters["wm_cv_after"] = after;
}
BENCHMARK(BM_BiasCorrection)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

using FloatImage = itk::Image<float, 3>;
using MaskImage = itk::Image<uint8_t, 3>;

// Converts voxel by voxel instead of copying bytes, because the pixel type may differ from T: the
// T2 goes from uint16_t to float. Both sides run x fastest, so one index serves.
template <class Image, class T>
typename Image::Pointer itkImageOf(const Fixture& f, const T* values)
{
  auto image = Image::New();
  typename Image::RegionType region;
  region.SetSize({static_cast<itk::SizeValueType>(f.grid.nx), static_cast<itk::SizeValueType>(f.grid.ny),
                  static_cast<itk::SizeValueType>(f.grid.nz)});
  image->SetRegions(region);
  // Without this ITK would take the voxels as 1 x 1 x 1 instead of 0.94 x 0.94 x 2.5.
  const double spacing[3] = {f.grid.vx, f.grid.vy, f.grid.vz};
  image->SetSpacing(spacing);
  image->Allocate();
  auto* out = image->GetBufferPointer();
  for (size_t v = 0; v < f.grid.size(); ++v) out[v] = static_cast<typename Image::PixelType>(values[v]);
  return image;
}

void BM_ItkN4(benchmark::State& state)
{
  const Fixture& f = fixture();
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
  auto input = itkImageOf<FloatImage>(f, static_cast<const uint16_t*>(f.t2->data));
  auto mask = itkImageOf<MaskImage>(f, static_cast<const uint8_t*>(f.brain->data));
  double after = 0;
  for (auto _ : state) {
    using N4 = itk::N4BiasFieldCorrectionImageFilter<FloatImage, MaskImage, FloatImage>;
    // A new filter per pass; a finished one with unchanged inputs would return from Update() at
    // once.
    auto n4 = N4::New();
    n4->SetNumberOfWorkUnits(1);
    n4->SetInput(input);
    n4->SetMaskImage(mask);
    // The brain mask is built as 0 or 1, and 1 marks the fitted voxels.
    n4->SetMaskLabel(1);
    n4->Update();
    state.PauseTiming();
    after = f.wmVariation(n4->GetOutput()->GetBufferPointer());
    state.ResumeTiming();
  }
  state.counters["fitted"] = static_cast<double>(f.fitted);
  state.counters["wm_cv_before"] = f.wmVariation(static_cast<const uint16_t*>(f.t2->data));
  state.counters["wm_cv_after"] = after;
}
// Fixed at one pass instead of letting the library repeat it until the timing settles.
BENCHMARK(BM_ItkN4)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
