// One iteration of the tissue classification with partial-volume classes
// (4 pure and 6 PVE classes, 3 images, every mask voxel of a 256x256x60
// phantom head in the sample) on 1 and 8 threads, against one iteration of
// itk::Statistics::ExpectationMaximizationMixtureModelEstimator with 10
// itk::Statistics::GaussianMixtureModelComponents on the same samples,
// started from our classes' parameters.
//
// The outlier pass with the parameters of that classification
// (ComputeOutliers::computeClassification: 3 pure and 6 PVE classes per mask
// voxel) on 1 and 8 threads, its bytes checked against those of one thread,
// against the same 9 Mahalanobis distances per mask voxel through
// itk::Statistics::MahalanobisDistanceMembershipFunction.
#include "tarn/EmBrainNew.h"
#include "tarn/Outliers.h"
#include "tarn/tests/EmPhantom.h"

#include "vox/Parallel.h"
#include "vox/Random15.h"

#include <benchmark/benchmark.h>
#include <itkExpectationMaximizationMixtureModelEstimator.h>
#include <itkGaussianMixtureModelComponent.h>
#include <itkListSample.h>
#include <itkMahalanobisDistanceMembershipFunction.h>
#include <itkVector.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Built on the first call and kept for the whole process. The benchmarks call it ahead of their
// timed loops, so making the phantoms is never measured.
const Head& head()
{
  static const Head h;
  return h;
}

// The order of the members matters: old is initialised from sink, so sink must come first. The
// destructor puts the former buffer back before sink goes away, which lets the benchmark's own
// report reach the console after the function returns.
struct QuietStdout {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~QuietStdout() { std::cout.rdbuf(old); }
};

// Takes the mask by non-const reference, so callers pass a copy of the head's brain mask and not
// the shared one. Everything but the mask and the iteration count is fixed here, which gives the
// timed run and the ITK starting run the same model.
std::unique_ptr<tarn::EmBrainNew> build(vox::Kestrane& mask, int iterations)
{
  const Head& h = head();
  vox::Kestrane* images[] = {h.t2.t2.get(), h.pd.t2.get(), h.t1.t2.get()};
  return std::make_unique<tarn::EmBrainNew>(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 3, &mask,
                                            iterations, 1, 6, 1, "", "", 1e-6, false);
}

// The time of one iteration: the mean of 8 consecutive iterations of one
// run, as a run makes them (tens to a thousand in a row, the pool's threads
// at work throughout), not one iteration after the set-up on one thread.
void BM_EmBrainNewIterationOurs(benchmark::State& state)
{
  vox::setThreadCount(static_cast<int>(state.range(0)));
  vox::Random15::useFixedSeed(7);
  QuietStdout quiet;
  vox::Kestrane mask(*head().t2.brain);
  constexpr int iterations = 8;
  size_t samples = 0;
  for (auto _ : state) {
    // A new classifier for every measurement, so each one starts from the set-up and not from an
    // already fitted state. Its construction stays outside the clock read below.
    auto em = build(mask, iterations);
    samples = em->sampleSize();
    const auto start = std::chrono::steady_clock::now();
    em->loop();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Divides by the 8 iterations asked for: a loop() of 80 ms is reported as 10 ms. The value
    // counts only because the registration uses UseManualTime.
    state.SetIterationTime(elapsed.count() / iterations);
    benchmark::DoNotOptimize(em->evolution().data());
  }
  state.counters["samples"] = double(samples);
  // Seed and thread count are global settings, so both are changed back before the next benchmark
  // runs.
  vox::Random15::useClockSeed();
  vox::setThreadCount(0);
}

