// Rigid and affine registration of three exam-sized volume pairs moved by a
// known rigid motion: two smooth volumes (5 degrees about z, 3 about x, a
// few voxels of shift) and a phantom brain's T1 images (a few degrees about
// each axis and a few millimetres of shift, each image with its own noise):
// the block-matching pyramid with the settings the modules use, side by side
// with ITK's v4 registration (versor rigid or affine transform, correlation
// metric, 4 levels, regular-step gradient descent, 10% random sampling) and
// with the elastix program (Euler or affine transform, normalised
// correlation, 4 resolutions), run as an external command on MetaImage
// files.  Our engine and elastix run on one thread and on all the machine's
// threads (the last argument, 1 or 0), ITK's on one; every method runs in
// its own child process, so that its wall time, its peak memory above the
// shared inputs and the largest error at the corners of the reference grid
// (millimetres) are its own.  On a shared machine the one-thread ratios are
// the steadier figures.
//
//   ./bench_blockmatching_registration --benchmark_counters_tabular=true
#include "blockmatching/TRX_PyramidalBlockMatching.h"
#include "blockmatching/tests/RegistrationTestSupport.h"
#include "tools/phantom/Exam.h"
#include "vox/Parallel.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <itkAffineTransform.h>
#include <itkCenteredTransformInitializer.h>
#include <itkCorrelationImageToImageMetricv4.h>
#include <itkImage.h>
#include <itkImageFileWriter.h>
#include <itkImageRegistrationMethodv4.h>
#include <itkImportImageFilter.h>
#include <itkMultiThreaderBase.h>
#include <itkRegistrationParameterScalesFromPhysicalShift.h>
#include <itkRegularStepGradientDescentOptimizerv4.h>
#include <itkVersorRigid3DTransform.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using trxtest::Mat4;

struct Pair {
  int nx, ny, nz;
  std::array<double, 3> voxel;
  std::vector<uint16_t> reference, floating;
  Mat4 truth; // floating voxels onto reference voxels
  std::string referenceFile, floatingFile;
  std::string name;
};

Mat4 Inverse(const Mat4 &m)
{
  Mat4 r{};
  _inverse_mat(m.data(), r.data());
  return r;
}

// v x m x v^-1 with v the voxel-size diagonal: a voxel map made physical.
Mat4 Physical(const Mat4 &m, const std::array<double, 3> &v)
{
  Mat4 p = m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) p[i * 4 + j] = m[i * 4 + j] * v[i] / v[j];
    p[i * 4 + 3] = m[i * 4 + 3] * v[i];
  }
  return p;
}

// Largest distance (mm) between two physical maps at the reference corners.
double CornerErrorMm(const Pair &pair, const Mat4 &referenceToFloating)
{
  const Mat4 truth = Physical(Inverse(pair.truth), pair.voxel);
  double worst = 0;
  for (int c = 0; c < 8; ++c) {
    const double p[3] = {c & 1 ? (pair.nx - 1) * pair.voxel[0] : 0.0,
                         c & 2 ? (pair.ny - 1) * pair.voxel[1] : 0.0,
                         c & 4 ? (pair.nz - 1) * pair.voxel[2] : 0.0};
    double s = 0;
    for (int i = 0; i < 3; ++i) {
      double d = referenceToFloating[i * 4 + 3] - truth[i * 4 + 3];
      for (int j = 0; j < 3; ++j) d += (referenceToFloating[i * 4 + j] - truth[i * 4 + j]) * p[j];
      s += d * d;
    }
    worst = std::max(worst, std::sqrt(s));
  }
  return worst;
}

using ItkImage = itk::Image<float, 3>;

ItkImage::Pointer ToItk(const std::vector<uint16_t> &voxels, const Pair &pair)
{
  auto image = ItkImage::New();
  ItkImage::RegionType region;
  region.SetSize({static_cast<itk::SizeValueType>(pair.nx), static_cast<itk::SizeValueType>(pair.ny),
                  static_cast<itk::SizeValueType>(pair.nz)});
  image->SetRegions(region);
  image->SetSpacing(pair.voxel.data());
  image->Allocate();
  std::copy(voxels.begin(), voxels.end(), image->GetBufferPointer());
  return image;
}

