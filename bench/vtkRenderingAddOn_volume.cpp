// One volume frame of the 3-D view (mode 0, cropping box placed on the
// image) beside VTK's fixed-point and GPU ray casters drawing the same image
// with the same property, sampling and cropping in a window of the same
// size.  Each frame turns the camera by one degree so that nothing is
// reused.  Run under xvfb-run.
#include "vtkRenderingAddOn/vtkViewImage3D.h"

#include <benchmark/benchmark.h>
#include <vtkCamera.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkGPUVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkVolume.h>
#include <vtkVolumeMapper.h>
#include <vtkVolumeProperty.h>

#include <cmath>
#include <cstdint>

namespace
{
// 256 x 256 x 180 shorts: a head-like ellipsoid of textured grey values.
vtkSmartPointer<vtkImageData> head()
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(256, 256, 180);
  image->SetSpacing(0.9375, 0.9375, 1.0);
  image->AllocateScalars(VTK_SHORT, 1);
  auto* p = static_cast<int16_t*>(image->GetScalarPointer());
  for (int k = 0; k < 180; ++k)
    for (int j = 0; j < 256; ++j)
      for (int i = 0; i < 256; ++i)
      {
        const double x = (i - 128) / 100.0, y = (j - 128) / 120.0, z = (k - 90) / 80.0;
        const double r = x * x + y * y + z * z;
        const double texture = 150.0 * std::sin(i * 0.3) * std::cos(j * 0.2 + k * 0.1);
        *p++ = static_cast<int16_t>(r < 1.0 ? 600.0 + 300.0 * (1.0 - r) + texture : 0.0);
      }
  return image;
}

vtkImageData* sharedImage()
{
  static vtkSmartPointer<vtkImageData> image = head();
  return image;
}

void frames(benchmark::State& state, vtkRenderWindow* window, vtkRenderer* renderer)
{
  window->Render();
  for (auto _ : state)
  {
    renderer->GetActiveCamera()->Azimuth(1.0);
    window->Render();
  }
}

struct ViewScene
{
  ViewScene()
  {
    window->SetSize(400, 400);
    window->SetMultiSamples(0);
    interactor->SetRenderWindow(window);
    view->SetRenderWindow(window);
    view->SetRenderer(renderer);
    window->Render();
    view->SetImage(sharedImage());
    view->SetWindow(800);
    view->SetLevel(700);
    view->SetRenderingModeToVolume();
  }
  vtkNew<vtkRenderWindow> window;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkRenderWindowInteractor> interactor;
  vtkNew<vtkViewImage3D> view;
};

void BM_ViewImage3DVolumeFrame(benchmark::State& state)
{
  ViewScene scene;
  frames(state, scene.window, scene.renderer);
}

// A bare VTK volume with the view's property and cropping.
template <typename Mapper>
void BM_VtkVolumeFrame(benchmark::State& state)
{
  ViewScene reference; // only for the property and the cropping planes
  vtkNew<vtkRenderWindow> window;
  window->SetSize(400, 400);
  window->SetMultiSamples(0);
  vtkNew<vtkRenderer> renderer;
  renderer->SetBackground(0.9, 0.9, 0.9);
  window->AddRenderer(renderer);
  vtkNew<Mapper> mapper;
  mapper->SetInputData(sharedImage());
  mapper->SetSampleDistance(0.5);
  mapper->CroppingOn();
  mapper->SetCroppingRegionFlags(0x7ffdfff);
  mapper->SetCroppingRegionPlanes(reference.view->GetVolumeMapper()->GetCroppingRegionPlanes());
  vtkNew<vtkVolume> volume;
  volume->SetMapper(mapper);
  volume->SetProperty(reference.view->GetVolumeProperty());
  renderer->AddVolume(volume);
  renderer->ResetCamera();
  frames(state, window, renderer);
}
} // namespace

BENCHMARK(BM_ViewImage3DVolumeFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_VtkVolumeFrame, vtkFixedPointVolumeRayCastMapper)
  ->Unit(benchmark::kMillisecond)
  ->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_VtkVolumeFrame, vtkGPUVolumeRayCastMapper)
  ->Unit(benchmark::kMillisecond)
  ->MinTime(2.0);

BENCHMARK_MAIN();
