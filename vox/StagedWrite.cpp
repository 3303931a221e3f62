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

bool ReplaceEach(const std::vector<Replacement>& files, RenameFunction rename, std::string& error,
                 bool& oldFileKept)
{
  // The files moved in so far, each with whether an old file stood there.
  std::vector<std::pair<const Replacement*, bool>> placed;
  const auto syncFolders = [&placed] {
    std::vector<fs::path> folders;
    for (const auto& file : placed) {
      const fs::path folder = folderOf(file.first->target);
      if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
      folders.push_back(folder);
      imageFolderSync(file.first->target.c_str());
    }
  };
  const auto fail = [&](const std::string& reason) {
    error = reason;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      const Replacement& file = *it->first;
      if (!it->second) {
        if (std::remove(file.target.c_str()) != 0)
          error += "; the new " + file.target + " cannot be removed: " + std::strerror(errno);
      } else if (rename(file.kept.c_str(), file.target.c_str()) != 0) {
        error += "; the old " + file.target + " cannot be put back (" + std::strerror(errno) + "), it is kept as " +
                 file.kept;
        oldFileKept = true;
      }
    }
    syncFolders();
    return false;
  };
  for (const Replacement& file : files) {
    struct stat info;
    // A folder under the name is not replaced: the rename refuses it.
    const bool replaces = ::lstat(file.target.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    if (imageFileSync(file.fresh.c_str()) != 0)
      return fail("cannot write " + file.target + ": " + std::strerror(errno));
    imagefile::KeepPermissions(file.fresh, file.target);
    if (replaces && !keepReachable(file.target, file.kept))
      return fail("cannot keep the old " + file.target + " reachable");
    if (rename(file.fresh.c_str(), file.target.c_str()) != 0) {
      const std::string reason = "cannot move " + file.target + " into place: " + std::strerror(errno);
      if (replaces) std::remove(file.kept.c_str());
      return fail(reason);
    }
    placed.emplace_back(&file, replaces);
  }
  for (const auto& file : placed)
    if (file.second) std::remove(file.first->kept.c_str());
  syncFolders();
  return true;
}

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
  std::vector<Replacement> files;
  for (const std::string& name : names)
    files.push_back({(fs::path(staging_) / name).string(), (fs::path(folder_) / name).string(), (aside / name).string()});
  bool oldFileKept = false;
  const bool replaced = ReplaceEach(files, rename_, error, oldFileKept);
  keepStaging_ = keepStaging_ || oldFileKept;
  return replaced;
}

}  // namespace vox
