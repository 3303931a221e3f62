// The texts of the statistics dialog, built without a display, and the file
// names of pages read from files.
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonInteractor.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonStatistics.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: a result list and the groups expected from it. An empty groups list means
// that no group may come back, except in the row that the loop picks out by name.
struct GroupCase {
  const char* name;
  std::vector<int32_t> results;
  std::vector<ComparisonStatisticsGroup> groups;
};

TEST(StatisticsText, GroupsFollowTheResultList)
{
  // The first number selects the form: 0 gives the error text, 1 expects one percentage after it,
  // and more expects nine numbers in all. In the nine-number row, entries 1 to 4 (3, 4, 2, 3) are
  // the lesion counts, 66 and 75 the detection percentages, 58 and 61 those of delineation. A list
  // of another length, such as {1, 87, 5}, gives no groups.
  const std::vector<GroupCase> cases = {
      {"no object in the reference", {0}, {{"ERROR", "\nNO BINARY OBJECT IN THE IMAGE OF REFERENCE0\n\n"}}},
      {"one reference object", {1, 87}, {{"Criteria: ", "\nSensitivity: 87 %\n\n"}}},
      {"several objects",
       {3, 3, 4, 2, 3, 66, 75, 58, 61},
       {{"Detection: ",
         "\nNumber of lesions in image of reference: 3\n\nNumber of lesions in image to be compared: 4\n\n\n"
         "Number of detected lesions in image of reference: 2\n\nNumber of detected lesions in image to be "
         "compared: 3\n\n\nSensitivity: 66 %\n\nPositive Predictive value: 75 %\n\n"},
        {"Delineation: ", "\nSensitivity: 58 %\n\nPositive Predictive value: 61 %\n\n"}}},
      {"an empty compared image", {2, 2, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"one object, wrong length", {1, 87, 5}, {}},
      {"several objects, wrong length", {2, 2, 2}, {}},
      {"empty list", {}, {}},
  };
  for (const GroupCase& row : cases) {
    SCOPED_TRACE(row.name);
    const std::vector<ComparisonStatisticsGroup> groups = BuildComparisonStatisticsGroups(row.results);
    // This row leaves its groups empty although two are expected, so it must skip the size
    // comparison below. Only the zero percentages are looked for.
    if (std::string(row.name) == "an empty compared image") {
      ASSERT_EQ(groups.size(), 2u);
      EXPECT_NE(groups[0].Text.find("Sensitivity: 0 %"), std::string::npos);
      EXPECT_NE(groups[1].Text.find("Positive Predictive value: 0 %"), std::string::npos);
      continue;
    }
    // Stops the test on a size mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(groups.size(), row.groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(groups[i].Label, row.groups[i].Label);
      EXPECT_EQ(groups[i].Text, row.groups[i].Text);
    }
  }
}

TEST(StatisticsText, FileNameIsThePartAfterTheLastSeparator)
{
  // Slash and backslash both separate, and the later one counts: "/x\\y/z.nii.gz" gives
  // "z.nii.gz". Without a separator the whole text is the name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dir/b.mha", "b.mha"}, {"C:\\data\\a.hdr", "a.hdr"}, {"/x\\y/z.nii.gz", "z.nii.gz"},
      {"plain.kes", "plain.kes"}, {"ends/", ""}};
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(GetFileNameFromPath(path), name);
  }
}

}  // namespace
