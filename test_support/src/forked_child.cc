/*
 * Runs a function in a forked copy of this process and passes its return value back as the exit
 * code. The parent signals or collects the child by pid until reaped_ is set, after which the pid
 * may belong to another process.
 */
#include "test_support/forked_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace test_support {

ForkedChild::ForkedChild(const std::function<int()>& body) {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The exit code of a body that throws.
    int code = 70;
    try {
      code = body();
    } catch (...) {
    }
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    _exit(code);
  }
}

ForkedChild::~ForkedChild() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

int ForkedChild::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return -1;
  // A pidfd turns readable when the child ends: no polling loop.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    close(fd);
    // On a timeout the child stays uncollected, so Wait can be called again.
    if (r == 0) return -1;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  reaped_ = true;
  return status;
}

void ForkedChild::Kill(int signal) {
  if (!reaped_) kill(pid_, signal);
}

}  // namespace test_support
