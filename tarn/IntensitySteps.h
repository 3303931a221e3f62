// Intensity steps chained between registration and classification: class
// statistics inside a mask, a robust straight-line fit between the
// intensities of two images and its application, and masking by a binary
// image.  Intensities are handled as unsigned 16-bit values (word type 2),
// masks as unsigned 8-bit ones (word type 0), a voxel being in the mask when
// its value is not 0; the steps convert the images they are given in place.
#ifndef TARN_INTENSITYSTEPS_H
#define TARN_INTENSITYSTEPS_H

#include "vox/Kestrane.h"

#include <array>
#include <optional>
#include <string>

namespace tarn {

// Mean vector (1 x n) and population covariance matrix (n x n) of the n
// images inside the mask, written to prefix + "mean.txt" and prefix +
// "covariance.txt".  The images must be of word type 2 and the mask of word
// type 0, all of one size, and the mask must hold a voxel: else
// vox::Exception is thrown before anything is written.
void computeClassStatistics(vox::Kestrane* const* images, int n, const vox::Kestrane* mask,
                            std::string prefix);

// {A, B} with image2 close to A image1 + B: the orthogonal regression line,
// refitted on the 75 % of the voxels closest to it until the slope settles.
// Nothing (after a message on the standard output) for a missing image,
// images of different dimensions or intensities without covariance.  Both
// images are converted to word type 2.  Pulses the progress sink per refit.
std::optional<std::array<double, 2>> Robust_Affine_equalization(vox::Kestrane* image1,
                                                                vox::Kestrane* image2);

// Every voxel v becomes A v + B rounded, clamped to 0 .. 65535, in word type 2.
vox::Kestrane* ApplyAffineTRSF(double a, double b, vox::Kestrane* image);

// Case 1 keeps the voxels of the image inside the mask and clears the
// others; case 2 does the opposite; other cases change nothing.  Both images
// are converted to word type 2 first; false when their voxel counts differ.
bool BinaryInter(vox::Kestrane* image, vox::Kestrane* mask, int which);

}  // namespace tarn

#endif
