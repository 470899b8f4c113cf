/*
 * Starts and stops the reporter, keeps its strategy and modules, and passes reported exceptions to
 * the crash handler. startWithAppId runs in a fixed order: self protection, crash counter and
 * start marker, configuration, strategy, choice of modules, enabling them, and last the removal of
 * the marker. A strategy that arrives later through dataManagerNotifyValue is merged, published
 * and applied to the crash and freeze modules. The configuration, the enabled list and the reset
 * timer sit under separate mutexes, and getters hand out copies or shared pointers, so modules are
 * toggled with no list lock held. Reports take their own path over a serial queue.
 */
#include "kravik/krv_sdk_manager.h"

#include <execinfo.h>

#include <cstdlib>
#include <ctime>
#include <future>

#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_host.h"
#include "kravik/krv_logger.h"
#include "kravik/krv_quor_serializer.h"
#include "kravik/krv_sdk_rules.h"
#include "krv_standard_defaults.h"
#include "krv_start_syncs.h"

namespace kravik {

namespace {

// Names both the stored strategy and the subscription, so a value saved under this key by other
// code comes back through dataManagerNotifyValue.
constexpr const char* kStrategyKey = "com.brinmoor.kravik.strategy";
// A process that lives this long has its crash counter set back to zero, so only starts that end
// sooner add up.
constexpr auto kCrashCountResetDelay = std::chrono::seconds(5);
constexpr int kMaxStackFrames = 128;

// Whole seconds, since std::time has no fraction, counted from the same epoch as a plist Date, so
// the result can be compared with what NumberOf returns.
double NowSince2001() { return KRVSecondsSince2001(static_cast<double>(std::time(nullptr))); }

// Reads a time marker in whichever form it was stored: real, integer or date. A value of another
// type gives nullopt, which the rules treat like a marker that was never written.
std::optional<double> NumberOf(const std::optional<KRVValue>& value) {
  if (!value) return std::nullopt;
  if (const double* real = value->AsReal()) return *real;
  if (const int64_t* integer = value->AsInteger()) return static_cast<double>(*integer);
  if (const orbion_platform::plist::Date* date = value->AsDate()) return date->seconds_since_2001;
  return std::nullopt;
}

// Stores a value of the current process; a failure prints `errorFormat`
// with the error's description.
void SaveInMemory(const std::string& key, KRVValue value, const std::string& errorPrefix) {
  // The third argument is false here, while loadStrategy passes true for the strategy it wants to
  // find again. An empty errorPrefix keeps a failure silent.
  KRVDataManager::sharedManager().saveValue(value, key, false, [&](const std::optional<KRVError>& error) {
    if (error && !errorPrefix.empty()) KRVPrint(errorPrefix + error->description);
  });
}

// Gives "(a, b)" for two names and "()" for none; used only for the debug line in
// constructModules.
std::string Join(const std::vector<std::string>& names) {
  std::string out = "(";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out + ")";
}

}  // namespace

// Returns a new shared_ptr to the one instance, which also makes weak_from_this() and
// shared_from_this() usable inside it.
std::shared_ptr<KRVSDKManager> KRVSDKManager::sharedManager() {
  // Never destroyed: modules and queued jobs may reach it until the process
  // ends. Its pending main-thread call is stopped at exit, before the host's
  // objects made earlier (its main-thread queue) are destroyed.
  static auto* manager = new std::shared_ptr<KRVSDKManager>(std::make_shared<KRVSDKManager>());
  // A static initializer runs once, so the exit handler is registered a single time however often
  // this method is called.
  static const bool at_exit = std::atexit([] { (*manager)->cancelPendingReset(); }) == 0;
  (void)at_exit;
  return *manager;
}

KRVSDKManager::KRVSDKManager() = default;

// Covers a manager other than the shared one, which is never destroyed: its timer must not outlive
// it.
KRVSDKManager::~KRVSDKManager() { cancelPendingReset(); }

void KRVSDKManager::cancelPendingReset() {
  // Under the lock the timer's task holds while it posts: once this
  // returns, no reset is on its way to the main thread.
  std::lock_guard<std::mutex> lock(reset_mutex_);
  // Set even when no timer exists yet, so that a later scheduleCrashCountReset() does nothing. A
  // timer task that already waits for the lock finds the flag and posts nothing.
  reset_cancelled_ = true;
  if (reset_timer_) KRVWorkerPool::shared().cancel(*reset_timer_);
  reset_timer_.reset();
}

std::string KRVSDKManager::sdkVersion() { return std::string("2.5.2") + "." + "1"; }
std::string KRVSDKManager::userFriendlyVersion() { return sdkVersion() + "-OA"; }

// True from the moment a start is allowed until endInProgress(); a start refused by the self
// protection never sets it.
bool KRVSDKManager::inProgress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return in_progress_;
}

