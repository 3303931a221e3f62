// The identity of a file and the record of a result's sources: every
// replacement of a source makes the record stale (a rewrite, a rename over
// it within one tick of the file clock, a removal), a new inode alone (a
// remount) does not, and a record that is missing, damaged or names other
// sources is never current.
#include "vox/imagefile/ContentDigest.h"
#include "vox/imagefile/FileIdentity.h"
#include "vox/imagefile/FileSystem.h"
#include "vox/imagefile/ResultSources.h"

#include "ImageFileTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using imagefile_testing::readBytes;
using imagefile_testing::writeBytes;

// Waits for the coarse clock that stamps the files to tick, so that the
// next few file operations fall within one tick.
void startOfTick()
{
  struct timespec first {}, now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &first);
  do ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  while (now.tv_sec == first.tv_sec && now.tv_nsec == first.tv_nsec);
}

bool sameTimes(const imagefile::FileIdentity& a, const imagefile::FileIdentity& b)
{
  return a.size == b.size && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds &&
         a.changeSeconds == b.changeSeconds && a.changeNanoseconds == b.changeNanoseconds;
}

}  // namespace

// An identity taken long after the file changed compares size and times
// alone: another inode (the file system made it up again after a remount)
// is the same file.  One taken while the file was recent also needs the
// inode.  Any other field that differs is another file.
TEST(FileIdentity, TheInodeCountsOnlyForARecentIdentity)
{
  imagefile::FileIdentity taken;
  taken.exists = true;
  taken.size = 1000;
  taken.seconds = 1700000000;
  taken.nanoseconds = 5;
  taken.changeSeconds = 1700000001;
  taken.changeNanoseconds = 7;
  taken.inode = 42;
  struct Row {
    const char* name;
    std::function<void(imagefile::FileIdentity&)> change;
    bool recent;
    bool same;
  } rows[] = {
      {"nothing", [](imagefile::FileIdentity&) {}, false, true},
      {"inode alone", [](imagefile::FileIdentity& f) { f.inode = 43; }, false, true},
      {"inode of a recent identity", [](imagefile::FileIdentity& f) { f.inode = 43; }, true, false},
      {"size", [](imagefile::FileIdentity& f) { f.size = 999; }, false, false},
      {"modification ns", [](imagefile::FileIdentity& f) { f.nanoseconds = 6; }, false, false},
      {"modification s", [](imagefile::FileIdentity& f) { f.seconds += 1; }, false, false},
      {"change ns", [](imagefile::FileIdentity& f) { f.changeNanoseconds = 8; }, false, false},
      {"change s", [](imagefile::FileIdentity& f) { f.changeSeconds += 1; }, false, false},
      {"removed", [](imagefile::FileIdentity& f) { f = imagefile::FileIdentity(); }, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    imagefile::FileIdentity recorded = taken;
    recorded.recent = row.recent;
    imagefile::FileIdentity now = taken;
    row.change(now);
    EXPECT_EQ(imagefile::SameFile(recorded, now), row.same);
    // Through the text a record keeps, the same answer.
    imagefile::FileIdentity read;
    ASSERT_TRUE(imagefile::ParseFileIdentity(imagefile::FileIdentityRecord(recorded), read));
    EXPECT_EQ(imagefile::SameFile(read, now), row.same);
    // The text leaves the inode out: taken again later, the same file has
    // the same text.
    if (row.same) {
      EXPECT_EQ(imagefile::FileIdentityText(recorded), imagefile::FileIdentityText(now));
    }
  }
  EXPECT_TRUE(imagefile::SameFile(imagefile::FileIdentity(), imagefile::FileIdentity()));
  EXPECT_FALSE(imagefile::SameFile(imagefile::FileIdentity(), taken));
}

// On the disk: a file identified at once is recent, one identified later
// than its change (a clock past it) is not; a file replaced through a
// rename within the same tick has the same size and times, and only the
// recent identity's inode tells it apart.
TEST(FileIdentity, AReplacementWithinOneTickDiffers)
{
  const std::string name = "image.img";
  bool sawOneTick = false;
  // Written beside and renamed over, unsynced, to stay within the tick.
  const auto replace = [&](char fill) {
    writeBytes("image.new", std::string(64, fill));
    fs::rename("image.new", name);
  };
  for (int attempt = 0; attempt < 50 && !sawOneTick; ++attempt) {
    startOfTick();
    replace('a');
    const imagefile::FileIdentity taken = imagefile::IdentifyFile(name);
    replace('b');
    const imagefile::FileIdentity now = imagefile::IdentifyFile(name);
    EXPECT_TRUE(taken.recent);
    EXPECT_FALSE(imagefile::SameFile(taken, now));
    sawOneTick = sameTimes(taken, now);
  }
  EXPECT_TRUE(sawOneTick) << "no replacement fell within one tick of the file clock";

  // Identified against a clock after its change, the file is not recent.
  const imagefile::FileIdentity now = imagefile::IdentifyFile(name);
  const imagefile::FileIdentity later =
      imagefile::IdentifyFile(name, imagefile::FileClock{now.changeSeconds + 1, now.changeNanoseconds});
  EXPECT_FALSE(later.recent);
  EXPECT_TRUE(imagefile::SameFile(later, imagefile::IdentifyFile(name)));
}

TEST(FileIdentity, OnlyItsOwnTextReads)
{
  for (const char* text : {"", "12", "12 3.000000004", "12 3.4 5.6", "12 3.000000004 5.000000006 x",
                           "-1 3.000000004 5.000000006", "12 3.000000004 5.000000006 7 8", "missing "}) {
    SCOPED_TRACE(text);
    imagefile::FileIdentity identity;
    EXPECT_FALSE(imagefile::ParseFileIdentity(text, identity));
  }
  imagefile::FileIdentity identity;
  ASSERT_TRUE(imagefile::ParseFileIdentity("12 3.000000004 5.000000006 7", identity));
  EXPECT_TRUE(identity.exists && identity.recent);
  EXPECT_EQ(identity.inode, 7u);
  ASSERT_TRUE(imagefile::ParseFileIdentity("missing", identity));
  EXPECT_FALSE(identity.exists);
}

// The record is current while its sources are the files it recorded, and
// stale after any change of one of them.
TEST(ResultSources, EveryChangeOfASourceMakesTheRecordStale)
{
  struct Row {
    const char* name;
    std::function<void()> change;
    bool current;
  } rows[] = {
      {"nothing", [] {}, true},
      {"read only", [] { (void)readBytes("db/d1/P_d1_FST2.img"); }, true},
      {"rewritten in place", [] { writeBytes("db/d1/P_d1_FST2.img", "other voxels"); }, false},
      // A rewrite in place keeps the inode: only the clock tells it, once it
      // ticked.
      {"same size in place",
       [] {
         startOfTick();
         writeBytes("db/d1/P_d1_FST2.img", "fst2 voxelZ");
       },
       false},
      {"renamed over", [] { imagefile::WriteFileThroughTemporary("db/d1/P_d1_FST2.img", "fst2 voxelZ"); }, false},
      {"removed", [] { fs::remove("db/d1/P_d1_FST2.img"); }, false},
      {"the other folder's source", [] { writeBytes("elsewhere/atlas.img", "atlas2"); }, false},
      {"record removed", [] { fs::remove("db/d1/P_d1_MASK.sources"); }, false},
      {"record cut short",
       [] {
         const std::string text = readBytes("db/d1/P_d1_MASK.sources");
         writeBytes("db/d1/P_d1_MASK.sources", text.substr(0, text.size() - 3));
       },
       false},
      {"record changed",
       [] {
         std::string text = readBytes("db/d1/P_d1_MASK.sources");
         text[0] = text[0] == '9' ? '8' : '9';
         writeBytes("db/d1/P_d1_MASK.sources", text);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all("db");
    fs::remove_all("elsewhere");
    fs::create_directories("db/d1");
    fs::create_directories("elsewhere");
    writeBytes("db/d1/P_d1_FST2.hdr", "header");
    writeBytes("db/d1/P_d1_FST2.img", "fst2 voxels");
    writeBytes("elsewhere/atlas.img", "atlas");
    const std::string here = fs::current_path().string();
    const std::vector<std::string> sources{here + "/db/d1/P_d1_FST2.hdr", here + "/db/d1/P_d1_FST2.img",
                                           here + "/elsewhere/atlas.img"};
    const std::string record = here + "/db/d1/P_d1_MASK.sources";
    std::string error;
    ASSERT_TRUE(imagefile::WriteResultSources(record, sources, error)) << error;
    ASSERT_TRUE(imagefile::ResultSourcesCurrent(record, sources));
    row.change();
    EXPECT_EQ(imagefile::ResultSourcesCurrent(record, sources), row.current);
  }
}

// The sources in the record's folder are kept relative to it (a database
// folder moved whole keeps its records current), the others absolute; the
// record names exactly the sources asked about, in any order.
TEST(ResultSources, TheRecordNamesExactlyItsSources)
{
  fs::remove_all("db");
  fs::remove_all("moved");
  fs::create_directories("db/d1");
  writeBytes("db/d1/a.img", "a");
  writeBytes("db/d1/b.img", "b");
  writeBytes("outside.img", "o");
  const std::string here = fs::current_path().string();
  const std::string a = here + "/db/d1/a.img", b = here + "/db/d1/b.img", outside = here + "/outside.img";
  std::string error;
  ASSERT_TRUE(imagefile::WriteResultSources(here + "/db/d1/r.sources", {a, b, outside}, error)) << error;
  std::vector<imagefile::RecordedSource> recorded;
  ASSERT_TRUE(imagefile::ParseResultSources(readBytes("db/d1/r.sources"), recorded));
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].path, "a.img");
  EXPECT_EQ(recorded[1].path, "b.img");
  EXPECT_EQ(recorded[2].path, outside);

  const std::string record = here + "/db/d1/r.sources";
  EXPECT_TRUE(imagefile::ResultSourcesCurrent(record, {outside, b, a}));
  EXPECT_FALSE(imagefile::ResultSourcesCurrent(record, {a, b}));
  EXPECT_FALSE(imagefile::ResultSourcesCurrent(record, {a, b, outside, outside}));
  EXPECT_FALSE(imagefile::ResultSourcesCurrent(record, {a, b, here + "/db/d1/c.img"}));

  fs::rename("db", "moved");
  EXPECT_TRUE(imagefile::ResultSourcesCurrent(here + "/moved/d1/r.sources",
                                              {here + "/moved/d1/a.img", here + "/moved/d1/b.img", outside}));

  // A record that cannot be written says why and leaves nothing.
  EXPECT_FALSE(imagefile::WriteResultSources(here + "/no/such/r.sources", {a}, error));
  EXPECT_NE(error.find("no/such/r.sources"), std::string::npos);
  EXPECT_FALSE(imagefile::WriteResultSources(here + "/moved/d1/n.sources", {"line\nbreak"}, error));
  EXPECT_FALSE(fs::exists("moved/d1/n.sources"));
}

TEST(ResultSources, OnlyARecordParses)
{
  std::vector<imagefile::RecordedSource> recorded;
  for (const std::string& bytes :
       {std::string("12 3.000000004 5.000000006\ta.img"), std::string("no tab\n"),
        std::string("12 3.000000004 5.000000006\t\n"), std::string("bad\ta.img\n"),
        std::string("12 3.000000004 5.000000006\ta\0.img\n", 34)}) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(imagefile::ParseResultSources(bytes, recorded));
  }
  ASSERT_TRUE(imagefile::ParseResultSources("12 3.000000004 5.000000006\ta b\tc.img\r\nmissing\t/x\n", recorded));
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].path, "a b\tc.img");
  EXPECT_EQ(recorded[1].path, "/x");
}

