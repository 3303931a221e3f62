/*
 * Replaces thresholded words by provisional component labels in place, so words before the scan
 * position are labels while those after it are still input levels. extract drives one Labeller
 * over slice 0 and then over the other slices; when the table is full, newLabel has
 * _LabelsOverflowManagement renumber both the table and the visited words.
 * _ConnectedComponentsSelection runs last and changes the table alone, so the caller must still
 * map the words through it. During the scan a root is the smallest label of its set and its
 * members point straight at it, so one lookup resolves a label.
 */
#include "vox/kernels/ComponentLabelling.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>
#include <utility>

namespace vox {

int componentsVerbosity = 0;

namespace {

struct Offset {
  int dx, dy, dz;
};

// The earlier neighbours of each connectivity in scan order (x fastest).
constexpr Offset kEarlier4[] = {{0, -1, 0}, {-1, 0, 0}};
constexpr Offset kEarlier6[] = {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}};
constexpr Offset kEarlier8[] = {{-1, -1, 0}, {1, -1, 0}, {0, -1, 0}, {-1, 0, 0}};
constexpr Offset kEarlier10[] = {{-1, -1, 0}, {1, -1, 0}, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}};
// With 18 and 26 neighbours, dz = -1 can come with dy = +1: that voxel is already visited, but
// lies outside the image on the last row.
constexpr Offset kEarlier18[] = {{0, -1, -1}, {-1, 0, -1}, {1, 0, -1}, {0, 1, -1}, {-1, -1, 0},
                                 {1, -1, 0},  {0, 0, -1},  {0, -1, 0}, {-1, 0, 0}};
constexpr Offset kEarlier26[] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {0, -1, -1},
                                 {-1, 0, -1},  {1, 0, -1},  {0, 1, -1},  {-1, -1, 0}, {1, -1, 0},
                                 {0, 0, -1},   {0, -1, 0},  {-1, 0, 0}};

// Resolves the list at compile time, which gives scan constant loop bounds and fixed-size arrays.
// A count must match the length of its list, since it is written by hand.
template <int C> struct Earlier;
template <> struct Earlier<4> { static constexpr const Offset* list = kEarlier4; static constexpr int count = 2; };
template <> struct Earlier<6> { static constexpr const Offset* list = kEarlier6; static constexpr int count = 3; };
template <> struct Earlier<8> { static constexpr const Offset* list = kEarlier8; static constexpr int count = 4; };
template <> struct Earlier<10> { static constexpr const Offset* list = kEarlier10; static constexpr int count = 5; };
template <> struct Earlier<18> { static constexpr const Offset* list = kEarlier18; static constexpr int count = 9; };
template <> struct Earlier<26> { static constexpr const Offset* list = kEarlier26; static constexpr int count = 13; };

// 4 and 6 leave the axis neighbours within a slice; 8, 10, 18 and 26 leave the diagonal ones as
// well.
int inSliceConnectivity(int c) { return (c == 4 || c == 6) ? 4 : 8; }

bool verbose(int level) { return componentsVerbosity >= level; }

