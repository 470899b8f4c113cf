/*
 * Forwards the library's public static calls to the one KRVSDKManager, after filling gaps in a
 * start call from the program's Info.plist. planStart works out the configuration, the app id and
 * the debug lines; startWithAppId prints those lines, starts the manager and then sets a
 * process-wide flag. Reports of exceptions and errors, and version updates, are dropped until that
 * flag is set, while user, tag and user value calls go through at once. setComponentIdentifier
 * goes past the manager and works on the standard defaults and the crash context.
 */
#include "kravik/kravik.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_sdk_manager.h"
#include "krv_standard_defaults.h"
#include "plist_io.h"

namespace kravik {

namespace {

using orbion_platform::plist::Value;

// Set after the manager's start has returned and not reset here, so a report made by another
// thread while the start still runs is dropped, not queued.
std::atomic<bool> g_start_called{false};

// A missing key, a value that is not text and an empty text all give nullopt, so an empty entry
// leaves the setting unset instead of setting it to an empty text.
std::optional<std::string> NonEmptyText(const Value::Dictionary& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end() || !it->second.AsString() || it->second.AsString()->empty()) return std::nullopt;
  return *it->second.AsString();
}

// Takes a boolean, or an integer other than 0. A text such as "YES" or a real number counts as
// false.
bool IsTrue(const Value::Dictionary& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end()) return false;
  if (const bool* b = it->second.AsBoolean()) return *b;
  if (const int64_t* i = it->second.AsInteger()) return *i != 0;
  return false;
}

KRVSDKManager& Manager() { return *KRVSDKManager::sharedManager(); }

}  // namespace

Value::Dictionary Kravik::mainBundleInfo() { return KRVBundle::currentBundle().infoDictionary(); }

// The caller's values win: Info.plist fills a field only when the caller left it unset, and an
// empty text from the caller counts as set. Debug mode works in one direction, since the plist can
// turn it on but not off. With no appId and KravikAppIDString "abc", plan.appId becomes "abc" and
// one debug line is added; with appId "x" the entry is not read.
Kravik::StartPlan Kravik::planStart(const std::optional<std::string>& appId, KravikConfig config,
                                    const Value::Dictionary& info) {
  StartPlan plan;
  if (IsTrue(info, "KravikDebugEnable") && !config.debugMode) {
    config.debugMode = true;
    plan.debugLines.push_back("[Kravik][Info] Enable debug from Info.plist");
  }
  if (!config.channel) {
    if (std::optional<std::string> channel = NonEmptyText(info, "KravikAppChannelString")) {
      config.channel = channel;
      plan.debugLines.push_back("[Kravik][Info] Loading channel:" + *channel + " from Info.plist");
    }
  }
  if (!config.version) {
    if (std::optional<std::string> version = NonEmptyText(info, "KravikAppVersionString")) {
      config.version = version;
      plan.debugLines.push_back("[Kravik][Info] Loading version:" + *version + " from Info.plist");
    }
  }
  // Converted after the fills above, so that the plan carries the values taken from Info.plist
  // too. The config is this method's own copy, and the caller's stays as it was.
  plan.config = KRVSDKConfig::fromConfig(config);
  plan.appId = appId;
  if (!appId) {
    if (std::optional<std::string> id = NonEmptyText(info, "KravikAppIDString")) {
      plan.appId = id;
      plan.debugLines.push_back("[Kravik][Info] Loading appid:" + *id + " from Info.plist");
    }
  }
  return plan;
}

void Kravik::startWithAppId(const std::optional<std::string>& appId, bool developmentDevice,
                            const KravikConfig* config) {
  StartPlan plan = planStart(appId, config ? *config : KravikConfig(), mainBundleInfo());
  for (const std::string& line : plan.debugLines) KRVDebugPrint(line);
  Manager().startWithAppId(plan.appId, developmentDevice, plan.config);
  g_start_called.store(true);
}

void Kravik::startWithAppId(const std::optional<std::string>& appId) {
  KRVDebugPrint("[Kravik][Debug] appId = " + appId.value_or("(null)"));
  startWithAppId(appId, nullptr);
}

bool Kravik::isStartCalled() { return g_start_called.load(); }

