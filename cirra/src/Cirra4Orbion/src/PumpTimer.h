#pragma once

// The streaming library's pump: a timer on a serial thread of its own (named
// as `label` says) that fires at once and then every `period`, and on each
// firing only queues `on_main` onto the main thread. Cancelling stops the
// thread and joins it; a call already queued still runs.
//
// The thread is a plain one waiting on a clock (started through CRThread,
// so it holds an alternate signal stack): a timer needs no event loop, and
// ThreadSanitizer sees all of its synchronisation.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace cirra4orbion {

class PumpTimer {
 public:
  PumpTimer(const std::string& label, std::chrono::milliseconds period, std::function<void()> on_main);
  ~PumpTimer();
  PumpTimer(const PumpTimer&) = delete;
  PumpTimer& operator=(const PumpTimer&) = delete;

  void cancel();

 private:
  void Run(std::chrono::milliseconds period, std::function<void()> on_main);

  std::mutex mutex_;
  std::condition_variable cancelled_;
  bool cancel_ = false;  // under mutex_
  std::thread thread_;
};

}  // namespace cirra4orbion
