// One iteration of the tissue classification with partial-volume classes
// (4 pure and 6 PVE classes, 3 images, every mask voxel of a 256x256x60
// phantom head in the sample) on 1 and 8 threads, against one iteration of
// itk::Statistics::ExpectationMaximizationMixtureModelEstimator with 10
// itk::Statistics::GaussianMixtureModelComponents on the same samples,
// started from our classes' parameters.
#include "tarn/EmBrainNew.h"
#include "tarn/tests/EmPhantom.h"

#include "vox/Parallel.h"
#include "vox/Random15.h"

#include <benchmark/benchmark.h>
#include <itkExpectationMaximizationMixtureModelEstimator.h>
#include <itkGaussianMixtureModelComponent.h>
#include <itkListSample.h>
#include <itkVector.h>

#include <iostream>
#include <memory>
#include <sstream>

namespace {

struct Head {
  emtest::Phantom t2, pd, t1;
  Head()
      : t2(emtest::makePhantom(256, 256, 60, 0.03, 1, emtest::t2Contrast)),
        pd(emtest::makePhantom(256, 256, 60, 0.03, 2, emtest::pdContrast)),
        t1(emtest::makePhantom(256, 256, 60, 0.03, 3, emtest::t1Contrast)) {}
};

const Head& head()
{
  static const Head h;
  return h;
}

struct QuietStdout {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~QuietStdout() { std::cout.rdbuf(old); }
};

std::unique_ptr<tarn::EmBrainNew> build(vox::Kestrane& mask, int iterations)
{
  const Head& h = head();
  vox::Kestrane* images[] = {h.t2.t2.get(), h.pd.t2.get(), h.t1.t2.get()};
  return std::make_unique<tarn::EmBrainNew>(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 3, &mask,
                                            iterations, 1, 6, 1, "", "", 1e-6, false);
}

void BM_EmBrainNewIterationOurs(benchmark::State& state)
{
  vox::setThreadCount(static_cast<int>(state.range(0)));
  vox::Random15::useFixedSeed(7);
  QuietStdout quiet;
  vox::Kestrane mask(*head().t2.brain);
  size_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto em = build(mask, 1);
    samples = em->sampleSize();
    state.ResumeTiming();
    em->loop();
    benchmark::DoNotOptimize(em->evolution().data());
  }
  state.counters["samples"] = double(samples);
  vox::Random15::useClockSeed();
  vox::setThreadCount(0);
}

void BM_EmIterationItk10(benchmark::State& state)
{
  using Vector = itk::Vector<double, 3>;
  using Sample = itk::Statistics::ListSample<Vector>;
  using Component = itk::Statistics::GaussianMixtureModelComponent<Sample>;
  using Estimator = itk::Statistics::ExpectationMaximizationMixtureModelEstimator<Sample>;
  vox::Random15::useFixedSeed(7);
  QuietStdout quiet;
  vox::Kestrane mask(*head().t2.brain);
  auto em = build(mask, 3);
  em->loop();
  vox::Random15::useClockSeed();
  const Head& h = head();
  const uint16_t* image[] = {static_cast<const uint16_t*>(h.t2.t2->data),
                             static_cast<const uint16_t*>(h.pd.t2->data),
                             static_cast<const uint16_t*>(h.t1.t2->data)};
  auto sample = Sample::New();
  sample->SetMeasurementVectorSize(3);
  const uint8_t* m = static_cast<const uint8_t*>(mask.data);
  for (size_t i = 0; i < mask.voxelCount(); ++i)
    if (m[i] != 0) {
      Vector v;
      for (unsigned k = 0; k < 3; ++k) v[k] = image[k][i];
      sample->PushBack(v);
    }
  // Our parameters: 4 pure classes, then 6 PVE classes (the PVE
  // covariances are mixtures of the GM and CSF ones).
  std::vector<itk::Array<double>> parameters;
  Estimator::ProportionVectorType proportions(10);
  const tarn::EmCovarianceMatrix::Set& pure = em->covariancesPure();
  for (int c = 0; c < 10; ++c) {
    itk::Array<double> p(12);
    const bool isPure = c < 4;
    const double x = isPure ? 0.0 : (c - 3) / 7.0;
    for (int i = 0; i < 3; ++i) p[i] = isPure ? em->meansPure()(c, i) : em->meansPVE()(c - 4, i);
    for (int i = 0; i < 9; ++i)
      p[3 + i] = isPure ? pure[static_cast<size_t>(c)].data()[i]
                        : x * x * pure[static_cast<size_t>(em->csfClass())].data()[i] +
                              (1 - x) * (1 - x) * pure[0].data()[i];
    parameters.push_back(p);
    proportions[c] = 0.1;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto estimator = Estimator::New();
    estimator->SetSample(sample);
    estimator->SetMaximumIteration(1);
    estimator->SetInitialProportions(proportions);
    std::vector<Component::Pointer> components;
    for (int c = 0; c < 10; ++c) {
      components.push_back(Component::New());
      components.back()->SetSample(sample);
      components.back()->SetParameters(parameters[static_cast<size_t>(c)]);
      estimator->AddComponent(components.back());
    }
    state.ResumeTiming();
    estimator->Update();
  }
  state.counters["samples"] = double(sample->Size());
}

}  // namespace

BENCHMARK(BM_EmBrainNewIterationOurs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmIterationItk10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
