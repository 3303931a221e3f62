/*
 * Turns per-voxel tissue fractions into MR images. A sequence and the relaxation table are reduced
 * to one scaled signal per tissue. The synthesis step then sums those signals by the fractions in
 * each voxel, multiplies by a bias field and finally adds noise. The toKestrane overloads copy
 * such values into an image after checking that their number matches the grid. The atlas function
 * runs this chain for three sequences and adds three prior maps built from the class labels.
 * Parallel loops write each voxel by its own index, so no result depends on which chunk finishes
 * first.
 */
#include "tools/phantom/Signal.h"

#include "tools/phantom/CounterRandom.h"

#include "vox/Parallel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace phantom {

TissueTable relaxation15T()
{
  TissueTable t;
  // A proton density of 0 silences the background in every sequence; T1 and T2 still need nonzero
  // values because tissueSignal divides by them.
  t[Background] = {0.0, 1000.0, 100.0};
  t[Fat] = {0.90, 260.0, 80.0};
  t[Skull] = {0.05, 300.0, 10.0};
  t[Csf] = {1.00, 4000.0, 2000.0};
  t[Gm] = {0.80, 1000.0, 100.0};
  t[Wm] = {0.70, 700.0, 80.0};
  t[DeepGm] = {0.76, 850.0, 90.0};
  t[Lesion] = {0.85, 1300.0, 180.0};
  return t;
}

Sequence sequenceT2() { return {SequenceKind::SpinEcho, 4000.0, 100.0, 0.0, 90.0}; }
Sequence sequencePD() { return {SequenceKind::SpinEcho, 4000.0, 15.0, 0.0, 90.0}; }
Sequence sequenceFlair() { return {SequenceKind::InversionRecovery, 9000.0, 120.0, 2500.0, 90.0}; }
Sequence sequenceT1() { return {SequenceKind::SpoiledGradientEcho, 20.0, 5.0, 0.0, 25.0}; }

double tissueSignal(const Sequence& s, const Relaxation& t)
{
  const double e2 = std::exp(-s.te / t.t2);
  const double e1 = std::exp(-s.tr / t.t1);
  switch (s.kind) {
  case SequenceKind::SpinEcho:
    // With sequenceT2, CSF gives 1.00 * 0.632 * 0.951 = 0.601 and white matter 0.70 * 0.997 *
    // 0.287 = 0.200, so signalTable puts CSF near 3008.
    return t.pd * (1.0 - e1) * e2;
  case SequenceKind::InversionRecovery:
    // The absolute value is there because the inverted magnetisation may still be negative at TI.
    // With sequenceFlair, CSF has 1 - 1.071 + 0.105 = 0.035 left, which makes it about 223 in
    // signalTable against 1000 for white matter.
    return t.pd * std::fabs(1.0 - 2.0 * std::exp(-s.ti / t.t1) + e1) * e2;
  case SequenceKind::SpoiledGradientEcho: {
    // std::sin and std::cos take radians, while flipDeg is in degrees.
    const double a = s.flipDeg * 3.141592653589793238462643 / 180.0;
    return t.pd * std::sin(a) * (1.0 - e1) / (1.0 - std::cos(a) * e1) * e2;
  }
  }
  return 0.0;
}

std::array<double, kTissueCount> signalTable(const Sequence& sequence, const TissueTable& tissues)
{
  const double wm = tissueSignal(sequence, tissues[Wm]);
  // White matter is the divisor below, so a zero signal must stop here; the negated test also
  // rejects NaN.
  if (!(wm > 0.0)) throw std::invalid_argument("signalTable: white matter gives no signal");
  std::array<double, kTissueCount> table{};
  for (std::size_t t = 0; t < kTissueCount; ++t) table[t] = 1000.0 * tissueSignal(sequence, tissues[t]) / wm;
  return table;
}

