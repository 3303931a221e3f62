#include "vox/imagefile/SetCommit.h"

#include "vox/imagefile/FileSystem.h"
#include "vox/imagefile/ImageIO.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace imagefile {

namespace {

const char JournalHeader[] = "lumivex set commit 1";

// ------------------------------------------------------------------ owners

std::string readSmallFile(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What tells one process from a later one of the same number: the boot and
// the moment the process started.  Empty when the process is not there;
// "ended" for a zombie.
std::string startOf(pid_t pid)
{
  const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces and parentheses.
  const std::string::size_type close = stat.rfind(')');
  if (close == std::string::npos) return std::string();
  std::istringstream fields(stat.substr(close + 1));
  std::string state, field;
  fields >> state;
  if (state == "Z" || state == "X" || state == "x") return "ended";
  for (int k = 4; k <= 22 && fields >> field; ++k) {  // field 22 is the start time
  }
  return fields ? field : std::string();
}

std::string tagOf(const std::string& start)
{
  static const std::string boot = readSmallFile("/proc/sys/kernel/random/boot_id");
  // FNV-1a over the boot and the start: eight hex digits in the names.
  uint32_t hash = 2166136261u;
  for (const std::string* part : {&boot, &start})
    for (unsigned char c : *part) hash = (hash ^ c) * 16777619u;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
  return text;
}

// The owner part of a name: "." + kind + digits "." 8 hex "_" digits "-"
// and at least one character.
bool parseOwned(const std::string& name, const char* kind, pid_t& pid, std::string& tag)
{
  const std::string prefix = std::string(".") + kind;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  std::string::size_type at = prefix.size(), digits = at;
  while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
  if (at == digits || at - digits > 9 || at >= name.size() || name[at] != '.') return false;
  pid = static_cast<pid_t>(std::stol(name.substr(digits, at - digits)));
  if (name.size() < at + 10) return false;
  tag = name.substr(at + 1, 8);
  for (char c : tag)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
  at += 9;
  if (name[at] != '_') return false;
  digits = ++at;
  while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
  return at > digits && at + 1 < name.size() && name[at] == '-';
}

// Whether the process that made a name has ended.  A process that exists
// but cannot be looked at counts as running.
bool ownerEnded(pid_t pid, const std::string& tag)
{
  if (pid <= 0) return true;
  const std::string start = startOf(pid);
  if (start == "ended") return true;
  if (!start.empty()) return tagOf(start) != tag;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// ------------------------------------------------------------ small jobs

std::string reason() { return std::strerror(errno); }

int syncFolder(const fs::path& folder) { return imageFolderSync((folder / ".").c_str()); }

fs::path folderOf(const std::string& name)
{
  const fs::path path(name);
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

bool sameFolder(const fs::path& a, const fs::path& b)
{
  std::error_code code;
  return fs::equivalent(a, b, code);
}

// A second name of the file now at `target`: a hard link, or a synced copy
// where the file system has no links.
bool keepReachable(const std::string& target, const std::string& kept)
{
  if (::link(target.c_str(), kept.c_str()) == 0) return true;
  const int linkError = errno;
  std::error_code code;
  if (fs::copy_file(target, kept, code) && imageFileSync(kept.c_str()) == 0) return true;
  errno = code ? code.value() : linkError;
  return false;
}

bool writeSynced(const std::string& name, const std::string& bytes)
{
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = bytes.data();
  size_t left = bytes.size();
  bool written = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      written = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (written && ::fsync(fd) != 0) written = false;
  const int saved = errno;
  if (::close(fd) != 0 && written) return false;
  errno = saved;
  return written;
}

bool replaceOne(const SetFile& file, RenameFunction rename, std::string& error)
{
  if (imageFileSync(file.fresh.c_str()) != 0) {
    error = "cannot write " + file.target + ": " + reason();
    return false;
  }
  KeepPermissions(file.fresh, file.target);
  if (rename(file.fresh.c_str(), file.target.c_str()) != 0) {
    error = "cannot move " + file.target + " into place: " + reason();
    return false;
  }
  if (syncFolder(folderOf(file.target)) != 0) {
    error = file.target + " is in place but its folder cannot be synced: " + reason();
    return false;
  }
  return true;
}

// ------------------------------------------------------------- settling

enum class Step { Done, Move, Remove, Impossible };

// Whether two identities are of one file object: a rename keeps its size,
// modification time and inode (its change time is the rename's own, so it is
// not compared).  Settling runs on the machine and mount that wrote the
// journal, where the inode is stable.
bool sameObject(const FileIdentity& a, const FileIdentity& b)
{
  if (!a.exists || !b.exists) return a.exists == b.exists;
  return a.size == b.size && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds && a.inode == b.inode;
}

// What finishing the commit does to one entry.
Step forwardStep(const JournalEntry& entry, const fs::path& staging, const fs::path& folder)
{
  const FileIdentity target = IdentifyFile((folder / entry.target).string());
  if (sameObject(target, entry.freshIdentity)) return Step::Done;
  const bool targetIsOld = !target.exists || (!entry.kept.empty() && sameObject(target, entry.oldIdentity));
  const FileIdentity fresh = IdentifyFile((staging / entry.fresh).string());
  return targetIsOld && sameObject(fresh, entry.freshIdentity) ? Step::Move : Step::Impossible;
}

// What rolling the commit back does to one entry.
Step backStep(const JournalEntry& entry, const fs::path& staging, const fs::path& folder)
{
  const FileIdentity target = IdentifyFile((folder / entry.target).string());
  if (entry.kept.empty()) {
    if (!target.exists) return Step::Done;
    return sameObject(target, entry.freshIdentity) ? Step::Remove : Step::Impossible;
  }
  if (sameObject(target, entry.oldIdentity)) return Step::Done;
  const bool targetIsNew = !target.exists || sameObject(target, entry.freshIdentity);
  const FileIdentity kept = IdentifyFile((staging / entry.kept).string());
  return targetIsNew && kept.exists && kept.size == entry.oldIdentity.size ? Step::Move : Step::Impossible;
}

// Applies one direction when every entry allows it; false, saying why in
// `why`, when a step is impossible or fails.
bool settleDirection(const std::vector<JournalEntry>& entries, const fs::path& staging, const fs::path& folder,
                     bool forward, std::string& why)
{
  std::vector<Step> steps;
  for (const JournalEntry& entry : entries) {
    steps.push_back(forward ? forwardStep(entry, staging, folder) : backStep(entry, staging, folder));
    if (steps.back() == Step::Impossible) {
      why = (folder / entry.target).string() + " has been changed since";
      return false;
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string target = (folder / entries[i].target).string();
    const std::string from = (staging / (forward ? entries[i].fresh : entries[i].kept)).string();
    if ((steps[i] == Step::Remove && ::unlink(target.c_str()) != 0) ||
        (steps[i] == Step::Move && std::rename(from.c_str(), target.c_str()) != 0)) {
      why = "cannot replace " + target + ": " + reason();
      return false;
    }
  }
  return true;
}

// Finishes or rolls back the commit recorded in an ended process's staging
// folder, then removes the folder.
bool settleStaging(const fs::path& staging, std::string& report)
{
  const fs::path folder = staging.parent_path();
  const fs::path journal = staging / ".commit" / "journal";
  std::error_code code;
  if (!IdentifyFile(journal.string()).exists) {
    // No commit recorded, or one that ended: the targets are as they should be.
    fs::remove_all(staging, code);
    if (code) report += "cannot remove " + staging.string() + ": " + code.message() + "\n";
    return !code;
  }
  std::vector<JournalEntry> entries;
  if (!ReadJournalText(readSmallFile(journal.string()), entries)) {
    report += "the journal of " + staging.string() + " cannot be read: left as it is\n";
    return false;
  }
  std::string forward, back;
  if (!settleDirection(entries, staging, folder, true, forward) &&
      !settleDirection(entries, staging, folder, false, back)) {
    report += "the interrupted commit in " + staging.string() + " can be neither finished nor undone (" + forward +
              "; " + back + "): left as it is\n";
    return false;
  }
  if (syncFolder(folder) != 0) {
    report += "the folder " + folder.string() + " cannot be synced: " + reason() + "\n";
    return false;
  }
  ::unlink(journal.c_str());
  fs::remove_all(staging, code);
  return true;
}

// How the journal writes an identity: "<size> <seconds>.<nanoseconds> <inode>".
std::string identityText(const FileIdentity& identity)
{
  char nanoseconds[16];
  std::snprintf(nanoseconds, sizeof nanoseconds, "%09ld", identity.nanoseconds);
  return std::to_string(identity.size) + " " + std::to_string(identity.seconds) + "." + nanoseconds + " " +
         std::to_string(identity.inode);
}

// identityText read back.
bool readIdentity(const std::string& text, FileIdentity& identity)
{
  std::istringstream in(text);
  std::string size, seconds, nanoseconds, inode, rest;
  std::getline(in, size, ' ');
  std::getline(in, seconds, '.');
  std::getline(in, nanoseconds, ' ');
  std::getline(in, inode);
  for (const std::string* field : {&size, &seconds, &nanoseconds, &inode})
    if (field->empty() || field->size() > 20 || field->find_first_not_of("0123456789") != std::string::npos)
      return false;
  if (nanoseconds.size() != 9) return false;
  try {
    identity.exists = true;
    identity.size = std::stoull(size);
    identity.seconds = std::stoll(seconds);
    identity.nanoseconds = std::stol(nanoseconds);
    identity.inode = std::stoull(inode);
  } catch (const std::exception&) {  // out of range
    return false;
  }
  return identityText(identity) == text;
}

// A name relative to the staging folder that stays inside it.
bool soundInside(const std::string& name)
{
  if (name.empty() || name[0] == '/') return false;
  for (const fs::path& part : fs::path(name))
    if (part == ".." || part == "." || part.empty()) return false;
  return true;
}

bool soundTarget(const std::string& name)
{
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

std::string OwnerMark()
{
  static pid_t owner = 0;
  static std::string mark;
  // A forked child is another owner.
  if (owner != ::getpid()) {
    owner = ::getpid();
    mark = std::to_string(owner) + "." + tagOf(startOf(owner));
  }
  return mark;
}

std::string OwnedNameBeside(const std::string& target, const char* kind)
{
  static std::atomic<unsigned> counter{0};
  const std::string::size_type slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base = base.substr(base.size() - 200);
  return folder + "." + kind + OwnerMark() + "_" + std::to_string(counter++) + "-" + base;
}

std::string MakeStagingFolder(const std::string& target)
{
  if (target.empty() || target.back() == '/') {
    errno = EINVAL;
    return std::string();
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = OwnedNameBeside(target, "stage");
    if (::mkdir(name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) break;
  }
  return std::string();
}

std::string WriteJournalText(const std::vector<JournalEntry>& entries)
{
  std::string text;
  const auto add = [&text](const std::string& token) {
    text += token;
    text += '\0';
  };
  add(JournalHeader);
  add(std::to_string(entries.size()));
  for (const JournalEntry& entry : entries) {
    add(entry.fresh);
    add(entry.target);
    add(identityText(entry.freshIdentity));
    add(entry.kept.empty() ? "-" : entry.kept);
    add(entry.kept.empty() ? "-" : identityText(entry.oldIdentity));
  }
  add("end");
  return text;
}

bool ReadJournalText(const std::string& text, std::vector<JournalEntry>& entries)
{
  entries.clear();
  std::vector<std::string> tokens;
  std::string::size_type at = 0;
  while (at < text.size()) {
    const std::string::size_type end = text.find('\0', at);
    if (end == std::string::npos) return false;  // cut short
    tokens.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (tokens.size() < 3 || tokens[0] != JournalHeader || tokens.back() != "end") return false;
  const std::string& count = tokens[1];
  if (count.empty() || count.size() > 6 || count.find_first_not_of("0123456789") != std::string::npos) return false;
  const size_t n = std::stoul(count);
  if (n == 0 || tokens.size() != 3 + 5 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    const std::string* t = &tokens[2 + 5 * i];
    JournalEntry entry;
    entry.fresh = t[0];
    entry.target = t[1];
    if (!soundInside(entry.fresh) || !soundTarget(entry.target) || !readIdentity(t[2], entry.freshIdentity))
      return false;
    if (t[3] != "-") {
      entry.kept = t[3];
      if (!soundInside(entry.kept) || !readIdentity(t[4], entry.oldIdentity)) return false;
    } else if (t[4] != "-") {
      return false;
    }
    entries.push_back(entry);
  }
  return true;
}

bool ReplaceFiles(const std::string& staging, const std::vector<SetFile>& files, RenameFunction rename,
                  std::string& error, bool& keepStaging)
{
  keepStaging = false;
  const fs::path stagingPath(staging);
  const fs::path folder = folderOf(staging);
  for (const SetFile& file : files)
    if (!sameFolder(folderOf(file.target), folder)) {
      error = file.target + " does not lie in the folder " + folder.string() + " of the other files";
      return false;
    }
  std::string report;
  if (!SettleFolder(folder.string(), report)) std::cerr << report << std::flush;
  if (files.empty()) return true;
  if (files.size() == 1) return replaceOne(files[0], rename, error);

  const fs::path commit = stagingPath / ".commit";
  if (::mkdir(commit.c_str(), 0700) != 0) {
    error = "cannot make " + commit.string() + ": " + reason();
    return false;
  }
  // 1. The fresh files, whole on the disk, inside the staging folder; the
  // old files reachable there under second names.
  std::vector<JournalEntry> entries;
  std::vector<std::string> fresh;
  for (const SetFile& file : files) {
    JournalEntry entry;
    const std::string number = std::to_string(entries.size());
    if (sameFolder(folderOf(file.fresh), stagingPath)) {
      fresh.push_back(file.fresh);
      entry.fresh = fs::path(file.fresh).filename().string();
    } else {
      fresh.push_back((commit / ("new-" + number)).string());
      entry.fresh = ".commit/new-" + number;
      if (rename(file.fresh.c_str(), fresh.back().c_str()) != 0) {
        error = "cannot move the new " + file.target + " aside: " + reason();
        return false;
      }
    }
    if (imageFileSync(fresh.back().c_str()) != 0) {
      error = "cannot write " + file.target + ": " + reason();
      return false;
    }
    KeepPermissions(fresh.back(), file.target);
    entry.target = fs::path(file.target).filename().string();
    entry.freshIdentity = IdentifyFile(fresh.back());
    struct stat info;
    // A folder under the name is not replaced: the rename refuses it.
    if (::lstat(file.target.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      entry.kept = ".commit/old-" + number;
      entry.oldIdentity = IdentifyFile(file.target);
      if (!keepReachable(file.target, (stagingPath / entry.kept).string())) {
        error = "cannot keep the old " + file.target + " reachable: " + reason();
        return false;
      }
    }
    entries.push_back(entry);
  }
  // 2. The journal, on the disk before the first target changes.
  const fs::path journal = commit / "journal";
  const std::string written = (commit / "journal.new").string();
  if (syncFolder(commit) != 0 || syncFolder(stagingPath) != 0 || !writeSynced(written, WriteJournalText(entries)) ||
      rename(written.c_str(), journal.c_str()) != 0 || syncFolder(commit) != 0) {
    error = "cannot record the replacement of " + files[0].target + ": " + reason();
    ::unlink(journal.c_str());
    return false;
  }
  // 3. The renames.
  for (size_t i = 0; i < files.size(); ++i) {
    if (rename(fresh[i].c_str(), files[i].target.c_str()) == 0) continue;
    error = "cannot move " + files[i].target + " into place: " + reason();
    for (size_t j = i; j-- > 0;) {
      const std::string& target = files[j].target;
      if (entries[j].kept.empty()) {
        if (::unlink(target.c_str()) != 0) {
          error += "; the new " + target + " cannot be removed: " + reason();
          keepStaging = true;
        }
      } else {
        const std::string kept = (stagingPath / entries[j].kept).string();
        if (rename(kept.c_str(), target.c_str()) != 0) {
          error += "; the old " + target + " cannot be put back (" + reason() + "), it is kept as " + kept;
          keepStaging = true;
        }
      }
    }
    syncFolder(folder);
    if (!keepStaging) ::unlink(journal.c_str());
    return false;
  }
  if (syncFolder(folder) != 0) {
    // The journal stays: after a power cut, settling puts back what the
    // disk lost.
    error = "the new files are in place but the folder " + folder.string() + " cannot be synced: " + reason();
    keepStaging = true;
    return false;
  }
  // 4. The commit has ended.
  ::unlink(journal.c_str());
  return true;
}

bool SettleFolder(const std::string& folder, std::string& report)
{
  std::vector<fs::path> staging, temporaries;
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] != '.') continue;
    pid_t pid = 0;
    std::string tag;
    std::error_code typeCode;
    const bool isFolder = it->symlink_status(typeCode).type() == fs::file_type::directory;
    if (isFolder && parseOwned(name, "stage", pid, tag) && ownerEnded(pid, tag)) staging.push_back(it->path());
    if (!isFolder && parseOwned(name, "tmp", pid, tag) && ownerEnded(pid, tag)) temporaries.push_back(it->path());
  }
  if (code) {
    report += "cannot read the folder " + folder + ": " + code.message() + "\n";
    return false;
  }
  bool settled = true;
  for (const fs::path& path : staging) settled = settleStaging(path, report) && settled;
  for (const fs::path& path : temporaries)
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      report += "cannot remove " + path.string() + ": " + reason() + "\n";
      settled = false;
    }
  if (!staging.empty() || !temporaries.empty()) syncFolder(folder);
  return settled;
}

void SettleDatabase(const std::string& root)
{
  if (root.empty()) return;
  std::string report;
  const auto folders = [](const fs::path& parent) {
    std::vector<fs::path> found;
    std::error_code code;
    for (fs::directory_iterator it(parent, code), end; !code && it != end; it.increment(code)) {
      const std::string name = it->path().filename().string();
      std::error_code typeCode;
      if (!name.empty() && name[0] != '.' && it->symlink_status(typeCode).type() == fs::file_type::directory)
        found.push_back(it->path());
    }
    return found;
  };
  try {
    for (const fs::path& patient : folders(root)) {
      SettleFolder(patient.string(), report);
      for (const fs::path& exam : folders(patient)) SettleFolder(exam.string(), report);
    }
  } catch (const std::exception& error) {  // no memory: what is left waits for the next start
    report += std::string("settling the database stopped: ") + error.what() + "\n";
  }
  if (!report.empty()) std::cerr << report << std::flush;
}

}  // namespace imagefile

extern "C" int imageCreateTemporary(const char* target, int mode, char** name)
{
  try {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string temporary = imagefile::OwnedNameBeside(target, "tmp");
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return -1;
      *name = static_cast<char*>(imageAlloc(temporary.size() + 1));
      if (*name == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = ENOMEM;
        return -1;
      }
      std::memcpy(*name, temporary.c_str(), temporary.size() + 1);
      return fd;
    }
  } catch (const std::exception&) {
    errno = ENOMEM;
  }
  return -1;
}

extern "C" int imageReplaceFiles(size_t count, const char* const* fresh, const char* const* targets)
{
  try {
    if (count == 0) return 0;
    std::vector<imagefile::SetFile> files;
    for (size_t i = 0; i < count; ++i) files.push_back({fresh[i], targets[i]});
    const std::string staging = imagefile::MakeStagingFolder(targets[0]);
    if (staging.empty()) {
      std::fprintf(stderr, "imageReplaceFiles: error: unable to replace '%s' (no staging folder: %s)\n", targets[0],
                   std::strerror(errno));
      return -1;
    }
    std::string error;
    bool keep = false;
    const bool replaced = imagefile::ReplaceFiles(staging, files, std::rename, error, keep);
    std::error_code code;
    if (!keep) fs::remove_all(staging, code);
    if (replaced) return 0;
    std::fprintf(stderr, "imageReplaceFiles: error: %s\n", error.c_str());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "imageReplaceFiles: error: unable to replace '%s' (%s)\n", targets[0], failure.what());
  }
  return -1;
}
