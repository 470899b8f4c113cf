/*
 * Watch files each child under its pidfd and wakes the thread through an eventfd; Loop polls these
 * descriptors, reaps a child whose pidfd turns readable and calls its callback. The mutex guards
 * the map and the stop flag, and is released while polling, reaping and calling back.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "pidfd.h"
#include "workspace.h"

namespace orbion_platform {
ChildReaper::ChildReaper() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error("ChildReaper: eventfd failed");
  thread_ = std::thread([this] { Loop(); });
}

ChildReaper::~ChildReaper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof(one));
  (void)ignored;
  thread_.join();
  for (auto& [fd, child] : children_) close(fd);
  close(wake_fd_);
}

bool ChildReaper::Watch(pid_t pid, ExitCallback on_exit) {
  int fd = PidfdOpen(pid);
  if (fd < 0) {
    int status = 0;
    // On this path the callback runs on the caller's thread, before Watch returns.
    if (waitpid(pid, &status, WNOHANG) == pid && on_exit) on_exit(pid, status);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    children_.emplace(fd, Child{pid, std::move(on_exit)});
  }
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof(one));
  (void)ignored;
  return true;
}

void ChildReaper::Loop() {
  for (;;) {
    // Rebuilt every round, so a child added during poll is seen after the wake.
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      fds.push_back({wake_fd_, POLLIN, 0});
      for (const auto& [fd, child] : children_) fds.push_back({fd, POLLIN, 0});
    }
    // After an interruption every revents is still 0, so the round does nothing and starts over.
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) {
      uint64_t count;
      ssize_t ignored = read(wake_fd_, &count, sizeof(count));
      (void)ignored;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Child child;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = children_.find(fds[i].fd);
        if (it == children_.end()) continue;
        child = std::move(it->second);
        // Erased before the close below: once closed, the number may be reused by a new pidfd,
        // whose emplace would fail on a stale key.
        children_.erase(it);
      }
      int status = 0;
      while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
      }
      close(fds[i].fd);
      if (child.on_exit) child.on_exit(child.pid, status);
    }
  }
}

}  // namespace orbion_platform
