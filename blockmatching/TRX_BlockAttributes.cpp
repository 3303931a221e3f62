#include "blockmatching/TRX_BlockAttributes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>

#include "blockmatching/TRX_BlockVoxelTypes.hpp"
#include "blockmatching/TRX_ReferenceRecords.hpp"
#include "vox/Parallel.h"

extern "C" {
int field_search_verbose = 1;
}

namespace {

// How the thresholds judge the voxels of one image type: not at all when
// they lie beyond both ends of the type's range, by the low bound only when
// the high one lies beyond the range, else by both.
enum class Mode { All, LowOnly, TwoSided };

template <class T> Mode ThresholdMode(int low, int high)
{
  const double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
  const double highest = static_cast<double>(std::numeric_limits<T>::max());
  if (high > highest)
    return low < lowest ? Mode::All : Mode::LowOnly;
  return Mode::TwoSided;
}

// Whether a voxel value counts: strictly above low and, two-sided, strictly
// below high.  Integer voxels are compared as integers; float voxels as
// not (v <= low) and not (v >= high).
template <class T, Mode M> struct Keep {
  int low, high;
  bool operator()(T v) const
  {
    if constexpr (M == Mode::All) {
      return true;
    } else if constexpr (std::is_floating_point_v<T>) {
      const double d = v;
      bool k = !(d <= static_cast<double>(low));
      if constexpr (M == Mode::TwoSided)
        k = k && !(d >= static_cast<double>(high));
      return k;
    } else {
      const int i = v;
      bool k = i > low;
      if constexpr (M == Mode::TwoSided)
        k = k && i < high;
      return k;
    }
  }
};

template <class T> struct View {
  const T *data;
  ptrdiff_t xdim, ydim, zdim;
  const T *Row(ptrdiff_t y, ptrdiff_t z) const { return data + xdim * (y + ydim * z); }
};

// A box of voxels, already clipped to its image.
struct Box {
  ptrdiff_t x0, y0, z0, nx, ny, nz;
};

Box Clip(ptrdiff_t x0, ptrdiff_t y0, ptrdiff_t z0, ptrdiff_t nx, ptrdiff_t ny, ptrdiff_t nz,
         ptrdiff_t xdim, ptrdiff_t ydim, ptrdiff_t zdim)
{
  auto clip = [](ptrdiff_t &o, ptrdiff_t &n, ptrdiff_t dim) {
    ptrdiff_t end = o + n;
    if (o < 0)
      o = 0;
    if (end > dim)
      end = dim;
    n = end > o ? end - o : 0;
  };
  clip(x0, nx, xdim);
  clip(y0, ny, ydim);
  clip(z0, nz, zdim);
  return Box{x0, y0, z0, nx, ny, nz};
}

__extension__ typedef __int128 Int128;

struct Moments {
  long long k = 0; // voxels that count
  double mean = 0.0;
  double ssd = 0.0; // sum of squared deviations from mean
};

// Integer voxels: count, sum and sum of squares are exact in 64 bits, so
// one pass gives the mean and the sum of squared deviations
// (k S2 - S1^2) / k, rounded once.
Moments FromIntegerSums(long long k, int64_t s1, int64_t s2)
{
  Moments m;
  m.k = k;
  if (k > 0) {
    m.mean = static_cast<double>(s1) / static_cast<double>(k);
    const Int128 num = static_cast<Int128>(k) * s2 - static_cast<Int128>(s1) * s1;
    m.ssd = static_cast<double>(num) / static_cast<double>(k);
  }
  return m;
}

template <class T, class K> Moments BoxMoments(const View<T> &img, const Box &b, K keep)
{
  if constexpr (std::is_integral_v<T>) {
    long long k = 0;
    int64_t s1 = 0, s2 = 0;
    for (ptrdiff_t z = 0; z < b.nz; ++z)
      for (ptrdiff_t y = 0; y < b.ny; ++y) {
        const T *row = img.Row(b.y0 + y, b.z0 + z) + b.x0;
        for (ptrdiff_t x = 0; x < b.nx; ++x) {
          const int64_t v = row[x];
          const bool in = keep(row[x]);
          k += in;
          s1 += in ? v : 0;
          s2 += in ? v * v : 0;
        }
      }
    return FromIntegerSums(k, s1, s2);
  } else {
    // Float voxels: the mean first, then the squared deviations from it.
    Moments m;
    double sum = 0.0;
    for (ptrdiff_t z = 0; z < b.nz; ++z)
      for (ptrdiff_t y = 0; y < b.ny; ++y) {
        const T *row = img.Row(b.y0 + y, b.z0 + z) + b.x0;
        for (ptrdiff_t x = 0; x < b.nx; ++x)
          if (keep(row[x])) {
            ++m.k;
            sum += row[x];
          }
      }
    if (m.k == 0)
      return m;
    m.mean = sum / static_cast<double>(m.k);
    for (ptrdiff_t z = 0; z < b.nz; ++z)
      for (ptrdiff_t y = 0; y < b.ny; ++y) {
        const T *row = img.Row(b.y0 + y, b.z0 + z) + b.x0;
        for (ptrdiff_t x = 0; x < b.nx; ++x)
          if (keep(row[x])) {
            const double d = row[x] - m.mean;
            m.ssd += d * d;
          }
      }
    return m;
  }
}

template <class T, class K> long long BoxCount(const View<T> &img, const Box &b, K keep)
{
  long long k = 0;
  for (ptrdiff_t z = 0; z < b.nz; ++z)
    for (ptrdiff_t y = 0; y < b.ny; ++y) {
      const T *row = img.Row(b.y0 + y, b.z0 + z) + b.x0;
      for (ptrdiff_t x = 0; x < b.nx; ++x)
        k += keep(row[x]);
    }
  return k;
}

// Block statistics through running sums, for the dense sets (a block at
// every position) of integer images: cumulative sums of count, value and
// squared value over the planes seen so far, each plane as a 2-D prefix
// table, kept for the last size_z + 1 planes.  Any box sum is then eight
// table reads.  The tables are unsigned so that their wrap-around cancels
// in the differences; every box sum itself is small, and exact, so that it
// does not depend on the plane the sums start from.  Calls emit(i, j, k,
// count, s1, s2) for every block (grid coordinates i, j, k) of the plane
// positions [zFirst, zLast); false when the tables cannot be allocated
// (nothing emitted).
template <class T, class K, class Emit>
bool DenseBoxSumsOfPlanes(const View<T> &img, const TRX_BlockSet *set, ptrdiff_t sx,
                          ptrdiff_t sy, ptrdiff_t sz, ptrdiff_t zFirst, ptrdiff_t zLast, K keep,
                          Emit &emit)
{
  const ptrdiff_t W = img.xdim + 1, H = img.ydim + 1, plane = W * H;
  const ptrdiff_t slots = sz + 1;
  const ptrdiff_t nx = set->n_x, ny = set->n_y;
  // Zeroed: the first table and the first row and column of every table
  // are read as zeros and never written.
  std::unique_ptr<uint64_t[], decltype(&free)> tables(
      static_cast<uint64_t *>(calloc(static_cast<size_t>(3 * slots * plane), sizeof(uint64_t))),
      &free);
  std::unique_ptr<uint64_t[], decltype(&free)> line(
      static_cast<uint64_t *>(calloc(static_cast<size_t>(3 * W), sizeof(uint64_t))), &free);
  if (!tables || !line)
    return false;
  auto table = [&](int q, ptrdiff_t t) { return tables.get() + (q * slots + t % slots) * plane; };

  // Table t holds the sums of the planes zFirst .. zFirst + t - 1.
  const ptrdiff_t planes = zLast - zFirst + sz - 1;
  for (ptrdiff_t t = 0; t < planes; ++t) {
    const ptrdiff_t p = zFirst + t;
    // C_{t+1} = C_t + the 2-D prefix table of plane p.
    const uint64_t *prevC = table(0, t), *prevS = table(1, t), *prevQ = table(2, t);
    uint64_t *curC = table(0, t + 1), *curS = table(1, t + 1), *curQ = table(2, t + 1);
    uint64_t *lineC = line.get(), *lineS = lineC + W, *lineQ = lineS + W;
    for (ptrdiff_t x = 0; x < W; ++x)
      lineC[x] = lineS[x] = lineQ[x] = 0;
    for (ptrdiff_t y = 0; y < img.ydim; ++y) {
      const T *row = img.Row(y, p);
      uint64_t rc = 0, rs = 0, rq = 0;
      const ptrdiff_t o = (y + 1) * W + 1;
      for (ptrdiff_t x = 0; x < img.xdim; ++x) {
        const int64_t v = row[x];
        const bool in = keep(row[x]);
        rc += in;
        rs += in ? static_cast<uint64_t>(v) : 0;
        rq += in ? static_cast<uint64_t>(v * v) : 0;
        lineC[x + 1] += rc;
        lineS[x + 1] += rs;
        lineQ[x + 1] += rq;
        curC[o + x] = prevC[o + x] + lineC[x + 1];
        curS[o + x] = prevS[o + x] + lineS[x + 1];
        curQ[o + x] = prevQ[o + x] + lineQ[x + 1];
      }
    }
    if (t < sz - 1)
      continue;
    const ptrdiff_t zpos = p - sz + 1;
    const uint64_t *loC = table(0, t + 1 - sz), *loS = table(1, t + 1 - sz),
                   *loQ = table(2, t + 1 - sz);
    auto boxSum = [&](const uint64_t *hi, const uint64_t *lo, ptrdiff_t a, ptrdiff_t b,
                      ptrdiff_t c, ptrdiff_t d) {
      return (hi[d] - hi[b] - hi[c] + hi[a]) - (lo[d] - lo[b] - lo[c] + lo[a]);
    };
    for (ptrdiff_t y = 0; y < ny; ++y)
      for (ptrdiff_t x = 0; x < nx; ++x) {
        const ptrdiff_t a = y * W + x, b = y * W + x + sx, c = (y + sy) * W + x, d = c + sx;
        const uint64_t k = boxSum(curC, loC, a, b, c, d);
        const uint64_t s1 = boxSum(curS, loS, a, b, c, d);
        const uint64_t s2 = boxSum(curQ, loQ, a, b, c, d);
        emit(x, y, zpos, static_cast<long long>(k), static_cast<int64_t>(s1),
             static_cast<int64_t>(s2));
      }
  }
  return true;
}

// All the plane positions, in runs of kPlanesPerRun on the worker threads
// (each run builds its own tables from its first plane).  False when some
// run's tables cannot be allocated: the caller then works block by block,
// which gives every block what a run gives it.
constexpr ptrdiff_t kPlanesPerRun = 8;

template <class T, class K, class Emit>
bool DenseBoxSums(const View<T> &img, const TRX_BlockSet *set, ptrdiff_t sx, ptrdiff_t sy,
                  ptrdiff_t sz, ptrdiff_t nzPositions, K keep, Emit emit)
{
  std::atomic<bool> complete{true};
  vox::parallelFor(static_cast<size_t>(nzPositions), static_cast<size_t>(kPlanesPerRun),
                   [&](size_t first, size_t last) {
                     if (!DenseBoxSumsOfPlanes(img, set, sx, sy, sz,
                                               static_cast<ptrdiff_t>(first),
                                               static_cast<ptrdiff_t>(last), keep, emit))
                       complete.store(false);
                   });
  return complete.load();
}

// Where the attributes go: the blocks of a set, or the compact records of
// a dense reference set.  Get(n) and Put(n, block) read and write the block
// of grid index n; blocks of different indices may be written side by side.
// Start(n) is the block before its attributes: a set's blocks keep what an
// earlier pass left (a block that becomes invalid keeps its old mean), the
// records of a level start unset and are computed once.  StartAt and PutAt
// do the same by grid coordinates (i, j, k).
struct SetBlocks {
  TRX_BlockSet *set;
  TRX_Block Start(ptrdiff_t n) const { return set->blocks[n]; }
  TRX_Block Get(ptrdiff_t n) const { return set->blocks[n]; }
  void Put(ptrdiff_t n, const TRX_Block &b) const { set->blocks[n] = b; }
  ptrdiff_t Index(ptrdiff_t i, ptrdiff_t j, ptrdiff_t k) const
  {
    return (i * set->n_y + j) * set->n_z + k;
  }
  TRX_Block StartAt(ptrdiff_t i, ptrdiff_t j, ptrdiff_t k) const { return Start(Index(i, j, k)); }
  void PutAt(ptrdiff_t i, ptrdiff_t j, ptrdiff_t k, const TRX_Block &b) const
  {
    Put(Index(i, j, k), b);
  }
};

struct RecordBlocks {
  trx::ReferenceRecords *records;
  TRX_Block Start(ptrdiff_t n) const { return records->Fresh(n); }
  TRX_Block Get(ptrdiff_t n) const { return records->Block(n); }
  void Put(ptrdiff_t n, const TRX_Block &b) const { records->Store(n, b); }
  TRX_Block StartAt(ptrdiff_t i, ptrdiff_t j, ptrdiff_t k) const
  {
    return records->FreshAt(i, j, k);
  }
  void PutAt(ptrdiff_t i, ptrdiff_t j, ptrdiff_t k, const TRX_Block &b) const
  {
    records->StoreAt(records->Slot(i, j, k), b);
  }
};

// Fills every block of the set (its shape: counts, sizes, steps, borders;
// the blocks through the target).  Flat: a single-plane member (z ignored,
// plane 0 read).  Borders: the statistics are taken over the block enlarged
// by the set's borders, clipped to the image.
template <class T, Mode M, class Target>
void FillBlocks(const View<T> &img, TRX_BlockSet *set, const Target &target, int low, int high,
                double fraction, bool flat, bool borders)
{
  const Keep<T, M> keep{low, high};
  const ptrdiff_t sx = set->size_x, sy = set->size_y, sz = flat ? 1 : set->size_z;
  const ptrdiff_t bx = borders ? set->border_x : 0, by = borders ? set->border_y : 0;
  const ptrdiff_t bz = (borders && !flat) ? set->border_z : 0;
  const long long volume = static_cast<long long>(sx) * sy * sz;
  // Blocks with fewer outside voxels than this are valid.
  const double validCount =
      std::trunc((flat ? set->size_x * fraction * set->size_y
                       : set->size_x * fraction * set->size_y * set->size_z) +
                 0.5);

  auto judge = [&](TRX_Block &b, long long outside) {
    b.inside = outside == 0 ? 1 : 0;
    b.valid = (M == Mode::All || static_cast<double>(outside) < validCount) ? 1 : 0;
    if (!b.valid)
      b.variance = 0.0;
    return b.valid != 0;
  };
  auto store = [&](TRX_Block &b, const Moments &m) {
    if (m.k == 0) {
      b.valid = 0;
      b.variance = 0.0;
      return;
    }
    b.mean = m.mean;
    b.sum_sq_dev = m.ssd;
    b.variance = m.ssd / static_cast<double>(m.k);
  };

  const bool dense = set->step_x == 1 && set->step_y == 1 && (flat || set->step_z == 1) &&
                     sx >= 1 && sy >= 1 && sz >= 1 && set->n_x == img.xdim - sx + 1 &&
                     set->n_y == img.ydim - sy + 1 &&
                     set->n_z == (flat ? 1 : img.zdim - sz + 1);
  bool done = false;
  if constexpr (std::is_integral_v<T>) {
    if (dense && !borders && set->n_blocks > 0)
      done = DenseBoxSums(img, set, sx, sy, sz, set->n_z, keep,
                          [&](ptrdiff_t i, ptrdiff_t j, ptrdiff_t k, long long count,
                              int64_t s1, int64_t s2) {
                            TRX_Block b = target.StartAt(i, j, k);
                            if (judge(b, volume - count))
                              store(b, FromIntegerSums(count, s1, s2));
                            target.PutAt(i, j, k, b);
                          });
  }
  if (!done) {
    // Each block reads the image and writes only itself: blocks run side
    // by side on the worker threads.  A whole grid is visited in the
    // image's order (planes, rows, columns), which reads the image
    // forward, rather than in the order of the blocks (column by column).
    const ptrdiff_t gx = set->n_x, gy = set->n_y, gz = set->n_z;
    const bool grid = gx > 0 && gy > 0 && gz > 0 && set->n_blocks == gx * gy * gz;
    vox::parallelFor(static_cast<size_t>(std::max(set->n_blocks, 0)), 256,
                     [&](size_t first, size_t last) {
      for (size_t m = first; m < last; ++m) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(m);
        const ptrdiff_t n = grid ? (at % gx * gy + at / gx % gy) * gz + at / (gx * gy) : at;
        TRX_Block b = target.Start(n);
        const ptrdiff_t z0 = flat ? 0 : b.z;
        const Box own{b.x, b.y, z0, sx, sy, sz};
        if (!borders) {
          const Moments m = BoxMoments(img, own, keep);
          if (judge(b, volume - m.k))
            store(b, m);
        } else if (judge(b, volume - BoxCount(img, own, keep))) {
          const Box stats = Clip(b.x - bx, b.y - by, z0 - bz, sx + 2 * bx, sy + 2 * by,
                                 sz + 2 * bz, img.xdim, img.ydim, flat ? 1 : img.zdim);
          store(b, BoxMoments(img, stats, keep));
        }
        target.Put(n, b);
      }
    });
  }

