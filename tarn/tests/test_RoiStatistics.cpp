/*
 * Checks RoiStatistics and RoiImage against small label volumes built in memory. The flat result
 * begins with the highest label and holds the lesion count of label c at index 2c and its volume
 * in cubic millimetres at 2c + 1, so absent labels below the highest keep a zero pair. The random
 * test recounts both figures through the component labelling of vox, and the last test covers the
 * image copy and the label volume of RoiImage.
 */
#include "tarn/RoiStatistics.h"

#include "vox/kernels/ConnectedComponents.h"
#include "vox/kernels/ConnectingElement.h"
#include "vox/RoundHalfTowardZero.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using tarn::RoiImage;
using tarn::RoiLabelVolume;
using tarn::RoiStatistics;

namespace {

struct Box {
  unsigned x0, y0, z0, x1, y1, z1;  // ends included
  uint8_t label;
};

// Later boxes overwrite earlier ones where they overlap, and voxels in no box are expected to be
// zero.
vox::Kestrane labelVolume(unsigned nx, unsigned ny, unsigned nz, std::initializer_list<Box> boxes,
                          float vz = 1.0f)
{
  vox::Kestrane image(nx, ny, nz, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1.0f, 1.0f, vz);
  uint8_t* v = static_cast<uint8_t*>(image.data);
  for (const Box& b : boxes)
    for (unsigned z = b.z0; z <= b.z1; ++z)
      for (unsigned y = b.y0; y <= b.y1; ++y)
        for (unsigned x = b.x0; x <= b.x1; ++x) v[(z * ny + y) * nx + x] = b.label;
  return image;
}

std::vector<int32_t> statisticsOf(const vox::Kestrane& labels)
{
  RoiStatistics statistics;
  statistics.setImage(labels);
  statistics.compute();
  return statistics.results();
}

}  // namespace

