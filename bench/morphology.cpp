// Erosion, dilation and median filtering of brain masks and volumes, side by
// side with ITK's flat-element filters, one thread.  Every pair first checks
// that both give the same voxels.
//
//   ./bench_morphology --benchmark_counters_tabular=true
#include "vox/Kestrane.h"
#include "vox/morphology/Median.h"
#include "vox/morphology/Morphology.h"

#include <benchmark/benchmark.h>
#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkFlatStructuringElement.h>
#include <itkGrayscaleDilateImageFilter.h>
#include <itkGrayscaleErodeImageFilter.h>
#include <itkImage.h>
#include <itkMedianImageFilter.h>
#include <itkMultiThreaderBase.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Element = itk::FlatStructuringElement<3>;

// Voxel counts along the three axes. Every buffer built from one is in raster order with x
// fastest, so voxel (x, y, z) sits at x + e.x * (y + e.y * z); differences() relies on this to
// compare two buffers by one index.
struct Extent {
  unsigned x, y, z;
};
const Extent kBrain{181, 217, 181};  // 1 mm brain atlas grid
const Extent kExam{256, 256, 128};
const Extent kCube{256, 256, 256};

// A head-like mask: an ellipsoid filling most of the grid, with holes and
// speckles at random, values 0 and 255.
std::vector<unsigned char> makeMask(Extent e)
{
  // The fixed seed makes each call with the same extent return the same mask, so the separately
  // registered "ours" and "itk" cases work on identical input.
  std::mt19937 gen(12345);
  // The cast comes first so that the whole product is computed in size_t and not in unsigned.
  std::vector<unsigned char> v(size_t(e.x) * e.y * e.z);
  size_t i = 0;
  for (unsigned z = 0; z < e.z; ++z)
    for (unsigned y = 0; y < e.y; ++y)
      for (unsigned x = 0; x < e.x; ++x, ++i) {
        // Dividing by 2.0 makes the subtraction a double one; in unsigned arithmetic, x below the
        // centre would wrap. For e.x = 181 the centre is 90.5 and the half-axis 0.42 * 181 =
        // 76.02, so along the middle row x runs from 15 to 166 inside the ellipsoid.
        const double a = (x - e.x / 2.0) / (0.42 * e.x), b = (y - e.y / 2.0) / (0.45 * e.y),
                     c = (z - e.z / 2.0) / (0.4 * e.z);
        bool in = a * a + b * b + c * c < 1.0;
        // One draw is taken per voxel, and on average one voxel in 50 is flipped: a hole inside
        // the ellipsoid, a speckle outside it.
        if (gen() % 50 == 0) in = !in;
        v[i] = in ? 255 : 0;
      }
  return v;
}

// A smooth wave of amplitude up to 100, a ramp of 0.5 per slice and noise of standard deviation
// 20. Neighbouring values therefore differ almost everywhere, unlike in the two-valued masks.
std::vector<float> makeVolume(Extent e)
{
  // Seeded with a constant for the same reason as makeMask: repeated calls must give the same
  // volume.
  std::mt19937 gen(777);
  std::normal_distribution<float> noise(0.0f, 20.0f);
  std::vector<float> v(size_t(e.x) * e.y * e.z);
  size_t i = 0;
  for (unsigned z = 0; z < e.z; ++z)
    for (unsigned y = 0; y < e.y; ++y)
      for (unsigned x = 0; x < e.x; ++x, ++i)
        v[i] = 100.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f) + z * 0.5f + noise(gen);
  return v;
}

// Copies raw bytes, so the caller must keep three things in step: v holds e.x * e.y * e.z values,
// and `type` is the word type whose voxels have the size and layout of T. kWordType<T> supplies
// the matching type.
template <class T>
std::unique_ptr<vox::Kestrane> toKestrane(const std::vector<T>& v, Extent e, vox::WORD_TYPE type)
{
  auto k = std::make_unique<vox::Kestrane>(e.x, e.y, e.z, type, 1, VM_SCALAR);
  std::memcpy(k->data, v.data(), v.size() * sizeof(T));
  return k;
}

// ITK also stores x fastest, so a plain byte copy puts each voxel at the same index as in
// toKestrane.
template <class I>
typename I::Pointer toItk(const std::vector<typename I::PixelType>& v, Extent e)
{
  auto image = I::New();
  typename I::RegionType region;
  region.SetSize({{e.x, e.y, e.z}});
  image->SetRegions(region);
  // The buffer size comes from the region, so the region has to be set before this call and the
  // copy has to follow it.
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), v.data(), v.size() * sizeof(typename I::PixelType));
  return image;
}

