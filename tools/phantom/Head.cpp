/*
 * Builds tissue fractions per voxel, either by sampling an analytic head or from a labelled image,
 * and then edits them. Lesions are swapped in for white matter, so a voxel's sum is kept, and the
 * edit happens in place on the caller's fractions. Motion comes after lesions and makes new
 * volumes by looking up, for each output voxel, the point it shows in the input. Volumes and hard
 * classes are read from whatever fractions result. Grid planes are handled in parallel, each
 * writing only its own voxels.
 */
#include "tools/phantom/Head.h"

#include "tools/phantom/CounterRandom.h"

#include "vox/Parallel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace phantom {

const char* tissueName(Tissue tissue)
{
  // The order must follow the Tissue enum, which indexes this table directly.
  static const char* const names[kTissueCount] = {"background", "fat",      "skull", "CSF",
                                                  "GM",         "WM",       "deep GM", "lesion"};
  return tissue >= 0 && tissue < kTissueCount ? names[tissue] : "unknown";
}

namespace {

constexpr double kPi = 3.141592653589793238462643;

// Normalised coordinates: -1 .. 1 across the field of view along each axis.
struct Frame {
  // The centre is measured from the middle of voxel 0, while half reaches the outer voxel faces.
  // With 4 voxels of 1 mm they are 1.5 and 2, so voxel 0 has its middle at -0.75 and its outer
  // face at -1.
  std::array<double, 3> centre, half;
  explicit Frame(const Grid& g)
      : centre{(g.nx - 1) * g.vx / 2.0, (g.ny - 1) * g.vy / 2.0, (g.nz - 1) * g.vz / 2.0},
        half{g.nx * g.vx / 2.0, g.ny * g.vy / 2.0, g.nz * g.vz / 2.0}
  {
  }
};

// Below 1 inside the ellipsoid, 1 on its surface. It grows linearly along a ray from the centre,
// so one value can be compared with several nested shells.
double ellipsoidNorm(double x, double y, double z, double a, double b, double c)
{
  return std::sqrt((x / a) * (x / a) + (y / b) * (y / b) + (z / c) * (z / c));
}

// The centres of the 4 sub-voxels along each axis of voxel idx, in mm from
// `origin` divided by `scale`.
void subVoxelCentres(const int idx[3], const double step[3], const std::array<double, 3>& origin,
                     const std::array<double, 3>& scale, double out[3][4])
{
  // The four offsets are -0.375, -0.125, 0.125 and 0.375 of a voxel, symmetric about its centre.
  for (std::size_t a = 0; a < 3; ++a)
    for (int s = 0; s < 4; ++s) out[a][s] = ((idx[a] + (s + 0.5) / 4.0 - 0.5) * step[a] - origin[a]) / scale[a];
}

// The tissue at a normalised point of the head.
Tissue headTissue(double x, double y, double z, double atrophy)
{
  // The shells are tested from the outside in and the first match wins, so each later test may
  // assume that the point lies inside the earlier surfaces.
  const double r = ellipsoidNorm(x, y, z, 0.92, 0.92, 0.90);
  if (r >= 1.0) return Background;
  if (r >= 0.93) return Fat;
  if (r >= 0.84) return Skull;
  // This test has to precede the white matter's: at atrophy 0.2 the brain ends at 0.60, while a
  // white matter fold could reach 0.66 + 0.05 - 0.10 = 0.61.
  const double brainSurface = 0.80 - atrophy;
  if (r >= brainSurface) return Csf;
  const double ventricle = 1.0 + 2.0 * atrophy;
  for (double side : {-1.0, 1.0}) {
    // The ventricle overlaps the deep grey nucleus beside it and is tested first, so a growing
    // ventricle eats into the nucleus. At atrophy 0.2 its half-width in x is 0.06 * 1.4 = 0.084
    // about 0.10, which still leaves the two sides separate.
    if (ellipsoidNorm(x - side * 0.10, y, z - 0.05, 0.06 * ventricle, 0.22 * ventricle, 0.10 * ventricle) < 1.0)
      return Csf;
    if (ellipsoidNorm(x - side * 0.21, y - 0.02, z + 0.10, 0.11, 0.15, 0.11) < 1.0) return DeepGm;
  }
  // The white matter's surface folds with the direction; thin radial sulci
  // of CSF cut into the cortex.
  const double theta = std::atan2(y, x);
  const double rho = std::sqrt(x * x + y * y + z * z);
  // The head's exact centre reaches this line, hence the guard against dividing by zero. The clamp
  // keeps a rounding error from pushing acos out of its domain.
  const double phi = rho > 0.0 ? std::acos(std::max(-1.0, std::min(1.0, z / rho))) : 0.0;
  const double fold = std::sin(7.0 * theta) * std::sin(6.0 * phi);
  // The fold lies in [-1, 1], so without atrophy the surface varies between 0.61 and 0.71.
  const double wmSurface = 0.66 + 0.05 * fold - atrophy / 2.0;
  if (r < wmSurface) return Wm;
  // The sulci's inner limit and the brain surface both move in by the full atrophy, so the sulci
  // keep a depth of 0.08 in r.
  if (r > 0.72 - atrophy && std::fabs(std::sin(9.0 * theta + 2.0 * phi)) < 0.10) return Csf;
  return Gm;
}

}  // namespace