void Kravik::setUserIdentifier(const std::optional<std::string>& userId) { Manager().setUserInfo(userId); }
std::string Kravik::kravikUserIdentifier() { return Manager().getUserInfo(); }

// A version given before the start is dropped and not kept for later; one wanted from the start
// belongs in the configuration.
void Kravik::updateAppVersion(const std::optional<std::string>& version) {
  if (!isStartCalled()) return;
  Manager().updateAppVersion(version);
}

void Kravik::setTag(uint64_t tag) { Manager().setTag(tag); }
uint64_t Kravik::currentTag() { return Manager().currentTag(); }

void Kravik::setUserValue(const std::optional<std::string>& value, const std::optional<std::string>& key) {
  Manager().setUserValue(value, key);
}

std::optional<Value::Dictionary> Kravik::allUserValues() { return Manager().allUserValues(); }

// The two optional values are judged differently. A call stack that is no array, or holds anything
// but texts, drops the whole report, and with it the request to terminate. Extra information is
// filtered instead: {"a": "x", "b": 3} is passed on as {"a": "x"}, and a value that is no
// dictionary becomes an empty map, which differs from none given.
void Kravik::reportExceptionWithCategory(uint64_t category, const std::optional<std::string>& name,
                                         const std::optional<std::string>& reason,
                                         const std::optional<Value>& callStack, const std::optional<Value>& extraInfo,
                                         bool terminateApp) {
  if (!isStartCalled()) return;
  std::optional<std::vector<std::string>> stack;
  if (callStack) {
    const Value::Array* lines = callStack->AsArray();
    if (lines == nullptr) return;
    stack.emplace();
    for (const Value& line : *lines) {
      if (!line.AsString()) return;  // a stack holds texts only
      stack->push_back(*line.AsString());
    }
  }
  std::optional<std::map<std::string, std::string>> extra;
  if (extraInfo) {
    extra.emplace();
    if (const Value::Dictionary* entries = extraInfo->AsDictionary()) {
      for (const auto& [key, value] : *entries) {
        if (value.AsString()) (*extra)[key] = *value.AsString();
      }
    }
  }
  std::string shown = name && !name->empty() ? *name : "CustomException";
  Manager().reportCustomizedException(category, shown, reason, stack, extra, terminateApp);
}

void Kravik::reportException(const KRVException& exception) {
  if (isStartCalled()) Manager().reportException(exception);
}

void Kravik::reportError(const KRVError& error) {
  if (isStartCalled()) Manager().reportError(error);
}

std::string Kravik::sdkVersion() { return KRVSDKManager::userFriendlyVersion(); }
std::string Kravik::appVersion() { return KRVBundle::currentBundle().fullBundleVersion(); }
std::string Kravik::kravikDeviceId() { return Manager().deviceIdentify(); }
bool Kravik::isAppCrashedOnStartUpExceedTheLimit() { return Manager().isAppCrashedOnStartUpExceedTheLimit(); }

void Kravik::setComponentIdentifier(const std::string& /*identifier*/, const std::string& /*version*/) {
  orbion_platform::UserDefaults* defaults = KRVStandardUserDefaults();
  // Returning here leaves the once flag untouched, so a later call that does get the defaults
  // still adds the entry.
  if (defaults == nullptr) return;
  // The first call of the process adds the one entry, "" -> "" (the
  // arguments are not stored); every call then says what is stored.
  static std::once_flag added;
  // Threads that call at the same time wait here until the entry is stored, so the read below
  // comes after it for all of them. The dictionary is read first and written back whole, which
  // keeps the entries it already had.
  std::call_once(added, [defaults] {
    Value::Dictionary infos = defaults->DictionaryForKey(kKravikSDKInfosKey).value_or(Value::Dictionary());
    infos.insert_or_assign(std::string(), Value(std::string()));
    KRVStoreStandardDefaults({{kKravikSDKInfosKey, Value(infos)}});
    KRVCrashContext::setComponents(KRVStoredComponentInfos());
  });
  std::optional<Value::Dictionary> stored = defaults->DictionaryForKey(kKravikSDKInfosKey);
  KRVPrint("[Kravik] KravikSDKInfos: " + (stored ? orbion_platform::plist::Describe(Value(*stored)) : "(null)"));
}

}  // namespace kravik
