// Fuzzes the reading of a set commit's journal and the settling it drives:
// the input is the journal of an ended process's staging folder beside two
// files.  A journal read back is written again to the same text; settling
// never touches anything outside the folder.
#include "vox/imagefile/SetCommit.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void put(const fs::path& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

const fs::path& work()
{
  static const fs::path path = [] {
    char pattern[] = "/tmp/lumivex-fuzz-journal-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<imagefile::JournalEntry> entries;
  if (imagefile::ReadJournalText(text, entries) && imagefile::WriteJournalText(entries) != text) std::abort();

  std::error_code code;
  const fs::path folder = work() / "folder";
  fs::remove_all(folder, code);
  // A process number above the system's largest: its owner has ended.
  const fs::path staging = folder / ".stage999999999.00000000_0-a.txt";
  fs::create_directories(staging / ".commit");
  put(folder / "a.txt", "old a");
  put(folder / "b.txt", "old b");
  put(staging / "a.txt", "new a");
  put(staging / ".commit" / "new-1", "new b");
  put(work() / "outside", "outside");
  put(staging / ".commit" / "journal", text);
  std::string report;
  imagefile::SettleFolder(folder.string(), report);
  std::ifstream outside(work() / "outside");
  std::string kept;
  outside >> kept;
  if (kept != "outside" || !fs::exists(work() / "outside")) std::abort();
  return 0;
}
