/*
 * Measures the program's foreground periods and turns its cold and hot starts into summaries for
 * upload. Lifecycle events come through the notification center; receivedEvent applies them to the
 * shared state, and a hot start closes the old period, opens a new one and hands a snapshot to the
 * record queue. There a summary is made and wrapped in a KRVAnalyticsLogic job, which joins it to
 * the unsent ones and decides whether to upload. The times, the state and the last closed period
 * are shared under mutex_; the times are also stored for a later run, and the period is copied to
 * the crash context. enableModule has to read the last run's times before it writes its own.
 */
#include "kravik/krv_analytics_manager.h"

#include <chrono>

#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_environment_info.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_host.h"
#include "kravik/krv_logic_manager.h"
#include "kravik/krv_sdk_manager.h"
#include "kravik/krv_sdk_rules.h"
#include "krv_standard_defaults.h"

namespace kravik {

namespace {

// These keys are used as they stand, while the three times, the crashed flag and the pending
// summaries go through programScopedKey and so belong to one program.
constexpr const char* kSessionIdKey = "com.brinmoor.kravik.sessionid";
constexpr const char* kTimeDeltaKey = "com.brinmoor.kravik.timedelta";
constexpr const char* kGatewayKey = "com.brinmoor.kravik.gateway";
constexpr const char* kEventRecordCountKey = "com.brinmoor.kravik.eventRecordCount";
constexpr const char* kEventTimeIntervalKey = "com.brinmoor.kravik.eventTimeInterval";

// Reads two clocks: the wall clock gives the times that are stored and reported, the steady one
// gives lengths that do not jump when the system's time is changed.
KRVMoment SystemNow() {
  KRVMoment moment;
  moment.wallMs = KRVHelper::currentTimeStamp();
  moment.steadyMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
  return moment;
}

// An absent value and one that is no number both read as 0, which the callers therefore take as
// "none". A real number loses its fraction: 12.9 gives 12.
int64_t StoredInteger(const std::string& key) {
  std::optional<KRVValue> value = KRVDataManager::sharedManager().fetchValueForKey(key);
  if (!value) return 0;
  if (const int64_t* integer = value->AsInteger()) return *integer;
  if (const double* real = value->AsReal()) return static_cast<int64_t>(*real);
  return 0;
}

bool StoredFlag(const std::string& key) {
  std::optional<KRVValue> value = KRVDataManager::sharedManager().fetchValueForKey(key);
  if (!value) return false;
  if (const bool* flag = value->AsBoolean()) return *flag;
  if (const int64_t* integer = value->AsInteger()) return *integer != 0;
  return false;
}

// The stored strategy's switch for user information; nothing without one.
std::optional<bool> StoredEnableUserInfo() {
  // A missing entry, one that is not data and one that cannot be unarchived all end as nullopt.
  // That is kept apart from a stored false, since KRVShouldSummarize is given the difference.
  std::optional<KRVValue> stored = KRVDataManager::sharedManager().fetchValueForKey(kKRVStrategyStoreKey);
  KRVQsvStrategy strategy;
  if (!stored || !stored->AsData() || !strategy.unarchive(*stored->AsData())) return std::nullopt;
  return strategy.enableUserInfo;
}

// A bundle id as part of a file name.
std::string FileNamePart(const std::string& text) {
  // Goes byte by byte: "org/my app" becomes "org_my_app", so a slash cannot turn part of the id
  // into a directory. A letter of two UTF-8 bytes becomes two underscores.
  std::string out;
  for (char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out;
}

}  // namespace

std::string KRVAnalyticsPendingKey() { return KRVDataManager::programScopedKey(kKRVUserInfoFileKey); }

// Relies on the scoped key of an empty name ending in "/", which is cut before the rest is made
// fit for a file name. A scope of "org.demo/" thus adds "-org.demo" to the analytics file's name.
std::string KRVAnalyticsPendingFileName() {
  std::string scoped = KRVDataManager::programScopedKey("");
  scoped.pop_back();  // the "/" before the empty key
  return KRVDataManager::sharedManager().fileNameForPersitenceType(KRVPersistenceAnalytics) + "-" +
         FileNamePart(scoped);
}

// ---- the job ----

int64_t KRVAnalyticsLogic::persistType() const { return KRVPersistenceAnalytics; }

KRVStringMap KRVAnalyticsLogic::packageValueMap() {
  KRVDevice& device = KRVDevice::currentDevice();
  KRVBundle& bundle = KRVBundle::currentBundle();
  std::vector<std::pair<std::string, std::string>> components;
  if (orbion_platform::UserDefaults* defaults = KRVStandardUserDefaults()) {
    if (auto infos = defaults->DictionaryForKey("KravikSDKInfos")) {
      for (const auto& [identifier, version] : *infos) {
        // A version that is not text is passed on as empty, so that its component is still listed.
        components.emplace_back(identifier, version.AsString() ? *version.AsString() : std::string());
      }
    }
  }
  return {{"A2", KRVDevice::totalDiskSpace()},
          {"A1", KRVDevice::totalMemeory()},
          {"A5", device.cpuArch()},
          {"A13", device.isJailbroken() ? "true" : "false"},
          {"A24", device.fullSystemVersion()},
          {"A23", bundle.fullBundleVersion()},
          {"F01", KRVHelper::isTheAppStoreEnvironment() ? "1" : "0"},
          {"C04_SDK_INFO", KRVHelper::componentInfos(components)},
          {"productIdentify", bundle.ciUUID()}};
}

// Starts from the unsent summaries in the store, or from a new package of type 1. The list is set
// on return even when nothing was stored, and quorModel needs that, because it appends to the list
// without a check.
KRVUserInfoPackage KRVAnalyticsLogic::userInfoPackage() {
  std::optional<KRVUserInfoPackage> stored =
      KRVDataManager::sharedManager().fetchObjWithKey<KRVUserInfoPackage>(KRVAnalyticsPendingKey(),
                                                                           KRVPersistenceAnalytics);
  KRVUserInfoPackage package;
  if (stored) {
    package = std::move(*stored);
  } else {
    package.type = 1;
  }
  std::vector<KRVSummaryInfo> list = package.list.value_or(std::vector<KRVSummaryInfo>());
  size_t count = list.size();
  size_t dropped = 0;
  // Trims what was stored before quorModel appends this job's own summary, so the new one cannot
  // be among the dropped. By the ranges printed below, the cut is at the front, where the oldest
  // are.
  list = KRVTrimPendingSummaries(std::move(list), &dropped);
  if (dropped > 0) {
    std::string n = std::to_string(count), cut = std::to_string(dropped), max = std::to_string(kKRVMaxPendingSummaries);
    KRVDebugPrint("[Kravik][Debug] Summary infos count : " + n + " is " + cut + " more than max : " + max +
                  "\nstart delete");
    KRVDebugPrint("[Kravik][Debug] Ignore Range : {0, " + cut + "} \n Reportering Range : {" + cut + ", " + max +
                  "}\n");
  }
  package.list = std::move(list);
  return package;
}

// Builds the package on the first call and returns that same object afterwards, so the upload
// decision and later users of the model see one content. Summaries stored after the first call are
// not in it. A job without a summary keeps the stored package's type.
std::shared_ptr<const KRVQuorObject> KRVAnalyticsLogic::quorModel() const {
  std::call_once(built_, [this] {
    auto package = std::make_shared<KRVUserInfoPackage>(userInfoPackage());
    if (summary_) {
      package->list->push_back(*summary_);
      package->type = summary_->startType;
    }
    package->deviceId = KRVDevice::currentDevice().deviceIdentifier();
    package->proceName = KRVBundle::currentBundle().processName();
    package->valueMap = packageValueMap();
    model_ = std::move(package);
  });
  return model_;
}

// Asking builds the model if that has not happened yet, so the count includes this job's summary:
// 4 stored and 1 new give 5. The two limits read as 0 when the store has none. The outcome itself
// is left to KRVDecideAnalyticsUpload; this method gathers its input and logs the two outcomes
// that depend on a limit.
bool KRVAnalyticsLogic::shouldUpload() const {
  auto model = std::static_pointer_cast<const KRVUserInfoPackage>(quorModel());
  KRVUploadDecisionInput input;
  input.hasSummary = summary_.has_value();
  input.coldStart = summary_ && summary_->startType == 1;
  input.packageCount = model && model->list ? model->list->size() : 0;
  input.eventRecordCount = StoredInteger(kEventRecordCountKey);
  input.eventTimeInterval = StoredInteger(kEventTimeIntervalKey);
  input.msSinceLaunch = KRVAnalyticsManager::sharedManager().msSinceLaunch();
  KRVUploadDecision decision = KRVDecideAnalyticsUpload(input);
  if (decision == KRVUploadDecision::kEnoughRecords) {
    KRVDebugPrint("[Kravik][Debug] perform Upload >= " + std::to_string(input.eventRecordCount) + " records");
  } else if (decision == KRVUploadDecision::kIntervalPassed) {
    KRVDebugPrint("[Kravik][Debug] perform Upload > " + std::to_string(input.eventTimeInterval) + " seconds");
  }
  return KRVUploads(decision);
}

void KRVAnalyticsLogic::persistentSuccessed(bool success) {
  if (!success) KRVPrint("[Kravik][Error] Persistent analytics data failed");
}

void KRVAnalyticsLogic::reportSuccessed(bool success) {
  if (!success) {
    KRVPrint("[Kravik][Error] Report analytics data failed");
  } else {
    KRVDebugPrint("[Kravik][Info] Report analytics data successed");
  }
}

// ---- the manager ----

KRVAnalyticsManager& KRVAnalyticsManager::sharedManager() {
  // Kept for the process: observers and queued summaries reach it until the end.
  static KRVAnalyticsManager* manager = new KRVAnalyticsManager;
  return *manager;
}

void KRVAnalyticsManager::setClock(Clock clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = std::move(clock);
}

KRVMoment KRVAnalyticsManager::now() {
  Clock clock;
  {
    // The clock is copied under the lock and called outside it, so a clock that itself calls the
    // manager does not block on mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    clock = clock_;
  }
  return clock ? clock() : SystemNow();
}

// Setters and readers of the three times: a non-zero time is also stored
// under the program's own key (the inactive time also when it becomes 0);
// a zero one is read back from there.

void KRVAnalyticsManager::setTime(KRVMoment& slot, const KRVMoment& moment, const char* key, const char* name,
                                  bool storeZero) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot = moment;
  }
  if (moment.wallMs != 0 || storeZero) {
    KRVDataManager::sharedManager().persistValue(KRVValue(static_cast<long long>(moment.wallMs)),
                                                 KRVDataManager::programScopedKey(key));
  }
  KRVDebugPrint(std::string("[Kravik][Debug] \nKRVAnalyticsManager | ") + name + " changed to :" +
                std::to_string(moment.wallMs) + "\n");
}