// One labelling pass over a buffer of words W.
template <class W> class Labeller {
public:
  // The context must outlive the labeller. table_ caches the vector's data pointer, so it has to
  // be fetched again wherever the vector is swapped or resized.
  Labeller(W* words, unsigned xdim, unsigned ydim, unsigned zdim, unsigned low, unsigned high,
           int connectivity, ConnectedComponentsContext* context)
      : words_(words), xdim_(xdim), ydim_(ydim), zdim_(zdim), low_(low), high_(high),
        connectivity_(connectivity), context_(context), table_(context->table.data())
  {
  }

  // Slices [z0, z1) with connectivity C; false when the labelling fails.
  template <int C> bool scan(unsigned z0, unsigned z1)
  {
    // Slice 0 must be scanned with 4 or 8: the bounds tests below cover x and y but not z, so an
    // offset with dz = -1 would read before the buffer.
    constexpr int K = Earlier<C>::count;
    const size_t slice = size_t(xdim_) * ydim_;
    ptrdiff_t offsets[K];
    for (int k = 0; k < K; ++k) {
      const Offset& o = Earlier<C>::list[k];
      // In a 10 by 8 slice of 80 voxels, {-1, 1, -1} becomes -80 + 10 - 1 = -71.
      offsets[k] = ptrdiff_t(o.dz) * ptrdiff_t(slice) + ptrdiff_t(o.dy) * ptrdiff_t(xdim_) + o.dx;
    }
    for (unsigned z = z0; z < z1; ++z)
      for (unsigned y = 0; y < ydim_; ++y) {
        // Inner voxels read their neighbours without bounds tests.
        const bool innerRow = z == 0 ? y > 0 : (y > 0 && y + 1 < ydim_);
        const size_t row = (size_t(z) * ydim_ + y) * xdim_;
        for (unsigned x = 0; x < xdim_; ++x) {
          const size_t i = row + x;
          // Kept in a local because the level is needed again for the marked test, after the word
          // has been replaced.
          const W w = words_[i];
          // Background has to become 0 at once: a level of 50 left in place would be read as label
          // 50 by later neighbours.
          if (w < low_) {
            words_[i] = 0;
            continue;
          }
          uint32_t roots[K];
          int n = 0;
          W seen = 0;  // neighbours mostly share one label: look it up once
          // In slice 0 the offsets stay within the current and previous rows, so its last row
          // counts as inner. Later slices may look at row y + 1 of the slice before and need that
          // row to exist.
          if (innerRow && x > 0 && x + 1 < xdim_) {
            for (int k = 0; k < K; ++k) gather(words_[ptrdiff_t(i) + offsets[k]], seen, roots, n);
          } else {
            for (int k = 0; k < K; ++k) {
              const Offset& o = Earlier<C>::list[k];
              // The cast turns -1 into a huge unsigned value, so one comparison rejects both ends
              // of the range.
              if (unsigned(int(x) + o.dx) < xdim_ && unsigned(int(y) + o.dy) < ydim_)
                gather(words_[ptrdiff_t(i) + offsets[k]], seen, roots, n);
            }
          }
          uint32_t label;
          // newLabel may renumber the table and the earlier words. That is harmless here because
          // no root has been gathered; roots held across the call would be stale.
          if (n == 0) {
            if (!newLabel(C, x, y, z, label)) return false;
          } else {
            label = n == 1 ? roots[0] : mergeRoots(roots, n);
          }
          words_[i] = W(label);
          // The label is a root whether it was created, found or merged, so the counts collect on
          // roots only.
          table_[label].size += 1;
          if (w >= high_) table_[label].markedCount += 1;
        }
      }
    return true;
  }

  int last() const { return last_; }

private:
  // Adds the root of a neighbour's label to the distinct roots seen.
  void gather(W word, W& seen, uint32_t* roots, int& n) const
  {
    // A word that differs from the last one can still belong to the same set, hence the search
    // below: labels 3 and 5 with root 3 add just the root 3.
    if (word == 0 || word == seen) return;
    seen = word;
    const uint32_t r = table_[word].label;
    for (int j = 0; j < n; ++j)
      if (roots[j] == r) return;
    roots[n++] = r;
  }

  // The smallest root takes the others' sets; it labels the voxel.
  uint32_t mergeRoots(const uint32_t* roots, int n)
  {
    // Roots 7, 3 and 5 give m = 3: entries 7 and 5 hand over their counts and point to 3, and
    // entries that pointed to them are redirected. Keeping the smallest as root lets the
    // renumbering and the selection meet a root before its members.
    uint32_t m = roots[0];
    for (int j = 1; j < n; ++j) m = std::min(m, roots[j]);
    for (int j = 0; j < n; ++j) {
      const uint32_t r = roots[j];
      if (r == m || table_[r].label == m) continue;
      EquivalenceEntry& root = table_[m];
      EquivalenceEntry& merged = table_[r];
      root.size += merged.size;
      root.markedCount += merged.markedCount;
      // Emptied so that no voxel is counted twice. Words already labelled r are not rewritten;
      // they resolve to m through the table.
      merged.size = 0;
      merged.markedCount = 0;
      merged.label = m;
      // The table stays flat: the members of r's set all lie above r.
      for (uint32_t e = r + 1; e <= uint32_t(last_); ++e)
        if (table_[e].label == r) table_[e].label = m;
    }
    return m;
  }

  // A new label for voxel (x, y, z), relieving or growing a full table.
  bool newLabel(int passConnectivity, unsigned x, unsigned y, unsigned z, uint32_t& label)
  {
    // Entry 0 is the background, so a table of 256 entries serves labels 1 to 255.
    if (last_ + 1 > context_->entries - 1) {
      const int before = last_;
      // The next slice reaches back into the first one with the full
      // neighbourhood, so the in-slice one tells what is closed only when
      // there is no next slice.
      const int closing = zdim_ == 1 ? passConnectivity : connectivity_;
      // On success last_ becomes the highest label after renumbering. Where growth is allowed, a
      // table of 256 entries is doubled if 128 or more labels survive, since it would otherwise
      // fill up again soon.
      bool relieved = _LabelsOverflowManagement<W>(closing, context_, words_, xdim_, ydim_, x, y,
                                                   z, &first_, &last_) != 0;
      // A table that may grow does so when renumbering freed little.
      if (relieved && context_->growthLimit > context_->entries &&
          (last_ >= before || int64_t(last_) * 2 >= context_->entries))
        relieved = grow();
      // A successful renumbering can still free nothing: 255 open components in a table of 256
      // entries that may not grow end the labelling here.
      if (!relieved || last_ + 1 > context_->entries - 1) {
        if (verbose(1))
          std::fprintf(stderr, "%s: too much used labels for connected components computation\n",
                       "_ForegroundConnectedComponentsExtraction");
        return false;
      }
      // The renumbering swaps another vector into the context, so the former pointer is dangling.
      table_ = context_->table.data();
    }
    label = uint32_t(++last_);
    // The size starts at 0 because scan counts the voxel right afterwards. Writing the whole entry
    // also clears what a renumbering left in it.
    table_[label] = {label, 0, 0, 0};
    return true;
  }

  // Doubles the table, up to the growth limit (the words' range).
  bool grow()
  {
    // 256 entries become 512; 40000 with a limit of 65536 become 65536. The 64-bit product keeps
    // the doubling from overflowing an int.
    const int64_t size = std::min<int64_t>(context_->growthLimit, int64_t(context_->entries) * 2);
    try {
      context_->table.resize(size_t(size));
    } catch (const std::bad_alloc&) {
      // The old table survives a failed resize, but the false result still ends the labelling,
      // even if the renumbering had freed some entries.
      return false;
    }
    context_->entries = int(size);
    table_ = context_->table.data();
    return true;
  }

  W* words_;
  unsigned xdim_, ydim_, zdim_;
  unsigned low_, high_;
  int connectivity_;  // of the slices after the first
  ConnectedComponentsContext* context_;
  EquivalenceEntry* table_;
  // Stays 1: the renumbering reads it through its pointer but does not write it.
  int first_ = 1;
  int last_ = 0;
};

