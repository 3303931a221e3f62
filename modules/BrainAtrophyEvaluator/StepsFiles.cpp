#include "modules/BrainAtrophyEvaluator/StepsFiles.h"

#include "vox/Exception.h"
#include "vox/TclString.h"
#include "vox/imagefile/FileSystem.h"
#include "vox/imagefile/ImageIO.h"

#include <cstdio>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace baesteps {

std::unique_ptr<vox::Kestrane> ReadKestrane(const std::string& name, bool headerOnly)
{
  return std::make_unique<vox::Kestrane>(TclString(name.c_str()), headerOnly);
}

std::unique_ptr<vox::Kestrane> ReadImage(const std::string& name)
{
  if (!imagefile::IsReadableFile(name)) throw vox::Exception("baesteps::ReadImage", "missing file " + name);
  try {
    return ReadKestrane(name);
  } catch (const std::exception& error) {
    throw vox::Exception("baesteps::ReadImage", "cannot read " + name + " (" + Describe(error) + ")");
  }
}

void ReadMatrix(const std::string& name, tarn::Matrix4& matrix)
{
  if (!matrix.Read(name))
    throw vox::Exception("baesteps::ReadMatrix", "cannot read the transformation file " + name);
}

std::string Describe(const std::exception& error)
{
  if (const auto* voxError = dynamic_cast<const vox::Exception*>(&error)) {
    std::ostringstream text;
    voxError->print(text);
    std::string line = text.str();
    for (char& c : line)
      if (c == '\n') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
  return error.what();
}

OutputBatch::~OutputBatch()
{
  for (const auto& file : files_) std::remove(file.first.c_str());
}

std::string OutputBatch::TemporaryName(const std::string& finalName)
{
  static unsigned counter = 0;
  const std::string::size_type slash = finalName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : finalName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
  return folder + ".part" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "-" + base;
}

std::string OutputBatch::Stage(const std::string& finalName)
{
  const std::string temporary = TemporaryName(finalName);
  Add(temporary, finalName);
  return temporary;
}

void OutputBatch::Add(const std::string& temporaryName, const std::string& finalName)
{
  files_.emplace_back(temporaryName, finalName);
}

std::string OutputBatch::StagedName(const std::string& finalName) const
{
  for (const auto& file : files_)
    if (file.second == finalName) return file.first;
  throw vox::Exception("baesteps::OutputBatch::StagedName", "nothing staged for " + finalName);
}

namespace {

// Syncs each folder that a name was renamed into, once.
void syncFolders(const std::vector<std::pair<std::string, std::string>>& placed)
{
  std::set<std::string> folders;
  for (const auto& file : placed) {
    const std::string::size_type slash = file.first.find_last_of('/');
    if (folders.insert(slash == std::string::npos ? std::string() : file.first.substr(0, slash)).second)
      imageFolderSync(file.first.c_str());
  }
}

}  // namespace

void OutputBatch::Commit()
{
  // The old files placed so far: final name, and the second name that keeps
  // it ("" where no file stood under the final name).
  std::vector<std::pair<std::string, std::string>> placed;
  const auto fail = [&](const std::string& reason) {
    std::string error = reason;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      const std::string& finalName = it->first;
      if (it->second.empty()) {
        std::remove(finalName.c_str());
      } else if (rename_(it->second.c_str(), finalName.c_str()) != 0) {
        // The old file stays under its second name, which is not removed.
        error += "; the old " + finalName + " cannot be put back, it is kept as " + it->second;
      }
    }
    syncFolders(placed);
    throw vox::Exception("baesteps::OutputBatch::Commit", error);
  };
  for (const auto& [staged, finalName] : files_) {
    if (!imagefile::IsReadableFile(staged) || imageFileSync(staged.c_str()) != 0) fail("cannot write " + finalName);
    struct stat info {};
    const bool replaces = ::lstat(finalName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    std::string kept;
    if (replaces) {
      imagefile::KeepPermissions(staged, finalName);
      kept = TemporaryName(finalName);
      if (::link(finalName.c_str(), kept.c_str()) != 0) fail("cannot keep the old " + finalName + " reachable");
    }
    if (rename_(staged.c_str(), finalName.c_str()) != 0) {
      if (replaces) std::remove(kept.c_str());
      fail("cannot write " + finalName);
    }
    placed.emplace_back(finalName, kept);
  }
  for (const auto& old : placed)
    if (!old.second.empty()) std::remove(old.second.c_str());
  syncFolders(placed);
  files_.clear();
}

}  // namespace baesteps
