// Tissue classes of a brain from three MR contrasts, and the probabilistic
// tissue priors made from them.  Shared by the needed-files tool (on the
// BrainWeb images) and by the phantom (on its own fractions), so that the
// atlases a test registers come from the same recipe as the real ones.
#ifndef PHANTOM_TISSUEPRIORS_H
#define PHANTOM_TISSUEPRIORS_H

#include "tools/phantom/Grid.h"

#include <array>
#include <cstdint>
#include <vector>

namespace phantom {

using Mask = std::vector<uint8_t>;  // 0 outside, anything else inside

// Class labels: 0 outside the brain, then CSF, grey and white matter.
enum TissueClass : uint8_t { ClassNone = 0, ClassCsf = 1, ClassGm = 2, ClassWm = 3 };

struct TissueClassification {
  Mask labels;                      // one TissueClass per voxel
  int iterations = 0;               // Lloyd iterations run
  bool converged = false;           // no label changed in the last one
  std::array<double, 3> share{};    // CSF, GM, WM share of the brain's voxels
  std::array<std::array<double, 3>, 3> centres{};  // per class: standardised T1, T2, PD
};

// Deterministic 3-class k-means of the standardised (T1, T2, PD) values of
// the voxels of `brain`.  The starting centres are the mean feature vectors
// of the voxels whose T1 rank lies within 5 % of the T1 quantiles 10, 50 and
// 90 %; the classes are named by their T1 centre, darkest first (CSF, GM,
// WM).  Throws std::invalid_argument on mismatched sizes or a brain of fewer
// than 30 voxels.
TissueClassification classifyTissues(const Grid& grid, const Volume& t1, const Volume& t2,
                                     const Volume& pd, const Mask& brain, int maxIterations = 100);

// Gaussian smoothing in place, sigma in mm along each axis, separable, the
// kernel cut at 4 sigma and normalised; voxels outside the grid count as 0.
void gaussianSmooth(const Grid& grid, Volume& volume, double sigmaMm);

// Every voxel whose centre lies within radiusMm (Euclidean, in mm) of a voxel
// of the mask.
Mask dilateBall(const Grid& grid, const Mask& mask, double radiusMm);

struct PriorParameters {
  double classSigmaMm = 3.0;     // smoothing of the class indicators
  double dilationMm = 4.0;       // dilation of the brain for the envelope
  double envelopeSigmaMm = 2.0;  // smoothing of the dilated brain
  double csfLayerMm = 0.0;       // CSF given to what lies this close outside the brain
};

struct TissuePriors {
  Mask csf, gm, wm;  // 0..255 each, csf + gm + wm = round(255 E) <= 255
};

// Smoothed class indicators, normalised to fractions, times the envelope E
// (the brain dilated and smoothed): per voxel round(255 E) is shared among
// the three classes by largest remainder (ties to CSF, then GM), so the three
// add up to it exactly.  Where no class reaches a voxel of the envelope, its
// share goes to CSF.  With a CSF layer, the voxels outside `brain` within
// csfLayerMm of it count as CSF before the smoothing: for a brain mask that
// ends at the cortex, the CSF between brain and skull.  Throws
// std::invalid_argument for a negative or non-finite layer.
TissuePriors tissuePriors(const Grid& grid, const Mask& labels, const Mask& brain,
                          const PriorParameters& parameters = PriorParameters());

// round(255 e) shared among three fractions (summing to 1) by largest
// remainder; exposed for the tests.
std::array<uint8_t, 3> shareByLargestRemainder(double envelope, const std::array<double, 3>& fractions);

}  // namespace phantom

#endif