  // A valid block touching the far edge of the image takes no part; the
  // blocks still valid are the active ones.
  int active = 0;
  if constexpr (std::is_same_v<Target, RecordBlocks>) {
    // Records: the corners follow from the grid, the flags are read in
    // place (in the records' order), and only blocks at the far edge are
    // rewritten: they lose their valid flag, and the variance, when it is
    // the spread kept, becomes 0.
    trx::ReferenceRecords &records = *target.records;
    size_t slot = 0;
    for (int k = 0; k < set->n_z; ++k)
      for (int j = 0; j < set->n_y; ++j)
        for (int i = 0; i < set->n_x; ++i, ++slot) {
          uint8_t &flag = records.flags[slot];
          const bool valid = (flag & trx::ReferenceRecords::kValid) != 0;
          const bool edge = i * set->step_x >= img.xdim - set->size_x ||
                            j * set->step_y >= img.ydim - set->size_y ||
                            (!flat && k * set->step_z >= img.zdim - set->size_z);
          if (edge && valid) {
            flag &= static_cast<uint8_t>(~trx::ReferenceRecords::kValid);
            if (records.spreadIsVariance)
              records.moments[2 * slot + 1] = 0.0;
          }
          active += valid && !edge;
        }
    set->n_active = active;
    return;
  }
  for (int n = 0; n < set->n_blocks; ++n) {
    TRX_Block b = target.Get(n);
    const bool edge = b.x >= img.xdim - set->size_x || b.y >= img.ydim - set->size_y ||
                      (!flat && b.z >= img.zdim - set->size_z);
    if (edge && b.valid) {
      b.valid = 0;
      b.variance = 0.0;
      target.Put(n, b);
    }
    active += b.valid == 1;
  }
  set->n_active = active;
}

