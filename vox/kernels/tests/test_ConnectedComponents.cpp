/*
 * Checks connected component extraction against a separate, simple labelling and against small
 * cases worked out by hand. In the random tests a 0/1 mask goes two ways: referenceLabels and
 * expectedResult give the values the rules demand, while label runs the real entry point on an
 * image of the same mask, and the two lists must be equal. The remaining tests cover result values
 * and types, slice connectivities, seeds, the text of failures and the diagnostic output. Settings
 * travel in a ConnectingElement, whose table size and label word type several tests override after
 * construction to force overflows or refusals.
 */
#include "vox/kernels/ConnectedComponents.h"

#include "vox/kernels/ComponentLabelling.h"
#include "vox/kernels/Threshold.h"

#include "KernelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <random>

using namespace vox;
using kerneltest::elementsOf;
using kerneltest::imageOf;
using kerneltest::printedAs;
using kerneltest::printedBy;
using kerneltest::valuesOf;
using kerneltest::voxelOf;

namespace {

// Compared character by character with the printed exception, including the line break inside the
// signature.
const char* const kLocation =
    "connectedComponents(Kestrane *kes, Kestrane::WORD_TYPE, Voxel *, Voxel *,\n"
    " ConnectingElement *, Voxel *, Voxel *)";
const char* const kFailure = "Error while extracting connected components";

struct Dims {
  unsigned x, y, z;
};

// Independent labelling: breadth-first flood fill with the symmetric
// neighbourhood of each connectivity; components numbered in the scan
// order of their first voxel.
std::vector<int> neighbourhood(int connectivity, std::vector<std::array<int, 3>>& out)
{
  // The offsets are delivered through out, which is cleared first so that a reused vector keeps
  // nothing from an earlier connectivity.
  out.clear();
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // n is the number of steps along the axes: 1 for a shared face, 2 for an edge, 3 for a
        // corner. Connectivity 10, for instance, takes the 8 neighbours in the slice plus the
        // voxels directly above and below.
        const int n = std::abs(dx) + std::abs(dy) + std::abs(dz);
        if (n == 0) continue;
        bool in = false;
        switch (connectivity) {
          case 4: in = dz == 0 && n == 1; break;
          case 6: in = n == 1; break;
          case 8: in = dz == 0; break;
          case 10: in = dz == 0 || n == 1; break;
          case 18: in = n <= 2; break;
          default: in = true; break;
        }
        if (in) out.push_back({dx, dy, dz});
      }
  return {};
}

std::vector<int> referenceLabels(const std::vector<uint8_t>& mask, Dims d, int connectivity)
{
  std::vector<std::array<int, 3>> offsets;
  neighbourhood(connectivity, offsets);
  // 0 means background or not yet reached, so real labels start at 1.
  std::vector<int> labels(mask.size(), 0);
  int next = 0;
  for (size_t start = 0; start < mask.size(); ++start) {
    if (!mask[start] || labels[start]) continue;
    // A voxel is labelled when it enters the queue, not when it leaves, so it is queued only once
    // even if several neighbours reach it.
    labels[start] = ++next;
    std::deque<size_t> queue{start};
    while (!queue.empty()) {
      const size_t i = queue.front();
      queue.pop_front();
      // Undoes the storage order, x fastest, then y, then z. In a 9x7x6 volume index 75 gives x =
      // 3, y = 1, z = 1, since 75 = 63 + 9 + 3.
      const int x = int(i % d.x), y = int(i / d.x % d.y), z = int(i / (size_t(d.x) * d.y));
      for (const auto& o : offsets) {
        const int nx = x + o[0], ny = y + o[1], nz = z + o[2];
        // Must come before the index is formed: an x of -1 would otherwise land on the last voxel
        // of the row before and join components that do not touch.
        if (nx < 0 || ny < 0 || nz < 0 || nx >= int(d.x) || ny >= int(d.y) || nz >= int(d.z)) continue;
        const size_t j = (size_t(nz) * d.y + ny) * d.x + nx;
        if (mask[j] && !labels[j]) {
          labels[j] = next;
          queue.push_back(j);
        }
      }
    }
  }
  return labels;
}

