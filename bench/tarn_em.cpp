// The EM brain mask on a 256 x 256 x 60 analytic head (3 % noise, sampling
// ratio 30, one sequence or three), beside ITK:
//  - one EM iteration (class parameters, inverse covariances, classification
//    of the sample) against itk::Statistics::ExpectationMaximizationMixture-
//    ModelEstimator with four itk::Statistics::GaussianMixtureModelComponent
//    on the same samples, started from the same parameters, one iteration;
//  - one iteration, the full-resolution classification and getBrainMask
//    against itk::ScalarImageKmeansImageFilter with four classes on the same
//    image (cost only: k-means gives no brain mask).
// Our iteration also runs on 8 threads; its bytes are checked to be those of
// the single-thread run.
//
//   ./bench_tarn_em --benchmark_counters_tabular=true
#include "tarn/EmBrainMask.h"
#include "tarn/EmCore.h"
#include "tarn/tests/EmPhantom.h"

#include "vox/Parallel.h"
#include "vox/Random15.h"

#include <benchmark/benchmark.h>
#include <itkExpectationMaximizationMixtureModelEstimator.h>
#include <itkGaussianMixtureModelComponent.h>
#include <itkImage.h>
#include <itkListSample.h>
#include <itkScalarImageKmeansImageFilter.h>
#include <itkVector.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

constexpr unsigned X = 256, Y = 256, Z = 60;
// The number of classes. Their order is set by atlas(): grey matter, white matter, CSF,
// background. Means, covariances, weights and posteriors are all indexed the same way.
constexpr int K = 4;

// The T2 phantom brings the three tissue atlases with it; pd and t1 are further images of the same
// size, and the background atlas is derived from the other three.
struct Head {
  emtest::Phantom t2;
  std::unique_ptr<vox::Kestrane> pd, t1;
  std::unique_ptr<vox::Kestrane> background;
};

const Head& head()
{
  static const Head h = [] {
    Head out;
    out.t2 = emtest::makePhantom(X, Y, Z, 0.03, 1);
    // Just the image is taken from this second phantom. Its member is called t2 whatever contrast
    // was asked for.
    out.pd = std::move(emtest::makePhantom(X, Y, Z, 0.03, 2, emtest::pdContrast).t2);
    out.t1 = std::move(emtest::makePhantom(X, Y, Z, 0.03, 3, emtest::t1Contrast).t2);
    // Copying the grey-matter atlas gives the right size and type; all its voxels are overwritten
    // below.
    out.background = std::make_unique<vox::Kestrane>(*out.t2.gm);
    const uint8_t* a[3] = {static_cast<uint8_t*>(out.t2.gm->data), static_cast<uint8_t*>(out.t2.wm->data),
                           static_cast<uint8_t*>(out.t2.csf->data)};
    uint8_t* b = static_cast<uint8_t*>(out.background->data);
    for (size_t i = 0; i < out.background->voxelCount(); ++i) {
      const int s = a[0][i] + a[1][i] + a[2][i];
      // The rest up to 255, never below 0. Atlas values 100, 80 and 50 sum to 230 and leave 25;
      // 128 and 128 sum to 256 and leave 0. The sum is an int, so it cannot wrap. The four atlases
      // therefore add up to at least 255 at each voxel.
      b[i] = static_cast<uint8_t>(s < 256 ? 255 - s : 0);
    }
    return out;
  }();
  return h;
}

// Gives T2 alone unless n is 3. The pointers refer to the static head and stay valid until the
// program ends.
std::vector<const uint16_t*> sequences(int n)
{
  const Head& h = head();
  std::vector<const uint16_t*> out = {static_cast<const uint16_t*>(h.t2.t2->data)};
  if (n == 3) {
    out.push_back(static_cast<const uint16_t*>(h.pd->data));
    out.push_back(static_cast<const uint16_t*>(h.t1->data));
  }
  return out;
}

const uint8_t* atlas(int c)
{
  const Head& h = head();
  const vox::Kestrane* a[K] = {h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), h.background.get()};
  return static_cast<const uint8_t*>(a[c]->data);
}

// The state of one EM run after its initial classification.
struct EmState {
  tarn::em::Sample sample;
  // One full-resolution image of 16-bit posteriors per class; the sample's weights are read from
  // these.
  std::vector<std::vector<uint16_t>> classes;
  // One row per class, one column per sequence.
  tarn::EmMatrix means;
  tarn::EmCovarianceMatrix::Set covariances, inverses;
  double determinants[K] = {};
};