template <class Target>
int Attributes(const char *proc, const TRX_Image *image, TRX_BlockSet *set, const Target &target,
               int low, int high, double fraction, bool flat, bool borders)
{
  if (image == nullptr || set == nullptr)
    return 0;
  const bool handled = trx::DispatchBlockVoxelType(image->type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    const View<T> img{static_cast<const T *>(image->data), image->xdim, image->ydim,
                      image->zdim};
    switch (ThresholdMode<T>(low, high)) {
    case Mode::All:
      FillBlocks<T, Mode::All>(img, set, target, low, high, fraction, flat, borders);
      break;
    case Mode::LowOnly:
      FillBlocks<T, Mode::LowOnly>(img, set, target, low, high, fraction, flat, borders);
      break;
    case Mode::TwoSided:
      FillBlocks<T, Mode::TwoSided>(img, set, target, low, high, fraction, flat, borders);
      break;
    }
  });
  if (!handled) {
    if (field_search_verbose)
      fprintf(stderr, "%s: such image type is not handled yet\n", proc);
    return -2;
  }
  return set->n_blocks;
}

int Attributes(const char *proc, const TRX_Image *image, TRX_BlockSet *set, int low, int high,
               double fraction, bool flat, bool borders)
{
  if (set == nullptr)
    return 0;
  return Attributes(proc, image, set, SetBlocks{set}, low, high, fraction, flat, borders);
}

} // namespace

