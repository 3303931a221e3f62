// The lesion editor's ROI commands in a real window (the program's main
// frame with the editor, one 256 x 256 x 60 unsigned 16-bit image of
// 0.9375 x 0.9375 x 2.5 mm open, its thumbnail pressed, a paint mask of 300
// ball-shaped lesions over 6 labels), each beside ITK and VTK in the same
// run:
//  - "Validate" and "Add" (the paint mask into the ROI entry) and their
//    render of the big view, "Reload" (the entry back as the paint mask,
//    rendered) and "Reset" (an empty paint mask on the big view and the
//    item, both rendered), beside itk::MaskImageFilter over the same image
//    and mask plus one render of a plain VTK window of the big view's size;
//  - "Auto Seg" from a voxel of a bright 565-voxel lesion (radius 6 voxels, 5 slices) (the region
//    grown, shown and rendered), beside itk::ConfidenceConnectedImageFilter
//    from the same seed (multiplier 2.5, one iteration, radius 1).
// Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" ./bench_LesionSegmentationEditor_roi
#include "bench/support/WindowBenchmarkMain.h"
#include "app/wxMainFrame.h"
#include "modules/LesionSegmentationEditor/RoiManager.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorInteractor.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorModule.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "app/TabNotebook.h"
#include "vox/Kestrane.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <benchmark/benchmark.h>

#include <itkConfidenceConnectedImageFilter.h>
#include <itkImage.h>
#include <itkMaskImageFilter.h>

#include <vtkImageData.h>
#include <vtkImageProperty.h>
#include <vtkImageSlice.h>
#include <vtkImageSliceMapper.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <random>

namespace {

constexpr unsigned X = 256, Y = 256, Z = 60;
constexpr float VX = 0.9375f, VY = 0.9375f, VZ = 2.5f;
constexpr int SeedX = 128, SeedY = 128, SeedZ = 30;
constexpr size_t Voxels = size_t(X) * Y * Z;

bool inLesion(int x, int y, int z)
{
  const int dx = x - SeedX, dy = y - SeedY, dz = z - SeedZ;
  return dx * dx + dy * dy <= 36 && dz >= -2 && dz <= 2;
}

// A ramp with the bright lesion around the seed, under +-20 of noise.
const vox::Kestrane& brainImage()
{
  static const vox::Kestrane* image = [] {
    auto* k = new vox::Kestrane(X, Y, Z, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, VX, VY, VZ);
    auto* v = static_cast<unsigned short*>(k->data);
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (unsigned z = 0; z < Z; ++z)
      for (unsigned y = 0; y < Y; ++y)
        for (unsigned x = 0; x < X; ++x)
          v[(size_t(z) * Y + y) * X + x] = static_cast<unsigned short>(
              (inLesion(int(x), int(y), int(z)) ? 1000 : 300 + int(x + y + z) / 4) + noise(gen));
    return k;
  }();
  return *image;
}

// 300 balls of labels 1 to 6.
const std::vector<unsigned char>& lesionLabels()
{
  static const std::vector<unsigned char> labels = [] {
    std::vector<unsigned char> v(Voxels, 0);
    std::mt19937 gen(59);
    for (int lesion = 0; lesion < 300; ++lesion) {
      const int cx = 12 + gen() % 232, cy = 12 + gen() % 232, cz = 4 + gen() % 52;
      const int r = 1 + gen() % 4;
      for (int z = cz - r / 2; z <= cz + r / 2; ++z)
        for (int y = cy - r; y <= cy + r; ++y)
          for (int x = cx - r; x <= cx + r; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + 4 * (z - cz) * (z - cz) <= r * r)
              v[(size_t(z) * Y + y) * X + x] = static_cast<unsigned char>(1 + lesion % 6);
    }
    return v;
  }();
  return labels;
}

vtkSmartPointer<vtkImageData> newMask(const std::vector<unsigned char>& labels)
{
  auto mask = vtkSmartPointer<vtkImageData>::New();
  mask->SetDimensions(X, Y, Z);
  mask->SetSpacing(VX, VY, VZ);
  mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
  std::memcpy(mask->GetScalarPointer(), labels.data(), Voxels);
  return mask;
}

void pump(int rounds)
{
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
  }
}

