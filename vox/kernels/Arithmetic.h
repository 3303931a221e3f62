// Voxel-wise arithmetic, in place on the first image.
//
// With a number: fill, mulByScalar and divByScalar work on every element of
// the buffer, whatever the word type.  With a second image of the same x, y
// and z sizes: add, sub and div combine each voxel of the image with the
// corresponding voxel of the other (scalar with scalar; colour or vector
// with a scalar broadcast over the components; colour with the same colour
// type; vector with a colour or vector image of as many components).
//
// Reals are stored into integer and colour elements truncated toward zero,
// keeping the low-order bits; integer results wrap around.  Nothing is
// allocated; the second image is only read.
#ifndef VOX_KERNELS_ARITHMETIC_H
#define VOX_KERNELS_ARITHMETIC_H

namespace vox {

class Kestrane;

// Every element becomes the value.
void fill(Kestrane* image, double value);
// Every element e becomes e * factor.
void mulByScalar(Kestrane* image, double factor);
// Every element e becomes e / divisor; integer and colour elements become 0
// when the divisor is 0, float and double elements take the IEEE quotient.
void divByScalar(Kestrane* image, double divisor);

// image <- image + other, image - other, image / other (a zero divisor
// gives 0).  Images of other x, y or z sizes, or of word types that do not
// combine, throw Kestrane::InvalidArguments and change nothing.
void add(Kestrane* image, const Kestrane* other);
void sub(Kestrane* image, const Kestrane* other);
void div(Kestrane* image, const Kestrane* other);

}  // namespace vox

#endif
