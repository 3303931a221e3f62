// The atrophy module's time points (the "Open volumes" tool) on three
// 256 x 256 x 60 exam dates whose matrices are all stored: reading the
// reference T2 and the three FST2, resampling each through its stored
// matrix onto the reference grid, one measurement page per date and the
// first page drawn, in the program's own window.  Beside it, in the same
// run, ITK reading the three FST2 and itk::ResampleImageFilter (linear, the
// same matrices, the same grid), on ITK's default threads and on one thread.
// Needs an X display: run under xvfb-run.
#include "bench/support/WindowBenchmarkMain.h"
#include "bench/support/AtrophyModuleFrame.h"
#include "app/wxLumivexApp.h"
#include "app/wxMainFrame.h"
#include "blockmatching/TRX_Matrix.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorInteractor.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorModule.h"
#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "app/TabNotebook.h"
#include "vox/Kestrane.h"
#include "wxVtk/wxVtkPageView.h"

#include <benchmark/benchmark.h>

#include <itkAffineTransform.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMultiThreaderBase.h>
#include <itkResampleImageFilter.h>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/init.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds one synthetic exam database on disk and times two ways of bringing its three exams onto
// the reference grid. The first call of root() writes the volumes, the stored matrices and the
// settings home, and later calls return the same folder. The window benchmark points the program's
// settings at that folder, sends the open command and draws the page, while the ITK benchmark
// reads the same FST2 files and turns the same matrices into millimetre transforms. Both publish a
// voxel rate over the same voxel count, so their figures compare directly.
const std::vector<std::string> Dates = {"20060301", "20070301", "20080301"};
constexpr int Nx = 256, Ny = 256, Nz = 60;
// The two voxel sizes differ on purpose in all three axes: a date covers 240 x 240 x 150 mm and
// the reference 240.64 x 240.64 x 144 mm. Even without rotation or shift, resampling has to
// interpolate.
constexpr double DateVoxel[3] = {0.9375, 0.9375, 2.5};
constexpr double ReferenceVoxel[3] = {0.94, 0.94, 2.4};

// The root must already end in a slash. With root "/tmp/x/" and date 20060301 the result is
// "/tmp/x/db/P1/20060301/P1_20060301_", to which callers add the sequence name and extension.
std::string datePrefix(const std::string& root, const std::string& date)
{
  return root + "db/P1/" + date + "/P1_" + date + "_";
}

// A head-like volume: a bright ellipsoid with texture, on a dark ground.
void writeVolume(const std::string& name, const double voxel[3], double phase)
{
  vox::Kestrane image(Nx, Ny, Nz, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, static_cast<float>(voxel[0]),
                      static_cast<float>(voxel[1]), static_cast<float>(voxel[2]));
  auto* voxels = static_cast<uint16_t*>(image.data);
  for (int z = 0; z < Nz; ++z)
    for (int y = 0; y < Ny; ++y)
      for (int x = 0; x < Nx; ++x) {
        // The semi-axes are 100, 115 and 28 voxels, so the ellipsoid stays inside the grid on all
        // sides and a dark border surrounds it.
        const double u = (x - 128.0) / 100, v = (y - 128.0) / 115, w = (z - 30.0) / 28;
        const double r = u * u + v * v + w * w;
        // Inside the ellipsoid z runs from 3 to 57, so values lie between 515 and 1385 and fit an
        // unsigned short without wrapping. The phase moves the texture along x, which gives the
        // dates different contents.
        const double value = r < 1 ? 800 + 300 * std::sin(0.2 * x + phase) * std::cos(0.15 * y) + 5 * z : 20;
        voxels[(static_cast<size_t>(z) * Ny + y) * Nx + x] = static_cast<uint16_t>(value);
      }
  image.write(name.c_str());
}

