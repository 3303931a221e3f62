// The comparison module's work on a pair of 181 x 217 x 181 images, each
// beside its ITK or VTK equivalent in the same run:
//   CompareSeg (objects of both lesion masks, detection and delineation)
//     beside itk::ConnectedComponentImageFilter on both masks plus
//     itk::LabelOverlapMeasuresImageFilter;
//   ComputeDiff beside itk::AbsoluteValueDifferenceImageFilter;
//   one fusion frame (opacity, update, render of one slice) beside
//     vtkImageBlend of the same pair with the same render.
// The lesion masks are the phantom generator's lesion labels; the compared
// mask is the reference moved by one voxel.  The fusion frames need an X
// display (run under xvfb-run).
#include "tarn/SegmentationComparison.h"
#include "tools/phantom/Head.h"
#include "vox/Kestrane.h"
#include "vox/KestraneToVTKImageData.h"
#include "vtkVisuManagement/vtkImageFuse.h"

#include <benchmark/benchmark.h>

#include <itkAbsoluteValueDifferenceImageFilter.h>
#include <itkConnectedComponentImageFilter.h>
#include <itkImage.h>
#include <itkLabelOverlapMeasuresImageFilter.h>

#include <vtkImageBlend.h>
#include <vtkImageData.h>
#include <vtkImageSlice.h>
#include <vtkImageSliceMapper.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <memory>

