// Edge maps: the gradient magnitude of an image rescaled to unsigned char,
// optionally thinned to its maxima along the gradient, with the unit
// gradient direction or the nearest of a fixed set of directions on the
// sphere (a subdivided icosahedron) as a second result.
#ifndef VOX_KERNELS_EDGES_H
#define VOX_KERNELS_EDGES_H

#include <memory>

namespace vox {

class Kestrane;

// values[i] *= 1 / a.  Throws ErrDivZero, values unchanged, when a is
// negligible beside the vector's length (1e-12 times the length above |a|).
void vec_div(double* values, int count, double a);

// 20 a^2 unit vectors (x, y, z each), a >= 1: each face of the icosahedron,
// in a fixed face order, is cut into a^2 triangles whose normalised centres
// these are, face after face.  Empty for a < 1.
std::unique_ptr<double[]> sphereDirections(int a);

// *labels receives a new one-component image of the image's sizes and
// transform (voxel sizes 1): at every voxel the number of the sphere
// direction nearest to `direction` (a non-interlaced float vector image of
// two or three components, unit or zero vectors), 20 a^2 for a zero vector.
// Unsigned char when 20 a^2 < 256, else unsigned short.
void directionLabels(const Kestrane* image, Kestrane** labels, const Kestrane* direction, int a);

// *edges receives the gradient magnitude of the image's region of interest
// rescaled to 0 ... 255 (unsigned char), with the image's geometry kind and
// voxel sizes.  The gradient is 2-D (slice by slice) when twoD is set, else
// 3-D, by filters of type filterType and width x (see Gradient.h).  With
// maxima set, only magnitudes that are maxima along the gradient and at
// least `threshold` survive.  outputMode 1: *extra receives the unit
// gradient directions (interlaced float vectors); 2: the direction labels
// of frequency 3 (180 directions); other values leave *extra alone.
void dericheEdges(const Kestrane* image, Kestrane** edges, Kestrane** extra, double x,
                  int filterType, int outputMode, bool maxima, bool twoD, double threshold,
                  bool anisotropic);

}  // namespace vox

#endif
