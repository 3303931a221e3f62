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

// Outputs of one unit of work.  Stage gives the temporary name (beside the
// final one, with the same ending) under which a result is written; Commit
// syncs each staged file, gives it the permissions of the file it replaces
// and renames it over its final name in one step, so that every name holds,
// at any moment and after a crash, either its whole old file or its whole
// new one.  A second name keeps each replaced file reachable until the
// commit is done; when one rename fails, the files already renamed are
// undone, so that the unit's files change all or none.
// Staged files not committed are removed by the destructor.
class OutputBatch
{
public:
  // How a file is moved: std::rename, or a stand-in that tests make fail.
  using RenameFunction = vox::RenameFunction;

  explicit OutputBatch(RenameFunction rename = std::rename) : rename_(rename) {}
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;
  ~OutputBatch();

  std::string Stage(const std::string& finalName);
  // The temporary prefix for writers that append names to a prefix; each
  // name they write is then registered with Add.
  static std::string TemporaryName(const std::string& finalName);
  void Add(const std::string& temporaryName, const std::string& finalName);
  // Where the file to be put at finalName is written until Commit; throws
  // vox::Exception when none is staged for it.
  std::string StagedName(const std::string& finalName) const;
  // Throws vox::Exception naming the file that could not be put in place.
  void Commit();

private:
  std::vector<std::pair<std::string, std::string>> files_;
  RenameFunction rename_;
};

}  // namespace baesteps
