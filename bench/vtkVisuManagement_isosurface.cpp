// Surfaces of 20 lesion-sized labels in a 256 x 256 x 180 mask:
// vtkIsosurfaceManager::GenerateData beside VTK's discrete flying edges with
// windowed-sinc smoothing (20 iterations) over the same labels.
#include "vtkVisuManagement/vtkIsosurfaceManager.h"

#include <benchmark/benchmark.h>
#include <vtkDiscreteFlyingEdges3D.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkWindowedSincPolyDataFilter.h>

#include <cstdint>
#include <random>

namespace
{
// Serves both as the number of balls drawn and as the last contour value, so mask and contours
// stay in step; labels are stored in uint8_t, which caps it at 255.
const int kLabels = 20;

// Draws one solid ball per label on a zero background. The fixed seed repeats the same mask from
// run to run with the same standard library, and where balls overlap the later label overwrites
// the earlier.
vtkSmartPointer<vtkImageData> lesionMask()
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(256, 256, 180);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
  auto* p = static_cast<uint8_t*>(image->GetScalarPointer());
  std::fill(p, p + 256 * 256 * 180, 0);
  std::mt19937 random(7);
  // These ranges keep the balls inside the image without a bounds test below: with the largest
  // radius, 7, x and y stay in 23..232 and z in 23..157.
  std::uniform_int_distribution<int> cx(30, 225), cz(30, 150), radius(2, 7);
  for (int label = 1; label <= kLabels; ++label)
  {
    const int x0 = cx(random), y0 = cx(random), z0 = cz(random), r = radius(random);
    for (int k = z0 - r; k <= z0 + r; ++k)
      for (int j = y0 - r; j <= y0 + r; ++j)
        for (int i = x0 - r; i <= x0 + r; ++i)
        {
          const int d = (i - x0) * (i - x0) + (j - y0) * (j - y0) + (k - z0) * (k - z0);
          // With r = 2 the offset (1, 1, 1) has d = 3 and is filled, while (2, 1, 0) has d = 5 and
          // is not.
          if (d <= r * r) p[(static_cast<size_t>(k) * 256 + j) * 256 + i] = static_cast<uint8_t>(label);
        }
  }
  return image;
}

// The static pointer keeps the mask alive for both benchmarks, which first call this before their
// timed loops, so drawing it is not timed.
vtkImageData* sharedMask()
{
  static vtkSmartPointer<vtkImageData> mask = lesionMask();
  return mask;
}

void BM_IsosurfaceManagerGenerateData(benchmark::State& state)
{
  vtkNew<vtkRenderWindow> window;
  vtkNew<vtkRenderer> renderer;
  window->AddRenderer(renderer);
  vtkNew<vtkRenderWindowInteractor> interactor;
  interactor->SetRenderWindow(window);
  vtkNew<vtkIsosurfaceManager> manager;
  manager->SetRenderWindowInteractor(interactor);
  manager->SetInput(sharedMask());
  for (auto _ : state)
  {
    // Gives the mask a newer modification time, so that work keyed to that time is not skipped on
    // a repeated pass.
    sharedMask()->Modified();
    manager->GenerateData();
  }
  state.counters["surfaces"] = static_cast<double>(manager->GetLabels().size());
}

void BM_VtkDiscreteFlyingEdgesWindowedSinc(benchmark::State& state)
{
  vtkNew<vtkDiscreteFlyingEdges3D> contour;
  contour->SetInputData(sharedMask());
  // Twenty values spread evenly from 1 to 20 are the whole numbers 1, 2, ... 20, one contour per
  // label.
  contour->GenerateValues(kLabels, 1, kLabels);
  contour->ComputeScalarsOn();
  vtkNew<vtkWindowedSincPolyDataFilter> smoother;
  smoother->SetInputConnection(contour->GetOutputPort());
  smoother->SetNumberOfIterations(20);
  for (auto _ : state)
  {
    // Without this the second Update would find the pipeline up to date and do nothing; a modified
    // contour filter reruns itself and the smoother after it.
    contour->Modified();
    smoother->Update();
    benchmark::DoNotOptimize(smoother->GetOutput()->GetNumberOfPoints());
  }
}
} // namespace

BENCHMARK(BM_IsosurfaceManagerGenerateData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkDiscreteFlyingEdgesWindowedSinc)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
