// Thresholding, binarisation and voxel-wise arithmetic on a 1 mm brain grid
// (181 x 217 x 181) beside ITK's binary threshold and add filters.  These
// kernels are bound by memory traffic; ITK's filters write a new output
// image, ours work in place (the typed threshold writes a new buffer too).
// Each pair first checks that both give the same voxels.
//
//   ./bench_kernels_basic --benchmark_counters_tabular=true
#include "vox/Kestrane.h"
#include "vox/Voxel.h"
#include "vox/kernels/Arithmetic.h"
#include "vox/kernels/Threshold.h"

#include <benchmark/benchmark.h>
#include <itkAddImageFilter.h>
#include <itkBinaryThresholdImageFilter.h>
#include <itkImage.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned X = 181, Y = 217, Z = 181;
// 181 x 217 x 181 makes 7,109,137 voxels, about 14 MB as short and 28 MB as float.
constexpr size_t kVoxels = size_t(X) * Y * Z;

// The seed fixes the values, so two benchmarks that pass the same seed work on the same volume.
// Values run from 0 to 1000 inclusive; T has to hold 1000, or the cast would change them.
template <class T> std::vector<T> makeVolume(unsigned seed)
{
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> value(0, 1000);
  std::vector<T> v(kVoxels);
  for (auto& e : v) e = T(value(gen));
  return v;
}

