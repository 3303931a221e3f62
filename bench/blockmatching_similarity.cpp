// Block similarity measures, the innermost loop of every registration: the
// time of one block pair for the default 4 x 4 x 4 blocks (unsigned 16-bit
// and float images), the thresholded path, the 2-D measure, and the dense
// attribute pass over a 256 x 256 x 128 reference.  Beside them, ITK's
// normalized correlation of an image with a 5 x 5 x 5 template, per output
// voxel, against our measure over 5 x 5 x 5 blocks at the same positions.
//
// Counters: per_pair (measures) and per_voxel (ITK and attributes), the
// time of one item in seconds ("35n" reads 35 ns).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include <itkImage.h>
#include <itkImageRegionIterator.h>
#include <itkMultiThreaderBase.h>
#include <itkNeighborhood.h>
#include <itkNormalizedCorrelationImageFilter.h>

#include "blockmatching/Similarity.h"
#include "blockmatching/TRX_Block.h"
#include "blockmatching/TRX_BlockAttributes.h"
#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Image.h"

namespace {

// A TRX_Image of smooth random content (a few thousand grey levels).
struct BenchImage {
  TRX_Image image{};
  BenchImage(int type, int x, int y, int z, unsigned seed)
  {
    TRX_InitAllocImage(&image, nullptr, x, y, z, 1, type);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(0.0, 200.0);
    const size_t n = static_cast<size_t>(x) * y * z;
    for (size_t i = 0; i < n; ++i) {
      const double v = 1000.0 + 800.0 * std::sin(0.07 * static_cast<double>(i % x)) +
                       300.0 * std::cos(0.05 * static_cast<double>((i / x) % y)) + noise(rng);
      if (type == TRX_TYPE_U16)
        static_cast<uint16_t *>(image.data)[i] = static_cast<uint16_t>(v);
      else
        static_cast<float *>(image.data)[i] = static_cast<float>(v);
    }
  }
  ~BenchImage() { TRX_FreeImage(&image); }
};

// A floating block and its 7 x 7 x 7 candidate reference blocks, with the
// attributes the engine gives them, as one search of the engine sees them.
struct Search {
  BenchImage floating, reference;
  TRX_BlockMatchingParameters params{};
  TRX_BlockSet refSet{}, floSet{};
  const TRX_Block *floBlock = nullptr;
  std::vector<const TRX_Block *> candidates;

