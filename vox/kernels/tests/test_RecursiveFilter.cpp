// Recursive filters: coefficients, impulse responses and line outputs
// against known figures; the image passes against the line filter applied
// to each gathered line.
#include "vox/kernels/RecursiveFilter.h"

#include "vox/Kestrane.h"
#include "vox/tests/PrintedException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

namespace {

using vox::RECURSIVE_FILTER;
using vox::RecursiveFilterPtr;

// Gives the new record an owner at once. A null from InitRecursiveFilter, as for derivative 0,
// becomes an empty pointer.
RecursiveFilterPtr makeFilter(double x, int type, int derivative, int border = 0)
{
  return RecursiveFilterPtr(vox::InitRecursiveFilter(x, type, derivative, border));
}

// Runs a filter over a line with its own scratch buffer. The output starts at -7, so samples that
// the filter leaves alone can be told from computed ones.
std::vector<double> filtered(const RECURSIVE_FILTER* f, const std::vector<double>& in)
{
  std::vector<double> out(in.size(), -7.0), work(in.size());
  vox::filterRecursiveLine(f, in.data(), out.data(), work.data(), int(in.size()));
  return out;
}

std::vector<double> impulse(size_t length, size_t at)
{
  std::vector<double> line(length, 0.0);
  line[at] = 1.0;
  return line;
}

// Compares the thirteen coefficients bit by bit, leaving out type, derivative and border. Copying
// them into arrays first keeps those fields and any padding out of the memcmp. Bitwise equality is
// stricter than ==, since 0.0 and -0.0 differ.
bool sameCoefficients(const RECURSIVE_FILTER& a, const RECURSIVE_FILTER& b)
{
  const double ca[] = {a.d1, a.d2, a.d3, a.d4, a.p0, a.p1, a.p2, a.p3, a.m0, a.m1, a.m2, a.m3, a.m4};
  const double cb[] = {b.d1, b.d2, b.d3, b.d4, b.p0, b.p1, b.p2, b.p3, b.m0, b.m1, b.m2, b.m3, b.m4};
  return std::memcmp(ca, cb, sizeof ca) == 0;
}

TEST(InitRecursiveFilter, ClampsWidthsAndStoresBorder)
{
  for (int type : {vox::DERICHE_GAUSSIAN, vox::DERICHE_SCALED_GAUSSIAN, vox::DERICHE_EXPONENTIAL}) {
    SCOPED_TRACE(type);
    // Widths of 0.001, 0 and -5 must all give the same coefficients, so anything this small ends
    // at one lower bound; 100 and 150 likewise share an upper one.
    const auto small = makeFilter(0.001, type, 1);
    EXPECT_TRUE(sameCoefficients(*small, *makeFilter(0.0, type, 1)));
    EXPECT_TRUE(sameCoefficients(*small, *makeFilter(-5.0, type, 1)));
    EXPECT_TRUE(sameCoefficients(*makeFilter(100.0, type, 2), *makeFilter(150.0, type, 2)));
    // Guards the equalities above: they would also hold if the width were ignored altogether.
    EXPECT_FALSE(sameCoefficients(*makeFilter(3.0, type, 1), *makeFilter(4.0, type, 1)));
    // Derivative 0 is answered with a null pointer and no exception, so the raw result can be
    // compared without freeing anything.
    EXPECT_EQ(nullptr, vox::InitRecursiveFilter(3.0, type, 0, 2));
    EXPECT_EQ(6, makeFilter(3.0, type, 1, 6)->border);
    // A negative border is stored as 0, so later passes can use the field as a count of samples.
    EXPECT_EQ(0, makeFilter(3.0, type, 1, -2)->border);
    EXPECT_EQ(type, makeFilter(3.0, type, 2)->type);
    EXPECT_EQ(2, makeFilter(3.0, type, 2)->derivative);
  }
}

TEST(InitRecursiveFilter, GaussianHasNoThirdDerivative)
{
  try {
    // Derivative numbers run one ahead of the mathematical order: 1 smooths, 2 is the first
    // derivative, 3 the second and 4 the third, which is why 4 meets a message about 3rd
    // derivatives.
    vox::InitRecursiveFilter(2.0, vox::DERICHE_GAUSSIAN, 4, 0);
    FAIL() << "no exception";
  } catch (const vox::InvalidDericheArgument& e) {
    EXPECT_EQ(expectedPrint("vox::InvalidDericheArgument", {"InitRecursiveFilter"},
                            "No 3rd derivatives available for DERICHE_GAUSSIAN"),
              printedException(e));
  }
  // The same order is accepted for the scaled Gaussian, so the refusal depends on the type and not
  // on the order alone.
  EXPECT_NE(nullptr, makeFilter(2.0, vox::DERICHE_SCALED_GAUSSIAN, 4));
}

TEST(InitRecursiveFilter, ExponentialCoefficients)
{
  // x = 3: alpha = 8/7; x = 1: alpha = 8/3 - 0.0001.
  for (double x : {3.0, 1.0}) {
    const double alpha = x == 3.0 ? 8.0 / 7.0 : 8.0 / 3.0 - 0.0001;
    const double e = std::exp(-alpha);
    const auto s = makeFilter(x, vox::DERICHE_EXPONENTIAL, 1);
    EXPECT_DOUBLE_EQ(-2.0 * e, s->d1);
    EXPECT_DOUBLE_EQ(e * e, s->d2);
    EXPECT_EQ(0.0, s->d3);
    // This factor makes the smoothing response sum to 1. For x = 3, e is about 0.3189 and k =
    // 0.4639 / 1.6272 = 0.2851, the centre value listed in the impulse cases below.
    const double k = (1 - e) * (1 - e) / (1 + 2 * alpha * e - e * e);
    EXPECT_DOUBLE_EQ(k, s->p0);
    // m1 is the response one sample before an impulse: 0.2851 * 0.3189 * 2.1429 = 0.1948 for x =
    // 3, equal to the value one sample after it.
    EXPECT_DOUBLE_EQ(k * e * (alpha + 1), s->m1);
    const auto d = makeFilter(x, vox::DERICHE_EXPONENTIAL, 2);
    EXPECT_EQ(0.0, d->p0);
    // A first derivative has an antisymmetric response: nothing at the centre, and opposite signs
    // on the causal and anticausal sides.
    EXPECT_DOUBLE_EQ(-d->p1, d->m1);
  }
}

// Expected response to a single 1. Only the centre and the samples after it are listed; those
// before it follow from `sign`, which is 1 for smoothing and -1 for the first derivative.
struct ImpulseCase {
  int type;
  int derivative;
  double x;
  std::vector<double> centreOutwards;  // at the impulse, then 1, 2, ... samples after it
  double sign;                         // samples before the impulse: sign * the ones after
  double sum;                          // of the whole response
  double sumTolerance;
};

TEST(FilterRecursiveLine, ImpulseResponses)
{
  const ImpulseCase cases[] = {
      {vox::DERICHE_EXPONENTIAL, 1, 3.0, {0.28507887, 0.19481468, 0.09526244}, 1.0, 1.0, 1e-9},
      {vox::DERICHE_EXPONENTIAL, 2, 3.0, {0.0, -0.11977773, -0.07639581}, -1.0, 0.0, 1e-9},
      {vox::DERICHE_GAUSSIAN, 1, 2.0, {0.19940803, 0.17605495, 0.12103681, 0.06474963}, 1.0, 1.0,
       1e-7},
      {vox::DERICHE_SCALED_GAUSSIAN, 1, 2.0, {0.19946963}, 1.0, 0.99988, 1e-5},
  };
  // A hundred samples on each side let the response die out before the ends, so the sum covers
  // practically all of it.
  const size_t length = 201, centre = 100;
  for (const ImpulseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " derivative " << c.derivative);
    const auto f = makeFilter(c.x, c.type, c.derivative);
    const std::vector<double> out = filtered(f.get(), impulse(length, centre));
    for (size_t k = 0; k < c.centreOutwards.size(); ++k) {
      EXPECT_NEAR(c.centreOutwards[k], out[centre + k], 1e-7) << k;
      // The sample k places before the impulse comes from the anticausal half, so this check ties
      // the m coefficients to the p ones. The centre is skipped because it has no mirror image.
      if (k > 0) { EXPECT_NEAR(c.sign * c.centreOutwards[k], out[centre - k], 1e-7) << k; }
    }
    // The sum is the answer to a constant line: 1 for smoothing, 0 for the exponential first
    // derivative. The scaled Gaussian misses 1 slightly and gets a wider tolerance.
    EXPECT_NEAR(c.sum, std::accumulate(out.begin(), out.end(), 0.0), c.sumTolerance);
  }
}

