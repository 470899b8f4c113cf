#include "kravik/krv_crash_manager.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>

#include "kravik/kravik.h"
#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_crash_scene.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_environment_info.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_host.h"
#include "kravik/krv_logic_manager.h"
#include "kravik/krv_sdk_manager.h"
#include "kravik/krv_sdk_rules.h"
#include "kravik/krv_worker_pool.h"
#include "krv_standard_defaults.h"

namespace kravik {

namespace {

constexpr const char* kUserIdKey = "com.brinmoor.kravik.userid";
constexpr const char* kSessionIdKey = "com.brinmoor.kravik.sessionid";

// The user values of a stored dictionary that are texts, by key.
std::vector<std::pair<std::string, std::string>> TextEntries(const std::optional<KRVValue>& value) {
  std::vector<std::pair<std::string, std::string>> out;
  if (const KRVValue::Dictionary* entries = value ? value->AsDictionary() : nullptr) {
    for (const auto& [key, entry] : *entries) {
      if (const std::string* text = entry.AsString()) out.emplace_back(key, *text);
    }
  }
  return out;
}

// Copies the stored values the crash-time context keeps (user, session,
// tag, user values), so a crash carries them as they were at its moment,
// and follows their changes. A change's call comes on the saver's thread,
// after the store applied it, and may come late: after a later change's
// call, or while the start reads the values. So every copy is of what is
// stored when it is made, made under one lock, and the start reads again
// when it heard of a change between its reads and its copy: the context
// always ends with the value stored last, never an older one.
class ContextFollower final : public KRVDataManagerKVOProtocol {
 public:
  static constexpr const char* kKeys[] = {kUserIdKey, kSessionIdKey, kKRVTagKey, kKRVUserKVKey};

  void dataManagerNotifyValue(const std::optional<KRVValue>&, const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++changes_;
    copy(key, KRVDataManager::sharedManager().fetchValueForKey(key));
  }

  // The start's copy, once subscribed. `afterRead` runs between the reads
  // and the copy (tests).
  void copyAll(const std::function<void()>& afterRead) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen = changes_;
    }
    std::vector<std::optional<KRVValue>> values = readAll();
    if (afterRead) afterRead();
    std::lock_guard<std::mutex> lock(mutex_);
    if (changes_ != seen) values = readAll();
    for (size_t i = 0; i < std::size(kKeys); ++i) copy(kKeys[i], values[i]);
  }

 private:
  static std::vector<std::optional<KRVValue>> readAll() {
    std::vector<std::optional<KRVValue>> values;
    for (const char* key : kKeys) values.push_back(KRVDataManager::sharedManager().fetchValueForKey(key));
    return values;
  }

  static void copy(const std::string& key, const std::optional<KRVValue>& value) {
    const std::string* text = value ? value->AsString() : nullptr;
    if (key == kUserIdKey) KRVCrashContext::setUserId(text ? *text : std::string());
    if (key == kSessionIdKey) KRVCrashContext::setSessionId(text ? *text : std::string());
    if (key == kKRVTagKey) {
      const int64_t* tag = value ? value->AsInteger() : nullptr;
      if (tag != nullptr) KRVCrashContext::setTag(static_cast<uint64_t>(*tag));
    }
    if (key == kKRVUserKVKey) KRVCrashContext::setUserValues(TextEntries(value));
  }

  std::mutex mutex_;
  uint64_t changes_ = 0;
};

std::function<void()>& ContextReadHook() {
  static std::function<void()> hook;
  return hook;
}

// The type code of a reported exception's category.
std::string TypeOfCategory(uint64_t category) {
  if (category == KRVCrashUserException::kCategoryAll) return "100";
  switch (category) {
    case 4: return "104";
    case 5: return "107";
    case 6: return "106";
    default: return "102";
  }
}

std::string CurrentThreadName() {
  char name[64] = {0};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return std::string();
  return name;
}

}  // namespace

KRVCrashManager& KRVCrashManager::sharedManager() {
  // Never destroyed: its threads and queued jobs may reach it until the end.
  static KRVCrashManager* manager = [] {
    auto* made = new KRVCrashManager;
    made->symbolication_.store(KRVSDKManager::sharedManager()->config().symbolicateInProcessEnable);
    // Its waiting threads stop waiting when the process ends, so they do
    // not start work while the program's objects are being destroyed.
    std::atexit([] { KRVCrashManager::sharedManager().endWaits(); });
    return made;
  }();
  return *manager;
}

std::string KRVCrashManager::moduleName() const { return kKRVCrashModule; }

bool KRVCrashManager::enableModule() {
  if (!isEnabled()) {
    KRVDebugPrint("[Kravik][Info] enable module");
    setJobFinished(false);
    // Enabled first: the protect timer's first tick comes at once, on its
    // own thread, and a tick that finds the module off stops the timer.
    setEnable(true);
    startManager();
    setJobFinished(true);
  }
  return true;
}

bool KRVCrashManager::disableModule() {
  if (isEnabled()) {
    stopManager();
    setEnable(false);
  }
  return true;
}