bool KRVSDKManager::isAppCrashedOnStartUpExceedTheLimit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return crashed_overflow_;
}

KRVSDKConfig KRVSDKManager::config() const {
  std::lock_guard<std::mutex> lock(modules_mutex_);
  return config_;
}

// The strategy is const and is replaced as a whole, never edited. A caller may go on reading the
// one it got after a newer one is published.
std::shared_ptr<const KRVQsvStrategy> KRVSDKManager::strategy() const {
  std::lock_guard<std::mutex> lock(modules_mutex_);
  return strategy_;
}

std::vector<std::shared_ptr<KRVModule>> KRVSDKManager::modules() const {
  std::lock_guard<std::mutex> lock(modules_mutex_);
  return modules_;
}

// The copy matters: stop() walks it while toggleModule() erases from the real list, and
// enabled_mutex_ is not held during calls into modules.
std::vector<std::shared_ptr<KRVModule>> KRVSDKManager::enabledModules() const {
  std::lock_guard<std::mutex> lock(enabled_mutex_);
  return enabled_modules_;
}

// ---- start ----

void KRVSDKManager::startWithAppId(const std::optional<std::string>& appId, bool developmentDevice,
                                   const KRVSDKConfig& config) {
  // Two starts at once would both pass the check below: one at a time.
  std::lock_guard<std::mutex> starting(start_mutex_);
  // Becomes true only after the self protection has allowed the start. A refused start leaves it
  // false, so a later call runs through all the checks again and adds one more to the counter.
  if (started_.load()) {
    KRVDebugPrint("[Kravik][Info] has started!");
    return;
  }
  // Counted in UTF-16 units, not bytes: "é" has two bytes but one unit and is refused, while "ab"
  // passes.
  if (!appId || KRVUtf16Length(*appId) < 2) {
    KRVDebugPrint("[Kravik][Info] inavlid params!");
    return;
  }
  // The start's writes reach the disk together after it (none slows the
  // start down), each its file before the start goes on.
  KRVDeferSyncsDuringStart();
  orbion_platform::UserDefaults* defaults = KRVStandardUserDefaults();
  // Without a defaults store the count is taken as 0, and the start goes on.
  int64_t count = defaults ? defaults->IntegerForKey(kKRVCrashCountKey) : 0;
  KRVDebugPrint("[Kravik][Info] crashCount = " + std::to_string(count));
  // Looks at the count before this start adds its own. The result is only recorded for
  // isAppCrashedOnStartUpExceedTheLimit(); it does not stop the start.
  if (KRVCrashCounterOverflows(count)) {
    std::lock_guard<std::mutex> lock(mutex_);
    crashed_overflow_ = true;
  }
  // Must be decided before the write below. Afterwards it would read the marker of this very
  // start, find it younger than a day, and refuse.
  const KRVSelfProtectionDecision protection = shouldEnableSDK();
  // One write before anything else of the start: the counter and, when the
  // start goes on, its marker. A crash from here on counts, and keeps the
  // reporter off for the next day.
  orbion_platform::UserDefaults::Changes first{{kKRVCrashCountKey, KRVValue(count + 1)}};
  if (protection.versionChanged) first.emplace_back(kKRVSdkVersionKey, KRVValue(sdkVersion()));
  // A refused start writes no marker, so the old one keeps its time and the day is still counted
  // from the start that did not finish.
  if (protection.allow) first.emplace_back(kKRVInProgressKey, KRVValue(NowSince2001()));
  KRVStoreStandardDefaults(first);
  // Comes before the refusal below, so a refused start also clears the counter if the process
  // survives the delay.
  scheduleCrashCountReset();
  if (protection.versionChanged) KRVDebugPrint("[Kravik][Debug] SDK ver changed");

  if (!protection.allow) {
    KRVDebugPrint("[Kravik][Debug] SDK self protection ! ! ! will not start this time");
    KRVPrint("[Kravik][Error] will not start sdk this time!");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in_progress_ = true;
  }
  // Until the modules are started the store keeps its writes together:
  // the marker above covers a crash in between.
  KRVDataManager::sharedManager().beginStorageBatch();
  // Paired with closeStartBatch(), which ends the storage batch only while this flag is set.
  start_batch_open_ = true;
  started_.store(true);
  {
    std::lock_guard<std::mutex> lock(modules_mutex_);
    // Stored before anything below runs, because constructModules() and the modules' own start
    // read it through config().
    config_ = config;
  }
  KRVConstants::enableDebugLog(config.debugMode);
  KRVLogger::initLogger(config.customizedLogLevelReport, config.debugMode);
  SaveInMemory(kKRVAppIdKey, KRVValue(*appId), "[Kravik][Error] persist appid error : ");
  SaveInMemory("com.brinmoor.kravik.sdkstarttime", KRVValue(std::to_string(KRVHelper::currentTimeStamp())), "");
  KRVBundle& bundle = KRVBundle::currentBundle();
  // An empty channel is passed on as it is, whereas an empty version or device identifier is
  // ignored.
  if (config.channel) bundle.setCustomizedChannel(*config.channel);
  if (config.version && !config.version->empty()) bundle.setCustomizedVersion(*config.version);
  if (config.deviceIdentifier && !config.deviceIdentifier->empty()) {
    SaveInMemory("com.brinmoor.kravik.deviceid", KRVValue(*config.deviceIdentifier),
                 "[Kravik][Error] persist device id error : ");
  }
  if (config.applicationGroupIdentifier && !config.applicationGroupIdentifier->empty()) {
    SaveInMemory("com.brinmoor.kravik.applicationGroupIdentifier", KRVValue(*config.applicationGroupIdentifier),
                 "[Kravik][Error] persist applicationGroupIdentifier error : ");
  }
  // The URL is optional: without one this prints its error line and the start continues.
  setCrashRequestURL(config.crashServerUrl);
  if (developmentDevice) KRVDevice::currentDevice().setDevelopmentDevice(true);
  // The crash module reads excludeModuleFilter from config() when it starts.
  loadStrategy();
  // Needs the strategy loaded just above; with none, the crash and freeze modules would be left
  // out.
  constructModules();
  // start_mutex_ is still held here and is not recursive, so a module must not call
  // startWithAppId() from its enableModule().
  start();
  // A start after a stop starts no module (start() runs once), and so
  // ends the batch here.
  closeStartBatch();
}

