// Gradients against the separable rule they follow, and non-maximum
// suppression on small ridges.
#include "vox/kernels/Gradient.h"

#include "vox/Kestrane.h"
#include "vox/kernels/RecursiveFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using vox::Kestrane;

// Builds a scalar float image from a function of voxel indices, with x running fastest. The voxel
// sizes do not reach `f`, so they change the filter widths of an anisotropic call but not the
// sample values.
std::unique_ptr<Kestrane> floatImage(unsigned X, unsigned Y, unsigned Z,
                                     const std::function<float(unsigned, unsigned, unsigned)>& f,
                                     float vx = 1, float vy = 1, float vz = 1)
{
  auto image = std::make_unique<Kestrane>(X, Y, Z, vox::WT_FLOAT, 1, VM_SCALAR, vx, vy, vz);
  float* data = static_cast<float*>(image->data);
  for (unsigned z = 0; z < Z; ++z)
    for (unsigned y = 0; y < Y; ++y)
      for (unsigned x = 0; x < X; ++x) data[(z * Y + y) * X + x] = f(x, y, z);
  return image;
}

// One filter over a line extended at both ends by `border` copies of its
// end samples: the rule of every image pass.
std::vector<double> lineFilter(double width, int derivative, int border, const std::vector<double>& in)
{
  // Order 1 smooths and order 2 takes the first derivative. `in` must not be empty, since its end
  // samples are copied outwards.
  vox::RecursiveFilterPtr f(vox::InitRecursiveFilter(width, vox::DERICHE_EXPONENTIAL, derivative, border));
  std::vector<double> line(border, in.front());
  line.insert(line.end(), in.begin(), in.end());
  line.insert(line.end(), border, in.back());
  std::vector<double> out(line.size()), work(line.size());
  vox::filterRecursiveLine(f.get(), line.data(), out.data(), work.data(), int(line.size()));
  // Drops the border samples again, so the result has the length of `in` and out[0] belongs to
  // in[0].
  return std::vector<double>(out.begin() + border, out.begin() + border + in.size());
}

// Reads component c of a non-interlaced vector image: c whole volumes are skipped first, then the
// voxel is found with x fastest.
float at(const Kestrane& g, unsigned c, unsigned x, unsigned y, unsigned z)
{
  return static_cast<const float*>(g.data)[c * g.voxelCount() + (size_t(z) * g.ydim + y) * g.xdim + x];
}

TEST(DericheGradient3D, RampFollowsTheSeparableRule)
{
  // value = x; exponential filters of width 3, lines extended by 6 samples.
  const unsigned X = 40, Y = 31, Z = 30;
  // The ramp varies along x only, so the expected volume can be built from one-dimensional filters
  // over a ramp and over constant lines.
  auto image = floatImage(X, Y, Z, [](unsigned x, unsigned, unsigned) { return float(x); });
  Kestrane* g = nullptr;
  vox::dericheGradient3D(image.get(), &g, vox::DERICHE_EXPONENTIAL, 3.0, false);
  std::unique_ptr<Kestrane> gradient(g);
  ASSERT_EQ(vox::WT_FLOAT_VECTOR, gradient->wordType);
  ASSERT_EQ(3u, gradient->vdim);
  ASSERT_EQ(VM_NON_INTERLACED, gradient->vectorialMode);

  // One line of ones serves both y and z; each filter below takes a prefix as long as its own
  // axis, because the response near the far end depends on the length.
  std::vector<double> ramp(X), ones(std::max(Y, Z), 1.0);
  for (unsigned x = 0; x < X; ++x) ramp[x] = x;
  // Each axis needs two responses, the derivative and the smoothing, since it is differentiated
  // for its own component and smoothed for the other two.
  const std::vector<double> dx = lineFilter(3, 2, 6, ramp), sx = lineFilter(3, 1, 6, ramp);
  const std::vector<double> sy = lineFilter(3, 1, 6, {ones.begin(), ones.begin() + Y});
  const std::vector<double> dy = lineFilter(3, 2, 6, {ones.begin(), ones.begin() + Y});
  const std::vector<double> sz = lineFilter(3, 1, 6, {ones.begin(), ones.begin() + Z});
  const std::vector<double> dz = lineFilter(3, 2, 6, {ones.begin(), ones.begin() + Z});

  // The faces hold what the border rule gives: half the slope where the
  // ramp starts at 0, less at the far face, whose copies end in zeros.
  EXPECT_NEAR(0.5, dx[0], 1e-9);
  EXPECT_NEAR(0.446, dx[X - 1], 0.001);

  for (unsigned z = 0; z < Z; ++z)
    for (unsigned y = 0; y < Y; ++y)
      for (unsigned x = 0; x < X; ++x) {
        // Component c takes the derivative along axis c and smoothing along the others. The
        // products keep the losses at the faces, so the comparison holds for every voxel and not
        // just inside.
        const double expected[3] = {dx[x] * sy[y] * sz[z], sx[x] * dy[y] * sz[z], sx[x] * sy[y] * dz[z]};
        // The tolerance grows with the expected value, as the image holds floats while the
        // reference is in double.
        for (unsigned c = 0; c < 3; ++c)
          ASSERT_NEAR(expected[c], at(*gradient, c, x, y, z), 2e-6 * (1 + std::fabs(expected[c])))
              << c << " at " << x << "," << y << "," << z;
        // Fourteen samples from every face the border effect has faded enough for the ideal
        // gradient (1, 0, 0) to hold. This leaves x = 14 to 25, y = 14 to 16 and z = 14 to 15,
        // which is why no axis can be much shorter than 30.
        const bool inside = x >= 14 && x + 14 < X && y >= 14 && y + 14 < Y && z >= 14 && z + 14 < Z;
        if (inside) {
          EXPECT_NEAR(1.0, at(*gradient, 0, x, y, z), 1e-5);
          EXPECT_NEAR(0.0, at(*gradient, 1, x, y, z), 1e-6);
          EXPECT_NEAR(0.0, at(*gradient, 2, x, y, z), 1e-6);
        }
      }
}

