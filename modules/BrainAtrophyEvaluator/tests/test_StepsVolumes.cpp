// The mask without outliers, the tissue volumes and brain parenchymal
// fraction of every date, the graph's data, and the all-or-none outputs,
// on small hand-made fixtures whose answers are computed by hand.
#include "modules/BrainAtrophyEvaluator/StepsColumns.h"
#include "modules/BrainAtrophyEvaluator/StepsFiles.h"
#include "modules/BrainAtrophyEvaluator/tests/StepsTestDatabase.h"

#include "blockmatching/TRX_Matrix.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace stepstest;

namespace {

constexpr unsigned X = 6, Y = 5, Z = 4;
constexpr size_t N = X * Y * Z;

void writeImage(const std::string& name, const std::vector<uint8_t>& values, unsigned x = X)
{
  vox::Kestrane image(x, Y, Z, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1.0f, 1.0f, 1.0f);
  std::copy(values.begin(), values.end(), static_cast<uint8_t*>(image.data));
  image.write(name.c_str());
}

void writeIdentity(const std::string& name)
{
  TRX_Matrix m{};
  _alloc_mat(&m, 4, 4);
  for (int i = 0; i < 4; ++i) m.data[i * 5] = 1.0;
  ASSERT_EQ(_write_mat(name.c_str(), &m), 1);
  _free_mat(&m);
}

std::vector<uint8_t> values(const vox::Kestrane& image)
{
  vox::Kestrane copy(image);
  copy.convertType(vox::WT_UNSIGNED_CHAR);
  const uint8_t* v = static_cast<const uint8_t*>(copy.data);
  return std::vector<uint8_t>(v, v + copy.voxelCount());
}

bool folderHoldsTemporaries(const std::string& folder)
{
  DIR* dir = ::opendir(folder.c_str());
  bool found = false;
  while (dir) {
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    // Every name the writers stage under is hidden (".part", ".tmp",
    // ".stage" and the like).
    const std::string name = entry->d_name;
    if (name[0] == '.' && name != "." && name != "..") found = true;
  }
  if (dir) ::closedir(dir);
  return found;
}

// A patient of tiny dates: brain mask, global masks and coverage inputs.
class Fixture
{
public:
  explicit Fixture(const std::vector<std::string>& dates) : db({})
  {
    for (const std::string& d : dates) {
      makeFolder(db.database + "P1/" + d);
      db.data.ValidDates.push_back(d);
    }
    const std::string first = dates.empty() ? std::string("20000101") : dates.front();
    db.config.SetExamDate2(first);
    P0 = db.prefix(first);
    makeFolder(db.database + "P1/20000101");
    // In the order the steps make them: each file after those it is made from.
    const std::vector<uint8_t> zeros(N, 0);
    for (const std::string& d : dates) {
      const std::string P = db.prefix(d);
      writeImage(P + "FST2.kes.gz", zeros);
      writeImage(P + "FSDP.kes.gz", zeros);
      writeImage(P + "T13D.kes.gz", zeros);
      writeIdentity(P + "T13DonFST2_BAE.trsf");
      if (d != dates.front()) writeIdentity(P + "FST2rigT0.trsf");
    }
    writeImage(P0 + "MASKonFST2_BAE.kes.gz", std::vector<uint8_t>(N, 1));
    for (const std::string& d : dates) {
      const std::string P = db.prefix(d);
      writeImage(P + "MASK_EQUAL_bin_global.kes.gz", zeros);
      writeImage(P + "EM_global_Light_bin.kes.gz", zeros);
      writeImage(P + "EM_global_Dark_bin.kes.gz", zeros);
    }
  }
  Database db;
  std::string P0;
};

}  // namespace

