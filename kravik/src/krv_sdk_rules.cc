/*
 * Decides, without any state of its own, whether the reporter and each module may start, and
 * checks or repairs the values given to it. The callers collect the facts, such as markers and the
 * current time, and pass them in, so the same input gives the same answer. The time rules share
 * one limit of a day, and the length rules count UTF-16 units.
 */
#include "kravik/krv_sdk_rules.h"

#include <cctype>

namespace kravik {

namespace {
constexpr double kUnixSecondsAt2001 = 978307200.0;
constexpr double kOneDay = 86400.0;
constexpr size_t kMaxUserKey = 64;
constexpr size_t kMaxUserValue = 512;

bool HasPrefix(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

// Skips leading spaces, one sign and zeros, then judges the next character alone: " +01" is true
// through the "1", while "000", "-" and "no" are false.
bool KRVTextBoolValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool KRVStrategyValueMapBool(const KRVQsvStrategy& strategy, const std::string& key) {
  if (!strategy.valueMap) return false;
  auto it = strategy.valueMap->find(key);
  return it != strategy.valueMap->end() && KRVTextBoolValue(it->second);
}

// For example, 978307260 becomes 60.
double KRVSecondsSince2001(double unixSeconds) { return unixSeconds - kUnixSecondsAt2001; }

KRVSelfProtectionDecision KRVShouldEnableSDK(const KRVSelfProtectionInput& in) {
  // The order decides: a debugger overrides everything, and a changed version overrides an
  // unfinished start, so an update gets its chance at once.
  if (in.debuggerAttached) return {true, false};
  if (in.storedSdkVersion && *in.storedSdkVersion != in.sdkVersion) return {true, true};
  // Exactly 86400 seconds still refuses. So does a clock set back, since the difference is then
  // negative.
  if (in.unfinishedStartSince2001) return {in.nowSince2001 - *in.unfinishedStartSince2001 > kOneDay, false};
  return {true, false};
}

bool KRVModuleMarkerAllows(const std::optional<double>& marker, double nowSince2001) {
  return !marker || nowSince2001 - *marker > kOneDay;
}

std::vector<std::string> KRVChooseModules(const KRVModuleChoiceInput& in,
                                          bool (*markerAllows)(const std::string&, void*), void* context) {
  // These two go in without a marker check.
  std::vector<std::string> chosen = {kKRVReachabilityModule, kKRVEnvironmentInfoModule};
  auto add = [&](const char* name, bool condition) {
    // The condition comes first, so no marker is looked up for a module that is not wanted.
    if (condition && markerAllows(name, context)) chosen.emplace_back(name);
  };
  add(kKRVAnalyticsModule, true);
  add(kKRVCrashModule, in.strategyEnable);
  add(kKRVFreezeModule, in.strategyEnable && in.strategyB1 && in.monitorEnabled);
  add(kKRVOrreryModule, in.viewControllerTrackingEnable);
  add(kKRVMemoryModule, in.unexpectedTerminatingDetectionEnable);
  add(kKRVUnexpectedExitModule, in.unexpectedTerminatingDetectionEnable);
  return chosen;
}

KRVToggle KRVFreezeMonitorToggle(bool monitorEnabled, bool b1, bool alreadyStarted) {
  // Off wins even when the configuration has no monitoring.
  if (!b1) return KRVToggle::kOff;
  if (!monitorEnabled) return KRVToggle::kNothing;
  return alreadyStarted ? KRVToggle::kNothing : KRVToggle::kOn;
}

size_t KRVUtf16Length(const std::string& text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    // "aé" followed by one emoji has 1 + 2 + 4 bytes and counts 1 + 1 + 2 = 4 units.
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

KRVUserValueCheck KRVCheckUserValue(const std::string& key, const std::string& value) {
  if (key.empty() || value.empty()) return KRVUserValueCheck::kIgnore;
  // Lengths of exactly 64 and 512 are still accepted.
  if (KRVUtf16Length(key) > kMaxUserKey || KRVUtf16Length(value) > kMaxUserValue) return KRVUserValueCheck::kTooLong;
  return KRVUserValueCheck::kStore;
}

KRVQsvStrategy KRVMergeStrategyAddresses(KRVQsvStrategy incoming, const KRVQsvStrategy& current) {
  // An address without the expected prefix, an empty one included, keeps its current value; each
  // of the four is judged separately.
  if (!HasPrefix(incoming.url, "http")) incoming.url = current.url;
  if (!HasPrefix(incoming.expUrl, "http")) incoming.expUrl = current.expUrl;
  if (!HasPrefix(incoming.httpsUrl, "https")) incoming.httpsUrl = current.httpsUrl;
  if (!HasPrefix(incoming.httpsExpUrl, "https")) incoming.httpsExpUrl = current.httpsExpUrl;
  return incoming;
}

std::optional<std::vector<std::string>> KRVFixCallStackSymbols(const std::vector<std::string>& lines,
                                                               uint64_t skip) {
  // Skipping nothing or everything gives nullopt, which callers treat as no stack.
  if (lines.empty() || skip == 0 || skip >= lines.size()) return std::nullopt;
  std::vector<std::string> out;
  uint64_t index = 0;
  // With skip 2, "2 c" and "3 d" become "0 c" and "1 d". The index also advances over empty lines,
  // so a dropped line leaves a gap in the numbers.
  for (size_t i = skip; i < lines.size(); ++i, ++index) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    if (digits > 0 && digits < line.size() && std::isspace(static_cast<unsigned char>(line[digits]))) {
      out.push_back(std::to_string(index) + " " + line.substr(digits + 1));
    } else {
      out.push_back(line);
    }
  }
  return out;
}

}  // namespace kravik
