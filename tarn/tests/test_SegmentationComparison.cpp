/*
 * Checks the figures that SegmentationComparison and its factory give for a reference mask and a
 * compared one. The result list has one entry without a reference object, two with a single one
 * and nine otherwise. Fixed rows pin known figures, and figuresByVoxel recomputes them from
 * tarn::components26 for random masks. The last test takes the factory through its calls in order:
 * set the images, fill the registered one, compute the difference, compare, clear.
 */
#include "tarn/SegmentationComparison.h"

#include "tarn/Components26.h"

#include "CaptureStdout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Box {
  unsigned x0, y0, z0, x1, y1, z1;  // ends included
};

vox::Kestrane mask(std::initializer_list<Box> boxes, vox::WORD_TYPE type = vox::WT_UNSIGNED_CHAR,
                   float vx = 1.0f)
{
  // Painting goes through a byte pointer, so the volume starts as 8-bit whatever type is asked for
  // and is converted once the boxes are in.
  vox::Kestrane image(16, 12, 8, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, vx, 1.0f, 1.0f);
  uint8_t* v = static_cast<uint8_t*>(image.data);
  for (const Box& b : boxes)
    for (unsigned z = b.z0; z <= b.z1; ++z)
      for (unsigned y = b.y0; y <= b.y1; ++y)
        for (unsigned x = b.x0; x <= b.x1; ++x) v[(z * 12 + y) * 16 + x] = 200;
  image.convertType(type);
  return image;
}

// Objects of 8, 8 and 64 voxels with gaps between them, so no two join under 26-connectivity.
const Box a{0, 0, 0, 1, 1, 1}, b{5, 5, 5, 6, 6, 6}, c{10, 0, 0, 13, 3, 3};

std::vector<int32_t> compare(const vox::Kestrane& reference, const vox::Kestrane& compared)
{
  CaptureStdout quiet;
  tarn::SegmentationComparison comparison;
  comparison.compare(reference, compared);
  return comparison.results();
}

}  // namespace

