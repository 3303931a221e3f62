#include "tarn/Components26.h"

namespace tarn {

namespace {

uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t i)
{
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];  // path halving
    i = parent[i];
  }
  return i;
}

// The smaller index becomes the root, so every root is its component's
// first voxel in scan order.
void unite(std::vector<uint32_t>& parent, uint32_t a, uint32_t b)
{
  a = findRoot(parent, a);
  b = findRoot(parent, b);
  if (a < b)
    parent[b] = a;
  else if (b < a)
    parent[a] = b;
}

}  // namespace

template <class T>
uint32_t components26(const T* v, std::size_t nx, std::size_t ny, std::size_t nz, std::vector<uint32_t>& labels)
{
  const std::size_t n = nx * ny * nz;
  std::vector<uint32_t>& parent = labels;  // becomes the labels in place
  parent.resize(n);
  const std::size_t row = nx, plane = nx * ny;
  for (std::size_t z = 0; z < nz; ++z)
    for (std::size_t y = 0; y < ny; ++y)
      for (std::size_t x = 0; x < nx; ++x) {
        const std::size_t i = z * plane + y * row + x;
        parent[i] = static_cast<uint32_t>(i);
        const T value = v[i];
        if (value == 0) continue;
        // The 13 neighbours visited before: the previous plane's 9, the
        // previous row's 3 and the voxel before.
        const std::size_t x0 = x > 0 ? x - 1 : x, x1 = x + 1 < nx ? x + 1 : x;
        const std::size_t y0 = y > 0 ? y - 1 : y, y1 = y + 1 < ny ? y + 1 : y;
        if (z > 0)
          for (std::size_t yy = y0; yy <= y1; ++yy)
            for (std::size_t xx = x0; xx <= x1; ++xx) {
              const std::size_t j = (z - 1) * plane + yy * row + xx;
              if (v[j] == value) unite(parent, static_cast<uint32_t>(i), static_cast<uint32_t>(j));
            }
        if (y > 0)
          for (std::size_t xx = x0; xx <= x1; ++xx) {
            const std::size_t j = z * plane + (y - 1) * row + xx;
            if (v[j] == value) unite(parent, static_cast<uint32_t>(i), static_cast<uint32_t>(j));
          }
        if (x > 0 && v[i - 1] == value) unite(parent, static_cast<uint32_t>(i), static_cast<uint32_t>(i - 1));
      }
  // Every voxel straight to its root: the root of an earlier voxel is
  // already known, and a parent always comes earlier in scan order.
  for (std::size_t i = 0; i < n; ++i)
    if (v[i] != 0) parent[i] = parent[parent[i]];
  // Roots are their components' first voxels: number them in scan order;
  // a later voxel reads its root's number.
  uint32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (v[i] == 0)
      parent[i] = 0;
    else
      parent[i] = parent[i] == i ? ++count : parent[parent[i]];
  }
  return count;
}

template uint32_t components26<uint8_t>(const uint8_t*, std::size_t, std::size_t, std::size_t,
                                        std::vector<uint32_t>&);
template uint32_t components26<uint16_t>(const uint16_t*, std::size_t, std::size_t, std::size_t,
                                         std::vector<uint32_t>&);

}  // namespace tarn
