// FLAIR block debiasing of a phantom exam (256 x 256 x 60, smooth +-15 %
// field, lesions, no noise) with the module's settings (blocks 31 x 3 x 31,
// steps 3, 1, 3), beside four passes of itk::BoxMeanImageFilter of radius
// (15, 1, 15): the block means of the grey- and white-matter counts and sums
// that the step needs, on all threads.  BM_Debias is the whole step with its
// six file writes; BM_WritesOnly writes the same six images, so the step
// without its writes is the difference.  The block statistics are timed up to
// the step's progress pulse that ends the last block plane (counter
// block_stats_ms).  Counters also give the white-matter variation before and
// after, and the lesion-to-white-matter contrast against the truth's.
//
//   ./bench_tarn_flair --benchmark_counters_tabular=true
#include "tarn/FlairDebias.h"
#include "tarn/Progress.h"

#include "tools/phantom/Exam.h"

#include "vox/Parallel.h"

#include <benchmark/benchmark.h>
#include <itkBoxMeanImageFilter.h>
#include <itkImage.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kBlockPlanes = (60 - 2 * 15 - 1) / 3 + 1;

struct Fixture {
  phantom::Grid grid{256, 256, 60, 0.94, 0.94, 2.5};
  std::unique_ptr<vox::Kestrane> flair, gm, wm, brain;
  std::vector<uint8_t> pureWm, lesion;
  double truthContrast = 0;
  std::string folder;

  Fixture()
  {
    phantom::ExamOptions options;
    options.signal.bias = phantom::BiasKind::Smooth;
    options.signal.smoothAmplitude = 0.15;
    options.signal.noiseSigma = 0.0;  // the field alone: its share of the variation
    const phantom::Exam exam = phantom::makeExam(grid, options);
    flair = phantom::toKestrane(grid, exam.images[phantom::ExamFlair], vox::WT_UNSIGNED_SHORT);
    const auto& f = exam.fractions;
    std::vector<uint8_t> g(grid.size()), w(grid.size()), b(grid.size());
    pureWm.resize(grid.size());
    lesion.resize(grid.size());
    for (size_t v = 0; v < grid.size(); ++v) {
      g[v] = f.at(phantom::Gm, v) + f.at(phantom::DeepGm, v) > 0.5f;
      w[v] = f.at(phantom::Wm, v) > 0.5f;
      b[v] = f.at(phantom::Gm, v) + f.at(phantom::DeepGm, v) + f.at(phantom::Wm, v) + f.at(phantom::Lesion, v) +
                 f.at(phantom::Csf, v) > 0.5f;
      pureWm[v] = f.at(phantom::Wm, v) == 1.0f;
      lesion[v] = f.at(phantom::Lesion, v) == 1.0f;
    }
    const auto& table = exam.tables[phantom::ExamFlair];
    truthContrast = table[phantom::Lesion] / table[phantom::Wm];
    gm = phantom::toKestrane(grid, g);
    wm = phantom::toKestrane(grid, w);
    brain = phantom::toKestrane(grid, b);
    char name[] = "/tmp/bench_tarn_flair_XXXXXX";
    folder = ::mkdtemp(name) != nullptr ? name : "/tmp";
  }
  ~Fixture()
  {
    for (const char* s : {"_nobias", "_quotient", "_threshold", "_gmNumber", "_wmNumber", "_bias"})
      ::unlink((folder + "/T2FL" + s + ".kes.gz").c_str());
    ::rmdir(folder.c_str());
  }

  std::pair<double, double> meanAndVariation(const uint16_t* values, const std::vector<uint8_t>& in) const
  {
    double s = 0, s2 = 0, n = 0;
    for (size_t v = 0; v < grid.size(); ++v)
      if (in[v]) {
        const double x = values[v];
        s += x, s2 += x * x, ++n;
      }
    const double mean = s / n;
    return {mean, std::sqrt(s2 / n - mean * mean) / mean};
  }
};

const Fixture& fixture()
{
  static const Fixture f;
  return f;
}

struct Quiet {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~Quiet() { std::cout.rdbuf(old); }
};

