#include "blockmatching/TRX_Block.h"

#include "blockmatching/TRX_ReferenceRecords.hpp"
#include "vox/Parallel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
int block_matching_verbose = 1;
int block_matching_debug = 1;
}

namespace {

void ClearBlockSet(TRX_BlockSet *set)
{
  set->blocks = nullptr;
  set->pointers = nullptr;
  set->n_active = set->n_blocks = 0;
  set->n_x = set->n_y = set->n_z = 0;
  set->size_x = set->size_y = set->size_z = 0;
  set->step_x = set->step_y = set->step_z = 0;
  set->border_x = set->border_y = set->border_z = 0;
}

long long PositionsAlong(int dim, int size, int step)
{
  return dim >= size ? (dim - size) / step + 1 : 0;
}

// The block count of an older cutting rule, which left out the last
// position of each axis; kept as a diagnostic of the difference.
long long FormerBlockCount(int ncols, int nrows, int nplanes, int size_x, int size_y, int size_z,
                           int step_x, int step_y, int step_z)
{
  const long long dx = ncols - size_x, dy = nrows - size_y, dz = nplanes - size_z;
  if (nplanes == 1) {
    if (step_x == 1 && step_y == 1)
      return dx * dy;
    return ((dx - 1) / step_x + 1) * ((dy - 1) / step_y + 1);
  }
  if (step_x == 1 && step_y == 1 && step_z == 1)
    return dx * dy * dz;
  return ((dx - 1) / step_x + 1) * ((dy - 1) / step_y + 1) * ((dz - 1) / step_z + 1);
}

// Allocate_Blocks; without pointers (withPointers false) for a set that is
// only ever read in grid order, without blocks either (withBlocks false)
// for the shape of a set kept elsewhere.
int AllocateBlocks(TRX_BlockSet *set, int ncols, int nrows, int nplanes, int size_x, int size_y,
                   int size_z, int step_x, int step_y, int step_z, int border_x, int border_y,
                   int border_z, bool withPointers, bool withBlocks = true)
{
  static const char *const proc = "Allocate_Blocks";
  if (set == nullptr)
    return -1;
  ClearBlockSet(set);

  const long long nx = PositionsAlong(ncols, size_x, step_x);
  const long long ny = PositionsAlong(nrows, size_y, step_y);
  const long long nz = nplanes == 1 ? 1 : PositionsAlong(nplanes, size_z, step_z);
  const long long count = nx * ny * nz;

  const long long former =
      FormerBlockCount(ncols, nrows, nplanes, size_x, size_y, size_z, step_x, step_y, step_z);
  if (former != count && block_matching_debug) {
    fprintf(stderr, "%s: allocate %lld blocks instead of (formerly) %lld\n", proc, count, former);
    fprintf(stderr, "\t image dims  = [%d %d %d]", ncols, nrows, nplanes);
    fprintf(stderr, " block sizes = [%d %d %d]", size_x, size_y, size_z);
    fprintf(stderr, " block steps = [%d %d %d]\n", step_x, step_y, step_z);
  }

  // A count beyond the range of the set's int fields cannot be held.
  TRX_Block *blocks = nullptr;
  if (count > 0 && withBlocks) {
    if (count <= INT_MAX)
      blocks = static_cast<TRX_Block *>(calloc(static_cast<size_t>(count), sizeof(TRX_Block)));
    if (blocks == nullptr) {
      if (block_matching_verbose)
        fprintf(stderr, "%s: unable to allocate blocks\n", proc);
      return -1;
    }
  }
  TRX_Block **pointers = nullptr;
  if (count > 0 && withPointers) {
    pointers = static_cast<TRX_Block **>(malloc(static_cast<size_t>(count) * sizeof(TRX_Block *)));
    if (pointers == nullptr) {
      free(blocks);
      if (block_matching_verbose)
        fprintf(stderr, "%s: unable to allocate blocks pointers\n", proc);
      return -1;
    }
  }

  int n = 0;
  for (long long i = 0; i < (blocks != nullptr ? nx : 0); ++i)
    for (long long j = 0; j < ny; ++j)
      for (long long k = 0; k < nz; ++k, ++n) {
        blocks[n].x = static_cast<int>(i * step_x);
        blocks[n].y = static_cast<int>(j * step_y);
        blocks[n].z = static_cast<int>(k * step_z);
        if (pointers != nullptr)
          pointers[n] = &blocks[n];
      }

  set->blocks = blocks;
  set->pointers = pointers;
  set->n_blocks = static_cast<int>(count);
  set->n_x = static_cast<int>(nx);
  set->n_y = static_cast<int>(ny);
  set->n_z = static_cast<int>(nz);
  set->size_x = size_x;
  set->size_y = size_y;
  set->size_z = size_z;
  set->step_x = step_x;
  set->step_y = step_y;
  set->step_z = step_z;
  set->border_x = border_x > 0 ? border_x : 0;
  set->border_y = border_y > 0 ? border_y : 0;
  set->border_z = border_z > 0 ? border_z : 0;
  return 1;
}

} // namespace

