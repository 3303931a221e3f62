#include "vox/StagedWrite.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <stdlib.h>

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
  if (!staging_.empty()) fs::remove_all(staging_, ignored);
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
  std::error_code code;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(staging_, code))
    names.push_back(entry.path().filename().string());
  if (code) {
    error = code.message();
    return false;
  }
  // The old files wait in a folder of their own inside the staging one.
  const fs::path aside = fs::path(staging_) / ".previous";
  if (!fs::create_directory(aside, code)) {
    error = code ? code.message() : "cannot set the old files aside";
    return false;
  }
  const auto final = [this](const std::string& name) { return (fs::path(folder_) / name).string(); };
  const auto old = [&aside](const std::string& name) { return (aside / name).string(); };
  const auto staged = [this](const std::string& name) { return (fs::path(staging_) / name).string(); };

  std::vector<std::string> setAside, movedIn;
  const auto undo = [&] {
    for (const std::string& name : movedIn) std::remove(final(name).c_str());
    for (const std::string& name : setAside) std::rename(old(name).c_str(), final(name).c_str());
  };
  for (const std::string& name : names) {
    if (!fs::exists(fs::symlink_status(final(name), code))) continue;
    if (rename_(final(name).c_str(), old(name).c_str()) != 0) {
      error = "cannot set " + final(name) + " aside: " + std::strerror(errno);
      undo();
      return false;
    }
    setAside.push_back(name);
  }
  for (const std::string& name : names) {
    if (rename_(staged(name).c_str(), final(name).c_str()) != 0) {
      error = "cannot move " + final(name) + " into place: " + std::strerror(errno);
      undo();
      return false;
    }
    movedIn.push_back(name);
  }
  return true;
}

}  // namespace vox
