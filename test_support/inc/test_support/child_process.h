#pragma once

// A child process started by a test (posix_spawn, with the test's
// environment and the default signal mask and dispositions), killed and
// reaped when the object goes out of scope.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

class ChildProcess {
 public:
  // Starts `argv[0]` with `argv`; its standard output and error go to
  // `stdout_path` and `stderr_path` when given. Throws std::runtime_error
  // when the program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_path = "",
                        const std::string& stderr_path = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the end of the process; its wait status, or -1 on timeout.
  int Wait(std::chrono::milliseconds timeout);
  // Sends a signal (nothing once reaped).
  void Kill(int signal);
  // Sends a signal to the main thread alone, as a fault of that thread
  // would raise it. A crash from outside goes this way: under
  // ThreadSanitizer a signal sent to the whole process can land on a thread
  // that is still being made, which the sanitizer has not set up yet, and
  // its own handler dies there before the program's runs.
  void KillMainThread(int signal);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// True when the wait status says the process exited with `code`.
bool ExitedWith(int status, int code);

// The state letter of /proc/<pid>/stat ('T' while stopped, 'Z' ended but
// not reaped); '?' when the process is gone.
char ProcessState(pid_t pid);

}  // namespace test_support