void KRVSDKManager::endInProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag and the stored marker change under one lock, so inProgress() cannot answer false
  // while the marker is still being written.
  in_progress_ = false;
  // Reaches the file before it returns (the disk at the end of the start
  // window).
  KRVStoreStandardDefaults({{kKRVInProgressKey, std::nullopt}});
}

// Only gathers the facts, and KRVShouldEnableSDK judges them. With no defaults store the version
// and the marker stay empty, which leads to an allowed start.
KRVSelfProtectionDecision KRVSDKManager::shouldEnableSDK() const {
  orbion_platform::UserDefaults* defaults = KRVStandardUserDefaults();
  KRVSelfProtectionInput input;
  input.debuggerAttached = KRVHelper::isDebuggerAttached();
  input.sdkVersion = sdkVersion();
  input.nowSince2001 = NowSince2001();
  if (defaults) {
    std::optional<KRVValue> stored = defaults->ObjectForKey(kKRVSdkVersionKey);
    if (stored && stored->AsString()) input.storedSdkVersion = *stored->AsString();
    input.unfinishedStartSince2001 = NumberOf(defaults->ObjectForKey(kKRVInProgressKey));
  }
  return KRVShouldEnableSDK(input);
}

// Works in two hops: a pool timer fires after the delay, then the write is posted to the main
// thread. Both closures hold weak pointers, so a pending reset does not keep the manager alive.
void KRVSDKManager::scheduleCrashCountReset() {
  std::lock_guard<std::mutex> lock(reset_mutex_);
  // One reset per manager (the first start's), none once cancelled.
  if (reset_scheduled_ || reset_cancelled_) return;
  // Never set back, so a second startWithAppId() after a refusal or a stop adds no second timer.
  reset_scheduled_ = true;
  std::weak_ptr<KRVSDKManager> weak = weak_from_this();
  reset_timer_ = KRVWorkerPool::shared().after(kCrashCountResetDelay, [weak] {
    std::shared_ptr<KRVSDKManager> self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> posting(self->reset_mutex_);
    if (self->reset_cancelled_) return;
    // The timer has fired, so its handle is dropped and cancelPendingReset() has nothing stale to
    // cancel.
    self->reset_timer_.reset();
    KRVHost::runOnMainThread([weak] {
      if (!weak.lock()) return;
      KRVStoreStandardDefaults({{kKRVCrashCountKey, KRVValue(0)}});
    });
  });
}

