// The lesion editor's "Delineation" page in a real window (256 x 256 x 60
// unsigned 16-bit images), each step beside plain VTK in the same run:
//  - adding the tenth thumbnail (its panel, toggle, render window and view,
//    up to its first frame) beside one new vtkRenderWindow showing the
//    image's middle slice through vtkImageSliceMapper;
//  - a toggle's hand-over to the big view (image, mask, window, level, point
//    and the big view's render) beside one vtkImageSliceMapper render of a
//    window of the big view's size;
//  - filling a traced contour (a 64-gon of radius 40 voxels) into the mask
//    and rendering the big view and the pressed item, beside
//    vtkPolyDataToImageStencil + vtkImageStencilToImage filling the same
//    contour over the volume plus the same two renders.
// Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" ./bench_LesionSegmentationEditor_thumbnail
#include "bench/support/WindowBenchmarkMain.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <benchmark/benchmark.h>

#include <vtkCellArray.h>
#include <vtkImageData.h>
#include <vtkImageProperty.h>
#include <vtkImageSlice.h>
#include <vtkImageSliceMapper.h>
#include <vtkImageStencilToImage.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataToImageStencil.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>

#include <cmath>
#include <iostream>

namespace {

constexpr int X = 256, Y = 256, Z = 60;
constexpr double Spacing[3] = {0.9375, 0.9375, 2.5};

vtkSmartPointer<vtkImageData> brainSizedImage()
{
  static vtkSmartPointer<vtkImageData> image;
  if (image) return image;
  image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(X, Y, Z);
  image->SetSpacing(Spacing[0], Spacing[1], Spacing[2]);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* p = static_cast<unsigned short*>(image->GetScalarPointer());
  for (int k = 0; k < Z; ++k)
    for (int j = 0; j < Y; ++j)
      for (int i = 0; i < X; ++i) *p++ = static_cast<unsigned short>((i * 7 + j * 3 + k * 5) % 1000);
  return image;
}

void yieldFor(int rounds)
{
  for (int i = 0; i < rounds; ++i) wxTheApp->Yield(true);
}

// Yields until the render host has been painted once (bound to its window).
bool waitForPaint(wxVTKRenderWindowInteractor* window)
{
  for (int i = 0; i < 4000 && !window->GetBoundHandle(); ++i) {
    wxTheApp->Yield(true);
    if (i > 100) wxMilliSleep(1);
  }
  return window->GetBoundHandle() != nullptr;
}

// The page in a frame of its own, as the editor lays it out.
struct Page {
  Page()
  {
    frame = new wxFrame(nullptr, wxID_ANY, "Delineation", wxPoint(0, 0), wxDefaultSize);
    thumbnail = new wxLesionSegmentationEditorThumbnail(frame);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(thumbnail, 1, wxEXPAND);
    frame->SetSizer(box);
    frame->SetClientSize(1200, 800);
    frame->Show();
    waitForPaint(thumbnail->GetBigWindow());
  }
  ~Page()
  {
    frame->Destroy();
    yieldFor(8);
  }
  bool add(int count)
  {
    for (int i = 0; i < count; ++i) {
      thumbnail->AddImage(brainSizedImage(), wxString::Format("image%d", thumbnail->GetNumberOfItems()));
      if (!waitForPaint(thumbnail->GetItems().back()->GetRenderWindowInteractor())) return false;
    }
    return true;
  }
  void press(int index)
  {
    wxToggleButton* toggle = thumbnail->GetItem(index)->GetToggle();
    toggle->SetValue(true);
    wxCommandEvent event(wxEVT_TOGGLEBUTTON, toggle->GetId());
    event.SetEventObject(toggle);
    event.SetInt(1);
    toggle->ProcessWindowEvent(event);
  }
  wxFrame* frame = nullptr;
  wxLesionSegmentationEditorThumbnail* thumbnail = nullptr;
};

// A plain VTK window showing the middle axial slice at the given size.
struct PlainSliceWindow {
  explicit PlainSliceWindow(int width, int height)
  {
    mapper->SetInputData(brainSizedImage());
    mapper->SetOrientationToZ();
    mapper->SetSliceNumber(Z / 2);
    slice->SetMapper(mapper);
    slice->GetProperty()->SetColorWindow(1000);
    slice->GetProperty()->SetColorLevel(500);
    renderer->AddViewProp(slice);
    renderer->SetBackground(0, 0, 0);
    window->AddRenderer(renderer);
    window->SetSize(width, height);
    renderer->ResetCamera();
  }
  vtkNew<vtkImageSliceMapper> mapper;
  vtkNew<vtkImageSlice> slice;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkRenderWindow> window;
};

void BM_Thumbnail_AddTenthItem(benchmark::State& state)
{
  Page page;
  if (!page.add(9)) {
    state.SkipWithError("a thumbnail was never painted");
    return;
  }
  for (auto _ : state) {
    page.thumbnail->AddImage(brainSizedImage(), "image9");
    wxToBigView* item = page.thumbnail->GetItems().back();
    waitForPaint(item->GetRenderWindowInteractor());
    item->GetView()->Render();
    state.PauseTiming();
    page.thumbnail->RemoveImage(page.thumbnail->GetNumberOfItems() - 1);
    yieldFor(4);
    state.ResumeTiming();
  }
}

void BM_Vtk_NewSliceWindow(benchmark::State& state)
{
  for (auto _ : state) {
    auto* plain = new PlainSliceWindow(280, 280);
    plain->window->Render();
    state.PauseTiming();
    delete plain;
    state.ResumeTiming();
  }
}

void BM_Thumbnail_ToggleHandOver(benchmark::State& state)
{
  Page page;
  if (!page.add(10)) {
    state.SkipWithError("a thumbnail was never painted");
    return;
  }
  int step = 0;
  for (auto _ : state) page.press(step++ % 2);
  state.counters["pressed"] = page.thumbnail->GetPressedItem();
}

void BM_Vtk_SliceMapperRender(benchmark::State& state)
{
  Page page;  // the same screen load: the page's windows stay open
  const int* size = page.thumbnail->GetBigWindow()->GetRenderWindow()->GetSize();
  PlainSliceWindow plain(size[0], size[1]);
  plain.window->Render();
  int step = 0;
  for (auto _ : state) {
    plain.slice->GetProperty()->SetColorWindow(step++ % 2 ? 990 : 1010);
    plain.window->Render();
  }
}

// A closed 64-gon of radius 40 voxels around the middle of the slice at z.
void circle(vtkPolyData* contour, double z)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> lines;
  const int n = 64;
  const double cx = X / 2 * Spacing[0], cy = Y / 2 * Spacing[1], r = 40 * Spacing[0];
  lines->InsertNextCell(n + 1);
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    lines->InsertCellPoint(points->InsertNextPoint(cx + r * std::cos(a), cy + r * std::sin(a), z));
  }
  lines->InsertCellPoint(0);
  contour->SetPoints(points);
  contour->SetLines(lines);
}

