#include "blockmatching/TRX_FieldSearch.h"

#include "blockmatching/Similarity.h"
#include "blockmatching/SimilarityKernels.hpp"
#include "blockmatching/TRX_BlockAttributes.h"
#include "blockmatching/TRX_ReferenceRecords.hpp"
#include "vox/Parallel.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <numeric>
#include <vector>

namespace {

// Candidate corners along one axis: from the lowest of corner - half + k step
// that is not negative (first index k) up to corner + half, bounded by the
// last reference corner.
struct Window {
  int first = 0; // index of the lowest candidate in the measures array
  int low = 0, high = 0, step = 1, start = 0;
  Window(int corner, int half, int step_, int last) : step(step_)
  {
    start = corner - half;
    low = start;
    while (low < 0) {
      low += step;
      ++first;
    }
    high = corner + half < last ? corner + half : last;
  }
};

// Number of candidates of a window.
int Count(const Window &w) { return w.high < w.low ? 0 : (w.high - w.low) / w.step + 1; }

void search(TRX_Field *field, const TRX_Image *floatingImage, const TRX_BlockSet *floating,
            const TRX_Image *referenceImage, const trx::ReferenceRecords &records,
            const TRX_BlockMatchingParameters *p, bool flat, trx::SearchMemo *memo)
{
  if (field == nullptr || floating == nullptr || p == nullptr)
    return;
  const TRX_BlockSet *reference = &records.shape;
  const char *name = flat ? "CalculChampVecteur2D" : "CalculChampVecteur3D";
  field->n_pairs = 0;
  const int hx = p->bl_size_neigh_x, hy = p->bl_size_neigh_y, hz = flat ? 0 : p->bl_size_neigh_z;
  const int sx = p->bl_next_neigh_x, sy = p->bl_next_neigh_y, sz = flat ? 1 : p->bl_next_neigh_z;
  const int mx = 2 * hx / sx + 1, my = 2 * hy / sy + 1, mz = 2 * hz / sz + 1;
  // Best match of every selected block, in the order of the selection.
  using Best = trx::SearchMemo::Best;
  std::vector<Best> best;
  std::vector<int> order;
  try {
    best.resize(static_cast<size_t>(std::max(floating->n_active, 0)));
    order.resize(best.size());
  } catch (const std::bad_alloc &) {
    if (field_search_verbose)
      std::fprintf(stderr, "%s: unable to allocate measures array\n", name);
    return;
  }
  // The blocks are searched in the order of the image's voxels (planes,
  // rows, columns), so that consecutive searches share most of the
  // reference rows and records they read; the pairs still follow the order
  // of the selection.  A set whose pointers all lead into its own blocks
  // (as a set from Allocate_Blocks) is walked through its grid; any other
  // is sorted.
  const int active = floating->n_active;
  bool ownBlocks = floating->blocks != nullptr;
  for (int i = 0; i < active && ownBlocks; ++i) {
    const TRX_Block *b = floating->pointers[i];
    ownBlocks = std::less_equal<const TRX_Block *>()(floating->blocks, b) &&
                std::less<const TRX_Block *>()(b, floating->blocks + floating->n_blocks);
  }
  try {
    if (ownBlocks) {
      std::vector<int> selected(static_cast<size_t>(floating->n_blocks), -1);
      for (int i = 0; i < active; ++i) selected[floating->pointers[i] - floating->blocks] = i;
      size_t k = 0;
      const int gx = floating->n_x, gy = floating->n_y, gz = floating->n_z;
      for (int z = 0; z < gz; ++z)
        for (int y = 0; y < gy; ++y)
          for (int x = 0; x < gx; ++x) {
            const int i = selected[(static_cast<size_t>(x) * gy + y) * gz + z];
            if (i >= 0)
              order[k++] = i;
          }
      // A block selected twice: sorted below instead.
      ownBlocks = k == order.size();
    }
    if (!ownBlocks) {
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [floating](int a, int b) {
        const TRX_Block *p = floating->pointers[a], *q = floating->pointers[b];
        if (p->z != q->z)
          return p->z < q->z;
        if (p->y != q->y)
          return p->y < q->y;
        if (p->x != q->x)
          return p->x < q->x;
        return a < b;
      });
    }
  } catch (const std::bad_alloc &) {
    if (field_search_verbose)
      std::fprintf(stderr, "%s: unable to allocate measures array\n", name);
    return;
  }
  // The memo is by block of the set: it serves only a set searched through
  // its own blocks, each once.
  if (!ownBlocks)
    memo = nullptr;
  if (memo != nullptr && memo->known.size() != static_cast<size_t>(floating->n_blocks)) {
    try {
      memo->known.assign(static_cast<size_t>(floating->n_blocks), 0);
      memo->best.resize(memo->known.size());
    } catch (const std::bad_alloc &) {
      memo->known.clear();
      memo->best.clear();
      memo = nullptr;
    }
  }
  const bool zeroOnGrid = hx % sx == 0 && hy % sy == 0 && hz % sz == 0;
  const int nz = flat ? 1 : reference->n_z;
  const uint8_t *flags = records.flags.get();
  const double *moments = records.moments.get();
  const bool spreadIsVariance = records.spreadIsVariance;
  // The reference block with corner (X, Y, Z), as the measures read it,
  // when it is valid.
  auto referenceAt = [&](int X, int Y, int Z, TRX_Block *out) {
    const size_t n = records.Slot(X, Y, Z);
    const uint8_t f = flags[n];
    if (!(f & trx::ReferenceRecords::kValid))
      return false;
    const double mean = moments[2 * n], spread = moments[2 * n + 1];
    *out = TRX_Block{X, Y, Z, (f & trx::ReferenceRecords::kInside) ? 1 : 0, 1, mean,
                     spreadIsVariance ? spread : 0.0, spreadIsVariance ? 0.0 : spread};
    return true;
  };
  // The scratch of one worker: the measures of the mx * my * mz candidates,
  // the valid ones among them (and the block's own position), side by
  // side, with their places in the measures, and what the measure gives
  // them.
  struct Scratch {
    std::vector<double> measures, found;
    std::vector<TRX_Block> blocks;
    std::vector<const TRX_Block *> candidates;
    std::vector<size_t> places;
  };
  const size_t measureCount = static_cast<size_t>(mx) * my * mz;
  // The best candidate of one floating block: every valid candidate of its
  // neighbourhood is measured in one call.
  auto searchBlock = [&](const TRX_Block *block, Scratch &s) {
    const int A = block->x, B = block->y, C = flat ? 0 : block->z;
    const Window wx(A, hx, sx, reference->n_x - 1), wy(B, hy, sy, reference->n_y - 1),
        wz(C, hz, sz, nz - 1);
    const trx::Neighbourhood around{flags,   moments, static_cast<ptrdiff_t>(reference->n_x),
                                    static_cast<ptrdiff_t>(reference->n_x) * reference->n_y,
                                    spreadIsVariance,
                                    wx.low,  wx.high, sx, wx.first,
                                    wy.low,  wy.high, sy, wy.first,
                                    wz.low,  wz.high, sz, wz.first,
                                    mx,      my};
    if (!trx::SimilarityOfNeighbourhood(block, around, floatingImage, referenceImage, p, flat,
                                        s.measures.data())) {
      // Candidate by candidate, gathered side by side; the others keep -2.
      std::fill(s.measures.begin(), s.measures.end(), -2.0);
      s.blocks.resize(measureCount);
      s.places.clear();
      size_t count = 0;
      for (int X = wx.low, kx = wx.first; X <= wx.high; X += sx, ++kx)
        for (int Y = wy.low, ky = wy.first; Y <= wy.high; Y += sy, ++ky)
          for (int Z = wz.low, kz = wz.first; Z <= wz.high; Z += sz, ++kz)
            if (referenceAt(X, Y, Z, &s.blocks[count])) {
              ++count;
              s.places.push_back(kx + mx * (ky + my * static_cast<size_t>(kz)));
            }
      s.candidates.resize(count);
      for (size_t c = 0; c < count; ++c) s.candidates[c] = &s.blocks[c];
      s.found.resize(count);
      trx::SimilarityOfCandidates(block, s.candidates.data(), static_cast<int>(count),
                                  floatingImage, referenceImage, p, flat, s.found.data());
      for (size_t c = 0; c < count; ++c) s.measures[s.places[c]] = s.found[c];
    }
    // Off the candidate grid, the block's own position is measured too.
    double ownMeasure = -2.0;
    TRX_Block own;
    if (!zeroOnGrid && referenceAt(A, B, C, &own)) {
      const TRX_Block *ownPointer = &own;
      trx::SimilarityOfCandidates(block, &ownPointer, 1, floatingImage, referenceImage, p, flat,
                                  &ownMeasure);
    }
    const double *measures = s.measures.data();
    Best b{-2.0, A, B, C};
    if (zeroOnGrid)
      b.measure = measures[hx / sx + mx * (hy / sy + my * (hz / sz))];
    else
      b.measure = ownMeasure;
    // The candidates are taken x outermost, then y, then z, and one
    // replaces the best so far only when it measures more: the best is the
    // largest measure, at its first place in that order, when it exceeds
    // the starting one (a measure that is not a number never wins).  The
    // largest is found over the array in eight independent runs (a measure
    // is never -0, so the largest is one value whichever run meets it
    // first), its first place then in the order of the candidates.
    const int nx = Count(wx), ny = Count(wy), nzc = Count(wz);
    double lanes[8];
    std::fill(lanes, lanes + 8, b.measure);
    auto largestOf = [&lanes](const double *run, size_t count) {
      size_t i = 0;
      for (; i + 8 <= count; i += 8)
        for (int l = 0; l < 8; ++l) lanes[l] = run[i + l] > lanes[l] ? run[i + l] : lanes[l];
      for (; i < count; ++i) lanes[0] = run[i] > lanes[0] ? run[i] : lanes[0];
    };
    if (nx == mx && ny == my) {
      // Whole planes of the array: one run.
      largestOf(measures + static_cast<size_t>(mx) * my * wz.first,
                static_cast<size_t>(mx) * my * nzc);
    } else {
      for (int kz = wz.first; kz < wz.first + nzc; ++kz)
        for (int ky = wy.first; ky < wy.first + ny; ++ky)
          largestOf(measures + wx.first +
                        static_cast<size_t>(mx) * (ky + static_cast<size_t>(my) * kz),
                    static_cast<size_t>(nx));
    }
    double largest = b.measure;
    for (double lane : lanes) largest = lane > largest ? lane : largest;
    if (!(largest > b.measure))
      return b;
    int bx = -1, by = 0, bz = 0;
    const size_t planeStep = static_cast<size_t>(mx) * my;
    for (int kx = wx.first; kx < wx.first + nx && bx < 0; ++kx)
      for (int ky = wy.first; ky < wy.first + ny && bx < 0; ++ky) {
        const double *column = measures + kx + static_cast<size_t>(mx) * ky;
        for (int kz = wz.first; kz < wz.first + nzc; ++kz)
          if (column[planeStep * kz] == largest) {
            bx = kx, by = ky, bz = kz;
            break;
          }
      }
    return Best{largest, wx.low + (bx - wx.first) * sx, wy.low + (by - wy.first) * sy,
                wz.low + (bz - wz.first) * sz};
  };
  // Blocks are independent: they run on the worker threads in chunks taken
  // as threads come free, with no wait between percents.  The percent lines
  // are those a search block by block writes before block n (when
  // 100 n / total changes), each written once blocks 0 .. n-1 have all
  // finished, so their values and order are the serial ones.
  const int total = floating->n_active;
  std::mutex progress;
  std::vector<uint8_t> finished(static_cast<size_t>(total), 0);
  int finishedPrefix = 0, lastPercent = 0;
  // A chunk is a run of blocks that neighbour one another in the image and
  // share most of what they read, so that it stays in the caches of the
  // thread that reads it; about eight chunks per thread keep the threads
  // busy to the end.
  const size_t chunk = std::clamp<size_t>(
      static_cast<size_t>(total) / (8 * static_cast<size_t>(vox::threadCount())), 4, 1024);
  try {
    vox::parallelFor(static_cast<size_t>(total), chunk, [&](size_t first, size_t last) {
      Scratch s;
      s.measures.resize(measureCount);
      s.candidates.reserve(measureCount + 1);
      s.places.reserve(measureCount + 1);
      s.found.reserve(measureCount + 1);
      for (size_t k = first; k < last; ++k) {
        // The blocks lie far apart in memory: the next one is fetched while
        // this one is searched.
        if (k + 1 < last)
          __builtin_prefetch(floating->pointers[order[k + 1]]);
        const int index = order[k];
        const TRX_Block *block = floating->pointers[index];
        if (memo == nullptr) {
          best[index] = searchBlock(block, s);
          continue;
        }
        const size_t n = static_cast<size_t>(block - floating->blocks);
        if (!memo->known[n]) {
          memo->best[n] = searchBlock(block, s);
          memo->known[n] = 1;
        }
        best[index] = memo->best[n];
      }
      std::lock_guard<std::mutex> lock(progress);
      std::fill(finished.begin() + static_cast<std::ptrdiff_t>(first),
                finished.begin() + static_cast<std::ptrdiff_t>(last), uint8_t{1});
      while (finishedPrefix < total && finished[static_cast<size_t>(finishedPrefix)]) {
        ++finishedPrefix;
        if (finishedPrefix == total)
          break;
        const int percent = static_cast<int>(100LL * finishedPrefix / total);
        if (percent != lastPercent) {
          if (field_search_verbose)
            std::fprintf(stderr, " %d%%\r", percent);
          lastPercent = percent;
        }
      }
    });
  } catch (const std::bad_alloc &) {
    if (field_search_verbose)
      std::fprintf(stderr, "%s: unable to allocate measures array\n", name);
    return;
  }
  // The pairs of the blocks whose best measure exceeds the minimum, in the
  // order of the selection: each run of blocks counts its pairs, then writes
  // them from its first place on (the blocks lie far apart in memory, so
  // that reading their corners is best shared out).
  constexpr size_t kRun = 4096;
  const size_t runs = (static_cast<size_t>(total) + kRun - 1) / kRun;
  std::vector<int> firstPair;
  try {
    firstPair.assign(runs + 1, 0);
  } catch (const std::bad_alloc &) {
    if (field_search_verbose)
      std::fprintf(stderr, "%s: unable to allocate measures array\n", name);
    return;
  }
  auto kept = [&](size_t i) { return best[i].measure > p->measure_min; };
  vox::parallelFor(static_cast<size_t>(total), kRun, [&](size_t first, size_t last) {
    int count = 0;
    for (size_t i = first; i < last; ++i) count += kept(i);
    firstPair[first / kRun + 1] = count;
  });
  for (size_t r = 0; r < runs; ++r) firstPair[r + 1] += firstPair[r];
  const int pairs = firstPair[runs];
  if (pairs > 0 && field->type != TRX_FIELD_3D && field->type != TRX_FIELD_2D) {
    if (field_search_verbose)
      std::fprintf(stderr, "%s: such field type not handled in switch\n", name);
    field->n_pairs = 0;
    return;
  }
  vox::parallelFor(static_cast<size_t>(total), kRun, [&](size_t first, size_t last) {
    int j = firstPair[first / kRun];
    for (size_t i = first; i < last; ++i) {
      if (!kept(i))
        continue;
      const Best &b = best[i];
      const TRX_Block *block = floating->pointers[i];
      const int A = block->x, B = block->y, C = flat ? 0 : block->z;
      const double cx = A + p->bl_dx * 0.5, cy = B + p->bl_dy * 0.5, cz = C + p->bl_dz * 0.5;
      if (field->type == TRX_FIELD_3D)
        static_cast<TRX_Pair3D *>(field->pairs)[j++] = {
            cx, cy, flat ? 0.0 : cz, double(b.x - A), double(b.y - B), double(b.z - C), b.measure};
      else
        static_cast<TRX_Pair2D *>(field->pairs)[j++] = {cx, cy, double(b.x - A),
                                                        double(b.y - B), b.measure};
    }
  });
  field->n_pairs = pairs;
  if (flat)
    std::printf("n_pairs = %d\n", field->n_pairs);
}

