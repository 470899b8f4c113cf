// The process-wide reachability instance and its watcher of the system's
// network facts: the platform's network monitor (rtnetlink).
#include <arpa/inet.h>

#include <memory>
#include <mutex>

#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_reachability.h"
#include "kravik/krv_worker_pool.h"
#include "network_monitor.h"

namespace kravik {

namespace {

// The monitor starts on the reporter's workers: its socket and its thread
// are not the program's start's to wait for (the state is unknown until
// its first report anyway).
class MonitorSource : public KRVNetworkFactsSource {
 public:
  explicit MonitorSource(bool loopback) : loopback_(loopback) {}

  bool start(std::function<void(const KRVNetworkFacts&)> report) override {
    auto monitor = std::make_shared<orbion_platform::NetworkMonitor>(
        [report, loopback = loopback_](const orbion_platform::NetworkPath& path) {
          report(KRVNetworkFacts{loopback, path.reachable});
        });
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->monitor = monitor;
    }
    KRVWorkerPool::shared().submit([state = state_, monitor] {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->stopped) return;
      std::string error;
      if (!monitor->Start(&error)) {
        KRVDebugPrint("[Kravik][Debug] Unable to start listening for network connectivity status.");
      }
    });
    return true;
  }

  void stop() override {
    std::shared_ptr<orbion_platform::NetworkMonitor> monitor;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stopped = true;
      monitor = state_->monitor;
    }
    if (monitor) monitor->Stop();
  }

 private:
  struct State {
    std::mutex mutex;
    bool stopped = false;
    std::shared_ptr<orbion_platform::NetworkMonitor> monitor;
  };
  bool loopback_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::unique_ptr<KRVNetworkFactsSource> MakeSystemNetworkFactsSource(const std::string& host) {
  return std::make_unique<MonitorSource>(IsLoopbackHost(host));
}

KRVReachability& KRVReachability::sharedReachability() {
  static KRVReachability* reachability = [] {
    std::string url = KRVConstants::defaultTLSRequestUrl();
    return new KRVReachability(url, MakeSystemNetworkFactsSource(hostOfURL(url)));
  }();
  return *reachability;
}

}  // namespace kravik
