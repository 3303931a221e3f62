// The demo patient on a small analytic head standing in for the BrainWeb
// anatomy: the files the database lists, the truth beside them, and the
// rules that keep an existing database untouched.
#include "tools/demo-patient/DemoPatient.h"

#include "app/DatabasePaths.h"
#include "tools/phantom/Signal.h"
#include "vox/Kestrane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// Noise-free images of the analytic head in the sources' place.
const neededfiles::SourceImages& smallSources()
{
  static const neededfiles::SourceImages sources = [] {
    neededfiles::SourceImages s;
    s.grid = phantom::Grid{60, 72, 60, 2.0, 2.0, 2.0};
    const phantom::TissueFractions head = phantom::analyticHead(s.grid);
    s.t1 = phantom::synthesize(head, phantom::signalTable(phantom::sequenceT1()));
    s.t2 = phantom::synthesize(head, phantom::signalTable(phantom::sequenceT2()));
    s.pd = phantom::synthesize(head, phantom::signalTable(phantom::sequencePD()));
    s.brain = phantom::headClasses(head).brain;
    return s;
  }();
  return sources;
}

// The same head with its brain mask ending at the brain's surface, as a
// skull-stripped source's may: the mask eroded by the outer CSF's thickness
// (three voxels), so the classes put skull right against the brain.
const neededfiles::SourceImages& tightSources()
{
  static const neededfiles::SourceImages sources = [] {
    neededfiles::SourceImages s = smallSources();
    const phantom::Grid& g = s.grid;
    for (int pass = 0; pass < 3; ++pass) {
      const phantom::Mask before = s.brain;
      for (int z = 1; z < g.nz - 1; ++z)
        for (int y = 1; y < g.ny - 1; ++y)
          for (int x = 1; x < g.nx - 1; ++x) {
            const std::size_t i = g.index(x, y, z);
            if (!before[g.index(x - 1, y, z)] || !before[g.index(x + 1, y, z)] || !before[g.index(x, y - 1, z)] ||
                !before[g.index(x, y + 1, z)] || !before[g.index(x, y, z - 1)] || !before[g.index(x, y, z + 1)])
              s.brain[i] = 0;
          }
    }
    return s;
  }();
  return sources;
}

demopatient::Options smallOptions()
{
  demopatient::Options options;
  options.lesions = phantom::LesionOptions{5, 2.5, 4.0, 7, 2000};
  options.shrinkPerYear = 0.02;
  return options;
}

std::set<std::string> listing(const fs::path& folder)
{
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : ""));
  return names;
}

