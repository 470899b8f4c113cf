#pragma once

// Whether the report service can be reached, and who is told when that
// changes. The network facts come from a watcher of the system's links and
// routes (the platform's network monitor); the rules that turn them into
// reachability flags and the flags into a state are pure functions here.
//
// Threads: subscribers are called on the queue
// "com.brinmor.kravik.reachabilityQueue", never on the main thread, and
// must not wait for that queue from inside the call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kravik/krv_abstract_module.h"
#include "kravik/krv_containers.h"
#include "kravik/krv_serial_queue.h"

namespace kravik {

// Flag bits as the reachability flags carry them.
enum KRVReachabilityFlags : uint32_t {
  KRVReachabilityFlagTransientConnection = 1u << 0,
  KRVReachabilityFlagReachable = 1u << 1,
  KRVReachabilityFlagConnectionRequired = 1u << 2,
  KRVReachabilityFlagConnectionOnTraffic = 1u << 3,
  KRVReachabilityFlagInterventionRequired = 1u << 4,
  KRVReachabilityFlagConnectionOnDemand = 1u << 5,
  KRVReachabilityFlagIsLocalAddress = 1u << 16,
  KRVReachabilityFlagIsDirect = 1u << 17,
};

enum KRVReachabilityState : uint64_t {
  KRVReachabilityStateUnknown = 0,
  KRVReachabilityStateNotReachable = 1,
  KRVReachabilityStateWiFi = 2,
  KRVReachabilityStateCellular = 3,
};

// What the network watcher knows about the way to the service's host.
struct KRVNetworkFacts {
  bool hostIsLoopback = false;  // the host names this machine
  bool hasUsableRoute = false;  // a default route over a link that is up and has carrier
};

// A watcher over the platform's network monitor (rtnetlink) for `host`.
std::unique_ptr<class KRVNetworkFactsSource> MakeSystemNetworkFactsSource(const std::string& host);
// True for "localhost" and loopback addresses.
bool IsLoopbackHost(const std::string& host);

// The watcher: reports its facts at once and then on every change, on a
// thread of its own, until stop().
class KRVNetworkFactsSource {
 public:
  virtual ~KRVNetworkFactsSource() = default;
  virtual bool start(std::function<void(const KRVNetworkFacts&)> report) = 0;
  virtual void stop() = 0;
};

class KRVReachability;

class KRVReachabilitySubscription {
 public:
  virtual ~KRVReachabilitySubscription() = default;
  virtual void reachabilityDidChangeReachabilityState(KRVReachability& reachability, uint64_t state) = 0;
};

class KRVReachability : public KRVAbstractModule {
 public:
  // The process-wide instance, watching the service root's host; its facts
  // come from the platform's network monitor.
  static KRVReachability& sharedReachability();
  // Watches `url`'s host with `source` (nullptr: the state stays unknown).
  KRVReachability(const std::string& url, std::unique_ptr<KRVNetworkFactsSource> source);
  ~KRVReachability() override;

  bool enableModule() override;
  bool disableModule() override;
  std::string moduleName() const override { return "KRVReachability"; }

  uint64_t currentState();
  uint32_t flags();
  void setFlags(uint32_t flags);

  void addSubscriber(const std::shared_ptr<KRVReachabilitySubscription>& subscriber);
  void removeSubscriber(const std::shared_ptr<KRVReachabilitySubscription>& subscriber);
  void removeAllSubscribers();

  // The rules.
  static uint64_t reachabilityStateForFlags(uint32_t flags);
  static uint32_t flagsForFacts(const KRVNetworkFacts& facts);
  // The host part of an address ("https://h:1/p" -> "h").
  static std::string hostOfURL(const std::string& url);
  const std::string& host() const { return host_; }

  // Waits until every notification queued so far has been delivered (tests).
  void waitForNotifications();

 private:
  void notifyAllListeners();

  std::string host_;
  std::shared_mutex mutex_;
  uint32_t flags_ = 0;
  bool didInited_ = false;
  std::vector<KRVWeakValue<KRVReachabilitySubscription>> listeners_;
  std::unique_ptr<KRVNetworkFactsSource> source_;
  KRVSerialQueue queue_{"com.brinmor.kravik.reachabilityQueue"};
};

}  // namespace kravik
