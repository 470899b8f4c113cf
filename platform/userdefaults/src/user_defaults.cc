#include "user_defaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string_view>

#include "defaults_conversions.h"
#include "home_folder_path.h"
#include "kept_file.h"
#include "plist_io.h"

namespace orbion_platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;
// The longest suffix added to a suite name: ".plist.corrupt-" and the
// number of a file moved aside (room for nine digits).
constexpr std::size_t kLongestSuffix = 24;

bool Fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Creates `folder` and its missing parents under `home` with 0700.
bool MakeFolders(const std::string& home, const std::string& folder, std::string* error) {
  std::size_t at = home.size();
  while (at != std::string::npos) {
    at = folder.find('/', at + 1);
    std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return Fail(error, ErrnoText("cannot create", part));
    }
  }
  return true;
}

void Report(const char* level, const std::string& line);

// Holds an exclusive flock on a lock file until destroyed.
class FileLock {
 public:
  bool Acquire(const std::string& path, std::string* error) {
    // It holds nothing: what stands in its place and is no regular file is
    // moved aside, or no write of the suite would ever be made again.
    std::string moved_note;
    KeptFile file = OpenKeptFileForWritingMovingAside(path, O_RDWR | O_CREAT, kFileMode, &moved_note);
    if (!moved_note.empty()) Report("WARN", "user defaults: " + moved_note);
    if (!file.ok()) return Fail(error, "cannot open " + file.reason);
    fd_ = std::move(file.fd);
    while (flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Fail(error, ErrnoText("cannot lock", path));
    }
    return true;
  }

 private:
  ScopedFd fd_;  // closing it releases the lock
};

// Flushes a folder, or the regular file at `path` (whatever else stands
// there now is not waited on).
bool FlushPath(const std::string& path, int flags) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | flags));
  return fd.valid() && fsync(fd.get()) == 0;
}

// Sets `key` to `value`, or removes it for nothing; true when that changed
// the dictionary.
bool ApplyChange(plist::Value::Dictionary& current, const std::string& key, const std::optional<plist::Value>& value) {
  if (!value) return current.erase(key) > 0;
  auto it = current.find(key);
  if (it != current.end() && it->second == *value) return false;
  current.insert_or_assign(key, *value);
  return true;
}

struct Reports {
  std::mutex mutex;
  UserDefaults::LogSink sink;
  // The file each suite path was last said to be refused or damaged: said
  // once for each file, whichever instance of the process finds it.
  std::map<std::string, KeptFileStamp> refused;
};

Reports& TheReports() {
  static auto* reports = new Reports;  // lives for the process: any thread may report at its end
  return *reports;
}

void Report(const char* level, const std::string& line) {
  UserDefaults::LogSink sink;
  {
    Reports& reports = TheReports();
    std::lock_guard<std::mutex> lock(reports.mutex);
    sink = reports.sink;
  }
  // Outside the lock: a sink may take locks of its own.
  if (sink) {
    sink(level, line);
  } else {
    std::cerr << level << " " << line << std::endl;
  }
}

// Says once for each file at `path` that it is not a suite that reads.
void ReportUnread(const std::string& path, const std::optional<KeptFileStamp>& stamp, const std::string& why) {
  {
    Reports& reports = TheReports();
    std::lock_guard<std::mutex> lock(reports.mutex);
    auto it = reports.refused.find(path);
    if (stamp && it != reports.refused.end() && it->second == *stamp) return;
    if (stamp) reports.refused.insert_or_assign(path, *stamp);
  }
  Report("ERRO", "user defaults: the suite " + path + " reads as empty: " + why);
}

// The suite's dictionary from the opened file; nothing (reason in *why)
// when it is not one that reads.
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

std::optional<plist::Value::Dictionary> ReadSuite(KeptFile& file, const std::string& path, std::string* why) {
  std::string bytes;
  if (ReadKeptFile(file, path, UserDefaults::kMaxSuiteBytes, &bytes, why) != KeptFileState::kOk) return std::nullopt;
  std::string reason;
  std::optional<plist::Value> value = plist::Read(bytes, &reason, UserDefaults::kMaxSuiteBytes);
  if (!value || value->AsDictionary() == nullptr) {
    *why = path + ": " + (value ? std::string("not a dictionary") : reason);
    return std::nullopt;
  }
  return std::move(*value->AsDictionary());
}

