// The lesion editor's "Open" of a 256 x 256 x 60 database image (reading,
// display copy, image page, ROI entry, thumbnail, first drawing), beside
// ITK reading the same file with one VTK render of a slice, and beside ITK
// reading it with each of the page's four views drawn once in new windows,
// in the same run (needs an X display: run under xvfb-run).
#include "bench/support/PlainViews.h"
#include "bench/support/WindowBenchmarkMain.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorInteractor.h"

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "app/TabNotebook.h"
#include "vox/Kestrane.h"
#include "wxVtk/wxVtkPageView.h"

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

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Makes a temporary database holding one image and returns its folder. The static initialiser runs
// on the first call alone, so later callers share the same files. The path ends in a slash, which
// lets callers append relative paths directly.
const std::string& database()
{
  static std::string folder = [] {
    // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/lumivex_bench_lse_XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) std::abort();
    const std::string root = std::string(made) + "/";
    fs::create_directories(root + "P1/20080115");
    vox::Kestrane image(256, 256, 60, vox::WT_UNSIGNED_SHORT);
    auto* voxels = static_cast<uint16_t*>(image.data);
    // The values stay between 500 and 1750, well inside 16 bits: voxel 0 gives 1000, and voxel 250
    // gives 1000 + 123.7 + 250, cut to 1373.
    for (size_t i = 0; i < image.voxelCount(); ++i)
      voxels[i] = static_cast<uint16_t>(1000.0 + 500.0 * std::sin(i * 0.001) + (i % 251));
    image.write((root + "P1/20080115/P1_20080115_FST2.kes.gz").c_str());
    return root;
  }();
  return folder;
}

// Refresh only marks the window as dirty; Update paints it at once, and Yield handles the events
// still queued. Passing true makes a nested Yield return quietly instead of asserting.
void drawNow(wxWindow* window)
{
  window->Refresh();
  window->Update();
  wxTheApp->Yield(true);
}

void BM_EditorOpenImage(benchmark::State& state)
{
  auto* config = new wxFileConfig(wxEmptyString, wxEmptyString, wxString::FromUTF8(database() + "settings.ini"),
                                  wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  config->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(database()));
  // Set returns the previous global configuration, which now belongs to the caller; deleting it is
  // harmless if it is null.
  delete wxConfigBase::Set(config);
  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1024, 768));
  auto* editor = new wxLesionSegmentationEditorInteractor(frame, wxID_ANY, wxDefaultPosition, wxSize(1024, 768), 0,
                                                          "bench");
  frame->Show();
  drawNow(frame);
  wxLesionSegmentationEditorConfig& settings = editor->GetConfig();
  // These three values match the folder and file name that database() wrote.
  settings.SetPatientID1("P1");
  settings.SetExamDate1("20080115");
  settings.SetImageType1("FST2");
  TabNotebook* notebook = editor->GetTabNotebook();
  for (auto _ : state) {
    // The event is handled synchronously, so the handler's work falls inside the timed part.
    wxCommandEvent open(wxEVT_TOOL, wxLesionSegmentationEditorMainFrame::OpenVolId);
    editor->ProcessWindowEvent(open);
    auto* page = static_cast<wxVtkPageView*>(notebook->GetPage(notebook->GetPageCount() - 1));
    drawNow(page);
    page->Render();
    state.PauseTiming();
    if (notebook->GetPageCount() != 2) {
      state.SkipWithError("the open made no image page");
      break;
    }
    // Back to one page, so that the next open again brings the count to two. Idle processing
    // carries out deferred deletions while the clock is stopped.
    notebook->ClosePage(1);
    wxTheApp->ProcessIdle();
    state.ResumeTiming();
  }
  // Destroy only queues a top-level window for deletion; the idle pass below deletes it.
  frame->Destroy();
  wxTheApp->ProcessIdle();
}

// ITK reads the database image; its voxels are copied into VTK's.
vtkSmartPointer<vtkImageData> readWithItk()
{
  using ImageType = itk::Image<float, 3>;
  auto reader = itk::ImageFileReader<ImageType>::New();
  reader->SetFileName(database() + "P1/20080115/P1_20080115_FST2.kes.gz");
  reader->Update();
  ImageType* image = reader->GetOutput();
  auto data = vtkSmartPointer<vtkImageData>::New();
  data->SetDimensions(256, 256, 60);
  data->AllocateScalars(VTK_FLOAT, 1);
  // The reader owns its buffer and is released on return, so the 3,932,160 floats must be copied.
  // The sizes are fixed to those written by database().
  std::copy_n(image->GetBufferPointer(), 256 * 256 * 60, static_cast<float*>(data->GetScalarPointer()));
  return data;
}

void BM_ItkReadAndVtkRender(benchmark::State& state)
{
  // Needed before the first read, since ITK finds the reader for a file by asking the registered
  // factories.
  itk::KestraneImageIOFactory::RegisterOneFactory();
  vtkNew<vtkRenderWindow> window;
  window->SetSize(500, 340);
  vtkNew<vtkRenderer> renderer;
  window->AddRenderer(renderer);
  for (auto _ : state) {
    vtkSmartPointer<vtkImageData> data = readWithItk();
    vtkNew<vtkImageSliceMapper> mapper;
    mapper->SetInputData(data);
    mapper->SetSliceNumber(30);
    vtkNew<vtkImageSlice> slice;
    slice->SetMapper(mapper);
    // The renderer keeps a reference to each prop; without this, the slices of earlier rounds
    // would pile up and be drawn too.
    renderer->RemoveAllViewProps();
    renderer->AddViewProp(slice);
    renderer->ResetCamera();
    window->Render();
  }
}

void BM_ItkReadAndRenderEachShownView(benchmark::State& state)
{
  itk::KestraneImageIOFactory::RegisterOneFactory();
  for (auto _ : state) benchsupport::renderFourViewsInNewWindows(readWithItk(), 500, 340);
}

BENCHMARK(BM_EditorOpenImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItkReadAndRenderEachShownView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItkReadAndVtkRender)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  // The cleanup goes through database() as well, so if no benchmark has used the folder, it is
  // created just to be removed.
  return benchsupport::runWindowBenchmarks(argc, argv, [] { fs::remove_all(database()); }, "Lumivex");
}
