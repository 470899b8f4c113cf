#pragma once

// User defaults: one suite of typed values shared by every program of the
// user that opens it.
//
// A suite is the binary property list $HOME/Library/Preferences/<suite>.plist
// (file 0600; folders this creates 0700). Every write takes an exclusive
// flock on <suite>.plist.lock, re-reads the file, applies only its own key,
// writes a temporary file, flushes it and renames it over the suite: two
// programs never lose each other's keys, and a writer killed midway leaves
// the last whole file. A program that writes many keys at once may defer
// the flushes and make them in one go (SetSyncDeferred, Synchronize). A read reloads the file when it has changed since
// the last read. Registered defaults live in memory only and answer for
// keys the file does not hold.
//
// An instance may be used from any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plist_value.h"
#include "scoped_fd.h"

namespace orbion_platform {

class UserDefaults {
 public:
  using Value = plist::Value;

  // A suite name is one path part: not empty, no "/", no NUL, not "." or
  // "..", short enough for the file names made from it.
  static bool IsValidSuiteName(std::string_view suite);

  // The suite under $HOME; nullptr (reason in *error) for an invalid name or
  // when there is no home folder. Nothing is created until the first write.
  static std::unique_ptr<UserDefaults> Open(const std::string& suite, std::string* error = nullptr);

  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::string& path() const { return path_; }

  // The stored value, else the registered default, else nothing.
  std::optional<Value> ObjectForKey(const std::string& key) const;
  // Numbers, booleans and numeric texts convert ("YES"/"true" are true);
  // anything else (or nothing) gives false / 0 / 0.0.
  bool BoolForKey(const std::string& key) const;
  std::int64_t IntegerForKey(const std::string& key) const;
  double DoubleForKey(const std::string& key) const;
  // A text, or a number written out; nothing for other types.
  std::optional<std::string> StringForKey(const std::string& key) const;
  // Only a value of that very type.
  std::optional<Value::Data> DataForKey(const std::string& key) const;
  std::optional<Value::Array> ArrayForKey(const std::string& key) const;
  std::optional<Value::Dictionary> DictionaryForKey(const std::string& key) const;
  // Stored values over the registered defaults.
  Value::Dictionary DictionaryRepresentation() const;

  // Writes one key; false (reason in *error) when the suite could not be
  // written, in which case the file and what this instance reads are as
  // they were. A suite its reader would refuse is not written: one past the
  // property lists' bounds (containers 256 deep, 2^20 values with the keys,
  // 64 MiB of text and data counted at each place they stand, a list of
  // 64 MiB).
  bool SetObject(const std::string& key, const Value& value, std::string* error = nullptr);
  bool SetBool(const std::string& key, bool value) { return SetObject(key, Value(value)); }
  bool SetInteger(const std::string& key, std::int64_t value) { return SetObject(key, Value(value)); }
  bool SetDouble(const std::string& key, double value) { return SetObject(key, Value(value)); }
  bool SetString(const std::string& key, const std::string& value) { return SetObject(key, Value(value)); }
  bool SetData(const std::string& key, const Value::Data& value) { return SetObject(key, Value(value)); }
  bool SetArray(const std::string& key, const Value::Array& value) { return SetObject(key, Value(value)); }
  bool SetDictionary(const std::string& key, const Value::Dictionary& value) { return SetObject(key, Value(value)); }
  bool RemoveObject(const std::string& key, std::string* error = nullptr);
  // A read-modify-write of one key under the suite's lock: `change` gets
  // what is on disk now (nothing when the key is absent) and gives the new
  // value (nothing removes the key). Two programs appending to one list
  // never lose each other's entries.
  using Change = std::function<std::optional<Value>(const std::optional<Value>& current)>;
  bool UpdateObject(const std::string& key, const Change& change, std::string* error = nullptr);
  // Several keys in one write, in order: each is set to its value, or
  // removed when it holds nothing. Other programs' keys stay.
  using Changes = std::vector<std::pair<std::string, std::optional<Value>>>;
  bool SetObjects(const Changes& changes, std::string* error = nullptr);

  // Adds to the registered defaults (a key registered again takes the new
  // value). In memory only.
  void RegisterDefaults(const Value::Dictionary& defaults);

  // Durability. By default a write is on the disk before it returns (the
  // file and the rename flushed). With deferred syncs a write still
  // reaches the file before it returns, written whole and renamed over it,
  // so other programs read it and it outlives the process, but it reaches
  // the disk (survives a system crash) only with the next Synchronize().
  // Turning deferral off synchronizes.
  void SetSyncDeferred(bool deferred);
  // Flushes the file and its folder when deferred writes left them
  // unflushed; false (reason in *error) when the flush failed.
  bool Synchronize(std::string* error = nullptr);

 private:
  UserDefaults(const std::string& home, const std::string& suite);

  // What identifies the file last read; a different one means reload.
  struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp StampOf(const struct stat& st);

  // All under mutex_.
  void RefreshLocked() const;
  bool WriteLocked(const std::string& key, const Change& change, std::string* error);
  // `apply` changes what is on disk now; true when it changed anything.
  bool WriteLocked(const std::function<bool(Value::Dictionary&)>& apply, std::string* error);
  bool SynchronizeLocked(std::string* error);

  const std::string home_;
  const std::string folder_;
  const std::string path_;
  mutable std::mutex mutex_;
  Value::Dictionary registered_;
  mutable Value::Dictionary stored_;
  // The file last read, kept open so that its inode cannot be reused by a
  // newer file while we compare against it.
  mutable ScopedFd loaded_fd_;
  mutable std::optional<FileStamp> loaded_;
  bool sync_deferred_ = false;
  bool unsynced_ = false;  // a deferred write is not on the disk yet
};

}  // namespace orbion_platform
