/*
 * Reports the end of processes through pidfds polled on one background thread. Each watch becomes
 * a group holding a count of live processes and a callback; the thread lowers the count as pidfds
 * become readable and calls back when it reaches zero. The mutex guards the groups, the watched
 * descriptors and the stop flag, and an eventfd wakes the poll whenever these change.
 */
#include "termination_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "pidfd.h"
#include "running_applications.h"
#include "workspace.h"

namespace orbion_platform {
TerminationWatch::TerminationWatch() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_fd_.valid()) throw std::runtime_error("TerminationWatch: eventfd failed");
  thread_ = std::thread([this] { Loop(); });
}

// Must not run on the watch's own thread, for instance from a callback, because a thread cannot
// join itself. Callbacks still pending for live processes are dropped.
TerminationWatch::~TerminationWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
}

void TerminationWatch::Wake() {
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd_.get(), &one, sizeof(one));
  (void)ignored;
}

bool TerminationWatch::WatchProcess(pid_t pid, ProcessEnded on_end) {
  if (pid <= 0) return false;
  int fd = PidfdOpen(pid);
  if (fd < 0) return false;
  Add({{fd, pid}}, [pid, on_end = std::move(on_end)] {
    if (on_end) on_end(pid);
  });
  return true;
}

// Covers only the processes found by this call; an instance started later does not delay the
// callback.
bool TerminationWatch::WatchApplication(const std::string& bundle_identifier, ApplicationEnded on_end) {
  std::map<int, pid_t> pidfds;
  for (pid_t pid : FindRunningApplications(bundle_identifier)) {
    int fd = PidfdOpen(pid);
    if (fd < 0) continue;  // ended since the scan
    // The pid may have been reused between the scan and the open: the
    // process the pidfd holds must still be the application.
    if (BundleIdentifierOfProcess(pid) != bundle_identifier) {
      close(fd);
      continue;
    }
    pidfds.emplace(fd, pid);
  }
  if (pidfds.empty()) return false;
  Add(std::move(pidfds), [bundle_identifier, on_end = std::move(on_end)] {
    if (on_end) on_end(bundle_identifier);
  });
  return true;
}

// Count and descriptors go in under one lock, so the loop never sees a pidfd without its group.
// With two pids, remaining starts at 2, the first end leaves 1, and the second makes it 0 and
// releases the callback.
void TerminationWatch::Add(std::map<int, pid_t> pidfds, std::function<void()> on_end) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int group = next_group_++;
    groups_[group] = Group{static_cast<int>(pidfds.size()), std::move(on_end)};
    for (const auto& [fd, pid] : pidfds) watched_.emplace(fd, Watched{ScopedFd(fd), group});
  }
  Wake();
}

void TerminationWatch::Loop() {
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      fds.push_back({wake_fd_.get(), POLLIN, 0});
      // Only this thread erases from watched_, so these descriptors stay open while poll runs
      // without the lock.
      for (const auto& [fd, watched] : watched_) fds.push_back({fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) {
      uint64_t count;
      ssize_t ignored = read(wake_fd_.get(), &count, sizeof(count));
      (void)ignored;
    }
    std::vector<std::function<void()>> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Slot 0 is the eventfd, so the pidfds start at 1.
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        auto it = watched_.find(fds[i].fd);
        if (it == watched_.end()) continue;
        int group = it->second.group;
        watched_.erase(it);  // closes the pidfd
        auto g = groups_.find(group);
        if (g != groups_.end() && --g->second.remaining == 0) {
          ended.push_back(std::move(g->second.on_end));
          groups_.erase(g);
        }
      }
    }
    // Run without the lock, so a callback can add another watch.
    for (auto& call : ended) call();
  }
}

}  // namespace orbion_platform
