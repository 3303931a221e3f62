// The record, in a small text file beside a result, of the files the
// result was made from, so that the result is reused only while they are
// unchanged.
//
// One line per source: its identity, a digest of its content, a tab, and
// its path.  A source in the record's folder is named by its file name, one
// under the folder above it (another exam date of the same patient) by a
// path that starts with "../", any other by its absolute path: a database
// folder moved or renamed whole keeps its records.
//
// Each source is identified and digested before the step that makes the
// result reads it (TakeSources), and the record is written from those
// states after the result is in place, so that a source replaced while the
// step ran makes the result stale.  A step that stops half-way leaves no
// record, so nothing of it is trusted.
//
// A source is unchanged while its size and modification time are those
// recorded and, when its change time or inode differ too (a chmod, a hard
// link made elsewhere, a copy that kept the times, a remount that numbers
// inodes anew), while its content has the recorded digest; the record is
// then refreshed with the file's new identity instead of the result being
// made again.  A source rewritten and given back its size and modification
// time has a new change time, so its digest is compared and tells it.
// Records written before digests were kept (no digest on their lines) are
// read too, and their sources compared by identity alone.
#pragma once

#include "vox/imagefile/FileIdentity.h"

#include <string>
#include <vector>

namespace imagefile {

// A source as a step found it before it read it.
struct SourceState {
  std::string path;
  FileIdentity identity;
  // Of the content the identity belongs to; empty when the file is missing
  // or when the content is not known (the identity alone then counts).
  std::string digest;
};

// The source as it is now: identity and digest taken from one open of the
// file (read once per content in a process; a file not found or not read
// is missing).
SourceState TakeSource(const std::string& path);
std::vector<SourceState> TakeSources(const std::vector<std::string>& paths);
// The source as the caller read it earlier, known by the identity it had
// then: its digest when the file is still that one, none otherwise (the
// record then tells the result stale at its next check).
SourceState TakeSource(const std::string& path, const FileIdentity& whenRead);

// Records these sources, written through a temporary renamed into place;
// false with the reason in `error` when the record cannot be written (or a
// path holds a line break, which a line cannot keep).
bool WriteResultSources(const std::string& record, const std::vector<SourceState>& sources, std::string& error);
// The same for sources taken now (TakeSources).
bool WriteResultSources(const std::string& record, const std::vector<std::string>& sources, std::string& error);

// Why the result of the record is not made from these sources as they are
// now (its record missing, damaged or naming other files, a source changed
// or removed since), in a few words that name the file; empty when the
// record names exactly these sources (in any order), each unchanged.  A
// record found current through a digest is refreshed (a failed refresh only
// makes the next check read the content again).
std::string ResultSourcesStale(const std::string& record, const std::vector<std::string>& sources);
bool ResultSourcesCurrent(const std::string& record, const std::vector<std::string>& sources);

// One recorded source: the path as written in the record, its identity
// text and its digest (empty on a line of an older record).
struct RecordedSource {
  std::string path;
  std::string identity;
  std::string digest;
};

// Splits a record's bytes into its lines; false for bytes that are not a
// record (a line without a tab or with an identity that does not read, a
// byte 0, more than 10000 lines).  LF or CR LF line ends.
bool ParseResultSources(const std::string& bytes, std::vector<RecordedSource>& sources);

}  // namespace imagefile
