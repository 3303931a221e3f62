#include "tarn/RegionGrowing.h"

#include "tools/phantom/Exam.h"

#include "CaptureStdout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

using tarn::RegionGrowing;

namespace {

using Owned = std::unique_ptr<vox::Kestrane>;

vox::Kestrane floatImage(unsigned n, float value, float vz = 1.0f)
{
  vox::Kestrane image(n, n, n, vox::WT_FLOAT, 1, VM_SCALAR, 1.0f, 1.0f, vz);
  float* v = static_cast<float*>(image.data);
  for (size_t i = 0; i < image.voxelCount(); ++i) v[i] = value;
  return image;
}

float& at(vox::Kestrane& image, unsigned x, unsigned y, unsigned z)
{
  return static_cast<float*>(image.data)[(size_t(z) * image.ydim + y) * image.xdim + x];
}

uint8_t labelAt(const vox::Kestrane& image, unsigned x, unsigned y, unsigned z)
{
  return static_cast<const uint8_t*>(image.data)[(size_t(z) * image.ydim + y) * image.xdim + x];
}

size_t countOf(const vox::Kestrane& region, uint8_t label)
{
  const uint8_t* v = static_cast<const uint8_t*>(region.data);
  size_t n = 0;
  for (size_t i = 0; i < region.voxelCount(); ++i) n += v[i] == label;
  return n;
}

// A 48^3 T2-FLAIR-like image: white matter 100, ball lesions of 200 with
// radii 3, 4 and 5, Gaussian noise of 3 % of the lesion signal; the truth is
// the balls.
struct Flair {
  static constexpr unsigned N = 48;
  struct Lesion {
    int x, y, z, r;
  };
  Flair() : image(floatImage(N, 0.0f))
  {
    std::mt19937 gen(11);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (unsigned z = 0; z < N; ++z)
      for (unsigned y = 0; y < N; ++y)
        for (unsigned x = 0; x < N; ++x) {
          // Partial volume over the lesion's last half voxel, as on a real
          // acquisition; the truth is the ball itself.
          float fraction = 0.0f;
          for (const Lesion& l : lesions) {
            const float d = std::sqrt(float((int(x) - l.x) * (int(x) - l.x) +
                                            (int(y) - l.y) * (int(y) - l.y) +
                                            (int(z) - l.z) * (int(z) - l.z)));
            fraction = std::max(fraction, std::min(1.0f, std::max(0.0f, l.r + 0.5f - d)));
          }
          at(image, x, y, z) = 100.0f + 100.0f * fraction + noise(gen);
        }
  }
  double dice(const vox::Kestrane& region, const Lesion& l) const
  {
    size_t a = 0, b = 0, both = 0;
    for (unsigned z = 0; z < N; ++z)
      for (unsigned y = 0; y < N; ++y)
        for (unsigned x = 0; x < N; ++x) {
          const bool t = (int(x) - l.x) * (int(x) - l.x) + (int(y) - l.y) * (int(y) - l.y) +
                             (int(z) - l.z) * (int(z) - l.z) <=
                         l.r * l.r;
          const bool r = labelAt(region, x, y, z) != 0;
          a += t;
          b += r;
          both += t && r;
        }
    return 2.0 * both / (a + b);
  }
  // Voxels of the ball without a label.
  size_t missed(const vox::Kestrane& region, const Lesion& l) const
  {
    size_t n = 0;
    for (int z = l.z - l.r; z <= l.z + l.r; ++z)
      for (int y = l.y - l.r; y <= l.y + l.r; ++y)
        for (int x = l.x - l.r; x <= l.x + l.r; ++x)
          n += (x - l.x) * (x - l.x) + (y - l.y) * (y - l.y) + (z - l.z) * (z - l.z) <= l.r * l.r &&
               labelAt(region, x, y, z) == 0;
    return n;
  }
  // Labelled voxels farther than r + margin from the lesion's centre.
  size_t outside(const vox::Kestrane& region, const Lesion& l, int margin) const
  {
    size_t n = 0;
    const int r = l.r + margin;
    for (unsigned z = 0; z < N; ++z)
      for (unsigned y = 0; y < N; ++y)
        for (unsigned x = 0; x < N; ++x)
          n += labelAt(region, x, y, z) != 0 &&
               (int(x) - l.x) * (int(x) - l.x) + (int(y) - l.y) * (int(y) - l.y) +
                       (int(z) - l.z) * (int(z) - l.z) >
                   r * r;
    return n;
  }
  std::vector<Lesion> lesions{{12, 12, 12, 3}, {34, 14, 30, 4}, {20, 34, 34, 5}};
  vox::Kestrane image;
};

}  // namespace

