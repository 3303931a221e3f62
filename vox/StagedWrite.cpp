#include "vox/StagedWrite.h"

#include "vox/imagefile/FileSystem.h"
#include "vox/imagefile/ImageIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vox {

namespace {

// The folder a name lies in, "." for a bare name.
fs::path folderOf(const std::string& name)
{
  const fs::path path(name);
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// A second name of the file now at `target`, so that it stays reachable
// once the new file is renamed over it: a hard link, or a copy where the
// file system has no links.
bool keepReachable(const std::string& target, const std::string& kept)
{
  if (::link(target.c_str(), kept.c_str()) == 0) return true;
  std::error_code code;
  return fs::copy_file(target, kept, code);
}

}  // namespace

StagedWrite::StagedWrite(const std::string& target, RenameFunction rename) : rename_(rename)
{
  const fs::path path(target);
  const fs::path folder = folderOf(target);
  folder_ = folder.string();
  const std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!path.has_filename() || !::mkdtemp(buffer.data())) return;
  staging_ = buffer.data();
  staged_ = (fs::path(staging_) / path.filename()).string();
}

StagedWrite::~StagedWrite()
{
  std::error_code ignored;
  if (!staging_.empty() && !keepStaging_) fs::remove_all(staging_, ignored);
}

std::string StagedWrite::Stage(const std::string& target) const
{
  const fs::path path(target);
  std::error_code code;
  if (staging_.empty() || !path.has_filename() ||
      !fs::equivalent(folderOf(target), folder_, code))
    return std::string();
  return (fs::path(staging_) / path.filename()).string();
}

bool StagedWrite::Commit(std::string& error)
{
  if (staging_.empty()) {
    error = "no staging folder";
    return false;
  }
  // The old files keep a second name in a folder of their own inside the
  // staging one.
  const fs::path aside = fs::path(staging_) / ".previous";
  std::error_code code;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(staging_, code))
    if (entry.path() != aside) names.push_back(entry.path().filename().string());
  if (!code) fs::create_directory(aside, code);
  if (code) {
    error = code.message();
    return false;
  }
  std::sort(names.begin(), names.end());
  const auto final = [this](const std::string& name) { return (fs::path(folder_) / name).string(); };
  const auto old = [&aside](const std::string& name) { return (aside / name).string(); };
  const auto staged = [this](const std::string& name) { return (fs::path(staging_) / name).string(); };

  // The names moved in so far, each with whether an old file stood there.
  std::vector<std::pair<std::string, bool>> placed;
  const auto fail = [&](const std::string& reason) {
    error = reason;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      const std::string target = final(it->first);
      if (!it->second) {
        if (std::remove(target.c_str()) != 0)
          error += "; the new " + target + " cannot be removed: " + std::strerror(errno);
      } else if (rename_(old(it->first).c_str(), target.c_str()) != 0) {
        error += "; the old " + target + " cannot be put back (" + std::strerror(errno) + "), it is kept as " +
                 old(it->first);
        keepStaging_ = true;
      }
    }
    if (!placed.empty()) imageFolderSync(final(placed.front().first).c_str());
    return false;
  };
  for (const std::string& name : names) {
    const std::string target = final(name), fresh = staged(name);
    struct stat info;
    // A folder under the name is not replaced: the rename refuses it.
    const bool replaces = ::lstat(target.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    if (imageFileSync(fresh.c_str()) != 0) return fail("cannot write " + target + ": " + std::strerror(errno));
    imagefile::KeepPermissions(fresh, target);
    if (replaces && !keepReachable(target, old(name))) return fail("cannot keep the old " + target + " reachable");
    if (rename_(fresh.c_str(), target.c_str()) != 0)
      return fail("cannot move " + target + " into place: " + std::strerror(errno));
    placed.emplace_back(name, replaces);
  }
  if (!names.empty()) imageFolderSync(final(names.front()).c_str());
  return true;
}

}  // namespace vox