extern "C" int CalculAttributsBlocsWithNoBorders_3D(const TRX_Image *image, TRX_BlockSet *set,
                                                    int low, int high, double fraction,
                                                    const TRX_BlockMatchingParameters *)
{
  return Attributes("CalculAttributsBlocsWithNoBorders_3D", image, set, low, high, fraction,
                    false, false);
}

extern "C" int CalculAttributsBlocsWithBorders_3D(const TRX_Image *image, TRX_BlockSet *set,
                                                  int low, int high, double fraction,
                                                  const TRX_BlockMatchingParameters *)
{
  return Attributes("CalculAttributsBlocsWithBorders_3D", image, set, low, high, fraction, false,
                    true);
}

extern "C" int CalculAttributsBlocsWithNoBorders_2D(const TRX_Image *image, TRX_BlockSet *set,
                                                    int low, int high, double fraction,
                                                    const TRX_BlockMatchingParameters *)
{
  return Attributes("CalculAttributsBlocsWithNoBorders_2D", image, set, low, high, fraction,
                    true, false);
}

extern "C" int CalculAttributsBlocsWithBorders_2D(const TRX_Image *image, TRX_BlockSet *set,
                                                  int low, int high, double fraction,
                                                  const TRX_BlockMatchingParameters *)
{
  return Attributes("CalculAttributsBlocsWithBorders_2D", image, set, low, high, fraction, true,
                    true);
}