// ---- modules ----

std::vector<std::string> KRVSDKManager::basicModules() { return {kKRVReachabilityModule, kKRVEnvironmentInfoModule}; }

// Each module has its own marker under a key scoped to the program. A module whose marker is a day
// old or younger is left out; one without a marker is allowed.
bool KRVSDKManager::shouldEnableModule(const std::string& className) const {
  std::optional<double> marker =
      NumberOf(KRVDataManager::sharedManager().fetchValueForKey(KRVDataManager::programScopedKey(className)));
  if (!marker) KRVDebugPrint("[Kravik][Debug] enable module : " + className + " last exception time : (null)");
  return KRVModuleMarkerAllows(marker, NowSince2001());
}

void KRVSDKManager::constructModules() {
  std::shared_ptr<const KRVQsvStrategy> current = strategy();
  KRVSDKConfig cfg = config();
  KRVModuleChoiceInput input;
  // A missing strategy counts as a disabled one.
  input.strategyEnable = current ? current->enable : false;
  input.strategyB1 = current ? KRVStrategyValueMapBool(*current, "B1") : false;
  input.monitorEnabled = cfg.monitorEnabled;
  input.viewControllerTrackingEnable = cfg.viewControllerTrackingEnable;
  input.unexpectedTerminatingDetectionEnable = cfg.unexpectedTerminatingDetectionEnable;
  std::vector<std::string> names = KRVChooseModules(
      input,
      [](const std::string& name, void* self) { return static_cast<KRVSDKManager*>(self)->shouldEnableModule(name); },
      this);
  KRVDebugPrint("[Kravik][Debug] moduleNames:" + Join(names));
  std::vector<std::shared_ptr<KRVModule>> chosen;
  for (const std::string& name : names) chosen.push_back(moduleWithClassName(name));
  // Locked only for the swap. strategy() and config() above take the same non-recursive mutex, so
  // locking earlier would deadlock.
  std::lock_guard<std::mutex> lock(modules_mutex_);
  modules_ = std::move(chosen);
}

void KRVSDKManager::start() {
  KRVDebugPrint("[Kravik][Info] start!");
  // The exchange lets one caller through, even when two arrive together. stop() does not clear the
  // flag.
  if (modules_started_.exchange(true)) return;
  started_.store(true);
  std::vector<std::shared_ptr<KRVModule>> enabled = enabledModules();
  for (const std::shared_ptr<KRVModule>& module : modules()) {
    bool present = false;
    for (const auto& e : enabled) present = present || e == module;
    // A module already in the enabled list is skipped, so it is neither enabled nor listed twice.
    if (present) continue;
    // Only a module that reports success enters the list. One failing module does not keep the
    // following ones from being tried.
    if (toggleModule(module, true)) {
      addEnabled(module);
    } else {
      KRVDebugPrint("[Kravik][Debug] enable module error [ " + module->moduleName() + " ]");
    }
  }
  // What the start kept together reaches the file before its marker goes.
  closeStartBatch();
  endInProgress();
}

// Called at the end of start() and again by startWithAppId(). The flag makes the second call a
// no-op, so the store sees one end for each begin.
void KRVSDKManager::closeStartBatch() {
  if (!start_batch_open_) return;
  start_batch_open_ = false;
  KRVDataManager::sharedManager().endStorageBatch();
}

