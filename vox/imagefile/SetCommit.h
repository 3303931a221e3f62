/*
 * Replacing several files of one folder together, and settling what an
 * ended process left in a folder.
 *
 * Every name the writers make for a file that is not yet in place carries
 * its owner: ".tmp<owner>_<n>-<name>" for a file written beside its target,
 * ".stage<owner>_<n>-<name>" for a staging folder, where <owner> is the
 * process number, a tag of the process's start, so that a later process
 * with the same number is not taken for the owner, and where it runs: its
 * machine, the machine's boot and its pid namespace.  A name whose owner has
 * ended is a leftover.  Only an owner of this machine's running boot and pid
 * namespace is looked up among the running processes; an owner of an earlier
 * boot of this machine has ended; the names of any other (another
 * workstation on a shared database, another container) are left alone.
 * Names made before the place was part of the owner are judged as an owner
 * of this machine's running boot.
 *
 * A set commit (two files or more) runs in a staging folder of its own:
 *  1. every fresh file is synced, given the permissions of the file it
 *     replaces, and each old file gets a second name in the staging folder;
 *  2. a journal listing each fresh file, its target and the old file kept,
 *     with the size, modification time, inode and a digest of the content of
 *     each, is written, synced and renamed into the staging folder: from
 *     then on the commit is recorded;
 *  3. the fresh files are renamed over their targets and the folder synced;
 *  4. the journal is removed: the commit has ended, the staging folder with
 *     the old files is no more than a leftover.
 * A crash between 2 and 4 leaves the journal.  Settling the folder finishes
 * such a commit (the fresh files not yet moved are moved in) or, when that
 * cannot be done, rolls it back (the old files are moved back), so that the
 * set holds all its old files or all its new ones.  A target that has been
 * replaced or deleted by someone else since is never touched: the commit is
 * then left as it is and said so.  A file is recognised by its size,
 * modification time and digest, not by its inode, which a copied or
 * restored database or a remount that numbers inodes anew changes (a
 * journal written before digests were kept still counts on it).  A settler
 * claims a staging folder (a lock the system drops when the process ends)
 * before it looks at it, and leaves one another live settler holds.  It
 * looks at every file without following links, and takes only a journal
 * that is a small regular file naming entries of the staging folder and
 * plain names of its folder.  Settling also removes every other leftover of
 * an ended process; nothing else in the folder is touched.
 *
 * One file is replaced by one rename, synced before and its folder after:
 * it needs no journal.  Every write into a folder, of one file or of a set,
 * settles the folder first.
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

/* Settles the folder that holds `target` (see SettleFolder), as every write
 * into a folder does before its file is put in place.  0, or -1 when
 * something could not be settled; what, is written on the standard error
 * stream, once in the life of the process. */
int imageSettleFolderOf(const char *target);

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
// "_" + a number of this process + "-" + the target's name (as many of its
// last bytes as keep the name within 255).  Each call gives another number.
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
// could not be settled (a staging folder another settler holds included);
// `report` then says what and why, one line each naming the files.
bool SettleFolder(const std::string& folder, std::string& report);

// The same for the folder of `target`, as every write into it does first;
// what could not be settled is written on the standard error stream, once
// in the life of the process.
bool SettleFolderOf(const std::string& target);

// Settles the database's patient folders and their exam folders (the two
// levels below `root`; links to folders are not followed).  What could not
// be settled, one line each naming the files, or empty.
std::string SettleDatabase(const std::string& root);

// The journal of a set commit, read back.  Names of fresh and kept files are
// entries of the staging folder or of its ".commit" folder ("x.hdr",
// ".commit/old-0"), targets are plain names in its folder.  A digest is
// the content digest of the file (ContentDigest.h), empty where the journal
// kept none (journals written before digests were kept are still read).
struct JournalEntry {
  std::string fresh, target, kept;  // kept empty: no old file
  FileIdentity freshIdentity, oldIdentity;
  std::string freshDigest, oldDigest;
};
std::string WriteJournalText(const std::vector<JournalEntry>& entries);
// False when the text is not a whole journal of sound names.
bool ReadJournalText(const std::string& text, std::vector<JournalEntry>& entries);

}  // namespace imagefile

#endif

#endif