TEST(RoiStatistics, CountsLesionsAndVolumesPerLabel)
{
  const struct {
    const char* name;
    vox::Kestrane labels;
    // In the first row 8 + 2 voxels of 3 cubic millimetres give label 1 two lesions and 30. The
    // second entry is 2 in the corner row as well, where a single label occurs, so it does not
    // count the labels present.
    std::vector<int32_t> expected;
  } rows[] = {
      // Two separate blobs of label 1 (8 and 2 voxels), one of label 3 (3 voxels), 1 x 1 x 3 mm.
      {"two labels, 1 x 1 x 3 mm",
       labelVolume(10, 8, 6, {{1, 1, 1, 2, 2, 2, 1}, {6, 5, 4, 7, 5, 4, 1}, {0, 7, 0, 2, 7, 0, 3}}, 3.0f),
       {3, 2, 2, 30, 0, 0, 1, 9}},
      {"blobs touching at a corner are one lesion",
       labelVolume(6, 6, 6, {{0, 0, 0, 1, 1, 1, 2}, {2, 2, 2, 3, 3, 3, 2}}), {2, 2, 0, 0, 1, 16}},
      {"labels side by side stay apart", labelVolume(6, 2, 1, {{0, 0, 0, 2, 1, 0, 1}, {3, 0, 0, 5, 1, 0, 2}}),
       {2, 2, 1, 6, 1, 6}},
      {"no label", labelVolume(4, 4, 4, {}), {0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected, statisticsOf(row.labels));
  }
}

TEST(RoiStatistics, AgreesWithTheComponentLabellingOfEachLabel)
{
  vox::Kestrane labels(24, 20, 12, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 0.5f, 0.5f, 2.0f);
  std::mt19937 gen(11);
  uint8_t* v = static_cast<uint8_t*>(labels.data);
  // The standard fixes the numbers mt19937 yields for a seed, so the pattern is the same on every
  // platform.
  for (size_t i = 0; i < labels.voxelCount(); ++i) v[i] = gen() % 9 == 0 ? static_cast<uint8_t>(1 + gen() % 5) : 0;
  const std::vector<int32_t> results = statisticsOf(labels);
  ASSERT_EQ(5, results[0]);
  for (int c = 1; c <= 5; ++c) {
    SCOPED_TRACE(c);
    vox::Kestrane one(labels);
    uint8_t* w = static_cast<uint8_t*>(one.data);
    size_t n = 0;
    for (size_t i = 0; i < one.voxelCount(); ++i) n += (w[i] = v[i] == c ? 1 : 0);
    vox::ConnectingElement element(26, 1, 1, -1, 1, vox::WT_UNSIGNED_SHORT);
    vox::connectedComponentsOfType(&one, vox::WT_UNSIGNED_SHORT, 1.0, &element, nullptr, nullptr);
    // The labelling has turned one into 16-bit component numbers, so data is fetched anew. The
    // maximum equals the number of components as long as they are numbered from 1 without gaps.
    const uint16_t* l = static_cast<const uint16_t*>(one.data);
    EXPECT_EQ(*std::max_element(l, l + one.voxelCount()), results[2 * c]);
    // A voxel is 0.5 x 0.5 x 2 = 0.5 cubic millimetres, so 7 voxels make 3.5 and the expected
    // volume is 3.
    EXPECT_EQ(RoundHalfTowardZero(n * 0.5), results[2 * c + 1]);  // halves go toward zero
  }
}

TEST(RoiStatistics, CountsMoreLesionsThanAByteHolds)
{
  vox::Kestrane labels(40, 40, 1, vox::WT_UNSIGNED_CHAR);
  uint8_t* v = static_cast<uint8_t*>(labels.data);
  // Steps of two leave a zero voxel between neighbours, diagonally too, so 20 x 20 lesions of one
  // voxel stay apart.
  for (unsigned y = 0; y < 40; y += 2)
    for (unsigned x = 0; x < 40; x += 2) v[y * 40 + x] = 7;  // 400 isolated voxels
  const std::vector<int32_t> results = statisticsOf(labels);
  ASSERT_EQ(16u, results.size());
  EXPECT_EQ(400, results[14]);
  EXPECT_EQ(400, results[15]);
}

TEST(RoiStatistics, MeasuresTheFirstImageAndAppends)
{
  RoiStatistics statistics;
  statistics.compute();  // nothing to measure yet
  EXPECT_TRUE(statistics.results().empty());
  // The argument is gone before compute runs, so the statistics cannot lean on the caller's image.
  statistics.setImage(labelVolume(4, 4, 1, {{0, 0, 0, 0, 0, 0, 2}}));
  statistics.setImage(labelVolume(4, 4, 1, {}));  // ignored
  statistics.compute();
  statistics.compute();
  EXPECT_EQ(std::vector<int32_t>({2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1}), statistics.results());
  EXPECT_EQ(2, statistics.highestLabel());
  EXPECT_EQ(0, RoiStatistics::maxLabel(labelVolume(3, 3, 3, {})));
  // A fresh object is needed, as the one above already has its image and ignores further ones.
  RoiStatistics wrongType;
  EXPECT_THROW(wrongType.setImage(vox::Kestrane(2, 2, 2, vox::WT_UNSIGNED_SHORT)), vox::Exception);
}

TEST(RoiImage, KeepsACopyAndALabelVolumeOfItsSize)
{
  vox::Kestrane image(5, 4, 3, vox::WT_SIGNED_SHORT, 1, VM_SCALAR, 0.9f, 0.9f, 3.0f);
  static_cast<int16_t*>(image.data)[0] = -7;
  RoiImage entry;
  EXPECT_EQ(nullptr, entry.labelVolume());
  entry.setImage(image);
  ASSERT_NE(nullptr, entry.image());
  EXPECT_NE(&image, entry.image());
  EXPECT_EQ(-7, static_cast<int16_t*>(entry.image()->data)[0]);
  const vox::Kestrane* labels = entry.labelVolume();
  ASSERT_NE(nullptr, labels);
  EXPECT_EQ(vox::WT_UNSIGNED_CHAR, labels->wordType);
  EXPECT_EQ(3.0f, labels->vz);
  EXPECT_EQ(0, RoiStatistics::maxLabel(*labels));

  // Writes through this reference have to show behind the labels pointer taken above, so copyFrom
  // and mergeFrom must fill the volume in place.
  RoiLabelVolume& volume = entry;
  volume.copyFrom(labelVolume(5, 4, 3, {{0, 0, 0, 1, 1, 0, 4}}));
  volume.mergeFrom(labelVolume(5, 4, 3, {{1, 1, 0, 2, 2, 0, 6}}));
  volume.mergeFrom(labelVolume(5, 4, 3, {}));  // zeros change nothing
  const uint8_t* v = static_cast<const uint8_t*>(labels->data);
  // The merged volume is zero here, so the 4 stays; voxel (1, 1, 0) lies in both boxes and takes
  // the merged 6.
  EXPECT_EQ(4, v[0]);
  EXPECT_EQ(6, v[5 + 1]);
  EXPECT_EQ(6, v[2 * 5 + 2]);

  // Another size or type is refused and the label volume kept.
  const struct {
    const char* name;
    vox::Kestrane labels;
  } refused[] = {{"smaller", vox::Kestrane(5, 4, 2, vox::WT_UNSIGNED_CHAR)},
                 {"16-bit", vox::Kestrane(5, 4, 3, vox::WT_UNSIGNED_SHORT)}};
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW(volume.copyFrom(row.labels), vox::Exception);
    EXPECT_THROW(volume.mergeFrom(row.labels), vox::Exception);
    EXPECT_EQ(4, v[0]);
  }
  volume.copyFrom(labelVolume(5, 4, 3, {}));  // zeros clear it
  EXPECT_EQ(0, RoiStatistics::maxLabel(*labels));
  entry.clear();
  EXPECT_EQ(nullptr, entry.image());
  EXPECT_EQ(nullptr, entry.labelVolume());
}