TissueFractions analyticHead(const Grid& grid, const HeadOptions& options)
{
  checkGrid(grid);
  // Written as a negated range so that NaN is refused too.
  if (!(options.atrophy >= 0.0 && options.atrophy <= 0.2))
    throw std::invalid_argument("analyticHead: atrophy must lie in [0, 0.2]");
  TissueFractions out;
  out.grid = grid;
  for (Volume& v : out.f) v.assign(grid.size(), 0.0f);
  const Frame frame(grid);
  const double step[3] = {grid.vx, grid.vy, grid.vz};
  const std::size_t planes = static_cast<std::size_t>(grid.nz);
  // Each range of planes writes only voxels of its own z, so no locking is needed.
  vox::parallelFor(planes, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t zi = begin; zi < end; ++zi)
      for (int y = 0; y < grid.ny; ++y)
        for (int x = 0; x < grid.nx; ++x) {
          int counts[kTissueCount] = {};
          const int idx[3] = {x, y, static_cast<int>(zi)};
          double sub[3][4];
          subVoxelCentres(idx, step, frame.centre, frame.half, sub);
          for (int sz = 0; sz < 4; ++sz)
            for (int sy = 0; sy < 4; ++sy)
              for (int sx = 0; sx < 4; ++sx) ++counts[headTissue(sub[0][sx], sub[1][sy], sub[2][sz], options.atrophy)];
          const std::size_t i = grid.index(x, y, static_cast<int>(zi));
          // The counts add up to 64 and n / 64 is exact in float: 48 white and 16 grey samples
          // give 0.75 and 0.25. addLesions relies on this when it compares with 1.
          for (int t = 0; t < kTissueCount; ++t) out.f[static_cast<std::size_t>(t)][i] = static_cast<float>(counts[t]) / 64.0f;
        }
  });
  return out;
}

namespace {

// Samples a whole head on each call, which makes it the main cost of atrophyForLoss.
double brainTissueVolume(const Grid& grid, double atrophy)
{
  const std::array<double, kTissueCount> v = tissueVolumes(analyticHead(grid, HeadOptions{atrophy}));
  return v[Gm] + v[Wm] + v[DeepGm];
}

}  // namespace

