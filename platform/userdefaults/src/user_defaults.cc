#include "user_defaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "defaults_conversions.h"
#include "home_folder_path.h"
#include "plist_io.h"

namespace orbion_platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;
// The longest suffix added to a suite name (".plist.lock", ".plist.corrupt").
constexpr std::size_t kLongestSuffix = 14;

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

// Holds an exclusive flock on a lock file until destroyed.
class FileLock {
 public:
  bool Acquire(const std::string& path, std::string* error) {
    fd_.Reset(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!fd_.valid()) return Fail(error, ErrnoText("cannot open", path));
    while (flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Fail(error, ErrnoText("cannot lock", path));
    }
    return true;
  }

 private:
  ScopedFd fd_;  // closing it releases the lock
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool FlushPath(const std::string& path, int flags) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  return fd.valid() && fsync(fd.get()) == 0;
}

// Writes `bytes` to `temp` (a name only the lock holder uses) and renames it
// over `path`; with `flush`, the data before the rename and the folder after
// it reach the disk.
bool ReplaceFile(const std::string& temp, const std::string& path, const std::string& folder, std::string_view bytes,
                 bool flush, std::string* error) {
  ScopedFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd.valid()) return Fail(error, ErrnoText("cannot create", temp));
  bool ok = fchmod(fd.get(), kFileMode) == 0 && WriteAll(fd.get(), bytes) && (!flush || fsync(fd.get()) == 0);
  ok = fd.Close() && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    std::string text = ErrnoText("cannot write", path);
    unlink(temp.c_str());
    return Fail(error, text);
  }
  if (flush) FlushPath(folder, O_DIRECTORY);
  return true;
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

}  // namespace

bool UserDefaults::IsValidSuiteName(std::string_view suite) {
  return !suite.empty() && suite != "." && suite != ".." && suite.find('/') == std::string_view::npos &&
         suite.find('\0') == std::string_view::npos && suite.size() + kLongestSuffix <= NAME_MAX;
}

std::unique_ptr<UserDefaults> UserDefaults::Open(const std::string& suite, std::string* error) {
  if (!IsValidSuiteName(suite)) {
    Fail(error, "invalid user defaults suite name");
    return nullptr;
  }
  std::string home = orbion_platform::HomeFolder();
  if (home.empty() || home[0] != '/') {
    Fail(error, "no home folder for the user defaults");
    return nullptr;
  }
  return std::unique_ptr<UserDefaults>(new UserDefaults(home, suite));
}

UserDefaults::UserDefaults(const std::string& home, const std::string& suite)
    : home_(home), folder_(home + "/Library/Preferences"), path_(folder_ + "/" + suite + ".plist") {}

UserDefaults::FileStamp UserDefaults::StampOf(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

void UserDefaults::RefreshLocked() const {
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0) {
    stored_.clear();
    loaded_fd_.Reset();
    loaded_.reset();
    return;
  }
  if (loaded_ && *loaded_ == StampOf(st)) return;
  ScopedFd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || fstat(fd.get(), &st) != 0) {
    stored_.clear();
    loaded_fd_.Reset();
    loaded_.reset();
    return;
  }
  // The file opened may be newer than the one looked at: stamp what is read.
  FileStamp stamp = StampOf(st);
  auto value = plist::ReadFd(fd.get());
  // A file that is no dictionary reads as empty (until it is replaced).
  stored_ = value && value->AsDictionary() != nullptr ? std::move(*value->AsDictionary()) : Value::Dictionary{};
  loaded_fd_ = std::move(fd);
  loaded_ = stamp;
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
  struct stat st {};
  const bool present = stat(path_.c_str(), &st) == 0;
  if ((present && !FlushPath(path_, 0)) || !FlushPath(folder_, O_DIRECTORY)) {
    return Fail(error, ErrnoText("cannot flush", path_));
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
  ScopedFd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.valid()) {
    std::string reason;
    auto on_disk = plist::ReadFd(fd.get(), &reason);
    if (on_disk && on_disk->AsDictionary() != nullptr) {
      current = std::move(*on_disk->AsDictionary());
    } else {
      // Unreadable: kept aside rather than overwritten, so nothing in it is
      // lost for good.
      fd.Reset();
      if (rename(path_.c_str(), (path_ + ".corrupt").c_str()) != 0) {
        return Fail(error, ErrnoText("cannot move aside the unreadable", path_));
      }
    }
  } else if (errno != ENOENT) {
    return Fail(error, ErrnoText("cannot open", path_));
  }

  const bool changed = apply(current);
  Value document(std::move(current));
  if (changed) {
    // The writer refuses a suite its reader would refuse (one past the
    // reader's bounds): written, it would read as empty in every program
    // and be moved aside by the next write. The file and what this
    // instance holds stay as they were.
    std::string reason;
    std::optional<std::string> bytes = plist::Write(document, plist::Format::kBinary, &reason);
    if (!bytes) return Fail(error, "cannot write " + path_ + ": " + reason);
    if (!ReplaceFile(path_ + ".tmp", path_, folder_, *bytes, !sync_deferred_, error)) return false;
    if (sync_deferred_) unsynced_ = true;
  }
  // What is on disk now is `document` (the lock is still ours): remember it
  // without parsing it again.
  ScopedFd now(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (now.valid() && fstat(now.get(), &st) == 0) {
    stored_ = std::move(*document.AsDictionary());
    loaded_fd_ = std::move(now);
    loaded_ = StampOf(st);
  } else {
    loaded_.reset();
    RefreshLocked();
  }
  return true;
}

}  // namespace orbion_platform
