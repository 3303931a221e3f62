// Directions on the sphere from a subdivided icosahedron, and images of
// the nearest direction.
#include "vox/kernels/Edges.h"

#include "vox/Exception.h"
#include "vox/Kestrane.h"
#include "vox/Limits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vox {

namespace {

// The icosahedron about the origin (radius 1.1755705); vertex k + 6 is the
// opposite of vertex k.
constexpr double kVertices[12][3] = {
    {0.4249358858193742, -0.6234212590752523, -0.9015217494272521},
    {-0.5999406907417391, 0.05914133178387721, -1.009227188986324},
    {0.4980672603913731, 0.6101449500603583, -0.8727073784307821},
    {1.170388006823068, -0.06734654200022822, -0.0873067158600265},
    {0.4878971283264427, -1.037062929459035, 0.2615777778398508},
    {-0.606226178027942, -0.958889124295748, -0.3082004094765843},
    {-0.4249358858193759, 0.6234212590752533, 0.9015217494272501},
    {0.5999406907417364, -0.05914133178387813, 1.009227188986327},
    {-0.4980672603913764, -0.6101449500603557, 0.8727073784307799},
    {-1.170388006823072, 0.0673465420002311, 0.0873067158600247},
    {-0.4878971283264417, 1.037062929459036, -0.2615777778398516},
    {0.606226178027942, 0.958889124295747, 0.3082004094765856},
};

// Corner indices into kVertices. Face order and corner order fix the direction numbers: face f
// owns f * a * a up to (f + 1) * a * a - 1, so reordering would change existing labels.
constexpr int kFaces[20][3] = {
    {0, 1, 5},  {0, 2, 1},  {0, 3, 2},  {0, 4, 3},  {0, 5, 4},  {1, 2, 10}, {1, 9, 5},
    {1, 10, 9}, {2, 3, 11}, {2, 11, 10}, {3, 4, 7}, {3, 7, 11}, {4, 5, 8},  {4, 8, 7},
    {5, 9, 8},  {6, 7, 8},  {6, 8, 9},  {6, 9, 10}, {6, 10, 11}, {6, 11, 7},
};

struct Point {
  double c[3];
};

// The normalised sum of three points.
void triangleDirection(const Point& a, const Point& b, const Point& c, double* out)
{
  // The plain sum will do for the centroid, since normalising removes the factor of 1/3.
  for (int k = 0; k < 3; ++k) out[k] = a.c[k] + b.c[k] + c.c[k];
  vec_div(out, 3, std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]));
}

// Lookup cells per axis: 72 values spread over -1 ... 1.
constexpr int kCells = 72;

std::vector<double> gridValues()
{
  std::vector<double> u;
  // Cell centres run -71/72, -69/72 and so on to 71/72, without reaching -1 or 1. The size test
  // caps the list at kCells, the stride that the table lookup relies on.
  for (double value = -71.0 / 72.0; value < 1.0 && u.size() < kCells; value += 1.0 / 36.0)
    u.push_back(value);
  return u;
}

// Number of the direction with the largest single-precision dot product;
// the lowest number wins ties.
int nearestDirection(const double* directions, int count, double x, double y, double z)
{
  float best = -1.0f;
  int number = 0;
  for (int d = 0; d < count; ++d) {
    const double* v = directions + 3 * d;
    const float dot = static_cast<float>(x * v[0] + y * v[1] + z * v[2]);
    // With a count of 0 the loop never runs, so directions may be null and the result is 0.
    if (dot > best) {
      best = dot;
      number = d;
    }
  }
  return number;
}

// Index of a coordinate in -1 ... 1 among the lookup cells; rounding may
// push a unit vector's coordinate a hair beyond 1, which stays in the last
// cell.
int cellOf(double value)
{
  // Adding 0.5 before truncating rounds to the nearest cell: -1 gives 0, 0 gives 36 and 1 gives
  // 71.
  const int cell = static_cast<int>(35.5 * (value + 1.0) + 0.5);
  return std::min(std::max(cell, 0), kCells - 1);
}

// The direction image must hold floats, one whole component plane of n values after another. Zero
// vectors get the label none.
template <class Label>
void writeLabels(Label* out, const Kestrane* direction, size_t n, const std::vector<int>& upper,
                 const std::vector<int>& lower, int none)
{
  const float* c0 = static_cast<const float*>(direction->data);
  const float* c1 = c0 + n;
  const float* c2 = c1 + n;
  const bool volume = direction->vdim >= 3;
  for (size_t i = 0; i < n; ++i) {
    const double x = c0[i], y = c1[i], z = volume ? c2[i] : 0.0;
    int label;
    if (x == 0.0 && y == 0.0 && z == 0.0) {
      label = none;
    } else if (!volume) {
      // x is used as it stands, so two-component vectors must have unit length; three-component
      // ones are normalised below.
      const int k = cellOf(x);
      label = y >= 0.0 ? upper[k] : lower[k];
    } else {
      const double Z = z / std::sqrt(x * x + y * y + z * z);
      // H is the cosine of the angle around the z axis. On that axis x and y are 0, and the test
      // on Z avoids 0 / 0. For (1, 0, 0), Z = 0 and H = 1 give cell 71 * 72 + 36 = 5148.
      const double H = Z > -1.0 && Z < 1.0 ? x / std::sqrt(x * x + y * y) : 0.0;
      const size_t cell = static_cast<size_t>(cellOf(H)) * kCells + cellOf(Z);
      label = y >= 0.0 ? upper[cell] : lower[cell];
    }
    out[i] = static_cast<Label>(label);
  }
}

}  // namespace

