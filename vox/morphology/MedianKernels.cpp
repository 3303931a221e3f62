#include "vox/morphology/MedianKernels.h"

#include "vox/morphology/PointList.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vox {

namespace {

using namespace morpho;

// Reorders v[0..m) until the value of rank m/2 stands at index m/2 and
// returns it.  The pivot is the middle value of the current range, moved to
// its front; values less than the pivot are gathered behind it.
template <class T>
T selectMedian(T* v, ptrdiff_t m)
{
  const ptrdiff_t k = m / 2;
  ptrdiff_t lo = 0, hi = m - 1;
  for (;;) {
    std::swap(v[(lo + hi) / 2], v[lo]);
    const T pivot = v[lo];
    ptrdiff_t p = lo;
    for (ptrdiff_t i = lo + 1; i <= hi; ++i)
      if (v[i] < pivot) std::swap(v[i], v[++p]);
    std::swap(v[lo], v[p]);
    if (p > k)
      hi = p - 1;
    else if (p < k)
      lo = p + 1;
    else
      return v[k];
  }
}

// Integer voxels have one value of each rank whatever the order of the
// gathered values, and so have float and double voxels as long as no NaN
// and no negative zero takes part (equal values then have equal bits).  So
// where a whole run of voxels gathers every point (the middle of the
// interior rows), the value of rank n/2 is found for a block of neighbouring
// voxels at once by a selection network: the compare-exchanges of an
// odd-even merge sort, cut down to those that lead to that rank, each
// applied to a whole row of the block.  Blocks holding a NaN or a negative
// zero go through the selection steps voxel by voxel instead.
struct Exchange {
  uint16_t lo, hi;
};

// The network that brings the value of rank m/2 of m values to line m/2.
std::vector<Exchange> medianNetwork(int m)
{
  int size = 1;
  while (size < m) size <<= 1;
  // Lines from m up would hold values above every real one: they never
  // move, so the exchanges that touch them are left out.
  std::vector<Exchange> sort;
  for (int p = 1; p < size; p <<= 1)
    for (int k = p; k >= 1; k >>= 1)
      for (int j = k % p; j + k < size; j += 2 * k)
        for (int i = 0; i < k && i + j + k < size; ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < m)
            sort.push_back({uint16_t(i + j), uint16_t(i + j + k)});
  std::vector<bool> needed(size_t(m), false);
  needed[size_t(m / 2)] = true;
  std::vector<Exchange> kept;
  for (auto it = sort.rbegin(); it != sort.rend(); ++it)
    if (needed[it->lo] || needed[it->hi]) {
      kept.push_back(*it);
      needed[it->lo] = needed[it->hi] = true;
    }
  return std::vector<Exchange>(kept.rbegin(), kept.rend());
}

template <class T> constexpr ptrdiff_t kBlock = 64 / sizeof(T);  // voxels per block
constexpr int kMaxNetworkPoints = 64;

template <class K>
inline void exchange(K* __restrict lo, K* __restrict hi)
{
  for (ptrdiff_t l = 0; l < kBlock<K>; ++l) {
    const K a = lo[l], b = hi[l];
    lo[l] = b < a ? b : a;
    hi[l] = b < a ? a : b;
  }
}

// The network over a block, built also for AVX2 where the processor has it
// (chosen once at load time): twice the lanes per exchange.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define VOX_NETWORK_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef VOX_NETWORK_CLONES
#define VOX_NETWORK_CLONES
#endif

#define VOX_NETWORK(K)                                                                       \
  VOX_NETWORK_CLONES void runNetwork(K (*rows)[kBlock<K>], const Exchange* e, size_t count) \
  {                                                                                          \
    for (size_t i = 0; i < count; ++i) exchange(rows[e[i].lo], rows[e[i].hi]);              \
  }
VOX_NETWORK(uint8_t)
VOX_NETWORK(int8_t)
VOX_NETWORK(uint16_t)
VOX_NETWORK(int16_t)
VOX_NETWORK(uint32_t)
VOX_NETWORK(int32_t)
VOX_NETWORK(int64_t)
#undef VOX_NETWORK

// The network sorts integer keys.  Float and double values without NaN are
// ordered as their bits read as a signed integer once the magnitude bits of
// the negative values are flipped, an exchange the integer units vectorise;
// the same flip turns a key back into its value.
template <class T> struct KeyOf { using type = T; };
template <> struct KeyOf<float> { using type = int32_t; };
template <> struct KeyOf<double> { using type = int64_t; };

template <class K> inline K flipNegative(K bits)
{
  return bits ^ ((bits >> (8 * sizeof(K) - 1)) & std::numeric_limits<K>::max());
}

// Medians of the kBlock voxels from linear index p on, all of whose points
// fall inside.  Returns false, writing nothing, when a float block holds a
// NaN or a negative zero: the gathering order then decides the result.
template <class T>
bool medianBlock(const T* input, T* result, ptrdiff_t p, const ptrdiff_t* off, int n,
                 const std::vector<Exchange>& network)
{
  using K = typename KeyOf<T>::type;
  static_assert(sizeof(K) == sizeof(T), "a key has the size of its value");
  alignas(64) K rows[kMaxNetworkPoints][kBlock<T>];
  for (int i = 0; i < n; ++i) std::memcpy(rows[i], input + p + off[i], sizeof(rows[i]));
  if constexpr (std::is_floating_point_v<T>) {
    constexpr K magnitude = std::numeric_limits<K>::max();
    const K infinity = [] {
      const T inf = std::numeric_limits<T>::infinity();
      K k;
      std::memcpy(&k, &inf, sizeof k);
      return k;
    }();
    K odd = 0;
    for (int i = 0; i < n; ++i)
      for (ptrdiff_t l = 0; l < kBlock<T>; ++l) {
        const K b = rows[i][l];
        odd |= K((b & magnitude) > infinity) | K(b == std::numeric_limits<K>::min());
        rows[i][l] = flipNegative(b);
      }
    if (odd) return false;
  }
  runNetwork(rows, network.data(), network.size());
  K* median = rows[n / 2];
  if constexpr (std::is_floating_point_v<T>)
    for (ptrdiff_t l = 0; l < kBlock<T>; ++l) median[l] = flipNegative(median[l]);
  std::memcpy(result + p, median, sizeof(rows[0]));
  return true;
}

}  // namespace