// The public searches take a reference set with its blocks: its records
// are made for the call.
void searchSet(TRX_Field *field, const TRX_Image *floatingImage, const TRX_BlockSet *floating,
               const TRX_Image *referenceImage, const TRX_BlockSet *reference,
               const TRX_BlockMatchingParameters *p, bool flat)
{
  if (field == nullptr || floating == nullptr || reference == nullptr || p == nullptr)
    return;
  trx::ReferenceRecords records;
  if (!trx::RecordsFromBlockSet(*reference, p->measure_type, &records)) {
    field->n_pairs = 0;
    if (field_search_verbose)
      std::fprintf(stderr, "%s: unable to allocate measures array\n",
                   flat ? "CalculChampVecteur2D" : "CalculChampVecteur3D");
    return;
  }
  search(field, floatingImage, floating, referenceImage, records, p, flat, nullptr);
}

} // namespace

void trx::SearchField(TRX_Field *field, const TRX_Image *floatingImage,
                      const TRX_BlockSet *floating, const TRX_Image *referenceImage,
                      const ReferenceRecords &reference, const TRX_BlockMatchingParameters *p,
                      SearchMemo *memo)
{
  search(field, floatingImage, floating, referenceImage, reference, p,
         referenceImage != nullptr && referenceImage->zdim == 1, memo);
}