// A line holding a power of the distance from sample 150, with the derivative it should give
// there: 1 for a constant under smoothing, 1 for a slope, 2 for a square.
struct PolynomialCase {
  int type;
  int derivative;
  double x;
  int power;  // input (i - 150)^power
  double expected;
  double tolerance;
  int spread;  // samples 150 - spread ... 150 + spread are checked
};

TEST(FilterRecursiveLine, PolynomialsFarFromTheEnds)
{
  // The fitted Gaussian derivatives answer a constant with p0 times it, so
  // their moments are checked where the polynomial's lower terms vanish.
  const PolynomialCase cases[] = {
      {vox::DERICHE_EXPONENTIAL, 1, 3.0, 0, 1.0, 1e-9, 30},
      {vox::DERICHE_EXPONENTIAL, 2, 3.0, 1, 1.0, 1e-9, 30},
      {vox::DERICHE_EXPONENTIAL, 3, 3.0, 2, 2.0, 1e-9, 30},
      {vox::DERICHE_GAUSSIAN, 1, 2.0, 0, 1.0, 1e-7, 30},
      {vox::DERICHE_GAUSSIAN, 2, 2.0, 1, 1.0, 1e-7, 0},
      {vox::DERICHE_GAUSSIAN, 3, 2.0, 2, 2.0, 1e-7, 0},
      {vox::DERICHE_SCALED_GAUSSIAN, 2, 2.0, 1, 1.99, 0.01, 0},  // about sigma, not 1
  };
  // The checked samples sit around the middle, at least 120 away from either end, where the
  // missing samples beyond the line no longer count.
  const int length = 300;
  for (const PolynomialCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " derivative " << c.derivative);
    std::vector<double> line(length);
    // std::pow(0.0, 0) is 1, so power 0 gives a constant line without a hole at sample 150.
    for (int i = 0; i < length; ++i) line[i] = std::pow(double(i - 150), c.power);
    const auto f = makeFilter(c.x, c.type, c.derivative);
    const std::vector<double> out = filtered(f.get(), line);
    // A spread of 0 checks sample 150 alone, the one place where the polynomial itself is zero.
    for (int i = 150 - c.spread; i <= 150 + c.spread; ++i)
      EXPECT_NEAR(c.expected, out[i], c.tolerance) << i;
  }
}