bool waitForPaint(wxVTKRenderWindowInteractor* window)
{
  for (int i = 0; i < 4000 && !window->GetBoundHandle(); ++i) {
    wxTheApp->Yield(true);
    if (i > 100) wxMilliSleep(1);
  }
  return window->GetBoundHandle() != nullptr;
}

// The program's main frame with the editor, the image open on its page and
// its thumbnail pressed on the "Delineation" page.
struct Editor {
  Editor()
  {
    frame = new wxMainFrame(nullptr, wxID_ANY, "Welcome to Lumivex", wxPoint(0, 0), wxSize(1200, 900));
    auto* module = static_cast<wxLesionSegmentationEditorModule*>(CreateLesionSegmentationEditorModule(
        frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "Lesion Segmentation Edition"));
    frame->AddModule(module);
    frame->SetActiveModule(0);
    frame->SetSize(1200, 900);
    frame->Show();
    module->Activate();
    editor = module->GetInteractor();
    pump(20);
    vox::Kestrane image(brainImage());
    vtkImageData* display = wxLesionSegmentationEditorInteractor::NewDisplayCopy(image);
    editor->AcceptImage(image, display, "P1_20080115_FST2");
    display->Delete();
    editor->GetTabNotebook()->SetSelection(0);
    pump(20);
    wxToggleButton* toggle = editor->GetThumbnail()->GetItem(0)->GetToggle();
    toggle->SetValue(true);
    wxCommandEvent pressed(wxEVT_TOGGLEBUTTON, toggle->GetId());
    pressed.SetEventObject(toggle);
    pressed.SetInt(1);
    toggle->ProcessWindowEvent(pressed);
    big = editor->GetThumbnail()->GetBigView();
    ready = waitForPaint(editor->GetThumbnail()->GetBigWindow()) &&
            waitForPaint(editor->GetThumbnail()->GetItem(0)->GetRenderWindowInteractor());
    paintLesions();
    big->Render();
  }
  ~Editor()
  {
    frame->Destroy();
    pump(8);
  }
  void paintLesions() { big->SyncSetMaskImage(newMask(lesionLabels()), big->GetLUT()); }
  void tool(int id)
  {
    wxCommandEvent event(wxEVT_TOOL, id);
    event.SetEventObject(editor);
    editor->ProcessWindowEvent(event);
  }
  size_t entryVoxels(unsigned char label) const
  {
    const auto* v = static_cast<const unsigned char*>(editor->GetRoiManager()->GetRoi(0)->labelVolume()->data);
    return static_cast<size_t>(std::count(v, v + Voxels, label));
  }
  size_t maskVoxels() const
  {
    vtkImageData* mask = big->GetMaskImage();
    if (!mask) return 0;
    const auto* v = static_cast<const unsigned char*>(mask->GetScalarPointer());
    return Voxels - static_cast<size_t>(std::count(v, v + Voxels, 0));
  }

  wxMainFrame* frame = nullptr;
  wxLesionSegmentationEditorInteractor* editor = nullptr;
  vtkViewImage2DWithTracer* big = nullptr;
  bool ready = false;
};

Editor* editorOnce()
{
  static Editor* editor = new Editor;
  return editor;
}

using Frame = wxLesionSegmentationEditorMainFrame;

void runTool(benchmark::State& state, int id, bool renderAfter)
{
  Editor& e = *editorOnce();
  if (!e.ready) {
    state.SkipWithError("the editor's views were never painted");
    return;
  }
  e.paintLesions();
  e.tool(Frame::ValidateId);
  for (auto _ : state) {
    e.tool(id);
    if (renderAfter) e.big->Render();
  }
  state.counters["mask_voxels"] = static_cast<double>(e.maskVoxels());
  state.counters["entry_label1"] = static_cast<double>(e.entryVoxels(1));
}

void BM_Editor_Validate(benchmark::State& state) { runTool(state, Frame::ValidateId, true); }
void BM_Editor_Add(benchmark::State& state) { runTool(state, Frame::AddId, true); }
void BM_Editor_Reload(benchmark::State& state) { runTool(state, Frame::ReloadId, false); }
void BM_Editor_Reset(benchmark::State& state) { runTool(state, Frame::ResetId, false); }

