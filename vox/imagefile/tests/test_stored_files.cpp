// Writes over stored files: refused where no temporary can be made beside
// the file (so that nothing is ever rewritten in place), the replaced
// file's group and owner kept, and every failure naming the file and the
// system's reason.  The small file systems are tmpfs mounts (root only; the
// tests say so and skip otherwise); the other users are forked children.
#include "vox/imagefile/FileSystem.h"
#include "vox/imagefile/ImageIO.h"

#include "ImageFileTesting.h"
#include "tests/support/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace imagefile_testing;

namespace {

const std::string kStored = "stored exam image";
const uid_t kNobody = 65534;

// Voxels deflate cannot shrink, so that a compressed file needs its size.
std::vector<uint8_t> noise(size_t count)
{
  std::mt19937 generator(7);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

struct Outcome {
  int result = 0;
  std::string messages;  // the standard error stream
  std::string reason;    // imageWriteFailure's text
};

// Writes a side x side image of noise to path through the library.
Outcome writeImage(const std::string& path, uint32_t side = 4)
{
  std::vector<uint8_t> voxels = noise(size_t(side) * side);
  LentImage image(side, side, 1, 1, 1, WK_FIXED, SGN_UNSIGNED, voxels.data());
  Outcome outcome;
  ::testing::internal::CaptureStderr();
  outcome.result = _writeImage(image.get(), path.c_str());
  outcome.messages = ::testing::internal::GetCapturedStderr();
  char text[8192];
  imageWriteFailure(text, sizeof text);
  outcome.reason = text;
  return outcome;
}

std::vector<std::string> entriesOf(const std::string& folder)
{
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct stat statOf(const std::string& name)
{
  struct stat info {};
  ::stat(name.c_str(), &info);
  return info;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Where no temporary can be made beside a stored file, the file is not
// rewritten in place: the write is refused with the file and the reason,
// and the old bytes stay.  Two ways: a file system with no inode left, and
// a folder its writer may not write that holds a file it may.
TEST(StoredFiles, NoTemporaryBesideTheFileRefusesTheWrite)
{
  const std::string names[] = {"FST2_GM7.kes", "FST2_GM7.kes.gz"};

  lumivex_test::TmpfsMount full(scratch("no-inode"), "size=1m,nr_inodes=16");
  if (full.mounted()) {
    for (const std::string& name : names) writeBytes(full.path() + "/" + name, kStored);
    lumivex_test::useUpInodes(full.path());
    for (const std::string& name : names) {
      SCOPED_TRACE("no inode left: " + name);
      const std::string path = full.path() + "/" + name;
      const Outcome outcome = writeImage(path);
      EXPECT_EQ(outcome.result, -3);
      EXPECT_EQ(readBytes(path), kStored);
      const std::string reason = "cannot make a temporary file beside '" + path + "': No space left on device";
      EXPECT_EQ(outcome.reason, reason);
      EXPECT_TRUE(contains(outcome.messages, "_writeImage: error: " + reason + "\n")) << outcome.messages;
    }
  } else {
    std::cout << "no-inode case skipped: " << full.reason() << std::endl;
  }

  // The folder is the writer's to read only.  Root may write any folder, so
  // root's run writes as another user.
  const std::string folder = scratch("read-only");
  ::mkdir(folder.c_str(), 0777);
  for (const std::string& name : names) {
    writeBytes(folder + "/" + name, kStored);
    ::chmod((folder + "/" + name).c_str(), 0666);
  }
  ::chmod(folder.c_str(), 0555);
  for (const std::string& name : names) {
    SCOPED_TRACE("read-only folder: " + name);
    const std::string path = folder + "/" + name;
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const auto work = [&] {
      const Outcome outcome = writeImage(path);
      const std::string text = std::to_string(outcome.result) + " " + outcome.reason;
      return ::write(channel[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1;
    };
    if (::geteuid() == 0)
      EXPECT_EQ(lumivex_test::runAs(kNobody, kNobody, {}, work), "exit 0");
    else
      EXPECT_EQ(work(), 0);
    ::close(channel[1]);
    char text[8192];
    const ssize_t got = ::read(channel[0], text, sizeof text);
    ::close(channel[0]);
    EXPECT_EQ(std::string(text, got > 0 ? size_t(got) : 0),
              "-3 cannot make a temporary file beside '" + path + "': Permission denied");
    EXPECT_EQ(readBytes(path), kStored);
  }
  EXPECT_EQ(entriesOf(folder), std::vector<std::string>(std::begin(names), std::end(names)));
  ::chmod(folder.c_str(), 0755);
}

// A symbolic link stays a link and the file it leads to is replaced whole
// (a new file under its name, never the old one cut short); a link that
// leads nowhere is refused rather than followed to a file written in place.
TEST(StoredFiles, ALinkLeadsTheWriteToItsFile)
{
  const std::string target = scratch("stored.kes"), link = scratch("link.kes"), dangling = scratch("dangling.kes");
  writeBytes(target, kStored);
  std::remove(link.c_str());
  std::remove(dangling.c_str());
  ASSERT_EQ(::symlink("stored.kes", link.c_str()), 0);
  ASSERT_EQ(::symlink("nowhere/gone.kes", dangling.c_str()), 0);
  const ino_t before = statOf(target).st_ino;
  EXPECT_EQ(writeImage(link).result, 0);
  struct stat info;
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_NE(statOf(target).st_ino, before);
  EXPECT_EQ(readBytes(target).size(), 256u + 16u);

  const Outcome refused = writeImage(dangling);
  EXPECT_EQ(refused.result, -3);
  EXPECT_EQ(refused.reason, "cannot follow the link '" + dangling + "': No such file or directory");
  EXPECT_EQ(entriesOf(LUMIVEX_TEST_TMP_DIR), (std::vector<std::string>{"dangling.kes", "link.kes", "stored.kes"}));
}

// A write that meets a full disk names the file and the system's reason, in
// the library's messages and in what it keeps for its callers; the stored
// file stays whole and no temporary is left.  The data fail on the small
// tmpfs (plain, compressed, and the data file of a header and data pair);
// /dev/full fails a write in place, the large one at the write and the
// small one only when its buffered bytes reach the device at the close.
TEST(StoredFiles, AFullDiskNamesTheFileAndTheReason)
{
  struct Case {
    const char* name;
    const char* failing;  // the file the failure is reported for
    uint32_t side;
  };
  std::vector<Case> cases;
  lumivex_test::TmpfsMount full(scratch("full"), "size=64k");
  if (full.mounted()) {
    cases.push_back({"exam.kes.gz", "exam.kes.gz", 512});
    cases.push_back({"exam.kes", "exam.kes", 512});
    cases.push_back({"exam.hdr", "exam.img", 512});
    for (const char* name : {"exam.kes.gz", "exam.kes", "exam.hdr", "exam.img"})
      writeBytes(full.path() + "/" + name, kStored);
  } else {
    std::cout << "tmpfs cases skipped: " << full.reason() << std::endl;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = full.path() + "/" + c.name;
    const Outcome outcome = writeImage(path, c.side);
    EXPECT_EQ(outcome.result, -3);
    const std::string reason = "cannot write '" + full.path() + "/" + c.failing + "': No space left on device";
    EXPECT_EQ(outcome.reason, reason);
    EXPECT_TRUE(contains(outcome.messages, "_writeImage: error: " + reason + "\n")) << outcome.messages;
    EXPECT_EQ(readBytes(path), kStored);
    EXPECT_EQ(entriesOf(full.path()), (std::vector<std::string>{"exam.hdr", "exam.img", "exam.kes", "exam.kes.gz"}));
  }
  for (const uint32_t side : {512u, 4u}) {
    SCOPED_TRACE("/dev/full, side " + std::to_string(side));
    const Outcome outcome = writeImage("/dev/full", side);
    EXPECT_EQ(outcome.result, -3);
    EXPECT_EQ(outcome.reason, "cannot write '/dev/full': No space left on device");
  }
}

// A replaced file keeps the group it was shared with, and its owner when
// the writer may give files away (root), on every road a file is replaced
// by: the image library (plain, compressed, a header and data pair) and the
// two writers through a temporary.  The permissions are set after the
// owner, since a change of owner clears the set-group-ID bit of a file its
// group may run.
TEST(StoredFiles, AReplacedFileKeepsItsGroupAndOwner)
{
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  const uid_t owner = 1000;
  const gid_t group = 100;
  using Road = std::function<bool(const std::string&)>;
  const struct {
    const char* name;
    Road write;
  } roads[] = {
      {"image.kes.gz", [](const std::string& p) { return writeImage(p).result == 0; }},
      {"image.kes", [](const std::string& p) { return writeImage(p).result == 0; }},
      {"pair.hdr", [](const std::string& p) { return writeImage(p).result == 0; }},
      {"bytes.txt",
       [](const std::string& p) {
         return imagefile::WriteFileThroughTemporary(p, "new") == imagefile::WriteStatus::Written;
       }},
      {"own.txt",
       [](const std::string& p) {
         return imagefile::WriteThroughTemporary(p, [](const std::string& t) {
                  writeBytes(t, "new");
                  return true;
                }) == imagefile::WriteStatus::Written;
       }},
  };
  for (const mode_t mode : {mode_t(0660), mode_t(02750)}) {
    for (const auto& road : roads) {
      char octal[16];
      std::snprintf(octal, sizeof octal, "%o", unsigned(mode));
      SCOPED_TRACE(std::string(road.name) + ", mode " + octal);
      const std::string path = scratch(road.name);
      std::vector<std::string> files{path};
      if (std::string(road.name) == "pair.hdr") files.push_back(scratch("pair.img"));
      for (const std::string& file : files) {
        writeBytes(file, kStored);
        ASSERT_EQ(::chown(file.c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
      }
      ASSERT_TRUE(road.write(path));
      for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const struct stat info = statOf(file);
        EXPECT_NE(readBytes(file), kStored);
        EXPECT_EQ(info.st_uid, owner);
        EXPECT_EQ(info.st_gid, group);
        EXPECT_EQ(info.st_mode & 07777, mode);
      }
    }
  }

  // A member of the group who is not the owner: the new file is the
  // writer's, in the old file's group, with its permissions.
  const std::string folder = scratch("shared");
  ::mkdir(folder.c_str(), 0777);
  ::chmod(folder.c_str(), 0777);
  for (const char* name : {"image.kes.gz", "bytes.txt"}) {
    SCOPED_TRACE(std::string("member of the group: ") + name);
    const std::string path = folder + "/" + name;
    writeBytes(path, kStored);
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    const bool image = std::string(name) == "image.kes.gz";
    EXPECT_EQ(lumivex_test::runAs(kNobody, kNobody, {group},
                                  [&] {
                                    if (image) return writeImage(path).result == 0 ? 0 : 1;
                                    return imagefile::WriteFileThroughTemporary(path, "new") ==
                                                   imagefile::WriteStatus::Written
                                               ? 0
                                               : 1;
                                  }),
              "exit 0");
    const struct stat info = statOf(path);
    EXPECT_NE(readBytes(path), kStored);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_gid, group);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
  }
}