TEST(DericheGradient, AnisotropicWidthsAndBorder)
{
  // vx = 1, vy = 2: the y filters have width 1.5 and the border of width 3.
  const unsigned X = 12, Y = 10;
  // The x term is irregular, (x * x) % 7, so smoothing along x changes the values and a skipped
  // pass would show.
  auto image = floatImage(X, Y, 1, [](unsigned x, unsigned y, unsigned) { return float(x * x % 7 + 3 * y); },
                          1.0f, 2.0f, 1.0f);
  Kestrane* g = nullptr;
  vox::dericheGradient2D(image.get(), &g, vox::DERICHE_EXPONENTIAL, 3.0, true);
  std::unique_ptr<Kestrane> gradient(g);

  vox::RecursiveFilterPtr sx(vox::InitRecursiveFilter(3.0, vox::DERICHE_EXPONENTIAL, 1, 6));
  // Dividing the width 3 by vy = 2 gives 1.5, but the border stays at the 6 samples used for width
  // 3.
  vox::RecursiveFilterPtr dy(vox::InitRecursiveFilter(1.5, vox::DERICHE_EXPONENTIAL, 2, 6));
  std::vector<float> t(X * Y), expected(X * Y);
  // Smoothing along x comes first and the derivative along y second. The order matters because
  // each pass rounds its output to float and the final comparison is exact.
  vox::filterRecursiveImage(t.data(), image.get(), sx.get(), 0);
  // The second pass reads from an image, so the raw result is wrapped in one. Its voxel sizes can
  // stay at their defaults, because the filter widths were already divided by them.
  Kestrane smoothed(X, Y, 1, vox::WT_FLOAT);
  std::copy(t.begin(), t.end(), static_cast<float*>(smoothed.data));
  vox::filterRecursiveImage(expected.data(), &smoothed, dy.get(), 1);
  const float* component1 = static_cast<const float*>(gradient->data) + X * Y;
  EXPECT_EQ(expected, std::vector<float>(component1, component1 + X * Y));

  // Isotropic, the same call ignores the voxel sizes.
  Kestrane* h = nullptr;
  vox::dericheGradient2D(image.get(), &h, vox::DERICHE_EXPONENTIAL, 3.0, false);
  std::unique_ptr<Kestrane> isotropic(h);
  // With the flag off, y is filtered at width 3 instead of 1.5, so the second component has to
  // differ from the anisotropic one.
  EXPECT_NE(expected, std::vector<float>(static_cast<const float*>(isotropic->data) + X * Y,
                                         static_cast<const float*>(isotropic->data) + 2 * X * Y));
}

