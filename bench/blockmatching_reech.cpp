// Trilinear resampling of an unsigned 16-bit exam volume through a rigid
// matrix, side by side with VTK's reslicing (trilinear) and ITK's resampling
// (linear interpolation), one thread each.  The three are first checked to
// give the same voxels (within one grey level: ITK truncates where the
// others round).
//
//   ./bench_blockmatching_reech --benchmark_counters_tabular=true
#include "blockmatching/TRX_Reech.h"

#include <benchmark/benchmark.h>
#include <itkAffineTransform.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMultiThreaderBase.h>
#include <itkResampleImageFilter.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kX = 256, kY = 256, kZ = 128;
// The cast comes first, so the product is formed in size_t. It gives 8,388,608 voxels, or 16 MiB
// for each 16-bit image.
constexpr size_t kVoxels = size_t(kX) * kY * kZ;

using ItkVolume = itk::Image<uint16_t, 3>;

// A smooth head-like volume with noise, grey levels up to about 1500.
const std::vector<uint16_t> &volume()
{
  // Built at the first call and kept for the whole run. The fixed seed makes it the same in every
  // run, and the three libraries get copies of these same bytes, x running fastest.
  static const std::vector<uint16_t> v = [] {
    std::vector<uint16_t> d(kVoxels);
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> noise(0, 40);
    size_t i = 0;
    for (int z = 0; z < kZ; ++z)
      for (int y = 0; y < kY; ++y)
        for (int x = 0; x < kX; ++x, ++i) {
          // r is the squared radius in an ellipsoid with half-axes of 100, 110 and 55 voxels. At
          // the centre r is 0 and the value is 800 + 600 plus noise, at most 1440; where 6 * r
          // passes pi it falls to about 200 plus noise. Outside there is only the noise, 0 to 40,
          // so the cast to 16 bits never wraps.
          const double a = (x - 128.0) / 100, b = (y - 128.0) / 110, c = (z - 64.0) / 55;
          const double r = a * a + b * b + c * c;
          d[i] = static_cast<uint16_t>(r < 1 ? 800 + 600 * std::cos(6 * r) + noise(gen) : noise(gen));
        }
    return d;
  }();
  return v;
}

// Result voxels onto input positions: 7 degrees about z and 4 about x
// around the centre, and a shift of a few voxels.
const double *rigidMatrix()
{
  // Row-major 4 x 4, filled at the first call. All three resamplings read this one matrix, so a
  // change here moves them together.
  static double m[16];
  static bool done = false;
  if (!done) {
    const double a = 7 * M_PI / 180, b = 4 * M_PI / 180;
    const double rz[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    const double rx[9] = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
    double r[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // r = rz * rx: the turn about x is applied first, then the one about z.
        r[i * 3 + j] = 0;
        for (int k = 0; k < 3; ++k) r[i * 3 + j] += rz[i * 3 + k] * rx[k * 3 + j];
      }
    const double centre[3] = {(kX - 1) / 2.0, (kY - 1) / 2.0, (kZ - 1) / 2.0};
    const double shift[3] = {3.3, -2.6, 1.7};
    for (int i = 0; i < 3; ++i) {
      // The last column is centre + shift - r * centre, which makes the rotation turn about the
      // grid's centre: the point (127.5, 127.5, 63.5) lands on (130.8, 124.9, 65.2).
      double t = centre[i] + shift[i];
      for (int j = 0; j < 3; ++j) {
        m[i * 4 + j] = r[i * 3 + j];
        t -= r[i * 3 + j] * centre[j];
      }
      m[i * 4 + 3] = t;
    }
    m[12] = m[13] = m[14] = 0;
    m[15] = 1;
    done = true;
  }
  return m;
}

struct TrxImages {
  TRX_Image in{}, out{};
  TrxImages()
  {
    TRX_InitAllocImage(&in, "imaFlo", kX, kY, kZ, 1, TRX_TYPE_U16);
    TRX_InitAllocImage(&out, "imaRes", kX, kY, kZ, 1, TRX_TYPE_U16);
    std::memcpy(in.data, volume().data(), kVoxels * sizeof(uint16_t));
  }
  ~TrxImages()
  {
    TRX_FreeImage(&in);
    TRX_FreeImage(&out);
  }
};

// Spacing and origin keep VTK's defaults of 1 and 0, so physical coordinates are voxel indices and
// rigidMatrix() applies unchanged.
vtkSmartPointer<vtkImageData> vtkVolume()
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(kX, kY, kZ);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  std::memcpy(image->GetScalarPointer(), volume().data(), kVoxels * sizeof(uint16_t));
  return image;
}

