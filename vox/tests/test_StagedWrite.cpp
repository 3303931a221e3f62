// Replacing a pair of files whole: every move of the commit is made to fail
// in turn, or the process is killed at it, and the folder must then hold
// the old pair or the new one, byte for byte, each name always present.
#include "vox/StagedWrite.h"
#include "vox/imagefile/FileSystem.h"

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
  // The moves of the commit (its record, then the new files in), each made
  // to fail in turn, until all are allowed.
  bool committed = false;
  for (int allowed = 0; !committed; ++allowed) {
    SCOPED_TRACE(allowed);
    ASSERT_LT(allowed, 10);
    oldPair();
    movesLeft = allowed;
    failing.clear();
    std::string error;
    committed = commitNewPair(failingRename, error);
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
  failing = {2, 3};  // after the record, the data file's move, then the header's return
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

// A process killed at each move of a commit (and one that is not), then a
// staged write of another file in the same folder: the pair holds both old
// or both new files, and nothing of the killed process is left.
TEST(StagedWrite, AProcessKilledInsideACommitLeavesAWholePairOnceSettled)
{
  bool finished = false;
  for (int killed = 0; !finished; ++killed) {
    SCOPED_TRACE(killed);
    ASSERT_LT(killed, 10);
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
    finished = WIFEXITED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
    }
    {
      vox::StagedWrite next("pair/y.txt");
      put(next.Name(), "y");
      std::string error;
      ASSERT_TRUE(next.Commit(error)) << error;
    }
    const std::string header = slurp("pair/x.hdr"), data = slurp("pair/x.img");
    EXPECT_TRUE((header == "old header" && data == "old data") || (header == "new header" && data == "new data"))
        << header << " / " << data;
    if (finished) {
      EXPECT_EQ(header, "new header");
    }
    EXPECT_EQ(filesIn("pair"), (std::set<std::string>{"x.hdr", "x.img", "y.txt"}));
  }
}

// Settling removes what ended processes left (an uncommitted staging
// folder, a temporary cut short) and nothing else: the files of other
// programs, names that only look like ours, and what a running process is
// still writing stay.
TEST(StagedWrite, SettlingRemovesTheLeftoversOfEndedProcessesOnly)
{
  fs::remove_all("left");
  fs::create_directory("left");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* staged = new vox::StagedWrite("left/a.kes.gz");  // never committed
    put(staged->Name(), "half");
    imagefile::WriteFileThroughTemporary("left/b.txt", "b");
    imagefile::WriteThroughTemporary("left/c.txt", [](const std::string& temporary) {
      put(temporary, "half");
      ::raise(SIGKILL);
      return true;
    });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(filesIn("left").size(), 3u);  // b.txt and the two leftovers
  const std::set<std::string> others = {".notes", "c.txt.tmp", ".tmp-12-c.txt", ".stage", ".tmp1.zz_1-c.txt"};
  for (const std::string& name : others) put("left/" + name, "kept");
  fs::create_directory("left/.previous");
  vox::StagedWrite running("left/d.kes.gz");  // this process's, still open
  put(running.Name(), "d");

  {
    vox::StagedWrite next("left/e.txt");
    put(next.Name(), "e");
    std::string error;
    ASSERT_TRUE(next.Commit(error)) << error;
  }
  std::set<std::string> expected = others;
  expected.insert({"b.txt", "e.txt", ".previous", fs::path(running.Name()).parent_path().filename().string()});
  EXPECT_EQ(filesIn("left"), expected);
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
