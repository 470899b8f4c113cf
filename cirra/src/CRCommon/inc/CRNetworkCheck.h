#pragma once

// Follows the kind of network interface the current network path uses and
// tells the delegates of each change (once per change, never the same value
// twice in a row). Path updates arrive on the monitor's own thread
// ("com.cirra.network.monitor"), and delegates are told there, outside every
// lock of this class: a delegate may add or remove delegates while told.

#include <cstdint>
#include <functional>
#include <memory>

// 0 none, 1 cellular, 2 wired, 3 Wi-Fi, 4 other, 9 loopback.
enum CRNetworkInterfaceType : int64_t {
  kCRInterfaceNone = 0,
  kCRInterfaceCellular = 1,
  kCRInterfaceWired = 2,
  kCRInterfaceWifi = 3,
  kCRInterfaceOther = 4,
  kCRInterfaceLoopback = 9,
};

class CRNetworkCheckDelegate {
 public:
  virtual ~CRNetworkCheckDelegate() = default;
  virtual void interfaceTypeDidChange(int64_t type) = 0;
};

// Which kinds of interface a network path uses.
struct CRNetworkPath {
  bool wifi = false;
  bool wired = false;
  bool cellular = false;
  bool loopback = false;
  bool other = false;
};

// A source of network paths: calls `update` with each new path on a thread
// of its own until cancelled (the cancel waits for a running update).
class CRPathMonitor {
 public:
  virtual ~CRPathMonitor() = default;
  virtual void start(std::function<void(const CRNetworkPath&)> update) = 0;
  virtual void cancel() = 0;
};

class CRNetworkCheck {
 public:
  static CRNetworkCheck& sharedInstance();
  // A check whose path monitors are made by `make_monitor` (the shared
  // instance follows the system's routes).
  explicit CRNetworkCheck(std::function<std::unique_ptr<CRPathMonitor>()> make_monitor);
  ~CRNetworkCheck();

  // Type 0, then a new path monitor; a monitor of an earlier start is
  // cancelled first.
  void startMonitor();
  // Removes every delegate and cancels the monitor.
  void stopMonitor();
  void updateInterfaceType(const CRNetworkPath& path);
  void setInterfaceType(int64_t type);
  // Delegates are held weakly: one that is gone is skipped and dropped.
  void addDelegate(const std::shared_ptr<CRNetworkCheckDelegate>& delegate);
  void removeDelegate(const std::shared_ptr<CRNetworkCheckDelegate>& delegate);
  void removeAllDelegates();
  int64_t interfaceType() const;
  bool loadEnd() const;
  void setLoadEnd(bool load_end);

  // Wi-Fi first, then wired, cellular, loopback, other; else none.
  static int64_t InterfaceTypeOfPath(const CRNetworkPath& path);

 private:
  struct Pimpl;
  std::shared_ptr<Pimpl> pimpl_;
};