namespace {

// A patient folder of two exam dates, the record of a result of the second
// date made from a file of each date and from one outside the database.
struct TwoDates {
  std::string here = fs::current_path().string();
  std::string first() const { return here + "/db/P/d1/P_d1_FST2.img"; }
  std::string second() const { return here + "/db/P/d2/P_d2_FST2.img"; }
  std::string outside() const { return here + "/needed/atl.img"; }
  std::string record() const { return here + "/db/P/d2/P_d2_rigT0.sources"; }
  std::vector<std::string> sources(const std::string& database = "db") const
  {
    return {here + "/" + database + "/P/d1/P_d1_FST2.img", here + "/" + database + "/P/d2/P_d2_FST2.img", outside()};
  }

  TwoDates()
  {
    fs::remove_all("db");
    fs::remove_all("moved");
    fs::remove_all("copy");
    fs::remove_all("needed");
    fs::remove_all("links");
    fs::create_directories("db/P/d1");
    fs::create_directories("db/P/d2");
    fs::create_directories("needed");
    fs::create_directories("links");
    writeBytes(first(), "first date voxels");
    writeBytes(second(), "second date voxels");
    writeBytes(outside(), "atlas voxels");
    // Files written long ago: their change time is not within the tick of
    // the record, as for any image stored before a run.
    for (const std::string& file : {first(), second(), outside()})
      fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24));
    std::string error;
    EXPECT_TRUE(imagefile::WriteResultSources(record(), sources(), error)) << error;
  }
};

