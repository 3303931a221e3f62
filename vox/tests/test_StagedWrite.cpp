// Replacing a pair of files whole: every move of the commit is made to fail
// in turn, or the process is killed at it, and the folder must then hold
// the old pair or the new one, byte for byte, each name always present.
#include "vox/StagedWrite.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int movesLeft = 0;  // moves allowed before the stand-in fails
std::set<int> failing;  // with movesLeft < 0: the numbers of the moves that fail
int moves = 0;

int failingRename(const char* from, const char* to)
{
  const int move = moves++;
  if (movesLeft-- == 0 || failing.count(move)) {
    errno = EIO;
    return -1;
  }
  return std::rename(from, to);
}

int killedAt = -1;  // the move at which the process dies

int dyingRename(const char* from, const char* to)
{
  if (moves++ == killedAt) ::raise(SIGKILL);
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

mode_t permissionsOf(const std::string& name)
{
  struct stat info {};
  ::stat(name.c_str(), &info);
  return info.st_mode & 07777;
}

// "pair" holding the old x.hdr and x.img.
void oldPair()
{
  fs::remove_all("pair");
  fs::create_directory("pair");
  put("pair/x.hdr", "old header");
  put("pair/x.img", "old data");
}

// Stages the new pair and commits it.
bool commitNewPair(vox::StagedWrite::RenameFunction rename, std::string& error)
{
  vox::StagedWrite staged("pair/x.hdr", rename);
  if (staged.Name().empty()) return false;
  put(staged.Name(), "new header");
  put(staged.Stage("pair/x.img"), "new data");
  return staged.Commit(error);
}

TEST(StagedWrite, APairIsReplacedWholeOrNotAtAll)
{
  // Two moves: the new files in, one after the other.
  for (int allowed = 0; allowed <= 2; ++allowed) {
    SCOPED_TRACE(allowed);
    oldPair();
    movesLeft = allowed;
    failing.clear();
    std::string error;
    const bool committed = commitNewPair(failingRename, error);
    EXPECT_EQ(committed, allowed == 2);
    EXPECT_EQ(error.empty(), committed);
    const std::string age = committed ? "new" : "old";
    EXPECT_EQ(slurp("pair/x.hdr"), age + " header");
    EXPECT_EQ(slurp("pair/x.img"), age + " data");
    EXPECT_EQ(filesIn("pair"), (std::set<std::string>{"x.hdr", "x.img"}));  // nothing left staged
  }
}

// A move that fails for any user, root included: a folder that is not
// empty stands at the data file's name.  The header already moved in goes
// back, the folder keeps what it holds.
TEST(StagedWrite, AFolderUnderATargetsNameStopsTheCommitAndKeepsTheOldFiles)
{
  oldPair();
  fs::remove("pair/x.img");
  fs::create_directory("pair/x.img");
  put("pair/x.img/inside", "kept");
  std::string error;
  EXPECT_FALSE(commitNewPair(std::rename, error));
  EXPECT_NE(error.find("cannot move pair/x.img into place"), std::string::npos) << error;
  EXPECT_EQ(slurp("pair/x.hdr"), "old header");
  EXPECT_EQ(slurp("pair/x.img/inside"), "kept");
  EXPECT_EQ(filesIn("pair"), (std::set<std::string>{"x.hdr", "x.img"}));
}

// When an old file cannot be put back after a failed move, the reason says
// so and where it is kept, and the staging folder holding it stays; its
// name holds the whole new file meanwhile.
TEST(StagedWrite, AnOldFileThatCannotBePutBackIsReportedAndKept)
{
  oldPair();
  movesLeft = -1;
  failing = {1, 2};  // the data file's move, then the header's return
  moves = 0;
  std::string error;
  EXPECT_FALSE(commitNewPair(failingRename, error));
  EXPECT_NE(error.find("cannot move pair/x.img into place"), std::string::npos) << error;
  const std::string::size_type kept = error.find("the old pair/x.hdr cannot be put back");
  ASSERT_NE(kept, std::string::npos) << error;
  const std::string keptAs = error.substr(error.find("it is kept as ", kept) + 14);
  EXPECT_EQ(slurp(keptAs), "old header");
  EXPECT_EQ(slurp("pair/x.hdr"), "new header");
  EXPECT_EQ(slurp("pair/x.img"), "old data");
  EXPECT_EQ(filesIn("pair").size(), 3u);  // the pair and the staging folder
  failing.clear();
}

// A process killed at each move of a commit (and one that is not) leaves
// every name holding its whole old or whole new file, and every old file
// that was replaced still reachable in the staging folder.
TEST(StagedWrite, AProcessKilledInsideACommitLosesNoFile)
{
  for (int killed = 0; killed <= 2; ++killed) {
    SCOPED_TRACE(killed);
    oldPair();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      killedAt = killed;
      moves = 0;
      std::string error;
      ::_exit(commitNewPair(dyingRename, error) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const bool finished = killed == 2;
    if (finished) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
    }
    std::vector<std::string> staging;
    for (const std::string& name : filesIn("pair"))
      if (name[0] == '.') staging.push_back("pair/" + name);
    EXPECT_EQ(staging.size(), finished ? 0u : 1u);
    for (const auto& [name, text] : {std::pair{"x.hdr", " header"}, std::pair{"x.img", " data"}}) {
      SCOPED_TRACE(name);
      const std::string content = slurp(std::string("pair/") + name);
      const bool replaced = name == std::string("x.hdr") ? killed >= 1 : finished;
      EXPECT_EQ(content, (replaced ? "new" : "old") + std::string(text));
      if (replaced && !finished) {
        EXPECT_EQ(slurp(staging[0] + "/.previous/" + name), "old" + std::string(text));
      }
    }
  }
}

// A replaced file keeps its permissions, whatever mode the writer gave the
// new one; a new file keeps the writer's.
TEST(StagedWrite, ReplacedFilesKeepTheirPermissions)
{
  fs::remove_all("modes");
  fs::create_directory("modes");
  struct Row {
    const char* name;
    mode_t before;  // 0: no file yet
    mode_t written;
    mode_t after;
  };
  const Row rows[] = {{"modes/a.kes.gz", 0640, 0600, 0640},
                      {"modes/b.kes.gz", 0660, 0600, 0660},
                      {"modes/c.txt", 0604, 0644, 0604},
                      {"modes/d.kes.gz", 0, 0600, 0600}};
  for (const Row& row : rows) {
    if (!row.before) continue;
    put(row.name, "old");
    ::chmod(row.name, row.before);
  }
  vox::StagedWrite staged(rows[0].name);
  for (const Row& row : rows) {
    const std::string name = staged.Stage(row.name);
    put(name, "new");
    ::chmod(name.c_str(), row.written);
  }
  std::string error;
  ASSERT_TRUE(staged.Commit(error)) << error;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(slurp(row.name), "new");
    EXPECT_EQ(permissionsOf(row.name), row.after);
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