// Bisection works because more atrophy only turns brain tissue into CSF, never the reverse, so the
// loss cannot fall as atrophy rises.
double atrophyForLoss(const Grid& grid, double lossMm3, double toleranceMm3)
{
  checkGrid(grid);
  if (!(lossMm3 >= 0.0) || !(toleranceMm3 > 0.0))
    throw std::invalid_argument("atrophyForLoss: the loss must not be negative and the tolerance must be positive");
  if (lossMm3 <= toleranceMm3) return 0.0;
  const double base = brainTissueVolume(grid, 0.0);
  double lo = 0.0, hi = 0.2;
  // Checks the far end first, so that the bracket [0, 0.2] is known to reach the wanted loss, give
  // or take the tolerance.
  if (base - brainTissueVolume(grid, hi) < lossMm3 - toleranceMm3)
    throw std::invalid_argument("atrophyForLoss: the loss is beyond the phantom's range");
  // The loss changes in whole sub-voxels rather than smoothly, so the number of steps is bounded.
  // Forty halvings shrink the bracket from 0.2 to about 2e-13.
  for (int step = 0; step < 40; ++step) {
    const double mid = 0.5 * (lo + hi);
    const double loss = base - brainTissueVolume(grid, mid);
    if (std::fabs(loss - lossMm3) <= toleranceMm3) return mid;
    (loss < lossMm3 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Takes two passes, because the thresholds for voxels outside the brain are means over the
// labelled voxels.
TissueFractions classFractions(const Grid& grid, const Mask& labels, const Volume& t1, const Volume& pd)
{
  checkGrid(grid);
  if (labels.size() != grid.size() || t1.size() != grid.size() || pd.size() != grid.size())
    throw std::invalid_argument("classFractions: images do not match the grid");
  double pdSum = 0.0, wmSum = 0.0;
  std::size_t brain = 0, wm = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (labels[i] == ClassNone) continue;
    pdSum += pd[i];
    ++brain;
    if (labels[i] == ClassWm) {
      wmSum += t1[i];
      ++wm;
    }
  }
  // Also keeps both divisions below from having a zero divisor.
  if (brain == 0 || wm == 0) throw std::invalid_argument("classFractions: the labels hold no white matter");
  const double air = 0.1 * pdSum / static_cast<double>(brain), bright = wmSum / static_cast<double>(wm);
  TissueFractions out;
  out.grid = grid;
  for (Volume& v : out.f) v.assign(grid.size(), 0.0f);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    Tissue t;
    switch (labels[i]) {
    case ClassCsf: t = Csf; break;
    case ClassGm: t = Gm; break;
    case ClassWm: t = Wm; break;
    // Air is tested first, so a voxel dark in PD is background however bright its T1 is. With a
    // brain PD mean of 200 the limit is 20, and a voxel of exactly 20 is not air.
    default: t = pd[i] < air ? Background : t1[i] > bright ? Fat : Skull; break;
    }
    out.f[static_cast<std::size_t>(t)][i] = 1.0f;
  }
  return out;
}

std::array<double, kTissueCount> tissueVolumes(const TissueFractions& fractions)
{
  std::array<double, kTissueCount> volume{};
  const double voxel = fractions.grid.vx * fractions.grid.vy * fractions.grid.vz;
  for (std::size_t t = 0; t < kTissueCount; ++t) {
    // Summed in double, as a float total over many voxels would lose small fractions. A sum of
    // 10.5 with voxels of 2 x 2 x 2 mm gives 84 mm^3.
    double sum = 0.0;
    for (float v : fractions.f[t]) sum += v;
    volume[t] = sum * voxel;
  }
  return volume;
}

namespace {

// Sub-voxel coverage of an axis-aligned ellipsoid over its bounding box.
struct Coverage {
  // An empty box has x1 = x0 - 1, so loops over it do nothing. Calls to at() must stay inside the
  // box.
  int x0, y0, z0, x1, y1, z1;  // box, ends included
  std::vector<float> share;    // per box voxel, multiples of 1/64
  float at(int x, int y, int z) const
  {
    return share[(static_cast<std::size_t>(z - z0) * static_cast<std::size_t>(y1 - y0 + 1) + static_cast<std::size_t>(y - y0)) *
                     static_cast<std::size_t>(x1 - x0 + 1) +
                 static_cast<std::size_t>(x - x0)];
  }
};

Coverage ellipsoidCoverage(const Grid& g, const LesionRecord& lesion)
{
  const double step[3] = {g.vx, g.vy, g.vz};
  const int n[3] = {g.nx, g.ny, g.nz};
  int lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    const double c = lesion.centreMm[static_cast<std::size_t>(a)] / step[a];
    const double r = lesion.semiAxesMm[static_cast<std::size_t>(a)] / step[a];
    // Half a voxel is added because voxel i spans i - 0.5 to i + 0.5. For c = 10 and r = 2.3 the
    // box is 7 to 13; it may be too wide but misses no touched voxel, and spare ones get share 0.
    lo[a] = std::max(0, static_cast<int>(std::floor(c - r - 0.5)));
    hi[a] = std::min(n[a] - 1, static_cast<int>(std::ceil(c + r + 0.5)));
  }
  Coverage cov{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], {}};
  // The ellipsoid may miss the grid along any one axis; the x range alone then marks the box as
  // empty.
  if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]) {
    cov.x1 = cov.x0 - 1;
    return cov;
  }
  cov.share.assign(static_cast<std::size_t>(hi[0] - lo[0] + 1) * static_cast<std::size_t>(hi[1] - lo[1] + 1) *
                       static_cast<std::size_t>(hi[2] - lo[2] + 1),
                   0.0f);
  std::size_t k = 0;
  for (int z = lo[2]; z <= hi[2]; ++z)
    for (int y = lo[1]; y <= hi[1]; ++y)
      for (int x = lo[0]; x <= hi[0]; ++x, ++k) {
        int inside = 0;
        const int idx[3] = {x, y, z};
        double d[3][4];
        // Dividing by the semi-axes turns the ellipsoid into a unit sphere, so the inside test is
        // a squared length below 1.
        subVoxelCentres(idx, step, lesion.centreMm, lesion.semiAxesMm, d);
        for (int sz = 0; sz < 4; ++sz)
          for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx)
              if (d[0][sx] * d[0][sx] + d[1][sy] * d[1][sy] + d[2][sz] * d[2][sz] < 1.0) ++inside;
        cov.share[k] = static_cast<float>(inside) / 64.0f;
      }
  return cov;
}