// The generator starts from a constant, so calls with the same n give the same state. runItkEm
// depends on this to get the samples that BM_EmIterationOurs uses. The sample is drawn first and
// the random factors afterwards from the same generator, so swapping the steps would change both.
EmState initialState(int n)
{
  EmState s;
  const size_t voxels = size_t(X) * Y * Z;
  vox::Random15 gen(7);
  s.sample.index = tarn::em::drawSample(voxels, nullptr, 30, gen);
  tarn::em::gatherValues(s.sample, sequences(n));
  s.classes.assign(K, std::vector<uint16_t>(voxels));
  tarn::em::forEachCandidate(voxels, nullptr, K, gen, [&](size_t, size_t i, vox::Random15& g) {
    double p[K], sum = 0;
    // Atlas probability times a positive random factor. A voxel whose atlases read 255, 0, 0, 0
    // gets exactly 1 for the first class whatever the factor, so the randomness matters just where
    // the atlases are undecided. The sum is above 0 because the background atlas fills the rest up
    // to 255.
    for (int c = 0; c < K; ++c) sum += p[c] = atlas(c)[i] / 255.0 * (5 + g.next() / 32768.0);
    for (int c = 0; c < K; ++c) s.classes[c][i] = tarn::em::posterior16(p[c] / sum);
  });
  tarn::em::gatherAtlases(s.sample, {atlas(0), atlas(1), atlas(2), atlas(3)});
  std::vector<uint16_t*> images;
  for (auto& c : s.classes) images.push_back(c.data());
  // Has to come after both the drawing of the sample and the classification above, since it picks
  // the posteriors at the sampled voxels.
  tarn::em::gatherWeights(s.sample, images);
  s.means.allocate(K, n);
  s.covariances = tarn::EmCovarianceMatrix::createSet(K, n);
  s.inverses = tarn::EmCovarianceMatrix::createSet(K, n);
  return s;
}

// One iteration: parameters, inverses, classification of the sample.
double iterate(EmState& s, std::vector<double>* weights = nullptr)
{
  const int n = s.means.columns();
  std::vector<tarn::em::Gaussian> classes;
  for (int c = 0; c < K; ++c) {
    const tarn::em::Moments m = tarn::em::weightedMoments(s.sample, s.sample.weight[c].data());
    // Used by runItkEm to derive the class proportions; the timed runs pass no vector.
    if (weights) weights->push_back(m.weight);
    for (int i = 0; i < n; ++i) {
      s.means(c, i) = m.mean[i];
      // The moments hold the covariance as a flat n x n array, row by row: with n = 3, element (1,
      // 2) is at 1 * 3 + 2 = 5.
      for (int j = 0; j < n; ++j) s.covariances[c](i, j) = m.covariance[i * n + j];
    }
    // The determinant and the inverse both need the finished covariance, and makeGaussian needs
    // all three.
    s.determinants[c] = s.covariances[c].determinant();
    s.inverses[c].inverse(s.covariances[c]);
    classes.push_back(tarn::em::makeGaussian(s.means, c, s.inverses[c], s.determinants[c], c));
  }
  // Runs after the loop because a sample's posterior needs the Gaussians of all K classes.
  return tarn::em::classifySample(s.sample, classes);
}

void BM_EmIterationOurs(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  vox::setThreadCount(static_cast<int>(state.range(1)));
  const EmState start = initialState(n);
  EmState s = start;
  for (auto _ : state) {
    state.PauseTiming();
    // iterate() changes the state, so each pass starts again from the same copy, made with the
    // clock stopped.
    s = start;
    state.ResumeTiming();
    benchmark::DoNotOptimize(iterate(s));
  }
  state.counters["samples"] = double(start.sample.size());
  // The bytes of one thread.
  vox::setThreadCount(1);
  EmState serial = start;
  iterate(serial);
  // After the loop s holds exactly one iteration from `start`, as `serial` does. The comparison is
  // exact, so even a different order of summation between threads would show.
  if (serial.sample.weight != s.sample.weight) state.SkipWithError("thread counts give different posteriors");
  vox::setThreadCount(0);
}

