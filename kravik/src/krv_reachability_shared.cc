// The process-wide reachability instance and its watcher of the system's
// network facts: the platform's network monitor (rtnetlink).
#include <arpa/inet.h>

#include "kravik/krv_config.h"
#include "kravik/krv_reachability.h"
#include "network_monitor.h"

namespace kravik {

namespace {

class MonitorSource : public KRVNetworkFactsSource {
 public:
  explicit MonitorSource(bool loopback) : loopback_(loopback) {}

  bool start(std::function<void(const KRVNetworkFacts&)> report) override {
    monitor_ = std::make_unique<orbion_platform::NetworkMonitor>(
        [report, loopback = loopback_](const orbion_platform::NetworkPath& path) {
          report(KRVNetworkFacts{loopback, path.reachable});
        });
    std::string error;
    if (monitor_->Start(&error)) return true;
    monitor_.reset();
    return false;
  }

  void stop() override {
    if (monitor_) monitor_->Stop();
  }

 private:
  bool loopback_;
  std::unique_ptr<orbion_platform::NetworkMonitor> monitor_;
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
