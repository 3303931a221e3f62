#include "tarn/RegionGrowing.h"

#include "tarn/Registration.h"

#include "vox/RoundHalfTowardZero.h"
#include "vox/WordTypeDispatch.h"
#include "vox/kernels/Arithmetic.h"
#include "vox/kernels/Edges.h"
#include "vox/morphology/Median.h"
#include "vox/morphology/Morphology.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>

namespace tarn {

namespace {

// Inclusive box of voxels.
struct Box {
  int x0, x1, y0, y1, z0, z1;
};

// Dimensions, voxel sizes and addressing of a scalar image, or of a window
// of one: the voxels of a box of the volume held in an array of the box's
// size, addressed by their volume coordinates.
struct Grid {
  explicit Grid(const vox::Kestrane& image)
      : X(static_cast<int>(image.xdim)), Y(static_cast<int>(image.ydim)),
        Z(static_cast<int>(image.zdim)), vx(image.vx), vy(image.vy), vz(image.vz)
  {
  }
  Grid(const Grid& volume, const Box& b)
      : X(b.x1 - b.x0 + 1), Y(b.y1 - b.y0 + 1), Z(b.z1 - b.z0 + 1), vx(volume.vx), vy(volume.vy),
        vz(volume.vz), ox(b.x0), oy(b.y0), oz(b.z0)
  {
  }
  bool inside(int x, int y, int z) const
  {
    return x >= ox && x < ox + X && y >= oy && y < oy + Y && z >= oz && z < oz + Z;
  }
  size_t at(int x, int y, int z) const
  {
    return (static_cast<size_t>(z - oz) * Y + (y - oy)) * X + (x - ox);
  }
  Box box() const { return {ox, ox + X - 1, oy, oy + Y - 1, oz, oz + Z - 1}; }