template <class W>
int extract(W* words, unsigned xdim, unsigned ydim, unsigned zdim, unsigned low, unsigned high,
            int connectivity, ConnectedComponentsContext* context)
{
  // Background words are translated through the table at the end like any other, so entry 0 must
  // map to 0.
  context->table[0] = {0, 0, 0, 0};
  Labeller<W> labeller(words, xdim, ydim, zdim, low, high, connectivity, context);
  // Turns the run-time connectivity into a template argument; a value not listed is scanned as 26.
  auto pass = [&](int c, unsigned z0, unsigned z1) {
    switch (c) {
      case 4: return labeller.template scan<4>(z0, z1);
      case 6: return labeller.template scan<6>(z0, z1);
      case 8: return labeller.template scan<8>(z0, z1);
      case 10: return labeller.template scan<10>(z0, z1);
      case 18: return labeller.template scan<18>(z0, z1);
      default: return labeller.template scan<26>(z0, z1);
    }
  };
  // Both passes share one labeller, so the labels and counts of slice 0 carry on into the slices
  // after it.
  if (!pass(inSliceConnectivity(connectivity), 0, 1)) return -1;
  if (zdim > 1 && !pass(connectivity, 1, zdim)) return -1;
  if (verbose(1))
    std::fprintf(stderr, "%s: number of used labels: %5d\n", "_ForegroundConnectedComponentsExtraction",
                 labeller.last());
  return labeller.last();
}

}  // namespace

// The word type caps the labels: with bytes the table, and its growth limit, must not exceed 256
// entries, or the stored label would wrap.
int _ForegroundConnectedComponentsExtraction(uint8_t* words, unsigned xdim, unsigned ydim,
                                             unsigned zdim, unsigned low, unsigned high,
                                             int connectivity, ConnectedComponentsContext* context)
{
  return extract(words, xdim, ydim, zdim, low, high, connectivity, context);
}

int _ForegroundConnectedComponentsExtraction(uint16_t* words, unsigned xdim, unsigned ydim,
                                             unsigned zdim, unsigned low, unsigned high,
                                             int connectivity, ConnectedComponentsContext* context)
{
  return extract(words, xdim, ydim, zdim, low, high, connectivity, context);
}

