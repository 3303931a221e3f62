// The record, in a small text file beside a result, of the files the
// result was made from, so that the result is reused only while they are
// unchanged.
//
// One line per source: its identity (FileIdentityRecord), a tab, and its path,
// relative to the record's folder when it lies in that folder or below it
// (a database folder moved whole keeps its records), absolute otherwise.
// The identities are taken while the record's temporary already exists, and
// a source counts as recent (its inode compared, see FileIdentity.h) when it
// changed at or after that temporary's creation on the file system's own
// clock, so that only a source replaced within the same tick needs the
// inode, and a remount leaves the other records current.
//
// Whoever writes a result writes its record last, after the result is in
// place: a step that stops half-way leaves no record, so nothing of it is
// trusted.
#pragma once

#include <string>
#include <vector>

namespace imagefile {

// Records the identity of each source, written through a temporary renamed
// into place; false with the reason in `error` when the record cannot be
// written (or a path holds a line break, which a line cannot keep).
bool WriteResultSources(const std::string& record, const std::vector<std::string>& sources, std::string& error);

// True when the record reads and names exactly these sources (in any
// order), each still the same file (SameFile) as when it was recorded.  A
// missing, unreadable or damaged record is not current.
bool ResultSourcesCurrent(const std::string& record, const std::vector<std::string>& sources);

// One recorded source: the path as written in the record and its identity
// text.
struct RecordedSource {
  std::string path;
  std::string identity;
};

// Splits a record's bytes into its lines; false for bytes that are not a
// record (a line without a tab or with an identity that does not read, a
// byte 0, more than 10000 lines).  LF or CR LF line ends.
bool ParseResultSources(const std::string& bytes, std::vector<RecordedSource>& sources);

}  // namespace imagefile