// Which file a file is, whatever its content: its device and inode.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::optional<KeptFileStamp>& stamp) {
  if (!stamp) return std::nullopt;
  return FileId{stamp->dev, stamp->ino};
}
std::optional<FileId> IdOf(const KeptFileStamp& stamp) { return FileId{stamp.dev, stamp.ino}; }

// What a suite's path leads to: what stands there itself (a link, say)
// and the file at its end (through the link, for a suite the user keeps);
// nothing where nothing is.
struct PathSight {
  std::optional<FileId> entry;
  std::optional<FileId> end;
  bool operator==(const PathSight&) const = default;
};

PathSight SightOf(const std::string& path, KeptLinks links) {
  return PathSight{IdOf(StampAt(path)), IdOf(StampAt(path, links))};
}

std::string LedElsewhere(const std::string& path) {
  return "cannot write " + path +
         ": it led to another file while it was written; nothing written (it is read again at the next write)";
}

}  // namespace

void UserDefaults::SetLogSink(LogSink sink) {
  Reports& reports = TheReports();
  std::lock_guard<std::mutex> lock(reports.mutex);
  reports.sink = std::move(sink);
}

bool UserDefaults::IsValidSuiteName(std::string_view suite) {
  return !suite.empty() && suite != "." && suite != ".." && suite.find('/') == std::string_view::npos &&
         suite.find('\0') == std::string_view::npos && suite.size() + kLongestSuffix <= NAME_MAX;
}

std::unique_ptr<UserDefaults> UserDefaults::Open(const std::string& suite, std::string* error, KeptLinks links) {
  if (!IsValidSuiteName(suite)) {
    Fail(error, "invalid user defaults suite name");
    return nullptr;
  }
  std::string home = orbion_platform::HomeFolder();
  if (home.empty() || home[0] != '/') {
    Fail(error, "no home folder for the user defaults");
    return nullptr;
  }
  return std::unique_ptr<UserDefaults>(new UserDefaults(home, suite, links));
}

UserDefaults::UserDefaults(const std::string& home, const std::string& suite, KeptLinks links)
    : home_(home), folder_(home + "/Library/Preferences"), path_(folder_ + "/" + suite + ".plist"), links_(links) {}

void UserDefaults::RefreshLocked() const {
  // Through a link, what it leads to: a write replaces that file.
  const std::optional<KeptFileStamp> now = StampAt(path_, links_);
  if (now && loaded_ && *loaded_ == *now) return;
  // A link that leads nowhere is still something to say once, and then
  // stands as it was said (where links are refused, the look above saw the
  // link itself).
  const std::optional<KeptFileStamp> link =
      !now && links_ == KeptLinks::kFollowed ? StampAt(path_) : std::nullopt;
  if (link && loaded_ && *loaded_ == *link) return;
  stored_.clear();
  loaded_fd_.Reset();
  loaded_.reset();
  if (!now) {
    if (!link) return;
    KeptFile file = OpenKeptFileForReading(path_, kMaxSuiteBytes, links_);
    if (file.state == KeptFileState::kMissing) return;
    loaded_ = link;
    ReportUnread(path_, loaded_, file.reason);
    return;
  }
  KeptFile file = OpenKeptFileForReading(path_, kMaxSuiteBytes, links_);
  if (file.state == KeptFileState::kMissing) return;
  std::string why = file.reason;
  std::optional<Value::Dictionary> suite;
  if (file.ok()) suite = ReadSuite(file, path_, &why);
  // The file opened may be newer than the one looked at: stamp what is read.
  loaded_ = file.ok() ? file.stamp : *now;
  if (!suite) {
    // Read as empty until it is replaced (and kept aside by the next write).
    ReportUnread(path_, loaded_, why);
    return;
  }
  stored_ = std::move(*suite);
  loaded_fd_ = std::move(file.fd);
}
std::optional<plist::Value> UserDefaults::ObjectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  RefreshLocked();
  if (auto it = stored_.find(key); it != stored_.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return std::nullopt;
}

bool UserDefaults::BoolForKey(const std::string& key) const {
  auto v = ObjectForKey(key);
  return defaults::BoolOf(v ? &*v : nullptr);
}

std::int64_t UserDefaults::IntegerForKey(const std::string& key) const {
  auto v = ObjectForKey(key);
  return defaults::IntegerOf(v ? &*v : nullptr);
}