int _ForegroundConnectedComponentsExtraction(uint32_t* words, unsigned xdim, unsigned ydim,
                                             unsigned zdim, unsigned low, unsigned high,
                                             int connectivity, ConnectedComponentsContext* context)
{
  return extract(words, xdim, ydim, zdim, low, high, connectivity, context);
}

// Finds the last processed voxel P and the closure limit C, reopens roots that have a voxel after
// C, assigns new numbers, rewrites the words up to P and swaps the tables. When it returns 0, the
// words, the labels and *last are unchanged.
template <class W>
int _LabelsOverflowManagement(int connectivity, ConnectedComponentsContext* context, W* words,
                              unsigned xdim, unsigned ydim, unsigned x, unsigned y, unsigned z,
                              int* first, int* last)
{
  const char* const proc = "_LabelsOverflowManagement";
  const int c = connectivity;
  if (x == 0 && y == 0 && z == 0) {
    if (verbose(1)) std::fprintf(stderr, "%s: all last point coordinates are zeros\n", proc);
    return 0;
  }
  // P: the voxel processed last.
  long px = long(x) - 1, py = y, pz = z;
  // At the start of a row, P ends the row before; at the start of a slice, it ends the slice
  // before. In slices of 10 by 8, (0, 0, 2) gives P = (9, 7, 1).
  if (x == 0) {
    px = long(xdim) - 1;
    if (y == 0) { py = long(ydim) - 1; pz = long(z) - 1; }
    else py = long(y) - 1;
  }
  // C: the last voxel that no later voxel has as an earlier neighbour.
  bool hasC = false;
  long cx = -1, cy = -1, cz = -1;
  auto set = [&](long a, long b, long d) { hasC = true; cx = a; cy = b; cz = d; };
  // The voxel one row before P or, from the first row, the end of the previous slice, which
  // in-slice neighbours cannot reach.
  auto alongY = [&] {
    if (py > 0) set(px, py - 1, pz);
    else if (pz > 0) set(long(xdim) - 1, long(ydim) - 1, pz - 1);
  };
  switch (c) {
    case 4: alongY(); break;
    // The voxel after P reaches its own position in the previous slice and nothing earlier, so C
    // lies just before that. While P is in slice 0, nothing is closed.
    case 6: case 10: if (pz > 0) set(px, py, pz - 1); break;
    case 8:
      // After P = (5, 3) comes (6, 3), whose earliest neighbour is (5, 2), so C is (4, 2). From px
      // = 0 the step back wraps to the end of a row: with xdim 10, P = (0, 3) gives (9, 1).
      if (px > 0 && py > 0) set(px - 1, py - 1, pz);
      else if (px == 0 && py >= 2) set(long(xdim) - 1, py - 2, pz);
      else alongY();
      break;
    // After P = (5, 3, 2) comes (6, 3, 2), which reaches (5, 2, 1), so C is (4, 2, 1). If a
    // coordinate of P is 0, nothing is declared closed: components may be held longer than needed,
    // but none is dropped too early.
    default: if (px > 0 && py > 0 && pz > 0) set(px - 1, py - 1, pz - 1); break;
  }
  const size_t slice = size_t(xdim) * ydim;
  const size_t pIndex = size_t(pz) * slice + size_t(py) * xdim + size_t(px);
  std::vector<EquivalenceEntry>& old = context->table;
  const int f = *first, l = *last;

  // Closed is presumed, and the loop below reopens what still touches the frontier. Without a C
  // everything stays open, and only the entries of merged labels can be freed.
  for (int e = f; e <= l; ++e) old[e].closed = hasC ? 1 : 0;
  if (hasC) {
    const size_t cIndex = size_t(cz) * slice + size_t(cy) * xdim + size_t(cx);
    for (size_t j = cIndex + 1; j <= pIndex; ++j)
      if (words[j] != 0) old[old[words[j]].label].closed = 0;
  }

  std::vector<EquivalenceEntry> fresh;
  try {
    // old turns into the map from former to new labels while fresh receives the new entries. Using
    // one table for both would overwrite mappings that members and words still need.
    fresh = old;
  } catch (const std::bad_alloc&) {
    if (verbose(1)) std::fprintf(stderr, "%s: unable to allocate equivalence array\n", proc);
    return 0;
  }

  // Closed valid components share one label only in binary mode with every
  // component kept; otherwise each keeps its own, so that the largest can
  // still be told apart.
  const bool mergeClosed = context->labelOutput == 0 && context->keepAll;
  // Meaningful for closed roots only, as the counts of an open component may still rise.
  auto passes = [&](const EquivalenceEntry& e) {
    return e.size >= context->minimumSize && e.markedCount >= context->minimumMarkedCount;
  };
  // A binary result of the N largest needs of the closed components only
  // the N largest (the first in scan order among equal sizes): the others
  // can never be chosen, and are dropped now.
  const uint8_t kBeyondLargest = 2;
  if (context->growthLimit > 0) {
    try {
      std::vector<std::pair<int32_t, int>> closed;
      for (int e = f; e <= l; ++e)
        if (old[e].label == uint32_t(e) && old[e].closed && passes(old[e]))
          closed.emplace_back(old[e].size, e);
      const size_t n = size_t(std::max(context->maximumComponents, 1));
      if (closed.size() > n) {
        // With N = 2 and closed sizes 5, 9, 5 in scan order, the sorted order is 9, first 5,
        // second 5, and the second 5 is marked for dropping.
        std::stable_sort(closed.begin(), closed.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t k = n; k < closed.size(); ++k) old[closed[k].second].closed = kBeyondLargest;
      }
    } catch (const std::bad_alloc&) {
      // Without the ranking every valid component is kept.
    }
  }
  const uint32_t background = uint32_t(context->backgroundLabel);
  int next = f, shared = -1, validClosed = 0;
  for (int e = f; e <= l; ++e) {
    EquivalenceEntry& entry = old[e];
    if (entry.label != uint32_t(e)) {  // roots lie below: renumbered already
      entry.label = old[entry.label].label;
      continue;
    }
    bool keepApart = !entry.closed;
    if (entry.closed) {
      if (!passes(entry)) {
        entry.label = background;
        continue;
      }
      ++validClosed;
      if (entry.closed == kBeyondLargest) {
        entry.label = background;
        continue;
      }
      if (!mergeClosed) keepApart = true;
      else if (shared >= 0) {
        // The counts are added to the shared entry, so it goes on passing the minima in later
        // renumberings and in the selection, where it counts as one component.
        entry.label = uint32_t(shared);
        fresh[shared].size += entry.size;
        fresh[shared].markedCount += entry.markedCount;
        continue;
      }
    }
    // With f = 1, an open root 1, its member 2, a closed root 3 that is too small and an open root
    // 4, the labels become 1, 1, background and 2, and next ends at 3.
    entry.label = uint32_t(next);
    fresh[next] = entry;
    fresh[next].closed = 0;
    if (!keepApart) shared = next;
    ++next;
  }

  // Stops at P because later words are still input levels: a level of 200 could be mistaken for
  // label 200.
  for (size_t j = 0; j <= pIndex; ++j) {
    const uint32_t w = words[j];
    if (w >= uint32_t(f) && w <= uint32_t(l)) words[j] = W(old[w].label);
  }

  if (verbose(1)) {
    std::fprintf(stderr, "%s: previously used labels = [%d %d]\n", proc, f, l);
    std::fprintf(stderr, "\t newly used labels = [%d %d]\n", f, next - 1);
    std::fprintf(stderr, "\t number of already valid components: %d\n", validClosed);
    if (verbose(2))
      std::fprintf(stderr,
                   "%s: last point for valid component: %3ld %3ld %3ld\n"
                   "\t last processed point:           %3ld %3ld %3ld\n"
                   "\t current point:                  %3u %3u %3u",
                   proc, cx, cy, cz, px, py, pz, x, y, z);
    if (context->labelOutput == 0)
      std::fprintf(stderr, "%s: binary mode, label for valid components is %d", proc, shared);
  }
  *last = next - 1;
  // Pointers into the former table become invalid here. Both vectors have the same size, so
  // entries still holds. *last is first - 1 when every component was dropped.
  context->table.swap(fresh);
  return 1;
}

