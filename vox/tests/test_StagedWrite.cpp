// Replacing a pair of files whole: every move of the commit is made to fail
// in turn, and the folder must then hold the old pair, byte for byte.
#include "vox/StagedWrite.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

int movesLeft = 0;  // moves allowed before the stand-in fails

int failingRename(const char* from, const char* to)
{
  if (movesLeft-- == 0) {
    errno = EIO;
    return -1;
  }
  return std::rename(from, to);
}

void put(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

std::string slurp(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> filesIn(const std::string& folder)
{
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(StagedWrite, APairIsReplacedWholeOrNotAtAll)
{
  // Four moves: the two old files aside, the two new ones in.
  for (int allowed = 0; allowed <= 4; ++allowed) {
    SCOPED_TRACE(allowed);
    fs::remove_all("pair");
    fs::create_directory("pair");
    put("pair/x.hdr", "old header");
    put("pair/x.img", "old data");
    movesLeft = allowed;
    std::string error;
    bool committed = false;
    {
      vox::StagedWrite staged("pair/x.hdr", failingRename);
      ASSERT_FALSE(staged.Name().empty());
      put(staged.Name(), "new header");
      put(staged.Stage("pair/x.img"), "new data");
      committed = staged.Commit(error);
    }
    EXPECT_EQ(committed, allowed == 4);
    EXPECT_EQ(error.empty(), committed);
    const std::string age = committed ? "new" : "old";
    EXPECT_EQ(slurp("pair/x.hdr"), age + " header");
    EXPECT_EQ(slurp("pair/x.img"), age + " data");
    EXPECT_EQ(filesIn("pair"), (std::set<std::string>{"x.hdr", "x.img"}));  // nothing left staged
  }
}

TEST(StagedWrite, NewFilesAppearTogetherAndOnlyWhenCommitted)
{
  fs::remove_all("fresh");
  fs::create_directory("fresh");
  {
    vox::StagedWrite staged("fresh/a.kes.gz");
    put(staged.Name(), "a");
    put(staged.Stage("fresh/b.kes.gz"), "b");
    EXPECT_EQ(staged.Stage("elsewhere/c.kes.gz"), "");  // another folder
    EXPECT_FALSE(fs::exists("fresh/a.kes.gz"));
  }
  EXPECT_TRUE(filesIn("fresh").empty());  // not committed: nothing stays

  vox::StagedWrite staged("fresh/a.kes.gz");
  put(staged.Name(), "a");
  put(staged.Stage("fresh/b.kes.gz"), "b");
  std::string error;
  ASSERT_TRUE(staged.Commit(error)) << error;
  EXPECT_EQ(slurp("fresh/a.kes.gz"), "a");
  EXPECT_EQ(slurp("fresh/b.kes.gz"), "b");

  vox::StagedWrite nowhere("no/such/folder/a.kes.gz");
  EXPECT_EQ(nowhere.Name(), "");
  EXPECT_FALSE(nowhere.Commit(error));
}

}  // namespace