void KRVSDKManager::stop() {
  KRVDebugPrint("[Kravik][Info] stop!");
  if (!started_.load()) return;
  for (const std::shared_ptr<KRVModule>& module : enabledModules()) toggleModule(module, false);
  {
    std::lock_guard<std::mutex> lock(enabled_mutex_);
    // toggleModule() removes what it disables but returns early for a module whose instance() is
    // null; clearing drops such leftovers too.
    enabled_modules_.clear();
  }
  started_.store(false);
}

// Asks shouldEnable() only when enabling; disabling is never refused that way. Returns the
// module's own result, and false for a null module or instance. Adding to the enabled list is left
// to the caller, as start() does.
bool KRVSDKManager::toggleModule(const std::shared_ptr<KRVModule>& module, bool enable) {
  if (!module) return false;
  KRVAbstractModule* instance = module->instance();
  if (instance == nullptr) return false;
  const char* verb = enable ? "enable" : "disable";
  if (enable && !instance->shouldEnable()) {
    KRVDebugPrint(std::string("[Kravik][Debug] Module Manager : cannot ") + verb + " [ " + module->moduleName() +
                  " ] cause shouldEnable = NO");
    return false;
  }
  KRVDebugPrint(std::string("[Kravik][Debug] Module Manager : start ") + verb + " [ " + module->moduleName() + " ]");
  bool ok = enable ? instance->enableModule() : instance->disableModule();
  // Removed even when disableModule() reports failure, so a module that would not stop no longer
  // counts as enabled.
  if (!enable) removeEnabled(module);
  if (ok) {
    KRVDebugPrint(std::string("[Kravik][Debug] Module Manager : ") + verb + " [ " + module->moduleName() +
                  " ] successed");
  } else {
    KRVPrint(std::string("[Kravik][Error] Module Manager : ") + verb + " [ " + module->moduleName() + " ] failed");
  }
  return ok;
}

void KRVSDKManager::addEnabled(const std::shared_ptr<KRVModule>& module) {
  std::lock_guard<std::mutex> lock(enabled_mutex_);
  enabled_modules_.push_back(module);
}

void KRVSDKManager::removeEnabled(const std::shared_ptr<KRVModule>& module) {
  std::lock_guard<std::mutex> lock(enabled_mutex_);
  for (auto it = enabled_modules_.begin(); it != enabled_modules_.end(); ++it) {
    if (*it == module) {
      // Erasing invalidates the iterator, so the loop has to end here; one entry is removed per
      // call.
      enabled_modules_.erase(it);
      return;
    }
  }
}

// Searches the enabled modules only, so nullptr also comes back for a module that was constructed
// but refused to start.
std::shared_ptr<KRVModule> KRVSDKManager::findModuleWithClass(const std::string& className) const {
  for (const std::shared_ptr<KRVModule>& module : enabledModules()) {
    if (module->className() == className) return module;
  }
  return nullptr;
}

void KRVSDKManager::updateModule(const std::shared_ptr<const KRVQsvStrategy>& strategy) {
  if (!strategy) return;
  if (strategy->enable) {
    if (!findModuleWithClass(kKRVCrashModule)) toggleModule(moduleWithClassName(kKRVCrashModule), true);
  } else {
    toggleModule(moduleWithClassName(kKRVCrashModule), false);
  }
  bool started = findModuleWithClass(kKRVFreezeModule) != nullptr;
  // With monitorEnabled set, "B1" as "1" and no freeze module running, this gives kOn. With "B1"
  // missing or "0" it gives kOff, whatever the configuration says.
  switch (KRVFreezeMonitorToggle(config().monitorEnabled, KRVStrategyValueMapBool(*strategy, "B1"), started)) {
    case KRVToggle::kOn: toggleModule(moduleWithClassName(kKRVFreezeModule), true); break;
    case KRVToggle::kOff: toggleModule(moduleWithClassName(kKRVFreezeModule), false); break;
    case KRVToggle::kNothing: break;
  }
}

// ---- strategy ----

