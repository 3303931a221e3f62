// The comparison module's display work, each beside plain ITK/VTK in the
// same run (needs an X display: run under xvfb-run):
//   the database load of two 256 x 256 x 60 images up to both pages drawn,
//     beside ITK reading the same two files and one VTK render of each, and
//     beside ITK reading them with each page's four views drawn once in new
//     windows;
//   one render of the six windows of the comparison page for a
//     181 x 217 x 181 pair, beside six plain vtkImageSliceMapper renders of
//     the same slices in windows of the same sizes.
#include "bench/support/PlainViews.h"
#include "bench/support/WindowBenchmarkMain.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonInteractor.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonThumbnail.h"

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "app/TabNotebook.h"
#include "vox/Kestrane.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"
#include "wxVtk/wxVtkPageView.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"

#include <benchmark/benchmark.h>

#include <itkImage.h>
#include <itkImageFileReader.h>

#include <vtkImageData.h>
#include <vtkImageSlice.h>
#include <vtkImageSliceMapper.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Times the module's display path and bare toolkit pipelines on the same material. The load and
// the two ITK readings take their files from this folder, written on the first call and removed by
// the lambda in main. The page render and the six slice renders use a pair made in memory by
// brainSizedImage, so file reading stays out of their figures. Benchmarks that open a wx frame
// destroy it and then run an idle pass, where wx carries out the postponed deletion.
const std::string& database()
{
  static std::string folder = [] {
    char name[] = "/tmp/lumivex_bench_lsc_XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) std::abort();
    const std::string root = std::string(made) + "/";
    // The folder and file names follow the patient, date and sequence that the load benchmark
    // later selects, so the two must be changed together.
    fs::create_directories(root + "P1/20080115");
    for (const char* code : {"FST2", "FSDP"}) {
      vox::Kestrane image(256, 256, 60, vox::WT_UNSIGNED_SHORT);
      auto* voxels = static_cast<uint16_t*>(image.data);
      // Values stay between 500 and 1750, within an unsigned short. The sine varies slowly and the
      // remainder quickly, so the compressed files are not trivially uniform.
      for (size_t i = 0; i < image.voxelCount(); ++i)
        voxels[i] = static_cast<uint16_t>(1000.0 + 500.0 * std::sin(i * 0.001) + (i % 251));
      image.write((root + "P1/20080115/P1_20080115_" + code + ".kes.gz").c_str());
    }
    return root;
  }();
  return folder;
}

void drawNow(wxWindow* window)
{
  window->Refresh();
  window->Update();
  wxTheApp->Yield(true);
}

void BM_DatabaseLoadBothPages(benchmark::State& state)
{
  auto* config = new wxFileConfig(wxEmptyString, wxEmptyString, wxString::FromUTF8(database() + "settings.ini"),
                                  wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  config->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(database()));
  // Set installs the new configuration and returns the previous one, which now belongs to the
  // caller and is deleted; a null pointer would do no harm.
  delete wxConfigBase::Set(config);
  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1024, 768));
  auto* interactor = new wxLesionSegmentationComparisonInteractor(frame, wxID_ANY, wxDefaultPosition,
                                                                  wxSize(1024, 768), 0, "bench");
  frame->Show();
  drawNow(frame);
  wxLesionSegmentationComparisonConfig* settings = interactor->GetConfig();
  settings->SetPatientID1("P1");
  settings->SetExamDate1("20080115");
  // Both sides name the same patient and date and differ in the sequence alone, matching the two
  // files that database() writes.
  settings->SetImageType1("FST2");
  settings->SetPatientID2("P1");
  settings->SetExamDate2("20080115");
  settings->SetImageType2("FSDP");
  double loadSeconds = 0.0;
  for (auto _ : state) {
    wxCommandEvent load(wxEVT_TOOL, wxLesionSegmentationComparisonMainFrame::OpenVolId);
    // This clock covers the command alone, while the benchmark's own time also includes the
    // drawing of the pages below.
    const auto start = std::chrono::steady_clock::now();
    interactor->ProcessWindowEvent(load);
    loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TabNotebook* notebook = interactor->GetTabNotebook();
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
      // Each page is brought to the front before it is drawn, as a hidden page would get no paint
      // of its own.
      notebook->SetSelection(i);
      auto* page = static_cast<wxVtkPageView*>(notebook->GetPage(i));
      drawNow(page);
      page->Render();
    }
  }
  // The share of the command itself (reading, copies, pages built), the
  // rest being the first drawing of the eight render windows.
  state.counters["command_ms"] = benchmark::Counter(1000.0 * loadSeconds / state.iterations());
  // The pages are not closed between iterations, so two pages after the loop also shows that a
  // repeated load replaces the earlier pages and does not add to them.
  if (interactor->GetTabNotebook()->GetPageCount() != 2) state.SkipWithError("the load made no two pages");
  frame->Destroy();
  wxTheApp->ProcessIdle();
}

// ITK reads one of the two database images; its voxels are copied into
// VTK's.
vtkSmartPointer<vtkImageData> readWithItk(const char* code)
{
  using ImageType = itk::Image<unsigned short, 3>;
  // The caller must have registered the Kestrane factory first, or ITK finds no reader for these
  // files.
  auto reader = itk::ImageFileReader<ImageType>::New();
  reader->SetFileName(database() + "P1/20080115/P1_20080115_" + code + ".kes.gz");
  reader->Update();
  ImageType* image = reader->GetOutput();
  auto data = vtkSmartPointer<vtkImageData>::New();
  data->SetDimensions(256, 256, 60);
  data->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  // The size is fixed to the 256 x 256 x 60 that database() writes. Copying the voxels lets the
  // VTK image outlive the reader, which ends with this function.
  std::copy_n(image->GetBufferPointer(), 256 * 256 * 60, static_cast<uint16_t*>(data->GetScalarPointer()));
  return data;
}