namespace {

// Maps index 0..n-1 onto -1..1: for n = 5, index 0 gives -1, 2 gives 0 and 3 gives 0.5. An axis of
// one voxel gives 0 instead of dividing by zero.
double normalised(int i, int n) { return n > 1 ? (i - (n - 1) / 2.0) / ((n - 1) / 2.0) : 0.0; }

double cubic(const std::array<double, 20>& c, double u, double v, double w)
{
  // Terms and coefficients are paired by position, so this order must stay in step with
  // SignalOptions::cubic.
  const double m[20] = {1.0,       u,         v,         w,         u * u,     u * v,     u * w,
                        v * v,     v * w,     w * w,     u * u * u, u * u * v, u * u * w, u * v * v,
                        u * v * w, u * w * w, v * v * v, v * v * w, v * w * w, w * w * w};
  double p = 0.0;
  for (int k = 0; k < 20; ++k) p += c[static_cast<std::size_t>(k)] * m[k];
  return p;
}

}  // namespace

Volume biasField(const Grid& g, const SignalOptions& options)
{
  checkGrid(g);
  Volume field(g.size(), 1.0f);
  // Without bias the field stays at exactly 1 and the other options are not read.
  if (options.bias == BiasKind::None) return field;
  vox::parallelFor(static_cast<std::size_t>(g.nz), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t zi = begin; zi < end; ++zi)
      for (int y = 0; y < g.ny; ++y)
        for (int x = 0; x < g.nx; ++x) {
          const double u = normalised(x, g.nx), v = normalised(y, g.ny), w = normalised(static_cast<int>(zi), g.nz);
          double b;
          if (options.bias == BiasKind::CubicInverse) {
            const double p = cubic(options.cubic, u, v, w);
            if (!(p > 0.0)) throw std::invalid_argument("biasField: the cubic must stay positive over the grid");
            // With the default coefficients p is 1 at the grid centre, giving 1, and 1.15 at the
            // corner u = v = w = 1, giving about 0.87.
            b = 1.0 / p;
          } else {
            const double s = 0.5 * u - 0.3 * v + 0.2 * w * u + 0.3 * std::sin(1.5 * u) * std::cos(1.2 * w) - 0.2 * v * w;
            // Clamping s bounds the factor: an amplitude of 0.15 keeps it between about 0.86 and
            // 1.16.
            b = std::exp(options.smoothAmplitude * std::max(-1.0, std::min(1.0, s)));
          }
          field[g.index(x, y, static_cast<int>(zi))] = static_cast<float>(b);
        }
  });
  return field;
}

Volume synthesize(const TissueFractions& fractions, const std::array<double, kTissueCount>& table,
                  const SignalOptions& options)
{
  const Grid& g = fractions.grid;
  checkGrid(g);
  // The mixing loop indexes every tissue volume without further checks, so all sizes are compared
  // first.
  for (const Volume& v : fractions.f)
    if (v.size() != g.size()) throw std::invalid_argument("synthesize: fractions do not match the grid");
  if (!(options.noiseSigma >= 0.0)) throw std::invalid_argument("synthesize: noise must not be negative");
  const Volume field = biasField(g, options);
  // The generator is shared by the chunks and asked by voxel index, so a voxel's noise is not tied
  // to the order of the work.
  const CounterRandom random(options.seed, options.sequenceId);
  Volume out(g.size());
  vox::parallelFor(g.size(), 1 << 15, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      double s = 0.0;
      for (std::size_t t = 0; t < kTissueCount; ++t) s += fractions.f[t][i] * table[t];
      // The bias is applied before the noise, so noiseSigma is the same over the whole grid.
      s *= field[i];
      if (options.noiseSigma > 0.0) {
        double n0, n1;
        random.normalPair(i, n0, n1);
        // The noise goes into a real and an imaginary part, and the magnitude is kept. With s = 0,
        // sigma 10 and draws 0.6 and 0.8, the parts are 6 and 8 and the result is 10, so empty
        // regions become positive too.
        const double re = s + options.noiseSigma * n0, im = options.noiseSigma * n1;
        s = std::sqrt(re * re + im * im);
      }
      out[i] = static_cast<float>(s);
    }
  });
  return out;
}