// Moves `share` of the voxel from white matter to lesion (at most what white
// matter there is); returns what was moved.
float takeFromWhiteMatter(TissueFractions& f, std::size_t i, float share)
{
  float& wm = f.f[Wm][i];
  // With a share of 0.5 and only 0.25 white matter, 0.25 is moved; white matter cannot go negative
  // and the voxel's sum stays the same.
  const float moved = std::min(share, wm);
  wm -= moved;
  f.f[Lesion][i] += moved;
  return moved;
}

LesionRecord& recordVolume(TissueFractions& fractions, LesionTruth& truth, const Coverage& cov, LesionRecord& lesion)
{
  const Grid& g = fractions.grid;
  double sum = 0.0;
  int voxels = 0;
  for (int z = cov.z0; z <= cov.z1; ++z)
    for (int y = cov.y0; y <= cov.y1; ++y)
      for (int x = cov.x0; x <= cov.x1; ++x) {
        const float share = cov.at(x, y, z);
        if (share <= 0.0f) continue;
        const std::size_t i = g.index(x, y, z);
        sum += takeFromWhiteMatter(fractions, i, share);
        // The label marks contact, not volume: a touched voxel is labelled and counted even when
        // it had no white matter to give. Where lesions overlap, the later one's label stays.
        truth.labels[i] = static_cast<uint16_t>(lesion.label);
        ++voxels;
      }
  lesion.volumeMm3 = sum * g.vx * g.vy * g.vz;
  lesion.voxels = voxels;
  return lesion;
}

}  // namespace

LesionTruth addLesions(TissueFractions& fractions, const LesionOptions& options)
{
  const Grid& g = fractions.grid;
  checkGrid(g);
  // Labels are stored as uint16_t with 0 meaning no lesion, which limits the count to 65535.
  if (options.count < 0 || options.count > 65535 || !(options.minRadiusMm > 0.0) ||
      !(options.maxRadiusMm >= options.minRadiusMm))
    throw std::invalid_argument("addLesions: invalid lesion count or radii");
  LesionTruth truth;
  truth.labels.assign(g.size(), 0);
  // Voxels within two voxels of a placed lesion: no other lesion may touch them.
  std::vector<uint8_t> reserved(g.size(), 0);
  const CounterRandom random(options.seed, 0x4C6573696F6E73ull);
  // Runs on through failed attempts, six values each, so a retry draws a new ellipsoid while the
  // same seed, grid and options repeat the same lesions.
  uint64_t counter = 0;
  const double extent[3] = {g.nx * g.vx, g.ny * g.vy, g.nz * g.vz};
  for (int placed = 0; placed < options.count;) {
    bool done = false;
    for (int attempt = 0; attempt < options.attemptsPerLesion && !done; ++attempt) {
      LesionRecord lesion;
      lesion.label = placed + 1;
      for (std::size_t a = 0; a < 3; ++a) {
        lesion.centreMm[a] = random.uniform(counter++) * extent[a];
        lesion.semiAxesMm[a] = options.minRadiusMm + (options.maxRadiusMm - options.minRadiusMm) * random.uniform(counter++);
      }
      const Coverage cov = ellipsoidCoverage(g, lesion);
      if (cov.x1 < cov.x0) continue;
      bool fits = true;
      for (int z = cov.z0; z <= cov.z1 && fits; ++z)
        for (int y = cov.y0; y <= cov.y1 && fits; ++y)
          for (int x = cov.x0; x <= cov.x1 && fits; ++x) {
            if (cov.at(x, y, z) <= 0.0f) continue;
            const bool onEdge = x == 0 || y == 0 || z == 0 || x == g.nx - 1 || y == g.ny - 1 || z == g.nz - 1;
            const std::size_t i = g.index(x, y, z);
            // An ellipsoid cut off by the grid would touch an edge voxel, so refusing edges keeps
            // lesions whole. The exact comparison with 1 accepts only voxels with all 64 samples
            // in white matter.
            fits = !onEdge && fractions.f[Wm][i] == 1.0f && !reserved[i];
          }
      if (!fits) continue;
      lesion.ellipsoidMm3 = 4.0 / 3.0 * kPi * lesion.semiAxesMm[0] * lesion.semiAxesMm[1] * lesion.semiAxesMm[2];
      // Must come before push_back, since it fills in the volume and voxel count of the record
      // being stored.
      recordVolume(fractions, truth, cov, lesion);
      for (int z = cov.z0; z <= cov.z1; ++z)
        for (int y = cov.y0; y <= cov.y1; ++y)
          for (int x = cov.x0; x <= cov.x1; ++x) {
            if (cov.at(x, y, z) <= 0.0f) continue;
            // A lesion touching x = 10 reserves up to x = 12, so the next one can start at 13 and
            // leaves 11 and 12 between them.
            for (int dz = -2; dz <= 2; ++dz)
              for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                  const int xx = x + dx, yy = y + dy, zz = z + dz;
                  if (xx >= 0 && yy >= 0 && zz >= 0 && xx < g.nx && yy < g.ny && zz < g.nz) reserved[g.index(xx, yy, zz)] = 1;
                }
          }
      truth.table.push_back(lesion);
      done = true;
    }
    // The fractions keep the lesions placed before the throw, as they are edited in place.
    if (!done)
      throw std::runtime_error("addLesions: could not place lesion " + std::to_string(placed + 1) + " of " +
                               std::to_string(options.count) + " in pure white matter");
    ++placed;
  }
  return truth;
}

