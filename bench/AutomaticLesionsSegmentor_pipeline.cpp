// The automatic lesion segmentation of one phantom exam (256 x 256 x 60,
// 0.94 x 0.94 x 2.5 mm, T1 moved by a known rigid motion, lesions, smooth
// bias, 2 % noise), beside what ITK does for the same work:
//
//   Pipeline      one "Lesion segmentation" click from an exam folder holding
//                 only the four sequences (counters: seconds per stage)
//   Rerun         the same click on the processed exam (file tests, loads
//                 and the resamplings through the stored matrices)
//   ItkReadFiles  itk::ImageFileReader reading the images the rerun loads
//   RegisterT1    the rigid T1-on-T2 registration of the first stage alone
//   ItkRigidT1    ITK's v4 rigid registration of the same pair (Mattes mutual
//                 information, versor rigid transform, 3 levels)
//
//   ./bench_AutomaticLesionsSegmentor_pipeline --benchmark_counters_tabular=true
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "tarn/Registration.h"
#include "tools/phantom/Exam.h"
#include "vox/Random15.h"

#include <benchmark/benchmark.h>
#include <itkCenteredTransformInitializer.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageRegistrationMethodv4.h>
#include <itkMattesMutualInformationImageToImageMetricv4.h>
#include <itkRegistrationParameterScalesFromPhysicalShift.h>
#include <itkRegularStepGradientDescentOptimizerv4.h>
#include <itkVersorRigid3DTransform.h>

#include <wx/config.h>
#include <wx/init.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using als::LesionsSegmentorSteps;
using als::StepMessages;
using als::StepProgressDialog;

// Takes the place of the graphical messages: progress goes nowhere, while errors go to std::cerr,
// which Quiet leaves alone, so a failing step stays visible.
class Silent : public StepMessages
{
public:
  struct Dialog : StepProgressDialog {
    void Update(int) override {}
  };
  void Error(const std::string& text) override { std::cerr << "error: " << text << std::endl; }
  std::unique_ptr<StepProgressDialog> OpenProgress(const std::string&) override { return std::make_unique<Dialog>(); }
};

// Standard output (the steps' traces) silenced while it lives.
class Quiet
{
public:
  Quiet() : old_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~Quiet() { std::cout.rdbuf(old_); }

private:
  // Declared before old_ because members are built in this order: the constructor hands sink_'s
  // buffer to std::cout while initialising old_. The destructor puts the old buffer back before
  // sink_ is destroyed, so std::cout is not left on a dead buffer.
  std::ostringstream sink_;
  std::streambuf* old_;
};

const phantom::Grid Grid{256, 256, 60, 0.94, 0.94, 2.5};
// Relative to the working directory. Source wipes it when built and main removes it at the end, so
// a processed exam lasts only as long as the process.
const char* const Root = "bench_als_pipeline";

// The sequences and atlases, written once per process.
struct Source {
  std::string sequences = std::string(Root) + "/source";
  std::string needed = std::string(Root) + "/needed/";
  std::vector<uint8_t> lesions, brain;  // truth on the T2 grid
  Source()
  {
    fs::remove_all(Root);
    fs::create_directories(sequences);
    fs::create_directories(needed);
    phantom::ExamOptions options;
    options.lesions = phantom::LesionOptions{10, 3.0, 6.0, 3};
    options.signal.bias = phantom::BiasKind::Smooth;
    options.signal.smoothAmplitude = 0.08;
    options.signal.noiseSigma = 20.0;
    const phantom::Exam still = phantom::makeExam(Grid, options);
    for (uint16_t label : still.lesions.labels) lesions.push_back(label != 0);
    brain = phantom::headClasses(still.fractions).brain;
    // Set only after the still exam was made: the T2, PD and FLAIR images and both truth masks
    // come from the still head, and T1 alone from the moved one, so T1 matches the others only
    // once it is registered.
    options.motion = phantom::RigidMotion{{0.0, 0.0, 3.0}, {3.0, -2.0, 0.0}};
    const phantom::Exam moved = phantom::makeExam(Grid, options);
    auto write = [&](const phantom::Volume& v, const char* code) {
      phantom::toKestrane(Grid, v, vox::WT_UNSIGNED_SHORT)
          ->write((sequences + "/P01_20200101_" + code + ".kes.gz").c_str());
    };
    write(still.images[phantom::ExamT2], "FST2");
    write(still.images[phantom::ExamPD], "FSDP");
    write(moved.images[phantom::ExamT1], "T13D");
    write(still.images[phantom::ExamFlair], "T2FL");
    auto atlases = phantom::phantomAtlases(still.fractions);
    const char* names[6] = {"atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm"};
    for (int k = 0; k < 6; ++k) atlases[static_cast<size_t>(k)]->write((needed + names[k] + ".kes.gz").c_str());
  }
};