namespace {

std::unique_ptr<vox::Kestrane> emptyImage(const Grid& g, vox::WORD_TYPE type, std::size_t size)
{
  // The dimensions must be known to be positive before they are cast to unsigned, and the size
  // must match before callers fill the buffer.
  checkGrid(g);
  if (size != g.size()) throw std::invalid_argument("toKestrane: values do not match the grid");
  return std::make_unique<vox::Kestrane>(static_cast<unsigned>(g.nx), static_cast<unsigned>(g.ny),
                                         static_cast<unsigned>(g.nz), type, 1u, VM_INTERLACED,
                                         static_cast<float>(g.vx), static_cast<float>(g.vy), static_cast<float>(g.vz));
}

template <class T> T roundClamped(double v, double high)
{
  if (!(v > 0.0)) return 0;  // NaN too
  // The limit is tested before the cast because converting a double beyond the range of T is
  // undefined; high must itself fit into T.
  if (v >= high) return static_cast<T>(high);
  return static_cast<T>(std::floor(v + 0.5));
}

}  // namespace

std::unique_ptr<vox::Kestrane> toKestrane(const Grid& g, const Volume& values, vox::WORD_TYPE type)
{
  auto image = emptyImage(g, type, values.size());
  const std::size_t n = values.size();
  switch (type) {
  case vox::WT_UNSIGNED_SHORT: {
    auto* out = static_cast<uint16_t*>(image->data);
    for (std::size_t i = 0; i < n; ++i) out[i] = roundClamped<uint16_t>(values[i], 65535.0);
    break;
  }
  case vox::WT_UNSIGNED_CHAR: {
    auto* out = static_cast<uint8_t*>(image->data);
    for (std::size_t i = 0; i < n; ++i) out[i] = roundClamped<uint8_t>(values[i], 255.0);
    break;
  }
  case vox::WT_FLOAT:
    // Floats are copied as they are, so negative values and NaN are kept here, unlike in the
    // integer cases.
    std::copy(values.begin(), values.end(), static_cast<float*>(image->data));
    break;
  default:
    throw std::invalid_argument("toKestrane: unsigned 8-bit, unsigned 16-bit or float only");
  }
  return image;
}

std::unique_ptr<vox::Kestrane> toKestrane(const Grid& g, const std::vector<uint8_t>& values)
{
  auto image = emptyImage(g, vox::WT_UNSIGNED_CHAR, values.size());
  std::copy(values.begin(), values.end(), static_cast<uint8_t*>(image->data));
  return image;
}

std::unique_ptr<vox::Kestrane> toKestrane(const Grid& g, const std::vector<uint16_t>& values)
{
  auto image = emptyImage(g, vox::WT_UNSIGNED_SHORT, values.size());
  std::copy(values.begin(), values.end(), static_cast<uint16_t*>(image->data));
  return image;
}

std::array<std::unique_ptr<vox::Kestrane>, 6> phantomAtlases(const TissueFractions& fractions)
{
  const Grid& g = fractions.grid;
  std::array<std::unique_ptr<vox::Kestrane>, 6> atlases;
  const Sequence sequences[3] = {sequencePD(), sequenceT2(), sequenceT1()};
  for (int k = 0; k < 3; ++k) {
    // The default options mean no bias and no noise, so the maximum below is set by tissue signal
    // and not by a noise peak.
    Volume v = synthesize(fractions, signalTable(sequences[k]));
    const float high = *std::max_element(v.begin(), v.end());
    // An image that is zero everywhere is left alone, since the scaling would divide by zero.
    // Otherwise the brightest voxel becomes 255, separately for each sequence.
    if (high > 0.0f)
      for (float& x : v) x = x * 255.0f / high;
    atlases[static_cast<std::size_t>(k)] = toKestrane(g, v, vox::WT_UNSIGNED_CHAR);
  }
  // The priors come from labels derived from the same fractions, so they line up voxel by voxel
  // with the three images above.
  const HeadClasses classes = headClasses(fractions);
  TissuePriors priors = tissuePriors(g, classes.labels, classes.brain);
  atlases[3] = toKestrane(g, priors.csf);
  atlases[4] = toKestrane(g, priors.gm);
  atlases[5] = toKestrane(g, priors.wm);
  return atlases;
}

}  // namespace phantom