extern "C" int Allocate_Blocks(TRX_BlockSet *set, int ncols, int nrows, int nplanes, int size_x,
                               int size_y, int size_z, int step_x, int step_y, int step_z,
                               int border_x, int border_y, int border_z)
{
  return AllocateBlocks(set, ncols, nrows, nplanes, size_x, size_y, size_z, step_x, step_y,
                        step_z, border_x, border_y, border_z, true);
}

extern "C" void Free_Blocks(TRX_BlockSet *set)
{
  if (set == nullptr)
    return;
  free(set->blocks);
  free(set->pointers);
  ClearBlockSet(set);
}

namespace {

int AllocateFieldAndBlocks(TRX_Field *field, TRX_BlockSet *floating, TRX_BlockSet *reference,
                           const TRX_Image *floatingImage, const TRX_Image *referenceImage,
                           const TRX_BlockMatchingParameters *p, bool referenceBlocks)
{
  static const char *const proc = "Allocate_Field_Blocs_Mesures";
  if (field == nullptr || floating == nullptr || reference == nullptr ||
      floatingImage == nullptr || referenceImage == nullptr || p == nullptr)
    return -1;

  if (Allocate_Blocks(floating, floatingImage->xdim, floatingImage->ydim, floatingImage->zdim,
                      p->bl_dx, p->bl_dy, p->bl_dz, p->bl_next_x, p->bl_next_y, p->bl_next_z,
                      p->bl_border_x, p->bl_border_y, p->bl_border_z) != 1) {
    if (block_matching_verbose)
      fprintf(stderr, "%s: unable to allocate floating blocks\n", proc);
    return -1;
  }
  // The dense reference set is searched by grid position only: no pointers.
  if (AllocateBlocks(reference, referenceImage->xdim, referenceImage->ydim, referenceImage->zdim,
                     p->bl_dx, p->bl_dy, p->bl_dz, 1, 1, 1, p->bl_border_x, p->bl_border_y,
                     p->bl_border_z, false, referenceBlocks) != 1) {
    if (block_matching_verbose)
      fprintf(stderr, "%s: unable to allocate reference blocks\n", proc);
    Free_Blocks(floating);
    return -1;
  }

  // An estimator code outside {0, 1} (a negative one included) gets no
  // field type, which the field allocation refuses.
  int type = TRX_FIELD_NONE;
  if (static_cast<unsigned>(p->estimator_type) <= 1u)
    type = (floatingImage->zdim > 1 && p->bl_next_neigh_z != 0 && p->bl_size_neigh_z != 0)
               ? TRX_FIELD_3D
               : TRX_FIELD_2D;
  if (Allocate_Field(field, type, floating->n_blocks) != 1) {
    if (block_matching_verbose)
      fprintf(stderr, "%s: unable to allocate field\n", proc);
    Free_Blocks(reference);
    Free_Blocks(floating);
    return -1;
  }

  if (p->trace_file != nullptr) {
    fprintf(p->trace_file, "Blocs ref\t=\t%d\nBlocs flo\t=\t%d\n", reference->n_blocks,
            floating->n_blocks);
    fflush(p->trace_file);
  }
  return 1;
}

} // namespace

extern "C" int Allocate_Field_Blocs_Mesures(TRX_Field *field, TRX_BlockSet *floating,
                                            TRX_BlockSet *reference,
                                            const TRX_Image *floatingImage,
                                            const TRX_Image *referenceImage,
                                            const TRX_BlockMatchingParameters *p)
{
  return AllocateFieldAndBlocks(field, floating, reference, floatingImage, referenceImage, p,
                                true);
}

int trx::AllocateLevelBlocks(TRX_Field *field, TRX_BlockSet *floating,
                             TRX_BlockSet *referenceShape, const TRX_Image *floatingImage,
                             const TRX_Image *referenceImage,
                             const TRX_BlockMatchingParameters *p)
{
  return AllocateFieldAndBlocks(field, floating, referenceShape, floatingImage, referenceImage,
                                p, false);
}

extern "C" void Free_Field_Blocs_Mesures(TRX_Field *field, TRX_BlockSet *floating,
                                         TRX_BlockSet *reference)
{
  Free_Field(field);
  Free_Blocks(reference);
  Free_Blocks(floating);
}

extern "C" int Compare_Blocks_Variance(const void *a, const void *b)
{
  const TRX_Block *ba = *static_cast<const TRX_Block *const *>(a);
  const TRX_Block *bb = *static_cast<const TRX_Block *const *>(b);
  if (ba->variance > bb->variance)
    return -1;
  if (ba->variance < bb->variance)
    return 1;
  return 0;
}

