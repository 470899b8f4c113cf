#pragma once

// The reporter's one store, shared by every program of the user that
// carries the reporter:
// - a key/value cache in memory, and a key/value storage on disk (a user
//   defaults suite: each write locks the file, re-reads it and changes only
//   its own key, so programs never lose each other's keys);
// - report files, one folder per persistence type, under
//   $HOME/Library/Application Support/com.brinmoor.kravik/v1/KRVDataManager/;
//   a sent report file is deleted only while it still holds what was sent;
// - subscriptions to a key's changes; subscribers are called outside every
//   lock of the store, so one may unsubscribe from inside its call.
//
// Values that belong to one program (its version, exit flags, times) are
// kept under programScopedKey(), which carries the program's bundle id.
//
// Durability: every write reaches its file before the store goes on (a
// file written whole, renamed into place), except in a storage batch: there
// the key/value storage's writes are kept in memory (reads see them) and
// reach the file together, in one write, when the batch ends; a batch is
// for a sequence whose interruption something else covers (the start,
// under its own marker). A write reaches the disk at once, or, while syncs
// are deferred (a program's start), together with the other deferred
// writes when the deferral ends.
//
// Threads: any thread. File work runs one operation at a time on the queue
// "com.brinmoor.kravik.persistenceQueue"; the synchronous calls wait for it
// and must not be made from its operations. The key/value cache and
// storage, and the subscriptions, are kept under locks of their own, not
// on queues: reads run side by side and every change is applied whole, in
// order, before the call returns (a reader-writer lock is that
// discipline), so a saver hears the real outcome of its write; subscribers
// are called outside every lock. A queue would hand each of a start's many
// small reads and writes to a worker and back. The serial queue
// "com.brinmoor.kravik.keyValueQueue" only answers the asynchronous fetches.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "kravik/krv_error.h"
#include "kravik/krv_serial_queue.h"
#include "kravik/quor_object.h"
#include "plist_value.h"

namespace orbion_platform {
class UserDefaults;
}

namespace kravik {

using KRVValue = orbion_platform::plist::Value;

enum KRVPersistenceType : int64_t {
  KRVPersistenceDefault = 0,
  KRVPersistenceSettings = 1,
  KRVPersistenceCrash = 2,
  KRVPersistenceKeyValue = 3,
  KRVPersistenceBlock = 4,
  KRVPersistenceAnalytics = 5,
  KRVPersistenceHotfix = 6,
  KRVPersistenceGray = 7,
};

inline constexpr const char* kKravikPersistenceSuccessNotification = "KravikPersistenceSuccessNotification";
inline constexpr const char* kKravikPersistenceFailNotification = "KravikPersistenceFailNotification";

class KRVDataManagerKVOProtocol {
 public:
  virtual ~KRVDataManagerKVOProtocol() = default;
  virtual void dataManagerNotifyValue(const std::optional<KRVValue>& value, const std::string& key) = 0;
};

// One key's subscribers.
struct KRVDataManagerKVOModel {
  std::string key;
  std::vector<std::shared_ptr<KRVDataManagerKVOProtocol>> subscribers;
  // "key:<key>\nSubscriber:\n" and one line per subscriber.
  std::string description() const;
};

class KRVDataManager {
 public:
  using Completion = std::function<void(const std::optional<KRVError>&)>;
  using FileCompletion = std::function<void(const std::string& fileName, bool success)>;
  using FetchCompletion = std::function<void(const std::optional<KRVValue>&, const std::optional<KRVError>&)>;
  // The bytes read (nothing when there is no such file) and whether they were.
  using FileFetchCompletion = std::function<void(const std::optional<KRVData>&, bool success)>;

  // A report file's bound, read and written: a larger file is refused (and
  // moved aside when the file is next written), a larger write refused.
  static constexpr size_t kMaxFileBytes = 64u << 20;

  static KRVDataManager& sharedManager();
  // A store over another Application Support folder and suite (tests).
  KRVDataManager(const std::string& applicationSupport, const std::string& storageSuite);
  ~KRVDataManager();
  KRVDataManager(const KRVDataManager&) = delete;
  KRVDataManager& operator=(const KRVDataManager&) = delete;

