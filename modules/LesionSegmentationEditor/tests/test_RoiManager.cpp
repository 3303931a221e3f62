// The lesion editor's ROI store on small images: entries and surface
// managers kept in step, the geometry checks that decide whether an image
// may join the open ones, the growing mode, and the per-label statistics.
#include "modules/LesionSegmentationEditor/RoiManager.h"

#include "vox/Kestrane.h"
#include "vtkVisuManagement/vtkIsosurfaceManager.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// Tests set only the voxels they need and count on the rest of a new image being zero. The result
// owns the image, so it has to outlive the calls that are handed its raw pointer.
std::unique_ptr<vox::Kestrane> makeImage(unsigned x, unsigned y, unsigned z, float vx = 1, float vy = 1,
                                         float vz = 1, vox::WORD_TYPE type = vox::WT_UNSIGNED_SHORT)
{
  auto image = std::make_unique<vox::Kestrane>(x, y, z, type, 1, VM_SCALAR, vx, vy, vz);
  return image;
}

// Gives a writable voxel of an image with one byte per voxel; on a 16-bit image the index would
// land on the wrong bytes. Nothing is range-checked. In a 10 x 10 x 1 image, (6, 6, 0) is (0 * 10
// + 6) * 10 + 6 = 66.
unsigned char& at(vox::Kestrane& image, unsigned x, unsigned y, unsigned z)
{
  return static_cast<unsigned char*>(image.data)[(static_cast<size_t>(z) * image.ydim + y) * image.xdim + x];
}

// Sends std::cout into a string for as long as the object lives, so a test can read what the code
// under test prints. Being scope-bound, it gives the stream back even when an assertion returns
// early.
class CaptureOut {
public:
  CaptureOut() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  // The destructor body runs before the members go, so std::cout stops using the buffer while it
  // still exists.
  ~CaptureOut() { std::cout.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

private:
  // Has to stay declared before old_: the initialiser of old_ already uses this buffer, and
  // members are built in declaration order.
  std::ostringstream buffer_;
  std::streambuf* old_;
};

TEST(RoiManager, AddRemoveAndReplaceKeepEntriesAndSurfacesInStep)
{
  RoiManager manager;
  manager.AddRoi(nullptr);
  EXPECT_EQ(0, manager.GetNumberOfRois());

  std::vector<std::unique_ptr<vox::Kestrane>> images;
  // The depths 2, 3 and 4 serve as identities: later checks tell by zdim alone which image an
  // entry holds.
  for (unsigned z : {2u, 3u, 4u}) images.push_back(makeImage(4, 4, z));
  for (auto& image : images) manager.AddRoi(image.get());
  ASSERT_EQ(3, manager.GetNumberOfRois());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    RoiImage* roi = manager.GetRoi(i);
    ASSERT_NE(nullptr, roi->image());
    ASSERT_NE(nullptr, roi->labelVolume());
    EXPECT_NE(images[i].get(), roi->image()) << "the entry keeps a copy";
    EXPECT_EQ(vox::WT_UNSIGNED_CHAR, roi->labelVolume()->wordType);
    EXPECT_EQ(images[i]->zdim, roi->labelVolume()->zdim);
    for (size_t v = 0; v < roi->labelVolume()->voxelCount(); ++v)
      EXPECT_EQ(0, static_cast<unsigned char*>(roi->labelVolume()->data)[v]);
    EXPECT_EQ(0, manager.GetIsosurfaceManager(i)->GetVisibility());
  }

  // Kept from before the removal, so the test can prove that the same manager objects move down
  // with their entries rather than being made anew.
  vtkIsosurfaceManager* surfaces1 = manager.GetIsosurfaceManager(1);
  vtkIsosurfaceManager* surfaces2 = manager.GetIsosurfaceManager(2);
  // The nearest invalid indices on both sides: -1, and 3, which equals the count. Both calls must
  // leave the number of entries as it was.
  for (int outside : {-1, 3}) {
    SCOPED_TRACE(outside);
    manager.RemoveRoi(outside);
    manager.ReplaceRoi(outside, images[0].get());
    EXPECT_EQ(3, manager.GetNumberOfRois());
  }
  // Entries close the gap: the images of depth 3 and 4 move from indices 1 and 2 to 0 and 1, and
  // their surface managers with them.
  manager.RemoveRoi(0);
  ASSERT_EQ(2, manager.GetNumberOfRois());
  EXPECT_EQ(3u, manager.GetRoi(0)->image()->zdim);
  EXPECT_EQ(4u, manager.GetRoi(1)->image()->zdim);
  EXPECT_EQ(surfaces1, manager.GetIsosurfaceManager(0));
  EXPECT_EQ(surfaces2, manager.GetIsosurfaceManager(1));

