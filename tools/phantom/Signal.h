// MR signals of a phantom: tissue fractions mixed through the signal
// equations of four sequences, with a known bias field, Rician noise and the
// images a test feeds to the processing steps.
#ifndef PHANTOM_SIGNAL_H
#define PHANTOM_SIGNAL_H

#include "tools/phantom/Head.h"

#include "vox/Kestrane.h"

#include <array>
#include <cstdint>
#include <memory>

namespace phantom {

// Proton density (relative), T1 and T2 in ms.
struct Relaxation {
  double pd = 0.0, t1 = 1.0, t2 = 1.0;
};

using TissueTable = std::array<Relaxation, kTissueCount>;

// 1.5 T values: WM 0.70/700/80, GM 0.80/1000/100, CSF 1.0/4000/2000,
// lesion 0.85/1300/180, and the other tissues of the head.
TissueTable relaxation15T();

enum class SequenceKind { SpinEcho, InversionRecovery, SpoiledGradientEcho };

struct Sequence {
  SequenceKind kind = SequenceKind::SpinEcho;
  double tr = 4000.0, te = 100.0, ti = 0.0, flipDeg = 90.0;  // ms, degrees
};

Sequence sequenceT2();     // spin echo TR 4000, TE 100
Sequence sequencePD();     // spin echo TR 4000, TE 15
Sequence sequenceFlair();  // inversion recovery TR 9000, TI 2500, TE 120
Sequence sequenceT1();     // spoiled gradient echo TR 20, TE 5, 25 degrees

// The unscaled signal of one tissue:
//   spin echo            PD (1 - e^-TR/T1) e^-TE/T2
//   inversion recovery   PD |1 - 2 e^-TI/T1 + e^-TR/T1| e^-TE/T2
//   spoiled gradient     PD sin a (1 - E1) / (1 - cos a E1) e^-TE/T2, E1 = e^-TR/T1
double tissueSignal(const Sequence& sequence, const Relaxation& tissue);

// Every tissue's signal scaled so that white matter reads 1000.
std::array<double, kTissueCount> signalTable(const Sequence& sequence, const TissueTable& tissues = relaxation15T());

enum class BiasKind { None, CubicInverse, Smooth };

struct SignalOptions {
  BiasKind bias = BiasKind::None;
  // CubicInverse: observed = true / p(u, v, w), p of the 20 monomials 1, u,
  // v, w, u^2, uv, uw, v^2, vw, w^2, u^3, u^2 v, u^2 w, u v^2, uvw, u w^2,
  // v^3, v^2 w, v w^2, w^3 in the coordinates u = (i - hx) / hx, h = (n - 1) / 2.
  std::array<double, 20> cubic = defaultCubic();
  // Smooth: observed = true * exp(smoothAmplitude * s(u, v, w)), s a fixed
  // low-frequency field within [-1, 1].
  double smoothAmplitude = 0.15;
  double noiseSigma = 0.0;   // Rician noise of this standard deviation (0: none)
  uint64_t seed = 1;
  uint64_t sequenceId = 0;   // each image of a set draws its own noise

  static std::array<double, 20> defaultCubic()
  {
    return {1.0, 0.08, -0.06, 0.05, 0.03, 0.02, 0.0, -0.02, 0.01, 0.03,
            0.01, 0.0, 0.0, 0.0, 0.0, 0.0, 0.01, 0.0, 0.0, -0.01};
  }
};

// The bias field the image is multiplied by, per voxel.
Volume biasField(const Grid& grid, const SignalOptions& options);

// Fractions mixed by the table, times the bias, then Rician noise.  Bytes
// depend only on the inputs, never on the number of threads.
Volume synthesize(const TissueFractions& fractions, const std::array<double, kTissueCount>& table,
                  const SignalOptions& options = SignalOptions());

// A vox::Kestrane of the grid's size and voxel size: unsigned 16-bit (values
// rounded half up and clamped to 0..65535), unsigned 8-bit, or float.
std::unique_ptr<vox::Kestrane> toKestrane(const Grid& grid, const Volume& values, vox::WORD_TYPE type);
std::unique_ptr<vox::Kestrane> toKestrane(const Grid& grid, const std::vector<uint8_t>& values);
std::unique_ptr<vox::Kestrane> toKestrane(const Grid& grid, const std::vector<uint16_t>& values);

// The six atlases of the needed-files folder made from a phantom, in the
// order atl_PD, atl_T2, atl_T1, atl_csf, atl_gm, atl_wm: the noise-free PD,
// T2 and T1 images scaled to 0..255 and the tissue priors of its classes.
std::array<std::unique_ptr<vox::Kestrane>, 6> phantomAtlases(const TissueFractions& fractions);

}  // namespace phantom

#endif
