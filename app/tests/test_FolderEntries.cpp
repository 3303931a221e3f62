// The one folder listing of the panels' patient and date choices, over the
// cases where the modules' own listings used to differ.
#include "app/FolderEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> sorted(std::vector<std::string> names)
{
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(FolderEntries, EveryPanelListsTheSameNames)
{
  fs::create_directories("db/P1");
  fs::create_directories("db/P2");
  std::ofstream("db/notes.txt") << "x";
  fs::create_directory("db/\xff\xfe");  // not UTF-8: an empty choice item, once
  fs::create_directories("one/P1");
  fs::create_directories("only/\xc3\x28");
  fs::create_directory("empty");
  struct Case {
    const char* folder;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"db", {"P1", "P2", "notes.txt"}},
      {"db/", {"P1", "P2", "notes.txt"}},
      {"one", {"P1"}},
      {"only", {}},  // its one name is not UTF-8
      {"empty", {}},
      {"missing", {}},
      {"", {}},  // never the current folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(sorted(ListFolderEntries(c.folder)), c.entries);
    std::vector<std::string> shown;
    for (const wxString& name : ShownFolderEntries(c.folder)) shown.emplace_back(name.utf8_str());
    EXPECT_EQ(sorted(shown), c.entries);
  }
}