LesionTruth applyLesions(TissueFractions& fractions, const std::vector<LesionRecord>& table)
{
  checkGrid(fractions.grid);
  LesionTruth truth;
  truth.labels.assign(fractions.grid.size(), 0);
  // Copies each record, so the caller's table keeps its own volumes. A lesion off the grid stays
  // in the result with volume 0, which keeps both tables in step.
  for (LesionRecord lesion : table) {
    const Coverage cov = ellipsoidCoverage(fractions.grid, lesion);
    recordVolume(fractions, truth, cov, lesion);
    truth.table.push_back(lesion);
  }
  return truth;
}

namespace {

// R = Rz Ry Rx, row-major.
std::array<double, 9> rotation(const RigidMotion& m)
{
  // For 90 degrees about z alone the rows are (0, -1, 0), (1, 0, 0), (0, 0, 1), which turns +x
  // into +y.
  const double ax = m.rotationDeg[0] * kPi / 180.0, ay = m.rotationDeg[1] * kPi / 180.0, az = m.rotationDeg[2] * kPi / 180.0;
  const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az), sz = std::sin(az);
  return {cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx,
          sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx,
          -sy,     cy * sx,                cy * cx};
}

// Where the moved image's voxel (x, y, z) reads the original, in voxels.
template <class Visit> void forEachSource(const Grid& g, const RigidMotion& motion, Visit visit)
{
  // Walking over output voxels and looking backwards gives each one exactly one source point, so
  // the result has no holes. Ranges may run at the same time, so visit must write only to the
  // index it is given.
  const std::array<double, 16> m = motionMatrix(g, motion);
  vox::parallelFor(static_cast<std::size_t>(g.nz), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t zi = begin; zi < end; ++zi)
      for (int y = 0; y < g.ny; ++y)
        for (int x = 0; x < g.nx; ++x) {
          const double p[3] = {x * g.vx, y * g.vy, static_cast<double>(zi) * g.vz};
          double q[3];
          for (int r = 0; r < 3; ++r) q[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
          visit(g.index(x, y, static_cast<int>(zi)), q[0] / g.vx, q[1] / g.vy, q[2] / g.vz);
        }
  });
}

}  // namespace

std::array<double, 16> motionMatrix(const Grid& g, const RigidMotion& motion)
{
  // moved = R (original - c) + c + t, so original = R^T (moved - c - t) + c.
  const std::array<double, 9> r = rotation(motion);
  const double c[3] = {(g.nx - 1) * g.vx / 2.0, (g.ny - 1) * g.vy / 2.0, (g.nz - 1) * g.vz / 2.0};
  std::array<double, 16> m{};
  for (int i = 0; i < 3; ++i) {
    double offset = c[i];
    for (int j = 0; j < 3; ++j) {
      // Reading r at 3j + i transposes it, and the transpose of a rotation is its inverse.
      m[static_cast<std::size_t>(4 * i + j)] = r[static_cast<std::size_t>(3 * j + i)];
      // Builds c - R^T (c + t). Without rotation and with 5 mm along x the offset is -5, so the
      // moved voxel at 12 mm shows the original at 7 mm.
      offset -= r[static_cast<std::size_t>(3 * j + i)] * (c[j] + motion.translationMm[static_cast<std::size_t>(j)]);
    }
    m[static_cast<std::size_t>(4 * i + 3)] = offset;
  }
  m[15] = 1.0;
  return m;
}