// A private scratch folder for the files elastix reads and writes.
const std::string &Scratch()
{
  static const std::string folder = [] {
    char name[] = "/tmp/lumivex_bench_registration_XXXXXX";
    return std::string(mkdtemp(name) != nullptr ? name : ".");
  }();
  return folder;
}

// The pair as the MetaImage files elastix reads.
void WriteMetaImages(Pair &pair, const char *name)
{
  pair.name = name;
  pair.referenceFile = Scratch() + "/" + name + "_ref.mhd";
  pair.floatingFile = Scratch() + "/" + name + "_flo.mhd";
  for (auto [voxels, file] : {std::pair{&pair.reference, pair.referenceFile},
                              std::pair{&pair.floating, pair.floatingFile}}) {
    auto writer = itk::ImageFileWriter<ItkImage>::New();
    writer->SetInput(ToItk(*voxels, pair));
    writer->SetFileName(file);
    writer->Update();
  }
}

Pair MakePair(int nx, int ny, int nz, std::array<double, 3> voxel, const char *name)
{
  // This process forks the measured runs, and a fork keeps none of a
  // worker pool's threads: the pairs are made on this thread alone, so that
  // no pool exists here to be inherited half-built.
  vox::setThreadCount(1);
  Pair pair{nx, ny, nz, voxel, {}, {}, {}, {}, {}, {}};
  TRX_Image ref{}, flo{};
  TRX_InitAllocImage(&ref, "ref", nx, ny, nz, 1, TRX_TYPE_U16);
  TRX_InitAllocImage(&flo, "flo", nx, ny, nz, 1, TRX_TYPE_U16);
  ref.vx = flo.vx = voxel[0], ref.vy = flo.vy = voxel[1], ref.vz = flo.vz = voxel[2];
  trxtest::FillSmoothVolume(&ref, 17);
  pair.truth = trxtest::RigidAboutCentre(5, 3, {(nx - 1) / 2.0, (ny - 1) / 2.0, (nz - 1) / 2.0},
                                         {3, -2, 1.5}, voxel);
  TRX_Reech3DTriLin4x4(&ref, &flo, pair.truth.data());
  const size_t n = size_t(nx) * ny * nz;
  pair.reference.assign(static_cast<uint16_t *>(ref.data), static_cast<uint16_t *>(ref.data) + n);
  pair.floating.assign(static_cast<uint16_t *>(flo.data), static_cast<uint16_t *>(flo.data) + n);
  TRX_FreeImage(&ref);
  TRX_FreeImage(&flo);
  WriteMetaImages(pair, name);
  return pair;
}

// A phantom head's T1 image at 1 mm, and the same head moved by a known
// rigid motion, each with noise of its own: a brain in a dark background,
// whose estimates keep changing a little from iteration to iteration as a
// real exam's do, where the smooth volume's settle on one matrix.
Pair MakeBrainPair(const char *name)
{
  vox::setThreadCount(1);
  const phantom::Grid grid{181, 217, 181, 1.0, 1.0, 1.0};
  phantom::ExamOptions still;
  still.withLesions = false;
  still.signal.noiseSigma = 8.0;
  still.signal.seed = 3;
  phantom::ExamOptions moved = still;
  moved.signal.seed = 5;
  moved.motion = phantom::RigidMotion{{3.0, -2.0, 4.0}, {2.5, -3.0, 1.2}};
  Pair pair{grid.nx, grid.ny, grid.nz, {grid.vx, grid.vy, grid.vz}, {}, {}, {}, {}, {}, {}};
  // Each exam's T1 image in 16 bits; the motion takes the moved image's
  // millimetres onto the head's, which at 1 mm voxels are its voxels.
  auto t1 = [&](const phantom::ExamOptions &options, std::vector<uint16_t> *out) {
    const phantom::Exam exam = phantom::makeExam(grid, options);
    const phantom::Volume &v = exam.images[phantom::ExamT1];
    out->resize(v.size());
    std::transform(v.begin(), v.end(), out->begin(), [](float x) {
      return static_cast<uint16_t>(std::lround(std::clamp(x, 0.0f, 65535.0f)));
    });
    std::copy(exam.motionMatrix.begin(), exam.motionMatrix.end(), pair.truth.begin());
  };
  t1(still, &pair.reference);
  t1(moved, &pair.floating);
  // The exams are gone: hand their memory back, so that the processes
  // forked for elastix do not start with it.
  malloc_trim(0);
  WriteMetaImages(pair, name);
  return pair;
}