void KRVCrashManager::startManager() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (installed_.load()) return;
  KRVDebugPrint("[Kravik][Info] start manager");
  // Once per process: a start after a stop leaves the handlers removed.
  if (started_once_) return;
  started_once_ = true;
  KRVSDKConfig config = KRVSDKManager::sharedManager()->config();
  symbolication_.store(config.symbolicateInProcessEnable);
  setExcludeModuleFilter(config.excludeModuleFilter.value_or(std::vector<std::string>()));
  wireCrashContext();
  KRVCrashUserExceptionHandler::sharedHandler().setReporter(
      [](const KRVCrashUserException& exception, KRVCrashUserExceptionHandler::Stored stored) {
        KRVCrashManager::sharedManager().sendCrashReport(exceptionUploadOf(exception), std::move(stored));
      });
  if (!KRVCrashReporter::sharedReporter().enableCrashReporter()) {
    KRVPrint("[Kravik][Error] the crash handlers could not all be installed");
  }
  sendPendingCrashReport();
  startProtectTimer();
  registerObservers();
  installed_.store(true);
}

void KRVCrashManager::stopManager() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!installed_.load()) return;
  KRVCrashReporter::sharedReporter().disableCrashReporter();
  unregisterObservers();
  installed_.store(false);
}

void KRVCrashManager::setExcludeModuleFilter(const std::vector<std::string>& filter) {
  KRVCrashReporter::sharedReporter().setCallStackSymbolExcludeFilter(filter);
}

void KRVCrashManager::wireCrashContext() {
  KRVDataManager& store = KRVDataManager::sharedManager();
  KRVBundle& bundle = KRVBundle::currentBundle();
  // Followed first, then read: a value set meanwhile is not missed.
  static const std::shared_ptr<ContextFollower> follower = std::make_shared<ContextFollower>();
  for (const char* key : ContextFollower::kKeys) store.addSubscriber(follower, key);
  follower->copyAll(ContextReadHook());
  KRVCrashContext::setDeviceId(KRVDevice::currentDevice().deviceIdentifier());
  KRVCrashContext::setAppKey(store.fetchStringForKey("com.brinmoor.kravik.appid"));
  KRVCrashContext::setBundleIdentifier(bundle.bundleIdentifier());
  KRVCrashContext::setProcessName(bundle.processName());
  KRVCrashContext::setAppVersion(bundle.fullBundleVersion());
  KRVCrashContext::setSdkVersion(KRVSDKManager::userFriendlyVersion());
  KRVCrashContext::setComponents(KRVStoredComponentInfos());
  KRVCrashContext::setSdkStartTime(std::atoll(store.fetchStringForKey("com.brinmoor.kravik.sdkstarttime").c_str()));
  // The environment module keeps its later changes there itself.
  KRVCrashContext::setLastLifecycleEvent(KRVEnvironmentInfo::sharedInfo()->lastEvent());
  KRVCrashContext::setNetworkAPN(KRVEnvironmentInfo::sharedInfo()->networkAPN());
  KRVCrashContext::setSymbolicationOnDevice(symbolication_.load());
}

void KRVCrashManager::setContextReadHook(std::function<void()> hook) { ContextReadHook() = std::move(hook); }

void KRVCrashManager::sendPendingCrashReport() {
  const auto delay = std::chrono::milliseconds(pending_delay_ms_.load());
  KRVWorkerPool::shared().after(delay, [this] {
    {
      std::lock_guard<std::mutex> lock(timer_mutex_);
      if (exiting_) return;
    }
    // Records a crash's helper could not turn into reports come first.
    KRVProcessPendingCrashRecords(KRVDataManager::sharedManager(), KRVCrashCapture::recordFolder());
    announceLastCrash();
    sendCrashReport(std::nullopt);
  });
}

void KRVCrashManager::announceLastCrash() {
  KRVDataManager& store = KRVDataManager::sharedManager();
  const std::string key = KRVDataManager::programScopedKey(kKRVLastCrashExceptionKey);
  std::optional<KRVValue> last = store.fetchValueForKey(key);
  if (!last || !last->AsDictionary()) return;
  store.persistValue(std::nullopt, key);  // once, even if the delegate itself crashes
  const KRVValue::Dictionary& fields = *last->AsDictionary();
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = fields.find(name);
    if (it == fields.end() || !it->second.AsString()) return std::nullopt;
    return *it->second.AsString();
  };
  KRVException exception;
  exception.name = text("name").value_or(std::string());
  exception.reason = text("reason");
  if (KravikDelegate* delegate = KRVSDKManager::sharedManager()->config().delegate) {
    delegate->attachmentForException(&exception);
  }
  KRVCrashedNotice notice;
  notice.name = exception.name;
  notice.reason = exception.reason;
  auto time = fields.find("time");
  if (time != fields.end() && time->second.AsInteger()) notice.crashTimeMs = *time->second.AsInteger();
  KRVNotificationCenter::defaultCenter().post(kKravikCrashedNotification, &notice);
}