namespace {

using Member = int (*)(const TRX_Image *, TRX_BlockSet *, int, int, double,
                       const TRX_BlockMatchingParameters *);

// Refuses negative borders, then takes the member without borders when all
// of them are 0.
int ChooseMember(const char *proc, bool negative, bool none, Member noBorders,
                 Member withBorders, const TRX_Image *image, TRX_BlockSet *set, int low,
                 int high, double fraction, const TRX_BlockMatchingParameters *params)
{
  if (negative) {
    if (field_search_verbose)
      fprintf(stderr, "%s: negative values of blocks borders\n", proc);
    return 0;
  }
  return (none ? noBorders : withBorders)(image, set, low, high, fraction, params);
}

} // namespace

extern "C" int CalculAttributsBlocs_3D(const TRX_Image *image, TRX_BlockSet *set, int low,
                                       int high, double fraction,
                                       const TRX_BlockMatchingParameters *params)
{
  if (set == nullptr)
    return 0;
  return ChooseMember("CalculAttributsBlocs_3D",
                      set->border_x < 0 || set->border_y < 0 || set->border_z < 0,
                      set->border_x == 0 && set->border_y == 0 && set->border_z == 0,
                      CalculAttributsBlocsWithNoBorders_3D, CalculAttributsBlocsWithBorders_3D,
                      image, set, low, high, fraction, params);
}