  // Replacing starts the entry over with an empty label image and a new
  // hidden surface manager; a null image changes nothing.
  at(*manager.GetRoi(1)->labelVolume(), 1, 1, 1) = 2;
  // The label just set and this visibility both differ from the starting state, so the replacement
  // below can be seen to reset them.
  manager.GetIsosurfaceManager(1)->SetVisibility(1);
  manager.ReplaceRoi(1, nullptr);
  EXPECT_EQ(2, at(*manager.GetRoi(1)->labelVolume(), 1, 1, 1));
  // The depth goes from 4 to 2. Voxel (1, 1, 1) exists in both sizes, so the label check after
  // this stays inside the new volume.
  manager.ReplaceRoi(1, images[0].get());
  EXPECT_EQ(2u, manager.GetRoi(1)->image()->zdim);
  EXPECT_EQ(0, at(*manager.GetRoi(1)->labelVolume(), 1, 1, 1));
  EXPECT_EQ(0, manager.GetIsosurfaceManager(1)->GetVisibility());
  EXPECT_EQ(2, manager.GetNumberOfRois());
  manager.Clear();
  EXPECT_EQ(0, manager.GetNumberOfRois());
}

// The first mask is {1, 1, 0} and the second {0, 2, 0}, giving {1, 2, 0}: a nonzero mask voxel
// overwrites the label, a zero one leaves it alone.
TEST(RoiManager, MergeKeepsLabelsWhereTheMaskIsZero)
{
  RoiManager manager;
  auto image = makeImage(3, 1, 1);
  manager.AddRoi(image.get());
  auto first = makeImage(3, 1, 1, 1, 1, 1, vox::WT_UNSIGNED_CHAR);
  at(*first, 0, 0, 0) = 1;
  at(*first, 1, 0, 0) = 1;
  manager.MergeIntoRoi(0, *first);
  auto second = makeImage(3, 1, 1, 1, 1, 1, vox::WT_UNSIGNED_CHAR);
  at(*second, 1, 0, 0) = 2;
  manager.MergeIntoRoi(0, *second);
  vox::Kestrane& labels = *manager.GetRoi(0)->labelVolume();
  EXPECT_EQ(1, at(labels, 0, 0, 0));
  EXPECT_EQ(2, at(labels, 1, 0, 0));
  EXPECT_EQ(0, at(labels, 2, 0, 0));
}

TEST(RoiManager, GeometryChecksAcceptOnlyTheReference)
{
  struct Row {
    const char* name;
    // The open images' size; all zeros stand for no reference yet, and then whatever size comes is
    // accepted.
    int rx, ry, rz;
    unsigned x, y, z;
    bool accepted;
  };
  const Row sizes[] = {
      {"same", 256, 256, 20, 256, 256, 20, true},
      {"one slice more", 256, 256, 20, 256, 256, 21, false},
      {"other width", 256, 256, 20, 255, 256, 20, false},
      {"no reference", 0, 0, 0, 17, 3, 21, true},
  };
  for (const Row& row : sizes) {
    SCOPED_TRACE(row.name);
    auto image = makeImage(row.x, row.y, row.z);
    // Made anew for each row, so the text searched below comes from this row's check alone. The OK
    // message must appear exactly when the check returns true.
    CaptureOut out;
    EXPECT_EQ(row.accepted, RoiManager::CheckImageSize(*image, row.rx, row.ry, row.rz));
    EXPECT_EQ(row.accepted, out.text().find("Imagesize OK") != std::string::npos);
  }

  struct VoxelRow {
    const char* name;
    float reference[3];
    float image[3];
    bool accepted;
  };
  // The rows bracket the tolerance: a difference of 0.00005 passes and 0.0002 does not. The
  // deviations sit on y, z and x in turn, so a check that skipped an axis would fail a row.
  const VoxelRow voxels[] = {
      {"equal", {0.9f, 0.9f, 3.0f}, {0.9f, 0.9f, 3.0f}, true},
      {"0.00005 off", {0.9f, 0.9f, 3.0f}, {0.9f, 0.90005f, 3.0f}, true},
      {"0.0002 off", {0.9f, 0.9f, 3.0f}, {0.9f, 0.9f, 3.0002f}, false},
      {"0.001 off", {0.9f, 0.9f, 3.0f}, {0.901f, 0.9f, 3.0f}, false},
      {"no reference", {0, 0, 0}, {0.3f, 7.0f, 2.0f}, true},
  };
  for (const VoxelRow& row : voxels) {
    SCOPED_TRACE(row.name);
    auto image = makeImage(2, 2, 2, row.image[0], row.image[1], row.image[2]);
    CaptureOut out;
    EXPECT_EQ(row.accepted,
              RoiManager::CheckVoxelSize(*image, row.reference[0], row.reference[1], row.reference[2]));
    EXPECT_EQ(row.accepted, out.text().find("ImageVoxelsize OK") != std::string::npos);
  }
}

