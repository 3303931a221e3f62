#include "blockmatching/TRX_FieldSearch.h"

#include "blockmatching/Similarity.h"
#include "blockmatching/SimilarityKernels.hpp"
#include "blockmatching/TRX_BlockAttributes.h"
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

void search(TRX_Field *field, const TRX_Image *floatingImage, const TRX_BlockSet *floating,
            const TRX_Image *referenceImage, const TRX_BlockSet *reference,
            const TRX_BlockMatchingParameters *p, bool flat)
{
  if (field == nullptr || floating == nullptr || reference == nullptr || p == nullptr)
    return;
  const char *name = flat ? "CalculChampVecteur2D" : "CalculChampVecteur3D";
  field->n_pairs = 0;
  const int hx = p->bl_size_neigh_x, hy = p->bl_size_neigh_y, hz = flat ? 0 : p->bl_size_neigh_z;
  const int sx = p->bl_next_neigh_x, sy = p->bl_next_neigh_y, sz = flat ? 1 : p->bl_next_neigh_z;
  const int mx = 2 * hx / sx + 1, my = 2 * hy / sy + 1, mz = 2 * hz / sz + 1;
  // Best match of every selected block, in the order of the selection.
  struct Best {
    double measure;
    int x, y, z;
  };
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
  // The blocks are searched in grid order, so that neighbouring searches
  // share the reference blocks and voxels they read; the pairs still follow
  // the order of the selection.
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [floating](int a, int b) {
    return std::less<const TRX_Block *>()(floating->pointers[a], floating->pointers[b]);
  });
  const bool zeroOnGrid = hx % sx == 0 && hy % sy == 0 && hz % sz == 0;
  const int nz = flat ? 1 : reference->n_z;
  auto referenceAt = [&](int X, int Y, int Z) {
    return &reference->blocks[(static_cast<size_t>(X) * reference->n_y + Y) * nz + Z];
  };
  // The scratch of one worker: the measures of the mx * my * mz candidates,
  // the valid ones among them (and the block's own position) with their
  // places in the measures, and what the measure gives them.
  struct Scratch {
    std::vector<double> measures, found;
    std::vector<const TRX_Block *> candidates;
    std::vector<size_t> places;
  };
  const size_t measureCount = static_cast<size_t>(mx) * my * mz;
  // The best candidate of one floating block: every valid candidate of its
  // neighbourhood is measured in one call.
  auto searchBlock = [&](const TRX_Block *block, Scratch &s) {
    const int A = block->x, B = block->y, C = flat ? 0 : block->z;
    std::fill(s.measures.begin(), s.measures.end(), -2.0);
    s.candidates.clear();
    s.places.clear();
    const Window wx(A, hx, sx, reference->n_x - 1), wy(B, hy, sy, reference->n_y - 1),
        wz(C, hz, sz, nz - 1);
    for (int X = wx.low, kx = wx.first; X <= wx.high; X += sx, ++kx)
      for (int Y = wy.low, ky = wy.first; Y <= wy.high; Y += sy, ++ky)
        for (int Z = wz.low, kz = wz.first; Z <= wz.high; Z += sz, ++kz) {
          const TRX_Block *candidate = referenceAt(X, Y, Z);
          if (candidate->valid == 1) {
            s.candidates.push_back(candidate);
            s.places.push_back(kx + mx * (ky + my * static_cast<size_t>(kz)));
          }
        }
    // Off the candidate grid, the block's own position is measured too
    // (its place: one past the measures).
    const TRX_Block *own = zeroOnGrid ? nullptr : referenceAt(A, B, C);
    if (own != nullptr && own->valid == 1) {
      s.candidates.push_back(own);
      s.places.push_back(measureCount);
    }
    s.found.resize(s.candidates.size());
    trx::SimilarityOfCandidates(block, s.candidates.data(), static_cast<int>(s.candidates.size()),
                                floatingImage, referenceImage, p, flat, s.found.data());
    double ownMeasure = -2.0;
    for (size_t c = 0; c < s.found.size(); ++c) {
      if (s.places[c] == measureCount)
        ownMeasure = s.found[c];
      else
        s.measures[s.places[c]] = s.found[c];
    }
    const std::vector<double> &measures = s.measures;
    Best b{-2.0, A, B, C};
    if (zeroOnGrid)
      b.measure = measures[hx / sx + mx * (hy / sy + my * (hz / sz))];
    else
      b.measure = ownMeasure;
    for (int X = wx.low, kx = wx.first; X <= wx.high; X += sx, ++kx)
      for (int Y = wy.low, ky = wy.first; Y <= wy.high; Y += sy, ++ky)
        for (int Z = wz.low, kz = wz.first; Z <= wz.high; Z += sz, ++kz) {
          const double m = measures[kx + mx * (ky + my * kz)];
          if (m > b.measure)
            b = {m, X, Y, Z};
        }
    return b;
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
  try {
    vox::parallelFor(static_cast<size_t>(total), 4, [&](size_t first, size_t last) {
      Scratch s;
      s.measures.resize(measureCount);
      s.candidates.reserve(measureCount + 1);
      s.places.reserve(measureCount + 1);
      for (size_t k = first; k < last; ++k) {
        const int index = order[k];
        best[index] = searchBlock(floating->pointers[index], s);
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
  for (int i = 0; i < floating->n_active; ++i) {
    const Best &b = best[i];
    if (!(b.measure > p->measure_min))
      continue;
    const TRX_Block *block = floating->pointers[i];
    const int A = block->x, B = block->y, C = flat ? 0 : block->z;
    const double cx = A + p->bl_dx * 0.5, cy = B + p->bl_dy * 0.5, cz = C + p->bl_dz * 0.5;
    if (field->type == TRX_FIELD_3D) {
      static_cast<TRX_Pair3D *>(field->pairs)[field->n_pairs++] = {
          cx, cy, flat ? 0.0 : cz, double(b.x - A), double(b.y - B), double(b.z - C), b.measure};
    } else if (field->type == TRX_FIELD_2D) {
      static_cast<TRX_Pair2D *>(field->pairs)[field->n_pairs++] = {cx, cy, double(b.x - A),
                                                                   double(b.y - B), b.measure};
    } else {
      if (field_search_verbose)
        std::fprintf(stderr, "%s: such field type not handled in switch\n", name);
      field->n_pairs = 0;
      return;
    }
  }
  if (flat)
    std::printf("n_pairs = %d\n", field->n_pairs);
}

} // namespace

extern "C" void CalculChampVecteur3D(TRX_Field *field, const TRX_Image *floatingImage,
                                     const TRX_BlockSet *floating,
                                     const TRX_Image *referenceImage,
                                     const TRX_BlockSet *reference,
                                     const TRX_BlockMatchingParameters *p)
{
  search(field, floatingImage, floating, referenceImage, reference, p, false);
}

extern "C" void CalculChampVecteur2D(TRX_Field *field, const TRX_Image *floatingImage,
                                     const TRX_BlockSet *floating,
                                     const TRX_Image *referenceImage,
                                     const TRX_BlockSet *reference,
                                     const TRX_BlockMatchingParameters *p)
{
  search(field, floatingImage, floating, referenceImage, reference, p, true);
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
