// File helpers of the atrophy steps: reading images and transformation
// files with errors that name the file, and a batch of outputs written
// under temporary names and renamed into place together.
#pragma once

#include "tarn/Matrix4.h"
#include "vox/Kestrane.h"
#include "vox/StagedWrite.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace baesteps {

// Reads an image, or only its header; the image library's exception passes.
std::unique_ptr<vox::Kestrane> ReadKestrane(const std::string& name, bool headerOnly = false);
// Throws vox::Exception naming the file when it is missing or unreadable.
std::unique_ptr<vox::Kestrane> ReadImage(const std::string& name);

// Throws vox::Exception naming the file when it cannot be read.
void ReadMatrix(const std::string& name, tarn::Matrix4& matrix);

// One line describing an exception (the vox::Exception message and stack).
std::string Describe(const std::exception& error);

// Outputs of one unit of work, all in one folder.  Stage gives the name
// (inside a staging folder of the batch beside the final ones, made
// exclusively for this batch, with the final name) under which a result is
// written; Commit replaces the final files by the staged ones as one set
// (imagefile::ReplaceFiles): each synced and given the permissions of the
// file it replaces before any final name changes, so that after a failure,
// a crash or a power cut, once the folder is settled, the unit's files hold
// all their old contents or all their new ones.  Staged files not committed
// go with the staging folder when the batch dies.
class OutputBatch
{
public:
  // How a file is moved: std::rename, or a stand-in that tests make fail.
  using RenameFunction = vox::RenameFunction;

  explicit OutputBatch(RenameFunction rename = std::rename) : rename_(rename) {}
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;
  ~OutputBatch();

  // Throw vox::Exception when the final name lies in another folder than
  // the batch's.  When no staging folder can be made, the names given lie in
  // a folder that is not there (writes to them fail) and Commit throws.
  std::string Stage(const std::string& finalName);
  // The staged prefix for writers that append names to a prefix; each
  // name they write is then registered with Add.
  std::string TemporaryName(const std::string& finalName);
  void Add(const std::string& temporaryName, const std::string& finalName);
  // Where the file to be put at finalName is written until Commit; throws
  // vox::Exception when none is staged for it.
  std::string StagedName(const std::string& finalName) const;
  // Throws vox::Exception naming the file that could not be put in place.
  void Commit();

private:
  std::vector<std::pair<std::string, std::string>> files_;
  RenameFunction rename_;
  std::string folder_, staging_;
  std::string unmade_;  // why no staging folder could be made
  bool keepStaging_ = false;  // holds what settling the folder still needs
};

}  // namespace baesteps