TEST(DemoPatient, WritesThreeDatesOfFiveSequencesWithTheirTruth)
{
  // A scratch folder left by an earlier run starts empty.
  fs::remove_all("home");
  fs::remove_all("cache");
  const std::string database = fs::absolute("home/Documents/.LumivexRep/Database/").string();
  demopatient::Truth truth;
  ASSERT_TRUE(demopatient::writeDemoPatient(smallSources(), smallOptions(), database, "cache/demo-truth", &truth));

  const demopatient::Options options = smallOptions();
  ASSERT_EQ(truth.dates.size(), 3u);
  for (const std::string& date : options.dates)
    for (const char* code : demopatient::kSequenceCodes) {
      SCOPED_TRACE(date + " " + code);
      const std::string file = DatabaseImagePath(database, "DEMO01", date, code);
      ASSERT_TRUE(fs::exists(file));
      vox::Kestrane image(file.c_str());
      EXPECT_EQ(image.wordType, vox::WT_UNSIGNED_SHORT);
    }
  // Nothing but the patient in the database, and no temporary folder beside it.
  EXPECT_EQ(listing(database).count("DEMO01/"), 1u);
  for (const auto& entry : fs::directory_iterator(fs::path(database).parent_path().parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();

  // The brain shrinks and the lesions grow from date to date.
  for (std::size_t d = 1; d < truth.dates.size(); ++d) {
    EXPECT_LT(truth.dates[d].bpf, truth.dates[d - 1].bpf - 0.005);
    EXPECT_GT(truth.dates[d].volumesMm3[phantom::Lesion], truth.dates[d - 1].volumesMm3[phantom::Lesion]);
  }
  // One dual-echo acquisition: FST2 and FSDP share motion and grid; the
  // other sequences move on their own; FST2 has thick slices.
  for (const demopatient::DateTruth& date : truth.dates) {
    EXPECT_EQ(date.sequences[demopatient::FST2].motionMatrix, date.sequences[demopatient::FSDP].motionMatrix);
    EXPECT_TRUE(date.sequences[demopatient::FST2].grid == date.sequences[demopatient::FSDP].grid);
    EXPECT_NE(date.sequences[demopatient::FST2].motionMatrix, date.sequences[demopatient::T13D].motionMatrix);
    EXPECT_NE(date.sequences[demopatient::T2FL].motionMatrix, date.sequences[demopatient::T13D].motionMatrix);
    EXPECT_DOUBLE_EQ(date.sequences[demopatient::FST2].grid.vz, 3 * date.sequences[demopatient::T13D].grid.vz);
    EXPECT_EQ(date.lesions.size(), 5u);
  }
  // The truth files: the text and the lesion labels on each date's FST2 grid.
  std::ifstream text("cache/demo-truth/DEMO01/truth.txt");
  std::string first;
  std::getline(text, first);
  EXPECT_EQ(first, "patient: DEMO01");
  vox::Kestrane labels("cache/demo-truth/DEMO01/DEMO01_20240115_FST2_lesions.kes.gz");
  vox::Kestrane t2(DatabaseImagePath(database, "DEMO01", "20240115", "FST2").c_str());
  EXPECT_EQ(labels.xdim, t2.xdim);
  EXPECT_EQ(labels.zdim, t2.zdim);
  std::set<uint16_t> seen;
  const auto* l = static_cast<const uint16_t*>(labels.data);
  for (std::size_t i = 0; i < truth.dates[0].fst2Labels.size(); ++i) seen.insert(l[i]);
  EXPECT_EQ(seen.size(), 6u);  // background and the five lesions
}

// Atrophy frees room at the brain's surface, and the atrophy module measures
// it inside the first date's brain mask: the brain must not touch the skull,
// or part of that room falls outside the mask.  A layer of CSF of the
// margin's width lies between them; the brain itself is the sources'.
TEST(DemoPatient, BrainLiesInsideItsCavityByTheMargin)
{
  struct Case {
    double margin;
    bool touches;
  };
  demopatient::Options options = smallOptions();
  const std::array<double, phantom::kTissueCount> plain = [&] {
    options.cavityMarginMm = 0.0;
    return phantom::tissueVolumes(demopatient::firstAnatomy(tightSources(), options));
  }();
  for (const Case& c : {Case{0.0, true}, Case{2.0, false}, Case{4.0, false}}) {
    SCOPED_TRACE(c.margin);
    options.cavityMarginMm = c.margin;
    const phantom::TissueFractions f = demopatient::firstAnatomy(tightSources(), options);
    const phantom::Grid& g = f.grid;
    auto outside = [&](std::size_t i) {
      return f.at(phantom::Background, i) + f.at(phantom::Fat, i) + f.at(phantom::Skull, i) > 0.0f;
    };
    std::size_t brain = 0, touching = 0;
    const int reach = std::max(1, static_cast<int>(c.margin / g.vx));
    for (int z = reach; z < g.nz - reach; ++z)
      for (int y = reach; y < g.ny - reach; ++y)
        for (int x = reach; x < g.nx - reach; ++x) {
          const std::size_t i = g.index(x, y, z);
          if (f.at(phantom::Gm, i) + f.at(phantom::Wm, i) + f.at(phantom::DeepGm, i) <= 0.0f) continue;
          ++brain;
          bool near = false;
          for (int r = 1; r <= reach; ++r)
            near = near || outside(g.index(x - r, y, z)) || outside(g.index(x + r, y, z)) ||
                   outside(g.index(x, y - r, z)) || outside(g.index(x, y + r, z)) || outside(g.index(x, y, z - r)) ||
                   outside(g.index(x, y, z + r));
          touching += near;
        }
    EXPECT_GT(brain, 1000u);
    EXPECT_EQ(touching > 0, c.touches) << touching << " brain voxels touch the skull";
    const std::array<double, phantom::kTissueCount> volumes = phantom::tissueVolumes(f);
    EXPECT_DOUBLE_EQ(volumes[phantom::Gm] + volumes[phantom::Wm], plain[phantom::Gm] + plain[phantom::Wm]);
    if (c.margin > 0) {
      EXPECT_GT(volumes[phantom::Csf], plain[phantom::Csf]);
    }
  }
  options.cavityMarginMm = -1.0;
  EXPECT_THROW(demopatient::firstAnatomy(smallSources(), options), demopatient::Error);
}

TEST(DemoPatient, ReadsTheBPFOfEveryDateFromItsTruthText)
{
  const std::vector<demopatient::DateBPF> dates =
      demopatient::truthBPF("patient: P\r\ndate: 20240115\r\nscale: 1\r\nbpf: 0.9005\r\ndate: 20250114\nbpf: 0.883\n");
  ASSERT_EQ(dates.size(), 2u);
  EXPECT_EQ(dates[0].date, "20240115");
  EXPECT_DOUBLE_EQ(dates[0].bpf, 0.9005);
  EXPECT_EQ(dates[1].date, "20250114");
  EXPECT_DOUBLE_EQ(dates[1].bpf, 0.883);
  for (const char* text : {"bpf: 0.9\n", "date: 20240115\nbpf: x\n", "date:\n"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(demopatient::truthBPF(text), demopatient::Error);
  }
  // The text written for a truth reads back.
  demopatient::Truth truth;
  truth.patient = "DEMO01";
  truth.dates.resize(2);
  truth.dates[0].date = "20240115";
  truth.dates[0].bpf = 0.812345678;
  truth.dates[1].date = "20250114";
  truth.dates[1].bpf = 0.8;
  const std::vector<demopatient::DateBPF> back = demopatient::truthBPF(demopatient::truthText(truth));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_NEAR(back[0].bpf, 0.812345678, 1e-9);
  EXPECT_EQ(back[1].date, "20250114");
}

TEST(DemoPatient, LeavesADatabaseWithAPatientAlone)
{
  struct Case {
    const char* name;
    bool otherPatient;
  };
  for (const Case& c : {Case{"another patient", true}, Case{"a second run", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path database = fs::absolute(std::string("db-") + (c.otherPatient ? "other" : "again"));
    fs::remove_all(database);
    fs::remove_all("truth-again");
    if (c.otherPatient) {
      fs::create_directories(database / "P1" / "20080115");
      std::ofstream(database / "P1" / "20080115" / "P1_20080115_FST2.kes.gz") << "kept";
    } else {
      ASSERT_TRUE(demopatient::writeDemoPatient(smallSources(), smallOptions(), database.string(), "truth-again"));
    }
    const std::set<std::string> before = listing(database);
    const auto stamp = fs::last_write_time(database / (c.otherPatient ? "P1" : "DEMO01"));
    EXPECT_FALSE(demopatient::writeDemoPatient(smallSources(), smallOptions(), database.string(), "truth-later"));
    EXPECT_EQ(listing(database), before);
    EXPECT_EQ(fs::last_write_time(database / (c.otherPatient ? "P1" : "DEMO01")), stamp);
    EXPECT_FALSE(fs::exists("truth-later"));
  }
}

TEST(DemoPatient, RefusesAPatientNameThatIsAPath)
{
  demopatient::Options options = smallOptions();
  for (const char* name : {"../escape", "a/b", ""}) {
    options.patient = name;
    EXPECT_THROW(demopatient::writeDemoPatient(smallSources(), options, "db", "truth"), demopatient::Error) << name;
  }
  EXPECT_FALSE(fs::exists("escape"));
}

}  // namespace
