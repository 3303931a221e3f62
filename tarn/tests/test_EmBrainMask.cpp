/*
 * Runs the brain-masking EM end to end on synthetic heads and on tiny hand-filled images, checking
 * voxel results as well as the exact text it prints. A test builds atlases and images, constructs
 * the object under a stdout capture, usually runs the loop, and then reads posteriors, mask,
 * evolution values or trace. Drawing the sample, deriving the background prior and refusing bad
 * images all happen in the constructor, so some tests never call the loop. The sample depends on a
 * shared random seed, which the fixture pins before a test and releases afterwards.
 */
#include "tarn/EmBrainMask.h"

#include "EmPhantom.h"
#include "CaptureStdout.h"

#include "tarn/Progress.h"
#include "vox/Parallel.h"
#include "vox/Random15.h"
#include "vox/kernels/ConnectedComponents.h"
#include "vox/kernels/ConnectingElement.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

using tarn::EmBrainMask;

namespace {


// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& what)
{
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Number of 6-connected pieces of the non-zero voxels.
int pieces(const vox::Kestrane& mask)
{
  // Labelling overwrites the voxels with 16-bit component numbers, so it works on a copy and the
  // caller's mask stays usable for the Dice check.
  vox::Kestrane copy(mask);
  vox::ConnectingElement element(6, 1, 1, -1, 1, vox::WT_UNSIGNED_SHORT);
  vox::connectedComponentsOfType(&copy, vox::WT_UNSIGNED_SHORT, 1.0, &element, nullptr, nullptr);
  const uint16_t* v = static_cast<const uint16_t*>(copy.data);
  // The highest label serves as the count, which relies on labels running from 1 without gaps. A
  // mask without any non-zero voxel gives 0.
  return *std::max_element(v, v + copy.voxelCount());
}

// Seed and thread count are global settings, so both are put back after each test; otherwise a
// test's outcome could depend on which one ran before it.
struct Fixture : testing::Test {
  void SetUp() override { vox::Random15::useFixedSeed(12345u); }
  void TearDown() override
  {
    vox::Random15::useClockSeed();
    vox::setThreadCount(0);
  }
};

using EmBrainMaskTest = Fixture;

}  // namespace

TEST_F(EmBrainMaskTest, StripsTheSkullOfAPhantomHead)
{
  // The grid has 64 * 64 * 40 = 163840 voxels, the number the trace must report below.
  emtest::Phantom p = emtest::makePhantom(64, 64, 40, 0.03, 1);
  vox::Kestrane* images[] = {p.t2.get()};
  CaptureStdout capture;
  // At most 200 iterations on a sample of about one voxel in 30; a ratio above 1 is what makes the
  // loop end with a pass over all voxels.
  EmBrainMask em(p.gm.get(), p.wm.get(), p.csf.get(), images, 1, 200, 30, "", "", 1e-6);
  em.loop();
  // The caller owns the returned image, hence the unique_ptr.
  std::unique_ptr<vox::Kestrane> mask(em.getBrainMask());
  const std::string trace = capture.text();

  ASSERT_NE(nullptr, mask);
  EXPECT_EQ(vox::WT_UNSIGNED_CHAR, mask->wordType);
  EXPECT_EQ(64u, mask->xdim);
  EXPECT_EQ(40u, mask->zdim);
  EXPECT_EQ(2.0f, mask->vz);
  EXPECT_EQ(1, pieces(*mask));
  const double d = emtest::dice(*mask, *p.brain);
  EXPECT_GE(d, 0.95) << "Dice with the true brain";

  // A position of 0 means that the trace begins with this text, not merely that it contains it.
  EXPECT_EQ(0u, trace.find("Image size: 64, 64, 40\nImage voxel size: 1, 1, 2\n163840 points within the region of interest\n"));
  EXPECT_NE(std::string::npos, trace.find("EmBrainMask: initialization successful.\n"));
  EXPECT_NE(std::string::npos, trace.find("Iteration 0\n  Estimate class parameters ....\n  Estimate classification\n"));
  EXPECT_NE(std::string::npos, trace.find("  Check stop: "));
  // Both counts are the full 163840 here: the final pass classifies every voxel, not only the
  // sampled ones.
  EXPECT_NE(std::string::npos,
            trace.find("Computing final classification to full resolution...\n163840 points within the region of "
                       "interest\n163840 points within the sample\n  Estimate classification\n"));
  EXPECT_EQ(em.evolution().size(), countOf(trace, "Iteration "));
  // The object was built with ratio 30; after the final full-resolution pass it reports 1.
  EXPECT_EQ(1, em.samplingRatio());
  // Fewer values than the maximum of 200 shows that the threshold ended the loop, not the
  // iteration limit.
  EXPECT_LT(em.evolution().size(), 200u);
  EXPECT_NE(std::string::npos, trace.find("Stop condition reached: stopping loop\n"));
}

TEST_F(EmBrainMaskTest, SameBytesForAnyThreadCountAndOneSeed)
{
  emtest::Phantom p = emtest::makePhantom(48, 48, 24, 0.03, 2);
  vox::Kestrane* images[] = {p.t2.get()};
  // One entry per thread count, each holding the posterior image of every class.
  std::vector<std::vector<uint16_t>> runs[2];
  std::vector<uint8_t> masks[2];
  const int threads[2] = {1, 8};
  for (int r = 0; r < 2; ++r) {
    // Set before construction, so that the sampling and the initial posteriors also run with this
    // thread count.
    vox::setThreadCount(threads[r]);
    CaptureStdout capture;
    // With ratio 7 the result depends on which voxels are drawn, so equal bytes also need both
    // objects to start from the fixture's seed.
    EmBrainMask em(p.gm.get(), p.wm.get(), p.csf.get(), images, 1, 30, 7, "", "", 1e-6);
    em.loop();
    for (int c = 0; c < EmBrainMask::K; ++c) {
      const uint16_t* v = static_cast<const uint16_t*>(em.classification(c).data);
      runs[r].emplace_back(v, v + em.classification(c).voxelCount());
    }
    std::unique_ptr<vox::Kestrane> mask(em.getBrainMask());
    const uint8_t* m = static_cast<const uint8_t*>(mask->data);
    masks[r].assign(m, m + mask->voxelCount());
  }
  EXPECT_TRUE(runs[0] == runs[1]);
  EXPECT_TRUE(masks[0] == masks[1]);
}

TEST_F(EmBrainMaskTest, SamplingDrawsOncePerVoxelAndRatioOneTakesAll)
{
  // The sample is the serial one: voxel i is taken when 1 / r > next() / 32768,
  // one draw per voxel from the object's seed.
  emtest::Phantom p = emtest::makePhantom(40, 40, 20, 0.03, 3);
  vox::Kestrane* images[] = {p.t2.get()};
  CaptureStdout capture;
  EmBrainMask sampled(p.gm.get(), p.wm.get(), p.csf.get(), images, 1, 1, 5, "", "", 1e-6);
  vox::Random15 serial(12345u);
  size_t expected = 0;
  // With ratio 5 a draw passes when it is below 6553.6, so 0 to 6553 are taken: about a fifth, or
  // some 6400 of the 32000 voxels. The generator must advance for rejected voxels as well, or the
  // two sequences drift apart.
  for (size_t i = 0; i < 40u * 40 * 20; ++i) expected += 1.0 / 5 > serial.next() / 32768.0;
  EXPECT_EQ(expected, sampled.sampleSize());

  // Ratio 1: every voxel, one evolution value per iteration, no final pass;
  // threshold 0: every iteration runs.
  EmBrainMask all(p.gm.get(), p.wm.get(), p.csf.get(), images, 1, 6, 1, "", "", 0.0);
  EXPECT_EQ(40u * 40 * 20, all.sampleSize());
  all.loop();
  EXPECT_EQ(6u, all.evolution().size());
  const std::string trace = capture.text();
  EXPECT_EQ(std::string::npos, trace.find("Computing final classification"));
  EXPECT_EQ(std::string::npos, trace.find("Stop condition reached"));
  // One check fewer than there are iterations: six iterations print five.
  EXPECT_EQ(5u, countOf(trace, "  Check stop: "));
}

TEST_F(EmBrainMaskTest, BackgroundPriorIsWhatTheAtlasesLeave)
{
  // The background is 255 minus the atlas sum, floored at 0: 10 + 20 + 30 leaves 195. Sums above
  // 255 guard against 8-bit wrap-around, where 100 + 100 + 56 = 256 would give 255 instead of 0.
  const struct {
    uint8_t a0, a1, a2, background;
  } rows[] = {{0, 0, 0, 255}, {100, 100, 55, 0}, {100, 100, 56, 0}, {200, 200, 200, 0}, {10, 20, 30, 195}, {255, 0, 0, 0}};
  const unsigned n = sizeof rows / sizeof rows[0];
  vox::Kestrane a0(n, 1, 1, vox::WT_UNSIGNED_CHAR), a1(n, 1, 1, vox::WT_UNSIGNED_CHAR),
      a2(n, 1, 1, vox::WT_UNSIGNED_CHAR), image(n, 1, 1, vox::WT_UNSIGNED_SHORT);
  for (unsigned i = 0; i < n; ++i) {
    static_cast<uint8_t*>(a0.data)[i] = rows[i].a0;
    static_cast<uint8_t*>(a1.data)[i] = rows[i].a1;
    static_cast<uint8_t*>(a2.data)[i] = rows[i].a2;
  }
  vox::Kestrane* images[] = {&image};
  CaptureStdout capture;
  // Ratio 1 puts all the voxels in the sample, and the loop is not run, so the posteriors read
  // below are still the initial ones.
  EmBrainMask em(&a0, &a1, &a2, images, 1, 1, 1, "", "", 1e-6);
  for (unsigned i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].background, static_cast<const uint8_t*>(em.backgroundAtlas().data)[i]);
    // The initial posteriors follow the priors: a class whose atlas is 0 starts at 0.
    EXPECT_EQ(rows[i].a0 == 0, static_cast<const uint16_t*>(em.classification(0).data)[i] == 0);
  }
}