vtkSmartPointer<vtkImageReslice> vtkResampler(vtkImageData *input)
{
  vtkNew<vtkMatrix4x4> axes;
  // The reslice axes take output coordinates to input ones, the direction rigidMatrix() already
  // has, so nothing is inverted.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) axes->SetElement(i, j, rigidMatrix()[i * 4 + j]);
  auto reslice = vtkSmartPointer<vtkImageReslice>::New();
  reslice->SetInputData(input);
  reslice->SetResliceAxes(axes);
  reslice->SetInterpolationModeToLinear();
  // Without an explicit spacing, origin and extent, the filter would derive an output grid from
  // the rotated input, and its voxels would no longer match the others index for index.
  reslice->SetOutputSpacing(1, 1, 1);
  reslice->SetOutputOrigin(0, 0, 0);
  reslice->SetOutputExtent(0, kX - 1, 0, kY - 1, 0, kZ - 1);
  reslice->SetBackgroundLevel(0);
  // Both settings are needed for a single thread: the count governs VTK's own threader, while SMP
  // mode would hand the work to vtkSMPTools.
  reslice->SetNumberOfThreads(1);
  reslice->SetEnableSMP(false);
  return reslice;
}

ItkVolume::Pointer itkVolume()
{
  auto image = ItkVolume::New();
  ItkVolume::RegionType region;
  region.SetSize({{kX, kY, kZ}});
  image->SetRegions(region);
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), volume().data(), kVoxels * sizeof(uint16_t));
  return image;
}

using ItkResampler = itk::ResampleImageFilter<ItkVolume, ItkVolume, double>;

// ITK's transform also goes from output points to input points. Its centre stays at the default
// zero, so the matrix's last column serves directly as the translation.
ItkResampler::Pointer itkResampler(ItkVolume *input)
{
  auto transform = itk::AffineTransform<double, 3>::New();
  itk::AffineTransform<double, 3>::MatrixType matrix;
  itk::AffineTransform<double, 3>::OutputVectorType translation;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) matrix(i, j) = rigidMatrix()[i * 4 + j];
    translation[i] = rigidMatrix()[i * 4 + 3];
  }
  transform->SetMatrix(matrix);
  transform->SetTranslation(translation);
  auto resampler = ItkResampler::New();
  resampler->SetInput(input);
  resampler->SetTransform(transform);
  resampler->SetInterpolator(itk::LinearInterpolateImageFunction<ItkVolume, double>::New());
  resampler->SetOutputParametersFromImage(input);
  resampler->SetDefaultPixelValue(0);
  resampler->SetNumberOfWorkUnits(1);
  return resampler;
}

