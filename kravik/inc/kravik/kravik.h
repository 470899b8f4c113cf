#pragma once

// The reporter's public interface: a program builds a KravikConfig, starts
// the reporter once with its application id, then hands it its version,
// user, tags, values and the exceptions it reports itself. Nothing here
// returns an error to the program; refusals are logged by the reporter.
// No Qt and no platform objects in the interface, so the native client and
// the Qt programs call it alike.
//
// Threads: the start call runs on the caller's thread (a program's main
// thread, during launch) and returns when the start is over; every other
// operation may be called from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kravik/krv_config.h"
#include "kravik/krv_user_exception.h"
#include "plist_value.h"

namespace kravik {

inline constexpr const char* kKravikSDKInfosKey = "KravikSDKInfos";

class Kravik {
 public:
  Kravik() = delete;

  // ---- start ----
  static void startWithAppId(const std::optional<std::string>& appId, bool developmentDevice,
                             const KravikConfig* config);
  static void startWithAppId(const std::optional<std::string>& appId, const KravikConfig* config) {
    startWithAppId(appId, false, config);
  }
  static void startWithAppId(const std::optional<std::string>& appId);
  // Starts with the empty id, which the manager refuses.
  static void startWithConfig(const KravikConfig* config) { startWithAppId(std::string(), config); }
  static bool isStartCalled();

  // ---- after the start ----
  static void setUserIdentifier(const std::optional<std::string>& userId);
  static std::string kravikUserIdentifier();
  static void updateAppVersion(const std::optional<std::string>& version);
  static void setTag(uint64_t tag);
  static uint64_t currentTag();
  static void setUserValue(const std::optional<std::string>& value, const std::optional<std::string>& key);
  static std::optional<orbion_platform::plist::Value::Dictionary> allUserValues();
  // A call stack or extra information of the wrong kind is the caller's
  // value as a plist value: a stack that is not a list of texts reports
  // nothing; extra information that is not a dictionary becomes empty.
  static void reportExceptionWithCategory(uint64_t category, const std::optional<std::string>& name,
                                          const std::optional<std::string>& reason,
                                          const std::optional<orbion_platform::plist::Value>& callStack,
                                          const std::optional<orbion_platform::plist::Value>& extraInfo,
                                          bool terminateApp);
  static void reportException(const KRVException& exception);
  static void reportError(const KRVError& error);
  static std::string sdkVersion();
  static std::string appVersion();
  static std::string kravikDeviceId();
  static bool isAppCrashedOnStartUpExceedTheLimit();
  // The program's component list ("KravikSDKInfos"): the first call of a
  // process adds the entry "" -> "" to it (the arguments are not stored);
  // every call prints the list.
  static void setComponentIdentifier(const std::string& identifier, const std::string& version);

  // ---- the start call's rules (pure, for tests) ----
  struct StartPlan {
    std::optional<std::string> appId;
    KRVSDKConfig config;
    std::vector<std::string> debugLines;  // printed when the debug switch was on
  };
  // Completes `config` from the program's Info.plist values and copies it
  // into the internal configuration.
  static StartPlan planStart(const std::optional<std::string>& appId, KravikConfig config,
                             const orbion_platform::plist::Value::Dictionary& info);
  // The main bundle's Info.plist (empty outside a bundle).
  static orbion_platform::plist::Value::Dictionary mainBundleInfo();
};

}  // namespace kravik
