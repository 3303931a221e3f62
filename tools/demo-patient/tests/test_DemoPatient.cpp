// The demo patient on a small analytic head standing in for the BrainWeb
// anatomy: the files the database lists, the truth beside them, and the
// rules that keep an existing database untouched.
#include "tools/demo-patient/DemoPatient.h"

#include "app/DatabasePaths.h"
#include "tools/phantom/Signal.h"
#include "vox/Kestrane.h"

#include <gtest/gtest.h>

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
