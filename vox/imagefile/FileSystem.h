// Small file-system jobs every layer shares: whether a file can be read,
// joining a folder and a name, and writing one file through a temporary
// name beside it renamed into place.
//
// The writer: the temporary is named by this process and call (two
// processes, or two calls of one process, never share one), created anew
// (a file already holding the name is left alone and the next name taken),
// closed with its errors checked, synced to the disk, then renamed over the
// target and the folder synced, so that the target is replaced whole or
// not at all, a power cut included.  A failed write changes nothing and
// leaves no temporary.  A replaced file keeps its group, its owner where the
// process may give it, and its permissions; a new one gets those a plain
// open would give it.  Several files that must change
// together go through vox::StagedWrite instead.
#pragma once

#include <functional>
#include <string>

namespace imagefile {

// Whether a folder counts as a readable file.  For the processing modules a
// file exists when it can be opened for reading, which a folder can; the
// database's own checks ask for a file.
enum class Folders { Count, DoNotCount };

// True when the name is not empty and can be opened for reading (a pipe
// without a writer included: the test never waits).
bool IsReadableFile(const std::string& path, Folders folders = Folders::Count);

// folder + "/" + name, without doubling a separator the folder ends with;
// the name alone for an empty folder.
std::string JoinPath(const std::string& folder, const std::string& name);

// Gives a file written to replace `target` the group, the owner (when the
// process may give files away) and the permissions of the regular file now
// under that name; with none there, its own stay.  The image library's
// writes keep them the same way (imageKeepPermissions).
void KeepPermissions(const std::string& file, const std::string& target);

enum class WriteStatus {
  Written,
  NotCreated,  // no temporary could be made beside the target
  NotWritten   // the bytes, the close, the sync or the rename failed
};

// The temporary for `target`: in its folder, hidden, ending like the target
// (writers that choose a format by the name's ending see the target's).
// Each call gives another name.
std::string TemporaryNameBeside(const std::string& target);

// Writes the bytes to a temporary beside the target and renames it into
// place.
WriteStatus WriteFileThroughTemporary(const std::string& target, const std::string& bytes);

// What made the last failed write of this thread fail, "<what> '<file>':
// <the system's reason>", or empty when it noted nothing.
// WriteFileThroughTemporary and WriteThroughTemporary forget an earlier
// failure as they begin.
std::string WriteFailureReason();

// For writers that open the file themselves: `write` writes the whole file
// under the name it is given (an empty file of ours stands there) and
// answers whether it succeeded; the file is then renamed into place.  When
// `write` answers false or throws, the temporary is removed (and the
// exception goes on).
WriteStatus WriteThroughTemporary(const std::string& target, const std::function<bool(const std::string&)>& write);

}  // namespace imagefile