const Source& source()
{
  static const Source s;
  return s;
}

// A fresh exam folder with the four sequences; the configuration naming it.
struct Exam {
  wxAutomaticLesionsSegmentorConfig config;
  LesionsSegmentorImages images;
  Silent messages;
  // With fresh set, the database is emptied and the four sequences are copied in, so no earlier
  // result is found. Otherwise the folder is used as it stands. The database path must end in a
  // slash, since the patient folder is appended directly.
  explicit Exam(const std::string& database, bool fresh)
  {
    const std::string folder = database + "P01/20200101";
    if (fresh) {
      fs::remove_all(database);
      fs::create_directories(folder);
      for (const auto& entry : fs::directory_iterator(source().sequences))
        fs::copy_file(entry.path(), folder + "/" + entry.path().filename().string());
    }
    config.GetDatabasePaths()->SetDatabasePath(database);
    config.GetDatabasePaths()->SetNeededFilesPath(source().needed);
    config.SetPatientID("P01");
    config.SetExamDate("20200101");
    images.AllocateSlots();
  }
};

// Overlap of a mask file with the truth, twice the common voxels over the sum of both counts: 80
// mask voxels and 100 true ones with 70 in common give 140 / 180 = 0.78. The file's voxels are
// read as bytes without conversion and indexed like truth, so the mask must be 8-bit and hold at
// least truth.size() voxels. Two empty masks give 0 / 0, not 1.
double dice(const std::string& file, const std::vector<uint8_t>& truth)
{
  const vox::Kestrane mask(TclString(file.c_str()));
  const uint8_t* m = static_cast<const uint8_t*>(mask.data);
  size_t a = 0, b = 0, both = 0;
  for (size_t i = 0; i < truth.size(); ++i) {
    a += m[i] != 0;
    b += truth[i] != 0;
    both += m[i] != 0 && truth[i] != 0;
  }
  return 2.0 * static_cast<double>(both) / static_cast<double>(a + b);
}