// The flat element of a connectivity: the 3 x 3 x 3 offsets with at most
// 1 (6), 2 (18) or 3 (26) non-zero components.
Element elementOf(int connectivity)
{
  Element k;
  k.SetRadius(1);
  // The element is filled voxel by voxel below and carries no decomposition into lines, so the
  // filters must not look for one.
  k.SetDecomposable(false);
  // Values other than 6 and 18 fall through to the full 26-neighbourhood.
  const int most = connectivity == 6 ? 1 : connectivity == 18 ? 2 : 3;
  for (unsigned i = 0; i < k.Size(); ++i) {
    const auto o = k.GetOffset(i);
    // With radius 1 each component is -1, 0 or 1, so the sum of absolute values counts the
    // non-zero ones. Offset (1, -1, 0) gives 2: outside the 6-element, inside the 18- and
    // 26-elements. The centre gives 0 and always belongs, which makes 7, 19 or 27 voxels.
    k[i] = std::abs(o[0]) + std::abs(o[1]) + std::abs(o[2]) <= most;
  }
  return k;
}

template <class F>
void runItk(F& filter)
{
  // An ITK filter whose inputs and settings are unchanged returns from Update() without working.
  // Marking it modified forces a full run; otherwise the passes after the first would time
  // nothing.
  filter->Modified();
  filter->Update();
}

// Voxels differing between an ITK output and ours; with `margin`, only those
// at least that far from every face are compared.
template <class I, class T>
size_t differences(const I* itkOut, const vox::Kestrane& ours, Extent e, unsigned margin = 0)
{
  const auto* a = itkOut->GetBufferPointer();
  const T* b = static_cast<const T*>(ours.data);
  size_t n = 0;
  // Written as z + margin < e.z because e.z - margin could wrap in unsigned arithmetic. With
  // margin 1 and 181 slices, z runs from 1 to 179; a margin that leaves no interior compares
  // nothing and gives 0.
  for (unsigned z = margin; z + margin < e.z; ++z)
    for (unsigned y = margin; y + margin < e.y; ++y)
      for (unsigned x = margin; x + margin < e.x; ++x) {
        const size_t i = x + size_t(e.x) * (y + size_t(e.y) * z);
        // A NaN on either side counts as a difference, since it compares equal to nothing.
        if (!(a[i] == b[i])) ++n;
      }
  return n;
}