void KRVAnalyticsManager::setLaunch(const KRVMoment& moment) {
  setTime(launch_, moment, kKRVLaunchTimeKey, "LaunchTime", false);
}

void KRVAnalyticsManager::setActive(const KRVMoment& moment) {
  setTime(active_, moment, kKRVActiveTimeKey, "ActiveTime", false);
  // A new period has no end yet. This wipes the inactive time of the period before, so whoever
  // needs that one has to close it first, as the hot start does.
  setInActive(KRVMoment());
}

void KRVAnalyticsManager::setInActive(const KRVMoment& moment) {
  // Stored also as 0, so that a time left by an earlier run is not read back.
  setTime(inactive_, moment, kKRVInActiveTimeKey, "InActiveTime", true);
}

namespace {
// Returns the time in memory, or loads the stored one when memory has 0. Just the wall time is
// filled in, since a steady reading from an earlier run could not be compared with this run's
// clock.
int64_t ReadOrLoad(std::mutex& mutex, KRVMoment& moment, const char* key) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (moment.wallMs != 0) return moment.wallMs;
  }
  int64_t stored = StoredInteger(KRVDataManager::programScopedKey(key));
  std::lock_guard<std::mutex> lock(mutex);
  // Checked again because the store was read without the lock: if the stored time is 500 and
  // another thread has set 900 meanwhile, 900 stays and is returned.
  if (moment.wallMs == 0) moment.wallMs = stored;
  return moment.wallMs;
}
}  // namespace

