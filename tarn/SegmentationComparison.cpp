#include "tarn/SegmentationComparison.h"

#include "vox/Parallel.h"
#include "vox/WordTypeDispatch.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace tarn {

namespace {

// (100 a) / b cut toward zero; 0 when b is 0.
int32_t percentage(int64_t a, int64_t b)
{
  return b == 0 ? 0 : static_cast<int32_t>(100 * a / b);
}

const uint16_t* words(const vox::Kestrane& image) { return static_cast<const uint16_t*>(image.data); }

}  // namespace

SegmentationComparison::~SegmentationComparison() = default;

int SegmentationComparison::maxLabel(const vox::Kestrane& labels)
{
  const uint16_t* v = words(labels);
  const size_t n = labels.voxelCount();
  return n == 0 ? 0 : *std::max_element(v, v + n);
}

namespace {

const char* const compareLocation = "void SegmentationComparison::compare(Kestrane *, Kestrane *)";

// The non-zero voxels of a mask as runs along x, row by row (y, then z),
// with the 26-connected object each run belongs to.  An object is a set of
// runs, so the work after one read of the image grows with the number of
// runs, not of voxels.
struct Run {
  uint32_t x0, x1;  // [x0, x1)
  uint32_t object;  // union-find parent while labelling, then 1, 2, ...
};

struct MaskRuns {
  std::vector<Run> runs;
  std::vector<size_t> rowStart;  // runs of row r: [rowStart[r], rowStart[r + 1])
  uint32_t objects = 0;
  int64_t voxels = 0;
};

uint32_t findRoot(std::vector<Run>& runs, uint32_t i)
{
  while (runs[i].object != i) {
    runs[i].object = runs[runs[i].object].object;  // path halving
    i = runs[i].object;
  }
  return i;
}

// Joins every run of [begin, end) with the runs of [nb, ne) it touches
// (along x one voxel further on each side: 26-connectivity).
void uniteRows(std::vector<Run>& runs, size_t begin, size_t end, size_t nb, size_t ne)
{
  size_t j = nb;
  for (size_t i = begin; i < end && j < ne; ++i) {
    while (j < ne && runs[j].x1 < runs[i].x0) ++j;
    for (size_t k = j; k < ne && runs[k].x0 <= runs[i].x1; ++k) {
      uint32_t a = findRoot(runs, static_cast<uint32_t>(i)), b = findRoot(runs, static_cast<uint32_t>(k));
      if (a < b)
        runs[b].object = a;
      else if (b < a)
        runs[a].object = b;
    }
  }
}

// Reads the image once (0 stays 0, every other value, NaN included, is
// set) and numbers its 26-connected objects in scan order.
MaskRuns maskRuns(const vox::Kestrane& image)
{
  if (image.vdim != 1) throw vox::Exception(compareLocation, "Argument type mismatch (scalar images expected)");
  const size_t nx = image.xdim, ny = image.ydim, nz = image.zdim;
  std::vector<std::vector<Run>> planes(nz);
  std::vector<std::vector<uint32_t>> planeRowEnds(nz);
  vox::dispatchWordType(image.wordType, [&](auto tag) {
    using T = vox::ComponentOf<decltype(tag)::value>;
    const T* in = static_cast<const T*>(image.data);
    vox::parallelFor(nz, 1, [&](size_t z0, size_t z1) {
      for (size_t z = z0; z < z1; ++z) {
        std::vector<Run>& out = planes[z];
        std::vector<uint32_t>& ends = planeRowEnds[z];
        ends.resize(ny);
        for (size_t y = 0; y < ny; ++y) {
          const T* row = in + (z * ny + y) * nx;
          for (size_t x = 0; x < nx;) {
            if (row[x] == T(0)) {
              ++x;
              continue;
            }
            const size_t x0 = x;
            while (x < nx && row[x] != T(0)) ++x;
            out.push_back(Run{static_cast<uint32_t>(x0), static_cast<uint32_t>(x), 0});
          }
          ends[y] = static_cast<uint32_t>(out.size());
        }
      }
    });
  });
  MaskRuns m;
  size_t total = 0;
  for (const auto& p : planes) total += p.size();
  if (total >= UINT32_MAX) throw vox::Exception("void SegmentationComparison::labelObjects()", "Image too large");
  m.runs.reserve(total);
  m.rowStart.assign(ny * nz + 1, 0);
  for (size_t z = 0; z < nz; ++z) {
    const size_t base = m.runs.size();
    for (size_t y = 0; y < ny; ++y) m.rowStart[z * ny + y + 1] = base + (planeRowEnds[z].empty() ? 0 : planeRowEnds[z][y]);
    m.runs.insert(m.runs.end(), planes[z].begin(), planes[z].end());
    std::vector<Run>().swap(planes[z]);
  }
  std::vector<Run>& runs = m.runs;
  for (size_t i = 0; i < runs.size(); ++i) {
    runs[i].object = static_cast<uint32_t>(i);
    m.voxels += runs[i].x1 - runs[i].x0;
  }
  // Each row against the rows visited before it: the previous row of its
  // plane and the three nearest rows of the previous plane.
  for (size_t z = 0; z < nz; ++z)
    for (size_t y = 0; y < ny; ++y) {
      const size_t r = z * ny + y, b = m.rowStart[r], e = m.rowStart[r + 1];
      if (b == e) continue;
      if (y > 0) uniteRows(runs, b, e, m.rowStart[r - 1], m.rowStart[r]);
      if (z > 0)
        for (size_t yy = y > 0 ? y - 1 : 0; yy <= y + 1 && yy < ny; ++yy) {
          const size_t q = (z - 1) * ny + yy;
          uniteRows(runs, b, e, m.rowStart[q], m.rowStart[q + 1]);
        }
    }
  // Every run straight to its root, then the roots numbered: roots are
  // their objects' first runs in scan order, so a later run reads its
  // root's number.
  for (size_t i = 0; i < runs.size(); ++i) runs[i].object = findRoot(runs, static_cast<uint32_t>(i));
  uint32_t count = 0;
  for (size_t i = 0; i < runs.size(); ++i) runs[i].object = runs[i].object == i ? ++count : runs[runs[i].object].object;
  // The label images the figures were first read from are 16-bit: more
  // objects than they hold are still refused.
  if (count > 65535)
    throw vox::Exception("void SegmentationComparison::labelObjects()",
                         "More objects than an unsigned short label image holds");
  m.objects = count;
  return m;
}

// Walks the overlapping parts of the two masks' runs row by row: calls
// f(reference object, compared object, voxels in common).
template <class F>
void forEachOverlap(const MaskRuns& reference, const MaskRuns& compared, F&& f)
{
  for (size_t r = 0; r + 1 < reference.rowStart.size(); ++r) {
    size_t i = reference.rowStart[r], ie = reference.rowStart[r + 1];
    size_t j = compared.rowStart[r], je = compared.rowStart[r + 1];
    while (i < ie && j < je) {
      const Run &a = reference.runs[i], &b = compared.runs[j];
      const uint32_t x0 = std::max(a.x0, b.x0), x1 = std::min(a.x1, b.x1);
      if (x0 < x1) f(a.object, b.object, int64_t(x1 - x0));
      if (a.x1 < b.x1)
        ++i;
      else
        ++j;
    }
  }
}

int64_t voxelsOfHitObjects(const MaskRuns& m, const std::vector<uint8_t>& hit)
{
  int64_t n = 0;
  for (const Run& run : m.runs)
    if (hit[run.object]) n += run.x1 - run.x0;
  return n;
}

}  // namespace

