/*
 * Holds the settings shared by the whole process and translates the public configuration into the
 * internal one. The debug switch is a lone atomic, while the service root is a string behind a
 * mutex. The request addresses are built from that root on each call, so a changed root applies to
 * the next address asked for.
 */
#include "kravik/krv_config.h"

#include <mutex>

namespace kravik {

namespace {

// Relaxed order is enough because no other data is published through this flag.
std::atomic<bool> g_debug_log{false};

struct ServiceRoot {
  std::mutex mutex;
  std::string root = KRVConstants::kBuiltInServiceRoot;
};

// Never destroyed: an upload may still read it while the process exits.
ServiceRoot& Root() {
  static ServiceRoot* root = new ServiceRoot;
  return *root;
}

// The host part of a root: what follows "scheme://".
std::string HostPart(const std::string& root) {
  size_t scheme = root.find("://");
  std::string host = scheme == std::string::npos ? root : root.substr(scheme + 3);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

}  // namespace

// Levels 1 to 4 become single bits, so 3 gives 4 and 4 gives 8. Anything above 4 gives 16.
uint64_t convert(uint64_t level) {
  switch (level) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: return 16;
  }
}

KRVSDKConfig KRVSDKConfig::fromConfig(const KravikConfig& c) {
  KRVSDKConfig s;
  s.debugMode = c.debugMode;
  s.channel = c.channel;
  s.version = c.version;
  s.deviceIdentifier = c.deviceIdentifier;
  s.monitorEnabled = c.blockMonitorEnable;
  s.monitorTimeout = c.blockMonitorTimeout;
  s.delegate = c.delegate;
  s.symbolicateInProcessEnable = c.symbolicateInProcessEnable;
  s.unexpectedTerminatingDetectionEnable = c.unexpectedTerminatingDetectionEnable;
  s.viewControllerTrackingEnable = c.viewControllerTrackingEnable;
  s.applicationGroupIdentifier = c.applicationGroupIdentifier;
  // The one value that is converted; the other fields are copied as they are, some under a new
  // name.
  s.customizedLogLevelReport = convert(c.reportLogLevel);
  s.excludeModuleFilter = c.excludeModuleFilter;
  s.consolelogEnable = c.consolelogEnable;
  s.crashAbortTimeout = c.crashAbortTimeout;
  s.crashServerUrl = c.crashServerUrl;
  return s;
}

void KRVConstants::enableDebugLog(bool enabled) { g_debug_log.store(enabled, std::memory_order_relaxed); }
bool KRVConstants::isDebugLogEnabled() { return g_debug_log.load(std::memory_order_relaxed); }

void KRVConstants::setServiceRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(Root().mutex);
  Root().root = root;
}

std::string KRVConstants::defaultRequestUrl() {
  std::lock_guard<std::mutex> lock(Root().mutex);
  // The root's own scheme is dropped by HostPart(), so one root serves both this address and the
  // TLS one.
  return "http://" + HostPart(Root().root) + "/analytics/qsvsync";
}

std::string KRVConstants::defaultTLSRequestUrl() {
  std::lock_guard<std::mutex> lock(Root().mutex);
  return "https://" + HostPart(Root().root) + "/analytics/qsvsync";
}

}  // namespace kravik
