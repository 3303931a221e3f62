// Gradients of scalar images by separable recursive filters, and the
// suppression of gradient magnitudes that are not maxima along the
// gradient direction.
#ifndef VOX_KERNELS_GRADIENT_H
#define VOX_KERNELS_GRADIENT_H

namespace vox {

class Kestrane;

// Fills *gradient with the gradient of the image's region of interest: a
// non-interlaced float vector image of the region's size with two
// components (derivatives along x and y, slice by slice) or three (x, y,
// z).  Each component differentiates along its axis and smooths along the
// others, with filters of type filterType (see RecursiveFilter.h) and width
// x along x; with anisotropic set the widths along y and z are scaled so
// that the physical width matches the one along x.  Lines are extended by
// 2x samples at both ends.  When *gradient is null a new image is made
// (the caller owns it) carrying the image's voxel sizes and transform; a
// caller's image is written without any check.  Images of more than one
// component throw Kestrane::InvalidArguments ("a one-component image was
// expected"), their gradient having no room in these layouts.
void dericheGradient2D(const Kestrane* image, Kestrane** gradient, int filterType, double x,
                       bool anisotropic);
void dericheGradient3D(const Kestrane* image, Kestrane** gradient, int filterType, double x,
                       bool anisotropic);

// In place: a magnitude survives only where it is at least `threshold` and
// no smaller than the magnitudes interpolated one unit step before and
// after it along its direction; elsewhere, and on the border of the domain
// (each slice with two direction components, the volume with three), it
// becomes 0, and so do the directions of every voxel whose magnitude ends
// at 0.  `image` supplies the sizes; `magnitude` is a one-component float
// image, `direction` a non-interlaced float vector image of unit or zero
// vectors, both of those sizes.
void gradientMaxima(const Kestrane* image, Kestrane* magnitude, Kestrane* direction,
                    double threshold);

}  // namespace vox

#endif
