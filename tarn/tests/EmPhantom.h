// A small analytic head for the classification tests: a brain of white
// matter inside grey matter with CSF ventricles and a CSF rim, a dark skull
// and a brighter scalp around it, seen in a T2-weighted image with noise,
// with tissue atlases made from the brain's own fractions, widened so that
// they reach into the skull as registered atlases do.
#ifndef TARN_TESTS_EMPHANTOM_H
#define TARN_TESTS_EMPHANTOM_H

#include "vox/Kestrane.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

namespace emtest {

struct Phantom {
  std::unique_ptr<vox::Kestrane> t2;               // unsigned 16-bit
  std::unique_ptr<vox::Kestrane> gm, wm, csf;      // unsigned 8-bit atlases
  std::unique_ptr<vox::Kestrane> brain;            // unsigned 8-bit truth: tissue fraction >= 0.5
};

inline double ramp(double r, double edge, double width)
{
  return std::clamp((edge - r) / width + 0.5, 0.0, 1.0);
}

// Intensities of grey matter, white matter, CSF, skull, scalp and air.
struct Contrast {
  double gm, wm, csf, skull, scalp, air;
};
constexpr Contrast t2Contrast{1000, 650, 1800, 80, 500, 20};
constexpr Contrast pdContrast{1100, 900, 1300, 100, 900, 20};
constexpr Contrast t1Contrast{600, 900, 250, 80, 1100, 20};

inline Phantom makePhantom(unsigned nx, unsigned ny, unsigned nz, double noise, unsigned seed,
                           const Contrast& contrast = t2Contrast)
{
  Phantom p;
  const float vz = 2.0f;
  auto image = [&](vox::WORD_TYPE type) {
    return std::make_unique<vox::Kestrane>(nx, ny, nz, type, 1, VM_SCALAR, 1.0f, 1.0f, vz);
  };
  p.t2 = image(vox::WT_UNSIGNED_SHORT);
  p.gm = image(vox::WT_UNSIGNED_CHAR);
  p.wm = image(vox::WT_UNSIGNED_CHAR);
  p.csf = image(vox::WT_UNSIGNED_CHAR);
  p.brain = image(vox::WT_UNSIGNED_CHAR);
  std::mt19937 gen(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double cx = (nx - 1) / 2.0, cy = (ny - 1) / 2.0, cz = (nz - 1) / 2.0;
  const double ax = nx * 0.30, ay = ny * 0.34, az = nz * 0.30;  // brain semi-axes
  size_t k = 0;
  for (unsigned z = 0; z < nz; ++z)
    for (unsigned y = 0; y < ny; ++y)
      for (unsigned x = 0; x < nx; ++x, ++k) {
        const double dx = (x - cx) / ax, dy = (y - cy) / ay, dz = (z - cz) / az;
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);  // 1 on the brain's surface
        const double rv = std::sqrt(dx * dx * 9 + dy * dy * 4 + dz * dz * 9);  // ventricles
        const double tissue = ramp(r, 1.0, 0.08);
        const double ventricle = ramp(rv, 1.0, 0.15) * tissue;
        const double rim = std::clamp(tissue - ramp(r, 0.92, 0.06), 0.0, 1.0);  // CSF near the surface
        const double wm = ramp(r, 0.62, 0.1) * (tissue - ventricle);
        const double csf = std::min(tissue - wm, ventricle + rim);
        const double gm = std::max(0.0, tissue - wm - csf);
        const double skull = ramp(r, 1.18, 0.06) - tissue;
        const double scalp = ramp(r, 1.32, 0.06) - tissue - skull;
        const double signal = contrast.gm * gm + contrast.wm * wm + contrast.csf * csf + contrast.skull * skull +
                              contrast.scalp * scalp + contrast.air;
        const double noisy = signal + noise * 1800 * gauss(gen);
        static_cast<uint16_t*>(p.t2->data)[k] = static_cast<uint16_t>(std::clamp(noisy, 0.0, 65535.0));
        static_cast<uint8_t*>(p.brain->data)[k] = tissue >= 0.5 ? 1 : 0;
        // Atlases: the fractions spread over a brain 12 % larger.
        const double wide = ramp(r, 1.12, 0.2);
        const double share = tissue > 0 ? wide / std::max(tissue, 1e-9) : 0;
        const double agm = tissue > 0 ? gm * share : wide * 0.6;
        const double awm = tissue > 0 ? wm * share : 0;
        const double acsf = tissue > 0 ? csf * share : wide * 0.4;
        static_cast<uint8_t*>(p.gm->data)[k] = static_cast<uint8_t>(std::lround(std::min(1.0, agm) * 255));
        static_cast<uint8_t*>(p.wm->data)[k] = static_cast<uint8_t>(std::lround(std::min(1.0, awm) * 255));
        static_cast<uint8_t*>(p.csf->data)[k] = static_cast<uint8_t>(std::lround(std::min(1.0, acsf) * 255));
      }
  return p;
}

inline double dice(const vox::Kestrane& a, const vox::Kestrane& b)
{
  const uint8_t* pa = static_cast<const uint8_t*>(a.data);
  const uint8_t* pb = static_cast<const uint8_t*>(b.data);
  size_t both = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.voxelCount(); ++i) {
    na += pa[i] != 0;
    nb += pb[i] != 0;
    both += pa[i] != 0 && pb[i] != 0;
  }
  return na + nb == 0 ? 1.0 : 2.0 * both / (na + nb);
}

}  // namespace emtest

#endif
