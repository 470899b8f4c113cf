/*
 * Connects the platform's network monitor to the CRPathMonitor interface, turning each platform
 * path into a CRNetworkPath before the callback sees it.
 */
#include "CRPathMonitorSystem.h"

#include "CRLog.h"

namespace {

// The path monitor's serial queue, as the desktop's monitor names it.
constexpr char kPathMonitorQueueLabel[] = "com.cirra.network.monitor";

class SystemPathMonitor : public CRPathMonitor {
 public:
  ~SystemPathMonitor() override { cancel(); }

  void start(std::function<void(const CRNetworkPath&)> update) override {
    monitor_ = std::make_unique<orbion_platform::NetworkMonitor>(
        [update = std::move(update)](const orbion_platform::NetworkPath& path) { update(PathOfNetworkPath(path)); },
        ThreadNameOfQueue(kPathMonitorQueueLabel));
    std::string error;
    // A failed start is only logged; the caller gets no sign of it.
    if (!monitor_->Start(&error)) {
      CR_LOG_ERRO("CRNetworkCheck | cannot follow the network path: %s", error.c_str());
    }
  }

  void cancel() override {
    // Does nothing before a start. The monitor object is kept, so the destructor stops it again
    // after an explicit cancel.
    if (monitor_) monitor_->Stop();
  }

 private:
  std::unique_ptr<orbion_platform::NetworkMonitor> monitor_;
};

}  // namespace

std::unique_ptr<CRPathMonitor> MakeSystemPathMonitor() { return std::make_unique<SystemPathMonitor>(); }

std::string ThreadNameOfQueue(const std::string& label) {
  // Linux keeps 15 characters of a thread's name; a queue's label says the
  // most at its end.
  return label.size() <= 15 ? label : label.substr(label.size() - 15);
}

CRNetworkPath PathOfNetworkPath(const orbion_platform::NetworkPath& path) {
  using orbion_platform::InterfaceType;
  CRNetworkPath p;
  // An unreachable path keeps all flags clear whatever its type, which InterfaceTypeOfPath reads
  // as no interface. A reachable one sets at most one flag.
  if (!path.reachable) return p;
  switch (path.type) {
    case InterfaceType::kWifi: p.wifi = true; break;
    case InterfaceType::kWired: p.wired = true; break;
    case InterfaceType::kCellular: p.cellular = true; break;
    case InterfaceType::kLoopback: p.loopback = true; break;
    case InterfaceType::kOther: p.other = true; break;
    case InterfaceType::kNone: break;
  }
  return p;
}
