#pragma once

// The basic module that follows the application's life-cycle events and the
// network state. The host's adapter calls the six handlers from its main
// thread when the application's state changes (there is no platform
// notification to subscribe to here).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kravik/krv_reachability.h"

namespace kravik {

inline constexpr const char* kApplicationLifecycleChangedNotification =
    "com.brinmoor.kravik.applicationLifecycleChangedNotification";
inline constexpr const char* kApplicationDidReceivedMemoryWarningNotification =
    "com.brinmoor.kravik.applicationDidReceivedMemoryWarningNotification";

class KRVEnvironmentInfo : public KRVAbstractModule,
                           public KRVReachabilitySubscription,
                           public std::enable_shared_from_this<KRVEnvironmentInfo> {
 public:
  static std::shared_ptr<KRVEnvironmentInfo> sharedInfo();
  // An instance following `reachability` (tests).
  explicit KRVEnvironmentInfo(KRVReachability* reachability);

  bool enableModule() override;
  bool disableModule() override;
  std::string moduleName() const override { return "KRVEnvironmentInfo"; }

  int64_t lastEvent() const { return last_event_.load(); }
  uint64_t reachabilityState() const { return state_.load(); }
  std::string networkAPN() const;
  bool isWIFIAvailable() const { return reachabilityState() == KRVReachabilityStateWiFi; }
  bool isNetworkReachable() const { return reachabilityState() != KRVReachabilityStateNotReachable; }
  void subscribeForApplicationLifecycleEvents(std::function<void(int64_t)> block);
  void setReachabilityState(uint64_t state);
  void reachabilityDidChangeReachabilityState(KRVReachability& reachability, uint64_t state) override;

  // Events 1 to 6.
  void applicationDidEnterBackgroundHandler() { lifecycleEvent(1); }
  void applicationWillEnterForegroundHandler() { lifecycleEvent(2); }
  void applicationDidFinishLaunchingHandler() { lifecycleEvent(3); }
  void applicationDidBecomeActiveHandler() { lifecycleEvent(4); }
  void applicationWillResignActiveHandler() { lifecycleEvent(5); }
  void applicationWillTerminateHandler() { lifecycleEvent(6); }
  void applicationDidReceiveMemoryWarning();
  bool didReceiveMemoryWarning() const { return memory_warning_.load(); }
  uint64_t receivedMemoryWarningCount() const { return memory_warnings_.load(); }

  // "notreach", "wifi", "XG"; empty for states that leave the text as it is.
  static std::string networkTextForState(uint64_t state);

 private:
  void lifecycleEvent(int64_t event);

  KRVReachability* reachability_;
  std::atomic<int64_t> last_event_{0};
  std::atomic<uint64_t> state_{0};
  std::atomic<bool> memory_warning_{false};
  std::atomic<uint64_t> memory_warnings_{0};
  std::atomic<bool> listening_{false};
  bool keepsCrashContext_ = false;  // the process's own instance copies its facts into the crash context
  mutable std::mutex mutex_;
  std::string apn_ = "unknown";
  std::function<void(int64_t)> block_;
};

}  // namespace kravik
