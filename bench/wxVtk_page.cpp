// One window/level drag step on a four-view page holding a 256x256x180
// image (three 2-D views, the 3-D view in three-plane mode), beside four
// plain vtkImageMapToWindowLevelColors -> vtkImageActor renders in windows
// of the same size, in the same run.  Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" ./bench_wxVtk_page
#include "bench/support/WindowBenchmarkMain.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"
#include "wxVtk/wxVtkPageView.h"

#include <benchmark/benchmark.h>

#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageMapper3D.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <array>
#include <iostream>

namespace {

// Fills the image on the first call and hands out the same one afterwards, so both benchmarks show
// identical voxels and the fill stays outside their timed loops.
vtkSmartPointer<vtkImageData> brainSizedImage()
{
  static vtkSmartPointer<vtkImageData> image;
  if (image) return image;
  image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(256, 256, 180);
  image->SetSpacing(0.9, 0.9, 1.2);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* p = static_cast<unsigned short*>(image->GetScalarPointer());
  // x runs fastest, matching VTK's memory order, which is what lets p simply advance. Values lie
  // in 0..999: voxel (100, 100, 10) gets (700 + 300 + 50) % 1000 = 50.
  for (int k = 0; k < 180; ++k)
    for (int j = 0; j < 256; ++j)
      for (int i = 0; i < 256; ++i) *p++ = static_cast<unsigned short>((i * 7 + j * 3 + k * 5) % 1000);
  return image;
}

// Runs the event loop until all four windows report a bound handle, so that start-up work stays
// out of the timing. It gives up after 400 rounds, at least 2 seconds of sleeping, and then
// carries on without reporting an error.
void settleUntilPainted(const std::array<wxVTKRenderWindowInteractor*, 4>& windows)
{
  for (int i = 0; i < 400; ++i) {
    bool all = true;
    for (auto* w : windows) all = all && w->GetBoundHandle();
    if (all) break;
    // The true argument makes a nested Yield return quietly instead of raising an assertion.
    wxTheApp->Yield(true);
    wxMilliSleep(5);
  }
  // A few more rounds let paint events still queued be handled before timing starts.
  for (int i = 0; i < 4; ++i) wxTheApp->Yield(true);
}

// Handlers run inside ProcessWindowEvent, before it returns, so a timed step contains whatever
// they do directly. The event carries just its type, source and position; no button state or
// modifier keys are set.
void sendMouse(wxWindow* window, wxEventType type, int x, int y)
{
  wxMouseEvent event(type);
  event.SetEventObject(window);
  event.SetPosition(wxPoint(x, y));
  window->ProcessWindowEvent(event);
}

// Times motion events alone: the button press that starts the drag comes before the loop and the
// release after it. The page gets its image and interaction mode before it is shown, and the press
// waits until the windows have settled.
void BM_Page_WindowLevelDragStep(benchmark::State& state)
{
  auto* frame = new wxFrame(nullptr, wxID_ANY, "page", wxPoint(0, 0), wxDefaultSize);
  auto* page = new wxVtkPageView(frame, wxID_ANY, wxDefaultPosition, wxSize(600, 600));
  auto* box = new wxBoxSizer(wxVERTICAL);
  box->Add(page, 1, wxEXPAND);
  frame->SetSizer(box);
  frame->SetClientSize(600, 600);
  page->SetImage(brainSizedImage(), true);
  page->SetWindowLevelInteraction();
  frame->Show();
  settleUntilPainted({page->AxialWindow, page->CoronalWindow, page->SagittalWindow, page->Window3D});
  wxVTKRenderWindowInteractor* axial = page->AxialWindow;
  const wxSize size = axial->GetWindowClientSize();
  sendMouse(axial, wxEVT_LEFT_DOWN, size.x / 2, size.y / 2);
  int step = 0;
  for (auto _ : state) {
    ++step;
    // Odd steps go 10 pixels right of the centre and even steps 10 left, so no event repeats the
    // position before it and the drag stays around the centre however many iterations run.
    sendMouse(axial, wxEVT_MOTION, size.x / 2 + (step % 2 ? 10 : -10), size.y / 2);
  }
  sendMouse(axial, wxEVT_LEFT_UP, size.x / 2, size.y / 2);
  // Read from the coronal view although the drag happens in the axial one, so the counter shows
  // whether the change reached another view.
  state.counters["window"] = page->CoronalView->GetWindow();
  frame->Destroy();
  // A frame's deletion is deferred to the event loop; these rounds give it the chance to go before
  // another benchmark opens its own.
  for (int i = 0; i < 4; ++i) wxTheApp->Yield(true);
}

// The plain VTK yardstick: four windows in a 2 x 2 grid filling the same 600 x 600 client area,
// each with its own window/level filter, actor and renderer over the shared image.
void BM_Vtk_FourWindowLevelActors(benchmark::State& state)
{
  auto* frame = new wxFrame(nullptr, wxID_ANY, "vtk", wxPoint(0, 0), wxDefaultSize);
  auto* grid = new wxFlexGridSizer(2, 2, 0, 0);
  grid->AddGrowableRow(0, 1);
  grid->AddGrowableRow(1, 1);
  grid->AddGrowableCol(0, 1);
  grid->AddGrowableCol(1, 1);
  std::array<wxVTKRenderWindowInteractor*, 4> windows{};
  std::array<vtkSmartPointer<vtkImageMapToWindowLevelColors>, 4> levels;
  auto image = brainSizedImage();
  // Axial, coronal, sagittal middle slices, and the axial one again.
  const int extents[4][6] = {{0, 255, 0, 255, 90, 90},
                             {0, 255, 128, 128, 0, 179},
                             {128, 128, 0, 255, 0, 179},
                             {0, 255, 0, 255, 90, 90}};
  for (int i = 0; i < 4; ++i) {
    windows[i] = new wxVTKRenderWindowInteractor(frame, wxID_ANY);
    grid->Add(windows[i], 1, wxEXPAND);
    levels[i] = vtkSmartPointer<vtkImageMapToWindowLevelColors>::New();
    levels[i]->SetInputData(image);
    // Window 1000 around level 500 spans 0..1000, which covers the image's values of 0..999.
    levels[i]->SetWindow(1000);
    levels[i]->SetLevel(500);
    // The local references to actor and renderer end with each turn of the loop; the renderer
    // keeps the actor alive and the render window keeps the renderer.
    vtkNew<vtkImageActor> actor;
    actor->GetMapper()->SetInputConnection(levels[i]->GetOutputPort());
    // The extent is one voxel thick along one axis, which picks the slice; 90, 90 in z is the
    // axial one.
    actor->SetDisplayExtent(const_cast<int*>(extents[i]));
    vtkNew<vtkRenderer> renderer;
    renderer->AddActor(actor);
    windows[i]->GetRenderWindow()->AddRenderer(renderer);
    // Fits the camera to the actor's bounds, so the display extent and AddActor must come first.
    renderer->ResetCamera();
  }
  frame->SetSizer(grid);
  frame->SetClientSize(600, 600);
  frame->Show();
  settleUntilPainted(windows);
  int step = 0;
  for (auto _ : state) {
    ++step;
    for (int i = 0; i < 4; ++i) {
      // The value has to differ from the previous one, or the filter would count as up to date and
      // the render would skip the mapping; 990 and 1010 alternate from a start of 1000.
      levels[i]->SetWindow(step % 2 ? 990 : 1010);
      windows[i]->GetRenderWindow()->Render();
    }
  }
  // Done before the frame is destroyed, while the pointers still refer to live child windows.
  for (auto* window : windows) window->Delete();
  frame->Destroy();
  for (int i = 0; i < 4; ++i) wxTheApp->Yield(true);
}

BENCHMARK(BM_Page_WindowLevelDragStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtk_FourWindowLevelActors)->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmarks use wxTheApp and open frames, so they need a running wx application, which the
// stock benchmark main does not set up.
int main(int argc, char** argv)
{
  return benchsupport::runWindowBenchmarks(argc, argv);
}
