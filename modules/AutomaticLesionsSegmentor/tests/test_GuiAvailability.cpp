// Which result groups the process panel offers, decided from the names that
// exist in the exam folder only (no window, no display).
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorProcessPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

TEST(GuiAvailability, ANameOfAnotherExamCountsForNothing)
{
  // The same file names under another patient's or date's prefix.
  std::set<std::string> present;
  for (const std::string& file : EveryResult) {
    present.insert("db/P1/20090101/P1_20090101_" + file);
    present.insert("db/P2/20080115/P2_20080115_" + file);
  }
  const Groups groups = AvailableViewGroups("db/P1/20080115/P1_20080115_",
                                            [&](const std::string& path) { return present.count(path) > 0; });
  EXPECT_EQ(groups, (Groups{false, false, false, false, false, false}));
}

}  // namespace