// The number of sequences is a template parameter because itk::Vector fixes its length at compile
// time.
template <unsigned N>
void runItkEm(benchmark::State& state)
{
  using Vector = itk::Vector<double, N>;
  using Sample = itk::Statistics::ListSample<Vector>;
  using Component = itk::Statistics::GaussianMixtureModelComponent<Sample>;
  using Estimator = itk::Statistics::ExpectationMaximizationMixtureModelEstimator<Sample>;
  // The same samples, started from our first iteration's parameters.
  EmState s = initialState(static_cast<int>(N));
  std::vector<double> weights;
  // Fills s.means, s.covariances and the class weights with the parameters of the first iteration,
  // which ITK then starts from.
  iterate(s, &weights);
  auto sample = Sample::New();
  sample->SetMeasurementVectorSize(N);
  for (size_t k = 0; k < s.sample.size(); ++k) {
    Vector v;
    // Our sample is stored sequence by sequence, ITK's measurement by measurement, so the indices
    // swap.
    for (unsigned i = 0; i < N; ++i) v[i] = s.sample.values[i][k];
    sample->PushBack(v);
  }
  double total = 0;
  for (double w : weights) total += w;
  typename Estimator::ProportionVectorType proportions(K);
  std::vector<itk::Array<double>> parameters;
  for (int c = 0; c < K; ++c) {
    // Divided by the total so that the proportions sum to 1.
    proportions[c] = weights[c] / total;
    // The layout ITK's Gaussian component expects: the N means, then the N x N covariance. That is
    // 2 numbers for one sequence and 12 for three, with covariance element (i, j) at 3 + 3 * i +
    // j.
    itk::Array<double> p(N + N * N);
    for (unsigned i = 0; i < N; ++i) p[i] = s.means(c, static_cast<int>(i));
    for (unsigned i = 0; i < N * N; ++i) p[N + i] = s.covariances[c].data()[i];
    parameters.push_back(p);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto estimator = Estimator::New();
    estimator->SetSample(sample);
    estimator->SetMaximumIteration(1);
    estimator->SetInitialProportions(proportions);
    // These smart pointers keep the components alive until Update() has finished. They are made
    // anew for each pass because the estimator changes their parameters.
    std::vector<typename Component::Pointer> components;
    for (int c = 0; c < K; ++c) {
      components.push_back(Component::New());
      components.back()->SetSample(sample);
      components.back()->SetParameters(parameters[c]);
      estimator->AddComponent(components.back());
    }
    state.ResumeTiming();
    estimator->Update();
  }
  state.counters["samples"] = double(s.sample.size());
}

void BM_EmIterationItk(benchmark::State& state)
{
  if (state.range(0) == 1)
    runItkEm<1>(state);
  else
    runItkEm<3>(state);
}

// Declared in this order because the swap needs a finished sink. BM_BrainMaskOurs holds one for
// its whole loop; the destructor restores std::cout before the library reports the result.
struct QuietStdout {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~QuietStdout() { std::cout.rdbuf(old); }
};

void BM_BrainMaskOurs(benchmark::State& state)
{
  vox::setThreadCount(static_cast<int>(state.range(0)));
  // Must come before the mask object is made, so that runs with different thread counts start from
  // the same random numbers. The clock seed is put back at the end.
  vox::Random15::useFixedSeed(7);
  const Head& h = head();
  // A copy, because the constructor takes a pointer to a non-const image and the shared head must
  // stay as it is.
  vox::Kestrane t2(*h.t2.t2);
  vox::Kestrane* images[] = {&t2};
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    // Set-up is left out of the time, and a new object per pass means loop() does not continue
    // from an earlier result.
    auto em = std::make_unique<tarn::EmBrainMask>(h.t2.gm.get(), h.t2.wm.get(), h.t2.csf.get(), images, 1,
                                                  1, 30, "", "", 1e-6);
    state.ResumeTiming();
    em->loop();  // one iteration, then the full-resolution pass
    // The caller owns the returned mask, so it is freed at the end of each pass.
    std::unique_ptr<vox::Kestrane> mask(em->getBrainMask());
    benchmark::DoNotOptimize(mask->data);
  }
  vox::Random15::useClockSeed();
  vox::setThreadCount(0);
}

void BM_KmeansItk(benchmark::State& state)
{
  using Image = itk::Image<uint16_t, 3>;
  auto image = Image::New();
  Image::RegionType region;
  region.SetSize({{X, Y, Z}});
  image->SetRegions(region);
  image->Allocate();
  // Two bytes per voxel, the size of uint16_t.
  std::memcpy(image->GetBufferPointer(), head().t2.t2->data, size_t(X) * Y * Z * 2);
  for (auto _ : state) {
    auto filter = itk::ScalarImageKmeansImageFilter<Image>::New();
    filter->SetInput(image);
    // Four starting means, one for each of as many classes as K.
    for (double mean : {20.0, 650.0, 1000.0, 1800.0}) filter->AddClassWithInitialMean(mean);
    filter->SetNumberOfWorkUnits(static_cast<unsigned>(state.range(0)));
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetBufferPointer());
  }
}

}  // namespace

// The arguments are the number of sequences and the thread count. Real time is reported because
// the CPU time of the main thread alone would leave out the work of the other threads.
BENCHMARK(BM_EmIterationOurs)->Args({1, 1})->Args({1, 8})->Args({3, 1})->Args({3, 8})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmIterationItk)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrainMaskOurs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KmeansItk)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