TEST(StepsVolumes, MaskWithoutOutliers)
{
  {
    SCOPED_TRACE("no dates: the brain mask itself");
    Fixture f({});
    std::vector<uint8_t> brain(N, 0);
    brain[7] = brain[8] = 1;
    writeImage(f.P0 + "MASKonFST2_BAE.kes.gz", brain);
    ASSERT_TRUE(f.db.steps.UnbiasMaskCreation());
    const auto mask = readImage(f.P0 + "Maskfloat.kes.gz");
    EXPECT_EQ(mask->wordType, vox::WT_UNSIGNED_CHAR);
    EXPECT_EQ(values(*mask), brain);
  }
  Fixture f({"20080115", "20090220"});
  const std::string P1 = f.db.prefix(std::string("20090220"));
  std::vector<uint8_t> light(N, 0), dark(N, 0), ties(N, 0);
  light[3] = 1;             // an outlier at the second date only
  light[4] = dark[4] = 1;   // both outlier kinds: removed once
  dark[5] = 1;
  ties[6] = 1;
  writeImage(P1 + "EM_global_Light_bin.kes.gz", light);
  writeImage(P1 + "EM_global_Dark_bin.kes.gz", dark);
  writeImage(f.db.prefix(std::string("20080115")) + "MASK_EQUAL_bin_global.kes.gz", ties);
  writeImage(P1 + "FST2.kes.gz", std::vector<uint8_t>(4 * Y * Z, 0), 4);  // covers x < 4 only
  ASSERT_TRUE(f.db.steps.UnbiasMaskCreation());
  EXPECT_EQ(f.db.config.GetExamDate(), "20090220");
  const auto mask = readImage(f.P0 + "Maskfloat.kes.gz");
  EXPECT_EQ(mask->wordType, vox::WT_UNSIGNED_SHORT);
  const std::vector<uint8_t> kept = values(*mask);
  for (size_t v = 0; v < N; ++v) {
    const bool removed = v == 3 || v == 4 || v == 5 || v == 6 || v % X >= 4;
    EXPECT_EQ(kept[v], removed ? 0 : 1) << v;
  }
  // Found again while the files it was made from are unchanged: nothing
  // read, the exam date untouched.
  f.db.config.SetExamDate("20080115");
  const long long made = modificationTime(f.P0 + "Maskfloat.kes.gz");
  EXPECT_TRUE(f.db.steps.UnbiasMaskCreation());
  EXPECT_EQ(f.db.config.GetExamDate(), "20080115");
  EXPECT_EQ(modificationTime(f.P0 + "Maskfloat.kes.gz"), made);
  // An outlier mask made again: so is the mask without outliers.
  light[3] = 0;
  writeImage(P1 + "EM_global_Light_bin.kes.gz", light);
  EXPECT_TRUE(f.db.steps.UnbiasMaskCreation());
  EXPECT_NE(modificationTime(f.P0 + "Maskfloat.kes.gz"), made);
  EXPECT_EQ(values(*readImage(f.P0 + "Maskfloat.kes.gz"))[3], 1);
}