void vec_div(double* values, int count, double a)
{
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum += values[i] * values[i];
  // The limit grows with the vector's length: a divisor is refused when it is negligible beside
  // the values, not below a fixed size.
  if (epsilon<double> * std::sqrt(sum) > std::fabs(a))
    throw ErrDivZero("vec_div(T*val, Index D, const T a)");
  const double inverse = 1.0 / a;
  for (int i = 0; i < count; ++i) values[i] *= inverse;
}

std::unique_ptr<double[]> sphereDirections(int a)
{
  if (a < 1) return nullptr;
  const size_t perFace = static_cast<size_t>(a) * a;
  std::unique_ptr<double[]> directions(new double[20 * perFace * 3]);
  double* next = directions.get();
  // Grid points of one face, row i holding i + 1 points.
  std::vector<Point> grid(static_cast<size_t>(a + 1) * (a + 2) / 2);
  // Rows are packed without gaps: point (2, 1) is element 3 + 1 = 4.
  auto at = [&](int i, int j) -> Point& { return grid[static_cast<size_t>(i) * (i + 1) / 2 + j]; };
  for (const auto& face : kFaces) {
    const double* P0 = kVertices[face[0]];
    const double* P1 = kVertices[face[1]];
    const double* P2 = kVertices[face[2]];
    for (int i = 0; i <= a; ++i)
      for (int j = 0; j <= i; ++j) {
        Point& p = at(i, j);
        // The weights sum to a, so (0, 0) is P0, (a, 0) is P1 and (a, a) is P2. These points stay
        // on the flat face; only the triangle directions are normalised.
        for (int k = 0; k < 3; ++k) p.c[k] = (a - i) * P0[k] + (i - j) * P1[k] + j * P2[k];
        vec_div(p.c, 3, a);
      }
    // Row m gives m + 1 triangles of one orientation and m of the other, which adds up to a * a
    // per face and fills the array exactly. For a = 2 that is 1 + 3 = 4.
    for (int m = 0; m < a; ++m)
      for (int j = 0; j <= m; ++j) {
        triangleDirection(at(m, j), at(m + 1, j), at(m + 1, j + 1), next);
        next += 3;
        if (j < m) {
          triangleDirection(at(m, j), at(m + 1, j + 1), at(m, j + 1), next);
          next += 3;
        }
      }
  }
  return directions;
}

void directionLabels(const Kestrane* image, Kestrane** labels, const Kestrane* direction, int a)
{
  const std::unique_ptr<double[]> D = sphereDirections(a);
  const int N = a >= 1 ? 20 * a * a : 0;
  const std::vector<double> u = gridValues();

  // Nearest directions of the upper (y >= 0) and lower half, by cell.
  std::vector<int> upper, lower;
  // This test must agree with the one in writeLabels, because the tables have 72 entries here and
  // 72 * 72 below.
  if (direction->vdim < 3) {
    for (double uk : u) {
      const double s = std::sqrt(1.0 - uk * uk);
      upper.push_back(nearestDirection(D.get(), N, uk, s, 0.0));
      lower.push_back(nearestDirection(D.get(), N, uk, -s, 0.0));
    }
  } else {
    for (double ur : u)
      for (double z : u) {
        // s is the radius of the unit circle at height z, so (ur * s, t, z) has unit length. The
        // inner loop over z makes the index 72 * H cell + Z cell, as writeLabels expects.
        const double s = std::cos(std::asin(z));
        const double t = std::sqrt(s * s - (ur * s) * (ur * s));
        upper.push_back(nearestDirection(D.get(), N, ur * s, t, z));
        lower.push_back(nearestDirection(D.get(), N, ur * s, -t, z));
      }
  }

  // N itself is the label for zero vectors, so it must fit too: a = 3 gives 180 and bytes, a = 4
  // gives 320 and 16 bits. The caller receives ownership through labels.
  auto result = std::make_unique<Kestrane>(image->xdim, image->ydim, image->zdim,
                                           N < 256 ? WT_UNSIGNED_CHAR : WT_UNSIGNED_SHORT);
  result->copyTransform(*image);
  const size_t n = result->voxelCount();
  if (N < 256)
    writeLabels(static_cast<uint8_t*>(result->data), direction, n, upper, lower, N);
  else
    writeLabels(static_cast<uint16_t*>(result->data), direction, n, upper, lower, N);
  *labels = result.release();
}

}  // namespace vox