  Search(int type, int block, bool flat, int lowRef)
      : floating(type, 32, 32, flat ? 1 : 32, 1), reference(type, 32, 32, flat ? 1 : 32, 2)
  {
    TRX_InitBlockMatchingParameters(&params);
    params.bl_dx = params.bl_dy = block;
    params.bl_dz = flat ? 1 : block;
    params.low_threshold_ref = lowRef;
    const int zdim = flat ? 1 : 32;
    Allocate_Blocks(&refSet, 32, 32, zdim, block, block, params.bl_dz, 1, 1, 1, 0, 0, 0);
    Allocate_Blocks(&floSet, 32, 32, zdim, block, block, params.bl_dz, 1, 1, 1, 0, 0, 0);
    CalculAttributsBlocs(&reference.image, &refSet, params.low_threshold_ref,
                         params.high_threshold_ref, 0.5f, &params);
    CalculAttributsBlocs(&floating.image, &floSet, params.low_threshold_flo,
                         params.high_threshold_flo, 0.5f, &params);
    const int c = 12;
    const int cz = flat ? 0 : c;
    floBlock = &floSet.blocks[(c * floSet.n_y + c) * floSet.n_z + cz];
    for (int x = c - 3; x <= c + 3; ++x)
      for (int y = c - 3; y <= c + 3; ++y)
        for (int z = flat ? 0 : cz - 3; z <= (flat ? 0 : cz + 3); ++z)
          candidates.push_back(&refSet.blocks[(x * refSet.n_y + y) * refSet.n_z + z]);
  }
  ~Search()
  {
    Free_Blocks(&refSet);
    Free_Blocks(&floSet);
  }
};

void RunSearch(benchmark::State &state, int type, int measure, int block, bool flat, int lowRef)
{
  Search s(type, block, flat, lowRef);
  s.params.measure_type = measure;
  auto dispatcher = flat ? Similarite2D : Similarite3D;
  for (auto _ : state) {
    double best = -2.0;
    for (const TRX_Block *r : s.candidates) {
      const double m = dispatcher(s.floBlock, r, &s.floating.image, &s.reference.image, &s.params);
      best = m > best ? m : best;
    }
    benchmark::DoNotOptimize(best);
  }
  const double pairs = static_cast<double>(state.iterations()) * s.candidates.size();
  state.counters["per_pair"] =
      benchmark::Counter(pairs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CC3D_u16_4x4x4(benchmark::State &s) { RunSearch(s, TRX_TYPE_U16, 0, 4, false, -100000); }
void BM_CC3D_float_4x4x4(benchmark::State &s) { RunSearch(s, TRX_TYPE_FLOAT, 0, 4, false, -100000); }
void BM_ECC3D_u16_4x4x4(benchmark::State &s) { RunSearch(s, TRX_TYPE_U16, 1, 4, false, -100000); }
void BM_ECC3D_float_4x4x4(benchmark::State &s) { RunSearch(s, TRX_TYPE_FLOAT, 1, 4, false, -100000); }
// Reference thresholds that make the blocks not inside: the counted path.
void BM_CC3D_u16_4x4x4_thresholded(benchmark::State &s) { RunSearch(s, TRX_TYPE_U16, 0, 4, false, 1000); }
void BM_CC2D_u16_4x4(benchmark::State &s) { RunSearch(s, TRX_TYPE_U16, 0, 4, true, -100000); }
void BM_ECC2D_u16_4x4(benchmark::State &s) { RunSearch(s, TRX_TYPE_U16, 1, 4, true, -100000); }
void BM_CC3D_u16_5x5x5(benchmark::State &s) { RunSearch(s, TRX_TYPE_U16, 0, 5, false, -100000); }
void BM_CC3D_float_5x5x5(benchmark::State &s) { RunSearch(s, TRX_TYPE_FLOAT, 0, 5, false, -100000); }

BENCHMARK(BM_CC3D_u16_4x4x4);
BENCHMARK(BM_CC3D_float_4x4x4);
BENCHMARK(BM_ECC3D_u16_4x4x4);
BENCHMARK(BM_ECC3D_float_4x4x4);
BENCHMARK(BM_CC3D_u16_4x4x4_thresholded);
BENCHMARK(BM_CC2D_u16_4x4);
BENCHMARK(BM_ECC2D_u16_4x4);
BENCHMARK(BM_CC3D_u16_5x5x5);
BENCHMARK(BM_CC3D_float_5x5x5);

// ITK: normalized correlation of a 32^3 float image with a 5 x 5 x 5
// template, one thread, per output voxel.
void BM_ITK_NormalizedCorrelation_float_5x5x5(benchmark::State &state)
{
  using ImageType = itk::Image<float, 3>;
  using Filter = itk::NormalizedCorrelationImageFilter<ImageType, ImageType, ImageType>;
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
  BenchImage source(TRX_TYPE_FLOAT, 32, 32, 32, 2);
  auto image = ImageType::New();
  ImageType::RegionType region;
  region.SetSize({{32, 32, 32}});
  image->SetRegions(region);
  image->Allocate();
  const float *src = static_cast<const float *>(source.image.data);
  size_t i = 0;
  for (itk::ImageRegionIterator<ImageType> it(image, region); !it.IsAtEnd(); ++it)
    it.Set(src[i++]);
  itk::Neighborhood<float, 3> kernel;
  kernel.SetRadius(2);
  for (unsigned k = 0; k < kernel.Size(); ++k)
    kernel[k] = static_cast<float>((k * 37) % 11);
  auto filter = Filter::New();
  filter->SetInput(image);
  filter->SetTemplate(kernel);
  filter->SetNumberOfWorkUnits(1);
  for (auto _ : state) {
    filter->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetBufferPointer());
  }
  const double voxels = static_cast<double>(state.iterations()) * 32 * 32 * 32;
  state.counters["per_voxel"] =
      benchmark::Counter(voxels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ITK_NormalizedCorrelation_float_5x5x5)->Unit(benchmark::kMillisecond);

// Attributes of the dense reference set of a 256 x 256 x 128 image.
void RunDenseAttributes(benchmark::State &state, int type)
{
  BenchImage image(type, 256, 256, 128, 3);
  TRX_BlockMatchingParameters p;
  TRX_InitBlockMatchingParameters(&p);
  TRX_BlockSet set{};
  Allocate_Blocks(&set, 256, 256, 128, 4, 4, 4, 1, 1, 1, 0, 0, 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(CalculAttributsBlocs(&image.image, &set, p.low_threshold_ref,
                                                  p.high_threshold_ref, 0.5f, &p));
  const double voxels = static_cast<double>(state.iterations()) * 256 * 256 * 128;
  state.counters["per_voxel"] =
      benchmark::Counter(voxels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  Free_Blocks(&set);
}
void BM_DenseAttributes_u16_256x256x128(benchmark::State &s) { RunDenseAttributes(s, TRX_TYPE_U16); }
void BM_DenseAttributes_float_256x256x128(benchmark::State &s) { RunDenseAttributes(s, TRX_TYPE_FLOAT); }
BENCHMARK(BM_DenseAttributes_u16_256x256x128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseAttributes_float_256x256x128)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
