/*
 * Reads images and matrices with failures turned into exceptions, and puts a unit's result files
 * in place together. An OutputBatch hands out names in one staging folder, the caller writes
 * there, and Commit moves the registered files to their final names. Without a successful Commit,
 * the destructor normally removes the staging folder with whatever was written.
 */
#include "modules/BrainAtrophyEvaluator/StepsFiles.h"

#include "vox/Exception.h"
#include "vox/TclString.h"
#include "vox/imagefile/FileSystem.h"
#include "vox/imagefile/SetCommit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace baesteps {

std::unique_ptr<vox::Kestrane> ReadKestrane(const std::string& name, bool headerOnly)
{
  return std::make_unique<vox::Kestrane>(TclString(name.c_str()), headerOnly);
}

std::unique_ptr<vox::Kestrane> ReadImage(const std::string& name)
{
  // Tested first so that a missing file and an unreadable one give different messages.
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
  // A vox exception prints its text to a stream, possibly over several lines. Newlines become
  // spaces and trailing ones are dropped, so "a\nb\n" gives "a b" and fits one trace line.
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
  std::error_code ignored;
  // The folder stays when it could not be made or when Commit was told to keep it. The error code
  // form keeps a failed removal from throwing out of the destructor.
  if (!staging_.empty() && unmade_.empty() && !keepStaging_) std::filesystem::remove_all(staging_, ignored);
}

std::string OutputBatch::TemporaryName(const std::string& finalName)
{
  const std::filesystem::path path(finalName);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  if (staging_.empty()) {
    folder_ = folder;
    staging_ = imagefile::MakeStagingFolder(finalName);
    if (staging_.empty()) {
      // The writers then fail on names inside a folder that is not there,
      // as they would beside the final name, and Commit says why.
      unmade_ = "cannot create files beside " + finalName + ": " + std::strerror(errno);
      staging_ = imagefile::OwnedNameBeside(finalName, "stage");
    }
  }
  std::error_code code;
  // Two spellings of the same folder pass through equivalent; a failed comparison counts as
  // different and throws.
  if (folder != folder_ && !std::filesystem::equivalent(folder, folder_, code))
    throw vox::Exception("baesteps::OutputBatch::TemporaryName",
                         finalName + " does not lie in the folder " + folder_ + " of the unit's other files");
  // The staged file keeps its final file name, extension included.
  return (std::filesystem::path(staging_) / path.filename()).string();
}

std::string OutputBatch::Stage(const std::string& finalName)
{
  const std::string temporary = TemporaryName(finalName);
  Add(temporary, finalName);
  return temporary;
}

void OutputBatch::Add(const std::string& temporaryName, const std::string& finalName)
{
  // Only the pair is recorded; a caller using TemporaryName directly must call this too, or Commit
  // leaves its file out.
  files_.emplace_back(temporaryName, finalName);
}

std::string OutputBatch::StagedName(const std::string& finalName) const
{
  for (const auto& file : files_)
    if (file.second == finalName) return file.first;
  throw vox::Exception("baesteps::OutputBatch::StagedName", "nothing staged for " + finalName);
}

void OutputBatch::Commit()
{
  // An empty batch succeeds even when its staging folder could not be made.
  if (files_.empty()) return;
  if (!unmade_.empty()) throw vox::Exception("baesteps::OutputBatch::Commit", unmade_);
  std::vector<imagefile::SetFile> files;
  for (const auto& [staged, finalName] : files_) files.push_back({staged, finalName});
  std::string error;
  bool keep = false;
  const bool replaced = imagefile::ReplaceFiles(staging_, files, rename_, error, keep);
  // Once set, the flag stays set, so a later Commit cannot let the destructor delete a folder to
  // be kept.
  keepStaging_ = keepStaging_ || keep;
  if (!replaced) throw vox::Exception("baesteps::OutputBatch::Commit", error);
  // Reached only on success: a second Commit then does nothing, and StagedName no longer finds
  // these files.
  files_.clear();
}

}  // namespace baesteps