KRVQsvStrategy KRVSDKManager::defaultStrategy() {
  KRVQsvStrategy s;
  s.enable = s.enableUserInfo = s.enableQuery = true;
  s.strategylastUpdateTime = 0;
  s.url = s.expUrl = KRVConstants::defaultRequestUrl();
  s.httpsUrl = s.httpsExpUrl = KRVConstants::defaultTLSRequestUrl();
  // Text values, read through KRVTextBoolValue: "1" is true. With enable set as well, the default
  // strategy lets the freeze module start if monitorEnabled allows it.
  s.valueMap = KRVStringMap{{"B1", "1"}, {"B2", "1"}};
  KRVQsvSecurity security;
  security.encKey = "&~$P=P$?";
  security.encPubKey = kKRVStrategyKey;
  s.security = security;
  s.eventRecordCount = 0;
  s.eventTimeInterval = 60;
  return s;
}

// Uses the stored strategy if it is data that decodes; a missing value, another type or a failed
// decode falls back to the default, which is then saved.
void KRVSDKManager::loadStrategy() {
  KRVDataManager& store = KRVDataManager::sharedManager();
  std::optional<KRVValue> stored = store.fetchValueForKey(kStrategyKey);
  auto loaded = std::make_shared<KRVQsvStrategy>();
  if (stored && stored->AsData() && loaded->unarchive(*stored->AsData())) {
    std::lock_guard<std::mutex> lock(modules_mutex_);
    strategy_ = std::move(loaded);
  } else {
    auto fallback = std::make_shared<const KRVQsvStrategy>(defaultStrategy());
    {
      std::lock_guard<std::mutex> lock(modules_mutex_);
      // Published before it is saved, so a failure to encode or store costs only the saved copy
      // and this run still has a strategy.
      strategy_ = fallback;
    }
    std::optional<KRVData> archived = fallback->archive();
    std::optional<KRVError> failure;
    if (archived) {
      store.saveValue(KRVValue(*archived), kStrategyKey, true,
                      [&](const std::optional<KRVError>& error) { failure = error; });
    } else {
      failure = KRVDataManager::errorWithDescription("the default strategy does not encode");
    }
    if (failure) KRVPrint("[Kravik][Error] " + failure->description);
  }
  // Subscribed after the save, so the manager does not hear of its own
  // default; and in every process, so a strategy the service sends during
  // this run reaches the modules at once, not only at the next start.
  store.addSubscriber(shared_from_this(), kStrategyKey);
}

void KRVSDKManager::dataManagerNotifyValue(const std::optional<KRVValue>& value, const std::string& key) {
  if (key != kStrategyKey || !value || !value->AsData()) return;
  KRVQsvStrategy incoming;
  // An undecodable strategy changes nothing: the current one stays in force.
  if (!incoming.unarchive(*value->AsData())) return;
  std::shared_ptr<const KRVQsvStrategy> current = strategy();
  auto merged = std::make_shared<const KRVQsvStrategy>(
      current ? KRVMergeStrategyAddresses(std::move(incoming), *current) : std::move(incoming));
  // Strategy records are equal only to themselves: every new one is a change.
  {
    std::lock_guard<std::mutex> lock(modules_mutex_);
    strategy_ = merged;
  }
  // Called after the lock is released, because updateModule() calls config(), which takes
  // modules_mutex_ again. By then strategy_ is already the merged one for modules that read it.
  updateModule(merged);
}

// ---- user information ----

void KRVSDKManager::setUserInfo(const std::optional<std::string>& userId) {
  // Only a missing id is refused; an empty string is stored and so can blank an earlier id.
  if (!userId) {
    KRVPrint("[Kravik][Error] userid can't be nil");
    return;
  }
  SaveInMemory(kKRVUserIdKey, KRVValue(*userId), "");
  KRVDebugPrint("[Kravik][Debug] Userid: " + *userId + " has been set");
}

std::string KRVSDKManager::getUserInfo() { return KRVDataManager::sharedManager().fetchStringForKey(kKRVUserIdKey); }

void KRVSDKManager::setTag(uint64_t tag) {
  SaveInMemory(kKRVTagKey, KRVValue(static_cast<unsigned long long>(tag)), "");
  KRVDebugPrint("[Kravik][Info] Tag: " + std::to_string(tag) + " has been set");
}

