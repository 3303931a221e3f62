// Plain reference morphology for the tests: every voxel over every point of
// a list, with the full bounds test, written for clarity, not speed.
#ifndef VOX_MORPHOLOGY_TESTS_REFERENCE_H
#define VOX_MORPHOLOGY_TESTS_REFERENCE_H

#include "vox/morphology/StructuringElement.h"

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace morphotest {

using Point = vox::StructuringElement::Point;

struct Dims {
  int X, Y, Z;
};

inline std::vector<Point> connectivityList(int connectivity)
{
  vox::StructuringElement e(connectivity);
  e.convertToList();
  return std::vector<Point>(e.points, e.points + e.pointCount);
}

// One pass: the extremum over the list's points inside the volume, 0 when
// none is.  Points are taken in list order with strict comparisons.
template <class T>
std::vector<T> referencePass(const std::vector<T>& in, Dims d, const std::vector<Point>& list, bool erode)
{
  std::vector<T> out(in.size());
  for (int z = 0; z < d.Z; ++z)
    for (int y = 0; y < d.Y; ++y)
      for (int x = 0; x < d.X; ++x) {
        bool any = false;
        T r = T(0);
        for (const Point& p : list) {
          const int u = x + p.dx, v = y + p.dy, w = z + p.dz;
          if (u < 0 || u >= d.X || v < 0 || v >= d.Y || w < 0 || w >= d.Z) continue;
          const T s = in[size_t(u) + size_t(d.X) * (size_t(v) + size_t(d.Y) * size_t(w))];
          if (!any)
            r = s;
          else if (erode ? s < r : r < s)
            r = s;
          any = true;
        }
        out[size_t(x) + size_t(d.X) * (size_t(y) + size_t(d.Y) * size_t(z))] = r;
      }
  return out;
}

template <class T>
std::vector<T> reference(std::vector<T> v, Dims d, const std::vector<Point>& list, bool erode, int iterations)
{
  for (int i = 0; i < iterations; ++i) v = referencePass(v, d, list, erode);
  return v;
}

// Values over the whole range of T, the extremes included, from a fixed seed.
template <class T>
std::vector<T> randomVolume(Dims d, unsigned seed)
{
  std::mt19937 gen(seed);
  std::vector<T> v(size_t(d.X) * size_t(d.Y) * size_t(d.Z));
  for (T& t : v) {
    const unsigned r = gen() % 8;
    if (r == 0)
      t = std::numeric_limits<T>::lowest();
    else if (r == 1)
      t = std::numeric_limits<T>::max();
    else if constexpr (std::is_floating_point_v<T>)
      t = T(std::uniform_real_distribution<double>(-1000.0, 1000.0)(gen));
    else
      t = T(std::uniform_int_distribution<long long>(std::numeric_limits<T>::lowest(),
                                                     std::numeric_limits<T>::max())(gen));
  }
  return v;
}

}  // namespace morphotest

#endif