namespace {

// Times the comparison computations and the fused display on one shared phantom pair, next to
// toolkit filters fed with the same voxels. pair() builds the masks and images once and hands them
// out as const; toItk and vtkCopy then copy them into the form each library needs. These copies,
// and the first render of each window, are done before the timed loops. The loops therefore hold
// just the computation, or the opacity change with its update and render.
constexpr int kX = 181, kY = 217, kZ = 181;

struct Pair {
  vox::Kestrane reference{kX, kY, kZ, vox::WT_UNSIGNED_CHAR};
  vox::Kestrane compared{kX, kY, kZ, vox::WT_UNSIGNED_CHAR};
  vox::Kestrane image1{kX, kY, kZ, vox::WT_FLOAT};
  vox::Kestrane image2{kX, kY, kZ, vox::WT_FLOAT};
};

const Pair& pair()
{
  static std::unique_ptr<Pair> made = [] {
    auto p = std::make_unique<Pair>();
    phantom::Grid grid;
    grid.nx = kX;
    grid.ny = kY;
    grid.nz = kZ;
    phantom::TissueFractions fractions = phantom::analyticHead(grid);
    phantom::LesionOptions options;
    options.count = 12;
    const phantom::LesionTruth truth = phantom::addLesions(fractions, options);
    auto* reference = static_cast<unsigned char*>(p->reference.data);
    auto* compared = static_cast<unsigned char*>(p->compared.data);
    auto* image1 = static_cast<float*>(p->image1.data);
    auto* image2 = static_cast<float*>(p->image2.data);
    for (int z = 0; z < kZ; ++z)
      for (int y = 0; y < kY; ++y)
        for (int x = 0; x < kX; ++x) {
          const size_t i = grid.index(x, y, z);
          // The lesion labels are collapsed to 0 and 1, so both masks carry the single label 1
          // that the overlap filter is asked about later.
          reference[i] = truth.labels[i] ? 1 : 0;
          // The mask moves one voxel towards higher x: a lesion covering x 10 to 14 covers 11 to
          // 15 here, and 4 of its 5 voxels still overlap. The test x > 0 comes first because the
          // first column has no left neighbour.
          compared[i] = x > 0 && truth.labels[grid.index(x - 1, y, z)] ? 1 : 0;
          image1[i] = static_cast<float>(500.0 + 300.0 * std::sin(x / 7.0) * std::cos(y / 9.0));
          // The second image departs from the first by at most 1, on values between 200 and 800,
          // and the difference varies along z alone.
          image2[i] = image1[i] + static_cast<float>(std::sin(z / 5.0));
        }
    return p;
  }();
  return *made;
}

using MaskType = itk::Image<unsigned char, 3>;
using LabelType = itk::Image<unsigned short, 3>;
using FloatType = itk::Image<float, 3>;

// T must be the type the voxels are stored in, since the data pointer is cast without a check. The
// spacing stays at ITK's default of 1, and the result owns its own buffer.
template <typename TImage, typename T>
typename TImage::Pointer toItk(const vox::Kestrane& image)
{
  auto result = TImage::New();
  typename TImage::SizeType size = {{image.xdim, image.ydim, image.zdim}};
  result->SetRegions(size);
  result->Allocate();
  std::copy_n(static_cast<const T*>(image.data), image.voxelCount(), result->GetBufferPointer());
  return result;
}

void BM_CompareSeg(benchmark::State& state)
{
  // The factory is set up once outside the loop, so the time covers repeated CompareSeg calls on
  // unchanged inputs.
  tarnLesionSegmentationComparisonFactory factory;
  factory.SetIma1Ori(pair().reference);
  factory.SetIma2Reg(pair().compared);
  for (auto _ : state) benchmark::DoNotOptimize(factory.CompareSeg());
}

void BM_ItkComponentsAndOverlap(benchmark::State& state)
{
  MaskType::Pointer reference = toItk<MaskType, unsigned char>(pair().reference);
  MaskType::Pointer compared = toItk<MaskType, unsigned char>(pair().compared);
  for (auto _ : state) {
    for (MaskType* mask : {reference.GetPointer(), compared.GetPointer()}) {
      // A new filter is made for each mask and iteration, because an ITK filter whose input has
      // not changed would skip its work on a second Update.
      auto components = itk::ConnectedComponentImageFilter<MaskType, LabelType>::New();
      components->SetInput(mask);
      // Voxels touching at an edge or a corner count as connected too, so a voxel has 26
      // neighbours.
      components->FullyConnectedOn();
      components->Update();
      benchmark::DoNotOptimize(components->GetObjectCount());
    }
    auto overlap = itk::LabelOverlapMeasuresImageFilter<MaskType>::New();
    overlap->SetSourceImage(compared);
    overlap->SetTargetImage(reference);
    overlap->Update();
    // With the reference as target, this is the shared part divided by the reference's size: 4 / 5
    // = 0.8 for a run of five voxels moved by one.
    benchmark::DoNotOptimize(overlap->GetTargetOverlap(1));
  }
}

void BM_ComputeDiff(benchmark::State& state)
{
  tarnLesionSegmentationComparisonFactory factory;
  factory.SetIma1Ori(pair().image1);
  factory.SetIma2Reg(pair().image2);
  for (auto _ : state) benchmark::DoNotOptimize(factory.ComputeDiff());
}

void BM_ItkAbsoluteValueDifference(benchmark::State& state)
{
  FloatType::Pointer image1 = toItk<FloatType, float>(pair().image1);
  FloatType::Pointer image2 = toItk<FloatType, float>(pair().image2);
  for (auto _ : state) {
    auto difference = itk::AbsoluteValueDifferenceImageFilter<FloatType, FloatType, FloatType>::New();
    // The inputs are in the opposite order to the factory's, which changes nothing in an absolute
    // difference.
    difference->SetInput1(image2);
    difference->SetInput2(image1);
    difference->Update();
  }
}

// One slice of the blended image in a 512 x 512 window.
struct SliceWindow {
  vtkNew<vtkRenderWindow> window;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkImageSliceMapper> mapper;
  vtkNew<vtkImageSlice> slice;
  explicit SliceWindow(vtkAlgorithmOutput* input)
  {
    window->SetSize(512, 512);
    window->AddRenderer(renderer);
    // The mapper is joined to the filter's output port and not to a finished image, so a later
    // change of opacity reaches the render.
    mapper->SetInputConnection(input);
    mapper->SetSliceNumber(kZ / 2);
    slice->SetMapper(mapper);
    renderer->AddViewProp(slice);
    // The camera is fitted to the props in the scene, so this has to follow AddViewProp.
    renderer->ResetCamera();
  }
};

vtkSmartPointer<vtkImageData> vtkCopy(const vox::Kestrane& image)
{
  tarn::KestraneToVTKImageData bridge;
  bridge.SetInput(const_cast<vox::Kestrane*>(&image));
  bridge.Update();
  auto copy = vtkSmartPointer<vtkImageData>::New();
  // The bridge is a local and ends with this function; the deep copy gives the caller voxels that
  // outlive it.
  copy->DeepCopy(bridge.GetOutput());
  copy->SetOrigin(0, 0, 0);
  return copy;
}

void BM_FusionFrame(benchmark::State& state)
{
  vtkSmartPointer<vtkImageData> image1 = vtkCopy(pair().image1), image2 = vtkCopy(pair().image2);
  vtkNew<vtkImageFuse> fuse;
  fuse->SetInput(0, image1);
  fuse->SetInput(1, image2);
  fuse->SetFuseMode(1);
  fuse->Update();
  SliceWindow view(fuse->GetOutputPort());
  view.window->Render();
  int position = 0;
  for (auto _ : state) {
    // The opacity steps through 0, 0.01 up to 0.99 and starts again, so position 250 gives 0.5. A
    // new value on each frame forces the fusion to be computed again and not served from the last
    // result.
    fuse->SetBlendAlpha((position++ % 100) / 100.0);
    fuse->UpdateInformation();
    fuse->Update();
    view.window->Render();
  }
}

void BM_VtkImageBlendFrame(benchmark::State& state)
{
  vtkSmartPointer<vtkImageData> image1 = vtkCopy(pair().image1), image2 = vtkCopy(pair().image2);
  vtkNew<vtkImageBlend> blend;
  blend->AddInputData(image1);
  blend->AddInputData(image2);
  blend->Update();
  SliceWindow view(blend->GetOutputPort());
  view.window->Render();
  int position = 0;
  for (auto _ : state) {
    // Index 1 is the second input, the one laid over the first; it follows the same opacity steps
    // as the fusion frames.
    blend->SetOpacity(1, (position++ % 100) / 100.0);
    blend->Update();
    view.window->Render();
  }
}

BENCHMARK(BM_CompareSeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItkComponentsAndOverlap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItkAbsoluteValueDifference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FusionFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkImageBlendFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