int64_t KRVAnalyticsManager::launchTimestamp() { return ReadOrLoad(mutex_, launch_, kKRVLaunchTimeKey); }
int64_t KRVAnalyticsManager::activeTimestamp() { return ReadOrLoad(mutex_, active_, kKRVActiveTimeKey); }
int64_t KRVAnalyticsManager::inActiveTimestamp() { return ReadOrLoad(mutex_, inactive_, kKRVInActiveTimeKey); }

bool KRVAnalyticsManager::isColdStart() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.coldStart;
}

bool KRVAnalyticsManager::isInProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.inProgress;
}

// Uses the steady readings alone, so a changed system time does not alter the result. It is
// nullopt before the launch is set, or when a clock set by setClock gives no steady reading.
std::optional<int64_t> KRVAnalyticsManager::msSinceLaunch() {
  // Has to come before the lock, because now() takes the same mutex.
  KRVMoment current = now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!launch_.steadyMs || !current.steadyMs) return std::nullopt;
  return *current.steadyMs - *launch_.steadyMs;
}

// The order matters: the last run's times are read before setLaunch and setActive overwrite them,
// and state and active time are set before recordEvent copies them. A second call while enabled
// changes nothing.
bool KRVAnalyticsManager::enableModule() {
  if (isEnabled()) return true;
  // Pairs with setJobFinished(true) at the end: a process that dies between the two never gets to
  // clear this job's marker.
  setJobFinished(false);
  KRVNotificationCenter& center = KRVNotificationCenter::defaultCenter();
  // A token of 0 means not registered. disableModule resets this one but leaves crashed_token_
  // alone, so enabling again renews the lifecycle observer and does not add a second one for
  // crashes.
  if (lifecycle_token_ == 0) {
    lifecycle_token_ = center.addObserver(kApplicationLifecycleChangedNotification, [](const std::string&,
                                                                                        const void* sender) {
      const auto* info = static_cast<const KRVEnvironmentInfo*>(sender);
      int64_t event = info != nullptr ? info->lastEvent() : KRVEnvironmentInfo::sharedInfo()->lastEvent();
      KRVAnalyticsManager::sharedManager().receivedEvent(event);
    });
  }
  if (crashed_token_ == 0) {
    crashed_token_ = center.addObserver(kKRVCrashedNotification, [](const std::string&, const void* sender) {
      KRVAnalyticsManager::sharedManager().applicationDidCrashed(static_cast<const KRVCrashedNotice*>(sender));
    });
  }
  // The foreground period the last run left open or closed, before this
  // run's times replace it: a crash of that run, heard later, ends it.
  {
    const int64_t active = StoredInteger(KRVDataManager::programScopedKey(kKRVActiveTimeKey));
    const int64_t inactive = StoredInteger(KRVDataManager::programScopedKey(kKRVInActiveTimeKey));
    std::lock_guard<std::mutex> lock(mutex_);
    last_run_active_ = active;
    last_run_inactive_ = inactive;
  }
  // A new version of this program drops what it left unsent; the other
  // programs' summaries are theirs and stay.
  if (KRVBundle::currentBundle().isVersionChanged()) {
    KRVDataManager::sharedManager().deleteFileWithKey(KRVAnalyticsPendingKey(), KRVPersistenceAnalytics, {});
  }
  // One reading serves as both launch and active time, so the first foreground period begins
  // exactly at the launch.
  KRVMoment moment = now();
  setLaunch(moment);
  setEnable(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before recordEvent, whose snapshot then makes a summary of startType 1.
    state_.coldStart = true;
    state_.inProgress = true;
  }
  setActive(moment);
  recordEvent();
  setJobFinished(true);
  return true;
}