namespace {

// The order of Compare_Blocks_Variance, equal variances kept in their order
// (the order a stable merge sort with that comparator gives).  The
// variances are positive, and positive doubles order as their bit patterns
// do as unsigned integers: a stable radix sort of the complemented patterns
// (bits[i]: the pattern of pointers[i]'s variance), eight bits a pass, gives
// the decreasing variances with equal ones in their order, without reaching
// into the blocks again.  Each pass counts and moves the keys in fixed runs
// on the worker threads, each run's keys placed after those of the runs
// before it with the same digit, which keeps the sort stable.
void SortByDecreasingVariance(TRX_Block **pointers, const uint64_t *bits, int n)
{
  constexpr int kDigitBits = 8;
  constexpr size_t kBuckets = size_t(1) << kDigitBits;
  constexpr size_t kRun = 16384;
  const size_t count = static_cast<size_t>(n), runs = (count + kRun - 1) / kRun;
  try {
    std::vector<uint64_t> keys(count), keysOut(count);
    std::vector<TRX_Block *> blocks(pointers, pointers + n), blocksOut(count);
    // Per run, per digit: the count, then the first place.
    std::vector<uint32_t> start(runs * kBuckets);
    for (size_t i = 0; i < count; ++i) keys[i] = ~bits[i];
    for (int shift = 0; shift < 64; shift += kDigitBits) {
      auto digit = [shift](uint64_t key) { return static_cast<size_t>(key >> shift) & (kBuckets - 1); };
      vox::parallelFor(count, kRun, [&](size_t first, size_t last) {
        uint32_t *c = &start[first / kRun * kBuckets];
        std::fill(c, c + kBuckets, 0u);
        for (size_t i = first; i < last; ++i) ++c[digit(keys[i])];
      });
      // A pass whose digit is the same for every key keeps the order.
      uint32_t same = 0;
      for (size_t r = 0; r < runs; ++r) same += start[r * kBuckets + digit(keys[0])];
      if (same == static_cast<uint32_t>(n))
        continue;
      uint32_t at = 0;
      for (size_t d = 0; d < kBuckets; ++d)
        for (size_t r = 0; r < runs; ++r) {
          uint32_t &s = start[r * kBuckets + d];
          const uint32_t c = s;
          s = at;
          at += c;
        }
      vox::parallelFor(count, kRun, [&](size_t first, size_t last) {
        uint32_t *place = &start[first / kRun * kBuckets];
        for (size_t i = first; i < last; ++i) {
          const uint32_t to = place[digit(keys[i])]++;
          keysOut[to] = keys[i];
          blocksOut[to] = blocks[i];
        }
      });
      keys.swap(keysOut);
      blocks.swap(blocksOut);
    }
    std::copy(blocks.begin(), blocks.end(), pointers);
  } catch (const std::bad_alloc &) {
    qsort(pointers, count, sizeof(TRX_Block *), Compare_Blocks_Variance);
  }
}

} // namespace

extern "C" void Select_Blocks_By_Variance(TRX_BlockSet *set, const TRX_BlockMatchingParameters *p)
{
  // A set without pointers (a dense reference set) has no order to select in.
  if (set == nullptr || p == nullptr || (set->pointers == nullptr && set->n_blocks > 0))
    return;

  // Valid blocks of non-zero variance to the front, the others to the back.
  // The blocks lie far apart in memory: what the partition and the sort
  // read of them is fetched first, on the worker threads, and moves with
  // their pointers.
  int n = set->n_blocks;
  std::vector<uint64_t> bits;
  std::vector<uint8_t> kept;
  try {
    bits.resize(static_cast<size_t>(n));
    kept.resize(bits.size());
  } catch (const std::bad_alloc &) {
    bits.clear();
  }
  const bool fetched = static_cast<int>(bits.size()) == n;
  if (fetched)
    vox::parallelFor(static_cast<size_t>(n), 16384, [&](size_t first, size_t last) {
      for (size_t i = first; i < last; ++i) {
        const TRX_Block *b = set->pointers[i];
        std::memcpy(&bits[i], &b->variance, sizeof bits[i]);
        kept[i] = b->valid == 1 && b->variance > 0.0;
      }
    });
  for (int i = 0; i < n;) {
    if (fetched ? kept[i] != 0
                : set->pointers[i]->valid == 1 && set->pointers[i]->variance > 0.0) {
      ++i;
    } else {
      std::swap(set->pointers[i], set->pointers[n - 1]);
      if (fetched) {
        std::swap(bits[i], bits[n - 1]);
        std::swap(kept[i], kept[n - 1]);
      }
      --n;
    }
  }
  set->n_active = n;
  if (p->trace_file != nullptr) {
    fprintf(p->trace_file, "Nombre de blocs_flo avec variances non nulles = %d\n", n);
    fflush(p->trace_file);
  }

  if (n > 1 && fetched)
    SortByDecreasingVariance(set->pointers, bits.data(), n);
  else if (n > 1)
    qsort(set->pointers, static_cast<size_t>(n), sizeof(TRX_Block *), Compare_Blocks_Variance);

  // The fraction is taken in [0, 1]: a larger one would count more active
  // blocks than passed the partition and send the search past them.
  double fraction = p->bl_pourcent_var;
  if (!(fraction >= 0.0))
    fraction = 0.0;
  else if (fraction > 1.0)
    fraction = 1.0;
  set->n_active = static_cast<int>(set->n_active * fraction);
  if (p->trace_file != nullptr) {
    fprintf(p->trace_file, "Nombre de blocs_flo avec les plus fortes variances : %d\n",
            set->n_active);
    fflush(p->trace_file);
  }
}
