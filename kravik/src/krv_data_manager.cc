/*
 * Keeps small values under string keys and whole reports as files, and tells subscribers when a
 * key's value changes. A value goes either to a memory cache or to a storage suite on disk, with
 * an open batch holding back the disk writes; a fetch looks in the cache, then the batch, then the
 * suite. Report files lie in one folder per type below a versioned root and are written from tasks
 * on the file queue, under a lock file shared between programs. File names can themselves be
 * stored as values, so the keyed file calls go through the value lookup first.
 */
#include "kravik/krv_data_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>

#include "keyed_archive.h"
#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_host.h"
#include "kravik/krv_log_masking.h"
#include "krv_files.h"
#include "user_defaults.h"

namespace kravik {

namespace {

constexpr const char* kStorageSuite = "com.brinmoor.kravik.keyValueStorage";
// Does double duty: it names the folder above the current root, and it is the prefix by which
// isOldLayoutFolder picks folders to delete. Changing it alters both where data goes and what the
// cleanup removes.
constexpr const char* kRootFolder = "com.brinmoor.kravik";

std::string ApplicationSupport() { return files::HomeFolder() + "/Library/Application Support"; }

// The reason of the last failed system call (the folder not made).
std::string LastErrorText() { return std::error_code(errno, std::generic_category()).message(); }

// Tries the real encoding and drops the result, so a value the archive can't express is refused
// before it reaches the storage.
bool Archivable(const KRVValue& value) { return orbion_platform::plist::EncodeKeyedArchive(value).has_value(); }

// A file name of the store: one path part, no way out of its folder.
bool PlainName(const std::string& name) {
  // With no slash allowed, "../a" fails while "..a" is an ordinary name and passes. The zero byte
  // matters because paths reach system calls through c_str(): "a\0b" would name the file "a"
  // there.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Held across a report file's write and a sent file's comparison and
// deletion, by every program of the user.
class RootLock {
 public:
  // The lock file lies in the root itself, not in a type's folder, so one lock covers every type
  // and deleting a whole type folder does not take the lock away.
  explicit RootLock(const std::string& root) : file_(root + "/.store.lock") {}

 private:
  files::HeldLockFile file_;
};

}  // namespace

KRVDataManager& KRVDataManager::sharedManager() {
  // Allocated and never deleted: tasks on the queues capture the manager by plain pointer and may
  // still run while the process exits.
  static KRVDataManager* manager = new KRVDataManager(ApplicationSupport(), kStorageSuite);
  return *manager;
}

// Makes only the outer folder. The root below it waits for ensureFolders, which must find it
// absent to know that an old layout may need removing.
KRVDataManager::KRVDataManager(const std::string& applicationSupport, const std::string& storageSuite)
    : application_support_(applicationSupport),
      root_(applicationSupport + "/" + kRootFolder + "/v1/KRVDataManager"),
      suite_(storageSuite) {
  // Not marked as excluded from backups: Linux has no such mark, and the
  // folder holds the other programs' data too.
  if (!files::MakeFolders(application_support_)) KRVPrint("[Kravik][Error] " + LastErrorText());
}

KRVDataManager::~KRVDataManager() = default;

// The code is 100 for each failure made here, so callers can tell the cases apart only by the
// description.
KRVError KRVDataManager::errorWithDescription(const std::optional<std::string>& text) {
  KRVError e;
  e.code = 100;
  e.description = text.value_or("unknown error");
  return e;
}

// Puts the program's identity before the key, so programs that use the same key don't meet:
// "org.example.app" and "token" give "org.example.app/token". The process name stands in when
// there is no bundle identifier.
std::string KRVDataManager::programScopedKey(const std::string& key) {
  std::string id = KRVBundle::currentBundle().bundleIdentifier();
  if (id.empty()) id = KRVBundle::currentBundle().processName();
  return id + "/" + key;
}

// ---- key/value ----

orbion_platform::UserDefaults* KRVDataManager::storageLocked(std::string* reason) {
  // The caller must hold storage_mutex_. The suite is opened on first need; if that fails,
  // storage_ stays null, the reason is passed out, and the next call tries again.
  if (!storage_) {
    storage_ = orbion_platform::UserDefaults::Open(suite_, reason);
    // setSyncDeferred can only reach a storage that is already open, so one opened later has to
    // pick up the mode here.
    if (storage_ && sync_deferred_.load()) storage_->SetSyncDeferred(true);
    if (storage_ && KRVConstants::isDebugLogEnabled()) {
      for (const auto& [key, value] : storage_->DictionaryRepresentation()) {
        KRVDebugPrint("[Kravik][Debug] savedKV key:" + key + ", value:" + KRVLoggableValue(key, value));
      }
    }
  }
  return storage_.get();
}

// Batches nest by count. While the depth is above zero, storeOne puts persistent changes in
// batched_ instead of writing them.
void KRVDataManager::beginStorageBatch() {
  std::lock_guard<std::mutex> lock(storage_mutex_);
  ++batch_depth_;
}

void KRVDataManager::endStorageBatch() {
  std::lock_guard<std::mutex> lock(storage_mutex_);
  // An end without a begin is ignored. With two begins, the first end lowers the depth from 2 to 1
  // and returns; the second brings it to 0 and writes everything in one SetObjects call.
  if (batch_depth_ == 0 || --batch_depth_ > 0 || batched_.empty()) return;
  orbion_platform::UserDefaults::Changes changes(batched_.begin(), batched_.end());
  batched_.clear();
  std::string reason;
  orbion_platform::UserDefaults* storage = storageLocked(&reason);
  // The savers were already told of success when their changes entered the batch, so a failure at
  // this point can only be logged.
  if (!storage || !storage->SetObjects(changes, &reason)) KRVPrint("[Kravik][Error] error while writing data : " + reason);
}

void KRVDataManager::setSyncDeferred(bool deferred) {
  {
    std::lock_guard<std::mutex> lock(storage_mutex_);
    // The exchange returns the previous mode, so setting the mode already in force does nothing,
    // and no second flush is queued.
    if (sync_deferred_.exchange(deferred) == deferred) return;
    if (storage_) storage_->SetSyncDeferred(deferred);  // off: synchronizes
  }
  if (deferred) return;
  // Report files written while syncing was deferred are flushed by a queue task, because
  // unsynced_files_ has no lock of its own and is touched only from tasks on file_queue_.
  file_queue_.async([this] {
    for (const std::string& path : unsynced_files_) {
      if (!files::FlushFile(path)) KRVPrint("[Kravik][Error] error while flushing data : " + path);
    }
    unsynced_files_.clear();
  });
}

// The shared write path of saveValue and batchSave, which check the key and the value first. No
// value means removal, in the cache, the batch and the storage alike. Subscribers are left to the
// callers, since storage_mutex_ is held here.
std::optional<KRVError> KRVDataManager::storeOne(const std::string& key, const std::optional<KRVValue>& value,
                                                 bool persistence) {
  if (!persistence) {
    // Touches only the cache. As fetchValueForKey asks the cache first, a value put here hides a
    // stored one of the same key until it is erased or the cache is cleared.
    std::unique_lock<std::shared_mutex> lock(cache_mutex_);
    if (value) cache_.insert_or_assign(key, *value);
    else cache_.erase(key);
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(storage_mutex_);
  if (batch_depth_ > 0) {
    // A later change to a key replaces the earlier one: setting "k" to 1 and then removing it
    // leaves just the removal to write. The empty optional must be kept, as it is what records the
    // removal.
    batched_.insert_or_assign(key, value);
    return std::nullopt;
  }
  std::string reason;
  orbion_platform::UserDefaults* storage = storageLocked(&reason);
  bool ok = storage && (value ? storage->SetObject(key, *value, &reason) : storage->RemoveObject(key, &reason));
  if (ok) return std::nullopt;
  KRVPrint("[Kravik][Error] error while writing data : " + reason);
  return errorWithDescription("unable to write the key/value storage: " + reason);
}

void KRVDataManager::saveValue(const std::optional<KRVValue>& value, const std::string& key, bool persistence,
                               const Completion& completion) {
  if (key.empty()) {
    if (completion) completion(errorWithDescription("invalid arguments"));
    return;
  }
  // Only persistent values need to be encodable; the memory cache takes any KRVValue.
  if (persistence && value && !Archivable(*value)) {
    if (completion) completion(errorWithDescription("value must conforms to NSCoding Protocol if persistence required"));
    return;
  }
  if (KRVConstants::isDebugLogEnabled()) {
    KRVDebugPrint("[Kravik][Debug] saveValue \n-----------\n " +
                  (value ? KRVLoggableValue(key, *value) : std::string("(null)")) +
                  " for key \n-----------\n persistence " + key + " :\n-----------\n " + (persistence ? "1" : "0"));
  }
  std::optional<KRVError> error = storeOne(key, value, persistence);
  // Completion runs on the calling thread, before the subscribers and with no lock held, so both
  // may call back into the manager. Subscribers hear only of changes that were accepted, which
  // includes those waiting in a batch.
  if (completion) completion(error);
  if (!error) notifySubscribersForValue(value, key);
}

// Stops at the first bad entry and undoes nothing. With three entries and an empty second key, the
// first stays stored and announced, the other two are not tried, and completion gets the error
// once.
void KRVDataManager::batchSave(const std::vector<std::pair<std::string, std::optional<KRVValue>>>& entries,
                               bool persistence, const Completion& completion) {
  std::optional<KRVError> error;
  for (const auto& [key, value] : entries) {
    if (key.empty()) {
      error = errorWithDescription("invalid arguments");
      break;
    }
    // Checked whatever persistence says, so this is stricter than saveValue for values meant only
    // for memory.
    if (value && !Archivable(*value)) {
      error = errorWithDescription("value must conforms to NSCoding Protocol if persistence required");
      break;
    }
    error = storeOne(key, value, persistence);
    if (error) break;
    notifySubscribersForValue(value, key);
  }
  if (completion) completion(error);
}

// Returns the text kept under the key, or makes, stores and announces a new one. A kept value
// counts only if it is a non-empty string of at most max_bytes: with a limit of 36, a stored text
// of 40 bytes is replaced. The memory cache is not consulted. The make function runs under
// storage_mutex_, which is not recursive, so it must not call methods that take that lock.
std::string KRVDataManager::storedTextOrStore(const std::string& key, size_t max_bytes,
                                              const std::function<std::string()>& make) {
  std::string text;
  bool made = false;
  auto ours = [max_bytes](const std::string* text) { return text && !text->empty() && text->size() <= max_bytes; };
  {
    std::lock_guard<std::mutex> lock(storage_mutex_);
    auto batched = batched_.find(key);
    // A batched change comes first because it is newer than the storage. A pending removal or a
    // value that isn't text gives null here, and the search goes on in the storage.
    const std::string* kept = batched != batched_.end() && batched->second ? batched->second->AsString() : nullptr;
    if (ours(kept)) return *kept;
    std::string reason;
    orbion_platform::UserDefaults* storage = storageLocked(&reason);
    // Looking and storing happen inside one UpdateObject call, so the decision to make a text is
    // taken on the very value handed to the callback.
    const bool ok = storage && storage->UpdateObject(
                                   key,
                                   [&](const std::optional<KRVValue>& stored) -> std::optional<KRVValue> {
                                     const std::string* found = stored ? stored->AsString() : nullptr;
                                     if (ours(found)) {
                                       text = *found;
                                       return stored;
                                     }
                                     text = make();
                                     made = true;
                                     return KRVValue(text);
                                   },
                                   &reason);
    if (!ok) {
      KRVPrint("[Kravik][Error] error while writing data : " + reason);
      // The caller gets a text even without a working storage. The flag tells whether the callback
      // already made one, so that make is not run twice.
      if (!made) text = make();
    }
    // Stored now: what the batch kept for the key is older.
    if (ok && batched != batched_.end()) batched_.erase(batched);
  }
  // Done after the lock is released, as a subscriber may fetch or save from inside its call.
  if (made) notifySubscribersForValue(KRVValue(text), key);
  return text;
}

// The order of the lookups decides which value wins: cache, then open batch, then storage.
std::optional<KRVValue> KRVDataManager::fetchValueForKey(const std::string& key) {
  if (key.empty()) return std::nullopt;
  {
    std::shared_lock<std::shared_mutex> lock(cache_mutex_);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
  }
  std::lock_guard<std::mutex> lock(storage_mutex_);
  // An entry without a value is a removal still to be written. Returning it as it is hides the
  // stored value, so a reader sees the batch's effect before its end.
  if (auto it = batched_.find(key); it != batched_.end()) return it->second;
  orbion_platform::UserDefaults* storage = storageLocked();
  return storage ? storage->ObjectForKey(key) : std::nullopt;
}

void KRVDataManager::fetchValueForKey(const std::string& key, FetchCompletion completion) {
  if (!completion) return;
  key_value_queue_.async([this, key, completion = std::move(completion)] {
    // Only an empty key is an error. A key that isn't there gives no value and no error.
    if (key.empty()) completion(std::nullopt, errorWithDescription("invalid arguments"));
    else completion(fetchValueForKey(key), std::nullopt);
  });
}

std::string KRVDataManager::fetchStringForKey(const std::string& key) {
  std::optional<KRVValue> value = fetchValueForKey(key);
  // The pointer refers to text inside the local value, so the result must be copied before
  // returning. A missing key and a value of another type both give an empty string.
  const std::string* text = value ? value->AsString() : nullptr;
  return text ? *text : std::string();
}

void KRVDataManager::clearKeyValueCache() {
  std::unique_lock<std::shared_mutex> lock(cache_mutex_);
  cache_.clear();
}

void KRVDataManager::clearKeyValueStorage() {
  std::lock_guard<std::mutex> lock(storage_mutex_);
  // Pending changes go too, otherwise the end of the batch would bring values back. The memory
  // cache is untouched, and subscribers are not told.
  batched_.clear();
  orbion_platform::UserDefaults* storage = storageLocked();
  if (!storage) return;
  for (const auto& [key, value] : storage->DictionaryRepresentation()) storage->RemoveObject(key);
}

std::optional<KRVValue::Dictionary> KRVDataManager::savedKeyValueStorage() {
  std::lock_guard<std::mutex> lock(storage_mutex_);
  orbion_platform::UserDefaults* storage = storageLocked();
  if (!storage) return std::nullopt;
  return storage->DictionaryRepresentation();
}

// ---- folders ----

bool KRVDataManager::isOldLayoutFolder(const std::string& name) {
  // Folders of older layouts carry the store's name with something after it
  // ("com.brinmoor.kravik.crash"); "com.brinmoor.kravik" itself holds the
  // current root.
  std::string prefix = kRootFolder;
  // The length test is strict, so the bare name gives false. No dot is demanded after the prefix:
  // any longer name that begins with it counts as old.
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

void KRVDataManager::removeOldFolder() {
  KRVDebugPrint("[Kravik][Debug] remove old folder");
  std::error_code ec;
  // Only the top level: an old layout's folders lie directly in
  // Application Support; nothing below, and no symbolic link, is followed.
  for (const auto& entry : std::filesystem::directory_iterator(application_support_, ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || !isOldLayoutFolder(name)) continue;
    std::error_code type_ec;
    if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
    // Each entry has its own error code, so a folder that can't be removed is logged and the loop
    // goes on to the next.
    std::error_code remove_ec;
    std::filesystem::remove_all(entry.path(), remove_ec);
    if (remove_ec) KRVDebugPrint("[Kravik][Debug] remove old folder error : " + remove_ec.message());
    else KRVDebugPrint("[Kravik][Debug] Removed item at url: " + entry.path().string());
  }
  if (ec) KRVDebugPrint("[Kravik][Debug] [Error] " + ec.message() + " (" + application_support_ + ")");
  KRVDebugPrint("[Kravik][Debug] remove old folder done");
}

void KRVDataManager::ensureFolders() {
  std::call_once(root_logged_once_, [this] { KRVDebugPrint("[Kravik][Debug] Kravik RootFilePath " + root_); });
  struct stat st {};
  // A missing root is the sign that this layout has not been used yet, so the test must come
  // before MakeFolders. Once the root exists, the scan of Application Support is skipped.
  if (::stat(root_.c_str(), &st) != 0) std::call_once(old_layout_once_, [this] { removeOldFolder(); });
  if (!files::MakeFolders(root_)) {
    // Taken before anything else runs, since building the message could change errno.
    const std::string reason = LastErrorText();
    KRVDebugPrint("[Kravik][Debug] Error while creating folder at: " + root_ + ", with error: " + reason);
  }
}

// Supplies a name when persistData gets none. Types 1 to 5 have a fixed name, so each such write
// goes to the same file, while the others get a fresh UUID and pile up. All names contain
// "kravik-data-", which insideRoot demands.
std::string KRVDataManager::fileNameForPersitenceType(int64_t type) {
  switch (type) {
    case 1: return "kravik-data-settings";
    case 2: return "kravik-data-CrashData";
    case 3: return "kravik-data-keyValueStorage";
    case 4: return "kravik-data-BlockData";
    case 5: return "kravik-data-AnalyticsData";
    case 6: return "kravik-data-Hotfix-" + KRVHelper::generateUUID();
    case 7: return "kravik-data-Gray-" + KRVHelper::generateUUID();
    default: return "kravik-data-default-" + KRVHelper::generateUUID();
  }
}

// Types 1 and 3 share a folder and are told apart by file name alone.
std::string KRVDataManager::folderNameOf(int64_t type) {
  switch (type) {
    case 0: return "Data";
    case 1:
    case 3: return "SettingData";
    case 2: return "CrashData";
    case 4: return "BlockData";
    case 5: return "AnalyticsData";
    case 6: return "HotfixData";
    default: return std::string();  // types without a folder
  }
}

std::string KRVDataManager::folderPathForPersistenceType(int64_t type) {
  ensureFolders();
  const std::string name = folderNameOf(type);
  if (name.empty()) return std::string();
  std::string folder = root_ + "/" + name;
  // A failure here is only logged and the path is still returned; the read or write that follows
  // then reports its own failure. An empty result means that the type has no folder.
  if (!files::MakeFolders(folder)) {
    const std::string reason = LastErrorText();
    KRVDebugPrint("[Kravik][Debug] Error while creating folder at: " + folder + ", with error: " + reason);
  }
  return folder;
}

bool KRVDataManager::insideRoot(const std::string& path) const {
  // The slash after the root is part of the comparison, so a sibling folder whose name merely
  // starts like the root does not pass. A file saved under a caller's own name without
  // "kravik-data-" is refused by dataAtPath and deleteFileAtPath.
  return path.compare(0, root_.size() + 1, root_ + "/") == 0 && path.find("/../") == std::string::npos &&
         path.find("kravik-data-") != std::string::npos;
}

// ---- report files ----

void KRVDataManager::persistData(const KRVData& data, int64_t type, const std::string& fileName, bool notify,
                                 const FileCompletion& completion) {
  // The arguments are captured by value because the caller may be gone when the task runs.
  // Completion is called from this task, not on the caller's thread.
  file_queue_.async([this, data, type, fileName, notify, completion] {
    std::string folder = folderPathForPersistenceType(type);
    std::string name = fileName.empty() ? fileNameForPersitenceType(type) : fileName;
    bool ok = false;
    if (!folder.empty() && PlainName(name)) {
      RootLock lock(root_);
      // Read once, so that the write and the list of unsynced files agree even if the mode changes
      // in between. A file written without a flush must be listed, or setSyncDeferred would not
      // flush it later.
      const bool deferred = sync_deferred_.load();
      ok = writeReportFile(folder + "/" + name, data, !deferred);
      if (ok && deferred) unsynced_files_.push_back(folder + "/" + name);
    }
    if (!ok) KRVPrint("[Kravik][Error] error while writing data : " + folder + "/" + name);
    if (completion) completion(ok ? name : std::string(), ok);
    // Crash reports post no notification, whatever notify says.
    if (notify && type != KRVPersistenceCrash) {
      KRVNotificationCenter::defaultCenter().postOnMainThread(
          ok ? kKravikPersistenceSuccessNotification : kKravikPersistenceFailNotification, nullptr);
    }
  });
}

void KRVDataManager::persistObj(const KRVQuorObject& object, int64_t type, const std::string& fileName, bool notify,
                                const FileCompletion& completion) {
  // Archiving happens on the calling thread and only the bytes go to the queue, so later changes
  // to the object don't reach the file. If it fails, completion is called at once, before this
  // method returns.
  std::optional<KRVData> archived = object.archive();
  if (!archived) {
    if (completion) completion(std::string(), false);
    if (notify && type != KRVPersistenceCrash) {
      KRVNotificationCenter::defaultCenter().postOnMainThread(kKravikPersistenceFailNotification, nullptr);
    }
    return;
  }
  persistData(*archived, type, fileName, notify, completion);
}

std::optional<KRVData> KRVDataManager::fetchObjFromFileWithFileName(const std::string& fileName, int64_t type) {
  if (!PlainName(fileName)) return std::nullopt;
  std::optional<KRVData> out;
  // Blocks until the task has run, which is what makes the capture by reference valid.
  file_queue_.sync([&] {
    std::string folder = folderPathForPersistenceType(type);
    if (!folder.empty()) out = readReportFile(folder + "/" + fileName);
  });
  return out;
}

void KRVDataManager::fetchObjFromFileWithFileName(const std::string& fileName, int64_t type,
                                                  bool /*enableNotifications*/, FileFetchCompletion completion) {
  if (!completion) return;
  if (!PlainName(fileName)) {
    // A refused name is answered on the caller's thread, an accepted one from the file queue.
    completion(std::nullopt, false);
    return;
  }
  file_queue_.async([this, fileName, type, completion = std::move(completion)] {
    std::string folder = folderPathForPersistenceType(type);
    std::optional<KRVData> bytes = folder.empty() ? std::nullopt : readReportFile(folder + "/" + fileName);
    completion(bytes, bytes.has_value());
  });
}

void KRVDataManager::fetchDataWithKey(const std::string& key, int64_t type, bool enableNotifications,
                                      FileFetchCompletion completion) {
  // The key's lookup runs on the calling thread. A key without text gives an empty name, which the
  // file call refuses, so completion still gets its answer.
  fetchObjFromFileWithFileName(fetchStringForKey(key), type, enableNotifications, std::move(completion));
}

std::optional<KRVData> KRVDataManager::fetchDataWithKey(const std::string& key, int64_t type) {
  std::string name = fetchStringForKey(key);
  if (name.empty()) return std::nullopt;
  return fetchObjFromFileWithFileName(name, type);
}

void KRVDataManager::deleteFileWithKey(const std::string& key, int64_t type,
                                       const std::function<void(bool)>& completion) {
  std::string name = fetchStringForKey(key);
  if (!PlainName(name)) {
    if (completion) completion(false);
    return;
  }
  // The folder named, not made: a deletion needs none (and makes the
  // program's start, which deletes what an update left, no folder walk).
  deleteFileAtPath(folderNameOf(type).empty() ? std::string() : root_ + "/" + folderNameOf(type) + "/" + name);
}

// Deletes a report only if the file still holds exactly the bytes that were sent. One rewritten in
// the meantime differs and stays on disk. False covers a bad name, an unreadable file, a
// difference and a failed unlink.
bool KRVDataManager::deleteSentFile(const std::string& fileName, int64_t type, const KRVData& sent) {
  if (!PlainName(fileName)) return false;
  bool deleted = false;
  file_queue_.sync([&] {
    std::string path = folderPathForPersistenceType(type) + "/" + fileName;
    RootLock lock(root_);
    KRVData bytes;
    if (files::ReadKeptBytes(path, kMaxFileBytes, bytes) != files::KeptFileState::kOk) return;
    // Byte for byte as unsigned values: a char holding 0x80 or more is
    // negative and never equals the byte it was read from.
    if (bytes == sent) deleted = ::unlink(path.c_str()) == 0;
  });
  return deleted;
}

void KRVDataManager::deleteFileAtPath(const std::string& path) {
  if (path.empty()) {
    KRVDebugPrint("[Kravik][Debug] Empty path, so nothing can be deleted");
    return;
  }
  // Paths come from callers, so those outside the root, or without the store's file name mark, are
  // dropped without a message.
  if (!insideRoot(path)) return;
  file_queue_.async([this, path] {
    RootLock lock(root_);
    if (::unlink(path.c_str()) == 0) KRVDebugPrint("[Kravik][Debug] Successfully deleted file at path " + path);
    else if (errno != ENOENT) KRVDebugPrint("[Kravik][Debug] Error when deleting file at path " + path);
  });
}

// Reads on the calling thread, outside the file queue, and does not note a damaged file as
// readReportFile does.
std::optional<KRVData> KRVDataManager::dataAtPath(const std::string& path) {
  if (!insideRoot(path)) return std::nullopt;
  KRVData bytes;
  if (files::ReadKeptBytes(path, kMaxFileBytes, bytes) != files::KeptFileState::kOk) return std::nullopt;
  return bytes;
}

std::optional<KRVData> KRVDataManager::readReportFile(const std::string& path) {
  KRVData bytes;
  std::string reason;
  const files::KeptFileState state = files::ReadKeptBytes(path, kMaxFileBytes, bytes, &reason);
  if (state == files::KeptFileState::kOk) return bytes;
  // A missing file is an ordinary result and stays silent. Other failures are logged and noted, so
  // that the next write to this path can move the damaged file aside.
  if (state != files::KeptFileState::kMissing) {
    KRVPrint("[Kravik][Error] error while reading data : " + reason);
    noteUnreadable(path);
  }
  return std::nullopt;
}

void KRVDataManager::noteUnreadable(const std::string& path) {
  // Has its own mutex because noteDamagedFileOfKey gets here on its caller's thread while the file
  // queue may be writing.
  std::lock_guard<std::mutex> lock(unreadable_mutex_);
  unreadable_.insert(path);
}

// For a file that could be read but whose content made no sense to the caller. The path must be
// built exactly as persistData builds it, since writeReportFile looks the note up by the full text
// of the path.
void KRVDataManager::noteDamagedFileOfKey(const std::string& key, int64_t type) {
  const std::string name = fetchStringForKey(key);
  const std::string folder = folderNameOf(type);
  if (!PlainName(name) || folder.empty()) return;
  noteUnreadable(root_ + "/" + folder + "/" + name);
}

bool KRVDataManager::writeReportFile(const std::string& path, const KRVData& bytes, bool flush) {
  bool noted = false;
  {
    std::lock_guard<std::mutex> lock(unreadable_mutex_);
    // Erasing both tests for the note and uses it up, so one note leads to at most one move. The
    // lock is released before the file work starts.
    noted = unreadable_.erase(path) > 0;
  }
  // A file its reader refused is moved aside by the write itself; one that
  // was read but did not decode is moved here.
  if (noted && orbion_platform::OpenKeptFileForReading(path, kMaxFileBytes).ok()) {
    files::MoveAsideAndSay(path, path + ": damaged");
  }
  return files::WriteFileAtomic(path, files::BytesOf(bytes), kMaxFileBytes, flush);
}

// Never returns an empty list: no folder, a failed listing and no files all give no value. Names
// that begin with a dot are left out.
std::optional<std::vector<std::string>> KRVDataManager::allFileURLWithPriority(int64_t type) {
  std::string folder = folderPathForPersistenceType(type);
  if (folder.empty()) return std::nullopt;
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] != '.') out.push_back(entry.path().string());
  }
  if (ec || out.empty()) return std::nullopt;
  // Directory iteration has no defined order, so sorting by path makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

void KRVDataManager::deleteAllFilesExceptCrash() {
  std::error_code ec;
  // Removes only the folder of type 0. Settings, block, analytics and hotfix files stay, as do
  // crash files. The next use of the type makes the folder again.
  std::filesystem::remove_all(root_ + "/Data", ec);
}

void KRVDataManager::deleteAllCrashFiles() {
  std::error_code ec;
  std::filesystem::remove_all(root_ + "/CrashData", ec);
}

// Waits for an empty task. That earlier work is then finished rests on the queue running its tasks
// in order.
void KRVDataManager::waitUntilFileQueueIdle() { file_queue_.sync([] {}); }

// ---- subscriptions ----

std::string KRVDataManagerKVOModel::description() const {
  std::string out = "key:" + key + "\nSubscriber:\n";
  for (const auto& subscriber : subscribers) {
    // A 64-bit address printed as 0x and up to 16 digits, with the brackets and the line break,
    // takes 21 characters and the ending zero, so 32 bytes are enough.
    char address[32];
    std::snprintf(address, sizeof address, "<%p>\n", static_cast<const void*>(subscriber.get()));
    out += address;
  }
  return out;
}

// Keeps one model per key, and a subscriber once in it: adding the same one twice returns true
// both times but leaves one entry. The list holds shared ownership, so a subscriber stays alive
// until it is removed.
bool KRVDataManager::addSubscriber(const std::shared_ptr<KRVDataManagerKVOProtocol>& subscriber,
                                   const std::string& key) {
  if (!subscriber || key.empty()) return false;
  std::lock_guard<std::mutex> lock(kvo_mutex_);
  for (KRVDataManagerKVOModel& model : kvo_models_) {
    if (model.key != key) continue;
    if (std::find(model.subscribers.begin(), model.subscribers.end(), subscriber) == model.subscribers.end()) {
      model.subscribers.push_back(subscriber);
    }
    return true;
  }
  // A model is born with its first subscriber, and removeSubscriber drops it with the last. So no
  // model is ever empty, and isKeySubscriped can take its presence as proof.
  kvo_models_.push_back({key, {subscriber}});
  return true;
}

bool KRVDataManager::removeSubscriber(const std::shared_ptr<KRVDataManagerKVOProtocol>& subscriber,
                                      const std::optional<std::string>& key) {
  if (!subscriber) return false;
  KRVDebugPrint("[Kravik][Info] remove subscriber");
  std::lock_guard<std::mutex> lock(kvo_mutex_);
  // Without a key the subscriber is taken off every key and the result is true even if it was on
  // none. With a key, true means that the key had a model, not that this subscriber was in it.
  bool found = !key.has_value();
  for (KRVDataManagerKVOModel& model : kvo_models_) {
    if (key && model.key != *key) continue;
    found = true;
    std::erase(model.subscribers, subscriber);
  }
  std::erase_if(kvo_models_, [](const KRVDataManagerKVOModel& m) { return m.subscribers.empty(); });
  return found;
}

void KRVDataManager::notifySubscribersForValue(const std::optional<KRVValue>& value, const std::string& key) {
  if (key.empty()) return;
  // A snapshot, called outside the lock: a subscriber may unsubscribe (or
  // subscribe) from inside its call without waiting for itself.
  std::vector<std::shared_ptr<KRVDataManagerKVOProtocol>> snapshot;
  {
    std::lock_guard<std::mutex> lock(kvo_mutex_);
    for (const KRVDataManagerKVOModel& model : kvo_models_) {
      if (model.key == key) {
        // The copied shared pointers keep the subscribers alive during the calls. One removed by
        // another thread after this copy can still be called this once.
        snapshot = model.subscribers;
        break;
      }
    }
  }
  for (const auto& subscriber : snapshot) subscriber->dataManagerNotifyValue(value, key);
}

bool KRVDataManager::isKeySubscriped(const std::string& key) {
  std::lock_guard<std::mutex> lock(kvo_mutex_);
  return std::any_of(kvo_models_.begin(), kvo_models_.end(),
                     [&](const KRVDataManagerKVOModel& m) { return m.key == key; });
}

std::optional<KRVDataManagerKVOModel> KRVDataManager::kvoModelForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(kvo_mutex_);
  for (const KRVDataManagerKVOModel& model : kvo_models_) {
    // Returns a copy, so it does not follow later subscriptions and can be read without the lock.
    if (model.key == key) return model;
  }
  return std::nullopt;
}

bool KRVDataManager::isSubscriberExistForKey(const std::shared_ptr<KRVDataManagerKVOProtocol>& subscriber,
                                             const std::string& key) {
  std::lock_guard<std::mutex> lock(kvo_mutex_);
  for (const KRVDataManagerKVOModel& model : kvo_models_) {
    if (model.key == key) {
      // The first match settles the answer, because addSubscriber never makes a second model for a
      // key.
      return std::find(model.subscribers.begin(), model.subscribers.end(), subscriber) != model.subscribers.end();
    }
  }
  return false;
}

}  // namespace kravik