const Pair &GetPair(int which)
{
  static const Pair thin = MakePair(256, 256, 60, {0.9, 0.9, 3.0}, "thin");
  static const Pair cube = MakePair(181, 217, 181, {1, 1, 1}, "cube");
  if (which == 2) {
    static const Pair brain = MakeBrainPair("brain");
    return brain;
  }
  return which == 0 ? thin : cube;
}

// ---- the three methods, each giving the reference-to-floating physical map

// Writes the engine's matrix under LUMIVEX_BENCH_MATRIX_DIR, when set.
void KeepMatrix(const Pair &pair, bool affine, int threads, const Mat4 &m)
{
  const char *folder = std::getenv("LUMIVEX_BENCH_MATRIX_DIR");
  if (folder == nullptr || *folder == '\0')
    return;
  const std::string file = std::string(folder) + "/" + pair.name + "_" + std::to_string(pair.nx) + "x" +
                           std::to_string(pair.ny) + "x" + std::to_string(pair.nz) +
                           (affine ? "_affine_" : "_rigid_") + std::to_string(threads) + ".bin";
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char *>(m.data()), sizeof(double) * m.size());
}

Mat4 OurRegistration(const Pair &pair, bool affine, int threads)
{
  TRX_Image ref{}, flo{};
  TRX_InitAllocImage(&ref, "imaRef", pair.nx, pair.ny, pair.nz, 1, TRX_TYPE_U16);
  TRX_InitAllocImage(&flo, "imaFlo", pair.nx, pair.ny, pair.nz, 1, TRX_TYPE_U16);
  std::copy(pair.reference.begin(), pair.reference.end(), static_cast<uint16_t *>(ref.data));
  std::copy(pair.floating.begin(), pair.floating.end(), static_cast<uint16_t *>(flo.data));
  ref.vx = flo.vx = pair.voxel[0], ref.vy = flo.vy = pair.voxel[1];
  ref.vz = flo.vz = pair.voxel[2];
  TRX_BlockMatchingParameters p;
  TRX_InitBlockMatchingParameters(&p);
  p.pyn = 5;
  p.pys = 0;
  p.iterations = affine ? 7 : 10;
  p.transformation_type = affine ? TRX_TRSF_AFFINE : TRX_TRSF_RIGID;
  p.bl_pourcent_var = 0.5;
  p.verbose = 1;
  TRX_Matrix initial{};
  _alloc_mat(&initial, 4, 4);
  ChangeGeometry(&initial, ref.xdim, ref.ydim, ref.zdim, ref.vx, ref.vy, ref.vz, flo.xdim,
                 flo.ydim, flo.zdim, flo.vx, flo.vy, flo.vz);
  TRX_Transformation *t = transform_new_matrix();
  Mat4 result{};
  if (Pyramidal_Block_Matching(&ref, &flo, &initial, t, &p) == 1)
    std::copy(t->matrix_voxel_to_voxel_Ref->data, t->matrix_voxel_to_voxel_Ref->data + 16,
              result.begin());
  transform_free(t);
  _free_mat(&initial);
  TRX_FreeImage(&ref);
  TRX_FreeImage(&flo);
  KeepMatrix(pair, affine, threads, result);
  return Physical(Inverse(result), pair.voxel);
}

template <typename Transform>
Mat4 ItkRegistration(const Pair &pair)
{
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
  auto fixed = ToItk(pair.reference, pair);
  auto moving = ToItk(pair.floating, pair);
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
  typename Registration::ShrinkFactorsArrayType shrink(4);
  typename Registration::SmoothingSigmasArrayType sigmas(4);
  const int factors[4] = {8, 4, 2, 1};
  for (int i = 0; i < 4; ++i) {
    shrink[i] = factors[i];
    sigmas[i] = 3 - i;
  }
  registration->SetShrinkFactorsPerLevel(shrink);
  registration->SetSmoothingSigmasPerLevel(sigmas);
  registration->SetMetricSamplingStrategy(Registration::MetricSamplingStrategyEnum::RANDOM);
  registration->SetMetricSamplingPercentage(0.1);
  registration->MetricSamplingReinitializeSeed(7);
  registration->Update();
  Mat4 m{};
  const auto matrix = transform->GetMatrix();
  const auto offset = transform->GetOffset();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i * 4 + j] = matrix(i, j);
    m[i * 4 + 3] = offset[i];
  }
  m[15] = 1;
  return m;
}