TEST(FilterRecursiveLine, ShortLinesAndCausalPart)
{
  const auto f = makeFilter(3.0, vox::DERICHE_EXPONENTIAL, 1);
  // With one sample there is no past or future to feed the recursion, so only p0 contributes.
  EXPECT_DOUBLE_EQ(f->p0 * 5.0, filtered(f.get(), {5.0})[0]);

  // Antisymmetric Gaussian filters answer a constant with p0 times it.
  const auto g = makeFilter(2.0, vox::DERICHE_GAUSSIAN, 2);
  // Sample 200 of 400 is far enough from both ends for the recursion to have settled on its
  // constant answer.
  EXPECT_NEAR(g->p0 * 3.0, filtered(g.get(), std::vector<double>(400, 3.0))[200], 1e-12);

  // Records of no filter type, or of no derivative order, leave lines as
  // they are.
  for (auto [type, derivative] : {std::pair{5, 1}, {vox::DERICHE_EXPONENTIAL, 7}, {vox::DERICHE_GAUSSIAN, -1}}) {
    // Unlike derivative 0, these orders and the type 5 still yield a record. The filter must then
    // return without writing, which leaves the -7 that `filtered` put there.
    const auto none = makeFilter(2.0, type, derivative);
    EXPECT_EQ(std::vector<double>(3, -7.0), filtered(none.get(), {1.0, 2.0, 3.0})) << type << " " << derivative;
  }

  // work receives the causal half: for the exponential smoothing of an
  // impulse at 0, p0 then p1 - d1 p0.
  std::vector<double> in = {1.0, 0.0, 0.0}, out(3), work(3);
  // The causal pass runs forwards and feeds on its own output: work[0] = p0 * 1, then work[1] = p1
  // * 1 - d1 * work[0]. For width 3 that is 0.0130 + 0.6378 * 0.2851 = 0.1948.
  vox::filterRecursiveLine(f.get(), in.data(), out.data(), work.data(), 3);
  EXPECT_DOUBLE_EQ(f->p0, work[0]);
  EXPECT_DOUBLE_EQ(f->p1 - f->d1 * f->p0, work[1]);
}