// Time of the pulse that ends the last block plane of the first pass.
struct BlockClock : tarn::ProgressSink {
  int pulses = 0;
  std::chrono::steady_clock::time_point done;
  void pulse() override
  {
    if (++pulses == kBlockPlanes) done = std::chrono::steady_clock::now();
  }
};

void BM_Debias(benchmark::State& state)
{
  const Fixture& f = fixture();
  const std::string prefix = f.folder + "/T2FL";
  double blockMs = 0;
  int runs = 0;
  vox::setThreadCount(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Quiet quiet;
    BlockClock clock;
    tarn::ProgressScope scope(&clock);
    const auto start = std::chrono::steady_clock::now();
    tarn::debiasFlairByBlocks(f.flair.get(), f.gm.get(), f.wm.get(), f.brain.get(), prefix, 31, 3, 31, 3, 1, 3,
                              3.0f, 0.15f);
    blockMs += std::chrono::duration<double, std::milli>(clock.done - start).count();
    ++runs;
  }
  vox::setThreadCount(0);
  state.counters["block_stats_ms"] = blockMs / runs;
  vox::Kestrane corrected((prefix + "_nobias.kes.gz").c_str());
  const auto before = f.meanAndVariation(static_cast<const uint16_t*>(f.flair->data), f.pureWm);
  const auto after = f.meanAndVariation(static_cast<const uint16_t*>(corrected.data), f.pureWm);
  const auto lesion = f.meanAndVariation(static_cast<const uint16_t*>(corrected.data), f.lesion);
  state.counters["wm_cv_before"] = before.second;
  state.counters["wm_cv_after"] = after.second;
  state.counters["contrast_vs_truth"] = lesion.first / after.first / f.truthContrast;
}
BENCHMARK(BM_Debias)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WritesOnly(benchmark::State& state)
{
  const Fixture& f = fixture();
  vox::Kestrane corrected((f.folder + "/T2FL_nobias.kes.gz").c_str());
  vox::Kestrane bias((f.folder + "/T2FL_bias.kes.gz").c_str());
  const std::string prefix = f.folder + "/W";
  for (auto _ : state) {
    corrected.write((prefix + "_nobias.kes.gz").c_str());
    for (const char* s : {"_quotient", "_threshold", "_gmNumber", "_wmNumber", "_bias"})
      bias.write((prefix + s + ".kes.gz").c_str());
  }
  for (const char* s : {"_nobias", "_quotient", "_threshold", "_gmNumber", "_wmNumber", "_bias"})
    ::unlink((prefix + s + ".kes.gz").c_str());
}
BENCHMARK(BM_WritesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

using FloatImage = itk::Image<float, 3>;

void BM_ItkBoxMeanFourPasses(benchmark::State& state)
{
  const Fixture& f = fixture();
  // The four quantities of the block statistics: grey- and white-matter
  // indicators and values, inside the working mask.
  std::vector<FloatImage::Pointer> inputs;
  const uint16_t* value = static_cast<const uint16_t*>(f.flair->data);
  const uint8_t* g = static_cast<const uint8_t*>(f.gm->data);
  const uint8_t* w = static_cast<const uint8_t*>(f.wm->data);
  const uint8_t* m = static_cast<const uint8_t*>(f.brain->data);
  for (int q = 0; q < 4; ++q) {
    auto image = FloatImage::New();
    FloatImage::RegionType region;
    region.SetSize({256, 256, 60});
    image->SetRegions(region);
    image->Allocate();
    float* out = image->GetBufferPointer();
    for (size_t v = 0; v < f.grid.size(); ++v) {
      const bool in = m[v] && (q % 2 == 0 ? g[v] : w[v]);
      out[v] = in ? (q < 2 ? 1.0f : static_cast<float>(value[v])) : 0.0f;
    }
    inputs.push_back(image);
  }
  for (auto _ : state)
    for (const auto& input : inputs) {
      auto box = itk::BoxMeanImageFilter<FloatImage, FloatImage>::New();
      FloatImage::SizeType radius{{15, 1, 15}};
      box->SetRadius(radius);
      box->SetInput(input);
      box->Update();
      benchmark::DoNotOptimize(box->GetOutput()->GetBufferPointer());
    }
}
BENCHMARK(BM_ItkBoxMeanFourPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
