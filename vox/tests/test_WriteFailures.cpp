// What an image's write tells when it fails, and what a replaced file keeps,
// on the roads the modules take: Kestrane::write and the staged write of
// several files.  A full disk and a file system without a free inode are
// small tmpfs mounts (root only; skipped with the reason otherwise).
#include "vox/Kestrane.h"
#include "vox/StagedWrite.h"

#include "PrintedException.h"
#include "tests/support/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kStored = "stored exam image";

std::string tmp(const std::string& name) { return std::string(LUMIVEX_TEST_TMP_DIR) + "/" + name; }

void put(const std::string& name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }

std::string slurp(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 512 x 512 voxels of noise: 256 KiB, compressed or not.
vox::Kestrane noiseImage()
{
  vox::Kestrane image(512, 512, 1, vox::WT_UNSIGNED_CHAR);
  std::mt19937 generator(3);
  auto* bytes = static_cast<unsigned char*>(image.data);
  for (size_t i = 0; i < image.bufferBytes(); ++i) bytes[i] = static_cast<unsigned char>(generator());
  return image;
}

}  // namespace

// The exception of a failed write names the part of the file that could
// not be written, the file and the system's reason (no guess at a full disk
// before it); the stored file stays as it was.  A data write that meets a
// full disk (the header went), and a stored file with no inode left for
// its temporary, which is refused rather than rewritten in place.
TEST(WriteFailures, TheExceptionNamesTheFileAndTheReason)
{
  lumivex_test::TmpfsMount full(tmp("full"), "size=64k");
  lumivex_test::TmpfsMount noInode(tmp("no-inode"), "size=1m,nr_inodes=8");
  if (!full.mounted() || !noInode.mounted()) GTEST_SKIP() << full.reason() << noInode.reason();
  const char* const location = "Kestrane::write(const char *&)";
  struct Case {
    std::string path;
    const char* className;
    std::string message;
  };
  const Case cases[] = {
      {full.path() + "/P_D_FST2ROIAUTO.kes.gz", "vox::BaseKestrane::UnableToWriteData",
       "unable to write image data: cannot write '" + full.path() + "/P_D_FST2ROIAUTO.kes.gz': No space left on device"},
      {full.path() + "/P_D_FST2ROIAUTO.kes", "vox::BaseKestrane::UnableToWriteData",
       "unable to write image data: cannot write '" + full.path() + "/P_D_FST2ROIAUTO.kes': No space left on device"},
      // The data file of an Analyze pair, after its header file.
      {full.path() + "/P_D_export.hdr", "vox::BaseKestrane::UnableToWriteData",
       "unable to write image data: cannot write '" + full.path() + "/P_D_export.img': No space left on device"},
      {noInode.path() + "/P_D_FST2_GM7.kes.gz", "vox::BaseKestrane::UnableToCreateFile",
       "unable to open image file for writting: cannot make a temporary file beside '" + noInode.path() +
           "/P_D_FST2_GM7.kes.gz': No space left on device"},
  };
  for (const Case& c : cases) put(c.path, kStored);
  lumivex_test::useUpInodes(noInode.path());
  vox::Kestrane image = noiseImage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::internal::CaptureStderr();
    try {
      image.write(c.path.c_str());
      ADD_FAILURE() << "written";
    } catch (const vox::Exception& e) {
      EXPECT_EQ(printedException(e), expectedPrint(c.className, {location, "BaseKestrane::write"}, c.message.c_str()));
      EXPECT_EQ(e.message(), c.message);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(c.path), kStored);
  }
}

// A stored file shared with a group keeps its owner and group when root
// replaces it, written alone or as part of a staged set (an image and its
// companion, the header and data pair of the Analyze writer).
TEST(WriteFailures, ReplacedFilesKeepTheirOwnerAndGroup)
{
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  const uid_t owner = 1000;
  const gid_t group = 100;
  const std::string image = tmp("P_D_FST2.kes.gz"), mask = tmp("P_D_FST2ROIMANU.kes.gz"), pair = tmp("export.hdr"),
                    pairData = tmp("export.img");
  for (const std::string& file : {image, mask, pair, pairData}) {
    put(file, kStored);
    ASSERT_EQ(::chown(file.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  }
  vox::Kestrane written(4, 4, 2, vox::WT_UNSIGNED_SHORT);
  written.write(image.c_str());
  {
    vox::StagedWrite staged(mask);
    written.write(staged.Name().c_str());
    written.write(staged.Stage(pair).c_str());
    std::string error;
    ASSERT_TRUE(staged.Commit(error)) << error;
  }
  for (const std::string& file : {image, mask, pair, pairData}) {
    SCOPED_TRACE(file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_NE(slurp(file), kStored);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
  }
}
