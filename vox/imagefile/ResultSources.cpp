/*
 * Writes and checks the record that ties a result to its source files. TakeSource pairs a file's
 * identity with its digest through contentOf, whose map of digests is shared by the whole process.
 * WriteResultSources turns these states into lines with paths relative to the record where it can.
 * ResultSourcesStale parses the lines back, compares the set of paths, then each file, going from
 * cheap identity tests to the digest, and rewrites the record when only change times or inodes
 * have moved.
 */
#include "vox/imagefile/ResultSources.h"

#include "vox/imagefile/ContentDigest.h"
#include "vox/imagefile/FileIdentity.h"
#include "vox/imagefile/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace imagefile {

namespace {

namespace fs = std::filesystem;

// The 10000th line is still accepted, the next one makes the record unreadable.
constexpr size_t kMostLines = 10000;
// 16 MiB, tested against the file's length before its bytes are loaded.
constexpr std::streamoff kLargestRecord = 16 << 20;

// Every field, the inode too: the same file, not only the same content.
bool sameInstance(const FileIdentity& a, const FileIdentity& b)
{
  // The recent flag of an identity takes no part in the comparison.
  return a.exists == b.exists && a.size == b.size && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds &&
         a.changeSeconds == b.changeSeconds && a.changeNanoseconds == b.changeNanoseconds && a.inode == b.inode;
}

// The content of a file, digested once per instance of it: the steps and
// the panels check the same sources again and again.
FileContent contentOf(const std::string& path)
{
  // One entry per path as spelled by the caller, replaced once the file on disk is another
  // instance. A file that DigestFile could not read is not entered, so the next call tries again.
  static std::map<std::string, FileContent> known;
  const FileIdentity now = IdentifyFile(path);
  if (!now.exists) return FileContent();
  const auto found = known.find(path);
  if (found != known.end() && sameInstance(found->second.identity, now)) return found->second;
  FileContent content = DigestFile(path);
  if (content.identity.exists) known[path] = content;
  return content;
}

fs::path normalPath(const std::string& path)
{
  std::error_code ignored;
  // Works on the text of the path: "a/../b" becomes "b" under the current folder, and symbolic
  // links are not resolved.
  return fs::absolute(fs::path(path), ignored).lexically_normal();
}

fs::path folderOf(const std::string& record)
{
  return normalPath(record).parent_path();
}

// Whether `path` lies in `folder` or below it.
bool inside(const fs::path& path, const fs::path& folder)
{
  // Compares whole path components, so "/db/p10/x" does not lie in "/db/p1" as a plain prefix test
  // would have it. The folder itself does not count as inside.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing separator of a folder
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

// The path a record in `folder` keeps for a source.
std::string recordedPath(const fs::path& folder, const std::string& source)
{
  const fs::path path = normalPath(source);
  if (inside(path, folder)) return path.lexically_relative(folder).string();
  const fs::path above = folder.parent_path();
  // For a record in "/db/pat/e1", "/db/pat/e1/a" is kept as "a", "/db/pat/e2/b" as "../e2/b" and
  // "/tmp/c" unchanged. When the folder above is the root, every absolute path would lie below it,
  // so those stay absolute.
  if (above != folder && above != above.root_path() && inside(path, above))
    return path.lexically_relative(folder).string();
  return path.string();
}

fs::path pathOnDisk(const fs::path& folder, const std::string& recorded)
{
  const fs::path path(recorded);
  // Undoes recordedPath: "/db/pat/e1" and "../e2/b" give "/db/pat/e2/b", the same normal form as
  // normalPath, so that the two can be compared.
  return path.is_absolute() ? path.lexically_normal() : (folder / path).lexically_normal();
}

std::string lineOf(const SourceState& source, const fs::path& folder)
{
  // With its digest, a line keeps the inode too: a new inode alone then
  // has the content read.  Without, the identity as FileIdentityRecord
  // keeps it.
  const std::string identity =
      source.identity.exists && !source.digest.empty()
          ? FileIdentityText(source.identity) + " " + std::to_string(source.identity.inode) + " " + source.digest
          : FileIdentityRecord(source.identity);
  return identity + "\t" + recordedPath(folder, source.path) + "\n";
}

std::string fileName(const fs::path& path)
{
  return path.filename().string();
}

}  // namespace

// Empty bytes are a valid record of no sources. After a false return, `sources` may still hold the
// lines read before the bad one.
bool ParseResultSources(const std::string& bytes, std::vector<RecordedSource>& sources)
{
  sources.clear();
  if (bytes.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) return false;  // cut short: the last line has no line end
    std::string line = bytes.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first tab ends the identity, so a path may itself hold tabs.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab + 1 >= line.size()) return false;
    RecordedSource source{line.substr(tab + 1), line.substr(0, tab), std::string()};
    // A last word that is a digest is cut off together with its blank, leaving the identity and
    // inode. Otherwise the whole text stays as the identity of a line without a digest.
    const size_t blank = source.identity.find_last_of(' ');
    if (blank != std::string::npos && IsContentDigest(source.identity.substr(blank + 1))) {
      source.digest = source.identity.substr(blank + 1);
      source.identity.erase(blank);
    }
    FileIdentity identity;
    if (!ParseFileIdentity(source.identity, identity)) return false;
    if (!source.digest.empty() && (!identity.exists || !identity.recent)) return false;  // a digest comes with the inode
    if (sources.size() == kMostLines) return false;
    sources.push_back(std::move(source));
  }
  return true;
}

SourceState TakeSource(const std::string& path)
{
  const FileContent content = contentOf(path);
  return SourceState{path, content.identity, content.digest};
}