TEST(StepsVolumes, MaskWithoutOutliersFailuresWriteNothing)
{
  const struct {
    const char* name;
    std::function<void(Fixture&)> damage;
  } rows[] = {
      {"missing outlier mask",
       [](Fixture& f) { std::remove((f.db.prefix(std::string("20090220")) + "EM_global_Dark_bin.kes.gz").c_str()); }},
      {"tie mask of another size",
       [](Fixture& f) {
         writeImage(f.db.prefix(std::string("20090220")) + "MASK_EQUAL_bin_global.kes.gz",
                    std::vector<uint8_t>(3 * Y * Z, 0), 3);
       }},
      {"damaged transformation",
       [](Fixture& f) { std::ofstream(f.db.prefix(std::string("20090220")) + "FST2rigT0.trsf") << "(\nO8\n1 2\n"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f({"20080115", "20090220"});
    row.damage(f);
    CaptureStdout out;
    EXPECT_FALSE(f.db.steps.CheckStats([] { return true; }));
    EXPECT_EQ(out.count(" Error while creating the Mask without outliers. "), 1u);
    EXPECT_FALSE(exists(f.P0 + "Maskfloat.kes.gz"));
  }
}

namespace {

// One date whose nine global masks hold the given voxel counts of each
// class (1 mm voxels), inside a Maskfloat of all ones.
void writeClassMasks(const std::string& P, const std::vector<std::pair<std::string, int>>& counts)
{
  size_t next = 0;
  for (const char* name : {"WM", "GM", "CSF", "PVE_0", "PVE_1", "PVE_2", "PVE_3", "PVE_4", "PVE_5"}) {
    std::vector<uint8_t> mask(N, 0);
    for (const auto& count : counts)
      if (count.first == name)
        for (int k = 0; k < count.second; ++k) mask[next++] = 1;
    writeImage(P + "EM_global_" + name + "_bin.kes.gz", mask);
  }
}

}  // namespace

TEST(StepsVolumes, FractionOfOneDateByHand)
{
  Fixture f({"20080115"});
  writeImage(f.P0 + "Maskfloat.kes.gz", std::vector<uint8_t>(N, 1));
  writeClassMasks(f.P0, {{"WM", 4}, {"GM", 2}, {"CSF", 2}, {"PVE_2", 1}});
  CaptureStdout out;
  int pages = 0;
  ASSERT_TRUE(f.db.steps.CheckStats([&] { return ++pages == 1; }));
  EXPECT_EQ(pages, 1);
  // (4 + 2 + 4/7) / (4 + 2 + 4/7 + 2 + 3/7) = 46 / 63
  EXPECT_NEAR(f.db.data.GetBPFValues().at("20080115"), 46.0 / 63.0, 1e-12);
  EXPECT_NE(out.text().find(" BPF : 0.730159"), std::string::npos);
  EXPECT_NE(out.text().find(" BPF Graph has been created. "), std::string::npos);
  const BPFGraphData graph = f.db.steps.GraphData();
  EXPECT_EQ(graph.ValueList, "\n- 20080115: 73.01%\n");
  EXPECT_DOUBLE_EQ(graph.YMin, 46.0 / 63.0 * 100 - 1);  // one value: [v - 1, v + 1]
  EXPECT_DOUBLE_EQ(graph.YMax, 46.0 / 63.0 * 100 + 1);
  EXPECT_EQ(graph.Ranks, std::vector<int>{1});
  EXPECT_DOUBLE_EQ(graph.XMax, 2.0);

  // The values are kept while the masks they were made from are; masks
  // changed afterwards give new values.
  ASSERT_TRUE(f.db.steps.ComputeVolumeSegmentation());
  EXPECT_NEAR(f.db.data.GetBPFValues().at("20080115"), 46.0 / 63.0, 1e-12);
  writeClassMasks(f.P0, {{"WM", 1}, {"CSF", 5}});
  ASSERT_TRUE(f.db.steps.ComputeVolumeSegmentation());
  EXPECT_NEAR(f.db.data.GetBPFValues().at("20080115"), 1.0 / 6.0, 1e-12);
}

TEST(StepsVolumes, AFailedDateIsComputedAgainNextTime)
{
  Fixture f({"20080115", "20090220"});
  writeImage(f.P0 + "Maskfloat.kes.gz", std::vector<uint8_t>(N, 1));
  writeClassMasks(f.P0, {{"WM", 4}, {"CSF", 4}});
  const std::string P1 = f.db.prefix(std::string("20090220"));
  {
    CaptureStdout out;
    EXPECT_FALSE(f.db.steps.CheckStats([] { return true; }));
    EXPECT_EQ(out.count("Error: required file do not exist"), 1u);
    EXPECT_EQ(out.count(" Error while creating the segmentation volumes. "), 1u);
  }
  EXPECT_EQ(f.db.data.GetBPFValues().size(), 1u);  // the first date's value stays
  // Values that do not cover every date are no answer: all are computed again.
  writeClassMasks(P1, {{"WM", 3}, {"CSF", 1}});
  writeClassMasks(f.P0, {{"WM", 1}, {"CSF", 1}});
  ASSERT_TRUE(f.db.steps.ComputeVolumeSegmentation());
  EXPECT_DOUBLE_EQ(f.db.data.GetBPFValues().at("20080115"), 0.5);
  EXPECT_DOUBLE_EQ(f.db.data.GetBPFValues().at("20090220"), 0.75);
  // Masks of another size, and a date with no tissue at all, fail.
  f.db.data.BPFValues.clear();
  writeImage(P1 + "EM_global_PVE_0_bin.kes.gz", std::vector<uint8_t>(3 * Y * Z, 0), 3);
  {
    CaptureStdout out;
    EXPECT_FALSE(f.db.steps.ComputeVolumeSegmentation());
    EXPECT_EQ(out.count("Error: Size problem between binary files"), 1u);
  }
  writeClassMasks(P1, {});
  EXPECT_FALSE(f.db.steps.ComputeVolumeSegmentation());
  EXPECT_EQ(f.db.data.GetBPFValues().count("20090220"), 0u);
}

TEST(StepsVolumes, GraphRangesAndTexts)
{
  const struct {
    const char* name;
    std::vector<double> values;
    double ymin, ymax;
    bool clamped;
    std::string list;
  } rows[] = {
      {"close values", {0.80, 0.83}, 78.5, 84.5, false, "\n- d1: 80%\n- d2: 83%\n"},
      {"wide values", {0.70, 0.90}, 62.5, 97.5, true, "\n- d1: 70%\n- d2: 90%\n"},
      {"range of exactly 15", {0.75, 0.90}, 67.5, 97.5, false, "\n- d1: 75%\n- d2: 90%\n"},
      {"short and long texts", {0.853, 1.0, 0.8523456}, 77.85184, 107.38272, false,
       "\n- d1: 85.3%\n- d2: 100%\n- d3: 85.23%\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> dates;
    std::map<std::string, double> values;
    for (size_t i = 0; i < row.values.size(); ++i) {
      dates.push_back("d" + std::to_string(i + 1));
      values[dates.back()] = row.values[i];
    }
    CaptureStdout out;
    const BPFGraphData graph = MakeBPFGraphData(dates, values);
    EXPECT_NEAR(graph.YMin, row.ymin, 1e-9);
    EXPECT_NEAR(graph.YMax, row.ymax, 1e-9);
    EXPECT_EQ(graph.RangeClamped, row.clamped);
    EXPECT_EQ(out.count("Range too big. Set to 15.0"), row.clamped ? 1u : 0u);
    EXPECT_EQ(graph.ValueList, row.list);
    EXPECT_DOUBLE_EQ(graph.XMax, static_cast<double>(dates.size()) + 1);
  }
  // A date without a value is not plotted; its rank is kept for the others.
  const BPFGraphData graph = MakeBPFGraphData({"d1", "d2", "d3"}, {{"d1", 0.8}, {"d3", 0.82}});
  EXPECT_EQ(graph.Ranks, (std::vector<int>{1, 3}));
  EXPECT_EQ(graph.Dates, (std::vector<std::string>{"d1", "d3"}));
}

TEST(StepsVolumes, OutputBatchPutsAllOrNone)
{
  const std::string folder = std::string(LUMIVEX_TEST_TMP_DIR) + "/batch";
  std::filesystem::remove_all(folder);
  makeFolder(folder);
  {
    baesteps::OutputBatch batch;
    for (const char* name : {"a.kes.gz", "b.kes.gz", "c.kes.gz"})
      writeImage(batch.Stage(folder + "/" + name), std::vector<uint8_t>(N, 1));
    EXPECT_FALSE(exists(folder + "/a.kes.gz"));  // nothing trusted before the commit
    makeFolder(folder + "/c.kes.gz");           // the last one cannot be put in place
    EXPECT_THROW(batch.Commit(), vox::Exception);
  }
  EXPECT_FALSE(exists(folder + "/a.kes.gz"));
  EXPECT_FALSE(exists(folder + "/b.kes.gz"));
  EXPECT_FALSE(folderHoldsTemporaries(folder));
  {
    baesteps::OutputBatch batch;
    writeImage(batch.Stage(folder + "/a.kes.gz"), std::vector<uint8_t>(N, 1));
    // Dropped without a commit: nothing stays.
  }
  EXPECT_FALSE(exists(folder + "/a.kes.gz"));
  EXPECT_FALSE(folderHoldsTemporaries(folder));
  baesteps::OutputBatch batch;
  writeImage(batch.Stage(folder + "/b.kes.gz"), std::vector<uint8_t>(N, 1));
  batch.Commit();
  EXPECT_TRUE(exists(folder + "/b.kes.gz"));
  EXPECT_EQ(readImage(folder + "/b.kes.gz")->voxelCount(), N);
}

namespace {

// A renaming that kills its process at the given move (counted from 0).
int killAt = -1, movesMade = 0;
int dyingRename(const char* from, const char* to)
{
  if (movesMade++ == killAt) ::kill(::getpid(), SIGKILL);
  return std::rename(from, to);
}

}  // namespace

// Replacing a unit's stored files: each keeps the permissions of the file it
// replaces, a failed commit leaves every old file whole in its place, and a
// process killed at any move leaves the unit whole, old or new, once the
// folder is settled.
TEST(StepsVolumes, OutputBatchReplacesStoredFilesWholeOrNotAtAll)
{
  const std::string folder = std::string(LUMIVEX_TEST_TMP_DIR) + "/replace";
  const std::vector<std::string> names = {folder + "/a.kes.gz", folder + "/b.kes.gz"};
  const auto storeOld = [&] {
    std::filesystem::remove_all(folder);
    makeFolder(folder);
    for (const std::string& name : names) {
      writeImage(name, std::vector<uint8_t>(N, 2));
      ::chmod(name.c_str(), 0640);
    }
  };
  const auto stageNew = [&](baesteps::OutputBatch& batch) {
    for (const std::string& name : names) writeImage(batch.Stage(name), std::vector<uint8_t>(N, 1));
  };
  const auto valueOf = [](const std::string& name) { return values(*readImage(name)).front(); };

  storeOld();
  {
    baesteps::OutputBatch batch;
    stageNew(batch);
    makeFolder(folder + "/c.kes.gz");  // the last one cannot be put in place
    writeImage(batch.Stage(folder + "/c.kes.gz"), std::vector<uint8_t>(N, 1));
    EXPECT_THROW(batch.Commit(), vox::Exception);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(valueOf(name), 2);
  }
  EXPECT_FALSE(folderHoldsTemporaries(folder));

  storeOld();
  {
    baesteps::OutputBatch batch;
    stageNew(batch);
    batch.Commit();
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(valueOf(name), 1);
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
  }
  EXPECT_FALSE(folderHoldsTemporaries(folder));

  // Killed at each move, then the next unit written in the folder: both
  // files old or both new, and nothing of the killed process left.
  bool finished = false;
  for (int killed = 0; !finished; ++killed) {
    SCOPED_TRACE(killed);
    ASSERT_LT(killed, 10);
    storeOld();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      killAt = killed;
      baesteps::OutputBatch batch(dyingRename);
      stageNew(batch);
      batch.Commit();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    finished = WIFEXITED(status);
    {
      baesteps::OutputBatch next;
      writeImage(next.Stage(folder + "/other.kes.gz"), std::vector<uint8_t>(N, 3));
      next.Commit();
    }
    const int first = valueOf(names[0]);
    EXPECT_EQ(valueOf(names[1]), first);
    EXPECT_EQ(first, finished ? 1 : first);
    EXPECT_FALSE(folderHoldsTemporaries(folder));
  }
}

// Files under the names a batch of an earlier process of the same number
// would take are neither an obstacle nor touched.
TEST(StepsVolumes, OutputBatchIsNotStoppedByAnEarlierProcesssNames)
{
  const std::string folder = std::string(LUMIVEX_TEST_TMP_DIR) + "/earlier";
  std::filesystem::remove_all(folder);
  makeFolder(folder);
  for (const char* name : {"a.kes.gz", "b.kes.gz"}) writeImage(folder + "/" + name, std::vector<uint8_t>(N, 2));
  const std::string stem = folder + "/.part" + std::to_string(::getpid()) + "_";
  for (int n = 0; n < 1000; ++n)
    for (const char* name : {"-a.kes.gz", "-b.kes.gz"}) std::ofstream(stem + std::to_string(n) + name) << "earlier";
  baesteps::OutputBatch batch;
  for (const char* name : {"a.kes.gz", "b.kes.gz"})
    writeImage(batch.Stage(folder + "/" + name), std::vector<uint8_t>(N, 1));
  EXPECT_NO_THROW(batch.Commit());
  for (const char* name : {"a.kes.gz", "b.kes.gz"}) EXPECT_EQ(values(*readImage(folder + "/" + name)).front(), 1);
  std::ifstream earlier(stem + "7-a.kes.gz");
  std::string text;
  earlier >> text;
  EXPECT_EQ(text, "earlier");
}

TEST(StepsVolumes, RemoveFileIfExistsMakesItWritableFirst)
{
  const std::string name = std::string(LUMIVEX_TEST_TMP_DIR) + "/readonly.txt";
  std::ofstream(name) << "x";
  ::chmod(name.c_str(), 0444);
  BrainAtrophyEvaluatorSteps::RemoveFileIfExists(name);
  EXPECT_FALSE(exists(name));
  BrainAtrophyEvaluatorSteps::RemoveFileIfExists(name);  // absent: nothing happens
}

TEST(StepsVolumes, ColumnsHoldEachDateAsOneBlock)
{
  // Two dates of 3 x 2 x 2: block d holds voxel (x, y, z) at d N + (z Y + y) X + x.
  const unsigned x = 3, y = 2, z = 2;
  const size_t n = x * y * z;
  auto column = baesteps::MakeColumn(n, 2, vox::WT_UNSIGNED_SHORT);
  EXPECT_EQ(column->xdim, 1u);
  EXPECT_EQ(column->ydim, 1u);
  EXPECT_EQ(column->zdim, 2 * n);
  for (size_t d = 0; d < 2; ++d) {
    vox::Kestrane date(x, y, z, vox::WT_UNSIGNED_SHORT);
    for (unsigned k = 0; k < z; ++k)
      for (unsigned j = 0; j < y; ++j)
        for (unsigned i = 0; i < x; ++i) date.row<uint16_t>(j, k)[i] = static_cast<uint16_t>(1000 * (d + 1) + 100 * k + 10 * j + i);
    baesteps::CopyIntoBlock(*column, n, d, date, "date");
  }
  const uint16_t* c = static_cast<const uint16_t*>(column->data);
  for (size_t d = 0; d < 2; ++d)
    for (unsigned k = 0; k < z; ++k)
      for (unsigned j = 0; j < y; ++j)
        for (unsigned i = 0; i < x; ++i)
          EXPECT_EQ(c[d * n + (k * y + j) * x + i], 1000 * (d + 1) + 100 * k + 10 * j + i);

  // Images that do not fit their block are refused, and so are columns
  // longer than an image can be.
  vox::Kestrane bytes(x, y, z, vox::WT_UNSIGNED_CHAR);
  EXPECT_THROW(baesteps::CopyIntoBlock(*column, n, 0, bytes, "bytes"), vox::Exception);
  vox::Kestrane small(x, y, 1, vox::WT_UNSIGNED_SHORT);
  EXPECT_THROW(baesteps::CopyIntoBlock(*column, n, 1, small, "small"), vox::Exception);
  vox::Kestrane one(x, y, z, vox::WT_UNSIGNED_SHORT);
  EXPECT_THROW(baesteps::CopyIntoBlock(*column, n, 2, one, "third"), vox::Exception);
  EXPECT_THROW(baesteps::MakeColumn(size_t(181) * 217 * 181, 1000, vox::WT_UNSIGNED_CHAR), vox::Exception);
}

TEST(StepsVolumes, ProgressKeepsInsideItsRangeAndRepaintsOnPulses)
{
  struct Calls : ProgressDisplay {
    std::vector<std::string> log;
    void Open(const std::string& message, int range) override { log.push_back("open " + message + " " + std::to_string(range)); }
    void Update(int position, const std::string& message) override
    {
      log.push_back("update " + std::to_string(position) + (message.empty() ? "" : " " + message));
    }
    void Close() override { log.push_back("close"); }
  } calls;
  {
    StepsProgress outer(calls, "outer", 0);  // a range of 0 becomes 1
    outer.Update(5, "past");                 // stays below the range until the end
    {
      StepsProgress inner(calls, "inner", 3);
      inner.Update(2, "two");
      tarn::pulseProgress();  // a long step inside: the inner dialog repaints
      inner.Finish("done");
    }
    tarn::pulseProgress();  // the outer dialog again
    outer.Finish("end");
  }
  tarn::pulseProgress();  // no dialog: nothing
  const std::vector<std::string> expected = {"open outer 1", "update 0 past", "open inner 3", "update 2 two",
                                             "update 2",     "update 3 done", "close",        "update 0",
                                             "update 1 end", "close"};
  EXPECT_EQ(calls.log, expected);
}
