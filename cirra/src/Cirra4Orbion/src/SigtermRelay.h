#pragma once

// SIGTERM, handed from signal context to a normal thread. The handler (the
// only code here that runs in signal context) does one async-signal-safe
// thing: it writes the signal number and the sender's pid to a pipe. The
// relay thread reads them and calls `on_signal` there, where logging and
// leaving are safe.

#include <sys/types.h>

#include <functional>
#include <thread>

namespace cirra4orbion {

class SigtermRelay {
 public:
  using OnSignal = std::function<void(int signo, pid_t sender)>;

  // Starts the relay thread. Install() after it puts the handler in place.
  explicit SigtermRelay(OnSignal on_signal);
  // Stops and joins the relay thread (the handler stays, writing nowhere).
  ~SigtermRelay();
  SigtermRelay(const SigtermRelay&) = delete;
  SigtermRelay& operator=(const SigtermRelay&) = delete;

  // sigaction with SA_SIGINFO and an empty mask; false with errno set when
  // it fails.
  bool Install();

 private:
  void Run();

  OnSignal on_signal_;
  std::thread thread_;
};

// The name of a running process (its command name); empty when it cannot
// be read, for instance because the process has gone.
std::string ProcessName(pid_t pid);

// What both programs do on SIGTERM (on the relay thread): log who sent it
// ("[App]sigterm, ..."), then leave at once with status 0, without the
// termination sequence and without exit handlers, which would tear down
// objects the other threads still use.
[[noreturn]] void LogSigtermAndExit(int signo, pid_t sender);

}  // namespace cirra4orbion