// The optimised growth leaves its grown voxels in the seed lists: after a
// run they are exactly the voxels of its region, and a run from another
// lesion starts its lists afresh instead of appending to the first run's.
TEST(RegionGrowing, TheOptimisedGrowthLeavesExactlyItsRegionInTheSeedLists)
{
  const Flair flair;
  RegionGrowing growing;
  CaptureStdout out;
  growing.addSeed(0, 0, 0);  // a seed left from elsewhere counts for nothing
  for (const Flair::Lesion& l : {flair.lesions[2], flair.lesions[1]}) {
    SCOPED_TRACE(l.r);
    Owned region(growing.growAutoGradIntenOptimise(flair.image, l.x, l.y, l.z, 1, 3, 1));
    ASSERT_GT(countOf(*region, 1), 1u);
    std::set<size_t> seeds;
    for (int s = 0; s < growing.getNumberOfSeeds(); ++s) {
      EXPECT_EQ(labelAt(*region, growing.seedsX()[s], growing.seedsY()[s], growing.seedsZ()[s]), 1) << s;
      seeds.insert((size_t(growing.seedsZ()[s]) * Flair::N + growing.seedsY()[s]) * Flair::N + growing.seedsX()[s]);
    }
    EXPECT_EQ(seeds.size(), countOf(*region, 1));
  }
}

