// The six atlases of the needed-files folder: "atl_PD", "atl_T2", "atl_T1"
// (the BrainWeb images) and "atl_csf", "atl_gm", "atl_wm" (tissue priors from
// a k-means classification of them inside the Colin27 brain), all unsigned
// 8-bit on one grid in the views' layout (x toward the patient's left, y
// posterior, z superior).
#ifndef NEEDEDFILES_NEEDEDFILES_H
#define NEEDEDFILES_NEEDEDFILES_H

#include "tools/phantom/TissuePriors.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace neededfiles {

// The atlas names in the order the modules load them, without ".kes.gz".
extern const char* const kAtlasNames[6];

// The CSF layer of the tissue priors (phantom::PriorParameters::csfLayerMm):
// as thick as the demo patient's CSF between brain and skull.
constexpr double kCsfLayerMm = 1.0;

struct Sources {
  std::string ch2;     // Colin27 T1, NIfTI: the reference grid and its orientation
  std::string ch2bet;  // Colin27 brain, NIfTI, same grid: brain where > 0
  std::string t1, t2, pd;  // BrainWeb images on ch2's grid, its first slices
};

class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The sources read and checked, in the views' layout on the BrainWeb grid
// (Colin27's first slices).
struct SourceImages {
  phantom::Grid grid;
  std::array<bool, 3> flipped{};  // axes of the sources mirrored
  phantom::Volume t1, t2, pd;     // unsigned 8-bit values
  phantom::Mask brain;            // Colin27 brain > 0
};

// Throws Error naming the file or the check that failed.
SourceImages readSources(const Sources& sources);

// Where scripts/needed-files.sh keeps the sources it verified:
// ${LUMIVEX_DATA_DIR:-$HOME/.cache/lumivex}/sources.
Sources cachedSources();

struct Summary {
  phantom::Grid grid;
  std::array<bool, 3> flipped{};  // axes of the sources mirrored
  std::size_t brainVoxels = 0;
  phantom::TissueClassification classes;  // labels released after use
  int minimumBrainPrior = 0;              // smallest csf + gm + wm inside the brain
  int maximumPrior = 0;                   // largest csf + gm + wm anywhere
};

// Reads the sources, makes the six images and writes them as ".kes.gz" into
// `folder` (which must exist), with MANIFEST.txt: the lines of
// `manifestHead`, then the recipe, parameters and outcome.  Throws Error
// naming the file or the check that failed.
Summary makeNeededFiles(const Sources& sources, const std::string& folder,
                        const std::vector<std::string>& manifestHead);

}  // namespace neededfiles

#endif
