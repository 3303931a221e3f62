#include "vox/imagefile/ResultSources.h"

#include "vox/imagefile/FileIdentity.h"
#include "vox/imagefile/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace imagefile {

namespace {

constexpr size_t kMostLines = 10000;
constexpr std::streamoff kLargestRecord = 16 << 20;

std::string folderOf(const std::string& path)
{
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The path a record in `folder` keeps for a source.
std::string recordedPath(const std::string& folder, const std::string& source)
{
  if (folder.empty()) return source;
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  if (source.size() > prefix.size() && source.compare(0, prefix.size(), prefix) == 0)
    return source.substr(prefix.size());
  return source;
}

std::string pathOnDisk(const std::string& folder, const std::string& recorded)
{
  if (recorded.empty() || recorded.front() == '/') return recorded;
  return JoinPath(folder, recorded);
}

}  // namespace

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
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab + 1 >= line.size()) return false;
    RecordedSource source{line.substr(tab + 1), line.substr(0, tab)};
    FileIdentity identity;
    if (!ParseFileIdentity(source.identity, identity)) return false;
    if (sources.size() == kMostLines) return false;
    sources.push_back(std::move(source));
  }
  return true;
}

bool WriteResultSources(const std::string& record, const std::vector<std::string>& sources, std::string& error)
{
  for (const std::string& source : sources) {
    if (source.empty() || source.find_first_of("\r\n") != std::string::npos) {
      error = "The source \"" + source + "\" of " + record + " cannot be recorded (empty or a line break in its name)";
      return false;
    }
  }
  const std::string folder = folderOf(record);
  const WriteStatus status = WriteThroughTemporary(record, [&](const std::string& temporary) {
    // The temporary was just created: its change time is the file system's
    // clock before any source is identified.
    struct stat made {};
    if (::stat(temporary.c_str(), &made) != 0) return false;
    const FileClock clock{static_cast<std::int64_t>(made.st_ctim.tv_sec), static_cast<long>(made.st_ctim.tv_nsec)};
    std::string text;
    for (const std::string& source : sources)
      text += FileIdentityRecord(IdentifyFile(source, clock)) + "\t" + recordedPath(folder, source) + "\n";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
  });
  switch (status) {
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

bool ResultSourcesCurrent(const std::string& record, const std::vector<std::string>& sources)
{
  std::ifstream in(record, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  if (length < 0 || length > kLargestRecord) return false;
  in.seekg(0);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<RecordedSource> recorded;
  if (!ParseResultSources(bytes, recorded) || recorded.size() != sources.size()) return false;

  const std::string folder = folderOf(record);
  std::vector<std::string> wanted, named;
  for (const std::string& source : sources) wanted.push_back(recordedPath(folder, source));
  for (const RecordedSource& source : recorded) named.push_back(source.path);
  std::sort(wanted.begin(), wanted.end());
  std::sort(named.begin(), named.end());
  if (wanted != named || std::adjacent_find(named.begin(), named.end()) != named.end()) return false;

  for (const RecordedSource& source : recorded) {
    FileIdentity taken;
    if (!ParseFileIdentity(source.identity, taken)) return false;
    if (!SameFile(taken, IdentifyFile(pathOnDisk(folder, source.path)))) return false;
  }
  return true;
}

}  // namespace imagefile