// With radius 1 and voxel sizes 1 x 1 x 3 the box is 3 x 3 x 1: the slices
// above and below do not count.  At most half of the box may lie outside
// the window, bounds included.
TEST(RegionGrowing, MostlyWithinCountsTheRadiusBox)
{
  struct Case {
    const char* name;
    float vz;
    int outsideInSlice;
    float outsideValue;
    bool expected;
  };
  const Case cases[] = {
      {"slices above and below left out for 1x1x3", 3.0f, 0, 50.0f, true},
      {"the same slices fill a 3x3x3 box for 1x1x1", 1.0f, 0, 50.0f, false},
      {"4 of 9 outside", 3.0f, 4, 50.0f, true},
      {"5 of 9 outside", 3.0f, 5, 50.0f, false},
      {"values at the bounds are inside", 3.0f, 9, 20.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vox::Kestrane image = floatImage(5, 10.0f, c.vz);
    for (unsigned y = 0; y < 5; ++y)
      for (unsigned x = 0; x < 5; ++x) at(image, x, y, 1) = at(image, x, y, 3) = 50.0f;
    for (int i = 0; i < c.outsideInSlice; ++i) at(image, 1 + i % 3, 1 + i / 3, 2) = c.outsideValue;
    EXPECT_EQ(RegionGrowing::isNeighbourhoodMostlyWithin(2, 2, 2, 1, 10, 20, image), c.expected);
  }
}

TEST(RegionGrowing, MeanAndMedianTestsAreStrict)
{
  vox::Kestrane image = floatImage(5, 10.0f);
  EXPECT_TRUE(RegionGrowing::isNeighbourhoodMeanBelow(2, 2, 2, 1, image, 10.5f));
  EXPECT_FALSE(RegionGrowing::isNeighbourhoodMeanBelow(2, 2, 2, 1, image, 10.0f));
  // The median 10 at lo or at hi fails; inside passes; lo is cut at 0 and
  // hi at 99999.
  EXPECT_FALSE(RegionGrowing::isNeighbourhoodMedianWithin(2, 2, 2, 1, image, 15.0f, 5.0f));
  EXPECT_FALSE(RegionGrowing::isNeighbourhoodMedianWithin(2, 2, 2, 1, image, 5.0f, 5.0f));
  EXPECT_TRUE(RegionGrowing::isNeighbourhoodMedianWithin(2, 2, 2, 1, image, 12.0f, 5.0f));
  EXPECT_TRUE(RegionGrowing::isNeighbourhoodMedianWithin(2, 2, 2, 1, image, 5.0f, 50.0f));
  EXPECT_FALSE(RegionGrowing::isNeighbourhoodMedianWithin(2, 2, 2, 1, image, 99999.0f, 99989.0f));
  // A corner voxel's box is clipped to its 8 voxels: median at position 4.
  at(image, 0, 0, 0) = at(image, 1, 0, 0) = at(image, 0, 1, 0) = at(image, 1, 1, 0) = 30.0f;
  EXPECT_TRUE(RegionGrowing::isNeighbourhoodMedianWithin(0, 0, 0, 1, image, 30.0f, 1.0f));
}

TEST(RegionGrowing, GrowBasicFillsTheWindowAndPaintsRadiusBoxes)
{
  RegionGrowing growing;
  CaptureStdout out;
  {
    SCOPED_TRACE("low above high: the seed's radius box only");
    vox::Kestrane image = floatImage(9, 10.0f);
    Owned region(growing.growBasic(image, 20, 10, 4, 4, 4, 1, 7));
    EXPECT_EQ(region->wordType, vox::WT_UNSIGNED_CHAR);
    EXPECT_EQ(countOf(*region, 7), 27u);
    EXPECT_EQ(labelAt(*region, 3, 3, 3), 7);
  }
  {
    SCOPED_TRACE("a block at the window's bounds, then painted one voxel further");
    vox::Kestrane image = floatImage(12, 0.0f);
    for (unsigned z = 3; z <= 8; ++z)
      for (unsigned y = 3; y <= 8; ++y)
        for (unsigned x = 3; x <= 8; ++x) at(image, x, y, z) = (x + y + z) % 2 ? 40.0f : 60.0f;
    Owned region(growing.growBasic(image, 40, 60, 5, 5, 5, 1, 3));
    // The block's corners have 8 of 27 box voxels inside: refused, yet
    // painted by their neighbours' boxes.
    EXPECT_EQ(labelAt(*region, 3, 3, 3), 3);
    EXPECT_EQ(labelAt(*region, 2, 5, 5), 3);
    EXPECT_EQ(labelAt(*region, 1, 5, 5), 0);
    EXPECT_EQ(countOf(*region, 3) + countOf(*region, 0), region->voxelCount());
  }
  EXPECT_NE(out.text().find("RG BASIC START\n"), std::string::npos);
  EXPECT_NE(out.text().find("RG BASIC END\n"), std::string::npos);
}

TEST(RegionGrowing, GrowOnUniformImageReturnsTheDilatedCross)
{
  RegionGrowing growing;
  vox::Kestrane image = floatImage(9, 50.0f);
  CaptureStdout out;
  Owned region(growing.grow(image, 4, 4, 4, 1, 3, 5));
  EXPECT_NE(out.text().find("RG START\n"), std::string::npos);
  EXPECT_NE(out.text().find("ERROR STD COMPUTATION: 700\n"), std::string::npos);
  EXPECT_NE(out.text().find("RG END\n"), std::string::npos);
  // The 7-voxel cross dilated by the 3 x 3 x 3 box: 27 + 6 x 9 voxels.
  EXPECT_EQ(countOf(*region, 5), 81u);
  EXPECT_EQ(labelAt(*region, 6, 4, 4), 5);
  EXPECT_EQ(labelAt(*region, 6, 6, 4), 0);
}

TEST(RegionGrowing, LayersStopAboveAThousandVoxels)
{
  RegionGrowing growing;
  vox::Kestrane image = floatImage(16, 50.0f);
  vox::Kestrane region(16, 16, 16, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR);
  std::memset(region.data, 1, 1001);
  {
    CaptureStdout out;
    growing.growLayer(image, region, image, image, 1, 3, 1);
    EXPECT_EQ(out.text(), "Too Big: 1001\nRG END\n");
  }
  EXPECT_EQ(countOf(region, 1), 1001u);
  for (int i = 0; i < 1001; ++i) growing.addSeed(i % 16, (i / 16) % 16, i / 256);
  {
    CaptureStdout out;
    growing.growFromSeeds(image, region, image, image, 1, 2, 1);
    EXPECT_EQ(out.text(), "Lesion Too Big: 1001 voxels. The Region Growing was stopped\n");
  }
  EXPECT_EQ(growing.getNumberOfSeeds(), 1001);
  EXPECT_EQ(countOf(region, 1), 1001u);
  vox::Kestrane other = floatImage(8, 0.0f);
  EXPECT_THROW(growing.growLayer(image, region, other, image, 1, 3, 1), vox::Exception);
  EXPECT_THROW(growing.growFromSeeds(image, region, image, image, 1, 2, 256), vox::Exception);
}

// growAuto finds each lesion from its centre (window mean +- 3 SD of the 13
// voxels around it): the whole ball, and no voxel beyond the one-voxel shell
// that painting the radius boxes adds (Dice 0.66 to 0.72 here for radii 3
// to 5, the shell being most of the difference).
TEST(RegionGrowing, GrowAutoFindsLesions)
{
  const Flair flair;
  RegionGrowing growing;
  CaptureStdout out;
  for (const Flair::Lesion& l : flair.lesions) {
    SCOPED_TRACE(l.r);
    Owned region(growing.growAuto(flair.image, l.x, l.y, l.z, 1, 3, 2));
    EXPECT_GE(flair.dice(*region, l), 0.65);
    EXPECT_EQ(flair.missed(*region, l), 0u);
    EXPECT_EQ(flair.outside(*region, l, 2), 0u);
  }
  EXPECT_NE(out.text().find("RG AUTO START\nRG AUTO END\nRG BASIC START\n"), std::string::npos);
}

TEST(RegionGrowing, LayeredModesStayOnTheLesion)
{
  const Flair flair;
  const Flair::Lesion& l = flair.lesions[2];
  CaptureStdout out;
  RegionGrowing growing;
  Owned grown(growing.grow(flair.image, l.x, l.y, l.z, 1, 3, 4));
  EXPECT_EQ(labelAt(*grown, l.x, l.y, l.z), 4);
  EXPECT_EQ(labelAt(*grown, l.x + l.r + 3, l.y, l.z), 0);
  EXPECT_EQ(flair.outside(*grown, l, 2), 0u);

  Owned optimised(growing.growAutoGradIntenOptimise(flair.image, l.x, l.y, l.z, 1, 3, 6));
  const int seeds = growing.getNumberOfSeeds();
  EXPECT_GT(seeds, 1);
  EXPECT_EQ(labelAt(*optimised, l.x, l.y, l.z), 6);
  for (int s = 0; s < seeds; ++s)
    EXPECT_EQ(labelAt(*optimised, growing.seedsX()[s], growing.seedsY()[s], growing.seedsZ()[s]), 6);
  EXPECT_EQ(flair.outside(*optimised, l, 2), 0u);
  // Radius and multiplier are not used.
  Owned again(growing.growAutoGradIntenOptimise(flair.image, l.x, l.y, l.z, 3, 9, 6));
  EXPECT_EQ(std::memcmp(optimised->data, again->data, optimised->voxelCount()), 0);
  EXPECT_EQ(growing.getNumberOfSeeds(), seeds);
  EXPECT_NE(out.text().find("RG AUTO GRAD INTEN OPTIMISE END\n"), std::string::npos);
}

// Every mode reads the image as floats without touching it: double values
// and 32-bit integers above 2^24 stay as they were.
TEST(RegionGrowing, ModesLeaveTheInputUnchanged)
{
  vox::Kestrane doubles(12, 12, 12, vox::WT_DOUBLE, 1, VM_SCALAR);
  vox::Kestrane ints(12, 12, 12, vox::WT_SIGNED_INT, 1, VM_SCALAR);
  for (size_t i = 0; i < doubles.voxelCount(); ++i) {
    static_cast<double*>(doubles.data)[i] = 100.0 + 1e-9 * i + (i % 7);
    static_cast<int32_t*>(ints.data)[i] = (1 << 24) + 1 + int32_t(i % 5);
  }
  CaptureStdout out;
  for (vox::Kestrane* image : {&doubles, &ints}) {
    SCOPED_TRACE(image->wordType);
    const vox::Kestrane before(*image);
    RegionGrowing growing;
    Owned a(growing.growBasic(*image, 0, 1 << 30, 6, 6, 6, 1, 1));
    Owned b(growing.growAuto(*image, 6, 6, 6, 1, 3, 1));
    Owned c(growing.grow(*image, 6, 6, 6, 1, 3, 1));
    Owned d(growing.growAutoGradIntenOptimise(*image, 6, 6, 6, 1, 3, 1));
    EXPECT_EQ(image->wordType, before.wordType);
    EXPECT_EQ(std::memcmp(image->data, before.data, image->bufferBytes()), 0);
    EXPECT_EQ(countOf(*a, 1), a->voxelCount());
  }
}

// Seeds at the border are clipped to the image; seeds outside it and
// labels beyond 8 bits are refused.
TEST(RegionGrowing, BorderSeedsAreClippedAndBadArgumentsRefused)
{
  Flair flair;
  RegionGrowing growing;
  CaptureStdout out;
  for (int corner : {0, int(Flair::N) - 1}) {
    SCOPED_TRACE(corner);
    Owned a(growing.growAuto(flair.image, corner, corner, corner, 1, 3, 1));
    EXPECT_EQ(labelAt(*a, corner, corner, corner), 1);
    Owned b(growing.grow(flair.image, corner, corner, corner, 1, 3, 1));
    EXPECT_EQ(labelAt(*b, corner, corner, corner), 1);
    Owned c(growing.growAutoGradIntenOptimise(flair.image, corner, corner, corner, 1, 3, 1));
    EXPECT_EQ(labelAt(*c, corner, corner, corner), 1);
  }
  EXPECT_THROW(growing.growBasic(flair.image, 0, 10, -1, 0, 0, 1, 1), vox::Exception);
  EXPECT_THROW(growing.growAuto(flair.image, 0, Flair::N, 0, 1, 3, 1), vox::Exception);
  EXPECT_THROW(growing.grow(flair.image, 0, 0, 0, 1, 3, 300), vox::Exception);
  EXPECT_THROW(growing.growAutoGradIntenOptimise(flair.image, 0, 0, 99, 1, 3, 1), vox::Exception);
}

// On the phantom head's T2-FLAIR (a head of half size on 1 mm voxels, noise
// 3 % of white matter), growAuto from each lesion's centre voxel (radius 1,
// k 3) against the lesion's truth label (every voxel the lesion touches),
// for lesions of semi-axes 3 to 4.5 voxels.
TEST(RegionGrowing, GrowAutoMatchesThePhantomLesions)
{
  using namespace phantom;
  const Grid grid{90, 108, 90, 1.0, 1.0, 1.0};
  ExamOptions options;
  options.lesions = LesionOptions{6, 3.0, 4.5, 2};
  options.signal.noiseSigma = 30.0;
  const Exam exam = makeExam(grid, options);
  const Owned flair = toKestrane(grid, exam.images[ExamFlair], vox::WT_UNSIGNED_SHORT);
  RegionGrowing growing;
  CaptureStdout quiet;
  for (const LesionRecord& lesion : exam.lesions.table) {
    SCOPED_TRACE(lesion.label);
    const double smallest = *std::min_element(lesion.semiAxesMm.begin(), lesion.semiAxesMm.end());
    ASSERT_GE(smallest, 3 * grid.vx);
    int centre[3];
    for (int a = 0; a < 3; ++a) centre[a] = static_cast<int>(std::lround(lesion.centreMm[a] / grid.vx));
    Owned region(growing.growAuto(*flair, centre[0], centre[1], centre[2], 1, 3, 1));
    const uint8_t* r = static_cast<const uint8_t*>(region->data);
    size_t inTruth = 0, inRegion = 0, both = 0;
    for (size_t i = 0; i < grid.size(); ++i) {
      const bool t = exam.lesions.labels[i] == lesion.label;
      inTruth += t;
      inRegion += r[i] != 0;
      both += t && r[i] != 0;
    }
    EXPECT_GE(2.0 * both / (inTruth + inRegion), 0.75);
  }
}