double UserDefaults::DoubleForKey(const std::string& key) const {
  auto v = ObjectForKey(key);
  return defaults::DoubleOf(v ? &*v : nullptr);
}

std::optional<std::string> UserDefaults::StringForKey(const std::string& key) const {
  auto v = ObjectForKey(key);
  return defaults::StringOf(v ? &*v : nullptr);
}

std::optional<plist::Value::Data> UserDefaults::DataForKey(const std::string& key) const {
  auto v = ObjectForKey(key);
  if (!v || v->AsData() == nullptr) return std::nullopt;
  return *v->AsData();
}

std::optional<plist::Value::Array> UserDefaults::ArrayForKey(const std::string& key) const {
  auto v = ObjectForKey(key);
  if (!v || v->AsArray() == nullptr) return std::nullopt;
  return *v->AsArray();
}

std::optional<plist::Value::Dictionary> UserDefaults::DictionaryForKey(const std::string& key) const {
  auto v = ObjectForKey(key);
  if (!v || v->AsDictionary() == nullptr) return std::nullopt;
  return *v->AsDictionary();
}

plist::Value::Dictionary UserDefaults::DictionaryRepresentation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  RefreshLocked();
  Value::Dictionary all = stored_;
  all.insert(registered_.begin(), registered_.end());  // keeps stored values
  return all;
}

void UserDefaults::RegisterDefaults(const Value::Dictionary& defaults) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

bool UserDefaults::SetObject(const std::string& key, const Value& value, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteLocked(key, [&value](const std::optional<Value>&) { return std::optional<Value>(value); }, error);
}

bool UserDefaults::RemoveObject(const std::string& key, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteLocked(key, [](const std::optional<Value>&) { return std::optional<Value>(); }, error);
}

bool UserDefaults::UpdateObject(const std::string& key, const Change& change, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteLocked(key, change, error);
}

void UserDefaults::SetSyncDeferred(bool deferred) {
  std::lock_guard<std::mutex> lock(mutex_);
  sync_deferred_ = deferred;
  if (!deferred) SynchronizeLocked(nullptr);
}

bool UserDefaults::Synchronize(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SynchronizeLocked(error);
}

bool UserDefaults::SynchronizeLocked(std::string* error) {
  if (!unsynced_) return true;
  // The file as it is now (another program may have replaced it since,
  // flushed by its own writer): its data, then the folder's entry for it.
  // Through a link, the file it leads to, in its own folder.
  struct stat st {};
  const bool present = stat(written_.c_str(), &st) == 0;
  if ((present && !FlushPath(written_, 0)) || !FlushPath(FolderOf(written_), O_DIRECTORY)) {
    return Fail(error, ErrnoText("cannot flush", written_));
  }
  unsynced_ = false;
  return true;
}

bool UserDefaults::SetObjects(const Changes& changes, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteLocked(
      [&changes](Value::Dictionary& current) {
        bool changed = false;
        for (const auto& [key, value] : changes) changed = ApplyChange(current, key, value) || changed;
        return changed;
      },
      error);
}

bool UserDefaults::WriteLocked(const std::string& key, const Change& change, std::string* error) {
  return WriteLocked(
      [&key, &change](Value::Dictionary& current) {
        std::optional<Value> before;
        if (auto it = current.find(key); it != current.end()) before = it->second;
        return ApplyChange(current, key, change(before));
      },
      error);
}