std::vector<SourceState> TakeSources(const std::vector<std::string>& paths)
{
  std::vector<SourceState> sources;
  for (const std::string& path : paths) sources.push_back(TakeSource(path));
  return sources;
}

SourceState TakeSource(const std::string& path, const FileIdentity& whenRead)
{
  // Recorded as missing even if the file exists by now, so the next check finds that it came
  // since.
  if (!whenRead.exists) return SourceState{path, whenRead, std::string()};
  const FileContent content = contentOf(path);
  if (sameInstance(content.identity, whenRead)) return SourceState{path, content.identity, content.digest};
  return SourceState{path, whenRead, std::string()};
}

bool WriteResultSources(const std::string& record, const std::vector<SourceState>& sources, std::string& error)
{
  for (const SourceState& source : sources) {
    // A line feed would split the line, and a carriage return at the end of a path would be
    // dropped by ParseResultSources as part of the line end. All paths are tested before anything
    // is written.
    if (source.path.empty() || source.path.find_first_of("\r\n") != std::string::npos) {
      error = "The source \"" + source.path + "\" of " + record + " cannot be recorded (empty or a line break in its name)";
      return false;
    }
  }
  const fs::path folder = folderOf(record);
  std::string text;
  for (const SourceState& source : sources) text += lineOf(source, folder);
  switch (WriteFileThroughTemporary(record, text)) {
    case WriteStatus::Written:
      return true;
    case WriteStatus::NotCreated:
      error = "The record of sources " + record + " cannot be created: " + std::strerror(errno);
      return false;
    case WriteStatus::NotWritten:
      break;
  }
  error = "The record of sources " + record + " could not be written (disk full?)";
  return false;
}

bool WriteResultSources(const std::string& record, const std::vector<std::string>& sources, std::string& error)
{
  // The digests are taken at this call, so a source replaced after the result was made would be
  // recorded as if the result came from it. Where that can happen, take the states beforehand and
  // use the other overload.
  return WriteResultSources(record, TakeSources(sources), error);
}

std::string ResultSourcesStale(const std::string& record, const std::vector<std::string>& sources)
{
  const std::string name = fileName(record);
  std::ifstream in(record, std::ios::binary);
  if (!in) return "no record of its sources (" + name + ")";
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  if (length < 0 || length > kLargestRecord) return "its record " + name + " does not read";
  in.seekg(0);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<RecordedSource> recorded;
  if (!ParseResultSources(bytes, recorded)) return "its record " + name + " does not read";

  // The same files, wherever the record and the sources are named from.
  const fs::path folder = folderOf(record);
  std::vector<fs::path> wanted, named;
  for (const std::string& source : sources) wanted.push_back(normalPath(source));
  for (const RecordedSource& source : recorded) named.push_back(pathOnDisk(folder, source.path));
  std::sort(wanted.begin(), wanted.end());
  std::sort(named.begin(), named.end());
  // Sorting makes the order irrelevant. A file named twice is refused even when both lists agree,
  // so callers must pass each source once.
  if (wanted != named || std::adjacent_find(named.begin(), named.end()) != named.end())
    return "its record " + name + " names other files";

  std::vector<SourceState> refreshed;
  bool refresh = false;
  for (const RecordedSource& source : recorded) {
    const fs::path path = pathOnDisk(folder, source.path);
    FileIdentity taken;
    if (!ParseFileIdentity(source.identity, taken)) return "its record " + name + " does not read";
    const FileIdentity now = IdentifyFile(path.string());
    // A source that was missing then and is missing now counts as unchanged.
    if (!now.exists) {
      if (taken.exists) return fileName(path) + " was removed since";
      refreshed.push_back(SourceState{path.string(), now, std::string()});
      continue;
    }
    if (!taken.exists) return fileName(path) + " came since";
    const std::string changed = fileName(path) + " was written again since";
    if (source.digest.empty()) {
      if (!SameFile(taken, now)) return changed;
      refreshed.push_back(SourceState{path.string(), now, std::string()});
      continue;
    }
    // A new size or modification time settles it without reading the content, so a file that was
    // merely touched counts as changed even with the same bytes.
    if (now.size != taken.size || now.seconds != taken.seconds || now.nanoseconds != taken.nanoseconds) return changed;
    // Nothing moved at all: the recorded digest still holds and the file is not opened.
    if (sameInstance(taken, now)) {
      refreshed.push_back(SourceState{path.string(), taken, source.digest});
      continue;
    }
    // Only the change time or the inode moved: the content tells.
    const FileContent content = contentOf(path.string());
    // The size and times are compared again because contentOf looks at the file later than `now`
    // did, and it may have been replaced in between. A failed read gives no matching digest and so
    // counts as a change.
    if (content.digest != source.digest || content.identity.size != taken.size ||
        content.identity.seconds != taken.seconds || content.identity.nanoseconds != taken.nanoseconds)
      return changed;
    refreshed.push_back(SourceState{path.string(), content.identity, content.digest});
    refresh = true;
  }
  // Reached only when every source passed, so `refreshed` has one state per recorded line and a
  // stale record is left untouched. The states go in as they are, without new digests, and a
  // failed write does not alter the answer.
  if (refresh) {
    std::string ignored;
    WriteResultSources(record, refreshed, ignored);
  }
  return std::string();
}

bool ResultSourcesCurrent(const std::string& record, const std::vector<std::string>& sources)
{
  // Asking can rewrite the record, as ResultSourcesStale refreshes it.
  return ResultSourcesStale(record, sources).empty();
}

}  // namespace imagefile