// Stops listening to lifecycle events, while the crash observer, the times and any queued
// recordings stay. Enabling the module again goes through the whole of enableModule and so counts
// as a new cold start.
bool KRVAnalyticsManager::disableModule() {
  if (!isEnabled()) return true;
  if (lifecycle_token_ != 0) {
    KRVNotificationCenter::defaultCenter().removeObserver(lifecycle_token_);
    lifecycle_token_ = 0;
  }
  setEnable(false);
  return true;
}

void KRVAnalyticsManager::receivedEvent(int64_t event) {
  static const char* const kNames[] = {"didEnterBackgroundHandler", "willEnterForegroundHandler",
                                       "didFinishLaunchingHandler", "didBecomeActiveHandler",
                                       "willResignActiveHandler",   "willTerminateHandler"};
  // Events are numbered from 1, so event 1 takes the first name and event 6 the last. Anything
  // else has to be turned away before the array is indexed.
  if (event < 1 || event > 6) return;
  KRVDebugPrint(std::string("[Kravik][Debug] \nKRVAnalyticsManager | lifecycle ") + kNames[event - 1] + " event\n");
  KRVLifecycleAction action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The state changes under the lock, but the action is carried out after it is released, since
    // the methods called below lock the same mutex.
    action = KRVApplyLifecycleEvent(state_, event);
  }
  switch (action) {
    case KRVLifecycleAction::kHotStart:
      // These three steps depend on their order. With active 1000, inactive 6000 and a return at
      // 9000, the first closes the period from 1000 to 6000, the second sets active to 9000 and
      // inactive to 0, and the third copies both results for the summary. Were setActive first,
      // the end at 6000 would be gone.
      recordPrevUseTime();
      setActive(now());
      recordEvent();
      break;
    case KRVLifecycleAction::kMarkInactive:
      setInActive(now());
      break;
    case KRVLifecycleAction::kTerminate:
      // An orderly end is no crash on start-up.
      KRVStoreStandardDefaults({{kKRVCrashCountKey, KRVValue(0)}});
      break;
    case KRVLifecycleAction::kNone:
      break;
  }
}