bool HaveElastix()
{
  return std::system("command -v elastix > /dev/null 2>&1") == 0;
}

std::vector<double> ReadElastixValues(const std::string &file, const std::string &key)
{
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("(" + key + " ", 0) != 0)
      continue;
    std::istringstream s(line.substr(key.size() + 2));
    std::vector<double> values;
    double v;
    while (s >> v) values.push_back(v);
    return values;
  }
  return {};
}

void WriteElastixParameters(const std::string &file, bool affine)
{
  std::ofstream out(file);
  out << "(FixedInternalImagePixelType \"float\")\n(MovingInternalImagePixelType \"float\")\n"
         "(FixedImageDimension 3)\n(MovingImageDimension 3)\n"
         "(Registration \"MultiResolutionRegistration\")\n"
         "(FixedImagePyramid \"FixedSmoothingImagePyramid\")\n"
         "(MovingImagePyramid \"MovingSmoothingImagePyramid\")\n"
         "(Interpolator \"BSplineInterpolator\")\n(BSplineInterpolationOrder 1)\n"
         "(Metric \"AdvancedNormalizedCorrelation\")\n"
         "(Optimizer \"AdaptiveStochasticGradientDescent\")\n"
         "(ResampleInterpolator \"FinalBSplineInterpolator\")\n(Resampler \"DefaultResampler\")\n"
      << "(Transform \"" << (affine ? "AffineTransform" : "EulerTransform") << "\")\n"
      << "(NumberOfResolutions 4)\n(AutomaticTransformInitialization \"true\")\n"
         "(AutomaticScalesEstimation \"true\")\n(HowToCombineTransforms \"Compose\")\n"
         "(MaximumNumberOfIterations 250)\n(NumberOfSpatialSamples 2048)\n"
         "(NewSamplesEveryIteration \"true\")\n(ImageSampler \"RandomCoordinate\")\n"
         "(WriteResultImage \"false\")\n(ResultImagePixelType \"short\")\n";
}

// elastix's map: R (x - c) + c + t, R the Euler rotation Rz Rx Ry or the
// affine matrix.
Mat4 ElastixResult(const std::string &directory, bool affine)
{
  const std::string file = directory + "/TransformParameters.0.txt";
  const std::vector<double> p = ReadElastixValues(file, "TransformParameters");
  const std::vector<double> c = ReadElastixValues(file, "CenterOfRotationPoint");
  Mat4 m{};
  if (c.size() != 3 || p.size() != (affine ? 12u : 6u))
    return m;
  double R[9];
  double t[3];
  if (affine) {
    std::copy(p.begin(), p.begin() + 9, R);
    std::copy(p.begin() + 9, p.end(), t);
  } else {
    const double cx = std::cos(p[0]), sx = std::sin(p[0]), cy = std::cos(p[1]),
                 sy = std::sin(p[1]), cz = std::cos(p[2]), sz = std::sin(p[2]);
    const Mat4 rx{1, 0, 0, 0, 0, cx, -sx, 0, 0, sx, cx, 0, 0, 0, 0, 1};
    const Mat4 ry{cy, 0, sy, 0, 0, 1, 0, 0, -sy, 0, cy, 0, 0, 0, 0, 1};
    const Mat4 rz{cz, -sz, 0, 0, sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Mat4 r = trxtest::Multiply(rz, trxtest::Multiply(rx, ry));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) R[i * 3 + j] = r[i * 4 + j];
    std::copy(p.begin() + 3, p.end(), t);
  }
  for (int i = 0; i < 3; ++i) {
    m[i * 4 + 3] = c[i] + t[i];
    for (int j = 0; j < 3; ++j) {
      m[i * 4 + j] = R[i * 3 + j];
      m[i * 4 + 3] -= R[i * 3 + j] * c[j];
    }
  }
  m[15] = 1;
  return m;
}