// The result the rules give: components of at least minimumSize voxels,
// at most maximumComponents of them (largest first, the first in scan
// order among equal sizes), as labels or as 0/1.
std::vector<double> expectedResult(const std::vector<int>& labels, int minimumSize,
                                   int maximumComponents, bool labelOutput)
{
  // referenceLabels numbers without gaps, so the highest label is also the number of components.
  // The empty test is needed because max_element has nothing to point at in an empty list.
  const int count = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end());
  // Entry 0 counts the background and takes no part in the selection, which starts at label 1.
  std::vector<int> size(count + 1, 0);
  for (int l : labels) ++size[l];
  std::vector<int> valid;
  for (int l = 1; l <= count; ++l)
    if (size[l] >= minimumSize) valid.push_back(l);
  std::vector<int> final(count + 1, 0);
  if (maximumComponents > 0) {
    // The sort has to be stable: with sizes 2, 5, 5 and a limit of 2, components 2 and 3 are kept
    // in that order and become labels 1 and 2. So with a limit the labels rank by size, not by
    // position.
    std::stable_sort(valid.begin(), valid.end(), [&](int a, int b) { return size[a] > size[b]; });
    if (valid.size() > size_t(maximumComponents)) valid.resize(maximumComponents);
  }
  // Components left out keep 0 in final and so turn into background.
  for (size_t k = 0; k < valid.size(); ++k) final[valid[k]] = labelOutput ? int(k) + 1 : 1;
  if (labelOutput && maximumComponents <= 0) {  // scan order
    int next = 0;
    for (int l = 1; l <= count; ++l)
      if (final[l]) final[l] = ++next;
  }
  std::vector<double> result;
  for (int l : labels) result.push_back(l ? final[l] : 0);
  return result;
}

std::vector<uint8_t> randomMask(Dims d, double density, unsigned seed)
{
  // Seeding the generator explicitly makes a failing mask repeatable from the seed.
  std::mt19937 gen(seed);
  std::bernoulli_distribution in(density);
  std::vector<uint8_t> mask(size_t(d.x) * d.y * d.z);
  for (auto& m : mask) m = in(gen) ? 1 : 0;
  return mask;
}

// Runs the entry on a 0/1 unsigned char mask with lower bound 1, the
// result in unsigned short with foreground 1.
std::vector<double> label(const std::vector<uint8_t>& mask, Dims d, ConnectingElement& element,
                          WORD_TYPE type = WT_UNSIGNED_SHORT)
{
  // imageOf copies the mask, so the caller can run the same mask again although the entry works in
  // place.
  auto image = imageOf(WT_UNSIGNED_CHAR, mask, d.x, d.y, d.z);
  // Background 0 and foreground 1 make a binary result directly comparable with the 0/1 list of
  // expectedResult.
  auto low = voxelOf(WT_UNSIGNED_CHAR, 1), background = voxelOf(type, 0),
       foreground = voxelOf(type, 1);
  connectedComponents(image.get(), type, low.get(), nullptr, &element, background.get(),
                      foreground.get());
  EXPECT_EQ(type, image->wordType);
  return valuesOf(*image);
}

const int kConnectivities[] = {4, 6, 8, 10, 18, 26};

}  // namespace

TEST(ConnectingElement, ConstructorAndConnectivity)
{
  // 7 is not a supported connectivity and becomes 26, as 12 does below. A float result type does
  // not give float labels: the working type is unsigned short with a table of 65536 entries.
  ConnectingElement e(7, 10, 2, 3, 1, WT_FLOAT);
  EXPECT_EQ(26, e.connectivity);
  EXPECT_EQ(10, e.minimumSize);
  EXPECT_EQ(2, e.minimumMarkedCount);
  EXPECT_EQ(3, e.maximumComponents);
  EXPECT_EQ(1, e.labelOutput);
  EXPECT_EQ(WT_UNSIGNED_SHORT, e.labelWordType);
  EXPECT_EQ(65536, e.labelTableSize);
  EXPECT_EQ(0u, e.seedCount);
  EXPECT_EQ(nullptr, e.seeds);
  for (int c : kConnectivities) {
    e.setConnectivity(c);
    EXPECT_EQ(c, e.connectivity);
  }
  e.setConnectivity(12);
  EXPECT_EQ(26, e.connectivity);
}