TEST(FilterRecursiveLine, NullFilterThrowsAndLeavesOutput)
{
  std::vector<double> in(4, 1.0), out(4, 9.0), work(4);
  try {
    vox::filterRecursiveLine(nullptr, in.data(), out.data(), work.data(), 4);
    FAIL() << "no exception";
  } catch (const vox::Uninitialized& e) {
    EXPECT_EQ(expectedPrint("vox::Uninitialized", {"filterRecursiveLine"},
                            "RECURSIVE_FILTER *rf1 must be initialized"),
              printedException(e));
  }
  // The check for a null filter comes before any output, so the caller's buffer keeps its 9s.
  EXPECT_EQ(std::vector<double>(4, 9.0), out);
}

// --- Image passes -------------------------------------------------------

// Value of voxel (x, y, z), component c, in a test image: distinct and
// irregular so that a misplaced element shows.
double pattern(unsigned x, unsigned y, unsigned z, unsigned c)
{
  // The terms are whole numbers, so the result is one too, from -10 to 20, and converts to float
  // exactly. For (1, 2, 3) and c = 0 the sum is 7 + 26 + 87 + 2 = 122, which leaves 29 modulo 31
  // and gives 19.
  return std::fmod(x * 7.0 + y * 13.0 + z * 29.0 + c * 3.0 + (x * y) % 5, 31.0) - 10.0;
}

// Fills an image with `pattern` in either component layout. A call with v above 1 must also name a
// vector layout, as the default mode is for scalars.
vox::Kestrane makeFloatImage(unsigned X, unsigned Y, unsigned Z, unsigned v = 1,
                             VECTORIAL_MODE mode = VM_SCALAR)
{
  vox::Kestrane image(X, Y, Z, v > 1 ? vox::WT_FLOAT_VECTOR : vox::WT_FLOAT, v, mode);
  float* data = static_cast<float*>(image.data);
  for (unsigned c = 0; c < v; ++c)
    for (unsigned z = 0; z < Z; ++z)
      for (unsigned y = 0; y < Y; ++y)
        for (unsigned x = 0; x < X; ++x) {
          const size_t voxel = (size_t(z) * Y + y) * X + x;
          // Non-interlaced images hold c whole volumes before component c, while interlaced ones
          // keep the v components of a voxel side by side. A scalar image takes the second form,
          // which reduces to the voxel index.
          const size_t at = mode == VM_NON_INTERLACED ? c * size_t(X) * Y * Z + voxel : voxel * v + c;
          data[at] = float(pattern(x, y, z, c));
        }
  return image;
}

