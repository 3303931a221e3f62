// Replacing files whole.
//
// A writer writes under the final names inside a fresh folder beside the
// targets; Commit then moves everything written there into place, a
// format's companion files included (".hdr" with ".img", ".mhd" with
// ".raw").  Each new file takes the permissions of the file it replaces, is
// synced to the disk and renamed over its target in one step, so that every
// name holds, at any moment and after a crash or a power cut, either the
// whole old file or the whole new one.  Before its rename, a second name of
// each old file is kept in the staging folder; when a rename fails, the old
// files are renamed back over the new ones already in place, so that the
// folder holds all the old files or all the new ones.  Whatever is left
// staged (a failed write, an uncommitted step, the old files after a
// commit) goes with the staging folder when the object dies, unless an old
// file could not be put back: the folder then stays, holding it.
#ifndef VOX_STAGEDWRITE_H
#define VOX_STAGEDWRITE_H

#include <cstdio>
#include <string>
#include <vector>

namespace vox {

// How a file is moved: std::rename, or a stand-in that tests make fail.
using RenameFunction = int (*)(const char* from, const char* to);

// One file of a set replaced together: the file written, its target, and a
// free name in the target's file system that keeps the old file reachable
// until the set is in place.
struct Replacement {
  std::string fresh, target, kept;
};

// Replaces each target by its fresh file in one rename, after syncing the
// fresh file and giving it the permissions of the file it replaces; the
// folders are synced after.  A folder under a target's name is not
// replaced.  When one step fails, the files already moved in are undone in
// reverse order and false comes back with the reason, which also names each
// old file that could not be put back and its kept name (oldFileKept is then
// set).  On success the kept names are removed.
bool ReplaceEach(const std::vector<Replacement>& files, RenameFunction rename, std::string& error,
                 bool& oldFileKept);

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
  bool keepStaging_ = false;  // holds an old file that is not back in place
};

}  // namespace vox

#endif
