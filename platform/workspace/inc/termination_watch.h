#pragma once

// Tells when processes end, by pidfd (any process of the user, not only
// children; a child is not reaped: use ChildReaper for that). Callbacks run
// on the watch's own thread, with no lock of the watch held; a callback
// must not destroy the watch.

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "scoped_fd.h"

namespace orbion_platform {

class TerminationWatch {
 public:
  using ProcessEnded = std::function<void(pid_t pid)>;
  using ApplicationEnded = std::function<void(const std::string& bundle_identifier)>;

  TerminationWatch();
  // Stops and joins the thread; watches still pending are dropped without a
  // call.
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  // Calls `on_end` once `pid` has ended. False when there is no such
  // process to watch.
  bool WatchProcess(pid_t pid, ProcessEnded on_end);

  // Calls `on_end` once every process of the application that runs now
  // has ended. False when none runs.
  bool WatchApplication(const std::string& bundle_identifier, ApplicationEnded on_end);

 private:
  struct Group {
    int remaining = 0;
    std::function<void()> on_end;
  };
  void Add(std::map<int, pid_t> pidfds, std::function<void()> on_end);
  void Wake();
  void Loop();

  ScopedFd wake_fd_;
  std::mutex mutex_;
  bool stopping_ = false;
  int next_group_ = 0;
  std::map<int, Group> groups_;  // by group number
  struct Watched {
    ScopedFd pidfd;
    int group;
  };
  std::map<int, Watched> watched_;  // by pidfd
  std::thread thread_;
};

}  // namespace orbion_platform