void SegmentationComparison::compare(const vox::Kestrane& reference, const vox::Kestrane& compared)
{
  if (reference.xdim != compared.xdim || reference.ydim != compared.ydim || reference.zdim != compared.zdim)
    throw vox::Exception(compareLocation, "Arguments size mismatch");
  const MaskRuns r = maskRuns(reference);
  const MaskRuns c = maskRuns(compared);
  nR_ = static_cast<int>(r.objects);
  results_.push_back(nR_);
  if (nR_ < 1) {
    std::cout << "ERROR no binary object in the image of reference" << std::endl;
    return;
  }
  // A voxel set in both masks lies in a matched object of each, so the
  // overlap is also the delineation's common part.
  std::vector<uint8_t> hitR(r.objects + 1, 0), hitC(c.objects + 1, 0);
  int64_t both = 0;
  forEachOverlap(r, c, [&](uint32_t a, uint32_t b, int64_t n) {
    hitR[a] = 1;
    hitC[b] = 1;
    both += n;
  });
  if (nR_ == 1) {
    results_.push_back(percentage(both, r.voxels));
    return;
  }
  nC_ = static_cast<int>(c.objects);
  dR_ = static_cast<int>(std::count(hitR.begin(), hitR.end(), 1));
  dC_ = static_cast<int>(std::count(hitC.begin(), hitC.end(), 1));
  computeDetection();
  results_.push_back(percentage(both, voxelsOfHitObjects(r, hitR)));
  results_.push_back(percentage(both, voxelsOfHitObjects(c, hitC)));
}