// The expected output of one line of a scalar image: the line filter over
// the line extended by border copies of its end samples.
std::vector<double> lineReference(const RECURSIVE_FILTER* f, const std::vector<double>& line)
{
  // The filter's own border field sets the number of copies, so the reference follows whatever
  // each case asked for. The line must not be empty.
  std::vector<double> extended(f->border, line.front());
  extended.insert(extended.end(), line.begin(), line.end());
  extended.insert(extended.end(), f->border, line.back());
  const std::vector<double> out = filtered(f, extended);
  return std::vector<double>(out.begin() + f->border, out.begin() + f->border + line.size());
}

// One pass to check: which filter, along which axis, and with how many border samples.
struct PassCase {
  int type;
  int derivative;
  unsigned direction;
  int border;
};

TEST(FilterRecursiveImage, EveryLineIsTheLineFilterOfItsRegionLine)
{
  // Odd sizes leave partly filled blocks of lines; a region offsets every
  // line.
  const unsigned X = 13, Y = 11, Z = 9;
  vox::Kestrane image = makeFloatImage(X, Y, Z);
  // With unit voxels the region covers x 2 to 11, y 1 to 9 and z 3 to 7, that is 10 x 9 x 5
  // voxels.
  image.region[0] = 2; image.region[1] = 1; image.region[2] = 3;
  image.region[3] = 12; image.region[4] = 10; image.region[5] = 8;
  unsigned lo[3], hi[3];
  // The upper bounds are exclusive, so the extents are plain differences.
  image.getRegionBounds(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  const unsigned ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
  ASSERT_EQ(10u * 9u * 5u, ex * ey * ez);

  const PassCase cases[] = {
      {vox::DERICHE_EXPONENTIAL, 1, 0, 6}, {vox::DERICHE_EXPONENTIAL, 2, 1, 3},
      {vox::DERICHE_EXPONENTIAL, 3, 2, 0}, {vox::DERICHE_EXPONENTIAL, 4, 3, 2},
      {vox::DERICHE_GAUSSIAN, 1, 1, 4},    {vox::DERICHE_GAUSSIAN, 3, 0, 1},
      {vox::DERICHE_SCALED_GAUSSIAN, 2, 2, 5},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " derivative " << c.derivative
                                    << " direction " << c.direction);
    const auto f = makeFilter(1.5, c.type, c.derivative, c.border);
    // The output holds the region only, packed without gaps, so it is indexed by extents ex and ey
    // and not by the image's X and Y.
    std::vector<float> out(size_t(ex) * ey * ez, -1.0f);
    vox::filterRecursiveImage(out.data(), &image, f.get(), c.direction);
    // Direction 3 is expected to act as another name for z.
    const unsigned d = c.direction == 3 ? 2 : c.direction;
    const unsigned n = d == 0 ? ex : d == 1 ? ey : ez;
    // a and b walk the two axes that are not filtered, the lower-numbered one first: y and z for d
    // = 0, x and z for d = 1, x and y for d = 2.
    for (unsigned a = 0; a < (d == 0 ? ey : ex); ++a)
      for (unsigned b = 0; b < (d == 2 ? ey : ez); ++b) {
        std::vector<double> line(n);
        auto voxel = [&](unsigned i, unsigned* r) {
          r[d] = i;
          r[d == 0 ? 1 : 0] = a;
          r[d == 2 ? 1 : 2] = b;
        };
        for (unsigned i = 0; i < n; ++i) {
          unsigned r[3];
          voxel(i, r);
          // Input is read at region coordinates plus the lower bounds. The border copies therefore
          // come from the region's own end samples, not from image voxels just outside it.
          line[i] = float(pattern(r[0] + lo[0], r[1] + lo[1], r[2] + lo[2], 0));
        }
        const std::vector<double> expected = lineReference(f.get(), line);
        for (unsigned i = 0; i < n; ++i) {
          unsigned r[3];
          voxel(i, r);
          // Equality is exact: the pass must do the same double arithmetic as the single line
          // filter and round to float only at the end.
          ASSERT_EQ(float(expected[i]), out[(size_t(r[2]) * ey + r[1]) * ex + r[0]])
              << "line " << a << "," << b << " sample " << i;
        }
      }
  }
}