TEST(DericheGradient, RegionOfInterestSizesTheResult)
{
  auto image = floatImage(16, 12, 9, [](unsigned x, unsigned y, unsigned z) { return float(x + y * z); },
                          1.0f, 1.0f, 2.0f);
  // Region corners are in millimetres: x runs 3 to 13 and y 2 to 10 in unit voxels, while z runs 2
  // to 12 in voxels of 2, which is slices 1 to 5.
  image->region[0] = 3; image->region[1] = 2; image->region[2] = 2;
  image->region[3] = 13; image->region[4] = 10; image->region[5] = 12;
  image->translation[0] = 4.5;
  // Even the two-axis gradient covers all five slices; only the number of components changes.
  for (unsigned axes : {2u, 3u}) {
    Kestrane* g = nullptr;
    if (axes == 2) vox::dericheGradient2D(image.get(), &g, vox::DERICHE_GAUSSIAN, 1.5, true);
    else vox::dericheGradient3D(image.get(), &g, vox::DERICHE_GAUSSIAN, 1.5, true);
    std::unique_ptr<Kestrane> gradient(g);
    EXPECT_EQ(10u, gradient->xdim);
    EXPECT_EQ(8u, gradient->ydim);
    EXPECT_EQ(5u, gradient->zdim);
    EXPECT_EQ(axes, gradient->vdim);
    EXPECT_EQ(2.0f, gradient->vz);
    EXPECT_EQ(4.5, gradient->translation[0]);

    // A caller's gradient image is filled in place with the same values.
    Kestrane mine(10, 8, 5, vox::WT_FLOAT_VECTOR, axes, VM_NON_INTERLACED);
    // A non-null pointer asks for the result to be written into that image, which must already
    // have the region's size and the right component count. The caller keeps ownership.
    Kestrane* given = &mine;
    if (axes == 2) vox::dericheGradient2D(image.get(), &given, vox::DERICHE_GAUSSIAN, 1.5, true);
    else vox::dericheGradient3D(image.get(), &given, vox::DERICHE_GAUSSIAN, 1.5, true);
    EXPECT_EQ(&mine, given);
    // Compares raw bytes, so both paths must run the same arithmetic and not merely come close.
    EXPECT_EQ(0, std::memcmp(mine.data, gradient->data, gradient->bufferBytes()));
  }
}

TEST(DericheGradient, RefusesImagesOfSeveralComponents)
{
  Kestrane image(4, 4, 4, vox::WT_FLOAT_VECTOR, 2, VM_NON_INTERLACED);
  Kestrane* g = nullptr;
  EXPECT_THROW(vox::dericheGradient3D(&image, &g, vox::DERICHE_EXPONENTIAL, 2.0, false),
               Kestrane::InvalidArguments);
  EXPECT_THROW(vox::dericheGradient2D(&image, &g, vox::DERICHE_EXPONENTIAL, 2.0, false),
               Kestrane::InvalidArguments);
  // The refusal comes before any allocation is handed out, so the caller has nothing to free.
  EXPECT_EQ(nullptr, g);
}

// --- Non-maximum suppression --------------------------------------------

struct Field {
  std::unique_ptr<Kestrane> magnitude, direction;
};

// Pairs a magnitude image with one constant direction. `dir` needs at least `components` entries;
// they are stored as successive planes, one per component.
Field field(unsigned X, unsigned Y, unsigned Z, unsigned components,
            const std::function<float(unsigned, unsigned, unsigned)>& m, const std::vector<float>& dir)
{
  Field f{floatImage(X, Y, Z, m),
          std::make_unique<Kestrane>(X, Y, Z, vox::WT_FLOAT_VECTOR, components, VM_NON_INTERLACED)};
  float* d = static_cast<float*>(f.direction->data);
  const size_t n = f.direction->voxelCount();
  for (unsigned c = 0; c < components; ++c)
    for (size_t i = 0; i < n; ++i) d[c * n + i] = dir[c];
  return f;
}

std::vector<float> along(const float* v, size_t count) { return std::vector<float>(v, v + count); }

// One suppression case whose magnitude varies along a single axis. `profile` and `kept` must each
// have as many entries as the image has voxels along `axis`.
struct MaximaCase {
  const char* name;
  unsigned X, Y, Z, components;
  std::vector<float> profile;  // magnitude along the profile axis
  unsigned axis;               // 0 x, 1 y, 2 z
  std::vector<float> direction;
  double threshold;
  std::vector<float> kept;  // along the profile axis, at interior positions of the other axes
};

