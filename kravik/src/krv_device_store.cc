// The facts of KRVDevice, KRVHelper and KRVBundle that live in the store.
#include "kravik/krv_console_store.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"

namespace kravik {

namespace {
constexpr const char* kDeviceIdKey = "com.brinmoor.kravik.deviceid";
constexpr const char* kFirstInstallationKey = "com.brinmoor.kravik.firstInstallation";
constexpr const char* kVdidKey = "com.brinmoor.kravik.vdid";
constexpr const char* kTimeDeltaKey = "com.brinmoor.kravik.timedelta";
// The ids the reporter makes are a UUID's text or the vendor id: a stored
// text past this is no id (a damaged store), and every report would carry it.
constexpr size_t kMaxDeviceIdBytes = 128;
}  // namespace

int64_t KRVHelper::fixedTimestamp(int64_t timestamp) {
  std::optional<KRVValue> delta = KRVDataManager::sharedManager().fetchValueForKey(kTimeDeltaKey);
  const int64_t* number = delta ? delta->AsInteger() : nullptr;
  return fixedTimestampWith(timestamp, number ? std::optional<int64_t>(*number) : std::nullopt);
}

std::string KRVDevice::deviceIdentifier() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!deviceIdentifier_.empty()) return deviceIdentifier_;
  KRVDataManager& store = KRVDataManager::sharedManager();
  // One given for this start only (the configuration's) comes first.
  const std::optional<KRVValue> stored = store.fetchValueForKey(kDeviceIdKey);
  std::string id = stored && stored->AsString() ? *stored->AsString() : std::string();
  // A stored value the reporter never makes (too long, empty, not text: a
  // damaged store) is no id: said, and made again.
  if (stored && (id.empty() || id.size() > kMaxDeviceIdBytes)) {
    const std::string what = !stored->AsString() ? "not text"
                             : id.empty()        ? "empty"
                                                 : std::to_string(id.size()) + " bytes";
    KRVPrint("[Kravik][Error] the stored device id (" + what + ") is none: made again");
    id.clear();
  }
  if (id.empty()) {
    bool made = false;
    id = store.storedTextOrStore(kDeviceIdKey, kMaxDeviceIdBytes, [&made] {
      made = true;
      return generateDeviceID();
    });
    if (made) store.saveValue(KRVValue(true), kFirstInstallationKey);
  }
  deviceIdentifier_ = id;
  return deviceIdentifier_;
}

std::string KRVDevice::vDID() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!vDIDRead_) {
    vDID_ = KRVDataManager::sharedManager().fetchStringForKey(kVdidKey);
    vDIDRead_ = true;
  }
  return vDID_;
}

void KRVDevice::setVDID(const std::string& vdid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    vDID_ = vdid;
    vDIDRead_ = true;
  }
  if (!vdid.empty()) KRVDataManager::sharedManager().persistValue(KRVValue(vdid), kVdidKey);
}

bool KRVBundle::isVersionChanged() {
  std::string current = customizedVersion().empty() ? fullBundleVersion() : customizedVersion();
  KRVDataManager& store = KRVDataManager::sharedManager();
  // Each program keeps its own version: the three programs of the system
  // share one store but have versions of their own.
  std::string key = KRVDataManager::programScopedKey(kKRVAppVersionKey);
  bool changed = store.fetchStringForKey(key) != current;
  if (changed) store.persistValue(KRVValue(current), key);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!versionAnswered_) {
    versionAnswered_ = true;
    versionChangedAtStart_ = changed;
  }
  return changed;
}

bool KRVBundle::versionChangedAtStart() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (versionAnswered_) return versionChangedAtStart_;
  }
  isVersionChanged();
  std::lock_guard<std::mutex> lock(mutex_);
  return versionChangedAtStart_;
}

}  // namespace kravik