TEST_F(EmBrainMaskTest, RefusesImagesOfOtherSizesAndTypes)
{
  vox::Kestrane a(4, 4, 4, vox::WT_UNSIGNED_CHAR), b(4, 4, 4, vox::WT_UNSIGNED_CHAR);
  vox::Kestrane wide16(4, 4, 4, vox::WT_UNSIGNED_SHORT), image(4, 4, 4, vox::WT_UNSIGNED_SHORT);
  vox::Kestrane other(4, 4, 5, vox::WT_UNSIGNED_SHORT), floatImage(4, 4, 4, vox::WT_FLOAT);
  vox::Kestrane smallAtlas(4, 3, 4, vox::WT_UNSIGNED_CHAR);
  // Each row swaps in one bad image, either the third atlas or the second input, and keeps the
  // rest valid, so the expected error can come from that image alone.
  const struct {
    const char* name;
    vox::Kestrane *atlas2, *second;
    const char* className;
    const char* location;
  } rows[] = {
      {"input of another size", &b, &other, "tarn::EmBrainMask::InvalidImageSize", "EmBrainMask::initCheckImagesSize (input images)"},
      {"atlas of another size", &smallAtlas, &image, "tarn::EmBrainMask::InvalidImageSize", "EmBrainMask::initCheckImagesSize (atlas images)"},
      {"16-bit atlas", &wide16, &image, "tarn::EmBrainMask::InvalidImageType", "EmBrainMask::initCheckImageType (atlas images)"},
      {"float input", &b, &floatImage, "tarn::EmBrainMask::InvalidImageType", "EmBrainMask::initCheckImageType (input images)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vox::Kestrane* images[] = {&image, row.second};
    CaptureStdout capture;
    // Stays empty when nothing is thrown, and the comparison below then fails.
    std::string printed;
    try {
      EmBrainMask em(&a, &b, row.atlas2, images, 2, 10, 1, "", "", 1e-6);
    } catch (const vox::Exception& e) {
      std::ostringstream out;
      e.print(out);
      printed = out.str();
    }
    const bool sizeError = std::string(row.className).find("Size") != std::string::npos;
    EXPECT_EQ(std::string("Exception ") + row.className + " thrown\n  from: " + row.location + "\n" +
                  (sizeError ? "Input images, atlas and brain mask images don't share the same size\n"
                             : "Input image type must be uint16; atlas and brain mask image type must be uint8\n"),
              printed);
    const std::string trace = capture.text();
    // Construction fails after buffers exist, so the trace must show them being released.
    EXPECT_NE(std::string::npos,
              trace.find("Free atlas kestrane buffer...\nFree attempt on parameters for pure classes...\n"));
    EXPECT_EQ(std::string::npos, trace.find("initialization successful"));
  }
}

TEST_F(EmBrainMaskTest, AVoxelNoClassExplainsDoesNotStopTheConvergence)
{
  emtest::Phantom p = emtest::makePhantom(64, 64, 40, 0.03, 4);
  // A bright artefact in the white matter, where only the white-matter atlas
  // is not 0: every weighted density underflows there.
  const size_t artefact = (19 * 64 + 31) * 64 + 39;
  // The case needs a voxel that white matter alone claims. These checks stop the test if the
  // phantom's geometry ever moves away from it.
  ASSERT_EQ(255, static_cast<const uint8_t*>(p.wm->data)[artefact]);
  ASSERT_EQ(0, static_cast<const uint8_t*>(p.gm->data)[artefact]);
  ASSERT_EQ(0, static_cast<const uint8_t*>(p.csf->data)[artefact]);
  static_cast<uint16_t*>(p.t2->data)[artefact] = 65535;
  vox::Kestrane* images[] = {p.t2.get()};
  CaptureStdout capture;
  // Ratio 1 guarantees that the artefact is in the sample; a sparser one could miss it and the
  // test would prove nothing.
  EmBrainMask em(p.gm.get(), p.wm.get(), p.csf.get(), images, 1, 300, 1, "", "", 1e-6);
  em.loop();
  for (int c = 0; c < EmBrainMask::K; ++c) {
    SCOPED_TRACE(c);
    // The posteriors cannot be normalised by a density sum of 0, so the voxel must end with 0 in
    // every class.
    EXPECT_EQ(0, static_cast<const uint16_t*>(em.classification(c).data)[artefact]);
  }
  // The logarithm of a zero density is minus infinity, and a single such term would spoil the
  // whole sum and the stop test built on it.
  for (double v : em.evolution()) ASSERT_TRUE(std::isfinite(v));
  EXPECT_LT(em.evolution().size(), 300u);
  EXPECT_NE(std::string::npos, capture.text().find("Stop condition reached: stopping loop\n"));
}

TEST_F(EmBrainMaskTest, AnAtlasEmptyOnTheSampleStopsTheLoopAsSingular)
{
  emtest::Phantom p = emtest::makePhantom(24, 24, 12, 0.03, 5);
  std::memset(p.csf->data, 0, p.csf->voxelCount());  // as after a failed atlas registration
  vox::Kestrane* images[] = {p.t2.get()};
  CaptureStdout capture;
  // Construction is outside the expected throw: an empty atlas is accepted here and only the loop
  // fails, as a class without any weight has no covariance to invert.
  EmBrainMask em(p.gm.get(), p.wm.get(), p.csf.get(), images, 1, 20, 1, "", "", 1e-6);
  EXPECT_THROW(em.loop(), vox::ErrMatSingular);
}

TEST_F(EmBrainMaskTest, PulsesOncePerIterationAndTheFinalStepsLeaveNoFile)
{
  struct Counter : tarn::ProgressSink {
    int pulses = 0;
    void pulse() override { ++pulses; }
  } counter;
  emtest::Phantom p = emtest::makePhantom(24, 24, 12, 0.03, 6);
  vox::Kestrane* images[] = {p.t2.get()};
  CaptureStdout capture;
  // The two texts name files in a folder of their own; the steps write
  // nothing there nor in the working folder.
  const std::string folder = "final";
  // Clears what an earlier run in the same working folder may have left.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  // Names are sorted because directory iteration has no guaranteed order, and the two listings are
  // compared element by element.
  const auto listing = [](const std::string& where) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(where)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Taken after the folder is created, so its own name appears in both listings.
  const std::vector<std::string> before = listing(".");
  EmBrainMask em(p.gm.get(), p.wm.get(), p.csf.get(), images, 1, 4, 3, folder + "/classification.kes.gz",
                 folder + "/mask.kes.gz", 0.0);
  {
    // The sink is in place only while the loop runs. Threshold 0 makes all 4 iterations run, and
    // the final pass that ratio 3 brings must add no fifth pulse.
    tarn::ProgressScope scope(&counter);
    em.loop();
  }
  EXPECT_EQ(4, counter.pulses);
  em.writeFinalClassification();
  em.writeFinalBrainMask();
  EXPECT_TRUE(listing(folder).empty());
  EXPECT_EQ(listing("."), before);
  // Asking twice must yield two separate images with equal voxels, so building the mask may not
  // change the object's state.
  std::unique_ptr<vox::Kestrane> first(em.getBrainMask()), second(em.getBrainMask());
  // Mask voxels are one byte each, so the voxel count is also the byte count.
  EXPECT_EQ(0, std::memcmp(first->data, second->data, first->voxelCount()));
  EXPECT_EQ(std::string::npos, capture.text().find("Error EmBrainMask::"));
}