void BM_Thumbnail_FillContourAndRender(benchmark::State& state)
{
  Page page;
  if (!page.add(2)) {
    state.SkipWithError("a thumbnail was never painted");
    return;
  }
  page.press(1);
  vtkViewImage2DWithTracer* big = page.thumbnail->GetBigView();
  vtkViewImage2D* item = page.thumbnail->GetItem(1)->GetView();
  circle(big->GetTracerCallback()->GetContour(), big->GetCurrentPoint()[2]);
  int step = 0;
  for (auto _ : state) {
    big->SetCurrentLabel(1 + step++ % 2);
    big->PaintContour();
    big->Render();
    item->Render();
  }
  vtkImageData* mask = big->GetMaskImage();
  long long inside = 0;
  if (mask) {
    const auto* m = static_cast<const unsigned char*>(mask->GetScalarPointer());
    for (vtkIdType i = 0; i < mask->GetNumberOfPoints(); ++i) inside += m[i] != 0;
  }
  state.counters["filled_voxels"] = static_cast<double>(inside);
}

void BM_Vtk_StencilFillAndRender(benchmark::State& state)
{
  Page page;
  if (!page.add(2)) {
    state.SkipWithError("a thumbnail was never painted");
    return;
  }
  page.press(1);
  vtkViewImage2DWithTracer* big = page.thumbnail->GetBigView();
  vtkViewImage2D* item = page.thumbnail->GetItem(1)->GetView();
  vtkNew<vtkPolyData> contour;
  circle(contour, big->GetCurrentPoint()[2]);
  vtkImageData* image = brainSizedImage();
  long long inside = 0;
  int step = 0;
  for (auto _ : state) {
    vtkNew<vtkPolyDataToImageStencil> stencil;
    stencil->SetInputData(contour);
    stencil->SetOutputOrigin(image->GetOrigin());
    stencil->SetOutputSpacing(image->GetSpacing());
    stencil->SetOutputWholeExtent(image->GetExtent());
    vtkNew<vtkImageStencilToImage> fill;
    fill->SetInputConnection(stencil->GetOutputPort());
    fill->SetOutputScalarTypeToUnsignedChar();
    fill->SetInsideValue(1 + step++ % 2);
    fill->SetOutsideValue(0);
    fill->Update();
    vtkImageData* mask = fill->GetOutput();
    const auto* m = static_cast<const unsigned char*>(mask->GetScalarPointer());
    inside = 0;
    for (vtkIdType i = 0; i < mask->GetNumberOfPoints(); ++i) inside += m[i] != 0;
    big->Render();
    item->Render();
  }
  state.counters["filled_voxels"] = static_cast<double>(inside);
}

BENCHMARK(BM_Thumbnail_AddTenthItem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtk_NewSliceWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumbnail_ToggleHandOver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtk_SliceMapperRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumbnail_FillContourAndRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vtk_StencilFillAndRender)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  return benchsupport::runWindowBenchmarks(argc, argv);
}