  // ---- key/value ----
  // The completion gets the real outcome, the storage write's included
  // (in a storage batch, which writes later: the outcome of keeping it).
  void saveValue(const std::optional<KRVValue>& value, const std::string& key, bool persistence,
                 const Completion& completion);
  void saveValue(const std::optional<KRVValue>& value, const std::string& key) { saveValue(value, key, false, {}); }
  void persistValue(const std::optional<KRVValue>& value, const std::string& key) {
    saveValue(value, key, true, {});
  }
  void batchSave(const std::vector<std::pair<std::string, std::optional<KRVValue>>>& entries, bool persistence,
                 const Completion& completion);
  // The text stored under `key` or, when none is, `make()`'s, stored at
  // once: also within a storage batch, since the text is handed out before
  // the batch would end (an id that reports carry), and a program ending
  // or crashing first would leave a text nobody stored. Made and stored
  // under the storage file's lock, so every program of the user that asks
  // gets the same text. A stored text longer than `max_bytes` is none of
  // ours (a damaged store): made again.
  std::string storedTextOrStore(const std::string& key, size_t max_bytes, const std::function<std::string()>& make);
  std::optional<KRVValue> fetchValueForKey(const std::string& key);
  // The same answer, given to `completion` on the queue
  // "com.brinmoor.kravik.keyValueQueue"; an empty key gets "invalid arguments".
  void fetchValueForKey(const std::string& key, FetchCompletion completion);
  // Does nothing (declared for callers of the batch form; values are fetched one by one).
  void batchFetch(const std::vector<std::string>& /*keys*/) {}
  std::string fetchStringForKey(const std::string& key);
  void clearKeyValueCache();
  void clearKeyValueStorage();
  std::optional<KRVValue::Dictionary> savedKeyValueStorage();
  static KRVError errorWithDescription(const std::optional<std::string>& text);
  // "<bundle id>/<key>": a value of this program alone.
  static std::string programScopedKey(const std::string& key);

  // ---- report files ----
  void persistData(const KRVData& data, int64_t type, bool notify, const FileCompletion& completion) {
    persistData(data, type, std::string(), notify, completion);
  }
  void persistObj(const KRVQuorObject& object, int64_t type, bool notify, const FileCompletion& completion) {
    persistObj(object, type, std::string(), notify, completion);
  }
  // Into the file `fileName` of the type's folder (empty: the type's own name).
  void persistData(const KRVData& data, int64_t type, const std::string& fileName, bool notify,
                   const FileCompletion& completion);
  void persistObj(const KRVQuorObject& object, int64_t type, const std::string& fileName, bool notify,
                  const FileCompletion& completion);
  // The bytes of the file whose name is stored under `key`.
  std::optional<KRVData> fetchDataWithKey(const std::string& key, int64_t type);
  // The object in the file whose name is stored under `key`; a file that
  // does not decode reads as nothing, and is moved aside when it is next
  // written.
  template <class T>
  std::optional<T> fetchObjWithKey(const std::string& key, int64_t type) {
    std::optional<KRVData> bytes = fetchDataWithKey(key, type);
    if (!bytes) return std::nullopt;
    T object;
    if (object.unarchive(std::move(*bytes))) return object;
    noteDamagedFileOfKey(key, type);
    return std::nullopt;
  }
  std::optional<KRVData> fetchObjFromFileWithFileName(const std::string& fileName, int64_t type);
  // The asynchronous forms: the file is read on the file queue, and
  // `completion` called there; no file name under the key (or no such
  // file) gives (nothing, false). `enableNotifications` is not used.
  void fetchDataWithKey(const std::string& key, int64_t type, bool enableNotifications,
                        FileFetchCompletion completion);
  template <class T>
  void fetchObjWithKey(const std::string& key, int64_t type, bool enableNotifications,
                       std::function<void(const std::optional<T>&, bool success)> completion) {
    fetchDataWithKey(key, type, enableNotifications,
                     [this, key, type, completion = std::move(completion)](const std::optional<KRVData>& bytes, bool) {
                       T object;
                       if (bytes && object.unarchive(KRVData(*bytes))) return completion(object, true);
                       if (bytes) noteDamagedFileOfKey(key, type);
                       completion(std::nullopt, false);
                     });
  }
  void fetchObjFromFileWithFileName(const std::string& fileName, int64_t type, bool enableNotifications,
                                    FileFetchCompletion completion);
  // Deletes the file named under `key`; the completion hears only of a failure.
  void deleteFileWithKey(const std::string& key, int64_t type, const std::function<void(bool)>& completion);
  // Deletes `fileName` of `type` only while it still holds `sent` (another
  // program may have written a newer report there meanwhile).
  bool deleteSentFile(const std::string& fileName, int64_t type, const KRVData& sent);
  void deleteFileAtPath(const std::string& path);
  std::optional<KRVData> dataAtPath(const std::string& path);
  std::string fileNameForPersitenceType(int64_t type);
  // The type's folder below the root ("" for types without one).
  static std::string folderNameOf(int64_t type);
  std::string folderPathForPersistenceType(int64_t type);
  const std::string& kravikRootFilePath() const { return root_; }
  std::optional<std::vector<std::string>> allFileURLWithPriority(int64_t type);
  std::optional<std::vector<std::string>> allCrashFileURL() { return allFileURLWithPriority(KRVPersistenceCrash); }
  std::optional<std::vector<std::string>> allFilesExceptCrash() {
    return allFileURLWithPriority(KRVPersistenceDefault);
  }
  std::string crashLogDirectoryPath() { return folderPathForPersistenceType(KRVPersistenceCrash); }
  void deleteAllFilesExceptCrash();
  void deleteAllCrashFiles();
  // A report file read as the store reads it, without the file queue (for
  // a caller under the store's lock): nothing when it is missing, or
  // refused (said in one line; it is moved aside at its next write).
  std::optional<KRVData> readReportFile(const std::string& path);
  // Notes a report file that was read but did not decode: its next write
  // moves it aside first.
  void noteUnreadable(const std::string& path);
  // Writes a report file whole as the store does (the caller holds the
  // store's lock), first moving aside what its reader refused or noted.
  bool writeReportFile(const std::string& path, const KRVData& bytes, bool flush = true);
  // Waits until the file queue has run everything queued so far.
  void waitUntilFileQueueIdle();
  // Opens a storage batch (see above; batches nest). Ending the last one
  // writes what it kept; a failed write is logged.
  void beginStorageBatch();
  void endStorageBatch();
  // Defers the disk syncs of the key/value storage and of report files;
  // ending the deferral brings what it left to the disk (on the file
  // queue: waitUntilFileQueueIdle waits for it).
  void setSyncDeferred(bool deferred);
  bool isSyncDeferred() const { return sync_deferred_.load(); }

