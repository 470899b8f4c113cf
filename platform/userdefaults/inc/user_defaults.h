#pragma once

// User defaults: one suite of typed values shared by every program of the
// user that opens it.
//
// A suite is the binary property list $HOME/Library/Preferences/<suite>.plist
// (a new file 0600, one replaced keeping its mode; folders this creates
// 0700). Every write takes an exclusive flock on <suite>.plist.lock,
// re-reads the file, applies only its own key, writes a temporary file,
// flushes it and renames it over the suite: two
// programs never lose each other's keys, and a writer killed midway leaves
// the last whole file. A program that writes many keys at once may defer
// the flushes and make them in one go (SetSyncDeferred, Synchronize). A
// read reloads the file when it has changed since the last read.
// Registered defaults live in memory only and answer for keys the file
// does not hold. The file is opened as every kept file is
// (platform/keptfile): a FIFO, a device, a link, a directory or a file
// past kMaxSuiteBytes is never waited on nor read, and reads as an empty
// suite until the next write moves it aside. A suite the user keeps (the
// settings) may be a link to a regular file elsewhere: it is read through
// the link, and a write replaces what the link leads to, so the link and
// the user's folder stay; a link that leads anywhere else, or to a file
// that does not read, is moved aside itself, never what it leads to.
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

#include "kept_file.h"
#include "plist_value.h"
#include "scoped_fd.h"

namespace orbion_platform {

class UserDefaults {
 public:
  using Value = plist::Value;

  // A suite holds small values; a file past this, or of more values or
  // text than a list of this bound may hold (plist::MaxValuesWithin:
  // 65,536, keys counted in a binary list; plist::MaxContentWithin: 8 MiB
  // of text and data, counted at each place they stand), is refused on
  // reading (read as empty, moved aside by the next write) and a write
  // that would make one is refused (the suite stays as it was).
  static constexpr std::size_t kMaxSuiteBytes = 4u << 20;

  // Where every instance says what it did to a file that was not a suite
  // it could read (level "WARN" or "ERRO"): one line when a file is found
  // refused or damaged (once for each file), one naming both names when it
  // is moved aside. Each program sets it to its own log, before it opens a
  // suite; without one, the lines go to standard error.
  using LogSink = std::function<void(const char* level, const std::string& line)>;
  static void SetLogSink(LogSink sink);

  // A suite name is one path part: not empty, no "/", no NUL, not "." or
  // "..", short enough for the file names made from it.
  static bool IsValidSuiteName(std::string_view suite);

  // The suite under $HOME; nullptr (reason in *error) for an invalid name or
  // when there is no home folder. Nothing is created until the first write.
  // KeptLinks::kFollowed for a suite the user keeps, which may be a link;
  // a program's own suite (its bundle id's, the reporter's store) is never
  // one.
  static std::unique_ptr<UserDefaults> Open(const std::string& suite, std::string* error = nullptr,
                                            KeptLinks links = KeptLinks::kRefused);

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
  // they were. A suite its reader would refuse is not written: a change
  // that would take it past kMaxSuiteBytes or the property lists' bounds
  // (containers 256 deep, 65,536 values with the keys, 8 MiB of text and
  // data) is refused, and the suite stays as it is, every value in it;
  // changes within them are written. A file that was refused or damaged
  // is moved aside only once its replacement is written beside it. The
  // write lands in the file it read (through a link, the file the link
  // led to then, in its folder held open): a path that leads to another
  // file by the time the new one is ready to take its place is not
  // written (it is read again at the next write). The file replaced keeps
  // its mode and owner (the owner where the writer may give it); a new
  // one is 0600. Something at the lock's or the temporary file's name that
  // is no regular file, or a regular file this user may not open, is
  // moved aside (one WARN line) and the write goes on.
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
  UserDefaults(const std::string& home, const std::string& suite, KeptLinks links);

  // All under mutex_.
  void RefreshLocked() const;
  bool WriteLocked(const std::string& key, const Change& change, std::string* error);
  // `apply` changes what is on disk now; true when it changed anything.
  bool WriteLocked(const std::function<bool(Value::Dictionary&)>& apply, std::string* error);
  bool SynchronizeLocked(std::string* error);
  // Keeps `written` (a dictionary), now on disk, as what is read: the file
  // the path leads to, when it is `landed` (the file written).
  bool RememberWrittenLocked(Value& written, const std::optional<KeptFileStamp>& landed = std::nullopt);

  const std::string home_;
  const std::string folder_;
  const std::string path_;
  const KeptLinks links_;
  mutable std::mutex mutex_;
  // The file the last write replaced: the suite's, or what its link leads to.
  std::string written_ = path_;
  Value::Dictionary registered_;
  mutable Value::Dictionary stored_;
  // The file last read, kept open so that its inode cannot be reused by a
  // newer file while we compare against it.
  mutable ScopedFd loaded_fd_;
  // What identifies the file last read (or refused); another means reload.
  mutable std::optional<KeptFileStamp> loaded_;
  bool sync_deferred_ = false;
  bool unsynced_ = false;  // a deferred write is not on the disk yet
};

}  // namespace orbion_platform
