// Replacing files whole.
//
// A writer writes under the final names inside a fresh folder beside the
// targets; Commit then moves everything written there into place in one
// step, a format's companion files included (".hdr" with ".img", ".mhd"
// with ".raw").  The files already in place under those names are first
// moved aside, and put back when any move fails, so that the folder holds
// either all the old files or all the new ones, never a mix.  Whatever is
// left staged (a failed write, an uncommitted step, the old files after a
// commit) goes with the staging folder when the object dies.
#ifndef VOX_STAGEDWRITE_H
#define VOX_STAGEDWRITE_H

#include <cstdio>
#include <string>

namespace vox {

class StagedWrite {
public:
  // How a file is moved: std::rename, or a stand-in that tests make fail.
  using RenameFunction = int (*)(const char* from, const char* to);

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
  // cannot be moved (the old files are then back in place).
  bool Commit(std::string& error);

private:
  std::string folder_, staging_, staged_;
  RenameFunction rename_;
};

}  // namespace vox

#endif