// Random masks against the flood fill, for every connectivity, label and
// binary results, size and count selections, every working word type and
// tables small enough to overflow many times.
TEST(ConnectedComponents, MatchesAFloodFill)
{
  struct Selection {
    int minimumSize, maximumComponents, labelOutput, tableSize;
    WORD_TYPE labelWordType;
  };
  // Small tables such as 5, 8 or 40 entries are paired with binary output only. Label output gets
  // at least 256 entries, because a table that fills with open labels is refused, as the Failures
  // test shows.
  const Selection selections[] = {
      {1, -1, 1, 65536, WT_UNSIGNED_SHORT}, {1, -1, 1, 256, WT_UNSIGNED_CHAR},
      {3, -1, 1, 1 << 20, WT_UNSIGNED_INT}, {1, 3, 1, 65536, WT_UNSIGNED_SHORT},
      {1, 1, 1, 65536, WT_UNSIGNED_SHORT},  {2, -1, 0, 65536, WT_UNSIGNED_SHORT},
      {1, -1, 0, 40, WT_UNSIGNED_SHORT},    {3, -1, 0, 40, WT_UNSIGNED_CHAR},
      {1, 1, 0, 5, WT_UNSIGNED_SHORT},      {2, 4, 0, 8, WT_UNSIGNED_INT},
      {1, 2, 1, 65536, WT_UNSIGNED_CHAR},
  };
  // Besides a full volume, the sizes include a single slice, a width of 1 and a height of 1, where
  // many neighbours fall outside the image.
  const Dims dims[] = {{9, 7, 6}, {12, 5, 1}, {1, 9, 4}, {6, 1, 5}};
  unsigned seed = 1;
  for (Dims d : dims)
    for (double density : {0.3, 0.55})
      for (int connectivity : kConnectivities) {
        // The seed advances with each mask, so every combination of size, density and connectivity
        // has its own, while all selections below share one mask and one reference.
        const std::vector<uint8_t> mask = randomMask(d, density, seed++);
        const std::vector<int> reference = referenceLabels(mask, d, connectivity);
        for (const Selection& s : selections) {
          SCOPED_TRACE(testing::Message() << d.x << "x" << d.y << "x" << d.z << " density "
                                          << density << " connectivity " << connectivity
                                          << " min " << s.minimumSize << " max "
                                          << s.maximumComponents << " labels " << s.labelOutput
                                          << " table " << s.tableSize);
          // An unsigned char holds labels up to 255 only, so label output in that working type is
          // compared only for masks of at most 200 components.
          if (s.labelOutput && s.labelWordType == WT_UNSIGNED_CHAR &&
              *std::max_element(reference.begin(), reference.end()) > 200)
            continue;
          ConnectingElement element(connectivity, s.minimumSize, 1, s.maximumComponents,
                                    s.labelOutput, WT_UNSIGNED_SHORT);
          // Set after construction, because the constructor chooses a table size and label type of
          // its own.
          element.labelTableSize = s.tableSize;
          element.labelWordType = s.labelWordType;
          EXPECT_EQ(expectedResult(reference, s.minimumSize, s.maximumComponents, s.labelOutput != 0),
                    label(mask, d, element));
        }
      }
}

// A full table in binary mode with a limit keeps the closed components
// apart: the largest is one component, not the union of every closed one.
TEST(ConnectedComponents, LargestAfterOverflowInBinaryMode)
{
  const Dims d{5, 20, 1};
  std::vector<uint8_t> mask(100, 0);
  // Both ends are included, so (0, 1) sets two voxels. The 5 is the row width d.x.
  auto fillRow = [&](unsigned y, unsigned x0, unsigned x1) {
    for (unsigned x = x0; x <= x1; ++x) mask[y * 5 + x] = 1;
  };
  // Pairs of components in rows 0, 3, 6, ...; the largest (5 voxels) in row 12.
  for (unsigned y = 0; y < 20; y += 3) {
    fillRow(y, 0, 1);
    fillRow(y, 3, 4);
  }
  // Also fills x = 2, which joins the two pairs of this row into one component of 5.
  fillRow(12, 0, 4);
  // With limit 1 only row 12 may remain. The eight pairs in rows 0 to 9 have 16 voxels together,
  // so if they were merged they would wrongly beat its 5. With limit 2 the first pair in scan
  // order is kept as well.
  for (int limit : {1, 2}) {
    SCOPED_TRACE(limit);
    ConnectingElement element(8, 1, 1, limit, 0, WT_UNSIGNED_SHORT);
    element.labelTableSize = 4;
    EXPECT_EQ(expectedResult(referenceLabels(mask, d, 8), 1, limit, false), label(mask, d, element));
  }
}

