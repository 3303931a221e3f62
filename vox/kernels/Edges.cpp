// The edge pipeline: gradient, magnitude, optional maxima and directions,
// and the magnitude rescaled to unsigned char.
#include "vox/kernels/Edges.h"

#include "vox/Kestrane.h"
#include "vox/kernels/Arithmetic.h"
#include "vox/kernels/Gradient.h"

#include <memory>
#include <utility>

namespace vox {

// Every result stays in a locally owned image until the last step, so a throw on the way frees
// them and leaves *edges and *extra untouched.
void dericheEdges(const Kestrane* image, Kestrane** edges, Kestrane** extra, double x,
                  int filterType, int outputMode, bool maxima, bool twoD, double threshold,
                  bool anisotropic)
{
  const float vx = image->vx, vy = image->vy, vz = image->vz;
  Kestrane* made = nullptr;
  if (twoD)
    dericheGradient2D(image, &made, filterType, x, anisotropic);
  else
    dericheGradient3D(image, &made, filterType, x, anisotropic);
  std::unique_ptr<Kestrane> gradient(made);

  auto magnitude = std::make_unique<Kestrane>(*gradient);
  magnitude->copyTransform(*image);
  if (outputMode != 0 || maxima) {
    magnitude->convertType(WT_FLOAT);  // the norm of each gradient vector
    // Turns the gradient into directions in place; gradientMaxima needs this first, as it steps
    // one vector length to either side.
    div(gradient.get(), magnitude.get());
    if (maxima) gradientMaxima(magnitude.get(), magnitude.get(), gradient.get(), threshold);
  }

  std::unique_ptr<Kestrane> second;
  if (outputMode == 1) {
    second = std::move(gradient);
    second->geometry = image->geometry;
    second->setVoxelSize(vx, vy, vz);
    second->interlace();
  } else if (outputMode == 2) {
    Kestrane* labels = nullptr;
    // Comes after the suppression, which zeroes the directions of dropped voxels: frequency 3
    // gives 20 * 3 * 3 = 180 directions, numbered 0 to 179, and a zero vector gets 180.
    directionLabels(magnitude.get(), &labels, gradient.get(), 3);
    second.reset(labels);
    gradient.reset();
    second->setVoxelSize(vx, vy, vz);
  }

  // Rescaling has to wait until here because the threshold applies to the unscaled float
  // magnitudes.
  magnitude->convertTypeScaled(WT_UNSIGNED_CHAR);
  magnitude->geometry = image->geometry;
  magnitude->setVoxelSize(vx, vy, vz);
  *edges = magnitude.release();
  if (second) *extra = second.release();
}

}  // namespace vox
