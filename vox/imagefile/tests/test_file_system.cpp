// The shared file-system helpers: which names count as readable files (the
// cases where the modules' own tests used to differ), and the one writer
// through a temporary name: replaced whole or not at all, never blocked by
// another writer's temporary, nothing left behind by a failure.
#include "vox/imagefile/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void writeFile(const std::string& name, const std::string& bytes)
{
  std::ofstream(name, std::ios::binary) << bytes;
}

std::string readFile(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entriesOf(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t permissionsOf(const std::string& name)
{
  struct stat info {};
  ::stat(name.c_str(), &info);
  return info.st_mode & 07777;
}

// Runs work under a file-size limit, which makes writes past it fail as a
// full disk would.
template <typename F>
auto underSizeLimit(rlim_t bytes, F&& work)
{
  struct rlimit saved;
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = bytes;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = work();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  return result;
}

// Each test starts in an empty scratch folder, so that a second run in the
// same build tree sees no files of the first.
class FileSystem : public ::testing::Test {
 protected:
  void SetUp() override
  {
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
  }
};

}  // namespace

TEST_F(FileSystem, ReadableFilesAreFilesThatOpenForReading)
{
  fs::create_directory("folder");
  writeFile("plain.txt", "x");
  writeFile("empty.txt", "");
  writeFile("locked.txt", "x");
  ::chmod("locked.txt", 0);
  fs::create_symlink("plain.txt", "link.txt");
  fs::create_symlink("gone.txt", "dangling.txt");
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  // Whether permissions hold depends on who runs the test.
  const bool permissionsHold = ::geteuid() != 0;
  struct Case {
    const char* name;
    bool readable;  // for the modules
    bool file;      // for the database's checks
  };
  const Case cases[] = {
      {"", false, false},  // once taken as the standard input by some callers
      {"missing.txt", false, false},
      {"plain.txt", true, true},
      {"empty.txt", true, true},
      {"folder", true, false},
      {"folder/", true, false},
      {"link.txt", true, true},
      {"dangling.txt", false, false},
      {"pipe", true, true},  // answered without waiting for a writer
      {"locked.txt", !permissionsHold, !permissionsHold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imagefile::IsReadableFile(c.name), c.readable);
    EXPECT_EQ(imagefile::IsReadableFile(c.name, imagefile::Folders::DoNotCount), c.file);
  }
}

TEST_F(FileSystem, JoinPathAddsOneSeparator)
{
  struct Case {
    const char *folder, *name, *joined;
  };
  const Case cases[] = {{"db", "P1", "db/P1"}, {"db/", "P1", "db/P1"}, {"", "P1", "P1"}, {"/", "P1", "/P1"}};
  for (const Case& c : cases) EXPECT_EQ(imagefile::JoinPath(c.folder, c.name), c.joined) << c.folder;
}

TEST_F(FileSystem, TemporariesStandBesideTheTargetWithItsEnding)
{
  const std::string first = imagefile::TemporaryNameBeside("db/P1/mask.gipl");
  const std::string second = imagefile::TemporaryNameBeside("db/P1/mask.gipl");
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    // The process's number and a tag of its start: a later process of the
    // same number tells the name from its own.
    EXPECT_EQ(name.rfind("db/P1/.tmp" + std::to_string(::getpid()) + ".", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 10), "-mask.gipl") << name;
  }
  const std::string bare = imagefile::TemporaryNameBeside("m.txt");
  EXPECT_EQ(bare.find('/'), std::string::npos);
  EXPECT_EQ(bare.substr(bare.size() - 6), "-m.txt");
}

// A write replaces the older file whole, through a file of its own renamed
// into place: a second name of the older file keeps the older bytes, and the
// replaced file keeps its permissions.
TEST_F(FileSystem, AWriteReplacesTheFileWhole)
{
  fs::create_directory("replace");
  const std::string name = "replace/m.txt";
  writeFile(name, "older bytes\n");
  ::chmod(name.c_str(), 0640);
  fs::create_hard_link(name, "replace/older.txt");
  EXPECT_EQ(imagefile::WriteFileThroughTemporary(name, "new\n"), imagefile::WriteStatus::Written);
  EXPECT_EQ(readFile(name), "new\n");
  EXPECT_EQ(readFile("replace/older.txt"), "older bytes\n");
  EXPECT_EQ(permissionsOf(name), 0640u);
  EXPECT_EQ(entriesOf("replace"), (std::vector<std::string>{"m.txt", "older.txt"}));

  // A new file gets the permissions a plain open gives.
  const mode_t mask = ::umask(022);
  EXPECT_EQ(imagefile::WriteFileThroughTemporary("replace/new.txt", ""), imagefile::WriteStatus::Written);
  ::umask(mask);
  EXPECT_EQ(readFile("replace/new.txt"), "");
  EXPECT_EQ(permissionsOf("replace/new.txt"), 0644u);
}

