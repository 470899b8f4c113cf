#include "PumpTimer.h"

#include "CRThread.h"

namespace cirra4orbion {

PumpTimer::PumpTimer(const std::string& label, std::chrono::milliseconds period, std::function<void()> on_main,
                     Queue queue) {
  thread_ = CRThread::start(label, [this, period, on_main = std::move(on_main), queue = std::move(queue)] {
    Run(period, on_main, queue);
  });
}

PumpTimer::~PumpTimer() { cancel(); }

void PumpTimer::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancel_ = true;
  }
  cancelled_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PumpTimer::Run(std::chrono::milliseconds period, const std::function<void()>& on_main, const Queue& queue) {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!cancel_) {
    if (!waiting_->exchange(true)) {
      // Cleared once the call ran, and what it queued with it.
      queue([waiting = waiting_, on_main] {
        on_main();
        waiting->store(false);
      });
    } else {
      ++missed_;
    }
    // Fixed rate: a late firing does not push the later ones back.
    next += period;
    cancelled_.wait_until(lock, next, [this] { return cancel_; });
  }
}

}  // namespace cirra4orbion