extern "C" int CalculAttributsBlocs_2D(const TRX_Image *image, TRX_BlockSet *set, int low,
                                       int high, double fraction,
                                       const TRX_BlockMatchingParameters *params)
{
  if (set == nullptr)
    return 0;
  return ChooseMember("CalculAttributsBlocs_2D", set->border_x < 0 || set->border_y < 0,
                      set->border_x == 0 && set->border_y == 0,
                      CalculAttributsBlocsWithNoBorders_2D, CalculAttributsBlocsWithBorders_2D,
                      image, set, low, high, fraction, params);
}

extern "C" int CalculAttributsBlocs(const TRX_Image *image, TRX_BlockSet *set, int low, int high,
                                    float fraction, const TRX_BlockMatchingParameters *params)
{
  if (image == nullptr)
    return 0;
  const double widened = fraction;
  if (image->zdim == 1)
    return CalculAttributsBlocs_2D(image, set, low, high, widened, params);
  return CalculAttributsBlocs_3D(image, set, low, high, widened, params);
}

int trx::CalculAttributsRecords(const TRX_Image *image, ReferenceRecords *records, int low,
                                int high, float fraction, const TRX_BlockMatchingParameters *)
{
  if (image == nullptr || records == nullptr)
    return 0;
  TRX_BlockSet *set = &records->shape;
  const bool flat = image->zdim == 1;
  const bool negative =
      set->border_x < 0 || set->border_y < 0 || (!flat && set->border_z < 0);
  const bool none = set->border_x == 0 && set->border_y == 0 && (flat || set->border_z == 0);
  if (negative) {
    if (field_search_verbose)
      fprintf(stderr, "%s: negative values of blocks borders\n",
              flat ? "CalculAttributsBlocs_2D" : "CalculAttributsBlocs_3D");
    return 0;
  }
  static const char *const names[2][2] = {
      {"CalculAttributsBlocsWithBorders_3D", "CalculAttributsBlocsWithNoBorders_3D"},
      {"CalculAttributsBlocsWithBorders_2D", "CalculAttributsBlocsWithNoBorders_2D"}};
  const double widened = fraction;
  return Attributes(names[flat][none], image, set, RecordBlocks{records}, low, high, widened, flat,
                    !none);
}