extern "C" void CalculChampVecteur3D(TRX_Field *field, const TRX_Image *floatingImage,
                                     const TRX_BlockSet *floating,
                                     const TRX_Image *referenceImage,
                                     const TRX_BlockSet *reference,
                                     const TRX_BlockMatchingParameters *p)
{
  searchSet(field, floatingImage, floating, referenceImage, reference, p, false);
}

extern "C" void CalculChampVecteur2D(TRX_Field *field, const TRX_Image *floatingImage,
                                     const TRX_BlockSet *floating,
                                     const TRX_Image *referenceImage,
                                     const TRX_BlockSet *reference,
                                     const TRX_BlockMatchingParameters *p)
{
  searchSet(field, floatingImage, floating, referenceImage, reference, p, true);
}

extern "C" void CalculChampVecteur(TRX_Field *field, const TRX_Image *floatingImage,
                                   const TRX_BlockSet *floating, const TRX_Image *referenceImage,
                                   const TRX_BlockSet *reference,
                                   const TRX_BlockMatchingParameters *p)
{
  if (referenceImage != nullptr && referenceImage->zdim == 1)
    CalculChampVecteur2D(field, floatingImage, floating, referenceImage, reference, p);
  else
    CalculChampVecteur3D(field, floatingImage, floating, referenceImage, reference, p);
}
