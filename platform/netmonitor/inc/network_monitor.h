#pragma once

// Follows the network path of the machine through rtnetlink: whether there
// is a usable default route, and over which kind of interface it goes.
//
// One thread of its own per started monitor watches link, address and
// route changes; on each it reads the links and routes again and works out
// the path. The first path found is delivered once, then every change of
// the path exactly once, to the callback on the monitor's thread, with no
// lock of the monitor held.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>


namespace orbion_platform {

// The values are the interface type numbers the rest of the system uses.
enum class InterfaceType : std::int64_t {
  kNone = 0,
  kCellular = 1,
  kWired = 2,
  kWifi = 3,
  kOther = 4,
  kLoopback = 9,
};

struct NetworkPath {
  bool reachable = false;  // a usable default route exists
  InterfaceType type = InterfaceType::kNone;  // kNone when not reachable
  std::string interface_name;  // the default route's interface
  bool operator==(const NetworkPath&) const = default;
};

class NetworkMonitor {
 public:
  using Callback = std::function<void(const NetworkPath&)>;

  // `thread_name` (at most 15 characters, as Linux keeps; empty: the
  // process's name) names the monitor's thread.
  explicit NetworkMonitor(Callback on_change, std::string thread_name = {});
  // Stops (see Stop).
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // Starts watching. Starting a running monitor does nothing: there is
  // never more than one watching thread. False (reason in *error) when the
  // netlink socket cannot be opened.
  bool Start(std::string* error = nullptr);
  // Stops watching and joins the thread; no callback runs after it returns.
  // Called from the callback itself it only asks the thread to end (the
  // next Start, Stop or the destructor joins it).
  void Stop();

  // The last path delivered (not reachable before the first).
  NetworkPath Current() const;

 private:
  struct Run;  // the sockets and stop flag of one started thread
  void Loop(const std::shared_ptr<Run>& run);
  void Deliver(const std::shared_ptr<Run>& run, const NetworkPath& path);

  const Callback on_change_;
  const std::string thread_name_;
  mutable std::mutex mutex_;
  std::shared_ptr<Run> run_;
  std::thread thread_;
  bool delivered_ = false;  // a path has been delivered since the last Start
  NetworkPath current_;
};

}  // namespace orbion_platform
