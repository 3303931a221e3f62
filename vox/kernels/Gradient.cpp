// Separable recursive gradients and non-maximum suppression.
#include "vox/kernels/Gradient.h"

#include "vox/Kestrane.h"
#include "vox/kernels/RecursiveFilter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vox {

namespace {

// The x filters and, for y and z, either the x filters themselves (same
// width) or filters of their own.
struct AxisFilters {
  RecursiveFilterPtr smoothX, deriveX, ownSmooth[2], ownDerive[2];
  // Entries at or beyond the number of axes stay unset, so smooth[2] and derive[2] must not be
  // read for a 2-D gradient. The pointers borrow from the owners above, so the struct must outlive
  // the passes that use them.
  const RECURSIVE_FILTER* smooth[3];
  const RECURSIVE_FILTER* derive[3];
};

void makeFilters(AxisFilters& f, const Kestrane* image, int type, double x, bool anisotropic,
                 unsigned axes)
{
  // Truncated towards 0, so x = 1.7 gives 3 samples; an axis with a width of its own still uses
  // this border.
  const int border = static_cast<int>(2.0 * x);
  f.deriveX.reset(InitRecursiveFilter(x, type, 2, border));
  f.smoothX.reset(InitRecursiveFilter(x, type, 1, border));
  f.smooth[0] = f.smoothX.get();
  f.derive[0] = f.deriveX.get();
  const float sizes[2] = {image->vy, image->vz};
  for (unsigned a = 1; a < axes; ++a) {
    // A width counts samples, so it shrinks as the voxels grow: with x = 2, vx = 1 and vz = 4 the
    // z filters get width 1 * 2 / 4 = 0.5.
    const double width =
        anisotropic && sizes[a - 1] != image->vx ? image->vx * x / sizes[a - 1] : x;
    if (width == x) {
      f.smooth[a] = f.smoothX.get();
      f.derive[a] = f.deriveX.get();
      continue;
    }
    f.ownDerive[a - 1].reset(InitRecursiveFilter(width, type, 2, border));
    f.ownSmooth[a - 1].reset(InitRecursiveFilter(width, type, 1, border));
    f.smooth[a] = f.ownSmooth[a - 1].get();
    f.derive[a] = f.ownDerive[a - 1].get();
  }
}

std::unique_ptr<Kestrane> newGradient(const Kestrane* image, unsigned components)
{
  unsigned x0, y0, z0, x1, y1, z1;
  image->getRegionBounds(x0, y0, z0, x1, y1, z1);
  auto gradient = std::make_unique<Kestrane>(x1 - x0, y1 - y0, z1 - z0, WT_FLOAT_VECTOR,
                                             components, VM_NON_INTERLACED, image->vx, image->vy,
                                             image->vz);
  gradient->copyTransform(*image);
  return gradient;
}

float* floats(Kestrane* image) { return static_cast<float*>(image->data); }

// Valid for non-interlaced images alone, where each component is a whole volume: in a 10 x 10 x 5
// gradient component 2 starts at float 2 * 500 = 1000.
float* component(Kestrane* gradient, unsigned c)
{
  return floats(gradient) + c * gradient->voxelCount();
}

// A region-sized float temporary.  Every pass writes all of it before it is
// read, so it is not cleared.
class Temporary {
public:
  explicit Temporary(const unsigned size[3])
      : size_{size[0], size[1], size[2]},
        data_(new float[static_cast<size_t>(size[0]) * size[1] * size[2]])
  {
  }
  float* data() { return data_.get(); }
  // out <- this filtered along `direction`.
  void filterInto(float* out, const RECURSIVE_FILTER* f, unsigned direction) const
  {
    filterRecursiveVolume(out, data_.get(), size_[0], size_[1], size_[2], 1, f, direction);
  }

private:
  unsigned size_[3];
  std::unique_ptr<float[]> data_;
};

void dericheGradient(const Kestrane* image, Kestrane** gradient, int filterType, double x,
                     bool anisotropic, unsigned axes, const char* location)
{
  // Each component is one plane of the gradient: more components per
  // input voxel would not fit in it.
  if (image->vdim != 1)
    throw Kestrane::InvalidArguments(location, "a one-component image was expected");
  AxisFilters f;
  makeFilters(f, image, filterType, x, anisotropic, axes);
  // Held here until the last pass is done, so a throw frees the new image and leaves *gradient
  // null.
  std::unique_ptr<Kestrane> made;
  if (!*gradient) made = newGradient(image, axes);
  Kestrane* g = made ? made.get() : *gradient;

  unsigned lo[3], hi[3];
  image->getRegionBounds(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  const unsigned size[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  Temporary a(size);
  if (axes == 2) {
    // The first pass of each component reads the image in its own word type and writes only the
    // region, as floats; the pass after it works on that copy.
    filterRecursiveImage(a.data(), image, f.smooth[1], 1);
    a.filterInto(component(g, 0), f.derive[0], 0);
    filterRecursiveImage(a.data(), image, f.smooth[0], 0);
    a.filterInto(component(g, 1), f.derive[1], 1);
  } else {
    Temporary b(size);
    // The z smoothing serves both the x and the y component, which makes eight passes instead of
    // nine. b must be taken from a before a is smoothed along y, because the y component is
    // differentiated along y and must not be smoothed there too.
    filterRecursiveImage(a.data(), image, f.smooth[2], 2);
    a.filterInto(b.data(), f.smooth[0], 0);
    b.filterInto(component(g, 1), f.derive[1], 1);
    // Input and output may be the same here because a pass copies its lines into a block of its
    // own before writing their results back.
    a.filterInto(a.data(), f.smooth[1], 1);
    a.filterInto(component(g, 0), f.derive[0], 0);
    filterRecursiveImage(a.data(), image, f.smooth[0], 0);
    a.filterInto(a.data(), f.smooth[1], 1);
    // A region one slice deep gets 0 in this component, as the z pass has no neighbouring slice to
    // differentiate against.
    a.filterInto(component(g, 2), f.derive[2], 2);
  }
  if (made) *gradient = made.release();
}

// M sampled at (px, py) in one slice of X columns: single-precision
// weights and sums; samples of weight 0 are not read, so points on the
// last row or column stay inside the slice.
float bilinearAt(const float* slice, size_t X, float px, float py)
{
  // The cast truncates, so px and py must not be negative. For px = 2.25 and py = 1 the weights
  // are 0.75, 0.25, 0 and 0: the sum is 0.75 * r0[0] + 0.25 * r0[1], and row 2 is not touched.
  const size_t i = static_cast<size_t>(px), j = static_cast<size_t>(py);
  const float fx = px - static_cast<float>(i), fy = py - static_cast<float>(j);
  const float* r0 = slice + j * X + i;
  float sum = 0.0f;
  const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy);
  const float w01 = (1.0f - fx) * fy, w11 = fx * fy;
  if (w00 != 0.0f) sum += w00 * r0[0];
  if (w10 != 0.0f) sum += w10 * r0[1];
  if (w01 != 0.0f) sum += w01 * r0[X];
  if (w11 != 0.0f) sum += w11 * r0[X + 1];
  return sum;
}

float trilinearAt(const float* volume, size_t X, size_t Y, float px, float py, float pz)
{
  const size_t k = static_cast<size_t>(pz);
  const float fz = pz - static_cast<float>(k);
  const float* plane = volume + k * X * Y;
  float sum = (1.0f - fz) * bilinearAt(plane, X, px, py);
  // A point exactly on the last plane has fz = 0, so the plane beyond the volume is not read.
  if (fz > 0.0f) sum += fz * bilinearAt(plane + X * Y, X, px, py);
  return sum;
}

// The magnitude kept at interior voxel (x, y, z) of the old magnitudes m.
float keptMagnitude(const float* m, const float* const g[3], size_t X, size_t Y, unsigned x,
                    unsigned y, unsigned z, bool volume, float threshold)
{
  const size_t at = (z * Y + y) * X + x;
  const float value = m[at];
  if (value < threshold) return 0.0f;
  const float gx = g[0][at], gy = g[1][at], gz = volume ? g[2][at] : 0.0f;
  const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
  float before, after;
  if (volume) {
    // x lies in 1 ... X - 2 and a unit vector has no component beyond 1 in size, so both sample
    // points stay within 0 ... X - 1, and likewise along y and z. Longer vectors would read
    // outside the volume.
    before = trilinearAt(m, X, Y, fx - gx, fy - gy, fz - gz);
    after = trilinearAt(m, X, Y, fx + gx, fy + gy, fz + gz);
  } else {
    const float* slice = m + z * X * Y;
    before = bilinearAt(slice, X, fx - gx, fy - gy);
    after = bilinearAt(slice, X, fx + gx, fy + gy);
  }
  // Ties survive: a value of 5 between 5 and 3 is kept, between 6 and 3 it becomes 0. A plateau
  // can therefore stay more than one voxel thick.
  return value < before || value < after ? 0.0f : value;
}

// Kept magnitudes of slice z into out (X * Y floats).
void suppressSlice(const float* m, const float* const g[3], size_t X, size_t Y, size_t Z,
                   unsigned z, bool volume, float threshold, float* out)
{
  // With three direction components the first and last slices lack a neighbour to interpolate in,
  // so a volume of one or two slices ends up all 0.
  const bool borderSlice = volume && (z == 0 || z + 1 >= Z);
  for (unsigned y = 0; y < Y; ++y)
    for (unsigned x = 0; x < X; ++x) {
      const bool border = borderSlice || x == 0 || y == 0 || x + 1 >= X || y + 1 >= Y;
      out[y * X + x] = border ? 0.0f : keptMagnitude(m, g, X, Y, x, y, z, volume, threshold);
    }
}

}  // namespace

void dericheGradient2D(const Kestrane* image, Kestrane** gradient, int filterType, double x,
                       bool anisotropic)
{
  dericheGradient(image, gradient, filterType, x, anisotropic, 2, "dericheGradient2D");
}

void dericheGradient3D(const Kestrane* image, Kestrane** gradient, int filterType, double x,
                       bool anisotropic)
{
  dericheGradient(image, gradient, filterType, x, anisotropic, 3, "dericheGradient3D");
}

void gradientMaxima(const Kestrane* image, Kestrane* magnitude, Kestrane* direction,
                    double threshold)
{
  const size_t X = image->xdim, Y = image->ydim, Z = image->zdim, plane = X * Y;
  const unsigned components = direction->vdim;
  const bool volume = components >= 3;
  float* m = floats(magnitude);
  const float* g[3] = {component(direction, 0), component(direction, 1),
                       volume ? component(direction, 2) : nullptr};
  const float limit = static_cast<float>(threshold);

  // A slice's results wait until no later slice reads its old magnitudes:
  // at once with two components, one slice later with three.
  std::vector<float> results[2] = {std::vector<float>(plane), std::vector<float>(plane)};
  // Slice z reads the old slices z - 1 to z + 1, so slice z - 1 may be overwritten once z is
  // computed. For Z = 3: slice 0 goes to results[0]; slice 1 goes to results[1], then slice 0 is
  // written; slice 2 reuses results[0], then slice 1 is written.
  for (unsigned z = 0; z < Z; ++z) {
    std::vector<float>& current = results[z % 2];
    suppressSlice(m, g, X, Y, Z, z, volume, limit, current.data());
    if (!volume)
      std::copy(current.begin(), current.end(), m + z * plane);
    else if (z > 0)
      std::copy(results[(z - 1) % 2].begin(), results[(z - 1) % 2].end(), m + (z - 1) * plane);
  }
  // The loop leaves the last slice pending; the test on Z keeps Z - 1 from wrapping round for an
  // empty volume.
  if (volume && Z > 0)
    std::copy(results[(Z - 1) % 2].begin(), results[(Z - 1) % 2].end(), m + (Z - 1) * plane);

  // Directions are cleared only after the last slice, since the suppression reads them through g,
  // which points into the same image.
  const size_t n = plane * Z;
  for (unsigned c = 0; c < components; ++c) {
    float* d = component(direction, c);
    for (size_t i = 0; i < n; ++i)
      if (m[i] == 0.0f) d[i] = 0.0f;
  }
}

}  // namespace vox
