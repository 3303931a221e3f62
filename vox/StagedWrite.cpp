/*
 * Stages new files under their final names in a separate folder, then moves them into place as one
 * set. Commit goes by what lies in that folder, not by the names handed out, so a name from Stage
 * that was never written replaces nothing.
 */
#include "vox/StagedWrite.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace vox {

namespace {

// The folder a name lies in, "." for a bare name.
fs::path folderOf(const std::string& name)
{
  const fs::path path(name);
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

StagedWrite::StagedWrite(const std::string& target, RenameFunction rename) : rename_(rename)
{
  const fs::path path(target);
  folder_ = folderOf(target).string();
  // A target such as "dir/" names no file: Name() stays empty and Commit fails.
  if (!path.has_filename()) return;
  staging_ = imagefile::MakeStagingFolder(target);
  if (!staging_.empty()) staged_ = (fs::path(staging_) / path.filename()).string();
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
  // Compared on disk, so "a/x" and "./a/x" share a folder; a lookup error counts as elsewhere.
  if (staging_.empty() || !path.has_filename() || !fs::equivalent(folderOf(target), folder_, code))
    return std::string();
  return (fs::path(staging_) / path.filename()).string();
}

bool StagedWrite::Commit(std::string& error)
{
  if (staging_.empty()) {
    error = "no staging folder";
    return false;
  }
  // Everything written into the staging folder but the commit's own records.
  std::error_code code;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(staging_, code))
    if (entry.path().filename() != ".commit") names.push_back(entry.path().filename().string());
  // A folder that cannot be opened yields no entries, so only code tells it from an empty one.
  if (code) {
    error = code.message();
    return false;
  }
  // Directory order is unspecified; sorting makes the replacement order repeatable.
  std::sort(names.begin(), names.end());
  std::vector<imagefile::SetFile> files;
  for (const std::string& name : names)
    files.push_back({(fs::path(staging_) / name).string(), (fs::path(folder_) / name).string()});
  bool keep = false;
  const bool replaced = imagefile::ReplaceFiles(staging_, files, rename_, error, keep);
  // Stays set once set, so a later Commit cannot let the destructor delete files an earlier one
  // kept.
  keepStaging_ = keepStaging_ || keep;
  return replaced;
}

}  // namespace vox
