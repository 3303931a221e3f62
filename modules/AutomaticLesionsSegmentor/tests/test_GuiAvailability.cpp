// Which result groups the process panel offers, decided from the names that
// exist in the exam folder only (no window, no display).
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorProcessPanel.h"

#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using Groups = std::array<bool, 6>;

const std::vector<std::string> EveryResult = {
    "T13D.kes.gz",        "FST2.kes.gz",        "FSDP.kes.gz",       "T1GD.kes.gz",
    "T2FL.kes.gz",        "T13DonFST2.trsf",    "T2FLonFST2.trsf",   "MASKonFST2.kes.gz",
    "FST2_unbias.kes.gz", "FSDP_unbias.kes.gz", "T13DonFST2_unbias.kes.gz",
    "EM2_CSF_bin.kes.gz", "EM2_GM_bin.kes.gz",  "EM2_WM_bin.kes.gz", "FST2_GM7.kes.gz",
    "FST2_CSF7.kes.gz",   "FST2ROIAUTO.kes.gz"};

std::vector<std::string> without(std::vector<std::string> names, const std::string& missing)
{
  names.erase(std::remove(names.begin(), names.end(), missing), names.end());
  return names;
}

TEST(GuiAvailability, GroupsFollowTheFilesOfTheExam)
{
  const std::string prefix = "db/P1/20080115/P1_20080115_";
  struct Case {
    const char* name;
    std::vector<std::string> files;
    Groups expected;
  } cases[] = {
      {"empty exam", {}, {false, false, false, false, false, false}},
      {"one original is enough", {"T1GD.kes.gz"}, {true, false, false, false, false, false}},
      {"every result", EveryResult, {true, true, true, true, true, true}},
      {"registration needs both matrices", without(EveryResult, "T2FLonFST2.trsf"),
       {true, false, true, true, true, true}},
      {"registration needs its four sequences", without(EveryResult, "FSDP.kes.gz"),
       {true, false, true, true, true, true}},
      {"T1GD is not a registration input", without(EveryResult, "T1GD.kes.gz"),
       {true, true, true, true, true, true}},
      {"unbias needs all three", without(EveryResult, "T13DonFST2_unbias.kes.gz"),
       {true, true, true, false, true, true}},
      {"tissue maps need the WM mask", without(EveryResult, "EM2_WM_bin.kes.gz"),
       {true, true, true, true, false, true}},
      {"tissue maps need the CSF map", without(EveryResult, "FST2_CSF7.kes.gz"),
       {true, true, true, true, false, true}},
      {"results without any original", {"MASKonFST2.kes.gz", "FST2ROIAUTO.kes.gz"},
       {false, false, true, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> present;
    for (const std::string& file : c.files) present.insert(prefix + file);
    std::vector<std::string> asked;
    const Groups groups = AvailableViewGroups(prefix, [&](const std::string& path) {
      asked.push_back(path);
      return present.count(path) > 0;
    });
    EXPECT_EQ(groups, c.expected);
    // Every test is of a name inside the exam folder under its prefix.
    for (const std::string& path : asked) EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
  }
}

// On disk, with the panel's own existence test: the result names of other
// exams, of a patient whose ID begins with this one's, of this exam's names
// one folder up, and of temporaries or uncompressed twins in the exam folder
// count for nothing.
TEST(GuiAvailability, ANameOfAnotherExamCountsForNothing)
{
  std::filesystem::remove_all("db");
  const std::string exam = "db/P1/20080115/";
  for (const std::string& folder : {exam, std::string("db/P1/20090101/"), std::string("db/P10/20080115/")})
    std::filesystem::create_directories(folder);
  const auto touch = [](const std::string& path) { std::ofstream(path) << "x"; };
  for (const std::string& file : EveryResult) {
    touch("db/P1/20090101/P1_20090101_" + file);
    touch("db/P10/20080115/P10_20080115_" + file);
    touch("db/P1/P1_20080115_" + file);
    touch(exam + "P1_20080115_" + file + ".tmp");
  }
  touch(exam + "P1_20080115_FST2.kes");
  touch(exam + "P1_20080115_FST2ROIAUTO.kes");
  const std::string prefix = exam + "P1_20080115_";
  EXPECT_EQ(AvailableViewGroups(prefix, &als::LesionsSegmentorSteps::FileExists),
            (Groups{false, false, false, false, false, false}));
  // The exam's own names, for contrast.
  for (const std::string& file : EveryResult) touch(prefix + file);
  EXPECT_EQ(AvailableViewGroups(prefix, &als::LesionsSegmentorSteps::FileExists),
            (Groups{true, true, true, true, true, true}));
}

}  // namespace