TEST(GradientMaxima, RidgesAndPlateaus)
{
  // A voxel survives when neither neighbour along the direction is larger, so the ties of the
  // plateau stay. In "old values", 2 at x = 3 must be compared with the original 2.5; reading the
  // already cleared 0 there would let it survive between 0 and 1.
  const MaximaCase cases[] = {
      {"ridge along x", 7, 5, 1, 2, {1, 2, 3, 5, 3, 2, 1}, 0, {1, 0}, 0, {0, 0, 0, 5, 0, 0, 0}},
      {"opposite directions", 7, 5, 1, 2, {1, 2, 3, 5, 3, 2, 1}, 0, {-1, 0}, 0, {0, 0, 0, 5, 0, 0, 0}},
      {"below threshold", 7, 5, 1, 2, {1, 2, 3, 5, 3, 2, 1}, 0, {1, 0}, 6, {0, 0, 0, 0, 0, 0, 0}},
      {"plateau", 7, 5, 1, 2, {1, 2, 4, 4, 4, 2, 1}, 0, {1, 0}, 0, {0, 0, 4, 4, 4, 0, 0}},
      // x = 3 loses to the old value at x = 2, itself suppressed.
      {"old values", 7, 3, 1, 2, {0, 3, 2.5, 2, 1, 0, 0}, 0, {1, 0}, 0, {0, 3, 0, 0, 0, 0, 0}},
      {"ridge along y", 4, 5, 2, 2, {1, 2, 5, 2, 1}, 1, {0, -1}, 0, {0, 0, 5, 0, 0}},
      {"ridge plane", 4, 4, 6, 3, {0, 3, 2.5, 2, 1, 0}, 2, {0, 0, 1}, 0, {0, 3, 0, 0, 0, 0}},
      {"two slices", 4, 4, 2, 3, {5, 5}, 2, {0, 0, 1}, 0, {0, 0}},
      {"one slice", 4, 4, 1, 3, {5}, 2, {0, 0, 1}, 0, {0}},
  };
  for (const MaximaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned axis = c.axis;
    const std::vector<float>& profile = c.profile;
    Field f = field(c.X, c.Y, c.Z, c.components,
                    [&](unsigned x, unsigned y, unsigned z) { return profile[axis == 0 ? x : axis == 1 ? y : z]; },
                    c.direction);
    // The magnitude image is both input and output, so the suppression has to remember old values
    // that it has overwritten.
    vox::gradientMaxima(f.magnitude.get(), f.magnitude.get(), f.direction.get(), c.threshold);
    const float* m = static_cast<const float*>(f.magnitude->data);
    const float* d = static_cast<const float*>(f.direction->data);
    const size_t n = f.magnitude->voxelCount();
    const bool volume = c.components == 3;
    for (unsigned z = 0; z < c.Z; ++z)
      for (unsigned y = 0; y < c.Y; ++y)
        for (unsigned x = 0; x < c.X; ++x) {
          const size_t i = (size_t(z) * c.Y + y) * c.X + x;
          // Border voxels lack a neighbour on one side and are always cleared. With three
          // components this includes the first and last slice, so images of one or two slices end
          // up empty; with two components each slice stands alone.
          const bool border = x == 0 || y == 0 || x + 1 == c.X || y + 1 == c.Y ||
                              (volume && (z == 0 || z + 1 == c.Z));
          const unsigned p = axis == 0 ? x : axis == 1 ? y : z;
          EXPECT_EQ(border ? 0.0f : c.kept[p], m[i]) << x << "," << y << "," << z;
          // The direction is cleared together with the magnitude and is otherwise left exactly as
          // given.
          for (unsigned k = 0; k < c.components; ++k)
            EXPECT_EQ(m[i] == 0.0f ? 0.0f : c.direction[k], d[k * n + i]);
        }
  }
}

TEST(GradientMaxima, InterpolatesBetweenNeighbours)
{
  // Diagonal directions read between voxels.  A plane rising along the
  // direction has no maximum inside.
  Field f = field(5, 5, 1, 2, [](unsigned x, unsigned y, unsigned) { return float(x + 2 * y); }, {0.6f, 0.8f});
  vox::gradientMaxima(f.magnitude.get(), f.magnitude.get(), f.direction.get(), 0);
  EXPECT_EQ(std::vector<float>(25, 0.0f), along(static_cast<const float*>(f.magnitude->data), 25));

  // A peak at (2, 2) survives; the voxels whose samples one step along
  // g = (0.6, 0.8) lean on it lose.
  Field g = field(5, 5, 1, 2, [](unsigned x, unsigned y, unsigned) { return x == 2 && y == 2 ? 10.0f : 1.0f; },
                  {0.6f, 0.8f});
  vox::gradientMaxima(g.magnitude.get(), g.magnitude.get(), g.direction.get(), 0);
  const float* m = static_cast<const float*>(g.magnitude->data);
  EXPECT_EQ(10.0f, m[2 * 5 + 2]);
  // From (1, 1) the step ahead lands at (1.6, 1.8); bilinear weights would give the peak 0.6 * 0.8
  // = 0.48 and a sample of 1 + 9 * 0.48 = 5.32, well above 1. The inner voxels (3, 1) and (1, 3)
  // are left out because their samples do not touch the peak.
  for (auto [x, y] : {std::pair{1, 1}, {3, 3}, {2, 1}, {1, 2}, {3, 2}, {2, 3}})
    EXPECT_EQ(0.0f, m[y * 5 + x]) << x << "," << y;
}

}  // namespace
