/*
 * Tests the block-wise FLAIR bias correction by running it on synthetic images and reading back
 * the six images it writes under a prefix. textured() makes repeatable input, run() calls the
 * correction and returns its console text, and readFiles() collects the results. written()
 * recomputes the same quantities in a direct serial form for comparison. Further tests pin the
 * limits for using a block, the refusal of bad arguments, the clamp to 16 bits, the gain on a
 * realistic head and equal results for different thread counts.
 */
#include "tarn/FlairDebias.h"

#include "tarn/Progress.h"

#include "vox/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using tarn::debiasFlairByBlocks;

namespace {

using Image = std::unique_ptr<vox::Kestrane>;

// The cast is unchecked, so the image must have been created with the matching word type.
uint16_t* u16(const Image& i) { return static_cast<uint16_t*>(i->data); }
uint8_t* u8(const Image& i) { return static_cast<uint8_t*>(i->data); }

struct Settings {
  // Block sizes (b), which must be odd, and the steps between block centres (s), at least 1, along
  // x, y and z.
  int bx, by, bz, sx, sy, sz;
  // k multiplies a tissue's spread in the brightness threshold; t is the grey-matter fraction
  // above which a block is matched to grey matter.
  float k, t;
};
const Settings kModule = {31, 3, 31, 3, 1, 3, 3.0f, 0.15f};

// A FLAIR image with its grey-matter, white-matter and working masks.
struct Flair {
  // Owns its four images and lends raw pointers to the correction. Several tests set just the mask
  // voxels that are 1 and rely on new images being zero.
  unsigned X, Y, Z;
  Image flair, gm, wm, mask;
  Flair(unsigned x, unsigned y, unsigned z)
      : X(x), Y(y), Z(z), flair(std::make_unique<vox::Kestrane>(x, y, z, vox::WT_UNSIGNED_SHORT)),
        gm(std::make_unique<vox::Kestrane>(x, y, z, vox::WT_UNSIGNED_CHAR)),
        wm(std::make_unique<vox::Kestrane>(x, y, z, vox::WT_UNSIGNED_CHAR)),
        mask(std::make_unique<vox::Kestrane>(x, y, z, vox::WT_UNSIGNED_CHAR))
  {
  }
  // x runs fastest, then y, then z. The cast comes first so that the products are formed in
  // size_t, not in 32 bits.
  size_t at(unsigned i, unsigned j, unsigned k) const { return (size_t(k) * Y + j) * X + i; }
  void run(const std::string& prefix, const Settings& s) const
  {
    debiasFlairByBlocks(flair.get(), gm.get(), wm.get(), mask.get(), prefix, s.bx, s.by, s.bz, s.sx, s.sy, s.sz,
                        s.k, s.t);
  }
};

// Tissues in stripes and patches (mixed blocks, blocks where grey matter is
// chosen though white matter has the majority), a smooth field, noise and
// a few bright voxels.
Flair textured(unsigned x, unsigned y, unsigned z, uint32_t seed)
{
  Flair f(x, y, z);
  for (unsigned k = 0; k < z; ++k)
    for (unsigned j = 0; j < y; ++j)
      for (unsigned i = 0; i < x; ++i) {
        const size_t v = f.at(i, j, k);
        // The seed is a by-value parameter, so equal arguments give an equal image.
        seed = seed * 1664525u + 1013904223u;
        const unsigned r = seed >> 16;
        // Bands 3 voxels wide in x and 4 deep in z, one in four of them grey, plus scattered grey
        // voxels. A few voxels end up in both masks, so the tissue counts may overlap.
        const bool grey = (i / 3 + k / 4) % 4 == 0 || r % 11 == 0;
        const bool white = !grey || r % 13 == 0;
        u8(f.gm)[v] = grey;
        u8(f.wm)[v] = white;
        u8(f.mask)[v] = r % 17 != 0;
        const double field = 1 + 0.3 * std::sin(i * 0.2) * std::cos(k * 0.15) + 0.1 * j / y;
        // The sum is formed in double, so subtracting 30 cannot wrap although r is unsigned.
        // Values stay between 390 and about 3223, even after the factor 2.5, and fit 16 bits.
        double value = (grey ? 900 : 600) * field + (r % 60) - 30;
        if (r % 97 == 0) value *= 2.5;
        u16(f.flair)[v] = static_cast<uint16_t>(value);
      }
  return f;
}

// The step as written: block by block, sums, counts and means in single
// precision, with the spreads' square roots in the thresholds and the
// corrected values clamped before the cut.
struct Written {
  // One entry per voxel. count is the number of used blocks covering the voxel, and threshold the
  // share of those blocks whose limit its raw value exceeds. The two fractions are stored at block
  // centres and stay 0 elsewhere.
  std::vector<float> corrected, bias, count, threshold, gmFraction, wmFraction;
};
// Works in passes that depend on each other: global tissue means, block corrections summed per
// voxel, averages, spreads of the corrected values, then thresholds. Both tissues need at least
// one voxel in the mask, or a mean becomes 0 / 0.
Written written(const Flair& f, const Settings& s)
{
  const int X = f.X, Y = f.Y, Z = f.Z;
  const size_t n = size_t(X) * Y * Z;
  const uint16_t* F = u16(f.flair);
  const uint8_t *G = u8(f.gm), *W = u8(f.wm), *M = u8(f.mask);
  Written o{std::vector<float>(n, 0), std::vector<float>(n, 0), std::vector<float>(n, 0),
            std::vector<float>(n, 0), std::vector<float>(n, 0), std::vector<float>(n, 0)};
  std::vector<uint8_t> label(n, 0);
  std::vector<float> blockMean(n, 0);
  float gs = 0, ws = 0, gn = 0, wn = 0;
  for (size_t v = 0; v < n; ++v)
    if (M[v]) {
      if (G[v]) gs += F[v], gn += 1;
      if (W[v]) ws += F[v], wn += 1;
    }
  const float gmMean = gs / gn, wmMean = ws / wn;
  // Integer halves: a block of 7 reaches 3 voxels to either side of its centre.
  const int hx = s.bx / 2, hy = s.by / 2, hz = s.bz / 2;
  auto at = [&](int i, int j, int k) { return (size_t(k) * Y + j) * X + i; };
  // Centres keep half a block away from the border, so blocks lie wholly inside the image. With Z
  // = 19, a block of 5 and a step of 3 they are 2, 5, 8, 11 and 14.
  for (int cz = hz; cz < Z - hz; cz += s.sz)
    for (int cy = hy; cy < Y - hy; cy += s.sy)
      for (int cx = hx; cx < X - hx; cx += s.sx) {
        int g = 0, w = 0;
        float sg = 0, sw = 0;
        for (int k = cz - hz; k <= cz + hz; ++k)
          for (int j = cy - hy; j <= cy + hy; ++j)
            for (int i = cx - hx; i <= cx + hx; ++i) {
              const size_t v = at(i, j, k);
              if (!M[v]) continue;
              if (G[v]) ++g, sg += F[v];
              if (W[v]) ++w, sw += F[v];
            }
        const size_t c = at(cx, cy, cz);
        // The fractions are recorded before the tests that may reject the block, so a rejected
        // block still reports them.
        float gf = 0;
        if (g + w > 0) {
          gf = float(g) / float(g + w);
          o.gmFraction[c] = gf;
          o.wmFraction[c] = float(w) / float(g + w);
        }
        // A small grey share is enough: with t = 0.15, a block of 20 grey and 80 white voxels is
        // matched to the grey mean.
        const bool grey = gf > s.t;
        const float target = grey ? gmMean : wmMean;
        const int cnt = grey ? g : w;
        const float sum = grey ? sg : sw;
        // The division is in integers: a 7 x 3 x 5 block has 105 voxels, 105 / 8 = 13, so 14 of
        // the chosen tissue are needed. The nonzero sum also protects the division by m below.
        if (!(cnt > s.bx * s.by * s.bz / 8 && sum != 0)) continue;
        const float m = sum / cnt;
        float ratio = m / target;
        // Turns the ratio over so that too dark and too bright blocks meet the same limit. Writing
        // the test as !(ratio < 3) also rejects a NaN.
        if (ratio < 1) ratio = target / m;
        if (!(ratio < 3)) continue;
        // The label follows the majority, not the tissue chosen above. The block of 20 grey and 80
        // white voxels keeps its grey mean but gets label 1 and with it the white spread. Label 0
        // marks an unused block.
        label[c] = w > g ? 1 : 2;
        blockMean[c] = m;
        for (int k = cz - hz; k <= cz + hz; ++k)
          for (int j = cy - hy; j <= cy + hy; ++j)
            for (int i = cx - hx; i <= cx + hx; ++i) {
              const size_t v = at(i, j, k);
              if (!M[v]) continue;
              // Overlapping blocks add up here, and count later turns the sum into an average.
              o.corrected[v] += F[v] * target / m;
              o.count[v] += 1;
            }
      }
  for (size_t v = 0; v < n; ++v)
    if (o.count[v] != 0 && M[v]) {
      o.corrected[v] /= o.count[v];
      // A raw value of 0 has no defined factor, so the bias is set to 0 instead of dividing by it.
      o.bias[v] = F[v] != 0 ? o.corrected[v] / F[v] : 0;
    } else {
      // Voxels outside the mask or under no used block keep their value, with a factor of 1.
      o.corrected[v] = F[v];
      o.bias[v] = 1;
    }
  float gd = 0, wd = 0;
  for (size_t v = 0; v < n; ++v)
    if (M[v]) {
      // Spreads are taken around the global means from before the correction, and from values not
      // yet clamped.
      if (G[v]) gd += (o.corrected[v] - gmMean) * (o.corrected[v] - gmMean);
      if (W[v]) wd += (o.corrected[v] - wmMean) * (o.corrected[v] - wmMean);
    }
  const float gmOffset = s.k * std::sqrt(gd / gn), wmOffset = s.k * std::sqrt(wd / wn);
  // A second walk over the blocks is needed because the offsets depend on the corrected values of
  // the whole image.
  for (int cz = hz; cz < Z - hz; cz += s.sz)
    for (int cy = hy; cy < Y - hy; cy += s.sy)
      for (int cx = hx; cx < X - hx; cx += s.sx) {
        const size_t c = at(cx, cy, cz);
        if (label[c] == 0) continue;
        const float threshold = blockMean[c] + (label[c] == 1 ? wmOffset : gmOffset);
        for (int k = cz - hz; k <= cz + hz; ++k)
          for (int j = cy - hy; j <= cy + hy; ++j)
            for (int i = cx - hx; i <= cx + hx; ++i) {
              const size_t v = at(i, j, k);
              // The raw value is compared, not the corrected one. No mask test is needed, as count
              // grows just for masked voxels. With 4 covering blocks, one exceeded limit adds
              // 0.25.
              if (F[v] > threshold && o.count[v] != 0) o.threshold[v] += 1 / o.count[v];
            }
      }
  // Comes last, so the bias and the spreads above are based on unclamped values.
  for (float& v : o.corrected) v = std::min(std::max(v, 0.0f), 65535.0f);
  return o;
}

struct Files {
  std::vector<uint16_t> nobias;
  std::vector<float> bias, count, threshold, gmFraction, wmFraction;
};
template <class T>
std::vector<T> valuesOf(const std::string& name, vox::WORD_TYPE type)
{
  // The values are copied out, because the image and its data end with this function.
  vox::Kestrane image(name.c_str());
  EXPECT_EQ(type, image.wordType) << name;
  const T* v = static_cast<const T*>(image.data);
  return std::vector<T>(v, v + image.voxelCount());
}
Files readFiles(const std::string& prefix)
{
  // The order must match the members of Files. The names differ from the contents: _quotient holds
  // the block counts, and _gmNumber and _wmNumber hold fractions.
  return {valuesOf<uint16_t>(prefix + "_nobias.kes.gz", vox::WT_UNSIGNED_SHORT),
          valuesOf<float>(prefix + "_bias.kes.gz", vox::WT_FLOAT),
          valuesOf<float>(prefix + "_quotient.kes.gz", vox::WT_FLOAT),
          valuesOf<float>(prefix + "_threshold.kes.gz", vox::WT_FLOAT),
          valuesOf<float>(prefix + "_gmNumber.kes.gz", vox::WT_FLOAT),
          valuesOf<float>(prefix + "_wmNumber.kes.gz", vox::WT_FLOAT)};
}

bool exists(const std::string& name) { return ::access(name.c_str(), F_OK) == 0; }

std::string run(const Flair& f, const std::string& prefix, const Settings& s)
{
  // A capture has to be closed before another starts, so this helper is for calls that do not
  // throw; the refusal test captures by itself and catches first.
  testing::internal::CaptureStdout();
  f.run(prefix, s);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(FlairDebias, MatchesTheWrittenStep)
{
  // In the second row the step of 6 exceeds the block of 5, so one x column between neighbouring
  // blocks stays uncovered. In the third, y has room for a single centre.
  const struct {
    const char* name;
    unsigned x, y, z;
    Settings settings;
  } rows[] = {
      {"overlapping blocks", 23, 11, 19, {7, 3, 5, 2, 1, 3, 2.0f, 0.15f}},
      {"gaps between blocks", 20, 9, 13, {5, 1, 3, 6, 2, 1, 1.0f, 0.3f}},
      {"one block along y", 17, 3, 12, {9, 3, 7, 1, 1, 2, 3.0f, 0.15f}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Flair f = textured(row.x, row.y, row.z, 7);
    const std::string log = run(f, row.name, row.settings);
    const Written expected = written(f, row.settings);
    const Files got = readFiles(row.name);
    size_t covered = 0, above = 0;
    for (size_t v = 0; v < got.nobias.size(); ++v) {
      ASSERT_EQ(expected.count[v], got.count[v]) << v;
      // The file holds whole numbers cut off, not rounded. A last-bit difference such as 599.9999
      // against 600.0 moves the result by 1, hence the tolerance.
      ASSERT_NEAR(std::trunc(expected.corrected[v]), got.nobias[v], 1.0) << v;
      ASSERT_NEAR(expected.bias[v], got.bias[v], 1e-4) << v;
      ASSERT_NEAR(expected.threshold[v], got.threshold[v], 1e-5) << v;
      ASSERT_NEAR(expected.gmFraction[v], got.gmFraction[v], 1e-6) << v;
      ASSERT_NEAR(expected.wmFraction[v], got.wmFraction[v], 1e-6) << v;
      covered += got.count[v] != 0;
      above += got.threshold[v] != 0;
    }
    // The fixture exercises the paths: corrected voxels and voxels above
    // some block threshold, but not all of them.
    EXPECT_GT(covered, got.nobias.size() / 3);
    EXPECT_GT(above, 0u);
    EXPECT_LT(above, covered);
    // Position 0 is required, not mere presence: the log has to begin with this text.
    EXPECT_EQ(0u, log.find("gm fraction thr ")) << log;
    EXPECT_NE(std::string::npos, log.find("Wm std dev: ")) << log;
    EXPECT_NE(std::string::npos, log.find("Writing back the FLAIR image...\n")) << log;
  }
}

TEST(FlairDebias, UnbiasedImageComesBackUnchanged)
{
  Flair f(20, 7, 20);
  for (size_t v = 0; v < f.flair->voxelCount(); ++v) {
    // A row has 20 voxels, so v % 5 gives whole grey columns. A block 7 wide holds one or two of
    // them, about 1/7 or 2/7 of its voxels, which falls on either side of 0.15 and yields both
    // kinds of block.
    const bool grey = v % 5 == 0;
    u8(f.gm)[v] = grey;
    u8(f.wm)[v] = !grey;
    u8(f.mask)[v] = v % 9 != 0;
    u16(f.flair)[v] = grey ? 900 : 600;
  }
  run(f, "flat", {7, 3, 7, 2, 1, 2, 3.0f, 0.15f});
  const Files got = readFiles("flat");
  size_t covered = 0;
  for (size_t v = 0; v < got.nobias.size(); ++v) {
    ASSERT_EQ(u16(f.flair)[v], got.nobias[v]) << v;
    // Exact equality is possible because the sums of 600s and 900s stay well below 2^24, where a
    // float still holds whole numbers exactly. Block mean and global mean are then equal and the
    // factor is 1.
    ASSERT_EQ(1.0f, got.bias[v]) << v;
    // No spread: white matter is above no block mean; grey matter is
    // above the white-matter blocks' means.
    if (u8(f.wm)[v] != 0) {
      ASSERT_EQ(0.0f, got.threshold[v]) << v;
    }
    if (u8(f.mask)[v] == 0) {
      ASSERT_EQ(0.0f, got.count[v]) << v;
    }
    covered += got.count[v] != 0;
  }
  EXPECT_GT(covered, 0u);
}

TEST(FlairDebias, BlockUseLimits)
{
  // Two blocks of 3 x 1 x 1 along x (need more than 3 / 8 = 0 voxels): the
  // first of mean 100, the second of mean v, global mean (100 + v) / 2.
  // v = 500 puts the first exactly at a ratio of 3 (unused), v = 499 just
  // inside.  A 3 x 3 x 3 block needs more than 27 / 8 = 3 voxels.
  const struct {
    const char* name;
    unsigned x, y, z;
    Settings settings;
    uint16_t second;   // value of the voxels from x = 3 on
    int whiteVoxels;   // white matter only in the first voxels
    float firstCount;  // count of voxel 0
  } rows[] = {
      {"ratio exactly 3", 6, 1, 1, {3, 1, 1, 3, 1, 1, 3.0f, 0.15f}, 500, 6, 0.0f},
      {"ratio just below 3", 6, 1, 1, {3, 1, 1, 3, 1, 1, 3.0f, 0.15f}, 499, 6, 1.0f},
      {"count at the limit", 3, 3, 3, {3, 3, 3, 1, 1, 1, 3.0f, 0.15f}, 100, 3, 0.0f},
      {"count one above", 3, 3, 3, {3, 3, 3, 1, 1, 1, 3.0f, 0.15f}, 100, 4, 1.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Flair f(row.x, row.y, row.z);
    for (size_t v = 0; v < f.flair->voxelCount(); ++v) {
      u8(f.mask)[v] = 1;
      // No voxel is grey, so blocks are matched to white matter. In the last two rows all values
      // are 100 and the ratio is 1, which leaves the voxel count to decide.
      u8(f.wm)[v] = static_cast<int>(v) < row.whiteVoxels;
      u16(f.flair)[v] = v < 3 ? 100 : row.second;
    }
    run(f, "limit", row.settings);
    const Files got = readFiles("limit");
    // Voxel 0 lies in the first block alone, so its count tells directly whether that block was
    // used.
    EXPECT_EQ(row.firstCount, got.count[0]);
  }
}

TEST(FlairDebias, NoBlockCentreLeavesTheImage)
{
  // z = 8 is not more than 2 hz = 8.
  const Flair f = textured(24, 6, 8, 3);
  // Along x and y there are centres; z alone prevents a block, as the first centre would be 4 and
  // has to be below 8 - 4.
  const std::string log = run(f, "flat_z", {5, 3, 9, 1, 1, 1, 3.0f, 0.15f});
  const Files got = readFiles("flat_z");
  for (size_t v = 0; v < got.nobias.size(); ++v) {
    ASSERT_EQ(u16(f.flair)[v], got.nobias[v]) << v;
    ASSERT_EQ(1.0f, got.bias[v]) << v;
    ASSERT_EQ(0.0f, got.count[v]) << v;
    ASSERT_EQ(0.0f, got.threshold[v]) << v;
  }
  // No block plane: no progress dot between the parameters and the spreads.
  EXPECT_NE(std::string::npos, log.find("1, 1, 1\nWm std dev: ")) << log;
}

TEST(FlairDebias, RefusesBadArgumentsBeforeAnyFile)
{
  const Flair f = textured(10, 5, 10, 1);
  const Flair smaller = textured(10, 5, 9, 1);
  vox::Kestrane floatFlair(10, 5, 10, vox::WT_FLOAT);
  const Settings ok = {3, 3, 3, 1, 1, 1, 3.0f, 0.15f};
  // A row breaks one rule and leaves the other arguments valid, so its message can come from that
  // rule alone. The 16-bit mask is simply the FLAIR image passed again.
  const struct {
    const char* name;
    const vox::Kestrane *flair, *gm, *wm, *mask;
    Settings s;
    const char* message;
  } rows[] = {
      {"even block", f.flair.get(), f.gm.get(), f.wm.get(), f.mask.get(), {3, 4, 3, 1, 1, 1, 3.0f, 0.15f},
       "Error: bx or by or bz is not odd"},
      {"negative block", f.flair.get(), f.gm.get(), f.wm.get(), f.mask.get(), {-1, 3, 3, 1, 1, 1, 3.0f, 0.15f},
       "Error: bx, by and bz must be at least 1"},
      {"zero step", f.flair.get(), f.gm.get(), f.wm.get(), f.mask.get(), {3, 3, 3, 1, 0, 1, 3.0f, 0.15f},
       "Error: sx, sy and sz must be at least 1"},
      {"float flair", &floatFlair, f.gm.get(), f.wm.get(), f.mask.get(), ok, "Error: FLAIR image must be an uint16 image"},
      {"16-bit mask", f.flair.get(), f.gm.get(), f.wm.get(), f.flair.get(), ok, "Error: working mask must be an uint8 image"},
      {"smaller white matter", f.flair.get(), f.gm.get(), smaller.wm.get(), f.mask.get(), ok,
       "Error: white-matter mask and FLAIR image should have the same size"},
      {"missing grey matter", f.flair.get(), nullptr, f.wm.get(), f.mask.get(), ok, "Error: missing grey-matter mask"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStdout();
    // A placeholder that contains none of the messages, so a call that throws nothing fails the
    // check below and shows why.
    std::string thrown = "(nothing thrown)";
    try {
      debiasFlairByBlocks(row.flair, row.gm, row.wm, row.mask, "bad", row.s.bx, row.s.by, row.s.bz, row.s.sx,
                          row.s.sy, row.s.sz, row.s.k, row.s.t);
    } catch (const vox::Exception& e) {
      std::ostringstream out;
      e.print(out);
      thrown = out.str();
    }
    // Fetched after the handler, so the capture ends whether or not the call threw.
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, thrown.find(row.message)) << thrown;
    EXPECT_NE(std::string::npos, log.find(std::string(row.message) + "\n")) << log;
    // The prefix "bad" is used by this test alone, so a file under it would mean that writing
    // began before the arguments were checked.
    for (const char* suffix : {"_nobias", "_quotient", "_threshold", "_gmNumber", "_wmNumber", "_bias"})
      EXPECT_FALSE(exists(std::string("bad") + suffix + ".kes.gz")) << suffix;
  }
}

TEST(FlairDebias, ClampsBrightCorrectedValues)
{
  // The first block's mean 26667 against the global mean 45833: its factor
  // 1.72 takes 40000 to 68750, beyond 16 bits.
  Flair f(6, 1, 1);
  const uint16_t values[] = {20000, 20000, 40000, 65000, 65000, 65000};
  for (size_t v = 0; v < 6; ++v) {
    u8(f.mask)[v] = 1;
    u8(f.wm)[v] = 1;
    u16(f.flair)[v] = values[v];
  }
  run(f, "bright", {3, 1, 1, 3, 1, 1, 3.0f, 0.15f});
  const Files got = readFiles("bright");
  // The clamp has to precede the conversion: C++ does not define turning a float of 68750 into a
  // 16-bit integer.
  EXPECT_EQ(65535, got.nobias[2]);
  EXPECT_GT(got.bias[2], 1.6f);
}

TEST(FlairDebias, CorrectsASmoothFieldAndKeepsLesionContrast)
{
  // The module's settings on a 128 x 32 x 96 head: white matter inside,
  // grey matter around, a few bright lesions in the white matter, a smooth
  // +-15 % field and 2 % noise.
  const unsigned X = 128, Y = 32, Z = 96;
  Flair f(X, Y, Z);
  std::vector<uint8_t> lesion(f.flair->voxelCount(), 0);
  uint32_t seed = 5;
  const double lesions[][3] = {{-0.3, 0.0, 0.2}, {0.25, 0.1, -0.3}, {0.0, -0.2, 0.0}, {0.3, 0.2, 0.35}};
  double wmTruth = 600, lesionTruth = 1100;
  for (unsigned k = 0; k < Z; ++k)
    for (unsigned j = 0; j < Y; ++j)
      for (unsigned i = 0; i < X; ++i) {
        const size_t v = f.at(i, j, k);
        // Coordinates run from -1 to 1 along each axis, so the shapes become ellipsoids in voxels.
        // r is the squared radius, as is the 0.012 for lesions: about 0.11, or 7 voxels along x.
        const double u = (i - 63.5) / 63.5, w = (j - 15.5) / 15.5, z = (k - 47.5) / 47.5;
        const double r = u * u + w * w + z * z;
        double truth = 0;
        bool inLesion = false;
        for (const auto& c : lesions) {
          const double du = u - c[0], dw = w - c[1], dz = z - c[2];
          inLesion = inLesion || du * du + dw * dw + dz * dz < 0.012;
        }
        if (r < 0.8) {
          u8(f.mask)[v] = 1;
          // Lesion voxels belong to the working mask but to neither tissue. They are corrected and
          // compared with the thresholds, yet do not pull the block means upwards.
          if (inLesion) {
            truth = lesionTruth;
            lesion[v] = 1;
          } else {
            truth = wmTruth;
            u8(f.wm)[v] = 1;
          }
        } else if (r < 1.3) {
          u8(f.mask)[v] = 1;
          u8(f.gm)[v] = 1;
          truth = 800;
        }
        seed = seed * 1664525u + 1013904223u;
        const double noise = ((seed >> 8) % 1000) / 1000.0 - 0.5;  // uniform, sd 0.29
        const double field = std::exp(0.15 * std::sin(1.5 * u + 0.3) * std::cos(1.2 * z - 0.4));
        u16(f.flair)[v] = static_cast<uint16_t>(std::lround(truth * field * (1 + 0.07 * noise)));
      }
  run(f, "smooth", kModule);
  const Files got = readFiles("smooth");
  // Gives the mean and the standard deviation divided by the mean over the voxels marked in `in`,
  // which must not be empty. The relative spread is unaffected by overall scaling, so images
  // before and after correction can be compared.
  auto stats = [&](auto read, const std::vector<uint8_t>& in) {
    double s = 0, s2 = 0, n = 0;
    for (size_t v = 0; v < in.size(); ++v)
      if (in[v]) {
        const double x = read(v);
        s += x, s2 += x * x, ++n;
      }
    const double mean = s / n;
    return std::pair<double, double>(mean, std::sqrt(s2 / n - mean * mean) / mean);
  };
  const std::vector<uint8_t> wm(u8(f.wm), u8(f.wm) + f.flair->voxelCount());
  const auto before = stats([&](size_t v) { return double(u16(f.flair)[v]); }, wm);
  const auto after = stats([&](size_t v) { return double(got.nobias[v]); }, wm);
  EXPECT_LE(after.second, before.second / 2) << before.second << " " << after.second;
  const auto lesionAfter = stats([&](size_t v) { return double(got.nobias[v]); }, lesion);
  const double contrast = lesionAfter.first / after.first, truthContrast = lesionTruth / wmTruth;
  // The true contrast is 1100 / 600 = 1.83, so the measured one may be off by about 0.09. A
  // correction that flattened lesions along with the field would fail here.
  EXPECT_NEAR(truthContrast, contrast, 0.05 * truthContrast);
  size_t above = 0;
  // A value above 0.5 means that more than half of the blocks covering the voxel found it too
  // bright.
  for (size_t v = 0; v < lesion.size(); ++v) above += lesion[v] && got.threshold[v] > 0.5f;
  EXPECT_GT(above, 0u);
}

TEST(FlairDebias, SameBytesForAnyThreadCountWithPulses)
{
  struct Counter : tarn::ProgressSink {
    int pulses = 0;
    void pulse() override { ++pulses; }
  };
  const Flair f = textured(40, 12, 30, 11);
  const Settings s = {9, 3, 7, 2, 1, 2, 2.0f, 0.2f};
  const int threads[] = {1, 3};
  std::vector<std::string> bytes[2];
  for (int r = 0; r < 2; ++r) {
    vox::setThreadCount(threads[r]);
    Counter counter;
    {
      // Sends progress to the counter while the inner braces are open; the scope ends before the
      // count is read.
      tarn::ProgressScope scope(&counter);
      run(f, "threads" + std::to_string(r), s);
    }
    // With 30 planes, a block of 7 and a step of 2, the centres are 3, 5, ... 25, so 12 planes and
    // at least 24 pulses.
    EXPECT_GE(counter.pulses, 2 * ((30 - 6 - 1) / 2 + 1));  // two passes over the block planes
    const Files got = readFiles("threads" + std::to_string(r));
    // Comparing raw bytes is stricter than comparing floats, since it tells 0 from -0.
    auto raw = [](const auto& v) { return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0])); };
    bytes[r] = {raw(got.nobias), raw(got.bias), raw(got.count), raw(got.threshold), raw(got.gmFraction), raw(got.wmFraction)};
  }
  vox::setThreadCount(0);
  // Testing the result of == keeps a failure message short; EXPECT_EQ would print the whole byte
  // strings.
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(bytes[0][i] == bytes[1][i]) << "file " << i;
}
