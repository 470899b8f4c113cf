#pragma once

// The SDK manager's rules as pure functions: module choice, self-protection,
// the start-up crash counter, user-value limits, strategy address merging,
// the freeze monitor's switch and stack-line renumbering. The manager
// (krv_sdk_manager) applies them to the stores.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kravik/quor_structs.h"

namespace kravik {

// A text read as a boolean the platform's way: after leading white space,
// an optional sign and leading zeros, true when it begins with Y or T
// (either case) or a digit 1-9.
bool KRVTextBoolValue(const std::string& text);
// The strategy's valueMap entry as a boolean (missing: false).
bool KRVStrategyValueMapBool(const KRVQsvStrategy& strategy, const std::string& key);

// Seconds since 2001-01-01 00:00:00 UTC of a Unix time.
double KRVSecondsSince2001(double unixSeconds);

// The start-up crash counter: a count above 2 at start means the program
// ended within five seconds of each of its last three starts.
inline constexpr int64_t kKRVCrashCountLimit = 2;
inline bool KRVCrashCounterOverflows(int64_t storedCount) { return storedCount > kKRVCrashCountLimit; }

// Self-protection: whether the reporter may start, given a debugger, the
// stored and current SDK versions, and the time the last unfinished start
// began (seconds since 2001). `versionChanged` tells the caller to store the
// current version.
struct KRVSelfProtectionInput {
  bool debuggerAttached = false;
  std::optional<std::string> storedSdkVersion;  // only a text counts
  std::string sdkVersion;
  std::optional<double> unfinishedStartSince2001;
  double nowSince2001 = 0;
};
struct KRVSelfProtectionDecision {
  bool allow = true;
  bool versionChanged = false;
};
KRVSelfProtectionDecision KRVShouldEnableSDK(const KRVSelfProtectionInput& input);

// A module's job marker (seconds since 2001, or none) allows it to start.
bool KRVModuleMarkerAllows(const std::optional<double>& markerSince2001, double nowSince2001);

// The eight module classes, in start order.
inline constexpr const char* kKRVReachabilityModule = "KRVReachability";
inline constexpr const char* kKRVEnvironmentInfoModule = "KRVEnvironmentInfo";
inline constexpr const char* kKRVAnalyticsModule = "KRVAnalyticsManager";
inline constexpr const char* kKRVCrashModule = "KRVCrashManager";

// Set by a crash, read by the next start's analytics and exit detection.
inline constexpr const char* kKRVCrashedLastSessionKey = "com.brinmoor.kravik.crashedLastSession";
inline constexpr const char* kKRVFreezeModule = "KRVMainRunloopMonitorManager";
inline constexpr const char* kKRVOrreryModule = "KRVOrreryTracker";
inline constexpr const char* kKRVMemoryModule = "KRVMemoryMonitorManager";
inline constexpr const char* kKRVUnexpectedExitModule = "KRVUnexpectedExitManager";

struct KRVModuleChoiceInput {
  bool strategyEnable = true;
  bool strategyB1 = true;
  bool monitorEnabled = false;
  bool viewControllerTrackingEnable = true;
  bool unexpectedTerminatingDetectionEnable = false;
};
// The class names chosen at start, in order; `markerAllows` answers for a
// class name whether its job marker lets it start.
std::vector<std::string> KRVChooseModules(const KRVModuleChoiceInput& input,
                                          bool (*markerAllows)(const std::string& className, void* context),
                                          void* context);

// What a strategy update does to the freeze monitor.
enum class KRVToggle { kNothing, kOn, kOff };
KRVToggle KRVFreezeMonitorToggle(bool monitorEnabled, bool b1, bool alreadyStarted);

// User values: a key of at most 64 characters, a value of at most 512.
enum class KRVUserValueCheck { kIgnore, kTooLong, kStore };
KRVUserValueCheck KRVCheckUserValue(const std::string& key, const std::string& value);
inline constexpr const char* kKRVUserValuePrefix = "C03_";

// A new strategy's addresses that do not begin with their scheme are taken
// from the current one.
KRVQsvStrategy KRVMergeStrategyAddresses(KRVQsvStrategy incoming, const KRVQsvStrategy& current);

// Stack lines from `skip` on, renumbered from 0; nothing when the list is
// empty, skip is 0 or skip is not below the number of lines. An empty line
// is dropped but uses up its number.
std::optional<std::vector<std::string>> KRVFixCallStackSymbols(const std::vector<std::string>& lines, uint64_t skip);

// Characters as the platform counts them (UTF-16 code units) of UTF-8 text.
size_t KRVUtf16Length(const std::string& text);

}  // namespace kravik