TEST(RoiManager, GrowingModeChoosesTheMethod)
{
  struct Row {
    int mode;
    const char* trace;
  };
  // Each mode is recognised by the first line it prints. Mode 5 is no mode of its own and must
  // take the same route as 0.
  const Row rows[] = {{1, "RG START"},
                      {2, "RG AUTO GRAD INTEN OPTIMISE START"},
                      {0, "RG AUTO START"},
                      {5, "RG AUTO START"}};
  auto image = makeImage(12, 12, 5, 1, 1, 1, vox::WT_UNSIGNED_SHORT);
  auto* voxels = static_cast<unsigned short*>(image->data);
  // A block of 5 x 5 x 3 voxels at 400 (x and y from 3 to 7, z from 1 to 3) on a zero background;
  // the seed (5, 5, 2) is its centre.
  for (unsigned z = 1; z < 4; ++z)
    for (unsigned y = 3; y < 8; ++y)
      for (unsigned x = 3; x < 8; ++x) voxels[(z * 12 + y) * 12 + x] = 400;
  RoiManager manager;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    std::unique_ptr<vox::Kestrane> grown;
    std::string text;
    {
      CaptureOut out;
      // GrowRegion hands over a raw pointer that the caller owns, hence the reset into a
      // unique_ptr.
      grown.reset(manager.GrowRegion(*image, 5, 5, 2, 3, row.mode));
      text = out.text();
    }
    // Keeps the first line only, as a method may print more. Without a newline, find returns npos
    // and substr takes the whole text.
    const std::string start = text.substr(0, text.find('\n'));
    EXPECT_EQ(row.trace, start);
    ASSERT_NE(nullptr, grown);
    EXPECT_EQ(image->xdim, grown->xdim);
    EXPECT_EQ(image->zdim, grown->zdim);
  }
}

TEST(RoiManager, StatisticsCountLesionsAndVolumesPerLabel)
{
  // 10 x 10 x 1 voxels of 0.5 x 0.5 x 2 mm: label 1 as two blobs of 5
  // voxels in all, label 3 as one blob of 4.
  auto image = makeImage(10, 10, 1, 0.5f, 0.5f, 2.0f);
  RoiManager manager;
  manager.AddRoi(image.get());
  // With no label set, the list is just the two zeros, with no pairs after them.
  EXPECT_EQ((std::vector<int>{0, 0}), manager.ComputeStatistics(0));

  auto labels = makeImage(10, 10, 1, 0.5f, 0.5f, 2.0f, vox::WT_UNSIGNED_CHAR);
  // This run in row 0 and the pair in row 6 are far apart, so label 1 counts as two lesions.
  for (unsigned x : {0u, 1u, 2u}) at(*labels, x, 0, 0) = 1;
  for (unsigned x : {6u, 7u}) at(*labels, x, 6, 0) = 1;
  for (unsigned x : {3u, 4u}) {
    at(*labels, x, 3, 0) = 3;
    at(*labels, x, 4, 0) = 3;
  }
  manager.MergeIntoRoi(0, *labels);
  // The head says 3 labels with 2 values each; then come lesion count and volume per label. A
  // voxel is 0.5 * 0.5 * 2 = 0.5 mm3, so label 1 has 2 lesions and 5 * 0.5 = 2.5, reported as 2.
  // The unused label 2 still takes its place as 0, 0, and label 3 has 1 lesion of 4 * 0.5 = 2.
  const std::vector<int> expected{3, 2, 2, 2, 0, 0, 1, 2};
  EXPECT_EQ(expected, manager.ComputeStatistics(0));
  ASSERT_NE(nullptr, manager.GetStatistics());
  // A second computation starts from a new statistics object.
  EXPECT_EQ(expected, manager.ComputeStatistics(0));
}

}  // namespace