void KRVCrashManager::sendCrashReport(std::optional<KRVExceptionUpload> record, std::function<void(bool)> stored) {
  const bool crashed = record.has_value();
  std::shared_ptr<KRVCrashLogic> job = KRVCrashLogic::initWithExceptionModel(std::move(record));
  job->setIsCrashed(crashed);
  if (stored) job->setPersistCompletion(stored);
  if (!KRVLogicManager::sharedManager().addLogic(job) && stored) stored(false);
}

std::shared_ptr<KRVCrashLogic> KRVCrashManager::willSendCrashReport(const KRVExceptionUpload& record,
                                                                    std::function<void(bool)> stored) {
  KRVDebugPrint("[Kravik][Debug] -- willSendCrashReport --");
  return sendLiveCrashReport(record, std::move(stored));
}

std::shared_ptr<KRVCrashLogic> KRVCrashManager::sendLiveCrashReport(const KRVExceptionUpload& record,
                                                                    std::function<void(bool)> stored) {
  KRVDebugPrint("[Kravik][Info] Persist and send the crash report");
  std::shared_ptr<KRVCrashLogic> job = KRVCrashLogic::initWithExceptionModel(record);
  job->setIsCrashed(true);
  if (stored) job->setPersistCompletion(std::move(stored));
  KRVLogicManager::sharedManager().executeEmergencyLogic(job);
  return job;
}

KRVExceptionUpload KRVCrashManager::exceptionUploadOf(const KRVCrashUserException& exception) {
  KRVExceptionUpload up;
  up.crashTime = static_cast<int64_t>(exception.occurTime);
  up.type = TypeOfCategory(exception.category);
  KRVPrint("quor type: " + up.type);
  up.expName = exception.name;
  up.expMessage = exception.reason;
  up.expuid = KRVHelper::generateUUID();
  up.callStack = exception.callStack();
  up.crashThread = CurrentThreadName();
  up.libInfos = std::vector<KRVAppInfo>();
  up.expAddr = std::string();
  up.allStacks = KRVStringMap();
  if (exception.extraInfo) up.userMap = KRVStringMap(exception.extraInfo->begin(), exception.extraInfo->end());
  return up;
}

bool KRVCrashManager::didCrashed() const { return did_crashed_.load() || KRVCrashCapture::hasCrashIncident(); }

void KRVCrashManager::protectHandler(bool fromTimer) {
  if (!isEnabled() || didCrashed()) {
    if (fromTimer) {
      std::lock_guard<std::mutex> lock(timer_mutex_);
      timer_running_ = false;
      timer_changed_.notify_all();
    }
    return;
  }
  if (fromTimer && checker_count_.fetch_add(1) + 1 >= kProtectTicks) {
    KRVDebugPrint("[Kravik][Debug] checking handler ...checkerCount >= 100 suspend\n\n\n\n\n");
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer_running_ = false;
    timer_changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(check_mutex_);
  KRVCrashReporter::sharedReporter().detectiveCrashReporterRunning();
}

void KRVCrashManager::startProtectTimer() {
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer_running_ = true;
  }
  // The first tick at once, the next ones a period after the one before
  // it was due.
  protectTick(std::chrono::steady_clock::now());
}

void KRVCrashManager::protectTick(std::chrono::steady_clock::time_point due) {
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  KRVWorkerPool::shared().after(std::max(wait, std::chrono::milliseconds(0)), [this, due] {
    {
      std::lock_guard<std::mutex> lock(timer_mutex_);
      if (!timer_running_) return;
    }
    protectHandler(true);
    std::lock_guard<std::mutex> lock(timer_mutex_);
    if (timer_running_) protectTick(due + std::chrono::milliseconds(protect_period_ms_.load()));
  });
}

void KRVCrashManager::endWaits() {
  std::lock_guard<std::mutex> lock(timer_mutex_);
  exiting_ = true;
  timer_running_ = false;
  timer_changed_.notify_all();
}

void KRVCrashManager::waitForProtectTimer() {
  std::unique_lock<std::mutex> lock(timer_mutex_);
  timer_changed_.wait(lock, [this] { return !timer_running_; });
}

void KRVCrashManager::receivedEventNotification(int64_t lastEvent) {
  if (lastEvent == 1 || lastEvent == 2) protectHandler(false);
}

void KRVCrashManager::registerObservers() {
  if (observer_registered_) return;
  observer_registered_ = true;
  observer_token_ = KRVNotificationCenter::defaultCenter().addObserver(
      kApplicationLifecycleChangedNotification, [](const std::string&, const void*) {
        KRVCrashManager::sharedManager().receivedEventNotification(KRVEnvironmentInfo::sharedInfo()->lastEvent());
      });
}

void KRVCrashManager::unregisterObservers() {
  if (!observer_registered_) return;
  KRVNotificationCenter::defaultCenter().removeObserver(observer_token_);
  observer_registered_ = false;
}

}  // namespace kravik
