// Replacing files whole.
//
// A writer writes under the final names inside a fresh staging folder
// beside the targets; Commit then moves everything written there into
// place, a format's companion files included (".hdr" with ".img", ".mhd"
// with ".raw").  Each new file takes the permissions of the file it
// replaces and is synced to the disk before any target changes.  Several
// files are replaced as one set (imagefile::ReplaceFiles): after a failure,
// a crash or a power cut at any moment, and once the folder is settled (the
// next staged write there, or the program's start, does it), they hold all
// their old files or all their new ones.  Whatever is left staged (a failed
// write, an uncommitted step, the old files after a commit) goes with the
// staging folder when the object dies, unless it holds what settling still
// needs (an old file that could not be put back): the folder then stays.
#ifndef VOX_STAGEDWRITE_H
#define VOX_STAGEDWRITE_H

#include "vox/imagefile/SetCommit.h"

#include <cstdio>
#include <string>

namespace vox {

// How a file is moved: std::rename, or a stand-in that tests make fail.
using RenameFunction = imagefile::RenameFunction;

class StagedWrite {
public:
  using RenameFunction = vox::RenameFunction;

  explicit StagedWrite(const std::string& target, RenameFunction rename = std::rename);
  StagedWrite(const StagedWrite&) = delete;
  StagedWrite& operator=(const StagedWrite&) = delete;
  ~StagedWrite();

  // The name to write the target to; empty when no staging folder could be
  // made.
  const std::string& Name() const { return staged_; }

  // Another file of the same folder replaced in the same step: the name to
  // write it to, empty when it lies elsewhere or nothing could be staged.
  std::string Stage(const std::string& target) const;

  // Moves every staged file into place; false, with the reason, when one
  // cannot be moved.  The old files are then back in place, or the reason
  // names those that could not be put back and where they are kept.
  bool Commit(std::string& error);

private:
  std::string folder_, staging_, staged_;
  RenameFunction rename_;
  bool keepStaging_ = false;  // holds what settling the folder still needs
};

}  // namespace vox

#endif