bool UserDefaults::WriteLocked(const std::function<bool(Value::Dictionary&)>& apply, std::string* error) {
  if (!MakeFolders(home_, folder_, error)) return false;
  FileLock file_lock;
  if (!file_lock.Acquire(path_ + ".lock", error)) return false;

  // What is on disk now, not what this instance read last: other programs'
  // keys stay as they are.
  Value::Dictionary current;
  KeptFile file = OpenKeptFileForReading(path_, kMaxSuiteBytes, links_);
  // What the path leads to as it is read: the write lands in that very
  // file, or is not made.
  const PathSight seen = SightOf(path_, links_);
  if ((file.ok() && seen.end != IdOf(file.stamp)) || (file.state == KeptFileState::kMissing && seen.end)) {
    return Fail(error, LedElsewhere(path_));
  }
  std::string why = file.reason;
  bool unread = file.state == KeptFileState::kRefused;
  if (file.ok()) {
    std::optional<Value::Dictionary> suite = ReadSuite(file, path_, &why);
    unread = !suite;
    if (suite) current = std::move(*suite);
  } else if (file.state == KeptFileState::kFailed) {
    return Fail(error, "cannot open " + file.reason);
  }
  file.fd.Reset();
  // The file a write replaces: through a link, what it leads to, so that
  // the link and the folder it leads into stay as the user made them. A
  // link that leads nowhere a file can be written is damaged.
  std::string target = path_;
  if (!unread && links_ == KeptLinks::kFollowed) {
    std::optional<std::string> linked = LinkedFileToWrite(path_, &why);
    unread = !linked;
    if (linked) target = *linked;
  }

  const bool changed = apply(current);
  Value document(std::move(current));
  if (!changed && !unread) return RememberWrittenLocked(document);
  // The writer refuses a suite its reader would refuse: written, it would
  // read as empty in every program and be moved aside by the next write.
  // A change that would take the suite past a bound is refused, and the
  // suite stays as it is; changes within them are written.
  std::string reason;
  std::optional<std::string> bytes = plist::Write(document, plist::Format::kBinary, &reason, kMaxSuiteBytes);
  if (!bytes) return Fail(error, "cannot write " + path_ + ": " + reason);

  // The write lands in the folder that holds the file read, held open: a
  // link repointed from now on cannot take it elsewhere. The folder is
  // found by its path once more, so it must hold that file (or, where the
  // link leads to no file yet, nothing) under that name.
  ScopedFd folder(open(FolderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return Fail(error, ErrnoText("cannot write", target));
  const KeptPlace place{folder.get(), target.substr(target.find_last_of('/') + 1), target};
  const std::optional<FileId> in_folder = IdOf(StampAt(place));
  if (in_folder != (target == path_ ? seen.entry : seen.end)) return Fail(error, LedElsewhere(path_));

  // A file that does not read is kept aside rather than overwritten, so
  // nothing in it is lost for good, and only once its replacement is
  // written: a refused write leaves it where it was. A link is moved aside
  // itself, never what it leads to. The file replaced keeps its mode and
  // owner; a new one is 0600.
  plist::WriteOptions options;
  options.mode = kFileMode;
  if (file.ok() && !unread) {
    options.mode = file.mode & 0777;
    options.owner = plist::FileOwner{file.uid, file.gid};
  }
  options.max_bytes = kMaxSuiteBytes;
  options.temp_suffix = ".tmp";
  options.flush = !sync_deferred_;
  options.existing = unread ? plist::Existing::kMoveAside : plist::Existing::kReplace;
  std::string moved_to;
  options.moved_to = &moved_to;
  std::string temp_moved;
  options.temp_moved = &temp_moved;
  // Just before the rename, the path still leads where it led when read.
  options.before_replacing = [this, &seen, &place, &in_folder](std::string* why) {
    if (SightOf(path_, links_) == seen && IdOf(StampAt(place)) == in_folder) return true;
    *why = LedElsewhere(path_);
    return false;
  };
  const bool written = plist::WriteEncodedFileAt(place, *bytes, options, error);
  if (!temp_moved.empty()) Report("WARN", "user defaults: " + temp_moved);
  if (!written) return false;
  if (!moved_to.empty()) {
    Report("WARN", "user defaults: the suite " + path_ + " did not read (" + why + "); moved aside to " + moved_to +
                       " and wrote it again");
  }
  written_ = target;
  if (sync_deferred_) unsynced_ = true;
  return RememberWrittenLocked(document, StampAt(place));
}

bool UserDefaults::RememberWrittenLocked(Value& written, const std::optional<KeptFileStamp>& landed) {
  // What is on disk now is `written` (the lock is still ours): remember it
  // without parsing it again, unless the path leads elsewhere already.
  KeptFile now = OpenKeptFileForReading(path_, kMaxSuiteBytes, links_);
  if (now.ok() && (!landed || IdOf(now.stamp) == IdOf(landed))) {
    stored_ = std::move(*written.AsDictionary());
    loaded_fd_ = std::move(now.fd);
    loaded_ = now.stamp;
  } else {
    loaded_.reset();
    RefreshLocked();
  }
  return true;
}

}  // namespace orbion_platform