template <class T>
int medianKernel(const T* input, T* output, int X, int Y, int Z, Point* points, int n)
{
  if (n < 1 || points == nullptr) return -1;
  if (!centreToFront(points, n)) return -1;
  if (X < 1 || Y < 1 || Z < 1) return 1;  // an empty volume: nothing to do

  const size_t voxels = size_t(X) * size_t(Y) * size_t(Z);
  const bool inPlace = input == output;
  const size_t scratchSize = size_t(n) + (inPlace ? voxels : 0);
  std::unique_ptr<T[]> scratch(new (std::nothrow) T[scratchSize]);
  if (!scratch) return -2;
  const ListGeometry g(points, n, X, Y, Z);
  T* gather = scratch.get();
  T* result = inPlace ? scratch.get() + n : output;
  const ptrdiff_t* off = g.offset.data();

  constexpr ptrdiff_t block = kBlock<T>;
  const bool blocks = n <= kMaxNetworkPoints && g.splitRows && g.xHi - g.xLo >= block;
  const std::vector<Exchange> network = blocks ? medianNetwork(n) : std::vector<Exchange>();

  for (ptrdiff_t z = 0; z < g.Z; ++z)
    for (ptrdiff_t y = 0; y < g.Y; ++y) {
      const ptrdiff_t row = (z * g.Y + y) * g.X;
      const bool byBlocks = blocks && g.interiorRow(y, z);
      auto one = [&](ptrdiff_t p, auto inside) {
        ptrdiff_t m = 0;
        gather[m++] = input[p];
        for (int i = 1; i < n; ++i)
          if (inside(points[i])) gather[m++] = input[p + off[i]];
        result[p] = selectMedian(gather, m);
      };
      forEachInRow(g, points, y, z, row, [&](ptrdiff_t x, ptrdiff_t p, auto inside) {
        if (!byBlocks || x < g.xLo || x >= g.xHi) one(p, inside);
      });
      if (byBlocks) {
        // The last block is moved back to end with the segment; it then
        // computes a few voxels twice, with the same result.
        for (ptrdiff_t x = g.xLo; x < g.xHi; x += block) {
          const ptrdiff_t p = row + std::min(x, g.xHi - block);
          if (!medianBlock(input, result, p, off, n, network))
            for (ptrdiff_t l = 0; l < block; ++l) one(p + l, [](const Point&) { return true; });
        }
      }
    }

  if (inPlace) std::memcpy(output, result, voxels * sizeof(T));
  return 1;
}

#define VOX_MEDIAN_KERNEL(T) template int medianKernel<T>(const T*, T*, int, int, int, Point*, int)
VOX_MEDIAN_KERNEL(uint8_t);
VOX_MEDIAN_KERNEL(int8_t);
VOX_MEDIAN_KERNEL(uint16_t);
VOX_MEDIAN_KERNEL(int16_t);
VOX_MEDIAN_KERNEL(uint32_t);
VOX_MEDIAN_KERNEL(int32_t);
VOX_MEDIAN_KERNEL(float);
VOX_MEDIAN_KERNEL(double);
#undef VOX_MEDIAN_KERNEL

}  // namespace vox
