#include "vox/Geometry.h"

#include "vox/Kestrane.h"
#include "vox/Voxel.h"
#include "vox/WordConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vox {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// How far a position is pushed off a cell bound, so that it lies in the
// neighbouring cell.
constexpr double kNudge = 1e-6;

// A real as an int, saturating at the ends of its range (NaN gives 0).
int toInt(double x)
{
  const int64_t i = truncateToInt64(x);
  return static_cast<int>(std::clamp<int64_t>(i, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int clampIndex(int i, uint32_t size) { return std::clamp(i, 0, static_cast<int>(size) - 1); }

// The angle phi in [0, 2 pi) for which (u, v) points along (-sin phi, cos phi).
double planeAngle(double u, double v)
{
  if (v > 0) {
    const double phi = std::atan(-u / v);
    return u > 0 ? phi + kTwoPi : phi;
  }
  if (v < 0) return std::atan(-u / v) + kPi;
  return u >= 0 ? 3 * kPi / 2 : kPi / 2;
}

// alpha within the arc from a to b, counter-clockwise.
bool inArc(double alpha, double a, double b)
{
  if (a <= b) return a <= alpha && alpha < b;
  return (a <= alpha && alpha < kTwoPi) || (0 <= alpha && alpha < b);
}

// A cell bound below x on a grid of step `step`, moved below x when x lies on it.
double lowerBound(double x, double step)
{
  const double bound = std::floor(x / step) * step;
  return bound == x ? bound - kNudge : bound;
}

}  // namespace

ImageGeometry::ImageGeometry(const Kestrane* described)
    : image(described),
      // A vector image's voxels are read into a vector voxel (whose value is
      // its norm): a one-component voxel could not hold them.
      scratch(createVoxel(described->wordType, described->vdim))
{
}

ImageGeometry::~ImageGeometry() = default;

// ---- Cylindrical --------------------------------------------------------------

CylindricalGeometry::CylindricalGeometry(const Kestrane* described)
    : ImageGeometry(described), halfWidth(static_cast<double>(described->xdim) * described->vx / 2)
{
}

void CylindricalGeometry::setFromWorld(double x, double y, double z)
{
  double p[3] = {x, y, z};
  if (image->transformed) {
    const double shifted[3] = {x - image->translation[0], y - image->translation[1], z - image->translation[2]};
    const double* m = image->rotation.data();
    for (int i = 0; i < 3; ++i) p[i] = m[i] * shifted[0] + m[3 + i] * shifted[1] + m[6 + i] * shifted[2];
  }
  const double u = p[0] - halfWidth, w = p[1] - halfWidth;
  radius = std::sqrt(u * u + w * w);
  if (radius == 0) {
    angle = 0;  // on the axis every angle names the same point
  } else {
    // The ratio may leave [-1, 1] by a rounding.
    const double c = std::acos(std::clamp(w / radius, -1.0, 1.0));
    angle = p[0] <= halfWidth ? c : kTwoPi - c;
    if (angle >= kTwoPi) angle -= kTwoPi;
  }
  height = p[2];
}

void CylindricalGeometry::setFromVoxel(double i, double j, double k)
{
  height = image->vy * j;
  angle = k * kPi / image->zdim;
  radius = (i - image->xdim * 0.5 + 1.5) * image->vx;
}

bool CylindricalGeometry::isInside() const
{
  return halfWidth > radius && height >= 0 && height < image->ydim * static_cast<double>(image->vy);
}

void CylindricalGeometry::getWorldPoint(double point[3]) const
{
  const double local[3] = {halfWidth - radius * std::sin(angle), halfWidth + radius * std::cos(angle), height};
  if (!image->transformed) {
    std::copy(local, local + 3, point);
    return;
  }
  const double* m = image->rotation.data();
  for (int i = 0; i < 3; ++i)
    point[i] = m[3 * i] * local[0] + m[3 * i + 1] * local[1] + m[3 * i + 2] * local[2] + image->translation[i];
}

void CylindricalGeometry::voxelOf(double r, double theta, double h, int& i, int& j, int& k) const
{
  const double vx = image->vx, half = image->xdim * 0.5;
  const double delta = kPi / (2.0 * image->zdim);
  if (theta < kPi - delta || theta >= kTwoPi - delta) i = toInt(std::ceil(r / vx + half - 1.5));
  else i = toInt(std::floor(half - r / vx));
  j = toInt(std::floor(h / image->vy));
  const uint32_t slice = truncateToWord<uint32_t>(std::floor(theta * image->zdim / kPi + 0.5));
  k = static_cast<int>(slice % image->zdim);
}

void CylindricalGeometry::getVoxelIndex(int& i, int& j, int& k) const { voxelOf(radius, angle, height, i, j, k); }

double CylindricalGeometry::sampleValue()
{
  const double vx = image->vx, vy = image->vy;
  if (radius <= 0.5) {
    // Near the axis (and on the far side of it) every slice meets in the
    // axis column; slice 0 holds it.
    const unsigned column = std::min(truncateToWord<uint32_t>(halfWidth / vx + 0.5), image->xdim - 1);
    const int row = clampIndex(toInt(std::floor(height / vy + 0.5)), image->ydim);
    image->getVoxel(column, static_cast<unsigned>(row), 0, scratch.get());
    return scratch->getValue();
  }
  const double step = kPi / image->zdim;
  // The cell around the position: bounds half a voxel off the samples.
  auto below = [](double x, double spacing) { return (std::floor(x / spacing - 0.5) + 0.5) * spacing; };
  const double r0 = below(radius, vx), t0 = below(angle, step), h0 = below(height, vy);
  const double rs[2] = {r0, r0 + vx}, ts[2] = {t0, t0 + step}, hs[2] = {h0, h0 + vy};
  int i[2], j[2], k[2];
  for (int a = 0; a < 2; ++a) {
    voxelOf(rs[a], ts[a], hs[a], i[a], j[a], k[a]);
    i[a] = clampIndex(i[a], image->xdim);
    j[a] = clampIndex(j[a], image->ydim);
    k[a] = clampIndex(k[a], image->zdim);
  }
  const double r2 = radius * radius;
  const double wr[2] = {(rs[1] * rs[1] - r2) / 2, (r2 - rs[0] * rs[0]) / 2};
  const double wt[2] = {ts[1] - angle, angle - ts[0]};
  const double wh[2] = {hs[1] - height, height - hs[0]};
  double sum = 0.0, weights = 0.0;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) {
        const double weight = wr[a] * wt[b] * wh[c];
        image->getVoxel(static_cast<unsigned>(i[a]), static_cast<unsigned>(j[c]), static_cast<unsigned>(k[b]),
                        scratch.get());
        sum += weight * scratch->getValue();
        weights += weight;
      }
  return sum / weights;
}

double CylindricalGeometry::stepToNextCell(const double d[3])
{
  const double vx = image->vx, vy = image->vy, step = kPi / image->zdim;
  const double rLo = lowerBound(radius, vx), rHi = rLo + vx;
  const double tLo = lowerBound(angle, step), tHi = tLo + step;
  const double hLo = lowerBound(height, vy);
  const double tHeight =
      d[2] == 0 ? std::numeric_limits<double>::infinity() : ((d[2] >= 0 ? hLo + vy : hLo) - height) / d[2];

  // Across the axis: where the ray from P along (dx, dy) leaves the cell
  // bounded by two circles and two half-planes.
  const double px = -radius * std::sin(angle), py = radius * std::cos(angle);
  auto beta = [&](double rho, double phi) {
    return planeAngle(-rho * std::sin(phi) - px, rho * std::cos(phi) - py);
  };
  auto throughHalfPlane = [&](double phi) {
    return radius * std::sin(angle - phi) / (d[0] * std::cos(phi) + d[1] * std::sin(phi));
  };
  auto throughCircle = [&](double rho) {
    const double g = d[0] * px + d[1] * py, n = d[0] * d[0] + d[1] * d[1];
    const double q = std::sqrt(g * g - n * (radius * radius - rho * rho));
    const double plus = (q - g) / n, minus = (-g - q) / n;
    return plus >= 0 && (minus < 0 || minus > plus) ? plus : minus;
  };
  const double alpha = planeAngle(d[0], d[1]);
  double t;
  if (inArc(alpha, beta(rHi, tHi), beta(rLo, tHi))) t = throughHalfPlane(tHi);
  else if (inArc(alpha, beta(rLo, tHi), beta(rLo, tLo))) t = throughCircle(rLo);
  else if (inArc(alpha, beta(rLo, tLo), beta(rHi, tLo))) t = throughHalfPlane(tLo);
  else t = throughCircle(rHi);
  // A ray that never meets the cell's sides across the axis (no component
  // across it) leaves by a height bound.
  if (!std::isfinite(t)) t = std::numeric_limits<double>::infinity();
  if (!(t < tHeight)) t = tHeight;

  double point[3];
  getWorldPoint(point);
  const double moved = t + kNudge;
  setFromWorld(point[0] + moved * d[0], point[1] + moved * d[1], point[2] + moved * d[2]);
  return moved;
}

// ---- Spherical --------------------------------------------------------------------

SphericalGeometry::SphericalGeometry(const Kestrane* described) : ImageGeometry(described) {}

void SphericalGeometry::setFromWorld(double, double, double) {}
void SphericalGeometry::setFromVoxel(double, double, double) {}
bool SphericalGeometry::isInside() const { return false; }
void SphericalGeometry::getWorldPoint(double[3]) const {}
void SphericalGeometry::getVoxelIndex(int&, int&, int&) const {}
double SphericalGeometry::sampleValue() { return 0.0; }
double SphericalGeometry::stepToNextCell(const double[3]) { return 0.0; }

}  // namespace vox
