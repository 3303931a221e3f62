// The time points of the measurement pages without a window: which dates
// are read, when the registration step's matrices onto the first date are
// shared, and which matrices a resampling trusts.
#include "vox/imagefile/ResultSources.h"
#include "StepsTestDatabase.h"

#include "tarn/Matrix4.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cmath>
#include <cstdio>

using namespace stepstest;

namespace {

using TimePoints = BrainAtrophyEvaluatorSteps::TimePoints;

const std::vector<std::string> kDates = {"20080101", "20090101", "20100101"};

std::vector<DateOptions> threeDates()
{
  std::vector<DateOptions> dates(3);
  for (size_t d = 0; d < 3; ++d) {
    dates[d].date = kDates[d];
    dates[d].seed = 10 + d;
    dates[d].noise = 1.0;  // the motion, not the noise, tells the dates apart
  }
  dates[1].motion.translationMm = {8.0, 0.0, 0.0};
  dates[2].motion.translationMm = {0.0, -8.0, 4.5};
  return dates;
}

struct TimePointsTest : ::testing::Test {
  Database db{threeDates()};
  std::string reference;

  TimePointsTest()
  {
    db.config.ExamDateFolders = kDates;
    reference = db.prefix(0) + "FST2.kes.gz";
  }
  std::string file(size_t d, const std::string& name) const { return db.prefix(d) + name; }
  TimePoints read(std::vector<std::string>* missing = nullptr)
  {
    return db.steps.ReadTimePoints(reference, [missing](const std::string& date) {
      if (missing) missing->push_back(date);
    });
  }
  // sum |a - b| / sum b over the voxels, both 16-bit.
  static double relativeDifference(const vox::Kestrane& a, const vox::Kestrane& b)
  {
    const uint16_t* va = static_cast<const uint16_t*>(a.data);
    const uint16_t* vb = static_cast<const uint16_t*>(b.data);
    double sum = 0, total = 0;
    for (size_t i = 0; i < b.voxelCount(); ++i) {
      sum += std::abs(static_cast<double>(va[i]) - vb[i]);
      total += vb[i];
    }
    return sum / total;
  }
  // The 16 values of a transformation file; none when it cannot be read.
  static std::vector<double> matrix(const std::string& name)
  {
    tarn::Matrix4 m;
    if (!m.Read(name)) return {};
    return std::vector<double>(m.get()->data, m.get()->data + 16);
  }
};

TEST_F(TimePointsTest, ADateWithoutT2IsLeftOutAndTheOthersGetAnEmptyImageOfTheReferenceGrid)
{
  std::remove(file(1, "FST2.kes.gz").c_str());
  std::vector<std::string> missing;
  CaptureStdout out;
  const TimePoints points = read(&missing);
  EXPECT_EQ(missing, std::vector<std::string>{kDates[1]});
  EXPECT_EQ(points.Dates, (std::vector<std::string>{kDates[0], kDates[2]}));
  EXPECT_EQ(points.ReferenceName, reference);
  ASSERT_EQ(db.data.TimePointImages.size(), 2u);
  ASSERT_EQ(db.data.RegisteredImages.size(), 2u);
  for (const auto& registered : db.data.RegisteredImages) {
    EXPECT_EQ(registered->wordType, vox::WT_UNSIGNED_SHORT);
    EXPECT_EQ(registered->xdim, static_cast<unsigned>(kGrid.nx));
    EXPECT_EQ(registered->zdim, static_cast<unsigned>(kGrid.nz));
    EXPECT_FLOAT_EQ(registered->vz, static_cast<float>(kGrid.vz));
    const uint16_t* v = static_cast<const uint16_t*>(registered->data);
    EXPECT_TRUE(std::all_of(v, v + registered->voxelCount(), [](uint16_t x) { return x == 0; }));
  }
  // The first time point is a complete date: its files are shared.
  EXPECT_TRUE(points.ShareT0Files);
}

// "_FST2rigT0.trsf" is the registration step's matrix onto the first date
// holding FST2, FSDP and T13D: a first time point that is not that date
// neither writes nor reads it, even when a damaged one stands there.
TEST_F(TimePointsTest, MatricesOntoTheFirstDateAreSharedOnlyWhenItIsTheFirstCompleteDate)
{
  struct Case {
    const char* name;
    bool firstComplete;
  };
  for (const Case& row : {Case{"first date complete", true}, Case{"first date without T13D", false}}) {
    SCOPED_TRACE(row.name);
    for (size_t d = 0; d < 3; ++d)
      for (const char* name : {"FST2rigREF.trsf", "FST2rigREF_image.txt", "FST2rigT0.trsf"})
        std::remove(file(d, name).c_str());
    db.data.TimePointImages.clear();
    db.data.RegisteredImages.clear();
    if (!row.firstComplete) {
      std::remove(file(0, "T13D.kes.gz").c_str());
      std::ofstream(file(1, "FST2rigT0.trsf")) << "damaged";
    }
    CaptureStdout out;
    TimePoints points = read();
    EXPECT_EQ(points.ShareT0Files, row.firstComplete);
    db.steps.RegisterTimePoints(points);
    for (size_t d = 0; d < 3; ++d) {
      SCOPED_TRACE(kDates[d]);
      EXPECT_EQ(matrix(file(d, "FST2rigREF.trsf")).size(), 16u);
      // The tag names the reference (here the first date's FST2) and the date's FST2.
      std::vector<std::string> sources = {reference};
      if (file(d, "FST2.kes.gz") != reference) sources.push_back(file(d, "FST2.kes.gz"));
      EXPECT_TRUE(imagefile::ResultSourcesCurrent(file(d, "FST2rigREF_image.txt"), sources));
    }
    if (row.firstComplete) {
      EXPECT_EQ(matrix(file(1, "FST2rigT0.trsf")).size(), 16u);
      EXPECT_EQ(matrix(file(2, "FST2rigT0.trsf")).size(), 16u);
    } else {
      EXPECT_TRUE(matrix(file(1, "FST2rigT0.trsf")).empty());  // still the damaged file
      EXPECT_FALSE(exists(file(2, "FST2rigT0.trsf")));
    }
    // Each later date, moved by its own motion, lands on the reference
    // (date 0's FST2) whichever way its matrix was made.
    const std::unique_ptr<vox::Kestrane> fst2 = readImage(reference);
    for (size_t d = 1; d < 3; ++d) {
      SCOPED_TRACE(kDates[d]);
      ASSERT_TRUE(db.steps.ResampleTimePoint(points, d));
      const std::unique_ptr<vox::Kestrane> moved = readImage(file(d, "FST2.kes.gz"));
      const double before = relativeDifference(*moved, *fst2);
      const double after = relativeDifference(*db.data.RegisteredImages[d], *fst2);
      EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
    }
  }
}

TEST_F(TimePointsTest, ResamplingTrustsOnlyAMatrixMadeForThisReference)
{
  CaptureStdout out;
  TimePoints points = read();
  db.steps.RegisterTimePoints(points);
  ASSERT_TRUE(db.steps.ResampleTimePoint(points, 0));
  // Date 0 registered onto its own FST2: the resampled image is that image.
  const std::unique_ptr<vox::Kestrane> fst2 = readImage(reference);
  const vox::Kestrane& registered = *db.data.RegisteredImages[0];
  EXPECT_EQ(registered.wordType, vox::WT_UNSIGNED_SHORT);
  EXPECT_LT(relativeDifference(registered, *fst2), 0.02);

  // A tag naming another reference, or no matrix at all: no resampling.
  std::ofstream(file(1, "FST2rigREF_image.txt"), std::ios::trunc) << "/elsewhere/FST2.kes.gz\n";
  EXPECT_FALSE(db.steps.ResampleTimePoint(points, 1));
  std::remove(file(2, "FST2rigREF.trsf").c_str());
  EXPECT_FALSE(db.steps.ResampleTimePoint(points, 2));
}

// A date's matrix onto the reference is reused only for the very images it
// was made from and only while it reads: a date whose FST2 was written again
// (Rotate, an import that replaced it), a reference written again, a matrix
// cut short and a tag of the older kind (the reference's name alone) each
// have the dates concerned registered again, and every date lands on the
// reference whichever way its matrix was made.
TEST_F(TimePointsTest, AMatrixIsReusedOnlyForTheImagesItWasMadeFrom)
{
  const auto writeHead = [](const std::string& name, const phantom::RigidMotion& motion) {
    phantom::ExamOptions exam;
    exam.withLesions = false;
    exam.motion = motion;
    exam.signal.noiseSigma = 1.0;
    exam.signal.seed = 99;
    phantom::toKestrane(kGrid, phantom::makeExam(kGrid, exam).images[phantom::ExamT2], vox::WT_UNSIGNED_SHORT)
        ->write(name.c_str());
  };
  reference = db.root + "reference_T2.kes.gz";
  writeHead(reference, {});
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<size_t> registeredAgain;
  };
  const Case cases[] = {
      {"first load", [] {}, {0, 1, 2}},
      {"nothing changed", [] {}, {}},
      {"date's FST2 written again",
       [&] { writeHead(file(1, "FST2.kes.gz"), {{0, 0, 0}, {-8.0, 0.0, 0.0}}); }, {1}},
      {"reference written again", [&] { writeHead(reference, {{0, 0, 0}, {0.0, 8.0, 0.0}}); }, {0, 1, 2}},
      {"matrix cut short",
       [&] { std::filesystem::resize_file(file(2, "FST2rigREF.trsf"), 40); }, {2}},
      {"tag of the older kind",
       [&] { std::ofstream(file(1, "FST2rigREF_image.txt"), std::ios::trunc) << reference << "\n"; }, {1}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    row.change();
    // A matrix put in place again comes through a rename: another inode.
    const auto inode = [&](size_t d) {
      struct stat info {};
      return ::stat(file(d, "FST2rigREF.trsf").c_str(), &info) == 0 ? static_cast<long long>(info.st_ino) : -1;
    };
    std::vector<long long> before;
    for (size_t d = 0; d < 3; ++d) before.push_back(inode(d));
    db.data.TimePointImages.clear();
    db.data.RegisteredImages.clear();
    CaptureStdout out;
    TimePoints points = read();
    db.steps.RegisterTimePoints(points);
    std::vector<size_t> again;
    for (size_t d = 0; d < 3; ++d)
      if (inode(d) != before[d]) again.push_back(d);
    EXPECT_EQ(again, row.registeredAgain);
    const std::unique_ptr<vox::Kestrane> target = readImage(reference);
    for (size_t d = 0; d < 3; ++d) {
      SCOPED_TRACE(kDates[d]);
      ASSERT_TRUE(db.steps.ResampleTimePoint(points, d));
      // Registered, a third of the difference of the moved image at most
      // (a matrix of other voxels leaves about all of it).
      const double moved = relativeDifference(*readImage(file(d, "FST2.kes.gz")), *target);
      EXPECT_LT(relativeDifference(*db.data.RegisteredImages[d], *target), 0.3 * moved + 0.02) << moved;
    }
  }
}

}  // namespace