int run(const std::string& command)
{
  return std::system(command.c_str());
}

// The digest of a file as the system's sha256sum prints it.
std::string sha256sum(const std::string& path)
{
  FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  if (!pipe) return "";
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::string(line).substr(0, 64) : "";
}

}  // namespace

// What moves a file's change time or inode but not its content leaves the
// record current, and the record then holds the file's new identity (the
// content is not read again); what changes the content with the size and
// modification time given back is still seen.
TEST(ResultSources, OnlyTheContentDecidesWhenOnlyTheChangeTimeOrInodeDiffer)
{
  struct Row {
    const char* name;
    std::function<void(const TwoDates&)> change;
    bool current;
  } rows[] = {
      {"chmod", [](const TwoDates& t) { fs::permissions(t.first(), fs::perms::owner_read | fs::perms::owner_write); },
       true},
      {"hard link elsewhere", [](const TwoDates& t) { fs::create_hard_link(t.second(), "links/backup.img"); }, true},
      {"copied over itself with cp -a",
       [](const TwoDates& t) {
         ASSERT_EQ(run("cp -a '" + t.outside() + "' needed/copy.img && mv needed/copy.img '" + t.outside() + "'"), 0);
       },
       true},
      {"same size, time given back (touch -r)",
       [](const TwoDates& t) {
         ASSERT_EQ(run("cp -a '" + t.first() + "' links/reference.img"), 0);
         writeBytes(t.first(), "first date voxelZ");
         ASSERT_EQ(run("touch -r links/reference.img '" + t.first() + "'"), 0);
       },
       false},
      {"same size, time given back, renamed over",
       [](const TwoDates& t) {
         writeBytes("links/new.img", "second date voxelZ");
         ASSERT_EQ(run("touch -r '" + t.second() + "' links/new.img && mv links/new.img '" + t.second() + "'"), 0);
       },
       false},
      {"modification time alone", [](const TwoDates& t) { ASSERT_EQ(run("touch '" + t.outside() + "'"), 0); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TwoDates t;
    const std::string before = readBytes(t.record());
    row.change(t);
    EXPECT_EQ(imagefile::ResultSourcesStale(t.record(), t.sources()).empty(), row.current)
        << imagefile::ResultSourcesStale(t.record(), t.sources());
    if (row.current) {
      // Refreshed: the new identity is recorded, with the same digests.
      const std::string after = readBytes(t.record());
      EXPECT_NE(after, before);
      std::vector<imagefile::RecordedSource> old, refreshed;
      ASSERT_TRUE(imagefile::ParseResultSources(before, old));
      ASSERT_TRUE(imagefile::ParseResultSources(after, refreshed));
      ASSERT_EQ(old.size(), refreshed.size());
      for (size_t i = 0; i < old.size(); ++i) {
        EXPECT_EQ(old[i].path, refreshed[i].path);
        EXPECT_EQ(old[i].digest, refreshed[i].digest);
      }
      EXPECT_TRUE(imagefile::ResultSourcesCurrent(t.record(), t.sources()));
      EXPECT_EQ(readBytes(t.record()), after);
    }
  }
}

// Another exam date's file is named from the record's folder with "../":
// the database moved or renamed whole, or copied with cp -a (every inode and
// change time new), keeps its records current; a file outside the database
// stays named by its absolute path.
TEST(ResultSources, AMovedOrCopiedDatabaseKeepsItsRecords)
{
  const TwoDates t;
  std::vector<imagefile::RecordedSource> recorded;
  ASSERT_TRUE(imagefile::ParseResultSources(readBytes(t.record()), recorded));
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].path, "../d1/P_d1_FST2.img");
  EXPECT_EQ(recorded[1].path, "P_d2_FST2.img");
  EXPECT_EQ(recorded[2].path, t.outside());
  // The digest is SHA-256 of the bytes, as sha256sum gives it.
  EXPECT_EQ(recorded[2].digest, sha256sum(t.outside()));

  ASSERT_EQ(run("cp -a db copy"), 0);
  EXPECT_EQ(imagefile::ResultSourcesStale(t.here + "/copy/P/d2/P_d2_rigT0.sources", t.sources("copy")), "");
  fs::rename("db", "moved");
  EXPECT_EQ(imagefile::ResultSourcesStale(t.here + "/moved/P/d2/P_d2_rigT0.sources", t.sources("moved")), "");
  // In the copy, the other date's file changed: its name is the reason.
  writeBytes(t.here + "/copy/P/d1/P_d1_FST2.img", "other voxels");
  EXPECT_EQ(imagefile::ResultSourcesStale(t.here + "/copy/P/d2/P_d2_rigT0.sources", t.sources("copy")),
            "P_d1_FST2.img was written again since");
}