// Gives the time for one voxel: the voxel count is multiplied by the iterations, divided by the
// time, and the rate is then inverted. A pass of 7.1 ms reads as about 1 ns.
void perVoxel(benchmark::State& state)
{
  state.counters["per_voxel"] = benchmark::Counter(
      double(kVoxels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The image has room for X * Y * Z voxels while the copy takes its length from the vector, so v
// must hold exactly kVoxels values. Both sides store x fastest, so one block copy is enough.
template <class T> typename itk::Image<T, 3>::Pointer toItk(const std::vector<T>& v)
{
  auto image = itk::Image<T, 3>::New();
  typename itk::Image<T, 3>::RegionType region;
  region.SetSize({{X, Y, Z}});
  image->SetRegions(region);
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), v.data(), v.size() * sizeof(T));
  return image;
}

// The word type is passed apart from T and nothing compares the two: the caller must name the type
// whose size is sizeof(T), or the copy would not fit the buffer.
template <class T>
std::unique_ptr<vox::Kestrane> toKestrane(const std::vector<T>& v, vox::WORD_TYPE type)
{
  auto k = std::make_unique<vox::Kestrane>(X, Y, Z, type, 1, VM_SCALAR);
  std::memcpy(k->data, v.data(), v.size() * sizeof(T));
  return k;
}

// Exact comparison, with no tolerance, that stops at the first difference. Written as !(a == b),
// it also counts a NaN as different. A and B may be different types.
template <class A, class B> bool same(const A* a, const B* b)
{
  for (size_t i = 0; i < kVoxels; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// Times an ITK filter once its output has been checked against ours.
template <class F, class T> void timeItk(benchmark::State& state, F& filter, const T* ours)
{
  // GetOutput() does not run the filter, so the caller must have called Update() before handing it
  // over.
  if (!same(filter->GetOutput()->GetBufferPointer(), ours)) {
    state.SkipWithError("outputs differ");
    return;
  }
  for (auto _ : state) {
    // Without Modified() the pipeline would find its output up to date, and Update() would return
    // without computing anything.
    filter->Modified();
    filter->Update();
  }
  perVoxel(state);
}

// A short volume thresholded into an unsigned char mask [200, 700] -> 1.
void thresholdOurs(vox::Kestrane* image)
{
  // The bounds have the word type of the input, and the two result values that of the mask. The
  // value for voxels outside the range is passed before the one for voxels inside.
  vox::Voxel16s low(200), high(700);
  vox::Voxel8u out(0), in(1);
  vox::threshold(image, vox::WT_UNSIGNED_CHAR, &low, &high, &out, &in);
}

void BM_ThresholdOurs(benchmark::State& state)
{
  const std::vector<int16_t> volume = makeVolume<int16_t>(1);
  auto image = toKestrane(volume, vox::WT_SIGNED_SHORT);
  for (auto _ : state) {
    state.PauseTiming();
    // The threshold leaves the image as an unsigned char mask, so the short word type has to be
    // set again before the copy, which needs two bytes per voxel. All of this happens with the
    // clock stopped.
    image->setWordType(vox::WT_SIGNED_SHORT, 1, VM_SCALAR, true);
    std::memcpy(image->data, volume.data(), volume.size() * sizeof(int16_t));
    state.ResumeTiming();
    thresholdOurs(image.get());
    benchmark::DoNotOptimize(image->data);
  }
  perVoxel(state);
}

void BM_ThresholdItk(benchmark::State& state, unsigned workUnits)
{
  const std::vector<int16_t> volume = makeVolume<int16_t>(1);
  using Filter = itk::BinaryThresholdImageFilter<itk::Image<int16_t, 3>, itk::Image<uint8_t, 3>>;
  auto filter = Filter::New();
  filter->SetInput(toItk(volume));
  filter->SetLowerThreshold(200);
  filter->SetUpperThreshold(700);
  filter->SetInsideValue(1);
  filter->SetOutsideValue(0);
  // A count of 0 would keep ITK's default; the registrations below pass 1 or the number of
  // hardware threads.
  if (workUnits) filter->SetNumberOfWorkUnits(workUnits);
  filter->Update();
  auto ours = toKestrane(volume, vox::WT_SIGNED_SHORT);
  thresholdOurs(ours.get());
  timeItk(state, filter, static_cast<const uint8_t*>(ours->data));
}

// A label image made 0/1 in place, as the segmentation steps do.
void BM_BinarizeByValueOurs(benchmark::State& state)
{
  std::vector<uint16_t> labels = makeVolume<uint16_t>(3);
  // Values below 600 become background, about 60% of the voxels: 599 turns into 0, while 600 stays
  // a label.
  for (auto& l : labels) l = l < 600 ? 0 : l;
  auto image = toKestrane(labels, vox::WT_UNSIGNED_SHORT);
  for (auto _ : state) {
    state.PauseTiming();
    // Restores the labels, since the call works in place and later passes would otherwise start
    // from an image that is already 0/1.
    std::memcpy(image->data, labels.data(), labels.size() * sizeof(uint16_t));
    state.ResumeTiming();
    vox::binarizeByValue(image.get(), 0, 1);
    benchmark::DoNotOptimize(image->data);
  }
  perVoxel(state);
}

// Float maps summed: image += other.
void BM_AddOurs(benchmark::State& state)
{
  auto image = toKestrane(makeVolume<float>(4), vox::WT_FLOAT);
  auto other = toKestrane(makeVolume<float>(5), vox::WT_FLOAT);
  // The sum is not reset between passes. Each pass adds at most 1000 to a voxel, which stays far
  // from the limit of float.
  for (auto _ : state) {
    vox::add(image.get(), other.get());
    benchmark::DoNotOptimize(image->data);
  }
  perVoxel(state);
}

void BM_AddItk(benchmark::State& state, unsigned workUnits)
{
  using I = itk::Image<float, 3>;
  // The same seeds as in BM_AddOurs, so both add the same two maps.
  const std::vector<float> a = makeVolume<float>(4), b = makeVolume<float>(5);
  auto filter = itk::AddImageFilter<I, I, I>::New();
  filter->SetInput1(toItk(a));
  filter->SetInput2(toItk(b));
  if (workUnits) filter->SetNumberOfWorkUnits(workUnits);
  filter->Update();
  auto ours = toKestrane(a, vox::WT_FLOAT);
  auto other = toKestrane(b, vox::WT_FLOAT);
  vox::add(ours.get(), other.get());
  // Exact equality is a fair test here: the inputs are whole numbers up to 1000, and float holds
  // their sums up to 2000 without rounding.
  timeItk(state, filter, static_cast<const float*>(ours->data));
}

// Mixed types, unsigned char mask added into a float map.
void BM_AddMaskIntoFloatOurs(benchmark::State& state)
{
  auto image = toKestrane(makeVolume<float>(4), vox::WT_FLOAT);
  std::vector<uint8_t> mask(kVoxels);
  // Sets voxels 0, 3, 6 and so on, a third of the volume.
  for (size_t i = 0; i < kVoxels; ++i) mask[i] = uint8_t(i % 3 == 0);
  auto other = toKestrane(mask, vox::WT_UNSIGNED_CHAR);
  for (auto _ : state) {
    vox::add(image.get(), other.get());
    benchmark::DoNotOptimize(image->data);
  }
  perVoxel(state);
}

void BM_MulByScalarOurs(benchmark::State& state)
{
  auto image = toKestrane(makeVolume<float>(6), vox::WT_FLOAT);
  for (auto _ : state) {
    // A factor of 1 keeps the values as they are, so the passes need no reset and cannot drift
    // towards overflow or zero.
    vox::mulByScalar(image.get(), 1.0);
    benchmark::DoNotOptimize(image->data);
  }
  perVoxel(state);
}

// The constant exists for its initialiser, which registers the benchmarks before main() starts to
// run them.
const int kRegistered = [] {
  // hardware_concurrency() may return 0 when the count is unknown; the maximum turns that into 1.
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  const std::string threads = "itk_" + std::to_string(all) + "_threads";
  auto reg = [](const std::string& name, auto f, auto... args) {
    // Wall time is used because CPU time is taken from the calling thread and would miss the work
    // of ITK's other threads.
    benchmark::RegisterBenchmark(name.c_str(), f, args...)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  reg("threshold_short_to_uchar/ours", BM_ThresholdOurs);
  reg("threshold_short_to_uchar/itk_1_thread", BM_ThresholdItk, 1u);
  reg("threshold_short_to_uchar/" + threads, BM_ThresholdItk, all);
  reg("binarize_by_value_ushort/ours", BM_BinarizeByValueOurs);
  reg("add_float/ours", BM_AddOurs);
  reg("add_float/itk_1_thread", BM_AddItk, 1u);
  reg("add_float/" + threads, BM_AddItk, all);
  reg("add_uchar_into_float/ours", BM_AddMaskIntoFloatOurs);
  reg("mul_by_scalar_float/ours", BM_MulByScalarOurs);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