double seconds(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The click runs these in this order (each step first runs the one before);
// each is timed as its own stage.
void runStages(benchmark::State& state, LesionsSegmentorSteps& steps)
{
  const struct {
    const char* name;
    bool (LesionsSegmentorSteps::*step)();
  } stages[] = {{"OnT2", &LesionsSegmentorSteps::ImaOnT2},
                {"Mask", &LesionsSegmentorSteps::MaskOnT2},
                {"Unbias", &LesionsSegmentorSteps::Unbias},
                {"Seg", &LesionsSegmentorSteps::Seg},
                {"Roi", &LesionsSegmentorSteps::OnToolBarResuT1o},
                {"Lesions", &LesionsSegmentorSteps::OnToolBarResuT2FL}};
  for (const auto& stage : stages) {
    const auto start = std::chrono::steady_clock::now();
    if (!(steps.*stage.step)()) state.SkipWithError(stage.name);
    // A plain counter keeps the last value assigned, so Rerun, with three iterations, reports the
    // stage times of its last one, not a mean.
    state.counters[stage.name] = seconds(start);
  }
}

const std::string ProcessedDatabase = std::string(Root) + "/processed/";

void Pipeline(benchmark::State& state)
{
  // Must come before the first Exam: building the source wipes Root, and if that happened while
  // Exam copies its files, the patient folder just created would go with it. It also keeps the
  // phantom generation out of the timed loop.
  source();
  vox::Random15::useFixedSeed(11u);
  for (auto _ : state) {
    state.PauseTiming();
    Exam exam(ProcessedDatabase, true);
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    state.ResumeTiming();
    Quiet quiet;
    runStages(state, steps);
    state.PauseTiming();
    const std::string prefix = ProcessedDatabase + "P01/20200101/P01_20200101_";
    state.counters["DiceBrain"] = dice(prefix + "MASKonFST2.kes.gz", source().brain);
    state.counters["DiceLesions"] = dice(prefix + "FST2ROIAUTO.kes.gz", source().lesions);
    state.ResumeTiming();
  }
  vox::Random15::useClockSeed();
}
BENCHMARK(Pipeline)->Iterations(1)->Unit(benchmark::kSecond);

// Works on the exam that Pipeline left in ProcessedDatabase, so Pipeline must have run earlier in
// the same process. Benchmarks run in the order they are registered, here their order in the file;
// a filter that picks Rerun alone finds no processed exam.
void Rerun(benchmark::State& state)
{
  for (auto _ : state) {
    state.PauseTiming();
    Exam exam(ProcessedDatabase, false);
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    state.ResumeTiming();
    Quiet quiet;
    runStages(state, steps);
  }
}
BENCHMARK(Rerun)->Iterations(3)->Unit(benchmark::kMillisecond);

// The images a rerun reads, by ITK's reader.
void ItkReadFiles(benchmark::State& state)
{
  // Lets itk::ImageFileReader open the .kes.gz files. ItkRigidT1 registers it too, so it can run
  // without this benchmark.
  itk::KestraneImageIOFactory::RegisterOneFactory();
  std::vector<std::string> files;
  const std::string prefix = ProcessedDatabase + "P01/20200101/P01_20200101_";
  for (const char* code : {"FST2", "FSDP", "T13D", "T2FL", "MASKonFST2", "FST2_unbias", "FSDP_unbias",
                           "T13DonFST2_unbias", "EM2_GM_bin", "EM2_WM_bin", "EM2_CSF_bin", "EM2_PVE_0_bin",
                           "EM2_PVE_1_bin", "EM2_PVE_2_bin", "EM2_PVE_3_bin", "EM2_PVE_4_bin", "EM2_PVE_5_bin",
                           "FST2_MASK_26", "FST2ROIAUTO"})
    files.push_back(prefix + code + ".kes.gz");
  for (const char* name : {"atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm"})
    files.push_back(source().needed + name + ".kes.gz");
  using Image = itk::Image<float, 3>;
  for (auto _ : state)
    for (const std::string& file : files) {
      // A new reader for each file and iteration: an ITK reader updated again under an unchanged
      // name keeps its output and would not read the disk.
      auto reader = itk::ImageFileReader<Image>::New();
      reader->SetFileName(file);
      reader->Update();
      benchmark::DoNotOptimize(reader->GetOutput()->GetBufferPointer());
    }
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(ItkReadFiles)->Iterations(3)->Unit(benchmark::kMillisecond);

std::string sequence(const char* code)
{
  return source().sequences + "/P01_20200101_" + code + ".kes.gz";
}

void RegisterT1(benchmark::State& state)
{
  for (auto _ : state) {
    state.PauseTiming();
    vox::Kestrane t2(TclString(sequence("FST2").c_str())), t1(TclString(sequence("T13D").c_str()));
    vox::Kestrane result(t2.xdim, t2.ydim, t2.zdim, vox::WT_FLOAT, 1, VM_SCALAR, t2.vx, t2.vy, t2.vz);
    TRX_Matrix m{0, 0, nullptr};
    state.ResumeTiming();
    Quiet quiet;
    tarn::registerKes(&t2, &t1, &result, &m, 5, 0, 7, 1);
    state.PauseTiming();
    // Element 3 ends the first row of the 4 x 4 matrix: the x translation. It is read before
    // _free_mat releases the matrix.
    state.counters["tx"] = m.data[3];
    _free_mat(&m);
    state.ResumeTiming();
  }
}
BENCHMARK(RegisterT1)->Iterations(1)->Unit(benchmark::kSecond);

void ItkRigidT1(benchmark::State& state)
{
  itk::KestraneImageIOFactory::RegisterOneFactory();
  using Image = itk::Image<float, 3>;
  auto read = [](const std::string& file) {
    auto reader = itk::ImageFileReader<Image>::New();
    reader->SetFileName(file);
    reader->Update();
    Image::Pointer image = reader->GetOutput();
    // Cuts the image loose from its reader, which goes away at the end of the lambda; later
    // updates then do not reach back to the file.
    image->DisconnectPipeline();
    return image;
  };
  const Image::Pointer fixed = read(sequence("FST2")), moving = read(sequence("T13D"));
  using Transform = itk::VersorRigid3DTransform<double>;
  using Metric = itk::MattesMutualInformationImageToImageMetricv4<Image, Image>;
  using Optimizer = itk::RegularStepGradientDescentOptimizerv4<double>;
  using Registration = itk::ImageRegistrationMethodv4<Image, Image, Transform>;
  for (auto _ : state) {
    auto transform = Transform::New();
    auto initializer = itk::CenteredTransformInitializer<Transform, Image, Image>::New();
    initializer->SetTransform(transform);
    initializer->SetFixedImage(fixed);
    initializer->SetMovingImage(moving);
    initializer->GeometryOn();
    initializer->InitializeTransform();
    auto metric = Metric::New();
    metric->SetNumberOfHistogramBins(32);
    // Rotations and millimetres are different units: the estimator weighs each parameter by how
    // far it moves points in space. It also supplies the learning rate at the first iteration,
    // replacing the 1.0 set below.
    auto scales = itk::RegistrationParameterScalesFromPhysicalShift<Metric>::New();
    scales->SetMetric(metric);
    auto optimizer = Optimizer::New();
    optimizer->SetScalesEstimator(scales);
    optimizer->SetLearningRate(1.0);
    optimizer->SetMinimumStepLength(1e-4);
    // The step is halved each time the gradient turns back, and a level ends when it falls under
    // 1e-4 or after 100 iterations: a step of 1 needs 14 halvings (1 / 16384).
    optimizer->SetRelaxationFactor(0.5);
    optimizer->SetNumberOfIterations(100);
    optimizer->SetDoEstimateLearningRateOnce(true);
    auto registration = Registration::New();
    registration->SetFixedImage(fixed);
    registration->SetMovingImage(moving);
    registration->SetMetric(metric);
    registration->SetOptimizer(optimizer);
    registration->SetInitialTransform(transform);
    // The optimised parameters land in transform itself, which is read after Update.
    registration->InPlaceOn();
    registration->SetNumberOfLevels(3);
    Registration::ShrinkFactorsArrayType shrink(3);
    Registration::SmoothingSigmasArrayType sigmas(3);
    for (int i = 0; i < 3; ++i) {
      // Coarse to fine: shrink factors 4, 2, 1 with smoothing 2, 1, 0, so the last level sees the
      // full images unsmoothed.
      shrink[i] = 4 >> i;
      sigmas[i] = 2 - i;
    }
    registration->SetShrinkFactorsPerLevel(shrink);
    registration->SetSmoothingSigmasPerLevel(sigmas);
    registration->SetMetricSamplingStrategy(Registration::MetricSamplingStrategyEnum::RANDOM);
    registration->SetMetricSamplingPercentage(0.2);
    // A fixed seed draws the same random 20 % of the points in every run.
    registration->MetricSamplingReinitializeSeed(7);
    registration->Update();
    // GetOffset has the rotation centre folded in, so it is the translation column of the matrix
    // form, whereas GetTranslation is relative to the centre.
    state.counters["tx"] = transform->GetOffset()[0];
  }
}
BENCHMARK(ItkRigidT1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
  wxInitializer wx;
  // Without this, the first wxConfigBase::Get() would create a configuration object on the user's
  // own settings; now it returns null.
  wxConfigBase::DontCreateOnDemand();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(Root);
  return 0;
}