using ItkImage = itk::Image<unsigned short, 3>;
using ItkMask = itk::Image<unsigned char, 3>;

template <class Image>
typename Image::Pointer itkImageOf(const void* voxels, size_t bytes)
{
  auto image = Image::New();
  typename Image::RegionType region;
  region.SetSize({{X, Y, Z}});
  image->SetRegions(region);
  const double spacing[3] = {VX, VY, VZ};
  image->SetSpacing(spacing);
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), voxels, bytes);
  return image;
}

// A plain VTK window the size of the big view, showing the middle slice.
struct PlainSliceWindow {
  PlainSliceWindow(vtkImageData* image, const int* size)
  {
    mapper->SetInputData(image);
    mapper->SetOrientationToZ();
    mapper->SetSliceNumber(Z / 2);
    slice->SetMapper(mapper);
    slice->GetProperty()->SetColorWindow(1000);
    slice->GetProperty()->SetColorLevel(500);
    renderer->AddViewProp(slice);
    window->AddRenderer(renderer);
    window->SetSize(size[0], size[1]);
    renderer->ResetCamera();
    window->Render();
  }
  vtkNew<vtkImageSliceMapper> mapper;
  vtkNew<vtkImageSlice> slice;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkRenderWindow> window;
};

void BM_Itk_MaskImageFilterAndVtkRender(benchmark::State& state)
{
  Editor& e = *editorOnce();  // the same screen load: the editor stays open
  auto image = itkImageOf<ItkImage>(brainImage().data, Voxels * sizeof(unsigned short));
  auto mask = itkImageOf<ItkMask>(lesionLabels().data(), Voxels);
  auto filter = itk::MaskImageFilter<ItkImage, ItkMask, ItkImage>::New();
  filter->SetInput(image);
  filter->SetMaskImage(mask);
  vtkSmartPointer<vtkImageData> display = newMask(lesionLabels());
  PlainSliceWindow plain(display, e.big->GetRenderWindow()->GetSize());
  int step = 0;
  for (auto _ : state) {
    mask->Modified();
    filter->Update();
    plain.slice->GetProperty()->SetColorWindow(step++ % 2 ? 990 : 1010);
    plain.window->Render();
  }
  const unsigned short* out = filter->GetOutput()->GetBufferPointer();
  state.counters["mask_voxels"] = static_cast<double>(Voxels - static_cast<size_t>(std::count(out, out + Voxels, 0)));
}

void BM_Editor_AutoSeg(benchmark::State& state)
{
  Editor& e = *editorOnce();
  if (!e.ready) {
    state.SkipWithError("the editor's views were never painted");
    return;
  }
  e.big->SetCurrentLabel(1);
  e.big->SetCurrentPoint(SeedX * VX, SeedY * VY, SeedZ * VZ);
  for (auto _ : state) e.tool(Frame::AutoSegId);
  state.counters["grown_voxels"] = static_cast<double>(e.maskVoxels());
}

void BM_Itk_ConfidenceConnected(benchmark::State& state)
{
  auto image = itkImageOf<ItkImage>(brainImage().data, Voxels * sizeof(unsigned short));
  auto filter = itk::ConfidenceConnectedImageFilter<ItkImage, ItkMask>::New();
  filter->SetInput(image);
  filter->SetSeed({{SeedX, SeedY, SeedZ}});
  filter->SetMultiplier(2.5);
  filter->SetNumberOfIterations(1);
  filter->SetInitialNeighborhoodRadius(1);
  filter->SetReplaceValue(1);
  for (auto _ : state) {
    image->Modified();
    filter->Update();
  }
  const unsigned char* out = filter->GetOutput()->GetBufferPointer();
  state.counters["grown_voxels"] = static_cast<double>(std::count(out, out + Voxels, 1));
}

BENCHMARK(BM_Editor_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Editor_Add)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Editor_Reload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Editor_Reset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Itk_MaskImageFilterAndVtkRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Editor_AutoSeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Itk_ConfidenceConnected)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  return benchsupport::runWindowBenchmarks(argc, argv, [] { delete editorOnce(); });
}