uint64_t KRVSDKManager::currentTag() {
  std::optional<KRVValue> value = KRVDataManager::sharedManager().fetchValueForKey(kKRVTagKey);
  // Returns 0 when no integer is stored, so a tag that was never set looks the same as tag 0.
  return value && value->AsInteger() ? static_cast<uint64_t>(*value->AsInteger()) : 0;
}

void KRVSDKManager::setUserValue(const std::optional<std::string>& value, const std::optional<std::string>& key) {
  // Held over the whole read, change and save of the dictionary. Without it two calls at once
  // could both read the old pairs, and the later save would drop the other's.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!value || !key) return;
  // Checks the key as the caller gave it; the prefix added below does not count towards the 64
  // units.
  switch (KRVCheckUserValue(*key, *value)) {
    case KRVUserValueCheck::kIgnore: return;
    case KRVUserValueCheck::kTooLong:
      KRVPrint("[Kravik][Error] Invalide string out of limit length[64, 512] for [" + *key + " : " + *value + "]");
      return;
    case KRVUserValueCheck::kStore: break;
  }
  KRVValue::Dictionary values;
  std::optional<KRVValue> stored = KRVDataManager::sharedManager().fetchValueForKey(kKRVUserKVKey);
  // Anything stored here that is not a dictionary is ignored and replaced by a new one holding
  // just this pair.
  if (stored && stored->AsDictionary()) values = *stored->AsDictionary();
  values[kKRVUserValuePrefix + *key] = KRVValue(*value);
  SaveInMemory(kKRVUserKVKey, KRVValue(std::move(values)), "");
  KRVDebugPrint("[Kravik][Info] [" + *key + ":" + *value + "] has been set");
}

// The keys come back with kKRVUserValuePrefix still in front. nullopt means no dictionary is
// stored.
std::optional<KRVValue::Dictionary> KRVSDKManager::allUserValues() {
  std::optional<KRVValue> stored = KRVDataManager::sharedManager().fetchValueForKey(kKRVUserKVKey);
  if (!stored || !stored->AsDictionary()) return std::nullopt;
  return *stored->AsDictionary();
}

void KRVSDKManager::updateAppVersion(const std::optional<std::string>& version) {
  if (!version || version->empty()) return;
  KRVBundle::currentBundle().setCustomizedVersion(*version);
  // Follows setCustomizedVersion() because the full version is read back from the bundle; the
  // other way round the crash context would get the old one.
  KRVCrashContext::setAppVersion(KRVBundle::currentBundle().fullBundleVersion());
  KRVDataManager::sharedManager().persistValue(KRVValue(*version), KRVDataManager::programScopedKey(kKRVAppVersionKey));
}

std::string KRVSDKManager::deviceIdentify() { return KRVDevice::currentDevice().deviceIdentifier(); }

void KRVSDKManager::setStrategyRequestURL(const std::optional<std::string>& url) {
  if (!url || url->empty()) {
    KRVPrint("[Kravik][Error] setStrategyRequestURL can't be nil");
    return;
  }
  SaveInMemory("KRVStrategyRequestURL", KRVValue(*url), "");
  KRVDebugPrint("[Kravik][Debug] setStrategyRequestURL: " + *url + " has been set");
}

void KRVSDKManager::setCrashRequestURL(const std::optional<std::string>& url) {
  if (!url || url->empty()) {
    KRVPrint("[Kravik][Error] setCrashRequestURL can't be nil");
    return;
  }
  SaveInMemory("KRVCrashRequestURL", KRVValue(*url), "");
  KRVDebugPrint("[Kravik][Debug] setCrashRequestURL: " + *url + " has been set");
}

// ---- reported exceptions ----

std::optional<std::vector<std::string>> KRVSDKManager::fixCallStackSymbols(const std::vector<std::string>& lines,
                                                                           uint64_t skipFrame) {
  return KRVFixCallStackSymbols(lines, skipFrame);
}