TissueFractions moveFractions(const TissueFractions& in, const RigidMotion& motion)
{
  const Grid& g = in.grid;
  checkGrid(g);
  TissueFractions out;
  out.grid = g;
  for (Volume& v : out.f) v.assign(g.size(), 0.0f);
  forEachSource(g, motion, [&](std::size_t i, double x, double y, double z) {
    // Uses floor because a cast alone rounds towards zero. For x = -0.3 it gives x0 = -1 and fx =
    // 0.7: weight 0.3 falls outside the grid and 0.7 on voxel 0.
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y)), z0 = static_cast<int>(std::floor(z));
    const double fx = x - x0, fy = y - y0, fz = z - z0;
    double value[kTissueCount] = {};
    // Bits 0, 1 and 2 of c choose the lower or upper neighbour in x, y and z.
    for (int c = 0; c < 8; ++c) {
      const int xx = x0 + (c & 1), yy = y0 + ((c >> 1) & 1), zz = z0 + ((c >> 2) & 1);
      const double w = ((c & 1) ? fx : 1 - fx) * (((c >> 1) & 1) ? fy : 1 - fy) * (((c >> 2) & 1) ? fz : 1 - fz);
      if (w == 0.0) continue;
      if (xx < 0 || yy < 0 || zz < 0 || xx >= g.nx || yy >= g.ny || zz >= g.nz) {
        // Weight from outside counts as background instead of being dropped, so the eight weights
        // still add up to 1.
        value[Background] += w;
        continue;
      }
      const std::size_t j = g.index(xx, yy, zz);
      for (std::size_t t = 0; t < kTissueCount; ++t) value[t] += w * in.f[t][j];
    }
    // Renormalise so that the float fractions add up to 1 again.
    double sum = 0.0;
    for (double v : value) sum += v;
    for (std::size_t t = 0; t < kTissueCount; ++t) out.f[t][i] = static_cast<float>(value[t] / sum);
  });
  return out;
}

std::vector<uint16_t> moveLabels(const Grid& g, const std::vector<uint16_t>& labels, const RigidMotion& motion)
{
  checkGrid(g);
  if (labels.size() != g.size()) throw std::invalid_argument("moveLabels: labels do not match the grid");
  std::vector<uint16_t> out(g.size(), 0);
  forEachSource(g, motion, [&](std::size_t i, double x, double y, double z) {
    // Labels are names and cannot be blended: averaging 2 and 4 would give lesion 3. The rounded
    // values stay double until the range check has passed, so the casts to int only see valid
    // indices.
    const double rx = std::floor(x + 0.5), ry = std::floor(y + 0.5), rz = std::floor(z + 0.5);
    if (rx < 0 || ry < 0 || rz < 0 || rx > g.nx - 1 || ry > g.ny - 1 || rz > g.nz - 1) return;
    out[i] = labels[g.index(static_cast<int>(rx), static_cast<int>(ry), static_cast<int>(rz))];
  });
  return out;
}

HeadClasses headClasses(const TissueFractions& f)
{
  const std::size_t n = f.grid.size();
  HeadClasses c;
  c.brain.assign(n, 0);
  c.labels.assign(n, ClassNone);
  for (std::size_t i = 0; i < n; ++i) {
    const double csf = f.f[Csf][i], gm = f.f[Gm][i] + f.f[DeepGm][i], wm = f.f[Wm][i] + f.f[Lesion][i];
    // A rim voxel with 0.4 CSF and 0.6 skull stays outside the brain and keeps ClassNone.
    if (csf + gm + wm < 0.5) continue;
    c.brain[i] = 1;
    // Ties go to CSF, then to GM. Counting lesion as white matter matters here: WM 0.2 and lesion
    // 0.2 beat GM 0.35, whereas WM alone would lose.
    c.labels[i] = csf >= gm && csf >= wm ? ClassCsf : gm >= wm ? ClassGm : ClassWm;
  }
  return c;
}

}  // namespace phantom