// The header only declares the template, so these three instantiations are what callers elsewhere
// link against.
template int _LabelsOverflowManagement<uint8_t>(int, ConnectedComponentsContext*, uint8_t*,
                                                unsigned, unsigned, unsigned, unsigned, unsigned,
                                                int*, int*);
template int _LabelsOverflowManagement<uint16_t>(int, ConnectedComponentsContext*, uint16_t*,
                                                 unsigned, unsigned, unsigned, unsigned, unsigned,
                                                 int*, int*);
template int _LabelsOverflowManagement<uint32_t>(int, ConnectedComponentsContext*, uint32_t*,
                                                 unsigned, unsigned, unsigned, unsigned, unsigned,
                                                 int*, int*);

// Replaces set links by final values, so it can run only once per labelling. A result of 0 may
// leave the links in place; words must not be translated through the table then.
int _ConnectedComponentsSelection(ConnectedComponentsContext* context, int first, int last,
                                  int binaryValue)
{
  const char* const proc = "_ConnectedComponentsSelection";
  if (last < first) return 0;
  EquivalenceEntry* t = context->table.data();
  const uint32_t background = uint32_t(context->backgroundLabel);
  auto passes = [&](const EquivalenceEntry& e) {
    return e.markedCount >= context->minimumMarkedCount && e.size >= context->minimumSize;
  };
  auto allocationFailed = [&] {
    if (verbose(1))
      std::fprintf(stderr, "%s: allocation failed for auxiliary array (to sort connected components)\n",
                   proc);
    return -1;
  };
  int roots = 0;
  for (int e = first; e <= last; ++e)
    if (t[e].label == uint32_t(e)) ++roots;

  if (context->maximumComponents == 1) {
    // Entry 0 is the background, so 0 can stand for no candidate. The strict size comparison keeps
    // the earliest component among equals.
    int best = 0;
    for (int e = first; e <= last; ++e)
      if (t[e].label == uint32_t(e) && passes(t[e]) && (best == 0 || t[e].size > t[best].size))
        best = e;
    if (verbose(1))
      std::fprintf(stderr, "%s: number of valid connected components: %s (out of %d)\n", proc,
                   best ? "1" : "0", roots);
    if (best == 0) return 0;
    const uint32_t kept = context->labelOutput != 0 ? uint32_t(first) : uint32_t(binaryValue);
    // Members hold the root's number themselves, so one comparison settles each entry without
    // following links.
    for (int e = first; e <= last; ++e) t[e].label = t[e].label == uint32_t(best) ? kept : background;
    return 1;
  }

  // Final labels first, first + 1, ... in the order of each component's
  // first voxel; the valid roots are gathered for the N-largest choice.
  struct Valid {
    uint32_t label;
    int32_t size;
  };
  std::vector<Valid> valid;
  const bool limited = !context->keepAll;
  uint32_t next = uint32_t(first);
  try {
    for (int e = first; e <= last; ++e) {
      EquivalenceEntry& entry = t[e];
      if (entry.label != uint32_t(e)) {
        entry.label = t[entry.label].label;
      } else if (passes(entry)) {
        // Stored with the number the component is about to receive, which later serves as the
        // index into value.
        if (limited) valid.push_back({next, entry.size});
        entry.label = next++;
      } else {
        entry.label = background;
        entry.size = 0;
        entry.markedCount = 0;
      }
    }
  } catch (const std::bad_alloc&) {
    // Part of the table is already rewritten at this point, so after -1 it is of no further use.
    return allocationFailed();
  }
  const int count = int(next) - first;
  if (verbose(1))
    std::fprintf(stderr, "%s: number of valid connected components: %5d (out of %d)\n", proc,
                 int(next) - 1, roots);

  if (!limited) {
    // Dropped entries are recognised by the background label alone. It must therefore lie outside
    // first to next - 1, or a kept component would be taken for background.
    if (context->labelOutput == 0)
      for (int e = first; e <= last; ++e)
        if (t[e].label != background) t[e].label = uint32_t(binaryValue);
    return count;
  }

  // The N largest, the first in scan order first among equal sizes.
  t[0] = {0, 0, 0, 0};
  // With N = 2 and provisional labels 1, 2, 3 of sizes 4, 9, 6, the order is 2, 3, 1: in label
  // mode 2 becomes 1, 3 becomes 2 and 1 becomes background.
  std::stable_sort(valid.begin(), valid.end(),
                   [](const Valid& a, const Valid& b) { return a.size > b.size; });
  const size_t n = std::min<size_t>(size_t(context->maximumComponents), valid.size());
  std::vector<uint32_t> value;
  try {
    // Indexed by provisional label; components ranked beyond the first n keep this initial
    // background value.
    value.assign(size_t(next), background);
  } catch (const std::bad_alloc&) {
    return allocationFailed();
  }
  for (size_t k = 0; k < n; ++k)
    value[valid[k].label] = context->labelOutput != 0 ? uint32_t(k + 1) : uint32_t(binaryValue);
  for (int e = first; e <= last; ++e)
    if (t[e].label != background) t[e].label = value[t[e].label];
  return int(n);
}

}  // namespace vox