  int X, Y, Z;
  float vx, vy, vz;
  int ox = 0, oy = 0, oz = 0;
};

// Half size of the radius box along one axis, bounded by the image so that
// any voxel size (0 included) gives a defined integer.
int halfSize(int radius, float voxelSize, int dim)
{
  double q = static_cast<double>(radius) / voxelSize;
  if (!(q >= 0.0)) q = 0.0;
  if (q > dim) q = dim;
  return RoundHalfTowardZero(q);
}

struct Halves {
  Halves(const Grid& g, int radius)
      : hx(halfSize(radius, g.vx, g.X)), hy(halfSize(radius, g.vy, g.Y)),
        hz(halfSize(radius, g.vz, g.Z))
  {
  }
  int hx, hy, hz;
};

// The box x +- hx, y +- hy, z +- hz clipped to what g holds.
Box boxAround(const Grid& g, int x, int y, int z, int hx, int hy, int hz)
{
  const Box a = g.box();
  return {std::max(a.x0, x - hx), std::min(a.x1, x + hx), std::max(a.y0, y - hy),
          std::min(a.y1, y + hy), std::max(a.z0, z - hz), std::min(a.z1, z + hz)};
}

template <class F> void forBox(const Grid& g, const Box& b, F&& f)
{
  for (int z = b.z0; z <= b.z1; ++z)
    for (int y = b.y0; y <= b.y1; ++y) {
      const size_t row = g.at(b.x0, y, z);
      for (int x = b.x0; x <= b.x1; ++x) f(x, y, z, row + static_cast<size_t>(x - b.x0));
    }
}

int32_t truncToInt(double v) { return lumivexTruncToInt32(v); }

template <class T>
bool mostlyWithin(const T* image, const Grid& g, const Halves& h, int x, int y, int z, int low,
                  int high)
{
  int n = 0, m = 0;
  const Box b = boxAround(g, x, y, z, h.hx, h.hy, h.hz);
  forBox(g, b, [&](int, int, int, size_t i) {
    const double v = static_cast<float>(image[i]);
    ++n;
    if (v < low || v > high) ++m;
  });
  return m <= n / 2;
}

bool meanBelow(const float* image, const Grid& g, const Halves& h, int x, int y, int z, float limit)
{
  double sum = 0.0;
  int n = 0;
  forBox(g, boxAround(g, x, y, z, h.hx, h.hy, h.hz), [&](int, int, int, size_t i) {
    sum += image[i];
    ++n;
  });
  return limit > sum / n;
}

bool medianWithin(const float* image, const Grid& g, const Halves& h, int x, int y, int z,
                  float centre, float spread, std::vector<float>& values)
{
  values.clear();
  forBox(g, boxAround(g, x, y, z, h.hx, h.hy, h.hz),
         [&](int, int, int, size_t i) { values.push_back(image[i]); });
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  const float median = values[values.size() / 2];
  const float lo = centre - spread > 0.0f ? centre - spread : 0.0f;
  const float hi = centre + spread < 99999.0f ? centre + spread : 99999.0f;
  return lo < median && median < hi;
}

uint8_t checkedLabel(int label, const char* location)
{
  if (label < 0 || label > 255) throw vox::Exception(location, "Label out of range");
  return static_cast<uint8_t>(label);
}

void checkSeed(const Grid& g, int x, int y, int z, const char* location)
{
  if (!g.inside(x, y, z)) throw vox::Exception(location, "Seed outside the image");
}

// The seed and label of a pick; returns the label.
uint8_t checkPick(const Grid& g, int x, int y, int z, int label, const char* location)
{
  checkSeed(g, x, y, z, location);
  return checkedLabel(label, location);
}

std::unique_ptr<vox::Kestrane> newRegion(const vox::Kestrane& image)
{
  return std::unique_ptr<vox::Kestrane>(new vox::Kestrane(
      image.xdim, image.ydim, image.zdim, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, image.vx, image.vy,
      image.vz));
}

std::unique_ptr<vox::Kestrane> floatCopy(const vox::Kestrane& image)
{
  std::unique_ptr<vox::Kestrane> copy(new vox::Kestrane(image));
  copy->convertType(vox::WT_FLOAT);
  return copy;
}

bool isScalarType(const vox::Kestrane& image)
{
  return image.vdim == 1 && image.wordType <= vox::WT_DOUBLE;
}

const float* floats(const vox::Kestrane& image) { return static_cast<const float*>(image.data); }

void checkFloatImage(const vox::Kestrane& image, const Grid& g, const char* location)
{
  if (static_cast<int>(image.xdim) != g.X || static_cast<int>(image.ydim) != g.Y ||
      static_cast<int>(image.zdim) != g.Z || image.vdim != 1)
    throw vox::Exception(location, "Arguments size mismatch");
  if (image.wordType != vox::WT_FLOAT) throw vox::Exception(location, "Argument type mismatch");
}

void checkRegion(const vox::Kestrane& region, const Grid& g, const char* location)
{
  if (static_cast<int>(region.xdim) != g.X || static_cast<int>(region.ydim) != g.Y ||
      static_cast<int>(region.zdim) != g.Z || region.vdim != 1)
    throw vox::Exception(location, "Arguments size mismatch");
  if (region.wordType != vox::WT_UNSIGNED_CHAR)
    throw vox::Exception(location, "Argument type mismatch");
}

// Sums over the voxels above (I > mean) and below (I < mean) the mean
// intensity; voxels at the mean join neither.
struct Split {
  void add(float intensity, double mean, double value)
  {
    if (intensity > mean) {
      ++nA;
      sA += value;
    } else if (intensity < mean) {
      ++nB;
      sB += value;
    }
  }
  size_t nA = 0, nB = 0;
  double sA = 0.0, sB = 0.0;
};

// The arguments of one layer: three float images and an unsigned 8-bit
// region of one size, and an 8-bit label; returns the label.
uint8_t checkLayerArguments(const Grid& g, const vox::Kestrane& image, const vox::Kestrane& region,
                            const vox::Kestrane& windowImage, const vox::Kestrane& testImage,
                            int label, const char* location)
{
  checkFloatImage(image, g, location);
  checkFloatImage(windowImage, g, location);
  checkFloatImage(testImage, g, location);
  checkRegion(region, g, location);
  return checkedLabel(label, location);
}

// The flood fill of growBasic over voxels read as floats from T.
template <class T>
void growBasicLoop(const T* image, const Grid& g, int low, int high, int x, int y, int z,
                   int radius, uint8_t label, uint8_t* out)
{
  struct Voxel {
    int x, y, z;
  };
  const Halves h(g, radius);
  std::vector<Voxel> queue;
  queue.push_back({x, y, z});
  out[g.at(x, y, z)] = label;
  for (size_t q = 0; q < queue.size(); ++q) {
    const Voxel p = queue[q];
    forBox(g, boxAround(g, p.x, p.y, p.z, 1, 1, 1), [&](int nx, int ny, int nz, size_t i) {
      if (out[i] == label) return;
      const double v = static_cast<float>(image[i]);
      if (v < low || v > high) return;
      if (!mostlyWithin(image, g, h, nx, ny, nz, low, high)) return;
      out[i] = label;
      queue.push_back({nx, ny, nz});
    });
  }
  for (const Voxel& p : queue)
    forBox(g, boxAround(g, p.x, p.y, p.z, h.hx, h.hy, h.hz),
           [&](int, int, int, size_t i) { out[i] = label; });
}

}  // namespace

void RegionGrowing::clearSeeds()
{
  seedsX_.clear();
  seedsY_.clear();
  seedsZ_.clear();
}

void RegionGrowing::addSeed(int32_t x, int32_t y, int32_t z)
{
  seedsX_.push_back(x);
  seedsY_.push_back(y);
  seedsZ_.push_back(z);
}

bool RegionGrowing::isNeighbourhoodMostlyWithin(int x, int y, int z, int radius, int low, int high,
                                                const vox::Kestrane& image)
{
  const Grid g(image);
  checkFloatImage(image, g, "bool RegionGrowing::isNeighbourhoodMostlyWithin");
  checkSeed(g, x, y, z, "bool RegionGrowing::isNeighbourhoodMostlyWithin");
  return mostlyWithin(floats(image), g, Halves(g, radius), x, y, z, low, high);
}

bool RegionGrowing::isNeighbourhoodMeanBelow(int x, int y, int z, int radius,
                                             const vox::Kestrane& image, float limit)
{
  const Grid g(image);
  checkFloatImage(image, g, "bool RegionGrowing::isNeighbourhoodMeanBelow");
  checkSeed(g, x, y, z, "bool RegionGrowing::isNeighbourhoodMeanBelow");
  return meanBelow(floats(image), g, Halves(g, radius), x, y, z, limit);
}

bool RegionGrowing::isNeighbourhoodMedianWithin(int x, int y, int z, int radius,
                                                const vox::Kestrane& image, float centre,
                                                float spread)
{
  const Grid g(image);
  checkFloatImage(image, g, "bool RegionGrowing::isNeighbourhoodMedianWithin");
  checkSeed(g, x, y, z, "bool RegionGrowing::isNeighbourhoodMedianWithin");
  std::vector<float> values;
  return medianWithin(floats(image), g, Halves(g, radius), x, y, z, centre, spread, values);
}

vox::Kestrane* RegionGrowing::growBasic(const vox::Kestrane& image, int low, int high, int x,
                                        int y, int z, int radius, int label)
{
  static const char* location = "Kestrane *RegionGrowing::growBasic";
  const Grid g(image);
  const uint8_t value = checkPick(g, x, y, z, label, location);
  std::cout << "RG BASIC START" << std::endl;
  std::unique_ptr<vox::Kestrane> result = newRegion(image);
  uint8_t* out = static_cast<uint8_t*>(result->data);
  if (isScalarType(image)) {
    // Scalar voxels are read as floats where they lie: the same values as a
    // float copy, without copying the volume for every pick.
    vox::dispatchWordType(image.wordType, [&](auto tag) {
      using T = vox::ComponentOf<decltype(tag)::value>;
      growBasicLoop(static_cast<const T*>(image.data), g, low, high, x, y, z, radius, value, out);
    });
  } else {
    std::unique_ptr<vox::Kestrane> f = floatCopy(image);
    growBasicLoop(floats(*f), g, low, high, x, y, z, radius, value, out);
  }
  std::cout << "RG BASIC END" << std::endl;
  return result.release();
}

vox::Kestrane* RegionGrowing::growAuto(const vox::Kestrane& image, int x, int y, int z,
                                       int radius, int k, int label)
{
  static const char* location = "Kestrane *RegionGrowing::growAuto";
  const Grid g(image);
  checkPick(g, x, y, z, label, location);
  std::cout << "RG AUTO START" << std::endl;
  // The seed and the voxels 1 and 2 away along each axis, those inside the
  // image only.
  std::vector<double> values;
  const int offsets[13][3] = {{0, 0, 0},  {1, 0, 0},  {-1, 0, 0}, {2, 0, 0}, {-2, 0, 0},
                              {0, 1, 0},  {0, -1, 0}, {0, 2, 0},  {0, -2, 0}, {0, 0, 1},
                              {0, 0, -1}, {0, 0, 2},  {0, 0, -2}};
  auto read = [&](const auto* data, size_t i) { return static_cast<double>(static_cast<float>(data[i])); };
  std::unique_ptr<vox::Kestrane> f;
  if (!isScalarType(image)) f = floatCopy(image);
  for (const auto& o : offsets) {
    const int px = x + o[0], py = y + o[1], pz = z + o[2];
    if (!g.inside(px, py, pz)) continue;
    const size_t i = g.at(px, py, pz);
    if (f) {
      values.push_back(read(floats(*f), i));
    } else {
      vox::dispatchWordType(image.wordType, [&](auto tag) {
        using T = vox::ComponentOf<decltype(tag)::value>;
        values.push_back(read(static_cast<const T*>(image.data), i));
      });
    }
  }
  double m = 0.0;
  for (double v : values) m += v;
  m /= values.size();
  double s = 0.0;
  for (double v : values) s += (v - m) * (v - m);
  s = std::sqrt(s / values.size());
  std::cout << "RG AUTO END" << std::endl;
  return growBasic(image, truncToInt(m - k * s), truncToInt(m + k * s), x, y, z, radius, label);
}

void RegionGrowing::growLayer(const vox::Kestrane& image, vox::Kestrane& region,
                              const vox::Kestrane& windowImage, const vox::Kestrane& edgeImage,
                              int radius, int k, int label)
{
  static const char* location = "void RegionGrowing::growLayer";
  const Grid g(image);
  const uint8_t value = checkLayerArguments(g, image, region, windowImage, edgeImage, label, location);
  const float* I = floats(image);
  const float* L = floats(windowImage);
  const float* V = floats(edgeImage);
  uint8_t* R = static_cast<uint8_t*>(region.data);

  std::vector<size_t> listed;
  for (size_t i = 0, n = region.voxelCount(); i < n; ++i)
    if (R[i] != 0) listed.push_back(i);
  const size_t F = listed.size();
  if (F > 1000) {
    std::cout << "Too Big: " << F << std::endl;
    std::cout << "RG END" << std::endl;
    return;
  }
  double mI = 0.0, mL = 0.0, mV = 0.0;
  for (size_t i : listed) {
    mI += I[i];
    mL += L[i];
    mV += V[i];
  }
  Split split;
  double sV = 0.0;
  if (F > 0) {
    mI /= F;
    mL /= F;
    mV /= F;
    for (size_t i : listed) {
      sV += (V[i] - mV) * (V[i] - mV);
      const double d = (L[i] - mL) * (L[i] - mL);
      split.add(I[i], mI, d);
    }
    sV = std::sqrt(sV / F);
  }
  if (F == 0 || split.nA == 0 || split.nB == 0) {
    std::cout << "ERROR STD COMPUTATION: " << F << split.nB << split.nA << std::endl;
    return;
  }
  const double sdA = std::sqrt(split.sA / split.nA), sdB = std::sqrt(split.sB / split.nB);
  const int high = truncToInt(sdA > sdB ? mL + sdA * k : mL + sdA * (k + 1));
  const int low = truncToInt(mL - sdB * k);
  const float limit = static_cast<float>(sV + mV);
  const Halves h(g, radius);
  for (size_t p : listed) {
    const int px = static_cast<int>(p % g.X), py = static_cast<int>((p / g.X) % g.Y),
              pz = static_cast<int>(p / (static_cast<size_t>(g.X) * g.Y));
    forBox(g, boxAround(g, px, py, pz, 1, 1, 1), [&](int nx, int ny, int nz, size_t i) {
      if (R[i] != 0) return;
      if (!(L[i] >= low && L[i] <= high)) return;
      if (meanBelow(V, g, h, nx, ny, nz, limit)) R[i] = value;
    });
  }
}

vox::Kestrane* RegionGrowing::grow(const vox::Kestrane& image, int x, int y, int z, int radius,
                                   int k, int label)
{
  static const char* location = "Kestrane *RegionGrowing::grow";
  const Grid g(image);
  const uint8_t value = checkPick(g, x, y, z, label, location);
  std::cout << "RG START" << std::endl;
  std::unique_ptr<vox::Kestrane> f = floatCopy(image);
  std::unique_ptr<vox::Kestrane> median(new vox::Kestrane(*f));
  vox::medianFilter(f.get(), median.get(), 26);
  vox::Kestrane* edgesOut = nullptr;
  vox::Kestrane* extra = nullptr;
  vox::dericheEdges(f.get(), &edgesOut, &extra, 3.0, 2, 0, false, false, 0.0, true);
  std::unique_ptr<vox::Kestrane> edges(edgesOut);
  std::unique_ptr<vox::Kestrane> unusedExtra(extra);
  edges->convertType(vox::WT_FLOAT);

  std::unique_ptr<vox::Kestrane> r1 = newRegion(image);
  uint8_t* R1 = static_cast<uint8_t*>(r1->data);
  const int cross[7][3] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                           {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const auto& o : cross)
    if (g.inside(x + o[0], y + o[1], z + o[2])) R1[g.at(x + o[0], y + o[1], z + o[2])] = value;
  std::unique_ptr<vox::Kestrane> r2(new vox::Kestrane(*r1));
  const uint8_t* R2 = static_cast<const uint8_t*>(r2->data);
  const size_t n = r1->voxelCount();
  size_t c = 0, d = 0;
  auto count = [&] {
    c = 0;
    d = 0;
    for (size_t i = 0; i < n; ++i) {
      c += R2[i] != 0;
      d += R1[i] != R2[i];
    }
    std::cout << "Nbv" << c << std::endl;
    std::cout << "Nbvc/Nbv : " << (c == 0 ? 0.0f : static_cast<float>(d) / c) << std::endl;
  };
  growLayer(*f, *r2, *median, *edges, radius, k, label);
  count();
  while (d != 0) {
    std::cout << "OUT" << std::endl;
    copyKes(r2.get(), r1.get());
    const int multiplier = c == 0 ? 0 : static_cast<int>((8LL * k) / static_cast<long long>(c));
    growLayer(*f, *r2, *median, *edges, radius, multiplier, label);
    count();
  }
  std::cout << "RG END" << std::endl;
  r2.reset();
  median.reset();
  edges.reset();
  const bool isotropic = image.vx == image.vy && image.vy == image.vz;
  vox::dilateInPlace(r1.get(), isotropic ? 26 : 8, 1, true);
  return r1.release();
}

namespace {

// The centres whose layer reads only voxels where a window's working images
// hold the values of the whole volume's.  Around a centre the layer reads
// the 3 x 3 x 3 box and the radius box of each voxel of it, so 1 + h voxels
// along each axis.  The float image holds the volume's values over the
// whole window; each pass of 26-neighbour dilation or erosion loses one
// voxel at every face of the window that is not a face of the volume (the
// volume's own faces clip the neighbourhood alike in both), and the
// gradient is three passes from the float image: one for the sharpened
// image, two for its dilation.
struct Reach {
  Reach(const Grid& volume, const Box& b, const Halves& h)
  {
    const int lost = 3;
    auto axis = [&](int b0, int b1, int dim, int half, int& lo, int& hi) {
      lo = b0 == 0 ? 0 : b0 + lost + 1 + half;
      hi = b1 == dim - 1 ? dim - 1 : b1 - lost - 1 - half;
    };
    axis(b.x0, b.x1, volume.X, h.hx, x0, x1);
    axis(b.y0, b.y1, volume.Y, h.hy, y0, y1);
    axis(b.z0, b.z1, volume.Z, h.hz, z0, z1);
  }
  bool holds(int x, int y, int z) const
  {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1 && z >= z0 && z <= z1;
  }
  int x0, x1, y0, y1, z0, z1;
};

enum class Layer { Grown, TooBig, OutOfReach };

// One layer around the seeds over working images that hold window w of the
// volume (I, T, G and the region R, all addressed through w).  Stops with
// OutOfReach, leaving the seeds and R part way, at the first centre outside
// the reach; a whole-volume window never stops so.  TooBig: more than 1000
// seeds, nothing changed.
Layer seedsLayer(RegionGrowing& growing, const Grid& w, const Reach& reach, const Halves& h,
                 const float* I, const float* T, const float* G, uint8_t* R, int mode,
                 uint8_t value)
{
  const std::vector<int32_t>& sx = growing.seedsX();
  const std::vector<int32_t>& sy = growing.seedsY();
  const std::vector<int32_t>& sz = growing.seedsZ();
  const size_t N = sx.size();
  if (N == 0) return Layer::Grown;

  double mI = 0.0, mT = 0.0, mG = 0.0;
  std::vector<float> sortedG(N);
  for (size_t s = 0; s < N; ++s) {
    const size_t i = w.at(sx[s], sy[s], sz[s]);
    mI += I[i];
    mT += T[i];
    mG += G[i];
    sortedG[s] = G[i];
  }
  std::sort(sortedG.begin(), sortedG.end());
  if (N > 1000) return Layer::TooBig;
  mI /= N;
  mT /= N;
  mG /= N;
  double sAll = 0.0, sG = 0.0;
  Split split;
  for (size_t s = 0; s < N; ++s) {
    const size_t i = w.at(sx[s], sy[s], sz[s]);
    const double d = (T[i] - mT) * (T[i] - mT);
    sAll += d;
    sG += (G[i] - mG) * (G[i] - mG);
    split.add(I[i], mI, d);
  }
  double sdG = 100.0, width = 100.0;
  if (split.nA != 0 && split.nB != 0) {
    sdG = std::sqrt(sG / N);
    width = std::max({std::sqrt(sAll / N), std::sqrt(split.sA / split.nA),
                      std::sqrt(split.sB / split.nB)});
  }
  const double W = std::max(15.0, width) * mode;
  const int high = truncToInt(mT + W), low = truncToInt(mT - W);
  const float centre = sortedG[N / 2];
  std::vector<float> scratch;
  for (size_t s = 0; s < N; ++s) {
    // Read each time: the lists grow (and may move) meanwhile.
    const int cx = sx[s], cy = sy[s], cz = sz[s];
    if (!reach.holds(cx, cy, cz)) return Layer::OutOfReach;
    forBox(w, boxAround(w, cx, cy, cz, 1, 1, 1), [&](int nx, int ny, int nz, size_t i) {
      if (R[i] != 0 || !(T[i] >= low && T[i] <= high)) return;
      const bool accept =
          (mode == 1 || mode == 2)
              ? mostlyWithin(T, w, h, nx, ny, nz, low, high)
              : medianWithin(G, w, h, nx, ny, nz, centre, static_cast<float>(sdG), scratch);
      if (!accept) return;
      R[i] = value;
      growing.addSeed(nx, ny, nz);
    });
  }
  return Layer::Grown;
}

void printTooBig(size_t seeds)
{
  std::cout << "Lesion Too Big: " << seeds << " voxels. The Region Growing was stopped"
            << std::endl;
}

// The working images of the sharpened growth over a float image f: the
// sharpened image (each voxel moved to its 26-neighbour dilation or erosion,
// whichever is nearer; kept where both are as near) and the gradient (the
// sharpened image dilated twice, minus itself).
struct Sharpened {
  explicit Sharpened(vox::Kestrane& f) : sharp(new vox::Kestrane(f))
  {
    {
      std::unique_ptr<vox::Kestrane> dilated(new vox::Kestrane(f));
      std::unique_ptr<vox::Kestrane> eroded(new vox::Kestrane(f));
      vox::dilate(&f, dilated.get(), 26, 1, true);
      vox::erode(&f, eroded.get(), 26, 1, true);
      const float* I = floats(f);
      const float* D = floats(*dilated);
      const float* E = floats(*eroded);
      float* T = static_cast<float*>(sharp->data);
      for (size_t i = 0, n = f.voxelCount(); i < n; ++i) {
        const float below = I[i] - E[i], above = D[i] - I[i];
        T[i] = below > above ? D[i] : below < above ? E[i] : I[i];
      }
    }
    gradient.reset(new vox::Kestrane(*sharp));
    {
      std::unique_ptr<vox::Kestrane> dilated(new vox::Kestrane(*sharp));
      vox::dilate(sharp.get(), dilated.get(), 26, 2, true);
      copyKes(dilated.get(), gradient.get());
    }
    vox::sub(gradient.get(), sharp.get());
  }
  std::unique_ptr<vox::Kestrane> sharp, gradient;
};

// The voxels of box b of a scalar image, of its word type, as floats.
std::unique_ptr<vox::Kestrane> floatWindow(const vox::Kestrane& image, const Grid& volume,
                                           const Box& b)
{
  const Grid w(volume, b);
  std::unique_ptr<vox::Kestrane> window(new vox::Kestrane(
      static_cast<unsigned>(w.X), static_cast<unsigned>(w.Y), static_cast<unsigned>(w.Z),
      image.wordType, 1, VM_SCALAR, image.vx, image.vy, image.vz));
  const size_t size = image.wordSize(), rowBytes = size * static_cast<size_t>(w.X);
  const char* from = static_cast<const char*>(image.data);
  char* to = static_cast<char*>(window->data);
  for (int z = b.z0; z <= b.z1; ++z)
    for (int y = b.y0; y <= b.y1; ++y)
      std::memcpy(to + w.at(b.x0, y, z) * size, from + volume.at(b.x0, y, z) * size, rowBytes);
  window->convertType(vox::WT_FLOAT);
  return window;
}

bool isWhole(const Grid& volume, const Box& b)
{
  return b.x0 == 0 && b.y0 == 0 && b.z0 == 0 && b.x1 == volume.X - 1 && b.y1 == volume.Y - 1 &&
         b.z1 == volume.Z - 1;
}

}  // namespace

void RegionGrowing::growFromSeeds(const vox::Kestrane& image, vox::Kestrane& region,
                                  const vox::Kestrane& windowImage,
                                  const vox::Kestrane& gradientImage, int radius, int mode,
                                  int label)
{
  static const char* location = "void RegionGrowing::growFromSeeds";
  const Grid g(image);
  const uint8_t value = checkLayerArguments(g, image, region, windowImage, gradientImage, label, location);
  for (size_t s = 0; s < seedsX_.size(); ++s) checkSeed(g, seedsX_[s], seedsY_[s], seedsZ_[s], location);
  const Halves h(g, radius);
  if (seedsLayer(*this, g, Reach(g, g.box(), h), h, floats(image), floats(windowImage),
                 floats(gradientImage), static_cast<uint8_t*>(region.data), mode,
                 value) == Layer::TooBig)
    printTooBig(seedsX_.size());
}

// Every value the growth reads near a voxel comes from a bounded
// neighbourhood of the image, and the region stays small (the growth stops
// past 1000 voxels), so the working images are made over a box around the
// seed only.  When a layer would read near a face of the box that is not a
// face of the volume, the box is doubled and the growth starts again; a box
// covering the volume always reaches.  The result is the whole-volume
// growth's voxel for voxel, and the seed lists end the same, in the same
// order.
vox::Kestrane* RegionGrowing::growAutoGradIntenOptimise(const vox::Kestrane& image, int x, int y,
                                                        int z, int /*radius*/, int /*k*/,
                                                        int label)
{
  static const char* location = "Kestrane *RegionGrowing::growAutoGradIntenOptimise";
  const Grid g(image);
  const uint8_t value = checkPick(g, x, y, z, label, location);
  std::cout << "RG AUTO GRAD INTEN OPTIMISE START" << std::endl;
  const Halves h(g, 1);
  // Voxels that are not scalars become scalar floats first (luminance,
  // norm); a float copy of another form takes the whole-volume path, as
  // does everything once the box covers the volume.
  std::unique_ptr<vox::Kestrane> converted;
  const vox::Kestrane* source = &image;
  if (!isScalarType(image)) {
    converted = floatCopy(image);
    source = converted.get();
  }
  const bool windowed = isScalarType(*source);
  for (int half = 12;; half *= 2) {
    const Box b = windowed ? boxAround(g, x, y, z, half + 4 + h.hx, half + 4 + h.hy, half + 4 + h.hz)
                           : g.box();
    const bool whole = isWhole(g, b);
    std::unique_ptr<vox::Kestrane> f(windowed ? floatWindow(*source, g, b).release()
                                              : new vox::Kestrane(*source));
    const Sharpened s(*f);
    const Grid w(g, b);
    const Reach reach(g, b, h);
    std::vector<uint8_t> R(f->voxelCount(), 0);
    clearSeeds();
    addSeed(x, y, z);
    // Once a layer stops at 1000 seeds every later one does, before reading
    // any centre: a box that stops so is never given up, and the message
    // can be printed at once.
    auto layer = [&](int mode) {
      const Layer done = seedsLayer(*this, w, reach, h, floats(*f), floats(*s.sharp),
                                    floats(*s.gradient), R.data(), mode, value);
      if (done == Layer::TooBig) printTooBig(seedsX_.size());
      return done != Layer::OutOfReach;
    };
    bool reached = true;
    for (;;) {
      const size_t before = seedsX_.size();
      reached = layer(3);
      if (!reached || seedsX_.size() == before) break;
    }
    reached = reached && layer(4) && layer(2);
    if (reached) break;
    // A box covering the volume always reaches: this only guards the loop.
    if (whole) throw vox::Exception(location, "Growth out of the volume");
  }
  std::unique_ptr<vox::Kestrane> region = newRegion(image);
  uint8_t* out = static_cast<uint8_t*>(region->data);
  for (size_t s = 0; s < seedsX_.size(); ++s) out[g.at(seedsX_[s], seedsY_[s], seedsZ_[s])] = value;
  std::cout << "RG AUTO GRAD INTEN OPTIMISE END" << std::endl;
  return region.release();
}

}  // namespace tarn