void KRVAnalyticsManager::recordPrevUseTime() {
  // Called for their effect, not their result: a time that is 0 in memory is loaded from the
  // store. They lock mutex_ themselves, so they have to run before the block below.
  activeTimestamp();
  inActiveTimestamp();
  bool crashed = StoredFlag(KRVDataManager::programScopedKey(kKRVCrashedLastSessionKey));
  KRVClosedPeriod period;
  KRVMoment active, inactive;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active = active_;
    inactive = inactive_;
    period = KRVCloseForegroundPeriod(active_, inactive_);
    previous_ = period;
    // The crashed flag belongs to the closed period, so it changes together with one; if nothing
    // was closed, the earlier flag stays.
    if (period.closed()) crashed_last_session_ = crashed;
    // A crash is reported by another process: the period is kept where the
    // crash handler copies it (the service's clock difference with it).
    KRVRawLastSession last{};
    last.previousActive = previous_.previousActive;
    last.previousInActive = previous_.previousInActive;
    last.previousUsedTime = previous_.previousUsedTime;
    last.timeDelta = StoredInteger(kTimeDeltaKey);
    last.crashedLastSession = crashed_last_session_ ? 1 : 0;
    // Still under the lock, so that two threads cannot leave the crash context with an older
    // period than previous_.
    KRVCrashContext::setLastSession(last);
  }
  if (period.closed()) {
    // The used time is kept in milliseconds and divided just for this line: 5000 is printed as
    // 5.000000.
    KRVDebugPrint("[Kravik][Debug] \nReocred Last Session Used Time:\npreviousActiveTimestamp " +
                  std::to_string(period.previousActive) + "\n previousInActiveTimestamp " +
                  std::to_string(period.previousInActive) + "\n previousUsedTime " +
                  std::to_string(period.previousUsedTime / 1000.0) + "\n crashedLastSession " +
                  (crashed ? "1" : "0") + "\n");
  } else {
    KRVDebugPrint("[Kravik][Debug] " + std::to_string(inactive.wallMs) + " <= " + std::to_string(active.wallMs));
  }
}

KRVStringMap KRVAnalyticsManager::lastSessionUseInfo() {
  // The mutex is not recursive, so a caller must not hold it. applicationDidCrashed therefore ends
  // its locked block before it asks for this information.
  std::lock_guard<std::mutex> lock(mutex_);
  return KRVLastSessionUseInfo(previous_, crashed_last_session_, StoredInteger(kTimeDeltaKey));
}