// Far more components than an 8-bit table holds: the N largest are still
// found, closed components beyond them being dropped on the way.
TEST(ConnectedComponents, LargestAmongMoreComponentsThanTheTable)
{
  const Dims d{48, 90, 1};
  std::vector<uint8_t> mask(size_t(d.x) * d.y, 0);
  int blob = 0;
  for (unsigned y = 0; y < d.y; y += 3)
    for (unsigned x = 0; x + 8 < d.x; ++x, ++blob) {
      // Sizes run 1, 2, 3, 4 in turn, except for blob 250, the only one of 7. The largest
      // therefore appears late, after many others have closed.
      const int size = blob == 250 ? 7 : 1 + blob % 4;
      // The inner loop moves x past the blob, and the outer ++x then skips one empty voxel. With
      // two empty rows between used rows, no two blobs touch even diagonally. The limit x + 8 < 48
      // leaves room for 7 voxels.
      for (int k = 0; k < size; ++k) mask[y * d.x + x++] = 1;
    }
  const std::vector<int> reference = referenceLabels(mask, d, 26);
  // Guards the setup: with fewer components than the 256 table entries the test would not exercise
  // the overflow at all.
  ASSERT_GT(*std::max_element(reference.begin(), reference.end()), 300);
  // With limit 3 the 7 is joined by the first two blobs of size 4, which lie in the top rows, so
  // early components must survive all later clean-ups.
  for (int limit : {1, 3}) {
    SCOPED_TRACE(limit);
    ConnectingElement element(26, 1, 1, limit, 0, WT_UNSIGNED_CHAR);
    element.labelWordType = WT_UNSIGNED_CHAR;
    element.labelTableSize = 256;
    EXPECT_EQ(expectedResult(reference, 1, limit, false), label(mask, d, element));
  }
}

TEST(ConnectedComponents, ResultValuesAndTypes)
{
  // Three components along x: voxel 0, voxels 2 and 3, and voxel 6. The blocks below all start
  // from this mask.
  const std::vector<uint8_t> mask = {5, 0, 5, 5, 0, 0, 9};
  // No voxel within the bounds: the background value everywhere.
  {
    auto image = imageOf(WT_UNSIGNED_CHAR, mask, 7);
    // The largest element is 9, so a lower bound of 10 selects nothing.
    auto low = voxelOf(WT_UNSIGNED_CHAR, 10), background = voxelOf(WT_FLOAT, 7);
    connectedComponents(image.get(), WT_FLOAT, low.get(), nullptr, nullptr, background.get(),
                        nullptr);
    EXPECT_EQ(std::vector<double>(7, 7.0), valuesOf(*image));
  }
  // Default values: 0 and the highest of the result type; an upper bound.
  {
    auto image = imageOf(WT_UNSIGNED_CHAR, mask, 7);
    // The upper bound 6 drops the 9, so the last voxel becomes background. 32767 is the highest
    // signed short.
    auto low = voxelOf(WT_UNSIGNED_CHAR, 1), high = voxelOf(WT_UNSIGNED_CHAR, 6);
    connectedComponents(image.get(), WT_SIGNED_SHORT, low.get(), high.get(), nullptr, nullptr,
                        nullptr);
    EXPECT_EQ((std::vector<double>{32767, 0, 32767, 32767, 0, 0, 0}), valuesOf(*image));
  }
  // A foreground below 1 is still the result's foreground.
  {
    auto image = imageOf(WT_UNSIGNED_CHAR, mask, 7);
    // 0.5 would be lost if the result passed through an integer type on its way to float.
    auto background = voxelOf(WT_FLOAT, -1), foreground = voxelOf(WT_FLOAT, 0.5);
    connectedComponentsOfType(image.get(), WT_FLOAT, 1.0, nullptr, background.get(),
                              foreground.get());
    EXPECT_EQ((std::vector<double>{0.5, -1, 0.5, 0.5, -1, -1, 0.5}), valuesOf(*image));
  }
  // Label output neither 0 nor 1 labels, then binarises.
  {
    auto image = imageOf(WT_UNSIGNED_CHAR, mask, 7);
    // Minimum size 2 leaves only voxels 2 and 3. They get the foreground value 3, not their label
    // 1.
    ConnectingElement element(26, 2, 1, -1, 2, WT_UNSIGNED_CHAR);
    auto foreground = voxelOf(WT_UNSIGNED_CHAR, 3);
    connectedComponentsKeepType(image.get(), 1.0, &element, nullptr, foreground.get());
    EXPECT_EQ((std::vector<double>{0, 0, 3, 3, 0, 0, 0}), valuesOf(*image));
  }
  // Labels in a float image.
  {
    auto image = imageOf(WT_UNSIGNED_CHAR, mask, 7);
    ConnectingElement element(26, 1, 1, -1, 1, WT_FLOAT);
    connectedComponentsOfType(image.get(), WT_FLOAT, 1.0, &element, nullptr, nullptr);
    EXPECT_EQ((std::vector<double>{1, 0, 2, 2, 0, 0, 3}), valuesOf(*image));
    EXPECT_EQ(WT_FLOAT, image->wordType);
  }
}

