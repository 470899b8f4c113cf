#pragma once

// A copy of the test process (fork, no exec) that runs one function and
// exits with its result; killed and reaped when the object goes out of
// scope. Fork only while the test process has no other threads.

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace test_support {

class ForkedChild {
 public:
  // Runs `body` in the child, which then ends with _exit(body()): no
  // destructors or exit handlers of the parent's objects run there.
  explicit ForkedChild(const std::function<int()>& body);
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end of the child; its wait status, or -1 on timeout.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // Sends a signal (nothing once reaped).
  void Kill(int signal);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace test_support