// The three results agree within one grey level away from the grid's
// border, where the libraries' outside rules differ by a fraction of a voxel.
void checkAgreement()
{
  // Each benchmark calls this first, so the check also happens when a filter selects a single row,
  // yet it runs once per process.
  static bool checked = false;
  if (checked) return;
  checked = true;
  TrxImages trx;
  TRX_Reech3DTriLin4x4(&trx.in, &trx.out, rigidMatrix());
  const uint16_t *ours = static_cast<const uint16_t *>(trx.out.data);

  auto vin = vtkVolume();
  auto reslice = vtkResampler(vin);
  reslice->Update();
  const uint16_t *theirs = static_cast<const uint16_t *>(reslice->GetOutput()->GetScalarPointer());

  auto iin = itkVolume();
  auto resampler = itkResampler(iin);
  resampler->Update();
  const uint16_t *itks = resampler->GetOutput()->GetBufferPointer();

  size_t compared = 0, vtkOff = 0, itkOff = 0, vtkExact = 0;
  const double *m = rigidMatrix();
  // i advances in the x loop's header, so it stays in step with x, y and z even when a voxel is
  // skipped.
  size_t i = 0;
  for (int z = 0; z < kZ; ++z)
    for (int y = 0; y < kY; ++y)
      for (int x = 0; x < kX; ++x, ++i) {
        const double p[3] = {m[0] * x + m[1] * y + m[2] * z + m[3],
                             m[4] * x + m[5] * y + m[6] * z + m[7],
                             m[8] * x + m[9] * y + m[10] * z + m[11]};
        // p is the input position that the result voxel reads. Voxel (0, 0, 0) reads from about
        // (19.2, -12.5, -7.0), outside the input, and is skipped.
        if (p[0] < 1 || p[0] > kX - 2 || p[1] < 1 || p[1] > kY - 2 || p[2] < 1 || p[2] > kZ - 2)
          continue;
        ++compared;
        // Grey levels 700 and 701 agree, 700 and 702 count as off. Exact equality with VTK is only
        // reported and decides nothing.
        vtkOff += std::abs(int(ours[i]) - int(theirs[i])) > 1;
        vtkExact += ours[i] == theirs[i];
        itkOff += std::abs(int(ours[i]) - int(itks[i])) > 1;
      }
  std::fprintf(stderr,
               "agreement over %zu inner voxels: %zu equal to VTK, %zu off VTK by more than 1, "
               "%zu off ITK by more than 1\n",
               compared, vtkExact, vtkOff, itkOff);
  // A comparison of no voxels also fails, since it would prove nothing. Leaving the program here
  // keeps timings of differing results from being reported.
  if (compared == 0 || vtkOff != 0 || itkOff != 0) {
    std::fprintf(stderr, "the three resamplings disagree\n");
    std::exit(1);
  }
}

void setVoxelCounters(benchmark::State &state)
{
  // A rate, inverted, gives seconds per voxel: 10 ms per iteration shows as about 1.2 ns. Call
  // this after the timing loop, when iterations() holds the final count.
  state.counters["per_voxel"] = benchmark::Counter(
      double(kVoxels) * double(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Lumivex_Reech3DTriLin4x4(benchmark::State &state)
{
  checkAgreement();
  TrxImages trx;
  TRX_Reech3DTriLin4x4(&trx.in, &trx.out, rigidMatrix());  // maps the result's pages
  for (auto _ : state) {
    TRX_Reech3DTriLin4x4(&trx.in, &trx.out, rigidMatrix());
    benchmark::DoNotOptimize(trx.out.data);
    benchmark::ClobberMemory();
  }
  setVoxelCounters(state);
}

void BM_VTK_ImageReslice(benchmark::State &state)
{
  checkAgreement();
  auto vin = vtkVolume();
  auto reslice = vtkResampler(vin);
  // This untimed run allocates the output before the loop.
  reslice->Update();
  for (auto _ : state) {
    // An unchanged filter does nothing on Update(); marking it modified makes each iteration
    // resample again.
    reslice->Modified();
    reslice->Update();
    benchmark::DoNotOptimize(reslice->GetOutput()->GetScalarPointer());
  }
  setVoxelCounters(state);
}

void BM_ITK_ResampleImageFilter(benchmark::State &state)
{
  checkAgreement();
  // A process-wide default that ITK objects pick up when they are created, so it comes before the
  // resampler is made.
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
  auto iin = itkVolume();
  auto resampler = itkResampler(iin);
  resampler->Update();
  for (auto _ : state) {
    // As with VTK, Update() would otherwise return the result it already has.
    resampler->Modified();
    resampler->Update();
    benchmark::DoNotOptimize(resampler->GetOutput()->GetBufferPointer());
  }
  setVoxelCounters(state);
}

}  // namespace

BENCHMARK(BM_Lumivex_Reech3DTriLin4x4)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VTK_ImageReslice)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ITK_ResampleImageFilter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
