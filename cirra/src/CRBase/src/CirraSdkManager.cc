/*
 * Owns the current SDK object and stands between it and the program. initializeSDK replaces the
 * object and routes log records to it, and network type changes go to whichever object is current.
 * Callers get a shared pointer copied under mutex_, so an object replaced meanwhile stays alive
 * until they drop it.
 */
#include "CirraSdkManager.h"

#include "CRConfiguration.h"
#include "CRKeptList.h"
#include "CRLog.h"
#include "plist_io.h"

namespace {

// True while this thread forwards a record into the SDK.
thread_local bool forwarding = false;

}  // namespace

CirraSdkManager& CirraSdkManager::sharedInstance() {
  // Kept for the process; held by a shared pointer so that the network
  // check can hold it weakly.
  static std::shared_ptr<CirraSdkManager>* manager = [] {
    auto* m = new std::shared_ptr<CirraSdkManager>(std::make_shared<CirraSdkManager>());
    // Added before the monitor starts, so that its first report already finds this delegate.
    CRNetworkCheck::sharedInstance().addDelegate(*m);
    CRNetworkCheck::sharedInstance().startMonitor();
    return m;
  }();
  return **manager;
}

CirraSdkManager::CirraSdkManager() : _envType(EnvTypeOfConfigFile(CRConfiguration::SdkConfigPath())) {}

// Only the exact text "PRE" under setting and region gives 0. An unreadable file, a missing key or
// "pre" gives 1.
int32_t CirraSdkManager::EnvTypeOfConfigFile(const std::string& path) {
  const auto read = CRKeptList::read(path, CRConfiguration::kMaxSdkConfigBytes, "the SDK configuration",
                                     orbion_platform::KeptLinks::kFollowed);
  const std::optional<orbion_platform::plist::Value>& root = read.value;
  if (!root || !root->AsDictionary()) return 1;
  const auto* setting = root->Find("setting");
  if (setting == nullptr) return 1;
  const auto* region = setting->Find("region");
  return region != nullptr && region->AsString() && *region->AsString() == "PRE" ? 0 : 1;
}

int32_t CirraSdkManager::SdkLogLevel(int64_t crlog_level) {
  // Indexed by the program's level: 1 gives 32, 5 gives 16, and a level outside the table gives 0.
  static constexpr int32_t kLevels[] = {1, 32, 2, 4, 8, 16};
  return crlog_level >= 0 && crlog_level <= 5 ? kLevels[crlog_level] : 0;
}

void CirraSdkManager::initializeSDK(std::shared_ptr<CGInitResultListener> listener) {
  initializeSDK(std::move(listener), std::nullopt, std::nullopt, false);
}

void CirraSdkManager::initializeSDK(std::shared_ptr<CGInitResultListener> listener,
                                    const std::optional<std::string>& userId, const std::optional<std::string>& openId,
                                    bool useContoller) {
  // One SDK object per process: the old one ends before the new one begins.
  uninitializeSDK();
  auto sdk = CirraSDKInterface::initWithListener(std::move(listener), _envType, userId, openId);
  // Type changes reported while there was no object were dropped, so the current type is passed on
  // here.
  sdk->setNetworkInterfaceType(CRNetworkCheck::sharedInstance().interfaceType());
  sdk->enableBuiltinGamepadManager(useContoller);
  {
    // Stored only after its setup, so other threads don't get a half-configured object from
    // sdkInstance.
    std::lock_guard lock(mutex_);
    _sdk = sdk;
  }
  // The handler stays set after uninitializeSDK; ForwardLog then finds no object and drops the
  // record.
  CRLog::sharedInstance().setLogHandler(
      [this](int32_t level, const std::string& message) { ForwardLog(level, message); });
}

void CirraSdkManager::ForwardLog(int32_t level, const std::string& message) {
  if (forwarding) return;  // a record logged by the forwarding itself
  // The flag is per thread, so records from other threads are still forwarded meanwhile.
  forwarding = true;
  if (auto sdk = sdkInstance()) sdk->reportLog(SdkLogLevel(level), "", "", 0, message);
  forwarding = false;
}

std::shared_ptr<CirraSDKInterface> CirraSdkManager::sdkInstance() const {
  std::lock_guard lock(mutex_);
  return _sdk;
}

void CirraSdkManager::uninitializeSDK() {
  std::shared_ptr<CirraSDKInterface> sdk;
  {
    std::lock_guard lock(mutex_);
    // Only the pointer is taken under the lock. uninit runs after its release, since a record
    // logged during it needs mutex_ in ForwardLog. A second call finds no object and does nothing.
    sdk = std::move(_sdk);
    _sdk.reset();
  }
  // Released here, or by the last caller still holding it.
  if (sdk) sdk->uninit();
}

void CirraSdkManager::interfaceTypeDidChange(int64_t type) {
  if (auto sdk = sdkInstance()) sdk->setNetworkInterfaceType(type);
}

std::optional<std::string> CirraSdkManager::userId() const {
  std::lock_guard lock(mutex_);
  return _userId;
}

void CirraSdkManager::setUserId(const std::optional<std::string>& userId) {
  std::lock_guard lock(mutex_);
  _userId = userId;
}

std::string CirraSdkManager::sdkVersion() const { return CirraSDKInterface::bundleVersion(); }
