#include "vox/imagefile/SetCommit.h"

#include "vox/imagefile/ContentDigest.h"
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
#include <initializer_list>
#include <iostream>
#include <set>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace imagefile {

namespace {

// The journal's first token: version 2 keeps a digest of each file, which
// version 1 (still read) did not.
const char JournalHeader[] = "lumivex set commit 2";
const char JournalHeaderWithoutDigests[] = "lumivex set commit 1";

// A journal is a few lines per file: anything longer is not one of ours.
constexpr off_t JournalLimit = 1 << 20;

// How long a settler waits for another one that holds a staging folder.
constexpr int ClaimWaitMilliseconds = 2000;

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

// FNV-1a over the parts: eight hex digits in the names.
std::string hashOf(std::initializer_list<const std::string*> parts)
{
  uint32_t hash = 2166136261u;
  for (const std::string* part : parts)
    for (unsigned char c : *part) hash = (hash ^ c) * 16777619u;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
  return text;
}

const std::string& bootId()
{
  static const std::string boot = readSmallFile("/proc/sys/kernel/random/boot_id");
  return boot;
}

std::string tagOf(const std::string& start) { return hashOf({&bootId(), &start}); }

// Where a process runs: its machine (the machine's identity and its name),
// the machine's boot and the process's pid namespace, each as eight hex
// digits.  Only a process of the same three can be looked up in this /proc.
struct Place {
  std::string machine, boot, pids;
  bool operator==(const Place& other) const
  {
    return machine == other.machine && boot == other.boot && pids == other.pids;
  }
};

const Place& herePlace()
{
  static const Place place = [] {
    std::string machine = readSmallFile("/etc/machine-id");
    if (machine.empty()) machine = readSmallFile("/var/lib/dbus/machine-id");
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    const std::string hostName(host);
    char link[128] = {};
    const ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    const std::string pids(link, length > 0 ? static_cast<size_t>(length) : 0);
    return Place{hashOf({&machine, &hostName}), hashOf({&bootId()}), hashOf({&pids})};
  }();
  return place;
}

// The owner part of a name, read back.  Marks made before the place was
// part of them have none.
struct Owner {
  pid_t pid = 0;
  std::string tag;
  bool placed = false;
  Place place;
};

bool isHexTag(const std::string& name, std::string::size_type at)
{
  if (name.size() < at + 8) return false;
  for (std::string::size_type i = at; i < at + 8; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isxdigit(c) || std::isupper(c)) return false;
  }
  return true;
}

// "." + kind + digits "." 8 hex, then "." 8 hex three times (machine, boot,
// pid namespace) or nothing (an older mark), "_" digits "-" and at least
// one character.
bool parseOwned(const std::string& name, const char* kind, Owner& owner)
{
  const std::string prefix = std::string(".") + kind;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  std::string::size_type at = prefix.size(), digits = at;
  while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
  if (at == digits || at - digits > 9 || at >= name.size() || name[at] != '.') return false;
  owner = Owner();
  owner.pid = static_cast<pid_t>(std::stol(name.substr(digits, at - digits)));
  if (!isHexTag(name, at + 1)) return false;
  owner.tag = name.substr(at + 1, 8);
  at += 9;
  if (at < name.size() && name[at] == '.') {
    std::string* parts[] = {&owner.place.machine, &owner.place.boot, &owner.place.pids};
    for (std::string* part : parts) {
      if (at >= name.size() || name[at] != '.' || !isHexTag(name, at + 1)) return false;
      *part = name.substr(at + 1, 8);
      at += 9;
    }
    owner.placed = true;
  }
  if (at >= name.size() || name[at] != '_') return false;
  digits = ++at;
  while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
  return at > digits && at + 1 < name.size() && name[at] == '-';
}