TEST(FilterRecursiveImage, ComponentsInEitherLayoutMatchScalarImages)
{
  const unsigned X = 6, Y = 5, Z = 4;
  const auto f = makeFilter(2.0, vox::DERICHE_GAUSSIAN, 2, 3);
  for (unsigned direction : {0u, 1u, 2u}) {
    std::vector<float> scalar[2];
    for (unsigned c = 0; c < 2; ++c) {
      // Each component is filtered on its own as a scalar image, which serves as the reference for
      // both layouts.
      vox::Kestrane one(X, Y, Z, vox::WT_FLOAT);
      float* data = static_cast<float*>(one.data);
      for (unsigned z = 0; z < Z; ++z)
        for (unsigned y = 0; y < Y; ++y)
          for (unsigned x = 0; x < X; ++x) data[(z * Y + y) * X + x] = float(pattern(x, y, z, c));
      scalar[c].resize(one.voxelCount());
      vox::filterRecursiveImage(scalar[c].data(), &one, f.get(), direction);
    }
    for (VECTORIAL_MODE mode : {VM_INTERLACED, VM_NON_INTERLACED}) {
      SCOPED_TRACE(testing::Message() << "direction " << direction << " mode " << mode);
      vox::Kestrane image = makeFloatImage(X, Y, Z, 2, mode);
      std::vector<float> out(image.voxelCount() * 2);
      vox::filterRecursiveImage(out.data(), &image, f.get(), direction);
      // The output keeps the layout of its input, so the same component sits at i * 2 + c or at c
      // volumes plus i.
      for (size_t i = 0; i < image.voxelCount(); ++i)
        for (unsigned c = 0; c < 2; ++c)
          ASSERT_EQ(scalar[c][i], mode == VM_INTERLACED ? out[i * 2 + c]
                                                        : out[c * image.voxelCount() + i]);
    }
  }
}

TEST(FilterRecursiveImage, InPlaceOnAFloatImage)
{
  vox::Kestrane image = makeFloatImage(9, 7, 5);
  const auto f = makeFilter(2.0, vox::DERICHE_EXPONENTIAL, 1, 4);
  for (unsigned direction : {0u, 1u, 2u}) {
    std::vector<float> separate(image.voxelCount());
    // The separate result has to be computed first, because the in-place pass overwrites its
    // source. The passes build on each other: direction 1 starts from what direction 0 left in the
    // image.
    vox::filterRecursiveImage(separate.data(), &image, f.get(), direction);
    vox::filterRecursiveImage(static_cast<float*>(image.data), &image, f.get(), direction);
    const float* data = static_cast<const float*>(image.data);
    EXPECT_EQ(separate, std::vector<float>(data, data + image.voxelCount())) << direction;
  }
}

TEST(FilterRecursiveImage, SingleSliceAlongZAndLargeDirections)
{
  vox::Kestrane image = makeFloatImage(4, 3, 1);
  const float* data = static_cast<const float*>(image.data);
  const std::vector<float> original(data, data + 12);
  // With one slice, a z line has a single sample: smoothing returns it unchanged and derivatives
  // give 0. Direction 4 names no axis, so the 5s placed in the buffer must remain.
  const struct {
    int derivative;
    unsigned direction;
    std::vector<float> expected;
  } cases[] = {
      {1, 2, original},
      {1, 3, original},
      {2, 2, std::vector<float>(12, 0.0f)},
      {3, 3, std::vector<float>(12, 0.0f)},
      {1, 4, std::vector<float>(12, 5.0f)},  // nothing written
  };
  for (const auto& c : cases) {
    std::vector<float> out(12, 5.0f);
    const auto f = makeFilter(2.0, vox::DERICHE_EXPONENTIAL, c.derivative, 2);
    vox::filterRecursiveImage(out.data(), &image, f.get(), c.direction);
    EXPECT_EQ(c.expected, out) << c.derivative << " " << c.direction;
  }
}

