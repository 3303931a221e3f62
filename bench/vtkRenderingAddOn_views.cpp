// The slice view's window/level drag and wheel step, frame by frame, beside
// plain VTK showing the same slice (vtkImageMapToWindowLevelColors ->
// vtkImageActor) in a window of the same size: a 256 x 256 x 180 short
// image in a 400 x 400 window.  Needs an X display (run under xvfb-run).
//
// The view's own share of a frame is the frame time minus the bare
// re-render of the same window (BM_*_BareRender), measured in the same run.

#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include <benchmark/benchmark.h>

#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageMapper3D.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
constexpr int kX = 256, kY = 256, kZ = 180, kSize = 400;

// Voxel values repeat through 0..999, so the window of 1000 at level 500 used by both scenes spans
// all of them. For example, i = 10, j = 20, k = 90 gives 70 + 60 + 990 = 1120, stored as 120.
vtkSmartPointer<vtkImageData> examImage()
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(kX, kY, kZ);
  image->SetSpacing(0.9375, 0.9375, 1.0);
  image->AllocateScalars(VTK_SHORT, 1);
  auto* p = static_cast<int16_t*>(image->GetScalarPointer());
  // VTK stores x fastest, then y, then z, so this loop order lets the pointer simply advance
  // through the buffer.
  for (int k = 0; k < kZ; ++k)
    for (int j = 0; j < kY; ++j)
      for (int i = 0; i < kX; ++i) *p++ = static_cast<int16_t>((i * 7 + j * 3 + k * 11) % 1000);
  return image;
}

// On false the state is already marked as skipped, so the caller must return before it builds a
// scene, whose constructor opens a window and renders.
bool haveDisplay(benchmark::State& state)
{
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("no X display: run under xvfb-run");
  return false;
}

// One slice view in its own window, shown once.
struct ViewScene
{
  explicit ViewScene(bool masked)
  {
    window->SetSize(kSize, kSize);
    interactor->SetRenderWindow(window);
    view->SetRenderWindow(window);
    view->SetRenderer(renderer);
    image = examImage();
    view->SetImage(image);
    view->SetWindow(1000);
    view->SetLevel(500);
    view->ResetCurrentPoint();
    if (masked)
    {
      mask = vtkSmartPointer<vtkImageData>::New();
      mask->SetDimensions(kX, kY, kZ);
      mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
      auto* m = static_cast<uint8_t*>(mask->GetScalarPointer());
      // Point ids run along x first, so i % kX is the column: columns 129 to 255 get label 1, and
      // columns 0 to 128 stay 0.
      for (vtkIdType i = 0; i < mask->GetNumberOfPoints(); ++i) m[i] = (i % kX) > kX / 2 ? 1 : 0;
      table->SetNumberOfTableValues(2);
      // Entry 0 is fully transparent and entry 1 is red at half opacity.
      table->SetTableValue(0, 0, 0, 0, 0);
      table->SetTableValue(1, 1, 0, 0, 0.5);
      view->SetMaskImage(mask, table);
    }
    // The first render happens here so that one-time window and pipeline setup stays out of the
    // timed loops.
    window->Render();
  }
  // Members are destroyed in reverse order, so the scene lets go of the view before the
  // interactor, renderer and window it was given.
  vtkNew<vtkRenderWindow> window;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkRenderWindowInteractor> interactor;
  vtkNew<vtkViewImage2D> view;
  vtkNew<vtkLookupTable> table;
  vtkSmartPointer<vtkImageData> image, mask;
};

// Plain VTK: the window/level map and an image actor showing one slice.
struct PlainScene
{
  PlainScene()
  {
    window->SetSize(kSize, kSize);
    window->AddRenderer(renderer);
    image = examImage();
    map->SetInputData(image);
    map->SetWindow(1000);
    map->SetLevel(500);
    actor->GetMapper()->SetInputConnection(map->GetOutputPort());
    // Equal z bounds select a single axial slice, here slice 90.
    actor->SetDisplayExtent(0, kX - 1, 0, kY - 1, kZ / 2, kZ / 2);
    renderer->AddActor(actor);
    // The camera is fitted to the bounds of the visible props, so the actor must already be in the
    // renderer with its extent set.
    renderer->ResetCamera();
    window->Render();
  }
  vtkNew<vtkRenderWindow> window;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkImageMapToWindowLevelColors> map;
  vtkNew<vtkImageActor> actor;
  vtkSmartPointer<vtkImageData> image;
};

void BM_View_WindowLevelFrame(benchmark::State& state)
{
  if (!haveDisplay(state)) return;
  ViewScene scene(state.range(0) != 0);
  double w = 1000;
  for (auto _ : state)
  {
    // The scene starts at 1000, so the frames use 1010, 1000, 1010 and so on. No frame repeats the
    // previous width, which could let the work be skipped.
    w = w == 1000 ? 1010 : 1000;
    scene.view->SyncSetWindow(w);
    scene.view->Render();
  }
  state.SetLabel(state.range(0) ? "with mask" : "no mask");
}

// It takes the same mask argument as the other view benchmarks, so each one has a baseline with
// the same overlay.
void BM_View_BareRender(benchmark::State& state)
{
  if (!haveDisplay(state)) return;
  ViewScene scene(state.range(0) != 0);
  for (auto _ : state) scene.view->Render();
  state.SetLabel(state.range(0) ? "with mask" : "no mask");
}

void BM_View_WheelSliceStep(benchmark::State& state)
{
  if (!haveDisplay(state)) return;
  ViewScene scene(state.range(0) != 0);
  int slice = kZ / 2;
  for (auto _ : state)
  {
    // Alternates between slices 91 and 90, so consecutive iterations always ask for different
    // slices.
    slice = slice == kZ / 2 ? kZ / 2 + 1 : kZ / 2;
    scene.view->SyncSetSlice(vtkViewImage::AXIAL, slice);
    scene.view->Render();
  }
  state.SetLabel(state.range(0) ? "with mask" : "no mask");
}

void BM_Vtk_WindowLevelFrame(benchmark::State& state)
{
  if (!haveDisplay(state)) return;
  PlainScene scene;
  double w = 1000;
  for (auto _ : state)
  {
    w = w == 1000 ? 1010 : 1000;
    // A changed width marks the map as modified, so the next render recomputes the slice's
    // colours.
    scene.map->SetWindow(w);
    scene.window->Render();
  }
}

void BM_Vtk_BareRender(benchmark::State& state)
{
  if (!haveDisplay(state)) return;
  PlainScene scene;
  // Nothing in the pipeline changes between frames, so the colours already mapped are reused and
  // only drawing is timed.
  for (auto _ : state) scene.window->Render();
}

void BM_Vtk_WheelSliceStep(benchmark::State& state)
{
  if (!haveDisplay(state)) return;
  PlainScene scene;
  int slice = kZ / 2;
  for (auto _ : state)
  {
    slice = slice == kZ / 2 ? kZ / 2 + 1 : kZ / 2;
    // Only the displayed slice moves; the camera stays as the constructor fitted it.
    scene.actor->SetDisplayExtent(0, kX - 1, 0, kY - 1, slice, slice);
    scene.window->Render();
  }
}
} // namespace

// Argument 0 runs without the mask and 1 with it. The plain VTK scene has no mask, so its
// counterpart is the run with argument 0.
BENCHMARK(BM_View_WindowLevelFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtk_WindowLevelFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_View_BareRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtk_BareRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_View_WheelSliceStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtk_WheelSliceStep)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
