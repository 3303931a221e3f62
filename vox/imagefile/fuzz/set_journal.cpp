// Fuzzes the reading of a set commit's journal and the settling it drives:
// the input is the journal of an ended process's staging folder beside two
// files.  A journal read back is written again to the same entries (to the
// same text when it keeps digests); settling never touches anything outside
// the folder, whatever links the staging folder holds.
#include "vox/imagefile/SetCommit.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every file of the set is dated one second after the epoch, so that a
// journal naming its size, that time and its digest matches it.
void put(const fs::path& name, const std::string& text)
{
  std::ofstream(name, std::ios::binary) << text;
  const struct timespec times[2] = {{1, 0}, {1, 0}};
  ::utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string get(const fs::path& name)
{
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const fs::path& work()
{
  static const fs::path path = [] {
    char pattern[] = "/tmp/lumivex-fuzz-journal-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return path;
}

bool sameEntries(const std::vector<imagefile::JournalEntry>& a, const std::vector<imagefile::JournalEntry>& b)
{
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].fresh != b[i].fresh || a[i].target != b[i].target || a[i].kept != b[i].kept ||
        a[i].freshDigest != b[i].freshDigest || a[i].oldDigest != b[i].oldDigest ||
        a[i].freshIdentity.size != b[i].freshIdentity.size || a[i].freshIdentity.inode != b[i].freshIdentity.inode)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<imagefile::JournalEntry> entries, again;
  if (imagefile::ReadJournalText(text, entries)) {
    const std::string written = imagefile::WriteJournalText(entries);
    if (!imagefile::ReadJournalText(written, again) || !sameEntries(entries, again)) std::abort();
    if (text.rfind("lumivex set commit 2", 0) == 0 && written != text) std::abort();
  }

  std::error_code code;
  const fs::path folder = work() / "folder", outside = work() / "outside", victims = work() / "victims";
  fs::remove_all(folder, code);
  fs::remove_all(victims, code);
  // A process number above the system's largest: its owner has ended.
  const fs::path staging = folder / ".stage999999999.00000000_0-a.txt";
  fs::create_directories(staging / ".commit");
  fs::create_directories(victims);
  put(folder / "a.txt", "old a");
  put(folder / "b.txt", "old b");
  put(staging / "a.txt", "new a");
  put(staging / ".commit" / "new-1", "new b");
  put(staging / ".commit" / "old-0", "old a");
  put(outside, "outside");
  put(victims / "victim", "victim");
  fs::create_directory_symlink(victims, staging / "sub", code);
  fs::create_symlink(outside, staging / ".commit" / "link", code);
  fs::create_symlink(victims / "victim", staging / ".commit" / "old-1", code);
  put(staging / ".commit" / "journal", text);
  std::string report;
  imagefile::SettleFolder(folder.string(), report);
  if (get(outside) != "outside" || get(victims / "victim") != "victim" ||
      !fs::is_regular_file(fs::symlink_status(outside)) || !fs::is_regular_file(fs::symlink_status(victims / "victim")))
    std::abort();
  return 0;
}