void SegmentationComparison::computeDetection()
{
  results_.push_back(nR_);
  results_.push_back(nC_);
  results_.push_back(dR_);
  results_.push_back(dC_);
  results_.push_back(percentage(dR_, nR_));
  results_.push_back(percentage(dC_, nC_));
}

}  // namespace tarn

// ---------------------------------------------------------------------------

namespace {

const char* const geometryError = "ERROR: Ima2Reg has to share Ima1Ori size and voxel size";

}  // namespace

tarnLesionSegmentationComparisonFactory::~tarnLesionSegmentationComparisonFactory() { Clear(); }

void tarnLesionSegmentationComparisonFactory::SetIma1Ori(const vox::Kestrane& image)
{
  ima1Ori_.reset();
  ima1Ori_.reset(new vox::Kestrane(image));
}

void tarnLesionSegmentationComparisonFactory::SetIma2Ori(const vox::Kestrane& image)
{
  ima2Ori_.reset();
  ima2Ori_.reset(new vox::Kestrane(image));
}

bool tarnLesionSegmentationComparisonFactory::ShareSizeAndVoxelSize(const vox::Kestrane& a, const vox::Kestrane& b)
{
  auto close = [](float p, float q) { return std::fabs(static_cast<float>(p - q)) < 0.0001f; };
  return a.xdim == b.xdim && a.ydim == b.ydim && a.zdim == b.zdim && close(a.vx, b.vx) && close(a.vy, b.vy) &&
         close(a.vz, b.vz);
}

void tarnLesionSegmentationComparisonFactory::SetIma2Reg(const vox::Kestrane& image)
{
  ima2Reg_.reset();
  if (ima1Ori_ && ShareSizeAndVoxelSize(image, *ima1Ori_))
    ima2Reg_.reset(new vox::Kestrane(image));
  else
    std::cout << geometryError << std::endl;
}

vox::Kestrane* tarnLesionSegmentationComparisonFactory::CreateIma2Reg(uint16_t x, uint16_t y, uint16_t z,
                                                                      vox::WORD_TYPE type, unsigned v,
                                                                      VECTORIAL_MODE mode, float vx, float vy,
                                                                      float vz)
{
  std::unique_ptr<vox::Kestrane> image(new vox::Kestrane(x, y, z, type, v, mode, vx, vy, vz));
  if (!ima1Ori_ || !ShareSizeAndVoxelSize(*image, *ima1Ori_)) {
    std::cout << geometryError << std::endl;
    return nullptr;
  }
  ima2Reg_ = std::move(image);
  return ima2Reg_.get();
}

bool tarnLesionSegmentationComparisonFactory::ComputeDiff()
{
  difference_.reset();
  if (!ima1Ori_ || !ima2Reg_) return false;
  const vox::Kestrane& one = *ima1Ori_;
  difference_.reset(new vox::Kestrane(one.xdim, one.ydim, one.zdim, vox::WT_FLOAT, 1, VM_SCALAR, one.vx, one.vy,
                                      one.vz));
  ima1Ori_->convertType(vox::WT_FLOAT);
  ima2Reg_->convertType(vox::WT_FLOAT);
  const float* a = static_cast<const float*>(ima1Ori_->data);
  const float* b = static_cast<const float*>(ima2Reg_->data);
  float* d = static_cast<float*>(difference_->data);
  vox::parallelFor(difference_->voxelCount(), 1 << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) d[i] = std::fabs(b[i] - a[i]);
  });
  return true;
}

std::vector<int32_t> tarnLesionSegmentationComparisonFactory::CompareSeg()
{
  comparison_.reset(new tarn::SegmentationComparison);
  std::cout << "tarnLesionSegmentationComparisonFactory::CompareSeg Start" << std::endl;
  std::cout << "tarnLesionSegmentationComparisonFactory::CompareSeg 1" << std::endl;
  if (!ima1Ori_ || !ima2Reg_)
    throw vox::Exception("std::vector<int> tarnLesionSegmentationComparisonFactory::CompareSeg()",
                         "Image 1 or the registered image 2 is missing");
  comparison_->compare(*ima1Ori_, *ima2Reg_);
  std::cout << "tarnLesionSegmentationComparisonFactory::CompareSeg 2" << std::endl;
  return comparison_->results();
}

void tarnLesionSegmentationComparisonFactory::Clear()
{
  ima1Ori_.reset();
  ima2Ori_.reset();
  ima2Reg_.reset();
  difference_.reset();
  comparison_.reset();
}
