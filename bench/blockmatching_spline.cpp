// Resampling of a single-plane unsigned 16-bit image through a cubic
// B-spline displacement of 20 x 20 control points with bilinear
// interpolation, side by side with ITK's resampling through its B-spline
// transform (the same 20 x 20 coefficients, linear interpolation), one
// thread each.  Both evaluate a 4 x 4 window of coefficients and one
// bilinear interpolation per pixel; ITK's knots are uniform beyond the
// domain where ours are clamped, so the two displacements (and images) are
// not the same and only the times are compared.
//
//   ./bench_blockmatching_spline --benchmark_counters_tabular=true
#include "blockmatching/TRX_Spline.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <itkBSplineTransform.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMultiThreaderBase.h>
#include <itkResampleImageFilter.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 512;
constexpr int kCtrl = 20;

using ItkImage = itk::Image<uint16_t, 2>;
using ItkSpline = itk::BSplineTransform<double, 2, 3>;

double coefficient(int axis, int i, int j)
{
  return axis == 0 ? 3.0 * std::sin(0.5 * i) * std::cos(0.3 * j)
                   : -2.0 * std::cos(0.4 * i + 0.2 * j);
}

const std::vector<uint16_t> &picture()
{
  static const std::vector<uint16_t> v = [] {
    std::vector<uint16_t> d(size_t(kSize) * kSize);
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> noise(0, 40);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        d[size_t(y) * kSize + x] = static_cast<uint16_t>(
            800 + 600 * std::sin(x / 9.0) * std::cos(y / 13.0) + noise(gen));
    return d;
  }();
  return v;
}

void setPixelCounter(benchmark::State &state)
{
  state.counters["per_pixel"] =
      benchmark::Counter(double(kSize) * kSize * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Reech2D_Spline(benchmark::State &state)
{
  TRX_Image in{}, out{};
  TRX_InitAllocImage(&in, nullptr, kSize, kSize, 1, 1, TRX_TYPE_U16);
  TRX_InitAllocImage(&out, nullptr, kSize, kSize, 1, 1, TRX_TYPE_U16);
  std::copy(picture().begin(), picture().end(), static_cast<uint16_t *>(in.data));
  TRX_Spline *spline = spline_new();
  Init_Spline(spline, kCtrl, kSize, kSize, 1.0f);
  for (int j = 0; j < kCtrl; ++j)
    for (int i = 0; i < kCtrl; ++i) {
      spline->ctrl_pointsX[j * kCtrl + i] = coefficient(0, i, j);
      spline->ctrl_pointsY[j * kCtrl + i] = coefficient(1, i, j);
    }
  for (auto _ : state) {
    Reech2D_Spline(&in, &out, spline);
    benchmark::DoNotOptimize(out.data);
  }
  setPixelCounter(state);
  spline_free(spline);
  TRX_FreeImage(&in);
  TRX_FreeImage(&out);
}
BENCHMARK(BM_Reech2D_Spline)->Unit(benchmark::kMillisecond);

void BM_ItkBSplineResample(benchmark::State &state)
{
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
  auto import = itk::ImportImageFilter<uint16_t, 2>::New();
  ItkImage::SizeType size{{kSize, kSize}};
  import->SetRegion(ItkImage::RegionType(size));
  import->SetImportPointer(const_cast<uint16_t *>(picture().data()), picture().size(), false);
  import->Update();
  auto transform = ItkSpline::New();
  ItkSpline::PhysicalDimensionsType dims;
  dims.Fill(kSize);
  ItkSpline::MeshSizeType mesh;
  mesh.Fill(kCtrl - 3);
  transform->SetTransformDomainOrigin(ItkSpline::OriginType(0.0));
  transform->SetTransformDomainPhysicalDimensions(dims);
  transform->SetTransformDomainMeshSize(mesh);
  ItkSpline::ParametersType parameters(transform->GetNumberOfParameters());
  for (int axis = 0; axis < 2; ++axis)
    for (int j = 0; j < kCtrl; ++j)
      for (int i = 0; i < kCtrl; ++i)
        parameters[axis * kCtrl * kCtrl + j * kCtrl + i] = coefficient(axis, i, j);
  transform->SetParametersByValue(parameters);
  auto resample = itk::ResampleImageFilter<ItkImage, ItkImage>::New();
  resample->SetInput(import->GetOutput());
  resample->SetTransform(transform);
  resample->SetInterpolator(itk::LinearInterpolateImageFunction<ItkImage, double>::New());
  resample->SetSize(size);
  resample->SetNumberOfWorkUnits(1);
  for (auto _ : state) {
    resample->Modified();
    resample->Update();
    benchmark::DoNotOptimize(resample->GetOutput()->GetBufferPointer());
  }
  setPixelCounter(state);
}
BENCHMARK(BM_ItkBSplineResample)->Unit(benchmark::kMillisecond);

} // namespace

// The spline resampling prints its progress lines on the standard output:
// they go to /dev/null, the report to the original output.
int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  if (saved < 0 || null < 0 || dup2(null, 1) < 0) return 1;
  std::ofstream report("/proc/self/fd/" + std::to_string(saved));
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