  // The old-layout rule: a folder directly under Application Support that
  // belongs to an older layout of the store (never the current one).
  static bool isOldLayoutFolder(const std::string& name);
  void removeOldFolder();

  // ---- subscriptions ----
  bool addSubscriber(const std::shared_ptr<KRVDataManagerKVOProtocol>& subscriber, const std::string& key);
  bool removeSubscriber(const std::shared_ptr<KRVDataManagerKVOProtocol>& subscriber,
                        const std::optional<std::string>& key);
  void notifySubscribersForValue(const std::optional<KRVValue>& value, const std::string& key);
  bool isKeySubscriped(const std::string& key);
  // A copy of the key's record, or nothing.
  std::optional<KRVDataManagerKVOModel> kvoModelForKey(const std::string& key);
  bool isSubscriberExistForKey(const std::shared_ptr<KRVDataManagerKVOProtocol>& subscriber, const std::string& key);

 private:
  std::optional<KRVError> storeOne(const std::string& key, const std::optional<KRVValue>& value, bool persistence);
  // The key/value storage, opened on first use (under storage_mutex_);
  // nullptr without a home folder. `reason` hears why.
  orbion_platform::UserDefaults* storageLocked(std::string* reason = nullptr);
  bool insideRoot(const std::string& path) const;
  void ensureFolders();
  void noteDamagedFileOfKey(const std::string& key, int64_t type);

  const std::string application_support_;
  const std::string root_;
  const std::string suite_;
  std::shared_mutex cache_mutex_;
  std::map<std::string, KRVValue> cache_;
  std::mutex storage_mutex_;
  std::unique_ptr<orbion_platform::UserDefaults> storage_;
  // The storage batch: how many are open, and what they kept (nothing for
  // a removed key), under storage_mutex_.
  int batch_depth_ = 0;
  std::map<std::string, std::optional<KRVValue>> batched_;
  std::mutex kvo_mutex_;
  std::vector<KRVDataManagerKVOModel> kvo_models_;
  std::once_flag old_layout_once_, root_logged_once_;
  std::atomic<bool> sync_deferred_{false};
  // Report files written while syncs were deferred (only the file queue
  // touches it).
  std::vector<std::string> unsynced_files_;
  std::mutex unreadable_mutex_;
  std::set<std::string> unreadable_;
  KRVSerialQueue file_queue_{"com.brinmoor.kravik.persistenceQueue"};
  KRVSerialQueue key_value_queue_{"com.brinmoor.kravik.keyValueQueue"};
};

}  // namespace kravik