// A rigid voxel matrix from the reference grid to a date's grid: a rotation
// about z through the centre, then a shift in millimetres.
std::array<double, 16> rigidMatrix(const double from[3], const double to[3], double degrees, const double shift[3])
{
  const double a = degrees * 3.14159265358979323846 / 180.0;
  const double rotation[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
  // The centre is taken in millimetres of the source grid, halfway between the first and last
  // voxel centres: for the reference x axis, 0.5 * 255 * 0.94 = 119.85.
  const double centre[3] = {0.5 * (Nx - 1) * from[0], 0.5 * (Ny - 1) * from[1], 0.5 * (Nz - 1) * from[2]};
  std::array<double, 16> m{};
  for (int r = 0; r < 3; ++r) {
    double translation = centre[r] + shift[r];
    for (int c = 0; c < 3; ++c) {
      // Source voxel to millimetres, rotation, then millimetres to target voxel, folded into one
      // factor. With no rotation, x from reference to date gives 0.94 / 0.9375 = 1.0027 and z
      // gives 2.4 / 2.5 = 0.96.
      m[4 * r + c] = rotation[r][c] * from[c] / to[r];
      translation -= rotation[r][c] * centre[c];
    }
    // The translation was summed in millimetres as centre + shift - rotation * centre, and becomes
    // target voxels here. Without rotation the centre cancels, so a 1.5 mm shift in x gives 1.5 /
    // 0.9375 = 1.6 voxels.
    m[4 * r + 3] = translation / to[r];
  }
  m[15] = 1;
  return m;
}

void writeMatrix(const std::string& name, const std::array<double, 16>& values)
{
  TRX_Matrix matrix{0, 0, nullptr};
  _alloc_mat(&matrix, 4, 4);
  std::copy(values.begin(), values.end(), matrix.data);
  // Any result but 1 ends the program, so no timing runs on a matrix that did not reach the disk.
  if (_write_mat(name.c_str(), &matrix) != 1) std::abort();
  _free_mat(&matrix);
}

std::array<double, 16> readMatrix(const std::string& name)
{
  TRX_Matrix matrix{0, 0, nullptr};
  _alloc_mat(&matrix, 4, 4);
  if (_read_mat(name.c_str(), &matrix) != 1) std::abort();
  std::array<double, 16> values{};
  // The values are copied out before the matrix is freed, so the returned array does not depend on
  // its storage.
  std::copy(matrix.data, matrix.data + 16, values.begin());
  _free_mat(&matrix);
  return values;
}

// The database (three dates, the first holding the three sequences, every
// matrix stored) and the reference T2, made once.
const std::string& root()
{
  static const std::string folder = [] {
    // mkdtemp writes the chosen name over the six X, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/lumivex_bench_bae_tp_XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) std::abort();
    const std::string base = std::string(made) + "/";
    fs::create_directories(base + "home");
    const double degrees[3] = {3, -2, 4};
    const double shifts[3][3] = {{1.5, -2.0, 0.5}, {-3.0, 1.0, -1.2}, {2.2, 2.5, 0.8}};
    std::array<double, 16> firstToReference{};
    for (int d = 0; d < 3; ++d) {
      const std::string prefix = datePrefix(base, Dates[d]);
      // Cutting the prefix at its last slash leaves the date's folder; its parents db and P1 are
      // made along with it.
      fs::create_directories(prefix.substr(0, prefix.rfind('/')));
      writeVolume(prefix + "FST2.kes.gz", DateVoxel, d);
      const std::array<double, 16> toReference = rigidMatrix(ReferenceVoxel, DateVoxel, degrees[d], shifts[d]);
      writeMatrix(prefix + "FST2rigREF.trsf", toReference);
      // Records beside the matrix which reference image it belongs to. The path must be the one
      // the window benchmark stores under ImaRef.
      std::ofstream(prefix + "FST2rigREF_image.txt", std::ios::binary) << base << "reference_T2.kes.gz\n";
      if (d == 0) {
        writeVolume(prefix + "FSDP.kes.gz", DateVoxel, 0.5);
        writeVolume(prefix + "T13D.kes.gz", DateVoxel, 1.5);
        firstToReference = toReference;
      } else {
        const double none[3] = {0, 0, 0};
        // Both sides use the date voxel size, so the matrix is a pure rotation about the centre by
        // the difference from the first date: -2 - 3 = -5 degrees for the second and 4 - 3 = 1 for
        // the third.
        writeMatrix(prefix + "FST2rigT0.trsf", rigidMatrix(DateVoxel, DateVoxel, degrees[d] - degrees[0], none));
      }
    }
    writeVolume(base + "reference_T2.kes.gz", ReferenceVoxel, 0.25);
    return base;
  }();
  return folder;
}

void drawNow(wxWindow* window)
{
  // Refresh merely marks the window as dirty; Update paints it at once, and Yield then handles the
  // events still waiting. The argument true makes a nested Yield return quietly.
  window->Refresh();
  window->Update();
  wxTheApp->Yield(true);
}

void BM_Tool10OpenTimePoints(benchmark::State& state)
{
  ::setenv("HOME", (root() + "home").c_str(), 1);
  // HOME is changed before the settings are opened, and the paths are written before the module's
  // frame is built.
  OpenLumivexSettings();
  wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(root() + "db/"));
  wxConfigBase::Get()->Write("/LumivexBAE/ImaRef", wxString::FromUTF8(root() + "reference_T2.kes.gz"));
  wxConfigBase::Get()->Write("/LumivexBAE/Lateral", 30L);
  const benchsupport::AtrophyModuleFrame window = benchsupport::openAtrophyModuleFrame();
  wxMainFrame* frame = window.frame;
  wxBrainAtrophyEvaluatorInteractor* interactor = window.interactor;
  drawNow(frame);
  TabNotebook* notebook = interactor->GetCentralNotebook();
  // The tool's messages go to a string, not the terminal.
  std::ostringstream quiet;
  // The old buffer has to be put back before the function returns, since quiet is a local and
  // std::cout would otherwise write into a destroyed string.
  std::streambuf* terminal = std::cout.rdbuf(quiet.rdbuf());
  for (auto _ : state) {
    wxCommandEvent open(wxEVT_TOOL, wxBrainAtrophyEvaluatorInteractor::OpenVolId);
    interactor->ProcessWindowEvent(open);
    wxVtkPageView* page = interactor->GetCurrentPageView();
    if (notebook->GetPageCount() != 3 || !page) {
      state.SkipWithError("the tool made no three pages");
      // Leaving by break still passes through the code after the loop, so the terminal buffer is
      // restored and the frame destroyed after an error too.
      break;
    }
    drawNow(page);
    page->Render();
    state.PauseTiming();
    // This text in the messages means the tool computed a registration instead of using the stored
    // matrix, and the time would then measure something else.
    if (quiet.str().find("Registering started") != std::string::npos) {
      state.SkipWithError("a stored matrix was not trusted");
      break;
    }
    // Closing the pages and running an idle pass happen off the clock. The next iteration again
    // starts from an empty notebook, which the test for three pages depends on.
    interactor->CloseAllPages();
    wxTheApp->ProcessIdle();
    quiet.str("");
    state.ResumeTiming();
  }
  std::cout.rdbuf(terminal);
  // The count is per iteration, 3 * 256 * 256 * 60 = 11796480; the flag multiplies it by the
  // iterations and divides by the time, giving voxels per second.
  state.counters["voxels"] = benchmark::Counter(3.0 * Nx * Ny * Nz, benchmark::Counter::kIsIterationInvariantRate);
  frame->Destroy();
  wxTheApp->ProcessIdle();
  CloseLumivexSettings();
}