// Whether the process that made a name has ended.  Only a process of this
// machine's running boot and of this pid namespace can be looked up here;
// one of an earlier boot of this machine has ended; any other (another
// workstation on a shared database, another container) may be running and
// is left alone.  A process that exists but cannot be looked at counts as
// running.
bool ownerEnded(const Owner& owner)
{
  if (owner.placed) {
    const Place& here = herePlace();
    if (owner.place.machine != here.machine) return false;
    if (owner.place.boot != here.boot) return true;
    if (owner.place.pids != here.pids) return false;
  }
  if (owner.pid <= 0) return true;
  const std::string start = startOf(owner.pid);
  if (start == "ended") return true;
  if (!start.empty()) return tagOf(start) != owner.tag;
  return ::kill(owner.pid, 0) != 0 && errno == ESRCH;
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

// A descriptor closed when it goes.
class Descriptor
{
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor()
  {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

private:
  int fd_;
};

// A second name of the file now at `target`: a hard link, or a synced copy
// with the file's modification time where the file system has no links.
bool keepReachable(const std::string& target, const std::string& kept)
{
  if (::link(target.c_str(), kept.c_str()) == 0) return true;
  const int linkError = errno;
  std::error_code code;
  struct stat info;
  if (fs::copy_file(target, kept, code) && ::stat(target.c_str(), &info) == 0) {
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, kept.c_str(), times, 0) == 0 && imageFileSync(kept.c_str()) == 0) return true;
  }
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

// Opens a regular file of `folder` for reading, never through a link and
// never waiting (a named pipe answers at once); -1 for anything else, with
// errno set (EINVAL for a file that is not regular).
int openRegular(int folder, const char* name, struct stat& info)
{
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// The content digest of a regular file of `folder`, opened without
// following a link: what tells a copy of a file from another file of the
// same size and time.  Empty when the file cannot be read whole.
std::string digestAt(int folder, const char* name)
{
  struct stat info;
  const Descriptor file(openRegular(folder, name, info));
  if (!file) return std::string();
  return DigestDescriptor(file.get()).digest;
}

std::string digestOf(const std::string& path) { return digestAt(AT_FDCWD, path.c_str()); }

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

// Writes the lines of a settling report on the standard error stream, each
// once in the life of the process: every write into a folder settles it,
// and a commit that cannot be settled would otherwise be told again and
// again.
void sayOnce(const std::string& report)
{
  static std::set<std::string> said;
  std::istringstream lines(report);
  std::string line, fresh;
  while (std::getline(lines, line))
    if (said.insert(line).second) fresh += line + "\n";
  if (!fresh.empty()) std::cerr << fresh << std::flush;
}

// ------------------------------------------------------------- settling

enum class Step { Done, Move, Remove, Impossible };

// A file of the staging folder or of its folder as settling sees it, never
// through a link: missing, a regular file, or something else (a link, a
// folder, a pipe, or a name that cannot be looked at).
struct Seen {
  enum Kind { Missing, Regular, Other } kind = Missing;
  FileIdentity identity;
  int folder = -1;
  std::string name;
  mutable std::string digest;  // read once, when asked for
};

Seen look(int folder, const std::string& name)
{
  Seen seen;
  seen.folder = folder;
  seen.name = name;
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    seen.kind = errno == ENOENT ? Seen::Missing : Seen::Other;
    return seen;
  }
  if (!S_ISREG(info.st_mode)) {
    seen.kind = Seen::Other;
    return seen;
  }
  seen.kind = Seen::Regular;
  seen.identity.exists = true;
  seen.identity.size = static_cast<std::uint64_t>(info.st_size);
  seen.identity.seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  seen.identity.nanoseconds = static_cast<long>(info.st_mtim.tv_nsec);
  seen.identity.inode = static_cast<std::uint64_t>(info.st_ino);
  return seen;
}

// Whether a file seen now is the one the journal recorded: the same size,
// modification time (a rename keeps it; the change time is the rename's
// own) and content.  The digest the journal keeps decides the content, not
// the inode: a copy or a restore of the database, or a remount that numbers
// inodes anew, changes every inode, and a freed inode number is soon given
// to another file.  The time is compared to the second there, as some copies
// keep no more.  A journal written before digests were kept has the inode
// alone, compared with the time to the nanosecond.
bool sameObject(const FileIdentity& recorded, const std::string& digest, const Seen& now)
{
  if (now.kind != Seen::Regular) return false;
  const FileIdentity& seen = now.identity;
  if (seen.size != recorded.size || seen.seconds != recorded.seconds) return false;
  if (digest.empty()) return seen.inode == recorded.inode && seen.nanoseconds == recorded.nanoseconds;
  if (now.digest.empty()) now.digest = digestAt(now.folder, now.name.c_str());
  return now.digest == digest;
}

// The staging folder of an interrupted commit, claimed by this settler,
// with its commit folder and the folder of the targets, all open.
struct Commit {
  int folder, staging, records;
  // Where a name of the journal lies: the staging folder or its commit
  // folder (".commit/<name>").
  Seen inStaging(const std::string& name) const
  {
    const std::string prefix = ".commit/";
    return name.compare(0, prefix.size(), prefix) == 0 ? look(records, name.substr(prefix.size()))
                                                       : look(staging, name);
  }
};

// What finishing the commit does to one entry.
Step forwardStep(const JournalEntry& entry, const Commit& commit)
{
  const Seen target = look(commit.folder, entry.target);
  if (sameObject(entry.freshIdentity, entry.freshDigest, target)) return Step::Done;
  // No old file: the target is not there yet.  A missing old one was
  // deleted since.
  const bool targetIsOld = entry.kept.empty() ? target.kind == Seen::Missing
                                              : sameObject(entry.oldIdentity, entry.oldDigest, target);
  return targetIsOld && sameObject(entry.freshIdentity, entry.freshDigest, commit.inStaging(entry.fresh))
             ? Step::Move
             : Step::Impossible;
}

// What rolling the commit back does to one entry.
Step backStep(const JournalEntry& entry, const Commit& commit)
{
  const Seen target = look(commit.folder, entry.target);
  if (entry.kept.empty()) {
    if (target.kind == Seen::Missing) return Step::Done;
    return sameObject(entry.freshIdentity, entry.freshDigest, target) ? Step::Remove : Step::Impossible;
  }
  if (sameObject(entry.oldIdentity, entry.oldDigest, target)) return Step::Done;
  // A target that is not the new file (deleted, or written since) stays.
  if (!sameObject(entry.freshIdentity, entry.freshDigest, target)) return Step::Impossible;
  return sameObject(entry.oldIdentity, entry.oldDigest, commit.inStaging(entry.kept)) ? Step::Move
                                                                                      : Step::Impossible;
}

// Applies one direction when every entry allows it; false, saying why in
// `why`, when a step is impossible or fails.
bool settleDirection(const std::vector<JournalEntry>& entries, const Commit& commit, const fs::path& folder,
                     bool forward, std::string& why)
{
  std::vector<Step> steps;
  for (const JournalEntry& entry : entries) {
    steps.push_back(forward ? forwardStep(entry, commit) : backStep(entry, commit));
    if (steps.back() == Step::Impossible) {
      why = (folder / entry.target).string() + " has been changed since";
      return false;
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& target = entries[i].target;
    const Seen from = commit.inStaging(forward ? entries[i].fresh : entries[i].kept);
    if ((steps[i] == Step::Remove && ::unlinkat(commit.folder, target.c_str(), 0) != 0) ||
        (steps[i] == Step::Move && ::renameat(from.folder, from.name.c_str(), commit.folder, target.c_str()) != 0)) {
      why = "cannot replace " + (folder / target).string() + ": " + reason();
      return false;
    }
  }
  return true;
}

// Claims a staging folder for this settler: an exclusive lock on the open
// folder, which the system drops when the process ends however it ends.
// Waits a little for another settler that holds it; false when it still
// does.
bool claim(int staging)
{
  for (int waited = 0;; waited += 10) {
    if (::flock(staging, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no locks here: settle unclaimed, as before
    if (waited >= ClaimWaitMilliseconds) return false;
    ::usleep(10000);
  }
}

// The journal of a commit: a regular file of the commit folder, not a link,
// of at most JournalLimit bytes.  False, with the reason, for anything else;
// `missing` tells that no journal is there.
bool readJournal(int records, std::string& text, bool& missing, std::string& why)
{
  missing = false;
  struct stat info;
  const Descriptor journal(openRegular(records, "journal", info));
  if (!journal) {
    missing = errno == ENOENT;
    why = errno == EINVAL ? "it is not a regular file" : reason();
    return false;
  }
  if (info.st_size > JournalLimit) {
    why = "it is larger than any journal";
    return false;
  }
  text.resize(static_cast<size_t>(JournalLimit) + 1);
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(journal.get(), &text[got], text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = reason();
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  if (got > static_cast<size_t>(JournalLimit)) {
    why = "it is larger than any journal";
    return false;
  }
  return true;
}

bool removeStaging(const fs::path& staging, std::string& report)
{
  std::error_code code;
  fs::remove_all(staging, code);
  if (code) report += "cannot remove " + staging.string() + ": " + code.message() + "\n";
  return !code;
}

// Finishes or rolls back the commit recorded in an ended process's staging
// folder, then removes the folder.  Everything is looked at and moved
// through the open folders, never through a link.
bool settleStaging(int folderFd, const fs::path& staging, std::string& report)
{
  const fs::path folder = staging.parent_path();
  const std::string name = staging.filename().string();
  const Descriptor stagingFd(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!stagingFd) {
    if (errno == ENOENT) return true;  // another settler has removed it meanwhile
    report += "cannot open " + staging.string() + ": " + reason() + ": left as it is\n";
    return false;
  }
  if (!claim(stagingFd.get())) {
    report += staging.string() + " is being settled by another process: left to it\n";
    return false;
  }
  const Descriptor records(::openat(stagingFd.get(), ".commit", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int recordsError = errno;
  std::string text, why;
  bool missing = false, read = false;
  if (records) {
    read = readJournal(records.get(), text, missing, why);
  } else {
    missing = recordsError == ENOENT;
    why = std::strerror(recordsError);
  }
  // No commit recorded, or one that ended (or another settler's, since
  // removed): the targets are as they should be.
  if (missing) return removeStaging(staging, report);
  std::vector<JournalEntry> entries;
  if (!read || !ReadJournalText(text, entries)) {
    report += "the journal of " + staging.string() + " cannot be read" + (read ? "" : " (" + why + ")") +
              ": left as it is\n";
    return false;
  }
  const Commit commit{folderFd, stagingFd.get(), records.get()};
  std::string forward, back;
  if (!settleDirection(entries, commit, folder, true, forward) &&
      !settleDirection(entries, commit, folder, false, back)) {
    report += "the interrupted commit in " + staging.string() + " can be neither finished nor undone (" + forward +
              "; " + back + "): left as it is\n";
    return false;
  }
  if (::fsync(folderFd) != 0 && errno != EINVAL) {
    report += "the folder " + folder.string() + " cannot be synced: " + reason() + "\n";
    return false;
  }
  ::unlinkat(records.get(), "journal", 0);
  std::string ignored;
  removeStaging(staging, ignored);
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

// A digest token: a content digest (ContentDigest.h), or "-" for none.
bool readDigest(const std::string& text, std::string& digest)
{
  digest.clear();
  if (text == "-") return true;
  if (!IsContentDigest(text)) return false;
  digest = text;
  return true;
}

// A name of the folder itself: no folder part, not "." or "..".
bool plainName(const std::string& name)
{
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// A name of the staging folder's own: an entry of the folder or of its
// commit folder.
bool soundInside(const std::string& name)
{
  const std::string prefix = ".commit/";
  if (name.compare(0, prefix.size(), prefix) == 0) return plainName(name.substr(prefix.size()));
  return plainName(name) && name != ".commit";
}

}  // namespace

std::string OwnerMark()
{
  static pid_t owner = 0;
  static std::string mark;
  // A forked child is another owner.
  if (owner != ::getpid()) {
    owner = ::getpid();
    const Place& here = herePlace();
    mark = std::to_string(owner) + "." + tagOf(startOf(owner)) + "." + here.machine + "." + here.boot + "." +
           here.pids;
  }
  return mark;
}

std::string OwnedNameBeside(const std::string& target, const char* kind)
{
  static std::atomic<unsigned> counter{0};
  const std::string::size_type slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string owned = "." + std::string(kind) + OwnerMark() + "_" + std::to_string(counter++) + "-";
  // Within the 255 bytes of a name, keeping the target's ending.
  const size_t room = owned.size() < 255 ? 255 - owned.size() : 1;
  if (base.size() > room) base = base.substr(base.size() - room);
  return folder + owned + base;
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
  const auto digest = [](const std::string& value) { return value.empty() ? std::string("-") : value; };
  add(JournalHeader);
  add(std::to_string(entries.size()));
  for (const JournalEntry& entry : entries) {
    add(entry.fresh);
    add(entry.target);
    add(identityText(entry.freshIdentity));
    add(digest(entry.freshDigest));
    add(entry.kept.empty() ? "-" : entry.kept);
    add(entry.kept.empty() ? "-" : identityText(entry.oldIdentity));
    add(entry.kept.empty() ? "-" : digest(entry.oldDigest));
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
  if (tokens.size() < 3 || tokens.back() != "end") return false;
  const bool digests = tokens[0] == JournalHeader;
  if (!digests && tokens[0] != JournalHeaderWithoutDigests) return false;
  const size_t width = digests ? 7 : 5;  // tokens of one entry
  const std::string& count = tokens[1];
  if (count.empty() || count.size() > 6 || count.find_first_not_of("0123456789") != std::string::npos) return false;
  const size_t n = std::stoul(count);
  if (n == 0 || tokens.size() != 3 + width * n) return false;
  std::vector<JournalEntry> read;
  for (size_t i = 0; i < n; ++i) {
    const std::string* t = &tokens[2 + width * i];
    // Version 1: fresh, target, identity, kept, identity.
    const std::string &fresh = t[0], &target = t[1], &freshIdentity = t[2];
    const std::string* freshDigest = digests ? &t[3] : nullptr;
    const std::string* old = digests ? &t[4] : &t[3];
    JournalEntry entry;
    entry.fresh = fresh;
    entry.target = target;
    if (!soundInside(entry.fresh) || !plainName(entry.target) || !readIdentity(freshIdentity, entry.freshIdentity) ||
        (freshDigest && !readDigest(*freshDigest, entry.freshDigest)))
      return false;
    if (old[0] != "-") {
      entry.kept = old[0];
      if (!soundInside(entry.kept) || !readIdentity(old[1], entry.oldIdentity) ||
          (digests && !readDigest(old[2], entry.oldDigest)))
        return false;
    } else if (old[1] != "-" || (digests && old[2] != "-")) {
      return false;
    }
    read.push_back(entry);
  }
  entries = std::move(read);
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
  SettleFolderOf(staging);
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
    entry.freshDigest = digestOf(fresh.back());
    if (entry.freshDigest.empty()) {
      error = "cannot read back the new " + file.target + ": " + reason();
      return false;
    }
    struct stat info;
    // A folder under the name is not replaced: the rename refuses it.
    if (::lstat(file.target.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      entry.kept = ".commit/old-" + number;
      entry.oldIdentity = IdentifyFile(file.target);
      // A link under the name gets no digest: settling, which never follows
      // links, leaves a commit over it as it is.
      if (S_ISREG(info.st_mode)) entry.oldDigest = digestOf(file.target);
      if ((S_ISREG(info.st_mode) && entry.oldDigest.empty()) ||
          !keepReachable(file.target, (stagingPath / entry.kept).string())) {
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
  const Descriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd) {
    report += "cannot read the folder " + folder + ": " + reason() + "\n";
    return false;
  }
  std::vector<fs::path> staging, temporaries;
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] != '.') continue;
    Owner owner;
    std::error_code typeCode;
    const bool isFolder = it->symlink_status(typeCode).type() == fs::file_type::directory;
    if (isFolder && parseOwned(name, "stage", owner) && ownerEnded(owner)) staging.push_back(it->path());
    if (!isFolder && parseOwned(name, "tmp", owner) && ownerEnded(owner)) temporaries.push_back(it->path());
  }
  if (code) {
    report += "cannot read the folder " + folder + ": " + code.message() + "\n";
    return false;
  }
  bool settled = true;
  for (const fs::path& path : staging) settled = settleStaging(folderFd.get(), path, report) && settled;
  for (const fs::path& path : temporaries)
    if (::unlinkat(folderFd.get(), path.filename().c_str(), 0) != 0 && errno != ENOENT) {
      report += "cannot remove " + path.string() + ": " + reason() + "\n";
      settled = false;
    }
  if (!staging.empty() || !temporaries.empty()) ::fsync(folderFd.get());
  return settled;
}

bool SettleFolderOf(const std::string& target)
{
  std::string report;
  if (SettleFolder(folderOf(target).string(), report)) return true;
  sayOnce(report);
  return false;
}

std::string SettleDatabase(const std::string& root)
{
  if (root.empty()) return std::string();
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
  return report;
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

extern "C" int imageSettleFolderOf(const char* target)
{
  try {
    return imagefile::SettleFolderOf(target) ? 0 : -1;
  } catch (const std::exception& failure) {
    std::cerr << "cannot settle the folder of " << target << ": " << failure.what() << std::endl;
  }
  return -1;
}

// The messages go to the standard error stream object, which the program's
// log window shows (its C file stream is not shown there).
extern "C" int imageReplaceFiles(size_t count, const char* const* fresh, const char* const* targets)
{
  try {
    if (count == 0) return 0;
    std::vector<imagefile::SetFile> files;
    for (size_t i = 0; i < count; ++i) files.push_back({fresh[i], targets[i]});
    const std::string staging = imagefile::MakeStagingFolder(targets[0]);
    if (staging.empty()) {
      std::cerr << "imageReplaceFiles: error: unable to replace '" << targets[0]
                << "' (no staging folder: " << std::strerror(errno) << ")" << std::endl;
      return -1;
    }
    std::string error;
    bool keep = false;
    const bool replaced = imagefile::ReplaceFiles(staging, files, std::rename, error, keep);
    std::error_code code;
    if (!keep) fs::remove_all(staging, code);
    if (replaced) return 0;
    std::cerr << "imageReplaceFiles: error: " << error << std::endl;
  } catch (const std::exception& failure) {
    std::cerr << "imageReplaceFiles: error: unable to replace '" << targets[0] << "' (" << failure.what() << ")"
              << std::endl;
  }
  return -1;
}