// Another writer's temporaries under the names this process would take next
// (a process of the same number before, or the fixed names of older
// writers) are neither used nor touched.
TEST_F(FileSystem, AnotherWritersTemporaryIsNoObstacle)
{
  fs::create_directory("other");
  const std::string name = "other/m.txt";
  const std::string probe = imagefile::TemporaryNameBeside(name);
  const std::string::size_type cut = probe.find('_') + 1;
  const unsigned next = std::stoul(probe.substr(cut));
  const std::string stem = probe.substr(0, cut);
  writeFile(stem + std::to_string(next + 1) + "-m.txt", "another writer's");
  fs::create_directory(stem + std::to_string(next + 2) + "-m.txt");
  fs::create_directory(name + ".tmp");
  EXPECT_EQ(imagefile::WriteFileThroughTemporary(name, "mine\n"), imagefile::WriteStatus::Written);
  EXPECT_EQ(readFile(name), "mine\n");
  EXPECT_EQ(readFile(stem + std::to_string(next + 1) + "-m.txt"), "another writer's");
  EXPECT_EQ(entriesOf("other").size(), 4u);
}

// A failure changes nothing and leaves no temporary: no folder to write in,
// a full disk (a file-size limit stands for it), a rename that cannot
// happen (a folder at the target's name), or a writer that fails or throws.
TEST_F(FileSystem, AFailedWriteKeepsTheOldFileAndLeavesNothing)
{
  using imagefile::WriteStatus;
  fs::create_directory("fail");
  const std::string name = "fail/m.txt";
  writeFile(name, "stored\n");
  EXPECT_EQ(imagefile::WriteFileThroughTemporary("fail/no/such/m.txt", "x"), WriteStatus::NotCreated);
  EXPECT_EQ(underSizeLimit(16, [&] { return imagefile::WriteFileThroughTemporary(name, std::string(64, 'x')); }),
            WriteStatus::NotWritten);
  fs::create_directory("fail/taken");
  writeFile("fail/taken/inside", "");
  EXPECT_EQ(imagefile::WriteFileThroughTemporary("fail/taken", "x"), WriteStatus::NotWritten);

  std::string seen;
  EXPECT_EQ(imagefile::WriteThroughTemporary(name,
                                             [&](const std::string& temporary) {
                                               seen = temporary;
                                               writeFile(temporary, "half");
                                               return false;
                                             }),
            WriteStatus::NotWritten);
  EXPECT_EQ(seen.rfind("fail/.tmp", 0), 0u) << seen;
  EXPECT_THROW(imagefile::WriteThroughTemporary(name,
                                                [&](const std::string& temporary) -> bool {
                                                  writeFile(temporary, "half");
                                                  throw std::runtime_error("the writer failed");
                                                }),
               std::runtime_error);

  EXPECT_EQ(readFile(name), "stored\n");
  EXPECT_EQ(entriesOf("fail"), (std::vector<std::string>{"m.txt", "taken"}));
}

// Writers that open the file themselves find an empty file of ours under the
// temporary name and see it renamed once they answer true.
TEST_F(FileSystem, AWriterOfItsOwnWritesUnderTheTemporary)
{
  fs::create_directory("own");
  const std::string name = "own/mask.gipl";
  std::string seen;
  EXPECT_EQ(imagefile::WriteThroughTemporary(name,
                                             [&](const std::string& temporary) {
                                               seen = temporary;
                                               EXPECT_TRUE(fs::is_regular_file(temporary));
                                               EXPECT_EQ(fs::file_size(temporary), 0u);
                                               writeFile(temporary, "voxels");
                                               return true;
                                             }),
            imagefile::WriteStatus::Written);
  EXPECT_EQ(seen.substr(seen.size() - 5), ".gipl");
  EXPECT_EQ(readFile(name), "voxels");
  EXPECT_EQ(entriesOf("own"), (std::vector<std::string>{"mask.gipl"}));
}
