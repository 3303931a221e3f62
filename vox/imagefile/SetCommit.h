/*
 * Replacing several files of one folder together, and settling what an
 * ended process left in a folder.
 *
 * Every name the writers make for a file that is not yet in place carries
 * its owner: ".tmp<owner>_<n>-<name>" for a file written beside its target,
 * ".stage<owner>_<n>-<name>" for a staging folder, where <owner> is the
 * process number and a tag of the process's start, so that a later process
 * with the same number is not taken for the owner.  A name whose owner has
 * ended is a leftover.
 *
 * A set commit (two files or more) runs in a staging folder of its own:
 *  1. every fresh file is synced, given the permissions of the file it
 *     replaces, and each old file gets a second name in the staging folder;
 *  2. a journal listing each fresh file, its target and the old file kept is
 *     written, synced and renamed into the staging folder: from then on the
 *     commit is recorded;
 *  3. the fresh files are renamed over their targets and the folder synced;
 *  4. the journal is removed: the commit has ended, the staging folder with
 *     the old files is no more than a leftover.
 * A crash between 2 and 4 leaves the journal.  Settling the folder finishes
 * such a commit (the fresh files not yet moved are moved in) or, when that
 * cannot be done, rolls it back (the old files are moved back), so that the
 * set holds all its old files or all its new ones.  A target that has been
 * replaced by someone else since is never touched: the commit is then left
 * as it is and said so.  Settling also removes every other leftover of an
 * ended process; nothing else in the folder is touched.
 *
 * One file is replaced by one rename, synced before and its folder after:
 * it needs no journal.
 */
#ifndef VOX_IMAGEFILE_SETCOMMIT_H
#define VOX_IMAGEFILE_SETCOMMIT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new file beside `target`, named for this process, created exclusively
 * (a name already taken is skipped) with `mode` narrowed by the umask and
 * open for writing.  Returns the descriptor and sets *name (allocated with
 * imageAlloc); -1 with errno set when none can be made. */
int imageCreateTemporary(const char *target, int mode, char **name);

/* Replaces targets[i] by fresh[i] for every i below count, all or none, as
 * described above; the targets lie in one folder, the fresh files in its
 * file system.  Settles the folder first.  0, or -1 after a message on the
 * standard error stream naming the file and the reason. */
int imageReplaceFiles(size_t count, const char *const *fresh, const char *const *targets);

#ifdef __cplusplus
}

#include "vox/imagefile/FileIdentity.h"

#include <string>
#include <vector>

namespace imagefile {

// How a file is moved: std::rename, or a stand-in that tests make fail.
using RenameFunction = int (*)(const char* from, const char* to);

// "<process number>.<tag of its start>": the owner part of this process's
// names.
std::string OwnerMark();

// A name beside `target` for this process: folder + "." + kind + owner +
// "_" + a number of this process + "-" + the target's name (its last 200
// bytes when longer).  Each call gives another number.
std::string OwnedNameBeside(const std::string& target, const char* kind);

// Makes a staging folder beside `target` (mode 0700), exclusively: a name
// already taken is skipped.  Its name, or empty with errno set.
std::string MakeStagingFolder(const std::string& target);

struct SetFile {
  std::string fresh, target;
};

// Replaces each target by its fresh file, all or none, through the staging
// folder `staging` (made by MakeStagingFolder, in the targets' folder; it may
// hold the fresh files).  Settles the folder first.  False with the reason
// when the set could not be put in place; the old files are then back, or
// the reason names those that could not be put back and where they are kept,
// and `keepStaging` is set: the staging folder then holds what a later
// settling needs and must stay.  The caller removes the staging folder
// otherwise.
bool ReplaceFiles(const std::string& staging, const std::vector<SetFile>& files, RenameFunction rename,
                  std::string& error, bool& keepStaging);

// Settles every interrupted commit of an ended process in the folder and
// removes the other leftovers of ended processes.  False when something
// could not be settled; `report` then says what and why.
bool SettleFolder(const std::string& folder, std::string& report);

// Settles the database's patient folders and their exam folders (the two
// levels below `root`; links to folders are not followed).  What could not
// be settled is written to the standard error stream.
void SettleDatabase(const std::string& root);

// The journal of a set commit, read back.  Names of fresh and kept files are
// relative to the staging folder, targets are names in its folder.
struct JournalEntry {
  std::string fresh, target, kept;  // kept empty: no old file
  FileIdentity freshIdentity, oldIdentity;
};
std::string WriteJournalText(const std::vector<JournalEntry>& entries);
// False when the text is not a whole journal of sound names.
bool ReadJournalText(const std::string& text, std::vector<JournalEntry>& entries);

}  // namespace imagefile

#endif

#endif