std::vector<std::string> KRVSDKManager::callStackSymbols() {
  void* frames[kMaxStackFrames];
  int count = ::backtrace(frames, kMaxStackFrames);
  std::vector<std::string> lines;
  if (count <= 0) return lines;
  // Owned by us: backtrace_symbols hands back one malloc'ed block.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  for (int i = 0; i < count; ++i) {
    // The leading number is what KRVFixCallStackSymbols strips and counts anew. If
    // backtrace_symbols fails and returns null, each frame still gets a line, such as "3 ?".
    lines.push_back(std::to_string(i) + " " + (symbols ? symbols.get()[i] : "?"));
  }
  return lines;
}

void KRVSDKManager::reportCustomizedException(uint64_t category, const std::string& name,
                                              const std::optional<std::string>& reason,
                                              const std::optional<std::vector<std::string>>& callStack,
                                              const std::optional<std::map<std::string, std::string>>& extraInfo,
                                              bool terminateApp) {
  // Checked first, so an unsupported category is dropped with a warning, and the program goes on
  // even when terminateApp is true.
  if (!KRVCrashUserException::isSupportedCategory(category)) {
    KRVPrint("[Kravik][Warning] Unsupported exception category " + std::to_string(category) +
             ", please set the valide category(Cocoa=3,CSharp=4,JS=5,Lua=6) to report exception");
    return;
  }
  // Taken here, on the reporting thread, since the queue may run on another thread with a
  // different stack. The two innermost lines, normally callStackSymbols() and this method, are
  // skipped so the trace begins at the caller.
  std::optional<std::vector<std::string>> own = fixCallStackSymbols(callStackSymbols(), 2);
  KRVCrashUserException exception = KRVCrashUserException::exceptionWithCategory(category, name);
  // The caller's stack wins; an empty one counts as none and our own is used.
  if (callStack && !callStack->empty()) {
    exception.userCallStack = *callStack;
  } else if (own) {
    exception.userCallStack = std::move(own);
  }
  if (reason) exception.reason = *reason;
  if (extraInfo) exception.extraInfo = *extraInfo;
  handOver(std::move(exception), terminateApp);
}

void KRVSDKManager::reportException(const KRVException& exception) {
  KRVCrashUserException made = KRVCrashUserException::exceptionWithException(exception);
  // A stack that came with the exception is kept; ours only fills the gap.
  if (!exception.callStackSymbols) {
    if (auto own = fixCallStackSymbols(callStackSymbols(), 2)) made.userCallStack = std::move(own);
  }
  handOver(std::move(made), false);
}

void KRVSDKManager::reportError(const KRVError& error) {
  KRVCrashUserException made = KRVCrashUserException::exceptionWithError(error);
  if (auto own = fixCallStackSymbols(callStackSymbols(), 2)) made.userCallStack = std::move(own);
  handOver(std::move(made), false);
}

// Queues the report and returns at once; the serial queue keeps reports in the order they were
// handed over. With terminateApp the queue's task also waits for the outcome and then asks the
// main thread to end the process.
void KRVSDKManager::handOver(KRVCrashUserException exception, bool terminateApp) {
  auto wait = std::chrono::milliseconds(terminate_wait_ms_.load());
  report_queue_.async([exception = std::move(exception), terminateApp, wait] {
    // Shared with the callback, which may come after the task has stopped waiting or has returned;
    // a promise on the stack would be gone by then.
    auto stored = std::make_shared<std::promise<bool>>();
    std::future<bool> outcome = stored->get_future();
    KRVCrashUserExceptionHandler::sharedHandler().reportUserException(
        exception, [stored, once = std::make_shared<std::once_flag>()](bool ok) {
          // A promise takes one value and throws on a second, so only the first answer counts.
          std::call_once(*once, [&] { stored->set_value(ok); });
        });
    if (!terminateApp) return;
    // The program asked to end: it ends with a failure status, and only once
    // the report is safe on disk, or when the store takes too long.
    bool safe = outcome.wait_for(wait) == std::future_status::ready && outcome.get();
    if (!safe) KRVPrint("[Kravik][Error] the reported exception was not stored before the program ended");
    KRVHost::runOnMainThread([] { KRVHost::endProcess(EXIT_FAILURE); });
  });
}

// An empty synchronous task returns once the reports queued before it have run. For a report
// without terminateApp that means it was handed to the handler, not that its outcome has arrived.
void KRVSDKManager::waitForReports() { report_queue_.sync([] {}); }

}  // namespace kravik
