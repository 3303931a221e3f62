// The voxel grid every phantom volume lives on, and the plain float volume.
#ifndef PHANTOM_GRID_H
#define PHANTOM_GRID_H

#include <cstddef>
#include <vector>

namespace phantom {

// nx x ny x nz voxels of vx x vy x vz mm, x fastest.  The axes follow the
// views' layout: x toward the patient's left, y posterior, z superior.
struct Grid {
  int nx = 0, ny = 0, nz = 0;
  double vx = 1.0, vy = 1.0, vz = 1.0;

  std::size_t size() const
  {
    return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
  }
  std::size_t index(int x, int y, int z) const
  {
    return (static_cast<std::size_t>(z) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(y)) *
               static_cast<std::size_t>(nx) +
           static_cast<std::size_t>(x);
  }
  bool operator==(const Grid& o) const
  {
    return nx == o.nx && ny == o.ny && nz == o.nz && vx == o.vx && vy == o.vy && vz == o.vz;
  }
};

using Volume = std::vector<float>;

// Throws std::invalid_argument when a dimension is not positive or a voxel
// size is not a positive finite number.
void checkGrid(const Grid& grid);

}  // namespace phantom

#endif
