#pragma once

// The streaming library's pump: a timer on a serial thread of its own (named
// as `label` says) that fires at once and then every `period`, and on each
// firing only queues `on_main` onto the main thread. A firing that finds
// the call it queued before not yet run queues nothing: while the main
// thread is behind (a flood's part relayed at each pump, on a busy
// machine), pumps would pile up on the main queue, each adding its part
// behind the others, and an end queued in order after them would wait for
// all. So the main queue holds one pump's work at most. Cancelling stops
// the thread and joins it; a call already queued still runs.
//
// The thread is a plain one waiting on a clock (started through CRThread,
// so it holds an alternate signal stack): a timer needs no event loop, and
// ThreadSanitizer sees all of its synchronisation.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "MainQueue.h"

namespace cirra4orbion {

class PumpTimer {
 public:
  // How a call reaches the main thread (tests give their own).
  using Queue = std::function<void(std::function<void()>)>;

  PumpTimer(const std::string& label, std::chrono::milliseconds period, std::function<void()> on_main,
            Queue queue = RunOnMain);
  ~PumpTimer();
  PumpTimer(const PumpTimer&) = delete;
  PumpTimer& operator=(const PumpTimer&) = delete;

  void cancel();
  // Firings that queued nothing, the call before not having run yet.
  std::uint64_t missed() const { return missed_.load(); }

 private:
  void Run(std::chrono::milliseconds period, const std::function<void()>& on_main, const Queue& queue);

  std::mutex mutex_;
  std::condition_variable cancelled_;
  bool cancel_ = false;  // under mutex_
  // Set while a queued call has not run (shared with it: it may run after
  // the timer went).
  const std::shared_ptr<std::atomic<bool>> waiting_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> missed_{0};
  std::thread thread_;
};

}  // namespace cirra4orbion
