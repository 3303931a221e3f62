// Files replaced together: a header and its data written by the image
// library, and sets replaced through a staging folder, killed at each of
// their renames, read back whole once the folder is settled; settling
// finishes or undoes an interrupted commit and leaves a set alone that
// someone changed since.  This program defines rename of its own, which
// kills the process at a chosen move.
#include "vox/imagefile/FileSystem.h"
#include "vox/imagefile/ImageIO.h"
#include "vox/imagefile/SetCommit.h"

#include "ImageFileTesting.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int killAt = -1;  // the move (counted from 0) at which the process dies
int killAtSyncAfter = -1;  // or the first sync once this many moves are made
bool killAtJournalRemoval = false;  // or as it removes a commit's journal
int moves = 0;

bool endsWith(const char* name, const std::string& end)
{
  const std::string text(name);
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  if (moves++ == killAt) ::raise(SIGKILL);
  return real(from, to);
}

extern "C" int fsync(int fd) noexcept
{
  static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  if (killAtSyncAfter >= 0 && moves == killAtSyncAfter) ::raise(SIGKILL);
  return real(fd);
}

extern "C" int unlink(const char* name) noexcept
{
  static auto real = reinterpret_cast<int (*)(const char*)>(::dlsym(RTLD_NEXT, "unlink"));
  if (killAtJournalRemoval && endsWith(name, "/journal")) ::raise(SIGKILL);
  return real(name);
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

// Where a child dies: at a move (counted from 0), at the first sync after a
// number of moves, or as it removes a commit's journal.
struct Death {
  int atMove = -1;
  int atSyncAfter = -1;
  bool atJournalRemoval = false;
};

// Runs `work` in a child process, which ends with the status `work`
// returns (3 when it throws) and never goes on with the tests.
pid_t startChild(const std::function<int()>& work)
{
  const pid_t child = ::fork();
  if (child == 0) {
    int status = 3;
    try {
      status = work();
    } catch (...) {
    }
    ::_exit(status);
  }
  return child;
}

// Runs `work` in a child killed as `death` says; true when it ended on its
// own (no step left to kill it at).
bool runKilled(const Death& death, const std::function<void()>& work)
{
  const pid_t child = startChild([&] {
    killAt = death.atMove;
    killAtSyncAfter = death.atSyncAfter;
    killAtJournalRemoval = death.atJournalRemoval;
    moves = 0;
    work();
    return 0;
  });
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return WIFEXITED(status);
}

bool runKilledAt(int killed, const std::function<void()>& work) { return runKilled(Death{killed}, work); }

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

void oldSet(const std::string& folder = "set", const std::vector<std::string>& names = Names)
{
  fs::remove_all(folder);
  fs::create_directory(folder);
  for (const std::string& name : names) writeBytes(folder + "/" + name, "old " + name);
}

// Stages the new files and replaces the old ones with them.
bool replaceSet(std::string& error, const std::string& folder = "set", const std::vector<std::string>& names = Names)
{
  const std::string staging = imagefile::MakeStagingFolder(folder + "/" + names[0]);
  std::vector<imagefile::SetFile> files;
  for (const std::string& name : names) {
    writeBytes(staging + "/" + name, "new " + name);
    files.push_back({staging + "/" + name, folder + "/" + name});
  }
  bool keep = false;
  return imagefile::ReplaceFiles(staging, files, scriptedRename, error, keep);
}

// The set's files cut short at a row's death.
void cutSet(const Death& death, const std::set<int>& failing = {}, const std::string& folder = "set",
            const std::vector<std::string>& names = Names)
{
  oldSet(folder, names);
  EXPECT_FALSE(runKilled(death, [&] {
    failingMoves = failing;
    std::string error;
    replaceSet(error, folder, names);
  }));
  failingMoves.clear();
}

std::string ageOfSet(const std::string& folder = "set")
{
  std::string ages;
  for (const std::string& name : Names) {
    const std::string path = folder + "/" + name;
    ages += (fs::exists(path) ? readBytes(path).substr(0, 3) : std::string("---")) + " ";
  }
  return ages;
}

// The kill table: moves 0 the record, 1 to 3 the new files, then the undo
// in reverse; after the renames the folder's sync and the journal's
// removal.
struct KillRow {
  const char* what;
  std::set<int> failing;
  Death death;
  std::string settled;
};
const KillRow KillTable[] = {
    {"killed before the record", {}, Death{0}, "old old old "},
    {"killed at the first new file", {}, Death{1}, "new new new "},
    {"killed at the last new file", {}, Death{3}, "new new new "},
    {"killed after the last new file", {}, Death{-1, 4}, "new new new "},
    {"killed at the journal's removal", {}, Death{-1, -1, true}, "new new new "},
    {"killed while undoing, nothing undone yet", {3}, Death{4}, "new new new "},
    {"killed while undoing, one file undone", {3}, Death{5}, "old old old "},
};

TEST(SetCommit, SettlingFinishesOrUndoesAnInterruptedCommit)
{
  for (const KillRow& row : KillTable) {
    SCOPED_TRACE(row.what);
    cutSet(row.death, row.failing);
    std::string report;
    EXPECT_TRUE(imagefile::SettleFolder("set", report)) << report;
    EXPECT_EQ(ageOfSet(), row.settled);
    EXPECT_EQ(filesIn("set"), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
  }
}

// A copy of the folder (cp -a, as a backup's restore or a remount that
// numbers inodes anew gives it) holds every file under another inode: the
// size, time and digest the journal keeps recognise them, and the copy
// settles as the folder does.
TEST(SetCommit, ACopiedFolderSettlesAsTheFolderDoes)
{
  for (const KillRow& row : KillTable) {
    SCOPED_TRACE(row.what);
    cutSet(row.death, row.failing);
    fs::remove_all("copy");
    ASSERT_EQ(std::system("cp -a set copy"), 0);
    std::string report;
    EXPECT_TRUE(imagefile::SettleFolder("copy", report)) << report;
    EXPECT_EQ(ageOfSet("copy"), row.settled);
    EXPECT_EQ(filesIn("copy"), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
  }
}

// A journal written before digests were kept still settles its commit.
TEST(SetCommit, AJournalWithoutDigestsStillSettles)
{
  cutSet(Death{2});
  std::string staging;
  for (const std::string& name : filesIn("set"))
    if (name.rfind(".stage", 0) == 0) staging = "set/" + name;
  ASSERT_FALSE(staging.empty());
  const std::string journal = staging + "/.commit/journal";
  std::vector<imagefile::JournalEntry> entries;
  ASSERT_TRUE(imagefile::ReadJournalText(readBytes(journal), entries));
  std::string older;
  const auto add = [&older](const std::string& token) { older += token + std::string(1, '\0'); };
  add("lumivex set commit 1");
  add(std::to_string(entries.size()));
  for (const imagefile::JournalEntry& entry : entries) {
    const auto identity = [](const imagefile::FileIdentity& i) {
      char nanoseconds[16];
      std::snprintf(nanoseconds, sizeof nanoseconds, "%09ld", i.nanoseconds);
      return std::to_string(i.size) + " " + std::to_string(i.seconds) + "." + nanoseconds + " " +
             std::to_string(i.inode);
    };
    add(entry.fresh);
    add(entry.target);
    add(identity(entry.freshIdentity));
    add(entry.kept);
    add(identity(entry.oldIdentity));
  }
  add("end");
  writeBytes(journal, older);
  std::string report;
  EXPECT_TRUE(imagefile::SettleFolder("set", report)) << report;
  EXPECT_EQ(ageOfSet(), "new new new ");
  EXPECT_EQ(filesIn("set"), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// A file of the set written anew or deleted by someone else after the
// crash: the commit can be neither finished nor undone without losing it,
// so nothing is touched and settling says so.
TEST(SetCommit, ACommitWhoseFileWasChangedSinceIsLeftAsItIs)
{
  struct Row {
    const char* what;
    Death death;
    std::string changed;  // the file changed since
    bool deleted;
    std::string left;  // the set as settling leaves it
  };
  const Row rows[] = {
      {"written anew, mid-commit", Death{2}, "b.txt", false, "new lat old "},
      {"deleted, mid-commit", Death{2}, "c.txt", true, "new old --- "},
      {"deleted, once every new file is in", Death{-1, -1, true}, "b.txt", true, "new --- new "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    cutSet(row.death);
    if (row.deleted)
      fs::remove("set/" + row.changed);
    else
      writeBytes("set/" + row.changed, "later " + row.changed);
    std::string report;
    EXPECT_FALSE(imagefile::SettleFolder("set", report));
    EXPECT_NE(report.find("can be neither finished nor undone (set/" + row.changed + " has been changed since"),
              std::string::npos)
        << report;
    EXPECT_EQ(ageOfSet(), row.left);
    EXPECT_EQ(filesIn("set").size(), row.deleted ? 3u : 4u);  // the staging folder stays
  }
}

// Two processes that settle the same interrupted commit at once: one claims
// its staging folder, the other leaves it to it, and the set ends whole.
TEST(SetCommit, TwoSettlersAtOnceLeaveTheSetWhole)
{
  std::vector<std::string> names;
  for (int i = 0; i < 24; ++i) names.push_back("f" + std::to_string(i) + ".txt");
  for (int attempt = 0; attempt < 30; ++attempt) {
    SCOPED_TRACE(attempt);
    cutSet(Death{2}, {}, "race", names);
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t settlers[2];
    for (pid_t& settler : settlers)
      settler = startChild([&] {
        char go;
        ::close(start[1]);
        if (::read(start[0], &go, 1) < 0) return 2;
        std::string report;
        imagefile::SettleFolder("race", report);
        return 0;
      });
    ::close(start[0]);
    ::close(start[1]);  // both start
    for (pid_t settler : settlers) {
      int status = 0;
      ASSERT_EQ(::waitpid(settler, &status, 0), settler);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> ages;
    for (const std::string& name : names) ages.insert(readBytes("race/" + name).substr(0, 3));
    EXPECT_EQ(ages, (std::set<std::string>{"new"}));
    EXPECT_EQ(filesIn("race"), std::set<std::string>(names.begin(), names.end()));
  }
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
  entry.freshDigest = "d098ab5e44b9aabb755f76d806598f43573c662b35e4a2eab1e312ec9ad195e2";
  entry.oldDigest = "cba06b5736faf67e54b07b561eae94395e774c517a7d910a54369e1263ccfbd4";
  imagefile::JournalEntry added = entry;
  added.fresh = ".commit/new-1";
  added.target = "x.img";
  added.kept.clear();
  added.freshDigest.clear();
  const std::string text = imagefile::WriteJournalText({entry, added});
  std::vector<imagefile::JournalEntry> back;
  ASSERT_TRUE(imagefile::ReadJournalText(text, back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].kept, ".commit/old-0");
  EXPECT_EQ(back[0].oldIdentity.size, 5u);
  EXPECT_EQ(back[0].oldIdentity.seconds, 6);
  EXPECT_EQ(back[0].oldIdentity.nanoseconds, 7);
  EXPECT_EQ(back[0].oldIdentity.inode, 18446744073709551615ull);
  EXPECT_EQ(back[0].freshDigest, "d098ab5e44b9aabb755f76d806598f43573c662b35e4a2eab1e312ec9ad195e2");
  EXPECT_EQ(back[0].oldDigest, "cba06b5736faf67e54b07b561eae94395e774c517a7d910a54369e1263ccfbd4");
  EXPECT_TRUE(back[1].kept.empty());
  EXPECT_EQ(back[1].fresh, ".commit/new-1");
  EXPECT_TRUE(back[1].freshDigest.empty());
  EXPECT_EQ(imagefile::WriteJournalText(back), text);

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
      {"another header", with("set commit", "set commits")},
      {"count too high", with(std::string("\0002\0", 3), std::string("\0003\0", 3))},
      {"target in another folder", with(std::string("\0x.img\0", 7), std::string("\0../x.im\0", 9))},
      {"fresh file outside", with(".commit/new-1", "../../new-1xx")},
      {"fresh file in a folder of the staging folder", with(".commit/new-1", ".commit/sub/n1")},
      {"the commit folder itself", with(std::string("\0x.hdr\0x.hdr", 12), std::string("\0.commit\0x.hdr", 14))},
      {"absolute kept name", with(".commit/old-0", "/etc/passwd00")},
      {"identity not a number", with("5 6.000000007", "5 x.000000007")},
      {"digest not hex", with("d098ab5e44b9aabb755f76d806598f43573c662b35e4a2eab1e312ec9ad195e2", "d098ab5e44b9aabb755f76d806598f43573c662b35e4a2eab1e312ec9ad195eg")},
      {"digest too short", with("d098ab5e44b9aabb755f76d806598f43573c662b35e4a2eab1e312ec9ad195e2", "d098ab5e44b9aabb755f76d806598f43573c662b35e4a2eab1e312ec9ad195e")},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(imagefile::ReadJournalText(row.text, back));
  }
}

// ------------------------------------------------- crafted staging folders

// A staging folder of an ended process ("crafted/.stage..."), made by hand.
const std::string CraftedStaging = "crafted/.stage999999999.00000000_0-a.txt";

imagefile::FileIdentity identityOf(const std::string& path)
{
  struct stat info;
  imagefile::FileIdentity identity;
  if (::stat(path.c_str(), &info) != 0) return identity;
  identity.exists = true;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.seconds = info.st_mtim.tv_sec;
  identity.nanoseconds = info.st_mtim.tv_nsec;
  identity.inode = info.st_ino;
  return identity;
}

// A journal moving `fresh` (a name inside the staging folder) to the new
// target "moved.txt".
std::string journalMoving(const std::string& fresh, const std::string& file)
{
  imagefile::JournalEntry entry;
  entry.fresh = fresh;
  entry.target = "moved.txt";
  entry.freshIdentity = identityOf(file);
  return imagefile::WriteJournalText({entry});
}

// Settles the folder in a child that may neither wait for ever nor take
// more memory than it holds; the report goes to a file.  True when the
// child ended on its own with settling answering false.
bool refusedInAChild()
{
  const pid_t child = startChild([] {
    ::alarm(20);
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t bytes = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t(256) << 20);
    const struct rlimit limit = {bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
    std::string report;
    const bool settled = imagefile::SettleFolder("crafted", report);
    writeBytes("report.txt", report);
    return settled ? 1 : 0;
  });
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


// A staging folder someone else wrote: a journal that is a named pipe, a
// link to an endless device or a huge file neither blocks settling nor
// fills the memory; a journal that names a file through a folder link, or a
// commit folder that is a link to another folder, moves nothing from outside
// and removes no journal there.  Each is left as it is and said so.
TEST(SetCommit, ACraftedStagingFolderNeitherBlocksNorMovesFilesFromOutside)
{
  const std::string outside = fs::absolute("outside").string();
  struct Row {
    const char* what;
    std::function<void(const std::string& commit)> craft;
  };
  const Row rows[] = {
      {"a named pipe", [](const std::string& commit) { ASSERT_EQ(::mkfifo((commit + "/journal").c_str(), 0600), 0); }},
      {"a link to an endless device",
       [](const std::string& commit) { fs::create_symlink("/dev/zero", commit + "/journal"); }},
      {"a huge file",
       [](const std::string& commit) {
         writeBytes(commit + "/journal", "");
         fs::resize_file(commit + "/journal", std::uintmax_t(4) << 30);  // sparse
       }},
      {"a file named through a folder link",
       [&](const std::string& commit) {
         fs::create_directory_symlink(outside, CraftedStaging + "/sub");
         writeBytes(commit + "/journal", journalMoving("sub/victim.txt", outside + "/victim.txt"));
       }},
      {"a commit folder that is a link",
       [&](const std::string& commit) {
         fs::remove(commit);
         fs::create_directory_symlink(outside, commit);
         writeBytes(outside + "/journal", journalMoving(".commit/victim.txt", outside + "/victim.txt"));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all("crafted");
    fs::remove_all("outside");
    fs::create_directories(CraftedStaging + "/.commit");
    fs::create_directory("outside");
    writeBytes("crafted/a.txt", "the user's a");
    writeBytes("outside/victim.txt", "the user's file");
    row.craft(CraftedStaging + "/.commit");
    EXPECT_TRUE(refusedInAChild());
    const std::string report = readBytes("report.txt");
    EXPECT_NE(report.find(CraftedStaging), std::string::npos) << report;
    EXPECT_NE(report.find("left as it is"), std::string::npos) << report;
    EXPECT_EQ(readBytes("outside/victim.txt"), "the user's file");
    EXPECT_EQ(filesIn("crafted"), (std::set<std::string>{"a.txt", fs::path(CraftedStaging).filename().string()}));
    EXPECT_EQ(readBytes("crafted/a.txt"), "the user's a");
    if (std::string(row.what) == "a commit folder that is a link") {
      EXPECT_TRUE(fs::exists("outside/journal"));
    }
  }
  fs::remove_all("crafted");  // the huge file
}

// Each part of a name's owner: "<pid>.<start>.<machine>.<boot>.<pid namespace>".
std::vector<std::string> ownerParts(const std::string& mark)
{
  std::vector<std::string> parts;
  std::string::size_type at = 0;
  for (std::string::size_type dot; (dot = mark.find('.', at)) != std::string::npos; at = dot + 1)
    parts.push_back(mark.substr(at, dot - at));
  parts.push_back(mark.substr(at));
  return parts;
}

// The owner of a leftover is judged only where it can be: a process of this
// machine's running boot and pid namespace by the running processes, one of
// an earlier boot of this machine as ended; the names and the interrupted
// commits of other machines and other pid namespaces are left alone.  Marks
// without a place are judged as before.
TEST(SetCommit, OwnersOfOtherMachinesAndNamespacesAreLeftAlone)
{
  const std::vector<std::string> here = ownerParts(imagefile::OwnerMark());
  ASSERT_EQ(here.size(), 5u) << imagefile::OwnerMark();
  const auto mark = [&](const std::string& pid, const std::string& tag, int changed) {
    std::vector<std::string> parts = {pid, tag, here[2], here[3], here[4]};
    if (changed > 0) parts[static_cast<size_t>(changed)] = parts[static_cast<size_t>(changed)] == "00000000" ? "11111111" : "00000000";
    std::string text = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) text += "." + parts[i];
    return text;
  };
  const std::string ended = "999999999", live = here[0], liveTag = here[1];
  struct Row {
    const char* what;
    std::string owner;
    bool removed;
  };
  const Row rows[] = {
      {"ended, here", mark(ended, "00000000", 0), true},
      {"running, here", mark(live, liveTag, 0), false},
      {"an earlier boot of this machine", mark(live, liveTag, 3), true},
      {"another machine", mark(ended, "00000000", 2), false},
      {"another pid namespace", mark(ended, "00000000", 4), false},
      {"an older mark, ended", ended + ".00000000", true},
      {"an older mark, running", live + "." + liveTag, false},
  };
  fs::remove_all("owners");
  fs::create_directory("owners");
  for (const Row& row : rows) writeBytes("owners/.tmp" + row.owner + "_0-x.txt", row.what);
  std::string report;
  EXPECT_TRUE(imagefile::SettleFolder("owners", report)) << report;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(fs::exists("owners/.tmp" + row.owner + "_0-x.txt"), !row.removed);
  }

  // Another workstation's commit, which may still be running: not settled.
  cutSet(Death{2});
  std::string staging;
  for (const std::string& name : filesIn("set"))
    if (name.rfind(".stage", 0) == 0) staging = name;
  ASSERT_FALSE(staging.empty());
  const std::string owner = staging.substr(6, staging.find('_') - 6);
  const std::vector<std::string> parts = ownerParts(owner);
  ASSERT_EQ(parts.size(), 5u) << owner;
  const std::string elsewhere = ".stage" + mark(parts[0], parts[1], 2) + staging.substr(staging.find('_'));
  fs::rename("set/" + staging, "set/" + elsewhere);
  EXPECT_TRUE(imagefile::SettleFolder("set", report)) << report;
  EXPECT_EQ(ageOfSet(), "new old old ");
  EXPECT_TRUE(fs::exists("set/" + elsewhere));
}

// A single file written into a folder settles it first, as a set does: the
// temporary of a killed run goes and a commit it cut short is finished.
TEST(SetCommit, ASingleFileWriteSettlesItsFolder)
{
  struct Row {
    const char* what;
    std::function<void(const std::string& name)> write;
  };
  const Row rows[] = {
      {"the image library", [](const std::string& name) { writeVolume(name + ".kes", Old); }},
      {"the file writer",
       [](const std::string& name) {
         EXPECT_EQ(imagefile::WriteFileThroughTemporary(name + ".txt", "one"), imagefile::WriteStatus::Written);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    cutSet(Death{2});
    EXPECT_FALSE(runKilledAt(-1, [] {
      char* name = nullptr;
      ::close(imageCreateTemporary("set/m.kes", 0600, &name));
      ::raise(SIGKILL);
    }));
    ASSERT_EQ(filesIn("set").size(), 5u);
    row.write("set/one");
    EXPECT_EQ(ageOfSet(), "new new new ");
    std::set<std::string> left = filesIn("set");
    left.erase("one.kes");
    left.erase("one.txt");
    EXPECT_EQ(left, (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
  }
}

}  // namespace

namespace {

// What a replacement through the image library could not do is told on the
// standard error stream object, which the program's log window shows.
TEST(SetCommit, AFailedReplacementIsToldOnTheErrorStreamObject)
{
  writeBytes("fresh-a", "a");
  writeBytes("fresh-b", "b");
  const char* fresh[] = {"fresh-a", "fresh-b"};
  const char* targets[] = {"no such folder/a.txt", "no such folder/b.txt"};
  std::ostringstream told;
  std::streambuf* kept = std::cerr.rdbuf(told.rdbuf());
  const int result = imageReplaceFiles(2, fresh, targets);
  std::cerr.rdbuf(kept);
  EXPECT_EQ(result, -1);
  EXPECT_NE(told.str().find("imageReplaceFiles: error: unable to replace 'no such folder/a.txt'"), std::string::npos)
      << told.str();
}

}  // namespace
