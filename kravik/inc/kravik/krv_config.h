#pragma once

// The reporter's configuration records and its process-wide debug switch.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kravik/krv_user_exception.h"
#include "plist_value.h"

namespace kravik {

// Asked for an attachment while a crash report is built. Not owned by the
// configuration: the host keeps it alive for the whole process. A host
// overrides only what it implements; the defaults answer nothing.
class KravikDelegate {
 public:
  virtual ~KravikDelegate() = default;
  // Text to attach to the report of `exception` (nullptr: a report without
  // an exception object).
  virtual std::optional<std::string> attachmentForException(const KRVException* /*exception*/) {
    return std::nullopt;
  }
  // Declared for hosts; the reporter never calls it.
  virtual bool h5AlertForTactic(const orbion_platform::plist::Value::Dictionary& /*tactic*/) { return false; }
};

// Filled by the host and handed to the start call.
struct KravikConfig {
  bool debugMode = false;
  std::optional<std::string> channel;
  std::optional<std::string> version;
  std::optional<std::string> deviceIdentifier;
  bool blockMonitorEnable = false;
  double blockMonitorTimeout = 3.0;
  std::optional<std::string> applicationGroupIdentifier;
  bool symbolicateInProcessEnable = true;
  bool unexpectedTerminatingDetectionEnable = false;
  bool viewControllerTrackingEnable = true;
  KravikDelegate* delegate = nullptr;
  uint64_t reportLogLevel = 0;
  std::optional<std::vector<std::string>> excludeModuleFilter;
  bool consolelogEnable = true;
  uint64_t crashAbortTimeout = 5;
  std::optional<std::string> crashServerUrl;
};

// The level map of the public log levels 0-5 to severity bits.
uint64_t convert(uint64_t level);

// The internal configuration, made once by the start call.
struct KRVSDKConfig {
  bool debugMode = false;
  std::optional<std::string> channel;
  std::optional<std::string> version;
  std::optional<std::string> deviceIdentifier;
  bool monitorEnabled = false;
  double monitorTimeout = 3.0;
  KravikDelegate* delegate = nullptr;
  bool symbolicateInProcessEnable = true;
  bool unexpectedTerminatingDetectionEnable = false;
  bool viewControllerTrackingEnable = true;
  std::optional<std::string> applicationGroupIdentifier;
  uint64_t customizedLogLevelReport = 0;
  std::optional<std::vector<std::string>> excludeModuleFilter;
  bool consolelogEnable = true;
  uint64_t crashAbortTimeout = 5;
  std::optional<std::string> crashServerUrl;

  static KRVSDKConfig fromConfig(const KravikConfig& config);
};

// The reporter's own version ("2.5.2" and build "1"), sent with every request.
inline constexpr const char* kKravikSDKVersion = "2.5.2.1";

class KRVConstants {
 public:
  static void enableDebugLog(bool enabled);
  static bool isDebugLogEnabled();

  // The analytics service's addresses: the service root + "/analytics/qsvsync".
  // The root is a deployment setting the host hands in (setServiceRoot); the
  // built-in one names no real host.
  static void setServiceRoot(const std::string& root);
  static std::string defaultRequestUrl();     // http://
  static std::string defaultTLSRequestUrl();  // https://
  static constexpr const char* kBuiltInServiceRoot = "https://crash.orbion.invalid";

  // Prints "[Kravik] <text>" to the system log when the debug switch is off
  // or the logger's threshold is 0, then hands the text to the logger at
  // severity 32 (the crash-time capture's line printer).
  static void levelLog(uint64_t level, const std::string& text);
};

}  // namespace kravik
