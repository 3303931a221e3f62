// The atrophy module's pipeline on phantom exams: one date through the four
// step tools and the statistics, the rigid registration of one FST2 pair
// beside ITK's v4 rigid registration, and the tissue volumes of one date
// beside itk::LabelStatisticsImageFilter sums of the same masks.
//
//   ./bench_BrainAtrophyEvaluator_pipeline                      96 x 112 x 96, 1.8 mm
//   LUMIVEX_BENCH_FULL=1 ./bench_BrainAtrophyEvaluator_pipeline  181 x 217 x 181, 1 mm
#include "modules/BrainAtrophyEvaluator/BrainAtrophyEvaluatorSteps.h"
#include "tools/phantom/Exam.h"
#include "vox/Random15.h"
#include "vox/TclString.h"

#include <benchmark/benchmark.h>
#include <itkCenteredTransformInitializer.h>
#include <itkCorrelationImageToImageMetricv4.h>
#include <itkExpectationMaximizationMixtureModelEstimator.h>
#include <itkGaussianMixtureModelComponent.h>
#include <itkImage.h>
#include <itkImageRegistrationMethodv4.h>
#include <itkLabelStatisticsImageFilter.h>
#include <itkListSample.h>
#include <itkRegistrationParameterScalesFromPhysicalShift.h>
#include <itkRegularStepGradientDescentOptimizerv4.h>
#include <itkVersorRigid3DTransform.h>
#include <wx/init.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

phantom::Grid BenchGrid()
{
  // Only the variable's presence counts: LUMIVEX_BENCH_FULL=0 selects the full grid too. That grid
  // has about 7.1 million voxels against 1.03 million for the default one.
  if (std::getenv("LUMIVEX_BENCH_FULL")) return phantom::Grid{181, 217, 181, 1.0, 1.0, 1.0};
  return phantom::Grid{96, 112, 96, 1.8, 1.8, 1.8};
}

struct Silent : bae::StepMessages {
  void Error(const std::string& text) override { std::cerr << text << std::endl; }
};

// A patient database of `dates` phantom exams (the later ones moved by
// 3 degrees and 3 mm) with the six atlases, in a fresh folder.
struct Patient {
  Patient(const std::string& name, int dates)
  {
    // The process id keeps two runs at the same time out of each other's folder. The trailing
    // slash lets the other paths be appended directly.
    root = (std::filesystem::temp_directory_path() /
            ("lumivex_bench_bae_" + name + "_" + std::to_string(::getpid()))).string() + "/";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "db/P1");
    std::filesystem::create_directories(root + "needed");
    config.GetDatabasePaths().SetDatabasePath(root + "db/");
    config.GetDatabasePaths().SetNeededFilesPath(root + "needed/");
    config.SetPatientID("P1");
    const phantom::Grid grid = BenchGrid();
    for (int d = 0; d < dates; ++d) {
      // Gives 20080110 for the first date and 20080111 for the second; the index is appended as it
      // is, so eight-digit names hold for up to ten dates.
      const std::string date = "2008011" + std::to_string(d);
      std::filesystem::create_directories(root + "db/P1/" + date);
      phantom::ExamOptions options;
      options.withLesions = false;
      options.signal.bias = phantom::BiasKind::Smooth;
      options.signal.noiseSigma = 8.0;
      // A different seed for each date, so that two exams do not share their noise.
      options.signal.seed = static_cast<uint64_t>(d + 1);
      if (d > 0) options.motion = phantom::RigidMotion{{0.0, 0.0, 3.0}, {3.0, 0.0, 0.0}};
      const phantom::Exam exam = phantom::makeExam(grid, options);
      const std::string prefix = root + "db/P1/" + date + "/P1_" + date + "_";
      phantom::toKestrane(grid, exam.images[phantom::ExamT2], vox::WT_UNSIGNED_SHORT)->write((prefix + "FST2.kes.gz").c_str());
      phantom::toKestrane(grid, exam.images[phantom::ExamPD], vox::WT_UNSIGNED_SHORT)->write((prefix + "FSDP.kes.gz").c_str());
      phantom::toKestrane(grid, exam.images[phantom::ExamT1], vox::WT_UNSIGNED_SHORT)->write((prefix + "T13D.kes.gz").c_str());
      data.ValidDates.push_back(date);
      prefixes.push_back(prefix);
    }
    config.SetExamDate2(data.ValidDates.front());
    const char* names[6] = {"atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm"};
    auto atlases = phantom::phantomAtlases(phantom::analyticHead(grid));
    for (int k = 0; k < 6; ++k) atlases[static_cast<size_t>(k)]->write((root + "needed/" + names[k] + ".kes.gz").c_str());
  }
  ~Patient() { std::filesystem::remove_all(root); }

  std::string root;
  std::vector<std::string> prefixes;
  wxBrainAtrophyEvaluatorConfig config;
  wxBrainAtrophyEvaluatorData data;
  bae::NoProgressDisplay display;
  Silent messages;
  // Declared after the four objects it is given, since members are built in declaration order. It
  // is built before the constructor's body writes the paths, patient and dates into config and
  // data, so no step may run before that body has done so.
  bae::BrainAtrophyEvaluatorSteps steps{config, data, display, messages};
};