// A record written before digests were kept (identities alone, other dates
// by absolute path) still reads and is current while its sources are
// untouched; a source whose change time moved is then taken as changed.
TEST(ResultSources, AnOlderRecordStillReads)
{
  const TwoDates t;
  std::string text;
  for (const std::string& source : t.sources())
    text += imagefile::FileIdentityText(imagefile::IdentifyFile(source)) + "\t" +
            (source == t.second() ? std::string("P_d2_FST2.img") : source) + "\n";
  writeBytes(t.record(), text);
  EXPECT_EQ(imagefile::ResultSourcesStale(t.record(), t.sources()), "");
  EXPECT_EQ(readBytes(t.record()), text);
  fs::permissions(t.first(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(imagefile::ResultSourcesStale(t.record(), t.sources()), "P_d1_FST2.img was written again since");
}

// The record is written from the sources as they were taken before the step
// read them: a source replaced after that (while the step ran), even with
// its size and time given back, leaves the record stale; one left alone
// keeps it current.
TEST(ResultSources, ASourceReplacedAfterItWasTakenLeavesTheRecordStale)
{
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "left alone");
    const TwoDates t;
    const std::vector<imagefile::SourceState> taken = imagefile::TakeSources(t.sources());
    if (replaced) {
      writeBytes("links/flipped.img", "slexov etad dnoces");  // the same size, other bytes
      ASSERT_EQ(run("touch -r '" + t.second() + "' links/flipped.img && mv links/flipped.img '" + t.second() + "'"), 0);
    }
    std::string error;
    ASSERT_TRUE(imagefile::WriteResultSources(t.record(), taken, error)) << error;
    EXPECT_EQ(imagefile::ResultSourcesStale(t.record(), t.sources()),
              replaced ? "P_d2_FST2.img was written again since" : "");
  }
}
