// Tissue fractions of a phantom head with exact truth: an analytic head
// supersampled 4 x 4 x 4 per voxel, white-matter lesions, atrophy between
// exam dates and a known rigid motion.
#ifndef PHANTOM_HEAD_H
#define PHANTOM_HEAD_H

#include "tools/phantom/Grid.h"
#include "tools/phantom/TissuePriors.h"

#include <array>
#include <cstdint>
#include <vector>

namespace phantom {

enum Tissue { Background = 0, Fat, Skull, Csf, Gm, Wm, DeepGm, Lesion, kTissueCount };

const char* tissueName(Tissue tissue);

// One volume per tissue; in every voxel the fractions add up to 1.
struct TissueFractions {
  Grid grid;
  std::array<Volume, kTissueCount> f;

  float at(Tissue t, std::size_t voxel) const { return f[static_cast<std::size_t>(t)][voxel]; }
};

struct HeadOptions {
  // Thinning of the brain, as a share of the head's half extent: the brain's
  // surface moves in by `atrophy`, the white matter's by atrophy / 2, the
  // ventricles grow by a factor 1 + 2 atrophy; CSF takes the room.  0 for
  // the first exam date, a few hundredths for later ones.
  double atrophy = 0.0;
};

// The head fills the grid's field of view: scalp fat, skull, CSF around a
// brain whose grey matter folds over the white matter, two lateral
// ventricles and two deep grey nuclei.  Each voxel's fractions count which
// of its 64 sub-voxel centres fall in which tissue, so they are multiples of
// 1/64 adding up to 1 exactly.
TissueFractions analyticHead(const Grid& grid, const HeadOptions& options = HeadOptions());

// The atrophy whose GM + WM (deep GM included) loss against the atrophy-free
// head on this grid is `lossMm3`, within `toleranceMm3`, by bisection over
// [0, 0.2] (about a dozen heads are made).  The exact loss of the head it
// gives is then read from tissueVolumes.  Throws std::invalid_argument for a
// loss beyond what the range reaches.
double atrophyForLoss(const Grid& grid, double lossMm3, double toleranceMm3);

// Fractions of a classified real head (BrainWeb's images by
// classifyTissues): every brain voxel is wholly its class; outside the brain
// a voxel is air where the PD image is below a tenth of its brain mean, fat
// where T1 is above the white matter's mean, skull otherwise.
TissueFractions classFractions(const Grid& grid, const Mask& labels, const Volume& t1, const Volume& pd);

// The volume of each tissue in mm^3 (sum of fractions times voxel volume).
std::array<double, kTissueCount> tissueVolumes(const TissueFractions& fractions);

struct LesionOptions {
  int count = 8;
  double minRadiusMm = 2.0;  // semi-axes drawn in [min, max]
  double maxRadiusMm = 5.0;
  uint64_t seed = 1;
  int attemptsPerLesion = 500;
};

struct LesionRecord {
  int label = 0;                      // 1, 2, ... in the label image
  std::array<double, 3> centreMm{};   // from the centre of voxel (0, 0, 0)
  std::array<double, 3> semiAxesMm{};
  double ellipsoidMm3 = 0.0;          // 4/3 pi a b c
  double volumeMm3 = 0.0;             // sum of its fractions times voxel volume
  int voxels = 0;                     // voxels it touches (label image)
};

struct LesionTruth {
  std::vector<uint16_t> labels;       // 0 or the label of the lesion touching the voxel
  std::vector<LesionRecord> table;
};

// Axis-aligned ellipsoids placed where every voxel they touch is pure white
// matter, with at least two voxels of other tissue between any two lesions;
// their fractions are taken from the white matter.  Throws std::runtime_error
// when the lesions cannot all be placed.
LesionTruth addLesions(TissueFractions& fractions, const LesionOptions& options);

// Puts the lesions of a table (made on another date of the same head) into
// these fractions, each taking what white matter it finds; returns the
// label image and the table with the volumes found here.
LesionTruth applyLesions(TissueFractions& fractions, const std::vector<LesionRecord>& table);

// Rotation in degrees about the x, y then z axis through the grid's centre,
// then a translation in mm.
struct RigidMotion {
  std::array<double, 3> rotationDeg{};
  std::array<double, 3> translationMm{};
};

// The 4 x 4 matrix, row-major, taking the mm coordinates (index times voxel
// size) of a voxel of the moved image to the point of the original image it
// shows: the convention of the registration's transformation files.
std::array<double, 16> motionMatrix(const Grid& grid, const RigidMotion& motion);

// The fractions as the moved head shows them (trilinear, background outside
// the original grid), and the labels by nearest voxel.
TissueFractions moveFractions(const TissueFractions& fractions, const RigidMotion& motion);
std::vector<uint16_t> moveLabels(const Grid& grid, const std::vector<uint16_t>& labels, const RigidMotion& motion);

// Hard classes of the fractions for the priors: inside the brain (CSF and
// brain tissue at least half the voxel) the largest of CSF, GM (with deep
// GM) and WM (with lesions).
struct HeadClasses {
  Mask brain;
  Mask labels;  // TissueClass
};
HeadClasses headClasses(const TissueFractions& fractions);

}  // namespace phantom

#endif
