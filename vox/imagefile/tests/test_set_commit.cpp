// Files replaced together: a header and its data written by the image
// library, and sets replaced through a staging folder, killed at each of
// their renames, read back whole once the folder is settled; settling
// finishes or undoes an interrupted commit and leaves a set alone that
// someone changed since.  This program defines rename of its own, which
// kills the process at a chosen move.
#include "vox/imagefile/ImageIO.h"
#include "vox/imagefile/SetCommit.h"

#include "ImageFileTesting.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int killAt = -1;  // the move (counted from 0) at which the process dies
int moves = 0;

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  if (killAt >= 0 && moves++ == killAt) ::raise(SIGKILL);
  return real(from, to);
}

namespace {

using imagefile_testing::LentImage;
using imagefile_testing::readBytes;
using imagefile_testing::writeBytes;

std::set<std::string> filesIn(const std::string& folder)
{
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// An image of one value everywhere, told apart by its size and word too.
struct Volume {
  uint32_t x, y, z, wordSize;
  uint8_t value;
  bool operator==(const Volume& other) const
  {
    return x == other.x && y == other.y && z == other.z && wordSize == other.wordSize && value == other.value;
  }
};
const Volume Old{4, 3, 2, 1, 1}, New{2, 3, 5, 2, 2};

void writeVolume(const std::string& name, const Volume& volume)
{
  std::vector<uint8_t> voxels(volume.x * volume.y * volume.z * volume.wordSize, 0);
  for (size_t i = 0; i < voxels.size(); i += volume.wordSize) voxels[i] = volume.value;
  LentImage image(volume.x, volume.y, volume.z, 1, volume.wordSize, WK_FIXED,
                  volume.wordSize == 1 ? SGN_UNSIGNED : SGN_SIGNED, voxels.data());
  ASSERT_EQ(_writeImage(image.get(), name.c_str()), 0);
}

// The volume read back, or none when the files do not make one whole image.
std::optional<Volume> readVolume(const std::string& name)
{
  int error = 0, data = 0;
  imagefile_testing::ImagePtr image = imagefile_testing::readWhole(name, &error, &data);
  if (!image || data != 1) return std::nullopt;
  const size_t size = image->xdim * image->ydim * image->zdim * image->wordSize;
  if (readBytes(name.substr(0, name.size() - 4) + ".img").size() != size) return std::nullopt;
  const uint8_t* bytes = static_cast<const uint8_t*>(image->data);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != (i % image->wordSize == 0 ? bytes[0] : 0)) return std::nullopt;
  return Volume{image->xdim, image->ydim, image->zdim, image->wordSize, bytes[0]};
}

// Runs `work` in a child killed at move `killed`; true when it ended on its
// own (no move left to kill it at).
bool runKilledAt(int killed, const std::function<void()>& work)
{
  const pid_t child = ::fork();
  if (child == 0) {
    killAt = killed;
    moves = 0;
    work();
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return WIFEXITED(status);
}

TEST(SetCommit, APairKilledAtEachRenameReadsBackWholeOnceSettled)
{
  bool finished = false;
  for (int killed = 0; !finished; ++killed) {
    SCOPED_TRACE(killed);
    ASSERT_LT(killed, 12);
    fs::remove_all("pair");
    fs::create_directory("pair");
    writeVolume("pair/x.hdr", Old);
    finished = runKilledAt(killed, [] { writeVolume("pair/x.hdr", New); });
    // The next pair the library writes in the folder settles it.
    writeVolume("pair/y.hdr", Old);
    const std::optional<Volume> back = readVolume("pair/x.hdr");
    ASSERT_TRUE(back) << "a header over data of another image";
    EXPECT_TRUE(*back == Old || *back == New);
    if (finished) {
      EXPECT_TRUE(*back == New);
    }
    EXPECT_EQ(filesIn("pair"), (std::set<std::string>{"x.hdr", "x.img", "y.hdr", "y.img"}));
  }
}

// ----------------------------------------------------- sets of three

// A rename that follows a script: the moves listed fail (EIO), the process
// dies at `killAt`.
std::set<int> failingMoves;
int scriptedRename(const char* from, const char* to)
{
  if (failingMoves.count(moves)) {
    ++moves;
    errno = EIO;
    return -1;
  }
  return rename(from, to);
}

const std::vector<std::string> Names = {"a.txt", "b.txt", "c.txt"};

void oldSet()
{
  fs::remove_all("set");
  fs::create_directory("set");
  for (const std::string& name : Names) writeBytes("set/" + name, "old " + name);
}

// Stages the new three and replaces the old ones with them.
bool replaceSet(std::string& error)
{
  const std::string staging = imagefile::MakeStagingFolder("set/a.txt");
  std::vector<imagefile::SetFile> files;
  for (const std::string& name : Names) {
    writeBytes(staging + "/" + name, "new " + name);
    files.push_back({staging + "/" + name, "set/" + name});
  }
  bool keep = false;
  return imagefile::ReplaceFiles(staging, files, scriptedRename, error, keep);
}

std::string ageOfSet()
{
  std::string ages;
  for (const std::string& name : Names) ages += readBytes("set/" + name).substr(0, 3) + " ";
  return ages;
}

// Moves: 0 the record, 1 to 3 the new files, then the undo in reverse.
TEST(SetCommit, SettlingFinishesOrUndoesAnInterruptedCommit)
{
  struct Row {
    const char* what;
    std::set<int> failing;
    int killed;
    std::string settled;
  };
  const Row rows[] = {
      {"killed before the record", {}, 0, "old old old "},
      {"killed at the first new file", {}, 1, "new new new "},
      {"killed at the last new file", {}, 3, "new new new "},
      {"killed while undoing, nothing undone yet", {3}, 4, "new new new "},
      {"killed while undoing, one file undone", {3}, 5, "old old old "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    oldSet();
    EXPECT_FALSE(runKilledAt(row.killed, [&] {
      failingMoves = row.failing;
      std::string error;
      replaceSet(error);
    }));
    std::string report;
    EXPECT_TRUE(imagefile::SettleFolder("set", report)) << report;
    EXPECT_EQ(ageOfSet(), row.settled);
    EXPECT_EQ(filesIn("set"), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
  }
  failingMoves.clear();
}

// A file of the set written anew by someone else after the crash: the
// commit can be neither finished nor undone without losing it, so nothing
// is touched and settling says so.
TEST(SetCommit, ACommitWhoseFileWasReplacedSinceIsLeftAsItIs)
{
  oldSet();
  EXPECT_FALSE(runKilledAt(2, [] {
    std::string error;
    replaceSet(error);
  }));
  writeBytes("set/b.txt", "later b");
  std::string report;
  EXPECT_FALSE(imagefile::SettleFolder("set", report));
  EXPECT_NE(report.find("can be neither finished nor undone (set/b.txt has been changed since"), std::string::npos)
      << report;
  EXPECT_EQ(readBytes("set/a.txt"), "new a.txt");
  EXPECT_EQ(readBytes("set/b.txt"), "later b");
  EXPECT_EQ(readBytes("set/c.txt"), "old c.txt");
  EXPECT_EQ(filesIn("set").size(), 4u);  // the staging folder stays
}

// The start's walk: the patient and exam folders are settled, a folder
// deeper down or behind a link is not.
TEST(SetCommit, TheDatabaseWalkSettlesTwoLevels)
{
  fs::remove_all("db");
  fs::remove_all("elsewhere");
  for (const char* folder : {"db/P1/E1/deeper", "elsewhere"}) fs::create_directories(folder);
  fs::create_directory_symlink("../elsewhere", "db/P2");
  const std::vector<std::string> folders = {"db/P1", "db/P1/E1", "db/P1/E1/deeper", "elsewhere"};
  EXPECT_FALSE(runKilledAt(0, [&] {
    for (const std::string& folder : folders) {
      char* name = nullptr;
      imageCreateTemporary((folder + "/m.kes").c_str(), 0600, &name);
    }
    ::raise(SIGKILL);
  }));
  imagefile::SettleDatabase("db");
  EXPECT_TRUE(filesIn("db/P1") == (std::set<std::string>{"E1"}));
  EXPECT_TRUE(filesIn("db/P1/E1") == (std::set<std::string>{"deeper"}));
  EXPECT_EQ(filesIn("db/P1/E1/deeper").size(), 1u);
  EXPECT_EQ(filesIn("elsewhere").size(), 1u);
}

TEST(SetCommit, AJournalIsReadBackOnlyWholeAndWithNamesInsideItsFolder)
{
  imagefile::JournalEntry entry;
  entry.fresh = "x.hdr";
  entry.target = "x.hdr";
  entry.kept = ".commit/old-0";
  const auto identity = [](std::uint64_t size, std::int64_t seconds, long nanoseconds, std::uint64_t inode) {
    imagefile::FileIdentity made;
    made.exists = true;
    made.size = size;
    made.seconds = seconds;
    made.nanoseconds = nanoseconds;
    made.inode = inode;
    return made;
  };
  entry.freshIdentity = identity(1, 2, 3, 4);
  entry.oldIdentity = identity(5, 6, 7, 18446744073709551615ull);
  imagefile::JournalEntry added = entry;
  added.fresh = ".commit/new-1";
  added.target = "x.img";
  added.kept.clear();
  const std::string text = imagefile::WriteJournalText({entry, added});
  std::vector<imagefile::JournalEntry> back;
  ASSERT_TRUE(imagefile::ReadJournalText(text, back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].kept, ".commit/old-0");
  EXPECT_EQ(back[0].oldIdentity.size, 5u);
  EXPECT_EQ(back[0].oldIdentity.seconds, 6);
  EXPECT_EQ(back[0].oldIdentity.nanoseconds, 7);
  EXPECT_EQ(back[0].oldIdentity.inode, 18446744073709551615ull);
  EXPECT_TRUE(back[1].kept.empty());
  EXPECT_EQ(back[1].fresh, ".commit/new-1");

  const auto with = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"cut short", text.substr(0, text.size() - 2)},
      {"empty", ""},
      {"another header", with("commit 1", "commit 2")},
      {"count too high", with(std::string("\0002\0", 3), std::string("\0003\0", 3))},
      {"target in another folder", with(std::string("\0x.img\0", 7), std::string("\0../x.im\0", 9))},
      {"fresh file outside", with(".commit/new-1", "../../new-1xx")},
      {"absolute kept name", with(".commit/old-0", "/etc/passwd00")},
      {"identity not a number", with("5 6.000000007", "5 x.000000007")},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(imagefile::ReadJournalText(row.text, back));
  }
}

}  // namespace