TEST(FilterRecursiveImage, ReadsTheExactValueOfEachWordType)
{
  // Smoothing a single slice along z is a plain conversion to float.
  const auto f = makeFilter(2.0, vox::DERICHE_EXPONENTIAL, 1);
  // The bytes are in little-endian order, so the test expects such a host: 0xe8, 0xfd is 0xfde8 =
  // 65000. Values above the signed range show whether a type is read unsigned, and four bytes for
  // the long types show that they are read as 32 bits on any platform.
  const struct {
    vox::WORD_TYPE type;
    std::vector<unsigned char> bytes;
    float expected;
  } cases[] = {
      {vox::WT_UNSIGNED_CHAR, {200}, 200.0f},
      {vox::WT_SIGNED_CHAR, {0xfb}, -5.0f},
      {vox::WT_UNSIGNED_SHORT, {0xe8, 0xfd}, 65000.0f},
      {vox::WT_SIGNED_SHORT, {0xfb, 0xff}, -5.0f},
      {vox::WT_UNSIGNED_INT, {0x00, 0x5e, 0xd0, 0xb2}, 3e9f},
      {vox::WT_UNSIGNED_LONG, {0x00, 0x5e, 0xd0, 0xb2}, 3e9f},
      {vox::WT_SIGNED_INT, {0xfb, 0xff, 0xff, 0xff}, -5.0f},
      {vox::WT_SIGNED_LONG, {0xfb, 0xff, 0xff, 0xff}, -5.0f},
  };
  for (const auto& c : cases) {
    vox::Kestrane image(1, 1, 1, c.type);
    std::memcpy(image.data, c.bytes.data(), c.bytes.size());
    float out = 0.0f;
    vox::filterRecursiveImage(&out, &image, f.get(), 2);
    EXPECT_EQ(c.expected, out) << c.type;
  }
  // And the line loader itself, with a stride.
  const uint32_t big[] = {3000000000u, 7u, 1u, 7u};
  double loaded[2];
  // The stride skips the 7s, so two samples come from elements 0 and 2. Three thousand million
  // exceeds a signed 32-bit integer and must arrive as a positive double.
  vox::loadLine(vox::WT_UNSIGNED_INT, big, loaded, 2, 2);
  EXPECT_EQ(3e9, loaded[0]);
  EXPECT_EQ(1.0, loaded[1]);
  // The same bits read as signed give 3000000000 - 4294967296 = -1294967296.
  vox::loadLine(vox::WT_SIGNED_LONG, big, loaded, 1, 1);
  EXPECT_EQ(-1294967296.0, loaded[0]);
}

TEST(FilterRecursiveImage, Errors)
{
  vox::Kestrane image = makeFloatImage(3, 3, 3);
  const auto f = makeFilter(2.0, vox::DERICHE_EXPONENTIAL, 1);
  try {
    vox::filterRecursiveImage(nullptr, &image, f.get(), 0);
    FAIL() << "no exception";
  } catch (const vox::Kestrane::InvalidArguments& e) {
    // Only the part of the printed text that names the function and gives the reason is compared,
    // so the rest may vary.
    EXPECT_NE(std::string::npos, printedException(e).find(
                                     "  from: filterRecursiveImage\noutput buffer must be allocated\n"));
  }
  vox::Kestrane colour(2, 2, 2, vox::WT_RGB);
  // Room for three floats per voxel, so the call is refused for its word type and not for a
  // missing buffer.
  std::vector<float> out(8 * 3);
  EXPECT_THROW(vox::filterRecursiveImage(out.data(), &colour, f.get(), 0), vox::Kestrane::UnknownType);
}

}  // namespace