// Without a notice the crash is this process's own: its inactive time is set, while previous_
// stays, so the information saved below is still that of the last closed period. With a notice the
// crash ended an earlier run, and previous_ is rebuilt from the times enableModule read.
void KRVAnalyticsManager::applicationDidCrashed(const KRVCrashedNotice* lastRun) {
  if (lastRun == nullptr) {
    // This process: its period ends now.
    setInActive(now());
  } else {
    // The last run's crash, heard at this start: that run's period ended at
    // its resignation, or else at the crash, and is the last completed one.
    std::lock_guard<std::mutex> lock(mutex_);
    // With the last run active from 1000 and its inactive time 0, a crash at 8000 gives a period
    // of 7000 ms. Had that run resigned at 5000, the period would end there and last 4000 ms,
    // whatever the time of the crash.
    const int64_t end = last_run_inactive_ > last_run_active_ ? last_run_inactive_ : lastRun->crashTimeMs;
    // Without a start, or with an end that is not after it, there is no period to tell of:
    // previous_, the crash context and the saved information all stay as they were.
    if (last_run_active_ <= 0 || end <= last_run_active_) return;
    previous_ = KRVClosedPeriod{last_run_active_, end, end - last_run_active_};
    crashed_last_session_ = true;
    KRVRawLastSession last{};
    last.previousActive = previous_.previousActive;
    last.previousInActive = previous_.previousInActive;
    last.previousUsedTime = previous_.previousUsedTime;
    last.timeDelta = StoredInteger(kTimeDeltaKey);
    last.crashedLastSession = 1;
    KRVCrashContext::setLastSession(last);
  }
  KRVValue::Dictionary info;
  for (const auto& [key, value] : lastSessionUseInfo()) info[key] = KRVValue(value);
  KRVDataManager::sharedManager().saveValue(KRVValue(std::move(info)), kKRVLastSessionUseInfoKey);
}

// Copies everything the summary needs under one lock, so the queued work describes the moment of
// the event even if later events have changed the members by the time it runs.
void KRVAnalyticsManager::recordEvent() {
  Snapshot snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot.state = state_;
    snapshot.active = active_;
    snapshot.previous = previous_;
    snapshot.crashedLastSession = crashed_last_session_;
  }
  record_queue_.async([snapshot] {
    std::optional<KRVSummaryInfo> summary = createSummaryInfo(snapshot);
    if (!summary) return;
    KRVDebugPrint(std::string("[Kravik][Debug] \nKravikAppLifacycleManager | ") +
                  (snapshot.state.coldStart ? "C" : "H") + " will start logic with info : " + summary->description() +
                  "\n");
    // The summary is moved into the job here, so its description has to be printed before this
    // line.
    KRVLogicManager::sharedManager().addLogic(std::make_shared<KRVAnalyticsLogic>(std::move(summary)));
  });
}

// Works from the snapshot and the store, not from the manager's members, and so needs no lock on
// the record queue. It returns nullopt, and no job is added, when the strategy's switch and the
// kind of start do not allow a summary.
std::optional<KRVSummaryInfo> KRVAnalyticsManager::createSummaryInfo(const Snapshot& snapshot) {
  if (!KRVShouldSummarize(StoredEnableUserInfo(), snapshot.state.coldStart)) {
    KRVDebugPrint(
        "[Kravik][Debug] AppLifacycleManager | will not record start events because Reporter is disabled");
    return std::nullopt;
  }
  KRVDataManager& store = KRVDataManager::sharedManager();
  KRVSummaryInfo summary;
  summary.startType = snapshot.state.coldStart ? 1 : 2;
  summary.coldStart = snapshot.state.coldStart;
  summary.startTime = KRVHelper::fixedTimestamp(snapshot.active.wallMs);
  // The session id is the corrected start time as text: a startTime of 1700000000000 gives
  // "1700000000000". It is stored as well, replacing the id of the session before.
  summary.sessionId = std::to_string(summary.startTime);
  store.saveValue(KRVValue(summary.sessionId), kSessionIdKey);
  summary.userId = store.fetchStringForKey(kKRVUserIdKey);
  if (summary.userId.empty()) summary.userId = "Unknown";
  summary.gatewayIp = store.fetchStringForKey(kGatewayKey);
  summary.proceName = KRVBundle::currentBundle().processName();
  // The period and the crashed flag are those of the snapshot, but the time difference is read
  // from the store now, so a value that arrived since the event is used.
  summary.valueMap =
      KRVLastSessionUseInfo(snapshot.previous, snapshot.crashedLastSession, StoredInteger(kTimeDeltaKey));
  return summary;
}

// Queues an empty block and waits for it behind the recordings already there. Their jobs have then
// been handed to the logic manager, which does not mean that they have been uploaded.
void KRVAnalyticsManager::waitForRecording() { record_queue_.sync([] {}); }

}  // namespace kravik