// ru_maxrss counts kilobytes on Linux, so 524288 gives 512. It is the highest mark of the whole
// process and never falls: in BM_StepsOneDate it also covers the making of the phantom exam.
double PeakMegabytes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

template <typename F>
double Seconds(F&& work)
{
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Tools 13 to 16 and the statistics of one date.
void BM_StepsOneDate(benchmark::State& state)
{
  for (auto _ : state) {
    state.PauseTiming();
    Patient patient("one", 1);
    // A null buffer makes std::cout drop whatever is written. Putting the old buffer back also
    // clears the error flag that the null one set, so the benchmark library can print again.
    std::streambuf* old = std::cout.rdbuf(nullptr);  // the steps' traces
    state.ResumeTiming();
    bool ok = true;
    // The && skips the remaining tools after a failure; their counters then show next to no time,
    // and the run is reported as an error below.
    state.counters["tool13_s"] = Seconds([&] { ok = ok && patient.steps.RegOnT2Tool(); });
    state.counters["tool14_s"] = Seconds([&] { ok = ok && patient.steps.MaskTool(); });
    state.counters["tool15_s"] = Seconds([&] { ok = ok && patient.steps.UnbiasTool(); });
    state.counters["tool16_s"] = Seconds([&] { ok = ok && patient.steps.BrainSegTool(); });
    state.counters["stats_s"] = Seconds([&] { ok = ok && patient.steps.CheckStats([] { return true; }); });
    std::cout.rdbuf(old);
    if (!ok) state.SkipWithError("a step failed");
    state.counters["peak_MB"] = PeakMegabytes();
  }
}
BENCHMARK(BM_StepsOneDate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One pair of exams for both registration benchmarks, built by the first to ask, before its timed
// loop, and removed with its folder when the program ends.
Patient& PairPatient()
{
  static Patient patient("pair", 2);
  return patient;
}

// The steps' registration of the moved FST2 onto the first (block matching,
// levels 5 to 0, 10 iterations, rigid).
void BM_RegisterImageFiles(benchmark::State& state)
{
  Patient& patient = PairPatient();
  std::streambuf* old = std::cout.rdbuf(nullptr);
  for (auto _ : state)
    patient.steps.RegisterImageFiles(patient.prefixes[0] + "FST2.kes.gz", patient.prefixes[1] + "FST2.kes.gz",
                                     patient.root + "pair.trsf", 5, 0, 10);
  std::cout.rdbuf(old);
}
BENCHMARK(BM_RegisterImageFiles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

using ItkImage = itk::Image<float, 3>;

// Copies a Kestrane file into an ITK image that owns its voxels, so the source image may go at the
// end. Size and spacing are carried over; origin and direction keep ITK's defaults, zero and
// identity, for each image read this way.
ItkImage::Pointer ReadAsItk(const std::string& name)
{
  vox::Kestrane image{TclString(name.c_str())};
  // Must precede the copy, which reads the data as floats: the sequences are stored as 16-bit
  // integers.
  image.convertType(vox::WT_FLOAT);
  auto out = ItkImage::New();
  ItkImage::RegionType region;
  region.SetSize({image.xdim, image.ydim, image.zdim});
  out->SetRegions(region);
  const double spacing[3] = {image.vx, image.vy, image.vz};
  out->SetSpacing(spacing);
  out->Allocate();
  std::copy_n(static_cast<const float*>(image.data), image.voxelCount(), out->GetBufferPointer());
  return out;
}

// ITK's v4 rigid registration of the same pair: versor rigid transform,
// correlation metric on 10 % of the voxels, four levels.
void BM_ItkRigidV4(benchmark::State& state)
{
  Patient& patient = PairPatient();
  // Loaded before the loop, so ITK's time holds the registration alone, without file reading.
  auto fixed = ReadAsItk(patient.prefixes[0] + "FST2.kes.gz");
  auto moving = ReadAsItk(patient.prefixes[1] + "FST2.kes.gz");
  for (auto _ : state) {
    using Transform = itk::VersorRigid3DTransform<double>;
    using Metric = itk::CorrelationImageToImageMetricv4<ItkImage, ItkImage>;
    using Optimizer = itk::RegularStepGradientDescentOptimizerv4<double>;
    using Registration = itk::ImageRegistrationMethodv4<ItkImage, ItkImage, Transform>;
    auto transform = Transform::New();
    auto initializer = itk::CenteredTransformInitializer<Transform, ItkImage, ItkImage>::New();
    initializer->SetTransform(transform);
    initializer->SetFixedImage(fixed);
    initializer->SetMovingImage(moving);
    initializer->GeometryOn();
    initializer->InitializeTransform();
    auto metric = Metric::New();
    auto scales = itk::RegistrationParameterScalesFromPhysicalShift<Metric>::New();
    scales->SetMetric(metric);
    auto optimizer = Optimizer::New();
    optimizer->SetScalesEstimator(scales);
    optimizer->SetLearningRate(1.0);
    optimizer->SetMinimumStepLength(1e-4);
    // Halves the step whenever the gradient turns back; a level ends when the step is below 1e-4
    // or after 200 iterations.
    optimizer->SetRelaxationFactor(0.5);
    optimizer->SetNumberOfIterations(200);
    optimizer->SetDoEstimateLearningRateOnce(true);
    auto registration = Registration::New();
    registration->SetFixedImage(fixed);
    registration->SetMovingImage(moving);
    registration->SetMetric(metric);
    registration->SetOptimizer(optimizer);
    registration->SetInitialTransform(transform);
    registration->InPlaceOn();
    registration->SetNumberOfLevels(4);
    Registration::ShrinkFactorsArrayType shrink(4);
    Registration::SmoothingSigmasArrayType sigmas(4);
    // Coarse to fine: the default grid, 96 x 112 x 96, shrinks to 12 x 14 x 12 at factor 8 with
    // smoothing 3; the last level uses the full images unsmoothed.
    const int factors[4] = {8, 4, 2, 1};
    for (int i = 0; i < 4; ++i) {
      shrink[i] = static_cast<unsigned>(factors[i]);
      sigmas[i] = 3 - i;
    }
    registration->SetShrinkFactorsPerLevel(shrink);
    registration->SetSmoothingSigmasPerLevel(sigmas);
    registration->SetMetricSamplingStrategy(Registration::MetricSamplingStrategyEnum::RANDOM);
    registration->SetMetricSamplingPercentage(0.1);
    registration->MetricSamplingReinitializeSeed(7);
    registration->Update();
    benchmark::DoNotOptimize(transform->GetParameters());
  }
}
BENCHMARK(BM_ItkRigidV4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A one-date patient through tool 16, kept for the volume benchmarks.
Patient& VolumePatient()
{
  static Patient patient("volumes", 1);
  // A static initialised by a lambda, so the tools run once, on the first call, after the patient
  // exists. The benchmarks that use this patient ask for it before their loops, which keeps the
  // work out of their times. On failure the patient is still returned and the message goes to
  // std::cerr.
  static const bool made = [] {
    std::streambuf* old = std::cout.rdbuf(nullptr);
    const bool ok = patient.steps.BrainSegTool() && patient.steps.UnbiasMaskCreation();
    std::cout.rdbuf(old);
    if (!ok) std::cerr << "the volume patient could not be made" << std::endl;
    return ok;
  }();
  (void)made;
  return patient;
}

void BM_ComputeVolumeSegmentation(benchmark::State& state)
{
  Patient& patient = VolumePatient();
  std::streambuf* old = std::cout.rdbuf(nullptr);
  for (auto _ : state) {
    patient.data.BPFValues.clear();
    if (!patient.steps.ComputeVolumeSegmentation()) state.SkipWithError("no volumes");
  }
  std::cout.rdbuf(old);
}
// No iteration count is given, so the library repeats the loop until it has run long enough,
// judged by wall-clock time because of UseRealTime; the main thread's CPU time would miss work
// done in other threads.
BENCHMARK(BM_ComputeVolumeSegmentation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same sums by ITK: each of the nine masks read, then summed inside the
// kept brain by itk::LabelStatisticsImageFilter.
void BM_ItkLabelStatistics(benchmark::State& state)
{
  Patient& patient = VolumePatient();
  const std::string P = patient.prefixes[0];
  using LabelImage = itk::Image<unsigned char, 3>;
  // Turns the float mask into labels: any nonzero voxel becomes 1, the rest 0, so label 1 stands
  // for the kept brain in GetSum below.
  auto toLabels = [](const ItkImage::Pointer& image) {
    auto labels = LabelImage::New();
    labels->SetRegions(image->GetLargestPossibleRegion());
    labels->SetSpacing(image->GetSpacing());
    labels->Allocate();
    const size_t n = image->GetLargestPossibleRegion().GetNumberOfPixels();
    for (size_t i = 0; i < n; ++i) labels->GetBufferPointer()[i] = image->GetBufferPointer()[i] != 0 ? 1 : 0;
    return labels;
  };
  for (auto _ : state) {
    // Read once per iteration and shared by the nine sums, which makes ten file reads in each
    // timed iteration.
    auto kept = toLabels(ReadAsItk(P + "Maskfloat.kes.gz"));
    double total = 0;
    for (const char* name : {"WM", "GM", "CSF", "PVE_0", "PVE_1", "PVE_2", "PVE_3", "PVE_4", "PVE_5"}) {
      auto statistics = itk::LabelStatisticsImageFilter<ItkImage, LabelImage>::New();
      statistics->SetInput(ReadAsItk(P + "EM_global_" + name + "_bin.kes.gz"));
      statistics->SetLabelInput(kept);
      statistics->Update();
      // Adds the mask's values under label 1, a figure in voxels: it is not multiplied by the
      // voxel volume.
      total += statistics->GetSum(1);
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ItkLabelStatistics)->Unit(benchmark::kMillisecond)->UseRealTime();

// The global classification of one date (its six parameter files removed
// each time), then ITK's EM mixture estimator with three Gaussians on the
// same (FST2, FSDP, T1) samples inside the brain mask, 20 iterations.
void BM_GlobalEMSegmentation(benchmark::State& state)
{
  Patient& patient = VolumePatient();
  const std::string P = patient.prefixes[0];
  // Kept in a string rather than dropped, because the iteration count is taken from these traces
  // after the loop.
  std::ostringstream traces;
  std::streambuf* old = std::cout.rdbuf(traces.rdbuf());
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* name : {"meansPure", "covariancesPure", "priorPure", "meansPVE", "covariancesPVE", "priorPVE"})
      std::filesystem::remove(P + "EM_global_" + name + ".txt");
    state.ResumeTiming();
    if (!patient.steps.GlobalEMSegmentation()) {
      // Shows the end of the traces: of 5000 characters the last 2000, of 1500 all. It goes to
      // std::cerr, as std::cout still writes into traces.
      std::cerr << traces.str().substr(traces.str().size() > 2000 ? traces.str().size() - 2000 : 0) << std::endl;
      state.SkipWithError("no global classification");
    }
  }
  // Has to happen before traces is destroyed on return, or std::cout would write to a dead buffer.
  std::cout.rdbuf(old);
  // The EM's "Iteration <k>" traces.
  size_t iterations = 0;
  const std::string text = traces.str();
  // Resumes one character after each hit, so each occurrence counts once; the single benchmark
  // iteration makes this the count of one classification.
  for (size_t at = text.find("Iteration "); at != std::string::npos; at = text.find("Iteration ", at + 1)) ++iterations;
  state.counters["iterations"] = static_cast<double>(iterations);
  vox::Kestrane mask{TclString((P + bae::BrainMaskFile).c_str())};
  size_t inside = 0;
  for (size_t i = 0; i < mask.voxelCount(); ++i) inside += static_cast<const uint8_t*>(mask.data)[i] != 0;
  state.counters["mask_voxels"] = static_cast<double>(inside);
}
BENCHMARK(BM_GlobalEMSegmentation)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ItkEMMixture(benchmark::State& state)
{
  Patient& patient = VolumePatient();
  const std::string P = patient.prefixes[0];
  using Vector = itk::Vector<double, 3>;
  using Sample = itk::Statistics::ListSample<Vector>;
  auto sample = Sample::New();
  sample->SetMeasurementVectorSize(3);
  {
    // This block frees mask and images before the timed loop; sample keeps its own copies of the
    // vectors.
    vox::Kestrane mask{TclString((P + bae::BrainMaskFile).c_str())};
    mask.convertType(vox::WT_UNSIGNED_CHAR);
    std::vector<std::unique_ptr<vox::Kestrane>> images;
    for (const char* name : {"FST2", "FSDP", "T13DonFST2"}) {
      images.push_back(std::make_unique<vox::Kestrane>(TclString((P + name + "_full_unbias_on_T2_T0.kes.gz").c_str())));
      images.back()->convertType(vox::WT_UNSIGNED_SHORT);
    }
    for (size_t i = 0; i < mask.voxelCount(); ++i)
      if (static_cast<const uint8_t*>(mask.data)[i]) {
        Vector v;
        // Component c is FST2, FSDP, then T1, the same order as the columns of starts below.
        for (int c = 0; c < 3; ++c) v[c] = static_cast<const uint16_t*>(images[static_cast<size_t>(c)]->data)[i];
        sample->PushBack(v);
      }
  }
  for (auto _ : state) {
    using Component = itk::Statistics::GaussianMixtureModelComponent<Sample>;
    using Estimator = itk::Statistics::ExpectationMaximizationMixtureModelEstimator<Sample>;
    std::vector<Component::Pointer> components;
    itk::Array<double> proportions(3);
    const double starts[3][3] = {{1800, 1300, 300}, {1000, 1100, 600}, {650, 900, 900}};
    for (int k = 0; k < 3; ++k) {
      itk::Array<double> parameters(3 + 9);
      parameters.Fill(0.0);
      for (int c = 0; c < 3; ++c) {
        parameters[c] = starts[k][c];
        // The parameters are the three means, then the 3 x 3 covariance row by row. Its diagonal
        // falls on 3 + 4c, that is 3, 7 and 11; 10000 is a standard deviation of 100 in each
        // image, and the other covariance entries stay 0 from Fill.
        parameters[3 + c * 4] = 10000.0;  // diagonal covariance
      }
      components.push_back(Component::New());
      components.back()->SetSample(sample);
      components.back()->SetParameters(parameters);
      proportions[k] = 1.0 / 3;
    }
    auto estimator = Estimator::New();
    estimator->SetSample(sample);
    estimator->SetMaximumIteration(20);
    estimator->SetInitialProportions(proportions);
    // The estimator is given plain pointers, so components has to stay alive until it is done.
    for (auto& component : components) estimator->AddComponent(component.GetPointer());
    estimator->Update();
    benchmark::DoNotOptimize(estimator->GetProportions());
    state.counters["iterations"] = estimator->GetCurrentIteration();
  }
  state.counters["samples"] = static_cast<double>(sample->Size());
}
BENCHMARK(BM_ItkEMMixture)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  wxInitializer initializer;  // the configuration's paths need an application
  vox::Random15::useFixedSeed(7);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The static patients are destroyed after main returns, and with them their folders in the
  // temporary directory.
  return 0;
}