void BM_ItkReadAndVtkRender(benchmark::State& state)
{
  itk::KestraneImageIOFactory::RegisterOneFactory();
  vtkNew<vtkRenderWindow> window;
  window->SetSize(500, 340);
  vtkNew<vtkRenderer> renderer;
  window->AddRenderer(renderer);
  for (auto _ : state) {
    for (const char* code : {"FST2", "FSDP"}) {
      vtkSmartPointer<vtkImageData> data = readWithItk(code);
      vtkNew<vtkImageSliceMapper> mapper;
      mapper->SetInputData(data);
      mapper->SetSliceNumber(30);
      vtkNew<vtkImageSlice> slice;
      slice->SetMapper(mapper);
      // The window and renderer are reused for both files, so the previous slice is taken out
      // before the next one is added and the camera fitted to it.
      renderer->RemoveAllViewProps();
      renderer->AddViewProp(slice);
      renderer->ResetCamera();
      window->Render();
    }
  }
}

void BM_ItkReadAndRenderEachShownView(benchmark::State& state)
{
  itk::KestraneImageIOFactory::RegisterOneFactory();
  for (auto _ : state)
    for (const char* code : {"FST2", "FSDP"}) benchsupport::renderFourViewsInNewWindows(readWithItk(code), 500, 340);
}

constexpr int kX = 181, kY = 217, kZ = 181;

vtkSmartPointer<vtkImageData> brainSizedImage(double shift)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(kX, kY, kZ);
  image->AllocateScalars(VTK_FLOAT, 1);
  auto* voxels = static_cast<float*>(image->GetScalarPointer());
  // x is the innermost loop, in step with VTK's voxel order, so one advancing pointer is enough.
  // The result is a ball of radius 20 centred at x = 90 + shift: voxel (112, 108, 90) is 22 from
  // the centre and 0 without shift, but 19 away and 1 with a shift of 3.
  for (int z = 0; z < kZ; ++z)
    for (int y = 0; y < kY; ++y)
      for (int x = 0; x < kX; ++x)
        *voxels++ = (std::hypot(x - 90.0 - shift, y - 108.0, z - 90.0) < 20.0) ? 1.0f : 0.0f;
  return image;
}

void BM_ComparisonPageRender(benchmark::State& state)
{
  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1024, 768));
  auto* page = new wxLesionSegmentationComparisonThumbnail(frame, wxDefaultPosition, wxSize(1024, 768));
  frame->Show();
  drawNow(frame);
  vtkSmartPointer<vtkImageData> image1 = brainSizedImage(0), image2 = brainSizedImage(3);
  for (int i = 0; i < 3; ++i) {
    page->GetReferenceView(i)->SetImage(image1);
    page->GetComparedView(i)->SetImage(image2);
  }
  page->GetReferenceView(0)->SyncResetCurrentPoint();
  page->GetComparedView(0)->SyncResetCurrentPoint();
  page->GetReferenceView(0)->SyncResetWindowLevel();
  page->GetComparedView(0)->SyncResetWindowLevel();
  // The first drawing, with the creation of the render windows, is done before the timed loop.
  drawNow(frame);
  for (auto _ : state)
    for (vtkViewImage2D* view : page->GetViews()) {
      // Marking the image as changed makes the view's pipeline run again; otherwise a repeated
      // render could reuse the slice it already has.
      view->GetImage()->Modified();
      view->Update();
      view->Render();
    }
  frame->Destroy();
  wxTheApp->ProcessIdle();
}

void BM_SixSliceMapperRenders(benchmark::State& state)
{
  vtkSmartPointer<vtkImageData> image1 = brainSizedImage(0), image2 = brainSizedImage(3);
  struct Window {
    vtkNew<vtkRenderWindow> window;
    vtkNew<vtkRenderer> renderer;
    vtkNew<vtkImageSliceMapper> mapper;
    vtkNew<vtkImageSlice> slice;
  };
  Window windows[6];
  const int sizes[6][2] = {{510, 400}, {255, 260}, {255, 260}, {510, 400}, {255, 260}, {255, 260}};
  // The numbers are VTK's slice axes: 2 is z, 1 is y and 0 is x. With i % 3, windows 0 to 2 show
  // the first image along the three axes and windows 3 to 5 the second image likewise.
  const int orientations[3] = {2, 1, 0};
  for (int i = 0; i < 6; ++i) {
    windows[i].window->SetSize(sizes[i][0], sizes[i][1]);
    windows[i].window->AddRenderer(windows[i].renderer);
    windows[i].mapper->SetInputData(i < 3 ? image1 : image2);
    windows[i].mapper->SetOrientation(orientations[i % 3]);
    // Slice 90 exists along all three axes and always meets the ball. Along y it lies 18 voxels
    // from the centre at 108, still within the radius of 20.
    windows[i].mapper->SetSliceNumber(90);
    windows[i].slice->SetMapper(windows[i].mapper);
    windows[i].renderer->AddViewProp(windows[i].slice);
    windows[i].renderer->ResetCamera();
    windows[i].window->Render();
  }
  for (auto _ : state)
    for (Window& window : windows) {
      // The mapper is marked as changed before each render, as the counterpart of marking the
      // image in the page benchmark.
      window.mapper->Modified();
      window.window->Render();
    }
}

BENCHMARK(BM_DatabaseLoadBothPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItkReadAndVtkRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItkReadAndRenderEachShownView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComparisonPageRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixSliceMapperRenders)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  // The cleanup is passed as a function, and the folder it deletes is the one that database()
  // returned to the benchmarks.
  return benchsupport::runWindowBenchmarks(argc, argv, [] { fs::remove_all(database()); }, "Lumivex");
}