// ---- running one method in a child process

struct Measured {
  double seconds = 0, peakMiB = 0, errorMm = NAN;
};

long StatusKb(const char *key)
{
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0)
      return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

void Quiet()
{
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
}

// Runs body() in a child; it returns the reference-to-floating map.
template <typename Body>
Measured InChild(const Pair &pair, Body body)
{
  int fds[2];
  if (pipe(fds) != 0)
    return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Quiet();
    // The peak starts from here: the parent's own (making the phantom
    // pair) is not the method's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS:");
    const Mat4 m = body();
    const double out[2] = {CornerErrorMm(pair, m), (StatusKb("VmHWM:") - before) / 1024.0};
    if (write(fds[1], out, sizeof out) != static_cast<ssize_t>(sizeof out))
      _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double in[2] = {NAN, 0};
  if (read(fds[0], in, sizeof in) != static_cast<ssize_t>(sizeof in))
    in[0] = NAN;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Measured r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.errorMm = in[0];
  r.peakMiB = in[1];
  return r;
}

Measured RunElastix(const Pair &pair, bool affine, int threads)
{
  const std::string directory =
      Scratch() + "/elastix_" + (affine ? "affine_" : "rigid_") + std::to_string(pair.nz);
  mkdir(directory.c_str(), 0700);
  const std::string parameters = directory + "/parameters.txt";
  WriteElastixParameters(parameters, affine);
  std::remove((directory + "/TransformParameters.0.txt").c_str());
  const std::string threadCount = std::to_string(threads);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    Quiet();
    execlp("elastix", "elastix", "-f", pair.referenceFile.c_str(), "-m", pair.floatingFile.c_str(),
           "-p", parameters.c_str(), "-out", directory.c_str(), "-threads", threadCount.c_str(),
           static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Measured r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakMiB = usage.ru_maxrss / 1024.0;
  r.errorMm = CornerErrorMm(pair, ElastixResult(directory, affine));
  return r;
}

enum Method { kBlockMatching, kItk, kElastix };

void Registration(benchmark::State &state)
{
  const Method method = static_cast<Method>(state.range(0));
  const Pair &pair = GetPair(static_cast<int>(state.range(1)));
  const bool affine = state.range(2) != 0;
  // Fourth argument: threads of our engine and of elastix (ITK's runs on one).
  const int threads = state.range(3) > 0
                          ? static_cast<int>(state.range(3))
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  if (method == kElastix && !HaveElastix()) {
    state.SkipWithError("elastix is not installed");
    return;
  }
  Measured m;
  for (auto _ : state) {
    switch (method) {
    case kBlockMatching:
      m = InChild(pair, [&] {
        vox::setThreadCount(threads);
        return OurRegistration(pair, affine, threads);
      });
      break;
    case kItk:
      m = InChild(pair, [&] {
        return affine ? ItkRegistration<itk::AffineTransform<double, 3>>(pair)
                      : ItkRegistration<itk::VersorRigid3DTransform<double>>(pair);
      });
      break;
    case kElastix:
      m = RunElastix(pair, affine, threads);
      break;
    }
    state.SetIterationTime(m.seconds);
  }
  state.counters["seconds"] = m.seconds;
  state.counters["peak_MiB"] = m.peakMiB;
  state.counters["corner_err_mm"] = m.errorMm;
  state.counters["threads"] = method == kItk ? 1 : threads;
  static const char *methods[] = {"blockmatching", "itk_v4", "elastix"};
  static const char *pairs[] = {" 256x256x60", " 181x217x181", " brain 181x217x181"};
  state.SetLabel(std::string(methods[method]) + pairs[state.range(1)] +
                 (affine ? " affine" : " rigid"));
}

void Arguments(benchmark::internal::Benchmark *b)
{
  for (int pair : {0, 1, 2})
    for (int affine : {0, 1})
      for (int method : {kBlockMatching, kItk, kElastix}) {
        b->Args({method, pair, affine, 1});
        if (method != kItk)
          b->Args({method, pair, affine, 0}); // all the machine's threads
      }
}

BENCHMARK(Registration)->Apply(Arguments)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