void BM_ItkReadAndResample(benchmark::State& state)
{
  itk::KestraneImageIOFactory::RegisterOneFactory();
  const int threads = static_cast<int>(state.range(0));
  const int usual = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  // The default is process-wide, and ITK filters take it up when they are created, so it is set
  // before the loop and restored at the end. Zero leaves it as it was.
  if (threads > 0) itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
  using Image = itk::Image<unsigned short, 3>;
  // The output grid is the reference's, known beforehand (ITK is not asked
  // to read the reference, which tool 10 does).
  Image::SpacingType spacing;
  Image::SizeType size;
  // Going through float gives the same rounded spacing that writeVolume stores for the reference.
  for (int i = 0; i < 3; ++i) spacing[i] = static_cast<float>(ReferenceVoxel[i]);
  size[0] = Nx, size[1] = Ny, size[2] = Nz;
  std::vector<std::array<double, 16>> matrices;
  for (const std::string& date : Dates) matrices.push_back(readMatrix(datePrefix(root(), date) + "FST2rigREF.trsf"));
  std::ostringstream quiet;
  std::streambuf* terminal = std::cout.rdbuf(quiet.rdbuf());
  for (auto _ : state) {
    for (size_t d = 0; d < Dates.size(); ++d) {
      auto reader = itk::ImageFileReader<Image>::New();
      reader->SetFileName(datePrefix(root(), Dates[d]) + "FST2.kes.gz");
      reader->Update();
      const std::array<double, 16>& m = matrices[d];
      const Image::SpacingType in = reader->GetOutput()->GetSpacing();
      itk::Matrix<double, 3, 3> linear;
      itk::Vector<double, 3> offset;
      for (int r = 0; r < 3; ++r) {
        // Undoes the voxel scaling of rigidMatrix, leaving the plain rotation in millimetres:
        // 0.9375 * (0.94 / 0.9375) / 0.94 = 1 without rotation. ITK maps output points to input
        // points, the direction the stored matrices already have, so nothing is inverted.
        for (int c = 0; c < 3; ++c) linear(r, c) = in[r] * m[4 * r + c] / spacing[c];
        offset[r] = in[r] * m[4 * r + 3];
      }
      auto transform = itk::AffineTransform<double, 3>::New();
      transform->SetMatrix(linear);
      transform->SetOffset(offset);
      auto resample = itk::ResampleImageFilter<Image, Image>::New();
      resample->SetInput(reader->GetOutput());
      resample->SetTransform(transform);
      resample->SetInterpolator(itk::LinearInterpolateImageFunction<Image, double>::New());
      resample->SetSize(size);
      resample->SetOutputSpacing(spacing);
      resample->SetDefaultPixelValue(0);
      resample->Update();
      benchmark::DoNotOptimize(resample->GetOutput()->GetBufferPointer());
    }
    quiet.str("");
  }
  std::cout.rdbuf(terminal);
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(usual);
  state.counters["voxels"] = benchmark::Counter(3.0 * Nx * Ny * Nz, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Tool10OpenTimePoints)->Unit(benchmark::kMillisecond)->UseRealTime();
// 0: ITK's default thread count; 1: one thread, as tool 10 runs.
BENCHMARK(BM_ItkReadAndResample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
  std::setlocale(LC_ALL, "C");
  return benchsupport::runWindowBenchmarks(argc, argv, [] { fs::remove_all(root()); }, "Lumivex");
}