// Runs our classification for 3 iterations, untimed, and converts its means and covariances into
// ITK's parameter arrays. The timed part is then a single EM iteration of ITK over the same mask
// voxels.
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
  // One vector per non-zero mask voxel, with its components in the order T2, PD, T1. The columns
  // of our means follow the same order, since build lists the images that way.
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
    // ITK's layout for a three-dimensional Gaussian: 3 means, then the 9 covariance entries, 12
    // values in all.
    itk::Array<double> p(12);
    const bool isPure = c < 4;
    // The CSF share of a PVE class, in even steps from 1/7 at c = 4 to 6/7 at c = 9. At c = 4 the
    // covariance below is 1/49 of the CSF one plus 36/49 of that of class 0.
    const double x = isPure ? 0.0 : (c - 3) / 7.0;
    for (int i = 0; i < 3; ++i) p[i] = isPure ? em->meansPure()(c, i) : em->meansPVE()(c - 4, i);
    for (int i = 0; i < 9; ++i)
      p[3 + i] = isPure ? pure[static_cast<size_t>(c)].data()[i]
                        : x * x * pure[static_cast<size_t>(em->csfClass())].data()[i] +
                              (1 - x) * (1 - x) * pure[0].data()[i];
    parameters.push_back(p);
    // Equal weights that sum to 1 over the 10 classes; our priors are not carried over.
    proportions[c] = 0.1;
  }
  for (auto _ : state) {
    // Update() changes the components' parameters, so the estimator and its components are made
    // afresh each time from the saved arrays. Pausing the timer keeps this set-up out of the
    // result.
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

// The parameter files of a 3-iteration classification, written once into a
// temporary folder and read back as ComputeOutliers takes them.
struct OutlierParameters {
  tarn::EmMatrix meansPure, priorPure, meansPVE, priorPVE;
  tarn::EmCovarianceMatrix::Set covariancesPure, covariancesPVE;
  vox::Kestrane mask;
  OutlierParameters() : mask(*head().t2.brain)
  {
    // mkdtemp overwrites the X's in place, so this has to be a writable array; afterwards it holds
    // the real folder name.
    char folder[] = "/tmp/lumivex-bench-outliers-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    const std::string f = std::string(folder) + "/";
    vox::Random15::useFixedSeed(7);
    {
      QuietStdout quiet;
      const Head& h = head();
      vox::Kestrane* images[] = {h.t2.t2.get(), h.pd.t2.get(), h.t1.t2.get()};
      // Not made through build, which has no arguments for the file prefix and folder. The prefix
      // E_ must agree with the names loaded and removed below.
      tarn::EmBrainNew em(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 3, &mask, 3, 1, 6, 1, "E_", f,
                          1e-6, false);
      em.loop();
      em.writePureParameters();
      em.writePVEParameters();
    }
    vox::Random15::useClockSeed();
    meansPure.load(f + "E_meansPure.txt");
    priorPure.load(f + "E_priorPure.txt");
    meansPVE.load(f + "E_meansPVE.txt");
    priorPVE.load(f + "E_priorPVE.txt");
    covariancesPure = tarn::EmCovarianceMatrix::load(f + "E_covariancesPure.txt");
    covariancesPVE = tarn::EmCovarianceMatrix::load(f + "E_covariancesPVE.txt");
    for (const char* name : {"E_meansPure.txt", "E_priorPure.txt", "E_meansPVE.txt", "E_priorPVE.txt",
                             "E_covariancesPure.txt", "E_covariancesPVE.txt"})
      std::remove((f + name).c_str());
    // A folder can be removed only once it is empty, so the six files go first. Any further file
    // written above has to join that list.
    std::remove(folder);
  }
};

const OutlierParameters& outlierParameters()
{
  static const OutlierParameters p;
  return p;
}

// Times repeated calls of computeClassification on one object. After the loop a second object does
// the same work on one thread, and all its maps are compared with those of the last timed call.
void BM_ComputeOutliersOurs(benchmark::State& state)
{
  vox::setThreadCount(static_cast<int>(state.range(0)));
  const OutlierParameters& p = outlierParameters();
  const Head& h = head();
  vox::Kestrane mask(p.mask);
  vox::Kestrane* images[] = {h.t2.t2.get(), h.pd.t2.get(), h.t1.t2.get()};
  QuietStdout quiet;
  // The tissue maps go in as WM, GM, CSF here, whereas EmBrainNew takes GM first. All are pointers
  // of the same type, so the compiler would not notice a swap.
  ComputeOutliers outliers(h.t2.wm.get(), h.t2.gm.get(), h.t2.csf.get(), &mask, images, 3, p.meansPure,
                           p.covariancesPure, p.priorPure, p.meansPVE, p.covariancesPVE, p.priorPVE, 6.0);
  if (!outliers.initialized()) {
    state.SkipWithError("ComputeOutliers: initialisation failed");
    return;
  }
  for (auto _ : state) outliers.computeClassification();
  // The bytes of one thread.
  vox::setThreadCount(1);
  ComputeOutliers serial(h.t2.wm.get(), h.t2.gm.get(), h.t2.csf.get(), &mask, images, 3, p.meansPure,
                         p.covariancesPure, p.priorPure, p.meansPVE, p.covariancesPVE, p.priorPVE, 6.0);
  serial.computeClassification();
  // Compares one byte per voxel, which covers the whole map only while the classification maps are
  // 8-bit.
  auto same = [](const vox::Kestrane* a, const vox::Kestrane* b) {
    return std::memcmp(a->data, b->data, a->voxelCount()) == 0;
  };
  bool identical = same(serial.gm(), outliers.gm()) && same(serial.wm(), outliers.wm()) &&
                   same(serial.csf(), outliers.csf()) && same(serial.pve(), outliers.pve()) &&
                   same(serial.light(), outliers.light()) && same(serial.dark(), outliers.dark());
  for (int k = 0; k < serial.pveCount(); ++k) identical = identical && same(serial.pveClass(k), outliers.pveClass(k));
  if (!identical) state.SkipWithError("thread counts give different classifications");
  size_t inside = 0;
  for (size_t i = 0; i < mask.voxelCount(); ++i) inside += static_cast<const uint8_t*>(mask.data)[i] != 0;
  state.counters["voxels"] = double(inside);
  vox::setThreadCount(0);
}

// Finds the smallest of the 9 class distances for each mask voxel in a plain loop on the calling
// thread, without any of the other work of a classification.
void BM_MahalanobisItk9(benchmark::State& state)
{
  using Vector = itk::Vector<double, 3>;
  using Distance = itk::Statistics::MahalanobisDistanceMembershipFunction<Vector>;
  const OutlierParameters& p = outlierParameters();
  const Head& h = head();
  // The classes ComputeOutliers uses: GM, WM, the CSF row of the pure
  // classes (the brighter T2 of rows 2 and 3), then the PVE classes.
  const int csf = p.meansPure(3, 0) > p.meansPure(2, 0) ? 3 : 2;
  std::vector<Distance::Pointer> classes;
  auto add = [&](const tarn::EmMatrix& means, int row, const tarn::EmCovarianceMatrix& covariance) {
    auto d = Distance::New();
    Distance::MeanVectorType mean(3);
    Distance::CovarianceMatrixType c(3, 3);
    for (int i = 0; i < 3; ++i) {
      mean[i] = means(row, i);
      for (int j = 0; j < 3; ++j) c(i, j) = covariance(i, j);
    }
    d->SetMean(mean);
    // ITK inverts the covariance in this call, so the inversions are done before timing starts.
    d->SetCovariance(c);
    classes.push_back(d);
  };
  // Three of the four pure rows are used; with csf = 3, row 2 is left out. Together with the 6 PVE
  // rows this makes 9 classes.
  for (int row : {0, 1, csf}) add(p.meansPure, row, p.covariancesPure[static_cast<size_t>(row)]);
  for (int k = 0; k < p.meansPVE.rows(); ++k) add(p.meansPVE, k, p.covariancesPVE[static_cast<size_t>(k)]);
  const uint16_t* image[] = {static_cast<const uint16_t*>(h.t2.t2->data),
                             static_cast<const uint16_t*>(h.pd.t2->data),
                             static_cast<const uint16_t*>(h.t1.t2->data)};
  const uint8_t* m = static_cast<const uint8_t*>(p.mask.data);
  const size_t voxels = p.mask.voxelCount();
  std::vector<double> nearest(voxels);
  for (auto _ : state) {
    for (size_t i = 0; i < voxels; ++i) {
      if (m[i] == 0) continue;
      Vector v;
      for (unsigned k = 0; k < 3; ++k) v[k] = image[k][i];
      double best = 1e300;
      // Evaluate returns the squared distance. Leaving out the square root does not change which
      // class is nearest.
      for (const auto& d : classes) best = std::min(best, d->Evaluate(v));
      nearest[i] = best;
    }
    benchmark::DoNotOptimize(nearest.data());
  }
  state.counters["classes"] = double(classes.size());
}

}  // namespace

BENCHMARK(BM_EmBrainNewIterationOurs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime();
// Fixed at two iterations, so the library does not choose the count itself; each one passes over
// the full sample with 10 components.
BENCHMARK(BM_EmIterationItk10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// Wall-clock time, because the CPU time of the calling thread would miss the work done by the
// pool's other threads.
BENCHMARK(BM_ComputeOutliersOurs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MahalanobisItk9)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
