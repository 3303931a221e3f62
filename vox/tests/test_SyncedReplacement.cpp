// Every way the libraries replace a file syncs the new file to the disk
// before renaming it over its target, and the target's folder after, so
// that a power cut cannot leave an empty file under the name.  This program
// defines fsync and rename of its own, which log the file each one touches
// and call the system's.
#include "vox/Kestrane.h"
#include "vox/StagedWrite.h"
#include "vox/imagefile/FileSystem.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Event {
  bool sync;        // else a rename
  ino_t inode;      // the file synced or moved
  bool folder;      // a folder was synced
  std::string to;   // where a rename moved the file
};
std::vector<Event> events;
bool failFolderSyncs = false;  // a folder's sync fails as on a failing disk

}  // namespace

extern "C" int fsync(int fd)
{
  static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat info {};
  if (::fstat(fd, &info) == 0) events.push_back({true, info.st_ino, S_ISDIR(info.st_mode), ""});
  if (failFolderSyncs && S_ISDIR(info.st_mode)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  struct stat info {};
  if (::lstat(from, &info) == 0) events.push_back({false, info.st_ino, false, to});
  return real(from, to);
}

namespace {

ino_t inodeOf(const std::string& name)
{
  struct stat info {};
  ::stat(name.c_str(), &info);
  return info.st_ino;
}

void put(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

struct Row {
  const char* writer;
  std::vector<std::string> targets;
  std::function<bool()> write;
};

// Every way of replacing files; each answers whether it wrote (the image
// library throws when it did not).
std::vector<Row> writers()
{
  return {
      {"staged pair",
       {"x.hdr", "x.img"},
       [] {
         vox::StagedWrite staged("synced/x.hdr");
         put(staged.Name(), "header");
         put(staged.Stage("synced/x.img"), "data");
         std::string error;
         return staged.Commit(error);
       }},
      {"staged image",
       {"s.kes.gz"},
       [] {
         vox::StagedWrite staged("synced/s.kes.gz");
         vox::Kestrane(4, 3, 2, vox::WT_UNSIGNED_CHAR).write(staged.Name().c_str());
         std::string error;
         return staged.Commit(error);
       }},
      {"image library",
       {"k.kes.gz"},
       [] {
         vox::Kestrane(4, 3, 2, vox::WT_UNSIGNED_CHAR).write("synced/k.kes.gz");  // throws on failure
         return true;
       }},
      {"writer of its own",
       {"m.gipl"},
       [] {
         return imagefile::WriteThroughTemporary("synced/m.gipl", [](const std::string& temporary) {
                  put(temporary, "voxels");
                  return true;
                }) == imagefile::WriteStatus::Written;
       }},
      {"bytes",
       {"t.txt"},
       [] { return imagefile::WriteFileThroughTemporary("synced/t.txt", "text") == imagefile::WriteStatus::Written; }},
      {"image library pair",
       {"p.hdr", "p.img"},
       [] {
         vox::Kestrane(4, 3, 2, vox::WT_UNSIGNED_CHAR).write("synced/p.hdr");
         return true;
       }},
  };
}

TEST(SyncedReplacement, EachFileIsSyncedBeforeItsRenameAndTheFolderAfter)
{
  fs::remove_all("synced");
  fs::create_directory("synced");
  const ino_t folder = inodeOf("synced");
  for (const Row& row : writers()) {
    SCOPED_TRACE(row.writer);
    for (const std::string& target : row.targets) put("synced/" + target, "old");
    events.clear();
    ASSERT_TRUE(row.write());
    for (const std::string& target : row.targets) {
      SCOPED_TRACE(target);
      size_t moved = events.size();
      for (size_t i = 0; i < events.size(); ++i)
        if (!events[i].sync && events[i].to == "synced/" + target) moved = i;
      ASSERT_LT(moved, events.size()) << "no rename over the target";
      bool synced = false, folderSynced = false;
      for (size_t i = 0; i < moved; ++i) synced |= events[i].sync && events[i].inode == events[moved].inode;
      for (size_t i = moved + 1; i < events.size(); ++i)
        folderSynced |= events[i].sync && events[i].folder && events[i].inode == folder;
      EXPECT_TRUE(synced) << "the new file is not synced before its rename";
      EXPECT_TRUE(folderSynced) << "the folder is not synced after the rename";
      EXPECT_EQ(inodeOf("synced/" + target), events[moved].inode);
    }
  }
}

// A folder whose sync fails may lose the renames in a power cut: the write
// is reported as failed, not as durable.
TEST(SyncedReplacement, AFolderThatCannotBeSyncedFailsTheWrite)
{
  fs::remove_all("synced");
  fs::create_directory("synced");
  for (const Row& row : writers()) {
    SCOPED_TRACE(row.writer);
    for (const std::string& target : row.targets) put("synced/" + target, "old");
    failFolderSyncs = true;
    bool written = true;
    try {
      written = row.write();
    } catch (const std::exception&) {
      written = false;
    }
    failFolderSyncs = false;
    EXPECT_FALSE(written);
  }
}

}  // namespace