TEST(SegmentationComparison, DetectionAndDelineationFigures)
{
  const struct {
    const char* name;
    vox::Kestrane reference, compared;
    // The nine figures are the reference count twice, the compared count, the objects hit on
    // either side, two detection percentages and two overlap percentages. Leaving out b hits 2 of
    // 3 reference objects, which gives 66, yet the overlap stays at 100 because voxels of missed
    // objects do not count.
    std::vector<int32_t> expected;
  } rows[] = {
      {"identical, three objects", mask({a, b, c}), mask({a, b, c}, vox::WT_FLOAT), {3, 3, 3, 3, 3, 100, 100, 100, 100}},
      {"one object half covered", mask({{0, 0, 0, 3, 0, 0}}), mask({{0, 0, 0, 1, 0, 0}}), {1, 50}},
      {"one object a third covered", mask({{0, 0, 0, 2, 0, 0}}), mask({{2, 0, 0, 2, 0, 0}}), {1, 33}},
      {"an extra compared object", mask({a, b, c}), mask({a, b, c, {0, 10, 6, 1, 11, 7}}), {3, 3, 4, 3, 3, 100, 75, 100, 100}},
      {"a missed reference object", mask({a, b, c}), mask({a, c}), {3, 3, 2, 2, 2, 66, 100, 100, 100}},
      {"half of each object", mask({a, b}), mask({{0, 0, 0, 1, 1, 0}, {5, 5, 5, 6, 6, 5}}), {2, 2, 2, 2, 2, 100, 100, 50, 100}},
      {"nothing compared", mask({a, b}), mask({}), {2, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"corner-touching blobs are one object", mask({{0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}}), mask({}), {1, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected, compare(row.reference, row.compared));
  }
}

// The figures straight from their definition, voxel by voxel, over the
// 26-connected labels of each mask.
std::vector<int32_t> figuresByVoxel(const vox::Kestrane& reference, const vox::Kestrane& compared)
{
  const size_t n = reference.voxelCount();
  // Reads voxels as bytes, so both images must be 8-bit and of the reference's size.
  auto labels = [&](const vox::Kestrane& image, uint32_t& count) {
    std::vector<uint8_t> set(n);
    for (size_t i = 0; i < n; ++i) set[i] = static_cast<const uint8_t*>(image.data)[i] != 0;
    std::vector<uint32_t> l;
    count = tarn::components26(set.data(), image.xdim, image.ydim, image.zdim, l);
    return l;
  };
  uint32_t nR = 0, nC = 0;
  const std::vector<uint32_t> r = labels(reference, nR), c = labels(compared, nC);
  // Multiplies before the integer division, which drops the fraction: 2 of 3 gives 200 / 3 = 66. A
  // zero divisor gives 0.
  auto pc = [](int64_t a, int64_t b) { return b == 0 ? 0 : static_cast<int32_t>(100 * a / b); };
  // Slot 0 stands for the background and is never set, so object numbers index directly and the
  // counts below start at the second slot.
  std::vector<uint8_t> hitR(nR + 1), hitC(nC + 1);
  int64_t both = 0, inR = 0;
  for (size_t i = 0; i < n; ++i) {
    inR += r[i] != 0;
    if (r[i] && c[i]) hitR[r[i]] = hitC[c[i]] = 1, ++both;
  }
  if (nR == 0) return {0};
  // With one object its whole voxel count is the divisor, hit or not: 1 voxel covered of 3 gives
  // 33.
  if (nR == 1) return {1, pc(both, inR)};
  int64_t matchedR = 0, matchedC = 0;
  for (size_t i = 0; i < n; ++i) {
    matchedR += r[i] && hitR[r[i]];
    matchedC += c[i] && hitC[c[i]];
  }
  const int32_t dR = static_cast<int32_t>(std::count(hitR.begin() + 1, hitR.end(), 1));
  const int32_t dC = static_cast<int32_t>(std::count(hitC.begin() + 1, hitC.end(), 1));
  return {int32_t(nR), int32_t(nR), int32_t(nC), dR, dC, pc(dR, nR), pc(dC, nC), pc(both, matchedR),
          pc(both, matchedC)};
}

TEST(SegmentationComparison, RandomMasksGiveTheFiguresOfTheirDefinition)
{
  // Sparse random voxels make many objects joined by faces, edges and
  // corners, across rows and planes, and objects touching every border.
  std::mt19937 gen(11);
  for (const double density : {0.02, 0.1, 0.25, 0.45}) {
    SCOPED_TRACE(density);
    vox::Kestrane reference(23, 17, 9, vox::WT_UNSIGNED_CHAR), compared(23, 17, 9, vox::WT_SIGNED_SHORT);
    std::bernoulli_distribution set(density);
    for (size_t i = 0; i < reference.voxelCount(); ++i) {
      static_cast<uint8_t*>(reference.data)[i] = set(gen) ? 7 : 0;
      static_cast<int16_t*>(compared.data)[i] = set(gen) ? -3 : 0;
    }
    // figuresByVoxel reads bytes, so it gets an 8-bit mask of the same set voxels, while compare
    // is given the 16-bit image, where -3 has to count as set.
    vox::Kestrane compared8(23, 17, 9, vox::WT_UNSIGNED_CHAR);
    for (size_t i = 0; i < compared.voxelCount(); ++i)
      static_cast<uint8_t*>(compared8.data)[i] = static_cast<const int16_t*>(compared.data)[i] != 0;
    EXPECT_EQ(figuresByVoxel(reference, compared8), compare(reference, compared));
    EXPECT_EQ(figuresByVoxel(compared8, reference), compare(compared, reference));
  }
}

TEST(SegmentationComparison, AnEmptyReferenceAndImagesOfOtherSizes)
{
  CaptureStdout capture;
  tarn::SegmentationComparison comparison;
  comparison.compare(mask({}), mask({a}));
  EXPECT_EQ(std::vector<int32_t>({0}), comparison.results());
  EXPECT_EQ("ERROR no binary object in the image of reference\n", capture.text());
  EXPECT_THROW(comparison.compare(mask({a}), vox::Kestrane(16, 12, 7, vox::WT_UNSIGNED_CHAR)), vox::Exception);
}

TEST(LesionSegmentationComparisonFactory, RegisteredImageGeometryDifferenceAndComparison)
{
  const struct {
    float vx;
    bool shared;
  } sizes[] = {{1.0f, true}, {1.00005f, true}, {1.0002f, false}};
  // A voxel size off by 0.00005 still passes and one off by 0.0002 does not, so the tolerance lies
  // between them.
  for (const auto& row : sizes) {
    SCOPED_TRACE(row.vx);
    EXPECT_EQ(row.shared, tarnLesionSegmentationComparisonFactory::ShareSizeAndVoxelSize(
                              mask({}), mask({}, vox::WT_UNSIGNED_CHAR, row.vx)));
  }
  EXPECT_FALSE(tarnLesionSegmentationComparisonFactory::ShareSizeAndVoxelSize(
      mask({}), vox::Kestrane(16, 12, 9, vox::WT_UNSIGNED_CHAR)));

  tarnLesionSegmentationComparisonFactory factory;
  CaptureStdout capture;
  EXPECT_FALSE(factory.ComputeDiff());
  EXPECT_THROW(factory.CompareSeg(), vox::Exception);
  factory.SetIma1Ori(mask({a, b, c}));
  factory.SetIma2Ori(mask({a}));
  factory.SetIma2Reg(mask({a}, vox::WT_UNSIGNED_CHAR, 1.0002f));
  EXPECT_EQ(nullptr, factory.Ima2Reg());
  EXPECT_EQ(nullptr, factory.CreateIma2Reg(16, 12, 9, vox::WT_FLOAT, 1, VM_SCALAR, 1, 1, 1));
  // Counts the refusals printed so far: one from SetIma2Reg for the voxel size, one from
  // CreateIma2Reg for the ninth slice. Searching on from at + 1 keeps the loop from finding the
  // same match again.
  EXPECT_EQ(2u, [&] {
    const std::string t = capture.text();
    size_t n = 0;
    for (size_t at = t.find("ERROR: Ima2Reg has to share Ima1Ori size and voxel size\n"); at != std::string::npos;
         at = t.find("ERROR: Ima2Reg", at + 1))
      ++n;
    return n;
  }());

  // The module registers image 2 into the very image created here.
  vox::Kestrane* target = factory.CreateIma2Reg(16, 12, 8, vox::WT_FLOAT, 1, VM_SCALAR, 1, 1, 1);
  ASSERT_NE(nullptr, target);
  EXPECT_EQ(target, factory.Ima2Reg());
  const vox::Kestrane compared = mask({a, b}, vox::WT_FLOAT);
  // The voxels go straight into the factory's image, with no further call to hand them over.
  std::copy_n(static_cast<const float*>(compared.data), compared.voxelCount(), static_cast<float*>(target->data));

  ASSERT_TRUE(factory.ComputeDiff());
  EXPECT_EQ(vox::WT_FLOAT, factory.Ima1Ori()->wordType);
  const float* d = static_cast<const float*>(factory.Difference()->data);
  EXPECT_EQ(0.0f, d[0]);                      // inside a: both 200
  EXPECT_EQ(200.0f, d[(0 * 12 + 0) * 16 + 10]);  // inside c only

  // Two compared objects and 66 show that the registered image is the one compared: the second
  // original, which holds a alone, would give 1 and 33.
  EXPECT_EQ(std::vector<int32_t>({3, 3, 2, 2, 2, 66, 100, 100, 100}), factory.CompareSeg());
  EXPECT_NE(std::string::npos, capture.text().find("tarnLesionSegmentationComparisonFactory::CompareSeg Start\n"
                                                   "tarnLesionSegmentationComparisonFactory::CompareSeg 1\n"
                                                   "tarnLesionSegmentationComparisonFactory::CompareSeg 2\n"));
  factory.Clear();
  EXPECT_EQ(nullptr, factory.Ima1Ori());
  EXPECT_EQ(nullptr, factory.Difference());
}
