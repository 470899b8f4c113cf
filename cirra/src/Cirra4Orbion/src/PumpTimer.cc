#include "PumpTimer.h"

#include "CRThread.h"
#include "MainQueue.h"

namespace cirra4orbion {

PumpTimer::PumpTimer(const std::string& label, std::chrono::milliseconds period, std::function<void()> on_main) {
  thread_ = CRThread::start(label, [this, period, on_main = std::move(on_main)] { Run(period, on_main); });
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

void PumpTimer::Run(std::chrono::milliseconds period, std::function<void()> on_main) {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!cancel_) {
    RunOnMain(on_main);
    // Fixed rate: a late firing does not push the later ones back.
    next += period;
    cancelled_.wait_until(lock, next, [this] { return cancel_; });
  }
}

}  // namespace cirra4orbion