void perVoxel(benchmark::State& state, Extent e)
{
  // Seconds per voxel and pass, shown with an SI prefix ("1.2n" is 1.2 ns).
  state.counters["per_voxel"] = benchmark::Counter(
      double(e.x) * e.y * e.z, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

enum Op { Erode, Dilate };

// Masks for unsigned char, smooth noisy volumes for float.
template <class T>
std::vector<T> makeData(Extent e)
{
  // The branch has to be chosen at compile time: the two functions return different vector types,
  // and just one of them converts to std::vector<T>.
  if constexpr (std::is_same_v<T, float>)
    return makeVolume(e);
  else
    return makeMask(e);
}

// Covers the two voxel types used here. Any other T would be labelled unsigned char, so a new type
// needs its own case.
template <class T> constexpr vox::WORD_TYPE kWordType = std::is_same_v<T, float> ? vox::WT_FLOAT : vox::WT_UNSIGNED_CHAR;

// Skips the benchmark when ITK's output and ours differ.
bool agree(benchmark::State& state, size_t differing)
{
  if (differing == 0) return true;
  // This marks the run as failed but does not leave the benchmark function, so the callers return
  // on false.
  state.SkipWithError(("outputs differ in " + std::to_string(differing) + " voxels").c_str());
  return false;
}

// Ours: the whole-volume kernels, as every processing step runs them.
template <class T>
void BM_MorphologyOurs(benchmark::State& state, Extent e, Op op, int connectivity)
{
  auto in = toKestrane(makeData<T>(e), e, kWordType<T>);
  // The output needs the same grid and type as the input. Filling it also touches its memory
  // before the clock starts.
  auto out = toKestrane(makeData<T>(e), e, kWordType<T>);
  for (auto _ : state) {
    // Reading `in` and writing `out` gives each pass the same work; an in-place call would erode
    // or dilate the previous result further.
    op == Erode ? vox::erode(in.get(), out.get(), connectivity, 1, false)
                : vox::dilate(in.get(), out.get(), connectivity, 1, false);
    benchmark::DoNotOptimize(out->data);
  }
  perVoxel(state, e);
}

// ITK: the binary filters on masks, the grey-level filters on float.
template <class T, template <class, class, class> class Filter>
void BM_MorphologyItk(benchmark::State& state, Extent e, Op op, int connectivity)
{
  using I = itk::Image<T, 3>;
  const std::vector<T> values = makeData<T>(e);
  auto image = toItk<I>(values, e);
  auto filter = Filter<I, I, Element>::New();
  filter->SetInput(image);
  filter->SetKernel(elementOf(connectivity));
  // The foreground setters belong to the binary filters, so this must not be compiled for the
  // grey-level ones. The two values are those makeMask writes.
  if constexpr (std::is_same_v<T, unsigned char>) {
    filter->SetForegroundValue(255);
    filter->SetBackgroundValue(0);
  }
  filter->SetNumberOfWorkUnits(1);
  // This first run gives the output for the check and stays outside the timed loop.
  runItk(filter);
  auto ours = toKestrane(values, e, kWordType<T>);
  op == Erode ? vox::erodeInPlace(ours.get(), connectivity, 1, false)
              : vox::dilateInPlace(ours.get(), connectivity, 1, false);
  // No margin is passed, so the faces are compared too and both sides must treat the outside of
  // the volume alike.
  if (!agree(state, differences<I, T>(filter->GetOutput(), *ours, e))) return;
  for (auto _ : state) runItk(filter);
  perVoxel(state, e);
}

// 26-neighbour median against ITK's median of radius 1.  ITK repeats the
// border voxels where ours leaves the outside out, so the check skips the
// faces.
template <class T>
void BM_MedianOurs(benchmark::State& state, Extent e)
{
  auto in = toKestrane(makeData<T>(e), e, kWordType<T>);
  auto out = toKestrane(makeData<T>(e), e, kWordType<T>);
  for (auto _ : state) {
    vox::medianFilter(in.get(), out.get(), 26);
    benchmark::DoNotOptimize(out->data);
  }
  perVoxel(state, e);
}

template <class T>
void BM_MedianItk(benchmark::State& state, Extent e)
{
  using I = itk::Image<T, 3>;
  const std::vector<T> values = makeData<T>(e);
  auto image = toItk<I>(values, e);
  auto filter = itk::MedianImageFilter<I, I>::New();
  filter->SetInput(image);
  filter->SetRadius(1);
  filter->SetNumberOfWorkUnits(1);
  runItk(filter);
  auto ours = toKestrane(values, e, kWordType<T>);
  // Source and destination are the same image here, while BM_MedianOurs times the call with two
  // separate ones.
  vox::medianFilter(ours.get(), ours.get(), 26);
  // The margin equals the filter radius: from one voxel inwards the 3 x 3 x 3 window lies wholly
  // within the volume.
  if (!agree(state, differences<I, T>(filter->GetOutput(), *ours, e, 1))) return;
  for (auto _ : state) runItk(filter);
  perVoxel(state, e);
}

// Names follow filter/side/grid/connectivity, so a name filter can pick out one pair. The extents
// and options are copied into the registered cases, which is why the local table may go out of
// scope before they run.
void registerAll()
{
  const struct {
    const char* name;
    Extent e;
  } masks[] = {{"181x217x181", kBrain}, {"256x256x128", kExam}};
  for (const auto& m : masks)
    for (int c : {6, 18, 26}) {
      // Gives for example "/181x217x181/c6".
      const std::string suffix = std::string("/") + m.name + "/c" + std::to_string(c);
      benchmark::RegisterBenchmark(("MaskErode/ours" + suffix).c_str(), BM_MorphologyOurs<unsigned char>, m.e, Erode, c)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("MaskErode/itk" + suffix).c_str(), BM_MorphologyItk<unsigned char, itk::BinaryErodeImageFilter>,
                                   m.e, Erode, c)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("MaskDilate/ours" + suffix).c_str(), BM_MorphologyOurs<unsigned char>, m.e, Dilate, c)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("MaskDilate/itk" + suffix).c_str(), BM_MorphologyItk<unsigned char, itk::BinaryDilateImageFilter>,
                                   m.e, Dilate, c)
          ->Unit(benchmark::kMillisecond);
    }
  for (int c : {6, 18, 26}) {
    const std::string suffix = "/256^3/c" + std::to_string(c);
    benchmark::RegisterBenchmark(("FloatErode/ours" + suffix).c_str(), BM_MorphologyOurs<float>, kCube, Erode, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("FloatErode/itk" + suffix).c_str(), BM_MorphologyItk<float, itk::GrayscaleErodeImageFilter>,
                                 kCube, Erode, c)
        ->Unit(benchmark::kMillisecond);
  }
  for (const auto& m : masks) {
    const std::string suffix = std::string("/") + m.name;
    benchmark::RegisterBenchmark(("MaskMedian26/ours" + suffix).c_str(), BM_MedianOurs<unsigned char>, m.e)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("MaskMedian26/itk" + suffix).c_str(), BM_MedianItk<unsigned char>, m.e)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("FloatMedian26/ours/256^3", BM_MedianOurs<float>, kCube)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FloatMedian26/itk/256^3", BM_MedianItk<float>, kCube)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
  // Set before any ITK filter is created, because a filter takes its default from here when
  // constructed.
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
  registerAll();
  // Reads the --benchmark_ flags, so it has to come before the run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