// Connectivities 4 and 8 stay within slices; a single slice uses the
// in-slice neighbourhood (26 joins diagonal neighbours, 6 does not).
TEST(ConnectedComponents, SliceConnectivities)
{
  const std::vector<uint8_t> column = {1, 1};  // (0,0,0) and (0,0,1)
  for (int c : {4, 8}) {
    // Two slices of one voxel each: the voxels touch only along z, so each stays a component of
    // its own.
    ConnectingElement element(c, 1, 1, -1, 1, WT_UNSIGNED_SHORT);
    EXPECT_EQ((std::vector<double>{1, 2}), label(column, {1, 1, 2}, element));
  }
  const std::vector<uint8_t> diagonal = {1, 0, 0, 1};
  ConnectingElement six(6, 1, 1, -1, 1, WT_UNSIGNED_SHORT), all(26, 1, 1, -1, 1, WT_UNSIGNED_SHORT);
  EXPECT_EQ((std::vector<double>{1, 0, 0, 2}), label(diagonal, {2, 2, 1}, six));
  EXPECT_EQ((std::vector<double>{1, 0, 0, 1}), label(diagonal, {2, 2, 1}, all));
}

TEST(ConnectedComponents, Seeds)
{
  // Three components in a 6x1x3 volume: columns x = 0, x = 2..3 and x = 5.
  const Dims d{6, 1, 3};
  // The y size is 1, so voxel (x, 0, z) has index z * 6 + x.
  std::vector<uint8_t> mask(18, 0);
  for (unsigned z = 0; z < 3; ++z) {
    mask[z * 6 + 0] = 1;
    mask[z * 6 + 2] = mask[z * 6 + 3] = 1;
    mask[z * 6 + 5] = 1;
  }
  struct Case {
    const char* name;
    std::vector<SeedPoint> seeds;
    std::vector<int> keptColumns;
  };
  // A z of -1 stands for the whole column at that x and y. The points in the "outside the image"
  // row each leave the 6x1x3 volume along one axis or side and are ignored rather than refused, so
  // nothing is kept.
  const Case cases[] = {
      {"one seed", {{3, 0, 1}}, {2, 3}},
      {"seed on background marks nothing", {{1, 0, 1}}, {}},
      {"negative z marks the column", {{5, 0, -1}}, {5}},
      {"outside the image", {{6, 0, 0}, {0, 1, 0}, {0, 0, 3}, {-1, 0, 0}}, {}},
      {"two seeds", {{0, 0, 2}, {5, 0, 0}}, {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asks for 5 marked voxels although no row needs more than one seed per component; one is
    // nevertheless enough to keep a component.
    ConnectingElement element(6, 1, 5, -1, 0, WT_UNSIGNED_SHORT);
    // The element only points at the list held by the case, which must stay alive during the call.
    element.seeds = c.seeds.data();
    element.seedCount = unsigned(c.seeds.size());
    std::vector<double> expected(18, 0);
    for (unsigned z = 0; z < 3; ++z)
      for (int x : c.keptColumns) expected[z * 6 + x] = 1;
    EXPECT_EQ(expected, label(mask, d, element));
    // The count passed as 5 reads 1 after the call, so an element reused later carries the changed
    // value.
    EXPECT_EQ(1, element.minimumMarkedCount);
  }
}

TEST(ConnectedComponents, Failures)
{
  // 300 separate voxels: labels beyond an unsigned char result are refused.
  std::vector<uint8_t> sparse(600, 0);
  // Every second voxel of a single row is set, giving 300 components that never touch.
  for (size_t i = 0; i < 600; i += 2) sparse[i] = 1;
  struct Case {
    const char* name;
    int labelOutput, tableSize;
    WORD_TYPE result;
  };
  // The first two rows fail on the result type, as 300 exceeds 255 and 127. In the third, 300
  // would fit an unsigned short, but the table has only 100 entries and all the components lie in
  // one row.
  const Case refused[] = {
      {"labels beyond the result type", 1, 65536, WT_UNSIGNED_CHAR},
      {"labels beyond a char result", 1, 65536, WT_SIGNED_CHAR},
      {"table full of open labels", 1, 100, WT_UNSIGNED_SHORT},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto image = imageOf(WT_UNSIGNED_CHAR, sparse, 600);
    ConnectingElement element(26, 1, 1, -1, c.labelOutput, c.result);
    element.labelTableSize = c.tableSize;
    auto low = voxelOf(WT_UNSIGNED_CHAR, 1);
    // The location appears twice because the exception is raised there and passes through the same
    // location again. printedBy also demands exactly vox::Exception, so a derived class would
    // fail.
    EXPECT_EQ(printedAs("vox::Exception", {kLocation, kLocation}, kFailure),
              printedBy<Exception>([&] {
                connectedComponents(image.get(), c.result, low.get(), nullptr, &element, nullptr,
                                    nullptr);
              }));
  }
  // 300 components fit an unsigned short result.
  ConnectingElement element(26, 1, 1, -1, 1, WT_UNSIGNED_SHORT);
  // Voxel 598 is the last one set and belongs to the 300th component, so its label is 300. The
  // image returned by the lambda lives until the end of the full expression, long enough for
  // valuesOf to read it.
  EXPECT_EQ(300.0, valuesOf(*[&] {
              auto image = imageOf(WT_UNSIGNED_CHAR, sparse, 600);
              connectedComponentsOfType(image.get(), WT_UNSIGNED_SHORT, 1.0, &element, nullptr,
                                        nullptr);
              return image;
            }())[598]);

  // Word types the working image cannot take.
  auto rgb = imageOf<uint8_t>(WT_RGB, {1, 2, 3}, 1, 1, 1, 3);
  VoxelRGB one(1, 1, 1);
  EXPECT_EQ(printedAs("vox::ErrTypeMismatch",
                      {"thresholdImageToBuffer( TYPE2*, Kestrane*, Kestrane::WORD_TYPE, Voxel*, "
                       "Voxel*, V2*, V2* )",
                       kLocation},
                      "Type mismatch"),
            printedBy<ErrTypeMismatch>([&] {
              connectedComponents(rgb.get(), WT_UNSIGNED_CHAR, &one, nullptr, nullptr, nullptr,
                                  nullptr);
            }));
  auto bytes = imageOf<uint8_t>(WT_UNSIGNED_CHAR, {1, 2}, 2);
  ConnectingElement seeded(26, 1, 1, -1, 0, WT_UNSIGNED_CHAR);
  const SeedPoint seed{0, 0, 0};
  seeded.seeds = &seed;
  seeded.seedCount = 1;
  // Replaces the label type chosen by the constructor with one that marking seeds does not take.
  seeded.labelWordType = WT_SIGNED_SHORT;
  EXPECT_EQ(printedAs("vox::ErrTypeMismatch",
                      {"ConnectingElement::markSeedPoints( Kestrane *, Voxel * )", kLocation},
                      "Type mismatch"),
            printedBy<ErrTypeMismatch>([&] {
              connectedComponentsKeepType(bytes.get(), 1.0, &seeded, nullptr, nullptr);
            }));
  // With no seeds the same label type is refused later, as a plain vox::Exception with the general
  // failure text instead of a type mismatch.
  seeded.seedCount = 0;
  EXPECT_EQ(printedAs("vox::Exception", {kLocation, kLocation}, kFailure), printedBy<Exception>([&] {
              connectedComponentsKeepType(bytes.get(), 1.0, &seeded, nullptr, nullptr);
            }));
}

TEST(ConnectedComponents, Diagnostics)
{
  const std::vector<uint8_t> mask = {1, 0, 1, 1, 0, 1};
  // Minimum size 2 keeps only the middle one of three components with sizes 1, 2 and 1, which is
  // where the counts 3 and 1 (out of 3) in the text come from.
  ConnectingElement element(4, 2, 1, -1, 1, WT_UNSIGNED_SHORT);
  // Verbosity is shared state outside the element; it is set back to 0 below so that later tests
  // print nothing.
  componentsVerbosity = 1;
  testing::internal::CaptureStderr();
  const std::vector<double> labels = label(mask, {6, 1, 1}, element);
  const std::string text = testing::internal::GetCapturedStderr();
  componentsVerbosity = 0;
  EXPECT_EQ((std::vector<double>{0, 0, 1, 1, 0, 0}), labels);
  EXPECT_EQ("_ForegroundConnectedComponentsExtraction: number of used labels:     3\n"
            "_ConnectedComponentsSelection: number of valid connected components:     1 (out of 3)\n",
            text);
}
