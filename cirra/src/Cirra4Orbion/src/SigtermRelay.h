#pragma once

// SIGTERM, taken by a thread of its own. The program blocks the stop
// signals first thing in main (orbion_platform::BlockStopSignals), so every
// thread inherits the block; the relay's thread takes each one with
// sigwaitinfo and calls `on_signal` there, where logging and leaving are
// safe. The thread lives as long as the process: a SIGTERM during the
// program's own end is taken as any other.

#include <sys/types.h>

#include <functional>
#include <string>

namespace cirra4orbion {

class SigtermRelay {
 public:
  using OnSignal = std::function<void(int signo, pid_t sender)>;

  explicit SigtermRelay(OnSignal on_signal);
  SigtermRelay(const SigtermRelay&) = delete;
  SigtermRelay& operator=(const SigtermRelay&) = delete;

  // Starts the thread that takes the signals. False with errno set when
  // the stop signals are not blocked in the calling thread (main could not
  // block them) or the thread cannot start; SIGTERM then keeps its default
  // action.
  bool Install();

 private:
  OnSignal on_signal_;
  bool installed_ = false;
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
